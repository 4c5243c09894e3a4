/*
 * Makes one report or log path per handset out of a single --report or --log value: a name inside
 * a directory, a suffix before the extension, or a pattern with its expansions filled in. The
 * names come from device paths through short_name, and values read from a handset pass through
 * file_name_part before they enter a path. report_named refuses nothing itself, so
 * check_report_pattern has to accept a pattern first. Device comparison and directory making ask
 * the file system at each call, and no state is kept between calls.
 */
#include "run_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "sequence.h"

namespace {

// stat() follows links, so a link to a directory counts as one; a path that cannot be examined
// counts as none.
bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `path` with "-suffix" before its extension ("run.log" -> "run-pts5.log";
// "run" -> "run-pts5", ".log" -> ".log-pts5").
std::string with_suffix(const std::string& path, const std::string& suffix) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // A dot in a directory's name ("out.d/run") or at the start of the file name begins no
  // extension. Without a slash, npos + 1 wraps to 0, so the last test covers a bare ".log" as
  // well.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
    return path + "-" + suffix;
  }
  return path.substr(0, dot) + "-" + suffix + path.substr(dot);
}

// `names` with no two alike: a name that an earlier one has taken gets
// numbered(name, 2), numbered(name, 3), ...; a numbered name is never one
// that another wants as it is.
std::vector<std::string> made_distinct(const std::vector<std::string>& names,
                                       std::string (*numbered)(const std::string&, int)) {
  std::set<std::string> wanted(names.begin(), names.end()), taken;
  std::vector<std::string> out;
  for (const std::string& base : names) {
    std::string name = base;
    // For a, a, a-2 the second "a" tries "a-2", finds that the third name wants it, and becomes
    // "a-3"; the third then keeps "a-2". Looking only at names already taken would have pushed the
    // third off its own name.
    for (int n = 2; taken.count(name) != 0 || (name != base && wanted.count(name) != 0); ++n) {
      name = numbered(base, n);
    }
    taken.insert(name);
    out.push_back(name);
  }
  return out;
}

// An expansion's value as a part of a file name.
std::string file_name_part(const std::string& value) {
  std::string out;
  for (char c : value) {
    // Plain ranges keep the result independent of the locale. Each byte is judged alone, so a
    // character of two UTF-8 bytes becomes two underscores.
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '+' || c == '-';
    out += kept ? c : '_';
  }
  // Changing the first dot is enough: ".." becomes "_.", and no slash is left to make a path of
  // the rest.
  if (!out.empty() && out[0] == '.') out[0] = '_';
  return out;
}

}  // namespace

bool names_directory(const std::string& path) { return !path.empty() && (path.back() == '/' || is_directory(path)); }

std::string short_name(const std::string& device) {
  std::string s = device.compare(0, 5, "/dev/") == 0 ? device.substr(5) : device;
  std::string out;
  for (char c : s) {
    if (c != '/') out += c;
  }
  // "/dev/" or an empty device leaves nothing, and a path built from an empty name would be a bare
  // ".log" or ".json".
  return out.empty() ? "device" : out;
}

