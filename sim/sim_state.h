// Simulated handset: everything it keeps, as plain data.
//
// The non-volatile part (calibration, IMEI, serial number, test message,
// battery calibration, MMI records and downloadables, flash init marks)
// survives a hardware reset; the working part (RF settings, memories, audio,
// PMIC, GPIO, keypad test) starts afresh. The clock runs from the time it was
// last set: `base_seconds` at the monotonic time `base_ms`.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "protocol.h"
#include "sim_spread.h"

constexpr UINT32 DOWNLOADABLES_AREA = 0x100000;  // offsets 0 .. 1 MiB - 1
constexpr unsigned MMI_RECORD_COUNT = 256;       // record numbers 0..255
constexpr std::size_t PAGE_SIZE = 256;
constexpr unsigned PMIC_REGISTER_COUNT = 0x40;

// Offsets in the calibration halves.
constexpr std::size_t CAL_VCXO_POLYNOMIAL = 8;  // first half, 6 words
constexpr std::size_t CAL_TXIQ = 168;           // first half, 4 bytes
constexpr std::size_t CAL_GSM900_POWER = 172;   // first half, 18 words
constexpr std::size_t CAL_DCS1800_POWER = 208;  // first half, 18 words
constexpr std::size_t CAL_BANDGAP = 244;        // second half, 1 word

// Order of the four Tx IQ bytes, in the calibration and in the RF status.
enum TxIqByte { TXIQ_GAIN = 0, TXIQ_QUADRATURE = 1, TXIQ_I_OFFSET = 2, TXIQ_Q_OFFSET = 3 };

struct RfState {
  UINT16 channel = 62;
  UINT8 power = 10;
  UINT8 mode = 0;
  UINT16 gsm_tx[18] = {};
  UINT16 dcs_tx[18] = {};
  INT8 txiq[4] = {};
  UINT16 vcxo_dac = 0x1000;         // CCXO input DAC, shown in the RF status
  UINT16 vcxo_output_dac = 0x0800;  // CCXO output DAC
  UINT16 polynomial[6] = {};
  UINT16 rx_gain = 0x0020;
  bool pcs_band = false;
  bool analog_initialised = false;
  UINT16 ip2_mag[2] = {0x0100, 0x0100};
  UINT16 ip2_temp[2] = {0x0000, 0x0000};
  bool ip2_running = false;
};

struct ClockState {
  long long base_seconds = 0;  // seconds since 1970-01-01 00:00 (local time)
  long base_ms = 0;
  bool alarm_set = false;
  long long alarm_seconds = 0;  // whole minutes
};

struct AudioState {
  UINT8 alerter = 0;
  UINT8 tone = 0;  // 0 none, 1 speaker, 2 line output
  UINT8 loopback = 0;
};

struct KeypadState {
  bool running = false;
  long next_ms = 0;
  unsigned step = 0;  // even: next report is a key in; odd: that key out
};

struct MmiStore {
  std::map<UINT16, std::array<UINT8, MMI_SMALL_RECORD_SIZE>> small;
  std::map<UINT16, std::vector<UINT8>> large;
  std::map<UINT32, std::array<UINT8, PAGE_SIZE>> pages;  // downloadables, by page number
};

// Small deterministic noise for the measurements (xorshift).
class Noise {
 public:
  Noise(bool enabled, UINT32 seed) : enabled_(enabled), state_(seed == 0 ? 1u : seed) {}
  // A value from -amplitude to +amplitude; 0 when noise is off.
  int next(int amplitude);

 private:
  bool enabled_;
  UINT32 state_;
};

struct HandsetState {
  HandsetState(bool with_noise, UINT32 seed) : noise(with_noise, seed) {}

  // Non-volatile store.
  std::array<UINT8, CAL_FIRST_HALF_SIZE> first_half{};
  std::array<UINT8, CAL_SECOND_HALF_SIZE> second_half{};
  bool imei_stored = false;
  std::array<UINT8, IMEI_BYTES> imei{};
  std::array<UINT8, SERIAL_NUMBER_SIZE> serial{};
  std::array<UINT8, TEST_MESSAGE_SIZE> test_message{};
  std::array<UINT8, BATT_CAL_SIZE> battery_cal{};
  MmiStore mmi;
  bool flash_read_only_done = false;
  bool flash_read_write_done = false;
  std::string dsp_version;        // the firmware's texts, as sent (0x2F, 0x30)
  std::string build_information;

  // Working state.
  RfState rf;
  std::map<UINT16, UINT16> dsp_memory;  // words written; others read their power-on pattern
  std::map<UINT16, UINT16> ia_memory;
  AudioState audio;
  UINT8 regulators = 0x0F;
  std::array<UINT8, PMIC_REGISTER_COUNT> pmic{};
  std::array<UINT8, 4> gpio{};  // one byte of pin levels per port A..D
  KeypadState keypad;
  ClockState clock;
  bool powered_off = false;
  Noise noise;
  // This handset's own offsets from the factory readings, in the units the
  // handset reports them in (the RSSI's in 1/256 dB): 0 for a handset
  // without an IMEI (sim_spread.h).
  std::array<int, SPREAD_COUNT> reading_offset{};
};
