// A run's JSON report read back, and the digest a report gives a file, for
// the tests that check what a run recorded.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "record_util.h"
#include "test_files.h"

// The JSON at `path`; a file that does not parse fails the test.
inline nlohmann::json read_json(const std::string& path) {
  std::string text = read_text(path);
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << path << ":\n" << text;
  return j;
}

// The SHA-256 of the file's bytes, as the report writes it.
inline std::string file_sha256(const std::string& path) {
  std::string bytes = read_text(path);
  return sha256_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
