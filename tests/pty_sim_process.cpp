// ft-sim as a real process on a real pseudo-terminal: frames in, exact frames
// out; its link; its fault options; the rate change on the shared line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "frames.h"
#include "sim_process.h"

namespace {

// Sends one frame and returns the answer as hex text, the form used in the tables, so a failure
// prints readable bytes. The size must be that of the whole expected answer: what lies beyond it
// stays on the line for the next read.
std::string exchange(SimLine& line, const Bytes& frame, std::size_t answer_size) {
  line.send(frame);
  return hex_text(line.read(answer_size));
}

TEST(SimProcess, FramesInExactFramesOut) {
  // The rows compare measured values byte for byte, so the noise on them is switched off.
  SimProcess sim({"--no-noise"});
  ASSERT_EQ(sim.path().rfind("/dev/pts/", 0), 0u) << sim.path();
  SimLine line(sim.path());
  // An answer is 02 1F, the command, a length, the data, a status and a checksum. The length
  // counts the data, status and checksum. The checksum is the inverted low byte of the sum of all
  // bytes before it: 02+1F+01+02+00 is 24, which inverts to DB.
  struct Row {
    const char* name;
    Bytes frame;
    const char* answer;
  } rows[] = {
      {"verify", uplink_frame(0x01), "02 1F 01 02 00 DB"},
      {"channel out of range", uplink_frame(0x06, {0x7D, 0x00}), "02 1F 06 02 0D C9"},
      {"frequency error", uplink_frame(0x0E), "02 1F 0E 04 0C 00 00 C0"},
      {"small record, two-byte length", uplink_frame(0x53, {0x01, 0x00}),
       "02 1F 53 20 00 01 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 "
       "86"},
      {"bad header", hex_bytes("05"), "02 1F 00 03 05 01 D5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The size comes from the expected text, so a row needs no count of its own.
    std::size_t size = hex_bytes(row.answer).size();
    EXPECT_EQ(exchange(line, row.frame, size), row.answer);
  }
  sleep_ms(600);  // a quiet line after the broken frame

  // The calibration halves: 244 and 246 bytes, the radio name first.
  std::string first = exchange(line, uplink_frame(0x03), 250);
  EXPECT_EQ(first.substr(0, 35), "02 1F 03 F6 4B 52 56 33 2D 54 42 00");
  // Each byte takes two digits and a space, except that the last has no space. The 250 bytes are 4
  // of header, 244 of data, the status and the checksum.
  EXPECT_EQ(first.size(), 250u * 3 - 1);
  EXPECT_EQ(exchange(line, uplink_frame(0x47), 252).substr(0, 11), "02 1F 47 F8");

  // A large record of 4092 bytes both ways.
  Bytes record = {0x02, 0x00, 0xFC, 0x0F};
  // The low byte of i * 13 repeats only after 256 bytes, so a lost or shifted byte shows up in the
  // comparison.
  for (int i = 0; i < 4092; ++i) record.push_back(static_cast<UINT8>(i * 13));
  EXPECT_EQ(exchange(line, uplink_frame(0x56, record), 7), "02 1F 56 02 00 00 86");
  line.send(uplink_frame(0x55, {0x02, 0x00, 0xFC, 0x0F}));
  // 5 bytes of header with a two-byte length, 4096 of record, status and checksum make 4103. The
  // length field 02 10 is 0x1002, or 4098, low byte first.
  Bytes answer = line.read(4103);
  ASSERT_EQ(answer.size(), 4103u);
  EXPECT_EQ(hex_text(Bytes(answer.begin(), answer.begin() + 5)), "02 1F 55 02 10");
  // The read returns the record number and size ahead of the data, just as they were written, so
  // the whole of it can be compared.
  EXPECT_EQ(Bytes(answer.begin() + 5, answer.end() - 2), record);
  EXPECT_EQ(sim.stop(), 0);
}

TEST(SimProcess, LinkPointsAtTheTerminalAndIsRemovedOnExit) {
  char dir_template[] = "/tmp/ft-sim-link-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string link = std::string(dir_template) + "/handset";
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    SimProcess sim({"--link", link});
    // Filled with zeros and read one byte short, because readlink does not terminate the text.
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.path(), target);
    {
      SimLine line(link);
      EXPECT_EQ(exchange(line, uplink_frame(0x01), 6), "02 1F 01 02 00 DB");
    }
    {
      // On Linux the simulator's end sees an error once the last user of the terminal has closed
      // it; it has to go on serving after that.
      SimLine again(link);  // a second program after the first: still served
      EXPECT_EQ(exchange(again, uplink_frame(0x01), 6), "02 1F 01 02 00 DB");
    }
    EXPECT_EQ(sim.stop(sig), 0);
    struct stat st {};
    // lstat looks at the link itself. stat would follow it to the vanished terminal and fail even
    // with the link still there.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
  }
  rmdir(dir_template);
}

