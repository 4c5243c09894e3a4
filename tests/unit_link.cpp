// Framing in both directions, the receiver's messages and the port options.
#include <cstring>

#include "fixture.h"
#include "parse.h"
#include "port.h"
#include "rate_events.h"

namespace {

// Drives the serial link code against a port held in memory and compares the exact bytes sent, the
// fields decoded and the text shown on the console. Sending tests read the frames the port
// recorded; receiving tests queue bytes, time-outs or a lost device first and then ask for one
// packet. The port and the console come from the fixture, and the receiver finds its port through
// a global pointer. Later tests cover changes of the link rate, which must keep the global rate
// and the announcements in step, and the command-line options.
class Framing : public FtTest {};

struct UplinkCase {
  const char* name;
  COMMAND_T command;
  const char* payload;
  const char* wire;
};

// The length counts the payload and the check byte, so an empty payload has length 1. The check
// byte brings the sum of the frame to FF: 02 + 0F + 01 + 01 = 13, and FF - 13 = EC. Command 0x53
// has its length in two bytes, low byte first: 03 00.
const UplinkCase kUplink[] = {
    {"verify, no payload", 0x01, "", "02 0F 01 01 EC"},
    {"hardware reset", 0x35, "", "02 0F 35 01 B8"},
    {"baud rate index 2", 0x1C, "02", "02 0F 1C 02 02 CE"},
    {"small MMI read has a two-byte length", 0x53, "01 02", "02 0F 53 03 00 01 02 95"},
    {"download calibration", 0x03, "", "02 0F 03 01 EA"},
    {"download partial calibration", 0x47, "", "02 0F 47 01 A6"},
    {"baud rate index 7", 0x1C, "07", "02 0F 1C 02 07 C9"},
};

TEST_F(Framing, UplinkFramesAreExact) {
  for (const UplinkCase& c : kUplink) {
    SCOPED_TRACE(c.name);
    port.frames.clear();
    std::vector<UINT8> payload = hex_bytes(c.payload);
    // An empty payload goes as a null pointer with length 0.
    send_packet(c.command, payload.empty() ? nullptr : payload.data(), static_cast<LENGTH_T>(payload.size()));
    ASSERT_EQ(port.frames.size(), 1u);
    EXPECT_EQ(port.frames[0], hex_bytes(c.wire));
  }
}

TEST_F(Framing, EveryUplinkFrameSumsToFF) {
  std::vector<UINT8> payload(5022);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<UINT8>(i * 7);
  for (COMMAND_T command : {COMMAND_T{0x01}, COMMAND_T{0x1D}, COMMAND_T{0x56}}) {
    port.frames.clear();
    // These are the longest payloads the two forms accept; one byte more is refused in the next
    // test. With the check byte, 254 makes 255, the most a single length byte can hold.
    LENGTH_T length = command == 0x56 ? 5022 : 254;
    send_packet(command, payload.data(), length);
    ASSERT_EQ(port.frames.size(), 1u);
    const auto& f = port.frames[0];
    // Around the payload stand the start byte, direction, command, length and check byte: five
    // bytes, or six when the length takes two.
    EXPECT_EQ(f.size(), length + (command == 0x56 ? 6u : 5u));
    UINT8 sum = 0;
    // The cast keeps the sum to eight bits, as the check byte is defined over a sum that wraps.
    for (UINT8 b : f) sum = static_cast<UINT8>(sum + b);
    EXPECT_EQ(sum, 0xFF);
  }
}

TEST_F(Framing, OversizedPayloadIsRefusedAndNothingSent) {
  std::vector<UINT8> payload(5023);
  send_packet(0x1D, payload.data(), 255);
  send_packet(0x56, payload.data(), 5023);
  EXPECT_TRUE(port.frames.empty());
  EXPECT_EQ(console.screen(),
            "\n\nERROR: Payload of 255 bytes is too long for command 0x1d; nothing sent\n"
            "\n\nERROR: Payload of 5023 bytes is too long for command 0x56; nothing sent\n");
}

TEST_F(Framing, AFrameThePortRefusesIsReportedOncePerFrame) {
  EXPECT_EQ(send_packet(0x14, nullptr, 0), 1);
  port.refuse_writes("the device took nothing");
  UINT8 byte = 2;
  EXPECT_EQ(send_packet(0x1C, &byte, 1), 0);
  EXPECT_EQ(send_packet(0x15, nullptr, 0), 0);
  // Only the frame sent before the refusals is recorded. Each refused frame returns 0 and has its
  // own message, though the reason is the same.
  EXPECT_EQ(port.frames, std::vector<std::vector<UINT8>>{uplink_frame(0x14)});
  EXPECT_EQ(console.screen(),
            "\n\nERROR: Command 0x1c not sent whole: the device took nothing\n"
            "\n\nERROR: Command 0x15 not sent whole: the device took nothing\n");
}

// What a write that gave up says, at the operator's 10 s and at the shorter
// stalls the tests set.
TEST(WriteStall, ReasonSaysTheSecondsWaited) {
  // Milliseconds are shown as seconds without trailing zeros: 1500 gives 1.5 and 60010 gives
  // 60.01. The first case ties the constant to the 10 s the operator is told.
  const struct {
    long stall_ms;
    const char* reason;
  } cases[] = {
      {kWriteStallMs, "the device took nothing for 10 s"},
      {1000, "the device took nothing for 1 s"},
      {1500, "the device took nothing for 1.5 s"},
      {250, "the device took nothing for 0.25 s"},
      {1, "the device took nothing for 0.001 s"},
      {60010, "the device took nothing for 60.01 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stall_ms);
    EXPECT_EQ(write_stall_reason(c.stall_ms), c.reason);
  }
}

TEST_F(Framing, AFrameToAVanishedDeviceLeavesTheReportToTheLossAlone) {
  port.set_lost("Input/output error");
  port.refuse_writes("the device has gone away");
  // The sender still returns 0, so the caller learns of the failure, but a lost device keeps the
  // usual "not sent whole" message off the screen.
  EXPECT_EQ(send_packet(0x14, nullptr, 0), 0);
  EXPECT_EQ(console.screen(), "");
}

// The EE values are markers: a field that still holds one was not written by the receiver.
struct Received {
  BOOL ok;
  UINT8 command = 0xEE;
  UINT16 length = 0xEEEE;
  UINT8 error = 0xEE;
  std::vector<UINT8> data;
};

// The port argument is unnamed because the receiver reads from the global com_ptr, which must
// already point to the port that was fed.
Received receive(MemoryPort&, UINT16 capacity = DATA_AREA_SIZE) {
  Received r;
  // Eight extra bytes of CC follow the data area, so a write just past its end changes the first
  // of them and is caught below.
  std::vector<UINT8> area(capacity + 8, 0xCC);
  r.ok = receive_next_packet(&r.command, &r.length, area.data(), &r.error, capacity);
  // The length may still be the EEEE marker, or exceed the capacity, so the copy is cut to the
  // capacity.
  r.data.assign(area.begin(), area.begin() + (r.length <= capacity ? r.length : capacity));
  EXPECT_EQ(area[capacity], 0xCC) << "written past the data area";
  return r;
}

TEST_F(Framing, DownlinkFramesDecode) {
  port.feed(hex_bytes("02 1F 01 02 00 DB"));
  Received a = receive(port);
  EXPECT_EQ(a.ok, 1);
  EXPECT_EQ(a.command, 0x01);
  EXPECT_EQ(a.length, 0);
  EXPECT_EQ(a.error, 0);

  // Downlink lengths count the data, an error byte and the check byte, so one byte of data gives
  // 3. The check works as on the uplink: the bytes before it sum to 3D, and FF - 3D = C2.
  port.feed(hex_bytes("02 1F 14 03 05 00 C2"));
  Received b = receive(port);
  EXPECT_EQ(b.ok, 1);
  EXPECT_EQ(b.command, 0x14);
  EXPECT_EQ(b.data, hex_bytes("05"));

  port.feed(hex_bytes("02 1F 53 03 00 AA 00 DE"));
  Received c = receive(port);
  EXPECT_EQ(c.ok, 1);
  EXPECT_EQ(c.command, 0x53);
  EXPECT_EQ(c.data, hex_bytes("AA"));
  EXPECT_EQ(console.screen(), "");
}

// The time-out mark may stand only at the end of the bytes, since the test looks at the last
// character alone.
struct FaultCase {
  const char* name;
  const char* bytes;  // "T" stands for a time-out
  const char* message;
};

// A length below 2 cannot hold the error and check bytes, hence "too small" for 0 and 1. The
// checksum case ends in DC where DB would be right. Length 07 promises five bytes of data; two
// arrive before the silence, so three remain.
const FaultCase kFaults[] = {
    {"bad header", "03", "\n\nERROR: Received invalid header byte (0x03)\n"},
    {"uplink direction", "02 0F", "\n\nERROR: Received invalid data direction byte (0x0f)\n"},
    {"length 0", "02 1F 01 00", "\n\nERROR: Data segment length too small\n"},
    {"length 1", "02 1F 01 01", "\n\nERROR: Data segment length too small\n"},
    {"two-byte length 0", "02 1F 55 00 00", "\n\nERROR: Data segment length too small\n"},
    {"two-byte length 1", "02 1F 55 01 00", "\n\nERROR: Data segment length too small\n"},
    {"checksum", "02 1F 01 02 00 DC", "\n\nERROR: Invalid data packet checksum (0xdc)\n"},
    {"silence after the error byte", "02 1F 14 03 05 00 T",
     "\n\nERROR: Timeout waiting for data from serial port\n(Parse state: 8 - Length: 1 - Remaining: 0)\n"},
    {"silence inside the data", "02 1F 3B 07 01 02 T",
     "\n\nERROR: Timeout waiting for data from serial port\n(Parse state: 6 - Length: 5 - Remaining: 3)\n"},
    {"silence before the length", "02 1F 01 T",
     "\n\nERROR: Timeout waiting for data from serial port\n(Parse state: 3 - Length: 0 - Remaining: 0)\n"},
    {"silence between the length bytes", "02 1F 55 07 T",
     "\n\nERROR: Timeout waiting for data from serial port\n(Parse state: 5 - Length: 0 - Remaining: 0)\n"},
};

TEST_F(Framing, ReceiverFaultsAreReported) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    console.take_screen();
    // Each case has its own port, because a fault can leave bytes unread that the next case would
    // take for the start of its frame.
    MemoryPort fresh;
    com_ptr = &fresh;
    std::string bytes = c.bytes;
    std::string hexpart = bytes;
    bool timeout = !bytes.empty() && bytes.back() == 'T';
    if (timeout) hexpart = bytes.substr(0, bytes.size() - 1);
    fresh.feed(hex_bytes(hexpart));
    if (timeout) fresh.feed_timeout();
    Received r = receive(fresh);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(console.take_screen(), c.message);
  }
}

