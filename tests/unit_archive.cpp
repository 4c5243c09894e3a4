// The archive on SQLite: the schema and its migrations, the records and
// their keys, the recorder fed with events, the queries that read back, and
// the heap a flood of records costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "heap_in_use.h"
#include "protocol.h"
#include "history.h"
#include "recorder.h"
#include "result_store.h"
#include "schema.h"
#include "scoped_env.h"
#include "sql.h"
#include "test_files.h"

namespace {

// The session the recorder tests keep: one station, one operator, one device.
SessionInfo station_one() {
  SessionInfo info;
  info.device = "/dev/ttyUSB0";
  info.ft_version = "9.9";
  info.station = "station-1";
  info.operator_name = "op";
  return info;
}

std::int64_t count(SqlConnection& db, const std::string& sql) {
  std::vector<SqlRow> rows;
  EXPECT_TRUE(db.run(sql, {}, &rows)) << db.error();
  return rows.empty() ? -1 : rows[0][0].integer;
}

std::vector<std::string> names(SqlConnection& db, const std::string& type) {
  std::vector<SqlRow> rows;
  EXPECT_TRUE(db.run("SELECT name FROM sqlite_master WHERE type = $1 AND name NOT LIKE 'sqlite_%' ORDER BY name",
                     {SqlValue::of(type)}, &rows));
  std::vector<std::string> out;
  for (const SqlRow& r : rows) out.push_back(r[0].text);
  return out;
}

std::unique_ptr<SqlConnection> open(const std::string& path) {
  std::string error;
  auto db = open_archive_reader(path, &error);
  EXPECT_TRUE(db) << error;
  return db;
}

// The indexes of the newest schema.
const std::vector<std::string> kIndexes = {
    "files_by_kind",         "handsets_by_imei",  "handsets_by_serial", "measurements_by_name", "measurements_for_line",
    "rollup_measurements_by_name", "rollup_measurements_daily_by_name", "sessions_by_start", "sessions_for_line",
    "sessions_for_measurements", "sessions_frames_kept",
    "sessions_running"};

TEST(ArchiveSchema, CreatedOnFirstUseAtTheNewestVersion) {
  TempDir dir;
  auto db = open(dir.file("sub/dir/results.db"));
  ASSERT_TRUE(db);
  EXPECT_EQ(schema_version(*db), kSchemaVersion);
  EXPECT_EQ(names(*db, "table"),
            (std::vector<std::string>{"ended_runs", "exchanges", "files", "handsets", "measurements", "rollup_measurements",
                                      "rollup_measurements_daily", "rollup_runs", "rollup_runs_daily", "rollup_step_failures",
                                      "rollup_step_failures_daily", "run_values", "runs", "schema_version",
                                      "sessions", "settings", "steps"}));
  EXPECT_EQ(names(*db, "index"), kIndexes);
  // Each version the program has is there once.
  const std::vector<SqlRow> versions = [&] {
    std::vector<SqlRow> rows;
    EXPECT_TRUE(db->run("SELECT version FROM schema_version ORDER BY version", {}, &rows));
    return rows;
  }();
  std::string listed;
  for (const SqlRow& r : versions) listed += std::to_string(r[0].integer) + " ";
  EXPECT_EQ(listed, "1 2 3 4 5 6 7 8 ");
  // Opened again, nothing changes.
  db.reset();
  db = open(dir.file("sub/dir/results.db"));
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM schema_version"), static_cast<std::int64_t>(versions.size()));
  EXPECT_EQ(count(*db, "SELECT MAX(version) FROM schema_version"), kSchemaVersion);
}

TEST(ArchiveSchema, AnArchiveOfTheFirstVersionIsMigratedWithItsRows) {
  TempDir dir;
  const std::string path = dir.file("results.db");
  {
    std::string error;
    auto db = sqlite_open(path, &error);
    ASSERT_TRUE(db) << error;
    ASSERT_TRUE(migrate_schema(*db, &error, 1)) << error;
    EXPECT_EQ(schema_version(*db), 1);
    EXPECT_TRUE(names(*db, "index").empty());
    ASSERT_TRUE(db->script(
        "INSERT INTO sessions VALUES ('s1', 'session', 'st', '/dev/ttyS1', 'op', '2.24.0', '2026-01-01T00:00:00.000Z',"
        " '2026-01-01T00:01:00.000Z', 'ended');"
        "INSERT INTO handsets VALUES ('s1', 1, '351234-56-789012-34-4', '35123456789012', 'SN1',"
        " '2026-01-01T00:00:01.000Z');"
        "INSERT INTO files VALUES ('s1', 1, 1, '2026-01-01T00:00:02.000Z', 'saved', 'calibration', 'cal.txt', 3,"
        " 'abc', X'010203');"
        "INSERT INTO exchanges VALUES ('s1', 2, 1, '2026-01-01T00:00:03.000Z', 'receiver-error', NULL, NULL, NULL,"
        " 'ERROR: Received invalid header byte (0x55)')"))
        << db->error();
  }
  auto db = open(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(schema_version(*db), kSchemaVersion);
  // A receiver error written before runs were counted is a run of one.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM exchanges WHERE seq = 2 AND count = 1 AND last_at IS NULL"), 1);
  EXPECT_EQ(names(*db, "index"), kIndexes);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM sessions WHERE id = 's1' AND rate IS NULL AND simulated = 0"), 1);
  std::string text, error;
  ASSERT_TRUE(history_report(*db, "35123456789012", false, &text, &error)) << error;
  EXPECT_EQ(text,
            "Handset IMEI 351234-56-789012-34-4 serial SN1\n"
            "session 2026-01-01T00:00:00.000Z .. 2026-01-01T00:01:00.000Z  station st  device /dev/ttyS1  operator op"
            "  ft 2.24.0  outcome ended\n"
            "  saved calibration \"cal.txt\" 3 bytes sha256 abc at 2026-01-01T00:00:02.000Z\n");
}

TEST(ArchiveSchema, AnArchiveNewerThanTheProgramIsRefused) {
  TempDir dir;
  const std::string path = dir.file("results.db");
  {
    auto db = open(path);
    ASSERT_TRUE(db->script("INSERT INTO schema_version VALUES (" + std::to_string(kSchemaVersion + 1) + ")"));
  }
  std::string error;
  EXPECT_FALSE(open_archive_reader(path, &error));
  EXPECT_EQ(error, path + ": the archive's schema version " + std::to_string(kSchemaVersion + 1) +
                       " is newer than this program's (" + std::to_string(kSchemaVersion) + ")");
}

// The reading side opens what is there as it is: an older archive is read
// without being migrated, and a file that holds no archive, or none at all,
// is said to be so; nothing is made.
TEST(ArchiveSchema, TheReadOnlyOpeningChangesNothing) {
  TempDir dir;
  const std::string old_path = dir.file("old.db");
  {
    std::string error;
    auto db = sqlite_open(old_path, &error);
    ASSERT_TRUE(db) << error;
    ASSERT_TRUE(migrate_schema(*db, &error, 1)) << error;
    ASSERT_TRUE(db->script(
        "INSERT INTO sessions VALUES ('s1', 'session', 'st', 'd', 'op', 'v', 't0', 't1', 'ended');"
        "INSERT INTO handsets VALUES ('s1', 1, NULL, NULL, 'SN1', 't0')"))
        << db->error();
  }
  write_text(dir.file("empty.db"), "");
  std::string error;
  {
    auto db = open_archive_read_only(old_path, &error);
    ASSERT_TRUE(db) << error;
    std::string text;
    ASSERT_TRUE(history_report(*db, "SN1", false, &text, &error)) << error;
    EXPECT_EQ(text.find("Handset serial SN1\nsession t0 .. t1  "), 0u) << text;
    EXPECT_EQ(schema_version(*db), 1);
    EXPECT_FALSE(db->script("CREATE TABLE t (x)"));
  }
  EXPECT_FALSE(open_archive_read_only(dir.file("empty.db"), &error));
  EXPECT_EQ(error, dir.file("empty.db") + ": no archive of ft here (no schema_version table)");
  EXPECT_FALSE(open_archive_read_only(dir.file("none/results.db"), &error));
  EXPECT_EQ(error, dir.file("none/results.db") + ": No such file or directory");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"empty.db", "old.db"}));
}

