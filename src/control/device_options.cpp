/*
 * Tells a device path from other words, sees whether the rate is to be found automatically, and
 * passes the rate that the probe finds on to the link.
 */
#include "device_options.h"

#include <sys/stat.h>

#include <cstring>

#include "convert.h"
#include "menu_keys.h"
#include "rate_probe.h"

bool is_character_device(const char* arg) {
  struct stat st {};
  // stat() follows symbolic links, so a link to a character device counts too.
  return stat(arg, &st) == 0 && S_ISCHR(st.st_mode);
}

bool asks_for_auto_rate(const std::vector<char*>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const char* arg = args[i];
    if (arg == nullptr || (arg[0] != '-' && arg[0] != '/') || arg[1] != 'b') continue;
    if (std::strcmp(arg + 2, "auto") == 0) return true;
    long rate = 0;
    // An unreadable or unsupported rate settles nothing: the scan goes on, and a later -bauto
    // still counts.
    if (ft_sscanf(arg + 2, "%ld", &rate) == 1 && is_supported_rate(rate)) return false;
  }
  return false;
}

bool find_handset_rate(PORT* port, const std::string& path, std::string* error) {
  long found = probe_rate(port, kVerifyRow.first_command());
  if (found == 0) {
    *error = "no answer from the handset on " + path + " at 19200, 38400, 57600 or 115200 baud";
    return false;
  }
  // The probe left the port at the rate found; the link makes it the rate in
  // force and announces it.
  if (!link_switch_rate(port, found)) {
    *error = "cannot keep " + path + " at " + std::to_string(found) + " baud: " + port_last_error(port);
    return false;
  }
  return true;
}
