// The operator's prompts on the real ft and its terminal: a cancelled line
// sends nothing, a command left unanswered is told once after its time-out,
// the editing keys and the history give the exact line on the wire, and Tab
// completes file names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "edit_keys.h"
#include "ft_session.h"
#include "proc_info.h"
#include "prompt_waits.h"
#include "scoped_env.h"

namespace {

const char kVerifyFrame[] = "02 0F 01 01 EC";

long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// XDG_STATE_HOME set to a directory of the test while it runs, so ft keeps
// its history there.
class StateDir {
 public:
  std::string history() const { return read_text(dir_.file("ft/history")); }

 private:
  TempDir dir_;
  ScopedEnv env_{{"XDG_STATE_HOME", dir_.path().c_str()}};
};

// A prompt to cancel: a wait of prompt_waits.h, or one more line beyond it.
struct CancelCase {
  Wait wait;
  std::string then_typed;  // typed at the wait's prompt, leading to the next
  const char* then_prompt;
};

TEST(Prompts, CancelAtEveryPromptSendsNothingAndTheMenuComesBack) {
  std::vector<CancelCase> cases;
  for (const Wait& wait : kPromptWaits) cases.push_back({wait, "", nullptr});
  cases.push_back({{"partial update item", "84", false, "Enter calibration data filename: "},
                   std::string(FT_TEST_DATA) + "/nvr_cal_offsets.txt\r",
                   "Enter update: "});
  for (const CancelCase& c : cases) {
    for (const char* key : {"\x1b", "\x03"}) {
      SCOPED_TRACE(std::string(c.wait.name) + (key[0] == 0x1b ? ", Esc" : ", Ctrl-C"));
      PtyDevice dev;
      ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
      ASSERT_TRUE(reach(ft, dev, c.wait));
      if (c.then_prompt != nullptr) {
        std::size_t at = ft.mark();
        ft.type(c.then_typed);
        ASSERT_TRUE(ft.wait_for_after(at, c.then_prompt)) << ft.out().substr(at);
      }
      std::size_t before = ft.mark();
      ft.type("12");
      ASSERT_TRUE(ft.wait_for_after(before, "12"));
      ft.type(key);
      ASSERT_TRUE(ft.wait_for_after(before, "12\r\n-- Cancelled --\r\n")) << ft.out().substr(before);
      ASSERT_TRUE(ft.wait_for_after(before, kPrompt)) << ft.out().substr(before);
      EXPECT_EQ(access("12", F_OK), -1) << "no file of the cancelled name";
      // The line after the cancelled one is the next key's: nothing came between.
      ft.type("1");
      EXPECT_EQ(hex_text(dev.read_bytes(5)), kVerifyFrame);
      EXPECT_EQ(ft.terminal_settings() == ft.initial_settings(), false) << "still running, raw";
    }
  }
}

TEST(Prompts, NoAnswerIsToldOnceAfterTheTimeOutAndALateAnswerIsShown) {
  PtyDevice dev;  // nobody answers unless the test does
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--answer-timeout", "1"});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  const std::string notice = "-- No answer from the handset after 1 s --";
  std::size_t before = ft.mark();
  long typed_at = now_ms();
  ft.type("1");
  EXPECT_EQ(hex_text(dev.read_bytes(5)), kVerifyFrame);
  long start = process_cpu_ticks(ft.pid());
  ASSERT_TRUE(ft.wait_for_after(before, notice)) << ft.out().substr(before);
  EXPECT_GE(now_ms() - typed_at, 1000) << "told before the time-out";
  EXPECT_LT(process_cpu_ticks(ft.pid()) - start, clock_ticks_per_second() / 2) << "CPU ticks while waiting";
  ASSERT_TRUE(ft.wait_for_after(before, notice + "\r\n\r\nSelect command >> "));
  EXPECT_EQ(ft.out().substr(before), "1\r\n\r\n-- Uplink --\r\nSending verify handset present command to handset\r\n"
                                     "\r\nSelect command >> \r" + notice + "\r\n\r\nSelect command >> ");

  std::size_t late = ft.mark();
  dev.write_bytes(downlink_frame(0x01));
  ASSERT_TRUE(ft.wait_for_after(late, "Command OK\r\n")) << ft.out().substr(late);

  // Answered in time: nothing told.
  std::size_t in_time = ft.mark();
  ft.type("1");
  EXPECT_EQ(hex_text(dev.read_bytes(5)), kVerifyFrame);
  dev.write_bytes(downlink_frame(0x01));
  ASSERT_TRUE(ft.wait_for_after(in_time, "Command OK\r\n"));
  sleep_ms(1500);
  EXPECT_EQ(count_of(ft.out(), notice), 1u) << ft.out().substr(before);
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
}

TEST(Prompts, ATimeOutOfZeroNeverTells) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--answer-timeout=0"});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  ft.type("1");
  EXPECT_EQ(hex_text(dev.read_bytes(5)), kVerifyFrame);
  sleep_ms(1500);
  EXPECT_EQ(ft.out().find("No answer"), std::string::npos);
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
}