// The frame promises five bytes of data and breaks off after two. With the device lost, the
// receiver gives up and shows nothing, where plain silence would show a time-out.
TEST_F(Framing, FrameCutByALostDeviceIsAbandonedWithoutATimeOut) {
  port.feed(hex_bytes("02 1F 3B 07 01 02"));
  port.set_lost("Input/output error");
  Received r = receive(port);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(console.take_screen(), "");
}

TEST_F(Framing, OversizedDownlinkIsDroppedWithoutOverrun) {
  std::vector<UINT8> data(300, 0x5A);
  port.feed(downlink_frame(0x55, data));
  // A good frame waits behind the long one, so any byte of the first left unread would be taken as
  // a header and spoil the second receive.
  port.feed(hex_bytes("02 1F 01 02 00 DB"));
  Received r = receive(port, 200);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(console.take_screen(),
            "\n\nERROR: Data segment of 300 bytes does not fit the 200-byte data area; packet dropped\n");
  // The frame was read whole: the next one starts cleanly.
  Received next = receive(port, 200);
  EXPECT_EQ(next.ok, 1);
  EXPECT_EQ(next.command, 0x01);
}

class LinkRate : public FtTest {};

TEST_F(LinkRate, AStartingRateIsInForceWithoutAnnouncement) {
  RateEvents events;
  // Setting the starting rate changes only the global: the port is not asked for a rate and no
  // event is seen.
  link_start_rate(57600);
  EXPECT_EQ(baud_rate, 57600);
  EXPECT_TRUE(port.rates.empty());
  EXPECT_TRUE(events.seen.empty());
}

