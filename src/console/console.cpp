/*
 * Passes screen output, keys and typed lines between the program and the backend chosen with
 * console_use. con_write records the text of the current row before handing it on, so that a line
 * read later can be matched to its prompt, which selects its history and labels its event. With no
 * backend, output is dropped, while getche and the line readers throw ConsoleClosed. con_error and
 * con_out write past the backend, straight to the file descriptors.
 */
#include "console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

#include "console_history.h"
#include "console_text.h"
#include "bytes.h"
#include "events.h"

namespace {
ConsoleBackend* g_backend = nullptr;
std::thread::id g_backend_thread;  // the thread that chose g_backend
LineHistory* g_history = nullptr;

// The text of the screen row being written, and of the row before it: the
// prompt a typed line answers. Only what fits a prompt is kept.
constexpr std::size_t kRowKept = 256;
std::string g_row;
std::string g_row_before;

// With 250 bytes kept and 10 more coming, room is 6 and the last 4 are dropped. The static_assert
// on the key length relies on this cap.
void add_to_row(const char* text, std::size_t length) {
  std::size_t room = g_row.size() < kRowKept ? kRowKept - g_row.size() : 0;
  g_row.append(text, std::min(length, room));
}

void track_rows(const char* text, std::size_t length) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') {
      add_to_row(text + start, i - start);
      g_row_before.swap(g_row);
      g_row.clear();
      start = i + 1;
    } else if (text[i] == '\r') {
      g_row.clear();  // what follows is written over it
      start = i + 1;
    }
  }
  // The unfinished tail stays in g_row, so a prompt written in several calls adds up.
  add_to_row(text + start, length - start);
}

// A prompt that ends its line ("Enter date and time:\n") is the row above.
std::string prompt_text() { return g_row.find_first_not_of(' ') != std::string::npos ? g_row : g_row_before; }

// The history keys: one for every file name, one per prompt text.
const char kFileNames[] = "file names";
const char kPromptPrefix[] = "prompt ";
static_assert(sizeof kPromptPrefix - 1 + kRowKept <= LineHistory::kLongestKey, "every prompt's key can be kept");

void read_typed_line(char* buffer, std::size_t capacity, bool file_name) {
  if (capacity == 0) return;
  buffer[0] = '\0';
  if (g_backend == nullptr) throw ConsoleClosed();
  std::string prompt = prompt_text();
  // The prefix keeps the two kinds of key apart: a prompt that reads "file names" gets "prompt
  // file names", not the shared history.
  std::string key = file_name ? kFileNames : kPromptPrefix + prompt;
  LineRequest request;
  // A view, not a copy: g_row has to stay unchanged until read_line returns.
  request.prompt_row = g_row;
  request.file_name = file_name;
  request.history = g_history != nullptr ? &g_history->lines(key) : nullptr;
  LineResult result = g_backend->read_line(buffer, capacity, request);
  g_row.clear();  // the line's end was echoed
  if (result == LineResult::Ended) throw ConsoleClosed();
  if (result == LineResult::Cancelled) {
    buffer[0] = '\0';
    con_printf("-- Cancelled --\n");
    throw PromptCancelled();
  }
  // Ended and cancelled lines have thrown by now, so only entered ones reach the history and the
  // events.
  if (g_history != nullptr) g_history->add(key, buffer);
  if (events_active()) {
    Event event(EventKind::Line);
    event.text = buffer;
    event.path = prompt;
    event_announce(event);
  }
}

__attribute__((format(printf, 1, 0))) void vformat_to_backend(const char* format, va_list args) {
  char small[1024];
  va_list copy;
  // The first vsnprintf uses up the copy; args stays unread for the second pass that a long text
  // needs.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  // n leaves out the closing NUL: 1023 bytes still fit in small, 1024 go to the string, sized
  // 1025.
  if (static_cast<std::size_t>(n) < sizeof small) {
    con_write(small, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(&big[0], big.size(), format, args);
  con_write(big.data(), static_cast<std::size_t>(n));
}
}  // namespace

// Records the calling thread, the only one for which con_error flushes the backend, and forgets
// both rows so that no prompt of the former screen is matched to a new line. The backend stays the
// caller's and must outlive its use here.
void console_use(ConsoleBackend* backend) {
  g_backend = backend;
  g_backend_thread = std::this_thread::get_id();
  g_row.clear();
  g_row_before.clear();
}

void console_use_history(LineHistory* history) { g_history = history; }

std::string console_history_notice() { return g_history != nullptr ? g_history->notice() : std::string(); }

void con_write(const char* text, std::size_t length) {
  if (g_backend != nullptr && length > 0) {
    track_rows(text, length);
    g_backend->write(text, length);
  }
}

void con_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_to_backend(format, args);
  va_end(args);
}

