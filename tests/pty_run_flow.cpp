// The flow of an unattended run as real processes: the cleanup after every
// way a run ends, checked on the wire (the power-off frame went out, or the
// report says why not); groups that pass on a retry and groups that run
// out of them, in the report and the archive; included files, set and
// measured values, the sequence's name.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_session.h"
#include "frames.h"
#include "ft_session.h"
#include "hex_text.h"
#include "report_file.h"
#include "pty_harness.h"
#include "sim_process.h"
#include "test_files.h"

namespace {

nlohmann::json report_of(const std::string& path) { return read_json(path); }

// The archive's record of a handset's runs, as ft --history --json gives it.
nlohmann::json history_of(const std::string& db, const std::string& imei) {
  int status = -1;
  std::string err;
  std::string out = archive_test::run_ft({"--db", db, "--history", imei, "--json"}, &status, &err);
  EXPECT_EQ(status, 0) << err;
  nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out;
  return j;
}

// The power-off frame as ft-sim's traffic log shows one the PC sent.
std::string power_off_logged() { return "< " + hex_text(uplink_frame(0x33)) + "\n"; }

const char kCleanup[] =
    "cleanup\n"
    "  key A I                     # power the handset off\n"
    "end\n";

std::vector<std::string> step_outcomes(const nlohmann::json& report) {
  std::vector<std::string> outcomes;
  for (const nlohmann::json& s : report["steps"]) outcomes.push_back(s["outcome"]);
  return outcomes;
}

// The run ends with a pass, a failed check, an answer that never comes
// right, Ctrl-C or SIGTERM: each time the cleanup powers the handset down.
TEST(FtRunFlow, CleanupRunsAfterEveryWayTheMainStepsEnd) {
  struct Case {
    const char* name;
    std::string main;
    std::string sim;
    int signal;  // sent once the first step has passed; 0: none
    int status;
    std::vector<std::string> outcomes;
  };
  const Case cases[] = {
      {"a pass", "key 1\nexpect ok\n", "", 0, 0, {"ok", "ok", "ok"}},
      {"a failed check", "key 1\nexpect error 0x0D\nkey 1\n", "", 0, 1, {"ok", "failed", "ok", "not-run"}},
      {"answers that never come right (bad checksums)", "timeout 300ms\nkey 1\nexpect ok\n", " --bad-checksum 01", 0,
       1, {"ok", "failed", "ok", "not-run"}},
      {"Ctrl-C", "key 1\nwait 30s\nkey 1\n", "", SIGINT, 130, {"ok", "interrupted", "ok", "not-run"}},
      {"SIGTERM", "key 1\nwait 30s\nkey 1\n", "", SIGTERM, 130, {"ok", "interrupted", "ok", "not-run"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir.file("s.seq"), c.main + kCleanup);
    FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")},
                  "--no-noise --log " + dir.file("sim.log") + c.sim);
    if (c.signal == SIGINT) {
      ASSERT_TRUE(run.ft().wait_for("] line 1  key 1  ok", 10000)) << run.ft().out();
      run.ft().type("\x03");  // the terminal's interrupt character
    } else if (c.signal != 0) {
      ASSERT_TRUE(run.ft().wait_for("] line 1  key 1  ok", 10000)) << run.ft().out();
      kill(run.ft().pid(), c.signal);
    }
    ASSERT_EQ(run.ft().wait_exit(20000), c.status) << run.ft().out();
    std::string out = without_cr(run.ft().out());
    std::string cleanup_line = "line " + std::to_string(std::count(c.main.begin(), c.main.end(), '\n') + 2) +
                               "  key A I  ok  ";
    EXPECT_NE(out.find(cleanup_line), std::string::npos) << out;
    nlohmann::json r = report_of(dir.file("r.json"));
    EXPECT_EQ(step_outcomes(r), c.outcomes);
    EXPECT_EQ(r["cleanup"], (nlohmann::json{{"outcome", "passed"}, {"message", nullptr}}));
    const nlohmann::json* cleanup_step = nullptr;
    for (const nlohmann::json& s : r["steps"]) {
      if (s.value("phase", "") == "cleanup") cleanup_step = &s;
    }
    ASSERT_NE(cleanup_step, nullptr);
    EXPECT_EQ((*cleanup_step)["source"], "key A I");
    EXPECT_EQ((*cleanup_step)["command"]["code"], 0x33);
    EXPECT_NE(read_text(dir.file("sim.log")).find(power_off_logged()), std::string::npos)
        << read_text(dir.file("sim.log"));
  }
}

// Ctrl-C on a run of many handsets reaches each child from the terminal and
// again from the parent: one interrupt, and each handset's cleanup runs.
TEST(FtRunFlow, CtrlCOnManyHandsetsRunsTheCleanupOfEach) {
  TempDir dir;
  write_text(dir.file("s.seq"), std::string("key 1\nwait 30s\n") + kCleanup);
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "2", "--no-db", "--report", dir.file("reports/")},
                "--no-noise --log " + dir.file("sim.log"));
  ASSERT_TRUE(run.ft().wait_for("Running on 2 handsets: 2/", 10000)) << run.ft().out();
  run.ft().type("\x03");
  ASSERT_EQ(run.ft().wait_exit(20000), 130) << run.ft().out();
  int reports = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("reports"))) {
    SCOPED_TRACE(entry.path().string());
    ++reports;
    nlohmann::json r = report_of(entry.path());
    EXPECT_EQ(r["outcome"], "interrupted");
    EXPECT_EQ(r["cleanup"]["outcome"], "passed");
    EXPECT_EQ(step_outcomes(r), (std::vector<std::string>{"ok", "interrupted", "ok"}));
  }
  EXPECT_EQ(reports, 2);
  // Both simulated handsets log to the one file: two power-off frames.
  std::string log = read_text(dir.file("sim.log"));
  std::size_t first = log.find(power_off_logged());
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(power_off_logged(), first + 1), std::string::npos) << log;
}

