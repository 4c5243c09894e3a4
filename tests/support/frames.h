// Whole frames for the tests, each built by the one framer that owns its
// direction: uplink frames (PC to handset) by the console's
// build_uplink_frame, downlink frames (handset to PC) by the simulated
// handset's build_downlink_frame.
#pragma once

#include <limits>

#include "hex_text.h"
#include "parse.h"
#include "sim_frame.h"

// The frame send_packet writes for `command` and `payload`; empty when the
// payload is too long for the command.
inline Bytes uplink_frame(COMMAND_T command, const Bytes& payload = {}) {
  if (payload.size() > std::numeric_limits<LENGTH_T>::max()) return {};
  Bytes frame(UPLINK_FRAME_SIZE);
  unsigned n = build_uplink_frame(command, payload.data(), static_cast<LENGTH_T>(payload.size()), frame.data());
  frame.resize(n);
  return frame;
}

// The handset's answer to `command`: its data and error code, length field
// and checksum filled in.
inline Bytes downlink_frame(COMMAND_T command, const Bytes& data = {}, ERROR_T error = SIM_OK) {
  return build_downlink_frame(command, data.data(), data.size(), error);
}
