// The line view's charts, drawn as SVG by the server: no script library,
// nothing fetched. Every text in them (labels, titles) is escaped here;
// every number is finite when it is drawn.
//
//   yield_chart      first-pass yield per hour (or per day), a bar each,
//                    the handsets tested beside it
//   pareto_chart     the failing steps, most first, with the cumulative
//                    share as a line
//   histogram_chart  the bins of a measurement, its limits as lines
//   control_chart    an individuals chart: the points in time order, the
//                    centre line and the control limits, each point that
//                    breaks a Western Electric rule marked, its rules in
//                    the mark's <title>; the newest 1,000 points at the
//                    most (the limits and breaks are those of all)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "line_stats.h"

struct HourYield {
  std::string hour;  // "2026-12-25T14", or a day: "2026-12-25"
  std::int64_t tested = 0;
  std::optional<double> first_pass_yield;
};
std::string yield_chart(const std::vector<HourYield>& hours);

struct ParetoBar {
  std::string label;
  std::int64_t count = 0;
};
std::string pareto_chart(const std::vector<ParetoBar>& bars);

std::string histogram_chart(const std::vector<line_stats::Bin>& bins, std::optional<double> low,
                            std::optional<double> high, const std::string& unit);

// The points a control chart draws at the most: the newest.
constexpr std::size_t kChartPoints = 1000;
std::string control_chart(const std::vector<double>& values, const std::vector<std::string>& labels,
                          const line_stats::ControlLimits& limits, const std::vector<line_stats::RuleBreak>& breaks,
                          std::optional<double> low, std::optional<double> high);

// A number as the pages show it: to `precision` significant digits (or,
// `fixed`, decimals); "-" when absent or not finite.
std::string shown_number(std::optional<double> v, int precision = 4, bool fixed = false);
