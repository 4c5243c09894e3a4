// The steps of an unattended run (ft --run) as real processes: a save or a
// load that fails fails its step, an answer is taken only for the command
// it answers, the sequence file's limits, the expansions, and the texts of
// a sequence as the step lines show them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frames.h"
#include "ft_session.h"
#include "pty_harness.h"
#include "test_files.h"

namespace {

// Runs the ft binary as a child process on short sequences and judges it from outside: by exit
// status, step lines, error output and JSON report. A test starts ft against the simulated handset
// or against a pty whose handset end the test plays, waits for the exit and only then reads the
// results. Exit status 0 is a run that passed, 1 a run with a failed step, 2 a sequence refused
// before it ran. report_of parses without exceptions, so a broken report fails the test with its
// text printed and a discarded value goes back to the caller.
nlohmann::json report_of(const std::string& path) {
  std::string text = read_text(path);
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << path << ":\n" << text;
  return j;
}

TEST(FtRunSteps, ASaveOrLoadThatFailsOrIsRefusedFailsItsStepWithTheConsolesMessage) {
  TempDir dir;
  // The message expected for this file names 'garbage', so the reader passes over the line that
  // starts with an exclamation mark and stops at the second one.
  write_text(dir.file("bad-batt.txt"), "! a battery file that is not one\ngarbage\n");
  // Key 2 brings its data in two halves meant for one file. When the first half cannot be saved
  // there is no file for the second, so a failed save carries this message after its own, joined
  // by a semicolon.
  const std::string no_half = "No calibration file from the first half of this download: second half not saved";
  const std::string too_long(120, 'x');
  struct Case {
    const char* name;
    std::string sequence;
    std::string step_line;  // the failed step's line as shown
    std::string message;
  };
  // The type line stands before the key that asks for the file name. The failure belongs to the
  // key's step, not to the type step: in the first case typing the name passes and key 2, step 4
  // of 5, fails.
  const Case cases[] = {
      {"save into a directory that is not there", "identify\nkey 8\ntype " + dir.file("nonexist/cal.txt") + "\nkey 2\nexpect ok\n",
       "[4/5] line 4  key 2  FAILED  ",
       "Could not open " + dir.file("nonexist/cal.txt") + " (No such file or directory); " + no_half},
      {"a name too long to save", "key 8\ntype " + too_long + "\nkey 2\nexpect ok\n", "[3/4] line 3  key 2  FAILED  ",
       "File name too long (at most 99 characters); " + no_half},
      {"load of a file that is not there", "key 8\ntype " + dir.file("absent.txt") + "\nkey 3\n",
       "[3/3] line 3  key 3  FAILED  ", "Could not open " + dir.file("absent.txt") + " (No such file or directory)"},
      {"load of a file that does not read", "key 8\ntype " + dir.file("bad-batt.txt") + "\nkey B\n",
       "[3/3] line 3  key B  FAILED  ", "Expecting 'Radio' found 'garbage'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir.file("s.seq"), c.sequence);
    FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")});
    ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
    std::string out = without_cr(run.ft().out());
    EXPECT_NE(out.find(c.step_line), std::string::npos) << out;
    // The step's duration differs from run to run, so the search starts at its unit. The message
    // must follow on the very next line, indented by eight spaces.
    EXPECT_NE(out.find(" s\n        " + c.message + "\n"), std::string::npos) << out;
    nlohmann::json r = report_of(dir.file("r.json"));
    EXPECT_EQ(r["outcome"], "failed");
    EXPECT_EQ(r["first_failed_step"]["message"], c.message);
    EXPECT_EQ(r["steps"][r["first_failed_step"]["line"].get<int>() - 1]["outcome"], "failed");
  }
}

// The handset answers the first command after its time-out, then refuses
// the second: the late answer is shown as late and answers nothing since.
TEST(FtRunSteps, ALateAnswerIsShownAsLateAndNeverTakenForALaterCommand) {
  TempDir dir;
  PtyDevice device;
  // The short time-out makes key 1 fail quickly, and continue-on-fail lets the run go on to key 8
  // D. The second time-out is longer so that the test has time to send both answers before that
  // step's time is up.
  write_text(dir.file("s.seq"), "timeout 300ms\ncontinue-on-fail\nkey 1\ntimeout 5s\nkey 8 D\nexpect ok\n");
  ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--device", device.slave_path(), "--no-db", "--report",
                              dir.file("r.json"), "--log", dir.file("run.log")},
                  StdIo::pipes());
  // The frame is read but left unanswered, which is what lets the 300 ms pass.
  EXPECT_EQ(device.read_bytes(uplink_frame(0x01).size()), uplink_frame(0x01));
  // The read microcontroller build information command goes out once the
  // verify command's time is up.
  EXPECT_EQ(device.read_bytes(uplink_frame(0x30).size(), 10000), uplink_frame(0x30));
  Bytes answers = downlink_frame(0x01);
  Bytes refusal = downlink_frame(0x30, {}, 0x0D);
  // Both frames go out in one write with the late one first, so ft meets the answer to 0x01 while
  // it is waiting for the answer to 0x30.
  answers.insert(answers.end(), refusal.begin(), refusal.end());
  device.write_bytes(answers);
  ASSERT_EQ(ft.wait_exit(10000), 1) << ft.out();
  const std::string late =
      "late answer 0x01 (Verify handset present) to a command whose time-out had passed: not taken";
  EXPECT_NE(ft.out().find("[3/6] line 3  key 1  FAILED  "), std::string::npos) << ft.out();
  EXPECT_NE(ft.out().find("        no answer within 300 ms\n"), std::string::npos) << ft.out();
  // A refusal is still an answer, so the key step passes. The expect step after it is the one that
  // judges the error code and fails.
  EXPECT_NE(ft.out().find("[5/6] line 5  key 8 D  ok  "), std::string::npos) << ft.out();
  EXPECT_NE(ft.out().find(" s\n        " + late + "\n[6/6] line 6  expect ok  FAILED  "), std::string::npos)
      << ft.out();
  EXPECT_NE(ft.out().find("        expected ok, got error 0x0D (Invalid channel number)\n"), std::string::npos)
      << ft.out();

