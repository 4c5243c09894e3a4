#include "console_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bytes.h"

namespace {

// A record of the file holds no control character but the separator.
bool is_plain(const std::string& text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// Creates every missing directory above `path` (mode 0700).
bool make_parents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string record(const std::string& key, const std::string& line) { return key + '\t' + line + '\n'; }

}  // namespace

LineHistory::LineHistory(std::string path) : path_(std::move(path)) {
  if (!path_.empty()) load();
}

const std::vector<std::string>& LineHistory::lines(const std::string& key) const {
  static const std::vector<std::string> kNone;
  auto found = lines_.find(key);
  return found != lines_.end() ? found->second : kNone;
}

bool LineHistory::keep(const std::string& key, const std::string& line) {
  if (line.empty() || !is_plain(key) || !is_plain(line)) return false;
  std::vector<std::string>& kept = lines_[key];
  if (!kept.empty() && kept.back() == line) return false;
  kept.push_back(line);
  if (kept.size() > kKeptPerKey) kept.erase(kept.begin());
  return true;
}

void LineHistory::add(const std::string& key, const std::string& line) {
  if (keep(key, line) && !path_.empty()) append_record(key, line);
}

void LineHistory::load() {
  std::ifstream in(path_);
  std::string text;
  std::size_t records = 0;
  while (std::getline(in, text)) {
    ++records;
    std::size_t tab = text.find('\t');
    if (tab != std::string::npos) keep(text.substr(0, tab), text.substr(tab + 1));
  }
  std::size_t kept = 0;
  for (const auto& entry : lines_) kept += entry.second.size();
  if (records > 4 * kKeptPerKey && records > 2 * kept) rewrite();
}

void LineHistory::rewrite() const {
  std::string text;
  for (const auto& entry : lines_) {
    for (const std::string& line : entry.second) text += record(entry.first, line);
  }
  std::string temp = path_ + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool written = write_all(fd, text.data(), text.size());
  if (close(fd) != 0) written = false;
  if (!written || std::rename(temp.c_str(), path_.c_str()) != 0) unlink(temp.c_str());
}

bool LineHistory::append_record(const std::string& key, const std::string& line) const {
  if (!make_parents(path_)) return false;
  int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text = record(key, line);
  bool written = write_all(fd, text.data(), text.size());
  return close(fd) == 0 && written;
}

std::string default_history_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/ft/history";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/state/ft/history";
  return "";
}
