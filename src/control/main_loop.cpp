#include "main_loop.h"

#include "answer_wait.h"
#include "console.h"
#include "downlink.h"
#include "events.h"
#include "menus.h"
#include "port.h"

namespace {

const char kPrompt[] = "\nSelect command >> ";

}  // namespace

int run_main_loop(AnswerWait* answer, const std::function<bool()>& device_returned) {
  MENU_STATE_T current_menu = TOP_MENU;
  try {
    display_top_menu();
    con_printf("%s", kPrompt);
    while (current_menu != QUIT) {
      if (kbhit()) {
        current_menu = process_keypress(current_menu);
        if (current_menu != QUIT) con_printf("%s", kPrompt);
      } else if (peek_char(com_ptr) != PORT_EMPTY) {
        handle_downlink_io();
        con_printf("%s", kPrompt);
      } else if (com_ptr == nullptr || com_ptr->lost()) {
        std::string name = com_ptr != nullptr ? com_ptr->device_name() : std::string("(none)");
        std::string why = com_ptr != nullptr ? com_ptr->lost_reason() : std::string("not open");
        con_printf("\n\nERROR: Serial device %s has gone away (%s)\n", name.c_str(), why.c_str());
        Event event(EventKind::DeviceLost);
        event.path = name;
        event.text = why;
        event_announce(event);
        if (!device_returned || !device_returned()) return 1;
        con_printf("%s", kPrompt);
      } else if (answer != nullptr && answer->due()) {
        con_printf("\r-- No answer from the handset after %d s --\n%s", answer->seconds(), kPrompt);
      } else {
        console_wait_for_activity(answer != nullptr ? answer->wait_ms() : -1);
      }
    }
  } catch (const ConsoleClosed&) {
    if (console_output_lost()) {
      con_error("ft: standard output has gone away\n");
      return 1;
    }
    con_printf("\n");  // end of input: leave the screen on a fresh line
  }
  return 0;
}