  nlohmann::json r = report_of(dir.file("r.json"));
  EXPECT_EQ(r["outcome"], "failed");
  // Index 4 is the fifth step, key 8 D.
  const nlohmann::json& build_info = r["steps"][4];
  EXPECT_EQ(build_info["command"]["code"], 0x30);
  EXPECT_EQ(build_info["error"], (nlohmann::json{{"code", 0x0D}, {"text", "Invalid channel number"}}));
  EXPECT_EQ(build_info["answer"].get<std::string>().find("Verify handset present"), std::string::npos)
      << "the late answer is not the step's";
  EXPECT_EQ(r["steps"][5]["message"], "expected ok, got error 0x0D (Invalid channel number)");
  EXPECT_NE(read_text(dir.file("run.log")).find(" late \"" + late + "\"\n"), std::string::npos)
      << read_text(dir.file("run.log"));
}

TEST(FtRunSteps, ASequenceThatIsNoRegularFileOrOver1MiBIsRefusedBeforeAnythingIsSent) {
  TempDir dir;
  // Opening a fifo for reading normally blocks until a writer comes, and none does here. If ft
  // waited for one, the limited wait for its exit below would fail the test.
  ASSERT_EQ(mkfifo(dir.file("fifo.seq").c_str(), 0600), 0);
  const std::string padding(1024 * 1024 - 6, '#');  // with "key 1\n": 1 MiB exactly
  write_text(dir.file("1mib.seq"), "key 1\n" + padding);
  // The added newline makes the file 1048577 bytes, one more than the limit, so this file and the
  // one above pin the limit from both sides.
  write_text(dir.file("over.seq"), "key 1\n" + padding + "\n");
  struct Case {
    std::string path;
    std::string err;
  };
  const Case cases[] = {
      {"/dev/zero", "ft: the sequence /dev/zero is not a regular file\n"},
      {dir.file("fifo.seq"), "ft: the sequence " + dir.file("fifo.seq") + " is not a regular file\n"},
      {dir.path(), "ft: the sequence " + dir.path() + " is not a regular file\n"},
      {dir.file("over.seq"), "ft: the sequence " + dir.file("over.seq") + " is larger than 1 MiB (1048576 bytes)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PtyDevice device;
    ChildProcess ft(FT_BINARY, {"--run", c.path, "--device", device.slave_path(), "--no-db"}, StdIo::pipes());
    EXPECT_EQ(ft.wait_exit(10000), 2);
    EXPECT_EQ(ft.err(), c.err);
    // An empty result means that no byte reached the device within 300 ms: the refusal came before
    // any command.
    EXPECT_EQ(device.read_bytes(1, 300), Bytes{});
  }
  FtSession run({"--run", dir.file("1mib.seq"), "--simulate", "--no-db"});
  EXPECT_EQ(run.ft().wait_exit(20000), 0) << "1 MiB is taken: " << run.ft().out();
}

// A flood of answers: the answers a check looks at are kept to 64 KiB and
// the rest counted (the wait lets every copy come).
TEST(FtRunSteps, TheAnswersOfOneStepAreKeptTo64KiBAndTheRestCounted) {
  TempDir dir;
  // The expect step looks at what has arrived by then, so the wait between it and the key has to
  // outlast the flood.
  write_text(dir.file("s.seq"), "key 8 F\nwait " + std::to_string(scaled(1000)) +
                                    "ms\nexpect text \"Init flash calibration data\"\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")},
                "--no-noise --flood 49=1500");
  ASSERT_EQ(run.ft().wait_exit(20000), 0) << run.ft().out();
  const std::string serial_init = "\n-- Downlink --       \nCOMMAND: Init flash calibration data\nCommand OK\n\n";
  const std::string api_init = "\n-- Downlink --       \nCOMMAND: Initialize flash API data\nCommand OK\n\n";
  // The expect step is the third, and its screen field holds the answers it looked at.
  std::string answer = report_of(dir.file("r.json"))["steps"][2]["screen"];
  // Each answer's heading also begins with a newline and two dashes. Searching from the end finds
  // the closing note about the dropped bytes instead of a heading.
  std::size_t marker = answer.rfind("\n-- ");
  ASSERT_NE(marker, std::string::npos) << answer.substr(answer.size() - 200);
  std::string kept = answer.substr(0, marker + 1);
  EXPECT_LE(kept.size(), 64u * 1024);
  EXPECT_EQ(kept.substr(0, serial_init.size()), serial_init);
  // Everything sent less everything kept. One serial_init is 72 bytes and api_init is 70, so 1500
  // copies and the one api_init make 108070 bytes; with at most 65536 kept, the note reports at
  // least 42534.
  std::size_t dropped = 1500 * serial_init.size() + api_init.size() - kept.size();
  EXPECT_EQ(answer.substr(marker + 1), "-- " + std::to_string(dropped) + " more bytes of answers not kept --\n");
}

