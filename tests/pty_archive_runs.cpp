// What the archive keeps of a run, as real ft and ft-sim processes: the
// sequence, the limits file and the variant, every step as it begins and
// ends (so that a reader sees the step running now), each group's attempts,
// the values bound, where each measurement's limits came from, the first
// failed step, the cleanup's outcome; and the records of simulated handsets
// marked and left out of --history and --restore unless asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "archive_session.h"
#include "ft_session.h"
#include "pty_harness.h"
#include "report_file.h"
#include "sim_process.h"
#include "sqlite_query.h"
#include "test_files.h"

namespace {

const char kLimits[] =
    "version = \"2026-12-a\"\n"
    "[variant.base]\n"
    "tac = [\"35891200\"]\n"
    "channel = { low = 1, high = 124, unit = \"ch\", marginal = 2 }\n"
    "[variant.dcs]\n"
    "tac = [\"35891300\"]\n"
    "channel = { low = 512, high = 885, unit = \"ch\" }\n";

TEST(ArchiveRuns, ARunKeepsItsSequenceLimitsStepsAttemptsValuesAndCleanup) {
  TempDir dir;
  write_text(dir.file("l.toml"), kLimits);
  write_text(dir.file("s.seq"),
             "sequence rf-check 1.2\n"
             "limits l.toml\n"
             "identify\n"
             "set ch 62\n"
             "group rf retry 1\n"
             "  on-retry\n"
             "    key 0 1\n"
             "  end\n"
             "  type {ch}\n"
             "  key 6 3\n"
             "  key K\n"
             "  expect ok\n"
             "  measure channel \"Channel: {}\"\n"
             "end\n"
             "cleanup\n"
             "  key 1\n"
             "end\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--db", dir.file("a.db"), "--report", dir.file("r.json")},
                "--no-noise --error-once 11=0D");
  ASSERT_EQ(run.ft().wait_exit(20000), 0) << run.ft().out();
  nlohmann::json report = read_json(dir.file("r.json"));
  const std::string db = dir.file("a.db");

  EXPECT_EQ(archive_rows(db, "SELECT kind, simulated, outcome FROM sessions"),
            (std::vector<std::string>{"run|1|passed"}));
  EXPECT_EQ(archive_rows(db,
                         "SELECT sequence_path, sequence_name, sequence_version, steps, limits_version, variant,"
                         " fixture, attempt, first_failed, cleanup, handset FROM runs"),
            (std::vector<std::string>{dir.file("s.seq") + "|rf-check|1.2|9|2026-12-a|base|-|1|-|passed|1"}));
  EXPECT_EQ(archive_rows(db, "SELECT sequence_sha256 = '" + report["sequence"]["sha256"].get<std::string>() +
                                 "', limits_path = '" + dir.file("l.toml") + "', length(limits_sha256) FROM runs"),
            (std::vector<std::string>{"1|1|64"}));
  // Every step that ran, in order, with its group's attempt: the failed
  // expect of the first attempt was retried.
  EXPECT_EQ(archive_rows(db,
                         "SELECT number, line, text, phase, group_name, attempt, outcome, ended_at IS NOT NULL"
                         " FROM steps ORDER BY seq"),
            (std::vector<std::string>{
                "1|3|identify|main|-|0|ok|1", "2|4|set ch 62|main|-|0|ok|1", "4|9|type {ch}|main|rf|1|ok|1",
                "5|10|key 6 3|main|rf|1|ok|1", "6|11|key K|main|rf|1|ok|1", "7|12|expect ok|main|rf|1|retried|1",
                "3|7|key 0 1|on-retry|rf|2|ok|1", "4|9|type {ch}|main|rf|2|ok|1", "5|10|key 6 3|main|rf|2|ok|1",
                "6|11|key K|main|rf|2|ok|1", "7|12|expect ok|main|rf|2|ok|1",
                "8|13|measure channel \"Channel: {}\"|main|rf|2|ok|1", "9|16|key 1|cleanup|-|0|ok|1"}));
  EXPECT_EQ(archive_rows(db, "SELECT reason FROM steps WHERE outcome = 'retried'"),
            (std::vector<std::string>{"expected ok, got error 0x0D (Invalid channel number)"}));
  // The measurement, its limits as applied and where they came from, and
  // the step that took it.
  EXPECT_EQ(archive_rows(db,
                         "SELECT m.name, m.value, m.low, m.high, m.unit, m.outcome, m.marginal, m.limits_from, s.number,"
                         " s.attempt FROM measurements m JOIN steps s ON s.session_id = m.session_id AND"
                         " s.seq = m.step_seq"),
            (std::vector<std::string>{"channel|62.0|1.0|124.0|ch|pass|2.0|file|8|2"}));
  EXPECT_EQ(archive_rows(db, "SELECT name, value, source FROM run_values ORDER BY seq"),
            (std::vector<std::string>{"ch|62|set", "channel|62|measure"}));
  // Every record of the session has a number of its own, 1, 2, ... with no gap.
  EXPECT_EQ(archive_count(db,
                          "SELECT COUNT(*) = MAX(seq) FROM (SELECT seq FROM exchanges UNION ALL SELECT seq FROM files"
                          " UNION ALL SELECT seq FROM measurements UNION ALL SELECT seq FROM steps UNION ALL"
                          " SELECT seq FROM run_values)"),
            1);
}

