#include "console_input.h"

#include <string>

#include "console_complete.h"

namespace {

constexpr int kCtrlA = 0x01;
constexpr int kCtrlC = 0x03;
constexpr int kCtrlE = 0x05;
constexpr int kCtrlU = 0x15;
constexpr int kCtrlW = 0x17;
constexpr int kEscape = 0x1B;
constexpr std::size_t kListWidth = 79;  // a list of choices wraps before this column

// The key of a CSI sequence from its parameter and its final byte.
int csi_key(const std::string& parameter, int final_byte) {
  switch (final_byte) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
    case '~': {
      std::string first = parameter.substr(0, parameter.find(';'));
      if (first == "1" || first == "7") return KEY_HOME;
      if (first == "4" || first == "8") return KEY_END;
      if (first == "3") return KEY_DELETE;
      return KEY_OTHER;
    }
    default: return KEY_OTHER;
  }
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The number of screen columns of text[from, to): one per character.
std::size_t columns(const std::string& text, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) ++n;
  }
  return n;
}

bool at_boundary(const std::string& text, std::size_t i) {
  return i >= text.size() || !is_continuation(static_cast<unsigned char>(text[i]));
}

std::size_t previous_character(const std::string& text, std::size_t i) {
  while (i > 0 && !at_boundary(text, --i)) {
  }
  return i;
}

std::size_t next_character(const std::string& text, std::size_t i) {
  while (i < text.size() && !at_boundary(text, ++i)) {
  }
  return i;
}

// The rest of a UTF-8 character whose first byte is `lead`, as the typing
// delivers it: "" for a byte that starts no valid character (a stray
// continuation, an overlong form, a surrogate, beyond U+10FFFF, a C1
// control), which is dropped.
std::string read_character(ByteSource& in, unsigned char lead) {
  int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  if (lead < 0xC2 || lead > 0xF4) return "";
  std::string bytes(1, static_cast<char>(lead));
  for (int i = 0; i < more; ++i) {
    if (!in.byte_follows()) return "";
    int c = in.next_byte();
    if (c < 0 || !is_continuation(static_cast<unsigned char>(c))) return "";
    bytes += static_cast<char>(c);
  }
  unsigned char second = static_cast<unsigned char>(bytes[1]);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second >= 0x90) || (lead == 0xC2 && second < 0xA0)) {
    return "";
  }
  return bytes;
}

class LineEditor {
 public:
  LineEditor(ConsoleBackend& out, std::size_t limit, const LineRequest& request)
      : out_(out), limit_(limit), request_(request) {
    if (request.history != nullptr) recalled_ = request.history->size();
  }

  const std::string& text() const { return text_; }

  // One key; false when it ends the line (Enter) or cancels it.
  bool key(ByteSource& in, int c, bool* cancelled) {
    switch (c) {
      case '\r':
      case '\n': return false;
      case kCtrlC:
      case KEY_ESCAPE:
        *cancelled = true;
        return false;
      case 0x08:
      case 0x7F: show(erase(previous_character(text_, cursor_), cursor_), previous_character(text_, cursor_)); break;
      case KEY_DELETE: show(erase(cursor_, next_character(text_, cursor_)), cursor_); break;
      case KEY_LEFT: show(text_, previous_character(text_, cursor_)); break;
      case KEY_RIGHT: show(text_, next_character(text_, cursor_)); break;
      case kCtrlA:
      case KEY_HOME: show(text_, 0); break;
      case kCtrlE:
      case KEY_END: show(text_, text_.size()); break;
      case kCtrlU: show(erase(0, cursor_), 0); break;
      case kCtrlW: {
        std::size_t start = word_start();
        show(erase(start, cursor_), start);
        break;
      }
      case KEY_UP: recall(-1); break;
      case KEY_DOWN: recall(+1); break;
      case '\t':
        if (request_.file_name) complete();
        break;
      default:
        if (c >= 0x80 && c < 0x100) {
          insert(read_character(in, static_cast<unsigned char>(c)));
        } else if (c < 0x80 && !is_control(static_cast<unsigned char>(c))) {
          insert(std::string(1, static_cast<char>(c)));
        }
        break;
    }
    return true;
  }

 private:
  std::string erase(std::size_t from, std::size_t to) const { return text_.substr(0, from) + text_.substr(to); }

  std::size_t word_start() const {
    std::size_t i = cursor_;
    while (i > 0 && text_[i - 1] == ' ') --i;
    while (i > 0 && text_[i - 1] != ' ') --i;
    return i;
  }

  // Inserts whole characters of `bytes` at the cursor while they fit.
  void insert(const std::string& bytes) {
    std::size_t room = limit_ - text_.size();
    std::size_t n = 0;
    while (n < bytes.size()) {
      std::size_t next = next_character(bytes, n);
      if (next > room) break;
      n = next;
    }
    if (n == 0) return;
    show(text_.substr(0, cursor_) + bytes.substr(0, n) + text_.substr(cursor_), cursor_ + n);
  }

