// The session log: one line per event, in the documented format, written as
// the events happen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downlink.h"
#include "files.h"
#include "files_fixture.h"
#include "log_lines.h"
#include "parse.h"
#include "record_util.h"
#include "session_log.h"

namespace {

// The event lines of a log, "word fields" each.
std::vector<std::string> events_of(const std::string& log) { return log_events(parse_log(log, nullptr)); }

class SessionLogTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    SessionLogHeader header{"2.24.0", "/dev/ttyUSB0", 57600};
    std::string error;
    ASSERT_TRUE(log.open(path("session.log"), header, &error)) << error;
    event_listen(&log);
  }
  void TearDown() override {
    event_unlisten(&log);
    FilesTest::TearDown();
  }
  std::string text() const { return read_text(path("session.log")); }

  SessionLog log;
};

TEST_F(SessionLogTest, HeaderNamesVersionDeviceRateAndStart) {
  std::string prefix = "# ft 2.24.0 log: device /dev/ttyUSB0, rate 57600, started ";
  std::string written = text();
  ASSERT_EQ(written.rfind(prefix, 0), 0u) << written;
  EXPECT_TRUE(is_log_stamp(written.substr(prefix.size(), written.size() - prefix.size() - 1))) << written;
  EXPECT_EQ(written.back(), '\n');
}

TEST_F(SessionLogTest, FramesBothWaysAndReceiverErrors) {
  send_packet(0x01, nullptr, 0);
  port.feed(downlink_frame(0x01));
  port.feed({0x55});
  UINT8 command = 0;
  UINT16 length = 0;
  UINT8 data[DATA_AREA_SIZE];
  UINT8 error = 0;
  ASSERT_EQ(receive_next_packet(&command, &length, data, &error), 1);
  ASSERT_EQ(receive_next_packet(&command, &length, data, &error), 0);
  EXPECT_EQ(events_of(text()),
            (std::vector<std::string>{
                "sent 0x01 \"Verify handset present\" 02 0f 01 01 ec",
                "received 0x01 \"Verify handset present\" error 0x00 \"Command successful\" 02 1f 01 02 00 db",
                "receiver-error \"ERROR: Received invalid header byte (0x55)\"",
            }));
}

TEST_F(SessionLogTest, KeysAndLinesQuoted) {
  console.feed("6\x1b[A");
  console.feed_line("a \"b\" \\");
  getche();
  getche();
  char line[KEY_BUFFER_SIZE];
  con_gets(line, sizeof line);
  EXPECT_EQ(events_of(text()), (std::vector<std::string>{
                                   "key 0x36 '6'",
                                   "key 0x1b",
                                   "line \"a \\\"b\\\" \\\\\"",
                               }));
}

TEST(SessionLogFormat, QuotedTextEscapesControlBytes) {
  EXPECT_EQ(log_quoted(std::string("x\x01\x1b[2J\x7f\n\"\\", 10)), "\"x\\x01\\x1b[2J\\x7f\\x0a\\\"\\\\\"");
}

TEST_F(SessionLogTest, SavedAndLoadedFileWithSizeAndDigest) {
  std::string name = path("batt.txt");
  console.feed_line(name);
  const UINT8 batt[BATT_CAL_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8};
  save_batt_calibration_data_file(batt, BATT_CAL_SIZE);
  console.feed_line(name);
  UINT8 back[BATT_CAL_SIZE];
  UINT16 length = 0;
  ASSERT_EQ(parse_batt_calibration_data_file(back, &length), 1);
  std::string saved = read_text(name);
  ASSERT_FALSE(saved.empty());
  std::string file_fields = log_quoted(name) + " " + std::to_string(saved.size()) + " bytes sha256 " +
                            sha256_hex(reinterpret_cast<const unsigned char*>(saved.data()), saved.size());
  EXPECT_EQ(events_of(text()), (std::vector<std::string>{
                                   "line " + log_quoted(name),
                                   "saved battery " + file_fields,
                                   "line " + log_quoted(name),
                                   "loaded battery " + file_fields,
                               }));
}

TEST(SessionLogFormat, Sha256OfKnownTexts) {
  EXPECT_EQ(sha256_hex(reinterpret_cast<const unsigned char*>("abc"), 3),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SessionLogFormat, UnwritableLogIsRefusedWithItsReason) {
  SessionLog log;
  std::string error;
  EXPECT_FALSE(log.open("/nonexistent-dir/x.log", SessionLogHeader{"v", "d", 19200}, &error));
  EXPECT_EQ(error, "/nonexistent-dir/x.log: No such file or directory");
}

}  // namespace

namespace {

TEST_F(SessionLogTest, AFrameNotWrittenWholeAndRateChangesKeptAndRefused) {
  port.refuse_writes("the device took nothing for 10 s");
  EXPECT_EQ(send_packet(0x01, nullptr, 0), 0);
  desired_baud_rate = 57600;
  port.feed(downlink_frame(0x1C));
  handle_downlink_io();
  desired_baud_rate = 115200;
  port.refuse_rates("the device kept its old speed");
  port.feed(downlink_frame(0x1C));
  handle_downlink_io();
  std::vector<std::string> lines = events_of(text());
  ASSERT_EQ(lines.size(), 5u) << text();
  EXPECT_EQ(lines[0], "send-failed 0x01 \"Verify handset present\" \"the device took nothing for 10 s\" 02 0f 01 01 ec");
  EXPECT_EQ(lines[2], "rate 57600");
  EXPECT_EQ(lines[4], "rate-refused 115200 \"the device kept its old speed\"");
}

}  // namespace
