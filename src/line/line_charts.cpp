/*
 * Draws the line's figures as SVG text: yield over time, failing steps, a histogram and a control
 * chart. Each chart opens the svg element and its axes, appends bars, lines and labels in one
 * fixed 640 by 240 coordinate space, and closes the element itself; without data it returns
 * empty_chart instead. Values become positions either as a share of the plot height or through a
 * Scale, and n() writes the coordinates. Later elements are painted over earlier ones, so the
 * order of appending decides what stays visible. The full figures go into title elements, which
 * browsers show as tooltips.
 */
#include "line_charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "web_text.h"

namespace {

constexpr double kWidth = 640, kHeight = 240;
constexpr double kLeft = 48, kRight = 12, kTop = 12, kBottom = 36;
// The plot area is 580 wide and 192 high, from x 48 to 628 and from y 12 to 204. The margins hold
// the labels: scale values on the left, two rows of text below.
constexpr double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;

// Writes a coordinate with two decimals. A value that is not finite becomes 0.00, because "nan" or
// "inf" in an attribute is not a valid SVG number.
std::string n(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%.2f", std::isfinite(v) ? v : 0.0);
  return t;
}

// Leaves the svg element open; each caller must append the closing tag.
std::string open_svg(const std::string& css_class, const std::string& label) {
  return "<svg class=\"chart " + css_class + "\" role=\"img\" aria-label=\"" + html_attribute(label) +
         "\" viewBox=\"0 0 " + n(kWidth) + " " + n(kHeight) + "\" xmlns=\"http://www.w3.org/2000/svg\">";
}

// `y` is the baseline of the text, which is why callers add a few units to centre a label on a
// line. The text is escaped here, so callers pass it raw.
std::string text_at(double x, double y, const std::string& text, const char* anchor = "middle") {
  return "<text x=\"" + n(x) + "\" y=\"" + n(y) + "\" text-anchor=\"" + anchor + "\">" + html_text(text) + "</text>";
}

std::string line(double x1, double y1, double x2, double y2, const char* css_class) {
  return "<line class=\"" + std::string(css_class) + "\" x1=\"" + n(x1) + "\" y1=\"" + n(y1) + "\" x2=\"" + n(x2) +
         "\" y2=\"" + n(y2) + "\"/>";
}

std::string axes() {
  return line(kLeft, kTop, kLeft, kTop + kPlotH, "axis") + line(kLeft, kTop + kPlotH, kLeft + kPlotW, kTop + kPlotH, "axis");
}

std::string empty_chart(const std::string& css_class, const std::string& label) {
  return open_svg(css_class, label) + axes() + text_at(kLeft + kPlotW / 2, kTop + kPlotH / 2, "no data") + "</svg>";
}

// A value's place on a vertical scale from lo to hi.
struct Scale {
  double lo, hi;
  // SVG's y grows downwards, so the share of the range is taken off the bottom edge: on a scale of
  // 0 to 10, the value 5 lies at 204 - 96 = 108. A range without width gives the middle rather
  // than a division by zero. Values outside the range are not clamped and land outside the plot.
  double y(double v) const { return hi > lo ? kTop + kPlotH - (v - lo) / (hi - lo) * kPlotH : kTop + kPlotH / 2; }
  double x(double v) const { return hi > lo ? kLeft + (v - lo) / (hi - lo) * kPlotW : kLeft + kPlotW / 2; }
};

}  // namespace

// `precision` counts the digits after the point when `fixed` is set and the significant digits
// otherwise: 12.345 with precision 1 gives 12.3 fixed and 1e+01 if not. A missing or non-finite
// value shows as "-".
std::string shown_number(std::optional<double> v, int precision, bool fixed) {
  if (!v || !std::isfinite(*v)) return "-";
  char t[48];
  std::snprintf(t, sizeof t, fixed ? "%.*f" : "%.*g", precision, *v);
  return t;
}