// A failed run names its first failed step; a failed cleanup says so; the
// limits of a measure's own line are recorded as the line's.
TEST(ArchiveRuns, AFailedRunNamesItsFirstFailedStepAndHowItsCleanupWent) {
  struct Case {
    const char* name;
    std::string sequence;
    std::string first_failed;  // number|text|outcome of the step runs.first_failed names
    std::string cleanup;
  };
  const Case cases[] = {
      {"a measurement out of its line's limits",
       "type 62\nkey 6 3\nkey K\nmeasure channel \"Channel: {}\" 100..124\nkey 1\ncleanup\n  key 1\nend\n",
       "4|measure channel \"Channel: {}\" 100..124|failed", "passed"},
      {"a cleanup that fails", "key 1\ncleanup\n  key 1\n  expect error 0x0D\nend\n", "3|expect error 0x0D|failed",
       "failed"},
      {"no cleanup", "key 1\nexpect error 0x0D\n", "2|expect error 0x0D|failed", "-"},
      {"a group out of retries: its last attempt's failure is the run's",
       "group g retry 1\n  key 1\n  expect error 0x0D\nend\n", "2|expect error 0x0D|failed", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir.file("s.seq"), c.sequence);
    FtSession run({"--run", dir.file("s.seq"), "--simulate", "--db", dir.file("a.db")});
    EXPECT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
    const std::string db = dir.file("a.db");
    EXPECT_EQ(archive_rows(db,
                           "SELECT s.number, s.text, s.outcome FROM runs r JOIN steps s ON s.session_id = r.session_id"
                           " AND s.seq = r.first_failed"),
              (std::vector<std::string>{c.first_failed}));
    EXPECT_EQ(archive_rows(db, "SELECT cleanup FROM runs"), (std::vector<std::string>{c.cleanup}));
    EXPECT_EQ(archive_rows(db, "SELECT outcome FROM sessions"), (std::vector<std::string>{"failed"}));
    if (c.sequence.rfind("group", 0) == 0) {
      // Both attempts are kept: the first's failure retried, the second's the one named.
      EXPECT_EQ(archive_rows(db,
                             "SELECT s.number, s.attempt, s.outcome, s.seq = r.first_failed FROM steps s JOIN runs r"
                             " ON r.session_id = s.session_id ORDER BY s.seq"),
                (std::vector<std::string>{"1|1|ok|0", "2|1|retried|0", "1|2|ok|0", "2|2|failed|1"}));
    }
  }
  TempDir dir;
  write_text(dir.file("s.seq"), "type 62\nkey 6 3\nkey K\nmeasure channel \"Channel: {}\" 60..124 ch\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--db", dir.file("a.db")});
  EXPECT_EQ(run.ft().wait_exit(20000), 0) << run.ft().out();
  EXPECT_EQ(archive_rows(dir.file("a.db"), "SELECT low, high, unit, marginal, limits_from, outcome FROM measurements"),
            (std::vector<std::string>{"60.0|124.0|ch|-|line|pass"}));
}

