/*
 * Writes each status object as one line of JSON, finishing partial writes, and stops sending for
 * good once a write fails.
 */
#include "run_status.h"

#include <unistd.h>

#include <cerrno>

void RunStatus::send(const nlohmann::json& line) {
  if (fd_ < 0) return;
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::size_t at = 0;
  while (at < text.size()) {
    ssize_t n = write(fd_, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fd_ = -1;  // the reader has gone
      return;
    }
    at += static_cast<std::size_t>(n);
  }
}
