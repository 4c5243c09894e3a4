#include "console_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>

namespace {

// The one terminal whose settings must come back on any way out.
volatile sig_atomic_t g_have_saved = 0;
int g_saved_fd = -1;
termios g_saved;
std::terminate_handler g_previous_terminate = nullptr;

void restore_saved_terminal() {
  if (g_have_saved) tcsetattr(g_saved_fd, TCSAFLUSH, &g_saved);
}

void on_fatal_signal(int sig) {
  restore_saved_terminal();
  signal(sig, SIG_DFL);
  raise(sig);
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
}

}  // namespace

TerminalConsole::TerminalConsole(int in_fd, int out_fd)
    : in_fd_(in_fd), out_fd_(out_fd), in_tty_(isatty(in_fd) != 0), out_tty_(isatty(out_fd) != 0) {
  if (out_tty_) {
    winsize ws{};
    if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows_ = ws.ws_row;
      columns_ = ws.ws_col;
    }
  }
  if (in_tty_ && tcgetattr(in_fd_, &saved_) == 0) {
    g_saved = saved_;
    g_saved_fd = in_fd_;
    g_have_saved = 1;
    install_restorers();
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
    raw.c_cc[VINTR] = _POSIX_VDISABLE;  // Ctrl-C is a key (read_key)
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_ = tcsetattr(in_fd_, TCSAFLUSH, &raw) == 0;
  }
}

TerminalConsole::~TerminalConsole() { restore(); }

void TerminalConsole::restore() {
  flush();
  if (raw_) {
    tcsetattr(in_fd_, TCSAFLUSH, &saved_);
    raw_ = false;
    g_have_saved = 0;
  }
}

void TerminalConsole::send(const char* text, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(out_fd_, text + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{out_fd_, POLLOUT, 0};
      poll(&p, 1, 1000);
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
      if (++column_ > columns_) {
        column_ = 1;
        if (row_ < rows_) ++row_;
      }
    }
  }
}

void TerminalConsole::write(const char* text, std::size_t length) {
  track(text, length);
  queue(text, length);
}

void TerminalConsole::clear_screen() {
  if (out_tty_) queue("\x1b[H\x1b[2J", 7);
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
  row_ = row;
  column_ = column;
}

bool TerminalConsole::fill(int timeout_ms) {
  if (head_ < tail_ || ended_) return true;
  if (timeout_ms != 0) flush();
  for (;;) {
    // Asked again on every pass: a source with no room left offers no
    // descriptor, and is not polled until its bytes have been taken.
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {idle_ != nullptr ? idle_->idle_fd() : -1, POLLIN, 0}};
    int r = poll(fds, 2, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      ended_ = true;
      return true;
    }
    if (r == 0) return false;
    if (fds[1].fd >= 0 && fds[1].revents != 0) idle_->idle_drain();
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

bool TerminalConsole::key_waiting() { return fill(0); }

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
  if (head_ < tail_) return buf_[head_++];
  return -1;
}

bool TerminalConsole::byte_follows() {
  // The bytes of one escape sequence arrive together; 30 ms is ample.
  return fill(30) && head_ < tail_;
}

void TerminalConsole::wait_for_activity(int timeout_ms) {
  flush();
  if (head_ < tail_ || ended_) return;
  pollfd fds[2] = {{in_fd_, POLLIN, 0}, {idle_ != nullptr ? idle_->idle_fd() : -1, POLLIN, 0}};
  while (poll(fds, 2, timeout_ms) < 0 && errno == EINTR) {
  }
}
