#include "pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "bytes.h"

namespace {

// Every program started here keeps its data (the default results archive,
// the spool) in a directory of this test process, removed at its end, never
// in the home directory; FT_DB from the caller's environment is not used.
class TestDataHome {
 public:
  TestDataHome() {
    char t[] = "/tmp/ft-data-XXXXXX";
    if (mkdtemp(t) != nullptr) path_ = t;
    setenv("XDG_DATA_HOME", path_.c_str(), 1);
    unsetenv("FT_DB");
  }
  ~TestDataHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};
const TestDataHome test_data_home;

std::string describe(const termios& t) {
  char text[256];
  std::snprintf(text, sizeof text, "%x:%x:%x:%x", static_cast<unsigned>(t.c_iflag), static_cast<unsigned>(t.c_oflag),
                static_cast<unsigned>(t.c_cflag), static_cast<unsigned>(t.c_lflag));
  std::string s = text;
  for (int i = 0; i < NCCS; ++i) {
    std::snprintf(text, sizeof text, ":%x", t.c_cc[i]);
    s += text;
  }
  return s;
}

// The settings a new terminal starts with: those of a fresh pty, in the
// usual cooked mode.
termios default_terminal() {
  int m = -1, s = -1;
  termios t{};
  if (openpty(&m, &s, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(s, &t);
    close(m);
    close(s);
  }
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  t.c_iflag |= ICRNL;
  t.c_oflag |= OPOST | ONLCR;
  return t;
}

// Everything a non-blocking descriptor has to give right now.
std::string drain_fd(int fd) {
  std::string out;
  if (fd < 0) return out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// argv as execvp takes it; built before the fork, so that the child only
// redirects and execs.
std::vector<char*> exec_argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return argv;
}

// The programs under test inherit this driver's signal dispositions, and ft
// keeps a signal that it was started with ignored. A driver started in the
// background by a non-interactive shell, or under nohup, has SIGINT, SIGQUIT
// or SIGHUP ignored; they are put back to their defaults once, at start, so
// that every program starts as from an operator's shell unless a test
// ignores a signal on purpose around the start.
const bool kDefaultSignals = [] {
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) signal(sig, SIG_DFL);
  return true;
}();

// The programs started here keep their line history in a directory of this
// test process in the build tree (FT_TEST_STATE_DIR/<pid>-XXXXXX), removed at
// its end: never in the home of whoever runs the tests, and never shared with
// the other test processes that a parallel ctest runs at the same time. A
// test that looks at the history sets XDG_STATE_HOME to a directory of its
// own while it runs.
class TestStateHome {
 public:
  TestStateHome() {
    std::error_code ignored;
    std::filesystem::create_directories(FT_TEST_STATE_DIR, ignored);
    std::string name = std::string(FT_TEST_STATE_DIR) + "/" + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> t(name.begin(), name.end());
    t.push_back('\0');
    if (mkdtemp(t.data()) != nullptr) path_ = t.data();
    setenv("XDG_STATE_HOME", path_.empty() ? FT_TEST_STATE_DIR : path_.c_str(), 1);
  }
  ~TestStateHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};
const TestStateHome test_state_home;

[[noreturn]] void exec_child(const std::vector<char*>& argv) {
  execvp(argv[0], argv.data());
  _exit(127);
}
}  // namespace

const char kOwnTerminalPath[] = "<the program's own terminal>";

int scaled(int timeout_ms) {
  const char* scale = getenv("FT_TEST_TIME_SCALE");
  int factor = scale != nullptr ? atoi(scale) : 1;
  return timeout_ms * (factor > 0 ? factor : 1);
}

std::vector<std::string> command_line(const std::string& binary, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (const char* wrapper = getenv("FT_TEST_WRAPPER")) {
    std::string word;
    for (const char* p = wrapper;; ++p) {
      if (*p == ' ' || *p == '\0') {
        if (!word.empty()) argv.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
  }
  argv.push_back(binary);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

std::size_t write_fd(int fd, const void* data, std::size_t size, int timeout_ms) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  long deadline = monotonic_ms() + timeout_ms;
  while (fd >= 0 && done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) break;  // the far end has gone
    long left = deadline - monotonic_ms();
    if (left <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left < 100 ? left : 100));
  }
  return done;
}

