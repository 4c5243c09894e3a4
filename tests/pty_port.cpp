// The termios port on real pseudo-terminals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "console_terminal.h"
#include "port.h"
#include "pty_harness.h"

namespace {

std::string open_error;  // why the last open_on failed

std::unique_ptr<PORT> open_on(const PtyDevice& dev, long rate = 19200) {
  return std::unique_ptr<PORT>(port_open_device(dev.slave_path(), rate, &open_error));
}

// The port as the console's idle source, as the program runs it: the
// operator's keys come from a pipe that the test writes, the screen goes to
// /dev/null.
class PortBehindConsole {
 public:
  explicit PortBehindConsole(IdleSource* port) : console_(keys_.read_end(), screen_.fd) {
    console_.set_idle_source(port);
    console_use(&console_);
  }
  ~PortBehindConsole() {
    console_use(nullptr);
    console_.set_idle_source(nullptr);
  }
  PortBehindConsole(const PortBehindConsole&) = delete;
  PortBehindConsole& operator=(const PortBehindConsole&) = delete;

  // Keys as the operator types them; true when all were written.
  bool type(const std::string& keys) {
    return ::write(keys_.write_end(), keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

 private:
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) close(fd);
    }
  };
  struct Pipe {
    Pipe() {
      int fds[2] = {-1, -1};
      if (pipe2(fds, O_CLOEXEC) == 0) {
        ends[0].fd = fds[0];
        ends[1].fd = fds[1];
      }
    }
    int read_end() const { return ends[0].fd; }
    int write_end() const { return ends[1].fd; }
    Fd ends[2] = {{-1}, {-1}};
  };

  Pipe keys_;
  Fd screen_{open("/dev/null", O_WRONLY | O_CLOEXEC)};
  TerminalConsole console_;  // last, so that it is gone before its descriptors
};

speed_t speed_of(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return cfgetospeed(&t);
}

TEST(TermiosPort, BytesBothWays) {
  PtyDevice dev;
  auto p = open_on(dev);
  ASSERT_TRUE(p) << open_error;
  const UINT8 frame[] = {0x02, 0x0F, 0x01, 0x01, 0xEC};
  EXPECT_EQ(write_buffer(p.get(), frame, sizeof frame), 5);
  EXPECT_EQ(dev.read_bytes(5), std::vector<unsigned char>(frame, frame + 5));

  EXPECT_EQ(peek_char(p.get()), PORT_EMPTY);
  dev.write_bytes({0x02, 0x1F, 0x00, 0xFF});
  EXPECT_EQ(ReadCharTimed(p.get(), 2000), 0x02);
  EXPECT_EQ(peek_char(p.get()), 0x1F);  // peek leaves the byte
  EXPECT_EQ(ReadCharTimed(p.get(), 2000), 0x1F);
  EXPECT_EQ(ReadCharTimed(p.get(), 2000), 0x00);  // a zero byte is a byte
  EXPECT_EQ(ReadCharTimed(p.get(), 2000), 0xFF);
  EXPECT_EQ(ReadCharTimed(p.get(), 50), PORT_TIMEOUT);
  EXPECT_FALSE(p->lost());
}

TEST(TermiosPort, LineIsRawAtTheChosenRate) {
  PtyDevice dev;
  auto p = open_on(dev, 57600);
  ASSERT_TRUE(p);
  termios t{};
  tcgetattr(dev.master(), &t);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // Bytes that a cooked line would change arrive untouched.
  const UINT8 special[] = {0x0D, 0x0A, 0x03, 0x11, 0x13, 0x7F, 0x04};
  write_buffer(p.get(), special, sizeof special);
  EXPECT_EQ(dev.read_bytes(sizeof special), std::vector<unsigned char>(special, special + sizeof special));
}

