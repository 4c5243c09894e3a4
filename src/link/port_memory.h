// In-memory port: serves scripted bytes and time-outs, records every frame
// written and every rate set. For unit tests and fuzz targets.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "port.h"

class MemoryPort : public PORT {
 public:
  // Bytes to be read, each with the time it came off the device (0: not known).
  void feed(const std::vector<UINT8>& bytes, std::int64_t read_time_ns = 0) {
    for (UINT8 b : bytes) input_.push_back({b, read_time_ns});
  }
  void feed_timeout() { input_.push_back({PORT_TIMEOUT, 0}); }
  void set_lost(const std::string& reason) { lost_ = true; reason_ = reason; }
  // From now on every write is refused with `reason` (nothing recorded),
  // or every rate change.
  void refuse_writes(const std::string& reason) { write_refusal_ = reason; }
  void refuse_rates(const std::string& reason) { rate_refusal_ = reason; }

  int peek_char() override;
  int read_char_timed(long timeout_ms) override;
  std::int64_t read_time_ns() const override { return read_time_ns_; }
  int write_buffer(const UINT8* bytes, unsigned count) override;
  int port_set(long rate, char parity, int word_length, int stop_bits) override;
  int port_close() override { return 0; }
  bool lost() const override { return lost_; }
  std::string lost_reason() const override { return reason_; }
  std::string device_name() const override { return "memory"; }
  std::string last_error() const override { return last_error_; }

  // Every frame written, in order, and all of them end to end.
  std::vector<std::vector<UINT8>> frames;
  std::vector<UINT8> wire() const;
  std::vector<long> rates;  // every rate passed to port_set
  std::size_t pending() const { return input_.size(); }

 private:
  struct Input {
    int value;             // a byte, or PORT_TIMEOUT
    std::int64_t time_ns;  // when it came off the device
  };
  std::deque<Input> input_;
  std::int64_t read_time_ns_ = 0;
  bool lost_ = false;
  std::string reason_;
  std::string write_refusal_;
  std::string rate_refusal_;
  std::string last_error_;
};
