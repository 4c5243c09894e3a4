// The session log of a real ft session: every line parsed and matched
// against the keys typed and the frames that crossed the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames.h"
#include "ft_session.h"
#include "log_lines.h"
#include "pty_harness.h"
#include "sim_process.h"
#include "test_files.h"

namespace {

TEST(FtSessionLog, EveryKeyFrameAndReceiverErrorOfASession) {
  TempDir dir;
  std::string log_path = dir.file("session.log");
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "-b57600", "--log", log_path});
  ASSERT_TRUE(ft.wait_for("Select command >> ")) << ft.out();

  ft.type("1");
  EXPECT_EQ(dev.read_bytes(5), uplink_frame(0x01));
  ASSERT_TRUE(ft.wait_for("Sending verify handset present command to handset"));
  std::size_t before = ft.mark();
  Bytes answer = downlink_frame(0x01);
  dev.write_bytes(answer);
  ASSERT_TRUE(ft.wait_for_after(before, "Command OK\r\n"));
  before = ft.mark();
  dev.write_bytes({0x55});
  ASSERT_TRUE(ft.wait_for_after(before, "invalid header byte (0x55)"));
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);

  std::string header;
  std::vector<LogLine> lines = parse_log(read_text(log_path), &header);
  std::string prefix = "# ft " FT_VERSION " log: device " + dev.slave_path() + ", rate 57600, started ";
  ASSERT_EQ(header.rfind(prefix, 0), 0u) << header;
  EXPECT_TRUE(is_log_stamp(header.substr(prefix.size()))) << header;
  EXPECT_EQ(log_events(lines), (std::vector<std::string>{
                        "key 0x31 '1'",
                        "sent 0x01 \"Verify handset present\" " + log_hex(uplink_frame(0x01)),
                        "received 0x01 \"Verify handset present\" error 0x00 \"Command successful\" " +
                            log_hex(answer),
                        "receiver-error \"ERROR: Received invalid header byte (0x55)\"",
                        "key 0x30 '0'",
                    }));
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].stamp, lines[i].stamp);
}

// The rate lines of a log ("rate 57600", "rate-refused ..."), in order.
std::vector<std::string> rate_lines(const std::string& log_path) {
  std::vector<std::string> rates;
  for (const std::string& line : log_events(parse_log(read_text(log_path), nullptr))) {
    if (line.rfind("rate", 0) == 0) rates.push_back(line);
  }
  return rates;
}

TEST(FtSessionLog, EachRateChangeOfTheMenuIsOneRateLine) {
  TempDir dir;
  std::string log_path = dir.file("session.log");
  FtSession s({"--simulate", "--log", log_path});
  const std::string confirmed = "COMMAND: Baud rate setup\nCommand OK\n";
  ASSERT_TRUE(s.step("", {"Select command >> "}));
  ASSERT_TRUE(s.step("4", {"3=115200): "}));
  ASSERT_TRUE(s.step("3\r", {confirmed, "Select command >> "}));
  ASSERT_TRUE(s.step(":", {"Main menu : 115200 baud\n", "Select command >> "}));
  ASSERT_TRUE(s.step("4", {"3=115200): "}));  // an index the handset refuses: no change
  ASSERT_TRUE(s.step("7\r", {"ERROR: Invalid baud rate, rate byte must be 0-3\n", "Select command >> "}));
  ASSERT_TRUE(s.step("4", {"3=115200): "}));
  ASSERT_TRUE(s.step("1\r", {confirmed, "Select command >> "}));
  ASSERT_TRUE(s.step(":", {"Main menu : 38400 baud\n", "Select command >> "}));
  s.ft().type("0");
  ASSERT_EQ(s.ft().wait_exit(), 0);
  EXPECT_EQ(rate_lines(log_path), (std::vector<std::string>{"rate 115200", "rate 38400"}));
}

TEST(FtSessionLog, TheRateFoundByAutoIsOneRateLine) {
  TempDir dir;
  std::string log_path = dir.file("session.log");
  SimProcess sim({"--no-noise", "--rate", "57600"});
  ChildProcess ft(FT_BINARY, {"-bauto", sim.path(), "--log", log_path});
  ASSERT_TRUE(ft.wait_for("Select command >> ", 10000)) << ft.out();
  ASSERT_NE(ft.out().find("Main menu : 57600 baud\r\n"), std::string::npos) << ft.out();
  ft.type("0");
  ASSERT_EQ(ft.wait_exit(), 0);
  EXPECT_EQ(rate_lines(log_path), std::vector<std::string>{"rate 57600"});
}

TEST(FtSessionLog, LogThatCannotBeOpenedEndsBeforeThePortIsTaken) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--log", "/nonexistent-dir/s.log"}, StdIo::pipes());
  EXPECT_EQ(ft.wait_exit(), 1);
  EXPECT_EQ(ft.err(), "ft: cannot open the log /nonexistent-dir/s.log: No such file or directory\n");
  EXPECT_EQ(ft.out().find("Opening"), std::string::npos) << ft.out();
}

}  // namespace
