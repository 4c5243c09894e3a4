// The archive on a real PostgreSQL server (tests/with_postgres starts one;
// without FT_TEST_PG_URI these tests are skipped): many stations writing at
// once, the server stopped and started again while a session goes on, a
// calibration restored from the server into a simulated handset, a station
// counting its shift from the server, and the archive at a line's scale
// (partitions, the prune, the roll-ups).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive_session.h"
#include "partitions.h"
#include "pg_database.h"
#include "rollup_archive.h"
#include "result_store.h"
#include "retention.h"
#include "rollups.h"
#include "schema.h"
#include "scoped_env.h"
#include "station_on_screen.h"

namespace {

using archive_test::ArchivedSession;
using archive_test::kPrompt;
using archive_test::run_ft;

using pg_test::env;
using pg_test::fresh_database;

std::vector<SqlRow> rows(SqlConnection& db, const std::string& sql, const SqlParams& params = {}) {
  std::vector<SqlRow> out;
  EXPECT_TRUE(db.run(sql, params, &out)) << db.error() << "\n" << sql;
  return out;
}

std::int64_t number(SqlConnection& db, const std::string& sql, const SqlParams& params = {}) {
  auto r = rows(db, sql, params);
  return r.empty() || r[0].empty() ? -1 : r[0][0].integer;
}

// What one session left, table by table: rows, and rows by what they are.
std::string summary(SqlConnection& db, const std::string& session) {
  std::string out;
  for (const SqlRow& r : rows(db,
                              "SELECT what || ' ' || COALESCE(CAST(command AS TEXT), '-') || ' ' || "
                              "COALESCE(CAST(error AS TEXT), '-') || ' ' || COALESCE(CAST(handset AS TEXT), '-')"
                              " FROM exchanges WHERE session_id = $1 ORDER BY seq",
                              {SqlValue::of(session)})) {
    out += r[0].text + "\n";
  }
  for (const SqlRow& r : rows(db,
                              "SELECT direction || ' ' || kind || ' ' ||"
                              " COALESCE(CAST(handset AS TEXT), '-') FROM files WHERE session_id = $1 ORDER BY seq",
                              {SqlValue::of(session)})) {
    out += r[0].text + "\n";
  }
  for (const SqlRow& r : rows(db,
                              "SELECT COALESCE(imei_key, '-') || ' ' || COALESCE(serial, '-') FROM handsets"
                              " WHERE session_id = $1 ORDER BY handset",
                              {SqlValue::of(session)})) {
    out += r[0].text + "\n";
  }
  for (const SqlRow& r : rows(db, "SELECT kind || ' ' || COALESCE(outcome, '-') FROM sessions WHERE id = $1",
                              {SqlValue::of(session)})) {
    out += r[0].text + "\n";
  }
  return out;
}

// The one session that saw the handset `imei_key`.
std::string session_of(SqlConnection& db, const std::string& imei_key) {
  auto r = rows(db, "SELECT session_id FROM handsets WHERE imei_key = $1", {SqlValue::of(imei_key)});
  EXPECT_EQ(r.size(), 1u) << imei_key;
  return r.empty() ? "" : r[0][0].text;
}

// Every row of a session's numbered tables has a number of its own, and
// the numbers run 1, 2, ... without a gap.
void expect_numbered_once(SqlConnection& db, const std::string& session) {
  std::int64_t count = 0;
  for (const char* table : {"exchanges", "files", "measurements", "steps", "run_values"}) {
    count += number(db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE session_id = $1", {SqlValue::of(session)});
  }
  std::int64_t highest = number(db,
                                "SELECT MAX(seq) FROM (SELECT seq FROM exchanges WHERE session_id = $1 UNION ALL"
                                " SELECT seq FROM files WHERE session_id = $1 UNION ALL"
                                " SELECT seq FROM measurements WHERE session_id = $1 UNION ALL"
                                " SELECT seq FROM steps WHERE session_id = $1 UNION ALL"
                                " SELECT seq FROM run_values WHERE session_id = $1) AS numbered",
                                {SqlValue::of(session)});
  EXPECT_EQ(count, highest);
}

std::int64_t spooled(const std::string& data_home) {
  std::string error;
  auto spool = sqlite_open(data_home + "/ft/spool.db", &error);
  if (!spool) return -1;
  std::vector<SqlRow> r;
  if (!spool->run("SELECT COUNT(*) FROM spool", {}, &r)) return -1;
  return r[0][0].integer;
}

class PgArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("FT_TEST_PG_URI").empty()) {
      GTEST_SKIP() << "FT_TEST_PG_URI is not set: run under tests/with_postgres for a PostgreSQL server";
    }
  }

  // The keys every session of these tests types, in four steps; `step`
  // runs between the second and the third (nothing when null).
  static void script(ArchivedSession& a, const std::string& imei, const std::string& cal, TempDir& dir,
                     const std::function<void()>& between = nullptr) {
    std::string shown;
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(a.save_calibration(cal));
    ASSERT_TRUE(a.store_and_read_imei(imei, &shown));
    if (between) between();
    ASSERT_TRUE(a.read_serial());
    ASSERT_TRUE(a.save_calibration(dir.file("again-" + imei + ".txt")));
  }

  // The rows the same keys leave in an SQLite archive.
  std::string reference() {
    TempDir dir;
    const std::string db_path = dir.file("reference.db");
    {
      ArchivedSession a(db_path);
      script(a, "3512340000009999", dir.file("cal.txt"), dir);
      EXPECT_EQ(a.quit(), 0);
    }
    std::string error;
    auto db = open_archive_reader(db_path, &error);
    EXPECT_TRUE(db) << error;
    return summary(*db, session_of(*db, "35123400000099"));
  }

  TempDir home;
  // The spool of every ft started here lives in this directory.
  ScopedEnv data_home{{"XDG_DATA_HOME", home.path().c_str()}};
};

