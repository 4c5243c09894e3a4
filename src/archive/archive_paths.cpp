#include "archive_paths.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace {

std::string data_home() {
  const char* xdg = getenv("XDG_DATA_HOME");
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
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) {
    *error = parent.string() + ": " + ec.message();
    return false;
  }
  return true;
}
