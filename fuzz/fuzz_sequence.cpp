// The sequence reader with any text: it is read whole or refused with a
// line and a reason, never past a buffer's end.
//
// Checked: a refusal says "line N: ..." (or that there are no steps), and a
// sequence read is consistent: each group's steps lie within the sequence
// and inside its parent's, groups nest one level, each step's group is one
// of them, and a step's phase is on-retry only inside a group. Every text
// then expands with all its variables set, and the checker plays it: each
// of its messages has a place, and no line of its listing holds a control
// byte (the sequence's text is shown escaped). Includes are looked for
// beside a file that is not there, so that they find nothing of the
// machine's.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sequence.h"
#include "sequence_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Sequence s;
  std::string error;
  const std::string path = "/nonexistent-ft-fuzz/s.seq";
  SequenceFault fault;
  if (!read_sequence(text, path, &s, &error, false, &fault)) {
    if (error.rfind("line ", 0) != 0 && error != "the sequence has no steps") std::abort();
    if (fault.file.empty() || fault.reason.empty() || fault.line < 0) std::abort();
    return 0;
  }
  for (const Group& g : s.groups) {
    if (g.begin > g.end || g.end > s.steps.size()) std::abort();
    if (g.parent >= 0) {
      const Group& p = s.groups.at(static_cast<std::size_t>(g.parent));
      if (p.parent >= 0 || g.begin < p.begin || g.end > p.end) std::abort();
    }
  }
  std::vector<std::pair<std::string, std::string>> values;
  for (const std::string& name : s.variables) values.emplace_back(name, "1");
  Expansions e;
  e.variables = &values;
  for (const Step& step : s.steps) {
    if (step.group >= static_cast<int>(s.groups.size())) std::abort();
    if (step.phase == StepPhase::OnRetry && step.group < 0) std::abort();
    (void)expand_text(step.text, e);
  }
  SequenceCheck check = check_sequence(s, path, nullptr, "");
  for (const CheckMessage& m : check.messages) {
    if (m.file.empty() || m.line <= 0) std::abort();
  }
  for (const std::string& line : check.listing) {
    for (char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
  }
  return 0;
}
