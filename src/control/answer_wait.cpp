/*
 * Keeps one deadline on the steady clock: events start or end the wait, wait_ms() turns what is
 * left into a sleep time, and due() reports the passing once. A new send replaces the deadline.
 */
#include "answer_wait.h"

#include "protocol.h"

void AnswerWait::on_event(const Event& event) {
  switch (event.kind) {
    case EventKind::FrameSent:
      // A handset told to power off is not expected to answer.
      waiting_ = seconds_ > 0 && event.command != POWER_OFF_COMMAND;
      deadline_ = Clock::now() + std::chrono::seconds(seconds_);
      break;
    case EventKind::FrameReceived:
    case EventKind::ReceiverError:
    case EventKind::SendFailed:
      waiting_ = false;
      break;
    default:
      break;
  }
}

int AnswerWait::wait_ms() const {
  if (!waiting_) return -1;
  // The cast drops the fraction: 2.7 ms left counts as 2, and the 1 added below makes it 3.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(left) + 1;  // wakes after the deadline, not just before it
}

bool AnswerWait::due() {
  if (!waiting_ || Clock::now() < deadline_) return false;
  waiting_ = false;
  return true;
}

bool read_answer_timeout(const char* text, int* seconds) {
  constexpr int kDay = 24 * 60 * 60;
  int value = 0;
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Checked after each digit, so value never exceeds 86400 before the next multiplication and
    // cannot overflow.
    if (value > kDay) return false;
  }
  *seconds = value;
  return true;
}
