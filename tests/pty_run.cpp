// The unattended run (ft --run) as a real process against the simulated
// handset and against pseudo-terminals that never answer or go away: exit
// statuses, the step lines, the JSON report field by field, the JUnit file.
#include <gtest/gtest.h>
#include <signal.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "frames.h"
#include "ft_session.h"
#include "pty_harness.h"
#include "record_util.h"
#include "report_file.h"
#include "sim_process.h"
#include "test_files.h"

namespace {

// The smoke test as it shipped before its steps moved into shared files: the
// run's tests count on its lines and steps.
const std::string kSmoke = std::string(FT_TEST_DATA) + "/run/smoke.seq";

// `text` has the shape of `shape`, where '9' stands for any digit.
bool shaped(const std::string& text, const std::string& shape) {
  // Both strings are indexed with the same i below, so unequal lengths have to end the comparison
  // here. It also makes the shape fix the number of digits.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // Where the shape has '9' the text needs some digit, elsewhere exactly the same character.
    // "2.40" fits "9.99", "12.40" and "2.4s" do not. A shape therefore cannot ask for a literal 9,
    // but a 9 in the text passes wherever a digit is wanted.
    if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// The checking steps of a report, as the JUnit file names them.
std::vector<std::string> checking_steps(const nlohmann::json& report) {
  // The names keep the order of the steps, so a test can compare this list directly with the cases
  // read from the JUnit file and catch a missing, extra or misplaced case at once.
  std::vector<std::string> names;
  for (const nlohmann::json& s : report["steps"]) {
    if (s["checking"].get<bool>()) {
      names.push_back("line " + std::to_string(s["line"].get<int>()) + ": " + s["source"].get<std::string>());
    }
  }
  return names;
}

// Steps that were not run are included, so comparing the result with a full list checks the number
// of steps as well as their outcomes.
std::vector<std::string> step_outcomes(const nlohmann::json& report) {
  std::vector<std::string> outcomes;
  for (const nlohmann::json& s : report["steps"]) outcomes.push_back(s["outcome"]);
  return outcomes;
}

// A case counts as failed when it has a <failure> element, whatever that element holds; `message`
// is its message attribute and stays empty for a passed case.
struct JunitCase {
  std::string name;
  bool failed;
  std::string message;
};

// Every test case of every suite; `suites` receives the suites' names.
std::vector<JunitCase> read_junit(const std::string& path, std::vector<std::string>* suites) {
  // The names are appended to `suites`, which is not cleared first, so callers pass an empty
  // vector.
  tinyxml2::XMLDocument doc;
  // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void. After
  // a failed load the root is normally missing too, and the check below returns the empty list.
  EXPECT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS) << path;
  std::vector<JunitCase> cases;
  const tinyxml2::XMLElement* root = doc.FirstChildElement("testsuites");
  if (root == nullptr) {
    ADD_FAILURE() << "no <testsuites> in " << path;
    return cases;
  }
  for (const tinyxml2::XMLElement* s = root->FirstChildElement("testsuite"); s != nullptr;
       s = s->NextSiblingElement("testsuite")) {
    suites->push_back(s->Attribute("name"));
    // Counted by hand for each suite, so that the suite's own "tests" attribute can be held
    // against the cases really there.
    int tests = 0;
    for (const tinyxml2::XMLElement* c = s->FirstChildElement("testcase"); c != nullptr;
         c = c->NextSiblingElement("testcase")) {
      ++tests;
      const tinyxml2::XMLElement* f = c->FirstChildElement("failure");
      cases.push_back({c->Attribute("name"), f != nullptr, f != nullptr ? f->Attribute("message") : ""});
    }
    // IntAttribute gives 0 for an absent attribute, so a suite with cases but no count fails here
    // too.
    EXPECT_EQ(s->IntAttribute("tests"), tests);
  }
  return cases;
}

TEST(FtRun, PassingRunWritesTheReportAndTheJUnitFile) {
  TempDir dir;
  // One run feeds both files, so the JUnit cases can be compared at the end with the steps of the
  // JSON report.
  FtSession run({"--run", kSmoke, "--simulate", "--report", dir.file("r.json"), "--junit", dir.file("j.xml")});
  // An ASSERT, since the rest reads files that a failed run might not have left as expected.
  ASSERT_EQ(run.ft().wait_exit(20000), 0) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  // The step number is padded to the width of the total, hence the blank in "[ 1/19]". The text
  // searched for stops before the duration, which differs from run to run.
  EXPECT_NE(out.find("[ 1/19] line 6  identify  ok  "), std::string::npos) << out;
  EXPECT_NE(out.find("[19/19] line 27  key 0  ok  "), std::string::npos) << out;
  EXPECT_EQ(out.find("-- Downlink --"), std::string::npos) << "the decoded blocks are not shown";

  nlohmann::json r = read_json(dir.file("r.json"));
  EXPECT_EQ(r["ft_version"], "2.24.0");
  EXPECT_EQ(r["station"], host_name());
  std::string device = r["device"];
  // "/dev/pts/" has 9 characters and all that follows must be digits: for /dev/pts/12 the size is
  // 11, so the shape ends in "99".
  EXPECT_TRUE(shaped(device, "/dev/pts/" + std::string(device.size() - 9, '9'))) << device;
  EXPECT_EQ(r["sequence"]["path"], kSmoke);
  EXPECT_EQ(r["sequence"]["sha256"], file_sha256(kSmoke));
  EXPECT_EQ(r["dut"]["imei"], "35891200000001002");  // 3589120000000100 and its check digit
  EXPECT_EQ(r["dut"]["serial"], "SIM-000001");
  EXPECT_TRUE(shaped(r["start"], "9999-99-99T99:99:99.999Z")) << r["start"];
  EXPECT_GE(r["duration_s"].get<double>(), 0.0);
  EXPECT_EQ(r["outcome"], "passed");
  EXPECT_TRUE(r["first_failed_step"].is_null());
  // Fatal when wrong, because the fixed indexes below reach up to 17.
  ASSERT_EQ(r["steps"].size(), 19u);
  for (const nlohmann::json& s : r["steps"]) {
    SCOPED_TRACE(s["source"].get<std::string>());
    EXPECT_EQ(s["outcome"], "ok");
    EXPECT_GE(s["duration_s"].get<double>(), 0.0);
  }

  // The report's array starts at 0 while the printed steps start at 1: steps[0] is the one shown
  // as "[ 1/19]". "line" is the line in the sequence file, where comments and blank lines count
  // too, hence 6.
  const nlohmann::json& identify = r["steps"][0];
  EXPECT_EQ(identify["line"], 6);
  EXPECT_EQ(identify["source"], "identify");
  EXPECT_EQ(identify["command"]["code"], 0x24);
  EXPECT_EQ(identify["command"]["name"], "Read factory serial number");
  EXPECT_NE(identify["answer"].get<std::string>().find("IMEI: 358912-00-000001-00-2\n"), std::string::npos);
  EXPECT_NE(identify["answer"].get<std::string>().find("Serial number: SIM-000001\n"), std::string::npos);

  // Step 12 of the printed list. Its command 0x06 is the one the failing runs below have the
  // simulator refuse, and here its error code 0 is the accepted case.
  const nlohmann::json& set_channel = r["steps"][11];
  EXPECT_EQ(set_channel["source"], "key 6 3");
  EXPECT_EQ(set_channel["command"]["code"], 0x06);
  EXPECT_EQ(set_channel["error"]["code"], 0);
  EXPECT_EQ(set_channel["error"]["text"], "OK");

  const nlohmann::json& channel = r["steps"][16];
  EXPECT_EQ(channel["source"], "measure channel \"Channel: {}\" 62..62");
  EXPECT_EQ(channel["command"]["code"], 0x11);
  EXPECT_NE(channel["answer"].get<std::string>().find("COMMAND: Return RF status\n"), std::string::npos);
  ASSERT_EQ(channel["measurements"].size(), 1u);
  // The range 62..62 in the step's source becomes equal low and high limits, so only exactly 62
  // passes. Comparing the whole object also fails on a field that is added, dropped or renamed;
  // such a change has to be made here as well.
  EXPECT_EQ(channel["measurements"][0], (nlohmann::json{{"name", "channel"}, {"value", 62.0}, {"low", 62.0},
                                                        {"high", 62.0}, {"unit", ""}, {"outcome", "pass"}}));
  // The next step's measurement has a unit, which shows that the empty one above belongs to the
  // channel and is not simply what each measurement gets.
  EXPECT_EQ(r["steps"][17]["measurements"][0]["unit"], "dB");

  std::vector<std::string> suites;
  std::vector<JunitCase> cases = read_junit(dir.file("j.xml"), &suites);
  // The suite is named by the device and the IMEI with a blank between them, and with one handset
  // there is exactly one suite.
  EXPECT_EQ(suites, std::vector<std::string>{r["device"].get<std::string>() + " 35891200000001002"});
  std::vector<std::string> names;
  for (const JunitCase& c : cases) {
    names.push_back(c.name);
    EXPECT_FALSE(c.failed) << c.name;
  }
  // Equal lists mean that steps which only act, such as a plain key, have no JUnit case, while
  // each checking step has one, in order.
  EXPECT_EQ(names, checking_steps(r));
  EXPECT_EQ(names.front(), "line 6: identify");
}

// The option 06=0D makes the simulator answer command 0x06 with error 0x0D. The failure is then
// followed through the exit status, the printed lines, the JSON report and the JUnit file.
TEST(FtRun, FailedStepEndsTheRunAndIsNamedEverywhere) {
  TempDir dir;
  FtSession run({"--run", kSmoke, "--simulate", "--report", dir.file("r.json"), "--junit", dir.file("j.xml")},
                "--no-noise --error 06=0D");
  ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  // The key step itself is ok although the handset answered with an error: an answer came, and
  // judging it is left to the expect step that follows.
  EXPECT_NE(out.find("[12/19] line 20  key 6 3  ok  "), std::string::npos) << out;
  EXPECT_NE(out.find("[13/19] line 21  expect ok  FAILED  "), std::string::npos) << out;
  EXPECT_NE(out.find(" s\n        expected ok, got error 0x0D (Invalid channel number)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("[14/19]"), std::string::npos) << "nothing after the failed step";

  nlohmann::json r = read_json(dir.file("r.json"));
  EXPECT_EQ(r["outcome"], "failed");
  EXPECT_EQ(r["first_failed_step"], (nlohmann::json{{"line", 21}, {"source", "expect ok"},
                                                    {"message", "expected ok, got error 0x0D (Invalid channel number)"}}));
  // The printed list stops at the failure, but the report still holds all 19 steps, the remaining
  // ones marked as not run.
  ASSERT_EQ(r["steps"].size(), 19u);
  EXPECT_EQ(r["steps"][11]["error"], (nlohmann::json{{"code", 0x0D}, {"text", "Invalid channel number"}}));
  EXPECT_EQ(r["steps"][12]["outcome"], "failed");
  // Indexes 13 to 18 are the printed steps 14 to 19, everything after the failed step 13 at index
  // 12.
  for (std::size_t i = 13; i < 19; ++i) EXPECT_EQ(r["steps"][i]["outcome"], "not-run") << i;

  std::vector<std::string> suites;
  std::vector<JunitCase> cases = read_junit(dir.file("j.xml"), &suites);
  int failures = 0;
  for (const JunitCase& c : cases) {
    if (!c.failed) continue;
    ++failures;
    EXPECT_EQ(c.name, "line 21: expect ok");
    EXPECT_EQ(c.message, "expected ok, got error 0x0D (Invalid channel number)");
  }
  EXPECT_EQ(failures, 1);
}

TEST(FtRun, ContinueOnFailRunsTheStepsAfterAFailure) {
  TempDir dir;
  write_text(dir.file("s.seq"),
             "continue-on-fail\nkey 1\nexpect error 0x0D\nstop-on-fail\nkey 1\nexpect text \"Nothing like it\"\n"
             "key 1\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--report", dir.file("r.json")});
  ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
  nlohmann::json r = read_json(dir.file("r.json"));
  EXPECT_EQ(step_outcomes(r), (std::vector<std::string>{"ok", "ok", "failed", "ok", "ok", "failed", "not-run"}));
  EXPECT_EQ(r["first_failed_step"]["line"], 3);
  EXPECT_EQ(r["steps"][2]["message"], "expected error 0x0D (Invalid channel number), got ok");
  EXPECT_EQ(r["steps"][5]["message"], "expected the text \"Nothing like it\", the answer does not hold it");
}

// The test holds the other end of the terminal and only reads from it, so the device stays present
// but silent. That has to end as a failed step with status 1, not as a lost device.
TEST(FtRun, HandsetThatNeverAnswersFailsTheStepAtItsTimeOut) {
  TempDir dir;
  PtyDevice device;
  write_text(dir.file("s.seq"), "timeout 300ms\nkey 1\nexpect ok\n");
  ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--device", device.slave_path(), "--report",
                              dir.file("r.json")},
                  StdIo::pipes());
  // Reading the whole frame first proves that the command went out, so the failure below comes
  // from the missing answer and not from a command never sent.
  EXPECT_EQ(device.read_bytes(uplink_frame(0x01).size()), uplink_frame(0x01));
  ASSERT_EQ(ft.wait_exit(10000), 1) << ft.out();
  EXPECT_NE(ft.out().find("[2/3] line 2  key 1  FAILED  "), std::string::npos) << ft.out();
  EXPECT_NE(ft.out().find("        no answer within 300 ms\n"), std::string::npos) << ft.out();
  nlohmann::json r = read_json(dir.file("r.json"));
  EXPECT_EQ(r["outcome"], "failed");
  EXPECT_EQ(r["steps"][1]["message"], "no answer within 300 ms");
  EXPECT_EQ(r["steps"][1]["command"]["code"], 0x01);
  // Null means that no answer came at all, which is different from an answer with code 0, reported
  // as "OK".
  EXPECT_TRUE(r["steps"][1]["error"].is_null());
  EXPECT_EQ(r["steps"][2]["outcome"], "not-run");
}

