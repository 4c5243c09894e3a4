// Scripted console backend: keys and lines come from a string, the screen is
// captured as text. Used by the unit tests and the fuzz targets.
//
// The captured text holds everything written, echo included; each clrscr()
// appears as a form feed '\f'. Cursor moves are counted, not drawn. When the
// script has run out, the next wait for input ends it: key_waiting() then
// reports a key and read_key() reports end of input.
#pragma once

#include <string>

#include "console.h"
#include "console_input.h"

class ScriptedConsole : public ByteStreamConsole {
 public:
  explicit ScriptedConsole(std::string input = "") : input_(std::move(input)) {}

  void feed(const std::string& bytes) { input_ += bytes; }
  void feed_line(const std::string& line) { input_ += line + "\n"; }
  const std::string& screen() const { return screen_; }
  std::string take_screen() {  // the text written since the last take
    std::string s = screen_.substr(taken_);
    taken_ = screen_.size();
    return s;
  }
  int cursor_moves() const { return cursor_moves_; }
  bool input_left() const { return pos_ < input_.size(); }

  void write(const char* text, std::size_t length) override;
  void clear_screen() override;
  int cursor_row() override { return row_; }
  void move_cursor(int column, int row) override;
  void wait_for_activity(int) override { ended_ = !input_left(); }
  void set_idle_source(IdleSource*) override {}

  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

 private:
  bool input_waiting() override { return pos_ < input_.size() || ended_; }
  int next_byte() override;
  bool byte_within(int) override { return pos_ < input_.size(); }

  std::string input_;
  std::size_t pos_ = 0;
  bool ended_ = false;
  std::string screen_;
  std::size_t taken_ = 0;
  int row_ = 1;
  int cursor_moves_ = 0;
};