TEST_F(PgArchive, SixteenStationsAtOnceStoreEveryRowOnce) {
  const std::string uri = fresh_database("ft_sixteen");
  const std::string expected = reference();
  ASSERT_NE(expected.find("saved calibration"), std::string::npos) << expected;
  TempDir dir;
  constexpr int kStations = 16;
  std::vector<std::unique_ptr<ArchivedSession>> sessions;
  std::vector<std::string> imeis;
  for (int i = 0; i < kStations; ++i) {
    char imei[17];
    std::snprintf(imei, sizeof imei, "35123400%06d99", i);
    imeis.push_back(imei);
    sessions.push_back(std::make_unique<ArchivedSession>(uri));
  }
  // All sixteen go at once: each is typed to in turn, none waits for the rest.
  for (int i = 0; i < kStations; ++i) {
    SCOPED_TRACE(i);
    script(*sessions[i], imeis[i], dir.file("cal-" + imeis[i] + ".txt"), dir);
  }
  for (auto& s : sessions) s->s.ft().type("0");
  for (int i = 0; i < kStations; ++i) {
    EXPECT_EQ(sessions[i]->s.ft().wait_exit(30000), 0) << i;
    EXPECT_EQ(sessions[i]->s.since(0).find("archive"), std::string::npos) << sessions[i]->s.since(0);
  }

  std::string error;
  auto db = open_archive_reader(uri, &error);
  ASSERT_TRUE(db) << error;
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM sessions"), kStations);
  for (int i = 0; i < kStations; ++i) {
    SCOPED_TRACE(imeis[i]);
    const std::string key = imeis[i].substr(0, 14);
    const std::string session = session_of(*db, key);
    std::string want = expected;
    want.replace(want.find("35123400000099"), 14, key);
    EXPECT_EQ(summary(*db, session), want);
    expect_numbered_once(*db, session);
    // The archived file is the file as saved.
    auto content = rows(*db, "SELECT content FROM files WHERE session_id = $1 ORDER BY seq LIMIT 1",
                        {SqlValue::of(session)});
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0][0].text, read_text(dir.file("cal-" + imeis[i] + ".txt")));
  }
  EXPECT_EQ(spooled(home.path()), 0);
}

TEST_F(PgArchive, ServerStoppedAndStartedAgainLosesNothing) {
  const std::string uri = fresh_database("ft_restart");
  const std::string expected = reference();
  const std::string pg_ctl = env("FT_TEST_PG_CTL");
  ASSERT_FALSE(pg_ctl.empty()) << "FT_TEST_PG_CTL is not set";
  TempDir dir;
  // The server runs again at the end whatever happens.
  struct Restart {
    const std::string& pg_ctl;
    bool stopped = false;
    ~Restart() {
      if (stopped && system((pg_ctl + " start >/dev/null").c_str()) != 0) ADD_FAILURE() << "the server did not start";
    }
  } restart{pg_ctl};
  {
    ArchivedSession a(uri);
    script(a, "3512340000009999", dir.file("cal.txt"), dir, [&] {
      restart.stopped = true;
      ASSERT_EQ(system((pg_ctl + " stop -m fast >/dev/null").c_str()), 0);
      // The console goes on while the server is away; the loss is told once.
      ASSERT_TRUE(a.read_serial());
      ASSERT_TRUE(a.s.ft().wait_for(crlf("archive server unreachable\n"), 10000)) << a.s.since(0);
      ASSERT_TRUE(a.save_calibration(dir.file("while-away.txt")));
      ASSERT_EQ(system((pg_ctl + " start >/dev/null").c_str()), 0);
      restart.stopped = false;
    });
    EXPECT_EQ(a.quit(), 0);
    std::string screen = a.s.since(0);
    EXPECT_EQ(screen.find("archive server unreachable"), screen.rfind("archive server unreachable"));
  }
  std::string error;
  auto db = open_archive_reader(uri, &error);
  ASSERT_TRUE(db) << error;
  const std::string session = session_of(*db, "35123400000099");
  // The reference and, in the middle, what was done while the server was away.
  std::string summary_text = summary(*db, session);
  expect_numbered_once(*db, session);
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM files WHERE session_id = $1", {SqlValue::of(session)}), 3);
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM sessions WHERE outcome = 'ended'"), 1);
  EXPECT_GT(summary_text.size(), expected.size());
  EXPECT_EQ(spooled(home.path()), 0);
}

