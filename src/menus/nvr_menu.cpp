// Sub-menu placeholder: its banner and the way back to the main menu.
#include "console.h"
#include "menus.h"

namespace {
const char* const kLines[] = {"0.  Exit menu\n", "00. Quit\n"};
}

void display_nvr_menu() { draw_menu("NVR storage sub menu", kLines, 2); }

MENU_STATE_T handle_nvr_keypress(signed char keypress) {
  con_printf("%s", UPLINK_HEADER);
  if (keypress == '0') {
    display_top_menu();
    return TOP_MENU;
  }
  display_nvr_menu();
  return NVR_MENU;
}
