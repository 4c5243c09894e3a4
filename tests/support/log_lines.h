// Reading the session log back: its lines split into time stamp, word and
// fields, as the format in docs/operator.md describes them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex_text.h"

struct LogLine {
  std::string stamp;   // "2026-12-24T19:40:00.123Z"
  std::string word;    // "sent"
  std::string fields;  // what follows the word, "" for none
};

// True for a UTC time stamp to the millisecond: digits where the template
// has '0', the template's own characters elsewhere.
inline bool is_log_stamp(const std::string& text) {
  static const std::string kTemplate = "0000-00-00T00:00:00.000Z";
  if (text.size() != kTemplate.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kTemplate[i] == '0' ? !digit : text[i] != kTemplate[i]) return false;
  }
  return true;
}

// The log's header (its first line, "# ft ...") and its event lines. A line
// that does not parse, or a last line without its end, comes back with the
// word "UNPARSED" and the whole line as its fields.
inline std::vector<LogLine> parse_log(const std::string& text, std::string* header) {
  std::vector<LogLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) {
      lines.push_back({"", "UNPARSED", line});
      continue;
    }
    if (line.rfind("# ", 0) == 0) {
      if (header != nullptr) *header = line;
      continue;
    }
    std::size_t space = line.find(' ');
    std::string stamp = line.substr(0, space);
    if (space == std::string::npos || !is_log_stamp(stamp)) {
      lines.push_back({"", "UNPARSED", line});
      continue;
    }
    std::size_t word_end = line.find(' ', space + 1);
    std::string word = line.substr(space + 1, word_end == std::string::npos ? std::string::npos : word_end - space - 1);
    std::string fields = word_end == std::string::npos ? "" : line.substr(word_end + 1);
    lines.push_back({stamp, word, fields});
  }
  return lines;
}

// Bytes as the log writes them: "02 0f 01 01 ec".
inline std::string log_hex(const Bytes& bytes) {
  std::string text = hex_text(bytes);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "word fields" of each event line, for comparing a whole log at once.
inline std::vector<std::string> log_events(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  for (const LogLine& l : lines) out.push_back(l.fields.empty() ? l.word : l.word + " " + l.fields);
  return out;
}

// A fifo for a log, made at `path`, with a reader of the test's that reads
// nothing until asked: the program's open finds a reader, and its writes
// then wait on the test.
class LogFifo {
 public:
  explicit LogFifo(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("cannot make the fifo " + path_);
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0) throw std::runtime_error("cannot read the fifo " + path_);
  }
  ~LogFifo() { close(reader_); }
  LogFifo(const LogFifo&) = delete;
  LogFifo& operator=(const LogFifo&) = delete;

  const std::string& path() const { return path_; }
  // Everything there is now, without waiting.
  std::string drain() { return read_all(); }
  // Everything up to the writer's end, waiting for it.
  std::string read_to_end() {
    fcntl(reader_, F_SETFL, fcntl(reader_, F_GETFL) & ~O_NONBLOCK);
    return read_all();
  }

 private:
  std::string read_all() {
    std::string got;
    char block[65536];
    for (ssize_t n; (n = read(reader_, block, sizeof block)) > 0;) got.append(block, static_cast<std::size_t>(n));
    return got;
  }
  std::string path_;
  int reader_ = -1;
};
