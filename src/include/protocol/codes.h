// The handset protocol's code catalogue: command descriptions, error texts,
// keypad key names and month names. Index only within the counts below.
#pragma once

#include "protocol.h"

constexpr int COMMAND_COUNT = 0x5B;     // 0x00 .. 0x5A
constexpr int ERROR_COUNT = 0x39;       // 0x00 .. 0x38
constexpr int KEY_LOOKUP_COUNT = 46;
constexpr int MONTH_COUNT = 13;         // 0 is the empty name

constexpr COMMAND_T LAST_COMMAND = 0x5A;
constexpr ERROR_T LAST_ERROR = 0x38;

struct key_lookup_entry {
  const char* string;
  UINT8 code;
};

extern const char* const command_description[COMMAND_COUNT];
extern const char* const error_message[ERROR_COUNT];
extern const key_lookup_entry key_lookup[KEY_LOOKUP_COUNT];
extern const char* const month_lookup[MONTH_COUNT];

// The description of command `code`, or `unknown` outside the catalogue.
inline const char* command_text(int code, const char* unknown) {
  return code >= 0 && code < COMMAND_COUNT ? command_description[code] : unknown;
}
// The message of error `code`, or `unknown` outside the catalogue.
inline const char* error_text(int code, const char* unknown) {
  return code >= 0 && code < ERROR_COUNT ? error_message[code] : unknown;
}