TEST_F(PgArchive, CalibrationRestoredFromTheServerLoadsIntoAHandset) {
  const std::string uri = fresh_database("ft_restore");
  TempDir dir;
  const std::string cal = dir.file("it's; DROP TABLE files; --\".txt");
  std::string shown;
  ASSERT_TRUE(archive_test::session_saving_calibration(uri, "3512345678901234", cal, &shown));
  int status = -1;
  std::string one = run_ft({"--db", uri, "--history", "35123456789012"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(one.find("Handset IMEI " + shown + " serial "), std::string::npos) << one;
  EXPECT_EQ(one.find("Handset IMEI " + shown + "\nsession "), 0u) << one;
  EXPECT_NE(one.find("  saved calibration \"" + cal + "\" "), std::string::npos) << one;

  const std::string back = dir.file("back.txt");
  run_ft({"--db", uri, "--restore", "calibration", "3512345678901234", back}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_text(back), read_text(cal));
  ArchivedSession a(uri);
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(a.load_calibration(back));
  ASSERT_EQ(a.quit(), 0);
}

TEST_F(PgArchive, EachHandsetOfARunIsARunOnTheServerWithItsMeasurement) {
  const std::string uri = fresh_database("ft_runs");
  TempDir dir;
  write_text(dir.file("s.seq"),
             "identify\ntype 62\nkey 6 3\nexpect ok\nkey K\nexpect ok\nmeasure channel \"Channel: {}\" 62..62\nkey 0\n");
  int status = -1;
  std::string err;
  std::string out = run_ft({"--run", dir.file("s.seq"), "--simulate", "2", "--db", uri}, &status, &err);
  ASSERT_EQ(status, 0) << out << err;
  EXPECT_EQ(err, "");
  std::string error;
  auto db = open_archive_reader(uri, &error);
  ASSERT_TRUE(db) << error;
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM sessions"), 2);
  for (const char* key : {"35891200000001", "35891200000002"}) {
    SCOPED_TRACE(key);
    const std::string session = session_of(*db, key);
    auto kind = rows(*db, "SELECT kind, outcome FROM sessions WHERE id = $1", {SqlValue::of(session)});
    ASSERT_EQ(kind.size(), 1u);
    EXPECT_EQ(kind[0][0].text + " " + kind[0][1].text, "run passed");
    auto m = rows(*db, "SELECT name, value, low, high, outcome, handset FROM measurements WHERE session_id = $1",
                  {SqlValue::of(session)});
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0][0].text, "channel");
    EXPECT_EQ(m[0][1].real, 62.0);
    EXPECT_EQ(m[0][2].real, 62.0);
    EXPECT_EQ(m[0][3].real, 62.0);
    EXPECT_EQ(m[0][4].text, "pass");
    EXPECT_EQ(m[0][5].integer, 1);
    expect_numbered_once(*db, session);
  }
}

// A station on the line's server: its runs are the server's, and its shift's
// counts are read back from there.
TEST_F(PgArchive, AStationsRunsAndItsShiftsCountsAreTheServers) {
  const std::string uri = fresh_database("ft_station");
  TempDir dir;
  write_text(dir.file("s.seq"), "identify\nkey 1\nexpect ok\nkey 8 D\nexpect ok\n");
  Station station({"--station", dir.file("s.seq"), "--simulate", "2", "--simulate-options", "2:--error 30=0D",
                   "--db", uri, "--fixture", "pg-bench"});
  ASSERT_TRUE(station.shows({"shift since ", ": tested 2  passed 1  failed 1  first-pass yield 50%"}));
  station.ft().type("qy");
  EXPECT_EQ(station.ft().wait_exit(20000), 0) << station.text();
  std::string error;
  auto db = open_archive_reader(uri, &error);
  ASSERT_TRUE(db) << error;
  auto runs = rows(*db,
                   "SELECT runs.fixture, runs.attempt, sessions.outcome FROM runs JOIN sessions"
                   " ON sessions.id = runs.session_id ORDER BY sessions.outcome");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0][0].text + " " + std::to_string(runs[0][1].integer) + " " + runs[0][2].text, "pg-bench 1 failed");
  EXPECT_EQ(runs[1][0].text + " " + std::to_string(runs[1][1].integer) + " " + runs[1][2].text, "pg-bench 1 passed");
}

