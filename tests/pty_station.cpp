// The station (ft --station) as real processes on a terminal of 80 x 24,
// its screen read back through a terminal emulator as the operator reads
// it: handsets placed and taken away (a simulated handset's device link
// made and removed, as a USB adapter comes and goes), the verdicts, the
// retests, four positions at once, the operator's prompts and scans, and
// the terminal as it was on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "frames.h"
#include "ft_session.h"
#include "pty_harness.h"
#include "report_file.h"
#include "sim_process.h"
#include "sqlite_query.h"
#include "station_on_screen.h"
#include "test_files.h"

namespace {

// identify, a command that passes, a pause to watch it run, then the one
// that a failing handset refuses.
const char kSequence[] =
    "identify\n"
    "key 1\n"
    "expect ok\n"
    "wait 1500ms\n"
    "key 8 D\n"
    "expect ok\n";

// The first row of PASS, FAIL and REJECT in block letters.
const char kPassRow[] = "####   ###   ####  ####";
const char kFailRow[] = "#####  ###  ##### #";
const char kRejectRow[] = "####  #####     # #####  #### #####";

// A simulated handset placed in the fixture: its device appears under `link`
// (and goes when it is taken away).
std::unique_ptr<SimProcess> place(const std::string& link, const std::string& imei, const std::string& serial,
                                  const std::vector<std::string>& faults = {}) {
  std::vector<std::string> args = {"--no-noise", "--link", link, "--imei", imei, "--serial", serial};
  args.insert(args.end(), faults.begin(), faults.end());
  return std::make_unique<SimProcess>(args);
}

// The handset taken away: its device goes, and its name with it (as a udev
// link does), before the pty's number can be given to another.
void take_away(const std::string& link, std::unique_ptr<SimProcess>& handset) {
  unlink(link.c_str());
  handset.reset();
}

std::vector<nlohmann::json> reports_in(const std::string& dir) {
  std::vector<nlohmann::json> reports;
  for (const std::string& name : directory_entries(dir)) reports.push_back(read_json(dir + "/" + name));
  std::sort(reports.begin(), reports.end(),
            [](const nlohmann::json& a, const nlohmann::json& b) { return a.value("start", "") < b.value("start", ""); });
  return reports;
}

// The terminal left as the station found it: its settings, and the screen
// of before (the alternate screen left, the cursor shown again).
void expect_terminal_restored(ChildProcess& ft) {
  EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
  std::string out = ft.out();
  std::size_t left = out.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos) << "the alternate screen is never left";
  EXPECT_GT(left, out.rfind("\x1b[?1049h"));
  EXPECT_NE(out.find("\x1b[?25h", out.rfind("\x1b[?25l")), std::string::npos) << "the cursor is not shown again";
}

