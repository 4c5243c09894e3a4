// The simulated handset's end of the line, with explicit times: the answers
// to uplink faults, the rate change and a mismatched line, the fault options,
// the keypad reports.
#include <gtest/gtest.h>

#include "frames.h"
#include "sim_link.h"

namespace {

// Both the link and LinkRun start at this speed, so a test that names no other rate has a matched
// line.
constexpr long kRate = 19200;

// The expected answers are exact hex text, checksum included, so no reading may vary.
HandsetConfig quiet_config() {
  HandsetConfig c;
  c.noise = false;
  return c;
}

// All bytes of a chunk arrive at the same instant; gaps exist only between chunks.
struct Chunk {
  long at_ms;
  Bytes bytes;
};

// Everything the link sends, serving each of its wake-ups up to `until_ms`.
class LinkRun {
 public:
  // The link is held by reference and must outlive the run.
  explicit LinkRun(SimLink& link, long line_rate = kRate) : link_(link), line_rate_(line_rate) {}

  void at(long t) {
    // Waking comes first, so that whatever falls due at t is already queued when transmit()
    // collects the output.
    link_.wake(t);
    Bytes b = link_.transmit(t, line_rate_);
    out_.insert(out_.end(), b.begin(), b.end());
  }
  void send(long t, const Bytes& bytes) {
    // Deadlines up to t are served before the new bytes go in, so a frame that has timed out is
    // reported ahead of them. The second at() collects what the bytes themselves caused.
    at(t);
    link_.receive(bytes.data(), bytes.size(), t, line_rate_);
    at(t);
  }
  void until(long until_ms) {
    // A negative wake-up time means that nothing is pending. Each wake-up is served at its own
    // time, and the loop ends only because wake() moves next_wakeup() on. The last at() brings the
    // link to until_ms even when nothing was due.
    for (long t = link_.next_wakeup(); t >= 0 && t <= until_ms; t = link_.next_wakeup()) at(t);
    at(until_ms);
  }
  void set_line_rate(long rate) { line_rate_ = rate; }
  // Clears the buffer, so each expectation covers only what was sent since the previous take().
  std::string take() {
    std::string s = hex_text(out_);
    out_.clear();
    return s;
  }

 private:
  SimLink& link_;
  long line_rate_;
  Bytes out_;
};

struct FaultRow {
  const char* name;
  std::vector<Chunk> input;
  const char* expected;
};

TEST(SimLinkFaults, EachUplinkFaultIsAnsweredWithItsCode) {
  // The checksum is the inverted low byte of the sum of all bytes before it: 02 + 0F + 01 + 01 =
  // 13, inverted EC. A fault is answered under command 00, with the offending byte, if there is
  // one, ahead of the error code. The length counts data, error byte and checksum, so it is 03
  // with such a byte and 02 without.
  const FaultRow rows[] = {
      {"whole frame", {{0, hex_bytes("02 0F 01 01 EC")}}, "02 1F 01 02 00 DB"},
      // header 0x05: error 0x01 with the byte; the rest of the frame is dropped
      {"bad header byte", {{0, hex_bytes("05 0F 01 01 EC")}}, "02 1F 00 03 05 01 D5"},
      {"bad direction byte", {{0, hex_bytes("02 1F 01 01 EC")}}, "02 1F 00 03 1F 02 BA"},
      {"length field of zero", {{0, hex_bytes("02 0F 01 00 ED")}}, "02 1F 00 03 00 03 D8"},
      {"two-byte length beyond the payload limit", {{0, hex_bytes("02 0F 53 FF FF 00")}}, "02 1F 00 03 FF 03 D9"},
      {"bad checksum", {{0, hex_bytes("02 0F 01 01 ED")}}, "02 1F 00 03 ED 04 EA"},
      // no offending byte: error 0x05 without data
      {"time-out between bytes", {{0, hex_bytes("02 0F 01")}}, "02 1F 00 02 05 D7"},
      {"unknown command", {{0, uplink_frame(0x5B)}}, "02 1F 00 03 5B 06 7A"},
      {"undefined command 0x16", {{0, uplink_frame(0x16)}}, "02 1F 00 03 16 06 BF"},
      // 0x06 needs a 16-bit channel: error 0x07 with the command byte
      {"payload too short", {{0, uplink_frame(0x06, {0x7C})}}, "02 1F 00 03 06 07 CE"},
      {"checksum fault, then the next frame at once",
       {{0, hex_bytes("02 0F 01 01 ED 02 0F 01 01 EC")}},
       "02 1F 00 03 ED 04 EA 02 1F 01 02 00 DB"},
      {"a broken frame is dropped until the line is quiet",
       {{0, hex_bytes("05 02 0F 01 01 EC")}},
       "02 1F 00 03 05 01 D5"},
      {"a frame after the line was quiet",
       {{0, hex_bytes("05 0F")}, {500, hex_bytes("02 0F 01 01 EC")}},
       "02 1F 00 03 05 01 D5 02 1F 01 02 00 DB"},
      {"a late byte times the frame out and starts a new one",
       {{0, hex_bytes("02 0F 01")}, {600, hex_bytes("02 0F 01 01 EC")}},
       "02 1F 00 02 05 D7 02 1F 01 02 00 DB"},
      {"bytes 499 ms apart are one frame",
       {{0, hex_bytes("02 0F")}, {499, hex_bytes("01 01")}, {998, hex_bytes("EC")}},
       "02 1F 01 02 00 DB"},
      {"two-byte length frame",
       {{0, uplink_frame(0x53, {0x01, 0x00})}},
       "02 1F 53 20 00 01 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 "
       "86"},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new link for each row, so that a half-received frame cannot leak into the next one.
    SimLink link(quiet_config(), SimFaults{}, kRate, 0);
    LinkRun run(link);
    for (const Chunk& c : row.input) run.send(c.at_ms, c.bytes);
    // Runs well past the byte time-out, since the row that ends in mid-frame is answered only when
    // it expires.
    run.until(5000);
    EXPECT_EQ(run.take(), row.expected);
  }
}

TEST(SimReceiver, ALateByteEndsTheFrameBeforeItIsRead) {
  UplinkReceiver r;
  std::vector<UplinkEvent> events;
  for (UINT8 b : hex_bytes("02 0F 01")) r.feed(b, 0, &events);
  // The last byte came at 0, so the deadline equals the time-out itself.
  EXPECT_EQ(r.deadline(), SIM_BYTE_TIMEOUT_MS);
  // feed() has to notice by itself that the deadline has passed. Otherwise this 02 would be taken
  // as the length byte of the old frame.
  for (UINT8 b : hex_bytes("02 0F 01 01 EC")) r.feed(b, 700, &events);  // no expire() in between
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, UplinkEvent::FAULT);
  EXPECT_EQ(events[0].error, SIM_ERR_TIMEOUT);
  EXPECT_FALSE(events[0].has_byte);
  EXPECT_EQ(events[1].kind, UplinkEvent::FRAME);
  EXPECT_EQ(events[1].command, 0x01);
  // With the frame complete, nothing is left to time out.
  EXPECT_EQ(r.deadline(), -1);
}

