// `ft --check SEQUENCE`: the sequence, its includes and its limits read and
// checked with no device; the listing and the messages on standard output.
#include <cstdlib>

#include "console.h"
#include "limits_file.h"
#include "options.h"
#include "run_mode.h"
#include "sequence.h"
#include "sequence_check.h"

namespace {

// The exit statuses of a check, in rising order of gravity; a file refused whole ends with the
// same status as a sequence that was read and has errors.
constexpr int kClean = 0;
constexpr int kWarnings = 1;
constexpr int kErrors = 2;

// One message, then the count line; for a sequence or limits file refused whole.
int refused(const CheckMessage& message) {
  con_out("%s\n", check_message_text(message).c_str());
  con_out("1 error\n");
  return kErrors;
}

// "PATH: line N: reason" (read_limits_file) as its place and reason.
CheckMessage limits_fault(const std::string& path, const std::string& error) {
  // The whole error stays as the text, with no file or line set, unless it has the expected form,
  // so a message such as a failed open is still shown in full.
  CheckMessage m;
  m.error = true;
  m.text = error;
  std::string lead = path + ": line ";
  if (error.compare(0, lead.size(), lead) != 0) return m;
  // The search starts after the path and ": line ", so a ": " inside the path is not taken for the
  // end of the number. With "12: bad range" left, atoi stops at the colon and gives 12, and the
  // text becomes "bad range".
  std::size_t colon = error.find(": ", lead.size());
  int line = std::atoi(error.c_str() + lead.size());
  if (colon == std::string::npos || line <= 0) return m;
  m.file = path;
  m.line = line;
  m.text = error.substr(colon + 2);
  return m;
}

}  // namespace

int check_mode_main(const Options& o) {
  const std::string& path = o.check;
  std::string text, error;
  CheckMessage m;
  m.error = true;
  if (!read_sequence_file(path, &text, &error)) {
    m.text = error;
    return refused(m);
  }
  Sequence sequence;
  SequenceFault fault;
  if (!read_sequence(text, path, &sequence, &error, !o.run.limits.empty(), &fault)) {
    m.file = fault.file;
    m.line = fault.line;
    m.text = fault.reason;
    // Goes from the last entry to the first: entries a:3, b:7 add " (included from b:7) (included
    // from a:3)".
    for (auto it = fault.included_from.rbegin(); it != fault.included_from.rend(); ++it) {
      m.text += " (included from " + con_shown(it->first) + ":" + std::to_string(it->second) + ")";
    }
    return refused(m);
  }
  LimitsFile limits;
  std::string limits_path = run_limits_path(o.run, path, sequence);
  if (!limits_path.empty() && !read_limits_file(limits_path, &limits, &error)) {
    return refused(limits_fault(limits_path, error));
  }
  // With no limits path, limits was never filled, so the path is tested before the variant is
  // looked up.
  if (!o.run.variant.empty() && (limits_path.empty() || find_variant(limits, o.run.variant) == nullptr)) {
    m.text = limits_path.empty() ? "--variant needs a limits file (--limits FILE, or a limits line in the sequence)"
                                 : "no variant " + con_shown(o.run.variant) + " in " + con_shown(limits_path) +
                                       " (its variants: " + con_shown(variant_names(limits)) + ")";
    return refused(m);
  }
  // A null pointer tells the check that there is no limits file, which an empty LimitsFile would
  // not.
  SequenceCheck check = check_sequence(sequence, path, limits_path.empty() ? nullptr : &limits, o.run.variant);
  for (const std::string& line : check.listing) con_out("%s\n", line.c_str());
  for (const CheckMessage& message : check.messages) con_out("%s\n", check_message_text(message).c_str());
  int errors = check.errors(), warnings = check.warnings();
  con_out("%zu steps, %d error%s, %d warning%s\n", sequence.steps.size(), errors, errors == 1 ? "" : "s", warnings,
          warnings == 1 ? "" : "s");
  // Errors outrank warnings: 1 error and 3 warnings give 2, and 3 warnings alone give 1.
  return errors > 0 ? kErrors : warnings > 0 ? kWarnings : kClean;
}
