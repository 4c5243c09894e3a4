// The line view's statistics against cases worked by hand and from the
// textbooks: summaries, capability, individuals chart limits, each Western
// Electric rule, histogram bins and the yields of a period's runs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "line_stats.h"

namespace {

using namespace line_stats;

// Puts small sets of readings through the statistics functions and compares each result with
// figures worked out beforehand. Readings become a summary, and a summary with limits becomes a
// capability; readings also become control limits, which together with the readings yield the rule
// breaks. Few or flat readings leave some figures undefined, so the tests check that an optional
// is present before they read it. Histogram bins and yields are checked on inputs of their own.
// The cases share this tolerance and no state, so the tests can run in any order.
constexpr double kTight = 1e-9;

// An empty optional here means the figure must be absent, which is not the same as zero: one point
// has no sd, while three equal points have an sd of 0.
struct SummaryCase {
  const char* name;
  std::vector<double> values;
  std::int64_t n;
  std::optional<double> mean, sd, min, max;
};

TEST(LineStats, SummaryOfTextbookCases) {
  const SummaryCase cases[] = {
      {"none", {}, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"one point", {3.5}, 1, 3.5, std::nullopt, 3.5, 3.5},
      {"two points", {1, 3}, 2, 2, std::sqrt(2.0), 1, 3},
      // The classic eight: mean 5, population sigma 2, sample sd sqrt(32/7).
      {"eight", {2, 4, 4, 4, 5, 5, 7, 9}, 8, 5, std::sqrt(32.0 / 7), 2, 9},
      {"no spread", {7, 7, 7}, 3, 7, 0, 7, 7},
      {"large offset", {1e9 + 1, 1e9 + 2, 1e9 + 3}, 3, 1e9 + 2, 1, 1e9 + 1, 1e9 + 3},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // In the large offset case the squares lie near 1e18, where neighbouring doubles are 128
    // apart, so subtracting sums of squares would lose the true spread of 2. The values form has
    // to work from differences that keep it.
    Summary s = summarise(c.values);
    EXPECT_EQ(s.n, c.n);
    // The ASSERTs end the test when presence differs, so the dereferences below cannot touch an
    // empty optional.
    ASSERT_EQ(s.mean.has_value(), c.mean.has_value());
    ASSERT_EQ(s.sd.has_value(), c.sd.has_value());
    if (c.mean) {
      EXPECT_NEAR(*s.mean, *c.mean, kTight);
    }
    if (c.sd) {
      EXPECT_NEAR(*s.sd, *c.sd, 1e-7);
    }
    // The extremes are readings themselves, so they are compared exactly, and as optionals: for no
    // readings both sides must be empty.
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.max, c.max);
  }
}