  // `line` as this buffer can hold it: no control characters, whole
  // characters up to the limit.
  std::string fit(const std::string& line) const {
    std::string plain;
    for (char c : line) {
      if (!is_control(static_cast<unsigned char>(c))) plain += c;
    }
    std::size_t n = plain.size() <= limit_ ? plain.size() : limit_;
    while (n > 0 && !at_boundary(plain, n)) --n;
    return plain.substr(0, n);
  }

  void recall(int step) {
    const std::vector<std::string>* history = request_.history;
    if (history == nullptr) return;
    if (step < 0 && recalled_ == 0) return;
    if (step > 0 && recalled_ >= history->size()) return;
    if (recalled_ == history->size()) unsent_ = text_;
    recalled_ = step < 0 ? recalled_ - 1 : recalled_ + 1;
    std::string line = fit(recalled_ == history->size() ? unsent_ : (*history)[recalled_]);
    show(line, line.size());
  }

  void complete() {
    FileCompletion completion = complete_file_name(text_.substr(0, cursor_));
    std::string before = text_;
    insert(completion.addition);
    if (text_ != before || completion.choices.empty()) return;
    std::string list = "\n";
    std::size_t column = 0;
    for (const std::string& choice : completion.choices) {
      std::string shown;
      for (char c : choice) shown += is_control(static_cast<unsigned char>(c)) ? '?' : c;
      std::size_t width = columns(shown, 0, shown.size());
      if (column > 0 && column + 2 + width > kListWidth) {
        list += '\n';
        column = 0;
      }
      if (column > 0) {
        list += "  ";
        column += 2;
      }
      list += shown;
      column += width;
    }
    list += '\n';
    list += request_.prompt_row;
    list += text_;
    list.append(columns(text_, cursor_, text_.size()), '\b');
    out_.write(list.data(), list.size());
  }

  // Draws the change from the line on screen to `line` with its cursor at
  // `cursor`, and makes it the line.
  void show(const std::string& line, std::size_t cursor) {
    std::string o;
    if (line == text_) {
      if (cursor < cursor_) o.append(columns(text_, cursor, cursor_), '\b');
      if (cursor > cursor_) o.append(text_, cursor_, cursor - cursor_);
    } else {
      std::size_t same = 0;
      while (same < text_.size() && same < line.size() && text_[same] == line[same]) ++same;
      while (same > 0 && (!at_boundary(text_, same) || !at_boundary(line, same))) --same;
      if (cursor_ > same) {
        o.append(columns(text_, same, cursor_), '\b');
      } else {
        o.append(line, cursor_, same - cursor_);
      }
      o.append(line, same, std::string::npos);
      std::size_t old_width = columns(text_, 0, text_.size());
      std::size_t new_width = columns(line, 0, line.size());
      if (old_width > new_width) {
        o.append(old_width - new_width, ' ');
        o.append(old_width - new_width, '\b');
      }
      o.append(columns(line, cursor, line.size()), '\b');
    }
    text_ = line;
    cursor_ = cursor;
    if (!o.empty()) out_.write(o.data(), o.size());
  }

  ConsoleBackend& out_;
  std::size_t limit_;
  const LineRequest& request_;
  std::string text_;
  std::size_t cursor_ = 0;  // a byte offset at a character's start
  std::size_t recalled_ = 0;  // the history line shown; history size: the line being typed
  std::string unsent_;        // the line being typed, while a history line is shown
};

}  // namespace

int decode_edit_key(ByteSource& in) {
  int c = in.next_byte();
  if (c != kEscape) return c;
  if (!in.byte_follows()) return KEY_ESCAPE;
  int introducer = in.next_byte();
  if (introducer == kEscape) return KEY_ESCAPE;  // Esc pressed twice
  if (introducer == 'O') {
    if (!in.byte_follows()) return KEY_OTHER;
    return csi_key("", in.next_byte());
  }
  if (introducer != '[') return KEY_OTHER;  // Alt+key: dropped as one key
  // CSI: parameter and intermediate bytes, then one final byte 0x40..0x7E.
  std::string parameter;
  while (in.byte_follows()) {
    int b = in.next_byte();
    if (b < 0) break;
    if (b >= 0x40 && b <= 0x7E) return csi_key(parameter, b);
    if (parameter.size() < 16) parameter += static_cast<char>(b);
  }
  return KEY_OTHER;
}

int decode_key(ByteSource& in) {
  int c = decode_edit_key(in);
  return c >= KEY_LEFT ? CONSOLE_SPECIAL_KEY : c;
}

LineResult edit_line(ByteSource& in, ConsoleBackend& out, char* buffer, std::size_t capacity,
                     const LineRequest& request) {
  buffer[0] = '\0';
  LineEditor editor(out, capacity - 1, request);
  bool typed = false;
  bool cancelled = false;
  for (;;) {
    int c = decode_edit_key(in);
    if (c < 0) {
      if (!typed) return LineResult::Ended;
      break;
    }
    typed = true;
    if (!editor.key(in, c, &cancelled)) break;
  }
  out.write("\n", 1);
  if (cancelled) return LineResult::Cancelled;
  editor.text().copy(buffer, editor.text().size());
  buffer[editor.text().size()] = '\0';
  return LineResult::Entered;
}
