// Program control: the key dispatch and the one polling loop.
#pragma once

#include <functional>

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
// With `device_returned` set, a lost device is reported and then waited for:
// the loop goes on when it returns true (com_ptr open again) and ends with 1
// when it returns false.
int run_main_loop(AnswerWait* answer = nullptr, const std::function<bool()>& device_returned = {});
