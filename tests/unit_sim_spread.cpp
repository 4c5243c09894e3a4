// The simulated handsets' readings from handset to handset: the same IMEI
// answers the same way, IMEIs spread around the factory values with each
// quantity's standard deviation, a handset without an IMEI keeps the factory
// answers, and the mean shift and the drift move the readings by what they
// say (the options refused: unit_sim_options.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sim_handset.h"
#include "sim_options.h"
#include "sim_spread.h"

namespace {

using Bytes = std::vector<UINT8>;

// Every reading command, with the payload it takes.
struct Reading {
  COMMAND_T command;
  Bytes payload;
};
const Reading kReadings[] = {
    {0x0D, {}},  // RSSI
    {0x0E, {}},  // frequency error
    {0x0F, {}},  // CCXO profile
    {0x10, {}},  // gain stage profile
    {0x2B, {}},  // ADCs
    {0x2C, {}},  // battery voltage ADC
    {0x2D, {}},  // battery calibration data
    {0x43, {0x00, 0x01, 0x00, 0x01, 0x04, 0x00}},  // IP2 offsets
    {0x4D, {}},  // current
    {0x4F, {}},  // battery temperature ADC
    {0x50, {}},  // temperature
    {0x59, {}},  // bandgap tuning
};

HandsetConfig config_of(const std::string& imei, bool noise = false) {
  HandsetConfig c;
  c.noise = noise;
  c.clock_start = 1046260800;
  c.imei = imei;
  return c;
}

Bytes ask(Handset& h, COMMAND_T command, const Bytes& payload = {}) {
  UplinkEvent e;
  e.kind = UplinkEvent::FRAME;
  e.command = command;
  e.payload = payload;
  std::vector<SimAnswer> out;
  h.receive(e, 0, &out);
  EXPECT_EQ(out.size(), 1u);
  if (out.empty()) return {};
  EXPECT_EQ(out[0].error, SIM_OK) << "command " << int(command);
  return out[0].data;
}

// Every reading, three times over, as one list of answers.
std::vector<Bytes> every_answer(Handset& h) {
  std::vector<Bytes> answers;
  for (int round = 0; round < 3; ++round) {
    for (const Reading& r : kReadings) answers.push_back(ask(h, r.command, r.payload));
  }
  return answers;
}

int signed_word(const Bytes& b, std::size_t at) { return static_cast<INT16>(b[at] | (b[at + 1] << 8)); }

// The IMEI of the n-th handset of a line, as ft --simulate numbers them.
std::string imei_number(int n) {
  char text[20];
  std::snprintf(text, sizeof text, "35891200%06d00", n);
  return text;
}

// One reading of each quantity of kSpreadRows (the RSSI in dB).
std::vector<double> quantities(Handset& h) {
  Bytes adcs = ask(h, 0x2B);
  Bytes ip2 = ask(h, 0x43, {0x00, 0x01, 0x00, 0x01, 0x04, 0x00});
  Bytes cal = ask(h, 0x2D);
  Bytes current = ask(h, 0x4D);
  std::vector<double> q(SPREAD_COUNT);
  q[SPREAD_FREQUENCY_ERROR] = signed_word(ask(h, 0x0E), 0);
  q[SPREAD_RSSI] = signed_word(ask(h, 0x0D), 0) / 256.0;
  q[SPREAD_BATTERY_VOLTAGE] = adcs[0];
  q[SPREAD_TEMPERATURE] = static_cast<INT8>(adcs[1]);
  q[SPREAD_BATTERY_TEMPERATURE] = static_cast<INT8>(ask(h, 0x4F)[0]);
  q[SPREAD_CURRENT] = current[0] | (current[1] << 8);
  q[SPREAD_IP2_I] = signed_word(ip2, 0);
  q[SPREAD_IP2_Q] = signed_word(ip2, 2);
  q[SPREAD_BANDGAP] = static_cast<INT8>(ask(h, 0x59)[0]);
  q[SPREAD_BATTERY_CAL] = cal[0];
  return q;
}

// The factory readings, which a handset without an IMEI answers.
const double kFactory[SPREAD_COUNT] = {12, -62, 200, 25, 25, 0x0123, 17, -9, 5, 0x5A};
// The spread from handset to handset that ft-sim(1) gives each quantity.
const double kSigma[SPREAD_COUNT] = {25, 0.7, 2, 1.2, 1.2, 6, 3, 3, 1.5, 2};

TEST(SimSpread, TheSameImeiAnswersTheSameTwice) {
  for (bool noise : {false, true}) {
    SCOPED_TRACE(noise ? "with noise" : "without noise");
    Handset first(config_of("3589120000004200", noise), 0);
    Handset second(config_of("3589120000004200", noise), 0);
    Handset other(config_of("3589120000004300", noise), 0);
    std::vector<Bytes> answers = every_answer(first);
    EXPECT_EQ(every_answer(second), answers);
    EXPECT_NE(every_answer(other), answers);
  }
}

TEST(SimSpread, AHandsetWithoutAnImeiAnswersTheFactoryReadings) {
  Handset h(config_of(""), 0);
  std::vector<double> q = quantities(h);
  for (int i = 0; i < SPREAD_COUNT; ++i) EXPECT_EQ(q[i], kFactory[i]) << kSpreadRows[i].name;
  // Whole answers, byte for byte.
  EXPECT_EQ(ask(h, 0x0D), (Bytes{0x00, 0xC2}));
  EXPECT_EQ(ask(h, 0x2B), (Bytes{0xC8, 0x19, 0x3C}));
  EXPECT_EQ(ask(h, 0x2D), (Bytes{0x5A, 0x3C, 0xB4, 0x1E, 0x02, 0x7F, 0x10, 0xC8}));
  EXPECT_EQ(ask(h, 0x59), (Bytes{0x05}));
  // With noise, the readings of a handset without an IMEI follow the seed
  // alone, as they always did.
  HandsetConfig noisy = config_of("", true);
  Handset a(noisy, 0), b(noisy, 0);
  EXPECT_EQ(every_answer(a), every_answer(b));
}

TEST(SimSpread, TwoHundredImeisSpreadWithEachQuantitysDeviation) {
  constexpr int kHandsets = 200;
  std::vector<double> sum(SPREAD_COUNT), squares(SPREAD_COUNT);
  for (int n = 1; n <= kHandsets; ++n) {
    Handset h(config_of(imei_number(n)), 0);
    std::vector<double> q = quantities(h);
    for (int i = 0; i < SPREAD_COUNT; ++i) {
      sum[i] += q[i];
      squares[i] += q[i] * q[i];
    }
  }
  for (int i = 0; i < SPREAD_COUNT; ++i) {
    SCOPED_TRACE(kSpreadRows[i].name);
    double mean = sum[i] / kHandsets;
    double sigma = std::sqrt((squares[i] - kHandsets * mean * mean) / (kHandsets - 1));
    double expected = kSigma[i];
    // The mean of 200 is within 0.3 sigma of the factory value (its own
    // deviation is 0.07 sigma), the deviation within 20 % of the row's (its
    // own is 5 %; the readings' rounding to whole counts adds a little).
    EXPECT_NEAR(mean, kFactory[i], 0.3 * expected);
    EXPECT_GT(sigma, 0.8 * expected);
    EXPECT_LT(sigma, 1.2 * expected + 0.15);
  }
}

TEST(SimSpread, AMeanShiftAndADriftMoveTheReadingsByWhatTheySay) {
  const std::string imei = imei_number(40);
  Handset plain(config_of(imei), 0);
  std::vector<double> base = quantities(plain);

  HandsetConfig shifted = config_of(imei);
  shifted.spread.mean_shift[SPREAD_RSSI] = 2.0;
  shifted.spread.mean_shift[SPREAD_BATTERY_VOLTAGE] = -3.0;
  Handset s(shifted, 0);
  std::vector<double> q = quantities(s);
  EXPECT_NEAR(q[SPREAD_RSSI] - base[SPREAD_RSSI], 2.0, 1.0 / 256);
  EXPECT_NEAR(q[SPREAD_BATTERY_VOLTAGE] - base[SPREAD_BATTERY_VOLTAGE], -3.0, 1.0);
  EXPECT_EQ(q[SPREAD_FREQUENCY_ERROR], base[SPREAD_FREQUENCY_ERROR]);

  // A drift of 0.5 ppb a handset: the IMEI's serial part (40) is the index,
  // unless one is given.
  HandsetConfig drifting = config_of(imei);
  drifting.spread.drift[SPREAD_FREQUENCY_ERROR] = 0.5;
  Handset d(drifting, 0);
  EXPECT_NEAR(quantities(d)[SPREAD_FREQUENCY_ERROR] - base[SPREAD_FREQUENCY_ERROR], 20.0, 1.0);
  drifting.spread.handset_index = 100;
  Handset e(drifting, 0);
  EXPECT_NEAR(quantities(e)[SPREAD_FREQUENCY_ERROR] - base[SPREAD_FREQUENCY_ERROR], 50.0, 1.0);

  // Without an IMEI a shift moves the factory reading alone.
  HandsetConfig factory = config_of("");
  factory.spread.mean_shift[SPREAD_FREQUENCY_ERROR] = -7;
  Handset f(factory, 0);
  EXPECT_EQ(quantities(f)[SPREAD_FREQUENCY_ERROR], kFactory[SPREAD_FREQUENCY_ERROR] - 7);
}

TEST(SimSpread, ReadingsStayWithinWhatTheHandsetCanReport) {
  HandsetConfig c = config_of(imei_number(1));
  c.spread.mean_shift[SPREAD_BATTERY_VOLTAGE] = 1000;
  c.spread.mean_shift[SPREAD_TEMPERATURE] = -1000;
  c.spread.mean_shift[SPREAD_BANDGAP] = 99;
  c.spread.mean_shift[SPREAD_BATTERY_CAL] = -500;
  c.spread.mean_shift[SPREAD_CURRENT] = -1000;
  Handset h(c, 0);
  std::vector<double> q = quantities(h);
  EXPECT_EQ(q[SPREAD_BATTERY_VOLTAGE], 255);
  EXPECT_EQ(q[SPREAD_TEMPERATURE], -128);
  EXPECT_EQ(q[SPREAD_BANDGAP], 15);
  EXPECT_EQ(q[SPREAD_BATTERY_CAL], 0);
  EXPECT_EQ(q[SPREAD_CURRENT], 0);
}

// The generator is splitmix64 with its published first outputs for seed 0,
// so that a seed draws the same values wherever it runs.
TEST(SimSpread, TheGeneratorIsSplitmix64) {
  SplitMix64 r(0);
  EXPECT_EQ(r.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(r.next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(r.next(), 0x06C45D188009454Full);
  SplitMix64 u(42);
  for (int i = 0; i < 1000; ++i) {
    double v = u.uniform();
    ASSERT_GT(v, 0.0);
    ASSERT_LT(v, 1.0);
  }
}

TEST(SimSpread, TheOptionsAreRead) {
  std::vector<const char*> argv = {"ft-sim",     "--mean-shift",    "rssi=-1.5",   "--drift=frequency_error=0.25",
                                   "--drift",    "rssi=0.1",        "--drift",     "rssi=0.2",
                                   "--handset-index", "12"};
  SimOptions o;
  std::string error;
  ASSERT_TRUE(parse_sim_options(static_cast<int>(argv.size()), argv.data(), &o, &error)) << error;
  EXPECT_EQ(o.spread.mean_shift, (std::map<int, double>{{SPREAD_RSSI, -1.5}}));
  // A later NAME wins.
  EXPECT_EQ(o.spread.drift, (std::map<int, double>{{SPREAD_FREQUENCY_ERROR, 0.25}, {SPREAD_RSSI, 0.2}}));
  EXPECT_EQ(o.spread.handset_index, 12);
}

}  // namespace
