// The limits files of a run, as real ft and ft-sim processes: the variant by
// the IMEI's prefix and by --variant, the line's limits winning over the
// file's, marginal values at either edge (step lines, report, summary,
// archive), and every error of a limits file refused with its file and line
// before anything is sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ft_session.h"
#include "pty_harness.h"
#include "report_file.h"
#include "sqlite_query.h"
#include "test_files.h"

namespace {

// Two variants that hold the channel to different bands: base, of the
// simulated handsets' IMEIs, and dcs.
const char kTwoVariants[] =
    "version = \"2026-12-a\"\n"
    "[variant.base]\n"
    "tac = [\"35891200\"]\n"
    "channel = { low = 1, high = 124, unit = \"ch\" }\n"
    "[variant.dcs]\n"
    "tac = [\"35891300\"]\n"
    "channel = { low = 512, high = 885, unit = \"ch\" }\n";

// Sets channel 62 and measures it with the limits file's limits.
const char kMeasureChannel[] =
    "limits l.toml\n"
    "identify\n"
    "type 62\n"
    "key 6 3\n"
    "key K\n"
    "measure channel \"Channel: {}\"\n";

// The sequence dials 62 and measures it back, so the variant chosen shows in the verdict: 62 lies
// in base's 1..124 and passes, but is below dcs's 512 and fails. Four runs cross the two handsets
// with and without --variant. The last one proves the precedence: an IMEI with the dcs prefix is
// still held to base when --variant says so.
TEST(FtRunLimits, VariantIsTheImeiPrefixsUnlessVariantNamesOne) {
  TempDir dir;
  write_text(dir.file("l.toml"), kTwoVariants);
  // The sequence names a bare l.toml, so it is written into the same directory as the limits file,
  // where ft finds it.
  write_text(dir.file("s.seq"), kMeasureChannel);
  struct Case {
    const char* sim;      // FT_SIM_OPTIONS
    const char* variant;  // --variant, or nullptr
    const char* chosen;
    // Both the pass and the fail case check these numbers in the report, so a run that reached the
    // right verdict with the wrong variant's limits is still caught.
    double low, high;
    const char* step_line;  // the measure's
    const char* message;    // under it, "" for none
  };
  const Case cases[] = {
      {"--no-noise", nullptr, "base", 1, 124, "[5/5] line 6  measure channel \"Channel: {}\"  ok  ", ""},
      {"--no-noise --imei 3589130000000100", nullptr, "dcs", 512, 885,
       "[5/5] line 6  measure channel \"Channel: {}\"  FAILED  ", "expected channel in 512..885, got 62 ch"},
      {"--no-noise", "dcs", "dcs", 512, 885, "[5/5] line 6  measure channel \"Channel: {}\"  FAILED  ",
       "expected channel in 512..885, got 62 ch"},
      {"--no-noise --imei 3589130000000100", "base", "base", 1, 124,
       "[5/5] line 6  measure channel \"Channel: {}\"  ok  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sim) + (c.variant != nullptr ? std::string(" --variant ") + c.variant : ""));
    std::vector<std::string> args = {"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")};
    if (c.variant != nullptr) args.insert(args.end(), {"--variant", c.variant});
    FtSession run(args, c.sim);
    // An empty message marks a case that must pass, so it selects the expected exit status: 0 when
    // all steps pass, 1 when a step fails. ASSERT rather than EXPECT, because without a finished
    // run there is no report worth reading below.
    ASSERT_EQ(run.ft().wait_exit(20000), *c.message == '\0' ? 0 : 1) << run.ft().out();
    std::string out = without_cr(run.ft().out());
    EXPECT_NE(out.find(c.step_line), std::string::npos) << out;
    if (*c.message != '\0') {
      // The step line closes with its time in seconds, and the message follows on the next line,
      // eight spaces in. Matching from " s" across the line break ties the message to the end of a
      // step line instead of finding it somewhere else in the output.
      EXPECT_NE(out.find(std::string(" s\n        ") + c.message + "\n"), std::string::npos) << out;
    }
    nlohmann::json r = read_json(dir.file("r.json"));
    // The whole object is compared, so a field too many fails as well as a wrong one. The hash is
    // computed from the file on disk, which ties the report to the exact text of the limits used.
    EXPECT_EQ(r["limits"], (nlohmann::json{{"path", dir.file("l.toml")},
                                           {"sha256", file_sha256(dir.file("l.toml"))},
                                           {"version", "2026-12-a"},
                                           {"variant", c.chosen}}));
    EXPECT_EQ(r["steps"].size(), 5u) << "the limits line is no step";
    // There is no "marginal" key here, and equality demands that it be absent: the file sets no
    // marginal band for channel. The test of marginal values expects the key where a band is set.
    EXPECT_EQ(r["steps"][4]["measurements"][0],
              (nlohmann::json{{"name", "channel"}, {"value", 62.0}, {"low", c.low}, {"high", c.high}, {"unit", "ch"},
                              {"outcome", *c.message == '\0' ? "pass" : "fail"}, {"limits_from", "file"}}));
  }
}

// A variant can be missing in three ways, and all of them surface while the sequence runs, as a
// failed step with exit status 1. That differs from errors found before the start, which end in
// status 2. Channel has limits in base and dcs, so the sequence itself is acceptable, and the lack
// shows up when the handset's own variant is looked up.
TEST(FtRunLimits, AHandsetOfNoVariantAVariantWithoutTheLimitsOrNoVariantYetFailsTheStep) {
  TempDir dir;
  // The added pcs variant has a prefix but no measurements, so a handset of 4400 is identified and
  // then has no limits for channel.
  write_text(dir.file("l.toml"), std::string(kTwoVariants) + "[variant.pcs]\ntac = [\"4400\"]\n");
  const std::string limits = dir.file("l.toml");
  struct Case {
    const char* name;
    std::string sequence;
    const char* sim;             // FT_SIM_OPTIONS
    // A nullptr becomes JSON null, which is what the report holds while no variant has been
    // chosen. In the pcs case the name is there although the step failed, because identify had
    // already succeeded.
    nlohmann::json variant;      // the report's limits.variant
    nlohmann::json first_failed; // line, source, message
  };
  // The IMEI in the first message is one digit longer than the --imei given: the 16 digits are
  // followed by their Luhn check digit. For 3589140000000100 the Luhn sum is 32, and 8 brings it
  // to 40.
  const Case cases[] = {
      {"an IMEI of no variant's prefix fails identify", kMeasureChannel, "--no-noise --imei 3589140000000100",
       nullptr,
       {{"line", 2}, {"source", "identify"}, {"message", "no variant of " + limits + " for IMEI 35891400000001008"}}},
      {"a variant without the measurement's limits fails the measure", kMeasureChannel,
       "--no-noise --imei 4400000000000100", "pcs",
       {{"line", 6},
        {"source", "measure channel \"Channel: {}\""},
        {"message", "no limits for channel in variant pcs of " + limits}}},
      {"a measure before identify has chosen the variant", "limits l.toml\nkey 6 K\nmeasure channel \"Channel: {}\"\n",
       "--no-noise", nullptr,
       {{"line", 3},
        {"source", "measure channel \"Channel: {}\""},
        {"message", "the limits of channel are those of the handset's variant in " + limits +
                        ", not known before identify (or --variant)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir.file("s.seq"), c.sequence);
    FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--report", dir.file("r.json")}, c.sim);
    ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
    nlohmann::json r = read_json(dir.file("r.json"));
    EXPECT_EQ(r["limits"]["variant"], c.variant);
    EXPECT_EQ(r["first_failed_step"], c.first_failed);
    int failed = c.first_failed["line"].get<int>() - 2;  // the steps start at line 2
    EXPECT_EQ(r["steps"][failed]["measurements"], nlohmann::json::array()) << "nothing measured";
  }
}

// Precedence has two levels here: limits written on a measure line beat the file's for that
// measure, and --limits replaces the file named in the sequence. The same sequence, with one
// measure of each kind, serves both runs.
TEST(FtRunLimits, LimitsOnTheLineWinOverTheFilesAndLimitsTakesThePlaceOfTheLine) {
  TempDir dir;
  write_text(dir.file("l.toml"), kTwoVariants);
  // This file differs from l.toml in each thing the report shows: version, bounds and the missing
  // unit. Its shorter prefix 3589 still matches the default handset's 35891200, so no --variant is
  // needed to reach base.
  write_text(dir.file("other.toml"),
             "version = \"other\"\n[variant.base]\ntac = [\"3589\"]\nchannel = { low = 60, high = 64 }\n");
  // Step 6 repeats the measurement with its own limits 62..62, a range of one value, which passes
  // because both bounds are inclusive.
  write_text(dir.file("s.seq"), std::string(kMeasureChannel) + "measure channel \"Channel: {}\" 62..62 ch\n");
  {
    SCOPED_TRACE("the sequence's limits line, dcs by --variant: the file's limits fail, the line's pass");
    FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--variant", "dcs", "--report",
                   dir.file("r.json")},
                  "--no-noise");
    ASSERT_EQ(run.ft().wait_exit(20000), 1) << run.ft().out();
    nlohmann::json r = read_json(dir.file("r.json"));
    // The measure without limits of its own takes dcs's 512..885, so 62 fails. Nothing in the
    // sequence asks to go on after a failure, so the run stops and step 6 stays in the report as
    // not-run.
    EXPECT_EQ(r["steps"][4]["measurements"][0]["outcome"], "fail");
    ASSERT_EQ(r["steps"].size(), 6u);
    EXPECT_EQ(r["steps"][5]["outcome"], "not-run");
  }
  {
    SCOPED_TRACE("--limits: its file instead of the line's");
    FtSession run({"--run", dir.file("s.seq"), "--simulate", "--no-db", "--limits", dir.file("other.toml"),
                   "--report", dir.file("r.json")});
    ASSERT_EQ(run.ft().wait_exit(20000), 0) << run.ft().out();
    nlohmann::json r = read_json(dir.file("r.json"));
    EXPECT_EQ(r["limits"]["path"], dir.file("other.toml"));
    EXPECT_EQ(r["limits"]["version"], "other");
    // 60..64 comes from other.toml; l.toml would have given 1..124. A unit left out of the file is
    // reported as an empty text, not dropped.
    EXPECT_EQ(r["steps"][4]["measurements"][0],
              (nlohmann::json{{"name", "channel"}, {"value", 62.0}, {"low", 60.0}, {"high", 64.0}, {"unit", ""},
                              {"outcome", "pass"}, {"limits_from", "file"}}));
    EXPECT_EQ(r["steps"][5]["measurements"][0],
              (nlohmann::json{{"name", "channel"}, {"value", 62.0}, {"low", 62.0}, {"high", 62.0}, {"unit", "ch"},
                              {"outcome", "pass"}, {"limits_from", "sequence"}}));
  }
}

// With limits 10..110 and a band of 5, the values fall into five zones: below 10 fails, 10..15 is
// marginal, 16..104 passes clean, 105..110 is marginal, above 110 fails. The cases stand on both
// sides of each border, so an off-by-one or a strict comparison in place of an inclusive one
// changes a result. A marginal value still passes its step.
TEST(FtRunLimits, MarginalValuesAtEitherEdgePassAndAreShownReportedCountedAndArchived) {
  TempDir dir;
  write_text(dir.file("l.toml"),
             "version = \"m\"\n[variant.base]\ntac = [\"35891200\"]\n"
             "channel = { low = 10, high = 110, unit = \"ch\", marginal = 5 }\n");
  struct Case {
    int channel;
    const char* outcome;  // the measurement's
    const char* shown;    // the step line's outcome
    const char* note;     // under it, "" for none
  };
  const Case cases[] = {
      {9, "fail", "FAILED", "expected channel in 10..110, got 9 ch"},
      {10, "marginal", "marginal", "marginal: channel 10 ch is within 5 ch of the low limit 10"},
      {15, "marginal", "marginal", "marginal: channel 15 ch is within 5 ch of the low limit 10"},
      {16, "pass", "ok", ""},
      {104, "pass", "ok", ""},
      {105, "marginal", "marginal", "marginal: channel 105 ch is within 5 ch of the high limit 110"},
      {110, "marginal", "marginal", "marginal: channel 110 ch is within 5 ch of the high limit 110"},
      {111, "fail", "FAILED", "expected channel in 10..110, got 111 ch"},
  };
  // Two of the channels are meant to fail, so continue-on-fail is needed for the later ones to be
  // measured at all. It counts as a step, unlike the limits line, which matters for the index
  // arithmetic below.
  std::string sequence = "limits l.toml\ncontinue-on-fail\nidentify\n";
  for (const Case& c : cases) {
    // Five steps a channel, with the measure fourth. The closing key also guarantees that another
    // step line follows each measure, the last one included, and the check for "no note" below
    // relies on that.
    sequence += "type " + std::to_string(c.channel) + "\nkey 6 3\nkey K\nmeasure channel \"Channel: {}\"\nkey 0\n";
  }
  write_text(dir.file("s.seq"), sequence);
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "--db", dir.file("a.db"), "--report", dir.file("r.json")});
  // Going on after a failure does not forgive it: channels 9 and 111 still make the exit status 1.
  ASSERT_EQ(run.ft().wait_exit(30000), 1) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  nlohmann::json r = read_json(dir.file("r.json"));
  // The 2 stands for continue-on-fail and identify, so eight channels give 2 + 5 * 8 = 42 steps. A
  // change to the sequence's head or to a channel's lines must be carried into this and into the
  // step index below.
  std::size_t total = 2 + 5 * (sizeof cases / sizeof cases[0]);
  ASSERT_EQ(r["steps"].size(), total);
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.channel);
    std::size_t step = 2 + 5 * i + 3;  // the measure's index among the steps
    int line = static_cast<int>(step) + 2;
    std::string number = std::to_string(step + 1);
    // Step numbers are right-aligned to the width of the total, so step 6 of 42 is printed as "[
    // 6/42]". The subtraction is unsigned and relies on the number never having more digits than
    // the total.
    number.insert(0, std::to_string(total).size() - number.size(), ' ');
    std::string shown = "[" + number + "/" + std::to_string(total) + "] line " +
                        std::to_string(line) + "  measure channel \"Channel: {}\"  " + c.shown + "  ";
    std::size_t at = out.find(shown);
    ASSERT_NE(at, std::string::npos) << out;
    std::string next = out.substr(out.find('\n', at) + 1);
    if (*c.note != '\0') {
      EXPECT_EQ(next.substr(0, next.find('\n')), std::string("        ") + c.note);
    } else {
      // Without a note the next line must be the following step's, which opens with a bracket.
      // This catches a note printed for a clean pass.
      EXPECT_EQ(next.compare(0, 1, "["), 0) << next;
    }
    const nlohmann::json& s = r["steps"][step];
    // The step's outcome in the report knows no marginal: such a step is "ok", though its printed
    // line says "marginal". The distinction is kept in the measurement's own outcome.
    EXPECT_EQ(s["outcome"], std::string(c.outcome) == "fail" ? "failed" : "ok");
    EXPECT_EQ(s["measurements"][0],
              (nlohmann::json{{"name", "channel"}, {"value", double(c.channel)}, {"low", 10.0}, {"high", 110.0},
                              {"unit", "ch"}, {"outcome", c.outcome}, {"limits_from", "file"}, {"marginal", 5.0}}));
  }
  EXPECT_EQ(r["outcome"], "failed");
  // The four are channels 10, 15, 105 and 110. The last number counts per measurement name, and as
  // all are named channel it equals the total.
  EXPECT_NE(out.find(": failed\nMarginal: 4 measurements: channel 4\n"), std::string::npos) << out;
  // The archive's outcome column takes the word.
  std::string db = dir.file("a.db");
  EXPECT_EQ(archive_count(db, "SELECT count(*) FROM measurements WHERE outcome = 'marginal'"), 4);
  EXPECT_EQ(archive_count(db, "SELECT count(*) FROM measurements WHERE outcome = 'pass'"), 2);
  EXPECT_EQ(archive_count(db, "SELECT count(*) FROM measurements WHERE outcome = 'fail'"), 2);
  // One row is checked with its limits and unit as well, so that the counts above cannot be met by
  // rows holding the right word and the wrong values.
  EXPECT_EQ(archive_count(db, "SELECT count(*) FROM measurements WHERE outcome = 'marginal' AND value = 105 AND "
                              "low = 10 AND high = 110 AND unit = 'ch'"),
            1);
}

