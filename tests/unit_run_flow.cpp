// The sequence reader's blocks: groups, on-retry and cleanup as phases and
// ranges of steps, included files and their chain of errors, set and the
// names that may be expanded, the sequence line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sequence.h"
#include "test_files.h"

namespace {

// Each step as "line phase group": "3 main rf", "5 on-retry rf", "9 cleanup -".
std::vector<std::string> layout(const Sequence& s) {
  // One row for each step, in the order the reader stored them, so comparing the whole vector
  // checks order and count as well as the fields.
  std::vector<std::string> rows;
  for (const Step& step : s.steps) {
    // A phase that is neither Main nor OnRetry is shown as cleanup, so a phase added to StepPhase
    // needs its own arm here.
    const char* phase = step.phase == StepPhase::Main ? "main" : step.phase == StepPhase::OnRetry ? "on-retry" : "cleanup";
    // A negative group marks a step at the top level. The test has to come before the cast: -1 as
    // a std::size_t would be a huge index into s.groups.
    std::string group = step.group < 0 ? "-" : s.groups[static_cast<std::size_t>(step.group)].name;
    rows.push_back(std::to_string(step.line) + " " + phase + " " + group);
  }
  return rows;
}

// One text holds a group with a retry count, an on-retry block, a nested group and a cleanup
// block. The block words and their ends make no steps of their own; what they leave behind is the
// phase and group of the steps between them and the index ranges in s.groups.
TEST(RunFlow, GroupsOnRetryAndCleanupAreRangesAndPhasesOfTheSteps) {
  Sequence s;
  std::string error;
  ASSERT_TRUE(read_sequence("sequence line-test 1.4\n"
                            "identify\n"
                            "group rf retry 2\n"
                            "  on-retry\n"
                            "    key 0 1\n"
                            "  end\n"
                            "  key 6 K\n"
                            "  group inner\n"
                            "    expect ok\n"
                            "  end\n"
                            "end\n"
                            "cleanup\n"
                            "  key A I\n"
                            "end\n"
                            "key 0\n",
                            &s, &error))
      << error;
  EXPECT_EQ(s.name, "line-test");
  EXPECT_EQ(s.version, "1.4");
  EXPECT_EQ(layout(s), (std::vector<std::string>{"2 main -", "5 on-retry rf", "7 main rf", "9 main inner",
                                                 "13 cleanup -", "15 main -"}));
  // The checks below index both groups, so a wrong count has to stop the test here.
  ASSERT_EQ(s.groups.size(), 2u);
  EXPECT_EQ(s.groups[0].name, "rf");
  EXPECT_EQ(s.groups[0].line, 3);
  EXPECT_EQ(s.groups[0].retry, 2);
  EXPECT_EQ(s.groups[0].parent, -1);
  EXPECT_EQ(s.groups[0].begin, 1u);
  EXPECT_EQ(s.groups[0].end, 4u);
  // A group written without a retry count reads as 0.
  EXPECT_EQ(s.groups[1].retry, 0);
  // The parent is an index into s.groups, here 0 for rf; -1 marks a group at the top level.
  EXPECT_EQ(s.groups[1].parent, 0);
  EXPECT_EQ(s.groups[1].begin, 3u);
  EXPECT_EQ(s.groups[1].end, 4u);
}

// The first half checks which names reading makes known, the second what expand_text puts in their
// place. The type lines pass only because earlier lines define their names. The {x} in the expect
// text line is defined nowhere and is still accepted.
TEST(RunFlow, SetAndMeasureNameValuesForLaterLines) {
  Sequence s;
  std::string error;
  ASSERT_TRUE(read_sequence("set ch 62\nset label \"  two words \"\ntype {ch}\nkey K\n"
                            "measure tx \"Transmit power: {}\" 0..31\ntype {tx}-{label}\nexpect text \"{x} {tx}\"\n",
                            &s, &error))
      << error;
  EXPECT_EQ(s.steps[0].kind, StepKind::Set);
  EXPECT_EQ(s.steps[0].name, "ch");
  EXPECT_EQ(s.steps[0].text, "62");
  EXPECT_EQ(s.steps[1].text, "  two words ");
  // A measure step defines a name just as set does, and the names stand in the order of their
  // lines.
  EXPECT_EQ(s.variables, (std::vector<std::string>{"ch", "label", "tx"}));

  // ch is left out on purpose, as it would be before its set step has run.
  std::vector<std::pair<std::string, std::string>> values = {{"tx", "12"}, {"label", "a"}};
  Expansions e;
  e.imei = "35891200000001002";
  // Expansions holds a pointer, so values must outlive the calls of expand_text below.
  e.variables = &values;
  struct Case {
    const char* text;
    const char* expanded;
  };
  // A name without a value stays in the text with its braces, whether it is merely not set yet,
  // like {ch}, or unknown, like {x}. The names beside it are still replaced.
  const Case cases[] = {
      {"{tx}-{label}", "12-a"},
      {"{imei}/{tx}", "35891200000001002/12"},
      {"{ch} stays until set", "{ch} stays until set"},
      {"{x} {tx}", "{x} 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expand_text(c.text, e), c.expanded);
  }
}

// The messages are compared whole, so their wording is part of what callers can rely on.
TEST(RunFlow, BlocksAndNamesThatAreRefusedWithLineAndReason) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"group\n", "line 1: group takes NAME [retry N]"},
      {"group a b\nend\n", "line 1: group takes NAME [retry N]"},
      {"group a retry\nend\n", "line 1: group takes NAME [retry N]"},
      {"group a retry x\nend\n", "line 1: a group retries 0 to 100 times"},
      {"group a retry -1\nend\n", "line 1: a group retries 0 to 100 times"},
      {"group a retry 101\nend\n", "line 1: a group retries 0 to 100 times"},
      {"group \"a b\"\nend\n", "line 1: group takes NAME [retry N]"},
      {"key 1\ngroup a\nkey 1\n", "line 2: group a has no end"},
      {"group a\n  on-retry\n    key 1\nend\n", "line 1: group a has no end"},  // the end closes on-retry
      {"end\n", "line 1: end closes nothing: no group, on-retry or cleanup is open"},
      {"key 1\nend now\n", "line 2: end takes nothing after it"},
      {"group a\ngroup b\ngroup c\nend\nend\nend\n", "line 3: groups nest one level: c is in a group in a group"},
      {"on-retry\nend\n", "line 1: on-retry stands in a group"},
      {"group a\non-retry\non-retry\n", "line 3: on-retry stands in a group"},
      {"group a\non-retry\ngroup b\n", "line 3: a group cannot stand in on-retry"},
      {"group a\ncleanup\n", "line 2: cleanup stands at the top level, not in a group"},
      {"cleanup\ngroup a\n", "line 2: a group cannot stand in cleanup"},
      {"cleanup\nkey 1\nend\ncleanup\nend\n", "line 4: a sequence has one cleanup"},
      {"cleanup\nkey 1\n", "line 1: cleanup has no end"},
      {"sequence a\nkey 1\n", "line 1: sequence takes NAME VERSION"},
      {"key 1\nsequence a 1\n", "line 2: the sequence line comes once, before the steps"},
      {"sequence a 1\nsequence b 2\nkey 1\n", "line 2: the sequence line comes once, before the steps"},
      {"set\n", "line 1: set takes NAME VALUE, the name of letters, digits, '_', '-' and '.'"},
      {"set a{b} 1\n", "line 1: set takes NAME VALUE, the name of letters, digits, '_', '-' and '.'"},
      {"set x\n", "line 1: set needs a text (\"\" for an empty line)"},
      {"set imei 1\n", "line 1: {imei} is the run's own and cannot be set"},
      {"type {f}\nset f 1\n", "line 1: unknown expansion {f} (known: {imei}, {serial}, {device}, {date}, {time})"},
      {"set f 1\ntype {g}\n",
       "line 2: unknown expansion {g} (known: {imei}, {serial}, {device}, {date}, {time}, {f})"},
      {"set f {g}\n", "line 1: unknown expansion {g} (known: {imei}, {serial}, {device}, {date}, {time})"},
      {"include\n", "line 1: include takes one file"},
      {"group a\nend\n", "the sequence has no steps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sequence s;
    std::string error;
    EXPECT_FALSE(read_sequence(c.text, &s, &error));
    EXPECT_EQ(error, c.message);
  }
}