// A prompt with no line that the checker sees coming is refused before the
// run (pty_check.cpp); this one it cannot: the IMEI is asked again until 16
// digits are typed.
TEST(FtRun, PromptWithNoTypeLineFailsTheStepWithoutWaiting) {
  // The one queued line answers the first prompt, but 1234 is not 16 digits, so the prompt comes
  // again with the queue empty. The key step at index 1 must then fail with the prompt's text
  // instead of waiting for an operator.
  TempDir dir;
  write_text(dir.file("s.seq"), "type 1234\nkey 8 5\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--report", dir.file("r.json")});
  ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
  nlohmann::json r = read_json(dir.file("r.json"));
  EXPECT_EQ(r["steps"][1]["message"], "prompt \"Enter IMEI: \" with no type line queued");
}

TEST(FtRun, DeviceThatVanishesMidRunEndsWithStatus3AndAReport) {
  TempDir dir;
  // The simulator is a process of its own here, so the test can kill it while ft goes on running.
  SimProcess sim({"--no-noise"});
  // The long wait leaves ft with nothing to send when the device goes, so the loss has to be
  // noticed during the wait itself and not by a failing write.
  write_text(dir.file("s.seq"), "key 1\nexpect ok\nwait 20s\nkey 1\n");
  ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--device", sim.path(), "--report", dir.file("r.json")},
                  StdIo::pipes());
  // Only after this line is ft past its last exchange; killing the simulator earlier could fail
  // step 1 or 2 instead of the wait.
  ASSERT_TRUE(ft.wait_for("[2/4] line 2  expect ok  ok", 10000)) << ft.out();
  // SIGKILL cannot be caught, so the simulator gets no chance to close down in an orderly way.
  sim.stop(SIGKILL);
  ASSERT_EQ(ft.wait_exit(10000), 3) << ft.out();
  EXPECT_NE(ft.out().find("[3/4] line 3  wait 20s  FAILED  "), std::string::npos) << ft.out();
  nlohmann::json r = read_json(dir.file("r.json"));
  EXPECT_EQ(r["outcome"], "device-lost");
  // The run as a whole is "device-lost", but the step it happened in is reported as plainly
  // "failed".
  EXPECT_EQ(step_outcomes(r), (std::vector<std::string>{"ok", "ok", "failed", "not-run"}));
  EXPECT_NE(r["steps"][2]["message"].get<std::string>().find("has gone away"), std::string::npos)
      << r["steps"][2]["message"];
}

