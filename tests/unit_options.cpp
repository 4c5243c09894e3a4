// The command line: what each option sets, what each mode refuses, and the
// command line rebuilt from what was read (a run's child gets it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

// The arguments are passed by value because the program name goes in front and parse_options gets
// writable pointers into the strings. The pointers are collected only after the insert, which may
// move the strings and leave earlier pointers dangling, and they hold only until this function
// returns.
bool parse(std::vector<std::string> args, Options* o, std::string* error) {
  args.insert(args.begin(), "ft");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  // The list ends in a null pointer, as the one given to main does. The count comes from args, so
  // it leaves this entry out.
  argv.push_back(nullptr);
  return parse_options(static_cast<int>(args.size()), argv.data(), o, error);
}

// The arguments leave out the program name, which parse() adds; the error is the whole message and
// is compared exactly.
struct Refused {
  std::vector<std::string> args;
  const char* error;
};

// --help does not excuse an unknown option. The counts 0 and 257 lie just outside 1 to 256. K in
// --simulate-options must name a handset that --simulate starts: 5 of 4 is refused, and so is 1
// when none are started. The text after the colon is checked as options too, and "2: " holds none.
// An escape byte in an argument appears in the message as the four characters \x1b.
const Refused kRefused[] = {
    {{"--bogus"}, "unknown option '--bogus'"},
    {{"--help", "--bogus"}, "unknown option '--bogus'"},
    {{"--device"}, "option '--device' needs a path"},
    {{"--device="}, "option '--device' needs a path"},
    {{"--rate"}, "option '--rate' needs a rate or 'auto'"},
    {{"--log"}, "option '--log' needs a file"},
    {{"--db"}, "option '--db' needs a value"},
    {{"--answer-timeout", "soon"}, "option '--answer-timeout' needs a whole number of seconds, 0 (never) to 86400 (one day)"},
    {{"--simulate", "0"}, "option '--simulate' takes a count of 1 to 256"},
    {{"--simulate", "257"}, "option '--simulate' takes a count of 1 to 256"},
    {{"--run"}, "option '--run' needs a file"},
    {{"--restore", "calibration", "h"}, "option '--restore' needs KIND HANDSET FILE"},
    {{"--restore", "bogus", "h", "f"},
     "unknown file kind 'bogus' (calibration, battery, mmi-small, mmi-large or mmi-downloadable)"},
    // What a mode does not take.
    {{"--report", "r.json"}, "--report, --junit and --simulate N need --run"},
    {{"--simulate", "2"}, "--report, --junit and --simulate N need --run"},
    {{"--history", "--junit", "j.xml"}, "--report, --junit and --simulate N need --run"},
    {{"--json"}, "option '--json' is for --history and --restore, not for the console"},
    {{"--run", "s.seq", "--no-reconnect"}, "option '--no-reconnect' is for the console, not for --run"},
    {{"--run", "s.seq", "--answer-timeout", "5"}, "option '--answer-timeout' is for the console, not for --run"},
    {{"--history", "--device", "/dev/x"},
     "option '--device' is for the console and --run, not for --history and --restore"},
    {{"--list", "--log", "l"}, "option '--log' is for the console and --run, not for --list"},
    {{"--run", "s.seq", "--history"}, "--run and --history cannot be given together"},
    {{"--list", "--restore", "calibration", "h", "f"}, "--restore and --list cannot be given together"},
    {{"--run", "s.seq", "-bauto"}, "--run takes the handset's rate (-bRATE), not auto"},
    // The checker reads files alone.
    {{"--check"}, "option '--check' needs a file"},
    {{"--check", "s.seq", "--device", "/dev/x"}, "option '--device' is for the console and --run, not for --check"},
    {{"--check", "s.seq", "--report", "r.json"}, "--report, --junit and --simulate N need --run"},
    {{"--run", "s.seq", "--check", "s.seq"}, "--run and --check cannot be given together"},
    {{"--check", "s.seq", "s2.seq"}, "unexpected argument 's2.seq'"},
    // One simulated handset's own options: K is one of the N, the options are ft-sim's.
    {{"--simulate", "--simulate-options", "1:--no-noise"},
     "option '--simulate-options' is for --run, not for the console"},
    {{"--run", "s.seq", "--simulate", "4", "--simulate-options", "5:--no-noise"},
     "option '--simulate-options' names handset 5, but --simulate starts 4"},
    {{"--run", "s.seq", "--device", "/dev/null", "--simulate-options", "1:--no-noise"},
     "option '--simulate-options' names handset 1, but --simulate starts none"},
    {{"--run", "s.seq", "--simulate", "2", "--simulate-options", "--no-noise"},
     "option '--simulate-options' needs K:OPTIONS, K a simulated handset from 1 (2:--error 06=0D)"},
    {{"--run", "s.seq", "--simulate", "2", "--simulate-options", "0:--no-noise"},
     "option '--simulate-options' needs K:OPTIONS, K a simulated handset from 1 (2:--error 06=0D)"},
    {{"--run", "s.seq", "--simulate", "2", "--simulate-options", "2: "},
     "option '--simulate-options' needs K:OPTIONS, K a simulated handset from 1 (2:--error 06=0D)"},
    {{"--run", "s.seq", "--simulate", "2", "--simulate-options", "2:--delay soon"},
     "option '--simulate-options' for handset 2: invalid value 'soon' for --delay"},
    {{"--run", "s.seq", "--simulate", "2", "--simulate-options", "2:--error 06"},
     "option '--simulate-options' for handset 2: invalid value '06' for --error"},
    {{"--run", "s.seq", "--simulate", "2", "--simulate-options", "2:--bogus\x1b[2J"},
     "option '--simulate-options' for handset 2: unknown option '--bogus\\x1b[2J'"},
    {{"--run", "s.seq", "--simulate", "2", "--simulate-options", "1:--fd 5"},
     "option '--simulate-options' for handset 1: --fd is not for a simulated handset that ft starts"},
    {{"--run", "s.seq", "--simulate", "2", "--simulate-options", "1:--no-noise", "--simulate-options", "1:--stray 2"},
     "option '--simulate-options' is given twice for handset 1"},
};

