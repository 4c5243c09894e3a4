// The ways out of the real ft binary from every kind of wait: a signal at a
// typed-value or a file-name prompt, and the end of the operator's input at
// a key, a value line, a file name (a writer's and a reader's) and the IMEI.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frames.h"
#include "pty_harness.h"

namespace {

const char kPrompt[] = "Select command >> ";

// One kind of wait: the keys that lead there from the main menu, and what the
// device must answer first (for a writer, the response whose data it saves).
struct Wait {
  const char* name;
  const char* keys;
  bool download;  // the device answers the 0x03 request of key '2'
  const char* prompt;
};

const Wait kKey = {"key, in a sub-menu", "6", false, kPrompt};
const Wait kValue = {"typed value", "4", false, "3=115200): "};
const Wait kReaderName = {"reader's file name", "3", false, "Enter calibration data filename: "};
const Wait kWriterName = {"writer's file name", "2", true, "Enter filename for calibration data: "};
const Wait kImei = {"IMEI", "85", false, "Enter IMEI: "};

const Wait kPromptWaits[] = {kValue, kReaderName, kWriterName, kImei};
const Wait kAllWaits[] = {kKey, kValue, kReaderName, kWriterName, kImei};

// Plays the handset's part of a download: both requests arrive, and the first
// half comes back.
void answer_download(PtyDevice& dev) {
  EXPECT_EQ(hex_text(dev.read_bytes(10)), "02 0F 03 01 EA 02 0F 47 01 A6");
  Bytes half(244);
  for (std::size_t i = 0; i < half.size(); ++i) half[i] = static_cast<UINT8>((i * 37 + 11) & 0xFF);
  dev.write_bytes(downlink_frame(0x03, half));
}

// Brings ft, on a terminal or on pipes, to `wait`'s prompt.
::testing::AssertionResult reach(ChildProcess& ft, PtyDevice& dev, const Wait& wait) {
  if (!ft.wait_for(kPrompt)) return ::testing::AssertionFailure() << "no main menu";
  std::size_t before = ft.mark();
  ft.type(wait.keys);
  if (wait.download) answer_download(dev);
  if (!ft.wait_for_after(before + 1, wait.prompt)) {
    return ::testing::AssertionFailure() << "no prompt '" << wait.prompt << "'";
  }
  return ::testing::AssertionSuccess();
}

// The device is free again: another ft opens it, and ends at its own end of input.
void expect_port_released(const PtyDevice& dev) {
  ChildProcess next(FT_BINARY, {"--device", dev.slave_path()}, StdIo::no_input());
  EXPECT_EQ(next.wait_exit(10000), 0) << next.err();
  EXPECT_EQ(next.err(), "");
}

TEST(ExitFaults, SignalsAtPromptsRestoreTheTerminal) {
  for (const Wait& wait : kPromptWaits) {
    for (int sig : {SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(wait.name) + (sig == SIGINT ? ", Ctrl-C" : ", SIGHUP"));
      PtyDevice dev;
      ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
      ASSERT_TRUE(reach(ft, dev, wait));
      EXPECT_NE(ft.terminal_settings(), ft.initial_settings()) << "raw while the prompt waits";
      if (sig == SIGINT) {
        ft.type("\x03");
      } else {
        kill(ft.pid(), SIGHUP);
      }
      EXPECT_EQ(ft.wait_exit(), 128 + sig);
      EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
      expect_port_released(dev);
    }
  }
}

TEST(ExitFaults, EndOfPipedInputAtEveryWaitEndsCleanly) {
  for (const Wait& wait : kAllWaits) {
    SCOPED_TRACE(wait.name);
    PtyDevice dev;
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()}, StdIo::pipes());
    ASSERT_TRUE(reach(ft, dev, wait));
    ft.close_input();
    EXPECT_EQ(ft.wait_exit(), 0);
    EXPECT_EQ(ft.err(), "");
    expect_port_released(dev);
  }
}

// Keys from a file: the input ends right after them, at the wait they lead to.
TEST(ExitFaults, EndOfAKeyFileAtEveryWaitEndsCleanly) {
  for (const Wait& wait : kAllWaits) {
    if (wait.download) continue;  // the end of input comes before any answer
    SCOPED_TRACE(wait.name);
    char path[] = "/tmp/ft-keys-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string keys = wait.keys;
    ASSERT_EQ(::write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    close(fd);
    PtyDevice dev;
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()}, StdIo::input_file(path));
    unlink(path);
    EXPECT_EQ(ft.wait_exit(10000), 0);
    EXPECT_EQ(ft.err(), "");
    EXPECT_NE(ft.out().find(wait.prompt, ft.out().find(kPrompt) + 1), std::string::npos) << ft.out();
    expect_port_released(dev);
  }
}

// The far end of the terminal closes: the hangup ends ft at once, whatever it
// waits for, and the device is let go.
TEST(ExitFaults, TerminalClosingAtEveryWaitEndsTheProgram) {
  for (const Wait& wait : kAllWaits) {
    SCOPED_TRACE(wait.name);
    PtyDevice dev;
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
    ASSERT_TRUE(reach(ft, dev, wait));
    ft.close_input();
    EXPECT_EQ(ft.wait_exit(), 128 + SIGHUP);
    expect_port_released(dev);
  }
}

// Started with hangups ignored (as under nohup), ft keeps them ignored: the
// closed terminal is then the end of its input, and it ends cleanly.
TEST(ExitFaults, TerminalClosingWithHangupsIgnoredIsTheEndOfInput) {
  for (const Wait& wait : kAllWaits) {
    SCOPED_TRACE(wait.name);
    PtyDevice dev;
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &saved);
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
    sigaction(SIGHUP, &saved, nullptr);
    ASSERT_TRUE(reach(ft, dev, wait));
    ft.close_input();
    EXPECT_EQ(ft.wait_exit(), 0);
    expect_port_released(dev);
  }
}

}  // namespace
