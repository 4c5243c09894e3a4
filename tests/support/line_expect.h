// What the line view should show, read from the archive by the tests on
// their own (not through ft-line's statistics): the counts and yields of
// the runs, one measurement's n, mean, sd and Cpk.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sql.h"

namespace line_test {

struct LineExpected {
  long long runs = 0, tested = 0, passed = 0, first_pass = 0, retests = 0;
  std::size_t hours = 0;
  std::string failing_step;  // the text of the first failed step, one of them
};

inline LineExpected expected_line(SqlConnection& db) {
  std::vector<SqlRow> rows;
  EXPECT_TRUE(db.run("SELECT COALESCE(h.imei_key, h.serial, s.id), COALESCE(r.sequence_name, r.sequence_path),"
                     " s.outcome, SUBSTR(s.started_at, 1, 13), f.text"
                     " FROM sessions s JOIN runs r ON r.session_id = s.id"
                     " LEFT JOIN handsets h ON h.session_id = s.id"
                     " LEFT JOIN steps f ON f.session_id = s.id AND f.seq = r.first_failed"
                     " WHERE s.kind = 'run' AND s.ended_at IS NOT NULL ORDER BY s.started_at, s.id",
                     {}, &rows))
      << db.error();
  LineExpected e;
  std::map<std::string, std::pair<bool, bool>> first_last;
  std::set<std::string> hours;
  for (const SqlRow& r : rows) {
    ++e.runs;
    const std::string key = r[0].text + "\n" + r[1].text;
    const bool passed = r[2].text == "passed";
    auto found = first_last.find(key);
    if (found == first_last.end()) {
      first_last[key] = {passed, passed};
    } else {
      ++e.retests;
      found->second.second = passed;
    }
    hours.insert(r[3].text);
    if (!r[4].is_null()) e.failing_step = r[4].text;
  }
  e.tested = static_cast<long long>(first_last.size());
  for (const auto& entry : first_last) {
    e.first_pass += entry.second.first ? 1 : 0;
    e.passed += entry.second.second ? 1 : 0;
  }
  e.hours = hours.size();
  return e;
}

struct MeasurementExpected {
  long long n = 0;
  double mean = 0, sd = 0;
  std::optional<double> cpk;
  // The points (in time order) that end a run of eight or more on one
  // side of the mean: Western Electric's rule 4.
  std::vector<std::size_t> eight_on_a_side;
};

inline MeasurementExpected expected_measurement(SqlConnection& db, const std::string& name) {
  std::vector<SqlRow> rows;
  EXPECT_TRUE(db.run("SELECT value, low, high FROM measurements WHERE name = $1 ORDER BY at, session_id, seq",
                     {SqlValue::of(name)}, &rows))
      << db.error();
  MeasurementExpected e;
  double sum = 0, low = 0, high = 0;
  for (const SqlRow& r : rows) {
    sum += r[0].real;
    low = r[1].real;
    high = r[2].real;
  }
  e.n = static_cast<long long>(rows.size());
  if (e.n == 0) return e;
  e.mean = sum / static_cast<double>(e.n);
  double squares = 0;
  for (const SqlRow& r : rows) squares += (r[0].real - e.mean) * (r[0].real - e.mean);
  if (e.n > 1) e.sd = std::sqrt(squares / static_cast<double>(e.n - 1));
  if (e.sd > 0) e.cpk = std::min(high - e.mean, e.mean - low) / (3 * e.sd);
  int side = 0;
  std::size_t run = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double v = rows[i][0].real;
    const int here = v > e.mean ? 1 : v < e.mean ? -1 : 0;
    run = here != 0 && here == side ? run + 1 : (here != 0 ? 1 : 0);
    side = here;
    if (run >= 8) e.eight_on_a_side.push_back(i);
  }
  return e;
}

}  // namespace line_test