// Records this station keeps in its spool for a server are not in what the
// server answers: the history says how many wait, under the list and in the
// JSON.
TEST_F(PgArchive, HistorySaysWhatStillWaitsInTheSpool) {
  const std::string uri = fresh_database("ft_spooled");
  TempDir dir;  // the fixture's home is XDG_DATA_HOME: the spool is there
  write_text(dir.file("s.seq"), "identify\n");
  int status = -1;
  std::string err;
  run_ft({"--run", dir.file("s.seq"), "--simulate", "--db", uri}, &status, &err);
  ASSERT_EQ(status, 0) << err;
  ASSERT_EQ(spooled(home.path()), 0);
  std::string listed = run_ft({"--db", uri, "--history"}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(listed.find("Not shown"), std::string::npos) << listed;

  // A run whose server is away leaves its records in the spool.
  run_ft({"--run", dir.file("s.seq"), "--simulate", "--db", "postgresql:///ft?host=" + dir.file("no-server")}, &status,
         &err);
  const std::int64_t waiting = spooled(home.path());
  ASSERT_GT(waiting, 0) << err;
  listed = run_ft({"--db", uri, "--history"}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(listed.find("Handsets (newest first):\n  IMEI 358912-00-000001-00-2  serial SIM-000001  sessions 1"), 0u)
      << listed;
  const std::string note = "\nNot shown: " + std::to_string(waiting) + " records of this station still in its spool (" +
                           home.path() + "/ft/spool.db), not yet forwarded to the server; the next ft that reaches the"
                           " server forwards them.\n";
  EXPECT_EQ(listed.size() - listed.rfind(note), note.size()) << listed;
  std::string one = run_ft({"--db", uri, "--history", "SIM-000001"}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(one.size() - one.rfind(note), note.size()) << one;
  nlohmann::json j = nlohmann::json::parse(run_ft({"--db", uri, "--history", "--json"}, &status, &err));
  EXPECT_EQ(j["spooled_records"], waiting);
}

}  // namespace

namespace {

// The server asks for passwords (scram-sha-256 on its socket) while this
// lives, and trusts its socket again after.
class PasswordsAsked {
 public:
  PasswordsAsked() : hba_(env("FT_TEST_PG_DATA") + "/pg_hba.conf"), ctl_(env("FT_TEST_PG_CTL")) {
    saved_ = read_text(hba_);
    write_text(hba_, "local all all scram-sha-256\n");
    reload();
  }
  ~PasswordsAsked() {
    write_text(hba_, saved_);
    reload();
  }
  PasswordsAsked(const PasswordsAsked&) = delete;
  PasswordsAsked& operator=(const PasswordsAsked&) = delete;

 private:
  void reload() {
    if (system((ctl_ + " reload >/dev/null").c_str()) != 0) ADD_FAILURE() << "the server did not reload";
    usleep(300 * 1000);  // the server's processes read the file again
  }
  std::string hba_, ctl_, saved_;
};

// `uri` (postgresql://ft@/DB?host=DIR&dbname=...) with `password` for ft.
std::string with_password(const std::string& uri, const std::string& password) {
  return replaced(uri, "postgresql://ft@", "postgresql://ft:" + password + "@");
}

// The same URI as libpq's keyword=value words.
std::string as_keywords(const std::string& uri, const std::string& password) {
  std::string host = uri.substr(uri.find("host=") + 5);
  host = host.substr(0, host.find('&'));
  std::string db = uri.substr(uri.find("dbname=") + 7);
  return "host=" + host + " dbname=" + db + " user=ft password=" + password;
}

TEST_F(PgArchive, SpooledRecordsGoToTheirArchiveWhateverTheCredentials) {
  const std::string uri = fresh_database("ft_credentials");
  {
    std::string error;
    auto admin = postgresql_open(uri, &error);
    ASSERT_TRUE(admin) << error;
    ASSERT_TRUE(admin->script("ALTER USER ft PASSWORD 'R1ght-pw'")) << admin->error();
  }
  TempDir dir;
  write_text(dir.file("s.seq"), "key 1\nexpect ok\n");
  write_text(dir.file("pgpass"), "*:*:*:ft:R1ght-pw\n");
  ASSERT_EQ(chmod(dir.file("pgpass").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string db;
    const char* pgpassfile;  // PGPASSFILE, or null
    const char* err;
    long long spooled;  // records in the spool after the run (9 a run: the session begun, simulated and
                        // ended, its run begun and ended, its 2 steps, 2 frames)
    long long runs;     // on the server after the run
  };
  const Case cases[] = {
      {"a wrong password", with_password(uri, "Wr0ng-pw"), nullptr, "archive server unreachable\n", 9, 0},
      {"no password, and none in a password file", uri, nullptr, "archive server unreachable\n", 18, 0},
      {"the password from PGPASSFILE", uri, "PGPASS", "", 0, 3},
      {"a wrong password again", as_keywords(uri, "Wr0ng-pw"), nullptr, "archive server unreachable\n", 9, 3},
      {"the right password in keyword words", as_keywords(uri, "R1ght-pw"), nullptr, "", 0, 5},
  };
  ScopedEnv no_pgpass({{"PGPASSFILE", dir.file("none").c_str()}});
  PasswordsAsked asked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv pgpass({{"PGPASSFILE", c.pgpassfile != nullptr ? dir.file("pgpass").c_str() : dir.file("none").c_str()}});
    int status = -1;
    std::string err;
    std::string out = run_ft({"--run", dir.file("s.seq"), "--simulate", "--db", c.db}, &status, &err);
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(spooled(home.path()), c.spooled);
    for (const char* name : {"/ft/spool.db", "/ft/spool.db-wal"}) {
      std::string bytes = std::filesystem::exists(home.path() + name) ? read_text(home.path() + name) : "";
      EXPECT_EQ(bytes.find("-pw"), std::string::npos) << name;
    }
    ScopedEnv right({{"PGPASSFILE", dir.file("pgpass").c_str()}});
    std::string error;
    auto db = open_archive_reader(uri, &error);
    ASSERT_TRUE(db) << error;
    EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM sessions WHERE kind = 'run' AND outcome = 'passed'"), c.runs);
  }
}

// A spool that cannot be used, with a server that answers: the records go
// to the server directly, and the run says so. With neither, the run says
// that its records are lost and ends with status 4.
TEST_F(PgArchive, ASpoolThatCannotBeUsedLeavesTheRecordsToTheServer) {
  const std::string uri = fresh_database("ft_nospool");
  TempDir dir;
  write_text(dir.file("s.seq"), "key 1\nexpect ok\n");
  const std::string spool = home.path() + "/ft/spool.db";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* why;
  };
  const Case cases[] = {
      {"not a database", [&] { write_text(spool, std::string(8192, 'x')); }, "file is not a database"},
      {"a directory", [&] { std::filesystem::create_directory(spool); }, "unable to open database file"},
  };
  std::filesystem::create_directory(home.path() + "/ft");
  long long runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(spool);
    c.make();
    int status = -1;
    std::string err;
    std::string out = run_ft({"--run", dir.file("s.seq"), "--simulate", "--db", uri}, &status, &err);
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_EQ(err, "ft: archive spool " + spool + ": " + c.why + ": records go to the server directly\n");
    std::string error;
    auto db = open_archive_reader(uri, &error);
    ASSERT_TRUE(db) << error;
    EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM sessions WHERE kind = 'run' AND outcome = 'passed'"), ++runs);
    EXPECT_GE(number(*db, "SELECT COUNT(*) FROM exchanges"), 2 * runs);

    // No spool and no such database: nothing keeps the records.
    const std::string missing = replaced(uri, "dbname=ft_nospool", "dbname=ft_no_such_database");
    out = run_ft({"--run", dir.file("s.seq"), "--simulate", "--db", missing}, &status, &err);
    EXPECT_EQ(status, 4) << out << err;
    EXPECT_EQ(err.find("ft: no archive: spool " + spool + ": " + c.why + "; server " + missing +
                       ": connection to server on socket "),
              0u)
        << err;
    EXPECT_NE(err.find("database \"ft_no_such_database\" does not exist\n"), std::string::npos) << err;
    EXPECT_NE(err.find(": the archive did not keep every record of this run\n"), std::string::npos) << err;
  }
}

// The bulk copy (COPY, as the archive generator loads a line's rows) keeps
// every value as a parameterised INSERT would: texts with tabs, new lines,
// backslashes and quotes, bytes of every value, nulls, numbers.
TEST_F(PgArchive, ABulkCopyKeepsEveryValue) {
  const std::string uri = fresh_database("ft_copy");
  std::string error;
  auto db = postgresql_open(uri, &error);
  ASSERT_TRUE(db) << error;
  ASSERT_TRUE(db->copy_supported());
  ASSERT_TRUE(db->script("CREATE TABLE t (n BIGINT, x DOUBLE PRECISION, s TEXT, b BYTEA)")) << db->error();
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  const SqlParams values = {
      SqlValue::of(std::int64_t{-9007199254740993}), SqlValue::of(-0.1), SqlValue::of("a\tb\nc\\d\re'f\"\\N"),
      SqlValue::bytes(every_byte),
      SqlValue::null(), SqlValue::null(), SqlValue::of(""), SqlValue::bytes(""),
      SqlValue::of(std::int64_t{7}), SqlValue::of(1e300), SqlValue::null(), SqlValue::null(),
  };
  ASSERT_TRUE(db->copy_rows("t", {"n", "x", "s", "b"}, values)) << db->error();
  std::vector<SqlRow> got = rows(*db, "SELECT n, x, s, b FROM t ORDER BY n NULLS FIRST");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0][0].is_null() && got[0][1].is_null());
  EXPECT_EQ(got[0][2].text, "");
  EXPECT_EQ(got[0][3].text, "");
  EXPECT_EQ(got[1][0].integer, -9007199254740993);
  EXPECT_EQ(got[1][1].real, -0.1);
  EXPECT_EQ(got[1][2].text, "a\tb\nc\\d\re'f\"\\N");
  EXPECT_EQ(got[1][3].text, every_byte);
  EXPECT_EQ(got[2][0].integer, 7);
  EXPECT_EQ(got[2][1].real, 1e300);
  EXPECT_TRUE(got[2][2].is_null() && got[2][3].is_null());
  // A row the table refuses fails the whole copy, with the server's reason,
  // and the connection serves on.
  EXPECT_FALSE(db->copy_rows("t", {"n", "x", "s", "b"}, {SqlValue::of("not a number"), SqlValue::null(),
                                                         SqlValue::null(), SqlValue::null()}));
  EXPECT_NE(db->error().find("invalid input syntax"), std::string::npos) << db->error();
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM t"), 3);
}

}  // namespace

