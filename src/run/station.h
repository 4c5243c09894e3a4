// `ft --station SEQUENCE`: the fixture's own screen. Each position of the
// fixture (a --device, or one of --simulate N) waits for a handset, runs
// the sequence on it, shows the verdict until the handset is taken away,
// and waits again, until the operator ends the station.
//
// How it works: this process owns the screen (station_screen.h) and the
// lines while no run is on them. A waiting position asks the verify command
// every 500 ms at the run's rate (a device that is not there is looked for
// as often, and not opened); an answer is a handset, whose IMEI is read
// (for its retests) before the port is closed and a child `ft --run` is
// started on it, as a many-handset run starts them (children.h): its
// report goes to a directory of the station's, its progress comes as JSON
// lines on descriptor 3 (--status-fd, run_status.h), its stdout and stderr
// on a pipe, and the operator's answers to its prompt and scan steps go to
// its stdin, which it reads as --answers. When it ends, its report gives
// the verdict and is written under --report DIR (and its JUnit file under
// --junit DIR) by the handset's name; the shift's counts are read again
// (shift_counts.h). The verdict's position asks the verify again: no answer
// for 1.5 s, or the device gone, is the handset taken away; Enter is the
// operator's word for it. A handset of an IMEI that failed is, with
// --retests N, run again as attempt 2, 3, ...; its last failure is REJECT.
//
// One poll() waits for all of it: the keys, a resize, the signals (through
// a pipe), each child's pipes, and the lines with a verify in flight; its
// time-out is the next try that is due, so nothing runs between two.
// SIGINT (or Ctrl-C, a key on the station's raw terminal) ends the station
// once the runs in progress are done; a second interrupts them; SIGTERM and
// SIGHUP interrupt them at once. The station returns once none runs.
#pragma once

struct Options;

// The station, until the operator ends it; returns the exit status: 0, or
// 130 when runs were interrupted, 4 when a record was not written, 1 when a
// run left no report, 2 for a usage error.
int station_main(const char* argv0, const Options& options);
