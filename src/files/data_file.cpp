// The safe file writer, the file header and its time stamp.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>

#include "codes.h"
#include "console.h"
#include "events.h"
#include "file_io.h"
#include "files.h"

namespace {

// The standard ctime text ("Thu Feb 25 17:01:00 1999\n") of `t` in local
// time, formatted here so that any year gives defined text.
void format_ctime(std::time_t t, char* text, std::size_t capacity) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) {
    std::snprintf(text, capacity, "(unknown time)\n");
    return;
  }
  std::snprintf(text, capacity, "%.3s %.3s%3d %.2d:%.2d:%.2d %ld\n", kDays[local.tm_wday % 7],
                month_lookup[1 + local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                1900L + local.tm_year);
}

std::time_t file_time_now() { return file_time_hook != nullptr ? file_time_hook() : std::time(nullptr); }

const char* const kHeaderRule = "! ------------------------------------------------------------------\n";

// Directory part of `path` ("." when it has none) and the name within it.
void split_path(const std::string& path, std::string* directory, std::string* base) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *directory = ".";
    *base = path;
  } else {
    *directory = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

// What creating a file would give it: 0666 less the umask.
mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

DataFileWriter::~DataFileWriter() { abandon(); }

bool DataFileWriter::create(const char* name) { return start(name, false); }

bool DataFileWriter::append(const char* name) { return start(name, true); }

bool DataFileWriter::start(const char* name, bool keep_old) {
  abandon();
  name_ = name;
  failed_ = false;
  if (name_.empty()) return open_failed();
  target_ = name_;
  struct stat st;
  if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link is followed: the file it names is the one replaced.
    char resolved[PATH_MAX];
    if (realpath(name, resolved) == nullptr) return start_in_place(keep_old);
    target_ = resolved;
  }
  if (stat(target_.c_str(), &st) != 0) {
    if (errno != ENOENT) return open_failed();
    return start_replacement(keep_old, nullptr);
  }
  if (!S_ISREG(st.st_mode)) return start_in_place(keep_old);
  if (access(target_.c_str(), W_OK) != 0) return open_failed();
  return start_replacement(keep_old, &st);
}

bool DataFileWriter::start_in_place(bool keep_old) {
  target_.clear();
  file_ = std::fopen(name_.c_str(), keep_old ? "a" : "w");
  return file_ != nullptr || open_failed();
}

// The temporary file beside the target, with the mode (and, where allowed,
// the owner) of the file it replaces; `old` is null for a new file.
bool DataFileWriter::start_replacement(bool keep_old, const struct stat* old) {
  std::string directory;
  std::string base;
  split_path(target_, &directory, &base);
  if (base.empty()) return open_failed();
  std::string temp = directory + "/." + base + ".XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) return open_failed();
  temp_ = temp;
  if (old != nullptr) {
    fchmod(fd, old->st_mode & 07777);
    // The owner is kept where allowed; otherwise the file becomes ours, as a new one would.
    bool owner_kept = fchown(fd, old->st_uid, old->st_gid) == 0;
    (void)owner_kept;
  } else {
    fchmod(fd, new_file_mode());
  }
  file_ = fdopen(fd, "w");
  if (file_ == nullptr) {
    close(fd);
    return open_failed();
  }
  if (keep_old && old != nullptr && !copy_old_contents()) return open_failed();
  return true;
}

bool DataFileWriter::copy_old_contents() {
  std::FILE* old = std::fopen(target_.c_str(), "rb");
  if (old == nullptr) return false;
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, old)) > 0) {
    if (std::fwrite(block, 1, got, file_) != got) failed_ = true;
  }
  bool read_ok = std::ferror(old) == 0;
  std::fclose(old);
  return read_ok;
}

bool DataFileWriter::open_failed() {
  abandon();
  con_printf("-- ERROR : Could not open %s --\n\n", name_.c_str());
  return false;
}

void DataFileWriter::print(const char* format, ...) {
  if (file_ == nullptr || failed_) return;
  va_list args;
  va_start(args, format);
  if (std::vfprintf(file_, format, args) < 0) failed_ = true;
  va_end(args);
}

bool DataFileWriter::finish() {
  if (file_ == nullptr) return false;
  if (std::fflush(file_) != 0) failed_ = true;
  if (!temp_.empty() && fsync(fileno(file_)) != 0) failed_ = true;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  if (!failed_ && !temp_.empty()) {
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
      failed_ = true;
    } else {
      temp_.clear();
    }
  }
  if (failed_) {
    abandon();
    con_printf("-- ERROR : Could not write %s --\n\n", name_.c_str());
    return false;
  }
  if (events_active()) {
    Event event(EventKind::FileSaved);
    event.file_kind = kind_;
    event.path = name_;
    event_announce(event);
  }
  return true;
}

BOOL ReadFile::loaded(const char* kind) const {
  if (events_active()) {
    Event event(EventKind::FileLoaded);
    event.file_kind = kind;
    event.path = path_;
    event_announce(event);
  }
  return 1;
}

void DataFileWriter::abandon() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

void report_invalid_length() { con_printf("-- ERROR : Invalid downlink data length --\n\n"); }

bool begin_data_file(DataFileWriter& out, const char* prompt, const char* kind) {
  char stamp[64];
  format_ctime(file_time_now(), stamp, sizeof stamp);
  con_printf("%s", prompt);
  try {
    con_gets_file(filename, sizeof filename);
  } catch (const PromptCancelled&) {
    return false;  // the operator chose not to save: the console has said so
  }
  if (!out.create(filename)) return false;
  out.print("%s", kHeaderRule);
  out.print("! %s (%s)\n", kind, filename);
  out.print("! Created by FT utility on %s", stamp);
  out.print("%s", kHeaderRule);
  return true;
}
