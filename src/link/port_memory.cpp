/*
 * Plays back a queue of scripted bytes and time-outs as a port's input and records what is written
 * to it.
 */
#include "port_memory.h"

int MemoryPort::peek_char() {
  // A scripted time-out looks like an empty port and stays queued for read_char_timed.
  if (input_.empty() || input_.front().value < 0) return PORT_EMPTY;
  return input_.front().value;
}

int MemoryPort::read_char_timed(long) {
  // A loss shows only once the queued input is used up.
  if (input_.empty()) return lost_ ? PORT_GONE : PORT_TIMEOUT;
  Input in = input_.front();
  input_.pop_front();
  if (in.value >= 0) read_time_ns_ = in.time_ns;
  return in.value;
}

int MemoryPort::write_buffer(const UINT8* bytes, unsigned count) {
  if (!write_refusal_.empty()) {
    last_error_ = write_refusal_;
    return -1;
  }
  frames.emplace_back(bytes, bytes + count);
  return static_cast<int>(count);
}

int MemoryPort::port_set(long rate, char, int, int) {
  // Recorded before the check, so refused rates are listed too.
  rates.push_back(rate);
  if (!rate_refusal_.empty() || !is_supported_rate(rate)) {
    last_error_ = rate_refusal_.empty() ? "not a rate this port offers" : rate_refusal_;
    return -1;
  }
  return 0;
}

std::vector<UINT8> MemoryPort::wire() const {
  std::vector<UINT8> all;
  for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
  return all;
}
