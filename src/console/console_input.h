// Key decoding and line editing shared by the console backends.
//
// The line editor keeps the line and its cursor and draws every change as
// plain text on the prompt's row: what differs, spaces over what is gone,
// and backspaces to put the cursor back. The cursor steps over clusters (a
// character with the combining marks after it) and counts display columns
// (console_text.h): a wide character is two columns, a mark none, so the
// screen shows exactly what the buffer will hold.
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
//                            lists the choices below and draws the prompt again;
//                            at a value or text prompt: a Tab in the line
//   a paste (bracketed)      its text into the line, its line ends dropped
//
// Other control keys and escape sequences are ignored. What a line may hold
// is line_may_hold's rule, whatever brings it in: typing, completion, the
// history, a paste. A file name is valid UTF-8 without a control character.
//
// Escape sequences: an Esc with nothing after it within 30 ms is an Esc of
// its own. Once a sequence has begun (Esc [, Esc O) each of its bytes may
// come up to 500 ms after the one before, as over a slow link; and a '[' or
// 'O' that comes within 500 ms of an Esc taken alone is the rest of that
// sequence, which is dropped whole: the bytes of a sequence never become
// keys of their own.
#pragma once

#include <cstddef>
#include <string>

#include "console.h"

// Raw input bytes as a backend receives them.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int next_byte() = 0;  // waits; -1 at end of input
  // True when a byte is there to read, or arrives within timeout_ms (or the
  // input ends meanwhile). A script has all its bytes at once.
  virtual bool byte_within(int timeout_ms) = 0;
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
  KEY_ESCAPE,       // Esc alone: no byte followed at once
  KEY_PASTE_START,  // a bracketed paste begins (ESC [ 200 ~); KeyReader::paste() reads it
  KEY_PASTE_END,    // a paste's end with no start: dropped
  KEY_OTHER,        // any other sequence (function keys, Alt+key)
};

// The keys of a byte stream, with what must be remembered between keys: a
// byte read ahead, and the time of an Esc taken alone.
class KeyReader {
 public:
  explicit KeyReader(ByteSource& in) : in_(in) {}

  // One key: a byte value, or an EditKey for an escape sequence (ESC [ ...
  // final, ESC O x, ESC x); -1 at end of input.
  int key();
  // The bytes of a paste up to its end (ESC [ 201 ~), after KEY_PASTE_START.
  // At most kPasteKept bytes are kept; a paste whose end never comes ends
  // when no byte has come for 500 ms.
  std::string paste();
  // One raw byte (-1 at end), the rest of a character being typed: only one
  // that is there within the wait of a sequence's bytes.
  int byte_of_character();
  void unread(int byte) { pushed_ = byte; }

  static constexpr std::size_t kPasteKept = 4096;

 private:
  int byte();
  bool byte_within(int timeout_ms) { return pushed_ >= 0 || in_.byte_within(timeout_ms); }
  int sequence(int introducer);

  ByteSource& in_;
  int pushed_ = -1;
  long lone_escape_ms_ = -1;  // when an Esc was taken alone; -1: not lately
};

// One menu key: every escape sequence, and Esc alone, collapses into
// CONSOLE_SPECIAL_KEY, so a cursor key never reaches a menu as letters; a
// paste arrives as CONSOLE_PASTE_IGNORED, its text dropped.
int decode_key(KeyReader& in);

// One line, echoed and edited on `out` as above. At most capacity - 1 bytes
// are stored; what does not fit is refused as it is typed. Ended only when
// input ended before any key; a line cut by the end of input is taken.
LineResult edit_line(KeyReader& in, ConsoleBackend& out, char* buffer, std::size_t capacity,
                     const LineRequest& request);

// A backend whose keys and lines are decoded from its own byte stream and
// echoed to its own screen: both backends are one of these.
//
// key_waiting() decodes the key that waits: a paste is dropped there (and
// told by take_ignored_paste()), so that it never stands for a key.
class ByteStreamConsole : public ConsoleBackend, protected ByteSource {
 public:
  bool key_waiting() override;
  int read_key() override;
  LineResult read_line(char* buffer, std::size_t capacity, const LineRequest& request) override {
    return edit_line(keys_, *this, buffer, capacity, request);
  }
  bool take_ignored_paste() override {
    bool was = paste_ignored_;
    paste_ignored_ = false;
    return was;
  }

 protected:
  virtual bool input_waiting() = 0;  // a byte can be read at once, or the input has ended

 private:
  KeyReader keys_{*this};
  bool key_decoded_ = false;  // decoded_key_ waits for read_key
  int decoded_key_ = -1;
  bool paste_ignored_ = false;
};
