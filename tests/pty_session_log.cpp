// The session log of a real ft session: every line parsed and matched
// against the keys typed and the frames that crossed the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames.h"
#include "log_lines.h"
#include "pty_harness.h"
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

TEST(FtSessionLog, LogThatCannotBeOpenedEndsBeforeThePortIsTaken) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--log", "/nonexistent-dir/s.log"}, StdIo::pipes());
  EXPECT_EQ(ft.wait_exit(), 1);
  EXPECT_EQ(ft.err(), "ft: cannot open the log /nonexistent-dir/s.log: No such file or directory\n");
  EXPECT_EQ(ft.out().find("Opening"), std::string::npos) << ft.out();
}

}  // namespace