// The rates set are those the port was asked for, so a refused one is listed too.
struct SwitchCase {
  const char* name;
  const char* refusal;  // the port refuses every rate with this reason; nullptr: it takes them
  bool with_port;
  long rate;
  bool switched;
  INT32 rate_after;
  std::vector<long> rates_set;
  std::vector<std::string> announced;
};

TEST_F(LinkRate, ASwitchIsAnnouncedOnceWhicheverWayItGoes) {
  // The global rate follows only a port that took the new one; after a refusal it stays at 38400.
  // Asking for the rate already in force still goes to the port and is announced. Without a port
  // nothing is set, but the refusal is announced with its reason.
  const SwitchCase kCases[] = {
      {"taken", nullptr, true, 115200, true, 115200, {115200}, {"rate 115200"}},
      {"the rate already in force", nullptr, true, 38400, true, 38400, {38400}, {"rate 38400"}},
      {"refused by the port", "the device kept its old speed", true, 57600, false, 38400, {57600},
       {"rate-refused 57600 the device kept its old speed"}},
      {"not a rate the port offers", nullptr, true, 12345, false, 38400, {12345},
       {"rate-refused 12345 not a rate this port offers"}},
      {"no port", nullptr, false, 19200, false, 38400, {}, {"rate-refused 19200 no port"}},
  };
  for (const SwitchCase& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryPort own;
    if (c.refusal != nullptr) own.refuse_rates(c.refusal);
    link_start_rate(38400);
    RateEvents events;
    EXPECT_EQ(link_switch_rate(c.with_port ? &own : nullptr, c.rate), c.switched);
    EXPECT_EQ(baud_rate, c.rate_after);
    EXPECT_EQ(own.rates, c.rates_set);
    EXPECT_EQ(events.seen, c.announced);
  }
}

