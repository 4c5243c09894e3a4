// Framing hot paths: the largest uplink frames, and 250- and 5000-byte
// downlink frames read byte by byte through the port interface.
#include <benchmark/benchmark.h>

#include <vector>

#include "codes.h"
#include "console.h"
#include "parse.h"
#include "port.h"

namespace {

// Serves one frame over and over; records nothing.
class LoopPort : public PORT {
 public:
  explicit LoopPort(std::vector<UINT8> frame) : frame_(std::move(frame)) {}
  int peek_char() override { return frame_[pos_]; }
  int read_char_timed(long) override {
    int c = frame_[pos_];
    if (++pos_ == frame_.size()) pos_ = 0;
    return c;
  }
  int write_buffer(const UINT8*, unsigned count) override { return static_cast<int>(count); }
  int port_set(long, char, int, int) override { return 0; }
  int port_close() override { return 0; }

 private:
  std::vector<UINT8> frame_;
  std::size_t pos_ = 0;
};

std::vector<UINT8> downlink_frame(COMMAND_T command, std::size_t data_length) {
  std::vector<UINT8> f = {0x02, 0x1F, command};
  unsigned field = static_cast<unsigned>(data_length) + 2;
  f.push_back(static_cast<UINT8>(field & 0xFF));
  if (has_long_length(command)) f.push_back(static_cast<UINT8>(field >> 8));
  for (std::size_t i = 0; i < data_length; ++i) f.push_back(static_cast<UINT8>(i * 13));
  f.push_back(0x00);
  UINT8 sum = 0;
  for (UINT8 b : f) sum = static_cast<UINT8>(sum + b);
  f.push_back(static_cast<UINT8>(0xFF - sum));
  return f;
}

void BM_SendPacket(benchmark::State& state) {
  COMMAND_T command = static_cast<COMMAND_T>(state.range(0));
  LENGTH_T length = static_cast<LENGTH_T>(state.range(1));
  std::vector<UINT8> payload(length, 0x5A);
  LoopPort port({0});
  com_ptr = &port;
  for (auto _ : state) send_packet(command, payload.data(), length);
  com_ptr = nullptr;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (length + 6));
}
BENCHMARK(BM_SendPacket)->Args({0x1D, 254})->Args({0x56, 5022});

void BM_ReceivePacket(benchmark::State& state) {
  std::size_t total = static_cast<std::size_t>(state.range(0));
  COMMAND_T command = total > 259 ? 0x55 : 0x3B;
  std::size_t framing = has_long_length(command) ? 7 : 6;
  std::vector<UINT8> frame = downlink_frame(command, total - framing);
  LoopPort port(frame);
  com_ptr = &port;
  console_use(nullptr);
  UINT8 data[DATA_AREA_SIZE];
  UINT8 cmd = 0, error = 0;
  UINT16 length = 0;
  for (auto _ : state) {
    BOOL ok = receive_next_packet(&cmd, &length, data, &error);
    benchmark::DoNotOptimize(ok);
  }
  com_ptr = nullptr;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_ReceivePacket)->Arg(250)->Arg(5000);

}  // namespace
