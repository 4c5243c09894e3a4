// The simulated handset's side of the line: arbitrary bytes from the PC with
// arbitrary gaps between them, through the uplink receiver and the handset,
// and through the whole SimLink (rate mismatch, fault options, keypad reports).
//
// Input: one byte of options, then pairs (gap, byte): the gap before the byte
// is 0..191 ms as it stands, or (g - 191) * 100 ms above that (to 6.4 s).
//   bit 0  the PC's line starts at another rate than the handset's
//   bit 1  the PC follows the handset's rate changes, as ft does
//   bit 2  fault options on (stray bytes, delay, bad checksum, cut frames)
//   bit 3  measurement noise on
//
// Besides the sanitizers, the receiver and the handset are checked:
//   - a FRAME event, framed again by ft's framer and fed to a fresh receiver,
//     is that same frame; a FAULT carries a packet fault code;
//   - the receiver waits for a time-out only when it is inside a frame;
//   - the handset gives at most one answer per event; no answer's data is cut
//     by its length field; every answer is accepted by ft's own receiver
//     with the same command, data and error, and nothing printed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codes.h"
#include "parse.h"
#include "sim_link.h"
#include "support.h"

namespace {

constexpr long kStartMs = 1000000;

struct Step {
  long gap_ms;
  UINT8 byte;
};

std::vector<Step> decode_steps(const std::uint8_t* data, std::size_t size) {
  std::vector<Step> steps;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    long g = data[i];
    steps.push_back(Step{g < 192 ? g : (g - 191) * 100, data[i + 1]});
  }
  return steps;
}

// One event taken apart again by a fresh receiver from ft's framing of it.
void check_frame_event(const UplinkEvent& e) {
  FUZZ_CHECK(e.payload.size() <= MAX_LONG_PAYLOAD);
  static UINT8 frame[UPLINK_FRAME_SIZE];
  unsigned n = build_uplink_frame(e.command, e.payload.data(), static_cast<LENGTH_T>(e.payload.size()), frame);
  FUZZ_CHECK(n > 0);
  UplinkReceiver again;
  std::vector<UplinkEvent> out;
  for (unsigned i = 0; i < n; ++i) again.feed(frame[i], kStartMs, &out);
  FUZZ_CHECK(out.size() == 1);
  FUZZ_CHECK(out[0].kind == UplinkEvent::FRAME);
  FUZZ_CHECK(out[0].command == e.command);
  FUZZ_CHECK(out[0].payload == e.payload);
  FUZZ_CHECK(again.deadline() == -1);
}

// One answer as ft's receiver reads it.
void check_answer(FuzzWorld& world, const SimAnswer& a) {
  std::size_t limit = has_long_length(a.command) ? MAX_LONG_DATA : MAX_SHORT_DATA;
  FUZZ_CHECK(a.data.size() <= limit);
  FUZZ_CHECK(a.data.size() <= DATA_AREA_SIZE);
  if (a.command == 0x00) FUZZ_CHECK(is_packet_fault(a.error));
  if (a.error != SIM_OK) FUZZ_CHECK(a.data.size() <= 1);
  world.port.feed(build_downlink_frame(a.command, a.data.data(), a.data.size(), a.error));
  static UINT8 data[DATA_AREA_SIZE];
  UINT8 command = 0, error = 0;
  UINT16 length = 0;
  FUZZ_CHECK(receive_next_packet(&command, &length, data, &error, DATA_AREA_SIZE) == 1);
  FUZZ_CHECK(world.console.take_screen().empty());
  FUZZ_CHECK(command == a.command);
  FUZZ_CHECK(error == a.error);
  FUZZ_CHECK(length == a.data.size());
  FUZZ_CHECK(std::vector<UINT8>(data, data + length) == a.data);
  FUZZ_CHECK(world.port.pending() == 0);
}

// The receiver and the handset, on a clean line, with every event checked.
void run_receiver_and_handset(const std::vector<Step>& steps, bool noise) {
  FuzzWorld world;
  HandsetConfig config;
  config.noise = noise;
  Handset handset(config, kStartMs);
  UplinkReceiver receiver;
  std::vector<UplinkEvent> events;
  std::vector<SimAnswer> answers;
  long now = kStartMs;
  auto settle = [&] {
    for (const UplinkEvent& e : events) {
      if (e.kind == UplinkEvent::FRAME) {
        check_frame_event(e);
      } else {
        FUZZ_CHECK(is_packet_fault(e.error) && e.error != SIM_ERR_UNKNOWN_COMMAND && e.error != SIM_ERR_SHORT_PAYLOAD);
      }
      std::size_t before = answers.size();
      handset.receive(e, now, &answers);
      FUZZ_CHECK(answers.size() - before <= 1);
    }
    events.clear();
    handset.tick(now, &answers);
    for (const SimAnswer& a : answers) check_answer(world, a);
    answers.clear();
  };
  for (const Step& s : steps) {
    now += s.gap_ms;
    receiver.expire(now, &events);
    settle();
    receiver.feed(s.byte, now, &events);
    long deadline = receiver.deadline();
    FUZZ_CHECK(deadline == -1 || deadline > now);
    settle();
  }
  now += SIM_BYTE_TIMEOUT_MS;
  receiver.expire(now, &events);
  settle();
  FUZZ_CHECK(receiver.deadline() == -1);
}

// The whole link as the server drives it: wake, transmit, receive.
void run_link(const std::vector<Step>& steps, UINT8 options) {
  HandsetConfig config;
  config.noise = (options & 8) != 0;
  SimFaults faults;
  if ((options & 4) != 0) {
    faults.stray = 2;
    faults.delay_ms = 150;
    faults.bad_checksum = {0x01, 0x11};
    faults.truncate = {0x03, 0x14};
  }
  SimLink link(config, faults, 19200, kStartMs);
  long line_rate = (options & 1) != 0 ? 57600 : 19200;
  bool follow = (options & 2) != 0;
  long now = kStartMs;
  std::size_t sent = 0;
  auto service = [&] {
    link.wake(now);
    sent += link.transmit(now, line_rate).size();
    if (follow) line_rate = link.rate();
  };
  for (const Step& s : steps) {
    now += s.gap_ms;
    service();
    link.receive(&s.byte, 1, now, line_rate);
    service();
  }
  // Let every pending answer and time-out come due; a running keypad test
  // keeps reporting, so the waits are bounded.
  for (int i = 0; i < 8 && link.next_wakeup() >= 0; ++i) {
    now = link.next_wakeup() > now ? link.next_wakeup() : now;
    service();
  }
  (void)sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<Step> steps = decode_steps(data + 1, size - 1);
  run_receiver_and_handset(steps, (data[0] & 8) != 0);
  run_link(steps, data[0]);
  return 0;
}