TEST(SimProcess, LinkOverAFileIsRefused) {
  char path[] = "/tmp/ft-sim-file-XXXXXX";
  // Creates an ordinary file, which the simulator must not replace with its link.
  int fd = mkstemp(path);
  close(fd);
  ChildProcess sim(FT_SIM_BINARY, {"--link", path}, StdIo::no_input());
  EXPECT_EQ(sim.wait_exit(10000), 1);
  EXPECT_EQ(sim.err(), std::string("ft-sim: ") + path + ": exists and is not a symbolic link\n");
  unlink(path);
}

TEST(SimProcess, EachFaultOption) {
  struct Row {
    std::vector<std::string> args;
    Bytes frame;
    const char* answer;
  } rows[] = {
      {{"--error", "01=08"}, uplink_frame(0x01), "02 1F 01 02 08 D3"},
      {{"--error", "1B=1C"}, uplink_frame(0x1B), "02 1F 1B 02 1C A5"},
      {{"--bad-checksum", "01"}, uplink_frame(0x01), "02 1F 01 02 00 24"},
      {{"--truncate", "01"}, uplink_frame(0x01), "02 1F 01 02"},
      {{"--stray", "3"}, uplink_frame(0x01), "FF FF FF 02 1F 01 02 00 DB"},
      {{"--delay", "200"}, uplink_frame(0x01), "02 1F 01 02 00 DB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    SimProcess sim(row.args);
    SimLine line(sim.path());
    line.send(row.frame);
    if (row.args[0] == "--delay") {
      // Without this look at half the delay, a simulator that ignored the option would pass.
      EXPECT_TRUE(line.read_for(100).empty()) << "answered before its delay";
    }
    std::size_t size = hex_bytes(row.answer).size();
    EXPECT_EQ(hex_text(line.read(size)), row.answer);
    // For --truncate this is the real check: the missing status and checksum must not come later.
    EXPECT_TRUE(line.read_for(300).empty()) << "nothing more";
    EXPECT_EQ(sim.stop(), 0);
  }
}

TEST(SimProcess, RateChangeTo115200ThenMoreTraffic) {
  SimProcess sim;
  SimLine line(sim.path());
  // The answer to the rate command still arrives at the old rate, as our side has not switched
  // yet.
  EXPECT_EQ(exchange(line, uplink_frame(0x1C, {0x03}), 6), "02 1F 1C 02 00 C0");

  // Still at 19200 on our side: garbled both ways.
  line.send({0x02, 0x0F, 0x01, 0x01, 0xEC});
  EXPECT_EQ(hex_text(line.read(7)), "FD E0 FF FC 02 FE 22");
  sleep_ms(600);  // the handset drops the rest of the garbled frame until the line is quiet

  line.set_rate(B115200);
  // More than one exchange, to show that the new rate stays in force.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(exchange(line, uplink_frame(0x01), 6), "02 1F 01 02 00 DB");
  }
  EXPECT_EQ(exchange(line, uplink_frame(0x29, {0x05}), 6), "02 1F 29 02 26 8D");
  EXPECT_EQ(sim.stop(), 0);
}

TEST(SimProcess, StartsAtTheRateAsked) {
  SimProcess sim({"--rate", "57600"});
  SimLine line(sim.path());
  termios t{};
  // Both ends of a pseudo-terminal share one set of line settings, so the rate can be read through
  // this descriptor.
  tcgetattr(line.fd(), &t);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
  EXPECT_EQ(exchange(line, uplink_frame(0x01), 6), "02 1F 01 02 00 DB");
  EXPECT_EQ(sim.stop(), 0);
}

TEST(SimProcess, KeypadTestSendsKeysUntilStopped) {
  SimProcess sim;
  SimLine line(sim.path());
  EXPECT_EQ(exchange(line, uplink_frame(0x14), 6), "02 1F 14 02 00 C8");
  // Three reports of 7 bytes each: a key pressed, the same key released with 80 added to its code,
  // then the next key.
  EXPECT_EQ(hex_text(line.read(21)), "02 1F 14 03 00 00 C7 02 1F 14 03 80 00 47 02 1F 14 03 01 00 C6");
  line.send(uplink_frame(0x15));
  // A key report may cross the stop; the stop's answer ends the reports.
  std::string rest = hex_text(line.read_for(2500));
  std::size_t at = rest.find("02 1F 15 02 00 C7");
  ASSERT_NE(at, std::string::npos) << rest;
  // The stop answer is 6 bytes, 17 characters as text. It must be the last thing received.
  EXPECT_EQ(at + 17, rest.size()) << rest;
  EXPECT_EQ(sim.stop(), 0);
}

