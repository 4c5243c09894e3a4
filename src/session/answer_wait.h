// The wait for the handset's answer: a command sent and nothing back within
// the time-out is told once, to the operator ("-- No answer from the handset
// after N s --") or to the run that sent it (the step fails). A late answer
// is shown as any other.
//
// How it works: as an event listener it starts the wait when a frame was
// sent and ends it as the policy says; a frame that could not be sent is
// owed nothing. A command the handset does not answer (power off:
// command_is_answered, protocol.h) is not awaited.
// The loop asks how long it may sleep and whether the time is up.
//
//   AnyReply    (the console) anything received ends the wait, a frame
//               abandoned by the receiver too: the operator has seen that
//               something came
//   EachAnswer  (a run) every frame sent is owed an answer, each within the
//               time-out of the one before; a frame the receiver abandoned
//               is no answer (the handset may send it again). An answer is
//               matched to the command it answers by its command code (the
//               oldest owed frame of that code); a communications error
//               (command 0x00) answers the oldest frame owed. Frames whose
//               time ran out become overdue: an answer to one of them that
//               comes later is late, and answers nothing owed since. An
//               answer that matches neither (a key report, a repeated
//               answer) is unsolicited.
#pragma once

#include <chrono>
#include <deque>

#include "events.h"

class AnswerWait : public EventListener {
 public:
  enum class Policy { AnyReply, EachAnswer };

  // A time-out of whole seconds, as the console's option gives it; 0: never told.
  explicit AnswerWait(int seconds) : AnswerWait(static_cast<long>(seconds) * 1000, Policy::AnyReply) {}
  AnswerWait(long timeout_ms, Policy policy) : timeout_ms_(timeout_ms), policy_(policy) {}
  void on_event(const Event& event) override;

  // Milliseconds until the time-out (0 when it is up); -1 when nothing is awaited.
  int wait_ms() const;
  // True once, when the time-out has passed: the wait then ends.
  bool due();
  // True while an answer is awaited.
  bool awaiting() const { return !owed_.empty(); }

  // What the last frame received was to the wait (EachAnswer; under
  // AnyReply every frame is Awaited while something is, else Unsolicited).
  enum class Match { Awaited, Late, Unsolicited };
  Match last_received() const { return last_received_; }
  // The command code of the last frame received.
  int last_command() const { return last_command_; }

  int seconds() const { return static_cast<int>(timeout_ms_ / 1000); }
  long timeout_ms() const { return timeout_ms_; }
  // The time-out of the frames sent from now on.
  void set_timeout_ms(long timeout_ms) { timeout_ms_ = timeout_ms; }

 private:
  using Clock = std::chrono::steady_clock;
  void restart() { deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms_); }

  void received(int command);

  // The overdue frames kept to tell a late answer by: the newest so many.
  static constexpr std::size_t kOverdueKept = 16;

  long timeout_ms_;
  Policy policy_;
  std::deque<int> owed_;     // command codes of the frames still owed an answer, oldest first
  std::deque<int> overdue_;  // EachAnswer: those whose time ran out, oldest first
  Match last_received_ = Match::Unsolicited;
  int last_command_ = -1;
  Clock::time_point deadline_{};
};

// The time-out of --answer-timeout: whole seconds, 0 to a day. False for anything else.
bool read_answer_timeout(const char* text, int* seconds);
