// `ft --run SEQUENCE`: the unattended run on one handset or on many at once.
//
// With one handset the run happens in this process. With several (more than
// one --device, or --simulate N with N above 1) each handset gets a child
// `ft --run` of its own, with its own port, lock, log and report; this
// process shows a progress line while they run, then reads their reports,
// writes the JUnit file and prints the summary table.
//
// Each handset's run is archived as a session of kind "run" by the process
// that runs it (a child is given --db or --no-db, and inherits $FT_DB); the
// parent of many archives nothing itself.
#pragma once

#include <string>
#include <vector>

struct RunOptions {
  std::string sequence;               // --run
  std::string report;                 // --report FILE|DIR
  std::string junit;                  // --junit FILE
  std::vector<std::string> devices;   // every --device
  int simulate = 0;                   // --simulate [N]
  std::string log;                    // --log FILE|DIR
  int port_number = 1;                // -1 .. -4
  long rate = 19200;                  // -bRATE
  std::string db;                     // --db: each handset's run is archived there
  bool no_db = false;                 // --no-db
};

// Reads the run's own options at argv[*i] (moving *i past a value); false
// when argv[*i] is none of them. A fault leaves its reason in *error.
bool read_run_option(int argc, char* argv[], int* i, RunOptions* options, std::string* error);

// True when `text` is all digits: the count after --simulate, never a path.
bool is_count(const char* text);
// That count, 1 .. 256; 0 for any other.
int simulate_count(const char* text);

// The run; returns the exit status.
int run_mode_main(const char* argv0, const RunOptions& options);
