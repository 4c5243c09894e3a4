// The results archive on SQLite, through the real ft: sessions and runs
// against the simulated handset leave their handsets, frames, files and
// measurements in the archive, and --history and --restore read them back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive_session.h"
#include "identity.h"
#include "scoped_env.h"
#include "sim_process.h"
#include "sqlite_query.h"

namespace {

using archive_test::ArchivedSession;
using archive_test::run_ft;

TEST(Archive, SessionThenHistoryAndRestoreByteForByte) {
  TempDir dir;
  const std::string db = dir.file("results.db");
  const std::string cal = dir.file("cal.txt");
  std::string shown;
  {
    ArchivedSession a(db);
    ASSERT_TRUE(a.start());
    // A file saved before the handset is known becomes its own when the
    // session learns the IMEI.
    ASSERT_TRUE(a.save_calibration(cal));
    ASSERT_TRUE(a.store_and_read_imei("3512345678901234", &shown));
    ASSERT_TRUE(a.read_serial());
    ASSERT_EQ(a.quit(), 0);
  }
  ASSERT_EQ(shown.substr(0, 19), "351234-56-789012-34");
  const std::string digits = imei_shown_digits(shown);
  ASSERT_EQ(digits.size(), 17u);

  int status = -1;
  std::string all = run_ft({"--db", db, "--history"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(all.find("Handsets (newest first):\n  IMEI " + shown + "  serial QT0311-004817  sessions 1  last seen "), 0u)
      << all;
  EXPECT_EQ(all.find("Unidentified"), std::string::npos) << all;

  // The IMEI by its 14 digits, with the check digit, with the SVN; and the
  // serial number: the same handset each time.
  const std::vector<std::string> names = {digits.substr(0, 14), digits.substr(0, 14) + digits[16],
                                          digits.substr(0, 16), "QT0311-004817"};
  std::string first;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string one = run_ft({"--db", db, "--history", name}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(one.find("Handset IMEI " + shown + " serial QT0311-004817\nsession "), 0u) << one;
    EXPECT_NE(one.find("  outcome ended\n  saved calibration \"" + cal + "\" "), std::string::npos) << one;
    if (first.empty()) first = one;
    EXPECT_EQ(one, first);
  }
  // A wrong check digit names no handset.
  std::string wrong = digits.substr(0, 14) + (digits[16] == '9' ? '0' : '9');
  std::string err;
  run_ft({"--db", db, "--history", wrong}, &status, &err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "ft: no handset " + wrong + " in the archive\n");

  std::string json_text = run_ft({"--db", db, "--history", digits.substr(0, 14), "--json"}, &status);
  ASSERT_EQ(status, 0);
  nlohmann::json j = nlohmann::json::parse(json_text);
  ASSERT_EQ(j["sessions"].size(), 1u);
  const nlohmann::json& session = j["sessions"][0];
  EXPECT_EQ(session["imei"], shown);
  EXPECT_EQ(session["serial"], "QT0311-004817");
  EXPECT_EQ(session["outcome"], "ended");
  EXPECT_EQ(session["kind"], "session");
  ASSERT_EQ(session["files"].size(), 1u);
  EXPECT_EQ(session["files"][0]["kind"], "calibration");
  EXPECT_EQ(session["files"][0]["direction"], "saved");
  EXPECT_EQ(session["files"][0]["path"], cal);
  EXPECT_EQ(session["files"][0]["size"], read_text(cal).size());

  // Restored byte for byte, and the handset takes it back.
  const std::string back = dir.file("back.txt");
  std::string said = run_ft({"--db", db, "--restore", "calibration", digits.substr(0, 14) + digits[16], back}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said.find("Restored calibration file \"" + cal + "\" of "), 0u) << said;
  EXPECT_EQ(read_text(back), read_text(cal));
  {
    ArchivedSession a(db);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(a.load_calibration(back));
    ASSERT_EQ(a.quit(), 0);
  }
  run_ft({"--db", db, "--restore", "battery", digits.substr(0, 14), back}, &status, &err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "ft: no battery file of handset " + digits.substr(0, 14) + " in the archive\n");
}

TEST(Archive, FilesOfASessionThatNeverLearnsTheHandsetAreUnidentified) {
  TempDir dir;
  const std::string db = dir.file("results.db");
  const std::string cal = dir.file("loose.txt");
  {
    ArchivedSession a(db);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(a.save_calibration(cal));
    ASSERT_EQ(a.quit(), 0);
  }
  int status = -1;
  std::string all = run_ft({"--db", db, "--history"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(all.find("Handsets (newest first):\n  none\n"
                     "Unidentified (files of sessions that never read an IMEI or serial number):\n  session "),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("\n    saved calibration \"" + cal + "\" "), std::string::npos) << all;
}

// Names that would change a query built from text are stored and found as
// they are.
TEST(Archive, QuotesSemicolonsAndDashesAreText) {
  TempDir dir;
  const std::string db = dir.file("results.db");
  const std::string cal = dir.file("it's; DROP TABLE files; --\".txt");
  std::string shown;
  {
    ArchivedSession a(db);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(a.store_and_read_imei("3512345678901234", &shown));
    ASSERT_TRUE(a.s.step("8", {"NVR storage sub menu", archive_test::kPrompt}));
    ASSERT_TRUE(a.s.step("7", {"Enter serial number: "}));
    ASSERT_TRUE(a.s.step("a'b\";--x\r", {"Command OK\n", archive_test::kPrompt}));
    ASSERT_TRUE(a.s.step("0", {"Main menu", archive_test::kPrompt}));
    ASSERT_TRUE(a.read_serial());
    ASSERT_TRUE(a.save_calibration(cal));
    ASSERT_EQ(a.quit(), 0);
  }
  int status = -1;
  std::string one = run_ft({"--db", db, "--history", "a'b\";--x"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(one.find("Handset IMEI " + shown + " serial a'b\";--x\n"), 0u) << one;
  EXPECT_NE(one.find("  saved calibration \"" + cal + "\" "), std::string::npos) << one;
  const std::string back = dir.file("back.txt");
  run_ft({"--db", db, "--restore", "calibration", "a'b\";--x", back}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_text(back), read_text(cal));
  std::string err;
  run_ft({"--db", db, "--history", "x' OR '1'='1"}, &status, &err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "ft: no handset x' OR '1'='1 in the archive\n");
}

TEST(Archive, NoDbKeepsNothingAndTheDefaultLivesUnderXdgDataHome) {
  TempDir dir;
  ScopedEnv data_home({{"XDG_DATA_HOME", dir.path().c_str()}});
  {
    FtSession s({"--simulate", "--no-db"});
    ASSERT_TRUE(s.step("", {"Main menu : 19200 baud\n", archive_test::kPrompt}));
    s.ft().type("0");
    ASSERT_EQ(s.ft().wait_exit(20000), 0);
  }
  EXPECT_TRUE(dir.entries().empty());
  {
    FtSession s({"--simulate"});
    ASSERT_TRUE(s.step("", {"Main menu : 19200 baud\n", archive_test::kPrompt}));
    s.ft().type("0");
    ASSERT_EQ(s.ft().wait_exit(20000), 0);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"ft"});
  int status = -1;
  std::string err;
  run_ft({"--no-db", "--history"}, &status, &err);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err, "ft: --no-db: there is no archive to read\n");
}

// A run that identifies the handset, measures two values of the RF status
// and saves the calibration to DIR/cal-{imei}.txt.
std::string measuring_sequence(const TempDir& dir, const char* channel_limits) {
  return "identify\n"
         "type 62\n"
         "key 6 3\n"
         "expect ok\n"
         "key K\n"
         "expect ok\n"
         "measure channel \"Channel: {}\" " + std::string(channel_limits) + "\n"
         "measure tx_power \"Transmit power: {}\" 0..31 dB\n"
         "key 0\n"
         "key 8\n"
         "type " + dir.file("cal-{imei}.txt") + "\n"
         "key 2\n"
         "expect ok\n"
         "expect file " + dir.file("cal-{imei}.txt") + "\n"
         "key 0\n";
}

nlohmann::json report_of(const std::string& dir, const std::string& imei) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    nlohmann::json r = nlohmann::json::parse(read_text(entry.path()), nullptr, false);
    if (r.is_object() && r["dut"]["imei"] == imei) return r;
  }
  return nlohmann::json();
}

TEST(ArchiveRun, EachHandsetOfARunIsArchivedWithItsFramesFilesAndMeasurements) {
  TempDir dir;
  const std::string db = dir.file("results.db");
  write_text(dir.file("s.seq"), measuring_sequence(dir, "62..62"));
  ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "2", "--db", db, "--report", dir.file("r/")},
                  StdIo::pipes());
  ASSERT_EQ(ft.wait_exit(30000), 0) << ft.out() << ft.err();
  EXPECT_EQ(ft.err(), "");
  // One run for each handset, none for the parent that ran them.
  EXPECT_EQ(archive_count(db, "SELECT COUNT(*) FROM sessions"), 2);
  EXPECT_EQ(archive_count(db, "SELECT COUNT(*) FROM sessions WHERE kind = 'run' AND outcome = 'passed'"), 2);

  int status = -1;
  std::string all = run_ft({"--db", db, "--history"}, &status);
  EXPECT_EQ(status, 0);
  for (const char* shown : {"358912-00-000001-00-2  serial SIM-000001", "358912-00-000002-00-0  serial SIM-000002"}) {
    EXPECT_NE(all.find(std::string("  IMEI ") + shown + "  sessions 1 (runs 1)  last seen "), std::string::npos)
        << all;
  }

  struct Handset {
    const char* typed;  // as given to the simulated handset
    const char* reported;
    const char* shown;
    const char* serial;
  };
  const Handset handsets[] = {{"3589120000000100", "35891200000001002", "358912-00-000001-00-2", "SIM-000001"},
                              {"3589120000000200", "35891200000002000", "358912-00-000002-00-0", "SIM-000002"}};
  for (const Handset& h : handsets) {
    SCOPED_TRACE(h.typed);
    nlohmann::json report = report_of(dir.file("r"), h.reported);
    ASSERT_TRUE(report.is_object());
    const std::string cal = dir.file(std::string("cal-") + h.reported + ".txt");
    std::string text = run_ft({"--db", db, "--history", h.typed}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text.find(std::string("Handset IMEI ") + h.shown + " serial " + h.serial + "\nrun "), 0u) << text;
    EXPECT_NE(text.find("  device " + report["device"].get<std::string>() + "  operator "), std::string::npos) << text;
    EXPECT_NE(text.find("  outcome passed\n  saved calibration \"" + cal + "\" " +
                        std::to_string(read_text(cal).size()) + " bytes sha256 "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  measured channel 62  (62 .. 62) pass\n  measured tx_power "), std::string::npos) << text;

    nlohmann::json j = nlohmann::json::parse(run_ft({"--db", db, "--history", h.typed, "--json"}, &status));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(j["sessions"].size(), 1u);
    const nlohmann::json& run = j["sessions"][0];
    EXPECT_EQ(run["kind"], "run");
    EXPECT_EQ(run["outcome"], "passed");
    EXPECT_EQ(run["device"], report["device"]);
    EXPECT_EQ(run["station"], host_name());
    EXPECT_EQ(run["ft_version"], FT_VERSION);
    EXPECT_EQ(run["imei"], h.shown);
    EXPECT_EQ(run["serial"], h.serial);
    EXPECT_FALSE(run["ended_at"].is_null());
    ASSERT_FALSE(run["files"].empty());
    EXPECT_EQ(run["files"][0]["direction"], "saved");
    EXPECT_EQ(run["files"][0]["kind"], "calibration");
    EXPECT_EQ(run["files"][0]["path"], cal);
    // The report's files step by step: the save, then the check that read
    // it back (a read-back is no load of the handset).
    std::vector<std::string> actions;
    for (const nlohmann::json& step : report["steps"]) {
      for (const nlohmann::json& f : step["files"]) actions.push_back(f["action"]);
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"saved", "checked"}));
    // The measurements as the report has them, step by step.
    nlohmann::json measured = nlohmann::json::array();
    for (const nlohmann::json& step : report["steps"]) {
      for (const nlohmann::json& m : step["measurements"]) measured.push_back(m);
    }
    ASSERT_EQ(measured.size(), 2u);
    ASSERT_EQ(run["measurements"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      for (const char* field : {"name", "value", "low", "high", "outcome"}) {
        EXPECT_EQ(run["measurements"][i][field], measured[i][field]) << field;
      }
    }
    EXPECT_TRUE(run["measurements"][0]["unit"].is_null());  // a measurement with no unit
    EXPECT_EQ(run["measurements"][1]["unit"], "dB");

    // Every frame of the run, the identity's questions among them.
    const std::string session = "(SELECT session_id FROM handsets WHERE serial = '" + std::string(h.serial) + "')";
    EXPECT_EQ(archive_count(db, "SELECT COUNT(*) FROM exchanges WHERE what = 'sent' AND session_id = " + session),
              archive_count(db, "SELECT COUNT(*) FROM exchanges WHERE what = 'received' AND session_id = " + session));
    EXPECT_GE(archive_count(db, "SELECT COUNT(*) FROM exchanges WHERE what = 'sent' AND session_id = " + session), 5);
    for (int code : {0x1B, 0x24}) {
      EXPECT_EQ(archive_count(db, "SELECT COUNT(*) FROM exchanges WHERE what = 'received' AND command = " +
                                      std::to_string(code) + " AND session_id = " + session),
                1)
          << code;
    }
  }
}

TEST(ArchiveRun, AFailedRunIsArchivedAsFailedWithTheMeasurementThatFailed) {
  TempDir dir;
  const std::string db = dir.file("results.db");
  write_text(dir.file("s.seq"), measuring_sequence(dir, "63..70"));
  ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "--db", db}, StdIo::pipes());
  ASSERT_EQ(ft.wait_exit(30000), 1) << ft.out() << ft.err();
  int status = -1;
  nlohmann::json j = nlohmann::json::parse(run_ft({"--db", db, "--history", "SIM-000001", "--json"}, &status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(j["sessions"].size(), 1u);
  const nlohmann::json& run = j["sessions"][0];
  EXPECT_EQ(run["kind"], "run");
  EXPECT_EQ(run["outcome"], "failed");
  ASSERT_EQ(run["measurements"].size(), 1u);  // the run stops at the failed step
  EXPECT_EQ(run["measurements"][0], (nlohmann::json{{"name", "channel"}, {"value", 62.0}, {"low", 63.0},
                                                    {"high", 70.0}, {"unit", nullptr}, {"outcome", "fail"}}));
}

TEST(ArchiveRun, TheChildrenOfARunTakeTheArchiveOfDbNoDbAndFtDb) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool ft_db;             // FT_DB names the archive
    long long runs;         // what the archive then holds
  };
  const Case cases[] = {
      {"--db", {"--db", "DB"}, false, 2},
      {"FT_DB", {}, true, 2},
      {"--no-db over FT_DB", {"--no-db"}, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string db = dir.file("results.db");
    write_text(dir.file("s.seq"), "identify\n");
    std::vector<std::string> args = {"--run", dir.file("s.seq"), "--simulate", "2"};
    for (const std::string& o : c.options) args.push_back(o == "DB" ? db : o);
    ScopedEnv env({{"FT_DB", c.ft_db ? db.c_str() : nullptr}});
    ChildProcess ft(FT_BINARY, args, StdIo::pipes());
    ASSERT_EQ(ft.wait_exit(30000), 0) << ft.out() << ft.err();
    EXPECT_EQ(archive_count(db, "SELECT COUNT(*) FROM sessions WHERE kind = 'run'"), c.runs);
    EXPECT_EQ(std::filesystem::exists(db), c.runs >= 0);
  }
}

TEST(ArchiveRun, ARunThatLosesItsHandsetOrIsInterruptedIsArchivedSo) {
  struct Case {
    const char* name;
    int end_signal;  // sent to the simulated handset (SIGKILL) or to ft (SIGINT)
    int status;
    const char* archived;
  };
  const Case cases[] = {{"handset gone", SIGKILL, 3, "device lost"}, {"interrupted", SIGINT, 130, "interrupted"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string db = dir.file("results.db");
    SimProcess sim({"--no-noise"});
    write_text(dir.file("s.seq"), "key 1\nexpect ok\nwait 20s\nkey 1\n");
    ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--device", sim.path(), "--db", db}, StdIo::pipes());
    ASSERT_TRUE(ft.wait_for("[2/4] line 2  expect ok  ok", 10000)) << ft.out();
    if (c.end_signal == SIGKILL) {
      sim.stop(SIGKILL);
    } else {
      kill(ft.pid(), SIGINT);
    }
    ASSERT_EQ(ft.wait_exit(10000), c.status) << ft.out();
    EXPECT_EQ(archive_count(db, "SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(archive_count(db, std::string("SELECT COUNT(*) FROM sessions WHERE kind = 'run' AND outcome = '") +
                                    c.archived + "' AND ended_at IS NOT NULL"),
              1);
  }
}

// The calibration of the first simulated handset of a run, saved by one run
// into DIR/saved.txt (and read back by `expect file`); then another file
// sent to it by a second run, through the handset `sim_options` make.
struct LoadCase {
  const char* name;
  const char* sim_options;  // FT_SIM_OPTIONS of the second run
  const char* steps;        // the second run's, after identify, in the NVR menu; FILE is the file sent
  const char* archived;     // what the archive says of FILE
  bool restores_it;         // --restore gives FILE (else the saved file)
};

TEST(ArchiveRun, RestoreGivesOnlyACalibrationTheHandsetTook) {
  const LoadCase cases[] = {
      {"taken", "", "type FILE\nkey 3\n", "loaded", true},
      {"every frame refused", "--error 1D=14", "type FILE\nkey 3\n", "refused", false},
      {"answers broken", "--bad-checksum 1D", "timeout 1s\ncontinue-on-fail\ntype FILE\nkey 3\n", "unconfirmed",
       false},
      {"one item: a partial update", "", "type FILE\ntype 5\nkey 4\n", "updated", false},
      {"read, nothing sent (a wrong update item)", "", "type FILE\ntype 99\nkey 4\n", "read", false},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string db = dir.file("results.db");
    const std::string saved = dir.file("saved.txt");
    const std::string other = dir.file("other.txt");
    write_text(dir.file("save.seq"), "identify\nkey 8\ntype " + saved + "\nkey 2\nexpect ok\nexpect file " + saved +
                                         "\nkey 0\n");
    ChildProcess save(FT_BINARY, {"--run", dir.file("save.seq"), "--simulate", "--db", db}, StdIo::pipes());
    ASSERT_EQ(save.wait_exit(30000), 0) << save.out() << save.err();
    // The same calibration with a comment of its own: it loads as well, and
    // its bytes tell it apart.
    write_text(other, "! sent by the second run\n" + read_text(saved));
    std::string steps = c.steps;
    steps.replace(steps.find("FILE"), 4, other);
    write_text(dir.file("load.seq"), "identify\nkey 8\n" + steps + "key 0\n");
    {
      ScopedEnv env({{"FT_SIM_OPTIONS", c.sim_options}});
      ChildProcess load(FT_BINARY, {"--run", dir.file("load.seq"), "--simulate", "--db", db}, StdIo::pipes());
      int status = load.wait_exit(30000);
      ASSERT_TRUE(status == 0 || status == 1) << status << load.out() << load.err();
    }
    int status = -1;
    std::string text = run_ft({"--db", db, "--history", "3589120000000100"}, &status);
    EXPECT_EQ(status, 0);
    const std::string size = std::to_string(read_text(other).size());
    EXPECT_NE(text.find(std::string("  outcome ") + "passed\n  saved calibration \"" + saved + "\" "), std::string::npos)
        << text;
    // The save's `expect file` read it back: not a load.
    EXPECT_NE(text.find("\n  read calibration \"" + saved + "\" "), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\n  ") + c.archived + " calibration \"" + other + "\" " + size + " bytes "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("loaded calibration \"" + saved), std::string::npos) << text;

    const std::string back = dir.file("back.txt");
    std::string said = run_ft({"--db", db, "--restore", "calibration", "3589120000000100", back}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said.find("Restored calibration file \"" + std::string(c.restores_it ? other : saved) + "\" of "), 0u)
        << said;
    EXPECT_EQ(read_text(back), read_text(c.restores_it ? other : saved));
    // A partial update taken after the file restored is told.
    const std::string note = "\nNote: a partial update from \"" + other + "\" at ";
    EXPECT_EQ(said.find(note) != std::string::npos, std::string(c.archived) == "updated") << said;
  }
}

// The IMEI in each form ft prints it (the display, its 17 digits in the
// report, the summary, {imei} and the file names) and takes it (14, 15 and
// 16 digits) names the one handset, for --history and --restore alike; the
// report carries the standard forms beside its own.
TEST(ArchiveRun, EveryFormOfTheImeiThatFtPrintsNamesTheHandset) {
  TempDir dir;
  const std::string db = dir.file("results.db");
  write_text(dir.file("s.seq"), "identify\nkey 8\ntype " + dir.file("cal-{imei}.txt") + "\nkey 2\nexpect ok\nkey 0\n");
  ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "--db", db, "--report", dir.file("r.json")},
                  StdIo::pipes());
  ASSERT_EQ(ft.wait_exit(30000), 0) << ft.out() << ft.err();
  nlohmann::json report = nlohmann::json::parse(read_text(dir.file("r.json")));
  EXPECT_EQ(report["dut"], (nlohmann::json{{"imei", "35891200000001002"},
                                           {"imei15", "358912000000012"},
                                           {"svn", "00"},
                                           {"serial", "SIM-000001"}}));
  const std::string cal = dir.file("cal-35891200000001002.txt");
  const struct {
    const char* form;
    const char* name;
  } forms[] = {
      {"35891200000001002", "the 17 digits of the report, the summary and {imei}"},
      {"358912-00-000001-00-2", "the display"},
      {"358912000000012", "the IMEI with its check digit"},
      {"3589120000000100", "as the IMEI entry takes it, with the SVN"},
      {"35891200000001", "TAC, FAC and SNR"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    int status = -1;
    std::string err;
    std::string text = run_ft({"--db", db, "--history", f.form}, &status, &err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(text.find("Handset IMEI 358912-00-000001-00-2 serial SIM-000001\nrun "), 0u) << text;
    EXPECT_NE(text.find("  saved calibration \"" + cal + "\" "), std::string::npos) << text;
    const std::string back = dir.file("back.txt");
    std::filesystem::remove(back);
    run_ft({"--db", db, "--restore", "calibration", f.form, back}, &status, &err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(read_text(back), read_text(cal));
  }
  // Another handset's forms, and the display's groups out of place, name none.
  for (const char* form : {"35891200000001003", "358912-00-000001-00-3", "35891200-000001-00-2"}) {
    SCOPED_TRACE(form);
    int status = -1;
    std::string err;
    run_ft({"--db", db, "--history", form}, &status, &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, std::string("ft: no handset ") + form + " in the archive\n");
  }
}

// --history and --restore only read: a user who may read the archive but not
// write its directory, or a read-only mount, reads it all the same, and
// nothing beside it is made or changed.
TEST(Archive, HistoryAndRestoreReadAnArchiveTheyMayNotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to read as nobody and to mount read-only";
  TempDir dir;
  const std::string db = dir.file("results.db");
  const std::string cal = dir.file("cal.txt");
  std::string shown;
  ASSERT_TRUE(archive_test::session_saving_calibration(db, "3512345678901234", cal, &shown));
  // The archive as its owner keeps it, readable by others; the directory
  // theirs alone. The restored file goes where anyone may write.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(db.c_str(), 0644), 0);
  ASSERT_EQ(chmod(cal.c_str(), 0644), 0);
  TempDir out;
  ASSERT_EQ(chmod(out.path().c_str(), 01777), 0);
  // A copy of ft that the other user can run wherever the build tree is (a
  // checkout in a directory of mode 0700, say).
  const std::string ft = out.file("ft");
  std::filesystem::copy_file(FT_BINARY, ft);
  ASSERT_EQ(chmod(ft.c_str(), 0755), 0);
  const std::vector<std::string> before = dir.entries();
  const std::string bytes = read_text(db);

  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> prefix;  // before ft and its arguments
  } readers[] = {
      {"another user", "/usr/sbin/runuser", {"-u", "nobody", "--"}},
      {"a read-only mount", "/usr/bin/unshare",
       {"-m", "sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"", dir.path()}},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    if (access(r.program.c_str(), X_OK) != 0) GTEST_SKIP() << r.program << " is not here";
    auto run = [&](const std::vector<std::string>& args, std::string* err) {
      std::vector<std::string> all = r.prefix;
      all.push_back(ft);
      all.insert(all.end(), args.begin(), args.end());
      // A checker in front (FT_TEST_WRAPPER) would check runuser or unshare,
      // not ft, and as another user could not write its log: these readers
      // run bare.
      ScopedEnv bare{{"FT_TEST_WRAPPER", nullptr}};
      ChildProcess p(r.program, all, StdIo::no_input());
      int status = p.wait_exit(20000);
      *err = p.err();
      return std::make_pair(status, p.out());
    };
    std::string err;
    auto listed = run({"--db", db, "--history", "--simulated"}, &err);
    if (r.program == "/usr/bin/unshare" && err.find("mount") != std::string::npos) {
      GTEST_SKIP() << "no mount namespace here: " << err;
    }
    EXPECT_EQ(listed.first, 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(listed.second.find("Handsets (newest first):\n  IMEI " + shown + "  serial "), 0u) << listed.second;
    const std::string back = out.file(std::string("back-") + (r.prefix[0] == "-u" ? "user" : "mount") + ".txt");
    auto restored = run({"--db", db, "--restore", "calibration", "35123456789012", back, "--simulated"}, &err);
    EXPECT_EQ(restored.first, 0) << err;
    EXPECT_EQ(restored.second.find("Restored calibration file \"" + cal + "\" of "), 0u) << restored.second;
    EXPECT_EQ(read_text(back), read_text(cal));
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(read_text(db), bytes);
  }
  // While a session writes it (its log and shared memory beside it), another
  // user reads what it has stored so far.
  ArchivedSession writing(db);
  ASSERT_TRUE(writing.start());
  ASSERT_TRUE(writing.read_serial());
  ScopedEnv bare{{"FT_TEST_WRAPPER", nullptr}};
  ChildProcess reader("/usr/sbin/runuser", {"-u", "nobody", "--", ft, "--db", db, "--history", "--simulated"},
                      StdIo::no_input());
  EXPECT_EQ(reader.wait_exit(20000), 0) << reader.err();
  // (The writing session's own handset may be listed first, once stored.)
  EXPECT_EQ(reader.out().find("Handsets (newest first):\n"), 0u) << reader.out();
  EXPECT_NE(reader.out().find("\n  IMEI " + shown + "  serial "), std::string::npos) << reader.out();
  EXPECT_EQ(writing.quit(), 0);
}

// A console session that reads the serial number (QT0311-004817) and saves
// the calibration to `cal`.
::testing::AssertionResult session_saving_by_serial(const std::string& db, const std::string& cal) {
  ArchivedSession a(db);
  if (auto r = a.start(); !r) return r;
  if (auto r = a.read_serial(); !r) return r;
  if (auto r = a.save_calibration(cal); !r) return r;
  int status = a.quit();
  if (status != 0) return ::testing::AssertionFailure() << "ft ended with status " << status;
  return ::testing::AssertionSuccess();
}

// --restore to a file it cannot make says which and why.
TEST(Archive, RestoreThatCannotWriteSaysWhy) {
  TempDir dir;
  const std::string db = dir.file("results.db");
  ASSERT_TRUE(session_saving_by_serial(db, dir.file("cal.txt")));
  const struct {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"no such directory", dir.file("none/back.txt"), "No such file or directory"},
      {"a directory", dir.path(), "Is a directory"},
      {"a full device", "/dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    std::string err;
    run_ft({"--db", db, "--restore", "calibration", "QT0311-004817", c.path}, &status, &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "ft: cannot write " + c.path + ": " + c.reason + "\n");
  }
}

// Texts in an archive came from outside once (a station's host name, a
// file's path, a serial number): the listing shows them escaped, and the
// JSON form stays valid whatever their bytes.
TEST(Archive, HistoryShowsArchiveTextsEscaped) {
  TempDir dir;
  const std::string db = dir.file("results.db");
  ASSERT_TRUE(session_saving_by_serial(db, dir.file("cal.txt")));
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(handle,
                         "UPDATE sessions SET station = 'st' || char(27) || ']0;owned' || char(7);"
                         "UPDATE files SET path = CAST(X'63616c1b5b324aff2e747874' AS TEXT);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);

  int status = -1;
  std::string listing = run_ft({"--db", db, "--history", "QT0311-004817"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listing.find('\x1b'), std::string::npos) << listing;
  EXPECT_NE(listing.find("station st\\x1b]0;owned\\x07"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\"cal\\x1b[2J\\xff.txt\""), std::string::npos) << listing;

  std::string json_text = run_ft({"--db", db, "--history", "QT0311-004817", "--json"}, &status);
  EXPECT_EQ(status, 0);
  nlohmann::json j = nlohmann::json::parse(json_text, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << json_text;
  EXPECT_EQ(j["sessions"][0]["station"], "st\x1b]0;owned\x07");
  EXPECT_EQ(j["sessions"][0]["files"][0]["path"], "cal\x1b[2J\xEF\xBF\xBD.txt");
}

}  // namespace

namespace {

// A write lock on the SQLite file `path`, held by this process until it
// goes: another program can read the file but not write it.
class HeldWriteLock {
 public:
  explicit HeldWriteLock(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK ||
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS held (x); BEGIN EXCLUSIVE;"
                     " INSERT INTO held VALUES (1)", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot lock " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~HeldWriteLock() { sqlite3_close(db_); }
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

// The mode bits of `path` (-1 when it is not there).
int mode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// An archive that cannot keep a run's or a session's records: each says so
// on stderr and ends with status 4, where it would have ended 0.
TEST(ArchiveTrouble, ARunOrSessionWhoseRecordsAreLostSaysSoAndEndsWithStatus4) {
  struct Case {
    const char* name;
    std::function<void(const std::string& db)> make;  // the archive's trouble
    const char* told;                                 // why, after "ft: no archive: DB: "
  };
  const Case cases[] = {
      {"locked by another program", nullptr, "database is locked"},
      {"not a database", [](const std::string& db) { write_text(db, std::string(8192, 'x')); },
       "file is not a database"},
      {"a directory", [](const std::string& db) { std::filesystem::create_directory(db); },
       "unable to open database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string db = dir.file("results.db");
    std::unique_ptr<HeldWriteLock> lock;
    if (c.make) {
      c.make(db);
    } else {
      lock = std::make_unique<HeldWriteLock>(db);
    }
    write_text(dir.file("s.seq"), "key 1\nexpect ok\n");
    // The run and the console side by side: a lock is waited for 10 s.
    ChildProcess run(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "--db", db}, StdIo::pipes());
    FtSession console({"--simulate", "--db", db});
    ASSERT_TRUE(console.step("", {"Main menu : 19200 baud\n", archive_test::kPrompt}, 20000)) << console.since(0);
    console.ft().type("0");
    EXPECT_EQ(console.ft().wait_exit(20000), 4) << console.since(0);
    const std::string told = std::string("ft: no archive: ") + db + ": " + c.told + "\n";
    EXPECT_EQ(console.since(0).find(told), 0u) << console.since(0);
    EXPECT_NE(console.since(0).find("\nft: the archive did not keep every record of this session\n"), std::string::npos)
        << console.since(0);
    ASSERT_EQ(run.wait_exit(30000), 4) << run.out() << run.err();
    EXPECT_EQ(run.err().find(told), 0u) << run.err();
    EXPECT_NE(run.err().find(": the archive did not keep every record of this run\n"), std::string::npos) << run.err();
    EXPECT_NE(run.out().find(": passed\n"), std::string::npos) << run.out();  // the handset itself passed
  }
}

// Noise on the line: each receiver error is shown, and counted in the row
// of the first of its kind since the line last did anything else.
TEST(ArchiveNoise, ReceiverErrorsAreCountedInARowForEachKind) {
  TempDir dir;
  const std::string db = dir.file("results.db");
  PtyDevice device;
  write_text(dir.file("s.seq"), "wait 3s\n");
  ChildProcess ft(FT_BINARY,
                  {"--run", dir.file("s.seq"), "--device", device.slave_path(), "--db", db, "--log", dir.file("log")},
                  StdIo::pipes());
  // The noise comes while the step waits.
  for (int i = 0; i < 1000 && read_text(dir.file("log")).find("step \"line 1: wait 3s\"") == std::string::npos; ++i) {
    usleep(10 * 1000);
  }
  ASSERT_NE(read_text(dir.file("log")).find("step \"line 1: wait 3s\""), std::string::npos) << ft.out() << ft.err();
  std::mt19937 random(12345);
  Bytes noise(20000);
  for (auto& b : noise) b = static_cast<unsigned char>(random());
  device.write_bytes(noise);
  ASSERT_EQ(ft.wait_exit(20000), 0) << ft.out() << ft.err();
  const std::string log = read_text(dir.file("log"));
  // How much of the noise the three seconds take depends on the machine
  // (a memory checker takes about half); thousands of errors are the point.
  const long long errors = static_cast<long long>(count_of(log, " receiver-error \""));
  ASSERT_GT(errors, 2000);
  const std::string where = " FROM exchanges WHERE what = 'receiver-error'";
  EXPECT_EQ(archive_count(db, "SELECT SUM(count)" + where), errors);
  EXPECT_LE(archive_count(db, "SELECT COUNT(*)" + where), 8);
  // The row of the invalid header bytes: its first and its last error.
  EXPECT_EQ(archive_count(db, "SELECT COUNT(*)" + where +
                                  " AND text LIKE 'ERROR: Received invalid header byte%' AND count > 200"
                                  " AND last_at >= at"),
            1);
}

// What the archive and the spool write is their owner's alone; the spool
// keeps a server by its host, port and database, never by its password.
TEST(ArchiveFiles, TheArchiveAndTheSpoolAreTheOwnersAloneAndTheSpoolHoldsNoPassword) {
  TempDir dir;
  ScopedEnv data_home({{"XDG_DATA_HOME", dir.path().c_str()}});
  write_text(dir.file("s.seq"), "key 1\nexpect ok\n");
  // Nothing listens on port 1: the records stay in the spool.
  const std::vector<std::string> servers = {"postgresql://ft:Pa55-w0rd@127.0.0.1:1/results",
                                            "host=127.0.0.1 port=1 user=ft password=Pa55-w0rd dbname=results"};
  for (const std::string& server : servers) {
    SCOPED_TRACE(server);
    ChildProcess run(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "--db", server}, StdIo::pipes());
    ASSERT_EQ(run.wait_exit(30000), 0) << run.out() << run.err();
    EXPECT_EQ(run.err(), "archive server unreachable\n");
  }
  {
    // The default archive, its journal files looked at while it is open.
    FtSession console({"--simulate"});
    ASSERT_TRUE(console.step("", {"Main menu : 19200 baud\n", archive_test::kPrompt}));
    ASSERT_TRUE(console.step("1", {"Command OK\n", archive_test::kPrompt}));
    for (int i = 0; i < 500 && mode_of(dir.file("ft/results.db-wal")) < 0; ++i) usleep(10 * 1000);
    EXPECT_EQ(mode_of(dir.file("ft/results.db-wal")), 0600);
    EXPECT_EQ(mode_of(dir.file("ft/results.db-shm")), 0600);
    console.ft().type("0");
    ASSERT_EQ(console.ft().wait_exit(20000), 0);
  }
  EXPECT_EQ(mode_of(dir.file("ft")), 0700);
  for (const char* name : {"results.db", "spool.db"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mode_of(dir.file(std::string("ft/") + name)), 0600);
    // SQLite's journal files, while they are there, are the same.
    for (const char* journal : {"-wal", "-shm"}) {
      int mode = mode_of(dir.file(std::string("ft/") + name + journal));
      EXPECT_TRUE(mode == -1 || mode == 0600) << journal << " " << mode;
    }
  }
  const std::string spool = dir.file("ft/spool.db");
  // Both runs' records are kept for one archive, under one key.
  EXPECT_EQ(archive_count(spool, "SELECT COUNT(DISTINCT server) FROM spool"), 1);
  EXPECT_EQ(archive_count(spool, "SELECT COUNT(*) FROM spool WHERE server = "
                                 "'host=''127.0.0.1'' port=''1'' dbname=''results'''"),
            archive_count(spool, "SELECT COUNT(*) FROM spool"));
  EXPECT_GE(archive_count(spool, "SELECT COUNT(*) FROM spool"), 8);
  for (const char* name : {"spool.db", "spool.db-wal"}) {
    EXPECT_EQ(read_text(dir.file(std::string("ft/") + name)).find("Pa55"), std::string::npos) << name;
  }
}

// A spool written by an older ft keeps its rows under the server's whole
// URI: they are moved to the archive's key, and the password leaves the file.
TEST(ArchiveFiles, AnOlderSpoolLosesTheServersPasswordAndItsMode) {
  TempDir dir;
  ScopedEnv data_home({{"XDG_DATA_HOME", dir.path().c_str()}});
  std::filesystem::create_directory(dir.file("ft"));
  const std::string spool = dir.file("ft/spool.db");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(spool.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL;"
                           "CREATE TABLE spool (id INTEGER PRIMARY KEY AUTOINCREMENT, server TEXT NOT NULL,"
                           " op INTEGER NOT NULL, record BLOB NOT NULL);"
                           "INSERT INTO spool (server, op, record) VALUES"
                           " ('postgresql://ft:Old-Secret@127.0.0.1:1/results', 0, X'00')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  ASSERT_EQ(chmod(spool.c_str(), 0644), 0);
  write_text(dir.file("s.seq"), "key 1\nexpect ok\n");
  ChildProcess run(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "--db", "postgresql://other@127.0.0.1:1/results"},
                   StdIo::pipes());
  ASSERT_EQ(run.wait_exit(30000), 0) << run.out() << run.err();
  EXPECT_EQ(mode_of(spool), 0600);
  EXPECT_EQ(archive_count(spool, "SELECT COUNT(*) FROM spool WHERE id = 1 AND server = "
                                 "'host=''127.0.0.1'' port=''1'' dbname=''results'''"),
            1);
  for (const char* name : {"spool.db", "spool.db-wal"}) {
    std::string bytes;
    if (std::filesystem::exists(dir.file(std::string("ft/") + name))) bytes = read_text(dir.file(std::string("ft/") + name));
    EXPECT_EQ(bytes.find("Old-Secret"), std::string::npos) << name;
  }
}

// A --db of libpq's keyword=value words names a server, not a file; a URI
// that libpq would read a piece of the password from as the host is
// refused, and no message shows the password or any piece of it.
TEST(ArchiveServerNames, KeywordStringsGoToTheServerAndNoMessageShowsThePassword) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after ft
    int status;
    const char* err;  // stderr, whole
  };
  const Case cases[] = {
      {"keyword string",
       {"--run", "SEQ", "--simulate", "--db", "host=127.0.0.1 port=1 user=ft password=LE@K4pw dbname=results"},
       0,
       "archive server unreachable\n"},
      {"keyword string, spaces around '='",
       {"--history", "--db", "host = 127.0.0.1 port = 1 password = 'LE@K4pw' dbname = results"},
       1,
       "ft: cannot open the archive host = 127.0.0.1 port = 1 password = *** dbname = results: connection to server "
       "at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that host and accepting "
       "TCP/IP connections?\n"},
      {"'@' in the password",
       {"--run", "SEQ", "--simulate", "--db", "postgresql://ft:LE@K4pw@127.0.0.1:1/results"},
       4,
       "ft: no archive: postgresql://ft:***@127.0.0.1:1/results: a '@', '/', '?' or '#' in the user name or "
       "password must be written %40, %2F, %3F or %23\n"},
      {"'@' in the password, --history",
       {"--history", "--db", "postgresql://ft:LE@K4pw@127.0.0.1:1/results"},
       1,
       "ft: cannot open the archive postgresql://ft:***@127.0.0.1:1/results: a '@', '/', '?' or '#' in the user name "
       "or password must be written %40, %2F, %3F or %23\n"},
      {"'/' in the password",
       {"--history", "--db", "postgresql://ft:LE/K4pw@127.0.0.1:1/results"},
       1,
       "ft: cannot open the archive postgresql://ft:***@127.0.0.1:1/results: a '@', '/', '?' or '#' in the user name "
       "or password must be written %40, %2F, %3F or %23\n"},
      {"'?' in the password",
       {"--history", "--db", "postgresql://ft:LE?K4pw@127.0.0.1:1/results"},
       1,
       "ft: cannot open the archive postgresql://ft:***@127.0.0.1:1/results: a '@', '/', '?' or '#' in the user name "
       "or password must be written %40, %2F, %3F or %23\n"},
      {"a URI's refused connection",
       {"--history", "--db", "postgresql://ft:LE%40K4pw@127.0.0.1:1/results"},
       1,
       "ft: cannot open the archive postgresql://ft:***@127.0.0.1:1/results: connection to server at \"127.0.0.1\", "
       "port 1 failed: Connection refused\n\tIs the server running on that host and accepting TCP/IP connections?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, cwd;
    ScopedEnv data_home({{"XDG_DATA_HOME", dir.path().c_str()}});
    write_text(dir.file("s.seq"), "key 1\nexpect ok\n");
    std::vector<std::string> args = c.args;
    for (std::string& a : args) a = a == "SEQ" ? dir.file("s.seq") : a;
    const std::string before = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    ChildProcess ft(FT_BINARY, args, StdIo::pipes());
    int status = ft.wait_exit(30000);
    std::filesystem::current_path(before);
    EXPECT_EQ(status, c.status) << ft.out() << ft.err();
    EXPECT_TRUE(cwd.entries().empty());  // no file named after the string
    if (c.status == 4) {
      EXPECT_EQ(ft.err().find(c.err), 0u) << ft.err();
    } else {
      EXPECT_EQ(ft.err(), c.err);
    }
    for (const char* piece : {"LE", "K4pw"}) {
      EXPECT_EQ(ft.err().find(piece), std::string::npos) << ft.err();
      EXPECT_EQ(ft.out().find(piece), std::string::npos) << ft.out();
    }
  }
}

}  // namespace
