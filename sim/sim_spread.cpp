/*
 * Turns an IMEI and the spread options into one handset's offsets. draw_spread hashes the IMEI to
 * a seed, draws a normal value for each row of the table in turn, then adds the mean shift and the
 * drift times the handset's index. The sequence of draws is part of the result: reordering the
 * rows, or changing how many draws a value takes, gives the same IMEI other readings.
 */
#include "sim_spread.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

const SpreadRow kSpreadRows[SPREAD_COUNT] = {
    {"frequency_error", "ppb", 25.0},   {"rssi", "dB", 0.7},        {"battery_voltage", "ADC counts", 2.0},
    {"temperature", "ADC counts", 1.2}, {"battery_temperature", "ADC counts", 1.2},
    {"current", "ADC counts", 6.0},     {"ip2_i", "counts", 3.0},   {"ip2_q", "counts", 3.0},
    {"bandgap", "steps", 1.5},          {"battery_cal", "counts", 2.0},
};

namespace {

constexpr double kPi = 3.14159265358979323846;
// A shift, a drift or an index beyond these is no handset's.
constexpr double kLargestValue = 1e6;

}  // namespace

std::uint64_t SplitMix64::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The shift keeps the top 53 bits and the factor is 1 / 2^53. The added half keeps the result
// above 0, which normal() needs for its logarithm.
double SplitMix64::uniform() { return (static_cast<double>(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0); }

double SplitMix64::normal() {
  // Two statements fix which draw is u1; inside one expression the compiler could choose the
  // order.
  double u1 = uniform();
  double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

int spread_quantity(const std::string& name) {
  for (int q = 0; q < SPREAD_COUNT; ++q) {
    if (name == kSpreadRows[q].name) return q;
  }
  return -1;
}

std::uint64_t imei_seed(const std::string& imei) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : imei) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

long long imei_serial_part(const std::string& imei) {
  if (imei.size() < 14) return 0;
  long long n = 0;
  // Indexes 8 to 13 are digits 9 to 14; 000012 there gives 12.
  for (std::size_t i = 8; i < 14; ++i) {
    if (imei[i] < '0' || imei[i] > '9') return 0;
    n = n * 10 + (imei[i] - '0');
  }
  return n;
}

HandsetSpread draw_spread(const std::string& imei, const SpreadOptions& options) {
  HandsetSpread s;
  // Without an IMEI the offsets start at 0 and nothing is drawn.
  if (!imei.empty()) {
    SplitMix64 random(imei_seed(imei));
    for (int q = 0; q < SPREAD_COUNT; ++q) s.offset[q] = kSpreadRows[q].sigma * random.normal();
    // The battery calibration's bytes each vary on their own; the row's draw
    // above is not used for them, so the draws of the other rows stay put.
    for (double& b : s.battery_cal) b = kSpreadRows[SPREAD_BATTERY_CAL].sigma * random.normal();
  }
  // An index of 0 counts as given; a negative one falls back to the IMEI.
  long long index = options.handset_index >= 0 ? options.handset_index : imei_serial_part(imei);
  for (int q = 0; q < SPREAD_COUNT; ++q) {
    double extra = 0;
    auto shift = options.mean_shift.find(q);
    if (shift != options.mean_shift.end()) extra += shift->second;
    auto drift = options.drift.find(q);
    // A drift of 0.5 at index 12 adds 6.
    if (drift != options.drift.end()) extra += drift->second * static_cast<double>(index);
    if (q == SPREAD_BATTERY_CAL) {
      for (double& b : s.battery_cal) b += extra;
    } else {
      s.offset[q] += extra;
    }
  }
  return s;
}

bool parse_spread_value(const char* option, const std::string& text, std::map<int, double>* values,
                        std::string* error) {
  std::size_t eq = text.find('=');
  // Without '=' the whole text is looked up, and the next test refuses it even if the name is
  // known.
  int q = spread_quantity(text.substr(0, eq == std::string::npos ? text.size() : eq));
  if (eq == std::string::npos || q < 0) {
    *error = std::string("invalid value '") + text + "' for " + option + " (NAME=NUMBER, NAME one of";
    for (const SpreadRow& row : kSpreadRows) *error += std::string(" ") + row.name;
    *error += ")";
    return false;
  }
  const char* number = text.c_str() + eq + 1;
  // strtod sets errno on a range error but does not clear it on success.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(number, &end);
  // For "rssi=" strtod stops at the terminator, so *end alone would let the empty number through
  // as 0.
  if (*number == '\0' || *end != '\0' || errno != 0 || !std::isfinite(v) || std::fabs(v) > kLargestValue) {
    *error = std::string("invalid value '") + text + "' for " + option;
    return false;
  }
  (*values)[q] = v;
  return true;
}
