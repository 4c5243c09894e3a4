// ft: shared types, limits and globals of the factory test console.
//
// Every module includes this header. It holds the protocol's types and facts
// (protocol.h), the menu states, the sizes of the buffers that the modules
// own, and the few globals that the modules share (the open port, the link
// rate, the pending rate change, the clock/alarm selector and the last file
// name typed at a writer prompt), with the two seams that tests replace.
#pragma once

#include <cstddef>
#include <ctime>

#include "protocol.h"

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
constexpr std::size_t KEY_BUFFER_SIZE = 100;  // one typed line
constexpr std::size_t FILENAME_SIZE = 100;    // the file name buffer

// The release line of the main menu banner, also shown by --version.
constexpr char VERSION_LINE[] = "(Version 2.24 Korvalin TELM : Feb 26 2003)\n";

class PORT;

extern PORT* com_ptr;            // the open serial port
extern INT32 baud_rate;          // current link rate, shown in every banner
extern INT32 desired_baud_rate;  // rate requested by the last valid 0x1C entry
extern INT16 global_int;         // 0 = clock read pending, 1 = alarm read
extern char filename[FILENAME_SIZE];  // name typed at the last writer prompt
// The file the first half of the current calibration download made, the
// only one its second half may go to ("" for none), and whether another
// data file was saved since that first half (which ended its claim).
extern char calibration_file[FILENAME_SIZE];
extern bool calibration_file_superseded;

// Seams for the tests and fuzz targets; nullptr is the real behaviour.
using packet_pause_fn = void (*)();
using file_time_fn = std::time_t (*)();
extern packet_pause_fn packet_pause_hook;  // the 30 ms pause between two packets of one key
extern file_time_fn file_time_hook;        // the time stamped into data file headers

// Resets every global above, seams and event listeners included, to its start-of-program value
// (tests run many programs in one process).
void reset_globals();
