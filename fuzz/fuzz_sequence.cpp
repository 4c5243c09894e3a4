// The sequence reader with any text: it is read whole or refused with a
// line and a reason, never past a buffer's end.
//
// Checked: a refusal says "line N: ..." (or that there are no steps), and a
// sequence read is consistent: each group's steps lie within the sequence
// and inside its parent's, groups nest one level, each step's group is one
// of them, and a step's phase is on-retry only inside a group. Every text
// then expands with all its variables set. Includes are looked for beside
// a file that is not there, so that they find nothing of the machine's.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Sequence s;
  std::string error;
  if (!read_sequence(text, "/nonexistent-ft-fuzz/s.seq", &s, &error)) {
    if (error.rfind("line ", 0) != 0 && error != "the sequence has no steps") std::abort();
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
  return 0;
}
