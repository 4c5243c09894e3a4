// The line editor on the real ft and its terminal, beyond the editing keys:
// wide characters and combining marks against a terminal emulator after every
// key, escape sequences whose bytes come apart as over a slow link, bracketed
// pastes, what a file name may hold by every way in, and value lines that keep
// a Tab and bytes that are not UTF-8.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bytes.h"
#include "edit_keys.h"
#include "ft_session.h"
#include "prompt_waits.h"
#include "scoped_env.h"
#include "screen_model.h"

namespace {

const char kVerifyFrame[] = "02 0F 01 01 EC";
const char kMessagePrompt[] = "Enter test message: ";
const int kGapMs = 150;  // more than a lone Esc's wait, less than a sequence's

// Pumps ft's output for a moment.
void pump(ChildProcess& ft, int ms) { ft.wait_for_after(ft.mark(), "\x01(never shown)", ms); }

// Waits until the terminal shows `row` with the cursor at `column`.
::testing::AssertionResult shows(ChildProcess& ft, ScreenModel& screen, const std::string& row, int column) {
  long deadline = monotonic_ms() + scaled(3000);
  for (;;) {
    screen.follow(ft.out());
    if (screen.cursor_row() == row && screen.cursor_column() == column) return ::testing::AssertionSuccess();
    if (monotonic_ms() > deadline) {
      return ::testing::AssertionFailure() << "the row is '" << screen.cursor_row() << "' with the cursor at "
                                           << screen.cursor_column() << ", not '" << row << "' at " << column;
    }
    pump(ft, 20);
  }
}

// The test message as it goes to the handset: its bytes and their zero.
std::string message_frame(const std::string& text) {
  Bytes payload(text.begin(), text.end());
  if (!payload.empty()) payload.push_back(0);
  return hex_text(uplink_frame(0x27, payload));
}

// XDG_STATE_HOME set to a directory of the test while it runs.
class StateDir {
 public:
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv env_{{"XDG_STATE_HOME", dir_.path().c_str()}};
};

const std::string kKan = "\xe6\xbc\xa2";  // 漢, two columns
const std::string kJi = "\xe5\xad\x97";   // 字, two columns
const std::string kAcute = "\xcc\x81";    // a combining acute accent, no column

struct ScreenStep {
  std::string keys;
  std::string row;  // after the prompt
  int column;       // of the cursor, after the prompt
};

struct ScreenCase {
  const char* name;
  std::vector<ScreenStep> steps;
  std::string sent;  // the test message that Enter sends
};

TEST(LineScreen, TheTerminalShowsTheLineAndItsCursorAfterEveryKey) {
  const ScreenCase cases[] = {
      {"two wide characters and two backspaces",
       {{kKan + kJi, kKan + kJi, 4}, {"\x7f", kKan, 2}, {"\x7f", "", 0}, {"5", "5", 1}},
       "5"},
      {"home and end over wide characters",
       {{kKan + kJi, kKan + kJi, 4}, {kHome, kKan + kJi, 0}, {"a", "a" + kKan + kJi, 1},
        {kEnd, "a" + kKan + kJi, 5}, {kLeft, "a" + kKan + kJi, 3}, {"\x7f", "a" + kJi, 1}},
       "a" + kJi},
      {"a combining accent takes no column",
       {{"e" + kAcute, "e" + kAcute, 1}, {kLeft, "e" + kAcute, 0}, {"x", "xe" + kAcute, 1},
        {kRight, "xe" + kAcute, 2}, {"\x7f", "x", 1}},
       "x"},
      {"an accent typed first stands on a space, never on the prompt",
       {{kAcute, " " + kAcute, 1}, {"a", " " + kAcute + "a", 2}, {kHome, " " + kAcute + "a", 0}, {kDelete, "a", 0}},
       "a"},
      {"delete and Ctrl-W among wide characters",
       {{"ab " + kKan + kJi, "ab " + kKan + kJi, 7}, {std::string(kLeft) + kLeft, "ab " + kKan + kJi, 3},
        {kDelete, "ab " + kJi, 3}, {kEnd, "ab " + kJi, 5}, {"\x17", "ab", 3}},
       "ab "},
      {"Ctrl-U before a wide character",
       {{kKan + kJi + "x", kKan + kJi + "x", 5}, {kLeft, kKan + kJi + "x", 4}, {"\x15", "x", 0}},
       "x"},
  };
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--no-db"});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  ft.type("8");
  ScreenModel screen(40, 100);
  const int prompt_columns = static_cast<int>(sizeof kMessagePrompt - 1);
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = ft.mark();
    ft.type("9");
    ASSERT_TRUE(ft.wait_for_after(before, kMessagePrompt));
    for (const ScreenStep& step : c.steps) {
      SCOPED_TRACE(::testing::PrintToString(step.keys));
      ft.type(step.keys);
      std::string row = kMessagePrompt + step.row;
      EXPECT_TRUE(shows(ft, screen, row.substr(0, row.find_last_not_of(' ') + 1), prompt_columns + step.column));
    }
    ft.type("\r");
    EXPECT_EQ(hex_text(dev.read_bytes(message_frame(c.sent).size() / 3 + 1)), message_frame(c.sent));
  }
  ft.type("00");
  EXPECT_EQ(ft.wait_exit(), 0);
}