// On many handsets the parent passes each interrupt on: after the first,
// each handset's cleanup runs whole however long it takes (the first is
// passed on again while a child runs, and never counts as a second); a
// second, to the parent alone or from the terminal, ends every cleanup.
TEST(FtRunFlow, OnManyHandsetsTheFirstInterruptLetsEachCleanupRunAndASecondEndsIt) {
  enum How { TERM_TO_FT, CTRL_C };
  struct Case {
    const char* name;
    const char* cleanup;
    How how;
    int interrupts;
    const char* cleanup_outcome;
    std::vector<std::string> outcomes;
    std::size_t power_offs;
  };
  const Case cases[] = {
      {"one SIGTERM: a slow cleanup runs whole", "  wait 2s\n  key A I\n", TERM_TO_FT, 1, "passed",
       {"ok", "interrupted", "ok", "ok"}, 2},
      {"a second SIGTERM ends each cleanup", "  wait 30s\n  key A I\n", TERM_TO_FT, 2, "interrupted",
       {"ok", "interrupted", "interrupted", "not-run"}, 0},
      {"a second Ctrl-C ends each cleanup", "  wait 30s\n  key A I\n", CTRL_C, 2, "interrupted",
       {"ok", "interrupted", "interrupted", "not-run"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir.file("s.seq"), std::string("key 1\nwait 30s\ncleanup\n") + c.cleanup + "end\n");
    FtSession run({"--run", dir.file("s.seq"), "--simulate", "2", "--no-db", "--report", dir.file("reports/")},
                  "--no-noise --log " + dir.file("sim.log"));
    auto interrupt = [&]() {
      if (c.how == CTRL_C) {
        run.ft().type("\x03");
      } else {
        kill(run.ft().pid(), SIGTERM);
      }
    };
    ASSERT_TRUE(run.ft().wait_for("Running on 2 handsets: 2/", 10000)) << run.ft().out();
    interrupt();
    if (c.interrupts == 2) {
      // Both handsets in their cleanup, and still in it once the first
      // interrupt has been passed on for longer than two apart take.
      const std::string ended = "wait 30s  INTERRUPTED";
      ASSERT_TRUE(run.ft().wait_for(ended, 10000)) << run.ft().out();
      ASSERT_TRUE(run.ft().wait_for_after(run.ft().out().find(ended) + 1, ended, 10000)) << run.ft().out();
      usleep(1500 * 1000);
      ASSERT_EQ(run.ft().wait_exit(100), -1) << run.ft().out();
      interrupt();
    }
    ASSERT_EQ(run.ft().wait_exit(20000), 130) << run.ft().out();
    std::vector<std::string> reports = directory_entries(dir.file("reports"));
    ASSERT_EQ(reports.size(), 2u);
    for (const std::string& name : reports) {
      SCOPED_TRACE(name);
      nlohmann::json r = report_of(dir.file("reports/" + name));
      EXPECT_EQ(r["outcome"], "interrupted");
      EXPECT_EQ(r["cleanup"]["outcome"], std::string(c.cleanup_outcome));
      EXPECT_EQ(step_outcomes(r), c.outcomes);
    }
    EXPECT_EQ(count_of(read_text(dir.file("sim.log")), power_off_logged()), c.power_offs)
        << read_text(dir.file("sim.log"));
  }
}

// A handset that never answers: the step fails at its time-out, and the
// power-off frame still goes out on the line.
TEST(FtRunFlow, CleanupAfterATimeOutSendsThePowerOffFrame) {
  TempDir dir;
  PtyDevice device;
  write_text(dir.file("s.seq"), std::string("timeout 300ms\nkey 1\nexpect ok\n") + kCleanup);
  ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--device", device.slave_path(), "--no-db", "--report",
                              dir.file("r.json")},
                  StdIo::pipes());
  EXPECT_EQ(device.read_bytes(uplink_frame(0x01).size()), uplink_frame(0x01));
  EXPECT_EQ(device.read_bytes(uplink_frame(0x33).size(), 10000), uplink_frame(0x33));
  ASSERT_EQ(ft.wait_exit(10000), 1) << ft.out();
  EXPECT_NE(ft.out().find("        no answer within 300 ms\n"), std::string::npos) << ft.out();
  nlohmann::json r = report_of(dir.file("r.json"));
  EXPECT_EQ(step_outcomes(r), (std::vector<std::string>{"ok", "failed", "ok", "not-run"}));
  EXPECT_EQ(r["cleanup"]["outcome"], "passed");
  EXPECT_EQ(r["first_failed_step"], (nlohmann::json{{"line", 2}, {"source", "key 1"},
                                                    {"message", "no answer within 300 ms"}}));
}

