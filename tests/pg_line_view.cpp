// ft-line over the line's archive on a real PostgreSQL server
// (tests/with_postgres starts one; without FT_TEST_PG_URI these are
// skipped): real ft runs of two stations write to the server, ft-line reads
// it back, as the owner and as a role that may only SELECT, and sees a run
// that starts later.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "line_archive.h"
#include "line_expect.h"
#include "pg_database.h"
#include "sql.h"

namespace {

using line_test::LineProcess;
using nlohmann::json;

using pg_test::env;

json get_json(const LineProcess& line, const std::string& path, int* status = nullptr) {
  httplib::Client client(line.url());
  client.set_read_timeout(15, 0);
  auto r = client.Get(path.c_str());
  EXPECT_TRUE(r) << path;
  if (!r) return json();
  if (status != nullptr) *status = r->status;
  return json::parse(r->body, nullptr, false);
}

class PgArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("FT_TEST_PG_URI").empty()) {
      GTEST_SKIP() << "FT_TEST_PG_URI is not set: run under tests/with_postgres for a PostgreSQL server";
    }
  }
  // A database of its own on the test server, made empty, with the line's
  // archive in it: its URI.
  std::string line_database(const std::string& name) {
    const std::string uri = pg_test::fresh_database(name);
    if (!uri.empty()) line_test::fill_line_archive(uri, dir);
    return uri;
  }
  static std::string with(const std::string& uri, const std::string& words) { return uri + "&" + words; }

  TempDir home;
  // The spool of every ft started here lives in this directory.
  ScopedEnv data_home{{"XDG_DATA_HOME", home.path().c_str()}};
  TempDir dir;
};

TEST_F(PgArchive, LineViewCountsEqualTheArchive) {
  const std::string uri = line_database("ft_line_counts");
  std::string error;
  auto db = postgresql_open(uri, &error);
  ASSERT_TRUE(db) << error;
  line_test::LineExpected want = line_test::expected_line(*db);
  line_test::MeasurementExpected m = line_test::expected_measurement(*db, "tx_power");
  EXPECT_EQ(want.runs, 7);
  EXPECT_EQ(want.tested, 4);
  LineProcess line(uri);
  ASSERT_NE(line.port(), 0) << line.process().err();
  json got = get_json(line, "/api/line?period=all&simulated=1");
  EXPECT_EQ(got["counts"]["runs"], want.runs);
  EXPECT_EQ(got["counts"]["tested"], want.tested);
  EXPECT_EQ(got["counts"]["passed"], want.passed);
  EXPECT_EQ(got["counts"]["first_pass"], want.first_pass);
  EXPECT_EQ(got["counts"]["retests"], want.retests);
  EXPECT_EQ(got["stations"].size(), 2u);
  ASSERT_EQ(got["pareto"].size(), 1u);
  EXPECT_EQ(got["pareto"][0]["count"], 2);
  json measurement = get_json(line, "/api/measurement/tx_power?period=all&simulated=1");
  EXPECT_EQ(measurement["n"], m.n);
  EXPECT_NEAR(measurement["mean"].get<double>(), m.mean, 1e-9);
  EXPECT_EQ(get_json(line, "/api/runs?period=all&simulated=1&station=st-b")["total"], 4);
  json handset = get_json(line, "/api/handset/358912-00-000002-00-0?period=all");
  EXPECT_EQ(handset["sessions"].size(), 2u);
  // The password of the URI, were there one, stays out of what it prints.
  EXPECT_NE(line.process().out().find("ft-line: the line view of "), std::string::npos);
}

// A role that may only SELECT reads the whole view; every statement of
// ft-line runs in a read-only transaction, so not even the owner writes.
TEST_F(PgArchive, LineViewNeedsOnlyARoleThatSelects) {
  const std::string uri = line_database("ft_line_role");
  std::string error;
  auto admin = postgresql_open(uri, &error);
  ASSERT_TRUE(admin) << error;
  ASSERT_TRUE(admin->script("DROP ROLE IF EXISTS ft_line_reader; CREATE ROLE ft_line_reader LOGIN;"
                            "GRANT SELECT ON ALL TABLES IN SCHEMA public TO ft_line_reader"))
      << admin->error();
  LineProcess line(with(uri, "user=ft_line_reader"));
  ASSERT_NE(line.port(), 0) << line.process().err();
  int status = 0;
  for (const char* p : {"/api/line?period=all&simulated=1", "/api/runs?period=all&simulated=1",
                        "/api/measurement/tx_power?period=all&simulated=1", "/api/handset/SIM-000001?period=all"}) {
    json j = get_json(line, p, &status);
    EXPECT_EQ(status, 200) << p << " " << j.dump();
  }
  EXPECT_EQ(get_json(line, "/api/runs?period=all&simulated=1")["total"], 7);
  json changes = get_json(line, "/api/changes", &status);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(changes["change"].is_number());
  // And the role can write nothing.
  auto reader = postgresql_open(with(uri, "user=ft_line_reader"), &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_FALSE(reader->script("DELETE FROM sessions"));
}

TEST_F(PgArchive, LineViewSeesARunThatStartsLater) {
  const std::string uri = line_database("ft_line_live");
  LineProcess line(uri);
  ASSERT_NE(line.port(), 0) << line.process().err();
  const std::int64_t before = get_json(line, "/api/changes")["change"];
  ScopedEnv station({{"FT_STATION", "st-live"}});
  ChildProcess ft(FT_BINARY, {"--db", uri, "--run", dir.file("line.seq"), "--simulate", "1", "--simulate-options",
                              "1:--delay 400"},
                  StdIo::no_input());
  json change = get_json(line, "/api/changes?after=" + std::to_string(before));
  EXPECT_NE(change["change"], before);
  bool running_seen = false;
  json last;
  for (int i = 0; i < 100 && !running_seen; ++i) {
    last = get_json(line, "/api/line?simulated=1");
    for (const json& s : last["stations"]) {
      if (s["station"] == "st-live" && s["state"] == "running") running_seen = true;
    }
    if (!running_seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(running_seen) << last.dump();
  EXPECT_EQ(ft.wait_exit(30000), 0) << ft.err();
  json after = get_json(line, "/api/runs?simulated=1&station=st-live");
  ASSERT_EQ(after["runs"].size(), 1u);
  EXPECT_EQ(after["runs"][0]["outcome"], "passed");
}

}  // namespace
