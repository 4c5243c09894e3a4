// The limits file's reader on its own: the first problem in the order of
// the file's lines (toml++ gives a table's keys by name), the variants in
// the file's order, the longest IMEI prefix choosing the variant.
#include <gtest/gtest.h>

#include <string>

#include "limits_file.h"

namespace {

TEST(LimitsFile, TheFirstProblemIsTheOneHighestInTheFile) {
  // By name, alpha comes first; its problem stands below zeta's.
  const std::string text =
      "version = \"1\"\n"
      "[variant.zeta]\n"
      "tac = [\"35\"]\n"
      "rx = { low = 2, high = 1 }\n"
      "[variant.alpha]\n"
      "tac = [\"36\"]\n"
      "rx = { low = 1, high = \"x\" }\n";
  LimitsFile file;
  std::string error;
  EXPECT_FALSE(parse_limits(text, "l.toml", &file, &error));
  EXPECT_EQ(error, "l.toml: line 4: rx in variant zeta: the low limit 2 is above the high limit 1");
}

TEST(LimitsFile, VariantsKeepTheFilesOrderAndTheLongestPrefixChooses) {
  const std::string text =
      "version = \"2026-12-a\"\n"
      "[variant.zeta]\n"
      "tac = [\"3589\", \"44\"]\n"
      "rx = { low = -1.5, high = 0x10, unit = \"dBm\" }\n"
      "[variant.alpha]\n"
      "tac = [\"35891300\"]\n";
  LimitsFile file;
  std::string error;
  ASSERT_TRUE(parse_limits(text, "l.toml", &file, &error)) << error;
  EXPECT_EQ(file.version, "2026-12-a");
  EXPECT_EQ(variant_names(file), "zeta, alpha");
  struct Case {
    const char* imei;
    const char* variant;  // nullptr for none
  };
  const Case cases[] = {
      {"35891300000001008", "alpha"},  // both prefixes hold it: the longer wins
      {"35891200000001002", "zeta"},
      {"44000000000000000", "zeta"},
      {"35800000000000000", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imei);
    const LimitsVariant* v = variant_for_imei(file, c.imei);
    EXPECT_EQ(v != nullptr ? v->name : "(none)", c.variant != nullptr ? c.variant : "(none)");
  }
  const Limit* rx = find_limit(*find_variant(file, "zeta"), "rx");
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(rx->low, -1.5);
  EXPECT_EQ(rx->high, 16.0);
  EXPECT_EQ(rx->unit, "dBm");
  EXPECT_EQ(rx->line, 4);
  EXPECT_EQ(find_limit(*find_variant(file, "alpha"), "rx"), nullptr);
}

}  // namespace
