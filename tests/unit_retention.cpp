// The archive at a line's scale on SQLite: the frames' retention and the
// prune that keeps everything else, and the roll-ups against the raw rows
// after a run set, a prune, a batch stored twice and a rebuild.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "history.h"
#include "rollup_archive.h"
#include "partitions.h"
#include "record_util.h"
#include "result_store.h"
#include "retention.h"
#include "rollups.h"
#include "schema.h"
#include "test_files.h"

namespace {

using rollup_test::query;
using rollup_test::RunSpec;

constexpr std::int64_t kDay = 86400LL * 1000000000LL;
// 2027-03-01T12:00:00Z: the prunes' "now".
constexpr std::int64_t kNow = 1803902400LL * 1000000000LL;

std::unique_ptr<SqlConnection> open(const std::string& path) {
  std::string error;
  auto db = open_archive_reader(path, &error);
  EXPECT_TRUE(db) << error;
  return db;
}

std::int64_t count(SqlConnection& db, const std::string& sql) {
  auto rows = query(db, sql);
  return rows.empty() ? -1 : rows[0][0].integer;
}

// A run that started `days_ago` days before kNow.
RunSpec run_started(const std::string& id, int days_ago, int frames = 4) {
  RunSpec r;
  r.session = id;
  r.station = "st-1";
  r.started_at = log_time_stamp(kNow - days_ago * kDay);
  r.sequence_name = "smoke";
  r.frames = frames;
  r.measured = {{"rssi", -60.0, -70.0, -50.0, "pass"}};
  return r;
}

// What stays of a session whatever the prune does: its rows but the frames.
std::string kept_rows(SqlConnection& db, const std::string& session) {
  std::string out;
  for (const char* table : {"sessions WHERE id", "handsets WHERE session_id", "measurements WHERE session_id",
                            "files WHERE session_id", "runs WHERE session_id", "steps WHERE session_id"}) {
    out += std::to_string(count(db, std::string("SELECT COUNT(*) FROM ") + table + " = '" + session + "'")) + " ";
  }
  return out;
}

TEST(Retention, APruneDeletesTheOldSessionsFramesAloneAndTheHistorySaysSo) {
  TempDir dir;
  auto db = open(dir.file("results.db"));
  ASSERT_TRUE(db);
  EXPECT_EQ(retention_days(*db), 90);
  ASSERT_TRUE(rollup_test::store_run(*db, run_started("old", 91)));
  ASSERT_TRUE(rollup_test::store_run(*db, run_started("new", 89)));
  const std::string old_kept = kept_rows(*db, "old");
  const std::string new_kept = kept_rows(*db, "new");
  EXPECT_EQ(old_kept, "1 1 1 0 1 3 ");

  PruneTally tally;
  std::string error;
  ASSERT_TRUE(prune_all(*db, kNow, &tally, &error)) << error;
  EXPECT_EQ(tally.sessions, 1);
  EXPECT_EQ(tally.frames, 4);
  EXPECT_EQ(tally.before, log_time_stamp(kNow - 90 * kDay));
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM exchanges WHERE session_id = 'old'"), 0);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM exchanges WHERE session_id = 'new'"), 4);
  EXPECT_EQ(kept_rows(*db, "old"), old_kept);
  EXPECT_EQ(kept_rows(*db, "new"), new_kept);
  auto marked = query(*db, "SELECT id, frames_pruned_at FROM sessions ORDER BY id");
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_TRUE(marked[0][1].is_null());  // new
  EXPECT_EQ(marked[1][1].text, log_time_stamp(kNow));

  std::string text;
  ASSERT_TRUE(history_report(*db, "SN-old", false, &text, &error)) << error;
  EXPECT_EQ(text,
            "Handset serial SN-old\n"
            "run " + run_started("old", 91).started_at + " .. " + run_started("old", 91).started_at +
                "  station st-1  device /dev/pts/1  operator op  ft 9.9  outcome passed\n"
                "  frames pruned on 2027-03-01\n"
                "  measured rssi -60 dB (-70 .. -50) pass\n");
  ASSERT_TRUE(history_report(*db, "SN-new", true, &text, &error)) << error;
  EXPECT_NE(text.find("\"frames_pruned_at\": null"), std::string::npos) << text;
  ASSERT_TRUE(history_report(*db, "SN-old", true, &text, &error)) << error;
  EXPECT_NE(text.find("\"frames_pruned_at\": \"" + log_time_stamp(kNow) + "\""), std::string::npos) << text;

  // A session past the retention that had no frames is not said to be pruned.
  ASSERT_TRUE(rollup_test::store_run(*db, run_started("bare", 95, 0)));
  PruneTally bare;
  ASSERT_TRUE(prune_all(*db, kNow, &bare, &error)) << error;
  EXPECT_EQ(bare.sessions, 0);
  ASSERT_TRUE(history_report(*db, "SN-bare", false, &text, &error)) << error;
  EXPECT_EQ(text.find("frames pruned"), std::string::npos) << text;
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM sessions WHERE id = 'bare' AND frames_pruned_at = ''"), 1);

  // Pruned again, nothing more goes and the date stays.
  PruneTally again;
  ASSERT_TRUE(prune_all(*db, kNow + kDay, &again, &error)) << error;
  EXPECT_EQ(again.sessions, 0);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM sessions WHERE frames_pruned_at = '" + log_time_stamp(kNow) + "'"), 1);
}

