#include "fixture.h"

#include "files.h"
#include "ft.h"
#include "port.h"

void FtTest::SetUp() {
  // The start of a program: the shared globals, then what the layers above
  // the shared one write and reset themselves.
  reset_globals();
  link_start_rate(19200);
  desired_baud_rate = 0;
  forget_calibration_file();
  console_use(&console);
  com_ptr = &port;
}

void FtTest::TearDown() {
  console_use_history(nullptr);
  console_use(nullptr);
  com_ptr = nullptr;
}