TEST(Prompts, TheTimeOutOptionIsCheckedAndListed) {
  ChildProcess bad(FT_BINARY, {"--answer-timeout", "soon"}, StdIo::no_input());
  EXPECT_EQ(bad.wait_exit(), 2);
  EXPECT_EQ(bad.err(),
            "ft: option '--answer-timeout' needs a whole number of seconds, 0 (never) to 86400 (one day)\n"
            "Try 'ft --help' for more information.\n");
  ChildProcess help(FT_BINARY, {"--help"}, StdIo::no_input());
  EXPECT_EQ(help.wait_exit(), 0);
  EXPECT_NE(help.out().find("  --answer-timeout SECONDS\n"), std::string::npos) << help.out();
}

// Without a directory of the test's own, a program started here keeps its
// history in the state directory of this test process alone, in the build
// tree: a parallel ctest never mixes the lines of two tests.
TEST(Prompts, ATestProcessKeepsTheHistoryOfItsProgramsApart) {
  const char* state = getenv("XDG_STATE_HOME");
  ASSERT_NE(state, nullptr);
  const std::string home = state;
  const std::string own = std::string(FT_TEST_STATE_DIR) + "/" + std::to_string(getpid()) + "-";
  ASSERT_EQ(home.rfind(own, 0), 0u) << home;
  // What earlier tests of this process left there goes: the directory is no
  // other process's.
  std::error_code ignored;
  std::filesystem::remove_all(home + "/ft", ignored);
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  std::size_t before = ft.mark();
  ft.type("63");
  ASSERT_TRUE(ft.wait_for_after(before, "Enter channel number: "));
  ft.type("62\r");
  EXPECT_EQ(hex_text(dev.read_bytes(7)), hex_text(uplink_frame(0x06, {62, 0})));
  ft.type("00");
  EXPECT_EQ(ft.wait_exit(), 0);
  EXPECT_EQ(read_text(home + "/ft/history"), "prompt Enter channel number: \t62\n");
}

// The channel (RF menu, key '3', "%d", one word) typed with editing keys.
struct ChannelCase {
  const char* name;
  std::string keys;
  UINT16 channel;
};

