// The line view over more than a day reads the roll-ups: its counts, yields,
// failing steps and a measurement's figures equal those counted here from
// the raw rows of the same runs, to the last digit a page shows; a period
// with ends inside an hour takes in those whole hours; a day or less reads
// the rows. Built twice: on SQLite, and on the test server of
// tests/with_postgres (LINE_ROLLUPS_ON_POSTGRESQL, its tests named
// PgArchive.* as every test of the server is).
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "line_charts.h"
#include "line_stats.h"
#include "line_view.h"
#include "partitions.h"
#include "pg_database.h"
#include "result_store.h"
#include "rollup_archive.h"
#include "test_files.h"

namespace {

using nlohmann::json;
using rollup_test::query;
using rollup_test::RunSpec;

// 2026-11-05T00:00:00Z, after every run of the archive.
constexpr std::int64_t kNow = 1794268800LL * 1000000000LL;

#ifdef LINE_ROLLUPS_ON_POSTGRESQL
#define LINE_ROLLUPS PgArchive
#else
#define LINE_ROLLUPS LineRollups
#endif

class LINE_ROLLUPS : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string where = dir_.file("results.db");
#ifdef LINE_ROLLUPS_ON_POSTGRESQL
    if (pg_test::env("FT_TEST_PG_URI").empty()) {
      GTEST_SKIP() << "FT_TEST_PG_URI is not set: run under tests/with_postgres for a PostgreSQL server";
    }
    where = pg_test::fresh_database("ft_line_rollups");
    ASSERT_FALSE(where.empty());
#endif
    std::string error;
    db_ = open_archive_reader(where, &error);
    ASSERT_TRUE(db_) << error;
#ifdef LINE_ROLLUPS_ON_POSTGRESQL
    // The months of the runs, as a writer makes them before it stores them.
    ASSERT_TRUE(make_partitions(*db_, {"2026-11"}, &error)) << error;
#endif
    // Four days of the run set (08:00 to 10:59 each): two stations, two
    // sequences, retests, failures at every step, values beyond both
    // limits.
    for (const char* day : {"2026-11-01", "2026-11-02", "2026-11-03", "2026-11-04"}) {
      for (RunSpec r : rollup_test::run_set(day)) {
        r.session += day;
        ASSERT_TRUE(rollup_test::store_run(*db_, r));
      }
    }
  }

  json get(const std::string& path, const QueryParams& params) {
    WebRequest request;
    request.path = path;
    request.params = params;
    request.now_ns = kNow;
    WebResponse response = serve_line_view(*db_, request);
    EXPECT_EQ(response.status, 200) << response.body;
    return json::parse(response.body);
  }

  // The counts of the runs that started from `from` (inclusive) to `to`
  // (exclusive), as the roll-ups count them: a handset tested is a run of
  // attempt 1.
  json raw_counts(const std::string& from, const std::string& to) {
    std::int64_t runs = 0, tested = 0, first_pass = 0, passed = 0, retests = 0;
    for (const SqlRow& r : query(*db_, "SELECT r.attempt, s.outcome FROM sessions s JOIN runs r ON r.session_id = s.id"
                                       " WHERE s.ended_at IS NOT NULL AND s.started_at >= '" + from +
                                           "' AND s.started_at < '" + to + "'")) {
      const bool pass = r[1].text == "passed";
      ++runs;
      tested += r[0].integer == 1;
      first_pass += r[0].integer == 1 && pass;
      passed += pass;
      retests += r[0].integer > 1;
    }
    return {{"runs", runs}, {"tested", tested}, {"first_pass", first_pass}, {"passed", passed},
            {"retests", retests}, {"failed", tested - passed}};
  }

  TempDir dir_;
  std::unique_ptr<SqlConnection> db_;
};

json counts_of(const json& line) {
  json c = line["counts"];
  return {{"runs", c["runs"]},         {"tested", c["tested"]},   {"first_pass", c["first_pass"]},
          {"passed", c["passed"]},     {"retests", c["retests"]}, {"failed", c["failed"]}};
}

TEST_F(LINE_ROLLUPS, TheWholeArchiveIsCountedByTheDayAsTheRawRowsCountIt) {
  json line = get("/api/line", {{"period", "all"}});
  EXPECT_EQ(line["read"], json({{"from", "rollups"}, {"by", "day"}, {"first_hour", nullptr}, {"end_hour", nullptr}}));
  const json want = raw_counts("", "~");
  EXPECT_EQ(counts_of(line), want);
  EXPECT_EQ(line["counts"]["first_pass_yield"].get<double>(),
            want["first_pass"].get<double>() / want["tested"].get<double>());
  ASSERT_EQ(line["yield_per_day"].size(), 4u);
  EXPECT_EQ(line["yield_per_day"][2]["hour"], "2026-11-03");
  EXPECT_EQ(line["yield_per_day"][2]["tested"], raw_counts("2026-11-03", "2026-11-04")["tested"]);

  // The failing steps: each run's first failed step, by text and sequence.
  std::map<std::pair<std::string, std::string>, std::int64_t> steps;
  for (const SqlRow& r : query(*db_, "SELECT st.text, COALESCE(r.sequence_name, r.sequence_path) FROM sessions s"
                                     " JOIN runs r ON r.session_id = s.id JOIN steps st ON st.session_id = s.id"
                                     " AND st.seq = r.first_failed WHERE s.outcome <> 'passed'")) {
    ++steps[{r[0].text, r[1].text}];
  }
  std::map<std::pair<std::string, std::string>, std::int64_t> shown;
  for (const json& p : line["pareto"]) shown[{p["step"], p["sequence"]}] = p["count"];
  EXPECT_EQ(shown, steps);

  // Each station's counts and its last run to the millisecond.
  for (const json& st : line["stations"]) {
    const std::string name = st["station"];
    auto last = query(*db_, "SELECT COUNT(*), MAX(started_at), MAX(ended_at) FROM sessions WHERE station = '" + name + "'");
    EXPECT_EQ(st["runs"], last[0][0].integer) << name;
    EXPECT_EQ(st["last_seen"], last[0][2].text) << name;
  }
}

