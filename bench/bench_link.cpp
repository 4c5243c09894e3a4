// Framing hot paths: the largest uplink frames; 250- and 5000-byte downlink
// frames read byte by byte through the port interface, from memory and
// through the real termios port on a pty; one downlink block decoded and
// displayed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codes.h"
#include "console.h"
#include "console_terminal.h"
#include "downlink.h"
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

// A downlink frame of `total` bytes: 0x3B (one-byte length) up to 259 bytes,
// 0x55 (two-byte length) above.
std::vector<UINT8> frame_of_size(std::size_t total) {
  COMMAND_T command = total > 259 ? 0x55 : 0x3B;
  std::size_t framing = has_long_length(command) ? 7 : 6;
  return downlink_frame(command, total - framing);
}

void BM_SendPacket(benchmark::State& state) {
  COMMAND_T command = static_cast<COMMAND_T>(state.range(0));
  LENGTH_T length = static_cast<LENGTH_T>(state.range(1));
  std::vector<UINT8> payload(length, 0x5A);
  std::vector<UINT8> frame(UPLINK_FRAME_SIZE);
  unsigned frame_length = build_uplink_frame(command, payload.data(), length, frame.data());
  if (frame_length == 0) state.SkipWithError("payload too long for the command");
  LoopPort port({0});
  com_ptr = &port;
  for (auto _ : state) send_packet(command, payload.data(), length);
  com_ptr = nullptr;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame_length);
}
BENCHMARK(BM_SendPacket)->Args({0x1D, 254})->Args({0x56, 5022});

// The timed loop: one downlink frame from com_ptr per iteration. False when
// any frame was refused.
BOOL receive_frames(benchmark::State& state) {
  UINT8 data[DATA_AREA_SIZE];
  UINT8 cmd = 0, error = 0;
  UINT16 length = 0;
  BOOL all_ok = 1;
  for (auto _ : state) {
    BOOL ok = receive_next_packet(&cmd, &length, data, &error);
    all_ok &= ok;
    benchmark::DoNotOptimize(ok);
  }
  return all_ok;
}

void BM_ReceivePacket(benchmark::State& state) {
  std::vector<UINT8> frame = frame_of_size(static_cast<std::size_t>(state.range(0)));
  LoopPort port(frame);
  com_ptr = &port;
  console_use(nullptr);
  BOOL all_ok = receive_frames(state);
  com_ptr = nullptr;
  if (!all_ok) state.SkipWithError("a frame was refused");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_ReceivePacket)->Arg(250)->Arg(5000);

// The same frames through the termios port, from a pty that a second thread
// keeps full (as a handset sending back to back would): the port's own
// per-byte work and its system calls are in the figure.
void BM_ReceivePacketTermios(benchmark::State& state) {
  std::vector<UINT8> frame = frame_of_size(static_cast<std::size_t>(state.range(0)));
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  const char* slave = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  if (slave == nullptr) {
    state.SkipWithError("no pty");
    return;
  }
  std::unique_ptr<PORT> port(port_open_device(slave, 115200, nullptr));
  if (!port) {
    state.SkipWithError("cannot open the pty as a port");
    close(master);
    return;
  }
  com_ptr = port.get();
  console_use(nullptr);
  std::atomic<bool> stop{false};
  std::thread handset([&] {
    while (!stop) {
      for (std::size_t done = 0; done < frame.size();) {
        ssize_t n = ::write(master, frame.data() + done, frame.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    }
  });
  BOOL all_ok = receive_frames(state);
  stop = true;
  while (ReadCharTimed(com_ptr, 100) >= 0) {
  }  // lets the writer finish its frame and see the stop
  handset.join();
  com_ptr = nullptr;
  port_close(port.get());
  close(master);
  if (!all_ok) state.SkipWithError("a frame was refused");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_ReceivePacketTermios)->Arg(250)->Arg(5000)->UseRealTime();

// One 250-byte DSP memory dump received and shown as its downlink block; the
// screen is /dev/null through the terminal console (text as on a terminal,
// sent in one write per 16 KiB).
void BM_DownlinkBlock(benchmark::State& state) {
  std::vector<UINT8> frame = frame_of_size(250);
  LoopPort port(frame);
  com_ptr = &port;
  int screen = open("/dev/null", O_WRONLY);
  {
    TerminalConsole console(-1, screen);
    console_use(&console);
    for (auto _ : state) handle_downlink_io();
    console_use(nullptr);
  }
  close(screen);
  com_ptr = nullptr;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_DownlinkBlock);

}  // namespace