TEST(Prompts, EditingKeysAndHistoryGiveTheExactLineOnTheWire) {
  StateDir state;
  const ChannelCase cases[] = {
      {"left, then typing inserts, end", std::string("9") + kLeft + "1" + kEnd + "5", 195},
      {"delete under the cursor", std::string("123") + kLeft + kLeft + kDelete, 13},
      {"backspace", "45\x7f" "6", 46},
      {"Ctrl-U", std::string("77") + kLeft + "\x15" "5", 57},
      {"Ctrl-W", "12 34\x17", 12},
      {"home", std::string("23") + kHome + "1", 123},
      {"up recalls the line before", kUp, 123},
      {"up twice", std::string(kUp) + kUp, 12},
      // Kept as typed, so the reader stops at the tab; the history keeps no tab.
      {"a tab is white space to the number reader", "1\t2", 1},
  };
  PtyDevice dev;
  {
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
    ASSERT_TRUE(ft.wait_for(kPrompt));
    ft.type("6");
    for (const ChannelCase& c : cases) {
      SCOPED_TRACE(c.name);
      std::size_t before = ft.mark();
      ft.type("3");
      ASSERT_TRUE(ft.wait_for_after(before, "Enter channel number: "));
      ft.type(c.keys + "\r");
      Bytes payload = {static_cast<UINT8>(c.channel & 0xFF), static_cast<UINT8>(c.channel >> 8)};
      EXPECT_EQ(hex_text(dev.read_bytes(7)), hex_text(uplink_frame(0x06, payload)));
      ASSERT_TRUE(ft.wait_for_after(before, "Sending channel command to handset\r\n"));
    }
    ft.type("00");
    EXPECT_EQ(ft.wait_exit(), 0);
  }
  EXPECT_EQ(state.history(), "prompt Enter channel number: \t195\nprompt Enter channel number: \t13\n"
                             "prompt Enter channel number: \t46\nprompt Enter channel number: \t57\n"
                             "prompt Enter channel number: \t12 \nprompt Enter channel number: \t123\n"
                             "prompt Enter channel number: \t12 \n");

  // The next session recalls them; another prompt has its own lines.
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  std::size_t before = ft.mark();
  ft.type("4");
  ASSERT_TRUE(ft.wait_for_after(before, "3=115200): "));
  ft.type(std::string(kUp) + "\r");  // nothing to recall: an empty line asks for index 0
  EXPECT_EQ(hex_text(dev.read_bytes(6)), hex_text(uplink_frame(0x1C, {0x00})));
  ft.type("6");
  before = ft.mark();
  ft.type("3");
  ASSERT_TRUE(ft.wait_for_after(before, "Enter channel number: "));
  ft.type(std::string(kUp) + kUp + kUp + kUp + kUp + "\r");  // "12 ", 123, "12 ", 57, 46
  EXPECT_EQ(hex_text(dev.read_bytes(7)), hex_text(uplink_frame(0x06, {46, 0})));
  ft.type("00");
  EXPECT_EQ(ft.wait_exit(), 0);
}

TEST(Prompts, TabCompletesAFileNameAndListsTheChoices) {
  StateDir state;
  TempDir dir;
  mkdir(dir.file("saved").c_str(), 0700);
  write_text(dir.file("alpha1.txt"), "x");
  write_text(dir.file("alpha2.txt"), "x");
  FtSession s({"--simulate"});
  ASSERT_TRUE(s.step("", {kPrompt}));
  ASSERT_TRUE(s.step("2", {"Enter filename for calibration data: "}));
  ASSERT_TRUE(s.step(dir.path() + "/sa\t", {dir.path() + "/saved/"}));
  ASSERT_TRUE(s.step("cal.txt\r", {"COMMAND: Download Partial Cal Data\n", "Command OK\n", kPrompt}));
  EXPECT_NE(read_text(dir.file("saved/cal.txt")).find("! EEPROM calibration data file (" + dir.path() + "/saved/cal.txt)"),
            std::string::npos);

  ASSERT_TRUE(s.step("3", {"Enter calibration data filename: "}));
  ASSERT_TRUE(s.step(dir.path() + "/al\t", {dir.path() + "/alpha"}));
  ASSERT_TRUE(s.step("\t", {"\nalpha1.txt  alpha2.txt\nEnter calibration data filename: " + dir.path() + "/alpha"}));
  ASSERT_TRUE(s.step("\x1b", {"\n-- Cancelled --\n", kPrompt}));

  // Tab where nothing matches adds nothing to the name.
  ASSERT_TRUE(s.step("3", {"Enter calibration data filename: "}));
  ASSERT_TRUE(s.step(dir.path() + "/x\ty\r", {"-- ERROR : Could not open " + dir.path() + "/xy --\n", kPrompt}));
  s.ft().type("0");
  EXPECT_EQ(s.ft().wait_exit(), 0);
}

TEST(Prompts, BackspaceOverAUtf8CharacterRemovesAllOfIt) {
  StateDir state;
  TempDir dir;
  FtSession s({"--simulate"});
  ASSERT_TRUE(s.step("", {kPrompt}));
  ASSERT_TRUE(s.step("2", {"Enter filename for calibration data: "}));
  ASSERT_TRUE(s.step(dir.path() + "/caf\xc3\xa9\x7f" "e.txt\r",
                     {dir.path() + "/caf\xc3\xa9\b \be.txt\n", "COMMAND: Download Partial Cal Data\n", kPrompt}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"cafe.txt"});
  s.ft().type("0");
  EXPECT_EQ(s.ft().wait_exit(), 0);
}

}  // namespace
