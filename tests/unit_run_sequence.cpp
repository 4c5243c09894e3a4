// The run sequence reader: every step form, every refusal with its line
// number and reason, durations, numbers in answers and the expansions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequence.h"

namespace {

// Reads a text that should hold exactly one step and returns it. The checks are EXPECT, because
// gtest's ASSERT macros cannot be used in a function that returns a value. After a failure the
// caller gets a default Step instead of an index past the end, and its own checks go on.
Step only_step(const std::string& text) {
  Sequence s;
  std::string error;
  EXPECT_TRUE(read_sequence(text, &s, &error)) << error;
  EXPECT_EQ(s.steps.size(), 1u);
  return s.steps.empty() ? Step() : s.steps[0];
}

TEST(RunSequence, EveryStepFormIsRead) {
  struct Case {
    const char* line;
    StepKind kind;
    const char* source;
    const char* keys;
    const char* text;
  };
  const Case cases[] = {
      {"key 6 3", StepKind::Key, "key 6 3", "63", ""},
      {"  key a k   # lower case is upper-cased", StepKind::Key, "key a k", "AK", ""},
      {"type 62", StepKind::Type, "type 62", "", "62"},
      {"type cal-{imei}.txt # the file", StepKind::Type, "type cal-{imei}.txt", "", "cal-{imei}.txt"},
      {"type \"  # not a comment  \"", StepKind::Type, "type \"  # not a comment  \"", "", "  # not a comment  "},
      {"type \"\"", StepKind::Type, "type \"\"", "", ""},
      {"type a#b", StepKind::Type, "type a#b", "", "a#b"},
      {"expect ok", StepKind::ExpectOk, "expect ok", "", ""},
      {"expect text \"Command OK\"", StepKind::ExpectText, "expect text \"Command OK\"", "", "Command OK"},
      {"expect text \"say \\\"hi\\\" \\\\\"", StepKind::ExpectText, "expect text \"say \\\"hi\\\" \\\\\"", "",
       "say \"hi\" \\"},
      {"expect file cal-{imei}.txt", StepKind::ExpectFile, "expect file cal-{imei}.txt", "", "cal-{imei}.txt"},
      {"identify", StepKind::Identify, "identify", "", ""},
      {"continue-on-fail", StepKind::ContinueOnFail, "continue-on-fail", "", ""},
      {"stop-on-fail\t# again", StepKind::StopOnFail, "stop-on-fail", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The lines have no line break at the end, so these cases also show that a last line without
    // one is read.
    Step s = only_step(c.line);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.line, 1);
    EXPECT_EQ(s.source, c.source);
    EXPECT_EQ(s.keys, c.keys);
    EXPECT_EQ(s.text, c.text);
  }
}

TEST(RunSequence, ErrorCodesInHexOrDecimal) {
  struct Case {
    const char* line;
    int code;
  };
  // The prefix may be 0x or 0X and the digits of either case. 0 and 255 are the ends of the range;
  // 0x100, which is 256, is refused in a later test.
  const Case cases[] = {{"expect error 0x0D", 0x0D}, {"expect error 0X0d", 0x0D}, {"expect error 13", 13},
                        {"expect error 0", 0},       {"expect error 255", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Step s = only_step(c.line);
    EXPECT_EQ(s.kind, StepKind::ExpectError);
    EXPECT_EQ(s.error, c.code);
  }
}

TEST(RunSequence, MeasureStepsWithLimitsAndUnit) {
  // The limits part at the two dots, so the single dot in -110.5 belongs to the number. A sign may
  // stand before a hexadecimal number: -0x10 is -16. The {} in the pattern marks the place of the
  // measured number and is not an expansion.
  Step s = only_step("measure rssi \"RSSI: {} dBm\" -110.5..-0x10 dBm");
  EXPECT_EQ(s.kind, StepKind::Measure);
  EXPECT_EQ(s.name, "rssi");
  EXPECT_EQ(s.text, "RSSI: {} dBm");
  EXPECT_DOUBLE_EQ(s.low, -110.5);
  EXPECT_DOUBLE_EQ(s.high, -16);
  EXPECT_EQ(s.unit, "dBm");
  // The unit may be left out and reads as empty. Equal limits are accepted; only a low limit above
  // the high one is refused.
  Step bare = only_step("measure ch \"Channel: {}\" 62..62");
  EXPECT_EQ(bare.unit, "");
  EXPECT_DOUBLE_EQ(bare.low, 62);
}

TEST(RunSequence, DurationsOfTimeoutAndWait) {
  struct Case {
    const char* line;
    StepKind kind;
    long ms;
  };
  // Durations are stored in milliseconds: 1.5s is 1500 and 0.5h is 1800000. The longest is an
  // hour, 3600000, however it is written. A wait may be 0, a time-out may not. For expect
  // no-answer a stored 0 can only mean that no duration was given, because a written 0s is
  // refused.
  const Case cases[] = {{"timeout 500ms", StepKind::Timeout, 500}, {"timeout 2s", StepKind::Timeout, 2000},
                        {"expect no-answer", StepKind::ExpectNoAnswer, 0},  // the time-out in force
                        {"expect no-answer 750ms", StepKind::ExpectNoAnswer, 750},
                        {"expect no-answer 1h", StepKind::ExpectNoAnswer, 3600000},
                        {"wait 1.5s", StepKind::Wait, 1500},       {"wait 0ms", StepKind::Wait, 0},
                        {"timeout 3600s", StepKind::Timeout, 3600000}, {"timeout 1h", StepKind::Timeout, 3600000},
                        {"wait 10min", StepKind::Wait, 600000},     {"timeout 0.5h", StepKind::Timeout, 1800000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Step s = only_step(c.line);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.duration_ms, c.ms);
  }
  // A duration is a number starting with a digit, then a unit in lower case with no blank between:
  // "5", "ms", ".5s", "2 s" and "1H" all fail on that. "2m" fails because minutes are written min.
  // 3601s, 61min and 1.5h are well formed but longer than an hour.
  for (const char* bad : {"", "5", "ms", "2m", "1.2.3s", ".5s", "-1s", "3601s", "2 s", "61min", "1.5h", "2h", "1H", "h"}) {
    SCOPED_TRACE(bad);
    // No duration can be -7, so finding it unchanged shows that a refused text leaves the caller's
    // value alone.
    long ms = -7;
    EXPECT_FALSE(parse_duration(bad, &ms));
    EXPECT_EQ(ms, -7);
  }
}

TEST(RunSequence, InvalidLinesAreRefusedWithLineNumberAndReason) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"key 1\nfrobnicate\n", "line 2: unknown step \"frobnicate\""},
      {"key\n", "line 1: key needs at least one key"},
      {"key 12\n", "line 1: a key is one letter or digit (\"12\")"},
      {"key *\n", "line 1: a key is one letter or digit (\"*\")"},
      {"# c\n\ntype\n", "line 3: type needs a text (\"\" for an empty line)"},
      {"type \"a\" b\n", "line 1: type takes one quoted text or the plain rest of the line"},
      {"type {name}\n", "line 1: unknown expansion {name} (known: {imei}, {serial}, {device}, {date}, {time})"},
      {"expect text \"open\n", "line 1: a double quote is not closed"},
      {"expect\n", "line 1: expect takes: ok, error CODE, text \"TEXT\", file NAME or no-answer [DURATION]"},
      {"expect ok now\n", "line 1: expect takes: ok, error CODE, text \"TEXT\", file NAME or no-answer [DURATION]"},
      {"expect text bare\n", "line 1: expect takes: ok, error CODE, text \"TEXT\", file NAME or no-answer [DURATION]"},
      {"expect error 0x100\n", "line 1: an error code is 0..255, in hex with 0x or decimal (\"0x100\")"},
      {"expect no-answer 0s\n", "line 1: expect no-answer takes a duration above 0 and of at most an hour, such as 500ms, "
                               "2s or 10min (without one: the time-out in force)"},
      {"expect no-answer 2h\n", "line 1: expect no-answer takes a duration above 0 and of at most an hour, such as 500ms, "
                               "2s or 10min (without one: the time-out in force)"},
      {"expect no-answer 2s 3s\n",
       "line 1: expect takes: ok, error CODE, text \"TEXT\", file NAME or no-answer [DURATION]"},
      {"expect error -1\n", "line 1: an error code is 0..255, in hex with 0x or decimal (\"-1\")"},
      {"expect error 0xZZ\n", "line 1: an error code is 0..255, in hex with 0x or decimal (\"0xZZ\")"},
      {"expect file x-{when}.txt\n",
       "line 1: unknown expansion {when} (known: {imei}, {serial}, {device}, {date}, {time})"},
      {"measure a \"A: {}\"\n", "line 1: measure takes: NAME \"PATTERN\" LOW..HIGH [UNIT]"},
      {"measure a A:{} 1..2\n", "line 1: measure takes: NAME \"PATTERN\" LOW..HIGH [UNIT]"},
      {"measure a \"A: {}\" 1..2 V extra\n", "line 1: measure takes: NAME \"PATTERN\" LOW..HIGH [UNIT]"},
      {"measure a \"A:\" 1..2\n", "line 1: a measure pattern holds {} once, where the number stands"},
      {"measure a \"{} {}\" 1..2\n", "line 1: a measure pattern holds {} once, where the number stands"},
      {"measure a \"A: {}\" 1-2\n", "line 1: limits must be LOW..HIGH, two numbers (\"1-2\")"},
      {"measure a \"A: {}\" x..2\n", "line 1: limits must be LOW..HIGH, two numbers (\"x..2\")"},
      {"measure a \"A: {}\" 5..2\n", "line 1: the low limit is above the high limit (\"5..2\")"},
      {"measure a \"A: {}\"x 1..2\n", "line 1: a quoted text must stand apart from the next word"},
      {"timeout\n", "line 1: timeout takes one duration of at most an hour, such as 500ms, 2s, 10min or 1h"},
      {"timeout 0ms\n", "line 1: a time-out must be above 0"},
      {"wait 2 s\n", "line 1: wait takes one duration of at most an hour, such as 500ms, 2s, 10min or 1h"},
      {"identify now\n", "line 1: identify takes nothing after it"},
      {"continue-on-fail 1\n", "line 1: continue-on-fail takes nothing after it"},
      {"\"key\" 1\n", "line 1: a line starts with a step name"},
      {"# only comments\n\n   \n", "the sequence has no steps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sequence s;
    s.steps.push_back(Step());
    std::string error;
    EXPECT_FALSE(read_sequence(c.text, &s, &error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(s.steps.size(), 1u) << "a refused file leaves the sequence as it was";
  }
}

TEST(RunSequence, LineNumbersCountCommentsAndBlankLines) {
  Sequence s;
  std::string error;
  ASSERT_TRUE(read_sequence("# head\n\nkey 1\r\n   # note\nexpect ok # after\n", &s, &error)) << error;
  ASSERT_EQ(s.steps.size(), 2u);
  EXPECT_EQ(s.steps[0].line, 3);
  EXPECT_EQ(s.steps[0].source, "key 1");
  EXPECT_EQ(s.steps[1].line, 5);
  EXPECT_EQ(s.steps[1].source, "expect ok");
}

TEST(RunSequence, NumbersFoundByPattern) {
  struct Case {
    const char* answer;
    const char* pattern;
    bool found;
    double value;
  };
  // The search goes on after a place that does not fit. In the first "A: x" no number follows, so
  // the 7 of the next line is taken; -87 is passed over because "dB" and a line end follow it
  // where the pattern wants "dBm". Numbers may carry a sign, a fraction or 0x, so 0x1000 gives
  // 4096. A lone dot has no digit and is no number.
  const Case cases[] = {
      {"Channel: 62\n", "Channel: {}", true, 62},
      {"RSSI: -87.25 dBm\n", "RSSI: {} dBm", true, -87.25},
      {"VCXO DAC: 0x1000\n", "VCXO DAC: {}", true, 4096},
      {"Offset: +3\n", "Offset: {}", true, 3},
      {"A: x\nA: 7\n", "A: {}", true, 7},                  // the first place where a number stands
      {"RSSI: -87 dB\nRSSI: -90 dBm\n", "RSSI: {} dBm", true, -90},  // the text after it must follow
      {"Power (dBm) 12\n", "Power (dBm) {}", true, 12},    // literal, not a regular expression
      {"Channel: \n", "Channel: {}", false, 0},
      {"nothing here", "Channel: {}", false, 0},
      {"Channel: .\n", "Channel: {}", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    double v = -1;
    EXPECT_EQ(find_measurement(c.answer, c.pattern, &v), c.found);
    // The 0 in the rows without a number only fills the field, so the value is compared just where
    // one is found.
    if (c.found) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
}

TEST(RunSequence, Expansions) {
  // No variables are given here, so the run's own names have to expand without them.
  Expansions e;
  e.imei = "35891200000000014";
  e.serial = "SIM-000001";
  e.device = "/dev/pts/3";
  e.date = "2026-12-24";
  e.time = "194000";
  struct Case {
    const char* text;
    const char* expanded;
  };
  // Values go in unchanged: the slash in the text and the one that starts the device path both
  // stay, giving "//". A name used twice is replaced twice. Empty braces, an unknown name and a
  // brace never closed are left as they stand, without an error.
  const Case cases[] = {
      {"cal-{imei}.txt", "cal-35891200000000014.txt"},
      {"{serial}/{device}", "SIM-000001//dev/pts/3"},
      {"{date}T{time}", "2026-12-24T194000"},
      {"{imei}{imei}", "3589120000000001435891200000000014"},
      {"{} {x} {imei", "{} {x} {imei"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expand_text(c.text, e), c.expanded);
  }
}

}  // namespace