TEST(LineStats, SumsFormAgreesWithValuesForm) {
  const std::vector<std::vector<double>> sets = {
      {}, {4}, {1, 3}, {2, 4, 4, 4, 5, 5, 7, 9}, {-12.5, 0.25, 3, 3, 8.75}, {-30.1, -29.8, -30.4, -30.0, -29.9, -30.2}};
  for (const auto& values : sets) {
    // The empty set passes 0 for both extremes. The sums form must then go by n = 0 and leave min
    // and max absent, or the comparison with the values form fails.
    double sum = 0, squares = 0, lo = values.empty() ? 0 : values[0], hi = lo;
    for (double v : values) {
      sum += v;
      squares += v * v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    Summary a = summarise(values);
    // Sums are enough to recover the spread: the eight readings give sum 40 and squares 232, so
    // 232 - 40 * 40 / 8 = 32, and the sd is sqrt(32 / 7) as from the values.
    Summary b = summarise(static_cast<std::int64_t>(values.size()), sum, squares, lo, hi);
    SCOPED_TRACE(values.size());
    EXPECT_EQ(a.n, b.n);
    ASSERT_EQ(a.mean.has_value(), b.mean.has_value());
    ASSERT_EQ(a.sd.has_value(), b.sd.has_value());
    if (a.mean) {
      EXPECT_NEAR(*a.mean, *b.mean, 1e-9);
    }
    if (a.sd) {
      EXPECT_NEAR(*a.sd, *b.sd, 1e-6);
    }
    EXPECT_EQ(a.min, b.min);
    EXPECT_EQ(a.max, b.max);
    // The limits -40 and 10 enclose every set, so cpk is absent only where the sd is: for no
    // readings and for a single one.
    Capability ca = capability(a, -40.0, 10.0), cb = capability(b, -40.0, 10.0);
    ASSERT_EQ(ca.cpk.has_value(), cb.cpk.has_value());
    if (ca.cpk) {
      EXPECT_NEAR(*ca.cpk, *cb.cpk, 1e-6);
    }
  }
  // A spread of nothing that rounding would take below zero is zero.
  Summary flat = summarise(3, 0.3, 0.03 - 1e-18, 0.1, 0.1);
  // The root of a negative number would be a NaN, which still counts as present; the exact
  // comparison with 0 is what rules it out.
  ASSERT_TRUE(flat.sd);
  EXPECT_EQ(*flat.sd, 0);
}

// Either limit may be absent. Cp needs both limits, while cpk can be had from one.
struct CapabilityCase {
  const char* name;
  std::vector<double> values;
  std::optional<double> low, high, cp, cpk;
};

TEST(LineStats, CapabilityOfTextbookCases) {
  const std::vector<double> eight = {2, 4, 4, 4, 5, 5, 7, 9};
  const double sd = std::sqrt(32.0 / 7);
  // Cp divides the width between the limits by six sd; cpk divides the distance from the mean to
  // the nearer limit by three. With mean 5 in 0 to 12 the nearer limit is 5 away, hence 5 / (3 *
  // sd). With limits 6 to 12 the mean lies 1 below the lower one, so cpk turns negative while cp
  // stays positive. Without an sd, or with an sd of 0, neither figure exists.
  const CapabilityCase cases[] = {
      {"two limits", eight, 0.0, 12.0, 12 / (6 * sd), 5 / (3 * sd)},
      {"centred", {9, 11}, 7.0, 13.0, 6 / (6 * std::sqrt(2.0)), 3 / (3 * std::sqrt(2.0))},
      {"upper only", eight, std::nullopt, 8.0, std::nullopt, 3 / (3 * sd)},
      {"lower only", eight, 1.0, std::nullopt, std::nullopt, 4 / (3 * sd)},
      {"mean outside the limits", eight, 6.0, 12.0, 6 / (6 * sd), -1 / (3 * sd)},
      {"no limits", eight, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"one point", {5}, 0.0, 10.0, std::nullopt, std::nullopt},
      {"no spread", {5, 5, 5}, 0.0, 10.0, std::nullopt, std::nullopt},
      {"none", {}, 0.0, 10.0, std::nullopt, std::nullopt},
  };
  for (const CapabilityCase& c : cases) {
    SCOPED_TRACE(c.name);
    Capability got = capability(summarise(c.values), c.low, c.high);
    ASSERT_EQ(got.cp.has_value(), c.cp.has_value());
    ASSERT_EQ(got.cpk.has_value(), c.cpk.has_value());
    if (c.cp) {
      EXPECT_NEAR(*got.cp, *c.cp, 1e-9);
    }
    if (c.cpk) {
      EXPECT_NEAR(*got.cpk, *c.cpk, 1e-9);
    }
  }
}

TEST(LineStats, IndividualsLimitsFromTheAverageMovingRange) {
  // Moving ranges 2, 1, 2, 1: average 1.5, sigma 1.5 / 1.128.
  ControlLimits l = individuals_limits({10, 12, 11, 13, 12});
  ASSERT_TRUE(l.sigma && l.upper && l.lower);
  EXPECT_NEAR(*l.centre, 11.6, kTight);
  EXPECT_NEAR(*l.average_moving_range, 1.5, kTight);
  EXPECT_NEAR(*l.sigma, 1.5 / 1.128, kTight);
  // The factor is 3 / 1.128, so the limits stand three sigma from the centre: 11.6 + 3.989 =
  // 15.589 and 11.6 - 3.989 = 7.611.
  EXPECT_NEAR(*l.upper, 11.6 + 2.659574468085106 * 1.5, 1e-9);
  EXPECT_NEAR(*l.lower, 11.6 - 2.659574468085106 * 1.5, 1e-9);
  // Twenty readings of a textbook individuals chart: average moving range
  // 1.55, limits 9.996 +- 3 * 1.55 / 1.128.
  ControlLimits t = individuals_limits({9.45, 7.99, 9.29, 11.66, 12.16, 10.18, 8.04, 11.46, 9.20, 10.34, 9.03, 11.47,
                                        10.51, 9.40, 10.08, 9.37, 10.62, 10.31, 8.52, 10.84});
  EXPECT_NEAR(*t.centre, 9.996, 1e-9);
  EXPECT_NEAR(*t.average_moving_range, 1.55, 1e-9);
  EXPECT_NEAR(*t.upper, 14.118340425531915, 1e-9);
  EXPECT_NEAR(*t.lower, 5.873659574468085, 1e-9);

  // A moving range needs two neighbouring readings, so one reading gives a centre but neither
  // sigma nor limits.
  ControlLimits one = individuals_limits({4});
  EXPECT_EQ(one.centre, 4.0);
  EXPECT_FALSE(one.sigma || one.upper || one.lower || one.average_moving_range);
  ControlLimits none = individuals_limits({});
  EXPECT_FALSE(none.centre || none.sigma);
}

// Each expected break is the point's index, counted from 0, followed by the rule's number.
struct RuleCase {
  const char* name;
  std::vector<double> values;  // in sigmas from a centre of 0
  std::vector<RuleBreak> breaks;
};

TEST(LineStats, EachWesternElectricRule) {
  ControlLimits unit;
  unit.centre = 0;
  unit.sigma = 1;
  unit.upper = 3;
  unit.lower = -3;
  // A break is marked at the point that completes it, and that point must itself lie beyond the
  // line. In 2.5, 2.6, -0.1 the second point is marked with only two points read; the third is
  // not, though two of the last three are still beyond 2 sigma. A run of nine on one side marks
  // its eighth and ninth points, indexes 7 and 8.
  const RuleCase cases[] = {
      {"in control", {0.5, -0.5, 0.2, -1.2, 0.9, -0.3, 1.5, -2.5}, {}},
      {"rule 1 above and below", {0.1, 3.2, -0.1, -3.5}, {{1, 1}, {3, 1}}},
      {"exactly 3 sigma is inside", {3.0, -3.0}, {}},
      {"rule 2: two of three beyond 2 sigma", {2.5, 0.1, 2.2}, {{2, 2}}},
      {"rule 2: not on opposite sides", {2.5, -2.5, 0.1}, {}},
      {"rule 2: the third point in the window is the one marked", {2.5, 2.6, -0.1}, {{1, 2}}},
      {"rule 3: four of five beyond 1 sigma", {1.5, 1.2, 0.3, 1.8, 1.1}, {{4, 3}}},
      {"rule 3: below", {-1.5, -1.2, -1.3, 0.5, -1.1}, {{4, 3}}},
      {"rule 3: three of five is not", {1.5, 1.2, 0.3, 0.8, 1.1}, {}},
      {"rule 4: eight on one side", {0.1, 0.2, 0.3, 0.1, 0.4, 0.2, 0.5, 0.3, 0.2}, {{7, 4}, {8, 4}}},
      {"rule 4: a point on the line breaks the run", {0.1, 0.2, 0.3, 0.1, 0, 0.2, 0.5, 0.3, 0.2}, {}},
      {"rule 4: seven is not", {-0.1, -0.2, -0.3, -0.1, -0.4, -0.2, -0.5, 0.3}, {}},
      {"a point completing several rules", {1.5, 2.5, 1.5, 3.5}, {{3, 1}, {3, 2}, {3, 3}}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lists are compared, so an extra break fails as well as a missing one, and breaks at
    // the same point must come in rule order.
    EXPECT_EQ(western_electric(c.values, unit), c.breaks);
  }
  // Without sigma there is nothing to break.
  EXPECT_TRUE(western_electric({5, 5, 5}, individuals_limits({5, 5, 5})).empty());
  EXPECT_TRUE(western_electric({5}, individuals_limits({5})).empty());
  EXPECT_TRUE(western_electric({}, individuals_limits({})).empty());
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with the prefix.
  for (int rule = 1; rule <= 4; ++rule) EXPECT_EQ(rule_text(rule).rfind("rule " + std::to_string(rule) + ": ", 0), 0u);
}

TEST(LineStats, RulesOnLimitsFromTheData) {
  // A shift after twelve steady points: the chart's own limits see it.
  std::vector<double> v = {10, 10.2, 9.8, 10.1, 9.9, 10, 10.2, 9.8, 10.1, 9.9, 10, 10.1,
                           10.6, 10.7, 10.6, 10.8, 10.7, 10.6, 10.7, 10.8};
  // The mean is 205.6 / 20 = 10.28, so the twelve steady points all lie below the centre and the
  // eight shifted ones above it. Points 12 to 19 form the run of eight, completed at index 19. The
  // steady points make a long run of their own, which is why the loop looks for one break and does
  // not compare the list.
  auto breaks = western_electric(v, individuals_limits(v));
  bool rule4 = false;
  for (const RuleBreak& b : breaks) rule4 = rule4 || (b.rule == 4 && b.index == 19);
  EXPECT_TRUE(rule4);
}

TEST(LineStats, HistogramBins) {
  // Bins are 2 wide and take in their lower edge: 2 falls in the second bin and 4 in the third.
  auto bins = histogram({0, 1, 2, 2.5, 3, 4, 9, -1, 11}, 0, 10, 5);
  ASSERT_EQ(bins.size(), 5u);
  const std::int64_t counts[] = {2, 3, 1, 0, 1};  // 9 in the last; -1 and 11 outside
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(bins[i].count, counts[i]) << i;
    EXPECT_DOUBLE_EQ(bins[i].from, 2.0 * static_cast<double>(i));
    EXPECT_DOUBLE_EQ(bins[i].to, 2.0 * static_cast<double>(i + 1));
  }
  // The last bin also takes in its upper edge, or a reading equal to the maximum would be lost.
  auto top = histogram({10}, 0, 10, 4);
  EXPECT_EQ(top.back().count, 1);
  // A range of no width cannot be divided, so one bin holds everything, whatever number was asked
  // for.
  auto flat = histogram({3, 3, 3}, 3, 3, 7);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].count, 3);
  EXPECT_TRUE(histogram({}, 0, 1, 5).empty());
  EXPECT_TRUE(histogram({1}, 0, 1, 0).empty());
  // These figures agree with the square root rounded up, 10 giving 4 and 100 giving 10, held at 40
  // where a million would give 1000.
  EXPECT_EQ(bin_count(0), 0);
  EXPECT_EQ(bin_count(1), 1);
  EXPECT_EQ(bin_count(10), 4);
  EXPECT_EQ(bin_count(100), 10);
  EXPECT_EQ(bin_count(1000000), 40);
}