// The step running now is in the archive while it runs, and each step
// ended is there within a moment of its end: a reader of the archive (the
// line view) follows a station's run as it goes.
TEST(ArchiveRuns, EachStepIsInTheArchiveWhileTheRunGoesOn) {
  TempDir dir;
  write_text(dir.file("s.seq"), "key 1\nexpect ok\nwait 3s\nkey 1\n");
  const std::string db = dir.file("a.db");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--db", db});
  ASSERT_TRUE(run.ft().wait_for("] line 2  expect ok  ok", 10000)) << run.ft().out();
  // The third step has begun: within a second its row is there, not ended,
  // after the two that have, and the session is not over.
  const std::string sql =
      "SELECT number, outcome, ended_at IS NULL FROM steps ORDER BY seq";
  const std::vector<std::string> running = {"1|ok|0", "2|ok|0", "3|-|1"};
  std::vector<std::string> seen;
  for (int i = 0; i < 20 && seen != running; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = archive_rows(db, sql);
  }
  EXPECT_EQ(seen, running);
  EXPECT_EQ(archive_rows(db, "SELECT ended_at IS NULL, outcome IS NULL FROM sessions"),
            (std::vector<std::string>{"1|1"}));
  EXPECT_EQ(archive_rows(db, "SELECT steps, cleanup FROM runs"), (std::vector<std::string>{"4|-"}));
  ASSERT_EQ(run.ft().wait_exit(20000), 0) << run.ft().out();
  EXPECT_EQ(archive_rows(db, sql), (std::vector<std::string>{"1|ok|0", "2|ok|0", "3|ok|0", "4|ok|0"}));
}

// A simulated handset's records are marked (--simulate marks its own, and
// --simulated a simulator opened as a device); --history and --restore
// leave them out and say so, unless given --simulated.
TEST(ArchiveRuns, SimulatedHandsetsAreMarkedAndLeftOutUnlessAsked) {
  TempDir dir;
  const std::string db = dir.file("a.db");
  write_text(dir.file("s.seq"), "identify\ntype " + dir.file("cal.txt") + "\nkey 2\n");
  {
    FtSession run({"--run", dir.file("s.seq"), "--simulate", "--db", db});
    ASSERT_EQ(run.ft().wait_exit(20000), 0) << run.ft().out();
  }
  SimProcess by_hand({"--no-noise", "--imei", "3589130000000100", "--serial", "REAL-1"});
  {
    FtSession run({"--run", dir.file("s.seq"), "--device", by_hand.path(), "--db", db});
    ASSERT_EQ(run.ft().wait_exit(20000), 0) << run.ft().out();
  }
  EXPECT_EQ(archive_rows(db, "SELECT h.serial, s.simulated FROM sessions s JOIN handsets h ON h.session_id = s.id"
                             " ORDER BY h.serial"),
            (std::vector<std::string>{"REAL-1|0", "SIM-000001|1"}));
  int status = -1;
  std::string err;
  std::string all = archive_test::run_ft_as_given({"--db", db, "--history"}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(all.find("Handsets (newest first):\n  IMEI 358913-00-000001-00-"), 0u) << all;
  EXPECT_EQ(all.find("SIM-000001"), std::string::npos) << all;
  EXPECT_NE(all.find("\nNot shown: 1 session of a simulated handset (--simulated shows them).\n"), std::string::npos)
      << all;
  archive_test::run_ft_as_given({"--db", db, "--history", "SIM-000001"}, &status, &err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "ft: no handset SIM-000001 in the archive but of a simulated one (--simulated shows it)\n");
  archive_test::run_ft_as_given({"--db", db, "--restore", "calibration", "SIM-000001", dir.file("back.txt")}, &status,
                                &err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err,
            "ft: no calibration file of handset SIM-000001 in the archive but in records of a simulated handset"
            " (--simulated takes them)\n");
  std::string with = archive_test::run_ft_as_given({"--db", db, "--history", "--simulated"}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(with.find("serial SIM-000001"), std::string::npos) << with;
  EXPECT_EQ(with.find("Not shown"), std::string::npos) << with;
  std::string one = archive_test::run_ft_as_given({"--db", db, "--history", "SIM-000001", "--simulated", "--json"},
                                                  &status, &err);
  EXPECT_EQ(status, 0) << err;
  nlohmann::json j = nlohmann::json::parse(one, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << one;
  EXPECT_EQ(j["sessions"][0]["simulated"], true);
  archive_test::run_ft_as_given(
      {"--db", db, "--restore", "calibration", "SIM-000001", dir.file("back.txt"), "--simulated"}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  // A simulator opened as a device, said to be one, is marked too.
  SimProcess marked({"--no-noise", "--serial", "HAND-2"});
  write_text(dir.file("t.seq"), "key 0 8 8\nexpect ok\n");
  FtSession run({"--run", dir.file("t.seq"), "--device", marked.path(), "--db", db, "--simulated"});
  ASSERT_EQ(run.ft().wait_exit(20000), 0) << run.ft().out();
  EXPECT_EQ(archive_count(db, "SELECT s.simulated FROM sessions s JOIN handsets h ON h.session_id = s.id"
                              " WHERE h.serial = 'HAND-2'"),
            1);
}

}  // namespace