TEST(FtStation, ThreeHandsetsInARowOnOnePositionEachWithItsVerdictReportAndRecord) {
  TempDir dir;
  write_text(dir.file("s.seq"), kSequence);
  const std::string link = dir.file("fixture-1");
  const std::string db = dir.file("results.db");
  Station station({"--station", dir.file("s.seq"), "--device", link, "--db", db, "--report", dir.file("reports/"),
                   "--junit", dir.file("junit/"), "--log", dir.file("logs/"), "--fixture", "bench-3"});
  ASSERT_TRUE(station.shows({"ft station " + host_name() + "  fixture bench-3  sequence " + dir.file("s.seq"),
                             "WAITING", "place a handset", "Enter: next handset   q: end the station"}));
  // The archive that is not made yet holds no run.
  EXPECT_TRUE(station.shows({"shift since ", ": tested 0  passed 0  failed 0  first-pass yield -"}));

  // The first: it runs (its IMEI, the bar, the step running now), then passes.
  auto first = place(link, "3589120000000100", "FIRST-1");
  ASSERT_TRUE(station.shows({"RUNNING", "IMEI 358912000000010", "serial FIRST-1", "] 3/6", "step 4 of 6: wait 1500ms",
                             "time "}));
  ASSERT_TRUE(station.shows({kPassRow, "remove the handset, or Enter"}));
  // The shift's counts, read back from the archive.
  EXPECT_TRUE(station.shows({"tested 1  passed 1  failed 0  first-pass yield 100%"}));
  EXPECT_EQ(station.text().find("no archive"), std::string::npos) << station.text();
  EXPECT_NE(station.row_of("Last results:"), -1);
  // Taken away: waiting again, the last result kept in view.
  take_away(link, first);
  ASSERT_TRUE(station.shows({"WAITING", "last: PASS  358912000000010"}));

  // The second is refused the last command: FAIL, the step and what came.
  auto second = place(link, "3589120000000200", "SECOND-2", {"--error", "30=0D"});
  ASSERT_TRUE(station.shows({kFailRow, "line 6: expect ok", "expected ok, got error 0x0D"}));
  EXPECT_TRUE(station.shows({"tested 2  passed 1  failed 1  first-pass yield 50%"}));
  take_away(link, second);
  ASSERT_TRUE(station.shows({"WAITING", "last: FAIL  358912000000020"}));

  auto third = place(link, "3589120000000300", "THIRD-3");
  ASSERT_TRUE(station.shows({kPassRow, "serial THIRD-3"}));
  // The last results, newest first.
  ASSERT_TRUE(station.shows({"  1  358912000000030", "  1  358912000000020", "  1  358912000000010"}));
  std::string text = station.text();
  std::size_t a = text.find("  1  358912000000030"), b = text.find("  1  358912000000020"),
              c = text.find("  1  358912000000010");
  ASSERT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  take_away(link, third);
  ASSERT_TRUE(station.shows({"WAITING"}));

  station.ft().type("q");
  ASSERT_TRUE(station.shows({"End the station? y: yes, any other key: no"}));
  station.ft().type("y");
  EXPECT_EQ(station.ft().wait_exit(15000), 0) << station.text();
  expect_terminal_restored(station.ft());

  std::vector<nlohmann::json> reports = reports_in(dir.file("reports"));
  ASSERT_EQ(reports.size(), 3u);
  const char* outcomes[] = {"passed", "failed", "passed"};
  const char* serials[] = {"FIRST-1", "SECOND-2", "THIRD-3"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i]["outcome"], outcomes[i]);
    EXPECT_EQ(reports[i]["dut"]["serial"], serials[i]);
    EXPECT_EQ(reports[i]["fixture"], "bench-3");
    EXPECT_EQ(reports[i]["attempt"], 1);
    EXPECT_EQ(reports[i]["device"], link);
  }
  EXPECT_EQ(reports[1]["first_failed_step"]["line"], 6);
  EXPECT_EQ(directory_entries(dir.file("junit")).size(), 3u);
  EXPECT_FALSE(directory_entries(dir.file("logs")).empty());
  EXPECT_EQ(archive_rows(db, "SELECT runs.fixture, runs.attempt, sessions.outcome, runs.first_failed IS NULL"
                            " FROM runs JOIN sessions ON sessions.id = runs.session_id ORDER BY sessions.started_at"),
            (std::vector<std::string>{"bench-3|1|passed|1", "bench-3|1|failed|0", "bench-3|1|passed|1"}));
}

// A fixed line: the device is always there; the test plays the handset,
// answering every verify (and read IMEI) while `answering` is set, and
// counts the verify frames it was sent.
class FixedLine {
 public:
  FixedLine() : player_([this] { play(); }) {}
  ~FixedLine() {
    done_ = true;
    player_.join();
  }
  FixedLine(const FixedLine&) = delete;
  FixedLine& operator=(const FixedLine&) = delete;
  const std::string& path() const { return device_.slave_path(); }
  std::atomic<bool> answering{false};
  std::atomic<int> verifies{0};

 private:
  void play() {
    const Bytes verify = uplink_frame(0x01), read_imei = uplink_frame(0x1B);
    Bytes got;
    while (!done_) {
      Bytes more = read_fd(device_.master(), 256, 20);
      got.insert(got.end(), more.begin(), more.end());
      for (;;) {
        auto at_verify = std::search(got.begin(), got.end(), verify.begin(), verify.end());
        auto at_imei = std::search(got.begin(), got.end(), read_imei.begin(), read_imei.end());
        if (at_verify == got.end() && at_imei == got.end()) break;
        bool is_verify = at_verify < at_imei;
        got.erase(got.begin(), (is_verify ? at_verify : at_imei) + 5);
        if (is_verify) ++verifies;
        if (!answering) continue;
        Bytes answer = is_verify ? downlink_frame(0x01)
                                 : downlink_frame(0x1B, hex_bytes("35 89 12 00 00 00 07 00 60"));
        write_fd(device_.master(), answer.data(), answer.size(), 1000);
      }
      if (got.size() > 64) got.erase(got.begin(), got.end() - 8);
    }
  }
  PtyDevice device_;
  std::atomic<bool> done_{false};
  std::thread player_;
};

