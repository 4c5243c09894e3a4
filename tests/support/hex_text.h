// Bytes as the tests write them: hex text such as "02 0F 01 01 EC", both
// ways. Every test that states bytes in hex, the console's and the simulated
// handset's, reads and prints them here.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"
#include "protocol.h"

using Bytes = std::vector<UINT8>;

// The bytes of `text`: words of one or two hex digits between white space.
// Anything else is a mistake in the test and throws, so the test fails.
inline Bytes hex_bytes(const std::string& text) {
  Bytes out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ' || text[at] == '\n' || text[at] == '\t') {
      ++at;
      continue;
    }
    int value = 0;
    std::size_t digits = 0;
    for (; at < text.size() && hex_digit_value(text[at]) >= 0; ++at, ++digits) {
      value = value * 16 + hex_digit_value(text[at]);
    }
    bool ends = at == text.size() || text[at] == ' ' || text[at] == '\n' || text[at] == '\t';
    if (digits == 0 || digits > 2 || !ends) throw std::invalid_argument("not hex bytes: '" + text + "'");
    out.push_back(static_cast<UINT8>(value));
  }
  return out;
}

// "02 0F 01 01 EC": two upper-case digits a byte, one space between.
inline std::string hex_text(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 3);
  for (UINT8 b : bytes) {
    if (!s.empty()) s += ' ';
    s += kDigits[b >> 4];
    s += kDigits[b & 0x0F];
  }
  return s;
}
