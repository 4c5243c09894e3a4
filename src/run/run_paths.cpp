#include "run_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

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

std::vector<std::string> distinct_short_names(const std::vector<std::string>& devices) {
  std::set<std::string> wanted, taken;
  for (const std::string& d : devices) wanted.insert(short_name(d));
  std::vector<std::string> names;
  for (const std::string& d : devices) {
    std::string base = short_name(d), name = base;
    // A name with a number is never one that another device wants as it is.
    for (int n = 2; taken.count(name) != 0 || (name != base && wanted.count(name) != 0); ++n) {
      name = base + "-" + std::to_string(n);
    }
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

std::string log_for(const std::string& log, const std::string& device) { return log_named(log, short_name(device)); }

std::string log_named(const std::string& log, const std::string& name) {
  if (log.empty()) return log;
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

bool same_device(const std::string& a, const std::string& b) {
  char ra[PATH_MAX], rb[PATH_MAX];
  if (realpath(a.c_str(), ra) != nullptr && realpath(b.c_str(), rb) != nullptr && std::strcmp(ra, rb) == 0) return true;
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return a == b;
  bool node_a = S_ISCHR(sa.st_mode) || S_ISBLK(sa.st_mode), node_b = S_ISCHR(sb.st_mode) || S_ISBLK(sb.st_mode);
  if (node_a || node_b) {
    return node_a && node_b && (sa.st_mode & S_IFMT) == (sb.st_mode & S_IFMT) && sa.st_rdev == sb.st_rdev;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool make_directory(const std::string& path, std::string* error) {
  if (is_directory(path)) return true;
  if (mkdir(path.c_str(), 0755) == 0) return true;
  *error = path + ": " + std::strerror(errno);
  return false;
}