TEST(TermiosPort, RateChangeAppliesToFollowingTraffic) {
  PtyDevice dev;
  auto p = open_on(dev);
  ASSERT_TRUE(p);
  EXPECT_EQ(speed_of(dev.master()), static_cast<speed_t>(B19200));
  EXPECT_EQ(port_set(p.get(), 115200, 'N', 8, 1), 0);
  EXPECT_EQ(speed_of(dev.master()), static_cast<speed_t>(B115200));
  // A rate outside the table, 0 above all, is refused: 0 baud drops DTR.
  EXPECT_NE(port_set(p.get(), 0, 'N', 8, 1), 0);
  EXPECT_NE(port_set(p.get(), 9600, 'N', 8, 1), 0);
  EXPECT_EQ(speed_of(dev.master()), static_cast<speed_t>(B115200));
  const UINT8 frame[] = {0x02, 0x0F, 0x35, 0x01, 0xB8};
  write_buffer(p.get(), frame, sizeof frame);
  EXPECT_EQ(dev.read_bytes(5).size(), 5u);
}

TEST(TermiosPort, DeviceIsHeldExclusively) {
  PtyDevice dev;
  auto first = open_on(dev);
  ASSERT_TRUE(first);
  auto second = open_on(dev);
  EXPECT_FALSE(second);
  EXPECT_NE(open_error.find(dev.slave_path()), std::string::npos);
  EXPECT_NE(open_error.find("in use"), std::string::npos);
  port_close(first.get());
  auto third = open_on(dev);
  EXPECT_TRUE(third) << "released on close";
}

TEST(TermiosPort, MissingDeviceNamesPathAndReason) {
  std::unique_ptr<PORT> p(port_open_device("/dev/no-such-serial-device", 19200, &open_error));
  EXPECT_FALSE(p);
  EXPECT_EQ(open_error, "/dev/no-such-serial-device: No such file or directory");
}

TEST(TermiosPort, FarEndClosingIsSeenAsLost) {
  PtyDevice dev;
  auto p = open_on(dev);
  ASSERT_TRUE(p);
  dev.write_bytes({0x02});
  ASSERT_EQ(ReadCharTimed(p.get(), 2000), 0x02);
  dev.close_master();
  // Pending bytes are not lost; after them the loss is reported, at once.
  EXPECT_EQ(ReadCharTimed(p.get(), 5000), PORT_GONE);
  EXPECT_TRUE(p->lost());
  EXPECT_FALSE(p->lost_reason().empty());
  EXPECT_EQ(p->idle_fd(), -1);  // nothing left to poll: no spinning on a hangup
  EXPECT_EQ(peek_char(p.get()), PORT_EMPTY);
  const UINT8 frame[] = {0x02, 0x0F, 0x01, 0x01, 0xEC};
  EXPECT_EQ(write_buffer(p.get(), frame, sizeof frame), -1);
}

TEST(TermiosPort, BurstIsDrainedWhileTheConsoleWaitsForALine) {
  PtyDevice dev;
  auto p = open_on(dev);
  ASSERT_TRUE(p);
  std::vector<unsigned char> burst(256 * 1024);
  for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<unsigned char>(i * 31 + (i >> 8));

  PortBehindConsole operator_keys(p.get());
  bool typed = false;
  std::thread handset([&] {
    dev.write_bytes(burst);  // blocks unless the port keeps draining
    typed = operator_keys.type("ok\n");
  });
  char line[100];
  con_gets(line, sizeof line);
  handset.join();
  EXPECT_TRUE(typed);
  EXPECT_STREQ(line, "ok");
  std::vector<unsigned char> got;
  for (;;) {
    int c = ReadCharTimed(p.get(), 200);
    if (c < 0) break;
    got.push_back(static_cast<unsigned char>(c));
  }
  EXPECT_EQ(got.size(), burst.size());
  EXPECT_TRUE(got == burst);
}

