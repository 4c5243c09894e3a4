// Operator menus: each is a display operation and a key handler. A handler
// takes the upper-cased key, sends what the key asks for and returns the next
// menu state; a handler that moves to another menu has already drawn it.
#pragma once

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

// Reads one key (echoed), upper-cases it and hands it to the handler of
// `parse_menu`; returns the next menu state. A prompt the operator cancels
// leaves the menu where it was, with nothing sent.
MENU_STATE_T process_keypress(MENU_STATE_T parse_menu);

constexpr const char* UPLINK_HEADER = "\n-- Uplink --\n";
