// ft-sim as a real process, and the far end of its pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pty_harness.h"

inline long sim_test_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000L + ts.tv_nsec / 1000000L;
}

inline void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// ft-sim started with `args` on a terminal of its own; its first line, the
// slave's path, is read from that terminal.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args = {}) : program_(FT_SIM_BINARY, args) {
    if (!program_.wait_for("\r\n")) throw std::runtime_error("ft-sim printed no path: " + program_.screen());
    path_ = program_.screen().substr(0, program_.screen().find("\r\n"));
  }
  const std::string& path() const { return path_; }
  TerminalProgram& program() { return program_; }
  int stop(int sig = SIGTERM) {
    kill(program_.pid(), sig);
    return program_.wait_exit();
  }

 private:
  TerminalProgram program_;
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

  void send(const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }
  // Reads until `count` bytes came or timeout_ms (scaled for slow wrappers) passed.
  std::vector<unsigned char> read(std::size_t count, int timeout_ms = 5000) {
    return read_until(count, scaled(timeout_ms));
  }
  // Everything that arrives within `ms` (not scaled: a check that nothing comes).
  std::vector<unsigned char> read_for(int ms) { return read_until(1u << 20, ms); }
  int fd() const { return fd_; }
  void set_rate(speed_t speed) {
    termios t{};
    tcgetattr(fd_, &t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd_, TCSANOW, &t);
  }

 private:
  std::vector<unsigned char> read_until(std::size_t count, int timeout_ms) {
    std::vector<unsigned char> out;
    long deadline = sim_test_now_ms() + timeout_ms;
    while (out.size() < count) {
      long left = deadline - sim_test_now_ms();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      unsigned char buf[4096];
      std::size_t want = count - out.size() < sizeof buf ? count - out.size() : sizeof buf;
      ssize_t n = ::read(fd_, buf, want);
      if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  int fd_ = -1;
};