// The port number counts from 0, so option -3 gives 2. Without options the result is port 1 at
// 19200.
struct OptionCase {
  std::vector<const char*> args;
  int port;
  long rate;
};

TEST(PortOptions, ReadLikeTheCommandLine) {
  // The first valid option of a kind wins: -1 -2 gives 0. Only the first digit after the dash
  // counts, so -10 is read as -1, and text after a valid rate is ignored, as in -b38400x. The b
  // must be small and its rate in the same argument. A rate that is not offered, or too large to
  // read, leaves the default.
  const OptionCase cases[] = {
      {{}, 1, 19200},
      {{"-3", "/b57600"}, 2, 57600},
      {{"/4"}, 3, 19200},
      {{"-1", "-2"}, 0, 19200},
      {{"-b115200", "-b19200"}, 1, 115200},
      {{"-b38400", "-b57600"}, 1, 38400},
      {{"-b9600"}, 1, 19200},
      {{"-B38400"}, 1, 19200},
      {{"-5"}, 1, 19200},
      {{"x1"}, 1, 19200},
      {{"-"}, 1, 19200},
      {{"/"}, 1, 19200},
      {{"-0"}, 1, 19200},
      {{"-b", "38400"}, 1, 19200},
      {{"-b38400x"}, 1, 38400},
      {{"-10"}, 0, 19200},
      {{"-b"}, 1, 19200},
      {{"-bx"}, 1, 19200},
      {{"-b99999999999999999999999"}, 1, 19200},
  };
  for (const OptionCase& c : cases) {
    // The first entry takes the place of the program name, as in a real argument list.
    std::vector<char*> argv = {const_cast<char*>("ft")};
    std::string trace;
    for (const char* a : c.args) {
      argv.push_back(const_cast<char*>(a));
      trace += std::string(a) + " ";
    }
    SCOPED_TRACE(trace);
    // Starting both at -1, which no case expects, shows that the function writes its defaults
    // itself.
    int port_number = -1;
    long rate = -1;
    derive_port_setup(static_cast<int>(argv.size()), argv.data(), &port_number, &rate);
    EXPECT_EQ(port_number, c.port);
    EXPECT_EQ(rate, c.rate);
  }
}

}  // namespace
