// One key for the menu it was pressed in, as both the main loop and the run
// engine take it; the menus by their states.
#include <cctype>

#include "console.h"
#include "menu_keys.h"
#include "menus.h"

const Menu* menu_of(MENU_STATE_T state) {
  // Indexed by MENU_STATE_T, TOP_MENU to MISC_MENU.
  static const Menu* const kMenus[] = {&kTopMenu, &kRfMenu, &kMmiMenu, &kNvrMenu, &kAudioMenu, &kMiscMenu};
  if (state < TOP_MENU || state > MISC_MENU) return nullptr;
  return kMenus[state];
}

namespace {

const MenuRow* opening_row(MENU_STATE_T state) {
  if (state == TOP_MENU) return nullptr;
  for (const MenuRow& row : kTopMenu) {
    if (row.opens_a_menu() && row.opened() == state) return &row;
  }
  return nullptr;
}

}  // namespace

char opening_key(MENU_STATE_T state) {
  const MenuRow* row = opening_row(state);
  return row != nullptr ? row->key() : '\0';
}

const char* opening_label(MENU_STATE_T state) {
  const MenuRow* row = opening_row(state);
  return row != nullptr ? row->label() : nullptr;
}

MENU_STATE_T process_keypress(MENU_STATE_T parse_menu) {
  int keypress = getche();
  keypress = std::toupper(keypress);
  con_printf("\n");
  const Menu* menu = menu_of(parse_menu);
  if (menu == nullptr) return TOP_MENU;
  try {
    return handle_menu_key(*menu, static_cast<signed char>(keypress));
  } catch (const PromptCancelled&) {
    return parse_menu;  // the console has said so; nothing was sent
  }
}
