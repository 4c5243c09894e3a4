// Every menu handler with arbitrary keys and typed lines: the conversions,
// the IMEI entry, the partial update. The first byte picks the menu; the rest
// is typed. File names typed at reader prompts open whatever they name, so the
// target runs in an empty scratch directory.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "menus.h"
#include "menu_keys.h"
#include "support.h"

// The typed file names are read from a directory of its own, removed at once
// while it stays the current one: a relative name then opens nothing, and
// nothing is left behind.
// The pause between two packets of one key only costs time here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/ft-fuzz-menus-XXXXXX";
  if (mkdtemp(dir) != nullptr && chdir(dir) == 0) rmdir(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FuzzWorld world;
  packet_pause_hook = [] {};  // time does not matter here
  world.console.feed(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  MENU_STATE_T menu = static_cast<MENU_STATE_T>(data[0] % 6);
  try {
    while (menu != QUIT && world.console.input_left()) menu = process_keypress(menu);
  } catch (const ConsoleClosed&) {
  }
  return 0;
}
