// The line view in Debian's chromium, headless, driven by playwright-core
// (tests/browser/line_view.test.js): the archives are built here by real ft
// runs, what the pages must show is worked out here from the archive, and
// the screenshots go to the build tree (tests/line-screenshots). Skipped,
// saying why, when chromium, node or the driver (.ci/deps installs them) is
// missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "line_archive.h"
#include "line_expect.h"
#include "sql.h"

namespace {

using line_test::LineProcess;
using nlohmann::json;

const char kDriver[] = FT_SOURCE_DIR "/tests/browser";

// Takes a share from 0 to 1, not a percentage, and keeps one decimal: 0.75 becomes "75.0%".
std::string percent(double share) {
  char t[32];
  std::snprintf(t, sizeof t, "%.1f%%", share * 100);
  return t;
}

// The expected figures are worked out before any server starts, then handed with the servers'
// addresses to the node script as one JSON object. The script's exit status is the verdict on the
// pages; only the token's absence from the log is checked here.
TEST(LineViewBrowser, EveryPageInChromium) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "skipped: no /usr/bin/chromium (apt-get install chromium, or .ci/deps)";
  if (access((std::string(kDriver) + "/node_modules/playwright-core/package.json").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "skipped: no playwright-core in tests/browser/node_modules (.ci/deps installs it)";
  }
  // The shell's own status is nonzero when it finds no node, so a missing program and a failing
  // one both skip.
  if (system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "skipped: no node (apt-get install nodejs)";

  TempDir dir;
  const std::string db = dir.file("line.db"), escape_db = dir.file("escape.db");
  line_test::fill_line_archive(db, dir);
  line_test::fill_escape_archive(escape_db, dir);
  const std::string shift_db = dir.file("shift.db");
  line_test::fill_shift_archive(shift_db);
  const std::string token_file = dir.file("token");
  const std::string token = "browser-token-7f3a";
  // The newline belongs to the file only; the script gets the token without it.
  write_text(token_file, token + "\n");

  std::string error;
  auto reader = sqlite_open_read_only(db, &error);
  ASSERT_TRUE(reader) << error;
  line_test::LineExpected e = line_test::expected_line(*reader);
  line_test::MeasurementExpected m = line_test::expected_measurement(*reader, "tx_power");
  reader.reset();
  // The dash stays when the archive gives no Cpk, as when every reading is alike and there is no
  // spread to divide by.
  char cpk[32] = "-";
  if (m.cpk) std::snprintf(cpk, sizeof cpk, "%.3f", *m.cpk);
  auto shift_reader = sqlite_open_read_only(shift_db, &error);
  ASSERT_TRUE(shift_reader) << error;
  line_test::MeasurementExpected rssi = line_test::expected_measurement(*shift_reader, "rssi");
  shift_reader.reset();
  // Cpk is optional and is dereferenced just below, so a missing one has to end the test here.
  ASSERT_TRUE(rssi.cpk);
  char rssi_cpk[32];
  std::snprintf(rssi_cpk, sizeof rssi_cpk, "%.3f", *rssi.cpk);

  // Four servers run side by side, two of them on the same archive: one open, one asking for the
  // token. A port of 0 means that a server did not come up.
  LineProcess line(db), escape(escape_db), guarded(db, {"--token-file", token_file}), shift(shift_db);
  ASSERT_TRUE(line.port() && escape.port() && guarded.port() && shift.port());

  const std::string shots = std::string(FT_TEST_STATE_DIR) + "/../line-screenshots";
  std::filesystem::create_directories(shots);
  // Yields and Cpk go over as formatted text, counts as numbers. Both yields divide by the
  // handsets tested, not by the runs: 3 of 4 gives "75.0%", however many retests there were.
  json given = {
      {"line", line.url()},
      {"escape", escape.url()},
      {"token", guarded.url()},
      {"token_value", token},
      {"shift", shift.url()},
      {"shift_expected", {{"cpk", rssi_cpk}, {"n", rssi.n}, {"rule4", rssi.eight_on_a_side.size()}}},
      {"shots", std::filesystem::weakly_canonical(shots).string()},
      {"expected",
       {{"runs", e.runs},
        {"tested", e.tested},
        {"passed", e.passed},
        {"failed", e.tested - e.passed},
        {"retests", e.retests},
        {"first_pass_yield", percent(static_cast<double>(e.first_pass) / static_cast<double>(e.tested))},
        {"final_yield", percent(static_cast<double>(e.passed) / static_cast<double>(e.tested))},
        {"hours", e.hours},
        {"measurement", "tx_power"},
        {"n", m.n},
        {"cpk", cpk},
        {"handset", "358912-00-000002-00-0"},
        {"handset_sessions", 2}}},
      {"live",
       {{"ft", FT_BINARY},
        {"args", {"--db", db, "--run", dir.file("line.seq"), "--simulate", "1", "--simulate-options", "1:--delay 700"}},
        {"station", "st-live"},
        {"handset", "35891200000001002"}}}};
  // Set before node starts, since a child takes its environment at its start. NODE_PATH lets the
  // script's require find the driver's modules.
  ScopedEnv env({{"FT_LINE_BROWSER", given.dump().c_str()}, {"NODE_PATH", (std::string(kDriver) + "/node_modules").c_str()}});
  ChildProcess node("/usr/bin/env", {"node", std::string(kDriver) + "/line_view.test.js"}, StdIo::no_input());
  // Two minutes, in milliseconds, for the whole script.
  int status = node.wait_exit(120000);
  std::printf("%s%s", node.out().c_str(), node.err().c_str());
  EXPECT_EQ(status, 0) << node.out() << node.err();
  line.log();
  escape.log();
  guarded.log();
  // Checked after the script has ended, so the log covers the requests it made.
  EXPECT_EQ(guarded.log().find(token), std::string::npos);
}

}  // namespace
