// The operator's steps of an unattended run as real processes: prompt and
// scan asked on the run's terminal (a scanner's line typed as one burst),
// refused at once with no terminal, and answered from --answers FILE.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ft_session.h"
#include "pty_harness.h"
#include "report_file.h"
#include "test_files.h"

namespace {

// Runs the ft program on small sequence files whose steps need an operator, then checks its exit
// status, its screen text and its JSON report. On a terminal, a test waits for each question
// before it types the answer, and at the end compares the terminal's settings with those from the
// start. The last test gives ft no terminal and takes the answers from a file. In kSequence the
// steps build on each other: the scan binds wo and set makes label from it, so WO-004711 gives
// WO-004711-done.
const char kSequence[] =
    "key 1\n"
    "prompt \"Is the display lit?\"\n"
    "scan wo \"WO-[0-9]{6}\"\n"
    "set label {wo}-done\n"
    "expect ok\n";

TEST(FtRunOperator, PromptAndScanAreAskedOnTheTerminalAndTheScanIsBoundAndRecorded) {
  TempDir dir;
  write_text(dir.file("s.seq"), kSequence);
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")});
  ChildProcess& ft = run.ft();
  ASSERT_TRUE(ft.wait_for("Is the display lit?  [Enter: yes, Esc or n: no] ", 20000)) << ft.out();
  ft.type("\r");
  ASSERT_TRUE(ft.wait_for("Scan wo: ")) << ft.out();
  // A scanner types its whole line at once; the first does not match.
  std::size_t at = ft.mark();
  // The mark was taken before these keys go out, so the wait that follows can only be met by
  // output that comes after it, not by the first question still in the buffer.
  ft.type("WO-12\r");
  ASSERT_TRUE(ft.wait_for_after(at, "\"WO-12\" does not match WO-[0-9]{6}\r\nScan wo (try 2): ")) << ft.out();
  ft.type("WO-004711\r");
  ASSERT_EQ(ft.wait_exit(20000), 0) << ft.out();
  std::string out = without_cr(ft.out());
  EXPECT_NE(out.find("Is the display lit?  [Enter: yes, Esc or n: no] yes\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Scan wo (try 2): WO-004711\n"), std::string::npos) << out;
  EXPECT_NE(out.find("line 3  scan wo \"WO-[0-9]{6}\"  ok  "), std::string::npos) << out;
  nlohmann::json r = read_json(dir.file("r.json"));
  EXPECT_EQ(r["outcome"], "passed");
  // tries keeps the refused line as well as the accepted one, in the order they were typed; value
  // holds only the match.
  EXPECT_EQ(r["steps"][2]["scan"], (nlohmann::json{{"name", "wo"}, {"value", "WO-004711"},
                                                    {"tries", {"WO-12", "WO-004711"}}}));
  EXPECT_EQ(r["steps"][1]["checking"], true);
  EXPECT_EQ(r["steps"][1]["command"], nullptr);
  // The terminal is as it was.
  EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
}

TEST(FtRunOperator, EscOrNFailsAPromptAndThreeBadScansFailTheScan) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string sequence;
    std::vector<std::string> waits_and_keys;  // a text to wait for, then keys, in pairs
    std::string message;
  };
  // The pattern has to match the whole line: 12345 holds four digits in a row and is still
  // refused. The third refusal ends the step without a fourth question. Esc cancels a scan even
  // after some characters have been typed.
  const Case cases[] = {
      {"Esc", "prompt \"Lit?\"\n", {"[Enter: yes, Esc or n: no] ", "\x1b"}, "the operator answered no to \"Lit?\""},
      {"n", "prompt \"Lit?\"\n", {"[Enter: yes, Esc or n: no] ", "n"}, "the operator answered no to \"Lit?\""},
      {"a cursor key is no answer", "prompt \"Lit?\"\n", {"[Enter: yes, Esc or n: no] ", "\x1b[A\x1b[Bn"},
       "the operator answered no to \"Lit?\""},
      {"three bad scans", "scan sn \"[0-9]{4}\"\n",
       {"Scan sn: ", "12\r", "Scan sn (try 2): ", "abcd\r", "Scan sn (try 3): ", "12345\r"},
       "scan sn: no line matched \"[0-9]{4}\" in 3 tries"},
      {"a scan cancelled", "scan sn \"[0-9]{4}\"\n", {"Scan sn: ", "12\x1b"}, "scan sn: the operator cancelled it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir.file("s.seq"), c.sequence);
    FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")});
    // The first wait searches from the start of the output. Each later one searches from a mark
    // set just before the previous keys, so an old question cannot satisfy it.
    std::size_t at = 0;
    for (std::size_t k = 0; k + 1 < c.waits_and_keys.size(); k += 2) {
      ASSERT_TRUE(run.ft().wait_for_after(at, c.waits_and_keys[k], 20000)) << run.ft().out();
      at = run.ft().mark();
      run.ft().type(c.waits_and_keys[k + 1]);
    }
    ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
    nlohmann::json r = read_json(dir.file("r.json"));
    EXPECT_EQ(r["outcome"], "failed");
    EXPECT_EQ(r["first_failed_step"]["message"], c.message);
    EXPECT_EQ(run.ft().terminal_settings(), run.ft().initial_settings());
  }
}

