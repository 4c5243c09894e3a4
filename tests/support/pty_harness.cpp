#include "pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace {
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
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

long now_ms();

// Pumps output into `seen` until it holds `text` after `from`, or the
// (scaled) time-out passes.
template <typename Pump>
bool wait_for_text(const std::string& seen, std::size_t from, const std::string& text, int timeout_ms, Pump pump) {
  long deadline = now_ms() + scaled(timeout_ms);
  for (;;) {
    if (seen.find(text, from) != std::string::npos) return true;
    long left = deadline - now_ms();
    if (left <= 0) return false;
    pump(static_cast<int>(left < 50 ? left : 50));
  }
}

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000L + ts.tv_nsec / 1000000L;
}
}  // namespace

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

namespace {
[[noreturn]] void exec_command(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}
}  // namespace

std::string hex_string(const std::vector<unsigned char>& bytes) {
  std::string s;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", c);
    s += b;
  }
  return s;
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

PtyDevice::~PtyDevice() {
  close_master();
  if (slave_keep_ >= 0) close(slave_keep_);
}

void PtyDevice::close_master() {
  if (master_ >= 0) close(master_);
  master_ = -1;
  if (slave_keep_ >= 0) close(slave_keep_);
  slave_keep_ = -1;
}

void PtyDevice::write_bytes(const std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  long deadline = now_ms() + scaled(10000);
  while (done < bytes.size() && now_ms() < deadline) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

std::vector<unsigned char> PtyDevice::read_bytes(std::size_t count, int timeout_ms) {
  std::vector<unsigned char> out;
  long deadline = now_ms() + scaled(timeout_ms);
  while (out.size() < count) {
    long left = deadline - now_ms();
    if (left <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    unsigned char buf[4096];
    std::size_t want = count - out.size() < sizeof buf ? count - out.size() : sizeof buf;
    ssize_t n = ::read(master_, buf, want);
    if (n > 0) out.insert(out.end(), buf, buf + n);
  }
  return out;
}

TerminalProgram::TerminalProgram(const std::string& binary, const std::vector<std::string>& args) {
  winsize ws{};
  ws.ws_row = 40;
  ws.ws_col = 100;
  int master = -1;
  termios initial = default_terminal();
  initial_ = describe(initial);
  pid_t pid = forkpty(&master, nullptr, &initial, &ws);
  if (pid < 0) throw std::runtime_error("forkpty");
  std::vector<std::string> words = command_line(binary, args);
  if (pid == 0) exec_command(words);
  pid_ = pid;
  master_ = master;
  slave_path_ = ptsname(master_);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

TerminalProgram::~TerminalProgram() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close_terminal();
}

void TerminalProgram::close_terminal() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void TerminalProgram::type(const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    }
  }
}

void TerminalProgram::pump(int timeout_ms) {
  if (master_ < 0) return;
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  screen_ += drain_fd(master_);
}

bool TerminalProgram::wait_for_after(std::size_t from, const std::string& text, int timeout_ms) {
  return wait_for_text(screen_, from, text, timeout_ms, [this](int ms) { pump(ms); });
}

bool TerminalProgram::wait_for(const std::string& text, int timeout_ms) {
  return wait_for_after(0, text, timeout_ms);
}

int TerminalProgram::wait_exit(int timeout_ms) {
  if (exited_) return status_;
  long deadline = now_ms() + scaled(timeout_ms);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      pump(0);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (now_ms() > deadline) return -1;
    pump(20);
  }
}

std::string TerminalProgram::terminal_settings() const {
  termios t{};
  if (master_ < 0 || tcgetattr(master_, &t) != 0) return "?";
  return describe(t);
}


PipedProgram::PipedProgram(const std::string& binary, const std::vector<std::string>& args) {
  signal(SIGPIPE, SIG_IGN);  // typing to a program that has ended is no error here
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> words = command_line(binary, args);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    exec_command(words);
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

PipedProgram::~PipedProgram() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close_input();
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void PipedProgram::type(const std::string& keys) {
  std::size_t done = 0;
  while (in_ >= 0 && done < keys.size()) {
    ssize_t n = ::write(in_, keys.data() + done, keys.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

void PipedProgram::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void PipedProgram::pump(int timeout_ms) {
  pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(p, 2, timeout_ms) <= 0) return;
  out_ += drain_fd(out_fd_);
  err_ += drain_fd(err_fd_);
}

bool PipedProgram::wait_for_after(std::size_t from, const std::string& text, int timeout_ms) {
  return wait_for_text(out_, from, text, timeout_ms, [this](int ms) { pump(ms); });
}

int PipedProgram::wait_exit(int timeout_ms) {
  if (exited_) return status_;
  long deadline = now_ms() + scaled(timeout_ms);
  for (;;) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      pump(0);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (now_ms() > deadline) return -1;
    pump(20);
  }
}

RunResult run_program(const std::string& binary, const std::vector<std::string>& args, const std::string& input_path,
                      int timeout_ms) {
  std::vector<std::string> words = command_line(binary, args);
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input_path.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    exec_command(words);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  RunResult r{-1, "", ""};
  long deadline = now_ms() + scaled(timeout_ms);
  for (;;) {
    pollfd p[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    poll(p, 2, 20);
    r.out += drain_fd(out_pipe[0]);
    r.err += drain_fd(err_pipe[0]);
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      r.out += drain_fd(out_pipe[0]);
      r.err += drain_fd(err_pipe[0]);
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (now_ms() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  return r;
}
