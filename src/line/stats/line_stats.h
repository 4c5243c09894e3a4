// The numbers of the line view, from values read out of the archive: the
// yields of a period's runs, the mean and spread of a measurement, its
// capability against its limits, the individuals control chart and the
// Western Electric rules, the bins of a histogram.
//
// Every function is pure: the same input gives the same output, and nothing
// is read or written beside it. A number that the input does not define (the
// spread of one value, Cpk of a measurement that never varied) is absent
// (std::nullopt), never a NaN or an infinity, so a page shows "-" for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace line_stats {

// n, mean and sample standard deviation (n - 1 in the divisor), least and
// greatest value. mean, min and max are absent for no values; sd for fewer
// than two.
struct Summary {
  std::int64_t n = 0;
  std::optional<double> mean, sd, min, max;
};
Summary summarise(const std::vector<double>& values);
// The same from the sums a roll-up keeps: n, the sum, the sum of the
// squares, the least and the greatest value.
Summary summarise(std::int64_t n, double sum, double sum_of_squares, double min, double max);
// The same from sums taken about a centre c: sum_d = sum of (value - c),
// sumsq_d = sum of (value - c)^2. Sums about a centre near the values keep
// their digits where the plain sums of large values (a frequency in hertz)
// would lose them.
Summary summarise_about(std::int64_t n, double centre, double sum_d, double sumsq_d, double min, double max);
// Sums about `from` moved to sums about `to` (the same values): roll-ups of
// different limits, each about its own centre, added up about one.
struct CentredSums {
  double sum_d = 0, sumsq_d = 0;
};
CentredSums recentre(std::int64_t n, double from, const CentredSums& sums, double to);

// Cp = (high - low) / 6 sd, with both limits; Cpk = the smaller of
// (high - mean) / 3 sd and (mean - low) / 3 sd, or the one of them that a
// single limit gives (one-sided). Both absent without a spread (n < 2, or
// sd 0) or without a limit.
struct Capability {
  std::optional<double> cp, cpk;
};
Capability capability(const Summary& s, std::optional<double> low, std::optional<double> high);

// The individuals chart: the centre line is the mean, sigma is the average
// moving range over d2 = 1.128, the control limits are the centre +- 3
// sigma. Absent for no values; for one value there is no moving range, and
// sigma and the limits are absent.
constexpr double kD2 = 1.128;
struct ControlLimits {
  std::optional<double> centre, average_moving_range, sigma, lower, upper;
};
ControlLimits individuals_limits(const std::vector<double>& values);

// A point that completes one of the Western Electric rules, on the zones of
// `limits` (the point's index in time order and the rule, 1 to 4):
//   1  the point is beyond 3 sigma
//   2  two of three points in a row beyond 2 sigma on one side, this one
//      among them
//   3  four of five points in a row beyond 1 sigma on one side, this one
//      among them
//   4  eight points in a row on one side of the centre line (a point on the
//      line belongs to neither side)
// At the start of the chart the window is the points there are (two points
// in a row beyond 2 sigma break rule 2). A point may complete several
// rules: one break for each. None without
// sigma (fewer than two values, or no variation).
struct RuleBreak {
  std::size_t index = 0;
  int rule = 0;
  bool operator==(const RuleBreak& o) const { return index == o.index && rule == o.rule; }
};
std::vector<RuleBreak> western_electric(const std::vector<double>& values, const ControlLimits& limits);
// What each rule says, for the page: "1: beyond 3 sigma", ...
std::string rule_text(int rule);

// Equal bins from `from` to `to` (the last bin holds `to` too); values
// outside the range are not counted. No bins for no values or bins < 1;
// when from == to, one bin of no width holding the values equal to it.
struct Bin {
  double from = 0, to = 0;
  std::int64_t count = 0;
};
std::vector<Bin> histogram(const std::vector<double>& values, double from, double to, int bins);
// The number of bins for n values: the square root of n rounded up, from 1
// to 40 (none for no values).
int bin_count(std::int64_t n);

// One run of a period, in time order: which handset ran which sequence,
// and whether it passed.
struct RunResult {
  std::string handset;
  std::string sequence;
  bool passed = false;
};
// A handset is counted once for each sequence it ran in the period:
//   tested      handsets that ran (each sequence a handset ran counts once)
//   passed      of them, those whose last run passed
//   failed      tested - passed
//   first_pass  of them, those whose first run passed
//   retests     runs beyond the first of each handset and sequence
//   first_pass_yield = first_pass / tested, final_yield = passed / tested
//   (both absent when nothing was tested)
struct Yield {
  std::int64_t runs = 0, tested = 0, passed = 0, failed = 0, first_pass = 0, retests = 0;
  std::optional<double> first_pass_yield, final_yield;
};
Yield yields(const std::vector<RunResult>& runs);
// The same of the runs from `begin` up to `end` (a part of a longer list).
Yield yields(const RunResult* begin, const RunResult* end);
// The yields of counts kept by the hour (the roll-ups), where a handset's
// first run is the one its station numbered attempt 1:
//   tested = handsets (runs of attempt 1), first_pass = those that passed,
//   passed = runs that passed (any attempt), failed = tested - passed (none
//   when more passed than were tested), retests = runs of attempt 2 and on
Yield yields_of_counts(std::int64_t runs, std::int64_t handsets, std::int64_t first_pass, std::int64_t final_passes,
                       std::int64_t retests);

}  // namespace line_stats
