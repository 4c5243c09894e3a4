#include "rate_probe.h"

#include <vector>

#include "bytes.h"
#include "parse.h"

namespace {

// Enough for 300 ms at 115200 baud; bytes past it are not kept.
constexpr std::size_t kKeep = 4096;

// The size of the downlink frame for `command` starting at `at`, from its
// length field; 0 while the field has not arrived.
std::size_t frame_size_at(const UINT8* bytes, std::size_t size, std::size_t at, COMMAND_T command) {
  const std::size_t head = has_long_length(command) ? 5 : 4;
  if (size - at < head) return 0;
  std::size_t field = bytes[at + 3];
  if (head == 5) field += static_cast<std::size_t>(bytes[at + 4]) * 256u;
  if (field < 2) return 0;  // the error byte and the checksum are always there
  return head + field;
}

// Reads and drops bytes until `deadline_ms` (or the device goes away); what
// the device already holds is dropped even when the deadline has passed.
void drop_until(PORT* port, long deadline_ms) {
  for (;;) {
    while (port->peek_char() != PORT_EMPTY) port->read_char_timed(0);
    long left = deadline_ms - monotonic_ms();
    if (left <= 0 || port->lost()) return;
    if (port->read_char_timed(left) == PORT_GONE) return;
  }
}

}  // namespace

bool holds_answer_frame(const UINT8* bytes, std::size_t size, COMMAND_T command) {
  int error = 0;
  std::vector<UINT8> data;
  return find_answer_frame(bytes, size, command, &error, &data);
}

bool find_answer_frame(const UINT8* bytes, std::size_t size, COMMAND_T command, int* error, std::vector<UINT8>* data) {
  for (std::size_t at = 0; at + 3 <= size; ++at) {
    if (bytes[at] != FRAME_HEADER || bytes[at + 1] != DOWNLINK_DIRECTION || bytes[at + 2] != command) continue;
    std::size_t frame = frame_size_at(bytes, size, at, command);
    if (frame == 0 || frame > size - at) continue;
    UINT8 sum = 0;
    for (std::size_t i = at; i < at + frame; ++i) sum = static_cast<UINT8>(sum + bytes[i]);
    if (sum != 0xFF) continue;
    // The data, then the error byte, then the checksum.
    const std::size_t head = has_long_length(command) ? 5 : 4;
    *error = bytes[at + frame - 2];
    data->assign(bytes + at + head, bytes + at + frame - 2);
    return true;
  }
  return false;
}

long probe_rate(PORT* port, COMMAND_T command, const RateProbeTiming& timing) {
  if (port == nullptr) return 0;
  UINT8 frame[UPLINK_FRAME_SIZE];
  unsigned frame_size = build_uplink_frame(command, nullptr, 0, frame);
  std::vector<UINT8> got;
  got.reserve(kKeep);
  for (int i = 0; i < BAUD_COUNT; ++i) {
    const long rate = baud_lookup[i];
    if (port->port_set(rate, 'N', 8, 1) != 0) continue;
    drop_until(port, monotonic_ms());  // what came at the rate before
    long sent_at = monotonic_ms();
    if (port->write_buffer(frame, frame_size) != static_cast<int>(frame_size)) return 0;
    got.clear();
    const long deadline = sent_at + timing.answer_ms;
    for (;;) {
      long left = deadline - monotonic_ms();
      if (left <= 0) break;
      int c = port->read_char_timed(left);
      if (c == PORT_GONE) return 0;
      if (c < 0) break;
      if (got.size() < kKeep) got.push_back(static_cast<UINT8>(c));
      if (holds_answer_frame(got.data(), got.size(), command)) return rate;
    }
    if (i + 1 < BAUD_COUNT) drop_until(port, sent_at + timing.quiet_ms);
  }
  return 0;
}
