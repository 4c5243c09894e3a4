// Terminal console backend: the operator's terminal on stdin/stdout.
//
// When stdin is a terminal it is put in raw mode (no line buffering, no echo,
// signals kept, except that Ctrl-C arrives as the key 0x03: at a typed line it
// cancels the line, at a menu key it raises SIGINT as the terminal would have) for the life of the object, and the saved settings come back
// on every way out: destruction, exit(), a fatal signal (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT: restored, then re-raised; one that the program was started
// with ignored stays ignored), and std::terminate. A stop (Ctrl-Z) gives them
// back while the program is stopped; on the continue raw mode returns and the
// line the cursor was on is shown again. While it owns the terminal (stdin
// and stdout both terminals) bracketed paste is on, so that a paste comes as
// one thing and not as keys; it is turned off on each of those ways out, and
// while stopped. A terminal that does not know the mode ignores the request,
// and its pastes arrive as typed keys. When stdin is not a terminal it is
// read as a plain byte stream. Cursor sequences are sent only when stdout is a
// terminal. Output is sent before every wait for input, so nothing waits
// unseen behind a prompt. An output that goes away (EPIPE, whether SIGPIPE was
// ignored or not: it is caught) is the end of the input. The cursor row is
// tracked from the text written, and moves are made relative to it so that
// "the row above" is right even when the tracked absolute row has drifted.
#pragma once

#include <cstddef>
#include <memory>

#include "console.h"
#include "console_input.h"

// True when `path` (symbolic links followed) is a terminal of this program:
// /dev/tty while there is a controlling terminal, that terminal itself, or the
// terminal of stdin, stdout or stderr. Such a path is no serial line.
bool names_own_terminal(const char* path);

class TerminalConsole : public ByteStreamConsole {
 public:
  TerminalConsole(int in_fd = 0, int out_fd = 1);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void restore();  // puts the terminal back as it was found
  void flush();    // sends the text written so far
  bool interactive() const { return in_tty_; }  // stdin is a terminal

  void write(const char* text, std::size_t length) override;
  void flush_output() override { flush(); }
  int read_key() override;
  void clear_screen() override;
  int cursor_row() override { return row_; }
  void move_cursor(int column, int row) override;
  void wait_for_activity(int timeout_ms) override;
  void set_idle_source(IdleSource* source) override { idle_ = source; }
  bool output_lost() override { return output_lost_; }

 private:
  bool input_waiting() override;
  int next_byte() override;
  bool byte_within(int timeout_ms) override;
  // Waits up to timeout_ms (-1: for ever) for input, serving the idle source
  // meanwhile. Returns true when a byte is buffered or input has ended.
  bool fill(int timeout_ms);
  void track(const char* text, std::size_t length);
  // The text of the cursor's line is kept, to be shown again after a stop.
  void keep_line(const char* text, std::size_t length);
  // Called when the wait for input wakes for a continue after a stop: shows
  // that line again.
  void continued();
  void send(const char* text, std::size_t length);
  void queue(const char* text, std::size_t length);

  // The terminal's settings as found, put back by restore(). Defined with the
  // source, so that the system's terminal interface stays behind this class.
  struct SavedTerminal;

  int in_fd_;
  int out_fd_;
  bool in_tty_;
  bool out_tty_;
  bool raw_ = false;
  std::unique_ptr<SavedTerminal> saved_;
  // Screen text is gathered and sent in one write before every wait, so a
  // downlink block costs one system call, and a prompt is always visible.
  char out_[16384];
  std::size_t out_used_ = 0;
  unsigned char buf_[4096];
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  bool ended_ = false;
  bool output_lost_ = false;  // a write failed with EPIPE: nothing more is sent
  IdleSource* idle_ = nullptr;
  char line_[1024];
  std::size_t line_used_ = 0;
  int row_ = 1;
  int column_ = 1;
  int rows_ = 24;
  int columns_ = 80;
};