TEST(FtRun, CtrlCEndsTheRunWithTheTerminalAsItWasAndTheReportMarked) {
  TempDir dir;
  // The 30 s wait is longer than the time allowed for the exit below, so the test passes only if
  // the key cuts the wait short.
  write_text(dir.file("s.seq"), "key 1\nwait 30s\nkey 1\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--report", dir.file("r.json")});
  ASSERT_TRUE(run.ft().wait_for("[1/3] line 1  key 1  ok", 10000)) << run.ft().out();
  run.ft().type("\x03");  // the terminal's interrupt character
  // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
  EXPECT_EQ(run.ft().wait_exit(10000), 130) << run.ft().out();
  EXPECT_EQ(run.ft().terminal_settings(), run.ft().initial_settings());
  nlohmann::json r = read_json(dir.file("r.json"));
  EXPECT_EQ(r["outcome"], "interrupted");
  EXPECT_EQ(r["steps"][1]["outcome"], "interrupted");
  EXPECT_EQ(r["steps"][2]["outcome"], "not-run");
}

TEST(FtRun, InvalidSequenceIsRefusedBeforeAnythingIsSent) {
  TempDir dir;
  PtyDevice device;
  write_text(dir.file("s.seq"), "key 1\n# fine so far\nexpect okay\n");
  ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--device", device.slave_path()}, StdIo::pipes());
  EXPECT_EQ(ft.wait_exit(10000), 2);
  EXPECT_EQ(ft.err(), "ft: " + dir.file("s.seq") +
                          ": line 3: expect takes: ok, error CODE, text \"TEXT\", file NAME or no-answer [DURATION]\n");
  // Not even one byte may arrive, which shows that the whole file is checked before its first step
  // runs.
  EXPECT_EQ(device.read_bytes(1, 300), Bytes{});
}

