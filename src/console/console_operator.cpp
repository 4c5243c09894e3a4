/*
 * Reads a terminal key by key and turns the keys into answers. Bytes climb through three layers:
 * next_byte() waits on the input and the wake descriptor, next_key() removes escape sequences, and
 * ask() and read_line() give the keys their meaning. Negative codes climb the same way, -1 for
 * ended input and -2 for a wake, while -3, a time-out, is used up inside next_key().
 */
#include "console_operator.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "console.h"

struct OperatorTerminal::Saved {
  termios settings;
};

namespace {

constexpr int kEsc = 27;
constexpr int kEscAloneMs = 30;  // an Esc with nothing after it within this is Esc itself

void write_all(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A failed write drops the rest of the text without telling the caller.
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool OperatorTerminal::available(int in_fd, int out_fd) { return isatty(in_fd) != 0 && isatty(out_fd) != 0; }

OperatorTerminal::OperatorTerminal(int in_fd, int out_fd, int wake_fd) : in_(in_fd), out_(out_fd), wake_(wake_fd) {
  before_ = new Saved;
  if (tcgetattr(in_, &before_->settings) == 0) {
    termios keys = before_->settings;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With these translations off, Enter arrives as '\r'; the callers accept '\n' as well.
    keys.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    saved_ = tcsetattr(in_, TCSANOW, &keys) == 0;
  }
}

OperatorTerminal::~OperatorTerminal() {
  // saved_ is set only when both reading and changing the settings worked, so settings that were
  // never read are not written back.
  if (saved_) tcsetattr(in_, TCSANOW, &before_->settings);
  delete before_;
}

void OperatorTerminal::say(const std::string& text) { write_all(out_, text); }

int OperatorTerminal::next_byte(int timeout_ms) {
  for (;;) {
    pollfd fds[2] = {{in_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int n = poll(fds, wake_ >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) {
      // A signal: the run's interrupt makes wake_ readable, looked at next.
      continue;
    }
    if (n < 0) return -1;
    if (n == 0) return -3;  // the time-out
    // Looked at before the input, so a wake wins over keys already typed. Nothing is read from
    // wake_ here, so it stays readable for the next wait too.
    if (wake_ >= 0 && (fds[1].revents & POLLIN) != 0) return -2;
    // Unsigned, so bytes from 0x80 up cannot be mistaken for the negative codes.
    unsigned char byte = 0;
    ssize_t got = read(in_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    return byte;
  }
}

int OperatorTerminal::next_key() {
  for (;;) {
    int c = next_byte(-1);
    if (c != kEsc) return c;
    int after = next_byte(kEscAloneMs);
    if (after == -3) return kEsc;
    if (after < 0) return after;
    if (after != '[' && after != 'O') continue;  // Alt+key: dropped
    // A sequence: its bytes up to the final one (0x40 .. 0x7E) are dropped.
    for (;;) {
      // For Esc [ 3 ~ the '3' (0x33) goes on and the '~' (0x7E) ends it. A sequence that stalls
      // for 500 ms counts as finished.
      int b = next_byte(500);
      if (b < 0 && b != -3) return b;
      if (b == -3 || (b >= 0x40 && b <= 0x7E)) break;
    }
  }
}

OperatorTerminal::Answer OperatorTerminal::ask(const std::string& question) {
  say(con_shown(question) + "  [Enter: yes, Esc or n: no] ");
  for (;;) {
    int key = next_key();
    if (key == -1) return Answer::Ended;
    if (key == -2) return Answer::Woken;
    if (key == '\r' || key == '\n') {
      say("yes\n");
      return Answer::Yes;
    }
    if (key == kEsc || key == 'n' || key == 'N') {
      say("no\n");
      return Answer::No;
    }
  }
}

OperatorTerminal::Answer OperatorTerminal::read_line(const std::string& prompt, std::string* line) {
  line->clear();
  // Each line of the prompt escaped on its own: its line ends are the prompt's.
  std::size_t start = 0;
  for (std::size_t end; (end = prompt.find('\n', start)) != std::string::npos; start = end + 1) {
    say(con_shown(prompt.substr(start, end - start)) + "\n");
  }
  say(con_shown(prompt.substr(start)));
  for (;;) {
    int key = next_key();
    // On every answer but Entered, *line may still hold what was typed so far.
    if (key == -1) return Answer::Ended;
    if (key == -2) return Answer::Woken;
    if (key == '\r' || key == '\n') {
      say("\n");
      return Answer::Entered;
    }
    if (key == kEsc) {
      say("\n");
      return Answer::Cancelled;
    }
    // On an empty line Backspace matches neither branch, so the prompt is not erased. Only
    // printable ASCII is taken, so one byte is one column and "\b \b" blanks exactly the character
    // removed.
    if ((key == 0x7F || key == 0x08) && !line->empty()) {
      line->pop_back();
      say("\b \b");
    } else if (key >= 0x20 && key < 0x7F && line->size() < 1024) {
      *line += static_cast<char>(key);
      say(std::string(1, static_cast<char>(key)));
    }
  }
}