// A period whose ends lie inside hours takes in those whole hours: from the
// hourly roll-ups at its ends and the daily ones between.
TEST_F(LINE_ROLLUPS, APeriodEndingInsideHoursTakesThemInWhole) {
  struct Case {
    const char *from, *to, *by, *first_hour, *end_hour, *raw_from, *raw_to;
  };
  const Case cases[] = {
      // Two days and some hours, by the hour.
      {"2026-11-02T09:30", "2026-11-04T09:10", "hour", "2026-11-02T09", "2026-11-04T10", "2026-11-02T09",
       "2026-11-04T10"},
      // Over three days, by the day: the hours before the first whole day
      // and after the last from the hourly roll-ups.
      {"2026-10-30T10:00", "2026-11-04T08:59", "day", "2026-10-30T10", "2026-11-04T09", "2026-10-30T10",
       "2026-11-04T09"},
      {"2026-11-01T09:15", "2026-11-04T10:00", "day", "2026-11-01T09", "2026-11-04T10", "2026-11-01T09",
       "2026-11-04T10"},
      {"2026-11-01T10:00", "2026-11-05T00:00", "day", "2026-11-01T10", "2026-11-05T00", "2026-11-01T10",
       "2026-11-05T00"},
  };
  for (const Case& c : cases) {
    json line = get("/api/line", {{"from", c.from}, {"to", c.to}});
    EXPECT_EQ(line["read"], json({{"from", "rollups"}, {"by", c.by}, {"first_hour", c.first_hour},
                                  {"end_hour", c.end_hour}}))
        << c.from;
    EXPECT_EQ(counts_of(line), raw_counts(c.raw_from, c.raw_to)) << c.from << " " << c.to;
  }
}

TEST_F(LINE_ROLLUPS, ADayOrLessReadsTheRows) {
  json line = get("/api/line", {{"from", "2026-11-03"}, {"to", "2026-11-03"}});
  EXPECT_EQ(line["read"], json({{"from", "rows"}}));
  EXPECT_EQ(line["yield_per_hour"].size(), 3u);
  // The rows count a handset once in the period, whatever its attempt.
  EXPECT_EQ(line["counts"]["runs"], raw_counts("2026-11-03", "2026-11-04")["runs"]);
}

// n, mean, sd, Cp and Cpk from the roll-ups' sums agree with those of the
// raw values to the last digit shown, and the histogram's bins are the
// values counted between the limits.
TEST_F(LINE_ROLLUPS, AMeasurementFromTheSumsAgreesWithItsValues) {
  json m = get("/api/measurement/freq_error", {{"period", "all"}});
  EXPECT_EQ(m["read"]["from"], "rollups");
  std::vector<double> values;
  for (const SqlRow& r : query(*db_, "SELECT value FROM measurements WHERE name = 'freq_error' ORDER BY at, seq")) {
    values.push_back(r[0].real);
  }
  ASSERT_FALSE(values.empty());
  const line_stats::Summary s = line_stats::summarise(values);
  const line_stats::Capability c = line_stats::capability(s, -1.0, 0.5);
  EXPECT_EQ(m["n"], s.n);
  EXPECT_EQ(shown_number(m["mean"].get<double>(), 6), shown_number(s.mean, 6));
  EXPECT_EQ(shown_number(m["sd"].get<double>(), 6), shown_number(s.sd, 6));
  EXPECT_EQ(shown_number(m["cp"].get<double>(), 3, true), shown_number(c.cp, 3, true));
  EXPECT_EQ(shown_number(m["cpk"].get<double>(), 3, true), shown_number(c.cpk, 3, true));
  EXPECT_EQ(m["min"].get<double>(), *s.min);
  EXPECT_EQ(m["max"].get<double>(), *s.max);
  std::int64_t below = 0, above = 0, in_bins = 0;
  for (double v : values) (v < -1.0 ? below : v > 0.5 ? above : in_bins) += 1;
  const json& bins = m["histogram"];
  ASSERT_EQ(bins.size(), 12u);  // below, ten between the limits, above
  EXPECT_EQ(bins.front()["count"], below);
  EXPECT_EQ(bins.back()["count"], above);
  std::int64_t counted = 0;
  for (std::size_t k = 1; k + 1 < bins.size(); ++k) counted += bins[k]["count"].get<std::int64_t>();
  EXPECT_EQ(counted, in_bins);
  EXPECT_EQ(bins[1]["from"], -1.0);
  EXPECT_EQ(bins[10]["to"], 0.5);
  // The chart: the newest values, in time order.
  EXPECT_EQ(m["charted"], "newest");
  EXPECT_EQ(m["values"].size(), values.size());
}

}  // namespace