TEST(SimProcess, PowerOffIsSilent) {
  SimProcess sim;
  SimLine line(sim.path());
  line.send(uplink_frame(0x33));
  line.send(uplink_frame(0x01));
  // Neither the power off command nor the one after it may be answered.
  EXPECT_TRUE(line.read_for(700).empty());
  EXPECT_EQ(sim.stop(), 0);
}

TEST(SimProcess, FloodRepeatsTheFirstAnswerOverTheLine) {
  SimProcess sim({"--no-noise", "--flood", "3B=300"});
  SimLine line(sim.path());
  // 122 words are 244 bytes; with status and checksum that makes the length F6 (246), and with the
  // 4 header bytes 250.
  Bytes request = uplink_frame(0x3B, {0x00, 0x00, 122});  // 122 words: a 250-byte answer
  line.send(request);
  Bytes all = line.read(300 * 250);  // more than one top-up of the output
  ASSERT_EQ(all.size(), 300u * 250);
  Bytes first(all.begin(), all.begin() + 250);
  EXPECT_EQ(hex_text(Bytes(first.begin(), first.begin() + 4)), "02 1F 3B F6");
  // Each copy is compared with the first, so a byte lost anywhere in the 75000 shifts the rest and
  // is caught.
  for (std::size_t i = 1; i < 300; ++i) {
    ASSERT_EQ(Bytes(all.begin() + static_cast<long>(i * 250), all.begin() + static_cast<long>((i + 1) * 250)), first)
        << "copy " << i;
  }
  EXPECT_TRUE(line.read_for(300).empty());
  // The flood is used up by the first request.
  line.send(request);  // a later request: answered once
  EXPECT_EQ(line.read(250), first);
  EXPECT_TRUE(line.read_for(300).empty());
  EXPECT_EQ(sim.stop(), 0);
}

TEST(SimProcess, HelpAndBadOptions) {
  ChildProcess help(FT_SIM_BINARY, {"--help"}, StdIo::no_input());
  EXPECT_EQ(help.wait_exit(10000), 0);
  EXPECT_EQ(help.out().rfind("Usage: ft-sim [OPTION]...\n", 0), 0u);
  for (const char* option :
       {"--link PATH", "--fd N", "--error CMD=CODE", "--bad-checksum CMD", "--truncate CMD", "--stray N", "--delay MS",
        "--rate RATE", "--no-noise", "--log PATH", "--flood CMD=COUNT", "--flood-gap MS"}) {
    EXPECT_NE(help.out().find(option), std::string::npos) << option;
  }
  ChildProcess bad(FT_SIM_BINARY, {"--error", "zz"}, StdIo::no_input());
  EXPECT_EQ(bad.wait_exit(10000), 2);
  EXPECT_EQ(bad.err(), "ft-sim: invalid value 'zz' for --error\nTry 'ft-sim --help' for more information.\n");
  // Error text belongs on the error output alone.
  EXPECT_EQ(bad.out(), "");
}

TEST(SimProcess, LogHoldsTheTraffic) {
  char path[] = "/tmp/ft-sim-log-XXXXXX";
  // Reserves a unique name; the simulator opens the file itself by path.
  close(mkstemp(path));
  SimProcess sim({"--log", path});
  SimLine line(sim.path());
  EXPECT_EQ(exchange(line, uplink_frame(0x1C, {0x01}), 6), "02 1F 1C 02 00 C0");
  // Stopped before the log is read, so that all of it has been written.
  EXPECT_EQ(sim.stop(), 0);
  std::FILE* f = std::fopen(path, "r");
  ASSERT_NE(f, nullptr);
  char text[4096] = {};
  std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  unlink(path);
  std::string log(text, n);
  // '<' marks what the simulator received, '>' what it sent and '=' its rate; index 1 selects
  // 38400.
  EXPECT_NE(log.find(" < 02 0F 1C 02 01 CF\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" > 02 1F 1C 02 00 C0\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" = rate 38400\n"), std::string::npos) << log;
}

}  // namespace
