// Process-level test harness: a pseudo-terminal pair used as a device, and a
// program run with a pseudo-terminal as its controlling terminal.
//
// Environment: FT_TEST_WRAPPER (e.g. "valgrind -q --error-exitcode=97") is put
// in front of every program started here; FT_TEST_TIME_SCALE multiplies every
// time-out (a slow wrapper needs more time; no test asserts on speed).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A pty pair: the test holds the master, the program opens slave_path.
class PtyDevice {
 public:
  PtyDevice();
  ~PtyDevice();
  const std::string& slave_path() const { return slave_path_; }
  int master() const { return master_; }
  void write_bytes(const std::vector<unsigned char>& bytes);
  // Reads until `count` bytes arrived or timeout_ms passed.
  std::vector<unsigned char> read_bytes(std::size_t count, int timeout_ms = 5000);
  void close_master();

 private:
  int master_ = -1;
  int slave_keep_ = -1;  // keeps the pty alive until the program opens it
  std::string slave_path_;
};

// A program running on its own pseudo-terminal.
class TerminalProgram {
 public:
  TerminalProgram(const std::string& binary, const std::vector<std::string>& args);
  ~TerminalProgram();
  void type(const std::string& keys);
  // Waits until the screen text seen so far contains `text` (from `from`).
  bool wait_for(const std::string& text, int timeout_ms = 5000);
  const std::string& screen() const { return screen_; }
  std::size_t mark() const { return screen_.size(); }
  bool wait_for_after(std::size_t from, const std::string& text, int timeout_ms = 5000);
  // Waits for the process to end; returns its exit status, -1 on time-out,
  // 128+N when killed by signal N.
  int wait_exit(int timeout_ms = 5000);
  pid_t pid() const { return pid_; }
  int terminal() const { return master_; }
  void close_terminal();
  // The program's terminal settings, flags and control characters, as text;
  // initial_settings() are those the terminal had before the program started.
  std::string terminal_settings() const;
  const std::string& initial_settings() const { return initial_; }
  std::string slave_path() const { return slave_path_; }

 private:
  void pump(int timeout_ms);
  pid_t pid_ = -1;
  int master_ = -1;
  std::string slave_path_;
  std::string screen_;
  std::string initial_;
  int status_ = -1;
  bool exited_ = false;
};

// A program whose stdin, stdout and stderr are pipes held by the test: input
// that is not a terminal, which the test can close at a moment it chooses.
class PipedProgram {
 public:
  PipedProgram(const std::string& binary, const std::vector<std::string>& args);
  ~PipedProgram();
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;
  void type(const std::string& keys);
  void close_input();  // end of input, as the program sees it
  // Waits until stdout seen so far contains `text` (from `from`).
  bool wait_for_after(std::size_t from, const std::string& text, int timeout_ms = 5000);
  bool wait_for(const std::string& text, int timeout_ms = 5000) { return wait_for_after(0, text, timeout_ms); }
  std::size_t mark() const { return out_.size(); }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // As TerminalProgram::wait_exit.
  int wait_exit(int timeout_ms = 5000);
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeout_ms);
  pid_t pid_ = -1;
  int in_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  int status_ = -1;
  bool exited_ = false;
};

std::string hex_string(const std::vector<unsigned char>& bytes);

// A time-out in milliseconds, scaled by FT_TEST_TIME_SCALE.
int scaled(int timeout_ms);
// argv for `binary args...`, with FT_TEST_WRAPPER in front when set.
std::vector<std::string> command_line(const std::string& binary, const std::vector<std::string>& args);

// Runs a program with stdin, stdout and stderr redirected (stdin from
// `input_path`), waits at most timeout_ms; returns the exit status (-1 on
// time-out) and the output of both streams.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};
RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                      const std::string& input_path = "/dev/null", int timeout_ms = 10000);
