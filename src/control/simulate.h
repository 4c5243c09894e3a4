// The built-in simulated handset behind `ft --simulate`.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// ft-sim as a child process on a fresh pseudo-terminal, ended with the
// object (or with ft itself, should ft be killed).
class Simulator {
 public:
  Simulator() = default;
  ~Simulator() { stop(); }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Starts the child at `rate` (with `options` added to its command line)
  // and returns the path of the device to open, or an empty string with the
  // reason in *error.
  std::string start(const char* argv0, long rate, std::string* error, const std::vector<std::string>& options = {});
  // Ends the child, if one was started.
  void stop();

 private:
  pid_t child_ = -1;
};
