// `ft --run SEQUENCE`: the unattended run on one handset or on many at once.
//
// With one handset the run happens in this process, in a session of kind
// "run" (its port, log and archive record). With several (more than one
// --device, or --simulate N with N above 1) each handset gets a child
// `ft --run` of its own (children.h), with its own port, lock, log, report
// and archive record; this process only supervises them, then reads their
// reports, writes the JUnit file and prints the summary table.
#pragma once

#include <string>

struct Options;
struct RunOptions;
struct Sequence;

// The limits file of a run or a check: --limits, else the sequence's limits
// line beside the sequence at `sequence_path`; "" for none.
std::string run_limits_path(const RunOptions& options, const std::string& sequence_path, const Sequence& sequence);

// `ft --check SEQUENCE` (sequence_check.h); returns the exit status.
int check_mode_main(const Options& options);

// The run; returns the exit status.
int run_mode_main(const char* argv0, const Options& options);
