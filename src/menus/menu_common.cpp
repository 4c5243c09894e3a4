#include "console.h"
#include "menus.h"

namespace {
const char kRule[] = "------------------------------------------------------------------------------\n";
}

void draw_menu(const char* menu_name, const char* const* lines, std::size_t count, const char* extra_line) {
  clrscr();
  con_printf("%s", kRule);
  con_printf("QUENDRAL GSM FACTORY TEST INTERFACE : %s : %ld baud\n", menu_name, static_cast<long>(baud_rate));
  if (extra_line != nullptr) con_printf("%s", extra_line);
  con_printf("%s", kRule);
  for (std::size_t i = 0; i < count; ++i) con_printf("%s", lines[i]);
}