// The archive at a line's scale: an archive of the version before partitions
// migrated with every row, months of frames dropped whole by the prune, and
// the roll-ups against the raw rows after a run set, a spool forwarded twice,
// and a writer killed in the middle of its transaction and started again.
namespace {

using rollup_test::query;
using rollup_test::RunSpec;

// The first value of a query, an integer whichever type the server gives it
// (a SUM of integers is numeric).
std::int64_t scalar(SqlConnection& db, const std::string& sql) {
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
    out += std::string(table) + " " + std::to_string(scalar(db, std::string("SELECT COUNT(*) FROM ") + table)) + "\n";
  }
  return out;
}

// Runs of three months and one with a time that is no time at all.
std::vector<RunSpec> three_months() {
  std::vector<RunSpec> runs;
  for (const char* day : {"2026-10-03", "2026-11-14", "2026-12-20"}) {
    auto set = rollup_test::run_set(day);
    for (RunSpec& r : set) r.session = std::string(day) + "-" + r.session;
    runs.insert(runs.end(), set.begin(), set.begin() + 6);
  }
  RunSpec odd = runs.front();
  odd.session = "odd";
  odd.started_at = "t3";
  runs.push_back(odd);
  return runs;
}

// An archive as the version before partitions left it (schema 4, its tables
// plain) is made partitioned by month with every row in the partition of
// its month; then a month of frames lies past the retention and goes whole,
// with everything else of its sessions kept.
TEST_F(PgArchive, TodaysArchiveIsPartitionedWithEveryRowAndOldMonthsOfFramesGoWhole) {
  const std::string uri = fresh_database("ft_partitions");
  auto db = connect(uri);
  ASSERT_TRUE(db);
  std::string error;
  ASSERT_TRUE(migrate_schema(*db, &error, 4)) << error;
  const auto runs = three_months();
  // The rows as a program of that version writes them: its records, and the
  // end of the session without a count (it had none).
  for (const RunSpec& r : runs) {
    ASSERT_TRUE(run_records(*db, rollup_test::run_records_before_end(r), &error)) << error;
    ASSERT_TRUE(rollup_test::store_run_rows(*db, r));
    ASSERT_TRUE(db->run("UPDATE sessions SET ended_at = $2, outcome = $3 WHERE id = $1",
                        {SqlValue::of(r.session), SqlValue::of(r.started_at), SqlValue::of(r.outcome)}))
        << db->error();
  }
  ASSERT_TRUE(db->script("INSERT INTO files VALUES ('odd', 99, 1, 't3', 'saved', 'battery', 'b.txt', 1, 'h', '\\x41')"));
  const std::string before = row_counts(*db);
  const std::string frames_before = rollup_test::query(*db, "SELECT string_agg(session_id || ':' || seq || ':' || at, ','"
                                                          " ORDER BY session_id, seq) FROM exchanges")[0][0].text;
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM pg_partitioned_table"), 0);

  ASSERT_TRUE(migrate_schema(*db, &error)) << error;
  EXPECT_EQ(schema_version(*db), kSchemaVersion);
  EXPECT_EQ(row_counts(*db), before);
  EXPECT_EQ(rollup_test::query(*db, "SELECT string_agg(session_id || ':' || seq || ':' || at, ',' ORDER BY session_id,"
                                  " seq) FROM exchanges")[0][0].text,
            frames_before);
  // Each table is partitioned; each row is in its month's partition, the
  // odd one in the catch-all; the key and the indexes are there again.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM pg_partitioned_table"), 2);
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
      EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM " + partition_name(table, month)),
                scalar(*db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE at LIKE '" + month + "%'"))
          << month;
    }
    EXPECT_EQ(scalar(*db, std::string("SELECT COUNT(*) FROM ") + table + "_after"),
              scalar(*db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE session_id = 'odd'"));
    EXPECT_EQ(scalar(*db, std::string("SELECT COUNT(*) FROM pg_index WHERE indisprimary AND indrelid = '") + table +
                              "'::regclass"),
              1);
  }
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'measurements_by_name'"), 1);
  // Records stored again land once: the key holds across the partitions.
  for (const RunSpec& r : runs) ASSERT_TRUE(run_records(*db, rollup_test::run_records_before_end(r), &error)) << error;
  EXPECT_EQ(row_counts(*db), before);
  // The runs that ended before the roll-ups were are counted by the rebuild.
  RollupTally tally;
  ASSERT_TRUE(rebuild_rollups(*db, &tally, &error)) << error;
  EXPECT_EQ(tally.runs, static_cast<std::int64_t>(runs.size()));
  const std::string counted = rollup_test::rollups_text(*db);
  EXPECT_EQ(counted, rollup_test::rollups_from_raw_rows(*db));

  // 2027-03-01T12:00:00Z less 90 days is 2026-12-01T12:00:00Z: October's and
  // November's frames lie wholly before it and go, December's stay.
  const std::int64_t now = 1803902400LL * 1000000000LL;
  PruneTally pruned;
  ASSERT_TRUE(prune_all(*db, now, &pruned, &error)) << error;
  EXPECT_EQ(pruned.partitions, 2);
  EXPECT_EQ(pruned.sessions, 12);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM exchanges WHERE at < '2026-12'"), 0);
  std::int64_t december_frames = 0;
  for (const RunSpec& r : runs) december_frames += r.started_at.rfind("2026-12", 0) == 0 ? r.frames : 0;
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM exchanges WHERE at LIKE '2026-12%'"), december_frames);
  std::vector<std::string> left;
  ASSERT_TRUE(partition_months(*db, "exchanges", &left, &error)) << error;
  EXPECT_EQ(left.front(), "2026-12");
  std::vector<std::string> kept;
  ASSERT_TRUE(partition_months(*db, "measurements", &kept, &error)) << error;
  EXPECT_EQ(kept.front(), "2026-10");
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sessions WHERE frames_pruned_at IS NOT NULL AND started_at < '2026-12'"), 12);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sessions WHERE frames_pruned_at IS NOT NULL AND started_at >= '2026-12'"), 0);
  for (const char* table : {"sessions", "handsets", "files", "measurements", "runs", "steps"}) {
    EXPECT_EQ(scalar(*db, std::string("SELECT COUNT(*) FROM ") + table),
              std::stoll(before.substr(before.find(std::string(table) + " ") + std::string(table).size() + 1)))
        << table;
  }
  EXPECT_EQ(rollup_test::rollups_text(*db), counted);
  // A record of a pruned month that comes late (a spool forwarded after the
  // prune) gets its partition back, and the next prune takes it again.
  SqlStore store(connect(uri));
  ASSERT_TRUE(store.write(rollup_test::run_records_before_end(runs[7]))) << store.error();
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM exchanges WHERE session_id = '" + runs[7].session + "'"), runs[7].frames);
  PruneTally again;
  ASSERT_TRUE(prune_all(*db, now, &again, &error)) << error;
  EXPECT_EQ(again.partitions, 1);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM exchanges WHERE at < '2026-12'"), 0);
}