// Typed with a gap between the pieces, as a slow link delivers them.
void type_apart(ChildProcess& ft, const std::vector<std::string>& pieces) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) sleep_ms(kGapMs);
    ft.type(pieces[i]);
  }
}

TEST(SplitKeys, ASequenceWhoseBytesComeApartIsNoMenuKey) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"Down, apart after its Esc", {"\x1b", "[B"}},   // B: "Measure frequency error"
      {"Down, apart after its [", {"\x1b[", "B"}},
      {"Down, apart after its O", {"\x1bO", "B"}},
      {"F5, apart in its parameter", {"\x1b[1", "5~"}},  // 5 and ~ are no keys either
      {"an unknown sequence in three pieces", {"\x1b[", "2", "0;5x"}},
  };
  for (const auto& [name, pieces] : cases) {
    SCOPED_TRACE(name);
    PtyDevice dev;
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--no-db"});
    ASSERT_TRUE(ft.wait_for(kPrompt));
    std::size_t before = ft.mark();
    ft.type("6");
    ASSERT_TRUE(ft.wait_for_after(before, "RF command sub menu"));
    type_apart(ft, pieces);
    sleep_ms(600);
    ft.type("0");
    ft.type("1");
    EXPECT_EQ(hex_text(dev.read_bytes(5)), kVerifyFrame) << "nothing before the verify command";
    ft.type("0");
    EXPECT_EQ(ft.wait_exit(), 0);
  }
}

TEST(SplitKeys, AtAPromptASequenceThatComesApartEditsTheLine) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // typed after "12"
    int channel;                      // -1: the prompt was cancelled
  };
  const Case cases[] = {
      {"Left, apart after its [", {"\x1b[", "D"}, 192},
      {"Left, apart after its O", {"\x1bO", "D"}, 192},
      {"Home, apart in its parameter", {"\x1b[1", "~"}, 912},
      // An Esc alone cancels at once; what follows within the bound is the
      // rest of its sequence, and no key.
      {"Left, apart after its Esc", {"\x1b", "[D"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyDevice dev;
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--no-db"});
    ASSERT_TRUE(ft.wait_for(kPrompt));
    ft.type("6");
    std::size_t before = ft.mark();
    ft.type("3");
    ASSERT_TRUE(ft.wait_for_after(before, "Enter channel number: "));
    ft.type("12");
    type_apart(ft, c.pieces);
    if (c.channel >= 0) {
      sleep_ms(kGapMs);
      ft.type("9\r");
      Bytes payload = {static_cast<UINT8>(c.channel & 0xFF), static_cast<UINT8>(c.channel >> 8)};
      EXPECT_EQ(hex_text(dev.read_bytes(7)), hex_text(uplink_frame(0x06, payload)));
    } else {
      EXPECT_TRUE(ft.wait_for_after(before, "12\r\n-- Cancelled --\r\n"));
      sleep_ms(600);
      ft.type("01");
      EXPECT_EQ(hex_text(dev.read_bytes(5)), kVerifyFrame) << "nothing before the verify command";
    }
    ft.type("00");
    EXPECT_EQ(ft.wait_exit(), 0);
  }
}

std::string pasted(const std::string& text) { return kPasteStart + text + kPasteEnd; }

TEST(Paste, APasteGoesIntoTheLineWithoutItsLineEnds) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--no-db"});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  EXPECT_EQ(ft.out().rfind(kPasteModeOn, 0), 0u) << "bracketed paste on from the start";
  ft.type("6");
  std::size_t before = ft.mark();
  ft.type("3");
  ASSERT_TRUE(ft.wait_for_after(before, "Enter channel number: "));
  ft.type(pasted("62\n5\r\n"));  // 5 would be a hardware reset at the main menu
  ASSERT_TRUE(ft.wait_for_after(before, "Enter channel number: 625"));
  EXPECT_EQ(hex_text(dev.read_bytes(7, 300)), "") << "the paste pressed no Enter";
  ft.type("\r");
  EXPECT_EQ(hex_text(dev.read_bytes(7)), hex_text(uplink_frame(0x06, {0x71, 0x02})));
  ft.type("00");
  EXPECT_EQ(ft.wait_exit(), 0);
  EXPECT_EQ(ft.out().substr(ft.out().size() - (sizeof kPasteModeOff - 1)), kPasteModeOff);
}

