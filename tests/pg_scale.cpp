// The archive at a line's scale on a real PostgreSQL server (tests/with_postgres
// starts one; without FT_TEST_PG_URI these tests are skipped): an archive of
// the version before partitions migrated with every row, months of frames
// dropped whole by the prune, and the roll-ups against the raw rows after a
// run set, a spool forwarded twice, and a writer killed in the middle of
// its transaction and started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive_session.h"
#include "line_archive.h"
#include "partitions.h"
#include "pg_database.h"
#include "result_store.h"
#include "retention.h"
#include "rollups.h"
#include "schema.h"
#include "scoped_env.h"
#include "test_files.h"

namespace {

using line_test::query;
using line_test::RunSpec;
using pg_test::env;
using pg_test::fresh_database;

std::int64_t number(SqlConnection& db, const std::string& sql) {
  auto r = query(db, sql);
  if (r.empty() || r[0].empty()) return -1;
  return r[0][0].type == SqlValue::Integer ? r[0][0].integer : std::stoll(r[0][0].text);
}

std::unique_ptr<SqlConnection> connect(const std::string& uri) {
  std::string error;
  auto db = postgresql_open(uri, &error);
  EXPECT_TRUE(db) << error;
  return db;
}

// The rows of every table an archive keeps, as counts.
std::string row_counts(SqlConnection& db) {
  std::string out;
  for (const char* table : {"sessions", "handsets", "exchanges", "files", "measurements", "runs", "steps"}) {
    out += std::string(table) + " " + std::to_string(number(db, std::string("SELECT COUNT(*) FROM ") + table)) + "\n";
  }
  return out;
}

// Runs of three months and one with a time that is no time at all.
std::vector<RunSpec> three_months() {
  std::vector<RunSpec> runs;
  for (const char* day : {"2026-10-03", "2026-11-14", "2026-12-20"}) {
    auto set = line_test::run_set(day);
    for (RunSpec& r : set) r.session = std::string(day) + "-" + r.session;
    runs.insert(runs.end(), set.begin(), set.begin() + 6);
  }
  RunSpec odd = runs.front();
  odd.session = "odd";
  odd.started_at = "t3";
  runs.push_back(odd);
  return runs;
}

class PgScale : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("FT_TEST_PG_URI").empty()) {
      GTEST_SKIP() << "FT_TEST_PG_URI is not set: run under tests/with_postgres for a PostgreSQL server";
    }
  }
  TempDir home;
  ScopedEnv data_home{{"XDG_DATA_HOME", home.path().c_str()}};
};

