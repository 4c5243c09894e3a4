// The operator's terminal is always handed back and never reprogrammed: a
// stop (Ctrl-Z) and the continue after it, a standard output whose reader
// goes away, a device path that names ft's own terminal, and handset texts
// that hold control bytes.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "edit_keys.h"
#include "ft_session.h"
#include "proc_info.h"

namespace {

const char kPrompt[] = "Select command >> ";

// Polls `done` until it holds or timeout_ms (scaled) have passed.
bool eventually(const std::function<bool()>& done, int timeout_ms = 5000) {
  long deadline = monotonic_ms() + scaled(timeout_ms);
  while (!done()) {
    if (monotonic_ms() > deadline) return false;
    sleep_ms(10);
  }
  return true;
}

// A stop, from the keyboard or from another process, and the continue that
// follows (`fg` sends it): the operator's settings (bracketed paste off) while
// stopped, raw mode (and bracketed paste) and the prompt's line back after.
TEST(TerminalFaults, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  struct Way {
    const char* name;
    bool keyboard;  // Ctrl-Z typed, else SIGTSTP sent
  };
  for (const Way& way : {Way{"Ctrl-Z", true}, Way{"SIGTSTP", false}}) {
    SCOPED_TRACE(way.name);
    PtyDevice dev;
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
    ASSERT_TRUE(ft.wait_for(kPrompt));
    ASSERT_TRUE(ft.terminal_is_raw());
    std::size_t at_stop = ft.mark();
    if (way.keyboard) {
      ft.type("\x1a");
    } else {
      kill(ft.pid(), SIGTSTP);
    }
    EXPECT_TRUE(eventually([&] { return process_state(ft.pid()) == 'T'; })) << "not stopped";
    EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());

    EXPECT_TRUE(ft.wait_for_after(at_stop, kPasteModeOff));
    std::size_t before = ft.mark();
    kill(ft.pid(), SIGCONT);
    ASSERT_TRUE(ft.wait_for_after(before, kPrompt)) << ft.out().substr(before);
    EXPECT_EQ(ft.out().substr(at_stop), kPasteModeOff + (kPasteModeOn + std::string("\r")) + kPrompt);
    EXPECT_TRUE(ft.terminal_is_raw());

    // One key, no Enter: the command goes out at once.
    before = ft.mark();
    ft.type("1");
    EXPECT_EQ(hex_text(dev.read_bytes(5)), "02 0F 01 01 EC");
    EXPECT_TRUE(ft.wait_for_after(before, "Sending verify handset present command to handset\r\n"));
    ft.type("0");
    EXPECT_EQ(ft.wait_exit(), 0);
    EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
  }
}

// `ft | head -3`: the reader of ft's output goes away. Whether ft was started
// with SIGPIPE at its default or ignored, the next write to the pipe ends it
// with status 1 and the terminal as it was, be it made at the main menu (key
// 1 sends its command first) or before a typed value is waited for (key 4).
TEST(TerminalFaults, OutputGoneEndsWithTheTerminalRestored) {
  struct Key {
    const char* key;
    const char* sent;  // on the device, before the end
  };
  for (bool ignored : {false, true}) {
    for (const Key& key : {Key{"1", "02 0F 01 01 EC"}, Key{"4", ""}}) {
      SCOPED_TRACE(std::string(ignored ? "SIGPIPE ignored at start" : "SIGPIPE at its default") + ", key " + key.key);
      PtyDevice dev;
      struct sigaction start {};
      struct sigaction saved {};
      start.sa_handler = ignored ? SIG_IGN : SIG_DFL;
      sigaction(SIGPIPE, &start, &saved);
      ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()}, StdIo::terminal_output_pipe());
      sigaction(SIGPIPE, &saved, nullptr);
      ASSERT_TRUE(ft.wait_for(kPrompt));
      EXPECT_TRUE(ft.terminal_is_raw());
      ft.close_output();
      ft.type(key.key);
      EXPECT_EQ(ft.wait_exit(), 1);
      EXPECT_EQ(hex_text(dev.read_bytes(5, 100)), key.sent);
      EXPECT_EQ(ft.err(), "ft: standard output has gone away\r\n");
      EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
    }
  }
}

// Every name of ft's own terminal as the device: refused before anything is
// opened or set, the terminal untouched.
TEST(TerminalFaults, OwnTerminalAsTheDeviceIsRefused) {
  for (const char* path : {"/dev/tty", kOwnTerminalPath, "/proc/self/fd/0", "/dev/stderr"}) {
    SCOPED_TRACE(path);
    ChildProcess ft(FT_BINARY, {"--device", path});
    EXPECT_EQ(ft.wait_exit(), 1);
    std::string shown = path == kOwnTerminalPath ? ft.terminal_path() : std::string(path);
    EXPECT_EQ(ft.out(), "ft: " + shown + " is this program's own terminal\r\n");
    EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
  }
}

// Handset texts with escape sequences and other control bytes: each control
// byte is a tilde on screen, and the file keeps the name as received.
TEST(TerminalFaults, HandsetTextsCannotReprogramTheTerminal) {
  TempDir dir;
  const std::string cal = dir.file("cal.txt");
  FtSession s({"--simulate"}, "--no-noise --dsp-version D\\x1b[2J\\x1b[H --build-info B\\x1b]0;owned\\x07\\x7f "
                              "--radio-name R\\x1b[1A\\x08");
  ASSERT_TRUE(s.step("", {kPrompt}));
  ASSERT_TRUE(s.step("8", {"NVR storage sub menu", kPrompt}));
  std::size_t at = s.ft().mark();
  ASSERT_TRUE(s.step("E", {"Command OK\n", kPrompt}));
  EXPECT_NE(s.since(at).find("COMMAND: Read DSP firmware version\nVersion: D~[2J~[H\nCommand OK\n"), std::string::npos)
      << ::testing::PrintToString(s.since(at));
  at = s.ft().mark();
  ASSERT_TRUE(s.step("D", {"Command OK\n", kPrompt}));
  EXPECT_NE(s.since(at).find("COMMAND: Read microcontroller build information\nVersion: B~]0;owned~~\nCommand OK\n"),
            std::string::npos)
      << ::testing::PrintToString(s.since(at));
  at = s.ft().mark();
  ASSERT_TRUE(s.step("2", {"Enter filename for calibration data: "}));
  EXPECT_NE(s.since(at).find("COMMAND: Download calibration data\nData ready from radio <R~[1A~>\n"), std::string::npos)
      << ::testing::PrintToString(s.since(at));
  ASSERT_TRUE(s.step(cal + "\r", {"Command OK\n", "Download Partial Cal Data"}));
  EXPECT_NE(read_text(cal).find("Radio Name\nR\x1b[1A\x08\n"), std::string::npos)
      << ::testing::PrintToString(read_text(cal));
  s.ft().type("0");
  s.ft().type("0");
  EXPECT_EQ(s.ft().wait_exit(), 0);
}

}  // namespace
