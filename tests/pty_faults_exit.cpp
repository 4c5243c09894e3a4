// The ways out of the real ft binary from every kind of wait: a signal at a
// typed-value or a file-name prompt, and the end of the operator's input at
// a key, a value line, a file name (a writer's and a reader's) and the IMEI.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "prompt_waits.h"

namespace {

// The device is free again: another ft opens it, and ends at its own end of input.
void expect_port_released(const PtyDevice& dev) {
  ChildProcess next(FT_BINARY, {"--device", dev.slave_path()}, StdIo::no_input());
  EXPECT_EQ(next.wait_exit(10000), 0) << next.err();
  EXPECT_EQ(next.err(), "");
}

// (Ctrl-C typed at a prompt cancels the line instead: pty_prompts.cpp.)
TEST(ExitFaults, SignalsAtPromptsRestoreTheTerminal) {
  for (const Wait& wait : kPromptWaits) {
    for (int sig : {SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(wait.name) + (sig == SIGINT ? ", SIGINT" : ", SIGHUP"));
      PtyDevice dev;
      ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
      ASSERT_TRUE(reach(ft, dev, wait));
      EXPECT_NE(ft.terminal_settings(), ft.initial_settings()) << "raw while the prompt waits";
      kill(ft.pid(), sig);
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