Bytes read_fd(int fd, std::size_t count, int timeout_ms) {
  Bytes out;
  long deadline = monotonic_ms() + timeout_ms;
  while (out.size() < count) {
    long left = deadline - monotonic_ms();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    UINT8 buf[4096];
    std::size_t want = count - out.size() < sizeof buf ? count - out.size() : sizeof buf;
    ssize_t n = ::read(fd, buf, want);
    if (n > 0) out.insert(out.end(), buf, buf + n);
  }
  return out;
}

PtyDevice::PtyDevice() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("openpt");
  slave_path_ = ptsname(master_);
  slave_keep_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  tcgetattr(slave_keep_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_keep_, TCSANOW, &t);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyDevice::~PtyDevice() { close_master(); }

void PtyDevice::close_master() {
  close_fd(master_);
  close_fd(slave_keep_);
}

void PtyDevice::write_bytes(const Bytes& bytes) { write_fd(master_, bytes.data(), bytes.size(), scaled(10000)); }

Bytes PtyDevice::read_bytes(std::size_t count, int timeout_ms) { return read_fd(master_, count, scaled(timeout_ms)); }

ChildProcess::ChildProcess(const std::string& binary, const std::vector<std::string>& args, const StdIo& io) {
  std::vector<std::string> words = command_line(binary, args);
  if (io.kind != StdIo::PIPES) {
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 100;
    termios initial = default_terminal();
    initial_ = describe(initial);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, &initial, &ws) != 0) throw std::runtime_error("openpty");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    terminal_path_ = ptsname(master);
    for (std::string& w : words) {
      if (w == kOwnTerminalPath) w = terminal_path_;
    }
    int out[2] = {-1, -1};
    if (io.kind == StdIo::TERMINAL_OUTPUT_PIPE && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<char*> argv = exec_argv(words);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      if (login_tty(slave) != 0) _exit(126);
      if (out[1] >= 0) dup2(out[1], 1);
      exec_child(argv);
    }
    close(slave);
    pid_ = pid;
    terminal_ = master;
    fcntl(terminal_, F_SETFL, fcntl(terminal_, F_GETFL) | O_NONBLOCK);
    if (out[0] >= 0) {
      stdout_piped_ = true;
      close(out[1]);
      out_fd_ = out[0];
      fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    }
    return;
  }

  std::vector<char*> argv = exec_argv(words);
  int in[2] = {-1, -1};
  if (io.input_path.empty()) {
    signal(SIGPIPE, SIG_IGN);  // typing to a program that has ended is no error here
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  } else {
    in[0] = open(io.input_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in[0] < 0) throw std::runtime_error("cannot open " + io.input_path);
  }
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    exec_child(argv);
  }
  pid_ = pid;
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close_fd(terminal_);
  close_fd(in_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void ChildProcess::type(const std::string& keys) {
  write_fd(terminal_ >= 0 ? terminal_ : in_, keys.data(), keys.size(), scaled(10000));
}

void ChildProcess::close_input() {
  close_fd(terminal_);
  close_fd(in_);
}

void ChildProcess::close_output() { close_fd(out_fd_); }

void ChildProcess::resize(int rows, int columns) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  if (terminal_ >= 0) ioctl(terminal_, TIOCSWINSZ, &ws);
}

void ChildProcess::pump(int timeout_ms) {
  pollfd p[3] = {{terminal_, POLLIN, 0}, {out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(p, 3, timeout_ms) <= 0) return;
  // The terminal shows stdout, or only stderr when stdout is a pipe.
  std::string screen = drain_fd(terminal_);
  (stdout_piped_ ? err_ : out_) += screen;
  out_ += drain_fd(out_fd_);
  err_ += drain_fd(err_fd_);
}

bool ChildProcess::wait_for_after(std::size_t from, const std::string& text, int timeout_ms) {
  long deadline = monotonic_ms() + scaled(timeout_ms);
  for (;;) {
    if (out_.find(text, from) != std::string::npos) return true;
    long left = deadline - monotonic_ms();
    if (left <= 0) return false;
    pump(static_cast<int>(left < 50 ? left : 50));
  }
}

int ChildProcess::wait_exit(int timeout_ms) {
  if (exited_) return status_;
  long deadline = monotonic_ms() + scaled(timeout_ms);
  for (;;) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      pump(0);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (monotonic_ms() > deadline) return -1;
    pump(20);
  }
}

bool ChildProcess::terminal_is_raw() const {
  termios t{};
  return terminal_ >= 0 && tcgetattr(terminal_, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0;
}

std::string ChildProcess::terminal_settings() const {
  termios t{};
  if (terminal_ < 0 || tcgetattr(terminal_, &t) != 0) return "?";
  return describe(t);
}
