#include "run_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool names_directory(const std::string& path) { return !path.empty() && (path.back() == '/' || is_directory(path)); }

std::string short_name(const std::string& device) {
  std::string s = device.compare(0, 5, "/dev/") == 0 ? device.substr(5) : device;
  std::string out;
  for (char c : s) {
    if (c != '/') out += c;
  }
  return out.empty() ? "device" : out;
}

std::string in_directory(const std::string& dir, const std::string& name) {
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string log_for(const std::string& log, const std::string& device) {
  if (log.empty()) return log;
  std::string name = short_name(device);
  if (names_directory(log)) return in_directory(log, name + ".log");
  std::size_t slash = log.rfind('/');
  std::size_t dot = log.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
    return log + "-" + name;
  }
  return log.substr(0, dot) + "-" + name + log.substr(dot);
}

std::string report_for(const std::string& report, const std::string& device) {
  if (report.empty() || !names_directory(report)) return report;
  return in_directory(report, short_name(device) + ".json");
}

bool make_directory(const std::string& path, std::string* error) {
  if (is_directory(path)) return true;
  if (mkdir(path.c_str(), 0755) == 0) return true;
  *error = path + ": " + std::strerror(errno);
  return false;
}