TEST(FtRun, UsageErrorsAndADeviceThatCannotBeOpened) {
  TempDir dir;
  write_text(dir.file("s.seq"), "key 1\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    // Null where only the exit status is checked.
    const char* err;
  };
  // Status 2 stands for a command line or sequence that is refused, status 3 for a device that
  // cannot be opened, the same status as for one lost during a run.
  const Case cases[] = {
      {{"--report", dir.file("r.json")}, 2, "ft: --report, --junit and --simulate N need --run\n"},
      {{"--run"}, 2, "ft: option '--run' needs a file\n"},
      {{"--run", dir.file("absent.seq")}, 2, nullptr},
      {{"--run", dir.file("s.seq"), "--simulate", "2", "--report", dir.file("r.json")}, 2,
       "ft: with several handsets --report must name a directory (end it with '/')\n"},
      {{"--run", dir.file("s.seq"), "--simulate", "0"}, 2, "ft: option '--simulate' takes a count of 1 to 256\n"},
      {{"--run", dir.file("s.seq"), "--simulate", "-bauto"}, 2, "ft: --run takes the handset's rate (-bRATE), not auto\n"},
      {{"--run", dir.file("s.seq"), "--device", dir.file("no-such-device")}, 3, nullptr},
      // A simulated handset's own options are read before any handset starts.
      {{"--run", dir.file("s.seq"), "--simulate", "2", "--simulate-options", "2:--error 06"}, 2,
       "ft: option '--simulate-options' for handset 2: invalid value '06' for --error\n"},
      {{"--run", dir.file("s.seq"), "--simulate", "2", "--simulate-options", "3:--no-noise"}, 2,
       "ft: option '--simulate-options' names handset 3, but --simulate starts 2\n"},
  };
  for (const Case& c : cases) {
    // The first case but one has a single argument, so args[1] is read only when it exists.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    ChildProcess ft(FT_BINARY, c.args, StdIo::pipes());
    EXPECT_EQ(ft.wait_exit(10000), c.status);
    if (c.err != nullptr) {
      EXPECT_NE(ft.err().find(c.err), std::string::npos) << ft.err();
    }
  }
}

