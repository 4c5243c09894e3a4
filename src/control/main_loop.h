// Program control: the operator's loop, one turn after another (turn.h).
#pragma once

#include <functional>

class AnswerWait;

// Draws the main menu and serves keys and downlink packets until the operator
// quits, the console input ends or the device goes away; with `answer`, a
// command left unanswered is told once when its time is up. Returns the exit
// status: 0, or 1 when the device was lost or the screen output went away.
// With `device_returned` set, a lost device is reported and then waited for:
// the loop goes on when it returns true (com_ptr open again) and ends with 1
// when it returns false.
int run_main_loop(AnswerWait* answer = nullptr, const std::function<bool()>& device_returned = {});
