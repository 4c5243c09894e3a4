// The session log: one line per event, in the documented format, written as
// the events happen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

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
  EXPECT_EQ(error, "cannot open the log /nonexistent-dir/x.log: No such file or directory");
  // A device that opens but takes nothing: the write failed, not the open.
  EXPECT_FALSE(log.open("/dev/full", SessionLogHeader{"v", "d", 19200}, &error));
  EXPECT_EQ(error, "cannot write the log /dev/full: No space left on device");
  EXPECT_FALSE(log.is_open());
}

// Nanoseconds on CLOCK_REALTIME of a UTC time of day on 2026-12-24.
std::int64_t at_utc(int hour, int minute, int second, int ms) {
  struct tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 24;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&t)) * 1000000000 + static_cast<std::int64_t>(ms) * 1000000;
}

// A frame is logged at the time its bytes came off the device, not when the
// receiver got round to it; a receiver error on a byte at that byte's time;
// a time-out, which no byte marks, when it is told.
TEST_F(SessionLogTest, ReceivedFramesAndReceiverErrorsCarryTheTimeTheirBytesWereRead) {
  port.feed(downlink_frame(0x03, {}), at_utc(19, 40, 1, 456));
  const Bytes partial = downlink_frame(0x47);  // its first bytes now, the rest later: its last byte decides
  port.feed(Bytes(partial.begin(), partial.begin() + 3), at_utc(19, 40, 1, 470));
  port.feed(Bytes(partial.begin() + 3, partial.end()), at_utc(19, 40, 7, 9));
  port.feed({0x55}, at_utc(19, 40, 8, 0));
  port.feed({0x02});
  UINT8 command = 0;
  UINT16 length = 0;
  UINT8 data[DATA_AREA_SIZE];
  UINT8 error = 0;
  ASSERT_EQ(receive_next_packet(&command, &length, data, &error), 1);
  ASSERT_EQ(receive_next_packet(&command, &length, data, &error), 1);
  ASSERT_EQ(receive_next_packet(&command, &length, data, &error), 0);
  std::string before = log_time_stamp();
  ASSERT_EQ(receive_next_packet(&command, &length, data, &error), 0);  // a header, then nothing
  std::string after = log_time_stamp();
  std::vector<LogLine> lines = parse_log(text(), nullptr);
  ASSERT_EQ(lines.size(), 4u) << text();
  EXPECT_EQ(lines[0].stamp, "2026-12-24T19:40:01.456Z");
  EXPECT_EQ(lines[0].word, "received");
  EXPECT_EQ(lines[1].stamp, "2026-12-24T19:40:07.009Z");
  EXPECT_EQ(lines[1].fields.rfind("0x47 ", 0), 0u) << lines[1].fields;
  EXPECT_EQ(lines[2].stamp, "2026-12-24T19:40:08.000Z");
  EXPECT_EQ(lines[2].fields, "\"ERROR: Received invalid header byte (0x55)\"");
  EXPECT_EQ(lines[3].word, "receiver-error");
  EXPECT_LE(before, lines[3].stamp);
  EXPECT_LE(lines[3].stamp, after);
}

// A log whose reader takes nothing: each line waits the write stall, then
// the first line lost is told once, and nothing after it is written, so what
// the reader gets is every line up to it, whole.
TEST(SessionLogFormat, ALineThatCannotBeWrittenIsToldOnceAndEndsTheLog) {
  TempDir dir;
  LogFifo fifo(dir.file("log.fifo"));
  SessionLog log;
  log.set_write_stall_ms(50);
  std::vector<std::string> told;
  log.on_incomplete([&](const std::string& what) { told.push_back(what); });
  std::string error;
  ASSERT_TRUE(log.open(fifo.path(), SessionLogHeader{"v", "d", 19200}, &error)) << error;
  const std::string text(200, 'x');
  for (int i = 0; i < 2000; ++i) log.note("screen", text);
  ASSERT_EQ(told.size(), 1u);
  long lost = log.incomplete_from();
  ASSERT_GT(lost, 1);
  EXPECT_EQ(told[0], "session log " + fifo.path() + " is incomplete from line " + std::to_string(lost) +
                         ": it took nothing for 0.05 s");
  std::string got = fifo.drain();
  std::string header;
  std::vector<LogLine> lines = parse_log(got, &header);
  EXPECT_EQ(header.rfind("# ft v log: device d, rate 19200, started ", 0), 0u);
  ASSERT_EQ(static_cast<long>(lines.size()), lost - 2);  // the header is line 1, the lost line is not there
  for (const LogLine& line : lines) EXPECT_EQ(line.word + " " + line.fields, "screen \"" + text + "\"");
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

// A time stamp from the clock's nanoseconds, to the millisecond: the same
// second's date made once serves the next stamps of that second only.
TEST(TimeStamp, MillisecondsOfEachSecondFromItsOwnDate) {
  struct Case {
    std::int64_t ns;
    const char* stamp;
  };
  const Case cases[] = {
      {1, "1970-01-01T00:00:00.000Z"},
      {1766966399999999999, "2025-12-28T23:59:59.999Z"},
      {1766966400000000000, "2025-12-29T00:00:00.000Z"},
      {1766966400012000000, "2025-12-29T00:00:00.012Z"},
      {1766966399100000000, "2025-12-28T23:59:59.100Z"},  // back a second
      {1766966399100000000, "2025-12-28T23:59:59.100Z"},
      {9223372036854775807, "2262-04-11T23:47:16.854Z"},
      {1766966400500000000, "2025-12-29T00:00:00.500Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(log_time_stamp(c.ns), c.stamp);
  }
  std::string now = log_time_stamp();
  EXPECT_EQ(now.size(), 24u);
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[19], '.');
  EXPECT_EQ(now.back(), 'Z');
}