// As the main loop goes: a look for a key that finds the line quiet, a wait,
// a look again: a byte that arrived after the quiet look is never missed, and
// a timed read after a quiet look still waits for its byte.
TEST(TermiosPort, ByteAfterAQuietLookIsSeenAtTheNextLook) {
  PtyDevice dev;
  auto p = open_on(dev);
  ASSERT_TRUE(p);
  PortBehindConsole operator_keys(p.get());
  EXPECT_FALSE(kbhit());
  EXPECT_EQ(peek_char(p.get()), PORT_EMPTY);
  dev.write_bytes({0x02, 0x1F});
  console_wait_for_activity();
  EXPECT_FALSE(kbhit());
  EXPECT_EQ(peek_char(p.get()), 0x02);
  EXPECT_EQ(ReadCharTimed(p.get(), 2000), 0x02);
  EXPECT_EQ(ReadCharTimed(p.get(), 2000), 0x1F);
  EXPECT_FALSE(kbhit());
  dev.write_bytes({0x03});
  EXPECT_EQ(ReadCharTimed(p.get(), 2000), 0x03);
}

// The port as an idle source that counts its drains: a test thread can wait
// until the console has taken what the device holds.
class CountedDrains : public IdleSource {
 public:
  explicit CountedDrains(PORT* port) : port_(port) {}
  int idle_fd() const override { return port_->idle_fd(); }
  void idle_drain() override {
    port_->idle_drain();
    ++drains_;
  }
  // Waits until there have been `count` drains, at most 5 s (scaled).
  bool wait_for(int count) const {
    for (int waited = 0; drains_ < count; waited += 5) {
      if (waited > scaled(5000)) return false;
      sleep_ms(5);
    }
    return true;
  }

 private:
  PORT* port_;
  std::atomic<int> drains_{0};
};

// Each byte is handed out with the time the port read it from the device,
// however long it then waited in the buffer: two bursts, each drained while a
// prompt waits for the operator, 100 ms apart, and read only after the line.
TEST(TermiosPort, EachByteKeepsTheTimeItWasReadFromTheDevice) {
  PtyDevice dev;
  auto p = open_on(dev);
  ASSERT_TRUE(p);
  CountedDrains drains(p.get());
  PortBehindConsole operator_keys(&drains);
  auto now_ns = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  };
  std::int64_t first = 0;
  std::int64_t second = 0;
  std::int64_t typed = 0;
  bool drained = false;
  std::thread handset([&] {
    first = now_ns();
    dev.write_bytes({0x02, 0x1F});
    drained = drains.wait_for(1);
    sleep_ms(100);
    second = now_ns();
    dev.write_bytes({0x01});
    drained = drained && drains.wait_for(2);
    sleep_ms(100);
    typed = now_ns();
    operator_keys.type("ok\n");
  });
  char line[100];
  con_gets(line, sizeof line);
  handset.join();
  ASSERT_TRUE(drained);
  EXPECT_STREQ(line, "ok");
  EXPECT_EQ(port_read_time_ns(p.get()), 0);  // nothing handed out yet
  for (int expected : {0x02, 0x1F}) {
    ASSERT_EQ(ReadCharTimed(p.get(), 0), expected);
    EXPECT_GE(port_read_time_ns(p.get()), first);
    EXPECT_LT(port_read_time_ns(p.get()), second);
  }
  ASSERT_EQ(ReadCharTimed(p.get(), 0), 0x01);
  EXPECT_GE(port_read_time_ns(p.get()), second);
  EXPECT_LT(port_read_time_ns(p.get()), typed);
}

