/*
 * Holds the globals that the modules share, with their start values; reset_globals restores these,
 * leaving the two baud rates as they are.
 */
#include <cstring>

#include "events.h"
#include "ft.h"

PORT* com_ptr = nullptr;
INT32 baud_rate{19200};
INT32 desired_baud_rate{0};
INT16 global_int = CLOCK_READ;
char filename[FILENAME_SIZE] = "";
packet_pause_fn packet_pause_hook = nullptr;
file_time_fn file_time_hook = nullptr;

void reset_globals() {
  com_ptr = nullptr;
  global_int = CLOCK_READ;
  std::memset(filename, 0, sizeof filename);
  packet_pause_hook = nullptr;
  file_time_hook = nullptr;
  event_unlisten_all();
}
