// The operator's steps of a sequence: prompt and scan as read, refused, and
// a scan's pattern as it takes a line.
#include <gtest/gtest.h>

#include <string>

#include "sequence.h"

namespace {

// Reading checks and stores the operator's steps without asking anyone anything; the scan step
// also makes its name known to the lines after it.
TEST(RunOperatorSteps, PromptAndScanAreRead) {
  Sequence s;
  std::string error;
  ASSERT_TRUE(read_sequence("prompt \"Is the display lit?\"  # a person looks\n"
                            "scan wo \"WO-[0-9]{6}\"\n"
                            "type {wo}\n",
                            &s, &error))
      << error;
  ASSERT_EQ(s.steps.size(), 3u);
  EXPECT_EQ(s.steps[0].kind, StepKind::Prompt);
  EXPECT_EQ(s.steps[0].text, "Is the display lit?");
  // The source keeps the quotes but loses the comment and the blanks before it, while text holds
  // only what stands between the quotes.
  EXPECT_EQ(s.steps[0].source, "prompt \"Is the display lit?\"");
  EXPECT_EQ(s.steps[1].kind, StepKind::Scan);
  EXPECT_EQ(s.steps[1].name, "wo");
  // The pattern is stored as written: its {6} is a repeat count and is not refused as an unknown
  // expansion.
  EXPECT_EQ(s.steps[1].text, "WO-[0-9]{6}");
  EXPECT_EQ(s.variables, std::vector<std::string>{"wo"});  // {wo} is known after it
  // Names are checked at reading but not replaced, since the value exists only once something has
  // been scanned.
  EXPECT_EQ(s.steps[2].text, "{wo}");
}

TEST(RunOperatorSteps, MalformedLinesAreRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A prompt needs exactly one text, quoted and not empty. A scan needs its pattern in quotes even
  // without blanks in it, and its name may not be one of the run's own.
  const Case cases[] = {
      {"prompt\n", "line 1: prompt takes one quoted text: prompt \"Is the display lit?\""},
      {"prompt bare words\n", "line 1: prompt takes one quoted text: prompt \"Is the display lit?\""},
      {"prompt \"\"\n", "line 1: prompt takes one quoted text: prompt \"Is the display lit?\""},
      {"prompt \"a\" \"b\"\n", "line 1: prompt takes one quoted text: prompt \"Is the display lit?\""},
      {"scan wo\n", "line 1: scan takes NAME \"PATTERN\", the name of letters, digits, '_', '-' and '.'"},
      {"scan wo WO-.*\n", "line 1: scan takes NAME \"PATTERN\", the name of letters, digits, '_', '-' and '.'"},
      {"scan w/o \"x\"\n", "line 1: scan takes NAME \"PATTERN\", the name of letters, digits, '_', '-' and '.'"},
      {"scan imei \"[0-9]+\"\n", "line 1: {imei} is the run's own and cannot be scanned"},
      {"type {wo}\nscan wo \"x\"\n",
       "line 1: unknown expansion {wo} (known: {imei}, {serial}, {device}, {date}, {time})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sequence s;
    std::string error;
    EXPECT_FALSE(read_sequence(c.text, &s, &error));
    EXPECT_EQ(error, c.message);
  }
  Sequence s;
  std::string error;
  // The pattern is tried while reading, so a bad one is refused before a run starts. The reason in
  // the parentheses comes from the regular expression library and may differ between systems, so
  // only the beginning is compared: rfind from position 0 gives 0 only for a prefix.
  EXPECT_FALSE(read_sequence("scan wo \"WO-[0-9\"\n", &s, &error));
  EXPECT_EQ(error.rfind("line 1: the scan pattern \"WO-[0-9\" is no regular expression (", 0), 0u) << error;
}

TEST(RunOperatorSteps, AScanMatchesTheWholeLine) {
  struct Case {
    const char* pattern;
    const char* line;
    bool matches;
  };
  // An empty line is not refused as such; it depends on the pattern, as ".*" takes it and the work
  // order pattern does not.
  const Case cases[] = {
      {"WO-[0-9]{6}", "WO-123456", true},
      {"WO-[0-9]{6}", "WO-1234567", false},  // the whole line, not a part of it
      {"WO-[0-9]{6}", "xWO-123456", false},
      {"WO-[0-9]{6}", "", false},
      {".*", "", true},
      {"[A-Z]{2}[0-9]+", "AB12", true},
  };
  for (const Case& c : cases) {
    // Several cases share a pattern, so the trace names the line as well.
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.line);
    EXPECT_EQ(scan_matches(c.pattern, c.line), c.matches);
  }
}

}  // namespace