// Each of three handsets measures 62 twice from the same screen text. As channel, with 60..100 and
// a band of 5, it lies in 60..65 and is marginal; as rx, in 0..200 without a band, it passes
// clean. The summary must therefore count 3 and not 6, and name channel alone.
TEST(FtRunLimits, TheSummaryOfManyHandsetsCountsTheMarginalApart) {
  TempDir dir;
  write_text(dir.file("l.toml"),
             "version = \"m\"\n[variant.base]\ntac = [\"35891200\"]\n"
             "channel = { low = 60, high = 100, marginal = 5 }\nrx = { low = 0, high = 200 }\n");
  // No limits line: each handset's child is given --limits and --variant.
  write_text(dir.file("s.seq"), std::string(kMeasureChannel).substr(std::string("limits l.toml\n").size()) +
                                    "measure rx \"Channel: {}\"\n");
  // The IMEI begins with 4400, which no variant in this file claims. Identify would fail on it
  // unless --variant base reached the child, so the exit status 0 proves that the option was
  // passed on. It also shows that marginal values do not fail a run.
  FtSession run({"--run", dir.file("s.seq"), "--simulate", "3", "--no-db", "--report", dir.file("reports/"),
                 "--limits", dir.file("l.toml"), "--variant", "base"},
                "--no-noise --imei 4400000000000100");
  ASSERT_EQ(run.ft().wait_exit(30000), 0) << run.ft().out();
  std::string out = without_cr(run.ft().out());
  std::size_t table = out.find("DEVICE         IMEI ");
  ASSERT_NE(table, std::string::npos) << out;
  // The count of "passed" starts at the table's header, so the word in progress output above it
  // cannot add to the rows.
  std::string below = out.substr(table);
  std::size_t rows = 0;
  for (std::size_t at = below.find("passed"); at != std::string::npos; at = below.find("passed", at + 1)) ++rows;
  EXPECT_EQ(rows, 3u) << below;
  EXPECT_NE(below.find("\nMarginal: 3 measurements on 3 of 3 handsets: channel 3\n"), std::string::npos) << below;
}

