// Faults of the device under the real ft binary: the device vanishing in the
// middle of a frame, and a flood of random bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "frames.h"
#include "proc_info.h"
#include "pty_harness.h"
#include "scoped_env.h"

namespace {

const char kPrompt[] = "Select command >> ";
const char kRatePrompt[] = "3=115200): ";
// The first six bytes of a 0x3B response whose length field promises five
// data bytes: the frame stops after the second.
const Bytes kPartialFrame = {0x02, 0x1F, 0x3B, 0x07, 0x01, 0x02};

// Waits until the program on the slave side has read everything written to
// the device (a hangup discards what it has not read). The bytes reach the
// slave's queue a moment after the write, so a pause comes first; then the
// slave, opened a second time, is asked how much it still holds.
void wait_until_read(const PtyDevice& dev) {
  sleep_ms(200);
  int fd = open(dev.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  long deadline = monotonic_ms() + scaled(5000);
  int waiting = 1;
  while (monotonic_ms() < deadline && ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) sleep_ms(10);
  close(fd);
}

// The report a vanished device gets, once, and nothing else in the way of errors.
void expect_one_loss_report(const ChildProcess& ft, const PtyDevice& dev, std::size_t from) {
  const std::string loss = "ERROR: Serial device " + dev.slave_path() + " has gone away (";
  EXPECT_EQ(count_of(ft.out(), loss, from), 1u) << ft.out().substr(from);
  EXPECT_EQ(count_of(ft.out(), "ERROR", from), 1u) << ft.out().substr(from);
  EXPECT_EQ(ft.out().find("Timeout", from), std::string::npos) << ft.out().substr(from);
}

TEST(DeviceFaults, VanishingInTheMiddleOfAFrameIsOneReport) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--no-reconnect", "--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  std::size_t before = ft.mark();
  dev.write_bytes(kPartialFrame);
  wait_until_read(dev);  // ft now waits for the rest of the frame
  dev.close_master();
  EXPECT_EQ(ft.wait_exit(), 1);
  expect_one_loss_report(ft, dev, before);
  EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
}

TEST(DeviceFaults, VanishingWhileAPromptWaitsNeitherSpinsNorCascades) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--no-reconnect", "--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  ft.type("4");
  ASSERT_TRUE(ft.wait_for(kRatePrompt));
  std::size_t before = ft.mark();
  dev.write_bytes(kPartialFrame);  // drained behind the prompt
  wait_until_read(dev);
  dev.close_master();
  sleep_ms(200);
  long start = process_cpu_ticks(ft.pid());
  sleep_ms(1000);
  long used = process_cpu_ticks(ft.pid()) - start;
  EXPECT_LT(used, clock_ticks_per_second() / 2) << "CPU ticks in one second of waiting";
  EXPECT_EQ(ft.out().find("ERROR", before), std::string::npos) << "nothing said while the prompt waits";

  ft.type("1\r");
  EXPECT_EQ(ft.wait_exit(), 1);
  expect_one_loss_report(ft, dev, before);
  EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
}

// Writes `bytes` to the device from a thread of its own, however slowly the
// program reads them; stopped and joined when it goes out of scope.
class DeviceWriter {
 public:
  DeviceWriter(int fd, const Bytes& bytes) : thread_([this, fd, &bytes] { run(fd, bytes); }) {}
  ~DeviceWriter() {
    stop_ = true;
    thread_.join();
  }
  bool done() const { return done_; }
  std::size_t written() const { return written_; }