TEST(FtRunSteps, DateAndTimeAreTheRunsStartAndTheHandsetBeforeIdentifyIsAnError) {
  TempDir dir;
  // A save named with the time, checked over a second later.
  write_text(dir.file("s.seq"), "key 8\ntype " + dir.file("cal-{date}-{time}.txt") + "\nkey 2\nwait 1100ms\nexpect file " +
                                    dir.file("cal-{date}-{time}.txt") + "\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")});
  ASSERT_EQ(run.ft().wait_exit(20000), 0) << run.ft().out();
  std::string start = report_of(dir.file("r.json"))["start"];  // 2026-12-24T19:40:00.123Z
  // Takes the date as it stands and the time without colons or fraction: 19:40:00.123 becomes
  // 194000. The wait of 1100 ms moves the clock into another second, so a name expanded afresh at
  // the expect step would differ from the saved one.
  std::string stamp = start.substr(0, 10) + "-" + start.substr(11, 2) + start.substr(14, 2) + start.substr(17, 2);
  EXPECT_TRUE(std::filesystem::exists(dir.file("cal-" + stamp + ".txt"))) << start;

  struct Case {
    const char* sequence;
    const char* step_line;
    const char* message;
  };
  // In the second case identify does appear, but after the step that needs the serial number. What
  // counts is what has been read when the step runs.
  const Case cases[] = {
      {"key 8\ntype cal-{imei}.txt\nkey 2\n", "[2/3] line 2  type cal-{imei}.txt  FAILED  ",
       "{imei} is not known before identify has read it"},
      {"key 8\ntype cal.txt\nkey 2\nexpect file {serial}.txt\nidentify\n",
       "[4/5] line 4  expect file {serial}.txt  FAILED  ", "{serial} is not known before identify has read it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence);
    TempDir cwd;
    write_text(cwd.file("s.seq"), c.sequence);
    // These sequences use relative file names, so ft has to start inside the temporary directory.
    // The exec puts ft in the shell's place as the child being waited for.
    ChildProcess ft("/bin/sh", {"-c", "cd " + cwd.path() + " && exec " + FT_BINARY + " --run s.seq --simulate --no-db"},
                    StdIo::pipes());
    ASSERT_EQ(ft.wait_exit(20000), 1) << ft.out();
    EXPECT_NE(ft.out().find(std::string(c.step_line)), std::string::npos) << ft.out();
    EXPECT_NE(ft.out().find(std::string(" s\n        ") + c.message + "\n"), std::string::npos) << ft.out();
    // This is the name that would result if an unknown {imei} were expanded to nothing.
    EXPECT_FALSE(std::filesystem::exists(cwd.file("cal-.txt")));
  }
}

