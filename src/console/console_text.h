// The text of a typed line as the screen shows it: its characters, their
// display columns, and what may stand in a line at all.
//
// How it works: a line is a sequence of units, each a whole UTF-8 character
// or, where the bytes are not UTF-8, a single byte. A character's width is
// the C library's wcwidth under the C.UTF-8 locale (0 for a combining mark,
// 2 for a wide East Asian character), asked without changing the program's
// own locale. Units that the terminal must not be given (control characters,
// C0 and C1, bytes that are not UTF-8, characters of unknown width) are shown
// as one '~', a Tab as one space: one column each, so the cursor's column is
// always known.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TextUnit {
  std::size_t size = 0;  // bytes, 1 to 4; 0 only at the end of the text
  char32_t code = 0;     // the character, or the byte when !valid
  bool valid = false;    // a whole, well-formed UTF-8 character
};

// The unit at text[at]: a character when a valid UTF-8 sequence starts there
// (no overlong form, no surrogate, nothing beyond U+10FFFF), else the byte.
TextUnit text_unit(const char* text, std::size_t size, std::size_t at);
inline TextUnit text_unit(const std::string& text, std::size_t at) { return text_unit(text.data(), text.size(), at); }

// The display columns of a unit as it is shown: 0, 1 or 2.
int unit_columns(const TextUnit& unit);

// Appends the unit at text[at] as it is shown: its own bytes, or '~', or a
// space for a Tab.
void append_shown(std::string& out, const std::string& text, std::size_t at, const TextUnit& unit);

// What the cursor steps over: a unit of one or two columns with the
// zero-width units (combining marks) that follow it. A line that starts with
// a mark shows it on a space, so that it never joins the prompt.
struct Cluster {
  std::size_t at = 0;       // its first byte in the line
  std::size_t size = 0;     // its bytes
  std::size_t columns = 0;  // 1 or 2
  std::string shown;        // what the screen is given for it
};
std::vector<Cluster> line_clusters(const std::string& text);

// What a line may hold. A file name: characters only, none of them a control
// character. A value or a text: also a Tab, C1 characters and bytes that are
// not UTF-8, as they were typed (the handset and the number readers take
// the bytes); other C0 control characters never.
bool line_may_hold(const TextUnit& unit, bool file_name);

// `text` with every unit that a line may not hold left out.
std::string line_units(const std::string& text, bool file_name);
