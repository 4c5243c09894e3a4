// Questions to the operator on the terminal while an unattended run goes on:
// a question answered by one key, and a line typed or scanned.
//
// How it works: for the life of the object the terminal (stdin) takes keys
// one by one without echo; its signals stay on (Ctrl-C interrupts the run as
// before), and its settings come back when the object goes. A wait ends when
// a key comes, the input ends, or `wake_fd` becomes readable (the run was
// asked to end). The question and the typed line are written through the
// console's escaping (con_shown). A line is letters as they come: a barcode
// scanner's burst of keys is one line up to its Enter; Backspace removes the
// last character, Esc cancels. An escape sequence (a cursor key) is dropped
// whole.
#pragma once

#include <string>

class OperatorTerminal {
 public:
  OperatorTerminal(int in_fd, int out_fd, int wake_fd);
  ~OperatorTerminal();
  OperatorTerminal(const OperatorTerminal&) = delete;
  OperatorTerminal& operator=(const OperatorTerminal&) = delete;

  // Both stdin and stdout are terminals.
  static bool available(int in_fd, int out_fd);

  enum class Answer { Yes, No, Entered, Cancelled, Ended, Woken };
  // Shows `question` and waits: Enter is Yes, Esc or n is No.
  Answer ask(const std::string& question);
  // Shows `prompt` and reads a line into *line: Entered or Cancelled.
  Answer read_line(const std::string& prompt, std::string* line);

 private:
  // The next key (a byte, 27 for Esc alone; escape sequences dropped), -1
  // at the end of the input, -2 when woken.
  int next_key();
  int next_byte(int timeout_ms);
  void say(const std::string& text);

  int in_, out_, wake_;
  bool saved_ = false;
  struct Saved;
  Saved* before_ = nullptr;
};
