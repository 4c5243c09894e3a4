// The session log of a real ft session: every line parsed and matched
// against the keys typed and the frames that crossed the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include <string>
#include <thread>
#include <vector>

#include "frames.h"
#include "ft_session.h"
#include "log_lines.h"
#include "pty_harness.h"
#include "scoped_env.h"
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

// A log stamp as milliseconds since the epoch.
long long stamp_ms(const std::string& stamp) {
  struct tm t {};
  int ms = 0;
  if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                  &t.tm_min, &t.tm_sec, &ms) != 7) {
    return -1;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<long long>(timegm(&t)) * 1000 + ms;
}

// The first line of `lines` whose word and fields begin with `start`.
const LogLine* line_starting(const std::vector<LogLine>& lines, const std::string& start) {
  for (const LogLine& l : lines) {
    if ((l.word + " " + l.fields).rfind(start, 0) == 0) return &l;
  }
  return nullptr;
}

// The calibration download sends 0x03 and 0x47 at once; the handset answers
// both, and the 0x47 answer waits in the port's buffer while the operator
// takes his time over the file name of the 0x03 answer. Its log line comes
// after the typed name, but with the time it arrived.
TEST(FtSessionLog, AnAnswerThatWaitedBehindAPromptIsLoggedAtTheTimeItArrived) {
  TempDir dir;
  std::string log_path = dir.file("session.log");
  FtSession s({"--simulate", "--log", log_path});
  ASSERT_TRUE(s.step("", {"Select command >> "}));
  ASSERT_TRUE(s.step("2", {"Enter filename for calibration data: "}));
  sleep_ms(1500);
  ASSERT_TRUE(s.step(dir.file("cal.txt") + "\r",
                     {"COMMAND: Download Partial Cal Data\n", "Select command >> "}));
  s.ft().type("0");
  ASSERT_EQ(s.ft().wait_exit(), 0);

  std::vector<LogLine> lines = parse_log(read_text(log_path), nullptr);
  const LogLine* first = line_starting(lines, "received 0x03 ");
  const LogLine* typed = line_starting(lines, "line ");
  const LogLine* second = line_starting(lines, "received 0x47 ");
  ASSERT_TRUE(first != nullptr && typed != nullptr && second != nullptr) << read_text(log_path);
  EXPECT_LT(first, typed);
  EXPECT_LT(typed, second);  // written when it was handled...
  EXPECT_GE(stamp_ms(typed->stamp) - stamp_ms(second->stamp), 1000) << second->stamp << " " << typed->stamp;
  EXPECT_LE(stamp_ms(first->stamp), stamp_ms(second->stamp));  // ...stamped when it came
  EXPECT_LT(stamp_ms(second->stamp) - stamp_ms(first->stamp), 1000) << first->stamp << " " << second->stamp;
}

// `ft --device` on a fresh pty with `--log path`, and more arguments.
std::vector<std::string> with_log(const PtyDevice& dev, const std::string& path, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--device", dev.slave_path(), "--log", path};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A log that cannot be opened or written is said so in words before the
// port is taken, status 1.
TEST(FtSessionLog, ALogThatCannotBeStartedSaysWhy) {
  TempDir dir;
  const std::string fifo = dir.file("log.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // nothing reads it
  const std::string hostile = dir.file("log\x1b[2J.fifo");
  ASSERT_EQ(mkfifo(hostile.c_str(), 0600), 0);
  const std::string capped = dir.file("capped.log");
  struct Row {
    const char* name;
    std::string path;
    bool size_limit;  // ft started with a file size limit of 0 (SIGXFSZ ignored): no write to a file goes
    std::string err;
  };
  const std::vector<Row> rows = {
      {"a file that opens but takes no byte: the write failed, not the open", capped, true,
       "ft: cannot write the log " + capped + ": File too large\n"},
      {"a fifo that nothing reads", fifo, false, "ft: cannot open the log " + fifo + ": a fifo that nothing reads\n"},
      {"its name as the terminal may show it", hostile, false,
       "ft: cannot open the log " + dir.file("log\\x1b[2J.fifo") + ": a fifo that nothing reads\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PtyDevice dev;
    std::vector<std::string> args = with_log(dev, row.path, {"--no-db"});
    if (row.size_limit) args.insert(args.begin(), {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"", FT_BINARY});
    ChildProcess ft(row.size_limit ? "/bin/sh" : FT_BINARY, args, StdIo::pipes());
    EXPECT_EQ(ft.wait_exit(), 1);
    EXPECT_EQ(ft.err(), row.err);
    EXPECT_EQ(ft.out().find("Opening"), std::string::npos) << ft.out();
  }
}

constexpr int kFlood = 3000;

// kFlood answers to the verify command, as fast as the pty takes them.
void flood_verify_answers(PtyDevice& dev) {
  Bytes all;
  for (int i = 0; i < kFlood; ++i) {
    Bytes one = downlink_frame(0x01);
    all.insert(all.end(), one.begin(), one.end());
  }
  dev.write_bytes(all);
}

// A reader that stops for a while, but for less than the write stall: the
// log waits for it and keeps every line.
TEST(FtSessionLog, AReaderThatFallsBehindLosesNoLine) {
  TempDir dir;
  LogFifo fifo(dir.file("log.fifo"));
  std::string got;
  std::thread slow_reader([&] {
    sleep_ms(2000);  // stalls: ft's log writes wait for it meanwhile
    got = fifo.read_to_end();
  });
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, with_log(dev, fifo.path()));
  EXPECT_TRUE(ft.wait_for("Select command >> ")) << ft.out();
  flood_verify_answers(dev);
  dev.write_bytes({0x55});  // the end of the flood, seen on the screen
  EXPECT_TRUE(ft.wait_for("invalid header byte (0x55)", 20000));
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
  slow_reader.join();
  std::vector<std::string> events = log_events(parse_log(got, nullptr));
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kFlood) + 2);
  for (int i = 0; i < kFlood; ++i) {
    ASSERT_EQ(events[static_cast<std::size_t>(i)],
              "received 0x01 \"Verify handset present\" error 0x00 \"Command successful\" 02 1f 01 02 00 db")
        << i;
  }
  EXPECT_EQ(events[kFlood], "receiver-error \"ERROR: Received invalid header byte (0x55)\"");
  EXPECT_EQ(events[kFlood + 1], "key 0x30 '0'");
  EXPECT_EQ(ft.out().find("incomplete"), std::string::npos);
}

