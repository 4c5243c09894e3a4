// Process-level test harness: a pseudo-terminal pair used as a device, and a
// child program whose standard I/O is a pseudo-terminal or pipes.
//
// Environment: FT_TEST_WRAPPER (e.g. "valgrind -q --error-exitcode=97") is put
// in front of every program started here; FT_TEST_TIME_SCALE multiplies every
// time-out (a slow wrapper needs more time; no test asserts on speed).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "hex_text.h"

// A time-out in milliseconds, scaled by FT_TEST_TIME_SCALE.
int scaled(int timeout_ms);
// argv for `binary args...`, with FT_TEST_WRAPPER in front when set.
std::vector<std::string> command_line(const std::string& binary, const std::vector<std::string>& args);

void sleep_ms(long ms);

// How many times `part` occurs in `text` at or after `from` (overlaps counted).
inline std::size_t count_of(const std::string& text, const std::string& part, std::size_t from = 0) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part, from); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Writes `size` bytes to `fd`, waiting while it is full, for at most
// timeout_ms (not scaled); returns how many were written. A descriptor whose
// far end has gone ends the write early.
std::size_t write_fd(int fd, const void* data, std::size_t size, int timeout_ms);
// Reads from `fd` until `count` bytes came or timeout_ms (not scaled) passed.
Bytes read_fd(int fd, std::size_t count, int timeout_ms);

// A pty pair: the test holds the master, the program opens slave_path.
class PtyDevice {
 public:
  PtyDevice();
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;
  const std::string& slave_path() const { return slave_path_; }
  int master() const { return master_; }
  void write_bytes(const Bytes& bytes);
  // Reads until `count` bytes arrived or timeout_ms (scaled) passed.
  Bytes read_bytes(std::size_t count, int timeout_ms = 5000);
  void close_master();

 private:
  int master_ = -1;
  int slave_keep_ = -1;  // keeps the pty alive until the program opens it
  std::string slave_path_;
};

// An argument of a ChildProcess started on a terminal of its own that is
// replaced by that terminal's path (the pty slave), known only once it is made.
extern const char kOwnTerminalPath[];

// How a child's standard input, output and error are connected.
struct StdIo {
  enum Kind { TERMINAL, TERMINAL_OUTPUT_PIPE, PIPES };
  Kind kind;
  std::string input_path;  // PIPES: stdin read from this file; "" for a pipe the test writes

  // A pseudo-terminal of its own (40 rows, 100 columns, cooked), as an
  // operator's terminal: stdin, stdout and stderr all on it.
  static StdIo terminal() { return {TERMINAL, ""}; }
  // The same terminal for stdin and stderr, but stdout a pipe held by the
  // test, which may close it while the program runs (as `ft | head` does).
  static StdIo terminal_output_pipe() { return {TERMINAL_OUTPUT_PIPE, ""}; }
  // Three pipes held by the test: input that is not a terminal, which the
  // test can end at a moment it chooses.
  static StdIo pipes() { return {PIPES, ""}; }
  // stdin from a file (the keys a file holds), stdout and stderr to pipes.
  static StdIo input_file(const std::string& path) { return {PIPES, path}; }
  // stdin from /dev/null: a program run to its end with no keys at all.
  static StdIo no_input() { return input_file("/dev/null"); }
};

// A program started by the test (behind FT_TEST_WRAPPER), its output
// collected as it comes. Killed, if still running, when this goes.
class ChildProcess {
 public:
  ChildProcess(const std::string& binary, const std::vector<std::string>& args, const StdIo& io = StdIo::terminal());
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Keys to the terminal or the stdin pipe.
  void type(const std::string& keys);
  // The end of the program's input: the stdin pipe closed or, on a terminal,
  // the terminal's far end closed (a hangup, as when the window closes).
  void close_input();
  // The reader of a stdout pipe goes away: the program's next write to it fails.
  void close_output();

  // What the program wrote so far: its terminal's screen (stdout and stderr
  // as one), or its stdout pipe; err() is its stderr pipe, or its terminal's
  // screen when only stdout is a pipe.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  std::size_t mark() const { return out_.size(); }
  // Waits until out() holds `text` at or after `from` (timeout_ms scaled).
  bool wait_for_after(std::size_t from, const std::string& text, int timeout_ms = 5000);
  bool wait_for(const std::string& text, int timeout_ms = 5000) { return wait_for_after(0, text, timeout_ms); }
  // Waits for the process to end (timeout_ms scaled); returns its exit
  // status, -1 on time-out, 128+N when killed by signal N.
  int wait_exit(int timeout_ms = 5000);
  pid_t pid() const { return pid_; }
  // The path of its terminal (the pty slave); "" on pipes.
  const std::string& terminal_path() const { return terminal_path_; }

  // The program's terminal settings, flags and control characters, as text
  // ("?" without a terminal); initial_settings() are those the terminal had
  // before the program started.
  std::string terminal_settings() const;
  const std::string& initial_settings() const { return initial_; }
  // The program's terminal is in raw mode: no line editing, no echo.
  bool terminal_is_raw() const;
  // Gives its terminal a new size (the program is sent SIGWINCH).
  void resize(int rows, int columns);

 private:
  void pump(int timeout_ms);
  pid_t pid_ = -1;
  int terminal_ = -1;  // TERMINAL: the master side, both input and output
  int in_ = -1;        // PIPES: the write end of stdin's pipe
  int out_fd_ = -1;    // PIPES: the read end of stdout's pipe
  int err_fd_ = -1;    // PIPES: the read end of stderr's pipe
  bool stdout_piped_ = false;  // TERMINAL_OUTPUT_PIPE: the terminal shows stderr only
  std::string out_;
  std::string err_;
  std::string initial_;
  std::string terminal_path_;
  int status_ = -1;
  bool exited_ = false;
};