TEST(ArchiveRecords, ValuesRoundTripAndDamagedBytesAreRefused) {
  const SqlParams values = {SqlValue::null(), SqlValue::of(std::int64_t{-5}), SqlValue::of(2.5), SqlValue::of("a'b"),
                            SqlValue::bytes(std::string("\0\xff", 2))};
  SqlParams back;
  const std::string bytes = encode_values(values);
  ASSERT_TRUE(decode_values(bytes, &back));
  ASSERT_EQ(back.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[i].type, values[i].type);
    EXPECT_EQ(back[i].integer, values[i].integer);
    EXPECT_EQ(back[i].real, values[i].real);
    EXPECT_EQ(back[i].text, values[i].text);
  }
  const struct {
    const char* name;
    std::string bytes;
  } damaged[] = {
      {"unknown type", std::string("\x09", 1)},
      {"integer cut short", bytes.substr(0, 5)},
      {"text longer than what is left", bytes.substr(0, bytes.size() - 1)},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.name);
    EXPECT_FALSE(decode_values(d.bytes, &back));
  }
}

TEST(ArchiveRecords, ABatchWrittenTwiceIsStoredOnce) {
  TempDir dir;
  auto db = open(dir.file("results.db"));
  const std::vector<ArchiveRecord> batch = {
      {ArchiveRecord::SessionBegun,
       {SqlValue::of("s"), SqlValue::of("run"), SqlValue::of("st"), SqlValue::of("d"), SqlValue::of("op"),
        SqlValue::of("v"), SqlValue::of("t0"), SqlValue::of(std::int64_t{19200})}},
      {ArchiveRecord::FileSeen,
       {SqlValue::of("s"), SqlValue::of(std::int64_t{1}), SqlValue::null(), SqlValue::of("t1"), SqlValue::of("saved"),
        SqlValue::of("battery"), SqlValue::of("b.txt"), SqlValue::of(std::int64_t{1}), SqlValue::of("h"),
        SqlValue::bytes("x")}},
      {ArchiveRecord::HandsetSeen,
       {SqlValue::of("s"), SqlValue::of(std::int64_t{1}), SqlValue::null(), SqlValue::null(), SqlValue::of("SN"),
        SqlValue::of("t2")}},
      {ArchiveRecord::HandsetNamed, {SqlValue::of("s"), SqlValue::of(std::int64_t{1})}},
      {ArchiveRecord::Exchange,
       {SqlValue::of("s"), SqlValue::of(std::int64_t{2}), SqlValue::of(std::int64_t{1}), SqlValue::of("t3"),
        SqlValue::of("sent"), SqlValue::of(std::int64_t{0x24}), SqlValue::null(), SqlValue::bytes("\x02"),
        SqlValue::null()}},
      {ArchiveRecord::Measurement,
       {SqlValue::of("s"), SqlValue::of(std::int64_t{3}), SqlValue::of(std::int64_t{1}), SqlValue::of("t4"),
        SqlValue::of("rssi"), SqlValue::of(-61.5), SqlValue::of(-70.0), SqlValue::of(-50.0), SqlValue::of("dBm"),
        SqlValue::of("pass")}},
      {ArchiveRecord::SessionEnded, {SqlValue::of("s"), SqlValue::of("t5"), SqlValue::of("pass")}},
  };
  std::string error;
  for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(run_records(*db, encode_records(batch), &error)) << error;
  for (const char* table : {"sessions", "handsets", "files", "exchanges", "measurements"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(count(*db, std::string("SELECT COUNT(*) FROM ") + table), 1);
  }
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM files WHERE handset = 1"), 1);
  std::string text;
  ASSERT_TRUE(history_report(*db, "SN", false, &text, &error)) << error;
  EXPECT_EQ(text,
            "Handset serial SN\n"
            "run t0 .. t5  station st  device d  operator op  ft v  outcome pass\n"
            "  saved battery \"b.txt\" 1 bytes sha256 h at t1\n"
            "  measured rssi -61.5 dBm (-70 .. -50) pass\n");
}

// An answer as the downlink announces it.
void announce_answer(ArchiveRecorder& r, int command, const std::vector<unsigned char>& data) {
  Event e(EventKind::AnswerShown);
  e.command = command;
  e.error = 0;
  e.bytes = data.data();
  e.size = data.size();
  r.on_event(e);
}

void announce_file(ArchiveRecorder& r, EventKind kind, const char* file_kind_name, const std::string& path) {
  Event e(kind);
  e.file_kind = file_kind_name;
  e.path = path;
  r.on_event(e);
}

// An uplink frame of `command` whose payload begins with the word `item`.
void announce_sent(ArchiveRecorder& r, EventKind kind, int command, unsigned item) {
  const std::vector<unsigned char> frame = {0x02, 0x0F, static_cast<unsigned char>(command), 3,
                                            static_cast<unsigned char>(item & 0xFF),
                                            static_cast<unsigned char>(item >> 8), 0};
  Event e(kind);
  e.command = command;
  e.bytes = frame.data();
  e.size = frame.size();
  r.on_event(e);
}

void announce_error_answer(ArchiveRecorder& r, int command, int error, const std::vector<unsigned char>& data) {
  Event e(EventKind::AnswerShown);
  e.command = command;
  e.error = error;
  e.bytes = data.data();
  e.size = data.size();
  r.on_event(e);
}

void announce_key(ArchiveRecorder& r) {
  Event e(EventKind::Key);
  e.value = '2';
  r.on_event(e);
}

const std::vector<unsigned char> kImeiA = {0x35, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x50};
const std::vector<unsigned char> kImeiB = {0x35, 0x12, 0x34, 0x56, 0x11, 0x11, 0x11, 0x01, 0x70};

std::vector<unsigned char> serial(const std::string& text) {
  std::vector<unsigned char> s(text.begin(), text.end());
  s.resize(15, 0);
  return s;
}

TEST(ArchiveRecorder, HandsetsFollowTheIdentityAnswersAndFilesJoinThem) {
  TempDir dir;
  const std::string path = dir.file("results.db");
  write_text(dir.file("cal.txt"), "first half\n");
  write_text(dir.file("batt.txt"), "battery\n");
  std::string error;
  {
    auto store = open_result_store(path, dir.file("spool.db"), &error);
    ASSERT_TRUE(store) << error;
    ArchiveRecorder r(std::move(store), station_one(), nullptr);
    // Saved before any identity, in two parts: one file, its last bytes.
    announce_key(r);
    announce_file(r, EventKind::FileSaved, file_kind::kCalibration, dir.file("cal.txt"));
    write_text(dir.file("cal.txt"), "first half\nsecond half\n");
    announce_file(r, EventKind::FileSaved, file_kind::kCalibration, dir.file("cal.txt"));
    announce_answer(r, 0x24, serial("SN-A"));
    announce_answer(r, 0x1B, kImeiA);  // the same handset: it had no IMEI yet
    announce_key(r);
    announce_answer(r, 0x1B, kImeiB);  // another handset
    announce_file(r, EventKind::FileLoaded, file_kind::kBattery, dir.file("batt.txt"));
    announce_sent(r, EventKind::FrameSent, 0x2E, 0);
    announce_answer(r, 0x2E, {});  // the handset took it
    r.record_measurement({"rssi", -60, -70, -50, "dBm", "pass", 0, ""});
    r.finish("pass");
  }
  auto db = open(path);
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM handsets"), 2);
  // Answers tell who the handset is; the frames that carried them are the
  // records (here only the battery store frame was announced as one).
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM exchanges"), 1);

  std::string text;
  ASSERT_TRUE(history_report(*db, "35123456789012", true, &text, &error)) << error;
  nlohmann::json a = nlohmann::json::parse(text);
  ASSERT_EQ(a["sessions"].size(), 1u);
  EXPECT_EQ(a["sessions"][0]["imei"], "351234-56-789012-34-5");
  EXPECT_EQ(a["sessions"][0]["serial"], "SN-A");
  EXPECT_EQ(a["sessions"][0]["station"], "station-1");
  EXPECT_EQ(a["sessions"][0]["outcome"], "pass");
  ASSERT_EQ(a["sessions"][0]["files"].size(), 1u);
  EXPECT_EQ(a["sessions"][0]["files"][0]["size"], 23);
  EXPECT_TRUE(a["sessions"][0]["measurements"].empty());

  ASSERT_TRUE(history_report(*db, "3512345611111101", true, &text, &error)) << error;
  nlohmann::json b = nlohmann::json::parse(text);
  ASSERT_EQ(b["sessions"].size(), 1u);
  EXPECT_TRUE(b["sessions"][0]["serial"].is_null());
  ASSERT_EQ(b["sessions"][0]["files"].size(), 1u);
  EXPECT_EQ(b["sessions"][0]["files"][0]["direction"], "loaded");
  ASSERT_EQ(b["sessions"][0]["measurements"].size(), 1u);
  EXPECT_EQ(b["sessions"][0]["measurements"][0]["value"], -60.0);

  ASSERT_TRUE(restore_file(*db, "calibration", "SN-A", dir.file("back.txt"), &text)) << text;
  EXPECT_EQ(read_text(dir.file("back.txt")), "first half\nsecond half\n");
  EXPECT_FALSE(restore_file(*db, "calibration", "3512345611111101", dir.file("none.txt"), &text));
  EXPECT_EQ(text, "no calibration file of handset 3512345611111101 in the archive");
}

// What the handset answers to the store commands sent from a file settles
// what the archive says of it, and --restore takes only what it holds.
// A received frame and a receiver error are archived at the times their
// bytes were read from the device, as the events carry them; a second error
// of the same kind is its run's last time.
TEST(ArchiveRecorder, FramesAndReceiverErrorsKeepTheTimesTheirBytesWereRead) {
  TempDir dir;
  const std::string path = dir.file("results.db");
  const std::int64_t kSecond = 1000000000;
  const std::int64_t at = static_cast<std::int64_t>(1798140000) * kSecond;  // 2026-12-24T19:20:00Z
  std::string error;
  {
    auto store = open_result_store(path, dir.file("spool.db"), &error);
    ASSERT_TRUE(store) << error;
    ArchiveRecorder r(std::move(store), station_one(), nullptr);
    const UINT8 frame[] = {0x02, 0x1F, 0x01, 0x02, 0x00, 0xDB};
    Event received(EventKind::FrameReceived);
    received.command = 0x01;
    received.error = 0;
    received.bytes = frame;
    received.size = sizeof frame;
    received.time_ns = at + 456000000;
    r.on_event(received);
    for (std::int64_t later : {2 * kSecond, 7 * kSecond + 9000000}) {
      Event stray(EventKind::ReceiverError);
      stray.text = "ERROR: Received invalid header byte (0x55)";
      stray.time_ns = at + later;
      r.on_event(stray);
    }
    r.finish("ended");
  }
  auto db = open(path);
  std::vector<SqlRow> rows;
  ASSERT_TRUE(db->run("SELECT what, at, last_at FROM exchanges ORDER BY seq", {}, &rows)) << db->error();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].text, "received");
  EXPECT_EQ(rows[0][1].text, "2026-12-24T19:20:00.456Z");
  EXPECT_EQ(rows[1][0].text, "receiver-error");
  EXPECT_EQ(rows[1][1].text, "2026-12-24T19:20:02.000Z");
  EXPECT_EQ(rows[1][2].text, "2026-12-24T19:20:07.009Z");
}

