/*
 * Sorts command line words into devices and short forms by asking the file system and looking at
 * the first characters, and finds out whether the rate is to be detected.
 */
#include "device_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "convert.h"
#include "protocol.h"

bool is_character_device(const char* arg, std::string* what) {
  struct stat st {};
  if (stat(arg, &st) != 0) {
    *what = std::strerror(errno);
    return false;
  }
  switch (st.st_mode & S_IFMT) {
    case S_IFCHR: return true;
    case S_IFDIR: *what = "a directory"; break;
    case S_IFREG: *what = "a regular file"; break;
    case S_IFIFO: *what = "a FIFO"; break;
    case S_IFSOCK: *what = "a socket"; break;
    case S_IFBLK: *what = "a block device"; break;
    default: *what = "another kind of file"; break;
  }
  return false;
}

bool is_short_form(const char* arg) {
  return arg[0] == '-' || (arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr);
}

bool asks_for_auto_rate(const std::vector<char*>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const char* arg = args[i];
    // Skips null words and those that are not -b or /b.
    if (arg == nullptr || (arg[0] != '-' && arg[0] != '/') || arg[1] != 'b') continue;
    if (std::strcmp(arg + 2, "auto") == 0) return true;
    long rate = 0;
    // An unsupported rate does not end the search: in "-b9600 -bauto", if 9600 is unsupported,
    // auto wins.
    if (ft_sscanf(arg + 2, "%ld", &rate) == 1 && is_supported_rate(rate)) return false;
  }
  return false;
}
