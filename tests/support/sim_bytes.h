// Byte helpers for the simulated handset's tests: hex text both ways, and
// uplink frames built by the program's own framer.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ft.h"
#include "parse.h"

using Bytes = std::vector<UINT8>;

inline Bytes hex_bytes(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<UINT8>(std::stoul(byte, nullptr, 16)));
  return out;
}

inline std::string hex_text(const Bytes& bytes) {
  std::string s;
  char b[4];
  for (UINT8 c : bytes) {
    std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", c);
    s += b;
  }
  return s;
}

inline Bytes uplink_frame(COMMAND_T command, const Bytes& payload = {}) {
  Bytes frame(UPLINK_FRAME_SIZE);
  unsigned n = build_uplink_frame(command, payload.data(), static_cast<LENGTH_T>(payload.size()), frame.data());
  frame.resize(n);
  return frame;
}
