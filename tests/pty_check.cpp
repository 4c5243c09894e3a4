// The sequence checker as a real process: ft --check's listing and messages
// byte for byte, the menu names it gives against those the console draws,
// and the run refusing what the checker calls an error before anything is
// sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frames.h"
#include "ft_session.h"
#include "pty_harness.h"
#include "test_files.h"

namespace {

// What one finished ft --check run left behind. The strings are copies, so they can still be
// compared after the ChildProcess, a local of check_in, is gone.
struct Checked {
  int status;
  std::string out, err;
};

// ft --check run in `dir`, so that the paths it names are those given.
Checked check_in(const TempDir& dir, const std::string& args) {
  // The exec puts ft in the shell's place, so the status waited for is ft's own. The shell also
  // splits `args` into words ("s.seq --variant pcs" becomes three), so neither `args` nor the
  // folder's path may hold characters the shell treats specially. As the cd comes first, a
  // relative FT_BINARY would be looked up from `dir`.
  ChildProcess ft("/bin/sh", {"-c", "cd " + dir.path() + " && exec " + FT_BINARY + " --check " + args},
                  StdIo::pipes());
  Checked c;
  // The wait comes before the reads below: output taken while ft was still running could be only
  // part of it.
  c.status = ft.wait_exit(20000);
  c.out = ft.out();
  c.err = ft.err();
  return c;
}

// Two variants that differ on purpose: base has both limits, pcs has no tx_power and a narrower
// freq_err. The expected messages name lines of this text (4 is base's tx_power, 5 its freq_err, 8
// that of pcs), so a line added or moved here changes them.
const char kLimits[] =
    "version = \"v1\"\n"
    "[variant.base]\n"
    "tac = [\"35891200\"]\n"
    "tx_power = { low = 0, high = 31, unit = \"dB\", marginal = 2 }\n"
    "freq_err = { low = -500, high = 500, unit = \"ppb\" }\n"
    "[variant.pcs]\n"
    "tac = [\"44\"]\n"
    "freq_err = { low = -100, high = 100, unit = \"ppb\" }\n";

const char kMeasures[] =
    "limits l.toml\n"
    "identify\n"
    "key 6 K\n"
    "measure tx_power \"Transmit power: {}\"\n"
    "measure channel \"Channel: {}\" 0..1023\n"
    "key 0\n";

TEST(FtCheck, ListsEachStepWhatItLeadsToAndTheMessages) {
  TempDir dir;
  write_text(dir.file("l.toml"), kLimits);
  std::filesystem::create_directory(dir.file("sub"));
  // The fault is on the second line and in a sub-folder, so the message has to give the included
  // file's own path and line as well as the line of the include.
  write_text(dir.file("sub/inc.seq"), "key 1\nkey 6 10\n");
  // Well-formed but for its fourth line, where low is above high. The checker stops at such a
  // fault: the case that uses this file expects the message and the count, with no steps listed.
  write_text(dir.file("bad.toml"), "version = \"v\"\n[variant.a]\ntac = [\"1\"]\nx = { low = 5, high = 1 }\n");
  struct Case {
    const char* name;
    std::string sequence;
    std::string args;  // after the sequence s.seq
    // 0 for no findings, 1 for warnings alone, 2 as soon as there is an error, however many
    // warnings stand beside it.
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"a clean sequence", "type 62\nkey 6 3\nexpect ok\nkey K\nkey 0\nkey 1\n", "", 0,
       "s.seq:1: type 62\n"
       "    \xE2\x86\x92 \"Enter channel number: \" (line 2, key 3)\n"
       "s.seq:2: key 6 3\n"
       "    \xE2\x86\x92 RF menu \xE2\x80\xBA Set channel\n"
       "    \"Enter channel number: \" \xE2\x86\x90 line 1\n"
       "s.seq:3: expect ok\n"
       "s.seq:4: key K\n"
       "    \xE2\x86\x92 RF menu \xE2\x80\xBA Read current RF status\n"
       "s.seq:5: key 0\n"
       "    \xE2\x86\x92 RF menu \xE2\x80\xBA Exit menu\n"
       "s.seq:6: key 1\n"
       "    \xE2\x86\x92 Main menu \xE2\x80\xBA Verify handset present and responding\n"
       "6 steps, 0 errors, 0 warnings\n"},
      {"prompts with no line, a line for no prompt, a key of no item, {imei} before identify",
       "key 6 3\ntype 5\nkey 1 Z\nkey 0\ntype {imei}\nkey 8 C\nexpect file x.txt\nkey N\ncleanup\n  key 6 4\nend\n", "",
       2,
       "s.seq:1: key 6 3\n"
       "    \xE2\x86\x92 RF menu \xE2\x80\xBA Set channel\n"
       "    \"Enter channel number: \" \xE2\x86\x90 no line\n"
       "s.seq:2: type 5\n"
       "    \xE2\x86\x92 \"Enter filename for battery calibration data: \" (line 6, key C's answer)\n"
       "s.seq:3: key 1 Z\n"
       "    \xE2\x86\x92 RF menu \xE2\x80\xBA Verify handset present and responding \xE2\x80\xBA (no item Z)\n"
       "s.seq:4: key 0\n"
       "    \xE2\x86\x92 RF menu \xE2\x80\xBA Exit menu\n"
       "s.seq:5: type {imei}\n"
       "    \xE2\x86\x92 \"Enter record number: \" (line 8, key N)\n"
       "s.seq:6: key 8 C\n"
       "    \xE2\x86\x92 Non-volatile storage menu \xE2\x80\xBA Read battery calibration data\n"
       "    \"Enter filename for battery calibration data: \" \xE2\x86\x90 line 2\n"
       "s.seq:7: expect file x.txt\n"
       "    \"Enter battery calibration data filename: \" \xE2\x86\x90 the file's name\n"
       "s.seq:8: key N\n"
       "    \xE2\x86\x92 Non-volatile storage menu \xE2\x80\xBA Read MMI Small Record\n"
       "    \"Enter record number: \" \xE2\x86\x90 line 5\n"
       "    \"Enter filename for data file: \" \xE2\x86\x90 no line\n"
       "s.seq:10: cleanup: key 6 4\n"
       "    \xE2\x86\x92 RF menu \xE2\x80\xBA Set transmit mode\n"
       "    \"Enter mode (0=Null, 1=ConstTx, 2=BurstTx, 3=InvConstTx, 4=InvBurstTx): \" \xE2\x86\x90 no line\n"
       "s.seq:1: error: key 3 (Set channel) asks \"Enter channel number: \" and no type line is queued for it: "
       "the step fails\n"
       "s.seq:3: warning: key Z is no item of the RF menu: the menu is drawn again\n"
       "s.seq:5: warning: {imei} is used before identify has read it: the step fails\n"
       "s.seq:8: warning: the answer to key N is saved to a file: \"Enter filename for data file: \" has no type "
       "line queued for it\n"
       "s.seq:10: error: key 4 (Set transmit mode) asks \"Enter mode (0=Null, 1=ConstTx, 2=BurstTx, 3=InvConstTx, "
       "4=InvBurstTx): \" and no type line is queued for it: the step fails\n"
       "9 steps, 2 errors, 3 warnings\n"},
      {"the limits of each variant, one missing, limits no measure takes", kMeasures, "", 1,
       "s.seq:2: identify\n"
       "s.seq:3: key 6 K\n"
       "    \xE2\x86\x92 RF menu \xE2\x80\xBA Read current RF status\n"
       "s.seq:4: measure tx_power \"Transmit power: {}\"\n"
       "    base: 0..31 dB, marginal 2\n"
       "    pcs: no limits\n"
       "s.seq:5: measure channel \"Channel: {}\" 0..1023\n"
       "    0..1023 (on the line)\n"
       "s.seq:6: key 0\n"
       "    \xE2\x86\x92 RF menu \xE2\x80\xBA Exit menu\n"
       "s.seq:4: warning: measure tx_power has no limits in variant pcs of l.toml: a handset of that variant fails "
       "the step\n"
       "l.toml:5: warning: the limit freq_err of variant base is taken by no measure\n"
       "l.toml:8: warning: the limit freq_err of variant pcs is taken by no measure\n"
       "5 steps, 0 errors, 3 warnings\n"},
      {"--variant: that variant's limits alone, and the one missing an error", kMeasures, "--variant pcs", 2,
       "s.seq:2: identify\n"
       "s.seq:3: key 6 K\n"
       "    \xE2\x86\x92 RF menu \xE2\x80\xBA Read current RF status\n"
       "s.seq:4: measure tx_power \"Transmit power: {}\"\n"
       "    pcs: no limits\n"
       "s.seq:5: measure channel \"Channel: {}\" 0..1023\n"
       "    0..1023 (on the line)\n"
       "s.seq:6: key 0\n"
       "    \xE2\x86\x92 RF menu \xE2\x80\xBA Exit menu\n"
       "s.seq:4: error: no limits for tx_power in variant pcs of l.toml\n"
       "l.toml:8: warning: the limit freq_err of variant pcs is taken by no measure\n"
       "5 steps, 1 error, 1 warning\n"},
      {"a measure before identify, from --limits", "key 6 K\nmeasure freq_err \"Frequency error: {}\"\n",
       "--limits l.toml", 1,
       "s.seq:1: key 6 K\n"
       "    \xE2\x86\x92 RF menu \xE2\x80\xBA Read current RF status\n"
       "s.seq:2: measure freq_err \"Frequency error: {}\"\n"
       "    base: -500..500 ppb\n"
       "    pcs: -100..100 ppb\n"
       "s.seq:2: warning: measure freq_err takes its limits from the handset's variant, not known before identify "
       "(or --variant): the step fails\n"
       "l.toml:4: warning: the limit tx_power of variant base is taken by no measure\n"
       "2 steps, 0 errors, 2 warnings\n"},
      {"a group's second attempt and the cleanup",
       "key 8\ntype a.txt\ngroup dl retry 2\n  on-retry\n    key 0 5\n    key 8\n  end\n  key 2\n  expect ok\nend\n"
       "key 0 6 K\nmeasure ch \"Channel: {}\" 0..1023\ncleanup\n  type {ch}\n  key 3\nend\n",
       "", 1,
       "s.seq:1: key 8\n"
       "    \xE2\x86\x92 Non-volatile storage menu\n"
       "s.seq:2: type a.txt\n"
       "    \xE2\x86\x92 \"Enter filename for calibration data: \" (line 8, key 2's answer)\n"
       "s.seq:3: group dl retry 2\n"
       "s.seq:5: group dl on-retry: key 0 5\n"
       "    \xE2\x86\x92 Non-volatile storage menu \xE2\x80\xBA Exit menu \xE2\x80\xBA Main menu \xE2\x80\xBA Hardware "
       "Reset\n"
       "s.seq:6: group dl on-retry: key 8\n"
       "    \xE2\x86\x92 Non-volatile storage menu\n"
       "s.seq:8: group dl: key 2\n"
       "    \xE2\x86\x92 Non-volatile storage menu \xE2\x80\xBA Read NVR calibration data and store to file\n"
       "    \"Enter filename for calibration data: \" \xE2\x86\x90 line 2\n"
       "s.seq:9: group dl: expect ok\n"
       "s.seq:11: key 0 6 K\n"
       "    \xE2\x86\x92 Non-volatile storage menu \xE2\x80\xBA Exit menu \xE2\x80\xBA RF menu \xE2\x80\xBA Read "
       "current RF status\n"
       "s.seq:12: measure ch \"Channel: {}\" 0..1023\n"
       "    0..1023 (on the line)\n"
       "s.seq:14: cleanup: type {ch}\n"
       "    \xE2\x86\x92 \"Enter calibration data filename: \" (line 15, key 3)\n"
       "s.seq:15: cleanup: key 3\n"
       "    \xE2\x86\x92 Main menu \xE2\x80\xBA Upload calibration data file and store to NVR\n"
       "    \"Enter calibration data filename: \" \xE2\x86\x90 line 14\n"
       "s.seq:8: warning: on a second attempt of group dl: the answer to key 2 is saved to a file: \"Enter filename "
       "for calibration data: \" has no type line queued for it\n"
       "s.seq:14: warning: {ch} is set by a main step, which may not have run when the cleanup does\n"
       "10 steps, 0 errors, 2 warnings\n"},
      {"a fault in an included file", "key 1\ninclude sub/inc.seq\n", "", 2,
       "sub/inc.seq:2: error: a key is one letter or digit (\"10\") (included from s.seq:2)\n"
       "1 error\n"},
      {"a fault in the limits file", "limits bad.toml\nkey 6 K\nmeasure x \"X: {}\"\n", "", 2,
       "bad.toml:4: error: x in variant a: the low limit 5 is above the high limit 1\n1 error\n"},
      {"a variant the limits file lacks", "key 1\n", "--limits l.toml --variant q", 2,
       "error: no variant q in l.toml (its variants: base, pcs)\n1 error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir.file("s.seq"), c.sequence);
    Checked got = check_in(dir, "s.seq " + c.args);
    EXPECT_EQ(got.status, c.status) << got.out << got.err;
    EXPECT_EQ(got.out, c.out);
    // Findings of --check go to standard output even when they are errors; a refused --run puts
    // them on standard error instead.
    EXPECT_EQ(got.err, "");
  }
  // No case writes none.seq. With no file to point into, the message has no path and line in
  // front, but the count still follows.
  Checked missing = check_in(dir, "none.seq");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "error: cannot read the sequence none.seq: No such file or directory\n1 error\n");
}

