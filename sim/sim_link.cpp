/*
 * Turns bytes from the line into handset answers, holds them in a queue stamped with due times,
 * and shapes them into bytes once due. The caller supplies the clock, and the scratch vectors
 * events_ and answers_ are empty again after each receive() or wake(). rate_ changes only in
 * transmit(), so one batch of input is read at one rate.
 */
#include "sim_link.h"

#include <utility>

namespace {
long earliest(long a, long b) {
  // A negative time means nothing is due: earliest(-1, 500) is 500, and two negatives stay
  // negative.
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}
}  // namespace

std::vector<UINT8> shape_answer(const SimAnswer& answer, const SimFaults& faults) {
  std::vector<UINT8> out(faults.stray, SIM_STRAY_BYTE);
  std::vector<UINT8> frame = build_downlink_frame(answer.command, answer.data.data(), answer.data.size(), answer.error);
  // A command in both sets is cut short only, since its checksum is gone by then.
  if (faults.truncate.count(answer.command) != 0) {
    frame.resize(frame.size() - 2);  // no error byte, no checksum
  } else if (faults.bad_checksum.count(answer.command) != 0) {
    frame.back() = static_cast<UINT8>(~frame.back());
  }
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

SimLink::SimLink(const HandsetConfig& config, SimFaults faults, long rate, long now_ms)
    : handset_(config, now_ms), faults_(std::move(faults)), rate_(rate) {}

void SimLink::receive(const UINT8* bytes, std::size_t count, long now_ms, long line_rate) {
  bool garbled = line_rate != rate_;
  for (std::size_t i = 0; i < count; ++i) {
    receiver_.feed(garbled ? mismatched_rate_byte(bytes[i]) : bytes[i], now_ms, &events_);
  }
  answer_events(now_ms);
}

void SimLink::wake(long now_ms) {
  receiver_.expire(now_ms, &events_);
  answer_events(now_ms);
  // Runs after answer_events() has emptied answers_, so these reports are queued without the fault
  // delay.
  handset_.tick(now_ms, &answers_);
  queue_answers(now_ms);
}

void SimLink::answer_events(long now_ms) {
  for (const UplinkEvent& e : events_) handset_.receive(e, now_ms, &answers_);
  events_.clear();
  queue_answers(now_ms + faults_.delay_ms);
}

void SimLink::queue_answers(long due_ms) {
  for (SimAnswer& a : answers_) pending_.push_back(Pending{due_ms, std::move(a)});
  answers_.clear();
}

std::vector<UINT8> SimLink::transmit(long now_ms, long line_rate) {
  std::vector<UINT8> out;
  // Only the front is tested, so a report due now still waits behind a delayed answer.
  while (!pending_.empty() && pending_.front().due_ms <= now_ms) {
    const SimAnswer& a = pending_.front().answer;
    std::vector<UINT8> bytes = shape_answer(a, faults_);
    start_flood(a, bytes, now_ms);
    if (line_rate != rate_) {
      for (UINT8& b : bytes) b = mismatched_rate_byte(b);
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    // Set after this frame is built; the next frame in the loop is compared with the new rate.
    if (a.switch_rate != 0) rate_ = a.switch_rate;
    pending_.pop_front();
  }
  return out;
}

long SimLink::next_wakeup() const {
  long t = earliest(receiver_.deadline(), handset_.deadline());
  if (!pending_.empty()) t = earliest(t, pending_.front().due_ms);
  return t;
}

void SimLink::start_flood(const SimAnswer& answer, const std::vector<UINT8>& bytes, long now_ms) {
  if (flood_started_ || flood_.count == 0 || answer.command != flood_.command) return;
  flood_started_ = true;
  flood_frame_ = bytes;
  flood_left_ = flood_.count - 1;  // this answer is the first copy
  flood_next_ms_ = now_ms + flood_.gap_ms;
}

std::vector<UINT8> SimLink::flood(long now_ms, long line_rate, std::size_t room) {
  std::vector<UINT8> out;
  // With a gap, one copy goes out per call, as the next then falls after now_ms. The first copy
  // ignores `room`: a 12-byte frame goes out even into room for 10.
  while (flood_left_ > 0 && flood_next_ms_ <= now_ms && (out.empty() || out.size() + flood_frame_.size() <= room)) {
    out.insert(out.end(), flood_frame_.begin(), flood_frame_.end());
    --flood_left_;
    if (flood_.gap_ms > 0) flood_next_ms_ = now_ms + flood_.gap_ms;
  }
  if (line_rate != rate_) {
    for (UINT8& b : out) b = mismatched_rate_byte(b);
  }
  return out;
}
