// One key for the menu it was pressed in, as both the main loop and the run
// engine take it.
#include <cctype>

#include "console.h"
#include "menus.h"

namespace {

typedef MENU_STATE_T (*KeyHandler)(signed char);

// Indexed by MENU_STATE_T, TOP_MENU to MISC_MENU.
const KeyHandler kHandlers[] = {
    handle_top_keypress, handle_rf_keypress,    handle_mmi_keypress,
    handle_nvr_keypress, handle_audio_keypress, handle_misc_keypress,
};

}  // namespace

MENU_STATE_T process_keypress(MENU_STATE_T parse_menu) {
  int keypress = getche();
  keypress = std::toupper(keypress);
  con_printf("\n");
  if (parse_menu < TOP_MENU || parse_menu > MISC_MENU) return TOP_MENU;
  try {
    return kHandlers[parse_menu](static_cast<signed char>(keypress));
  } catch (const PromptCancelled&) {
    return parse_menu;  // the console has said so; nothing was sent
  }
}
