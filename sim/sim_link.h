// Simulated handset: its end of the serial line, without any device.
//
// How it works: SimLink joins the receiver, the handset and the output. The
// caller hands it the bytes read from the line and the time, and asks it for
// the bytes due on the line; both calls also name the rate at which the far
// end's line is set (on a pty the two ends share one termios, so the far
// end's rate can be read there). While that rate differs from the handset's
// own, traffic is garbled both ways, as on a real line whose two ends run at
// different rates: each byte arrives inverted. The answer to 0x1C "Baud rate
// setup" goes out at the old rate, and the handset runs at the new rate from
// the next byte on. The fault options shape the answers: stray bytes before
// each frame, a corrupted checksum or a frame cut short for chosen commands,
// a delay before each answer. Answers keep their order.
//
//   SimLink::receive      bytes from the line
//   SimLink::wake         the time-driven parts: byte time-out, keypad reports
//   SimLink::transmit     the bytes due on the line now
//   SimLink::next_wakeup  when one of them next has something to do
#pragma once

#include <deque>
#include <set>
#include <vector>

#include "sim_handset.h"

struct SimFaults {
  std::set<COMMAND_T> bad_checksum;  // answers to these carry a wrong checksum
  std::set<COMMAND_T> truncate;      // answers to these stop before the error byte
  unsigned stray = 0;                // bytes of noise before every frame
  long delay_ms = 0;                 // before every answer
};

constexpr UINT8 SIM_STRAY_BYTE = 0xFF;

// A byte as the far end sees it when the two ends run at different rates.
inline UINT8 mismatched_rate_byte(UINT8 b) { return static_cast<UINT8>(~b); }

// The bytes of one answer, with the fault options applied.
std::vector<UINT8> shape_answer(const SimAnswer& answer, const SimFaults& faults);

class SimLink {
 public:
  SimLink(const HandsetConfig& config, const SimFaults& faults, long rate, long now_ms);

  void receive(const UINT8* bytes, std::size_t count, long now_ms, long line_rate);
  void wake(long now_ms);
  std::vector<UINT8> transmit(long now_ms, long line_rate);
  // The earliest time at which wake() or transmit() has something to do; -1 for none.
  long next_wakeup() const;

  long rate() const { return rate_; }
  Handset& handset() { return handset_; }

 private:
  void answer_events(long now_ms);
  void queue_answers(long due_ms);

  struct Pending {
    long due_ms;
    SimAnswer answer;
  };

  UplinkReceiver receiver_;
  Handset handset_;
  SimFaults faults_;
  long rate_;
  std::deque<Pending> pending_;
  std::vector<UplinkEvent> events_;
  std::vector<SimAnswer> answers_;
};
