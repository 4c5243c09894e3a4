// The handset protocol: the facts that both ends of the serial line share.
//
// The console (ft) and the simulated handset (ft-sim) are both built on this
// header: the integer and code types, the frame bytes, the payload limits,
// the sizes of the records that the handset keeps, and the link rates.
// Nothing here depends on a platform; byte order helpers are in bytes.h, the
// texts of the codes in codes.h.
//
// Frame layout, both directions:
//   header 0x02, direction (0x0F uplink, 0x1F downlink), command, length
//   field (one byte; two, least significant first, for 0x53..0x58), payload,
//   [downlink only: error code], checksum.
// The length field counts the payload and the checksum (uplink) or the
// payload, the error code and the checksum (downlink). The checksum is the
// one's complement of the 8-bit sum of every byte before it.
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::uint8_t UINT8;
typedef std::int8_t INT8;
typedef std::uint16_t UINT16;
typedef std::int16_t INT16;
typedef std::uint32_t UINT32;
typedef std::int32_t INT32;
typedef std::uint8_t BOOL;

typedef UINT8 COMMAND_T;  // command code, 0x00 to 0x5A defined
typedef UINT8 ERROR_T;    // error code, 0x00 to 0x38 defined, 0 = success
typedef UINT16 LENGTH_T;  // payload or data length in bytes

// Frame bytes.
constexpr UINT8 FRAME_HEADER = 0x02;
constexpr UINT8 UPLINK_DIRECTION = 0x0F;
constexpr UINT8 DOWNLINK_DIRECTION = 0x1F;

// Commands 0x53 to 0x58 carry a two-byte length field in both directions.
inline bool has_long_length(COMMAND_T command) { return command >= 0x53 && command <= 0x58; }

// Uplink payload limits, and the largest uplink frame.
constexpr LENGTH_T MAX_SHORT_PAYLOAD = 254;  // one-byte length field
constexpr LENGTH_T MAX_LONG_PAYLOAD = 5022;  // two-byte length field
constexpr std::size_t UPLINK_FRAME_SIZE = 5028;

// Downlink data limits: what a length field can count, and the data area in
// which the console keeps one packet's data.
constexpr std::size_t MAX_SHORT_DATA = 253;
constexpr std::size_t MAX_LONG_DATA = 65533;
constexpr std::size_t DATA_AREA_SIZE = 5000;

// Records the handset keeps, in bytes.
constexpr std::size_t CAL_FIRST_HALF_SIZE = 244;   // read by 0x03
constexpr std::size_t CAL_SECOND_HALF_SIZE = 246;  // read by 0x47
// The power off command: the handset switches off and sends no answer.
constexpr COMMAND_T POWER_OFF_COMMAND = 0x33;
constexpr COMMAND_T READ_IMEI_COMMAND = 0x1B;      // its answer carries the IMEI (identity.h)
constexpr COMMAND_T READ_SERIAL_COMMAND = 0x24;    // its answer carries the serial number
// Whether the handset answers `command`: every command but power off. The
// console's answer wait and the run's key steps both ask this.
constexpr bool command_is_answered(int command) { return command != POWER_OFF_COMMAND; }
constexpr std::size_t IMEI_BYTES = 9;              // 16 BCD digits and the check digit
constexpr int IMEI_DIGITS = 16;                    // as typed: TAC 6, FAC 2, SNR 6, SVN 2
constexpr std::size_t SERIAL_NUMBER_SIZE = 15;
constexpr std::size_t TEST_MESSAGE_SIZE = 30;
constexpr std::size_t BATT_CAL_SIZE = 8;
constexpr std::size_t MMI_SMALL_RECORD_SIZE = 28;
constexpr std::size_t MMI_LARGE_RECORD_MAX = 4092;
constexpr std::size_t MMI_DOWNLOADABLES_MAX = 1000;  // bytes in one read or store

// Update items of command 0x1D that replace a whole calibration half.
constexpr UINT16 CAL_FIRST_HALF_ITEM = 15;
constexpr UINT16 CAL_SECOND_HALF_ITEM = 16;

// The link rates; the rate byte of command 0x1C is an index into this table.
constexpr int BAUD_COUNT = 4;
constexpr INT32 baud_lookup[BAUD_COUNT] = {19200, 38400, 57600, 115200};

// The index of `rate` in baud_lookup, or -1 when the line cannot run at it.
constexpr int baud_index(long rate) {
  for (int i = 0; i < BAUD_COUNT; ++i) {
    if (baud_lookup[i] == rate) return i;
  }
  return -1;
}
constexpr bool is_supported_rate(long rate) { return baud_index(rate) >= 0; }
