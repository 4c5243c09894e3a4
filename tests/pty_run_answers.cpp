// What a run waits for and what it records of the answers, as real
// processes: a command the handset does not answer (power off) is awaited by
// no step, `expect no-answer` passes on silence and fails on whatever comes,
// an expect with no command before it says so, the report gives a command's
// name and the decoded answer beside what the screen showed, and an error
// line comes after the step lines on a terminal that shows both.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frames.h"
#include "ft_session.h"
#include "hex_text.h"
#include "pty_harness.h"
#include "report_file.h"
#include "test_files.h"

namespace {

const char kPowerOffDescription[] =
    "Power off handset\nThe handset power is being held by an external signal eg. power key or DTR";

// A sequence that ends in power off passes on four handsets: the power-off
// frame goes out on each, no step waits for its answer, and the silence
// after it is checked.
TEST(FtRunAnswers, ASequenceThatEndsInPowerOffPassesOnFourHandsets) {
  TempDir dir;
  // From the RF menu, as the operator would: back to the main menu, the
  // miscellaneous menu, power off.
  write_text(dir.file("s.seq"), "timeout 30s\nidentify\nkey 6\nkey 0 A I\nexpect no-answer 500ms\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "4", "--no-db", "--report", dir.file("reports/"), "--junit",
                 dir.file("j.xml")},
                "--no-noise --log " + dir.file("sim.log"));
  ASSERT_EQ(run.ft().wait_exit(30000), 0) << run.ft().out();
  // The four simulated handsets log to the one file: the exact frame, four times.
  EXPECT_EQ(count_of(read_text(dir.file("sim.log")), "< " + hex_text(uplink_frame(0x33)) + "\n"), 4u)
      << read_text(dir.file("sim.log"));
  std::vector<std::string> reports = directory_entries(dir.file("reports"));
  ASSERT_EQ(reports.size(), 4u);
  for (const std::string& name : reports) {
    SCOPED_TRACE(name);
    nlohmann::json r = read_json(dir.file("reports/" + name));
    EXPECT_EQ(r["outcome"], "passed");
    const nlohmann::json& off = r["steps"][3];
    EXPECT_EQ(off["source"], "key 0 A I");
    EXPECT_EQ(off["outcome"], "ok");
    EXPECT_EQ(off["command"], (nlohmann::json{{"code", 0x33},
                                              {"name", "Power off handset"},
                                              {"description", kPowerOffDescription}}));
    EXPECT_EQ(off["error"], nullptr);
    EXPECT_EQ(off["answer"], "");
    // Not the 30 s time-out: nothing was awaited.
    EXPECT_LT(off["duration_s"].get<double>(), 30.0);
    EXPECT_EQ(r["steps"][4]["source"], "expect no-answer 500ms");
    EXPECT_EQ(r["steps"][4]["outcome"], "ok");
    EXPECT_EQ(r["steps"][4]["checking"], true);
  }
  EXPECT_NE(read_text(dir.file("j.xml")).find("<testsuites tests=\"16\" failures=\"0\" errors=\"0\""),
            std::string::npos)
      << read_text(dir.file("j.xml"));
}

// Whatever comes while `expect no-answer` listens fails it at once, named:
// an answer to a command, an answer with its error, bytes that are no
// answer; without a duration it listens for the time-out in force.
TEST(FtRunAnswers, ExpectNoAnswerFailsOnWhateverComesAndNamesIt) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string sequence;
    Bytes sent;  // written by the handset after it answered key 1; empty: a simulated handset
    std::string line;
    std::string message;
  };
  Bytes bad_checksum = downlink_frame(0x01);
  bad_checksum.back() ^= 0xFF;
  const Case cases[] = {
      {"the keypad test's first key", "key 7 2\nexpect no-answer 5s\n", {}, "[2/2] line 2  expect no-answer 5s  FAILED  ",
       "expected no answer within 5 s, got the answer 0x14 (Keypad test)"},
      {"the time-out in force", "timeout 3s\nkey 7 2\nexpect no-answer\n", {}, "[3/3] line 3  expect no-answer  FAILED  ",
       "expected no answer within 3 s, got the answer 0x14 (Keypad test)"},
      {"an answer with an error", "key 1\nexpect no-answer 10s\n", downlink_frame(0x30, {}, 0x0D),
       "[2/2] line 2  expect no-answer 10s  FAILED  ",
       "expected no answer within 10 s, got the answer 0x30 (Read microcontroller build information) with error 0x0D "
       "(Invalid channel number)"},
      {"a frame with a bad checksum", "key 1\nexpect no-answer 10s\n", bad_checksum,
       "[2/2] line 2  expect no-answer 10s  FAILED  ", "expected no answer within 10 s, got bytes that are no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir.file("s.seq"), c.sequence);
    std::string out;
    nlohmann::json r;
    if (c.sent.empty()) {
      FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")});
      ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
      out = without_cr(run.ft().out());
    } else {
      PtyDevice device;
      ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--device", device.slave_path(), "--no-db", "--report",
                                  dir.file("r.json")},
                      StdIo::pipes());
      ASSERT_EQ(device.read_bytes(uplink_frame(0x01).size()), uplink_frame(0x01));
      device.write_bytes(downlink_frame(0x01));
      ASSERT_TRUE(ft.wait_for("[1/2] line 1  key 1  ok", 10000)) << ft.out();
      device.write_bytes(c.sent);
      ASSERT_EQ(ft.wait_exit(20000), 1) << ft.out();
      out = ft.out();
    }
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_NE(out.find(" s\n        " + c.message), std::string::npos) << out;
    r = read_json(dir.file("r.json"));
    std::string message = r["first_failed_step"]["message"];
    EXPECT_EQ(message.substr(0, c.message.size()), c.message);
  }
}

