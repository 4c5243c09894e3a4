// The line editor with arbitrary key bytes: editing keys, escape sequences,
// pastes, completion of file names and the recall of history lines. The first
// byte picks the prompt (a file name or a value) and the buffer's size; up to
// the first 0x00 the rest is typed, after it come the history lines, one a
// line. Every line typed is checked: stored within its buffer, a file name
// whole UTF-8 without a control character, a value without a C0 control but
// the Tab; and the echo, played on a one-row screen, never moves the cursor
// into the prompt or past the line and ends showing what the buffer holds.
// Completion reads a scratch directory of awkward names, and no other: a
// typed "/" would otherwise list the whole file system, slowly and never the
// same way twice.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console.h"
#include "console_history.h"
#include "console_text.h"
#include "support.h"

namespace {

std::string g_scratch;
bool g_confined = false;  // while an input runs: libFuzzer reads its corpus outside

void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(g_scratch, ignored);
}

// One row of a terminal: each cell a character as shown, or "" for the
// second half of a wide one; the cursor may never leave the row's start.
class RowModel {
 public:
  void play(const std::string& out) {
    for (std::size_t i = 0; i < out.size();) {
      char c = out[i];
      if (c == '\n') {
        cells_.clear();
        column_ = 0;
        ++i;
        continue;
      }
      if (c == '\b') {
        FUZZ_CHECK(column_ > 0);  // never into the prompt
        --column_;
        ++i;
        continue;
      }
      TextUnit unit = text_unit(out, i);
      FUZZ_CHECK(unit.valid && unit.code >= 0x20 && !(unit.code >= 0x7F && unit.code < 0xA0));  // only shown text
      int width = unit_columns(unit);
      std::string bytes = out.substr(i, unit.size);
      i += unit.size;
      if (width == 0) {
        FUZZ_CHECK(column_ > 0);  // a mark never joins the prompt
        cells_[column_ - 1] += bytes;
        continue;
      }
      put(column_, bytes);
      if (width == 2) put(column_ + 1, "");
      column_ += static_cast<std::size_t>(width);
    }
  }
  // The first `width` cells; every cell after them must be blank.
  std::string text(std::size_t width) const {
    std::string s;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      if (i < width) {
        s += cells_[i];
      } else {
        FUZZ_CHECK(cells_[i] == " ");
      }
    }
    return s;
  }
  std::size_t column() const { return column_; }

 private:
  void put(std::size_t at, const std::string& cell) {
    if (cells_.size() <= at) cells_.resize(at + 1, " ");
    // Writing over half of a wide character blanks its other half.
    if (cells_[at].empty() && at > 0 && cell != "") cells_[at - 1] = " ";
    if (at + 1 < cells_.size() && cells_[at + 1].empty() && !cells_[at].empty()) cells_[at + 1] = " ";
    cells_[at] = cell;
  }
  std::vector<std::string> cells_;
  std::size_t column_ = 0;
};

}  // namespace

// The C library's opendir, while an input runs for the scratch tree only.
extern "C" DIR* opendir(const char* name) {
  using OpenDir = DIR* (*)(const char*);
  static const OpenDir real = reinterpret_cast<OpenDir>(dlsym(RTLD_NEXT, "opendir"));
  char resolved[PATH_MAX];
  const bool inside = !g_confined || (realpath(name, resolved) != nullptr &&
                                       std::strncmp(resolved, g_scratch.c_str(), g_scratch.size()) == 0 &&
                                       (resolved[g_scratch.size()] == '\0' || resolved[g_scratch.size()] == '/'));
  if (real == nullptr || !inside) {
    errno = ENOENT;
    return nullptr;
  }
  return real(name);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/ft-fuzz-editor-XXXXXX";
  char resolved[PATH_MAX];
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0 || realpath(dir, resolved) == nullptr) std::abort();
  g_scratch = resolved;
  std::atexit(remove_scratch);
  for (const char* name : {"x\xc3\xa9" "1", "x\xc3\xa8" "2", "ab\xff" "cd", "tab\there", "\xc2\x9b" "csi",
                           "\xe6\xbc\xa2\xe5\xad\x97.txt", "e\xcc\x81" "t\xc3\xa9", "\xcc\x81mark", "alpha.txt"}) {
    std::FILE* f = std::fopen(name, "w");
    if (f != nullptr) std::fclose(f);
  }
  mkdir("sub", 0700);
  mkdir("sub/\xe5\xad\x97", 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool file_name = (data[0] & 0x80) != 0;
  const std::size_t capacity = 1 + data[0] % 100;
  std::string typed;
  std::string lines;
  split_input(data + 1, size - 1, &typed, &lines);

  FuzzWorld world;
  g_confined = true;
  LineHistory history;
  for (std::size_t start = 0; start < lines.size();) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    history.add(file_name ? "file names" : "prompt ", lines.substr(start, end - start));
    start = end + 1;
  }
  console_use_history(&history);
  world.console.feed(typed);
  std::vector<char> buffer(capacity + 8, '#');
  while (world.console.input_left()) {
    world.console.take_screen();
    bool entered = true;
    try {
      if (file_name) {
        con_gets_file(buffer.data(), capacity);
      } else {
        con_gets(buffer.data(), capacity);
      }
    } catch (const ConsoleClosed&) {
      break;
    } catch (const PromptCancelled&) {
      entered = false;
    }
    FUZZ_CHECK(std::memchr(buffer.data(), '\0', capacity) != nullptr);
    for (std::size_t i = capacity; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == '#');  // nothing past the end
    const std::string line = buffer.data();
    FUZZ_CHECK(line == line_units(line, file_name));  // nothing the line may not hold
    if (!entered) continue;
    std::string echo = world.console.take_screen();
    FUZZ_CHECK(!echo.empty() && echo.back() == '\n');
    echo.pop_back();  // the line's end
    RowModel row;
    row.play(echo);
    std::string shown;
    std::size_t width = 0;
    for (const Cluster& c : line_clusters(line)) {
      shown += c.shown;
      width += c.columns;
    }
    FUZZ_CHECK(row.text(width) == shown);
    FUZZ_CHECK(row.column() <= width);
  }
  console_use_history(nullptr);
  g_confined = false;
  return 0;
}
