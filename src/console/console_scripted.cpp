/*
 * Plays a string as the keyboard and gathers the output as text, tracking only the cursor's row.
 */
#include "console_scripted.h"

void ScriptedConsole::write(const char* text, std::size_t length) {
  screen_.append(text, length);
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\n' && row_ < kRows) ++row_;
  }
}

void ScriptedConsole::clear_screen() {
  screen_ += '\f';
  row_ = 1;
}

void ScriptedConsole::move_cursor(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  row_ = row;
  ++cursor_moves_;
}

int ScriptedConsole::next_byte() {
  if (pos_ >= input_.size()) return -1;
  // Unsigned, so a 0xFF byte in the script is not taken for the -1 at its end.
  return static_cast<unsigned char>(input_[pos_++]);
}