TEST(FtStation, OnAFixedLineAHandsetArrivesWhenItAnswersAndIsGoneWhenItStops) {
  TempDir dir;
  write_text(dir.file("s.seq"), "key 1\nexpect ok\n");
  FixedLine line;
  Station station({"--station", dir.file("s.seq"), "--device", line.path(), "--no-db", "--report",
                   dir.file("reports/")});
  ASSERT_TRUE(station.shows({"WAITING"}));
  // Nobody answers: the verify is asked twice a second, no more.
  sleep_ms(500);
  int before = line.verifies;
  sleep_ms(3000);
  int asked = line.verifies - before;
  EXPECT_GE(asked, 4);
  EXPECT_LE(asked, 7) << "verify frames in 3 s";
  EXPECT_NE(station.text().find("WAITING"), std::string::npos) << station.text();

  line.answering = true;
  ASSERT_TRUE(station.shows({kPassRow, "IMEI 35891200000007006"}));
  // It stays while the handset answers, and goes when it stops for 1.5 s.
  sleep_ms(2500);
  EXPECT_NE(station.text().find(kPassRow), std::string::npos) << station.text();
  line.answering = false;
  ASSERT_TRUE(station.shows({"WAITING", "last: PASS  35891200000007006"}));
  station.ft().type("qy");
  EXPECT_EQ(station.ft().wait_exit(15000), 0) << station.text();
  std::vector<nlohmann::json> reports = reports_in(dir.file("reports"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["outcome"], "passed");
}

TEST(FtStation, AHandsetThatFailsAndIsPlacedAgainIsRetestedUntilItIsRejected) {
  TempDir dir;
  write_text(dir.file("s.seq"), kSequence);
  const std::string link = dir.file("fixture-1");
  const std::string db = dir.file("results.db");
  Station station({"--station", dir.file("s.seq"), "--device", link, "--db", db, "--report", dir.file("reports/"),
                   "--retests", "1"});
  ASSERT_TRUE(station.shows({"WAITING"}));
  const std::vector<std::string> refused = {"--error", "30=0D"};
  auto handset = place(link, "3589120000000400", "BAD-4", refused);
  ASSERT_TRUE(station.shows({kFailRow, "place it again to retest, or Enter"}));
  take_away(link, handset);
  ASSERT_TRUE(station.shows({"WAITING"}));
  handset = place(link, "3589120000000400", "BAD-4", refused);
  ASSERT_TRUE(station.shows({"RUNNING", "retest 1 of 1"}));
  ASSERT_TRUE(station.shows({kRejectRow, "retest 1 of 1"}));
  EXPECT_TRUE(station.shows({"REJECT  retest 1 of 1", "FAIL"}));  // the last results
  take_away(link, handset);
  ASSERT_TRUE(station.shows({"WAITING"}));
  // Once more: rejected, not run again.
  handset = place(link, "3589120000000400", "BAD-4", refused);
  ASSERT_TRUE(station.shows({kRejectRow, "rejected after 1 retests: not run again"}));
  // A handset not run is not counted; the first-pass yield counts first attempts only.
  EXPECT_TRUE(station.shows({"tested 2  passed 0  failed 2  first-pass yield 0%"}));
  take_away(link, handset);
  ASSERT_TRUE(station.shows({"WAITING"}));
  station.ft().type("qy");
  EXPECT_EQ(station.ft().wait_exit(15000), 0) << station.text();

  std::vector<nlohmann::json> reports = reports_in(dir.file("reports"));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["attempt"], 1);
  EXPECT_EQ(reports[1]["attempt"], 2);
  EXPECT_EQ(reports[0]["outcome"], "failed");
  EXPECT_EQ(reports[1]["outcome"], "failed");
  EXPECT_EQ(archive_rows(db, "SELECT runs.attempt, runs.fixture IS NULL, sessions.outcome FROM runs JOIN sessions"
                             " ON sessions.id = runs.session_id ORDER BY sessions.started_at"),
            (std::vector<std::string>{"1|1|failed", "2|1|failed"}));
}

