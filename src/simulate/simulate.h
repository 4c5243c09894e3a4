// The built-in simulated handset behind `ft --simulate`.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The words of ft-sim options as FT_SIM_OPTIONS and --simulate-options give
// them (split at white space), read as ft-sim reads its command line; false
// with ft-sim's reason in *error. --fd and --help are refused: ft starts
// ft-sim on a descriptor of its own and waits for its device.
bool simulator_options(const std::string& text, std::vector<std::string>* words, std::string* error);

// ft-sim as a child process on a fresh pseudo-terminal, ended with the
// object (or with ft itself, should ft be killed).
class Simulator {
 public:
  Simulator() = default;
  ~Simulator() { stop(); }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Starts the child at `rate` (with `options` added to its command line,
  // then FT_SIM_OPTIONS, then `own`: this handset's own, which win over
  // those of every handset) and returns the path of the device to open, or
  // an empty string with the reason in *error.
  std::string start(const char* argv0, long rate, std::string* error, const std::vector<std::string>& options = {});
  // start() in two halves, so that many children start at once: launch()
  // starts the child (false with the reason), await() waits for its line
  // and returns the device path as start() does.
  bool launch(const char* argv0, long rate, std::string* error, const std::vector<std::string>& options = {},
              const std::vector<std::string>& own = {});
  std::string await(std::string* error);
  // Ends the child, if one was started.
  void stop();
  // Asks the child to end without waiting for it: many are ended at once by
  // asking each, then stopping each.
  void ask_to_stop();

 private:
  pid_t child_ = -1;
  int announce_fd_ = -1;  // the child's pipe, until its line has been read
  std::string slave_;
  std::string binary_;
};
