// The serial device coming back after it went away.
//
// How it works: the main loop, once it has reported the loss, calls the
// DeviceReturn it was given. That closes the lost port, shows "-- Waiting
// for PATH to come back; 0 quits --", then every 500 ms
// tries to open the same path again, at the rate in force, held exclusively
// as at the start; meanwhile the operator's keys are still read, and `0` or
// Ctrl-C ends the wait (and the program). Between two tries the process
// sleeps in the console's wait, woken by its time-out or a key. A device that
// opens but is gone at once (a pty whose far end has just closed) is not
// taken. Once open, "-- Serial device PATH reconnected --" is shown and
// DeviceFound is announced.
#pragma once

#include <memory>
#include <string>

#include "port.h"

class TerminalConsole;

class DeviceReturn {
 public:
  // `port` is the handle the program owns (and com_ptr points to); it is
  // replaced by the reopened one.
  DeviceReturn(TerminalConsole& console, std::unique_ptr<PORT>& port, std::string path)
      : console_(console), port_(port), path_(std::move(path)) {}

  // Waits for the device; true once it is open again, false when the
  // operator ended the wait or the console input ended.
  bool operator()();

 private:
  TerminalConsole& console_;
  std::unique_ptr<PORT>& port_;
  std::string path_;
};
