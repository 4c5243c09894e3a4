// The handset's rate found by asking at each rate: which bytes are an
// answer (and what it carries), and the order of the tries against a port that answers at one rate.
// The main loop after a device loss, with and without a device that returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "ft.h"
#include "main_loop.h"
#include "rate_probe.h"

namespace {

struct FrameCase {
  const char* name;
  const char* bytes;
  bool answer;
};

// An answer is 02 1F, the command, a length, then data, an error code and a checksum. The length
// counts everything after itself, so it is at least 2. The checksum is the inverted low byte of
// the sum before it: 02+1F+01+02+00 is 0x24, which inverts to 0xDB. With AA 55 as data the length
// is 4 and the sum 0x125 gives 0xDA. The noise row holds a 02 that starts no frame, so the search
// must go on past it.
const FrameCase kFrames[] = {
    {"the verify answer", "02 1F 01 02 00 DB", true},
    {"with an error code", "02 1F 01 02 05 D6", true},
    {"after noise", "FF 00 02 7E 02 1F 01 02 00 DB", true},
    {"with data", "02 1F 01 04 AA 55 00 DA", true},
    {"wrong checksum", "02 1F 01 02 00 DC", false},
    {"cut short", "02 1F 01 02 00", false},
    {"another command's answer", "02 1F 35 02 00 A7", false},
    {"an uplink frame", "02 0F 01 01 EC", false},
    {"garbled by a wrong rate (every bit inverted)", "FD E0 FE FD FF 24", false},
    {"a length field below two", "02 1F 01 01 DC", false},
    {"nothing", "", false},
};

TEST(RateProbe, OnlyAWholeCheckedAnswerFrameCounts) {
  for (const FrameCase& c : kFrames) {
    SCOPED_TRACE(c.name);
    Bytes b = hex_bytes(c.bytes);
    EXPECT_EQ(holds_answer_frame(b.data(), b.size(), 0x01), c.answer);
  }
}

// The error code follows the data, just before the checksum. In the IMEI row the length 0x0B is
// 11: nine data bytes, the error code and the checksum.
TEST(RateProbe, AnAnswerFramesErrorCodeAndDataAreTakenFromIt) {
  struct Case {
    const char* name;
    const char* bytes;
    COMMAND_T command;
    int error;
    const char* data;
  };
  const Case cases[] = {
      {"the verify answer", "02 1F 01 02 00 DB", 0x01, 0x00, ""},
      {"with an error code", "02 1F 01 02 05 D6", 0x01, 0x05, ""},
      {"with data, after noise", "FF 02 1F 01 04 AA 55 00 DA", 0x01, 0x00, "AA 55"},
      {"the read IMEI answer", "02 1F 1B 0B 35 89 12 00 00 00 04 00 60 00 84", 0x1B, 0x00,
       "35 89 12 00 00 00 04 00 60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = hex_bytes(c.bytes);
    // Starts at a value no row expects, so a call that leaves the error unset can't pass for error
    // 0x00.
    int error = -1;
    std::vector<UINT8> data;
    ASSERT_TRUE(find_answer_frame(b.data(), b.size(), c.command, &error, &data));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(data, hex_bytes(c.data));
  }
}

// A handset at `rate`: a frame written at it is answered, one written at any
// other rate is answered with garbled bytes.
class HandsetAtRate : public MemoryPort {
 public:
  explicit HandsetAtRate(long rate) : rate_(rate) {}
  int port_set(long rate, char parity, int word_length, int stop_bits) override {
    line_ = rate;
    return MemoryPort::port_set(rate, parity, word_length, stop_bits);
  }
  int write_buffer(const UINT8* bytes, unsigned count) override {
    // The reply is queued before the base class gets the frame, so it is waiting once the write
    // returns. The garbled bytes are the valid answer with every bit inverted.
    feed(hex_bytes(line_ == rate_ ? "02 1F 01 02 00 DB" : "FD E0 FE FD FF 24"));
    return MemoryPort::write_buffer(bytes, count);
  }

 private:
  long rate_;
  long line_ = 19200;
};

TEST(RateProbe, TriesEachRateInTurnUntilOneAnswers) {
  struct Case {
    long handset;
    long found;
    std::vector<long> tried;
  };
  // For a handset at 57600 the tries at 19200 and 38400 get garbled bytes, the third succeeds and
  // 115200 is not set. A handset at 9600 is outside the four tried rates, so they all fail and the
  // result is 0.
  const Case cases[] = {
      {19200, 19200, {19200}},
      {57600, 57600, {19200, 38400, 57600}},
      {115200, 115200, {19200, 38400, 57600, 115200}},
      {9600, 0, {19200, 38400, 57600, 115200}},
  };
  const RateProbeTiming no_waiting{50, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handset);
    HandsetAtRate port(c.handset);
    EXPECT_EQ(probe_rate(&port, 0x01, no_waiting), c.found);
    EXPECT_EQ(port.rates, c.tried);
    ASSERT_EQ(port.frames.size(), c.tried.size());
    for (const auto& frame : port.frames) EXPECT_EQ(hex_text(frame), "02 0F 01 01 EC");
  }
}

TEST(RateProbe, ADeviceThatIsGoneAnswersAtNoRate) {
  MemoryPort port;
  port.set_lost("Input/output error");
  // A lost port and a null one both end in 0, the same result as a handset at none of the rates.
  EXPECT_EQ(probe_rate(&port, 0x01, RateProbeTiming{50, 0}), 0);
  EXPECT_EQ(probe_rate(nullptr, 0x01), 0);
}

}  // namespace

namespace {

class DeviceLoss : public FtTest {};

TEST_F(DeviceLoss, TheLoopGoesOnOnTheDeviceThatReturned) {
  MemoryPort returned;
  int calls = 0;
  port.set_lost("Input/output error");
  int status = run_main_loop(nullptr, [&] {
    ++calls;
    // The callback puts the new device in com_ptr before it returns true; the loop then sends
    // through it.
    com_ptr = &returned;
    console.feed("1");  // typed once the device is back
    return true;
  });
  EXPECT_EQ(status, 0);  // the keys ran out: the end of the input
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(port.frames.empty());
  ASSERT_EQ(returned.frames.size(), 1u);
  EXPECT_EQ(hex_text(returned.frames[0]), "02 0F 01 01 EC");
  const std::string s = console.screen();
  const std::string loss = "\n\nERROR: Serial device memory has gone away (Input/output error)\n\nSelect command >> ";
  ASSERT_NE(s.find(loss), std::string::npos) << s;
  EXPECT_EQ(s.find("ERROR"), s.rfind("ERROR")) << s;
}

TEST_F(DeviceLoss, ADeviceThatDoesNotReturnEndsTheLoopWithStatusOne) {
  port.set_lost("Input/output error");
  EXPECT_EQ(run_main_loop(nullptr, [] { return false; }), 1);
  const std::string s = console.screen();
  const std::string tail = "\n\nERROR: Serial device memory has gone away (Input/output error)\n";
  // Without this check a shorter screen would make the unsigned subtraction below wrap, and substr
  // would throw.
  ASSERT_GE(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
}

}  // namespace