TEST(FtRun, ManyHandsetsAtOnceEachWithItsOwnReportAndOneSummary) {
  TempDir dir;
  // The trailing slash makes --report a directory with one file for each handset. The log name is
  // split in the same way, run.log becoming run-pts7.log, while the JUnit file stays a single one
  // with a suite for each handset.
  FtSession run({"--run", kSmoke, "--simulate", "3", "--report", dir.file("reports/"), "--junit", dir.file("j.xml"),
                 "--log", dir.file("run.log")});
  ASSERT_EQ(run.ft().wait_exit(30000), 0) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  EXPECT_NE(out.find("Running on 3 handsets: "), std::string::npos) << out;
  EXPECT_NE(out.find("DEVICE         IMEI               SERIAL           OUTCOME       DURATION  FIRST FAILED STEP\n"),
            std::string::npos)
      << out;
  std::vector<std::string> suites;
  std::vector<JunitCase> cases = read_junit(dir.file("j.xml"), &suites);
  EXPECT_EQ(suites.size(), 3u);

  // Files come from the directory in no fixed order and pts numbers differ between runs, so the
  // identities are collected in sets. Two reports for the same handset would leave a set short of
  // its three members.
  std::set<std::string> imeis, serials;
  int reports = 0;
  std::size_t checking = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("reports"))) {
    SCOPED_TRACE(entry.path().string());
    ++reports;
    nlohmann::json r = read_json(entry.path());
    EXPECT_EQ(r["outcome"], "passed");
    // Summed over the reports, to be compared after the loop with the cases of all suites
    // together.
    checking += checking_steps(r).size();
    std::string device = r["device"];
    // The report and the log are named by the device: /dev/pts/7 -> pts7.
    std::string short_name = "pts" + device.substr(std::string("/dev/pts/").size());
    EXPECT_EQ(entry.path().filename().string(), short_name + ".json");
    // rfind with position 0 finds the text only at the very start, so this is a test of the log's
    // first line.
    EXPECT_EQ(read_text(dir.file("run-" + short_name + ".log")).rfind("# ft 2.24.0 log: device " + device, 0), 0u);
    imeis.insert(r["dut"]["imei"]);
    serials.insert(r["dut"]["serial"]);
    EXPECT_NE(out.find(device), std::string::npos);
  }
  EXPECT_EQ(reports, 3);
  EXPECT_EQ(cases.size(), checking) << "each suite holds its handset's checking steps";
  EXPECT_EQ(imeis, (std::set<std::string>{"35891200000001002", "35891200000002000", "35891200000003008"}));
  EXPECT_EQ(serials, (std::set<std::string>{"SIM-000001", "SIM-000002", "SIM-000003"}));
  for (const std::string& imei : imeis) EXPECT_NE(out.find(imei), std::string::npos) << out;
}

