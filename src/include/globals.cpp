#include <cstring>

#include "events.h"
#include "ft.h"

PORT* com_ptr = nullptr;
INT32 baud_rate = 19200;
INT32 desired_baud_rate = 0;
INT16 global_int = 0;
char filename[FILENAME_SIZE] = "";
char calibration_file[FILENAME_SIZE] = "";
bool calibration_file_superseded = false;
packet_pause_fn packet_pause_hook = nullptr;
file_time_fn file_time_hook = nullptr;

void reset_globals() {
  com_ptr = nullptr;
  baud_rate = 19200;
  desired_baud_rate = 0;
  global_int = 0;
  std::memset(filename, 0, sizeof filename);
  std::memset(calibration_file, 0, sizeof calibration_file);
  calibration_file_superseded = false;
  packet_pause_hook = nullptr;
  file_time_hook = nullptr;
  event_unlisten_all();
}
