#include "answer_wait.h"

#include "protocol.h"

namespace {

constexpr int kCommunicationsError = 0x00;

// The first entry of `codes` that an answer with `command` answers; end() for none.
std::deque<int>::iterator answered(std::deque<int>& codes, int command) {
  if (command == kCommunicationsError) return codes.begin();
  for (auto it = codes.begin(); it != codes.end(); ++it) {
    if (*it == command) return it;
  }
  return codes.end();
}

}  // namespace

void AnswerWait::on_event(const Event& event) {
  switch (event.kind) {
    case EventKind::FrameSent:
      if (timeout_ms_ <= 0 || !command_is_answered(event.command)) {
        // Nothing awaited from this frame; under AnyReply it also ends the
        // wait for an earlier one, as the newest command is the one watched.
        if (policy_ == Policy::AnyReply) owed_.clear();
        break;
      }
      if (policy_ == Policy::AnyReply) owed_.clear();
      owed_.push_back(event.command);
      restart();
      break;
    case EventKind::FrameReceived:
      received(event.command);
      break;
    case EventKind::ReceiverError:
      if (policy_ == Policy::AnyReply) owed_.clear();
      break;
    case EventKind::SendFailed:
      // That frame is owed nothing (it was never sent); under AnyReply the
      // command watched has failed, and the operator has been told.
      if (policy_ == Policy::AnyReply) owed_.clear();
      break;
    default:
      break;
  }
}

void AnswerWait::received(int command) {
  last_command_ = command;
  if (policy_ == Policy::AnyReply) {
    last_received_ = owed_.empty() ? Match::Unsolicited : Match::Awaited;
    owed_.clear();
    return;
  }
  auto owed = answered(owed_, command);
  if (owed != owed_.end()) {
    owed_.erase(owed);
    last_received_ = Match::Awaited;
    restart();  // the next answer has its own time
    return;
  }
  auto overdue = answered(overdue_, command);
  if (overdue != overdue_.end()) {
    overdue_.erase(overdue);
    last_received_ = Match::Late;
    return;
  }
  last_received_ = Match::Unsolicited;
}

int AnswerWait::wait_ms() const {
  if (owed_.empty()) return -1;
  // Rounded up, so that a sleep of this long wakes after the deadline, and
  // 0 only once due() says so.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(left);
}

bool AnswerWait::due() {
  if (owed_.empty() || Clock::now() < deadline_) return false;
  if (policy_ == Policy::EachAnswer) {
    overdue_.insert(overdue_.end(), owed_.begin(), owed_.end());
    while (overdue_.size() > kOverdueKept) overdue_.pop_front();
  }
  owed_.clear();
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