// A device that stops taking bytes (a handset that reads nothing): the write
// goes on while the device takes some, and gives up once it has taken
// nothing for the port's stall, saying how much went out. Those bytes, and
// no others, are on the line; once it is read, the device takes a frame whole.
TEST(TermiosPort, AWriteTheDeviceStopsTakingGivesUpAfterTheStallSayingHowMuchWentOut) {
  PtyDevice dev;
  auto p = open_on(dev);
  ASSERT_TRUE(p) << open_error;
  p->set_write_stall_ms(100);
  std::vector<unsigned char> bytes(1u << 20);  // more than a pty holds
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 12));
  EXPECT_EQ(write_buffer(p.get(), bytes.data(), static_cast<unsigned>(bytes.size())), -1);
  const std::string error = port_last_error(p.get());
  const std::string reason = " of 1048576 bytes went out; the device took nothing for 0.1 s";
  const std::size_t digits = error.find_first_not_of("0123456789");
  ASSERT_NE(digits, 0u) << error;
  ASSERT_EQ(error.substr(digits), reason) << error;
  const std::size_t went = std::stoul(error.substr(0, digits));
  ASSERT_GT(went, 0u);
  ASSERT_LT(went, bytes.size());

  const Bytes wire = dev.read_bytes(went);
  EXPECT_EQ(wire.size(), went);
  EXPECT_TRUE(std::equal(wire.begin(), wire.end(), bytes.begin())) << "other bytes than the first " << went;
  EXPECT_TRUE(dev.read_bytes(1, 200).empty()) << "more than " << went << " bytes went out";
  const Bytes frame = {0x02, 0x0F, 0x01, 0x01, 0xEC};
  EXPECT_EQ(write_buffer(p.get(), frame.data(), static_cast<unsigned>(frame.size())), 5);
  EXPECT_EQ(dev.read_bytes(frame.size()), frame);
}

// A handset that sends more than the receive buffer holds: a look for a key
// drains the device once and returns; once the buffer is full the device is
// no longer polled (the rest waits there), and nothing is lost.
TEST(TermiosPort, FloodBeyondTheBufferNeitherSpinsNorLosesBytes) {
  PtyDevice dev;
  auto p = open_on(dev);
  ASSERT_TRUE(p);
  std::vector<unsigned char> flood((1u << 20) + (256u << 10));
  for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<unsigned char>(i * 7 + (i >> 12));

  PortBehindConsole operator_keys(p.get());
  std::thread handset([&] { dev.write_bytes(flood); });
  int looks = 0;
  while (p->idle_fd() >= 0 && looks < 1000000) {
    EXPECT_FALSE(kbhit());
    ++looks;
  }
  EXPECT_EQ(p->idle_fd(), -1);  // full
  EXPECT_FALSE(kbhit());
  ASSERT_TRUE(operator_keys.type("k"));  // the operator is still served
  EXPECT_TRUE(kbhit());
  EXPECT_EQ(getche(), 'k');
  std::vector<unsigned char> got;
  // A block taken, the next look makes room and drains the device again.
  while (got.size() < (64u << 10)) {
    int c = ReadCharTimed(p.get(), 2000);
    if (c < 0) break;
    got.push_back(static_cast<unsigned char>(c));
  }
  EXPECT_GE(p->idle_fd(), 0);
  EXPECT_FALSE(kbhit());
  while (got.size() < flood.size()) {
    int c = ReadCharTimed(p.get(), 2000);
    if (c < 0) break;
    got.push_back(static_cast<unsigned char>(c));
  }
  handset.join();
  EXPECT_EQ(got.size(), flood.size());
  EXPECT_TRUE(got == flood);
}

}  // namespace

// A line on stderr comes after the screen text written before it, when both
// go to one place (a terminal, a log of both): the console's held-back text
// is sent first.
TEST(TerminalConsoleOutput, AnErrorLineFollowsTheScreenTextWrittenBeforeIt) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  int saved_stderr = dup(2);
  ASSERT_GE(saved_stderr, 0);
  dup2(fds[1], 2);
  {
    TerminalConsole console(-1, fds[1]);
    console_use(&console);
    con_printf("MAIN MENU\n");
    con_error("ft: archive: disk full\n");
    con_printf("Select: ");
    console_use(nullptr);
  }
  dup2(saved_stderr, 2);
  close(saved_stderr);
  close(fds[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  EXPECT_EQ(text, "MAIN MENU\nft: archive: disk full\nSelect: ");
}
