// The archive's upkeep as ft does it: --prune and --rebuild-rollups as
// commands of the real program, and a station that prunes on its writer's
// idle time while the operator works.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive_session.h"
#include "rollup_archive.h"
#include "record_util.h"
#include "result_store.h"
#include "retention.h"
#include "scoped_env.h"
#include "test_files.h"

namespace {

using archive_test::run_ft;
using rollup_test::query;
using rollup_test::RunSpec;

// Nanoseconds in a day, 8.64e13: past 32 bits, hence the LL factors. A hundred days is 8.64e15,
// well inside 64 bits.
constexpr std::int64_t kDay = 86400LL * 1000000000LL;

// The start is counted back from the present clock, so a run keeps its age against the retention
// whenever the test is run. The one measurement, -60 within -70 to -50, agrees with its stored
// "pass".
RunSpec run_days_ago(const std::string& id, int days) {
  RunSpec r;
  r.session = id;
  r.station = "st-1";
  r.started_at = log_time_stamp(realtime_now_ns() - days * kDay);
  r.sequence_name = "smoke";
  r.measured = {{"rssi", -60.0, -70.0, -50.0, "pass"}};
  return r;
}

// An archive at `path` with a run 100 days old and one a day old.
void two_runs(const std::string& path) {
  std::string error;
  auto db = open_archive_reader(path, &error);
  // A failed ASSERT returns from this helper only; the calling test goes on and fails at its own
  // checks.
  ASSERT_TRUE(db) << error;
  ASSERT_TRUE(rollup_test::store_run(*db, run_days_ago("old", 100)));
  ASSERT_TRUE(rollup_test::store_run(*db, run_days_ago("new", 1)));
}

// Gives -1 when the archive can't be opened or the query gives no row, so that a failure to read
// is not taken for 0, the count of a pruned session.
std::int64_t frames_of(const std::string& path, const std::string& session) {
  std::string error;
  auto db = open_archive_read_only(path, &error);
  EXPECT_TRUE(db) << error;
  if (!db) return -1;
  auto rows = query(*db, "SELECT COUNT(*) FROM exchanges WHERE session_id = '" + session + "'");
  return rows.empty() ? -1 : rows[0][0].integer;
}

TEST(ArchiveUpkeep, PruneAndRebuildAreCommandsOfFt) {
  TempDir dir;
  const std::string db = dir.file("results.db");
  two_runs(db);
  int status = -1;
  std::string err;
  std::string out = run_ft({"--db", db, "--prune"}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  // Only the date is compared, since this cutoff is worked out later than the one ft used and the
  // times of day differ.
  const std::string before = log_time_stamp(realtime_now_ns() - 90 * kDay).substr(0, 10);
  EXPECT_EQ(out.find("Pruned the frames of 1 session started before " + before + "T"), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - std::string("Z (retention 90 days)\n").size()), "Z (retention 90 days)\n") << out;
  // At 90 days' retention the run of 100 days ago loses its frames and the run of yesterday keeps
  // its four.
  EXPECT_EQ(frames_of(db, "old"), 0);
  EXPECT_EQ(frames_of(db, "new"), 4);

  // Pruning takes the frames alone: the session, its outcome and its measurements are still
  // listed, with the day of the pruning.
  out = run_ft({"--db", db, "--history", "SN-old"}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(out.find("outcome passed\n  frames pruned on " + log_time_stamp().substr(0, 10) + "\n  measured rssi"),
            std::string::npos)
      << out;
  out = run_ft({"--db", db, "--history", "SN-new"}, &status, &err);
  EXPECT_EQ(out.find("frames pruned"), std::string::npos) << out;

  // The pruned run is counted too, so a rebuild doesn't depend on frames being there.
  out = run_ft({"--db", db, "--rebuild-rollups"}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(out, "Counted 2 runs into the roll-ups\n");

  {
    std::string error;
    auto writer = open_archive_reader(db, &error);
    ASSERT_TRUE(writer) << error;
    // The retention is kept in the archive itself, which is how the next ft process learns of it
    // without an option.
    ASSERT_TRUE(set_retention_days(*writer, 0, &error)) << error;
  }
  out = run_ft({"--db", db, "--prune"}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(out, "Frames are kept for ever (retention 0): nothing pruned\n");
}

TEST(ArchiveUpkeep, TheCommandsStandAlone) {
  // The two options are named in a fixed order, not as typed: "--prune --history" is answered with
  // "--history and --prune".
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--prune", "--history"}, "ft: --history and --prune cannot be given together\n"},
      {{"--history", "--rebuild-rollups"}, "ft: --history and --rebuild-rollups cannot be given together\n"},
      {{"--prune", "--rebuild-rollups"}, "ft: --prune and --rebuild-rollups cannot be given together\n"},
      {{"--prune", "--run", "x.seq"}, "ft: --run and --prune cannot be given together\n"},
      {{"--prune", "--no-db"}, "ft: --no-db: there is no archive to read\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    int status = -1;
    std::string err;
    run_ft(c.args, &status, &err);
    // Only the start of stderr is compared, which leaves room for text after the message.
    EXPECT_EQ(err.substr(0, c.error.size()), c.error);
    EXPECT_EQ(status, 2);
  }
}

// A station at work: its writer, idle between the operator's keys, prunes
// the frames past the retention, and the session goes on.
TEST(ArchiveUpkeep, AStationPrunesOnItsWritersIdleTime) {
  TempDir dir;
  const std::string db = dir.file("results.db");
  two_runs(db);
  archive_test::ArchivedSession a(db);
  ASSERT_TRUE(a.start());
  bool pruned = false;
  // Up to 200 looks 50 ms apart, about 10 seconds in all, as the moment the writer falls idle
  // isn't known; the loop ends at the first count of 0.
  for (int i = 0; i < 200 && !pruned; ++i) {
    pruned = frames_of(db, "old") == 0;
    if (!pruned) usleep(50 * 1000);
  }
  EXPECT_TRUE(pruned);
  // Reading the serial after the pruning shows that the session still works.
  ASSERT_TRUE(a.read_serial());
  EXPECT_EQ(a.quit(), 0);
  EXPECT_EQ(frames_of(db, "new"), 4);
  std::string error;
  auto reader = open_archive_read_only(db, &error);
  ASSERT_TRUE(reader) << error;
  auto sessions = query(*reader, "SELECT id FROM sessions WHERE frames_pruned_at IS NOT NULL");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0][0].text, "old");
  // The join on the session's kind counts the station's own frames, so rows of another kind can't
  // satisfy the check.
  auto frames = query(*reader, "SELECT COUNT(*) FROM exchanges e JOIN sessions s ON s.id = e.session_id"
                               " WHERE s.kind = 'session'");
  EXPECT_GT(frames[0][0].integer, 0);
}

// Runs killed at moments of no choosing (kill -9, in the middle of their
// writer's transactions or not) and one run to its end, on one SQLite file:
// the roll-ups count exactly the runs that ended, as the raw rows do.
TEST(ArchiveUpkeep, RunsKilledAnywhereLeaveTheRollupsEqualToTheRows) {
  TempDir dir;
  const std::string db = dir.file("results.db");
  std::string text = "sequence killed 1\nidentify\ntype 62\nkey 6 3\nexpect ok\nkey K\nexpect ok\n"
                     "measure channel \"Channel: {}\" 60..64\nkey 0\n";
  // Adds 300 steps to the eight above, so that the run lasts longer and the kills have more of it
  // to fall in.
  for (int i = 0; i < 150; ++i) text += "key 1\nexpect ok\n";
  write_text(dir.file("s.seq"), text);
  const int delays_ms[] = {5, 20, 40, 60, 90, 120, 160, 220};
  // Every pass uses the same archive, so each run starts on what the killed ones before it left
  // behind.
  for (int delay : delays_ms) {
    SCOPED_TRACE(delay);
    ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "--db", db}, StdIo::no_input());
    usleep(delay * 1000);
    // SIGKILL can't be caught, so ft has no chance to end its session or finish a transaction.
    kill(ft.pid(), SIGKILL);
    // Waiting for the exit keeps the next run from starting while this process still has the file
    // open.
    EXPECT_NE(ft.wait_exit(10000), -1);
  }
  int status = -1;
  std::string err;
  run_ft({"--run", dir.file("s.seq"), "--simulate", "--db", db}, &status, &err);
  ASSERT_EQ(status, 0) << err;
  std::string error;
  auto reader = open_archive_read_only(db, &error);
  ASSERT_TRUE(reader) << error;
  const std::int64_t ended =
      query(*reader, "SELECT COUNT(*) FROM sessions s JOIN runs r ON r.session_id = s.id WHERE s.ended_at IS NOT NULL")[0][0]
          .integer;
  // Not exactly 1, because a run may have ended before its kill came; the last run alone makes it
  // at least 1.
  EXPECT_GE(ended, 1);
  EXPECT_EQ(query(*reader, "SELECT SUM(runs) FROM rollup_runs")[0][0].integer, ended);
  // The sum above checks only the number of runs; this compares the whole roll-ups with ones
  // worked out afresh from the raw rows.
  EXPECT_EQ(rollup_test::rollups_text(*reader), rollup_test::rollups_from_raw_rows(*reader));
}

}  // namespace
