// Bytes of the protocol: little-endian numbers in payloads and records, the
// value of a hexadecimal digit, and the monotonic clock on which byte
// time-outs are measured.
//
//   put_le16 / get_le16 / get_le32   a number at a byte position, least significant byte first
//   hex_digit_value                  0..15 for a hex digit, -1 for any other character
//   monotonic_ms                     milliseconds on CLOCK_MONOTONIC
//   write_all                        every byte to a descriptor, through interrupted writes
#pragma once

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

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
