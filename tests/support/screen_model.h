// A terminal emulator (libvterm) fed with what a program wrote to its
// terminal: the row the cursor is on, as a person sees it, the cursor's
// column, and the whole screen. Wide characters take two cells, combining
// marks join the cell before them, as on the operator's terminal.
#pragma once

#include <vterm.h>

#include <string>

class ScreenModel {
 public:
  ScreenModel(int rows, int columns) : vt_(vterm_new(rows, columns)), rows_(rows), columns_(columns) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~ScreenModel() { vterm_free(vt_); }
  ScreenModel(const ScreenModel&) = delete;
  ScreenModel& operator=(const ScreenModel&) = delete;

  // Feeds what was written since the last call (`all` is the whole output).
  void follow(const std::string& all) {
    if (all.size() > fed_) vterm_input_write(vt_, all.data() + fed_, all.size() - fed_);
    fed_ = all.size();
  }

  // The cursor's row, blanks at its end left out.
  std::string cursor_row() const { return row_text(cursor().row); }
  int cursor_column() const { return cursor().col; }

  // The whole screen as a person sees it: a line per row, blanks at the end
  // of each row and the blank rows at the bottom left out.
  std::string screen_text() const {
    std::string text;
    for (int row = 0; row < rows_; ++row) text += row_text(row) + "\n";
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0) text.pop_back();
    return text == "\n" ? "" : text;
  }

 private:
  std::string row_text(int row) const {
    std::string text;
    VTermPos pos{};
    pos.row = row;
    for (pos.col = 0; pos.col < columns_;) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, pos, &cell);
      if (cell.chars[0] == 0) {
        text += ' ';
      } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) append_utf8(text, cell.chars[i]);
      }
      pos.col += cell.width > 0 ? cell.width : 1;
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  VTermPos cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  static void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  VTerm* vt_;
  VTermScreen* screen_ = nullptr;
  int rows_;
  int columns_;
  std::size_t fed_ = 0;
};