// The roll-ups of a run set stored as the writer stores it, and every batch
// forwarded once more: counted once, equal to the raw rows.
TEST_F(PgArchive, RollupsEqualTheRawRowsAfterARunSetAndItsRecordsForwardedTwice) {
  const std::string uri = fresh_database("ft_rollups");
  std::string error;
  auto db = open_archive_reader(uri, &error);
  ASSERT_TRUE(db) << error;
  const auto runs = rollup_test::run_set();
  for (const RunSpec& r : runs) ASSERT_TRUE(rollup_test::store_run(*db, r));
  const std::string counted = rollup_test::rollups_text(*db);
  EXPECT_EQ(counted, rollup_test::rollups_from_raw_rows(*db));
  EXPECT_EQ(scalar(*db, "SELECT SUM(runs) FROM rollup_runs"), static_cast<std::int64_t>(runs.size()));
  for (const RunSpec& r : runs) {
    ASSERT_TRUE(run_records(*db, rollup_test::run_records_before_end(r) + rollup_test::run_end_record(r), &error)) << error;
  }
  EXPECT_EQ(rollup_test::rollups_text(*db), counted);
  RollupTally tally;
  ASSERT_TRUE(rebuild_rollups(*db, &tally, &error)) << error;
  EXPECT_EQ(rollup_test::rollups_text(*db), counted);
}

