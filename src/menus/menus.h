// Operator menus: each is a display operation and a key handler. A handler
// takes the upper-cased key, sends what the key asks for and returns the next
// menu state; a handler that moves to another menu has already drawn it.
#pragma once

#include <cstddef>

#include "ft.h"

void display_top_menu();
MENU_STATE_T handle_top_keypress(signed char keypress);
void display_rf_menu();
MENU_STATE_T handle_rf_keypress(signed char keypress);
void display_nvr_menu();
MENU_STATE_T handle_nvr_keypress(signed char keypress);
void display_mmi_menu();
MENU_STATE_T handle_mmi_keypress(signed char keypress);
void display_audio_menu();
MENU_STATE_T handle_audio_keypress(signed char keypress);
void display_misc_menu();
MENU_STATE_T handle_misc_keypress(signed char keypress);

// Rates that the handset's rate index selects.
extern const INT32 baud_lookup[4];

// Shared drawing: clear the screen, the rule, the banner naming the menu and
// the link rate, the rule again (after `extra_line` when given), the lines.
void draw_menu(const char* menu_name, const char* const* lines, std::size_t count,
               const char* extra_line = nullptr);

constexpr const char* UPLINK_HEADER = "\n-- Uplink --\n";
