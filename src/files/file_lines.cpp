// Reading data files: the line reader shared by every reader, and the small
// helpers that take words and numbers out of a line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "console.h"
#include "convert.h"
#include "file_io.h"
#include "files.h"

namespace {

// The longest line read at once, terminating zero included.
constexpr std::size_t kReadLimit = 4092;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Next character of the file, with CR LF read as LF; a CR that ends the
// file ends it like a line end.
int next_char(std::FILE* file) {
  int c = std::getc(file);
  if (c != '\r') return c;
  int following = std::getc(file);
  if (following == '\n' || following == EOF) return following;
  std::ungetc(following, file);
  return '\r';
}

// Called when the buffer is full: true when the line end (or the end of the
// file) comes next, and it is consumed. Otherwise the line goes on; a CR that
// had to be read to see that is lost, and `lost_text` reports it.
bool line_ends_here(std::FILE* file, bool* lost_text) {
  int c = std::getc(file);
  if (c == EOF || c == '\n') return true;
  if (c == '\r') {
    int following = std::getc(file);
    if (following == EOF || following == '\n') return true;
    std::ungetc(following, file);
    *lost_text = true;
    return false;
  }
  std::ungetc(c, file);
  return false;
}

// One line, as fgets would read it with CR LF taken as LF: at most limit - 1
// characters, the line end included when it fits. `complete` tells whether
// the whole line was read. False at the end of the file or on a read error.
bool read_line(std::FILE* file, char* line, std::size_t limit, bool* complete, bool* lost_text) {
  std::size_t n = 0;
  int c = 0;
  *complete = false;
  *lost_text = false;
  while (n + 1 < limit) {
    c = next_char(file);
    if (c == EOF) break;
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = '\0';
  if (std::ferror(file) != 0 || (n == 0 && c == EOF)) return false;
  *complete = c == EOF || c == '\n' || line_ends_here(file, lost_text);
  return true;
}

// Reads the rest of an over-long line; true when it held only spaces and tabs.
bool discard_rest(std::FILE* file) {
  bool blank = true;
  for (int c = next_char(file); c != EOF && c != '\n'; c = next_char(file)) {
    if (c != ' ' && c != '\t') blank = false;
  }
  return blank;
}

bool is_comment_or_empty(const char* line) {
  return line[0] == '\0' || line[0] == '!' || line[0] == '#' || line[0] == '\n';
}

bool is_blank(const char* line) { return line[std::strspn(line, " \t\n")] == '\0'; }

bool starts_with_keyword(const char* line, const char* keyword) {
  const char* word = nullptr;
  std::size_t length = first_word(line, &word);
  return length == std::strlen(keyword) && strncasecmp(word, keyword, length) == 0;
}

}  // namespace

BOOL get_next_line(std::FILE* file_ptr, char* data_line_buffer, std::size_t capacity, const char* match_string) {
  std::size_t limit = capacity < kReadLimit ? capacity : kReadLimit;
  for (;;) {
    bool complete = false;
    bool lost_text = false;
    if (limit < 2 || !read_line(file_ptr, data_line_buffer, limit, &complete, &lost_text)) {
      report_file_fault("--ERROR : Could not read data line from calibration file --\n");
      return 0;
    }
    if (is_comment_or_empty(data_line_buffer)) {
      if (!complete) discard_rest(file_ptr);
      continue;
    }
    bool blank = is_blank(data_line_buffer);
    if (!complete) {
      // A title or value line is never cut short: a cut line would be read
      // as different values.
      bool rest_blank = discard_rest(file_ptr) && !lost_text;
      if (blank && rest_blank) continue;
      report_file_fault("-- ERROR : Data line longer than %u characters --\n", static_cast<unsigned>(limit - 1));
      return 0;
    }
    if (blank) continue;
    if (match_string == nullptr || starts_with_keyword(data_line_buffer, match_string)) return 1;
    data_line_buffer[std::strcspn(data_line_buffer, "\n")] = '\0';
    report_file_fault("ERROR : Expecting '%s' found '%s'\n", match_string, data_line_buffer);
    return 0;
  }
}

std::FILE* open_typed_file(const char* prompt, char* name, std::size_t capacity) {
  if (!ask_file_name(prompt, name, capacity)) return nullptr;
  // Opened without waiting (a fifo with no writer would block the open), and
  // read only when it is a regular file.
  int fd = name[0] != '\0' ? open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  const char* reason = nullptr;
  struct stat st;
  if (fd < 0) {
    reason = std::strerror(name[0] != '\0' ? errno : ENOENT);
  } else if (fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    reason = std::strerror(errno);
  } else {
    std::FILE* file = fdopen(fd, "r");
    if (file != nullptr) return file;
    reason = std::strerror(errno);
  }
  if (fd >= 0) close(fd);
  report_file_failure("open", name, reason);
  return nullptr;
}

bool scan_hex_field(const char*& p, UINT16* value) {
  // Measure the field as the conversion reads it, then convert it.
  const char* s = p;
  while (is_space(*s)) ++s;
  const char* start = s;
  if (*s == '+' || *s == '-') ++s;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_digit_value(s[2]) >= 0) s += 2;
  const char* digits = s;
  while (hex_digit_value(*s) >= 0) ++s;
  if (s == digits || ft_sscanf(start, "%hX", value) != 1) return false;
  p = s;
  return true;
}

std::size_t first_word(const char* line, const char** word) {
  while (is_space(*line)) ++line;
  *word = line;
  std::size_t length = 0;
  while (line[length] != '\0' && !is_space(line[length])) ++length;
  return length;
}
