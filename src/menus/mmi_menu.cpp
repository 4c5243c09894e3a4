// Sub-menu placeholder: its banner and the way back to the main menu.
#include "console.h"
#include "menus.h"

namespace {
const char* const kLines[] = {"0.  Exit menu\n", "00. Quit\n"};
}

void display_mmi_menu() { draw_menu("MMI board test sub menu", kLines, 2); }

MENU_STATE_T handle_mmi_keypress(signed char keypress) {
  con_printf("%s", UPLINK_HEADER);
  if (keypress == '0') {
    display_top_menu();
    return TOP_MENU;
  }
  display_mmi_menu();
  return MMI_MENU;
}