TEST(FtRunSteps, TheTextsOfASequenceAreShownWhole) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string sequence;
    int status;
    std::string out;  // "" for none to look for
    std::string err;
  };
  // The NUL case gives its length, because a string built from the bare literal would end at the
  // NUL. "type a" fills six columns, which puts the NUL in column 7.
  const Case cases[] = {
      {"a time-out of an hour", "timeout 1h\nkey 1\nexpect ok\n", 0, "[1/3] line 1  timeout 1h  ok  ", ""},
      {"a NUL byte", std::string("key 1\ntype a\0b\n", 14), 2, "",
       "ft: " + dir.file("s.seq") + ": line 2: the line holds a NUL byte (column 7)\n"},
      {"control bytes in a step", "key 1\nexpect text \"\x1b[2J\x07\"\n", 1,
       "[2/2] line 2  expect text \"\\x1b[2J\\x07\"  FAILED  ", ""},
      {"control bytes in a refused line", "key 1\nfr\x1bob\n", 2, "",
       "ft: " + dir.file("s.seq") + ": line 2: unknown step \"fr\\x1bob\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir.file("s.seq"), c.sequence);
    ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "--no-db"}, StdIo::pipes());
    EXPECT_EQ(ft.wait_exit(20000), c.status) << ft.out() << ft.err();
    // Compared whole, so the cases with an empty err also require that ft wrote nothing to its
    // error output.
    EXPECT_EQ(ft.err(), c.err);
    if (!c.out.empty()) {
      EXPECT_NE(ft.out().find(c.out), std::string::npos) << ft.out();
    }
    // The length of 3 keeps the NUL in the set searched for. No raw control byte may reach the
    // output, whichever way the case ends.
    EXPECT_EQ(ft.out().find_first_of(std::string("\x1b\x07\0", 3)), std::string::npos) << ft.out();
  }
}

}  // namespace
