// Data files written by the tests themselves, in the layout the readers
// take: a calibration data file from two halves, and battery calibration
// and MMI record files from their bytes.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ft.h"

namespace data_files {

inline std::string word_text(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

// Title, half (0 or 1), offset, words (0: an 8-byte text), value lines.
struct Section {
  const char* title;
  int half;
  int offset;
  int words;
  int lines;
};

const Section kSections[] = {
    {"Radio Name", 0, 0, 0, 1},
    {"VCXO Polynomial", 0, 8, 6, 1},
    {"AGC Gain Table", 0, 20, 68, 17},
    {"IP2 Parameters GSM900", 0, 156, 2, 1},
    {"IP2 Parameters DCS1800", 0, 160, 2, 1},
    {"IP2 Parameters PCS1900", 0, 164, 2, 1},
    {"TxIQ Offset and Gain", 0, 168, 2, 1},
    {"Tx Power Control Parameters GSM900", 0, 172, 18, 1},
    {"Tx Power Control Parameters DCS1800", 0, 208, 18, 1},
    {"Tx Power Control Parameters PCS1900", 1, 0, 18, 1},
    {"Backoff Parameters GSM900", 1, 36, 6, 1},
    {"Backoff Parameters DCS1800", 1, 48, 6, 1},
    {"Backoff Parameters PCS1900", 1, 60, 6, 1},
    {"Battery Voltage and Temperature Caps", 1, 72, 4, 1},
    {"AutoCal Host Version", 1, 80, 0, 1},
    {"Tx Power Ripple Compensation Parameters GSM900", 1, 88, 13, 1},
    {"Tx Power Ripple Compensation Parameters DCS1800", 1, 114, 13, 1},
    {"Tx Power Ripple Compensation Parameters PCS1900", 1, 140, 13, 1},
    {"Rx Gain Ripple Compensation Parameters GSM900", 1, 166, 13, 1},
    {"Rx Gain Ripple Compensation Parameters DCS1800", 1, 192, 13, 1},
    {"Rx Gain Ripple Compensation Parameters PCS1900", 1, 218, 13, 1},
    {"BandGap Tuning Parameters", 1, 244, 1, 1},
};

// The text of a complete calibration data file holding the two halves
// (244 and 246 bytes; text fields of at most 7 characters, zero-filled).
inline std::string calibration_file_text(const std::vector<UINT8>& first, const std::vector<UINT8>& second) {
  std::string text = "! ------------------------------------------------------------------\n"
                     "! EEPROM calibration data file (test)\n"
                     "! Created by FT utility on Mon Jan  1 00:00:00 2024\n"
                     "! ------------------------------------------------------------------\n";
  for (const Section& s : kSections) {
    const std::vector<UINT8>& half = s.half == 0 ? first : second;
    text += "\n" + std::string(s.title) + "\n";
    if (s.words == 0) {
      text += std::string(reinterpret_cast<const char*>(&half[s.offset])) + "\n";
      continue;
    }
    int per_line = s.words / s.lines;
    for (int w = 0; w < s.words; ++w) {
      int at = s.offset + 2 * w;
      text += word_text(half[at] | (half[at + 1] << 8u));
      text += (w + 1) % per_line == 0 ? "\n" : " ";
    }
  }
  return text + "\n";
}

inline std::string battery_file_text(const std::vector<UINT8>& bytes) {
  std::string text = "! ------------------------------------------------------------------\n"
                     "! NVM battery calibration data file (batt.txt)\n"
                     "! Created by FT utility on Mon Jan  1 00:00:00 2024\n"
                     "! ------------------------------------------------------------------\n"
                     "\nRadio Name\nbatt.txt\n\nBattery calibration data\n";
  for (UINT8 b : bytes) text += word_text(b) + "\n";
  return text + "\n";
}

inline std::string mmi_file_text(const std::vector<UINT8>& bytes) {
  std::string text = "! ------------------------------------------------------------------\n"
                     "! MMI large record data file (mmi.txt)\n"
                     "! Created by FT utility on Mon Jan  1 00:00:00 2024\n"
                     "! ------------------------------------------------------------------\n"
                     "\nData\n";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char value[8];
    std::snprintf(value, sizeof value, "0x%02X ", bytes[i]);
    text += value;
    if (i % 10 == 9 || i + 1 == bytes.size()) text += "\n";
  }
  return text;
}

// Files in the temporary directory, removed when this goes out of scope.
// Names carry the process and the test, so tests run in parallel never
// share one.
class TempFiles {
 public:
  TempFiles() = default;
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles() {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }

  // Writes `text` under `name`; returns the file's path.
  std::string write(const std::string& name, const std::string& text) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = ::testing::TempDir() + "ft_" + std::to_string(getpid()) + "_" +
                       (test != nullptr ? test->name() : "none") + "_" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    paths_.push_back(path);
    return path;
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace data_files
