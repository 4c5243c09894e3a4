/*
 * Each call does one piece of work: the first check that hits returns, so a waiting key goes ahead
 * of port bytes.
 */
#include "turn.h"

#include <algorithm>

#include "answer_wait.h"
#include "console.h"
#include "downlink.h"
#include "events.h"
#include "menus.h"
#include "port.h"

Turn MenuLoop::turn(int wait_ms) {
  if (kbhit()) {
    menu_ = process_keypress(menu_);
    return Turn::Key;
  }
  if (peek_char(com_ptr) != PORT_EMPTY) {
    handle_downlink_io();
    return Turn::Frame;
  }
  // Comes after the peek, so bytes still readable are handled before the loss is reported.
  if (com_ptr == nullptr || com_ptr->lost()) {
    lost_device_ = com_ptr != nullptr ? com_ptr->device_name() : std::string("(none)");
    lost_reason_ = com_ptr != nullptr ? com_ptr->lost_reason() : std::string("not open");
    Event event(EventKind::DeviceLost);
    event.path = lost_device_;
    event.text = lost_reason_;
    event_announce(event);
    return Turn::DeviceLost;
  }
  if (answer_ != nullptr && answer_->due()) return Turn::NoAnswer;
  int answer_ms = answer_ != nullptr ? answer_->wait_ms() : -1;
  // A negative time sets no limit, so the other decides: -1 and 3000 give 3000, 200 and 3000 give
  // 200.
  int sleep_ms = wait_ms < 0 ? answer_ms : answer_ms < 0 ? wait_ms : std::min(wait_ms, answer_ms);
  console_wait_for_activity(sleep_ms);
  return Turn::Quiet;
}