TEST(Options, WhatIsMalformedOrNotTakenByTheModeIsRefused) {
  for (const Refused& c : kRefused) {
    // The rows have no name, so the joined arguments tell which one failed.
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    Options o;
    std::string error;
    EXPECT_FALSE(parse(c.args, &o, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(Options, TheShortFormsKeepTheirRules) {
  struct Case {
    std::vector<std::string> args;
    // Counted from 0, while the option counts from 1: -3 gives 2. Without such an option it is 1.
    int port_number;
    long rate;
    // When true, rate is where the search starts, not a rate already settled.
    bool auto_rate;
  };
  // The first rate that ft knows wins, in short or long form: --rate=38400 before -b57600 keeps
  // 38400. Auto counts only when it comes first; the next known number then gives the starting
  // rate, so -bauto -b38400 gives 38400 with auto_rate set, and the reverse order leaves it clear.
  // An unknown short form is skipped, while an unknown long option is an error in kRefused.
  const Case cases[] = {
      {{}, 1, 19200, false},
      {{"-3"}, 2, 19200, false},
      {{"/1", "-4"}, 0, 19200, false},         // the leftmost wins
      {{"-b57600", "/b38400"}, 1, 57600, false},
      {{"-b9600"}, 1, 19200, false},           // a rate ft does not know is skipped
      {{"-x", "/q", "-", "/"}, 1, 19200, false},  // so is an unknown short form
      {{"--rate", "115200"}, 1, 115200, false},
      {{"--rate=38400", "-b57600"}, 1, 38400, false},
      {{"-bauto", "-b38400"}, 1, 38400, true},  // asked first: the rate is found, from 38400
      {{"-b38400", "--rate", "auto"}, 1, 38400, false},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse(c.args, &o, &error)) << error;
    EXPECT_EQ(o.port_number, c.port_number);
    EXPECT_EQ(o.rate, c.rate);
    EXPECT_EQ(o.auto_rate, c.auto_rate);
    EXPECT_EQ(o.mode, MODE_CONSOLE);
  }
}

TEST(Options, EachModeIsChosenByItsOptionAndHelpGoesWithAny) {
  struct Case {
    std::vector<std::string> args;
    OptionMode mode;
  };
  // The option that picks the mode need not come first: --no-db stands before --restore in one
  // row. --history and --restore share MODE_ARCHIVE.
  const Case cases[] = {
      {{"--simulate", "--log", "s.log", "--no-reconnect", "--answer-timeout", "0", "--db", "x.db"}, MODE_CONSOLE},
      {{"--run", "s.seq", "--simulate", "4", "--report", "r/", "--junit", "j.xml", "--no-db"}, MODE_RUN},
      {{"--history", "SIM-000001", "--json", "--db", "x.db"}, MODE_ARCHIVE},
      {{"--no-db", "--restore", "battery", "h", "f"}, MODE_ARCHIVE},
      {{"--list"}, MODE_LIST},
      {{"--check", "s.seq", "--limits", "l.toml", "--variant", "base"}, MODE_CHECK},
  };
  for (const Case& c : cases) {
    // Takes the first argument as the name, so a row here must not have an empty list.
    SCOPED_TRACE(c.args[0]);
    Options o;
    std::string error;
    ASSERT_TRUE(parse(c.args, &o, &error)) << error;
    EXPECT_EQ(o.mode, c.mode);
  }
  Options o;
  std::string error;
  // --run with --no-reconnect is refused in kRefused. --help lifts such mode rules, but not the
  // check for unknown options.
  EXPECT_TRUE(parse({"--help", "--json", "--no-reconnect", "--run", "s.seq"}, &o, &error)) << error;
  EXPECT_TRUE(o.help);
}

TEST(Options, TheCommandLineIsRebuiltFromWhatWasRead) {
  Options o;
  std::string error;
  // The arguments come back in the order of option_arguments, not as typed: the rate moves to the
  // front and --run behind the devices and --log. --device=PATH becomes two arguments, the two
  // devices keep their order, and -2 is kept although port number 1 is also the default.
  ASSERT_TRUE(parse({"--run", "s.seq", "-b57600", "--device", "/dev/pts/3", "--device=/dev/pts/4", "--log", "logs/",
                     "--report", "out/", "--junit", "j.xml", "--db", "x.db", "-2"},
                    &o, &error))
      << error;
  std::vector<std::string> args = option_arguments(o);
  EXPECT_EQ(args, (std::vector<std::string>{"-b57600", "-2", "--device", "/dev/pts/3", "--device", "/dev/pts/4",
                                            "--log", "logs/", "--run", "s.seq", "--report", "out/", "--junit",
                                            "j.xml", "--db", "x.db"}));
  // Read again, it says the same.
  Options again;
  // Parsing the rebuilt list and rebuilding it once more must change nothing, or a run's child
  // would work with other options than its parent.
  ASSERT_TRUE(parse(args, &again, &error)) << error;
  EXPECT_EQ(option_arguments(again), args);
  EXPECT_EQ(again.rate, 57600);
  EXPECT_EQ(again.port_number, 1);
  EXPECT_EQ(again.devices, o.devices);

  // Each simulated handset's own options, in the order of the handsets.
  Options own;
  // Handset 3 is given before handset 1, and with two blanks between its options. They come back
  // split into words, in handset order and joined by single blanks; handset 2 has none and gets no
  // entry.
  ASSERT_TRUE(parse({"--run", "s.seq", "--simulate", "3", "--simulate-options", "3:--error 06=0D  --no-noise",
                     "--simulate-options=1:--delay 5"},
                    &own, &error))
      << error;
  // Indexed by the handset's own number, which starts at 1.
  EXPECT_EQ(own.simulate_options[3], (std::vector<std::string>{"--error", "06=0D", "--no-noise"}));
  EXPECT_EQ(option_arguments(own),
            (std::vector<std::string>{"--simulate", "3", "--run", "s.seq", "--simulate-options", "1:--delay 5",
                                      "--simulate-options", "3:--error 06=0D --no-noise"}));

  Options console;
  // --simulate without a count must come back without one, since a number there would need --run.
  ASSERT_TRUE(parse({"--simulate", "--no-reconnect", "--answer-timeout", "7", "--no-db"}, &console, &error));
  EXPECT_EQ(option_arguments(console),
            (std::vector<std::string>{"--simulate", "--no-reconnect", "--answer-timeout", "7", "--no-db"}));
}

TEST(Options, HelpListsEveryOptionOnceUnderItsHeading) {
  std::string help = usage_text();
  // A search with rfind from position 0 can match only at the very start, so this checks what the
  // text begins with.
  EXPECT_EQ(help.rfind("Usage: ft ", 0), 0u);
  // The leading newline ties each text to the start of a line.
  for (const char* line : {"\n  --device PATH       open PATH instead", "\n  --answer-timeout SECONDS\n                      say",
                           "\n  -bauto, --rate auto find the handset's rate", "\nThe unattended run ",
                           "\n  --restore KIND HANDSET FILE\n"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
  for (const char* option : {"\n  --no-reconnect ", "\n  --list ", "\n  --junit ", "\n  --history ", "\n  --version "}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
    // Both searches agree when there is one match, or none at all, which the check above rules
    // out. The blank after each name keeps a longer option name from matching.
    EXPECT_EQ(help.find(option), help.rfind(option)) << option << " shown twice";
  }
}

}  // namespace
