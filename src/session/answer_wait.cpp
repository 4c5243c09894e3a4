#include "answer_wait.h"

#include "protocol.h"

void AnswerWait::on_event(const Event& event) {
  switch (event.kind) {
    case EventKind::FrameSent:
      if (timeout_ms_ <= 0 || event.command == POWER_OFF_COMMAND) {
        // Nothing awaited from this frame; under AnyReply it also ends the
        // wait for an earlier one, as the newest command is the one watched.
        if (policy_ == Policy::AnyReply) owed_ = 0;
        break;
      }
      owed_ = policy_ == Policy::AnyReply ? 1 : owed_ + 1;
      restart();
      break;
    case EventKind::FrameReceived:
      if (owed_ == 0) break;
      owed_ = policy_ == Policy::AnyReply ? 0 : owed_ - 1;
      restart();  // the next answer has its own time
      break;
    case EventKind::ReceiverError:
      if (policy_ == Policy::AnyReply) owed_ = 0;
      break;
    case EventKind::SendFailed:
      // That frame is owed nothing (it was never sent); under AnyReply the
      // command watched has failed, and the operator has been told.
      if (policy_ == Policy::AnyReply) owed_ = 0;
      break;
    default:
      break;
  }
}

int AnswerWait::wait_ms() const {
  if (owed_ == 0) return -1;
  // Rounded up, so that a sleep of this long wakes after the deadline, and
  // 0 only once due() says so.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(left);
}

bool AnswerWait::due() {
  if (owed_ == 0 || Clock::now() < deadline_) return false;
  owed_ = 0;
  return true;
}

bool read_answer_timeout(const char* text, int* seconds) {
  constexpr int kDay = 24 * 60 * 60;
  int value = 0;
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > kDay) return false;
  }
  *seconds = value;
  return true;
}
