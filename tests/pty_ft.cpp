// The ft program as a process: its own pty as the terminal, a second pty
// pair as the device.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "frames.h"
#include "pty_harness.h"

namespace {

// Tests that type at the terminal wait for this text first, so that no key arrives before the menu
// is ready for it.
const char kPromptText[] = "Select command >> ";

TEST(FtProgram, MainMenuKeyOneAndItsReply) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for(kPromptText)) << ft.out();
  EXPECT_NE(ft.out().find("QUENDRAL GSM FACTORY TEST INTERFACE : Main menu : 19200 baud\r\n"), std::string::npos);
  EXPECT_NE(ft.out().find("A. Miscellaneous menu\r\n0. Quit\r\n\r\nSelect command >> "), std::string::npos);

  ft.type("1");
  // The last byte is the inverted sum of those before it: 02 + 0F + 01 + 01 = 13 hex, whose
  // complement is EC. No Enter was typed, so the single key sends the frame.
  EXPECT_EQ(hex_text(dev.read_bytes(5)), "02 0F 01 01 EC");
  ASSERT_TRUE(ft.wait_for("Sending verify handset present command to handset\r\n\r\nSelect command >> "));

  // The mark is set before the reply is written; the wait below then can't be satisfied by a
  // prompt already on screen.
  std::size_t before = ft.mark();
  dev.write_bytes({0x02, 0x1F, 0x01, 0x02, 0x00, 0xDB});
  ASSERT_TRUE(ft.wait_for_after(before, "Command OK\r\n\r\n\r\nSelect command >> ")) << ft.out().substr(before);
  // The block starts on the row above the prompt and overwrites it.
  EXPECT_EQ(ft.out().substr(before),
            "\r\x1b[1A\r\n-- Downlink --       \r\nCOMMAND: Verify handset present\r\nCommand OK\r\n\r\n"
            "\r\nSelect command >> ");

  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
  EXPECT_NE(ft.out().find("Exit from Quendral factory test software interface\r\n"), std::string::npos);
  // The inner search finds the exit line and the outer one looks for a prompt from there on.
  // Without the exit line it would pass for nothing, which is why that line is checked first.
  EXPECT_EQ(ft.out().find(kPromptText, ft.out().find("Exit from")), std::string::npos);
  EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
}

TEST(FtProgram, CursorKeyIsNotALetter) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for(kPromptText));
  std::size_t before = ft.mark();
  // Taken byte by byte, the final A would be the key of the Miscellaneous menu. The whole sequence
  // has to count as one key, which only shows the main menu again.
  ft.type("\x1b[A");  // cursor up: ESC [ A
  ASSERT_TRUE(ft.wait_for_after(before, "-- Uplink --"));
  ASSERT_TRUE(ft.wait_for_after(before, kPromptText));
  EXPECT_EQ(ft.out().find("Miscellaneous sub menu", before), std::string::npos);
  EXPECT_NE(ft.out().find("Main menu", before), std::string::npos);
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
}

TEST(FtProgram, SignalsRestoreTheTerminal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    PtyDevice dev;
    ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
    ASSERT_TRUE(ft.wait_for(kPromptText));
    // Without this check, the comparison after the exit would also hold for a program that never
    // changed the terminal.
    EXPECT_NE(ft.terminal_settings(), ft.initial_settings()) << "raw while running";
    if (sig == SIGINT) {
      ft.type("\x03");  // Ctrl-C from the keyboard
    } else {
      kill(ft.pid(), sig);
    }
    // The status follows the shell's convention for signals: SIGINT (2) gives 130, SIGTERM (15)
    // 143 and SIGHUP (1) 129.
    EXPECT_EQ(ft.wait_exit(), 128 + sig);
    EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
  }
}

TEST(FtProgram, SignalAtAPromptRestoresTheTerminal) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for(kPromptText));
  ft.type("4");
  // The signal has to arrive while a typed value is awaited, not a menu key, so the rate prompt
  // must be up before it is sent.
  ASSERT_TRUE(ft.wait_for("3=115200): "));
  kill(ft.pid(), SIGTERM);
  EXPECT_EQ(ft.wait_exit(), 128 + SIGTERM);
  EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
}

TEST(FtProgram, EndOfInputEndsCleanly) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()}, StdIo::no_input());
  EXPECT_EQ(ft.wait_exit(10000), 0);
  EXPECT_NE(ft.out().find("Select command >> "), std::string::npos);
  EXPECT_EQ(ft.err(), "");
}

TEST(FtProgram, PipedKeysWork) {
  PtyDevice dev;
  // mkstemp writes the chosen name over the X's, so this has to be a writable array.
  char path[] = "/tmp/ft-keys-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_EQ(::write(fd, "1", 1), 1);
  close(fd);
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()}, StdIo::input_file(path));
  unlink(path);
  EXPECT_EQ(ft.wait_exit(10000), 0);
  // The frame is read after ft has ended: end of input right behind the key must not lose the
  // command.
  EXPECT_EQ(hex_text(dev.read_bytes(5, 2000)), "02 0F 01 01 EC");
}

