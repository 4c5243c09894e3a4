// ft-sim's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_options.h"

namespace {

// Runs the ft-sim command-line parser on argument lists built in memory and checks both sides of
// its contract: the fields an accepted line fills in, and the exact message a refused line gives.
// Each test goes through this helper, which takes its list by value, so adding the program name
// leaves the caller's copy alone. The argument count comes from the list's size, and no null
// pointer follows the last argument.
bool parse(std::vector<const char*> args, SimOptions* o, std::string* error) {
  args.insert(args.begin(), "ft-sim");
  return parse_sim_options(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(SimOptions, EveryOptionIsRead) {
  SimOptions o;
  std::string error;
  // Both spellings are mixed on purpose, "--name value" and "--name=value". ASSERT stops the test
  // here on a refusal, so the checks below don't run on a half-filled o.
  ASSERT_TRUE(parse({"--link",
                     "/tmp/handset",
                     "--fd=3",
                     "--rate",
                     "57600",
                     "--no-noise",
                     "--log",
                     "/tmp/l",
                     "--error",
                     "1B=1D",
                     "--error=0x01=0x08",
                     "--bad-checksum",
                     "03",
                     "--bad-checksum",
                     "0x47",
                     "--truncate",
                     "11",
                     "--stray",
                     "4",
                     "--delay=250",
                     "--flood",
                     "3B=20000",
                     "--flood-gap=3",
                     "--imei",
                     "3589120000000001",
                     "--serial=SIM-000001",
                     "--dsp-version",
                     "D\\x1b[2J\\\\x",
                     "--build-info=B\\x07",
                     "--radio-name",
                     "R\\x7F"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.link, "/tmp/handset");
  EXPECT_EQ(o.fd, 3);
  EXPECT_EQ(o.rate, 57600);
  EXPECT_FALSE(o.noise);
  EXPECT_EQ(o.log, "/tmp/l");
  // Codes are read as hex, with or without 0x. "--error=0x01=0x08" is cut at its first '=' to get
  // the option's value, then that value at its own '='. Repeating the option adds an entry.
  EXPECT_EQ(o.errors, (std::map<COMMAND_T, ERROR_T>{{0x1B, 0x1D}, {0x01, 0x08}}));
  EXPECT_EQ(o.faults.bad_checksum, (std::set<COMMAND_T>{0x03, 0x47}));
  // "11" gives 0x11, seventeen, not eleven.
  EXPECT_EQ(o.faults.truncate, (std::set<COMMAND_T>{0x11}));
  EXPECT_EQ(o.faults.stray, 4u);
  EXPECT_EQ(o.faults.delay_ms, 250);
  // The two halves of "3B=20000" use different bases: the command is hex, the count decimal.
  EXPECT_EQ(o.flood.command, 0x3B);
  EXPECT_EQ(o.flood.count, 20000u);
  EXPECT_EQ(o.flood.gap_ms, 3);
  EXPECT_EQ(o.imei, "3589120000000001");
  EXPECT_EQ(o.serial, "SIM-000001");
  // The shell-style text D\x1b[2J\\x is decoded by the parser: \x1b becomes one ESC byte and the
  // doubled backslash a single one, leaving seven bytes.
  EXPECT_EQ(o.texts.dsp_version, "D\x1b[2J\\x");
  EXPECT_EQ(o.texts.build_information, "B\x07");
  EXPECT_EQ(o.texts.radio_name, "R\x7F");
  EXPECT_FALSE(o.help);
}

TEST(SimOptions, DefaultsAndHelp) {
  SimOptions o;
  std::string error;
  // Asking for help is a successful parse, so the caller has to look at o.help itself. The other
  // fields keep their defaults.
  ASSERT_TRUE(parse({"--help"}, &o, &error));
  EXPECT_TRUE(o.help);
  EXPECT_EQ(o.rate, 19200);
  EXPECT_TRUE(o.noise);
  EXPECT_EQ(o.fd, -1);
  EXPECT_TRUE(o.errors.empty());
  // Zero can only mean that no flood was asked for, since "3B=0" is refused as a value.
  EXPECT_EQ(o.flood.count, 0u);
  EXPECT_EQ(o.flood.gap_ms, 0);
  EXPECT_EQ(o.imei, "");  // the IMEI store stays blank
  EXPECT_EQ(o.serial, "");
}

TEST(SimOptions, BadArgumentsAreNamed) {
  // Many rows sit just past a limit: 100 and 1FF don't fit a one-byte command, 100000001 and 60001
  // are one too many, the IMEIs have 15 and 17 digits where 16 are accepted, and the refused
  // serial has 16 characters. For --mean-shift and --drift, a missing '=' or an unknown NAME lists
  // the valid names, while a bad number after a known NAME gives the short message.
  struct Row {
    std::vector<const char*> args;
    const char* error;
  } rows[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-b19200"}, "unknown option '-b19200'"},
      {{"--rate", "9600"}, "invalid value '9600' for --rate"},
      {{"--rate"}, "option '--rate' needs a value"},
      {{"--error", "1B"}, "invalid value '1B' for --error"},
      {{"--error", "100=01"}, "invalid value '100=01' for --error"},
      {{"--error", "1B=zz"}, "invalid value '1B=zz' for --error"},
      {{"--error-once", "11"}, "invalid value '11' for --error-once"},
      {{"--bad-checksum", ""}, "invalid value '' for --bad-checksum"},
      {{"--truncate", "3G"}, "invalid value '3G' for --truncate"},
      {{"--stray", "-1"}, "invalid value '-1' for --stray"},
      {{"--delay", "99999999999999999999"}, "invalid value '99999999999999999999' for --delay"},
      {{"--fd", "x"}, "invalid value 'x' for --fd"},
      {{"--no-noise=1"}, "option '--no-noise' takes no value"},
      {{"--flood", "3B"}, "invalid value '3B' for --flood"},
      {{"--flood", "3B=0"}, "invalid value '3B=0' for --flood"},
      {{"--flood", "3B=-5"}, "invalid value '3B=-5' for --flood"},
      {{"--flood", "3B=100000001"}, "invalid value '3B=100000001' for --flood"},
      {{"--flood", "=10"}, "invalid value '=10' for --flood"},
      {{"--flood", "1FF=10"}, "invalid value '1FF=10' for --flood"},
      {{"--flood"}, "option '--flood' needs a value"},
      {{"--flood-gap", "60001"}, "invalid value '60001' for --flood-gap"},
      {{"--flood-gap", "2ms"}, "invalid value '2ms' for --flood-gap"},
      {{"--imei", "358912000000001"}, "invalid value '358912000000001' for --imei"},
      {{"--imei", "35891200000000012"}, "invalid value '35891200000000012' for --imei"},
      {{"--imei", "35891200000000x1"}, "invalid value '35891200000000x1' for --imei"},
      {{"--serial", ""}, "invalid value '' for --serial"},
      {{"--serial", "SIXTEEN-CHARS-XX"}, "invalid value 'SIXTEEN-CHARS-XX' for --serial"},
      {{"--dsp-version", ""}, "invalid value '' for --dsp-version"},
      {{"--build-info", "A\\x1"}, "invalid value 'A\\x1' for --build-info"},
      {{"--radio-name", "A\\n"}, "invalid value 'A\\n' for --radio-name"},
      {{"--mean-shift", "rssi"},
       "invalid value 'rssi' for --mean-shift (NAME=NUMBER, NAME one of frequency_error rssi battery_voltage "
       "temperature battery_temperature current ip2_i ip2_q bandgap battery_cal)"},
      {{"--drift", "power=1"},
       "invalid value 'power=1' for --drift (NAME=NUMBER, NAME one of frequency_error rssi battery_voltage "
       "temperature battery_temperature current ip2_i ip2_q bandgap battery_cal)"},
      {{"--drift", "rssi="}, "invalid value 'rssi=' for --drift"},
      {{"--drift", "rssi=1x"}, "invalid value 'rssi=1x' for --drift"},
      {{"--mean-shift", "rssi=nan"}, "invalid value 'rssi=nan' for --mean-shift"},
      {{"--mean-shift", "rssi=1e9"}, "invalid value 'rssi=1e9' for --mean-shift"},
      {{"--handset-index", "-1"}, "invalid value '-1' for --handset-index"},
      {{"--handset-index", "1000000000"}, "invalid value '1000000000' for --handset-index"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    // Fresh for each row, so a message left by the row before can't satisfy this one.
    SimOptions o;
    std::string error;
    EXPECT_FALSE(parse(row.args, &o, &error));
    EXPECT_EQ(error, row.error);
  }
}

}  // namespace
