#include "console_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>

#include "console_text.h"

namespace {

// The one terminal whose settings must come back on any way out, and the
// raw settings it is given again after a stop.
volatile sig_atomic_t g_have_saved = 0;
int g_saved_fd = -1;
// The screen that bracketed paste was turned on for; -1 for none.
int g_paste_fd = -1;

const char kPasteOn[] = "\x1b[?2004h";
const char kPasteOff[] = "\x1b[?2004l";

// Writes one of the sequences above (from a signal handler too).
void send_mode(const char* sequence, std::size_t length) {
  if (g_paste_fd < 0) return;
  ssize_t ignored = ::write(g_paste_fd, sequence, length);
  (void)ignored;  // a screen that is gone has no mode to turn off
}
termios g_saved;
termios g_raw;
// A byte arrives here when the program goes on after a stop, and wakes the
// wait for input (a pipe, since a wait may be restarted after the handler):
// the cursor's line is then shown again.
int g_continued[2] = {-1, -1};
std::terminate_handler g_previous_terminate = nullptr;

void restore_saved_terminal() {
  if (!g_have_saved) return;
  send_mode(kPasteOff, sizeof kPasteOff - 1);
  tcsetattr(g_saved_fd, TCSAFLUSH, &g_saved);
}

void on_fatal_signal(int sig) {
  restore_saved_terminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

// A stop (Ctrl-Z, SIGTSTP): the operator's settings go back while the program
// is stopped, and raw mode returns when it is continued (SIGCONT, `fg`).
// SIGSTOP, since a SIGTSTP at its default would be dropped by the kernel in a
// process group with no job-control shell above it.
void on_stop(int) {
  int saved_errno = errno;
  if (g_have_saved) {
    send_mode(kPasteOff, sizeof kPasteOff - 1);
    tcsetattr(g_saved_fd, TCSANOW, &g_saved);
  }
  raise(SIGSTOP);
  if (g_have_saved) {
    tcsetattr(g_saved_fd, TCSANOW, &g_raw);
    send_mode(kPasteOn, sizeof kPasteOn - 1);
    if (g_continued[1] >= 0) {
      ssize_t ignored = write(g_continued[1], "c", 1);
      (void)ignored;  // a full pipe already holds the news
    }
  }
  errno = saved_errno;
}

// Caught rather than ignored, so that programs started later begin with the
// default: the failed write itself reports EPIPE.
void on_broken_pipe(int) {}

void catch_broken_pipe() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  struct sigaction was {};
  if (sigaction(SIGPIPE, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = on_broken_pipe;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

void on_terminate() {
  restore_saved_terminal();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void install_restorers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(restore_saved_terminal);
  g_previous_terminate = std::set_terminate(on_terminate);
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // A signal the program was started with ignored (nohup, a background
    // job) stays ignored: a hangup then reaches ft as the end of its input.
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
  if (pipe2(g_continued, O_CLOEXEC | O_NONBLOCK) != 0) g_continued[0] = g_continued[1] = -1;
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  struct sigaction was {};
  if (sigaction(SIGTSTP, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) sigaction(SIGTSTP, &stop, nullptr);
}

}  // namespace

bool names_own_terminal(const char* path) {
  struct stat target {};
  if (stat(path, &target) != 0 || !S_ISCHR(target.st_mode)) return false;
  // /dev/tty stands for the controlling terminal, whose own device number
  // it tells.
  int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty >= 0) {
    unsigned int controlling = 0;
    bool known = ioctl(tty, TIOCGDEV, &controlling) == 0;
    close(tty);
    if (target.st_rdev == makedev(5, 0)) return true;
    if (known && target.st_rdev == static_cast<dev_t>(controlling)) return true;
  }
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat own {};
    if (isatty(fd) == 0 || fstat(fd, &own) != 0) continue;
    if (own.st_rdev == target.st_rdev || (own.st_dev == target.st_dev && own.st_ino == target.st_ino)) return true;
  }
  return false;
}

struct TerminalConsole::SavedTerminal {
  termios settings{};
};

TerminalConsole::TerminalConsole(int in_fd, int out_fd)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      in_tty_(isatty(in_fd) != 0),
      out_tty_(isatty(out_fd) != 0),
      saved_(std::make_unique<SavedTerminal>()) {
  if (out_fd_ >= 0) catch_broken_pipe();
  if (out_tty_) {
    winsize ws{};
    if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows_ = ws.ws_row;
      columns_ = ws.ws_col;
    }
  }
  if (in_tty_ && tcgetattr(in_fd_, &saved_->settings) == 0) {
    g_saved = saved_->settings;
    g_saved_fd = in_fd_;
    g_have_saved = 1;
    install_restorers();
    termios raw = saved_->settings;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
    raw.c_cc[VINTR] = _POSIX_VDISABLE;  // Ctrl-C is a key (read_key)
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_raw = raw;
    raw_ = tcsetattr(in_fd_, TCSAFLUSH, &raw) == 0;
    if (raw_ && out_tty_) {
      g_paste_fd = out_fd_;
      send_mode(kPasteOn, sizeof kPasteOn - 1);
    }
  }
}

TerminalConsole::~TerminalConsole() { restore(); }

void TerminalConsole::restore() {
  flush();
  if (raw_) {
    g_have_saved = 0;
    send_mode(kPasteOff, sizeof kPasteOff - 1);
    g_paste_fd = -1;
    tcsetattr(in_fd_, TCSAFLUSH, &saved_->settings);
    raw_ = false;
  }
}

void TerminalConsole::send(const char* text, std::size_t length) {
  std::size_t done = 0;
  while (done < length && !output_lost_) {
    ssize_t n = ::write(out_fd_, text + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{out_fd_, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else if (n < 0 && errno == EPIPE) {
      output_lost_ = true;  // no reader any more: the end, as for closed input
    } else {
      return;  // the screen is gone (hangup): nothing more can be shown
    }
  }
}

void TerminalConsole::queue(const char* text, std::size_t length) {
  if (out_used_ + length > sizeof out_) flush();
  if (length > sizeof out_) {
    send(text, length);
    return;
  }
  std::memcpy(out_ + out_used_, text, length);
  out_used_ += length;
}

void TerminalConsole::flush() {
  if (out_used_ == 0) return;
  std::size_t n = out_used_;
  out_used_ = 0;
  send(out_, n);
}

void TerminalConsole::track(const char* text, std::size_t length) {
  keep_line(text, length);
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\n') {
      if (row_ < rows_) ++row_;
      column_ = 1;
    } else if (c == '\r') {
      column_ = 1;
    } else if (c == '\b') {
      if (column_ > 1) --column_;
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      TextUnit unit = text_unit(text, length, i);
      i += unit.size - 1;
      // A byte that continues a character split between two writes takes no column.
      bool continues = !unit.valid && (unit.code & 0xC0) == 0x80;
      int width = continues ? 0 : unit_columns(unit);
      if (width > 0 && (column_ += width) > columns_) {
        column_ = 1;
        if (row_ < rows_) ++row_;
      }
    }
  }
}

void TerminalConsole::keep_line(const char* text, std::size_t length) {
  std::size_t start = length;
  while (start > 0 && text[start - 1] != '\n') --start;
  if (start > 0) line_used_ = 0;
  std::size_t n = length - start;
  if (n > sizeof line_) {  // only the end of a very long line is kept
    start = length - sizeof line_;
    n = sizeof line_;
  }
  if (line_used_ + n > sizeof line_) {
    std::size_t drop = line_used_ + n - sizeof line_;
    std::memmove(line_, line_ + drop, line_used_ - drop);
    line_used_ -= drop;
  }
  std::memcpy(line_ + line_used_, text + start, n);
  line_used_ += n;
}

void TerminalConsole::continued() {
  char news[16];
  bool any = false;
  while (g_continued[0] >= 0 && ::read(g_continued[0], news, sizeof news) > 0) any = true;
  if (!any) return;
  queue("\r", 1);
  queue(line_, line_used_);
  flush();
}

void TerminalConsole::write(const char* text, std::size_t length) {
  track(text, length);
  queue(text, length);
}

void TerminalConsole::clear_screen() {
  if (out_tty_) queue("\x1b[H\x1b[2J", 7);
  line_used_ = 0;
  row_ = 1;
  column_ = 1;
}

void TerminalConsole::move_cursor(int column, int row) {
  if (column < 1 || column > columns_ || row < 1 || row > rows_) return;
  if (out_tty_) {
    char seq[48];
    int n = 0;
    int dy = row - row_;
    n += std::snprintf(seq + n, sizeof seq - static_cast<std::size_t>(n), "\r");
    if (dy < 0) n += std::snprintf(seq + n, sizeof seq - static_cast<std::size_t>(n), "\x1b[%dA", -dy);
    if (dy > 0) n += std::snprintf(seq + n, sizeof seq - static_cast<std::size_t>(n), "\x1b[%dB", dy);
    if (column > 1) n += std::snprintf(seq + n, sizeof seq - static_cast<std::size_t>(n), "\x1b[%dC", column - 1);
    queue(seq, static_cast<std::size_t>(n));
  }
  line_used_ = 0;  // what the new row already shows is not known
  row_ = row;
  column_ = column;
}

bool TerminalConsole::fill(int timeout_ms) {
  if (head_ < tail_ || ended_ || output_lost_) return true;
  if (timeout_ms != 0) flush();
  if (output_lost_) return true;
  for (;;) {
    // Asked again on every pass: a source with no room left offers no
    // descriptor, and is not polled until its bytes have been taken.
    pollfd fds[3] = {{in_fd_, POLLIN, 0},
                     {idle_ != nullptr ? idle_->idle_fd() : -1, POLLIN, 0},
                     {g_continued[0], POLLIN, 0}};
    int r = poll(fds, 3, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      ended_ = true;
      return true;
    }
    if (r == 0) return false;
    if (fds[2].revents != 0) continued();
    if (idle_ != nullptr && fds[1].fd >= 0 && fds[1].revents != 0) idle_->idle_drain();
    if (fds[0].revents == 0 && timeout_ms == 0) return false;  // a look only: the source was served once
    if (fds[0].revents != 0) {
      ssize_t n = ::read(in_fd_, buf_, sizeof buf_);
      if (n > 0) {
        head_ = 0;
        tail_ = static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      ended_ = true;  // end of input, or the terminal is gone
      return true;
    }
  }
}

bool TerminalConsole::input_waiting() { return fill(0); }

int TerminalConsole::read_key() {
  constexpr int kInterrupt = 0x03;  // Ctrl-C
  int c = ByteStreamConsole::read_key();
  if (c == kInterrupt && raw_) {
    flush();
    raise(SIGINT);  // restores the terminal and ends ft, unless SIGINT is ignored
  }
  return c;
}

int TerminalConsole::next_byte() {
  fill(-1);
  if (output_lost_) return -1;
  if (head_ < tail_) return buf_[head_++];
  return -1;
}

bool TerminalConsole::byte_within(int timeout_ms) { return fill(timeout_ms) && head_ < tail_; }

void TerminalConsole::wait_for_activity(int timeout_ms) {
  flush();
  if (head_ < tail_ || ended_ || output_lost_) return;
  pollfd fds[3] = {
      {in_fd_, POLLIN, 0}, {idle_ != nullptr ? idle_->idle_fd() : -1, POLLIN, 0}, {g_continued[0], POLLIN, 0}};
  while (poll(fds, 3, timeout_ms) < 0 && errno == EINTR) {
  }
  if (fds[2].revents != 0) continued();
}
