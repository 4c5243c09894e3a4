#include "console_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "bytes.h"
#include "identity.h"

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

constexpr std::size_t kLongestRecord = LineHistory::kLongestKey + 1 + LineHistory::kLongestLine;

// Why a history file of this kind is not used; "" when it may be.
std::string refusal(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != geteuid()) return "it belongs to another user";
  if (st.st_nlink > 1) return "it has other hard links";
  return "";
}

// Opens the history file with `flags`, never through a symbolic link and
// never waiting for the other end of a FIFO; its status in *st. -1 when it
// is missing, cannot be opened, or is refused: *refused then says why ("" in
// the first two cases).
int open_file(const std::string& path, int flags, struct stat* st, std::string* refused) {
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  bool known = fd >= 0 ? fstat(fd, st) == 0 : lstat(path.c_str(), st) == 0;
  *refused = known ? refusal(*st) : "";
  if (fd >= 0 && (!known || !refused->empty())) {
    close(fd);
    return -1;
  }
  return fd;
}

// The records of a history file, read from `fd` a piece at a time: each
// whole record of at most kLongestRecord bytes is handed on, a longer one is
// counted and passed over without being held.
class RecordReader {
 public:
  // `mid_record`: the reading starts inside a record, which is passed over.
  explicit RecordReader(bool mid_record) : passing_over_(mid_record) {}

  template <typename Take>
  void read(int fd, std::size_t most, Take take) {
    char piece[16384];
    while (most > 0) {
      ssize_t n = ::read(fd, piece, std::min(most, sizeof piece));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      most -= static_cast<std::size_t>(n);
      const char* at = piece;
      const char* end = piece + n;
      while (at < end) {
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        const char* stop = newline != nullptr ? newline : end;
        add(at, static_cast<std::size_t>(stop - at));
        if (newline == nullptr) break;
        finish(take);
        at = newline + 1;
      }
    }
    if (!text_.empty() || too_long_) finish(take);  // a last record without its line end
  }

  std::size_t records() const { return records_; }

 private:
  void add(const char* text, std::size_t length) {
    if (passing_over_ || too_long_) return;
    if (text_.size() + length > kLongestRecord) {
      too_long_ = true;
      text_.clear();
      text_.shrink_to_fit();
      return;
    }
    text_.append(text, length);
  }

  template <typename Take>
  void finish(Take take) {
    if (!passing_over_) {
      ++records_;
      std::size_t tab = text_.find('\t');
      if (!too_long_ && tab != std::string::npos) take(text_.substr(0, tab), text_.substr(tab + 1));
    }
    passing_over_ = false;
    too_long_ = false;
    text_.clear();
  }

  bool passing_over_;
  bool too_long_ = false;
  std::string text_;
  std::size_t records_ = 0;
};

}  // namespace

LineHistory::LineHistory(std::string path) : path_(std::move(path)) {
  if (!path_.empty()) load();
}

const std::vector<std::string>& LineHistory::lines(const std::string& key) const {
  static const std::vector<std::string> kNone;
  auto found = kept_.find(key);
  return found != kept_.end() ? found->second.lines : kNone;
}

bool LineHistory::keep(const std::string& key, const std::string& line) {
  if (line.empty() || line.size() > kLongestLine || key.size() > kLongestKey || !is_plain(key) || !is_plain(line)) {
    return false;
  }
  auto found = kept_.find(key);
  if (found == kept_.end()) {
    // A prompt not kept yet takes the place of the one typed at longest ago.
    if (kept_.size() >= kKeptKeys) {
      kept_.erase(kept_.find(*order_.front()));
      order_.pop_front();
    }
    found = kept_.emplace(key, Kept()).first;
    found->second.place = order_.insert(order_.end(), &found->first);
  } else if (!found->second.lines.empty() && found->second.lines.back() == line) {
    return false;
  }
  Kept& kept = found->second;
  kept.lines.push_back(line);
  if (kept.lines.size() > kKeptPerKey) kept.lines.erase(kept.lines.begin());
  order_.splice(order_.end(), order_, kept.place);
  return true;
}

void LineHistory::add(const std::string& key, const std::string& line) {
  if (keep(key, line) && !path_.empty()) append_record(key, line);
}

std::string LineHistory::notice() { return std::exchange(notice_, std::string()); }

void LineHistory::refuse(const std::string& reason) {
  std::string shown = field_text(reinterpret_cast<const UINT8*>(path_.data()), path_.size(), path_.size());
  notice_ = "-- History file " + shown + " not used: " + reason + " --";
  path_.clear();
}

void LineHistory::load() {
  struct stat st {};
  std::string refused;
  int fd = open_file(path_, O_RDONLY, &st, &refused);
  if (fd < 0) {
    if (!refused.empty()) refuse(refused);
    return;
  }
  // Only the newest records of a file grown past its bound are read.
  std::size_t size = static_cast<std::size_t>(st.st_size);
  bool cut = size > kLargestFile && lseek(fd, static_cast<off_t>(size - kLargestFile), SEEK_SET) >= 0;
  RecordReader reader(cut);
  reader.read(fd, kLargestFile, [this](const std::string& key, const std::string& line) { keep(key, line); });
  close(fd);
  std::size_t kept = 0;
  for (const auto& entry : kept_) kept += entry.second.lines.size();
  std::size_t records = reader.records();
  if (size > kLargestFile || (records > 4 * kKeptPerKey && records > 2 * kept)) rewrite();
}

void LineHistory::rewrite() const {
  // The prompts in the order they were last typed at, so that a reread
  // keeps the same ones.
  std::string text;
  for (const std::string* key : order_) {
    for (const std::string& line : kept_.at(*key).lines) text += record(*key, line);
  }
  // The temporary file is made afresh: whatever has its name (a link, what
  // an interrupted rewrite left) is removed, never written through.
  std::string temp = path_ + ".new";
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temp.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST && unlink(temp.c_str()) == 0) fd = open(temp.c_str(), flags, 0600);
  if (fd < 0) return;
  bool written = write_all(fd, text.data(), text.size());
  if (close(fd) != 0) written = false;
  if (!written || std::rename(temp.c_str(), path_.c_str()) != 0) unlink(temp.c_str());
}

bool LineHistory::append_record(const std::string& key, const std::string& line) {
  if (!make_parents(path_)) return false;
  struct stat st {};
  std::string refused;
  int fd = open_file(path_, O_RDWR | O_CREAT | O_APPEND, &st, &refused);
  if (fd < 0) {
    if (!refused.empty()) refuse(refused);
    return false;
  }
  // A last record without its line end (an editor's save, a full disk) is
  // ended first, so that the new one does not run into it.
  std::string text = record(key, line);
  char last = '\n';
  if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text.insert(0, 1, '\n');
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
