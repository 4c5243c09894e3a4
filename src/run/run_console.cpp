#include "run_console.h"

#include <poll.h>

#include <cstring>

#include "engine.h"

std::string RunConsole::take_screen() {
  std::string s;
  s.swap(screen_);
  return s;
}

int RunConsole::read_key() {
  if (keys_.empty()) return -1;
  char k = keys_.front();
  keys_.pop_front();
  return static_cast<unsigned char>(k);
}

LineResult RunConsole::read_line(char* buffer, std::size_t capacity, const LineRequest&) {
  if (lines_.empty()) {
    std::size_t start = screen_.find_last_of("\n\f");
    throw PromptUnanswered(start == std::string::npos ? screen_ : screen_.substr(start + 1));
  }
  std::string line = lines_.front();
  lines_.pop_front();
  std::size_t kept = line.size() < capacity - 1 ? line.size() : capacity - 1;
  std::memcpy(buffer, line.data(), kept);
  buffer[kept] = '\0';
  screen_.append(buffer, kept);  // the echo, as typed
  screen_ += '\n';
  return LineResult::Entered;
}

void RunConsole::wait_for_activity(int timeout_ms) {
  if (!keys_.empty()) return;  // a key waits already
  // The device, and the run's interrupt: a signal that came after the
  // engine last looked ends this wait too.
  pollfd p[2] = {{idle_ != nullptr ? idle_->idle_fd() : -1, POLLIN, 0}, {run_interrupt_fd(), POLLIN, 0}};
  if (poll(p, 2, timeout_ms) <= 0) return;
  if (p[1].revents != 0) run_interrupt_drain();
  if (p[0].revents != 0 && idle_ != nullptr) idle_->idle_drain();
}
