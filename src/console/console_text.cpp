/*
 * Cuts a line's bytes into units, measures them, and decides how each is shown and whether a line
 * may keep it. The loops over a line advance by the size text_unit() returns, at least 1 before
 * the end of the text, so they also finish on malformed bytes. unit_columns() and append_shown()
 * both rely on shown_as_mark(), which keeps the counted columns in step with what is drawn.
 */
#include "console_text.h"

#include <locale.h>
#include <wchar.h>

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

// wcwidth of one character under C.UTF-8, whatever the program's locale;
// -1 for a character it does not know. Without that locale every character
// counts one column.
int wide_char_width(char32_t code) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return 1;
  // Switches the calling thread's locale only, and puts it back after the one lookup.
  locale_t was = uselocale(utf8);
  int width = wcwidth(static_cast<wchar_t>(code));
  uselocale(was);
  return width;
}

// A unit shown as '~' (or a Tab as a space) rather than as itself.
bool shown_as_mark(const TextUnit& unit) {
  if (!unit.valid || is_control(unit.code)) return true;
  return unit.code >= 0x80 && wide_char_width(unit.code) < 0;
}

}  // namespace

TextUnit text_unit(const char* text, std::size_t size, std::size_t at) {
  TextUnit unit;
  if (at >= size) return unit;
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  unit.size = 1;
  unit.code = lead;
  if (lead < 0x80) {
    unit.valid = true;
    return unit;
  }
  std::size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // C0 and C1 could only begin overlong forms, and leads above F4 pass U+10FFFF. This and each
  // later failure returns the lead as a single byte, so the caller resumes at the very next one.
  if (lead < 0xC2 || lead > 0xF4 || at + more >= size) return unit;
  // The mask keeps the lead's payload bits. For E2 82 AC, more is 2 and the mask 0x0F: 0x2, then
  // 0x82, then 0x20AC.
  char32_t code = lead & (0x3F >> more);
  for (std::size_t i = 1; i <= more; ++i) {
    unsigned char c = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(c)) return unit;
    code = (code << 6) | (c & 0x3F);
  }
  const char32_t least[] = {0, 0x80, 0x800, 0x10000};
  if (code < least[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return unit;
  unit.size = more + 1;
  unit.code = code;
  unit.valid = true;
  return unit;
}

int unit_columns(const TextUnit& unit) {
  if (shown_as_mark(unit)) return 1;
  if (unit.code < 0x80) return 1;
  return wide_char_width(unit.code) >= 2 ? 2 : wide_char_width(unit.code);
}

void append_shown(std::string& out, const std::string& text, std::size_t at, const TextUnit& unit) {
  if (unit.valid && unit.code == '\t') {
    out += ' ';
  } else if (shown_as_mark(unit)) {
    out += '~';
  } else {
    out.append(text, at, unit.size);
  }
}

std::vector<Cluster> line_clusters(const std::string& text) {
  std::vector<Cluster> clusters;
  for (std::size_t i = 0; i < text.size();) {
    TextUnit unit = text_unit(text, i);
    int columns = unit_columns(unit);
    // A unit of no columns joins the cluster before it: 'e' and a zero-width accent of two bytes
    // make one cluster of 3 bytes and 1 column.
    if (columns > 0 || clusters.empty()) {
      Cluster c;
      c.at = i;
      if (columns == 0) {  // a mark with nothing before it: shown on a space of its own
        c.shown = " ";
        columns = 1;
      }
      c.columns = static_cast<std::size_t>(columns);
      clusters.push_back(c);
    }
    Cluster& c = clusters.back();
    append_shown(c.shown, text, i, unit);
    c.size += unit.size;
    i += unit.size;
  }
  return clusters;
}

bool line_may_hold(const TextUnit& unit, bool file_name) {
  if (file_name) return unit.valid && !is_control(unit.code);
  if (!unit.valid) return true;
  // Tests the C0 range and 0x7F directly, since is_control() would also refuse the C1 characters
  // allowed here.
  return unit.code == '\t' || (unit.code >= 0x20 && unit.code != 0x7F);
}

std::string line_units(const std::string& text, bool file_name) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    TextUnit unit = text_unit(text, i);
    if (line_may_hold(unit, file_name)) out.append(text, i, unit.size);
    i += unit.size;
  }
  return out;
}
