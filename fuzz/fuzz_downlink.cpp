// The downlink receiver and display: arbitrary bytes from the handset, with a
// time-out whenever the bytes run out mid-frame. Every file a writer asks for
// goes to /dev/null; the first input byte picks the clock/alarm layout and
// the pending rate change.
#include <vector>

#include "downlink.h"
#include "support.h"
#include "menus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FuzzWorld world;
  global_int = data[0] & 1;
  desired_baud_rate = (data[0] & 2) != 0 ? baud_lookup[(data[0] >> 2) & 3] : 0;
  for (int i = 0; i < 64; ++i) world.console.feed_line("/dev/null");
  world.port.feed(std::vector<UINT8>(data + 1, data + size));
  try {
    while (peek_char(com_ptr) != PORT_EMPTY) handle_downlink_io();
  } catch (const ConsoleClosed&) {
  }
  return 0;
}