TEST(FtRun, ManyHandsetsWithOneFailingReportTheFailureInTheSummary) {
  TempDir dir;
  // The second argument gives the simulator options to both handsets alike, so both summary rows
  // are expected to say "failed".
  FtSession run({"--run", kSmoke, "--simulate", "2", "--report", dir.file("reports/")}, "--no-noise --error 06=0D");
  ASSERT_EQ(run.ft().wait_exit(30000), 1) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  EXPECT_NE(out.find(": [13/19] line 21  expect ok  FAILED  "), std::string::npos) << out;
  // The summary rows: device, IMEI, serial number, outcome, duration, first failed step.
  int rows = 0;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream row(line);
    std::string device, imei, serial, outcome, seconds, unit;
    if (!(row >> device >> imei >> serial >> outcome >> seconds >> unit) || device.rfind("/dev/pts/", 0) != 0 ||
        device.back() == ':') {
      continue;  // not a row, or a failed step's lines as they came
    }
    ++rows;
    EXPECT_TRUE(imei == "35891200000001002" || imei == "35891200000002000") << line;
    EXPECT_TRUE(serial == "SIM-000001" || serial == "SIM-000002") << line;
    EXPECT_EQ(outcome, "failed");
    // Two decimals and one digit before the point, so a run of 10 s or more would not fit.
    EXPECT_TRUE(shaped(seconds, "9.99")) << line;
    EXPECT_EQ(unit, "s");
    std::string rest;
    // Reading `unit` stops right after the "s", so the rest of the line still begins with the two
    // blanks between the columns.
    std::getline(row, rest);
    EXPECT_EQ(rest, "  line 21: expect ok");
  }
  // Without this count the checks in the loop would pass on an output with no rows at all.
  EXPECT_EQ(rows, 2) << out;
}

