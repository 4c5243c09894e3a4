// Key decoding and line editing shared by the console backends.
//
// The line editor keeps the line and its cursor and draws every change as
// plain text on the prompt's row: the bytes that differ, spaces over what is
// gone, and backspaces to put the cursor back. A character is a whole UTF-8
// sequence and takes one column; the screen shows exactly what the buffer
// will hold.
//
//   Enter (CR or LF)         takes the line
//   Esc (alone), Ctrl-C      cancels it
//   Backspace (BS, DEL)      removes the character before the cursor
//   Delete                   removes the character under the cursor
//   Left, Right              move over one character
//   Home, End (Ctrl-A, -E)   go to the start, the end
//   Ctrl-U                   removes everything before the cursor
//   Ctrl-W                   removes the word before the cursor
//   Up, Down                 the earlier lines of this prompt, and back
//   Tab                      at a file name prompt: completes the name, or
//                            lists the choices below and draws the prompt again
//
// Other control keys and escape sequences are ignored: no control character
// is ever part of a line.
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

// The editing keys that arrive as escape sequences, beyond the byte values.
enum EditKey : int {
  KEY_LEFT = 0x100,
  KEY_RIGHT,
  KEY_UP,
  KEY_DOWN,
  KEY_HOME,
  KEY_END,
  KEY_DELETE,
  KEY_ESCAPE,  // Esc alone: no byte followed at once
  KEY_OTHER,   // any other sequence (function keys, Alt+key)
};

// One key: a byte value, or an EditKey for an escape sequence (ESC [ ...
// final, ESC O x, ESC x).
int decode_edit_key(ByteSource& in);

// One menu key: every escape sequence, and Esc alone, collapses into
// CONSOLE_SPECIAL_KEY, so a cursor key never reaches a menu as letters.
int decode_key(ByteSource& in);

// One line, echoed and edited on `out` as above. At most capacity - 1 bytes
// are stored; what does not fit is refused as it is typed. Ended only when
// input ended before any key; a line cut by the end of input is taken.
LineResult edit_line(ByteSource& in, ConsoleBackend& out, char* buffer, std::size_t capacity,
                     const LineRequest& request);

// A backend whose keys and lines are decoded from its own byte stream and
// echoed to its own screen: both backends are one of these.
class ByteStreamConsole : public ConsoleBackend, protected ByteSource {
 public:
  int read_key() override { return decode_key(*this); }
  LineResult read_line(char* buffer, std::size_t capacity, const LineRequest& request) override {
    return edit_line(*this, *this, buffer, capacity, request);
  }
};
