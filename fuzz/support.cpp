#include "support.h"

#include "console.h"
#include "files.h"
#include "ft.h"
#include "port.h"

FuzzWorld::FuzzWorld() {
  // The start of a program: the shared globals, then what the layers above
  // the shared one write and reset themselves.
  reset_globals();
  link_start_rate(19200);
  desired_baud_rate = 0;
  forget_calibration_file();
  console_use(&console);
  com_ptr = &port;
}

FuzzWorld::~FuzzWorld() {
  console_use(nullptr);
  com_ptr = nullptr;
}

void split_input(const std::uint8_t* data, std::size_t size, std::string* typed, std::string* rest) {
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t cut = 0;
  while (cut < size && data[cut] != 0) ++cut;
  typed->assign(text, cut);
  rest->assign(cut < size ? text + cut + 1 : text + size, cut < size ? size - cut - 1 : 0);
}