 private:
  void run(int fd, const Bytes& bytes) {
    std::size_t at = 0;
    long deadline = monotonic_ms() + scaled(120000);
    while (at < bytes.size() && !stop_ && monotonic_ms() < deadline) {
      ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n > 0) {
        at += static_cast<std::size_t>(n);
        written_ = at;
      } else {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
    done_ = at == bytes.size();
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> written_{0};
  std::thread thread_;
};

// Reads what ft writes to the device while its screen is read too: ft, busy
// with a backlog, must never wait on a full terminal meanwhile.
Bytes read_device_while_showing(PtyDevice& dev, ChildProcess& ft, std::size_t count, int timeout_ms) {
  Bytes got;
  long deadline = monotonic_ms() + scaled(timeout_ms);
  while (got.size() < count && monotonic_ms() < deadline) {
    Bytes more = dev.read_bytes(count - got.size(), 20);
    got.insert(got.end(), more.begin(), more.end());
    ft.wait_for_after(ft.mark(), "\x01\x02\x03", 20);
  }
  return got;
}

Bytes random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(count);
  for (unsigned char& b : out) b = static_cast<unsigned char>(gen() & 0xFF);
  return out;
}

TEST(DeviceFaults, RandomFloodLeavesKeysAnsweredAndMemoryBounded) {
  // The flood's receiver errors are archived: SQLite allocates and frees as
  // it stores them, and a checking tool's queue of freed blocks is not ft's.
  const std::string asan = asan_options_with_small_quarantine();
  const std::string valgrind = valgrind_options_with_small_freelist();
  ScopedEnv tools({{"ASAN_OPTIONS", asan.c_str()}, {"VALGRIND_OPTS", valgrind.c_str()}});
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  long peak_before = process_status_kib(ft.pid(), "VmHWM");
  ASSERT_GT(peak_before, 0);

  Bytes flood = random_bytes(1u << 20, 20030226);
  {
    DeviceWriter handset(dev.master(), flood);
    long deadline = monotonic_ms() + scaled(60000);
    while (!handset.done() && monotonic_ms() < deadline) {
      ft.wait_for_after(ft.mark(), "\x01\x02\x03", 50);  // keeps the screen read
    }
    ASSERT_TRUE(handset.done());
  }

  std::size_t before = ft.mark();
  ft.type("1");
  EXPECT_EQ(hex_text(read_device_while_showing(dev, ft, 5, 20000)), "02 0F 01 01 EC");
  EXPECT_TRUE(ft.wait_for_after(before, "Sending verify handset present command to handset", 20000));

  long peak = process_status_kib(ft.pid(), "VmHWM");
  EXPECT_LT(peak - peak_before, 8 * 1024) << "kB gained in the flood";
  if (!memory_is_instrumented()) {
    EXPECT_LT(peak, 16 * 1024) << "kB at the peak";
  }
  EXPECT_EQ(ft.out().find("Enter filename"), std::string::npos) << "the flood held no frame that asks";

  ft.type("0");
  EXPECT_EQ(ft.wait_exit(20000), 0);
  EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
}

// 0x01 answers with 250 bytes of data each, whose display is two lines.
Bytes answer_frames(std::size_t count) {
  Bytes out;
  for (std::size_t n = 0; n < count; ++n) {
    Bytes data(250);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UINT8>((n + i) & 0xFF);
    Bytes f = downlink_frame(0x01, data);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TEST(DeviceFaults, MoreThanThePortHoldsBehindAPromptNeitherSpinsNorIsLost) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  ft.type("4");
  ASSERT_TRUE(ft.wait_for(kRatePrompt));

  // 1.25 MiB: more than the port's own buffer; the rest waits in the device.
  const std::size_t frames = 5 * 1024;
  Bytes burst = answer_frames(frames);
  DeviceWriter handset(dev.master(), burst);
  // Wait until the writer stalls: ft holds all it can.
  std::size_t seen = 0;
  for (long still_since = monotonic_ms(); monotonic_ms() - still_since < 500;) {
    sleep_ms(50);
    if (handset.written() != seen) {
      seen = handset.written();
      still_since = monotonic_ms();
    }
  }
  ASSERT_FALSE(handset.done()) << "the device took all of it: nothing waits behind the port's buffer";
  long start = process_cpu_ticks(ft.pid());
  sleep_ms(1000);
  long used = process_cpu_ticks(ft.pid()) - start;
  EXPECT_LT(used, clock_ticks_per_second() / 2) << "CPU ticks in one second of waiting";

  std::size_t before = ft.mark();
  ft.type("9\r");
  ASSERT_TRUE(ft.wait_for_after(before, "Sending baud rate setup command"));
  const std::string block = "COMMAND: Verify handset present\r\nCommand OK\r\n";
  // Every frame is shown; the count is taken until it stops growing.
  std::size_t count = 0;
  for (long last_change = monotonic_ms(); count < frames && monotonic_ms() - last_change < scaled(5000);) {
    ft.wait_for_after(ft.mark(), "\x01\x02\x03", 50);
    std::size_t now_seen = count_of(ft.out(), block, before);
    if (now_seen != count) last_change = monotonic_ms();
    count = now_seen;
  }
  EXPECT_TRUE(handset.done());
  EXPECT_EQ(count, frames);
  EXPECT_EQ(ft.out().find("ERROR: "), std::string::npos);
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
}

}  // namespace
