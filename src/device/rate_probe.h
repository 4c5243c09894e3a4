// The handset's rate, found by asking it at each rate the line can run at.
//
// How it works: at each rate of baud_lookup in turn the port is set, what it
// still holds is dropped, and the one uplink frame `command` goes out; the
// rate is the handset's when a whole downlink frame answering `command`, with
// a correct checksum, arrives within answer_ms. Bytes garbled by a wrong rate
// and noise are no answer. Nothing is printed. After an unanswered try the
// line is kept quiet until quiet_ms after the send: a handset that saw a
// garbled frame ignores the line until it has been quiet a while, and would
// ignore the next try as well.
#pragma once

#include <cstddef>
#include <vector>

#include "port.h"

struct RateProbeTiming {
  long answer_ms = 300;  // how long each rate waits for its answer
  long quiet_ms = 600;   // from a send to the next rate's send
};

// The first rate that answered, with the port left at it; 0 when none did
// (or the device went away), the port then at the last rate tried.
long probe_rate(PORT* port, COMMAND_T command, const RateProbeTiming& timing = RateProbeTiming());

// True when bytes[0 .. size) hold a whole downlink frame for `command` with a
// correct checksum (anywhere in them).
bool holds_answer_frame(const UINT8* bytes, std::size_t size, COMMAND_T command);
// The same, and the frame's error code and its data (what stands between the
// length field and the error byte) of the first such frame.
bool find_answer_frame(const UINT8* bytes, std::size_t size, COMMAND_T command, int* error, std::vector<UINT8>* data);
