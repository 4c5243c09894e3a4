// The results archive on SQLite, through the real ft: sessions against the
// simulated handset leave their handsets, frames and files in the archive,
// and --history and --restore read them back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive_session.h"
#include "identity.h"
#include "scoped_env.h"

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

}  // namespace
