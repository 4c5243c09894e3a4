// Faults of the line under the real ft, against a device the test holds: a
// handset that stops reading while frames go out, and a port that will not
// take the rate the handset has just agreed to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "frames.h"
#include "ft_session.h"

namespace {

const char kPrompt[] = "Select command >> ";

std::size_t occurrences(const Bytes& bytes, const Bytes& part) {
  std::size_t n = 0;
  for (auto at = std::search(bytes.begin(), bytes.end(), part.begin(), part.end()); at != bytes.end();
       at = std::search(at + 1, bytes.end(), part.begin(), part.end())) {
    ++n;
  }
  return n;
}

// A handset that reads nothing: the device fills after some four frames of
// 4 kB. Every frame that could not go out whole is reported, once, with the
// reason; every other frame reached the far end whole.
TEST(LinkFaults, FramesThatCannotGoOutWholeAreReported) {
  constexpr int kStores = 6;
  constexpr unsigned kLength = MMI_LARGE_RECORD_MAX;
  TempDir dir;
  const std::string name = dir.file("large.txt");
  std::string text = "! a large record\n\nData\n";
  Bytes payload = {0x07, 0x00, static_cast<UINT8>(kLength & 0xFF), static_cast<UINT8>(kLength >> 8)};
  for (unsigned i = 0; i < kLength; ++i) {
    UINT8 b = static_cast<UINT8>((i * 7) & 0xFF);
    payload.push_back(b);
    char value[8];
    std::snprintf(value, sizeof value, "0x%02X ", b);
    text += value;
    if (i % 10 == 9 || i + 1 == kLength) text += "\n";
  }
  write_text(name, text);
  const Bytes frame = uplink_frame(0x56, payload);
  ASSERT_EQ(frame.size(), 4102u);

  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  ft.type("8");
  ASSERT_TRUE(ft.wait_for_after(ft.mark(), kPrompt));
  std::size_t start = ft.mark();
  for (int i = 0; i < kStores; ++i) {
    SCOPED_TRACE(i);
    std::size_t at = ft.mark();
    ft.type("Q");
    ASSERT_TRUE(ft.wait_for_after(at, "Enter data filename: "));
    ft.type(name + "\r");
    ASSERT_TRUE(ft.wait_for_after(at, "Enter record number: "));
    ft.type("7\r");
    ASSERT_TRUE(ft.wait_for_after(at, "Enter data length (bytes): "));
    ft.type(std::to_string(kLength) + "\r");
    // A frame that stalls is given up after 10 s without progress.
    ASSERT_TRUE(ft.wait_for_after(at, std::string("\n") + kPrompt, 30000)) << without_cr(ft.out().substr(at));
  }
  const Bytes wire = dev.read_bytes(kStores * frame.size(), 2000);
  const std::size_t whole = occurrences(wire, frame);
  const std::string screen = without_cr(ft.out().substr(start));
  const std::string report = "\n\nERROR: Command 0x56 not sent whole: ";
  EXPECT_LT(whole, static_cast<std::size_t>(kStores)) << "the device took every frame: nothing was tested";
  EXPECT_EQ(count_of(screen, report), kStores - whole) << screen;
  EXPECT_EQ(count_of(screen, " bytes went out; the device took nothing for 10 s\n"), kStores - whole) << screen;
  EXPECT_EQ(count_of(screen, "ERROR"), kStores - whole) << screen;
  ft.type("00");
  EXPECT_EQ(ft.wait_exit(), 0);
}

// The kernel's terminal lock (TIOCSLCKTRMIOS, as struct termios2 lays it
// out): fields with bits set here keep their value whatever tcsetattr asks.
struct TermiosLock {
  std::uint32_t iflag, oflag, cflag, lflag;
  std::uint8_t line;
  std::uint8_t cc[19];
  std::uint32_t ispeed, ospeed;
};

// A port that keeps its speed: the handset agrees to 115200 baud, the port
// stays at 19200, and the banner says what the line really runs at.
TEST(LinkFaults, ARateChangeThePortRefusesLeavesTheBannerAtTheOldRate) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path()});
  ASSERT_TRUE(ft.wait_for("Main menu : 19200 baud\r\n"));
  ASSERT_TRUE(ft.wait_for(kPrompt));
  int slave = open(dev.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  TermiosLock lock{};
  lock.cflag = CBAUD | CBAUDEX;
  lock.ispeed = lock.ospeed = ~0u;
  if (ioctl(slave, TIOCSLCKTRMIOS, &lock) != 0) {
    close(slave);
    GTEST_SKIP() << "locking a terminal's speed needs CAP_SYS_ADMIN";
  }
  std::size_t at = ft.mark();
  ft.type("4");
  ASSERT_TRUE(ft.wait_for_after(at, "3=115200): "));
  ft.type("3\r");
  EXPECT_EQ(hex_text(dev.read_bytes(uplink_frame(0x1C, {3}).size())), hex_text(uplink_frame(0x1C, {3})));
  dev.write_bytes(downlink_frame(0x1C));
  const std::string refusal =
      "COMMAND: Baud rate setup\nERROR: Could not set the port to 115200 baud (the device kept its old speed); "
      "the link stays at 19200 baud\nCommand OK\n";
  EXPECT_TRUE(ft.wait_for_after(at, crlf(refusal))) << without_cr(ft.out().substr(at));
  ASSERT_TRUE(ft.wait_for_after(at, std::string("\n") + kPrompt));
  at = ft.mark();
  ft.type(":");
  EXPECT_TRUE(ft.wait_for_after(at, "Main menu : 19200 baud\r\n")) << without_cr(ft.out().substr(at));
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  TermiosLock unlock{};
  ioctl(slave, TIOCSLCKTRMIOS, &unlock);
  close(slave);
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
}

}  // namespace