// The device gone: no cleanup can reach it, and the report says so.
TEST(FtRunFlow, ADeviceGoneSkipsTheCleanupAndTheReportSaysSo) {
  TempDir dir;
  SimProcess sim({"--no-noise", "--log", dir.file("sim.log")});
  write_text(dir.file("s.seq"), std::string("key 1\nwait 20s\n") + kCleanup);
  ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--device", sim.path(), "--no-db", "--report",
                              dir.file("r.json")},
                  StdIo::pipes());
  ASSERT_TRUE(ft.wait_for("[1/3] line 1  key 1  ok", 10000)) << ft.out();
  sim.stop(SIGKILL);
  ASSERT_EQ(ft.wait_exit(10000), 3) << ft.out();
  EXPECT_NE(ft.out().find("        cleanup not run: the device has gone away\n"), std::string::npos) << ft.out();
  nlohmann::json r = report_of(dir.file("r.json"));
  EXPECT_EQ(r["outcome"], "device-lost");
  EXPECT_EQ(r["cleanup"], (nlohmann::json{{"outcome", "skipped"},
                                          {"message", "cleanup not run: the device has gone away"}}));
  EXPECT_EQ(step_outcomes(r), (std::vector<std::string>{"ok", "failed", "not-run"}));
  EXPECT_EQ(r["steps"][2]["phase"], "cleanup");
  EXPECT_EQ(read_text(dir.file("sim.log")).find(power_off_logged()), std::string::npos);
}