// The lock the test holds on a roll-up table stops a writer's transaction
// where it counts a run, after the run's rows: the writer is killed there.
// Nothing of that transaction is kept, the records wait in the station's
// spool, and the next ft forwards them: the run is counted once.
TEST_F(PgArchive, AWriterKilledInTheMiddleOfItsTransactionLeavesTheRollupsEqualToTheRows) {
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
  const std::string first = rollup_test::rollups_text(*db);
  ASSERT_EQ(first, rollup_test::rollups_from_raw_rows(*db));
  ASSERT_EQ(scalar(*db, "SELECT SUM(runs) FROM rollup_runs"), 5);
  ASSERT_EQ(scalar(*db, "SELECT SUM(failures) FROM rollup_step_failures"), 2);

  auto holder = connect(uri);
  ASSERT_TRUE(holder->script("BEGIN; LOCK TABLE rollup_runs IN EXCLUSIVE MODE"));
  {
    ChildProcess ft(FT_BINARY, {"--run", dir.file("pass.seq"), "--simulate", "--db", uri}, StdIo::no_input());
    // Until the writer waits on the lock, in its transaction.
    bool waiting = false;
    for (int i = 0; i < 400 && !waiting; ++i) {
      waiting = scalar(*db, "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation"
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
    gone = scalar(*db, "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database()"
                       " AND pid <> pg_backend_pid() AND state <> 'idle'") <= 1;
    if (!gone) usleep(50 * 1000);
  }
  holder.reset();
  EXPECT_EQ(rollup_test::rollups_text(*db), first);
  EXPECT_EQ(rollup_test::rollups_text(*db), rollup_test::rollups_from_raw_rows(*db));
  // Its earlier batches, if it had any, are stored: a run begun, never
  // ended, counted nowhere.
  EXPECT_LE(scalar(*db, "SELECT COUNT(*) FROM sessions"), 6);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL"), 5);

  // The next ft forwards what the killed one left in the spool first.
  const std::string spool = home.path() + "/ft/spool.db";
  EXPECT_GT(spooled_records(spool), 0);
  archive_test::run_ft({"--run", dir.file("fail.seq"), "--simulate", "--db", uri}, &status, &err);
  ASSERT_NE(status, 0) << err;
  EXPECT_EQ(spooled_records(spool), 0);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sessions"), 7);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL"), 7);
  EXPECT_EQ(scalar(*db, "SELECT SUM(runs) FROM rollup_runs"), 7);
  EXPECT_EQ(rollup_test::rollups_text(*db), rollup_test::rollups_from_raw_rows(*db));
  RollupTally tally;
  std::string error;
  const std::string counted = rollup_test::rollups_text(*db);
  ASSERT_TRUE(rebuild_rollups(*db, &tally, &error)) << error;
  EXPECT_EQ(tally.runs, 7);
  EXPECT_EQ(rollup_test::rollups_text(*db), counted);
}

}  // namespace

