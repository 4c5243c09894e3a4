// Files of one test: a directory of its own, removed with everything in it,
// whole files read and written, and the golden files of tests/data.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

// The names of the entries of the directory `path`, sorted; none when it
// cannot be read.
inline std::vector<std::string> directory_entries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/ft-test-XXXXXX";
    if (mkdtemp(t) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    path_ = t;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted (hidden ones included).
  std::vector<std::string> entries() const { return directory_entries(path_); }

 private:
  std::string path_;
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A golden file of tests/data with every "@FILE@" replaced by `typed`, the
// name typed at the prompt (the writers put it in the header).
inline std::string golden_file(const std::string& name, const std::string& typed) {
  std::string text = read_text(std::string(FT_TEST_DATA) + "/" + name);
  for (std::size_t at = text.find("@FILE@"); at != std::string::npos; at = text.find("@FILE@", at + typed.size())) {
    text.replace(at, 6, typed);
  }
  return text;
}

// The text with `from` replaced by `to` once; fails the test when absent.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no '" << from << "' in the text";
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}
