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
// a delay before each answer. Answers keep their order. A flood (for load
// tests) sends the first answer to one command again and again: `count`
// copies in all, each as soon as the line takes it or `gap_ms` apart.
//
//   SimLink::receive      bytes from the line
//   SimLink::wake         the time-driven parts: byte time-out, keypad reports
//   SimLink::transmit     the bytes due on the line now
//   SimLink::next_wakeup  when one of them next has something to do
//   SimLink::flood        the flood's copies due now; flood_due: when the next is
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

struct SimFlood {
  COMMAND_T command = 0;
  unsigned long count = 0;  // copies of the first answer to `command` in all; 0: no flood
  long gap_ms = 0;          // from one copy to the next; 0: back to back
};

constexpr UINT8 SIM_STRAY_BYTE = 0xFF;

// A byte as the far end sees it when the two ends run at different rates.
inline UINT8 mismatched_rate_byte(UINT8 b) { return static_cast<UINT8>(~b); }

// The bytes of one answer, with the fault options applied.
std::vector<UINT8> shape_answer(const SimAnswer& answer, const SimFaults& faults);

class SimLink {
 public:
  SimLink(const HandsetConfig& config, SimFaults faults, long rate, long now_ms);

  void receive(const UINT8* bytes, std::size_t count, long now_ms, long line_rate);
  void wake(long now_ms);
  std::vector<UINT8> transmit(long now_ms, long line_rate);
  // The earliest time at which wake() or transmit() has something to do; -1 for none.
  long next_wakeup() const;

  void set_flood(const SimFlood& flood) { flood_ = flood; }
  // The flood's copies due by now_ms: at least one when any is due, more
  // while they fit in `room` bytes.
  std::vector<UINT8> flood(long now_ms, long line_rate, std::size_t room);
  // When the next copy is due; -1 when none is left to send.
  long flood_due() const { return flood_left_ > 0 ? flood_next_ms_ : -1; }

  long rate() const { return rate_; }
  Handset& handset() { return handset_; }

 private:
  void answer_events(long now_ms);
  void queue_answers(long due_ms);
  void start_flood(const SimAnswer& answer, const std::vector<UINT8>& bytes, long now_ms);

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
  SimFlood flood_;
  bool flood_started_ = false;
  std::vector<UINT8> flood_frame_;  // one copy, as shaped by the fault options
  unsigned long flood_left_ = 0;
  long flood_next_ms_ = 0;
};
