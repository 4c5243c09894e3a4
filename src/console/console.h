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
// catches it and ends the program cleanly. While a backend blocks for the
// operator it keeps serving its IdleSource (the serial port), so bytes from
// the handset are drained into the port's own buffer instead of piling up in
// the device.
#pragma once

#include <cstddef>
#include <exception>

// Thrown when the operator's input has ended while the program waits for it.
struct ConsoleClosed : std::exception {
  const char* what() const noexcept override { return "end of console input"; }
};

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
  // function key arrives as the single character CONSOLE_SPECIAL_KEY.
  virtual int read_key() = 0;
  // One line with echo and editing, stored without its line end; at most
  // capacity - 1 characters are kept. False at end of input.
  virtual bool read_line(char* buffer, std::size_t capacity) = 0;
  virtual void clear_screen() = 0;
  virtual int cursor_row() = 0;
  virtual void move_cursor(int column, int row) = 0;
  // Sleeps until a key may be waiting or the idle source has bytes to give.
  virtual void wait_for_activity() = 0;
  // What to serve while waiting for the operator; nullptr for nothing.
  virtual void set_idle_source(IdleSource* source) = 0;
};

// Reported for an escape sequence (cursor and function keys): no menu lists it.
constexpr int CONSOLE_SPECIAL_KEY = 0x1B;

void console_use(ConsoleBackend* backend);  // nullptr: output is discarded

// The console operations.
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void con_write(const char* text, std::size_t length);
void clrscr();
int kbhit();
int getche();  // one key, echoed when printable; throws ConsoleClosed
void con_gets(char* buffer, std::size_t capacity);  // throws ConsoleClosed
int wherey();
void gotoxy(int column, int row);
void putch(int c);
void console_wait_for_activity();

// A line for the operator's error stream (stderr), outside the screen.
void con_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line for standard output, outside the screen (the step lines of a run,
// whose screen is not shown).
void con_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
