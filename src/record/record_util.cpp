#include "record_util.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

std::string log_time_stamp(std::int64_t realtime_ns) {
  struct timespec now;
  if (realtime_ns > 0) {
    now.tv_sec = static_cast<time_t>(realtime_ns / 1000000000);
    now.tv_nsec = static_cast<long>(realtime_ns % 1000000000);
  } else {
    clock_gettime(CLOCK_REALTIME, &now);
  }
  // Every record of a run is stamped, often many in the same second: the
  // date and time of a second are made once (gmtime and formatting cost
  // more than the rest of a record), the milliseconds each time.
  thread_local time_t second = -1;
  thread_local char text[40] = "1970-01-01T00:00:00.000Z";
  if (now.tv_sec != second) {
    struct tm utc;
    if (gmtime_r(&now.tv_sec, &utc) == nullptr) return "1970-01-01T00:00:00.000Z";
    char whole[96];
    std::snprintf(whole, sizeof whole, "%04d-%02d-%02dT%02d:%02d:%02d.", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (std::strlen(whole) != 20) {  // a year of other than four digits
      std::snprintf(whole + std::strlen(whole), sizeof whole - std::strlen(whole), "%03ldZ", now.tv_nsec / 1000000L);
      return whole;
    }
    std::memcpy(text, whole, 20);
    second = now.tv_sec;
  }
  long ms = now.tv_nsec / 1000000L;
  text[20] = static_cast<char>('0' + ms / 100);
  text[21] = static_cast<char>('0' + ms / 10 % 10);
  text[22] = static_cast<char>('0' + ms % 10);
  text[23] = 'Z';
  return std::string(text, 24);
}

std::string sha256_hex(const unsigned char* bytes, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  static const unsigned char kNothing = 0;
  if (EVP_Digest(size > 0 ? bytes : &kNothing, size, digest, &digest_size, EVP_sha256(), nullptr) != 1) return "";
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(static_cast<std::size_t>(digest_size) * 2);
  for (unsigned int i = 0; i < digest_size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0F];
  }
  return hex;
}

namespace {

// Opens `path` for reading without waiting on the open (a fifo with no
// writer), then with waits as usual; -1 with errno set.
int open_for_reading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    int why = errno;
    ::close(fd);
    errno = why;
    return -1;
  }
  return fd;
}

// Reads `fd` to its end, or until more than `limit` bytes came; false with
// errno set on a read error.
bool read_all(int fd, std::size_t limit, std::string* bytes) {
  char block[4096];
  while (bytes->size() <= limit) {
    std::size_t want = std::min(sizeof block, limit + 1 - bytes->size());
    ssize_t got = ::read(fd, block, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(block, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

bool read_file_bytes(const std::string& path, std::string* bytes, int* error_number) {
  bytes->clear();
  int fd = open_for_reading(path);
  bool ok = fd >= 0 && read_all(fd, bytes->max_size() - 1, bytes);
  int why = errno;
  if (fd >= 0) ::close(fd);
  if (!ok && error_number != nullptr) *error_number = why;
  return ok;
}

FileRead read_regular_file(const std::string& path, std::size_t limit, std::string* bytes, int* error_number) {
  bytes->clear();
  int fd = open_for_reading(path);
  if (fd < 0) {
    *error_number = errno;
    return FileRead::Failed;
  }
  struct stat st;
  FileRead result = FileRead::Read;
  if (fstat(fd, &st) != 0) {
    *error_number = errno;
    result = FileRead::Failed;
  } else if (!S_ISREG(st.st_mode)) {
    result = FileRead::NotRegular;
  } else if (static_cast<unsigned long long>(st.st_size) > limit) {
    result = FileRead::TooLarge;
  } else if (!read_all(fd, limit, bytes)) {
    *error_number = errno;
    result = FileRead::Failed;
  } else if (bytes->size() > limit) {  // it grew while it was read
    result = FileRead::TooLarge;
  }
  ::close(fd);
  if (result != FileRead::Read) bytes->clear();
  return result;
}

std::string station_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

bool read_named_file(const std::string& path, const std::string& what, const std::string& shown, std::size_t limit,
                     std::string* bytes, std::string* error) {
  int why = 0;
  std::string named = "the " + what + " " + shown;
  switch (read_regular_file(path, limit, bytes, &why)) {
    case FileRead::Read:
      return true;
    case FileRead::Failed:
      *error = "cannot read " + named + ": " + std::strerror(why);
      return false;
    case FileRead::NotRegular:
      *error = named + " is not a regular file";
      return false;
    case FileRead::TooLarge:
      *error = named + " is larger than " + std::to_string(limit / (std::size_t{1024} * 1024)) + " MiB (" +
               std::to_string(limit) + " bytes)";
      return false;
  }
  return false;
}
