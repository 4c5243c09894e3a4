// The downlink receiver and display: arbitrary bytes from the handset, with a
// time-out whenever the bytes run out mid-frame. The first input byte picks
//   bit 0     the clock/alarm layout
//   bits 1-3  the pending rate change
//   bit 4     where the data file writers save: /dev/null (written in
//             place), or a scratch regular file (a temporary file renamed
//             over it, appends copying the old contents)
//   bit 5     that the scratch file already exists
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "downlink.h"
#include "menus.h"
#include "support.h"

namespace {

const std::string& scratch_file() {
  static const std::string path = "/tmp/ft-fuzz-downlink-" + std::to_string(getpid()) + ".txt";
  return path;
}

void remove_scratch_file() { std::remove(scratch_file().c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FuzzWorld world;
  global_int = (data[0] & 1) != 0 ? ALARM_READ : CLOCK_READ;
  desired_baud_rate = (data[0] & 2) != 0 ? baud_lookup[(data[0] >> 2) & 3] : 0;
  bool to_file = (data[0] & 0x10) != 0;
  remove_scratch_file();
  if (to_file && (data[0] & 0x20) != 0) {
    if (std::FILE* f = std::fopen(scratch_file().c_str(), "w")) {
      std::fputs("! an earlier file\n0x01 0x02\n", f);
      std::fclose(f);
    }
  }
  for (int i = 0; i < 64; ++i) world.console.feed_line(to_file ? scratch_file() : "/dev/null");
  world.port.feed(std::vector<UINT8>(data + 1, data + size));
  try {
    while (peek_char(com_ptr) != PORT_EMPTY) handle_downlink_io();
  } catch (const ConsoleClosed&) {
  }
  remove_scratch_file();
  return 0;
}
