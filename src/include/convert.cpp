/*
 * Walks a format and a text side by side and stores each number as it is converted. ft_sscanf owns
 * both cursors and lends the text cursor to read_wrapped or read_long, which work on a copy and
 * move the caller's cursor only after a digit was read. The format alone decides the pointer type
 * taken from the arguments.
 */
#include "convert.h"

#include <cctype>
#include <climits>
#include <cstdarg>

#include "bytes.h"

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads an optional sign; returns true for '-'.
bool read_sign(const char*& p) {
  if (*p == '+' || *p == '-') return *p++ == '-';
  return false;
}

// Decimal or hexadecimal digits, kept modulo 2^16. False when no digit.
bool read_wrapped(const char*& p, int base, UINT16& out) {
  const char* s = p;
  bool negative = read_sign(s);
  // The prefix is skipped only when a hex digit follows: "0x1F" gives 0x1F, but "0xZ" gives 0 and
  // leaves "xZ" unread.
  if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_digit_value(s[2]) >= 0) s += 2;
  unsigned value = 0;
  int digits = 0;
  for (;; ++s, ++digits) {
    int d = base == 16 ? hex_digit_value(*s) : (*s >= '0' && *s <= '9' ? *s - '0' : -1);
    if (d < 0) break;
    // Masking after each digit keeps long input from overflowing: 70000 goes from 7000 to 70000 -
    // 65536 = 4464.
    value = (value * static_cast<unsigned>(base) + static_cast<unsigned>(d)) & 0xFFFFu;
  }
  if (digits == 0) return false;
  if (negative) value = (0x10000u - value) & 0xFFFFu;
  out = static_cast<UINT16>(value);
  p = s;
  return true;
}

bool read_long(const char*& p, long& out) {
  const char* s = p;
  bool negative = read_sign(s);
  if (*s < '0' || *s > '9') return false;
  long value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    int d = *s - '0';
    if (!negative) {
      value = value > (LONG_MAX - d) / 10 ? LONG_MAX : value * 10 + d;
    } else {
      // Negative numbers are built downwards because LONG_MIN has no positive counterpart; once
      // the limit is reached, further digits leave it there.
      value = value < (LONG_MIN + d) / 10 ? LONG_MIN : value * 10 - d;
    }
  }
  out = value;
  p = s;
  return true;
}

}  // namespace

int ft_sscanf(const char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* p = text;
  int stored = 0;
  for (const char* f = format; *f != '\0';) {
    if (is_space(*f)) {
      while (is_space(*f)) ++f;
      while (is_space(*p)) ++p;
      continue;
    }
    if (*f != '%') {
      if (*p != *f) break;
      ++p;
      ++f;
      continue;
    }
    // A conversion: %hd, %hx, %hX or %ld. Each skips leading white space.
    if (f[1] == '\0' || f[2] == '\0') break;
    char size = f[1];
    char conv = f[2];
    f += 3;
    while (is_space(*p)) ++p;
    if (size == 'h' && (conv == 'd' || conv == 'x' || conv == 'X')) {
      UINT16 value = 0;
      if (!read_wrapped(p, conv == 'd' ? 10 : 16, value)) break;
      if (conv == 'd') {
        *va_arg(args, INT16*) = static_cast<INT16>(value);
      } else {
        *va_arg(args, UINT16*) = value;
      }
    } else if (size == 'l' && conv == 'd') {
      long value = 0;
      if (!read_long(p, value)) break;
      *va_arg(args, long*) = value;
    } else {
      break;  // unsupported conversion: nothing more is read
    }
    ++stored;
  }
  va_end(args);
  return stored;
}
