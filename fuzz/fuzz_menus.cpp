// Every menu handler with arbitrary keys and typed lines: the conversions,
// the IMEI entry, the partial update. The first byte picks the menu; the rest
// is typed. File names typed at reader prompts open whatever they name, so the
// target runs in an empty scratch directory.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "main_loop.h"
#include "support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = "/tmp/ft-fuzz-menus-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  return chdir(dir.c_str()) == 0 ? 0 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FuzzWorld world;
  world.console.feed(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  MENU_STATE_T menu = static_cast<MENU_STATE_T>(data[0] % 6);
  try {
    while (menu != QUIT && world.console.input_left()) menu = process_keypress(menu);
  } catch (const ConsoleClosed&) {
  }
  return 0;
}
