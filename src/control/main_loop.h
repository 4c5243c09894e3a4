// Program control: the key dispatch and the one polling loop.
#pragma once

#include "ft.h"

// Reads one key (echoed), upper-cases it and hands it to the current menu.
MENU_STATE_T process_keypress(MENU_STATE_T parse_menu);

// Draws the main menu and serves keys and downlink packets until the operator
// quits, the console input ends or the device goes away. Returns the exit
// status: 0, or 1 when the device was lost or the screen output went away.
int run_main_loop();
