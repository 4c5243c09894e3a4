// Simulated handset: readings that differ from one handset to the next.
//
// How it works: a handset started with an IMEI draws, once at power-on, an
// offset for each quantity of kSpreadRows from a normal distribution of the
// row's standard deviation, seeded by its IMEI: the same IMEI answers the same
// way every time, and a line of handsets shows a spread. A handset without an
// IMEI keeps the factory values (every offset 0). On top of the draw, a mean
// shift (--mean-shift NAME=DELTA) adds a fixed amount to every handset, and a
// drift (--drift NAME=PER_HANDSET) adds PER_HANDSET times the handset's
// index: --handset-index N, else the serial part of its IMEI (digits 9..14,
// which ft --simulate N numbers 1, 2, ...), so successive handsets move
// slowly and a control chart of them shows a trend.
//
// The generator is splitmix64 and the normal values come from Box-Muller
// over it, both written out here, so a seed gives the same values on every
// system and library version (std::normal_distribution's algorithm is the
// library's own).
//
//   SplitMix64          the generator: next(), uniform() in (0, 1), normal()
//   draw_spread         the offsets of one handset
//   parse_spread_value  NAME=NUMBER of --mean-shift and --drift
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // 53 random bits as a number in (0, 1): never 0, never 1.
  double uniform();
  // A standard normal value (Box-Muller; the second of each pair is not kept,
  // so that every value costs the same two draws).
  double normal();

 private:
  std::uint64_t state_;
};

// The quantities, in the order they are drawn (a new one goes at the end, so
// that the handsets keep the values they had).
enum SpreadQuantity {
  SPREAD_FREQUENCY_ERROR,      // ppb, added to the frequency error at every CCXO DAC value
  SPREAD_RSSI,                 // dB, added to every RSSI reading
  SPREAD_BATTERY_VOLTAGE,      // ADC counts, the battery voltage ADC
  SPREAD_TEMPERATURE,          // ADC counts, the board temperature (and the ADCs' temperature)
  SPREAD_BATTERY_TEMPERATURE,  // ADC counts, the battery temperature
  SPREAD_CURRENT,              // ADC counts, the supply current
  SPREAD_IP2_I,                // the IP2 I offset
  SPREAD_IP2_Q,                // the IP2 Q offset
  SPREAD_BANDGAP,              // tuning steps, the calibration's bandgap word
  SPREAD_BATTERY_CAL,          // counts, each byte of the battery calibration data
  SPREAD_COUNT
};

struct SpreadRow {
  const char* name;  // as --mean-shift and --drift take it
  const char* unit;
  double sigma;  // the standard deviation from handset to handset
};
extern const SpreadRow kSpreadRows[SPREAD_COUNT];

// The quantity of a name, or -1.
int spread_quantity(const std::string& name);

struct SpreadOptions {
  std::map<int, double> mean_shift;  // by quantity, in its unit
  std::map<int, double> drift;       // by quantity, per handset index
  long long handset_index = -1;      // -1: the serial part of the IMEI
  bool empty() const { return mean_shift.empty() && drift.empty(); }
};

constexpr std::size_t kBatteryCalBytes = 8;

// One handset's offsets, in each quantity's unit (before rounding to what the
// handset reports).
struct HandsetSpread {
  std::array<double, SPREAD_COUNT> offset{};
  std::array<double, kBatteryCalBytes> battery_cal{};  // SPREAD_BATTERY_CAL's, one a byte
};

// The seed of an IMEI's draws (FNV-1a over its digits).
std::uint64_t imei_seed(const std::string& imei);
// The offsets of the handset with `imei` ("" for none: no draw, the shift and
// drift alone).
HandsetSpread draw_spread(const std::string& imei, const SpreadOptions& options);
// The handset index of an IMEI for the drift: its serial part (digits 9..14,
// counted from 1), or 0 when it has none.
long long imei_serial_part(const std::string& imei);
// NAME=NUMBER into `values` (a later NAME wins); false with the reason.
bool parse_spread_value(const char* option, const std::string& text, std::map<int, double>* values,
                        std::string* error);
