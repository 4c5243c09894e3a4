/*
 * Completes a partly typed file name: the text is split at its last slash, that directory is
 * searched for names beginning with the rest, and what they agree on becomes the addition. Unless
 * this settles on one name, the sorted matches are returned as choices as well.
 */
#include "console_complete.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "console_text.h"

namespace {

std::size_t common_length(const std::string& a, const std::string& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FileCompletion complete_file_name(const std::string& typed) {
  FileCompletion result;
  std::size_t slash = typed.rfind('/');
  std::string dir = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
  std::string prefix = slash == std::string::npos ? typed : typed.substr(slash + 1);

  std::vector<std::string> names;
  if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name[0] == '.' && (prefix.empty() || prefix[0] != '.')) continue;
      if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    closedir(d);
  }
  if (names.empty()) return result;
  std::sort(names.begin(), names.end());

  std::size_t agreed = names[0].size();
  // Comparing each name with the first is enough. For "rep" typed and report1 and report2 found,
  // agreed is 6 and the addition "ort".
  for (const std::string& name : names) agreed = std::min(agreed, common_length(names[0], name));
  result.addition = names[0].substr(prefix.size(), agreed - prefix.size());
  // Names agree byte by byte; the addition ends before the first unit that
  // a file name may not hold, so a character the names only begin alike
  // (é and è) is not added by half.
  for (std::size_t i = 0; i < result.addition.size();) {
    TextUnit unit = text_unit(result.addition, i);
    if (!line_may_hold(unit, true)) {
      result.addition.resize(i);
      break;
    }
    i += unit.size;
  }
  // An addition cut short above does not count as single, so no slash follows half a name and the
  // full name is shown as a choice.
  bool single = names.size() == 1 && result.addition.size() == agreed - prefix.size();
  for (std::string& name : names) {
    if (is_directory(dir + name)) name += '/';
  }
  // A lone directory src completes "sr" with "c/", and "src" with just the slash.
  if (single && names[0].back() == '/') result.addition += '/';
  if (single && !result.addition.empty()) return result;
  result.choices = std::move(names);
  return result;
}
