#include "main_loop.h"

#include "answer_wait.h"
#include "console.h"
#include "menus.h"
#include "turn.h"

namespace {

const char kPrompt[] = "\nSelect command >> ";

}  // namespace

int run_main_loop(AnswerWait* answer, const std::function<bool()>& device_returned) {
  MenuLoop loop(answer);
  try {
    display_top_menu();
    con_printf("%s", kPrompt);
    while (loop.menu() != QUIT) {
      switch (loop.turn()) {
        case Turn::Key:
          if (loop.menu() != QUIT) con_printf("%s", kPrompt);
          break;
        case Turn::Frame:
          con_printf("%s", kPrompt);
          break;
        case Turn::DeviceLost:
          con_printf("\n\nERROR: Serial device %s has gone away (%s)\n", loop.lost_device().c_str(),
                     loop.lost_reason().c_str());
          if (!device_returned || !device_returned()) return 1;
          con_printf("%s", kPrompt);
          break;
        case Turn::NoAnswer:
          con_printf("\r-- No answer from the handset after %d s --\n%s", answer->seconds(), kPrompt);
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
