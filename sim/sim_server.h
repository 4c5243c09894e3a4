// Simulated handset: the serving loop over the pty master.
//
// One thread, one ppoll: it wakes for bytes from the far end, for room to
// write, and for the link's next deadline (byte time-out, keypad report,
// delayed answer), and sleeps otherwise. A flood is topped up only once all
// earlier output is out, so it goes as fast as the far end reads, no faster.
// The ending signals (SIGTERM, SIGINT, SIGHUP) are blocked except inside
// ppoll, so one that arrives is never lost between two waits.
#pragma once

#include <cstdio>

#include "sim_link.h"

// Blocks the ending signals and installs their handler. Call before serve_line.
void prepare_ending_signals();
// Serves the line until an ending signal arrives; the traffic goes to `log`
// when it is not null. Returns the number of the signal.
int serve_line(int master_fd, SimLink& link, std::FILE* log);