// A limits file is checked as a whole before the run: the sequence here has no measure at all, yet
// each fault is reported. The complete error output is compared, so one message and nothing else
// is expected, and the wording of the TOML parser's own errors is part of the test.
TEST(FtRunLimits, ErrorsOfALimitsFileAreRefusedWithFileAndLineBeforeAnythingIsSent) {
  TempDir dir;
  PtyDevice device;
  const std::string head = "version = \"1\"\n[variant.base]\ntac = [\"35891200\"]\n";
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // after "ft: FILE"
  };
  // A fault in a value is reported at that entry's line, but the prefix found in two variants is
  // reported at the lines of the two table headers, 4 and 2, not at the tac entries. A missing
  // version or variant has no place in the file, so those messages carry no line. For the band
  // that is refused, 5 at each end of 0..10 covers 0..5 and 5..10, the whole range.
  const Case cases[] = {
      {"a table header not closed", head + "[variant.dcs\n",
       ": line 4: Error while parsing table header: expected ']', saw '\\n'"},
      {"a key given twice", head + "channel = { low = 1, high = 2 }\nchannel = { low = 1, high = 3 }\n",
       ": line 5: Error while parsing key-value pair: cannot redefine existing table 'channel'"},
      {"a field given twice in one table", head + "channel = { low = 1, low = 2, high = 3 }\n",
       ": line 4: Error while parsing key-value pair: cannot redefine existing integer 'low'"},
      {"a low above its high", head + "\nchannel = { low = 600, high = 500 }\n",
       ": line 5: channel in variant base: the low limit 600 is above the high limit 500"},
      {"a limit that is a text", head + "channel = { low = \"ten\", high = 500 }\n",
       ": line 4: low of channel in variant base must be a number, not a text"},
      {"a limit that is a boolean", head + "channel = { low = 1, high = true }\n",
       ": line 4: high of channel in variant base must be a number, not a boolean"},
      {"a limit that is no finite number", head + "channel = { low = -inf, high = 5 }\n",
       ": line 4: low of channel in variant base must be a finite number, not -inf"},
      {"a limit that is nan", head + "channel = { low = 1, high = nan }\n",
       ": line 4: high of channel in variant base must be a finite number, not nan"},
      {"an integer beyond 64 bits", head + "channel = { low = 1, high = 99999999999999999999 }\n",
       ": line 4: Error while parsing decimal integer: '99999999999999999999' is not representable in 64 bits"},
      {"a float beyond a double", head + "channel = { low = 1, high = 1e400 }\n",
       ": line 4: Error while parsing floating-point: '1e400' could not be interpreted as a value"},
      {"an unknown field of a measurement", head + "channel = { low = 1, hihg = 5 }\n",
       ": line 4: unknown field \"hihg\" in channel in variant base (known: low, high, unit, marginal)"},
      {"an unknown field at the top", "versoin = \"1\"\n[variant.base]\ntac = []\n",
       ": line 1: unknown field \"versoin\" (known: version, variant)"},
      {"a measurement that is no table", head + "channel = 5\n",
       ": line 4: channel in variant base must be a table { low = ..., high = ..., unit = \"...\" }, not an integer"},
      {"a measurement without its high", head + "channel = { low = 1 }\n",
       ": line 4: channel in variant base has no high limit"},
      {"a unit that is no text", head + "channel = { low = 1, high = 2, unit = 5 }\n",
       ": line 4: unit of channel in variant base must be a text in double quotes, not an integer"},
      {"a negative marginal band", head + "channel = { low = 1, high = 20, marginal = -1 }\n",
       ": line 4: marginal of channel in variant base must be 0 or more, not -1"},
      {"a marginal band that leaves nothing clean", head + "channel = { low = 0, high = 10, marginal = 5 }\n",
       ": line 4: marginal of channel in variant base: a band of 5 at each end of 0..10 leaves no value that "
       "passes clean"},
      {"a prefix that is no digits", "version = \"1\"\n[variant.base]\ntac = [\"3589x\"]\n",
       ": line 3: tac of variant base holds \"3589x\": an IMEI prefix is 1 to 17 digits in double quotes"},
      {"a prefix that is a number", "version = \"1\"\n[variant.base]\ntac = [35891200]\n",
       ": line 3: tac of variant base holds an integer: an IMEI prefix is 1 to 17 digits in double quotes"},
      {"a prefix in two variants", head + "[variant.dcs]\ntac = [\"35891200\"]\n",
       ": line 4: tac \"35891200\" of variant dcs is also in variant base (line 2)"},
      {"a variant without its prefixes", "version = \"1\"\n[variant.base]\nchannel = { low = 1, high = 2 }\n",
       ": line 2: variant base has no tac (the IMEI prefixes of the variant)"},
      {"a version that is no text", "version = 1\n[variant.base]\ntac = []\n",
       ": line 1: version must be a text in double quotes, not an integer"},
      {"no version", "[variant.base]\ntac = []\n", ": no version (version = \"...\" at its top)"},
      {"no variant", "version = \"1\"\n", ": no variant ([variant.NAME] with its tac and its measurements)"},
      {"a control byte in a name, shown escaped", head + "\"ch\\u001b[2J\" = { low = 1, hihg = 5 }\n",
       ": line 4: unknown field \"hihg\" in ch\\x1b[2J in variant base (known: low, high, unit, marginal)"},
  };
  write_text(dir.file("s.seq"), "limits l.toml\nidentify\nkey 1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir.file("l.toml"), c.text);
    // The device is a pseudo-terminal held by the test instead of a simulator, so bytes sent by ft
    // would arrive here. Status 2 sets a refused start apart from 1, a run with a failed step.
    ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--device", device.slave_path(), "--no-db"},
                    StdIo::pipes());
    EXPECT_EQ(ft.wait_exit(10000), 2);
    EXPECT_EQ(ft.err(), "ft: " + dir.file("l.toml") + c.reason + "\n");
    EXPECT_EQ(ft.out(), "");
    // Read after ft has exited, so nothing can still be on its way. The device is shared by all
    // cases.
    EXPECT_EQ(device.read_bytes(1, 50), Bytes{}) << "nothing is sent";
  }
}

