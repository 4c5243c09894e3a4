#include "console_input.h"

#include <string>
#include <vector>

#include "bytes.h"
#include "console_complete.h"
#include "console_text.h"

namespace {

constexpr int kCtrlA = 0x01;
constexpr int kCtrlC = 0x03;
constexpr int kCtrlE = 0x05;
constexpr int kCtrlU = 0x15;
constexpr int kCtrlW = 0x17;
constexpr int kEscape = 0x1B;
constexpr int kLoneEscapeMs = 30;  // an Esc with nothing after it this long is an Esc of its own
constexpr int kSequenceMs = 500;   // the longest gap between two bytes of one sequence
constexpr std::size_t kListWidth = 79;  // a list of choices wraps before this column
const char kPasteEnd[] = "\x1b[201~";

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
      if (first == "200") return KEY_PASTE_START;
      if (first == "201") return KEY_PASTE_END;
      return KEY_OTHER;
    }
    default: return KEY_OTHER;
  }
}

bool is_continuation(int c) { return (c & 0xC0) == 0x80; }

// The column of byte offset `at` (a cluster's start, or the end) in a line
// made of `clusters`, and the index of that cluster.
std::size_t column_of(const std::vector<Cluster>& clusters, std::size_t at, std::size_t* index = nullptr) {
  std::size_t column = 0;
  std::size_t i = 0;
  while (i < clusters.size() && clusters[i].at < at) column += clusters[i++].columns;
  if (index != nullptr) *index = i;
  return column;
}

class LineEditor {
 public:
  LineEditor(ConsoleBackend& out, std::size_t limit, const LineRequest& request)
      : out_(out), limit_(limit), request_(request) {
    if (request.history != nullptr) recalled_ = request.history->size();
  }

  const std::string& text() const { return text_; }

  // One key; false when it ends the line (Enter) or cancels it.
  bool key(KeyReader& in, int c, bool* cancelled) {
    switch (c) {
      case '\r':
      case '\n': return false;
      case kCtrlC:
      case KEY_ESCAPE:
        *cancelled = true;
        return false;
      case 0x08:
      case 0x7F: {
        std::size_t start = previous_cluster();
        show(erase(start, cursor_), start);
        break;
      }
      case KEY_DELETE: show(erase(cursor_, next_cluster()), cursor_); break;
      case KEY_LEFT: show(text_, previous_cluster()); break;
      case KEY_RIGHT: show(text_, next_cluster()); break;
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
      case KEY_PASTE_START: {
        std::string pasted;
        for (char b : in.paste()) {
          if (b != '\r' && b != '\n') pasted += b;
        }
        insert(line_units(pasted, request_.file_name));
        break;
      }
      case '\t':
        if (request_.file_name) {
          complete();
        } else {
          insert("\t");
        }
        break;
      default:
        if (c >= 0x80 && c < 0x100) {
          insert(line_units(typed_character(in, c), request_.file_name));
        } else if (c >= 0x20 && c < 0x7F) {
          insert(std::string(1, static_cast<char>(c)));
        }
        break;
    }
    return true;
  }

 private:
  // The bytes of the character that `lead` begins, as the typing delivers
  // them: the continuation bytes that follow at once, as many as it needs.
  // A byte that cannot continue it is left for the next key.
  static std::string typed_character(KeyReader& in, int lead) {
    std::string bytes(1, static_cast<char>(lead));
    std::size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    while (more-- > 0) {
      int c = in.byte_of_character();
      if (c < 0) break;
      if (!is_continuation(c)) {
        in.unread(c);
        break;
      }
      bytes += static_cast<char>(c);
    }
    return bytes;
  }

  std::string erase(std::size_t from, std::size_t to) const { return text_.substr(0, from) + text_.substr(to); }

  std::size_t previous_cluster() const {
    std::size_t index = 0;
    std::vector<Cluster> clusters = line_clusters(text_);
    column_of(clusters, cursor_, &index);
    return index > 0 ? clusters[index - 1].at : 0;
  }

  std::size_t next_cluster() const {
    std::size_t index = 0;
    std::vector<Cluster> clusters = line_clusters(text_);
    column_of(clusters, cursor_, &index);
    return index < clusters.size() ? clusters[index].at + clusters[index].size : text_.size();
  }

