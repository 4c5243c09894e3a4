/*
 * Turns measured values and run results into figures for a production line: spread, capability,
 * control limits with rule breaks, histogram bins and yields. A Summary feeds capability, while
 * the limits from individuals_limits feed western_electric. Summaries and yields can be built from
 * raw rows or from totals already added up. The functions share no state, and a figure the input
 * cannot support is left as its struct initialised it.
 */
#include "line_stats.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace line_stats {

Summary summarise(const std::vector<double>& values) {
  Summary s;
  s.n = static_cast<std::int64_t>(values.size());
  if (values.empty()) return s;
  // The mean first, then the squares of the distances from it: no
  // cancellation between two large sums.
  double sum = 0;
  double lo = values.front(), hi = values.front();
  for (double v : values) {
    sum += v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const double mean = sum / static_cast<double>(values.size());
  s.mean = mean;
  s.min = lo;
  s.max = hi;
  // One value has a mean but no spread; the n - 1 divisor below would be zero.
  if (values.size() < 2) return s;
  double squares = 0;
  for (double v : values) squares += (v - mean) * (v - mean);
  s.sd = std::sqrt(squares / static_cast<double>(values.size() - 1));
  return s;
}

// Works from totals: 1, 2, 3 give n 3, sum 6 and squares 14, so 14 - 36 / 3 = 2 and sd = sqrt(2 /
// 2) = 1. Large values with a small spread lose digits in that subtraction, which summarise_about
// avoids by taking distances from a nearby centre.
Summary summarise(std::int64_t n, double sum, double sum_of_squares, double min, double max) {
  Summary s;
  s.n = n > 0 ? n : 0;
  if (n <= 0) return s;
  const double count = static_cast<double>(n);
  s.mean = sum / count;
  s.min = min;
  s.max = max;
  if (n < 2) return s;
  // Rounding may take a spread of nothing a little below zero.
  const double squares = std::max(0.0, sum_of_squares - sum * sum / count);
  s.sd = std::sqrt(squares / (count - 1));
  return s;
}

Summary summarise_about(std::int64_t n, double centre, double sum_d, double sumsq_d, double min, double max) {
  Summary s = summarise(n, sum_d, sumsq_d, min - centre, max - centre);
  if (s.mean) *s.mean += centre;
  // The caller's extremes are restored as given, since subtracting the centre and adding it back
  // could round.
  if (s.min) s.min = min;
  if (s.max) s.max = max;
  return s;
}

// Moves totals to another centre without the values. For 4 and 6 about 5 the sums are 0 and 2;
// about 3, k is 2 and they become 4 and 2 + 0 + 8 = 10, which is 1 + 9.
CentredSums recentre(std::int64_t n, double from, const CentredSums& sums, double to) {
  // value - to = (value - from) + k, k = from - to.
  const double k = from - to, count = static_cast<double>(n);
  return {sums.sum_d + count * k, sums.sumsq_d + 2 * k * sums.sum_d + count * k * k};
}

Capability capability(const Summary& s, std::optional<double> low, std::optional<double> high) {
  Capability c;
  // Written as a negation so that a NaN sd is refused along with zero.
  if (!s.mean || !s.sd || !(*s.sd > 0)) return c;
  const double sd = *s.sd, mean = *s.mean;
  if (low && high) {
    c.cp = (*high - *low) / (6 * sd);
    // The nearer limit decides: limits 4 and 10, mean 6 and sd 0.5 give cp 2 but cpk 1.33. A
    // single limit has no width, so it yields cpk alone.
    c.cpk = std::min((*high - mean) / (3 * sd), (mean - *low) / (3 * sd));
  } else if (high) {
    c.cpk = (*high - mean) / (3 * sd);
  } else if (low) {
    c.cpk = (mean - *low) / (3 * sd);
  }
  return c;
}

// Sigma comes from the differences between neighbours, so the order of the values matters: 10, 12,
// 11 have ranges 2 and 1, average 1.5. A slow drift widens the overall sd far more than it widens
// these limits.
ControlLimits individuals_limits(const std::vector<double>& values) {
  ControlLimits l;
  Summary s = summarise(values);
  l.centre = s.mean;
  if (values.size() < 2) return l;
  double ranges = 0;
  for (std::size_t i = 1; i < values.size(); ++i) ranges += std::fabs(values[i] - values[i - 1]);
  const double mr = ranges / static_cast<double>(values.size() - 1);
  l.average_moving_range = mr;
  l.sigma = mr / kD2;
  l.lower = *l.centre - 3 * *l.sigma;
  l.upper = *l.centre + 3 * *l.sigma;
  return l;
}

namespace {

// The side of the centre line `v` is on beyond `zones` sigma: +1 above, -1
// below, 0 within.
int beyond(double v, double centre, double sigma, double zones) {
  if (v > centre + zones * sigma) return 1;
  if (v < centre - zones * sigma) return -1;
  return 0;
}

// True when at least `need` of the `window` points up to `i` (as many as
// there are, at the start) are beyond `zones` sigma on the side `side`.
bool enough_beyond(const std::vector<double>& v, std::size_t i, std::size_t window, std::size_t need, int side,
                   double centre, double sigma, double zones) {
  std::size_t count = 0;
  // The index is unsigned, so the start is held at 0 while fewer than `window` points exist. With
  // window 3, i = 1 starts at 0 and i = 4 starts at 2.
  for (std::size_t k = i + 1 >= window ? i + 1 - window : 0; k <= i; ++k) {
    if (beyond(v[k], centre, sigma, zones) == side) ++count;
  }
  return count >= need;
}

}  // namespace

std::vector<RuleBreak> western_electric(const std::vector<double>& v, const ControlLimits& limits) {
  std::vector<RuleBreak> breaks;
  if (!limits.centre || !limits.sigma || !(*limits.sigma > 0)) return breaks;
  const double c = *limits.centre, sigma = *limits.sigma;
  std::size_t same_side = 0;
  int last_side = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (beyond(v[i], c, sigma, 3) != 0) breaks.push_back({i, 1});
    for (int side : {1, -1}) {
      // The point itself must lie outside, so an inner point following two outer ones is not
      // marked.
      if (beyond(v[i], c, sigma, 2) == side && enough_beyond(v, i, 3, 2, side, c, sigma, 2)) breaks.push_back({i, 2});
    }
    for (int side : {1, -1}) {
      if (beyond(v[i], c, sigma, 1) == side && enough_beyond(v, i, 5, 4, side, c, sigma, 1)) breaks.push_back({i, 3});
    }
    const int side = v[i] > c ? 1 : v[i] < c ? -1 : 0;
    // A change of side restarts the run at 1; a point exactly on the centre resets it to 0.
    same_side = side != 0 && side == last_side ? same_side + 1 : (side != 0 ? 1 : 0);
    last_side = side;
    // Every further point of a longer run is reported too, not just the eighth.
    if (same_side >= 8) breaks.push_back({i, 4});
  }
  return breaks;
}

