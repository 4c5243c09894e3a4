// Key tables of the sub-menus, and the routine that runs one row.
//
// How it works: each sub-menu describes its keys as rows of a MenuKey table.
// A row prints its lead line, asks for one typed line if it has a prompt and
// converts it into 16-bit fields, prints its announcement, builds the payload
// and sends the command, then, for a few keys, a second packet. A field that
// the typed line does not supply is 0; the conversion count is not used to
// refuse anything. Builders that need more from the operator (a second number,
// a file, a date) ask for it themselves; a builder that fails has reported why
// and nothing is sent. Keys that do more than that are procedures of their own.
//
//   handle_sub_menu_key   uplink header, '0' back to the main menu, a row or
//                         procedure of the table, otherwise the menu again
//   run_menu_key          one row: lead, input, announcement, packets
//   words<N>, low_byte, fixed_byte<V>   builders that several tables share
//   put_word              one 16-bit field, least significant byte first
//   read_number           prompt, typed line, "%d"; 0 when it has no number
//   pause_between_packets the short pause between two packets of one key
#pragma once

#include <cstddef>

#include "ft.h"

// How a row's typed line becomes the 16-bit fields of its payload.
enum class Conversion {
  NONE,     // nothing is typed
  TEXT,     // the line itself; no conversion
  DEC,      // "%d": one signed number
  HEX,      // "%x %x ...": hexadecimal words in the order typed, up to MAX_FIELDS
  HEX_DEC,  // "%x %d": a hexadecimal word, then a signed number
};

constexpr std::size_t MAX_FIELDS = 6;
constexpr std::size_t PAYLOAD_SIZE = UPLINK_FRAME_SIZE;  // the largest store payload fits

struct TypedInput {
  char line[KEY_BUFFER_SIZE];  // the typed line ("" when nothing was typed)
  UINT16 fields[MAX_FIELDS];   // converted fields, 0 where the line gave none
};

struct Payload {
  UINT8 bytes[PAYLOAD_SIZE];
  LENGTH_T length;
};

// Builds a payload; false means send nothing (the builder has said why).
using PayloadBuilder = bool (*)(const TypedInput& input, Payload& payload);

// A second packet sent by the same key, from the same typed input.
struct FollowUp {
  COMMAND_T command;
  PayloadBuilder build;  // nullptr: no payload
  bool pause_before;
};

struct MenuKey {
  char key;
  const char* lead;          // printed first (nullptr: nothing)
  const char* prompt;        // one line is read after it (nullptr: none)
  Conversion conversion;     // of that line
  const char* announcement;  // printed after the input, before sending
  COMMAND_T command;
  PayloadBuilder build;      // nullptr: no payload
  const FollowUp* then;      // nullptr: one packet
};

// A key that runs a procedure of its own instead of a row.
struct KeyProcedure {
  char key;
  void (*run)();
};

struct SubMenu {
  MENU_STATE_T state;
  void (*display)();
  const MenuKey* keys;
  std::size_t key_count;
  const KeyProcedure* procedures;
  std::size_t procedure_count;
};

MENU_STATE_T handle_sub_menu_key(const SubMenu& menu, signed char keypress);
void run_menu_key(const MenuKey& row);

void put_word(UINT8* at, UINT16 value);
INT16 read_number(const char* prompt);
void pause_between_packets();
// What the pause does: the real 30 ms wait unless set (the fuzz targets, where
// time does not matter, make it nothing). nullptr restores the real wait.
using packet_pause_fn = void (*)();
void set_packet_pause(packet_pause_fn pause);
// Reads a calibration data file and sends its two upload payloads as 0x1D
// packets, with the short pause between them when `pause` is set.
void send_calibration_upload(bool pause);

// The first N fields as 16-bit words.
template <std::size_t N>
bool words(const TypedInput& input, Payload& payload) {
  static_assert(N <= MAX_FIELDS, "more words than fields");
  for (std::size_t i = 0; i < N; ++i) put_word(payload.bytes + 2 * i, input.fields[i]);
  payload.length = static_cast<LENGTH_T>(2 * N);
  return true;
}

// One byte: the low 8 bits of the first field.
bool low_byte(const TypedInput& input, Payload& payload);

// One constant byte.
template <UINT8 V>
bool fixed_byte(const TypedInput&, Payload& payload) {
  payload.bytes[0] = V;
  payload.length = 1;
  return true;
}