TEST(Retention, TheSettingDecidesWhichSessionsLoseTheirFrames) {
  const struct {
    const char* setting;
    std::vector<std::string> pruned;  // of sessions 10, 40 and 100 days old
  } cases[] = {
      {"90", {"d100"}},
      {"30", {"d100", "d40"}},
      {"0", {}},  // kept for ever
      {"5", {"d10", "d100", "d40"}},
      {"ninety", {"d100"}},  // no whole number of days: the default
      {"", {"d100"}},
      {"99999", {}},   // longer than the time since 1970: for ever
      {"100000", {"d100"}},  // more digits than a retention has: the default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("retention '") + c.setting + "'");
    TempDir dir;
    auto db = open(dir.file("results.db"));
    ASSERT_TRUE(db);
    for (int days : {10, 40, 100}) ASSERT_TRUE(rollup_test::store_run(*db, run_started("d" + std::to_string(days), days)));
    ASSERT_TRUE(db->run("UPDATE settings SET value = $1 WHERE name = 'retention'", {SqlValue::of(c.setting)}));
    PruneTally tally;
    std::string error;
    ASSERT_TRUE(prune_all(*db, kNow, &tally, &error)) << error;
    std::vector<std::string> pruned;
    for (const SqlRow& r : query(*db, "SELECT id FROM sessions WHERE frames_pruned_at IS NOT NULL ORDER BY id")) {
      pruned.push_back(r[0].text);
      EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM exchanges WHERE session_id = '" + r[0].text + "'"), 0);
    }
    EXPECT_EQ(pruned, c.pruned);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM measurements"), 3);
  }
}

// A pass deletes so many frames at the most: a session with more keeps the
// rest, unmarked, for the next pass.
TEST(Retention, APassIsBoundedAndTheNextGoesOn) {
  TempDir dir;
  auto db = open(dir.file("results.db"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(rollup_test::store_run(*db, run_started("big", 200, static_cast<int>(kPruneFrames) + 5)));
  ASSERT_TRUE(rollup_test::store_run(*db, run_started("small", 150)));
  PruneTally tally;
  std::string error;
  ASSERT_TRUE(prune_pass(*db, kNow, &tally, &error)) << error;
  EXPECT_TRUE(tally.more);
  EXPECT_EQ(tally.frames, kPruneFrames);
  EXPECT_EQ(tally.sessions, 0);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM exchanges WHERE session_id = 'big'"), 5);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM sessions WHERE frames_pruned_at IS NOT NULL"), 0);
  ASSERT_TRUE(prune_pass(*db, kNow, &tally, &error)) << error;
  EXPECT_FALSE(tally.more);
  EXPECT_EQ(tally.frames, kPruneFrames + 5 + 4);
  EXPECT_EQ(tally.sessions, 2);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM exchanges"), 0);
}