// --report PATTERN: the files each pattern makes, '9' standing for any digit
// (the run's start), on one handset and on several, identified or not.
TEST(FtRun, ReportPatternsNameEachHandsetsReport) {
  TempDir dir;
  // This sequence never identifies the handset, so a pattern with {imei} has no IMEI to use and
  // falls back to the device's short name.
  write_text(dir.file("unidentified.seq"), "key 1\nexpect ok\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after --run SEQUENCE --report DIR/PATTERN
    const char* pattern;
    bool identify;
    std::vector<std::string> files;  // in DIR
  };
  // Names are compared index by index, so they stand here in sorted order: "-2.json" comes before
  // ".json" because '-' sorts before '.'. In the last case each '/' and the leading '.' of the
  // serial number become '_', so "../../etc" turns into "_._.._etc" and stays one file name.
  const Case cases[] = {
      {"the IMEI and the run's start", {"--simulate", "2"}, "{imei}-{date}-{time}.json", true,
       {"35891200000001002-9999-99-99-999999.json", "35891200000002000-9999-99-99-999999.json"}},
      {"the serial number, one handset", {"--simulate"}, "line-{serial}.json", true, {"line-SIM-000001.json"}},
      {"no identify: the device's name", {"--simulate", "2"}, "{imei}.json", false, {"pts9.json", "pts9.json"}},
      {"one IMEI on two handsets: kept apart in the order of the devices",
       {"--simulate", "2", "--simulate-options", "2:--imei 3589120000000100"}, "{imei}.json", true,
       {"35891200000001002-2.json", "35891200000001002.json"}},
      {"a serial number that would climb out of the directory",
       {"--simulate", "--simulate-options", "1:--serial ../../etc"}, "{serial}.json", true, {"_._.._etc.json"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, r1, r2 and so on, so that the files of one case are not
    // counted in the next.
    std::string reports = dir.file("r" + std::to_string(++n));  // made by ft
    std::vector<std::string> args = {"--run", c.identify ? kSmoke : dir.file("unidentified.seq"), "--report",
                                     reports + "/" + c.pattern};
    args.insert(args.end(), c.args.begin(), c.args.end());
    FtSession run(args);
    ASSERT_EQ(run.ft().wait_exit(30000), 0) << run.ft().out() << run.ft().err();
    std::vector<std::string> made = directory_entries(reports);
    // Fatal when different, because the loop uses one index for both lists.
    ASSERT_EQ(made.size(), c.files.size()) << ::testing::PrintToString(made);
    for (std::size_t i = 0; i < made.size(); ++i) {
      // A copy, since the shape may be widened: "pts" and ".json" are 8 characters together, so a
      // made name pts12.json of 10 characters gives "pts99.json".
      std::string shape = c.files[i];
      // A pts number has as many digits as it has.
      if (shape == "pts9.json") shape = "pts" + std::string(made[i].size() - 8, '9') + ".json";
      EXPECT_TRUE(shaped(made[i], shape)) << made[i] << " is not " << c.files[i];
      nlohmann::json r = read_json(reports + "/" + made[i]);
      EXPECT_EQ(r["outcome"], "passed");
      // The later handset of two alike takes the number.
      if (made[i] == "35891200000001002-2.json") {
        EXPECT_EQ(r["dut"]["serial"], "SIM-000002");
      }
    }
    // The directory holds the sequence file and one report directory for each case so far, so 2
    // entries after the first case. A file that a name let out of its directory, or a leftover
    // temporary one, would raise the count.
    EXPECT_EQ(directory_entries(dir.path()).size(), 1u + static_cast<std::size_t>(n)) << "nothing beside the reports";
  }
}

// A report whose name a pattern makes and that cannot be written there (a
// directory stands in its place) is said, and the run ends with status 4,
// on one handset as on several; the other handset's report is written.
TEST(FtRun, AReportThatCannotBeWrittenUnderItsPatternNameEndsWithStatus4) {
  TempDir dir;
  // This also creates r itself. A directory under the first handset's report name makes writing
  // that file fail whatever rights the test runs with.
  std::filesystem::create_directories(dir.file("r/SIM-000001.json"));
  for (const char* handsets : {"1", "2"}) {
    SCOPED_TRACE(handsets);
    ChildProcess ft(FT_BINARY, {"--run", kSmoke, "--simulate", handsets, "--report", dir.file("r/{serial}.json")},
                    StdIo::pipes());
    // The steps of this sequence pass, so status 4 comes from the report alone.
    EXPECT_EQ(ft.wait_exit(30000), 4) << ft.err();
    EXPECT_NE(ft.err().find("ft: cannot write the report " + dir.file("r/SIM-000001.json")), std::string::npos)
        << ft.err();
  }
  // Only the run with two handsets has a SIM-000002, so this file shows that the first handset's
  // failed report did not hold back the second's.
  EXPECT_EQ(read_json(dir.file("r/SIM-000002.json"))["outcome"], "passed");
}

// A pattern that would give two handsets one name, or is no pattern at all,
// is refused before anything runs.
TEST(FtRun, ReportPatternsThatCannotNameEachHandsetAreRefused) {
  TempDir dir;
  struct Case {
    std::string pattern;
    const char* err;
  };
  // The first is refused because two handsets started together could get the same date and time,
  // the second for an unknown name in braces, the third for an expansion in the directory part of
  // the path.
  const Case cases[] = {
      {dir.file("r/run-{date}-{time}.json"),
       "with several handsets the name needs {imei}, {serial} or {device}, or --report must name a directory (end it "
       "with '/')\n"},
      {dir.file("r/{imei}-{bogus}.json"), "unknown expansion {bogus} (known: {imei}, {serial}, {device}, {date}, {time})\n"},
      {dir.file("r/{date}/{imei}.json"), "the expansions make the file's name, not a directory's\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ChildProcess ft(FT_BINARY, {"--run", kSmoke, "--simulate", "2", "--report", c.pattern}, StdIo::pipes());
    EXPECT_EQ(ft.wait_exit(10000), 2);
    // The whole error output is compared, so nothing else may be printed beside the one message.
    EXPECT_EQ(ft.err(), "ft: --report " + c.pattern + ": " + c.err);
    // Not even the directory r is created, so the pattern is checked before any output is
    // prepared.
    EXPECT_TRUE(directory_entries(dir.path()).empty()) << "nothing made";
  }
}

// One handset of four made to fail by its own ft-sim options: the others,
// and every option FT_SIM_OPTIONS gives them all, are as before.
TEST(FtRun, OneSimulatedHandsetOfFourWithItsOwnFaultFailsAlone) {
  TempDir dir;
  // The number before the colon picks the handset, counted from 1, so only the third gets the
  // error for command 0x06.
  FtSession run({"--run", kSmoke, "--simulate", "4", "--simulate-options", "3:--error 06=0D", "--report",
                 dir.file("reports/"), "--junit", dir.file("j.xml")});
  ASSERT_EQ(run.ft().wait_exit(30000), 1) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  EXPECT_NE(out.find(": [13/19] line 21  expect ok  FAILED  "), std::string::npos) << out;
  // A handset whose run failed still counts as finished, so it appears in both numbers: 4
  // finished, 1 of them with failures.
  EXPECT_NE(out.find(" steps, 4 finished, 0 running, 1 with failures"), std::string::npos)
      << out;

  std::map<std::string, std::string> outcome_of;  // IMEI -> outcome, from the reports
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("reports"))) {
    nlohmann::json r = read_json(entry.path());
    // Keyed by IMEI because the device names change from run to run. A handset reported twice
    // would overwrite its own entry, and a missing one would leave the map short.
    outcome_of[r["dut"]["imei"]] = r["outcome"];
  }
  EXPECT_EQ(outcome_of, (std::map<std::string, std::string>{{"35891200000001002", "passed"},
                                                            {"35891200000002000", "passed"},
                                                            {"35891200000003008", "failed"},
                                                            {"35891200000004006", "passed"}}));
  // The summary: the third handset failed at line 21, the rest passed.
  std::map<std::string, std::string> summary;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream row(line);
    std::string device, imei, serial, outcome;
    // Four words are enough here because only the outcome is used. As a step line can have four
    // words too, the colon after its device name is what tells it from a summary row.
    if (row >> device >> imei >> serial >> outcome && device.rfind("/dev/pts/", 0) == 0 && device.back() != ':') {
      summary[serial] = outcome;
    }
  }
  EXPECT_EQ(summary, (std::map<std::string, std::string>{{"SIM-000001", "passed"},
                                                         {"SIM-000002", "passed"},
                                                         {"SIM-000003", "failed"},
                                                         {"SIM-000004", "passed"}}))
      << out;
  // The JUnit file: one failure, in the third handset's suite.
  std::vector<std::string> suites;
  std::vector<JunitCase> cases = read_junit(dir.file("j.xml"), &suites);
  EXPECT_EQ(suites.size(), 4u);
  std::vector<std::string> failed;
  for (const JunitCase& c : cases) {
    if (c.failed) failed.push_back(c.name);
  }
  // Comparing with a list of one element checks both the name and that no other suite has a failed
  // case.
  EXPECT_EQ(failed, std::vector<std::string>{"line 21: expect ok"});
}

}  // namespace