namespace {

// A role that may read the archive but not write it (the line view's): a
// station given it is told that the server refuses the records and why,
// not that the server is away, and the records wait in its spool until a
// role that may write forwards them.
TEST_F(PgArchive, AServerThatRefusesTheRecordsIsSaidToWithItsReason) {
  const std::string uri = fresh_database("ft_refusing");
  {
    // The archive made by a station that may write it, then a reader's role.
    int status = -1;
    TempDir dir;
    write_text(dir.file("s.seq"), "key 1\n");
    run_ft({"--run", dir.file("s.seq"), "--simulate", "--db", uri}, &status);
    ASSERT_EQ(status, 0);
    std::string error;
    auto admin = postgresql_open(uri, &error);
    ASSERT_TRUE(admin) << error;
    ASSERT_TRUE(admin->script("DROP ROLE IF EXISTS ft_reader; CREATE ROLE ft_reader LOGIN;"
                              " GRANT SELECT ON ALL TABLES IN SCHEMA public TO ft_reader"))
        << admin->error();
  }
  ASSERT_EQ(spooled(home.path()), 0);
  TempDir dir;
  write_text(dir.file("s.seq"), "key 1\nexpect ok\n");
  int status = -1;
  std::string err;
  const std::string reader = replaced(uri, "postgresql://ft@", "postgresql://ft_reader@");
  run_ft({"--run", dir.file("s.seq"), "--simulate", "--db", reader}, &status, &err);
  EXPECT_EQ(status, 0) << err;  // nothing is lost: the spool keeps the records
  EXPECT_EQ(err,
            "ft: archive: the server refused the records (ERROR:  permission denied for schema public); they wait in"
            " this station's spool until it takes them\n");
  EXPECT_EQ(err.find("unreachable"), std::string::npos) << err;
  EXPECT_EQ(spooled(home.path()), 9);
  // A station with the right role forwards them.
  run_ft({"--run", dir.file("s.seq"), "--simulate", "--db", uri}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(spooled(home.path()), 0);
  std::string error;
  auto db = open_archive_reader(uri, &error);
  ASSERT_TRUE(db) << error;
  EXPECT_EQ(number(*db, "SELECT COUNT(*) FROM runs"), 3);
}

}  // namespace