TEST(SimFrame, DownlinkFramesOneAndTwoByteLength) {
  EXPECT_EQ(hex_text(build_downlink_frame(0x01, nullptr, 0, 0)), "02 1F 01 02 00 DB");
  const UINT8 key = 0x05;
  EXPECT_EQ(hex_text(build_downlink_frame(0x14, &key, 1, 0)), "02 1F 14 03 05 00 C2");
  const UINT8 aa = 0xAA;
  // Command 0x53 uses the two-byte length, low byte first: 03 00 for one data byte, the error and
  // the checksum.
  EXPECT_EQ(hex_text(build_downlink_frame(0x53, &aa, 1, 0)), "02 1F 53 03 00 AA 00 DE");
  Bytes big(300, 0x11);
  // Data beyond MAX_SHORT_DATA is cut off. The other six bytes are header, direction, command,
  // length, error and checksum.
  EXPECT_EQ(build_downlink_frame(0x3B, big.data(), big.size(), 0).size(), MAX_SHORT_DATA + 6);
}

TEST(SimLinkRate, RateChangeIsAnsweredAtTheOldRateThenTheLineMustFollow) {
  SimLink link(quiet_config(), SimFaults{}, kRate, 0);
  LinkRun run(link, kRate);
  run.send(0, uplink_frame(0x1C, {0x03}));
  // LinkRun still listens at 19200, so clean bytes here prove that the answer left before the
  // switch.
  EXPECT_EQ(run.take(), "02 1F 1C 02 00 C0");  // at 19200
  EXPECT_EQ(link.rate(), 115200);

  // The far end still at 19200: its frame arrives garbled (02 as FD, a bad
  // header) and the answer goes back garbled too.
  run.send(100, uplink_frame(0x01));
  run.until(1000);
  // On a mismatched line every bit is inverted, both ways. The 02 arrives as FD, and the answer 02
  // 1F 00 03 FD 01 DD leaves as FD E0 FF FC 02 FE 22.
  EXPECT_EQ(run.take(), "FD E0 FF FC 02 FE 22");

  // The far end follows: traffic is clean again.
  run.set_line_rate(115200);
  run.send(2000, uplink_frame(0x01));
  EXPECT_EQ(run.take(), "02 1F 01 02 00 DB");
  run.send(2100, uplink_frame(0x1C, {0x00}));
  EXPECT_EQ(run.take(), "02 1F 1C 02 00 C0");  // back to 19200, answered at 115200
  EXPECT_EQ(link.rate(), 19200);
}

