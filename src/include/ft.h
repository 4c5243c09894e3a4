// ft: shared types, limits and globals of the factory test console.
//
// Every module includes this header. It holds the integer typedefs, the code
// types of the handset protocol, the menu states and the few globals that the
// modules share (the open port, the link rate, the pending rate change, the
// clock/alarm selector and the last file name typed at a writer prompt).
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::uint8_t UINT8;
typedef std::int8_t INT8;
typedef std::uint16_t UINT16;
typedef std::int16_t INT16;
typedef std::uint32_t UINT32;
typedef std::int32_t INT32;
typedef std::uint8_t BOOL;

typedef UINT8 COMMAND_T;  // command code, 0x00 to 0x5A defined
typedef UINT8 ERROR_T;    // error code, 0x00 to 0x38 defined, 0 = success
typedef UINT16 LENGTH_T;  // payload or data length in bytes

enum MENU_STATE_T {
  TOP_MENU = 0,
  RF_MENU = 1,
  MMI_MENU = 2,
  NVR_MENU = 3,
  AUDIO_MENU = 4,
  MISC_MENU = 5,
  QUIT = 6,
};

// Sizes of the buffers that the modules own.
constexpr std::size_t DATA_AREA_SIZE = 5000;     // one downlink packet's data
constexpr std::size_t UPLINK_FRAME_SIZE = 5028;  // one uplink frame
constexpr std::size_t KEY_BUFFER_SIZE = 100;     // one typed line
constexpr std::size_t FILENAME_SIZE = 100;       // the file name buffer

class PORT;

extern PORT* com_ptr;            // the open serial port
extern INT32 baud_rate;          // current link rate, shown in every banner
extern INT32 desired_baud_rate;  // rate requested by the last valid 0x1C entry
extern INT16 global_int;         // 0 = clock read pending, 1 = alarm read
extern char filename[FILENAME_SIZE];  // name typed at the last writer prompt

// Resets every global to its start-of-program value (tests run many
// programs in one process).
void reset_globals();
