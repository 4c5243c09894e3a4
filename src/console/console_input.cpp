#include "console_input.h"

int decode_key(ByteSource& in) {
  int c = in.next_byte();
  if (c != 0x1B || !in.byte_follows()) return c;
  int introducer = in.next_byte();
  if (introducer == 'O') {
    if (in.byte_follows()) in.next_byte();
    return CONSOLE_SPECIAL_KEY;
  }
  if (introducer != '[') return CONSOLE_SPECIAL_KEY;  // Alt+key: dropped as one key
  // CSI: parameter and intermediate bytes, then one final byte 0x40..0x7E.
  while (in.byte_follows()) {
    int b = in.next_byte();
    if (b < 0 || (b >= 0x40 && b <= 0x7E)) break;
  }
  return CONSOLE_SPECIAL_KEY;
}

bool edit_line(ByteSource& in, ConsoleBackend& out, char* buffer, std::size_t capacity) {
  std::size_t length = 0;
  bool typed = false;
  for (;;) {
    int c = decode_key(in);
    if (c < 0) {
      if (!typed) return false;
      break;
    }
    typed = true;
    if (c == '\r' || c == '\n') break;
    if (c == 0x08 || c == 0x7F) {
      if (length > 0) {
        --length;
        out.write("\b \b", 3);
      }
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == CONSOLE_SPECIAL_KEY) continue;
    if (length + 1 < capacity) {
      buffer[length++] = static_cast<char>(c);
      char echo = static_cast<char>(c);
      out.write(&echo, 1);
    }
  }
  buffer[length] = '\0';
  out.write("\n", 1);
  return true;
}