TEST(ArchiveRecorder, ALoadIsWhatTheHandsetsAnswersMakeIt) {
  enum Step { Sent1, Sent2, SentItem5, Failed1, Ok, Refused, Fault, Key, BatterySent, BatteryOk };
  const struct {
    const char* name;
    const char* kind;
    std::vector<Step> steps;
    const char* direction;
  } cases[] = {
      {"both halves taken", file_kind::kCalibration, {Sent1, Sent2, Ok, Ok}, "loaded"},
      {"first half refused", file_kind::kCalibration, {Sent1, Sent2, Refused, Ok}, "refused"},
      {"second half refused", file_kind::kCalibration, {Sent1, Sent2, Ok, Refused}, "refused"},
      {"a frame the handset could not take", file_kind::kCalibration, {Sent1, Sent2, Ok, Fault}, "refused"},
      {"one item taken: a partial update", file_kind::kCalibration, {SentItem5, Ok}, "updated"},
      {"first half not sent whole", file_kind::kCalibration, {Failed1}, "unconfirmed"},
      {"no answer before the end", file_kind::kCalibration, {Sent1, Sent2, Ok}, "unconfirmed"},
      {"nothing sent before the next key", file_kind::kCalibration, {Key}, "read"},
      {"nothing sent before the end", file_kind::kCalibration, {}, "read"},
      {"battery calibration taken", file_kind::kBattery, {BatterySent, BatteryOk}, "loaded"},
      {"another command's answer is not the store's", file_kind::kBattery, {BatterySent, Ok}, "unconfirmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("results.db");
    write_text(dir.file("saved.txt"), "as saved\n");
    write_text(dir.file("load.txt"), "as loaded\n");
    std::string error;
    {
      auto store = open_result_store(path, dir.file("spool.db"), &error);
      ASSERT_TRUE(store) << error;
      ArchiveRecorder r(std::move(store), station_one(), nullptr);
      announce_answer(r, 0x24, serial("SN-A"));
      announce_key(r);
      announce_file(r, EventKind::FileSaved, c.kind, dir.file("saved.txt"));
      announce_key(r);
      announce_file(r, EventKind::FileLoaded, c.kind, dir.file("load.txt"));
      for (Step step : c.steps) {
        switch (step) {
          case Sent1: announce_sent(r, EventKind::FrameSent, 0x1D, CAL_FIRST_HALF_ITEM); break;
          case Sent2: announce_sent(r, EventKind::FrameSent, 0x1D, CAL_SECOND_HALF_ITEM); break;
          case SentItem5: announce_sent(r, EventKind::FrameSent, 0x1D, 5); break;
          case Failed1: announce_sent(r, EventKind::SendFailed, 0x1D, CAL_FIRST_HALF_ITEM); break;
          case Ok: announce_answer(r, 0x1D, {}); break;
          case Refused: announce_error_answer(r, 0x1D, 0x14, {}); break;
          case Fault: announce_error_answer(r, 0x00, 0x05, {0x1D}); break;
          case Key: announce_key(r); break;
          case BatterySent: announce_sent(r, EventKind::FrameSent, 0x2E, 0); break;
          case BatteryOk: announce_answer(r, 0x2E, {}); break;
        }
      }
      r.finish("ended");
    }
    auto db = open(path);
    std::vector<SqlRow> rows;
    ASSERT_TRUE(db->run("SELECT direction, path FROM files ORDER BY seq", {}, &rows)) << db->error();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].text, "saved");
    EXPECT_EQ(rows[1][0].text, c.direction);
    EXPECT_EQ(rows[1][1].text, dir.file("load.txt"));
    std::string text;
    ASSERT_TRUE(restore_file(*db, c.kind, "SN-A", dir.file("back.txt"), &text)) << text;
    EXPECT_EQ(read_text(dir.file("back.txt")), std::string(c.direction) == "loaded" ? "as loaded\n" : "as saved\n");
  }
}