  // The start of the word before the cursor, the blanks after it included.
  std::size_t word_start() const {
    std::size_t index = 0;
    std::vector<Cluster> clusters = line_clusters(text_);
    column_of(clusters, cursor_, &index);
    while (index > 0 && clusters[index - 1].shown == " ") --index;
    while (index > 0 && clusters[index - 1].shown != " ") --index;
    return index < clusters.size() ? clusters[index].at : text_.size();
  }

  // Inserts the units of `bytes` at the cursor while they fit.
  void insert(const std::string& bytes) {
    std::size_t room = limit_ - text_.size();
    std::size_t n = 0;
    while (n < bytes.size()) {
      std::size_t next = n + text_unit(bytes, n).size;
      if (next > room) break;
      n = next;
    }
    if (n == 0) return;
    show(text_.substr(0, cursor_) + bytes.substr(0, n) + text_.substr(cursor_), cursor_ + n);
  }

  void recall(int step) {
    const std::vector<std::string>* history = request_.history;
    if (history == nullptr) return;
    if (step < 0 && recalled_ == 0) return;
    if (step > 0 && recalled_ >= history->size()) return;
    if (recalled_ == history->size()) unsent_ = text_;
    recalled_ = step < 0 ? recalled_ - 1 : recalled_ + 1;
    std::string line = line_units(recalled_ == history->size() ? unsent_ : (*history)[recalled_], request_.file_name);
    std::size_t n = 0;
    while (n < line.size() && n + text_unit(line, n).size <= limit_) n += text_unit(line, n).size;
    line.resize(n);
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
      std::size_t width = 0;
      for (const Cluster& c : line_clusters(choice)) {
        shown += c.shown;
        width += c.columns;
      }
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
    std::vector<Cluster> clusters = line_clusters(text_);
    for (const Cluster& c : clusters) list += c.shown;
    list.append(column_of(clusters, text_.size()) - column_of(clusters, cursor_), '\b');
    out_.write(list.data(), list.size());
  }

  // Draws the change from the line on screen to `line` with its cursor at
  // `cursor` (moved on to the end of the cluster it falls in), and makes it
  // the line.
  void show(const std::string& line, std::size_t cursor) {
    std::vector<Cluster> was = line_clusters(text_);
    std::vector<Cluster> now = line_clusters(line);
    std::size_t at = 0;
    while (at < now.size() && now[at].at < cursor) ++at;
    cursor = at < now.size() ? now[at].at : line.size();

    // The screen is the same up to the first cluster shown differently.
    std::size_t same = 0;
    while (same < was.size() && same < now.size() && was[same].shown == now[same].shown) ++same;
    std::size_t same_column = column_of(now, same < now.size() ? now[same].at : line.size());
    std::size_t old_index = 0;
    std::size_t old_column = column_of(was, cursor_, &old_index);
    std::size_t new_index = 0;
    std::size_t new_column = column_of(now, cursor, &new_index);
    std::size_t old_width = column_of(was, text_.size());
    std::size_t new_width = column_of(now, line.size());

    std::string o;
    if (same == was.size() && same == now.size()) {
      if (new_column < old_column) o.append(old_column - new_column, '\b');
      for (std::size_t i = old_index; i < new_index; ++i) o += now[i].shown;
    } else {
      if (old_column > same_column) {
        o.append(old_column - same_column, '\b');
      } else {
        for (std::size_t i = old_index; i < same; ++i) o += was[i].shown;
      }
      for (std::size_t i = same; i < now.size(); ++i) o += now[i].shown;
      if (old_width > new_width) {
        o.append(old_width - new_width, ' ');
        o.append(old_width - new_width, '\b');
      }
      o.append(new_width - new_column, '\b');
    }
    text_ = line;
    cursor_ = cursor;
    if (!o.empty()) out_.write(o.data(), o.size());
  }

  ConsoleBackend& out_;
  std::size_t limit_;
  const LineRequest& request_;
  std::string text_;
  std::size_t cursor_ = 0;    // a byte offset at a cluster's start
  std::size_t recalled_ = 0;  // the history line shown; history size: the line being typed
  std::string unsent_;        // the line being typed, while a history line is shown
};

}  // namespace

