// `ft --run SEQUENCE`: the unattended run on one handset or on many at once.
//
// With one handset the run happens in this process, in a session of kind
// "run" (its port, log and archive record). With several (more than one
// --device, or --simulate N with N above 1) each handset gets a child
// `ft --run` of its own (children.h), with its own port, lock, log, report
// and archive record; this process only supervises them, then reads their
// reports, writes the JUnit file and prints the summary table.
#pragma once

struct Options;

// The run; returns the exit status.
int run_mode_main(const char* argv0, const Options& options);
