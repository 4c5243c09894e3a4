// Sub-menu placeholder: its banner and the way back to the main menu.
#include "console.h"
#include "menus.h"

namespace {
const char* const kLines[] = {"0.  Exit menu\n", "00. Quit\n"};
}

void display_rf_menu() { draw_menu("RF command sub menu", kLines, 2); }

MENU_STATE_T handle_rf_keypress(signed char keypress) {
  con_printf("%s", UPLINK_HEADER);
  if (keypress == '0') {
    display_top_menu();
    return TOP_MENU;
  }
  display_rf_menu();
  return RF_MENU;
}
