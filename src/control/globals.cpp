/*
 * Holds the program's shared state; reset_globals() restores the starting values and clears
 * com_ptr without deleting the port.
 */
#include "ft.h"

#include <cstring>

PORT* com_ptr = nullptr;
INT32 baud_rate = 19200;
INT32 desired_baud_rate = 0;
INT16 global_int = 0;
char filename[FILENAME_SIZE] = "";

void reset_globals() {
  com_ptr = nullptr;
  baud_rate = 19200;
  desired_baud_rate = 0;
  global_int = 0;
  std::memset(filename, 0, sizeof filename);
}
