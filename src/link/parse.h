// Packet framing in both directions, and the reading of the port options.
//
//   send_packet          frame one uplink command and write it in one piece
//   receive_next_packet  read and check one downlink frame, byte by byte
//   derive_port_setup    COM port index and starting rate from the arguments
#pragma once

#include "ft.h"

enum parse_t {
  WAITING_FOR_HEADER = 0,
  WAITING_FOR_DIRECTION = 1,
  WAITING_FOR_COMMAND = 2,
  WAITING_FOR_LENGTH = 3,
  WAITING_FOR_LENGTH_LS_BYTE = 4,
  WAITING_FOR_LENGTH_MS_BYTE = 5,
  WAITING_FOR_DATA = 6,
  WAITING_FOR_ERROR = 7,
  WAITING_FOR_CHECKSUM = 8,
  PARSING_COMPLETE = 9,
  PARSING_ABORT = 10,
};

// How long the receiver waits for each byte of a downlink frame.
constexpr long BYTE_TIMEOUT_MS = 1000;

// Builds the uplink frame for `command` into `frame` (UPLINK_FRAME_SIZE bytes)
// and returns its length, or 0 when the payload exceeds the command's limit.
unsigned build_uplink_frame(COMMAND_T command, const UINT8* data, LENGTH_T length, UINT8* frame);

// Frames and sends one uplink packet; `data` is not read when `length` is 0.
// A payload over the command's limit is refused with a message; nothing is
// sent. A frame the port could not write whole is reported with the port's
// reason, unless the device has gone away (the main loop reports that once).
// True when the whole frame went out.
BOOL send_packet(COMMAND_T command, const UINT8* data, LENGTH_T length);

// Reads one downlink frame from com_ptr. Outputs the command, the data length,
// up to `capacity` data bytes and the error code. Returns 1 for a whole frame
// with a correct checksum, 0 when the frame was abandoned (already reported;
// a frame cut by the device going away is not: the caller reports the loss).
// Data beyond `capacity` is read and dropped, and the frame is refused.
BOOL receive_next_packet(UINT8* command, UINT16* length, UINT8* data, UINT8* error,
                         UINT16 capacity = DATA_AREA_SIZE);

void derive_port_setup(int argc, char* argv[], int* port_number, long* baud_rate);
