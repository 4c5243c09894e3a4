// The command line of the real ft binary, word by word: what is not taken
// is said, never skipped with another port opened instead, and a log never
// goes down the serial line or to a device that is neither a file nor a
// terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pty_harness.h"
#include "test_files.h"

namespace {

const char kTryHelp[] = "Try 'ft --help' for more information.\n";

// Arguments that are malformed, not for the mode, or one too many: each a
// usage error before any port, simulator or archive is touched. The paths in
// them are made in `dir`.
struct Refused {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the test's directory
  const char* error;              // stderr after "ft: ", before the hint
};

const Refused kRefused[] = {
    // --simulate's count is a whole number of 1 to 256, or nothing.
    {"count with a tail", {"--run", "@/ok.seq", "--simulate", "4x"}, "option '--simulate' takes a count of 1 to 256"},
    {"hex count", {"--run", "@/ok.seq", "--simulate", "0x10"}, "option '--simulate' takes a count of 1 to 256"},
    {"negative count", {"--run", "@/ok.seq", "--simulate", "-1"}, "option '--simulate' takes a count of 1 to 256"},
    {"count in words", {"--run", "@/ok.seq", "--simulate", "foo"},
     "foo is not a character device (No such file or directory)"},
    // In a run, a word that is not an option names a device, and must.
    {"run on a missing device", {"--run", "@/ok.seq", "/dev/ttyUSB9"},
     "/dev/ttyUSB9 is not a character device (No such file or directory)"},
    {"run on a file", {"--run", "@/ok.seq", "@/ok.seq"}, "@/ok.seq is not a character device (a regular file)"},
    // The archive's commands take their words and no more.
    {"history of two", {"--history", "SIM-000001", "SIM-000002", "--db", "@/a.db"},
     "unexpected argument 'SIM-000002'"},
    {"history's handset after --json", {"--history", "--json", "SIM-000001", "--db", "@/a.db"},
     "unexpected argument 'SIM-000001'"},
    {"restore with a fourth word", {"--restore", "calibration", "SIM-000001", "@/out.txt", "more", "--db", "@/a.db"},
     "unexpected argument 'more'"},
    {"list with a word", {"--list", "ports"}, "unexpected argument 'ports'"},
    // One device for the console, one value for an option.
    {"two --device", {"--device", "/dev/zero", "--device", "/dev/tty"},
     "the console opens one device, not both '/dev/zero' and '/dev/tty'"},
    {"a DEVICE and --device", {"/dev/zero", "--device", "/dev/tty"},
     "the console opens one device, not both '/dev/zero' and '/dev/tty'"},
    {"two --log", {"--log", "@/a.log", "--log", "@/b.log"}, "option '--log' may be given once"},
    {"two --run", {"--run", "@/ok.seq", "--run", "@/ok.seq"}, "option '--run' may be given once"},
    {"two --db", {"--history", "--db", "@/a.db", "--db=@/b.db"}, "option '--db' may be given once"},
    {"answer time-out over a day", {"--answer-timeout", "86401"},
     "option '--answer-timeout' needs a whole number of seconds, 0 (never) to 86400 (one day)"},
    // A control byte of an argument is shown escaped.
    {"escaped word", {"--history", "A", "\x1b]0;owned\x07"}, "unexpected argument '\\x1b]0;owned\\x07'"},
};

std::string in_dir(const std::string& text, const TempDir& dir) {
  std::string out;
  for (char c : text) out += c == '@' ? dir.path() : std::string(1, c);
  return out;
}

TEST(FtArguments, WhatIsNotTakenIsAUsageErrorWithStatusTwo) {
  TempDir dir;
  write_text(dir.file("ok.seq"), "key 1\nexpect ok\n");
  for (const Refused& row : kRefused) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args;
    for (const std::string& a : row.args) args.push_back(in_dir(a, dir));
    ChildProcess ft(FT_BINARY, args, StdIo::pipes());
    EXPECT_EQ(ft.wait_exit(10000), 2);
    EXPECT_EQ(ft.err(), "ft: " + in_dir(row.error, dir) + "\n" + kTryHelp);
    EXPECT_EQ(ft.out(), "");
  }
  // Nothing was archived or reported on the way.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"ok.seq"});
}

// The console on a word that names no character device: the path and why,
// status 1, and no port opened in its place.
TEST(FtArguments, AConsoleWordThatIsNoDeviceIsSaidWithItsPath) {
  TempDir dir;
  write_text(dir.file("notes.txt"), "a file\n");
  struct Case {
    std::string word;
    std::string error;
  };
  const Case cases[] = {
      {dir.file("notes.txt"), dir.file("notes.txt") + " is not a character device (a regular file)"},
      {dir.path(), dir.path() + " is not a character device (a directory)"},
      {"/dev/ttyUSB9", "/dev/ttyUSB9 is not a character device (No such file or directory)"},
      {"x1", "x1 is not a character device (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ChildProcess ft(FT_BINARY, {"--no-db", c.word});
    EXPECT_EQ(ft.wait_exit(10000), 1);
    EXPECT_EQ(ft.out(), "ft: " + c.error + "\r\n");
    EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
  }
}

// A log that is the serial device, this program's terminal or a device that
// is no terminal is refused before anything is opened; a terminal of its
// own takes the log.
TEST(FtArguments, ALogIsAFileOrAnotherTerminalNeverTheSerialLine) {
  TempDir dir;
  PtyDevice dev;
  const std::string link = dir.file("handset");
  ASSERT_EQ(symlink(dev.slave_path().c_str(), link.c_str()), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"the device", {"--device", dev.slave_path(), "--log", dev.slave_path()}, 1,
       "--log " + dev.slave_path() + " is the serial device itself"},
      {"the device by a link", {"--device", link, "--log", dev.slave_path()}, 1,
       "--log " + dev.slave_path() + " is the serial device itself"},
      {"the device in a run", {"--run", dir.file("ok.seq"), "--device", dev.slave_path(), "--log", link}, 2,
       "--log " + link + " is the serial device itself"},
      {"no terminal", {"--device", dev.slave_path(), "--log", "/dev/zero"}, 1,
       "--log /dev/zero is a character device, not a file or a terminal"},
      {"own terminal", {"--device", dev.slave_path(), "--log", kOwnTerminalPath}, 1,
       "--log @ is this program's own terminal"},
  };
  write_text(dir.file("ok.seq"), "key 1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--no-db"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildProcess ft(FT_BINARY, args);
    EXPECT_EQ(ft.wait_exit(10000), c.status);
    std::string error = c.error;
    if (error.find('@') != std::string::npos) error.replace(error.find('@'), 1, ft.terminal_path());
    EXPECT_NE(ft.out().find("ft: " + error + "\r\n"), std::string::npos) << ft.out();
    EXPECT_EQ(ft.out().find("Opening"), std::string::npos) << ft.out();
    EXPECT_EQ(dev.read_bytes(1, 300), Bytes{}) << "nothing down the line";
  }

  // Another terminal, chosen on purpose, shows the log as it is written.
  PtyDevice watcher;
  ChildProcess ft(FT_BINARY, {"--no-db", "--device", dev.slave_path(), "--log", watcher.slave_path()});
  ASSERT_TRUE(ft.wait_for("Select command >> ")) << ft.out();
  Bytes header = watcher.read_bytes(200, 1000);
  EXPECT_NE(std::string(header.begin(), header.end()).find(" log: device " + dev.slave_path() + ", rate 19200"),
            std::string::npos);
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
}

}  // namespace
