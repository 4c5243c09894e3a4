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

// The line that opens each answer's block on the screen (the downlink
// display); a run's report gives the answers without it.
constexpr char DOWNLINK_HEADER[] = "\n-- Downlink --       \n";

class PORT;

extern PORT* com_ptr;            // the open serial port
extern INT32 baud_rate;          // the link's rate in force, shown in every banner; written only by the
                                 // link (link_start_rate, link_switch_rate in port.h)
extern INT32 desired_baud_rate;  // rate requested by the last valid 0x1C entry; written only by the main menu
extern INT16 global_int;         // which read of 0x29 is pending: CLOCK_READ or ALARM_READ (the misc menu)
extern char filename[FILENAME_SIZE];  // name typed at the last writer prompt

// The values of global_int: the layout the next 0x29 response has.
constexpr INT16 CLOCK_READ = 0;  // the clock: date, time and seconds
constexpr INT16 ALARM_READ = 1;  // the alarm: date and time, no seconds

// Seams for the tests and fuzz targets; nullptr is the real behaviour.
using packet_pause_fn = void (*)();
using file_time_fn = std::time_t (*)();
extern packet_pause_fn packet_pause_hook;  // the 30 ms pause between two packets of one key
extern file_time_fn file_time_hook;        // the time stamped into data file headers

// Resets the globals above, seams and event listeners included, to their start-of-program values
// (tests run many programs in one process), all but those that a layer above this one writes:
// baud_rate (link_start_rate) and desired_baud_rate, which the tests' fixture sets itself, as it
// does the files layer's state (forget_calibration_file).
void reset_globals();