TEST(SimLinkRate, DelayedAnswerSwitchesOnlyOnceItIsOut) {
  SimFaults f;
  f.delay_ms = 300;
  SimLink link(quiet_config(), f, kRate, 0);
  LinkRun run(link, kRate);
  run.send(0, uplink_frame(0x1C, {0x02}));
  run.at(299);
  EXPECT_EQ(run.take(), "");
  // The rate may not change while the answer is still held back, or the answer would go out at a
  // speed the far end does not use yet.
  EXPECT_EQ(link.rate(), kRate);
  run.at(300);
  EXPECT_EQ(run.take(), "02 1F 1C 02 00 C0");
  EXPECT_EQ(link.rate(), 57600);
}

TEST(SimLinkRate, RefusedRateChangeKeepsTheRate) {
  HandsetConfig forced = quiet_config();
  forced.forced_errors[0x1C] = 0x08;
  struct Row {
    const char* name;
    HandsetConfig config;
    Bytes index;
    const char* expected;
  } rows[] = {
      {"index out of range", quiet_config(), {0x04}, "02 1F 1C 02 1F A1"},
      {"forced error", forced, {0x03}, "02 1F 1C 02 08 B8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimLink link(row.config, SimFaults{}, kRate, 0);
    LinkRun run(link);
    run.send(0, uplink_frame(0x1C, row.index));
    // The refusal is readable at the old rate, and the link must stay there.
    EXPECT_EQ(run.take(), row.expected);
    EXPECT_EQ(link.rate(), kRate);
  }
}

TEST(SimLinkRate, LineNotAtAKnownRateIsGarbled) {
  SimLink link(quiet_config(), SimFaults{}, kRate, 0);
  // A rate of 0 matches no speed of the link, so the bytes are garbled as they are between two
  // different speeds.
  LinkRun run(link, 0);  // what line_rate() reports for 7E1 or an odd speed
  run.send(0, uplink_frame(0x01));
  run.until(1000);
  EXPECT_EQ(run.take(), "FD E0 FF FC 02 FE 22");
}

struct ShapeRow {
  const char* name;
  SimFaults faults;
  const char* expected;
};

// These helpers set a single option each, so that the table below can build its faults inside an
// initializer.
SimFaults with_bad_checksum(COMMAND_T c) {
  SimFaults f;
  f.bad_checksum.insert(c);
  return f;
}
SimFaults with_truncate(COMMAND_T c) {
  SimFaults f;
  f.truncate.insert(c);
  return f;
}
SimFaults with_stray(unsigned n) {
  SimFaults f;
  f.stray = n;
  return f;
}

TEST(SimLinkFaultOptions, AnswersAreShaped) {
  // Inverting the checksum DB gives 24. The truncated answer still announces a length of 02,
  // although the error byte and the checksum never follow.
  const ShapeRow rows[] = {
      {"no fault", SimFaults{}, "02 1F 01 02 00 DB"},
      {"bad checksum: the checksum inverted", with_bad_checksum(0x01), "02 1F 01 02 00 24"},
      {"bad checksum for another command", with_bad_checksum(0x03), "02 1F 01 02 00 DB"},
      {"truncated before the error byte", with_truncate(0x01), "02 1F 01 02"},
      {"stray bytes first", with_stray(3), "FF FF FF 02 1F 01 02 00 DB"},
  };
  for (const ShapeRow& row : rows) {
    SCOPED_TRACE(row.name);
    SimLink link(quiet_config(), row.faults, kRate, 0);
    LinkRun run(link);
    run.send(0, uplink_frame(0x01));
    EXPECT_EQ(run.take(), row.expected);
  }
}

TEST(SimLinkFaultOptions, DelayHoldsAnswersInOrder) {
  SimFaults f;
  f.delay_ms = 1500;
  SimLink link(quiet_config(), f, kRate, 0);
  LinkRun run(link);
  run.send(0, uplink_frame(0x14));  // keypad test: a key report of its own at 1000
  // The keypad's own event comes first; the delayed answer would not be out before 1500.
  EXPECT_EQ(link.next_wakeup(), 1000);
  run.at(1000);
  run.at(1499);
  EXPECT_EQ(run.take(), "");  // the key in and out wait behind the delayed answer
  EXPECT_EQ(link.next_wakeup(), 1500);
  run.at(1500);
  // The key went in and out during the delay, yet both reports follow the answer to the command
  // that started them.
  EXPECT_EQ(run.take(), "02 1F 14 02 00 C8 02 1F 14 03 00 00 C7 02 1F 14 03 80 00 47");
}

TEST(SimLinkKeypad, KeyInThenOutEverySecondUntilStopped) {
  SimLink link(quiet_config(), SimFaults{}, kRate, 0);
  LinkRun run(link);
  run.send(0, uplink_frame(0x14));
  EXPECT_EQ(run.take(), "02 1F 14 02 00 C8");
  run.until(999);
  EXPECT_EQ(run.take(), "");
  run.until(1000);
  // The data byte is the key's number, with bit 7 set on release: 00 goes in, 80 comes out, and 01
  // is the next key.
  EXPECT_EQ(run.take(), "02 1F 14 03 00 00 C7");  // ZERO_KEY_IN
  run.until(1300);
  EXPECT_EQ(run.take(), "02 1F 14 03 80 00 47");  // ZERO_KEY_OUT
  run.until(2000);
  EXPECT_EQ(run.take(), "02 1F 14 03 01 00 C6");  // ONE_KEY_IN
  run.send(2100, uplink_frame(0x15));
  EXPECT_EQ(run.take(), "02 1F 15 02 00 C7");
  // The stop comes while key 01 is still down, and its release report is dropped as well.
  EXPECT_EQ(link.next_wakeup(), -1);
  run.until(10000);
  EXPECT_EQ(run.take(), "");
}

TEST(SimLinkPower, PowerOffIsSilentFromThenOn) {
  SimLink link(quiet_config(), SimFaults{}, kRate, 0);
  LinkRun run(link);
  run.send(0, uplink_frame(0x14));
  // Discards the answer to the keypad command, so that the final check covers only what follows
  // power-off.
  run.take();
  run.send(100, uplink_frame(0x33));
  run.send(200, uplink_frame(0x01));
  // A bad header byte would normally draw a fault answer; after power-off even that stays out.
  run.send(300, hex_bytes("05"));
  run.until(10000);
  EXPECT_EQ(run.take(), "");
}

// The flood repeats the first answer to this command until count copies have gone out in all,
// gap_ms apart.
SimLink flooding_link(COMMAND_T command, unsigned long count, long gap_ms) {
  SimLink link(quiet_config(), SimFaults{}, kRate, 0);
  SimFlood flood;
  flood.command = command;
  flood.count = count;
  flood.gap_ms = gap_ms;
  link.set_flood(flood);
  return link;
}

TEST(SimLinkFlood, FirstAnswerGoesOutCountTimesWithinTheRoom) {
  SimLink link = flooding_link(0x01, 5, 0);
  LinkRun run(link);
  EXPECT_EQ(link.flood_due(), -1);
  run.send(0, uplink_frame(0x0E));  // another command starts nothing
  EXPECT_EQ(run.take(), "02 1F 0E 04 0C 00 00 C0");
  EXPECT_EQ(link.flood_due(), -1);
  run.send(10, uplink_frame(0x01));
  EXPECT_EQ(run.take(), "02 1F 01 02 00 DB");  // the first copy
  // With a gap of 0 the next copy is due at the very time of the first.
  EXPECT_EQ(link.flood_due(), 10);
  // Room for 12 bytes fits two six-byte copies. With the first one, these two and the single
  // copies of the next two calls, the count of 5 is used up.
  EXPECT_EQ(hex_text(link.flood(10, kRate, 12)), "02 1F 01 02 00 DB 02 1F 01 02 00 DB");
  EXPECT_EQ(hex_text(link.flood(10, kRate, 1)), "02 1F 01 02 00 DB");    // always one when due
  EXPECT_EQ(hex_text(link.flood(10, 38400, 100)), "FD E0 FE FD FF 24");  // a mismatched line garbles it
  EXPECT_EQ(link.flood_due(), -1);
  EXPECT_EQ(hex_text(link.flood(20, kRate, 100)), "");
  run.send(30, uplink_frame(0x01));  // a later request: answered once
  EXPECT_EQ(run.take(), "02 1F 01 02 00 DB");
  EXPECT_EQ(link.flood_due(), -1);
}

TEST(SimLinkFlood, CopiesKeepTheirGap) {
  SimLink link = flooding_link(0x01, 3, 100);
  LinkRun run(link);
  run.send(0, uplink_frame(0x01));
  EXPECT_EQ(run.take(), "02 1F 01 02 00 DB");
  EXPECT_EQ(link.flood_due(), 100);
  EXPECT_EQ(hex_text(link.flood(99, kRate, 100)), "");
  EXPECT_EQ(hex_text(link.flood(100, kRate, 100)), "02 1F 01 02 00 DB");
  EXPECT_EQ(link.flood_due(), 200);
  // The copy was due at 200 and goes out at 250; as the third of three it ends the flood.
  EXPECT_EQ(hex_text(link.flood(250, kRate, 100)), "02 1F 01 02 00 DB");  // late: one, never a burst
  EXPECT_EQ(link.flood_due(), -1);
}

}  // namespace