// `dir` must not be empty, since back() is called on it; callers here have asked names_directory
// first, which is false for "".
std::string in_directory(const std::string& dir, const std::string& name) {
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::vector<std::string> distinct_short_names(const std::vector<std::string>& devices) {
  std::vector<std::string> names;
  for (const std::string& d : devices) names.push_back(short_name(d));
  return made_distinct(names, [](const std::string& name, int n) { return name + "-" + std::to_string(n); });
}

std::string log_for(const std::string& log, const std::string& device) { return log_named(log, short_name(device)); }

std::string log_named(const std::string& log, const std::string& name) {
  // An empty value stays empty, so that no log is asked for by accident.
  if (log.empty()) return log;
  if (names_directory(log)) return in_directory(log, name + ".log");
  return with_suffix(log, name);
}

std::string report_for(const std::string& report, const std::string& device) {
  if (report.empty() || !names_directory(report)) return report;
  return in_directory(report, short_name(device) + ".json");
}

bool is_report_pattern(const std::string& report) { return report.find('{') != std::string::npos; }

bool check_report_pattern(const std::string& pattern, bool several_handsets, std::string* error) {
  std::string why;
  // Only the run's own names are known here; variables set in a sequence cannot name a report.
  if (!check_expansions(pattern, &why)) {
    *error = "--report " + pattern + ": " + why;
    return false;
  }
  std::size_t slash = pattern.rfind('/');
  // The first '{' before the last '/' means an expansion in a directory: "out/{date}/x.json" has
  // them at 4 and 10 and is refused.
  if (slash != std::string::npos && pattern.find('{') < slash) {
    *error = "--report " + pattern + ": the expansions make the file's name, not a directory's";
    return false;
  }
  std::string name = pattern.substr(slash == std::string::npos ? 0 : slash + 1);
  if (several_handsets && name.find("{imei}") == std::string::npos && name.find("{serial}") == std::string::npos &&
      name.find("{device}") == std::string::npos) {
    *error = "--report " + pattern + ": with several handsets the name needs {imei}, {serial} or {device}, " +
             "or --report must name a directory (end it with '/')";
    return false;
  }
  return true;
}

std::string pattern_directory(const std::string& pattern) {
  std::size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at 0 is the root directory itself; cutting before it would leave an empty name.
  return slash == 0 ? "/" : pattern.substr(0, slash);
}

bool run_start_parts(const std::string& start, std::string* date, std::string* time) {
  // Only the length and the 'T' are tested. The digits are then taken by position (hours at 11,
  // minutes at 14, seconds at 17), which is why report_named still filters both parts.
  if (start.size() < 19 || start[10] != 'T') return false;
  *date = start.substr(0, 10);
  *time = start.substr(11, 2) + start.substr(14, 2) + start.substr(17, 2);
  return true;
}

std::string report_named(const std::string& pattern, const ReportNaming& naming) {
  Expansions e;
  e.device = file_name_part(naming.device);
  e.imei = naming.imei.empty() ? e.device : file_name_part(naming.imei);
  e.serial = naming.serial.empty() ? e.device : file_name_part(naming.serial);
  if (run_start_parts(naming.start, &e.date, &e.time)) {
    e.date = file_name_part(e.date);
    e.time = file_name_part(e.time);
  }
  std::size_t slash = pattern.rfind('/');
  std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  // Only the file name is expanded; the directory part is copied as given.
  return pattern.substr(0, name_at) + expand_text(pattern.substr(name_at), e);
}

std::vector<std::string> distinct_paths(const std::vector<std::string>& paths) {
  return made_distinct(paths, [](const std::string& path, int n) { return with_suffix(path, std::to_string(n)); });
}

bool same_device(const std::string& a, const std::string& b) {
  char ra[PATH_MAX], rb[PATH_MAX];
  if (realpath(a.c_str(), ra) != nullptr && realpath(b.c_str(), rb) != nullptr && std::strcmp(ra, rb) == 0) return true;
  struct stat sa {}, sb {};
  // When either path cannot be examined there is no device number to compare, and only the same
  // text counts as the same device.
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return a == b;
  bool node_a = S_ISCHR(sa.st_mode) || S_ISBLK(sa.st_mode), node_b = S_ISCHR(sb.st_mode) || S_ISBLK(sb.st_mode);
  // Device nodes are compared by kind and device number, as two nodes of one device have different
  // inodes. A node and a plain file are never the same.
  if (node_a || node_b) {
    return node_a && node_b && (sa.st_mode & S_IFMT) == (sb.st_mode & S_IFMT) && sa.st_rdev == sb.st_rdev;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool make_directory(const std::string& path, std::string* error) {
  if (is_directory(path)) return true;
  // Makes one level only: the parent directory must exist already.
  if (mkdir(path.c_str(), 0755) == 0) return true;
  *error = path + ": " + std::strerror(errno);
  return false;
}