TEST(LineStats, Yields) {
  // a passes first time; b fails then passes (a retest); c fails twice;
  // a on a second sequence fails: four handsets-and-sequences tested.
  Yield y = yields({{"a", "smoke", true},
                    {"b", "smoke", false},
                    {"c", "smoke", false},
                    {"b", "smoke", true},
                    {"c", "smoke", false},
                    {"a", "calibration", false}});
  // Runs are grouped by handset and sequence in the order given. The first run of a group decides
  // first_pass and the last decides passed: a and b pass on smoke in the end, c on smoke and a on
  // calibration do not. Retests are the runs beyond each group's first, 6 - 4 = 2.
  EXPECT_EQ(y.runs, 6);
  EXPECT_EQ(y.tested, 4);
  EXPECT_EQ(y.passed, 2);
  EXPECT_EQ(y.failed, 2);
  EXPECT_EQ(y.first_pass, 1);
  EXPECT_EQ(y.retests, 2);
  EXPECT_DOUBLE_EQ(*y.first_pass_yield, 0.25);
  EXPECT_DOUBLE_EQ(*y.final_yield, 0.5);
  // A pass then a fail: the last run decides the final yield.
  Yield back = yields({{"d", "smoke", true}, {"d", "smoke", false}});
  EXPECT_EQ(back.first_pass, 1);
  EXPECT_EQ(back.passed, 0);
  Yield none = yields({});
  EXPECT_EQ(none.tested, 0);
  // With nothing tested there is no yield at all, rather than 0 or a division by zero.
  EXPECT_FALSE(none.first_pass_yield || none.final_yield);
  Yield one = yields({{"e", "smoke", true}});
  EXPECT_DOUBLE_EQ(*one.first_pass_yield, 1.0);
}

}  // namespace