// These faults lie in how the sequence, the options and the limits file fit together, not in the
// limits file's contents. Without --variant a measurement is refused at the start if no variant
// has it; with --variant the named one alone must have it. One that some variants have and the
// handset's lacks can be found out after identify at the earliest.
TEST(FtRunLimits, MeasuresWithoutLimitsAndAVariantNotInTheFileAreRefusedBeforeAnythingIsSent) {
  TempDir dir;
  PtyDevice device;
  write_text(dir.file("l.toml"), kTwoVariants);
  // The dcs variant has an empty tac list, which is accepted where a missing tac is an error. No
  // IMEI leads to it, but --variant can name it, and the complaint is then about rx, which base
  // alone has.
  write_text(dir.file("base-only.toml"),
             "version = \"1\"\n[variant.base]\ntac = [\"3589\"]\nrx = { low = 1, high = 2 }\n[variant.dcs]\ntac = []\n");
  struct Case {
    const char* name;
    std::string sequence;
    std::vector<std::string> options;
    std::string err;
  };
  // The path is needed in the expected messages, so it is fixed before the table; the file itself
  // is rewritten for each case.
  const std::string seq = dir.file("s.seq");
  const Case cases[] = {
      {"no limits anywhere", "identify\nmeasure rx \"RX: {}\"\n", {},
       "ft: " + seq + ": line 2: measure takes: NAME \"PATTERN\" LOW..HIGH [UNIT]\n"},
      {"in no variant", "limits l.toml\nidentify\nmeasure rx \"RX: {}\"\n", {},
       "ft: " + seq + ": line 3: no limits for rx in any variant of " + dir.file("l.toml") + "\n"},
      {"not in the variant named", "identify\nmeasure rx \"RX: {}\"\n",
       {"--limits", dir.file("base-only.toml"), "--variant", "dcs"},
       "ft: " + seq + ": line 2: no limits for rx in variant dcs of " + dir.file("base-only.toml") + "\n"},
      {"a variant the file does not have", "limits l.toml\nkey 1\n", {"--variant", "gsm"},
       "ft: no variant gsm in " + dir.file("l.toml") + " (its variants: base, dcs)\n"},
      {"a variant without a limits file", "key 1\n", {"--variant", "base"},
       "ft: --variant needs a limits file (--limits FILE, or a limits line in the sequence)\n"},
      {"a limits file that is not there", "limits none.toml\nkey 1\n", {},
       "ft: cannot read the limits file " + dir.file("none.toml") + ": No such file or directory\n"},
      {"a limits file that is no regular file", "key 1\n", {"--limits", dir.path()},
       "ft: the limits file " + dir.path() + " is not a regular file\n"},
      {"two limits lines", "limits l.toml\nkey 1\nlimits l.toml\n", {},
       "ft: " + seq + ": line 3: a second limits line (the first is line 1)\n"},
      {"a limits line without its file", "limits\nkey 1\n", {},
       "ft: " + seq + ": line 1: limits takes one file name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(seq, c.sequence);
    std::vector<std::string> args = {"--run", seq, "--device", device.slave_path(), "--no-db"};
    // The case's options go after the common ones, and an empty list adds nothing.
    args.insert(args.end(), c.options.begin(), c.options.end());
    ChildProcess ft(FT_BINARY, args, StdIo::pipes());
    EXPECT_EQ(ft.wait_exit(10000), 2);
    EXPECT_EQ(ft.err(), c.err);
    EXPECT_EQ(device.read_bytes(1, 50), Bytes{}) << "nothing is sent";
  }
}

}  // namespace
