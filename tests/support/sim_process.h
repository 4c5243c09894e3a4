// ft-sim as a real process, and the far end of its pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pty_harness.h"

// ft-sim started with `args` on a terminal of its own; its first line, the
// slave's path, is read from that terminal.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args = {}) : program_(FT_SIM_BINARY, args) {
    if (!program_.wait_for("\r\n")) throw std::runtime_error("ft-sim printed no path: " + program_.out());
    path_ = program_.out().substr(0, program_.out().find("\r\n"));
  }
  const std::string& path() const { return path_; }
  ChildProcess& program() { return program_; }
  int stop(int sig = SIGTERM) {
    kill(program_.pid(), sig);
    return program_.wait_exit();
  }

 private:
  ChildProcess program_;
  std::string path_;
};

// The slave side, opened as a test program opens a serial device. It keeps
// the settings that ft-sim gave the line (raw, 8N1, the starting rate).
class SimLine {
 public:
  explicit SimLine(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  }
  ~SimLine() {
    if (fd_ >= 0) close(fd_);
  }
  SimLine(const SimLine&) = delete;
  SimLine& operator=(const SimLine&) = delete;

  void send(const Bytes& bytes) { write_fd(fd_, bytes.data(), bytes.size(), scaled(10000)); }
  // Reads until `count` bytes came or timeout_ms (scaled for slow wrappers) passed.
  Bytes read(std::size_t count, int timeout_ms = 5000) { return read_fd(fd_, count, scaled(timeout_ms)); }
  // Everything that arrives within `ms` (not scaled: a check that nothing comes).
  Bytes read_for(int ms) { return read_fd(fd_, 1u << 20, ms); }
  int fd() const { return fd_; }
  void set_rate(speed_t speed) {
    termios t{};
    tcgetattr(fd_, &t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd_, TCSANOW, &t);
  }

 private:
  int fd_ = -1;
};