TEST(ArchiveHistory, HandsetArgumentsByDigitsOrSerial) {
  TempDir dir;
  auto db = open(dir.file("results.db"));
  ASSERT_TRUE(db->script(
      "INSERT INTO sessions (id, kind, station, device, operator, ft_version, started_at) VALUES"
      " ('s1', 'session', 'st', 'd', 'op', 'v', 't1');"
      "INSERT INTO handsets VALUES ('s1', 1, '351234-56-789012-34-5', '35123456789012', '12345678901234', 't1')"));
  const struct {
    const char* argument;
    bool found;
  } cases[] = {
      {"35123456789012", true},     // TAC FAC SNR
      {"351234567890125", true},    // with the check digit
      {"351234567890124", false},   // a wrong check digit
      {"3512345678901234", true},   // with the SVN
      {"3512345678901299", false},  // another SVN
      {"3512345678901", false},     // 13 digits: a serial number, and none has it
      {"12345678901234", false},    // 14 digits are an IMEI, never the serial number
      {"35123456789012345", true},  // the 17 digits of the display
      {"35123456789012344", false},  // ... with a wrong check digit
      {"351234-56-789012-34-5", true},  // the display itself
      {"351234-56-789012-34-4", false},
      {"351234-56-78901234-5", false},  // dashes out of place: a serial number
      {"35123456789012-345", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string text, error;
    EXPECT_EQ(history_report(*db, c.argument, false, &text, &error), c.found) << error;
  }
}

// The heap a flood of frames costs, counted by the allocator in force (see
// heap_in_use.h). Each 250-byte frame is stored whole, so a flood that SQLite
// kept in memory, a page cache larger than the 256 KiB a connection is
// allowed, or memory held back after the store closed (a pool that keeps
// what SQLite frees) shows at once.
constexpr long long kKiB = 1024;

std::vector<unsigned char> flood_frame(std::int64_t n) {
  std::vector<unsigned char> f(250);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<unsigned char>(i * 7 + static_cast<std::size_t>(n));
  return f;
}

// `batches` batches of 500 received frames, as the writer stores a flood.
void store_flood(ResultStore& store, int batches, std::int64_t* seq, long long* peak) {
  for (int b = 0; b < batches; ++b) {
    {
      std::vector<ArchiveRecord> batch;
      for (int i = 0; i < 500; ++i) {
        ++*seq;
        const std::vector<unsigned char> frame = flood_frame(*seq);
        batch.push_back({ArchiveRecord::Exchange,
                         {SqlValue::of("flood"), SqlValue::of(*seq), SqlValue::null(), SqlValue::of("t"),
                          SqlValue::of("received"), SqlValue::of(std::int64_t{0x3B}), SqlValue::of(std::int64_t{0}),
                          SqlValue::bytes(std::string(frame.begin(), frame.end())), SqlValue::null()}});
      }
      ASSERT_TRUE(store.write(encode_records(batch))) << store.error();
    }
    if (peak != nullptr) *peak = std::max(*peak, heap_in_use());
  }
}

TEST(ArchiveMemory, AStoreHoldsNoMoreForALongerFloodAndGivesItAllBack) {
  const std::string unavailable = heap_in_use_unavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  TempDir dir;
  std::string error;
  std::int64_t seq = 0;
  {
    // SQLite's one-time set-up and the archive's prepared texts are not the flood's.
    auto warm = open_result_store(dir.file("warm.db"), dir.file("spool.db"), &error);
    ASSERT_TRUE(warm) << error;
    ASSERT_NO_FATAL_FAILURE(store_flood(*warm, 1, &seq, nullptr));
  }
  const long long before = heap_in_use();
  long long settled = 0, peak = 0;  // the most held after 5000 frames, and after 55000
  {
    auto store = open_result_store(dir.file("results.db"), dir.file("spool.db"), &error);
    ASSERT_TRUE(store) << error;
    ASSERT_NO_FATAL_FAILURE(store_flood(*store, 10, &seq, &settled));  // 1.25 MB of frames: the page cache full
    peak = settled;
    ASSERT_NO_FATAL_FAILURE(store_flood(*store, 100, &seq, &peak));  // 12.5 MB more
  }
  const long long after = heap_in_use();
  EXPECT_LT(peak - before, 512 * kKiB) << "bytes held while storing the flood";
  EXPECT_LT(peak - settled, 64 * kKiB) << "bytes gained between 5000 frames stored and 55000";
  EXPECT_LT(after - before, 32 * kKiB) << "bytes kept once the store closed";
}

// The whole path: frames announced on the console's thread, queued, stored
// by the writer's thread; once the recorder has finished and gone, the
// flood has left nothing on the heap.
TEST(ArchiveMemory, AFloodRecordedLeavesNothingOnceTheRecorderHasGone) {
  const std::string unavailable = heap_in_use_unavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  TempDir dir;
  auto record = [&](const std::string& name, int frames) {
    std::string error;
    auto store = open_result_store(dir.file(name), dir.file("spool.db"), &error);
    ASSERT_TRUE(store) << error;
    ArchiveRecorder r(std::move(store), station_one(), nullptr);
    for (int n = 0; n < frames; ++n) {
      const std::vector<unsigned char> frame = flood_frame(n);
      Event e(EventKind::FrameReceived);
      e.command = 0x3B;
      e.error = 0;
      e.bytes = frame.data();
      e.size = frame.size();
      r.on_event(e);
    }
    r.finish("ended");
  };
  ASSERT_NO_FATAL_FAILURE(record("warm.db", 100));
  const long long before = heap_in_use();
  ASSERT_NO_FATAL_FAILURE(record("results.db", 50000));
  const long long after = heap_in_use();
  EXPECT_LT(after - before, 32 * kKiB) << "bytes kept after the recorder finished";
  auto db = open(dir.file("results.db"));
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM exchanges"), 50000);
}

}  // namespace

