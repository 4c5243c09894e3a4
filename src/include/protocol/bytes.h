// Bytes of the protocol: little-endian numbers in payloads and records, the
// value of a hexadecimal digit, the monotonic clock on which byte time-outs
// are measured, and how long a write waits for a reader that takes nothing.
//
//   put_le16 / get_le16 / get_le32   a number at a byte position, least significant byte first
//   hex_digit_value                  0..15 for a hex digit, -1 for any other character
//   monotonic_ms                     milliseconds on CLOCK_MONOTONIC
//   realtime_ns                      nanoseconds on CLOCK_REALTIME, the time records carry
//   write_all                        every byte to a descriptor, through interrupted writes
//   kWriteStallMs                    how long a write to the device or the session log goes
//                                    on while nothing is taken, before it gives up
//   write_stall_from_environment     that, or for the process tests FT_TEST_WRITE_STALL_MS
//   seconds_text                     milliseconds as seconds with the decimals they need: "10", "0.25"
#pragma once

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol.h"

inline void put_le16(UINT8* at, unsigned value) {
  at[0] = static_cast<UINT8>(value & 0xFF);
  at[1] = static_cast<UINT8>((value >> 8) & 0xFF);
}

inline UINT16 get_le16(const UINT8* at) { return static_cast<UINT16>(at[0] | (at[1] << 8)); }

inline UINT32 get_le32(const UINT8* at) {
  return static_cast<UINT32>(get_le16(at)) | (static_cast<UINT32>(get_le16(at + 2)) << 16);
}

inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline long monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000L + ts.tv_nsec / 1000000L;
}

inline std::int64_t realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Writes all `size` bytes to `fd`, again after a write a signal interrupted;
// false at the first write that fails or takes nothing (errno says why).
inline bool write_all(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t w = ::write(fd, at + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

constexpr long kWriteStallMs = 10000;

// kWriteStallMs, or the milliseconds in FT_TEST_WRITE_STALL_MS (1 up to
// kWriteStallMs; anything else there is ignored). Only the process tests set
// it: they run the real program against a pty or a pipe that takes nothing,
// and cannot wait 10 s for each write it gives up.
inline long write_stall_from_environment() {
  const char* text = std::getenv("FT_TEST_WRITE_STALL_MS");
  if (text == nullptr || *text < '0' || *text > '9') return kWriteStallMs;
  errno = 0;
  char* end = nullptr;
  long ms = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || ms < 1 || ms > kWriteStallMs) return kWriteStallMs;
  return ms;
}

// `ms` (0 or more) as seconds: "10", "0.25", "1.5".
inline std::string seconds_text(long ms) {
  std::string seconds = std::to_string(ms / 1000);
  long part = ms % 1000;
  if (part > 0) {
    std::string digits = std::to_string(1000 + part).substr(1);  // three digits, leading zeros kept
    digits.erase(digits.find_last_not_of('0') + 1);
    seconds += "." + digits;
  }
  return seconds;
}
