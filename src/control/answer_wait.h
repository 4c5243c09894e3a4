// The wait for the handset's answer: a command sent and nothing back within
// the time-out is told to the operator once ("-- No answer from the handset
// after N s --"). A late answer is shown as any other.
//
// How it works: as an event listener it starts the wait when a frame was
// sent and ends it when a frame (or a receiver error: something came) was
// received, or when the send failed. The main loop asks how long it may
// sleep and whether the time is up.
#pragma once

#include <chrono>

#include "events.h"

class AnswerWait : public EventListener {
 public:
  explicit AnswerWait(int seconds) : seconds_(seconds) {}  // 0: never told
  void on_event(const Event& event) override;

  // Milliseconds until the time-out (0 when it is up); -1 when nothing is awaited.
  int wait_ms() const;
  // True once, when the time-out has passed: the wait then ends.
  bool due();
  int seconds() const { return seconds_; }

 private:
  using Clock = std::chrono::steady_clock;
  int seconds_;
  bool waiting_ = false;
  Clock::time_point deadline_{};
};

// The time-out of --answer-timeout: whole seconds, 0 to a day. False for anything else.
bool read_answer_timeout(const char* text, int* seconds);