namespace {

TEST(ArchiveMessages, PasswordsOfServerUrisAndConnectionStringsAreMasked) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"postgresql://user:secret@host/db", "postgresql://user:***@host/db"},
      {"postgres://user:secret@host:5432/db?sslmode=require", "postgres://user:***@host:5432/db?sslmode=require"},
      {"postgresql://user:p@ss:w@host/db", "postgresql://user:***@host/db"},
      {"postgresql://user:ab/cd#e@host/db", "postgresql://user:***@host/db"},
      {"postgresql://user:ab?cd@host/db", "postgresql://user:***@host/db"},
      {"postgresql://host/db?user=me@corp&password=secret", "postgresql://host/db?user=me@corp&password=***"},
      {"postgresql://user@host/db", "postgresql://user@host/db"},
      {"postgresql://user:@host/db", "postgresql://user:@host/db"},
      {"postgresql://host:5432/db", "postgresql://host:5432/db"},
      {"postgresql:///db?user=u&password=secret&sslmode=disable",
       "postgresql:///db?user=u&password=***&sslmode=disable"},
      {"host=db.example user=ft password=secret dbname=results", "host=db.example user=ft password=*** dbname=results"},
      {"password='two words \\' and' host=x", "password=*** host=x"},
      {"password=secret", "password=***"},
      {"host=x password = secret dbname=y", "host=x password = *** dbname=y"},
      {"oldpassword=kept host=x", "oldpassword=kept host=x"},
      {"postgresql://a:one@h1/db: could not connect; postgresql://b:two@h2/db",
       "postgresql://a:***@h1/db: could not connect; postgresql://b:***@h2/db"},
      {"/var/lib/ft/results.db: unable to open", "/var/lib/ft/results.db: unable to open"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(without_password(c.text), c.shown);
  }
}