std::string rule_text(int rule) {
  switch (rule) {
    case 1: return "rule 1: a point beyond 3 sigma";
    case 2: return "rule 2: two of three points beyond 2 sigma on one side";
    case 3: return "rule 3: four of five points beyond 1 sigma on one side";
    case 4: return "rule 4: eight points in a row on one side of the centre line";
    default: return "";
  }
}

std::vector<Bin> histogram(const std::vector<double>& values, double from, double to, int bins) {
  std::vector<Bin> out;
  if (values.empty() || bins < 1 || !(to >= from)) return out;
  if (to == from) {
    Bin b{from, to, 0};
    for (double v : values) b.count += v == from ? 1 : 0;
    out.push_back(b);
    return out;
  }
  const double width = (to - from) / bins;
  // The last bin ends at `to` itself, so rounding cannot leave the top edge short.
  for (int i = 0; i < bins; ++i) out.push_back({from + i * width, i + 1 == bins ? to : from + (i + 1) * width, 0});
  for (double v : values) {
    // Values outside the range, and NaN, are dropped, so the counts may add up to less than the
    // input.
    if (!(v >= from && v <= to)) continue;
    // The bin by arithmetic, held inside the range (the top value, and
    // rounding at a bin's edge).
    double at = std::floor((v - from) / width);
    // A bin holds its lower edge: from 0 to 10 in 5 bins, 4 goes to index 2, while 10 computes 5
    // and is pulled back to 4.
    int i = at < 0 ? 0 : at >= bins ? bins - 1 : static_cast<int>(at);
    ++out[static_cast<std::size_t>(i)].count;
  }
  return out;
}

int bin_count(std::int64_t n) {
  if (n <= 0) return 0;
  int bins = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  // The square root rule gives 8 bins for 50 values; the cap holds for large n.
  return std::clamp(bins, 1, 40);
}

Yield yields(const std::vector<RunResult>& runs) { return yields(runs.data(), runs.data() + runs.size()); }

// Runs must come in time order, because the first and last seen per handset and sequence decide
// the yields. A fail then a pass counts 2 runs, 1 tested, 1 retest, 0 first pass, 1 passed.
Yield yields(const RunResult* begin, const RunResult* end) {
  Yield y;
  struct Seen {
    bool first = false, last = false;
  };
  std::unordered_map<std::string, Seen> seen;
  seen.reserve(static_cast<std::size_t>(end - begin));
  std::string key;
  for (const RunResult* run = begin; run != end; ++run) {
    const RunResult& r = *run;
    ++y.runs;
    // The zero byte keeps "ab" with "c" apart from "a" with "bc".
    key.assign(r.handset).append(1, '\0').append(r.sequence);
    auto [at, fresh] = seen.try_emplace(key);
    if (fresh) {
      at->second.first = r.passed;
    } else {
      ++y.retests;
    }
    at->second.last = r.passed;
  }
  y.tested = static_cast<std::int64_t>(seen.size());
  for (const auto& entry : seen) {
    y.passed += entry.second.last ? 1 : 0;
    y.first_pass += entry.second.first ? 1 : 0;
  }
  y.failed = y.tested - y.passed;
  if (y.tested > 0) {
    y.first_pass_yield = static_cast<double>(y.first_pass) / static_cast<double>(y.tested);
    y.final_yield = static_cast<double>(y.passed) / static_cast<double>(y.tested);
  }
  return y;
}

Yield yields_of_counts(std::int64_t runs, std::int64_t handsets, std::int64_t first_pass, std::int64_t final_passes,
                       std::int64_t retests) {
  Yield y;
  y.runs = runs;
  y.tested = handsets;
  y.first_pass = first_pass;
  y.passed = final_passes;
  y.failed = std::max<std::int64_t>(0, handsets - final_passes);
  y.retests = retests;
  if (handsets > 0) {
    y.first_pass_yield = static_cast<double>(first_pass) / static_cast<double>(handsets);
    y.final_yield = static_cast<double>(final_passes) / static_cast<double>(handsets);
  }
  return y;
}

}  // namespace line_stats
