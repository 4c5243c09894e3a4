// Program control: the key dispatch and the one polling loop.
#pragma once

#include "ft.h"

class AnswerWait;

// Reads one key (echoed), upper-cases it and hands it to the current menu. A
// prompt of that key that the operator cancels ends the key there: the menu
// stays as it was.
MENU_STATE_T process_keypress(MENU_STATE_T parse_menu);

// Draws the main menu and serves keys and downlink packets until the operator
// quits, the console input ends or the device goes away; with `answer`, a
// command left unanswered is told once when its time is up. Returns the exit
// status: 0, or 1 when the device was lost or the screen output went away.
int run_main_loop(AnswerWait* answer = nullptr);
