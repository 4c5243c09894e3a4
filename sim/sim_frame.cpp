/*
 * Parses uplink bytes with a state machine and builds checksummed downlink frames. Each byte
 * passes through feed, which settles an expired time-out first, updates the running sum and then
 * acts on the state. Broken input ends in fault, which reports the event, drops the partial
 * payload and chooses where reception resumes.
 */
#include "sim_frame.h"


void UplinkReceiver::reset() {
  state_ = HEADER;
  payload_.clear();
}

long UplinkReceiver::deadline() const { return state_ == HEADER ? -1 : last_ms_ + timeout_ms_; }

void UplinkReceiver::expire(long now_ms, std::vector<UplinkEvent>* out) {
  // A gap of exactly timeout_ms_ already counts as expired, which matches the time deadline()
  // returns.
  if (state_ == HEADER || now_ms - last_ms_ < timeout_ms_) return;
  if (state_ == RESYNC) {
    state_ = HEADER;  // the rest of the broken frame has passed
    return;
  }
  fault(SIM_ERR_TIMEOUT, false, 0, HEADER, out);
}

void UplinkReceiver::fault(ERROR_T error, bool has_byte, UINT8 byte, State next, std::vector<UplinkEvent>* out) {
  UplinkEvent e;
  e.kind = UplinkEvent::FAULT;
  e.command = command_;
  e.error = error;
  e.has_byte = has_byte;
  e.byte = byte;
  out->push_back(std::move(e));
  payload_.clear();
  state_ = next;
}

void UplinkReceiver::take_length(unsigned value, UINT8 byte, std::vector<UplinkEvent>* out) {
  // The field counts the payload and the checksum, so it is at least 1.
  if (value == 0 || value - 1 > MAX_LONG_PAYLOAD) {
    fault(SIM_ERR_LENGTH, true, byte, RESYNC, out);
    return;
  }
  // A value of 1 means no payload, so DATA must be skipped: its decrement would wrap an unsigned
  // zero.
  remaining_ = value - 1;
  payload_.clear();
  state_ = remaining_ == 0 ? CHECKSUM : DATA;
}

void UplinkReceiver::feed(UINT8 byte, long now_ms, std::vector<UplinkEvent>* out) {
  // Must run before last_ms_ is overwritten, or the gap would always measure zero. A late byte can
  // thus report a time-out and then be read as a header.
  expire(now_ms, out);
  last_ms_ = now_ms;
  // The checksum byte is summed too, so a good frame totals 0xFF: 02 0F 03 01 gives 0x15, and 0xEA
  // completes it.
  if (state_ != RESYNC) sum_ = static_cast<UINT8>(state_ == HEADER ? byte : sum_ + byte);
  switch (state_) {
    case HEADER:
      // Keeps a header or direction fault from carrying the previous frame's command.
      command_ = 0;
      if (byte == FRAME_HEADER) {
        state_ = DIRECTION;
      } else {
        fault(SIM_ERR_HEADER, true, byte, RESYNC, out);
      }
      return;
    case DIRECTION:
      if (byte == UPLINK_DIRECTION) {
        state_ = COMMAND;
      } else {
        fault(SIM_ERR_DIRECTION, true, byte, RESYNC, out);
      }
      return;
    case COMMAND:
      command_ = byte;
      state_ = has_long_length(byte) ? LENGTH_LS : LENGTH;
      return;
    case LENGTH:
      take_length(byte, byte, out);
      return;
    case LENGTH_LS:
      length_ls_ = byte;
      state_ = LENGTH_MS;
      return;
    case LENGTH_MS:
      take_length(static_cast<unsigned>(byte) * 256u + length_ls_, byte, out);
      return;
    case DATA:
      payload_.push_back(byte);
      if (--remaining_ == 0) state_ = CHECKSUM;
      return;
    case CHECKSUM:
      if (sum_ != 0xFF) {
        fault(SIM_ERR_CHECKSUM, true, byte, HEADER, out);
        return;
      }
      {
        UplinkEvent e;
        e.kind = UplinkEvent::FRAME;
        e.command = command_;
        e.payload.swap(payload_);
        out->push_back(std::move(e));
      }
      state_ = HEADER;
      return;
    case RESYNC:
      return;  // dropped until the line is quiet
  }
}

std::vector<UINT8> build_downlink_frame(COMMAND_T command, const UINT8* data, std::size_t length, ERROR_T error) {
  bool long_length = has_long_length(command);
  std::size_t limit = long_length ? MAX_LONG_DATA : MAX_SHORT_DATA;
  // Cut before the length field is computed, so the field matches the data sent; 253 + 2 just fits
  // one byte.
  if (length > limit) length = limit;
  std::vector<UINT8> frame;
  frame.reserve(length + 7);
  frame.push_back(FRAME_HEADER);
  frame.push_back(DOWNLINK_DIRECTION);
  frame.push_back(command);
  std::size_t field = length + 2;  // the data, the error byte and the checksum
  frame.push_back(static_cast<UINT8>(field & 0xFF));
  if (long_length) frame.push_back(static_cast<UINT8>(field >> 8));
  frame.insert(frame.end(), data, data + length);
  frame.push_back(error);
  UINT8 sum = 0;
  for (UINT8 b : frame) sum = static_cast<UINT8>(sum + b);
  // For command 0x01 without data, 02 1F 01 02 00 sums to 0x24, so the checksum is 0xDB.
  frame.push_back(static_cast<UINT8>(0xFF - sum));
  return frame;
}