// The label on the line of `key` in a menu as drawn ("3.  Set channel").
std::string drawn_label(const std::string& screen, const std::string& key_and_point) {
  // The newline in front ties the key to the start of a line, so "1. " is not found inside "11. ".
  // A label on the very first line of `screen` is therefore not found either.
  std::size_t at = screen.find("\n" + key_and_point);
  // The text returned names the missing key, so the failed comparison later shows which label was
  // not on the screen.
  if (at == std::string::npos) return "(not drawn: " + key_and_point + ")";
  // Past the newline and the key: for "\n3.  Set channel\n" and "3. " this gives 0 + 1 + 3 = 4,
  // the second space, and the next line moves on to 5, the S.
  at += 1 + key_and_point.size();
  at = screen.find_first_not_of(' ', at);
  // With no newline after the label the length is huge and substr stops at the end of the screen.
  // A '\r' before the newline would stay in the label.
  return screen.substr(at, screen.find('\n', at) - at);
}

// The names the checker gives are those the console draws: the main menu's
// label of a sub-menu and the sub-menu's label of an item.
TEST(FtCheck, TheMenuNamesAreThoseTheConsoleDraws) {
  FtSession console({"--simulate"});
  // The prompt is drawn after the menu, so once it is there since(0) holds the whole main menu.
  ASSERT_TRUE(console.ft().wait_for("Select command >> ", 10000)) << console.ft().out();
  std::string main_menu = console.since(0);
  struct Item {
    char menu;  // the main menu's key of its sub-menu
    char key;
  };
  // One item from each of five sub-menus. An item must be one that asks for nothing: a prompt with
  // no type line would be a finding, and the status 0 required below would not come.
  const Item items[] = {{'6', 'K'}, {'8', 'D'}, {'A', '8'}, {'9', '9'}, {'7', '2'}};
  std::string sequence = "key 1\n";
  std::vector<std::string> expected = {"    \xE2\x86\x92 Main menu \xE2\x80\xBA " + drawn_label(main_menu, "1. ")};
  for (const Item& item : items) {
    // Marked before the key is sent, so that since(mark) holds the sub-menu and not the main menu
    // drawn earlier, whose lines could match the same key.
    std::size_t mark = console.ft().mark();
    ASSERT_TRUE(console.step(std::string(1, item.menu), {"0.  Exit menu\n", "Select command >> "}));
    std::string sub_menu = console.since(mark);
    // Back to the main menu, where the next item's key has to be read. "0. Quit" is the main
    // menu's line; a sub-menu has "0.  Exit menu".
    ASSERT_TRUE(console.step("0", {"0. Quit\n", "Select command >> "}));
    // The sequence makes the same moves as the console: for the first item "key 6 K", then "key 0"
    // to leave the sub-menu. Each item so adds two lines to `expected`, eleven with the one for
    // key 1.
    sequence += std::string("key ") + item.menu + " " + item.key + "\nkey 0\n";
    std::string menu_name = drawn_label(main_menu, std::string(1, item.menu) + ". ");
    expected.push_back("    \xE2\x86\x92 " + menu_name + " \xE2\x80\xBA " +
                       drawn_label(sub_menu, std::string(1, item.key) + ".  "));
    expected.push_back("    \xE2\x86\x92 " + menu_name + " \xE2\x80\xBA Exit menu");
  }
  TempDir dir;
  write_text(dir.file("s.seq"), sequence);
  Checked got = check_in(dir, "s.seq");
  // Any warning would make this 1, so the names are compared only for a sequence without findings.
  ASSERT_EQ(got.status, 0) << got.out;
  std::vector<std::string> listed;
  for (std::size_t at = 0; at < got.out.size();) {
    std::size_t end = got.out.find('\n', at);
    std::string line = got.out.substr(at, end - at);
    // Only the indented lines say where a key leads; the step lines and the closing count are
    // dropped.
    if (line.compare(0, 4, "    ") == 0) listed.push_back(line);
    at = end + 1;
  }
  EXPECT_EQ(listed, expected);
}

