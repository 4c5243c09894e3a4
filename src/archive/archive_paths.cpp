/*
 * Decides where the archive and its spool lie, and makes their folders and files accessible to
 * their owner alone. The path functions only work out names from the options and the environment;
 * the other three touch the file system and, on failure, return false with the path and the
 * system's reason in error.
 */
#include "archive_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace {

std::string data_home() {
  const char* xdg = getenv("XDG_DATA_HOME");
  // A relative value is passed over, since the path would change with the working directory.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share";
}

}  // namespace

std::string default_archive_path() { return data_home() + "/ft/results.db"; }

std::string default_spool_path() { return data_home() + "/ft/spool.db"; }

std::string chosen_archive(const std::string& option, bool disabled) {
  if (disabled) return "";
  if (!option.empty()) return option;
  const char* env = getenv("FT_DB");
  if (env != nullptr && env[0] != '\0') return env;
  return default_archive_path();
}

bool make_parent_directory(const std::string& path, std::string* error) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return true;
  // Each folder made here is its owner's alone; folders already there keep
  // their modes.
  std::filesystem::path made;
  for (const std::filesystem::path& part : parent) {
    made /= part;
    // EEXIST also comes back when a plain file holds the name, so the directory test after the
    // loop settles whether the parent can be used.
    if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = made.string() + ": " + strerror(errno);
      return false;
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(parent, ec)) {
    *error = parent.string() + ": " + (ec ? ec.message() : std::string("not a directory"));
    return false;
  }
  return true;
}

bool create_private_file(const std::string& path, std::string* error) {
  // O_EXCL makes the test and the creation one step, and a new file has the narrow mode from the
  // start.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno == EEXIST) return true;
  *error = path + ": " + strerror(errno);
  return false;
}

bool keep_private(const std::string& path, std::string* error) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string file = path + suffix;
    struct stat st {};
    // A mode of 0644 has 044 set for others, so chmod turns it into 0600; missing files and those
    // that are not regular are skipped.
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) continue;
    if (chmod(file.c_str(), st.st_mode & 0700) != 0) {
      *error = file + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}