int KeyReader::byte() {
  if (pushed_ >= 0) {
    int b = pushed_;
    pushed_ = -1;
    return b;
  }
  return in_.next_byte();
}

int KeyReader::byte_of_character() { return byte_within(kLoneEscapeMs) ? byte() : -1; }

int KeyReader::sequence(int introducer) {
  if (introducer == 'O') {
    if (!byte_within(kSequenceMs)) return KEY_OTHER;
    int b = byte();
    if (b >= 0x40 && b <= 0x7E) return csi_key("", b);
    if (b >= 0) unread(b);
    return KEY_OTHER;
  }
  // CSI: parameter and intermediate bytes 0x20..0x3F, then one final byte
  // 0x40..0x7E. Any other byte ends it unfinished and is a key of its own.
  std::string parameter;
  while (byte_within(kSequenceMs)) {
    int b = byte();
    if (b < 0) break;
    if (b >= 0x40 && b <= 0x7E) return csi_key(parameter, b);
    if (b < 0x20 || b > 0x3F) {
      unread(b);
      break;
    }
    if (parameter.size() < 16) parameter += static_cast<char>(b);
  }
  return KEY_OTHER;
}

int KeyReader::key() {
  {
    if (lone_escape_ms_ >= 0) {
      // The rest of a sequence whose Esc came alone, late: dropped whole.
      long left = lone_escape_ms_ + kSequenceMs - monotonic_ms();
      lone_escape_ms_ = -1;
      if (byte_within(left > 0 ? static_cast<int>(left) : 0)) {
        int b = byte();
        if (b == '[' || b == 'O') {
          sequence(b);
          return KEY_OTHER;
        }
        unread(b);
      }
    }
    int c = byte();
    if (c != kEscape) return c;
    if (!byte_within(kLoneEscapeMs)) {
      lone_escape_ms_ = monotonic_ms();
      return KEY_ESCAPE;
    }
    int introducer = byte();
    if (introducer == kEscape) return KEY_ESCAPE;  // Esc pressed twice
    if (introducer == '[' || introducer == 'O') return sequence(introducer);
    return introducer < 0 ? KEY_ESCAPE : KEY_OTHER;  // Alt+key: dropped as one key
  }
}

std::string KeyReader::paste() {
  const std::size_t end_size = sizeof kPasteEnd - 1;
  std::string kept;
  std::string window;  // the last bytes, where the end is looked for
  auto keep = [&kept](char b) {
    if (kept.size() < kPasteKept) kept += b;
  };
  while (byte_within(kSequenceMs)) {
    int b = byte();
    if (b < 0) break;
    window += static_cast<char>(b);
    if (window == kPasteEnd) return kept;
    if (window.size() == end_size) {
      keep(window[0]);
      window.erase(0, 1);
    }
  }
  for (char b : window) keep(b);
  return kept;
}

int decode_key(KeyReader& in) {
  int c = in.key();
  if (c == KEY_PASTE_START) {
    in.paste();
    return CONSOLE_PASTE_IGNORED;
  }
  return c >= KEY_LEFT ? CONSOLE_SPECIAL_KEY : c;
}

bool ByteStreamConsole::key_waiting() {
  while (!key_decoded_ && input_waiting()) {
    int c = decode_key(keys_);
    if (c == CONSOLE_PASTE_IGNORED) {
      paste_ignored_ = true;
      continue;
    }
    decoded_key_ = c;
    key_decoded_ = true;
  }
  return key_decoded_;
}

int ByteStreamConsole::read_key() {
  if (key_decoded_) {
    key_decoded_ = false;
    return decoded_key_;
  }
  return decode_key(keys_);
}

LineResult edit_line(KeyReader& in, ConsoleBackend& out, char* buffer, std::size_t capacity,
                     const LineRequest& request) {
  buffer[0] = '\0';
  LineEditor editor(out, capacity - 1, request);
  bool typed = false;
  bool cancelled = false;
  for (;;) {
    int c = in.key();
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