TEST(FtStation, FourSimulatedPositionsEachGoThroughTheirOwnHandsets) {
  TempDir dir;
  write_text(dir.file("s.seq"), kSequence);
  Station station({"--station", dir.file("s.seq"), "--simulate", "4", "--simulate-options", "3:--error 30=0D",
                   "--no-db", "--report", dir.file("reports/")});
  // Simulated handsets are always in the fixture: each runs at once.
  ASSERT_TRUE(station.shows({"1  /dev/pts/", "2  /dev/pts/", "3  /dev/pts/", "4  /dev/pts/"}));
  ASSERT_TRUE(station.shows({"tested 4  passed 3  failed 1  first-pass yield 75%", "expected ok, got error 0x0D"}));
  // Two panels side by side at 80 columns: PASS beside PASS, FAIL beside PASS.
  int top = station.row_of(kPassRow);
  ASSERT_NE(top, -1) << station.text();
  std::string text = station.text();
  EXPECT_EQ(count_of(text, kPassRow), 3u) << text;
  EXPECT_EQ(count_of(text, kFailRow), 1u) << text;
  int fail_row = station.row_of(kFailRow);
  EXPECT_GT(fail_row, top);
  EXPECT_LT(station.screen().row(fail_row).find(kFailRow), 40u) << "the third panel stands left, under the first";
  // Enter: each position takes its next handset.
  station.ft().type("\r");
  ASSERT_TRUE(station.shows({"RUNNING"}));
  ASSERT_TRUE(station.shows({"tested 8  passed 6  failed 2  first-pass yield 75%"}));
  station.ft().type("qy");
  EXPECT_EQ(station.ft().wait_exit(20000), 0) << station.text();
  std::vector<nlohmann::json> reports = reports_in(dir.file("reports"));
  ASSERT_EQ(reports.size(), 8u);
  std::map<std::string, std::vector<std::string>> by_serial;
  for (const nlohmann::json& r : reports) by_serial[r["dut"]["serial"]].push_back(r["outcome"]);
  EXPECT_EQ(by_serial["SIM-000001"], (std::vector<std::string>{"passed", "passed"}));
  EXPECT_EQ(by_serial["SIM-000002"], (std::vector<std::string>{"passed", "passed"}));
  EXPECT_EQ(by_serial["SIM-000003"], (std::vector<std::string>{"failed", "failed"}));
  EXPECT_EQ(by_serial["SIM-000004"], (std::vector<std::string>{"passed", "passed"}));
}

TEST(FtStation, AHandsetTakenAwayInTheMiddleOfItsRunIsReportedAsSuchAndItsPositionWaitsAgain) {
  TempDir dir;
  // A pause long enough to take a handset away in (the longer under a slow checker).
  const std::string pause = "wait " + std::to_string(scaled(3000)) + "ms";
  write_text(dir.file("s.seq"), "identify\nkey 1\nexpect ok\n" + pause + "\nkey 1\nexpect ok\n");
  const std::string one = dir.file("fixture-1"), two = dir.file("fixture-2");
  Station station({"--station", dir.file("s.seq"), "--device", one, "--device", two, "--no-db", "--report",
                   dir.file("reports/")});
  ASSERT_TRUE(station.shows({"WAITING"}));
  auto stays = place(one, "3589120000000500", "STAYS-5");
  auto goes = place(two, "3589120000000600", "GOES-6");
  ASSERT_TRUE(station.shows({"step 4 of 6: " + pause, "serial GOES-6", "serial STAYS-5"}));
  take_away(two, goes);
  ASSERT_TRUE(station.shows({"last: REMOVED  358912000000060", "WAITING"}));
  ASSERT_TRUE(station.shows({kPassRow, "serial STAYS-5"}));
  station.ft().type("qy");
  EXPECT_EQ(station.ft().wait_exit(15000), 0) << station.text();
  std::vector<nlohmann::json> reports = reports_in(dir.file("reports"));
  ASSERT_EQ(reports.size(), 2u);
  std::map<std::string, nlohmann::json> by_serial;
  for (const nlohmann::json& r : reports) by_serial[r["dut"]["serial"]] = r;
  EXPECT_EQ(by_serial["GOES-6"]["outcome"], "device-lost");
  EXPECT_NE(by_serial["GOES-6"]["first_failed_step"]["message"].get<std::string>().find("has gone away"),
            std::string::npos);
  EXPECT_EQ(by_serial["STAYS-5"]["outcome"], "passed");
}