// A cleanup step that fails fails a run whose main steps passed, as a
// cleanup failure; the cleanup's later steps still run.
TEST(FtRunFlow, AFailingCleanupStepFailsTheRunAsACleanupFailure) {
  TempDir dir;
  write_text(dir.file("s.seq"), "key 1\nexpect ok\ncleanup\n  key 1\n  expect error 0x0D\n  key A I\nend\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json"), "--log",
                 dir.file("run.log")},
                "--no-noise --log " + dir.file("sim.log"));
  ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  EXPECT_NE(out.find("[5/5] line 6  key A I  ok  "), std::string::npos) << out;
  EXPECT_NE(out.find("        cleanup failed: expected error 0x0D (Invalid channel number), got ok\n"),
            std::string::npos)
      << out;
  nlohmann::json r = report_of(dir.file("r.json"));
  EXPECT_EQ(r["outcome"], "failed");
  EXPECT_EQ(r["cleanup"], (nlohmann::json{{"outcome", "failed"},
                                          {"message", "expected error 0x0D (Invalid channel number), got ok"}}));
  EXPECT_EQ(r["first_failed_step"], (nlohmann::json{{"line", 5},
                                                    {"source", "expect error 0x0D"},
                                                    {"message", "expected error 0x0D (Invalid channel number), got ok"},
                                                    {"phase", "cleanup"}}));
  EXPECT_NE(read_text(dir.file("sim.log")).find(power_off_logged()), std::string::npos);
}

// Ctrl-C ends the main steps and the cleanup begins; a second Ctrl-C ends
// the cleanup too, before it has powered the handset off.
TEST(FtRunFlow, ASecondInterruptEndsTheCleanup) {
  TempDir dir;
  write_text(dir.file("s.seq"), "key 1\nwait 30s\ncleanup\n  wait 30s\n  key A I\nend\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")},
                "--no-noise --log " + dir.file("sim.log"));
  ASSERT_TRUE(run.ft().wait_for("[1/4] line 1  key 1  ok", 10000)) << run.ft().out();
  run.ft().type("\x03");
  ASSERT_TRUE(run.ft().wait_for("[2/4] line 2  wait 30s  INTERRUPTED", 10000)) << run.ft().out();
  // A second interrupt is one that comes a second or more after the first.
  usleep(1200 * 1000);
  run.ft().type("\x03");
  ASSERT_EQ(run.ft().wait_exit(10000), 130) << run.ft().out();
  nlohmann::json r = report_of(dir.file("r.json"));
  EXPECT_EQ(r["outcome"], "interrupted");
  EXPECT_EQ(step_outcomes(r), (std::vector<std::string>{"ok", "interrupted", "interrupted", "not-run"}));
  EXPECT_EQ(r["cleanup"]["outcome"], "interrupted");
  EXPECT_EQ(read_text(dir.file("sim.log")).find(power_off_logged()), std::string::npos);
}

