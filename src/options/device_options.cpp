#include "device_options.h"

#include <sys/stat.h>

#include <cstring>

#include "convert.h"
#include "protocol.h"

bool is_character_device(const char* arg) {
  struct stat st {};
  return stat(arg, &st) == 0 && S_ISCHR(st.st_mode);
}

bool asks_for_auto_rate(const std::vector<char*>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const char* arg = args[i];
    if (arg == nullptr || (arg[0] != '-' && arg[0] != '/') || arg[1] != 'b') continue;
    if (std::strcmp(arg + 2, "auto") == 0) return true;
    long rate = 0;
    if (ft_sscanf(arg + 2, "%ld", &rate) == 1 && is_supported_rate(rate)) return false;
  }
  return false;
}