TEST(FtStation, APromptAndAScanAreAnsweredOnThePanelAScannersBurstAsOneLine) {
  TempDir dir;
  write_text(dir.file("s.seq"),
             "identify\nprompt \"Is the display lit?\"\nscan wo \"WO-[0-9]{6}\"\nset label {wo}-{imei}\n");
  const std::string db = dir.file("results.db");
  Station station({"--station", dir.file("s.seq"), "--simulate", "--db", db, "--report", dir.file("reports/")});
  ASSERT_TRUE(station.shows({"OPERATOR", "Is the display lit?", "Keys to position 1: Enter: yes   Esc or n: no"}));
  station.ft().type("\r");
  ASSERT_TRUE(station.shows({"scan wo: _", "Keys to position 1: scan or type the line, Enter ends it, Esc clears it"}));
  station.ft().type("WO-12\r");
  ASSERT_TRUE(station.shows({"\"WO-12\" does not match WO-[0-9]{6}", "scan wo (try 2): _"}));
  station.ft().type("WO-004711\r");  // a scanner types its whole line at once
  ASSERT_TRUE(station.shows({kPassRow}));
  station.ft().type("\x03");  // Ctrl-C: the station ends, nothing runs
  EXPECT_EQ(station.ft().wait_exit(15000), 0) << station.text();
  expect_terminal_restored(station.ft());
  std::vector<nlohmann::json> reports = reports_in(dir.file("reports"));
  ASSERT_GE(reports.size(), 1u);
  EXPECT_EQ(reports[0]["outcome"], "passed");
  EXPECT_EQ(reports[0]["steps"][2]["scan"]["value"], "WO-004711");
  EXPECT_EQ(reports[0]["steps"][2]["scan"]["tries"], (nlohmann::json{"WO-12", "WO-004711"}));
  EXPECT_EQ(archive_rows(db, "SELECT name, value FROM run_values WHERE source = 'scan'"),
            std::vector<std::string>{"wo|WO-004711"});
  EXPECT_EQ(archive_rows(db, "SELECT value FROM run_values WHERE name = 'label'"),
            std::vector<std::string>{"WO-004711-" + reports[0]["dut"]["imei"].get<std::string>()});
}

TEST(FtStation, QuestionsOnTwoPanelsAreAnsweredInTheOrderAsked) {
  TempDir dir;
  write_text(dir.file("s.seq"), "identify\nprompt \"Lit?\"\n");
  Station station({"--station", dir.file("s.seq"), "--simulate", "2", "--simulate-options", "2:--delay 300",
                   "--no-db", "--report", dir.file("reports/")});
  // The second handset answers later: the first asks first.
  ASSERT_TRUE(station.shows({"OPERATOR (next)", "Keys to position 1: Enter: yes   Esc or n: no"}));
  station.ft().type("n");
  ASSERT_TRUE(station.shows({kFailRow, "Keys to position 2: Enter: yes   Esc or n: no"}));
  EXPECT_EQ(station.text().find("OPERATOR (next)"), std::string::npos) << station.text();
  station.ft().type("\r");
  ASSERT_TRUE(station.shows({kFailRow, kPassRow, "the operator answered no to \"Lit?\""}));
  station.ft().type("qy");
  EXPECT_EQ(station.ft().wait_exit(15000), 0) << station.text();
  std::map<std::string, std::string> by_serial;
  for (const nlohmann::json& r : reports_in(dir.file("reports"))) by_serial[r["dut"]["serial"]] = r["outcome"];
  EXPECT_EQ(by_serial, (std::map<std::string, std::string>{{"SIM-000001", "failed"}, {"SIM-000002", "passed"}}));
}

TEST(FtStation, TheVerdictIsInColourUnlessNoColourIsAsked) {
  TempDir dir;
  write_text(dir.file("s.seq"), kSequence);
  for (const char* no_colour : {static_cast<const char*>(nullptr), "1"}) {
    SCOPED_TRACE(no_colour == nullptr ? "colour" : "NO_COLOR=1");
    Station station({"--station", dir.file("s.seq"), "--simulate", "2", "--simulate-options", "2:--error 30=0D",
                     "--no-db"},
                    no_colour);
    ASSERT_TRUE(station.shows({kPassRow, kFailRow}));
    int pass = station.row_of(kPassRow), fail = station.row_of(kFailRow);
    EXPECT_EQ(station.screen().colour_of(pass, kPassRow), no_colour == nullptr ? "green" : "default");
    EXPECT_EQ(station.screen().colour_of(fail, kFailRow), no_colour == nullptr ? "red" : "default");
    station.ft().type("qy");
    EXPECT_EQ(station.ft().wait_exit(15000), 0);
  }
}