// The RF status read fails once (ft-sim --error-once): the group resets
// the handset and passes on its second attempt; the run passes.
TEST(FtRunFlow, AGroupThatFailsOncePassesOnItsSecondAttempt) {
  TempDir dir;
  write_text(dir.file("s.seq"),
             "identify\n"
             "group rf-status retry 2\n"
             "  on-retry\n"
             "    key 0 1                   # back to the main menu: is the handset there\n"
             "  end\n"
             "  key 6 K\n"
             "  expect ok\n"
             "  measure channel \"Channel: {}\" 0..1023\n"
             "end\n"
             "key 0\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--db", dir.file("a.db"), "--report", dir.file("r.json"),
                 "--junit", dir.file("j.xml")},
                "--no-noise --error-once 11=0D");
  ASSERT_EQ(run.ft().wait_exit(20000), 0) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  EXPECT_NE(out.find("[4/6] line 7  expect ok  FAILED  "), std::string::npos) << out;
  EXPECT_NE(out.find("        expected ok, got error 0x0D (Invalid channel number)\n"
                     "        group rf-status: attempt 2 of 3\n"
                     "[2/6] line 4  key 0 1  ok  "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[4/6] line 7  expect ok  ok  "), std::string::npos) << out;
  EXPECT_NE(out.find("retried groups: 1\n"), std::string::npos) << out;

  nlohmann::json r = report_of(dir.file("r.json"));
  EXPECT_EQ(r["outcome"], "passed");
  EXPECT_TRUE(r["first_failed_step"].is_null());
  EXPECT_EQ(r["retried_groups"], 1);
  ASSERT_EQ(r["groups"].size(), 1u);
  const nlohmann::json& g = r["groups"][0];
  EXPECT_EQ(g["name"], "rf-status");
  EXPECT_EQ(g["line"], 2);
  EXPECT_EQ(g["retry"], 2);
  EXPECT_EQ(g["outcome"], "passed");
  EXPECT_EQ(g["attempts"],
            (nlohmann::json{{{"attempt", 1},
                             {"outcome", "failed"},
                             {"failed_step", {{"line", 7}, {"source", "expect ok"}, {"group", "rf-status"},
                                              {"message", "expected ok, got error 0x0D (Invalid channel number)"}}}},
                            {{"attempt", 2}, {"outcome", "passed"}, {"failed_step", nullptr}}}));
  // Every step as it ran, with its group's attempt; the failed one retried.
  std::vector<std::string> ran;
  for (const nlohmann::json& s : r["steps"]) {
    ran.push_back(std::to_string(s["line"].get<int>()) + " " + s["outcome"].get<std::string>() + " " +
                  s.value("group", "-") + " " + std::to_string(s.value("attempt", 0)) + " " + s.value("phase", "-"));
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"1 ok - 0 -", "6 ok rf-status 1 -", "7 retried rf-status 1 -",
                                           "4 ok rf-status 2 on-retry", "6 ok rf-status 2 -", "7 ok rf-status 2 -",
                                           "8 ok rf-status 2 -", "10 ok - 0 -"}));
  // The archive keeps each attempt's measurements: here the second's.
  nlohmann::json h = history_of(dir.file("a.db"), r["dut"]["imei15"]);
  ASSERT_EQ(h["sessions"].size(), 1u);
  EXPECT_EQ(h["sessions"][0]["outcome"], "passed");
  ASSERT_EQ(h["sessions"][0]["measurements"].size(), 1u);
  EXPECT_EQ(h["sessions"][0]["measurements"][0]["name"], "channel");
  EXPECT_EQ(h["sessions"][0]["measurements"][0]["outcome"], "pass");
  // The JUnit file fails nothing: the step that failed was retried.
  std::string junit = read_text(dir.file("j.xml"));
  EXPECT_NE(junit.find("<testsuites tests=\"8\" failures=\"0\" "), std::string::npos) << junit;
}