// A station's writer and a prune on the same file at once: each waits for
// the other's transaction, neither is refused as locked.
TEST(Retention, APruneBesideAWriterOfTheSameFileWaitsForIt) {
  TempDir dir;
  const std::string path = dir.file("results.db");
  {
    auto db = open(path);
    ASSERT_TRUE(db);
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(rollup_test::store_run(*db, run_started("old" + std::to_string(i), 100, 10000)));
    }
  }
  std::atomic<bool> pruning{true};
  std::atomic<int> written{0};
  std::string writer_error;
  std::thread writer([&] {
    auto db = open(path);
    for (int i = 0; pruning || i < 3; ++i) {
      RunSpec r = run_started("new" + std::to_string(i), 0, 50);
      std::string error;
      if (!run_records(*db, rollup_test::run_records_before_end(r), &error)) {
        writer_error = error;
        return;
      }
      ++written;
    }
  });
  auto db = open(path);
  PruneTally tally;
  std::string error;
  bool pruned = prune_all(*db, kNow, &tally, &error);
  pruning = false;
  writer.join();
  EXPECT_TRUE(pruned) << error;
  EXPECT_EQ(writer_error, "");
  EXPECT_GE(written, 3);
  EXPECT_EQ(tally.sessions, 6);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM exchanges WHERE session_id LIKE 'old%'"), 0);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM exchanges WHERE session_id LIKE 'new%'"), 50 * written);
}

TEST(Rollups, EqualTheRawRowsAfterARunSetAPruneABatchStoredTwiceAndARebuild) {
  TempDir dir;
  auto db = open(dir.file("results.db"));
  ASSERT_TRUE(db);
  const auto runs = rollup_test::run_set();
  for (const RunSpec& r : runs) ASSERT_TRUE(rollup_test::store_run(*db, r));
  // A run still going (no end yet) is in no roll-up.
  RunSpec going = run_started("going", 1);
  std::string error;
  ASSERT_TRUE(run_records(*db, rollup_test::run_records_before_end(going), &error)) << error;
  ASSERT_TRUE(rollup_test::store_run_rows(*db, going));

  const std::string counted = rollup_test::rollups_text(*db);
  EXPECT_EQ(counted, rollup_test::rollups_from_raw_rows(*db));
  EXPECT_EQ(count(*db, "SELECT SUM(runs) FROM rollup_runs"), static_cast<std::int64_t>(runs.size()));
  // What the set holds: both stations, each hour, the runs without a
  // sequence header under their path, a retest, every step failing, the
  // value at the high limit in the last bin, values beyond both limits.
  for (const char* line :
       {"runs 2026-12-20T08 st-1 smoke eu 0 3 1 1 2 2 1\n", "runs 2026-12-20T08 st-2 smoke eu 0 3 1 1 3 2 0\n",
        "runs 2026-12-20T08 st-1 /seq/plain.seq  0 1 1 0 0 0 1\n", "step 2026-12-20T09 st-2 smoke  0 3 step 3 1\n",
        "step 2026-12-20T10 st-1 /seq/plain.seq  0 1 step 1 1\n"}) {
    EXPECT_NE(counted.find(line), std::string::npos) << line << counted;
  }
  EXPECT_GT(count(*db, "SELECT SUM(below) FROM rollup_measurements"), 0);
  EXPECT_GT(count(*db, "SELECT SUM(above) FROM rollup_measurements"), 0);
  EXPECT_EQ(count(*db, "SELECT SUM(bin9) FROM rollup_measurements WHERE name = 'freq_error'"),
            count(*db, "SELECT COUNT(*) FROM measurements WHERE name = 'freq_error' AND value >= 0.35 AND value <= 0.5"));

  // The prune takes frames only: the roll-ups stay as they were.
  ASSERT_TRUE(set_retention_days(*db, 30, &error)) << error;
  PruneTally tally;
  ASSERT_TRUE(prune_all(*db, kNow, &tally, &error)) << error;
  EXPECT_EQ(tally.sessions, static_cast<std::int64_t>(runs.size()));
  EXPECT_EQ(rollup_test::rollups_text(*db), counted);

  // Every batch stored again, as a spool forwarded twice stores them: the
  // runs are counted once.
  for (const RunSpec& r : runs) {
    ASSERT_TRUE(run_records(*db, rollup_test::run_records_before_end(r), &error)) << error;
    ASSERT_TRUE(run_records(*db, rollup_test::run_end_record(r), &error)) << error;
  }
  EXPECT_EQ(rollup_test::rollups_text(*db), counted);

  // The going run ends; then everything is counted again from the rows.
  ASSERT_TRUE(run_records(*db, rollup_test::run_end_record(going), &error)) << error;
  const std::string with_going = rollup_test::rollups_text(*db);
  EXPECT_NE(with_going, counted);
  EXPECT_EQ(with_going, rollup_test::rollups_from_raw_rows(*db));
  ASSERT_TRUE(db->script("UPDATE rollup_runs SET runs = runs + 7; DELETE FROM rollup_step_failures"));
  RollupTally rebuilt;
  ASSERT_TRUE(rebuild_rollups(*db, &rebuilt, &error)) << error;
  EXPECT_EQ(rebuilt.runs, static_cast<std::int64_t>(runs.size()) + 1);
  EXPECT_EQ(rollup_test::rollups_text(*db), with_going);
}