TEST(FtStation, AResizeIsFollowedAtOnce) {
  TempDir dir;
  write_text(dir.file("s.seq"), kSequence);
  Station station({"--station", dir.file("s.seq"), "--simulate", "2", "--no-db"});
  ASSERT_TRUE(station.shows({kPassRow, "tested 2  passed 2"}));
  // At 80 columns the two panels stand side by side.
  int row = station.row_of(kPassRow);
  EXPECT_EQ(count_of(station.screen().row(row), kPassRow), 2u) << station.text();
  station.ft().resize(kRows, 60);
  ScreenModel narrow(kRows, 60);
  long deadline = monotonic_ms() + scaled(10000);
  bool stacked = false;
  while (!stacked && monotonic_ms() < deadline) {
    station.ft().wait_for_after(station.ft().mark(), "\x01 never \x01", 50);
    narrow.follow(station.ft().out());
    std::string text = narrow.screen_text();
    stacked = count_of(text, kPassRow) == 2 && count_of(text, "+- 1  ") == 1 &&
              text.find("+- 2  ") > text.find("+- 1  ") + 60;
  }
  EXPECT_TRUE(stacked) << narrow.screen_text();
  station.ft().type("qy");
  EXPECT_EQ(station.ft().wait_exit(15000), 0);
}

TEST(FtStation, TheTerminalIsRestoredOnEveryWayOut) {
  TempDir dir;
  // The run holds at its prompt until it is answered (or interrupted).
  write_text(dir.file("s.seq"), "identify\nkey 1\nexpect ok\nprompt \"Hold?\"\nkey 1\nexpect ok\n");
  enum class Way { QuitAsked, CtrlCTwice, Terminate, TerminalClosed };
  struct Case {
    const char* name;
    Way way;
    int status;
    const char* outcome;  // of the handset running when it came
  };
  const Case cases[] = {
      {"q y ends once the handset running has finished", Way::QuitAsked, 0, "passed"},
      {"Ctrl-C twice interrupts the handset running", Way::CtrlCTwice, 130, "interrupted"},
      {"SIGTERM", Way::Terminate, 130, "interrupted"},
      {"the terminal closed", Way::TerminalClosed, 130, "interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reports = dir.file(std::string("reports-") + std::to_string(static_cast<int>(c.way)) + "/");
    Station station({"--station", dir.file("s.seq"), "--simulate", "--no-db", "--report", reports});
    ASSERT_TRUE(station.shows({"OPERATOR", "Hold?"}));
    switch (c.way) {
      case Way::QuitAsked:
        // q and y are no answer to a prompt: they end the station, once the run is done.
        station.ft().type("qy");
        ASSERT_TRUE(station.shows({"the station ends after this handset", "Hold?",
                                   "Keys to position 1: Enter: yes   Esc or n: no  (ending)"}));
        station.ft().type("\r");
        break;
      case Way::CtrlCTwice:
        station.ft().type("\x03");
        ASSERT_TRUE(station.shows({"the station ends after this handset", "(ending)"}));
        station.ft().type("\x03");
        break;
      case Way::Terminate:
        kill(station.ft().pid(), SIGTERM);
        break;
      case Way::TerminalClosed:
        station.ft().close_input();
        break;
    }
    EXPECT_EQ(station.ft().wait_exit(20000), c.status) << station.text();
    if (c.way != Way::TerminalClosed) expect_terminal_restored(station.ft());
    std::vector<nlohmann::json> written = reports_in(reports);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["outcome"], c.outcome);
  }
}

TEST(FtStation, WithoutATerminalOrADeviceItSaysWhy) {
  TempDir dir;
  write_text(dir.file("s.seq"), kSequence);
  {
    ChildProcess ft(FT_BINARY, {"--station", dir.file("s.seq"), "--simulate", "--no-db"}, StdIo::no_input());
    EXPECT_EQ(ft.wait_exit(10000), 2);
    EXPECT_EQ(ft.err(), "ft: --station draws its screen on a terminal: standard input and output must be one\n");
  }
  {
    ScopedEnv term({{"TERM", "xterm"}});
    ChildProcess ft(FT_BINARY, {"--station", dir.file("s.seq"), "--no-db"});
    EXPECT_EQ(ft.wait_exit(10000), 2);
    EXPECT_NE(without_cr(ft.out()).find("ft: --station needs its fixture's devices (--device PATH, once for each "
                                        "position) or --simulate N\n"),
              std::string::npos)
        << ft.out();
  }
  {
    ScopedEnv term({{"TERM", "xterm"}});
    ChildProcess ft(FT_BINARY, {"--station", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")});
    EXPECT_EQ(ft.wait_exit(10000), 2);
    EXPECT_NE(without_cr(ft.out()).find("ft: --station --report names a directory (end it with '/')\n"),
              std::string::npos)
        << ft.out();
  }
}

}  // namespace