// A prompt with no line is the checker's error: the run says so and sends
// nothing; a sequence with warnings only runs.
TEST(FtCheck, TheRunRefusesACheckerErrorWithNothingOnTheWire) {
  TempDir dir;
  PtyDevice device;
  write_text(dir.file("s.seq"), "key 1\nexpect ok\nkey 6 3\n");
  ChildProcess ft("/bin/sh",
                  {"-c", "cd " + dir.path() + " && exec " + FT_BINARY + " --run s.seq --no-db --report r.json --device " +
                             device.slave_path()},
                  StdIo::pipes());
  EXPECT_EQ(ft.wait_exit(10000), 2) << ft.out();
  EXPECT_EQ(ft.err(),
            "ft: s.seq:3: error: key 3 (Set channel) asks \"Enter channel number: \" and no type line is queued for "
            "it: the step fails\n");
  EXPECT_EQ(ft.out(), "");
  // Read after ft has exited, when nothing more can come: one byte is asked for and none may be
  // there.
  EXPECT_EQ(device.read_bytes(1, 300), Bytes{});
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.json")));

  // No prompt takes the 5, which is worth a warning but no error.
  write_text(dir.file("w.seq"), "type 5\nkey 1\nexpect ok\n");
  ChildProcess warned("/bin/sh",
                      {"-c", "cd " + dir.path() + " && exec " + FT_BINARY + " --run w.seq --no-db --device " +
                                 device.slave_path()},
                      StdIo::pipes());
  // The answer is written only once the frame has been read whole, so it cannot arrive ahead of
  // the command it answers.
  EXPECT_EQ(device.read_bytes(uplink_frame(0x01).size()), uplink_frame(0x01));
  device.write_bytes(downlink_frame(0x01));
  // A run that passes ends with 0 in spite of the warning, where --check gives 1 for warnings
  // alone.
  EXPECT_EQ(warned.wait_exit(10000), 0) << warned.out() << warned.err();
}

// The shipped sequences check clean.
TEST(FtCheck, TheShippedSequencesAreClean) {
  // Only the folder itself is read, not folders below it, and in no fixed order; the trace names
  // the sequence that fails.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(FT_SOURCE_DIR) + "/examples")) {
    if (entry.path().extension() != ".seq") continue;
    SCOPED_TRACE(entry.path().string());
    ChildProcess ft(FT_BINARY, {"--check", entry.path().string()}, StdIo::pipes());
    EXPECT_EQ(ft.wait_exit(10000), 0) << ft.out();
    // The number of steps is left out, so a sequence may grow without a change here. The comma
    // before "0 errors" keeps "10 errors" from matching.
    EXPECT_NE(ft.out().find(" steps, 0 errors, 0 warnings\n"), std::string::npos) << ft.out();
  }
}

}  // namespace