// The length of the first entry decides for the whole chart: 13 characters or more means hours,
// fewer means days. The entries must therefore all be of one kind.
std::string yield_chart(const std::vector<HourYield>& hours) {
  // Hours ("2026-12-25T14") or days ("2026-12-25").
  const bool days = !hours.empty() && hours.front().hour.size() < 13;
  const std::string label = days ? "first-pass yield per day" : "first-pass yield per hour";
  if (hours.empty()) return empty_chart("yield", label);
  std::string svg = open_svg("yield", label) + axes();
  for (int pct : {0, 50, 100}) {
    // The grid lines for 0, 50 and 100 percent come out at y 204, 108 and 12, the same scale that
    // the bars use.
    double y = kTop + kPlotH - pct / 100.0 * kPlotH;
    svg += line(kLeft, y, kLeft + kPlotW, y, "grid") + text_at(kLeft - 4, y + 4, std::to_string(pct) + "%", "end");
  }
  const double slot = kPlotW / static_cast<double>(hours.size());
  for (std::size_t i = 0; i < hours.size(); ++i) {
    const HourYield& h = hours[i];
    // An hour without a yield draws a bar of no height, like a yield of 0; its title tells them
    // apart by showing "-" in place of the number.
    double fpy = h.first_pass_yield.value_or(0);
    double height = fpy * kPlotH;
    // Each bar takes the middle 70 percent of its slot, leaving 15 percent free on either side.
    // With 24 entries a slot is about 24.17 wide and a bar 16.92.
    double x = kLeft + slot * static_cast<double>(i) + slot * 0.15;
    svg += "<rect class=\"bar\" x=\"" + n(x) + "\" y=\"" + n(kTop + kPlotH - height) + "\" width=\"" + n(slot * 0.7) +
           "\" height=\"" + n(height) + "\"><title>" +
           html_text(h.hour + (days ? "" : ":00 UTC") + ": " + shown_number(h.first_pass_yield ? std::optional<double>(fpy * 100) : std::nullopt, 1, true) +
                     "% first pass of " + std::to_string(h.tested)) +
           "</title></rect>";
    // Up to 24 entries are each labelled; beyond that the step keeps it to 12 labels at most, so
    // that they do not run together. For 48 entries the step is 48 / 12 + 1 = 5, which labels
    // entries 0, 5, 10 and so on up to 45.
    if (hours.size() <= 24 || i % (hours.size() / 12 + 1) == 0) {
      // x already includes the 15 percent gap, so another 35 percent of the slot reaches its
      // centre. An hour such as "2026-12-25T14" is cut to "14h".
      svg += text_at(x + slot * 0.35, kTop + kPlotH + 14, h.hour.size() >= 13 ? h.hour.substr(11, 2) + "h" : h.hour);
    }
  }
  return svg + "</svg>";
}

std::string pareto_chart(const std::vector<ParetoBar>& bars) {
  const std::string label = "failing steps, most first, with the cumulative share";
  std::int64_t total = 0;
  for (const ParetoBar& b : bars) total += b.count;
  // A total of 0 is treated as no data, since the cumulative share divides by it.
  if (bars.empty() || total == 0) return empty_chart("pareto", label);
  std::string svg = open_svg("pareto", label) + axes();
  // The first bar sets the height scale, so the bars must come with the highest count first; a
  // higher one further on would rise out of the plot.
  const double top = static_cast<double>(bars.front().count);
  const double slot = kPlotW / static_cast<double>(bars.size());
  std::string points;
  std::int64_t running = 0;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const ParetoBar& b = bars[i];
    double height = static_cast<double>(b.count) / top * kPlotH;
    double x = kLeft + slot * static_cast<double>(i);
    running += b.count;
    // Bars and line use different scales: bars are relative to the first count, the line to the
    // total. Counts 5, 3 and 2 give bar heights 192, 115.2 and 76.8, while the line passes through
    // 50, 80 and 100 percent at y 108, 50.4 and 12.
    double share = static_cast<double>(running) / static_cast<double>(total);
    svg += "<rect class=\"bar\" x=\"" + n(x + slot * 0.15) + "\" y=\"" + n(kTop + kPlotH - height) + "\" width=\"" +
           n(slot * 0.7) + "\" height=\"" + n(height) + "\"><title>" +
           html_text(b.label + ": " + std::to_string(b.count) + ", cumulative " + shown_number(share * 100, 1, true) + "%") +
           "</title></rect>";
    points += n(x + slot / 2) + "," + n(kTop + kPlotH - share * kPlotH) + " ";
    // The axis carries only the rank, as a step's name would not fit the slot; the name is in the
    // bar's title.
    svg += text_at(x + slot / 2, kTop + kPlotH + 14, std::to_string(i + 1));
  }
  // Appended after the bars so that the line is painted over them.
  svg += "<polyline class=\"cumulative\" points=\"" + points + "\"/>";
  svg += text_at(kLeft + kPlotW, kTop + 10, "100%", "end");
  svg += text_at(kLeft - 4, kTop + 10, std::to_string(bars.front().count), "end");
  return svg + "</svg>";
}

