// Key decoding and line editing shared by the console backends.
#pragma once

#include <cstddef>

#include "console.h"

// Raw input bytes as a backend receives them.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int next_byte() = 0;       // waits; -1 at end of input
  virtual bool byte_follows() = 0;   // another byte arrives at once (part of a sequence)
};

// One key: an escape sequence (ESC [ ... final, ESC O x) collapses into
// CONSOLE_SPECIAL_KEY, so a cursor key never reaches a menu as letters.
int decode_key(ByteSource& in);

// One line, echoed to `out` as typed. Backspace (BS or DEL) removes the last
// character; other control keys and escape sequences are ignored. At most
// capacity - 1 characters are stored; the rest of a longer line is dropped.
// Returns false only when input ended before any character was typed.
bool edit_line(ByteSource& in, ConsoleBackend& out, char* buffer, std::size_t capacity);

// A backend whose keys and lines are decoded from its own byte stream and
// echoed to its own screen: both backends are one of these.
class ByteStreamConsole : public ConsoleBackend, protected ByteSource {
 public:
  int read_key() override { return decode_key(*this); }
  bool read_line(char* buffer, std::size_t capacity) override { return edit_line(*this, *this, buffer, capacity); }
};