namespace {

TEST(FtRun, IdentifyFailsOnAHandsetWithABlankImeiStore) {
  TempDir dir;
  SimProcess sim({"--no-noise"});  // started without --imei, as ft --simulate starts it
  // The identify step is the second line and so steps[1]; it is not the first command step, and
  // the failure must be reported at its own place.
  write_text(dir.file("s.seq"), "key 6\nidentify\nkey K\n");
  ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--device", sim.path(), "--report", dir.file("r.json")},
                  StdIo::pipes());
  ASSERT_EQ(ft.wait_exit(10000), 1) << ft.out();
  nlohmann::json r = read_json(dir.file("r.json"));
  EXPECT_EQ(r["steps"][1]["outcome"], "failed");
  std::string message = r["steps"][1]["message"];
  // Only the start of the message is fixed here; what follows the error code is left open.
  EXPECT_EQ(message.rfind("the IMEI store is blank or unreadable (error 0x1D ", 0), 0u) << message;
  // In the passing run above identify is reported with command 0x24, the reading of the serial
  // number. Here it carries 0x1B, so the step shows the command it failed on.
  EXPECT_EQ(r["steps"][1]["command"]["code"], 0x1B);
  // The identity object is present with all four fields empty, so a reader of the report finds the
  // same keys for a handset that could not be identified.
  EXPECT_EQ(r["dut"], (nlohmann::json{{"imei", ""}, {"imei15", ""}, {"svn", ""}, {"serial", ""}}));
}

}  // namespace
