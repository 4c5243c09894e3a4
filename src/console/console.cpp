#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "events.h"

namespace {
ConsoleBackend* g_backend = nullptr;

__attribute__((format(printf, 1, 0))) void vformat_to_backend(const char* format, va_list args) {
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    con_write(small, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(&big[0], big.size(), format, args);
  con_write(big.data(), static_cast<std::size_t>(n));
}
}  // namespace

void console_use(ConsoleBackend* backend) { g_backend = backend; }

void con_write(const char* text, std::size_t length) {
  if (g_backend != nullptr && length > 0) g_backend->write(text, length);
}

void con_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_to_backend(format, args);
  va_end(args);
}

void clrscr() {
  if (g_backend != nullptr) g_backend->clear_screen();
}

int kbhit() { return g_backend != nullptr && g_backend->key_waiting() ? 1 : 0; }

int getche() {
  if (g_backend == nullptr) throw ConsoleClosed();
  int c = g_backend->read_key();
  if (c < 0) throw ConsoleClosed();
  if (c >= 0x20 && c < 0x7F) {
    char echo = static_cast<char>(c);
    g_backend->write(&echo, 1);
  }
  if (events_active()) {
    Event event(EventKind::Key);
    event.value = c;
    event_announce(event);
  }
  return c;
}

void con_gets(char* buffer, std::size_t capacity) {
  if (capacity == 0) return;
  buffer[0] = '\0';
  if (g_backend == nullptr || !g_backend->read_line(buffer, capacity)) throw ConsoleClosed();
  if (events_active()) {
    Event event(EventKind::Line);
    event.text = buffer;
    event_announce(event);
  }
}

int wherey() { return g_backend != nullptr ? g_backend->cursor_row() : 1; }

void gotoxy(int column, int row) {
  if (g_backend != nullptr) g_backend->move_cursor(column, row);
}

void putch(int c) {
  char ch = static_cast<char>(c);
  con_write(&ch, 1);
}

void console_wait_for_activity() {
  if (g_backend != nullptr) g_backend->wait_for_activity();
}

namespace {
// One formatted line straight to `fd`, cut at 1023 bytes.
__attribute__((format(printf, 2, 0))) void vwrite_to_fd(int fd, const char* format, va_list args) {
  char text[1024];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n <= 0) return;
  std::size_t length = static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1;
  std::size_t done = 0;
  while (done < length) {
    ssize_t w = ::write(fd, text + done, length - done);
    if (w < 0 && errno == EINTR) continue;  // a signal of a run's ending came meanwhile
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
}
}  // namespace

void con_error(const char* format, ...) {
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
