// MMI board test menu: the handset's keypad test.
#include "menu_keys.h"
#include "menus.h"

namespace {

constexpr MenuRow kMmiRows[] = {
    kVerifyRow,
    key('2', "Start keypad test").says("Sending start keypad test command to handset\n").sends(0x14),
    key('3', "Stop keypad test").says("Sending stop keypad test command to handset\n").sends(0x15),
};

}  // namespace

constexpr Menu kMmiMenu(MMI_MENU, "MMI board test sub menu", kMmiRows);

void display_mmi_menu() { draw_menu(kMmiMenu); }

MENU_STATE_T handle_mmi_keypress(signed char keypress) { return handle_menu_key(kMmiMenu, keypress); }