// An archive as the version before partitions left it (schema 4, its tables
// plain) is made partitioned by month with every row in the partition of
// its month; then a month of frames lies past the retention and goes whole,
// with everything else of its sessions kept.
TEST_F(PgScale, TodaysArchiveIsPartitionedWithEveryRowAndOldMonthsOfFramesGoWhole) {
  const std::string uri = fresh_database("ft_partitions");
  auto db = connect(uri);
  ASSERT_TRUE(db);
  std::string error;
  ASSERT_TRUE(migrate_schema(*db, &error, 4)) << error;
  const auto runs = three_months();
  // The rows as a program of that version writes them: its records, and the
  // end of the session without a count (it had none).
  for (const RunSpec& r : runs) {
    ASSERT_TRUE(run_records(*db, line_test::run_records_before_end(r), &error)) << error;
    ASSERT_TRUE(line_test::store_run_rows(*db, r));
    ASSERT_TRUE(db->run("UPDATE sessions SET ended_at = $2, outcome = $3 WHERE id = $1",
                        {SqlValue::of(r.session), SqlValue::of(r.started_at), SqlValue::of(r.outcome)}))
        << db->error();
  }
  ASSERT_TRUE(db->script("INSERT INTO files VALUES ('odd', 99, 1, 't3', 'saved', 'battery', 'b.txt', 1, 'h', '\\x41')"));
  const std::string before = row_counts(*db);
  const std::string frames_before = line_test::query(*db, "SELECT string_agg(session_id || ':' || seq || ':' || at, ','"
                                                          " ORDER BY session_id, seq) FROM exchanges")[0][0].text;
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM pg_partitioned_table"), 0);

  ASSERT_TRUE(migrate_schema(*db, &error)) << error;
  EXPECT_EQ(schema_version(*db), kSchemaVersion);
  EXPECT_EQ(row_counts(*db), before);
  EXPECT_EQ(line_test::query(*db, "SELECT string_agg(session_id || ':' || seq || ':' || at, ',' ORDER BY session_id,"
                                  " seq) FROM exchanges")[0][0].text,
            frames_before);
  // Each table is partitioned; each row is in its month's partition, the
  // odd one in the catch-all; the key and the indexes are there again.
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM pg_partitioned_table"), 2);
  for (const char* table : kPartitionedTables) {
    SCOPED_TRACE(table);
    std::vector<std::string> months;
    ASSERT_TRUE(partition_months(*db, table, &months, &error)) << error;
    const std::string now = month_of(realtime_now_ns());
    std::vector<std::string> want = {"2026-10", "2026-11", "2026-12"};
    for (const std::string& m : {now, next_month(now)}) {
      if (m > "2026-12") want.push_back(m);
    }
    EXPECT_EQ(months, want);
    for (const char* month : {"2026-10", "2026-11", "2026-12"}) {
      EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM " + partition_name(table, month)),
                number(*db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE at LIKE '" + month + "%'"))
          << month;
    }
    EXPECT_EQ(number(*db, std::string("SELECT COUNT(*) FROM ") + table + "_after"),
              number(*db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE session_id = 'odd'"));
    EXPECT_EQ(number(*db, std::string("SELECT COUNT(*) FROM pg_index WHERE indisprimary AND indrelid = '") + table +
                              "'::regclass"),
              1);
  }
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'measurements_by_name'"), 1);
  // Records stored again land once: the key holds across the partitions.
  for (const RunSpec& r : runs) ASSERT_TRUE(run_records(*db, line_test::run_records_before_end(r), &error)) << error;
  EXPECT_EQ(row_counts(*db), before);
  // The runs that ended before the roll-ups were are counted by the rebuild.
  RollupTally tally;
  ASSERT_TRUE(rebuild_rollups(*db, &tally, &error)) << error;
  EXPECT_EQ(tally.runs, static_cast<std::int64_t>(runs.size()));
  const std::string counted = line_test::rollups_text(*db);
  EXPECT_EQ(counted, line_test::rollups_from_raw_rows(*db));

  // 2027-03-01T12:00:00Z less 90 days is 2026-12-01T12:00:00Z: October's and
  // November's frames lie wholly before it and go, December's stay.
  const std::int64_t now = 1803902400LL * 1000000000LL;
  PruneTally pruned;
  ASSERT_TRUE(prune_all(*db, now, &pruned, &error)) << error;
  EXPECT_EQ(pruned.partitions, 2);
  EXPECT_EQ(pruned.sessions, 12);
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM exchanges WHERE at < '2026-12'"), 0);
  std::int64_t december_frames = 0;
  for (const RunSpec& r : runs) december_frames += r.started_at.rfind("2026-12", 0) == 0 ? r.frames : 0;
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM exchanges WHERE at LIKE '2026-12%'"), december_frames);
  std::vector<std::string> left;
  ASSERT_TRUE(partition_months(*db, "exchanges", &left, &error)) << error;
  EXPECT_EQ(left.front(), "2026-12");
  std::vector<std::string> kept;
  ASSERT_TRUE(partition_months(*db, "measurements", &kept, &error)) << error;
  EXPECT_EQ(kept.front(), "2026-10");
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM sessions WHERE frames_pruned_at IS NOT NULL AND started_at < '2026-12'"), 12);
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM sessions WHERE frames_pruned_at IS NOT NULL AND started_at >= '2026-12'"), 0);
  for (const char* table : {"sessions", "handsets", "files", "measurements", "runs", "steps"}) {
    EXPECT_EQ(number(*db, std::string("SELECT COUNT(*) FROM ") + table),
              std::stoll(before.substr(before.find(std::string(table) + " ") + std::string(table).size() + 1)))
        << table;
  }
  EXPECT_EQ(line_test::rollups_text(*db), counted);
  // A record of a pruned month that comes late (a spool forwarded after the
  // prune) gets its partition back, and the next prune takes it again.
  SqlStore store(connect(uri));
  ASSERT_TRUE(store.write(line_test::run_records_before_end(runs[7]))) << store.error();
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM exchanges WHERE session_id = '" + runs[7].session + "'"), runs[7].frames);
  PruneTally again;
  ASSERT_TRUE(prune_all(*db, now, &again, &error)) << error;
  EXPECT_EQ(again.partitions, 1);
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM exchanges WHERE at < '2026-12'"), 0);
}

// The roll-ups of a run set stored as the writer stores it, and every batch
// forwarded once more: counted once, equal to the raw rows.
TEST_F(PgScale, RollupsEqualTheRawRowsAfterARunSetAndItsRecordsForwardedTwice) {
  const std::string uri = fresh_database("ft_rollups");
  std::string error;
  auto db = open_archive_reader(uri, &error);
  ASSERT_TRUE(db) << error;
  const auto runs = line_test::run_set();
  for (const RunSpec& r : runs) ASSERT_TRUE(line_test::store_run(*db, r));
  const std::string counted = line_test::rollups_text(*db);
  EXPECT_EQ(counted, line_test::rollups_from_raw_rows(*db));
  EXPECT_EQ(number(*db, "SELECT SUM(runs) FROM rollup_runs"), static_cast<std::int64_t>(runs.size()));
  for (const RunSpec& r : runs) {
    ASSERT_TRUE(run_records(*db, line_test::run_records_before_end(r) + line_test::run_end_record(r), &error)) << error;
  }
  EXPECT_EQ(line_test::rollups_text(*db), counted);
  RollupTally tally;
  ASSERT_TRUE(rebuild_rollups(*db, &tally, &error)) << error;
  EXPECT_EQ(line_test::rollups_text(*db), counted);
}

// The lock the test holds on a roll-up table stops a writer's transaction
// where it counts a run, after the run's rows: the writer is killed there.
// Nothing of that transaction is kept, the records wait in the station's
// spool, and the next ft forwards them: the run is counted once.
TEST_F(PgScale, AWriterKilledInTheMiddleOfItsTransactionLeavesTheRollupsEqualToTheRows) {
  const std::string uri = fresh_database("ft_killed");
  TempDir dir;
  write_text(dir.file("pass.seq"), "sequence pass 1\nidentify\ntype 62\nkey 6 3\nexpect ok\nkey K\nexpect ok\n"
                                   "measure channel \"Channel: {}\" 60..64\nkey 0\n");
  write_text(dir.file("fail.seq"),
             "sequence fail 1\nidentify\ntype 62\nkey 6 3\nexpect ok\nkey K\nexpect ok\nmeasure channel \"Channel: {}\" 10..20\nkey 0\n");
  int status = -1;
  std::string err;
  std::string out = archive_test::run_ft({"--run", dir.file("pass.seq"), "--simulate", "3", "--db", uri}, &status, &err);
  ASSERT_EQ(status, 0) << out << err;
  archive_test::run_ft({"--run", dir.file("fail.seq"), "--simulate", "2", "--db", uri}, &status, &err);
  ASSERT_NE(status, 0) << err;
  auto db = connect(uri);
  ASSERT_TRUE(db);
  const std::string first = line_test::rollups_text(*db);
  ASSERT_EQ(first, line_test::rollups_from_raw_rows(*db));
  ASSERT_EQ(number(*db, "SELECT SUM(runs) FROM rollup_runs"), 5);
  ASSERT_EQ(number(*db, "SELECT SUM(failures) FROM rollup_step_failures"), 2);

  auto holder = connect(uri);
  ASSERT_TRUE(holder->script("BEGIN; LOCK TABLE rollup_runs IN EXCLUSIVE MODE"));
  {
    ChildProcess ft(FT_BINARY, {"--run", dir.file("pass.seq"), "--simulate", "--db", uri}, StdIo::no_input());
    // Until the writer waits on the lock, in its transaction.
    bool waiting = false;
    for (int i = 0; i < 400 && !waiting; ++i) {
      waiting = number(*db, "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation"
                            " WHERE c.relname = 'rollup_runs' AND NOT l.granted") > 0;
      if (!waiting) usleep(50 * 1000);
    }
    ASSERT_TRUE(waiting) << ft.out() << ft.err();
    // The run's rows are written (uncommitted) before the count.
    ASSERT_EQ(kill(ft.pid(), SIGKILL), 0);
    EXPECT_EQ(ft.wait_exit(10000), 128 + SIGKILL);
  }
  ASSERT_TRUE(holder->script("COMMIT"));
  // The killed writer's server process ends with its transaction undone.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = number(*db, "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database()"
                       " AND pid <> pg_backend_pid() AND state <> 'idle'") <= 1;
    if (!gone) usleep(50 * 1000);
  }
  holder.reset();
  EXPECT_EQ(line_test::rollups_text(*db), first);
  EXPECT_EQ(line_test::rollups_text(*db), line_test::rollups_from_raw_rows(*db));
  // Its earlier batches are stored: a run begun, never ended, counted nowhere.
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM sessions"), 6);
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL"), 5);

  // The next ft forwards what the killed one left in the spool first.
  const std::string spool = home.path() + "/ft/spool.db";
  EXPECT_GT(spooled_records(spool), 0);
  archive_test::run_ft({"--run", dir.file("fail.seq"), "--simulate", "--db", uri}, &status, &err);
  ASSERT_NE(status, 0) << err;
  EXPECT_EQ(spooled_records(spool), 0);
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM sessions"), 7);
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL"), 7);
  EXPECT_EQ(number(*db, "SELECT SUM(runs) FROM rollup_runs"), 7);
  EXPECT_EQ(line_test::rollups_text(*db), line_test::rollups_from_raw_rows(*db));
  RollupTally tally;
  std::string error;
  const std::string counted = line_test::rollups_text(*db);
  ASSERT_TRUE(rebuild_rollups(*db, &tally, &error)) << error;
  EXPECT_EQ(tally.runs, 7);
  EXPECT_EQ(line_test::rollups_text(*db), counted);
}

}  // namespace
