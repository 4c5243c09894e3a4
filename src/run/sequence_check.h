// The sequence checker: what a sequence will do, read without a device.
//
// How it works: check_sequence() plays the steps over the menus as the run
// would, from the main menu, keeping the menu it is in and the type lines
// queued. Each key is looked up in the rows of that menu (menu_of), the same
// rows the console draws and runs, so the item named is the one the operator
// would see ("RF menu › Set channel"), and the prompts the key asks are the
// row's (its own, a loaded file's reader's, its procedure's, its answer's
// save). Each prompt takes the first line queued, as the run's console does;
// `expect file` asks the reader of the file saved last for what follows its
// name. The main steps are played once in order; a group that retries is
// played once more from where it began, with no line queued and its
// on-retry steps first; the cleanup from the main menu with no line queued.
//
// The listing holds every step with its file and line, and under it what
// the step leads to: the menu and the item of each key and the prompts it
// asks with the line that answers each, the prompt a type line answers, the
// limits a measurement gets in each variant. Then the messages:
//
//   errors    a prompt that is asked whenever its key is pressed and has no
//             line queued (the step cannot pass); a measurement with no
//             limits in the variant of --variant, or in none
//   warnings  a type line no prompt takes; a prompt asked only when a file
//             opens or an answer comes, with no line; a key that is no item
//             of its menu; a measurement without limits in some variant, or
//             before identify has chosen the variant; a limit no measure
//             takes; {imei}, {serial} before identify; a value the cleanup
//             uses that a main step sets (it may not have run); what only a
//             group's second attempt meets
//
// The run refuses a sequence with an error before anything is sent.
#pragma once

#include <string>
#include <vector>

#include "limits_file.h"
#include "sequence.h"

struct CheckMessage {
  std::string file;  // "" with no place
  int line = 0;      // 0: the file as a whole
  bool error = false;
  std::string text;  // shown already (outside text escaped)
};

struct SequenceCheck {
  std::vector<std::string> listing;  // lines, shown already
  std::vector<CheckMessage> messages;
  int errors() const;
  int warnings() const;
};

// `path` is the sequence's, for the steps of its own; `limits` nullptr
// without a limits file; `variant` "" to take each variant in turn. Without
// `listing` the listing is left empty (a run wants the messages alone).
SequenceCheck check_sequence(const Sequence& sequence, const std::string& path, const LimitsFile* limits,
                             const std::string& variant, bool listing = true);

// "FILE:LINE: error: TEXT", "FILE: warning: TEXT", "error: TEXT".
std::string check_message_text(const CheckMessage& message);
