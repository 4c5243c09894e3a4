#include "fixture.h"

#include "ft.h"

void FtTest::SetUp() {
  reset_globals();
  console_use(&console);
  com_ptr = &port;
}

void FtTest::TearDown() {
  console_use_history(nullptr);
  console_use(nullptr);
  com_ptr = nullptr;
}