// The summary of many handsets counts the groups retried on all of them.
TEST(FtRunFlow, TheSummaryCountsTheRetriedGroupsOfEveryHandset) {
  TempDir dir;
  write_text(dir.file("s.seq"), "sequence retry-demo 0.1\ngroup rf retry 1\n  key 6 K\n  expect ok\nend\nkey 0\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "3", "--no-db"}, "--no-noise --error-once 11=0D");
  ASSERT_EQ(run.ft().wait_exit(30000), 0) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  EXPECT_NE(out.find("\nsequence retry-demo 0.1\n\nDEVICE "), std::string::npos) << out;
  EXPECT_NE(out.find("  -\nretried groups: 3\n"), std::string::npos) << out;
}

// A group whose every attempt fails: the run fails at the group, named by
// its last attempt's failed step; each attempt's measurement is archived.
TEST(FtRunFlow, AGroupThatRunsOutOfRetriesFailsTheRun) {
  TempDir dir;
  write_text(dir.file("s.seq"),
             "identify\n"
             "group channel retry 1\n"
             "  key 6 K\n"
             "  measure channel \"Channel: {}\" 2000..2001\n"
             "end\n"
             "key 0\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--db", dir.file("a.db"), "--report", dir.file("r.json")});
  ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  EXPECT_NE(out.find("        group channel: attempt 2 of 2\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("attempt 3"), std::string::npos) << out;
  nlohmann::json r = report_of(dir.file("r.json"));
  EXPECT_EQ(r["outcome"], "failed");
  EXPECT_EQ(r["retried_groups"], 1);
  const nlohmann::json& g = r["groups"][0];
  EXPECT_EQ(g["outcome"], "failed");
  ASSERT_EQ(g["attempts"].size(), 2u);
  EXPECT_EQ(g["attempts"][0]["outcome"], "failed");
  EXPECT_EQ(g["attempts"][1]["outcome"], "failed");
  EXPECT_EQ(r["first_failed_step"], g["attempts"][1]["failed_step"]);
  EXPECT_EQ(r["first_failed_step"]["line"], 4);
  EXPECT_EQ(r["first_failed_step"]["group"], "channel");
  EXPECT_EQ(step_outcomes(r), (std::vector<std::string>{"ok", "ok", "retried", "ok", "failed", "not-run"}));

  nlohmann::json h = history_of(dir.file("a.db"), r["dut"]["imei15"]);
  const nlohmann::json& measured = h["sessions"][0]["measurements"];
  ASSERT_EQ(measured.size(), 2u);
  EXPECT_EQ(measured[0]["outcome"], "fail");
  EXPECT_EQ(measured[1]["outcome"], "fail");
  EXPECT_EQ(h["sessions"][0]["outcome"], "failed");
}

// Shared steps by include, a value set and one measured typed into later
// prompts, and the sequence's own name in the report and the summary.
TEST(FtRunFlow, IncludedStepsVariablesAndTheSequencesName) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("common"));
  write_text(dir.file("common/start.seq"), "identify\nkey 1\nexpect ok\n");
  write_text(dir.file("s.seq"),
             "sequence rf-check 2.1\n"
             "include common/start.seq\n"
             "set channel 62\n"
             "type {channel}\n"
             "key 6 3\n"
             "expect ok\n"
             "key K\n"
             "measure now \"Channel: {}\" 0..1023\n"
             "expect text \"Channel: {now}\"\n"
             "key 0\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "2", "--no-db", "--report", dir.file("reports/")});
  ASSERT_EQ(run.ft().wait_exit(30000), 0) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  EXPECT_NE(out.find("\nsequence rf-check 2.1\n\nDEVICE "), std::string::npos) << out;
  std::vector<std::string> reports;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("reports"))) reports.push_back(entry.path());
  ASSERT_EQ(reports.size(), 2u);
  nlohmann::json r = report_of(reports[0]);
  EXPECT_EQ(r["outcome"], "passed");

  EXPECT_EQ(r["sequence"]["name"], "rf-check");
  EXPECT_EQ(r["sequence"]["version"], "2.1");
  EXPECT_EQ(r["sequence"]["path"], dir.file("s.seq"));
  ASSERT_EQ(r["sequence"]["includes"].size(), 1u);
  EXPECT_EQ(r["sequence"]["includes"][0]["path"], dir.file("common/start.seq"));
  EXPECT_EQ(r["sequence"]["includes"][0]["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(r["steps"][0]["file"], dir.file("common/start.seq"));
  EXPECT_EQ(r["steps"][0]["line"], 1);
  EXPECT_EQ(r["steps"][3].count("file"), 0u);
  EXPECT_EQ(r["steps"][3]["source"], "set channel 62");
  EXPECT_EQ(r["steps"][8]["measurements"][0]["value"], 62.0);
  EXPECT_EQ(r["steps"][9]["outcome"], "ok") << r["steps"][9];

  // On one handset, an included step's line names its file.
  FtSession one({"--run", dir.file("s.seq"), "--simulate", "--no-db"});
  ASSERT_EQ(one.ft().wait_exit(20000), 0) << one.ft().out();
  out = without_cr(one.ft().out());
  EXPECT_NE(out.find("[ 1/11] " + dir.file("common/start.seq") + " line 1  identify  ok  "), std::string::npos) << out;
  EXPECT_NE(out.find("[ 4/11] line 3  set channel 62  ok  "), std::string::npos) << out;
}

// A group in a group: each attempt of the outer group runs the inner one
// anew, with all its attempts, and every attempt of both is reported.
TEST(FtRunFlow, AGroupInAGroupRetriesWithinEachAttemptOfTheOuter) {
  TempDir dir;
  write_text(dir.file("s.seq"),
             "group outer retry 1\n"
             "  key 1\n"
             "  group inner retry 1\n"
             "    key 6 K\n"
             "    expect ok\n"
             "  end\n"
             "end\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")},
                "--no-noise --error 11=0D");
  ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
  nlohmann::json r = report_of(dir.file("r.json"));
  EXPECT_EQ(r["retried_groups"], 2);
  ASSERT_EQ(r["groups"].size(), 2u);
  auto attempts = [](const nlohmann::json& g) {
    std::vector<std::string> a;
    for (const nlohmann::json& x : g["attempts"]) a.push_back(std::to_string(x["attempt"].get<int>()) + " " +
                                                              x["outcome"].get<std::string>());
    return a;
  };
  EXPECT_EQ(attempts(r["groups"][0]), (std::vector<std::string>{"1 failed", "2 failed"}));
  EXPECT_EQ(attempts(r["groups"][1]), (std::vector<std::string>{"1 failed", "2 failed", "1 failed", "2 failed"}));
  EXPECT_EQ(r["groups"][1]["outcome"], "failed");
  EXPECT_EQ(r["first_failed_step"]["line"], 5);
  EXPECT_EQ(r["first_failed_step"]["group"], "inner");
  // key 1, then the inner group's two attempts, twice over; the last
  // failure stands, the others were retried.
  std::vector<std::string> outcomes;
  for (const nlohmann::json& s : r["steps"]) outcomes.push_back(s["outcome"]);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "ok", "retried", "ok", "retried", "ok", "ok", "retried", "ok",
                                                "failed"}));
}