TEST(Paste, APasteAtAMenuKeyIsIgnoredWithALineSayingSo) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--no-db"});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  std::size_t before = ft.mark();
  ft.type(pasted("5\n1\n"));
  ASSERT_TRUE(ft.wait_for_after(before, kPrompt));
  EXPECT_EQ(ft.out().substr(before),
            std::string("\r\n-- Pasted text ignored: a menu takes one key at a time --\r\n") + kPrompt);
  EXPECT_EQ(hex_text(dev.read_bytes(5, 300)), "");
  ft.type("1");
  EXPECT_EQ(hex_text(dev.read_bytes(5)), kVerifyFrame);
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
}

// Bracketed paste goes off, and the terminal's settings come back, on every
// way out.
TEST(Paste, TheModeIsTurnedOffOnEveryWayOut) {
  struct Way {
    const char* name;
    int status;
    void (*end)(ChildProcess&, PtyDevice&);
  };
  const Way ways[] = {
      {"quit", 0, [](ChildProcess& ft, PtyDevice&) { ft.type("0"); }},
      {"Ctrl-C at a menu key", 128 + SIGINT, [](ChildProcess& ft, PtyDevice&) { ft.type("\x03"); }},
      {"SIGTERM", 128 + SIGTERM, [](ChildProcess& ft, PtyDevice&) { kill(ft.pid(), SIGTERM); }},
      {"SIGTERM at a prompt", 128 + SIGTERM,
       [](ChildProcess& ft, PtyDevice&) {
         ft.type("4");
         ft.wait_for("3=115200): ");
         kill(ft.pid(), SIGTERM);
       }},
      {"the device gone", 1, [](ChildProcess&, PtyDevice& dev) { dev.close_master(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    PtyDevice dev;
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--no-db", "--no-reconnect"});
    ASSERT_TRUE(ft.wait_for(kPrompt));
    way.end(ft, dev);
    EXPECT_EQ(ft.wait_exit(), way.status);
    std::size_t off = ft.out().rfind(kPasteModeOff);
    ASSERT_NE(off, std::string::npos) << ft.out();
    EXPECT_GT(off, ft.out().rfind(kPasteModeOn));
    EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
  }
}

// What a file name may hold, by every way in: the file saved is named by
// whole characters without a control character.
TEST(FileNames, NoControlCharacterNorBrokenCharacterEntersANameByAnyWay) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // in the directory, before
    std::string history;             // the history file, before
    std::string keys;                // typed after the directory's path and '/'
    std::string shown;               // the line as shown before Enter, after the path
    std::string saved;               // the name of the file saved
  };
  const std::string e_acute = "\xc3\xa9";
  const std::string e_grave = "\xc3\xa8";
  const Case cases[] = {
      {"completion stops before a character the names only begin alike",
       {"x" + e_acute + "1", "x" + e_grave + "2"}, "", "x\t" + e_acute + "\t", "x" + e_acute + "1", "x" + e_acute + "1"},
      {"completion stops at a byte that is not UTF-8", {"ab\xff" "cd"}, "", "a\t", "ab", "ab"},
      {"completion stops at a C1 character", {"q\xc2\x9b" "rest"}, "", "q\t", "q", "q"},
      {"a C1 character typed is dropped", {}, "", "p\xc2\x9bq", "pq", "pq"},
      {"recalled from the history file", {}, "file names\t@DIR@/ab\xff" "c\xc2\x9b" "d\n", "\x15\x1b[A", "abcd", "abcd"},
      {"pasted", {}, "", pasted("m\x1b[31mn\xc2\x9bo\xffp\tq"), "m[31mnopq", "m[31mnopq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateDir state;
    TempDir dir;
    for (const std::string& f : c.files) write_text(dir.file(f), "x");
    std::string history = c.history;
    if (!history.empty()) {
      history.replace(history.find("@DIR@"), 5, dir.path());
      mkdir(state.dir().file("ft").c_str(), 0700);
      write_text(state.dir().file("ft/history"), history);
    }
    FtSession s({"--simulate", "--no-db"});
    ASSERT_TRUE(s.step("", {kPrompt}));
    ASSERT_TRUE(s.step("2", {"Enter filename for calibration data: "}));
    std::string keys = c.keys;
    if (keys.rfind("\x15", 0) != 0) keys = dir.path() + "/" + keys;
    ASSERT_TRUE(s.step(keys, {dir.path() + "/" + c.shown}));
    ASSERT_TRUE(s.step("\r", {"COMMAND: Download Partial Cal Data\n", kPrompt}));
    std::vector<std::string> expected = c.files;
    if (std::find(expected.begin(), expected.end(), c.saved) == expected.end()) expected.push_back(c.saved);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
    EXPECT_NE(read_text(dir.file(c.saved)).find("EEPROM calibration data file"), std::string::npos);
    s.ft().type("0");
    EXPECT_EQ(s.ft().wait_exit(), 0);
  }
}

// A value or a text keeps what was typed, as before there was line editing:
// a Tab is white space to the number readers, a byte that is not UTF-8 goes
// to the handset as typed; the screen shows a space and '~'.
TEST(ValueLines, ATabAndBytesThatAreNotUtf8AreKeptAndShownSafely) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--no-db"});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  // The clock: a Tab between the numbers reads as the blank between them.
  ft.type("A");
  std::string frames[2];
  const char* lines[2] = {"12\t31 2004 23 59 30\r", "12 31 2004 23 59 30\r"};
  for (int i = 0; i < 2; ++i) {
    std::size_t before = ft.mark();
    ft.type("5");
    ASSERT_TRUE(ft.wait_for_after(before, "Enter date and time:\r\n"));
    ft.type(lines[i]);
    ASSERT_TRUE(ft.wait_for_after(before, "12 31 2004 23 59 30\r\n")) << ft.out().substr(before);
    frames[i] = hex_text(dev.read_bytes(14));  // 0x28 and its 9 bytes
  }
  EXPECT_EQ(frames[0], frames[1]);
  EXPECT_NE(frames[0], "");
  ft.type("0");
  ft.type("8");
  const std::pair<std::string, std::string> messages[] = {
      {"A\tB", "A B"},                  // a Tab in a test message
      {"25\xb0" "C", "25~C"},           // Latin-1 degree sign
      {"x\xc2\x9b" "y", "x~y"},         // a C1 character
  };
  for (const auto& [typed, shown] : messages) {
    SCOPED_TRACE(::testing::PrintToString(typed));
    std::size_t before = ft.mark();
    ft.type("9");
    ASSERT_TRUE(ft.wait_for_after(before, kMessagePrompt));
    ft.type(typed + "\r");
    ASSERT_TRUE(ft.wait_for_after(before, kMessagePrompt + shown + "\r\n")) << ft.out().substr(before);
    EXPECT_EQ(hex_text(dev.read_bytes(message_frame(typed).size() / 3 + 1)), message_frame(typed));
  }
  ft.type("00");
  EXPECT_EQ(ft.wait_exit(), 0);
}

}  // namespace
