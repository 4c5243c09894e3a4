// One turn of the console's loop: the operator's console calls it for ever,
// a run calls it while it plays the operator, key after key.
//
// How it works: a turn handles the first of these that is there, and says
// which it was:
//   Key         a key is waiting: it goes to the menu in force (process_keypress)
//   Frame       bytes from the handset: the packet is read and its block shown
//   DeviceLost  the serial device has gone away: DeviceLost is announced and
//               the turn says which and why (the caller then waits for the
//               device to come back, or ends)
//   NoAnswer    the answer wait's time is up (told once per wait)
// With none of them, the turn sleeps in the console's wait (which keeps
// draining the port) until one may have come, the answer wait's time-out,
// or `wait_ms`, and returns Quiet. The console's exceptions (ConsoleClosed,
// PromptCancelled and those of a scripted backend) pass through to the
// caller; the menu state stays as it was before the key.
#pragma once

#include <string>

#include "ft.h"

class AnswerWait;

enum class Turn { Key, Frame, DeviceLost, NoAnswer, Quiet };

class MenuLoop {
 public:
  explicit MenuLoop(AnswerWait* answer = nullptr) : answer_(answer) {}

  Turn turn(int wait_ms = -1);

  MENU_STATE_T menu() const { return menu_; }
  void set_menu(MENU_STATE_T menu) { menu_ = menu; }
  AnswerWait* answer() const { return answer_; }
  // After DeviceLost: the device's name and why it went.
  const std::string& lost_device() const { return lost_device_; }
  const std::string& lost_reason() const { return lost_reason_; }

 private:
  AnswerWait* answer_;
  MENU_STATE_T menu_ = TOP_MENU;
  std::string lost_device_;
  std::string lost_reason_;
};