// A check with no command before it says that none was sent; one after a
// command the handset does not answer says so.
TEST(FtRunAnswers, AnExpectWithNoCommandBeforeItSaysNoneWasSent) {
  TempDir dir;
  struct Case {
    const char* sequence;
    const char* message;
  };
  const Case cases[] = {
      {"expect ok\n", "expected ok, but no command was sent before it"},
      {"key 6\nexpect error 0x0D\n", "expected error 0x0D (Invalid channel number), but no command was sent before it"},
      {"key 6\nexpect text \"Command OK\"\n", "expected the text \"Command OK\", but no command was sent before it"},
      {"key A I\nexpect ok\n", "expected ok, got no answer: the handset does not answer 0x33 (Power off handset)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence);
    write_text(dir.file("s.seq"), c.sequence);
    FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")});
    ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
    EXPECT_NE(without_cr(run.ft().out()).find(std::string(" s\n        ") + c.message + "\n"), std::string::npos)
        << run.ft().out();
    EXPECT_EQ(read_json(dir.file("r.json"))["first_failed_step"]["message"], c.message);
  }
}

// The report's answer is the decoded text of each block; the blocks as the
// screen showed them are kept beside it.
TEST(FtRunAnswers, TheReportGivesTheDecodedAnswerBesideTheScreensBlocks) {
  TempDir dir;
  write_text(dir.file("s.seq"), "key 1 1\nexpect ok\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")});
  ASSERT_EQ(run.ft().wait_exit(20000), 0) << run.ft().out();
  nlohmann::json r = read_json(dir.file("r.json"));
  const nlohmann::json& key = r["steps"][0];
  EXPECT_EQ(key["answer"], "COMMAND: Verify handset present\nCommand OK\nCOMMAND: Verify handset present\nCommand OK\n");
  EXPECT_EQ(key["screen"],
            "\n-- Downlink --       \nCOMMAND: Verify handset present\nCommand OK\n\n"
            "\n-- Downlink --       \nCOMMAND: Verify handset present\nCommand OK\n\n");
  EXPECT_EQ(key["command"], (nlohmann::json{{"code", 0x01},
                                            {"name", "Verify handset present"},
                                            {"description", "Verify handset present"}}));
  EXPECT_EQ(r["steps"][1]["answer"], key["answer"]);
}

// On a terminal that shows standard output and standard error as one, an
// error line of the run comes after the step lines written before it.
TEST(FtRunAnswers, AnErrorLineComesAfterTheStepLinesOnOneTerminal) {
  TempDir dir;
  write_text(dir.file("s.seq"), "key 1\nexpect ok\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("absent/r.json")});
  ASSERT_EQ(run.ft().wait_exit(20000), 4) << run.ft().out();
  std::string screen = without_cr(run.ft().out());
  const std::string last_step = "[2/2] line 2  expect ok  ok  ";
  const std::string error = "ft: cannot write the report " + dir.file("absent/r.json") + ": No such file or directory\n";
  std::size_t step_at = screen.find(last_step);
  ASSERT_NE(step_at, std::string::npos) << screen;
  std::size_t line_end = screen.find('\n', step_at);
  ASSERT_NE(line_end, std::string::npos) << screen;
  EXPECT_EQ(screen.substr(line_end + 1, error.size()), error) << screen;
}

}  // namespace