// Errors of the whole sequence, its includes among them, are found before
// anything is sent; a variable a step needs that has not been set yet
// fails that step.
TEST(FtRunFlow, IncludeErrorsAreRefusedBeforeAnythingIsSent) {
  TempDir dir;
  write_text(dir.file("a.seq"), "key 1\ninclude b.seq\n");
  write_text(dir.file("b.seq"), "# b\ninclude a.seq\n");
  write_text(dir.file("c.seq"), "key 1\n\ninclude sub/gone.seq\n");
  struct Case {
    const char* file;
    std::string err;
  };
  const Case cases[] = {
      {"a.seq", "ft: " + dir.file("a.seq") + ": line 2: include b.seq: line 2: include a.seq: an include cycle: " +
                    dir.file("a.seq") + " is being read already\n"},
      {"c.seq", "ft: " + dir.file("c.seq") + ": line 3: include sub/gone.seq: cannot read the sequence " +
                    dir.file("sub/gone.seq") + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    PtyDevice device;
    ChildProcess ft(FT_BINARY, {"--run", dir.file(c.file), "--device", device.slave_path(), "--no-db"},
                    StdIo::pipes());
    EXPECT_EQ(ft.wait_exit(10000), 2);
    EXPECT_EQ(ft.err(), c.err);
    EXPECT_EQ(device.read_bytes(1, 300), Bytes{});
  }
}

TEST(FtRunFlow, AVariableNotSetWhenItsStepRunsFailsThatStep) {
  TempDir dir;
  write_text(dir.file("s.seq"),
             "key 1\nexpect error 0x0D\nkey 6 K\nmeasure ch \"Channel: {}\" 0..1023\n"
             "cleanup\n  type {ch}\nend\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")});
  ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
  nlohmann::json r = report_of(dir.file("r.json"));
  EXPECT_EQ(step_outcomes(r), (std::vector<std::string>{"ok", "failed", "failed", "not-run", "not-run"}));
  EXPECT_EQ(r["steps"][2]["source"], "type {ch}");
  EXPECT_EQ(r["steps"][2]["message"], "{ch} is used before it is set (its set or measure has not run)");
  EXPECT_EQ(r["cleanup"]["outcome"], "failed");
  EXPECT_EQ(r["first_failed_step"]["line"], 2);
}

}  // namespace
