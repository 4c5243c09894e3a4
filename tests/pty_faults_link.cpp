// Faults of the line under the real ft, against a device the test holds: a
// handset that stops reading while frames go out, and a port that will not
// take the rate the handset has just agreed to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frames.h"
#include "ft_session.h"
#include "log_lines.h"
#include "scoped_env.h"

namespace {

const char kPrompt[] = "Select command >> ";

// A handset that reads nothing: the device fills after a few frames of 4 kB,
// as many as the kernel's pty buffer holds. Stores are sent until one cannot
// go out whole, and one more after that. Each frame that did not go out whole
// is reported once, with how much of it went out and why, and logged as
// send-failed; every other frame is logged as sent; and the device holds
// exactly the bytes the reports say went out, frame after frame. The stall
// is shortened to 250 ms (FT_TEST_WRITE_STALL_MS, read by the port) from the
// operator's 10 s.
TEST(LinkFaults, FramesThatCannotGoOutWholeAreReported) {
  constexpr unsigned kLength = MMI_LARGE_RECORD_MAX;
  constexpr int kMostStores = 64;  // 256 kB: more than a pty holds
  TempDir dir;
  const std::string name = dir.file("large.txt");
  const std::string log = dir.file("session.log");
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

  ScopedEnv stall({{"FT_TEST_WRITE_STALL_MS", "250"}});
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"--device", dev.slave_path(), "--log", log});
  ASSERT_TRUE(ft.wait_for(kPrompt));
  ft.type("8");
  ASSERT_TRUE(ft.wait_for_after(ft.mark(), kPrompt));
  const std::string report = "\n\nERROR: Command 0x56 not sent whole: ";
  const std::string reason = " of 4102 bytes went out; the device took nothing for 0.25 s";
  std::vector<std::size_t> went;  // of each frame, the bytes that went out
  int refused = 0;
  for (int i = 0; i < kMostStores && refused < 2; ++i) {
    SCOPED_TRACE(i);
    std::size_t at = ft.mark();
    ft.type("Q");
    ASSERT_TRUE(ft.wait_for_after(at, "Enter data filename: "));
    ft.type(name + "\r");
    ASSERT_TRUE(ft.wait_for_after(at, "Enter record number: "));
    ft.type("7\r");
    ASSERT_TRUE(ft.wait_for_after(at, "Enter data length (bytes): "));
    ft.type(std::to_string(kLength) + "\r");
    ASSERT_TRUE(ft.wait_for_after(at, std::string("\n") + kPrompt)) << without_cr(ft.out().substr(at));
    const std::string screen = without_cr(ft.out().substr(at));
    const std::size_t told = screen.find(report);
    if (told == std::string::npos) {
      EXPECT_EQ(count_of(screen, "ERROR"), 0u) << screen;
      went.push_back(frame.size());
      continue;
    }
    ++refused;
    const std::size_t number = told + report.size();
    const std::size_t digits = screen.find_first_not_of("0123456789", number);
    ASSERT_TRUE(digits > number && digits - number <= 4) << screen;
    ASSERT_EQ(screen.compare(digits, reason.size() + 1, reason + "\n"), 0) << screen;
    went.push_back(std::stoul(screen.substr(number, digits - number)));
    ASSERT_LT(went.back(), frame.size()) << screen;
    EXPECT_EQ(count_of(screen, "ERROR"), 1u) << screen;
  }
  ASSERT_EQ(refused, 2) << "the device took " << kMostStores << " frames: nothing was tested";

  Bytes expected;
  for (std::size_t n : went) expected.insert(expected.end(), frame.begin(), frame.begin() + n);
  const Bytes wire = dev.read_bytes(expected.size());
  EXPECT_EQ(wire.size(), expected.size());
  EXPECT_TRUE(wire == expected) << "the device holds other bytes than the reports say went out";
  EXPECT_TRUE(dev.read_bytes(1, 200).empty()) << "the device holds more than the reports say went out";
  ft.type("00");
  EXPECT_EQ(ft.wait_exit(), 0);

  std::vector<std::string> sends;
  for (const LogLine& line : parse_log(read_text(log), nullptr)) {
    if (line.word == "sent" || line.word == "send-failed") sends.push_back(line.word + " " + line.fields);
  }
  std::vector<std::string> expected_sends;
  for (std::size_t n : went) {
    expected_sends.push_back(n == frame.size() ? "sent 0x56 \"Store large MMI record\" " + log_hex(frame)
                                               : "send-failed 0x56 \"Store large MMI record\" \"" +
                                                     std::to_string(n) + reason + "\" " + log_hex(frame));
  }
  EXPECT_EQ(sends, expected_sends);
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
