// A JSON file a run wrote (a report), read for the process tests; a file
// that does not parse fails the test with its text.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "test_files.h"

inline nlohmann::json json_file(const std::string& path) {
  std::string text = read_text(path);
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << path << ":\n" << text;
  return j;
}
