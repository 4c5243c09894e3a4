// MMI board test menu: the handset's keypad test.
#include <iterator>

#include "menu_keys.h"
#include "menus.h"

namespace {

const char* const kMmiLines[] = {
    "1.  Verify handset present and responding\n",
    "2.  Start keypad test\n",
    "3.  Stop keypad test\n",
    "0.  Exit menu\n",
    "00. Quit\n",
};

using C = Conversion;

const MenuKey kMmiKeys[] = {
    {'1', nullptr, nullptr, C::NONE, "Sending verify handset present command to handset\n", 0x01, nullptr, nullptr},
    {'2', nullptr, nullptr, C::NONE, "Sending start keypad test command to handset\n", 0x14, nullptr, nullptr},
    {'3', nullptr, nullptr, C::NONE, "Sending stop keypad test command to handset\n", 0x15, nullptr, nullptr},
};

const SubMenu kMmiMenu = {MMI_MENU, display_mmi_menu, kMmiKeys, std::size(kMmiKeys), nullptr, 0};

}  // namespace

void display_mmi_menu() { draw_menu("MMI board test sub menu", kMmiLines, std::size(kMmiLines)); }

MENU_STATE_T handle_mmi_keypress(signed char keypress) { return handle_sub_menu_key(kMmiMenu, keypress); }