TEST(FtRunOperator, CtrlCAtAPromptInterruptsTheRun) {
  TempDir dir;
  write_text(dir.file("s.seq"), "prompt \"Lit?\"\ncleanup\nkey 1\nend\n");
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")});
  ASSERT_TRUE(run.ft().wait_for("Lit?  [Enter: yes, Esc or n: no] ", 20000)) << run.ft().out();
  run.ft().type("\x03");
  // 130 is the shell's convention for an end by Ctrl-C: 128 plus 2, the number of SIGINT.
  ASSERT_EQ(run.ft().wait_exit(20000), 130) << run.ft().out();
  nlohmann::json r = read_json(dir.file("r.json"));
  EXPECT_EQ(r["outcome"], "interrupted");
  EXPECT_EQ(r["steps"][0]["outcome"], "interrupted");
  EXPECT_EQ(r["cleanup"]["outcome"], "passed");  // the cleanup runs after an interrupt, as after any step
  EXPECT_EQ(run.ft().terminal_settings(), run.ft().initial_settings());
}

TEST(FtRunOperator, WithoutATerminalTheStepsFailAtOnceUnlessTheAnswersAreGiven) {
  TempDir dir;
  write_text(dir.file("s.seq"), kSequence);
  {
    ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")},
                    StdIo::no_input());
    // A question that cannot be asked is a failed step with status 1, and the message tells the
    // user which option would supply the answer.
    ASSERT_EQ(ft.wait_exit(20000), 1) << ft.out() << ft.err();
    nlohmann::json r = read_json(dir.file("r.json"));
    EXPECT_EQ(r["first_failed_step"]["message"],
              "prompt \"Is the display lit?\": no operator to answer: the run is not on a terminal (give the answers "
              "with --answers FILE)");
  }
  struct Case {
    const char* name;
    std::string answers;
    int status;
    std::string message;  // of the first failed step; "" for a pass
    std::string label;
  };
  // Each try at a scan takes one answer. In "a retry", WO-1 does not match and WO-000002 is taken
  // as the second try. In "too few", pass and WO-1 are the 2 taken, and the second try finds
  // nothing left. Answers are counted from 1 in messages.
  const Case cases[] = {
      {"in order", "pass\nWO-000001\n", 0, "", "WO-000001-done"},
      {"a retry, the last line without its newline", "pass\nWO-1\nWO-000002", 0, "", "WO-000002-done"},
      {"fail", "fail\n", 1, "the operator answered no to \"Is the display lit?\"", ""},
      {"neither", "yes\n", 1, "prompt \"Is the display lit?\": answer 1 of ANSWERS (\"yes\") is neither pass nor fail", ""},
      {"too few", "pass\nWO-1\n", 1, "scan wo: no answer left in ANSWERS (2 taken)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir.file("answers.txt"), c.answers);
    write_text(dir.file("s.seq"), std::string(kSequence) + "type {label}\n");
    ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json"),
                                "--answers", dir.file("answers.txt")},
                    StdIo::no_input());
    ASSERT_EQ(ft.wait_exit(20000), c.status) << ft.out() << ft.err();
    nlohmann::json r = read_json(dir.file("r.json"));
    std::string message = c.message;
    // The table cannot know the temporary path, so it writes ANSWERS (7 characters) in its place.
    // Each search starts again from the front, so the loop ends only if the path itself does not
    // hold that word.
    for (std::size_t at = message.find("ANSWERS"); at != std::string::npos; at = message.find("ANSWERS"))
      message.replace(at, 7, dir.file("answers.txt"));
    if (c.status == 0) {
      EXPECT_EQ(r["first_failed_step"], nullptr);
      // The first 9 characters of the label are the scanned value: WO- and six digits, so
      // WO-000001-done gives WO-000001.
      EXPECT_EQ(r["steps"][2]["scan"]["value"], c.label.substr(0, 9));
    } else {
      EXPECT_EQ(r["first_failed_step"]["message"], message);
    }
  }
  ChildProcess missing(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "--no-db", "--answers", dir.file("none")},
                       StdIo::no_input());
  // An answers file that cannot be read ends ft with status 2, which sets it apart from the 1 of a
  // failed step.
  EXPECT_EQ(missing.wait_exit(20000), 2);
  EXPECT_EQ(missing.err(), "ft: cannot read the answers " + dir.file("none") + ": No such file or directory\n");
}

}  // namespace