// The records a spool keeps for a server belong to its archive: the same
// host, port and database, whoever connects and however it is written.
TEST(ArchiveServerKey, TheSameArchiveWhateverTheCredentials) {
  struct Case {
    const char* connection;
    const char* key;
  };
  ScopedEnv env({{"PGHOST", nullptr}, {"PGPORT", nullptr}, {"PGDATABASE", nullptr}, {"PGUSER", nullptr}});
  const Case cases[] = {
      {"postgresql://ft:secret@db1:5433/results", "host='db1' port='5433' dbname='results'"},
      {"postgresql://other:wrong@db1:5433/results?sslmode=require", "host='db1' port='5433' dbname='results'"},
      {"host=db1 port=5433 dbname=results user=ft password=secret", "host='db1' port='5433' dbname='results'"},
      {"postgresql://ft@/ftarchive?host=/tmp/pg%20dir", "host='/tmp/pg dir' port='5432' dbname='ftarchive'"},
      {"host=/tmp/it's user=line", "host='/tmp/it\\'s' port='5432' dbname='line'"},
      {"hostaddr=10.0.0.7 dbname=results", "host='10.0.0.7' port='5432' dbname='results'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    std::string key, error;
    ASSERT_TRUE(archive_server_key(c.connection, &key, &error)) << error;
    EXPECT_EQ(key, c.key);
    // The key is itself a connection string of the same archive.
    std::string again;
    ASSERT_TRUE(archive_server_key(key, &again, &error)) << error;
    EXPECT_EQ(again, key);
  }
  // A URI whose user part libpq would end early is refused; '@' in its
  // query, or written %40, is no such thing.
  for (const char* uri : {"postgresql://ft:a@b@db1/results", "postgresql://ft:a/b@db1/results",
                          "postgresql://ft:a?b@db1/results", "postgresql://ft:a#b@db1/results"}) {
    EXPECT_TRUE(ambiguous_server_uri(uri)) << uri;
  }
  for (const char* uri : {"postgresql://ft:a%40b@db1/results", "postgresql://db1/results?user=me@corp",
                          "postgresql://ft@db1:5432/results?sslmode=require", "host=db1 password=a@b/c"}) {
    EXPECT_FALSE(ambiguous_server_uri(uri)) << uri;
  }
  std::string key, error;
  EXPECT_FALSE(archive_server_key("postgresql://ft:sec%zzret@db1/results", &key, &error));
  EXPECT_EQ(error, "invalid percent-encoded token: \"***\"");
}

TEST(ArchiveMessages, TheServersOwnMessagesShowNoPassword) {
  struct Case {
    const char* uri;
    const char* told;  // what the message says, the password masked
  };
  // Nothing listens on port 1: the connection is refused at once.
  const Case cases[] = {
      {"postgresql://ft:secret@127.0.0.1:1/results", "connection to server at \"127.0.0.1\", port 1 failed"},
      {"postgresql://ft:sec%zzret@127.0.0.1:1/results", "invalid percent-encoded token: \"***\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    std::string error;
    EXPECT_EQ(open_archive_reader(c.uri, &error), nullptr);
    EXPECT_NE(error.find(c.told), std::string::npos) << error;
    EXPECT_EQ(error.find("sec"), std::string::npos) << error;
  }
}

}  // namespace
