#include "main_loop.h"

#include "answer_wait.h"
#include "console.h"
#include "menus.h"
#include "turn.h"

namespace {

const char kPrompt[] = "\nSelect command >> ";

// The menu prompt, after a line of what the console has to tell (the
// history file it does not use).
void show_prompt() {
  std::string notice = console_history_notice();
  if (!notice.empty()) con_printf("\n%s\n", notice.c_str());
  con_printf("%s", kPrompt);
}

}  // namespace

int run_main_loop(AnswerWait* answer, const std::function<bool()>& device_returned) {
  MenuLoop loop(answer);
  try {
    display_top_menu();
    show_prompt();
    while (loop.menu() != QUIT) {
      switch (loop.turn()) {
        case Turn::Key:
          if (loop.menu() != QUIT) show_prompt();
          break;
        case Turn::Frame:
          show_prompt();
          break;
        case Turn::DeviceLost:
          con_printf("\n\nERROR: Serial device %s has gone away (%s)\n", loop.lost_device().c_str(),
                     loop.lost_reason().c_str());
          if (!device_returned || !device_returned()) return 1;
          show_prompt();
          break;
        case Turn::NoAnswer:
          con_printf("\r-- No answer from the handset after %d s --\n", answer->seconds());
          show_prompt();
          break;
        case Turn::Quiet:
          break;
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
