// Fixture for the data file tests: a fresh temporary directory for every
// test, a fixed header time (Thu Feb 25 17:01:00 1999 UTC), and helpers to
// read, write and compare files.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "fixture.h"

// The text with `from` replaced by `to` once; fails the test when absent.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no '" << from << "' in the text";
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class FilesTest : public FtTest {
 protected:
  static constexpr std::time_t kStamp = 919962060;  // Thu Feb 25 17:01:00 1999 UTC

  void SetUp() override {
    FtTest::SetUp();
    char pattern[] = "/tmp/ft_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("TZ", "UTC0", 1);
    tzset();
    set_file_time_source([]() -> std::time_t { return kStamp; });
  }

  void TearDown() override {
    set_file_time_source(nullptr);
    std::filesystem::remove_all(dir_);
    FtTest::TearDown();
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  static std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static void write(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
  }

  // A golden file with every "@FILE@" replaced by the name typed.
  static std::string golden(const std::string& name, const std::string& typed) {
    std::string text = read(std::string(FT_TEST_DATA) + "/" + name);
    for (std::size_t at = text.find("@FILE@"); at != std::string::npos; at = text.find("@FILE@", at + typed.size())) {
      text.replace(at, 6, typed);
    }
    return text;
  }

  // Names in the test directory, sorted (hidden ones included).
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};
