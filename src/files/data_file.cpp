// The safe file writer, the file header and its time stamp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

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
  error_ = 0;
  if (name_.empty()) return open_failed(ENOENT);
  target_ = name_;
  struct stat st;
  if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link is followed: the file it names is the one replaced.
    char resolved[PATH_MAX];
    if (realpath(name, resolved) == nullptr) return start_in_place(keep_old);
    target_ = resolved;
  }
  if (stat(target_.c_str(), &st) != 0) {
    if (errno != ENOENT) return open_failed(errno);
    return start_replacement(keep_old, nullptr);
  }
  if (!S_ISREG(st.st_mode)) return start_in_place(keep_old);
  if (access(target_.c_str(), W_OK) != 0) return open_failed(errno);
  // A new file under one of the names would part it from the others.
  if (st.st_nlink > 1) return start_in_place(keep_old);
  return start_replacement(keep_old, &st);
}

// The name itself, opened as fopen would (created when absent), but without
// waiting: a fifo that nobody reads is refused (ENXIO) instead of blocking.
// Once open, the file is written with waits as usual.
bool DataFileWriter::start_in_place(bool keep_old) {
  target_.clear();
  int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (keep_old ? O_APPEND : O_TRUNC);
  int fd = open(name_.c_str(), flags, 0666);
  if (fd < 0) return open_failed(errno);
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      (file_ = fdopen(fd, keep_old ? "a" : "w")) == nullptr) {
    int error = errno;
    close(fd);
    return open_failed(error);
  }
  return true;
}

// The temporary file beside the target, with the mode (and, where allowed,
// the owner) of the file it replaces; `old` is null for a new file.
bool DataFileWriter::start_replacement(bool keep_old, const struct stat* old) {
  std::string directory;
  std::string base;
  split_path(target_, &directory, &base);
  if (base.empty()) return open_failed(EISDIR);  // as open() says of a new name ending in "/"
  std::string temp = directory + "/." + base + ".XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    // A directory that takes no new file: the file itself may still be written.
    if (old != nullptr) return start_in_place(keep_old);
    return open_failed(errno);
  }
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
    int error = errno;
    close(fd);
    return open_failed(error);
  }
  if (keep_old && old != nullptr && !copy_old_contents()) return open_failed(errno);
  return true;
}

bool DataFileWriter::copy_old_contents() {
  std::FILE* old = std::fopen(target_.c_str(), "rb");
  if (old == nullptr) return false;
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, old)) > 0) {
    if (std::fwrite(block, 1, got, file_) != got) write_failed(errno);
  }
  bool read_ok = std::ferror(old) == 0;
  std::fclose(old);
  return read_ok;
}

bool DataFileWriter::open_failed(int error) {
  abandon();
  report_file_failure("open", name_.c_str(), std::strerror(error));
  return false;
}

void DataFileWriter::write_failed(int error) {
  if (!failed_) error_ = error;
  failed_ = true;
}

void DataFileWriter::print(const char* format, ...) {
  if (file_ == nullptr || failed_) return;
  va_list args;
  va_start(args, format);
  if (std::vfprintf(file_, format, args) < 0) write_failed(errno);
  va_end(args);
}

bool DataFileWriter::finish() {
  if (file_ == nullptr) return false;
  if (std::fflush(file_) != 0) write_failed(errno);
  if (!temp_.empty() && fsync(fileno(file_)) != 0) write_failed(errno);
  if (std::fclose(file_) != 0) write_failed(errno);
  file_ = nullptr;
  if (!failed_ && !temp_.empty()) {
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
      write_failed(errno);
    } else {
      temp_.clear();
    }
  }
  if (failed_) {
    abandon();
    report_file_failure("write", name_.c_str(), std::strerror(error_ != 0 ? error_ : EIO));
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

void report_file_fault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(&message[0], message.size() + 1, format, again);
  va_end(again);
  con_printf("%s", message.c_str());
  if (events_active()) {
    Event event(EventKind::FileFailed);
    event.text = message;
    event_announce(event);
  }
}

void report_invalid_length(int length, const char* limits) {
  report_file_fault("-- ERROR : Invalid downlink data length --\n\n-- length %i --%s\n\n", length, limits);
}

void report_file_failure(const char* action, const char* name, const char* reason) {
  report_file_fault("-- ERROR : Could not %s %s --\n   (%s)\n\n", action, name, reason);
}

bool ask_file_name(const char* prompt, char* name, std::size_t capacity) {
  // One character more than the buffer takes: a line that fills it all is
  // one too long, whatever the console dropped after it.
  char typed[FILENAME_SIZE + 1];
  if (capacity == 0) return false;
  std::size_t longest = (capacity < FILENAME_SIZE ? capacity : FILENAME_SIZE) - 1;
  con_printf("%s", prompt);
  con_gets_file(typed, sizeof typed);
  std::size_t length = std::strlen(typed);
  if (length > longest) {
    report_file_fault("-- ERROR : File name too long (at most %u characters) --\n\n", static_cast<unsigned>(longest));
    return false;
  }
  std::memcpy(name, typed, length + 1);
  return true;
}

bool begin_data_file(DataFileWriter& out, const char* prompt, const char* kind) {
  char stamp[64];
  format_ctime(file_time_now(), stamp, sizeof stamp);
  note_other_save();
  try {
    if (!ask_file_name(prompt, filename, sizeof filename)) return false;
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

const FilePrompts* file_prompts(const char* kind) {
  using namespace file_prompt;
  static const FilePrompts kPrompts[] = {
      {file_kind::kCalibration, kSaveCalibration, {kLoadCalibration, nullptr, nullptr}},
      {file_kind::kBattery, kSaveBattery, {kLoadBattery, nullptr, nullptr}},
      {file_kind::kMmiSmall, kSaveMmi, {kLoadMmi, kRecordNumber, nullptr}},
      {file_kind::kMmiLarge, kSaveMmi, {kLoadMmi, kRecordNumber, kDataLength}},
      {file_kind::kMmiDownloadable, kSaveMmi, {kLoadMmi, kOffset, kDataLength}},
  };
  for (const FilePrompts& p : kPrompts) {
    if (kind != nullptr && std::strcmp(kind, p.kind) == 0) return &p;
  }
  return nullptr;
}
