// The session log of a real ft session: every line parsed and matched
// against the keys typed and the frames that crossed the line.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "frames.h"
#include "pty_harness.h"
#include "test_files.h"

namespace {

struct LogLine {
  std::string stamp;
  std::string word;
  std::string fields;
};

std::vector<LogLine> parse_log(const std::string& text, std::string* header) {
  static const std::regex kLine(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) (\S+)(?: (.*))?$)");
  std::vector<LogLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the log ends inside a line";
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("# ", 0) == 0) {
      *header = line;
      continue;
    }
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
    if (m.empty()) continue;
    lines.push_back({m[1], m[2], m[3]});
  }
  return lines;
}

std::string lower_hex(const Bytes& bytes) {
  std::string text = hex_text(bytes);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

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
  EXPECT_TRUE(std::regex_match(header, std::regex("# ft [0-9.]+ log: device " + dev.slave_path() +
                                                  ", rate 57600, started \\d{4}-.*Z")))
      << header;
  std::vector<std::string> events;
  for (const LogLine& l : lines) events.push_back(l.word + " " + l.fields);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "key 0x31 '1'",
                        "sent 0x01 \"Verify handset present\" " + lower_hex(uplink_frame(0x01)),
                        "received 0x01 \"Verify handset present\" error 0x00 \"Command successful\" " +
                            lower_hex(answer),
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