// A reader that takes nothing: after the write stall the log is given up,
// said once on the screen with the line it lost, and the console ends 4.
TEST(FtSessionLog, ALineTheLogCannotTakeIsToldOnceAndTheConsoleEndsFour) {
  TempDir dir;
  LogFifo fifo(dir.file("log.fifo"));
  PtyDevice dev;
  ScopedEnv stall({{"FT_TEST_WRITE_STALL_MS", "200"}});
  ChildProcess ft(FT_BINARY, with_log(dev, fifo.path()));
  ASSERT_TRUE(ft.wait_for("Select command >> ")) << ft.out();
  flood_verify_answers(dev);
  const std::string told = "\r\n\r\nERROR: The session log " + fifo.path() + " is incomplete from line ";
  ASSERT_TRUE(ft.wait_for(told, 10000)) << ft.out().substr(0, 2000);
  ASSERT_TRUE(ft.wait_for(": it took nothing for 0.2 s\r\n")) << ft.out().substr(ft.out().find(told));
  std::size_t at = ft.out().find(told) + told.size();
  long lost = std::stol(ft.out().substr(at, ft.out().find(':', at) - at));
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 4);
  EXPECT_EQ(count_of(ft.out(), "incomplete"), 1u);
  std::string got = fifo.drain();
  std::string header;
  std::vector<LogLine> lines = parse_log(got, &header);
  EXPECT_EQ(header.rfind("# ft ", 0), 0u);
  ASSERT_EQ(static_cast<long>(lines.size()), lost - 2);  // line 1 is the header; the lost one is not there
  for (const LogLine& line : lines) ASSERT_EQ(line.word, "received") << line.fields;
}

// The same in a run: told on stderr, and a run that passed ends 4.
TEST(FtSessionLog, ARunWhoseLogLostALineEndsFour) {
  TempDir dir;
  LogFifo fifo(dir.file("log.fifo"));
  std::string sequence;
  for (int i = 0; i < 300; ++i) sequence += "key 1\nexpect ok\n";
  write_text(dir.file("s.seq"), sequence);
  ScopedEnv env({{"FT_TEST_WRITE_STALL_MS", "200"}, {"FT_SIM_OPTIONS", "--no-noise"}});
  ChildProcess ft(FT_BINARY, {"--run", dir.file("s.seq"), "--simulate", "--log", fifo.path()},
                  StdIo::no_input());
  EXPECT_EQ(ft.wait_exit(30000), 4);
  const std::string told = "ft: the session log " + fifo.path() + " is incomplete from line ";
  ASSERT_EQ(ft.err().rfind(told, 0), 0u) << ft.err();
  std::size_t at = told.size();
  EXPECT_EQ(ft.err().substr(ft.err().find(':', at)), ": it took nothing for 0.2 s\n") << ft.err();
  EXPECT_NE(ft.out().find(": passed\n"), std::string::npos) << ft.out().substr(ft.out().size() > 500 ? ft.out().size() - 500 : 0);
}

TEST(FtSessionLog, LogThatCannotBeOpenedEndsBeforeThePortIsTaken) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--log", "/nonexistent-dir/s.log"}, StdIo::pipes());
  EXPECT_EQ(ft.wait_exit(), 1);
  EXPECT_EQ(ft.err(), "ft: cannot open the log /nonexistent-dir/s.log: No such file or directory\n");
  EXPECT_EQ(ft.out().find("Opening"), std::string::npos) << ft.out();
}

}  // namespace