std::string histogram_chart(const std::vector<line_stats::Bin>& bins, std::optional<double> low,
                            std::optional<double> high, const std::string& unit) {
  const std::string label = "histogram with the limits";
  if (bins.empty()) return empty_chart("histogram", label);
  // The range is taken from the first and last bin, so the bins must be in rising order. A low
  // limit below them or a high limit above them stretches it.
  double lo = bins.front().from, hi = bins.back().to;
  if (low && std::isfinite(*low)) lo = std::min(lo, *low);
  if (high && std::isfinite(*high)) hi = std::max(hi, *high);
  // When all values are equal and no limit widens the range, one unit is added on each side so
  // that the bar has a scale to stand on.
  if (hi == lo) {
    lo -= 1;
    hi += 1;
  }
  // With bins from 10 to 20 and a low limit of 0, the range is 0..20, the pad 1 and the scale
  // -1..21. The pad keeps the outermost bars and limit lines off the frame.
  const double pad = (hi - lo) * 0.05;
  Scale xs{lo - pad, hi + pad};
  // Starts at 1 so that bins that are all empty do not cause a division by zero below.
  std::int64_t most = 1;
  for (const auto& b : bins) most = std::max(most, b.count);
  std::string svg = open_svg("histogram", label) + axes();
  for (const auto& b : bins) {
    double x1 = xs.x(b.from), x2 = xs.x(b.to);
    // A bar narrower than 2 units is widened by 1 on each side to stay visible. Its title still
    // gives the bin's true bounds.
    if (x2 - x1 < 2) {
      x1 -= 1;
      x2 += 1;
    }
    double height = static_cast<double>(b.count) / static_cast<double>(most) * kPlotH;
    svg += "<rect class=\"bar\" x=\"" + n(x1) + "\" y=\"" + n(kTop + kPlotH - height) + "\" width=\"" + n(x2 - x1) +
           "\" height=\"" + n(height) + "\"><title>" +
           html_text(shown_number(b.from) + " .. " + shown_number(b.to) + " " + unit + ": " + std::to_string(b.count)) +
           "</title></rect>";
  }
  for (const auto& limit : {std::make_pair(low, "low limit"), std::make_pair(high, "high limit")}) {
    if (!limit.first || !std::isfinite(*limit.first)) continue;
    double x = xs.x(*limit.first);
    svg += "<line class=\"limit\" x1=\"" + n(x) + "\" y1=\"" + n(kTop) + "\" x2=\"" + n(x) + "\" y2=\"" + n(kTop + kPlotH) +
           "\"><title>" + html_text(std::string(limit.second) + " " + shown_number(*limit.first)) + "</title></line>";
    // Limit values go on the second row, 28 below the axis, so that they do not collide with the
    // range ends at 14.
    svg += text_at(x, kTop + kPlotH + 28, shown_number(*limit.first));
  }
  // Taking the pad off again labels the range itself, not the padded scale, although the text
  // stands at the plot's edge.
  svg += text_at(kLeft, kTop + kPlotH + 14, shown_number(xs.lo + pad), "start");
  svg += text_at(kLeft + kPlotW, kTop + kPlotH + 14, shown_number(xs.hi - pad), "end");
  svg += text_at(kLeft - 4, kTop + 10, std::to_string(most), "end");
  return svg + "</svg>";
}

