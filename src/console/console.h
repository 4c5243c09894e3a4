// Console layer: every character the operator sees or types passes here.
//
// How it works: the program talks to a ConsoleBackend through the free
// functions below (the text-console operations the menus were written
// against). The terminal backend drives a real terminal with termios and ANSI
// sequences; the scripted backend takes its keys and lines from a string and
// captures the screen text, for tests and fuzzing.
//
// End of input (stdin closed, or a script that has run out) is reported by
// throwing ConsoleClosed from the operation that waited; the main loop
// catches it and ends the program cleanly. A typed line that the operator
// cancels (Esc or Ctrl-C at the prompt) is reported by throwing
// PromptCancelled after "-- Cancelled --" was shown: whoever handles the key
// that asked catches it, and nothing that the line was for is sent or saved.
// While a backend blocks for the operator it keeps serving its IdleSource
// (the serial port), so bytes from the handset are drained into the port's
// own buffer instead of piling up in the device.
//
// The console knows which prompt a line answers: the text of the row the
// prompt was printed on (or of the row above, for a prompt that ends its
// line). Each prompt text keeps its own history of the lines typed at it;
// every file name prompt (con_gets_file) shares one, and Tab there completes
// the file name.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// Thrown when the operator's input has ended while the program waits for it.
struct ConsoleClosed : std::exception {
  const char* what() const noexcept override { return "end of console input"; }
};

// Thrown when the operator cancels a typed line.
struct PromptCancelled : std::exception {
  const char* what() const noexcept override { return "prompt cancelled"; }
};

// What a typed line is for.
struct LineRequest {
  std::string_view prompt_row;                         // the row's text before the typing, redrawn after a list
  bool file_name = false;                              // Tab completes a file name
  const std::vector<std::string>* history = nullptr;  // earlier lines, oldest first; nullptr: none
};

enum class LineResult { Entered, Cancelled, Ended };

// Something to keep serving while the console waits for the operator.
class IdleSource {
 public:
  virtual ~IdleSource() = default;
  virtual int idle_fd() const = 0;  // descriptor to poll, or -1 for none (or no room now)
  virtual void idle_drain() = 0;    // called when idle_fd() is readable
};

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  virtual void write(const char* text, std::size_t length) = 0;
  virtual bool key_waiting() = 0;  // true also at end of input
  // One key, without Enter and without echo; -1 at end of input. A cursor or
  // function key arrives as the single character CONSOLE_SPECIAL_KEY, a
  // paste (whose text no menu takes) as CONSOLE_PASTE_IGNORED.
  virtual int read_key() = 0;
  // One line with echo and editing, stored without its line end; at most
  // capacity - 1 bytes are kept. Ended: input ended before anything was
  // typed; Cancelled: the operator cancelled it (the buffer then holds "").
  virtual LineResult read_line(char* buffer, std::size_t capacity, const LineRequest& request) = 0;
  virtual void clear_screen() = 0;
  virtual int cursor_row() = 0;
  virtual void move_cursor(int column, int row) = 0;
  // Sleeps until a key may be waiting or the idle source has bytes to give,
  // or timeout_ms has passed (-1: no time-out).
  virtual void wait_for_activity(int timeout_ms) = 0;
  // What to serve while waiting for the operator; nullptr for nothing.
  virtual void set_idle_source(IdleSource* source) = 0;
  // True once the screen output has gone for good (a pipe whose reader
  // ended); from then on the input reports its end, and ConsoleClosed ends
  // the program.
  virtual bool output_lost() { return false; }
  // True once after a paste at a menu key was dropped (found by key_waiting).
  virtual bool take_ignored_paste() { return false; }
  // Sends the screen text held back so far, before a line goes to another
  // stream (stderr) that may share the terminal.
  virtual void flush_output() {}
};

// Reported for an escape sequence (cursor and function keys): no menu lists it.
constexpr int CONSOLE_SPECIAL_KEY = 0x1B;
// Reported by a backend for a paste at a menu key; getche() says that it was
// ignored and waits on, so no menu ever sees it.
constexpr int CONSOLE_PASTE_IGNORED = 0x200;

void console_use(ConsoleBackend* backend);  // nullptr: output is discarded

// The console operations.
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void con_write(const char* text, std::size_t length);
void clrscr();
int kbhit();
int getche();  // one key, echoed when printable; throws ConsoleClosed
// One typed line (at most capacity - 1 bytes); throws ConsoleClosed and
// PromptCancelled. con_gets_file reads a file name: shared history, Tab
// completion.
void con_gets(char* buffer, std::size_t capacity);
void con_gets_file(char* buffer, std::size_t capacity);
int wherey();
void gotoxy(int column, int row);
void putch(int c);
void console_wait_for_activity(int timeout_ms = -1);

class LineHistory;
// The history the typed lines are kept in and recalled from; nullptr (the
// start): no history.
void console_use_history(LineHistory* history);
// Once, what the history has to tell the operator (its file refused, as a
// line without its line end); "" when nothing.
std::string console_history_notice();
bool console_output_lost();

// A line for the operator's error stream (stderr), outside the screen. The
// screen text and standard output written before it are sent first, so that
// on one terminal the line comes after them, as it was written; only the
// thread that chose the backend flushes it (the archive's writer thread
// reports here too).
void con_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line for standard output, outside the screen (the step lines of a run,
// whose screen is not shown).
void con_out(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text from outside (a path, an argument) as it may be shown on the terminal
// or in a message: every control byte (C0, DEL, a C1 character) and every
// byte that is not part of a well-formed UTF-8 character becomes \xNN, so
// that it can neither move the cursor nor reprogram the terminal.
std::string con_shown(std::string_view text);