void clrscr() {
  g_row.clear();
  if (g_backend != nullptr) g_backend->clear_screen();
}

namespace {
void tell_paste_ignored() {
  // The prompt's row stays as it was, below the notice.
  std::string row = g_row;
  con_printf("\n-- Pasted text ignored: a menu takes one key at a time --\n");
  // The notice's two line ends push the prompt out of both kept rows, the second leaving the
  // notice itself in g_row_before. Writing the saved copy makes it the current row again.
  con_write(row.data(), row.size());
}
}  // namespace

int kbhit() {
  if (g_backend == nullptr) return 0;
  bool waiting = g_backend->key_waiting();
  if (g_backend->take_ignored_paste()) tell_paste_ignored();
  return waiting ? 1 : 0;
}

int getche() {
  if (g_backend == nullptr) throw ConsoleClosed();
  int c = g_backend->read_key();
  while (c == CONSOLE_PASTE_IGNORED) {
    tell_paste_ignored();
    c = g_backend->read_key();
  }
  if (c < 0) throw ConsoleClosed();
  if (c >= 0x20 && c < 0x7F) {
    char echo = static_cast<char>(c);
    // Bypasses con_write so that the key does not join g_row: after "Choice: " and a 5, the prompt
    // is still "Choice: ".
    g_backend->write(&echo, 1);
  }
  if (events_active()) {
    Event event(EventKind::Key);
    event.value = c;
    event_announce(event);
  }
  return c;
}

void con_gets(char* buffer, std::size_t capacity) { read_typed_line(buffer, capacity, false); }

void con_gets_file(char* buffer, std::size_t capacity) { read_typed_line(buffer, capacity, true); }

int wherey() { return g_backend != nullptr ? g_backend->cursor_row() : 1; }

void gotoxy(int column, int row) {
  if (g_backend != nullptr) g_backend->move_cursor(column, row);
}

// Goes through con_write, so unlike getche's echo the character counts as part of the prompt's
// row.
void putch(int c) {
  char ch = static_cast<char>(c);
  con_write(&ch, 1);
}

void console_wait_for_activity(int timeout_ms) {
  if (g_backend != nullptr) g_backend->wait_for_activity(timeout_ms);
}

bool console_output_lost() { return g_backend != nullptr && g_backend->output_lost(); }

namespace {
// One formatted line straight to `fd`, cut at 1023 bytes.
__attribute__((format(printf, 2, 0))) void vwrite_to_fd(int fd, const char* format, va_list args) {
  char text[1024];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n <= 0) return;
  // vsnprintf returns the length the whole text would have had; for 3000, only the 1023 bytes that
  // text holds are written.
  std::size_t length = static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1;
  write_all(fd, text, length);  // again after a signal of a run's ending
}
}  // namespace

void con_error(const char* format, ...) {
  if (g_backend != nullptr && std::this_thread::get_id() == g_backend_thread) g_backend->flush_output();
  // Done on whichever thread calls, since stdio locks its streams; the backend flush above has no
  // such lock to rely on here.
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  vwrite_to_fd(STDERR_FILENO, format, args);
  va_end(args);
}

void con_out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vwrite_to_fd(STDOUT_FILENO, format, args);
  va_end(args);
}

std::string con_shown(std::string_view text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const TextUnit unit = text_unit(text.data(), text.size(), at);
    const bool control = unit.code < 0x20 || (unit.code >= 0x7F && unit.code < 0xA0);
    if (!unit.valid || control) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
      shown += escape;
      // Steps one byte, not the whole unit. The C1 character U+0085 is the bytes C2 85: the first
      // becomes \xc2, and the second, now alone and so malformed, becomes \x85 on the next turn.
      ++at;
      continue;
    }
    shown.append(text.substr(at, unit.size));
    at += unit.size;
  }
  return shown;
}