TEST(RunFlow, IncludedFilesJoinTheSequenceAndTheirErrorsNameTheChain) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("lib"));
  write_text(dir.file("lib/start.seq"), "# shared\nidentify\ninclude more.seq\n");
  write_text(dir.file("lib/more.seq"), "group g retry 1\n  key 1\nend\n");
  write_text(dir.file("lib/bad.seq"), "key 1\nexpect okay\n");
  // The group stays open at the end of this file. The end that follows the include in the main
  // text does not close it, since blocks must close in the file that opens them.
  write_text(dir.file("lib/open.seq"), "group g\nkey 1\n");
  write_text(dir.file("lib/named.seq"), "sequence shared 1\nkey 1\n");
  write_text(dir.file("lib/self.seq"), "key 1\ninclude self.seq\n");
  write_text(dir.file("lib/loop-a.seq"), "include loop-b.seq\n");
  write_text(dir.file("lib/loop-b.seq"), "key 1\ninclude loop-a.seq\n");

  Sequence s;
  std::string error;
  // The text comes from the string. The path beside it serves as the place to look up includes
  // from, and main.seq has not been written yet.
  ASSERT_TRUE(read_sequence("key 0\ninclude lib/start.seq\nset a 1\ninclude lib/more.seq\n", dir.file("main.seq"), &s,
                            &error))
      << error;
  // The five are key 0, identify, key 1 through start.seq, set a, and key 1 again from the second
  // include of more.seq.
  ASSERT_EQ(s.steps.size(), 5u);
  // Steps of the main text carry an empty file name; included steps carry the full path and count
  // lines within their own file.
  EXPECT_EQ(s.steps[0].file, "");
  EXPECT_EQ(s.steps[1].file, dir.file("lib/start.seq"));
  EXPECT_EQ(s.steps[1].line, 2);
  EXPECT_EQ(s.steps[2].file, dir.file("lib/more.seq"));
  EXPECT_EQ(s.steps[2].group, 0);
  EXPECT_EQ(s.steps[4].group, 1) << "a file included twice is read twice, its group twice";
  ASSERT_EQ(s.includes.size(), 2u) << "each file once";
  EXPECT_EQ(s.includes[0].path, dir.file("lib/start.seq"));
  EXPECT_EQ(s.includes[1].path, dir.file("lib/more.seq"));
  EXPECT_EQ(s.groups[0].file, dir.file("lib/more.seq"));

  struct Case {
    std::string text;
    std::string message;
  };
  // Each include on the way adds its line and the name as written, and the reason comes last.
  // Group depth carries across files: more.seq is fine inside outer alone, but inside x and y its
  // group g would be the third level. A file is a cycle only while it is still being read, so
  // including it twice in a row is allowed. The escape byte in a file name is shown as the four
  // characters \x1b, both in the name and in the path.
  const Case cases[] = {
      {"key 1\ninclude lib/gone.seq\n", "line 2: include lib/gone.seq: cannot read the sequence " +
                                            dir.file("lib/gone.seq") + ": No such file or directory"},
      {"include lib/bad.seq\n",
       "line 1: include lib/bad.seq: line 2: expect takes: ok, error CODE, text \"TEXT\", file NAME or no-answer [DURATION]"},
      {"include lib/open.seq\nend\n", "line 1: include lib/open.seq: line 1: group g has no end"},
      {"group outer\ninclude lib/more.seq\nend\ngroup x\ngroup y\ninclude lib/more.seq\n",
       "line 6: include lib/more.seq: line 1: groups nest one level: g is in a group in a group"},
      {"include lib/named.seq\n",
       "line 1: include lib/named.seq: line 1: only the sequence itself names it, not a file it includes"},
      {"include lib/self.seq\n", "line 1: include lib/self.seq: line 2: include self.seq: an include cycle: " +
                                     dir.file("lib/self.seq") + " is being read already"},
      {"include lib/loop-a.seq\n", "line 1: include lib/loop-a.seq: line 1: include loop-b.seq: line 2: include "
                                   "loop-a.seq: an include cycle: " +
                                       dir.file("lib/loop-a.seq") + " is being read already"},
      {"include main.seq\n",
       "line 1: include main.seq: an include cycle: " + dir.file("main.seq") + " is being read already"},
      {"include \"lib/\x1b[2J.seq\"\n", "line 1: include lib/\\x1b[2J.seq: cannot read the sequence " +
                                            dir.file("lib/\\x1b[2J.seq") + ": No such file or directory"},
  };
  write_text(dir.file("main.seq"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The case that includes main.seq gets the same text on disk as in the string. The refusal
    // comes at the first include, because the main path counts as being read from the start.
    if (c.text.find("main.seq") != std::string::npos) write_text(dir.file("main.seq"), c.text);
    Sequence t;
    // error is shared by the cases and still holds the previous message, so a refusal has to
    // replace the text, not add to it.
    EXPECT_FALSE(read_sequence(c.text, dir.file("main.seq"), &t, &error));
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