// An archive whose runs ended before it had roll-ups is counted whole by
// the rebuild, and a run's end stored after that once.
TEST(Rollups, TheRebuildCountsRunsThatEndedBeforeTheRollupsWere) {
  TempDir dir;
  auto db = open(dir.file("results.db"));
  ASSERT_TRUE(db);
  const auto runs = rollup_test::run_set("2026-11-02");
  for (const RunSpec& r : runs) ASSERT_TRUE(rollup_test::store_run(*db, r));
  ASSERT_TRUE(db->script("UPDATE sessions SET rolled_up = 0; DELETE FROM rollup_runs; DELETE FROM rollup_step_failures;"
                         " DELETE FROM rollup_measurements"));
  RollupTally rebuilt;
  std::string error;
  ASSERT_TRUE(rebuild_rollups(*db, &rebuilt, &error)) << error;
  EXPECT_EQ(rebuilt.runs, static_cast<std::int64_t>(runs.size()));
  const std::string counted = rollup_test::rollups_text(*db);
  EXPECT_EQ(counted, rollup_test::rollups_from_raw_rows(*db));
  ASSERT_TRUE(run_records(*db, rollup_test::run_end_record(runs[3]), &error)) << error;
  EXPECT_EQ(rollup_test::rollups_text(*db), counted);
}

// An archive of schema version 6, whose runs were counted by the hour
// alone: brought up to date, every run that ended is in ended_runs and the
// days are the sums of their hours.
TEST(Rollups, AnArchiveOfVersionSixGetsItsEndedRunsAndItsDays) {
  TempDir dir;
  const std::string path = dir.file("results.db");
  std::string counted;
  {
    auto db = open(path);
    ASSERT_TRUE(db);
    for (const char* day : {"2026-11-02", "2026-11-03"}) {
      for (RunSpec r : rollup_test::run_set(day)) {
        r.session += day;
        ASSERT_TRUE(rollup_test::store_run(*db, r));
      }
    }
    counted = rollup_test::rollups_text(*db);
    ASSERT_EQ(counted, rollup_test::rollups_from_raw_rows(*db));
    ASSERT_TRUE(db->script("DROP TABLE ended_runs; DROP INDEX sessions_running; DROP INDEX sessions_for_measurements; DROP TABLE rollup_runs_daily;"
                           " DROP TABLE rollup_step_failures_daily; DROP TABLE rollup_measurements_daily;"
                           " DELETE FROM schema_version WHERE version > 6"));
  }
  auto db = open(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(schema_version(*db), kSchemaVersion);
  EXPECT_EQ(rollup_test::rollups_text(*db), counted);
  // Two days, two stations, two sequences, two variants.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM rollup_runs_daily"), 16);
}

TEST(Partitions, MonthsAndTheirNames) {
  EXPECT_EQ(month_of(kNow), "2027-03");
  EXPECT_EQ(next_month("2026-12"), "2027-01");
  EXPECT_EQ(next_month("2027-09"), "2027-10");
  EXPECT_EQ(partition_name("exchanges", "2026-07"), "exchanges_p2026_07");
  for (const char* month : {"1970-01", "2199-12", "2026-10"}) EXPECT_TRUE(is_month(month)) << month;
  for (const char* month : {"1969-12", "2200-01", "2026-13", "2026-00", "2026-1", "t3", "2026/01", ""}) {
    EXPECT_FALSE(is_month(month)) << month;
  }
}

}  // namespace