TEST(FtProgram, SecondProgramOnTheSameDeviceIsRefused) {
  PtyDevice dev;
  ChildProcess first(FT_BINARY, {"--device", dev.slave_path()});
  // The first program must have the device before the second starts, or the second could be the
  // one to get it.
  ASSERT_TRUE(first.wait_for(kPromptText));
  ChildProcess second(FT_BINARY, {"--device", dev.slave_path()}, StdIo::no_input());
  EXPECT_EQ(second.wait_exit(10000), 1);
  EXPECT_EQ(second.err(), "ft: cannot open " + dev.slave_path() + ": in use by another program (locked)\n");
  first.type("0");
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST(FtProgram, UnopenableDeviceExitsWithStatusOne) {
  ChildProcess ft(FT_BINARY, {"--device", "/dev/no-such-serial-device"});
  EXPECT_EQ(ft.wait_exit(), 1);
  // On a terminal the message is looked for in out(); the tests run with no_input() find theirs in
  // err().
  EXPECT_NE(ft.out().find("ft: cannot open /dev/no-such-serial-device: No such file or directory"),
            std::string::npos);
  EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
}

TEST(FtProgram, VanishedDeviceIsReportedOnceAndEndsTheProgram) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--no-reconnect", "--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for(kPromptText));
  dev.close_master();
  EXPECT_EQ(ft.wait_exit(), 1);
  const std::string line = "ERROR: Serial device " + dev.slave_path() + " has gone away";
  std::size_t at = ft.out().find(line);
  ASSERT_NE(at, std::string::npos) << ft.out();
  // The search resumes one character past the first hit, so any second report would be found.
  EXPECT_EQ(ft.out().find(line, at + 1), std::string::npos);
  EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
}

TEST(FtProgram, BurstWhileAPromptWaitsIsDecodedAfterTheAnswer) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for(kPromptText));
  ft.type("4");
  ASSERT_TRUE(ft.wait_for("3=115200): "));
  // 1024 frames of 256 bytes: 256 KiB while the rate prompt waits.
  Bytes burst;
  for (int n = 0; n < 1024; ++n) {
    Bytes data(250);
    // The values shift by one with each frame, so over 1024 frames every position takes each byte
    // value four times, including 02, the byte that starts a frame.
    for (int i = 0; i < 250; ++i) data[static_cast<std::size_t>(i)] = static_cast<UINT8>((n + i) & 0xFF);
    // 250 data bytes, four header bytes, the error byte and the checksum make the 256.
    Bytes f = downlink_frame(0x3B, data);
    burst.insert(burst.end(), f.begin(), f.end());
  }
  dev.write_bytes(burst);
  // Marked after the burst but before the answer: a block shown while the prompt still waited
  // would fall outside the count and leave it short of 1024.
  std::size_t before = ft.mark();
  ft.type("9\r");
  ASSERT_TRUE(ft.wait_for_after(before, "Sending baud rate setup command"));
  // The length 02 counts the data byte 09 and the checksum. The bytes before the checksum add up
  // to 38 hex, inverted C7.
  EXPECT_EQ(hex_text(dev.read_bytes(6)), "02 0F 1C 02 09 C7");
  // Every frame arrives whole: 1024 blocks, no receiver error.
  const std::string block = "COMMAND: Read DSP memory command\r\n";
  int count = 0;
  for (int tries = 0; tries < 200 && count < 1024; ++tries) {
    // These bytes are not expected on screen; the wait is there to run out its 50 ms while output
    // is collected.
    ft.wait_for_after(ft.mark(), "\x01\x02\x03", 50);  // pump the screen
    // Each pass counts again from the mark, so blocks seen in an earlier pass are not added twice.
    count = 0;
    for (std::size_t at = ft.out().find(block, before); at != std::string::npos;
         at = ft.out().find(block, at + 1)) {
      ++count;
    }
  }
  EXPECT_EQ(count, 1024);
  EXPECT_EQ(ft.out().find("ERROR: ", before), std::string::npos);
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
}

TEST(FtProgram, HelpAndVersion) {
  ChildProcess help(FT_BINARY, {"--help"}, StdIo::no_input());
  EXPECT_EQ(help.wait_exit(10000), 0);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(help.out().rfind("Usage: ft ", 0), 0u);
  EXPECT_NE(help.out().find("--device PATH"), std::string::npos);
  ChildProcess version(FT_BINARY, {"--version"}, StdIo::no_input());
  EXPECT_EQ(version.wait_exit(10000), 0);
  EXPECT_EQ(version.out().rfind("ft ", 0), 0u);
  ChildProcess bad(FT_BINARY, {"--bogus"}, StdIo::no_input());
  // A bad command line gives 2, distinct from the 1 of a device that cannot be opened.
  EXPECT_EQ(bad.wait_exit(10000), 2);
  EXPECT_EQ(bad.err(), "ft: unknown option '--bogus'\nTry 'ft --help' for more information.\n");
}

}  // namespace