namespace {

// Draws the points it is given; each RuleBreak index must refer to a position in this `values`,
// which is why control_chart renumbers the breaks when it shortens the series.
std::string draw_control_chart(const std::vector<double>& values, const std::vector<std::string>& labels,
                               const line_stats::ControlLimits& limits, const std::vector<line_stats::RuleBreak>& breaks,
                               std::optional<double> low, std::optional<double> high) {
  const std::string label = "individuals control chart";
  if (values.empty()) return empty_chart("control", label);
  double lo = *std::min_element(values.begin(), values.end());
  double hi = *std::max_element(values.begin(), values.end());
  // The control limits widen the vertical range so that their lines are in view. The measurement's
  // own limits do not, since limits far from the values would flatten the series.
  for (const auto& v : {limits.lower, limits.upper}) {
    if (v) {
      lo = std::min(lo, *v);
      hi = std::max(hi, *v);
    }
  }
  if (hi == lo) {
    lo -= 1;
    hi += 1;
  }
  const double pad = (hi - lo) * 0.05;
  Scale ys{lo - pad, hi + pad};
  // The points are spread by position, not by time, the first on the left edge and the last on the
  // right. The 1 used for a single value gives the scale a width, which puts that point on the
  // left edge.
  Scale xs{0, static_cast<double>(values.size() > 1 ? values.size() - 1 : 1)};
  std::string svg = open_svg("control", label) + axes();
  // Draws one horizontal line with its value beside the axis. An unset or non-finite limit draws
  // nothing, so callers can pass every limit without checking it.
  const auto hline = [&](std::optional<double> v, const char* css, const std::string& name) {
    if (!v || !std::isfinite(*v)) return;
    double y = ys.y(*v);
    svg += "<line class=\"" + std::string(css) + "\" x1=\"" + n(kLeft) + "\" y1=\"" + n(y) + "\" x2=\"" + n(kLeft + kPlotW) +
           "\" y2=\"" + n(y) + "\"><title>" + html_text(name + " " + shown_number(*v)) + "</title></line>";
    svg += text_at(kLeft - 4, y + 4, shown_number(*v), "end");
  };
  hline(limits.centre, "centre", "centre line");
  hline(limits.upper, "control-limit", "upper control limit");
  hline(limits.lower, "control-limit", "lower control limit");
  // The measurement's own limits (low, high), when they fall within the chart.
  if (low && *low >= ys.lo && *low <= ys.hi) hline(low, "limit", "low limit");
  if (high && *high >= ys.lo && *high <= ys.hi) hline(high, "limit", "high limit");
  std::string points;
  for (std::size_t i = 0; i < values.size(); ++i) points += n(xs.x(static_cast<double>(i))) + "," + n(ys.y(values[i])) + " ";
  svg += "<polyline class=\"series\" points=\"" + points + "\"/>";
  std::map<std::size_t, std::string> broken;
  for (const auto& b : breaks) {
    // One point can break several rules. The map joins their texts with "; " so that the point
    // gets one mark naming them all.
    std::string& t = broken[b.index];
    t += (t.empty() ? "" : "; ") + line_stats::rule_text(b.rule);
  }
  // A mark on every point when there are few; on the breaks always.
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto found = broken.find(i);
    // Above 200 points the ordinary marks would merge into a band, so only the breaks keep theirs,
    // and the polyline shows the rest.
    if (found == broken.end() && values.size() > 200) continue;
    // Labels may be fewer than the values; a point without one shows its value alone.
    const std::string when = i < labels.size() ? labels[i] + ": " : "";
    svg += "<circle class=\"" + std::string(found != broken.end() ? "point break" : "point") + "\" cx=\"" +
           n(xs.x(static_cast<double>(i))) + "\" cy=\"" + n(ys.y(values[i])) + "\" r=\"" +
           (found != broken.end() ? "4" : "2") + "\"><title>" +
           html_text(when + shown_number(values[i], 6) + (found != broken.end() ? " - " + found->second : "")) +
           "</title></circle>";
  }
  return svg + "</svg>";
}

}  // namespace

std::string control_chart(const std::vector<double>& values, const std::vector<std::string>& labels,
                          const line_stats::ControlLimits& limits, const std::vector<line_stats::RuleBreak>& breaks,
                          std::optional<double> low, std::optional<double> high) {
  // This return also keeps the unsigned subtraction below from wrapping round.
  if (values.size() <= kChartPoints) return draw_control_chart(values, labels, limits, breaks, low, high);
  // The newest points, as many as a chart can show apart; the limits and
  // the rule breaks are those of all of them.
  const std::size_t skip = values.size() - kChartPoints;
  std::vector<double> newest(values.end() - static_cast<std::ptrdiff_t>(kChartPoints), values.end());
  std::vector<std::string> newest_labels;
  for (std::size_t i = skip; i < labels.size(); ++i) newest_labels.push_back(labels[i]);
  std::vector<line_stats::RuleBreak> shown;
  for (const auto& b : breaks) {
    // Breaks among the dropped points are left out and the rest renumbered: with 10 points
    // dropped, a break at index 12 moves to 2. Without this the marks would sit on the wrong
    // points.
    if (b.index >= skip) shown.push_back({b.index - skip, b.rule});
  }
  return draw_control_chart(newest, newest_labels, limits, shown, low, high);
}
