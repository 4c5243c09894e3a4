// Fixture for the data file tests: a fresh temporary directory for every
// test and a fixed header time (Thu Feb 25 17:01:00 1999 UTC); files are
// read, written and compared with the helpers of test_files.h.
#pragma once

#include <stdlib.h>

#include <ctime>
#include <string>
#include <vector>

#include "files.h"
#include "fixture.h"
#include "test_files.h"

class FilesTest : public FtTest {
 protected:
  static constexpr std::time_t kStamp = 919962060;  // Thu Feb 25 17:01:00 1999 UTC

  void SetUp() override {
    FtTest::SetUp();
    setenv("TZ", "UTC0", 1);
    tzset();
    file_time_hook = []() -> std::time_t { return kStamp; };
  }

  std::string path(const std::string& name) const { return dir.file(name); }

  TempDir dir;
};
