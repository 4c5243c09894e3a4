// Simulated handset, line side: the uplink receiver and the downlink framer.
//
// How it works: UplinkReceiver takes the bytes from the PC one at a time,
// each with the time it arrived (milliseconds on any monotonic clock), and
// checks the frame as the handset does: header 0x02, direction 0x0F, a length
// field (two bytes, least significant first, for 0x53..0x58) that counts the
// payload and the checksum, the checksum, and at most the byte time-out
// between two bytes of one frame. A whole frame becomes a FRAME event; a fault
// becomes a FAULT event with its error code and, where there is one, the
// offending byte. After a fault in the header, direction or length the
// receiver cannot tell where the broken frame ends: it drops bytes until the
// line has been quiet for the time-out. After a checksum fault or a time-out
// the next byte is a new frame's header.
//
//   UplinkReceiver::feed      one received byte
//   UplinkReceiver::expire    the time-out, when no byte came
//   UplinkReceiver::deadline  when expire() next has something to do
//   build_downlink_frame      02 1F cmd len data err chk
#pragma once

#include <cstddef>
#include <vector>

#include "protocol.h"

// Error codes the simulated handset answers with.
enum SimError : ERROR_T {
  SIM_OK = 0x00,
  SIM_ERR_HEADER = 0x01,
  SIM_ERR_DIRECTION = 0x02,
  SIM_ERR_LENGTH = 0x03,
  SIM_ERR_CHECKSUM = 0x04,
  SIM_ERR_TIMEOUT = 0x05,
  SIM_ERR_UNKNOWN_COMMAND = 0x06,
  SIM_ERR_SHORT_PAYLOAD = 0x07,
  SIM_ERR_MODE = 0x0C,
  SIM_ERR_CHANNEL = 0x0D,
  SIM_ERR_POWER = 0x0E,
  SIM_ERR_GAIN = 0x0F,
  SIM_ERR_TXIQ_GAIN = 0x17,
  SIM_ERR_IMEI_NOT_BCD = 0x1B,
  SIM_ERR_IMEI_BLANK = 0x1D,
  SIM_ERR_IMEI_STORED = 0x1E,
  SIM_ERR_BAUD = 0x1F,
  SIM_ERR_UPDATE_SCOPE = 0x20,
  SIM_ERR_TONE = 0x21,
  SIM_ERR_LOOPBACK = 0x22,
  SIM_ERR_ALERTER = 0x23,
  SIM_ERR_FLASH_SIZE = 0x25,
  SIM_ERR_RTC_SCOPE = 0x26,
  SIM_ERR_RTC_YEAR = 0x27,
  SIM_ERR_RTC_MONTH = 0x28,
  SIM_ERR_RTC_DAY = 0x29,
  SIM_ERR_RTC_HOURS = 0x2A,
  SIM_ERR_RTC_MINUTES = 0x2B,
  SIM_ERR_RTC_SECONDS = 0x2C,
  SIM_ERR_REGULATOR = 0x2D,
  SIM_ERR_TXIQ_QUADRATURE = 0x32,
  SIM_ERR_GPIO = 0x33,
  SIM_ERR_PMIC_REGISTER = 0x35,
  SIM_ERR_PARAMETERS = 0x36,
  SIM_ERR_FLASH_NOT_DONE = 0x38,
};

// Codes 0x01..0x07 are faults of the uplink packet itself; the handset
// answers them under command 0x00.
inline bool is_packet_fault(ERROR_T error) { return error >= SIM_ERR_HEADER && error <= SIM_ERR_SHORT_PAYLOAD; }

constexpr long SIM_BYTE_TIMEOUT_MS = 500;

struct UplinkEvent {
  enum Kind { FRAME, FAULT };
  Kind kind = FRAME;
  COMMAND_T command = 0;       // FRAME: the command; FAULT: as far as read
  std::vector<UINT8> payload;  // FRAME
  ERROR_T error = SIM_OK;      // FAULT
  bool has_byte = false;       // FAULT: whether `byte` names the offending byte
  UINT8 byte = 0;
};

class UplinkReceiver {
 public:
  explicit UplinkReceiver(long timeout_ms = SIM_BYTE_TIMEOUT_MS) : timeout_ms_(timeout_ms) {}

  // One byte received at now_ms; events are appended to *out.
  void feed(UINT8 byte, long now_ms, std::vector<UplinkEvent>* out);
  // Acts on the time-out when it has passed by now_ms.
  void expire(long now_ms, std::vector<UplinkEvent>* out);
  // The time at which expire() next acts, or -1 while waiting for a header.
  long deadline() const;
  // Back to waiting for a header (after a power cycle).
  void reset();

 private:
  enum State { HEADER, DIRECTION, COMMAND, LENGTH, LENGTH_LS, LENGTH_MS, DATA, CHECKSUM, RESYNC };

  void fault(ERROR_T error, bool has_byte, UINT8 byte, State next, std::vector<UplinkEvent>* out);
  void take_length(unsigned value, UINT8 byte, std::vector<UplinkEvent>* out);

  long timeout_ms_;
  State state_ = HEADER;
  long last_ms_ = 0;
  UINT8 sum_ = 0;
  COMMAND_T command_ = 0;
  UINT8 length_ls_ = 0;
  std::size_t remaining_ = 0;
  std::vector<UINT8> payload_;
};

// The downlink frame for one answer. Data beyond what the length field can
// count (253 bytes, or 65533 for 0x53..0x58) is left out.
std::vector<UINT8> build_downlink_frame(COMMAND_T command, const UINT8* data, std::size_t length, ERROR_T error);
