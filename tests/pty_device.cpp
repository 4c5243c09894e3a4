// The device under the real ft binary: a device that goes away and comes
// back under its path, the handset's rate found at the start, the list of
// serial ports, and a device named without --device.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "edit_keys.h"
#include "bytes.h"
#include "frames.h"
#include "proc_info.h"
#include "pty_harness.h"
#include "sim_process.h"
#include "test_files.h"

namespace {

const char kPrompt[] = "Select command >> ";
const char kVerifySent[] = "Sending verify handset present command to handset\r\n";
const char kVerifyAnswered[] = "COMMAND: Verify handset present\r\nCommand OK\r\n";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// `link` made (or re-pointed, in one step) to lead to `target`.
void point_link(const std::string& link, const std::string& target) {
  const std::string fresh = link + ".new";
  unlink(fresh.c_str());
  ASSERT_EQ(symlink(target.c_str(), fresh.c_str()), 0);
  ASSERT_EQ(rename(fresh.c_str(), link.c_str()), 0);
}

long line_speed(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return -1;
  return static_cast<long>(cfgetospeed(&t));
}

// ft at the verify key, on a device it then sees answer.
void verify_round_trip(ChildProcess& ft, PtyDevice& dev) {
  std::size_t before = ft.mark();
  ft.type("1");
  EXPECT_EQ(hex_text(dev.read_bytes(5)), "02 0F 01 01 EC");
  ASSERT_TRUE(ft.wait_for_after(before, kVerifySent)) << ft.out().substr(before);
  dev.write_bytes(downlink_frame(0x01));
  ASSERT_TRUE(ft.wait_for_after(before, kVerifyAnswered)) << ft.out().substr(before);
}

TEST(DeviceReturn, ADeviceThatComesBackUnderItsPathIsReopenedAtTheSameRate) {
  TempDir dir;
  const std::string link = dir.file("handset");
  auto first = std::make_unique<PtyDevice>();
  point_link(link, first->slave_path());
  ChildProcess ft(FT_BINARY, {"-b57600", "--device", link});
  ASSERT_TRUE(ft.wait_for(kPrompt)) << ft.out();
  verify_round_trip(ft, *first);

  std::size_t lost_at = ft.mark();
  // The name goes with the device (as a udev link does): the pty's number may
  // be given to another pty meanwhile.
  unlink(link.c_str());
  first->close_master();
  const std::string loss = "\r\n\r\nERROR: Serial device " + link + " has gone away (";
  ASSERT_TRUE(ft.wait_for_after(lost_at, loss)) << ft.out().substr(lost_at);

  // While the path leads nowhere ft waits, keys still read, using no CPU to speak of.
  sleep_ms(300);
  long start = process_cpu_ticks(ft.pid());
  sleep_ms(1000);
  EXPECT_LT(process_cpu_ticks(ft.pid()) - start, clock_ticks_per_second() / 2) << "CPU ticks in one second of waiting";
  ft.type("x");

  PtyDevice second;
  point_link(link, second.slave_path());
  const std::string back = "-- Serial device " + link + " reconnected --\r\n\r\n" + kPrompt;
  ASSERT_TRUE(ft.wait_for_after(lost_at, back)) << ft.out().substr(lost_at);
  EXPECT_EQ(count_of(ft.out().substr(lost_at), "gone away"), 1u) << ft.out().substr(lost_at);
  EXPECT_EQ(count_of(ft.out().substr(lost_at), "ERROR"), 1u) << ft.out().substr(lost_at);
  EXPECT_EQ(line_speed(second.master()), static_cast<long>(B57600));

  verify_round_trip(ft, second);
  // Held exclusively again: a second program cannot lock it.
  int other = open(second.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);

  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
  EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
}

TEST(DeviceReturn, TheSimulatedHandsetRestartedUnderItsLinkIsServedAgain) {
  TempDir dir;
  const std::string link = dir.file("handset");
  auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--no-noise", "--link", link});
  ChildProcess ft(FT_BINARY, {"--device", link});
  ASSERT_TRUE(ft.wait_for(kPrompt)) << ft.out();
  std::size_t before = ft.mark();
  ft.type("1");
  ASSERT_TRUE(ft.wait_for_after(before, kVerifyAnswered)) << ft.out().substr(before);

  std::size_t lost_at = ft.mark();
  EXPECT_EQ(sim->stop(), 0);
  sim.reset();
  ASSERT_TRUE(ft.wait_for_after(lost_at, "has gone away (")) << ft.out().substr(lost_at);
  SimProcess again({"--no-noise", "--link", link});
  ASSERT_TRUE(ft.wait_for_after(lost_at, "-- Serial device " + link + " reconnected --")) << ft.out().substr(lost_at);
  before = ft.mark();
  ft.type("1");
  ASSERT_TRUE(ft.wait_for_after(before, kVerifyAnswered)) << ft.out().substr(before);
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
}

TEST(DeviceReturn, ZeroOrCtrlCEndsTheWait) {
  for (const char* key : {"0", "\x03"}) {
    SCOPED_TRACE(hex_text(Bytes(key, key + 1)));
    TempDir dir;
    const std::string link = dir.file("handset");
    PtyDevice dev;
    point_link(link, dev.slave_path());
    ChildProcess ft(FT_BINARY, {"--device", link});
    ASSERT_TRUE(ft.wait_for(kPrompt));
    unlink(link.c_str());  // the name goes first: the pty's number may be reused
    dev.close_master();
    ASSERT_TRUE(ft.wait_for("has gone away ("));
    // The screen says what ft does now, and how to stop it.
    ASSERT_TRUE(ft.wait_for(")\r\n-- Waiting for " + link + " to come back; 0 quits --\r\n")) << ft.out();
    ft.type(key);
    int status = ft.wait_exit();
    // Ctrl-C ends ft as the interrupt it is, or, read as a key, as 0 does.
    if (key[0] == '0') {
      EXPECT_EQ(status, 1);
    } else {
      EXPECT_TRUE(status == 1 || status == 128 + SIGINT) << status;
    }
    EXPECT_EQ(ft.out().find("reconnected"), std::string::npos);
    EXPECT_EQ(ft.terminal_settings(), ft.initial_settings());
  }
}

TEST(DeviceReturn, NoReconnectEndsAtTheLossWithStatusOne) {
  for (const StdIo& io : {StdIo::terminal(), StdIo::pipes()}) {
    SCOPED_TRACE(io.kind == StdIo::TERMINAL ? "--no-reconnect on a terminal" : "input not a terminal");
    PtyDevice dev;
    std::vector<std::string> args = {"--device", dev.slave_path()};
    if (io.kind == StdIo::TERMINAL) args.push_back("--no-reconnect");
    ChildProcess ft(FT_BINARY, args, io);
    ASSERT_TRUE(ft.wait_for(kPrompt));
    dev.close_master();
    EXPECT_EQ(ft.wait_exit(), 1);
    EXPECT_EQ(count_of(ft.out(), "ERROR: Serial device " + dev.slave_path() + " has gone away ("), 1u) << ft.out();
  }
}

TEST(AutoRate, StartsAtTheFirstRateTheHandsetAnswers) {
  for (const char* rate : {"19200", "57600", "115200"}) {
    SCOPED_TRACE(rate);
    for (const char* form : {"-bauto", "--rate"}) {
      SCOPED_TRACE(form);
      SimProcess sim({"--no-noise", "--rate", rate});
      std::vector<std::string> args = {form};
      if (std::string(form) == "--rate") args.push_back("auto");
      args.push_back(sim.path());
      ChildProcess ft(FT_BINARY, args);
      ASSERT_TRUE(ft.wait_for(kPrompt, 10000)) << ft.out();
      EXPECT_NE(ft.out().find(std::string("Main menu : ") + rate + " baud\r\n"), std::string::npos) << ft.out();
      std::size_t before = ft.mark();
      ft.type("1");
      ASSERT_TRUE(ft.wait_for_after(before, kVerifyAnswered)) << ft.out().substr(before);
      EXPECT_EQ(ft.out().find("ERROR"), std::string::npos) << ft.out();
      ft.type("0");
      EXPECT_EQ(ft.wait_exit(), 0);
    }
  }
}

TEST(AutoRate, NoAnswerAtAnyRateIsAnErrorWithStatusOne) {
  PtyDevice dev;
  ChildProcess ft(FT_BINARY, {"/bauto", "--device", dev.slave_path()}, StdIo::no_input());
  EXPECT_EQ(ft.wait_exit(10000), 1);
  EXPECT_EQ(ft.err(), "ft: no answer from the handset on " + dev.slave_path() +
                          " at 19200, 38400, 57600 or 115200 baud\n");
  EXPECT_EQ(ft.out(), "Opening " + dev.slave_path() + "\n");
  // The verify frame went out once at each rate, and nothing else.
  Bytes sent = dev.read_bytes(1024, 200);
  EXPECT_EQ(hex_text(sent), "02 0F 01 01 EC 02 0F 01 01 EC 02 0F 01 01 EC 02 0F 01 01 EC");
}

TEST(AutoRate, AnExplicitRateLeftOfItWins) {
  SimProcess sim({"--no-noise", "--rate", "38400"});
  ChildProcess ft(FT_BINARY, {"--rate", "38400", "-bauto", sim.path()});
  ASSERT_TRUE(ft.wait_for(kPrompt)) << ft.out();
  EXPECT_NE(ft.out().find("Main menu : 38400 baud\r\n"), std::string::npos) << ft.out();
  ft.type("0");
  EXPECT_EQ(ft.wait_exit(), 0);
}

TEST(DeviceArgument, ACharacterDevicePathIsTheDevice) {
  struct Case {
    std::vector<std::string> before;  // arguments ahead of the path
    const char* banner_rate;
  };
  const Case cases[] = {
      {{}, "19200"},
      {{"-b57600"}, "57600"},
      {{"/b38400", "-bnonsense", "-", "/"}, "38400"},  // short forms: read as before (other words: pty_arguments.cpp)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.banner_rate);
    PtyDevice dev;
    std::vector<std::string> args = c.before;
    args.push_back(dev.slave_path());
    ChildProcess ft(FT_BINARY, args);
    ASSERT_TRUE(ft.wait_for(kPrompt)) << ft.out();
    EXPECT_EQ(ft.out().find(kPasteModeOn + ("Opening " + dev.slave_path() + "\r\n")), 0u) << ft.out();
    EXPECT_NE(ft.out().find(std::string("Main menu : ") + c.banner_rate + " baud"), std::string::npos);
    verify_round_trip(ft, dev);
    ft.type("0");
    EXPECT_EQ(ft.wait_exit(), 0);
  }
}

// A sysfs tree as the kernel shows it, built under a temporary directory:
// files with their values and symbolic links, each relative to the root.
class FixtureTree {
 public:
  explicit FixtureTree(const std::string& root) : root_(root) {}
  void file(const std::string& path, const std::string& value) {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + path).parent_path());
    write_text(root_ + "/" + path, value + "\n");
  }
  // The attributes of one device folder: name and value.
  void files(const std::string& dir_path, const std::vector<std::pair<std::string, std::string>>& attributes) {
    for (const auto& a : attributes) file(dir_path + "/" + a.first, a.second);
  }
  void dir(const std::string& path) { std::filesystem::create_directories(root_ + "/" + path); }
  void link(const std::string& path, const std::string& target) {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + path).parent_path());
    std::filesystem::create_symlink(target, root_ + "/" + path);
  }

 private:
  std::string root_;
};

struct ListRun {
  int status;
  std::string out;
  std::string err;
};

// `ft --list` on the sysfs tree and device folder given.
ListRun list_ports(const std::string& sysfs_root, const std::string& dev_root) {
  setenv("FT_SYSFS_ROOT", sysfs_root.c_str(), 1);
  setenv("FT_DEV_ROOT", dev_root.c_str(), 1);
  ChildProcess ft(FT_BINARY, {"--list"}, StdIo::no_input());
  unsetenv("FT_SYSFS_ROOT");
  unsetenv("FT_DEV_ROOT");
  int status = ft.wait_exit();
  return {status, ft.out(), ft.err()};
}

TEST(PortList, ShowsEachRealPortWithItsNamesDriverUsbDetailsAndState) {
  TempDir dir;
  const std::string sys = dir.file("sys");
  const std::string dev_root = dir.file("dev");
  FixtureTree s(sys);
  const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
  s.dir("bus/usb-serial/drivers/ftdi_sio");
  s.dir("bus/usb/drivers/cdc_acm");
  s.dir("bus/pnp/drivers/serial");
  s.dir("bus/serial-base/drivers/port");
  s.dir("bus/serial-base/drivers/ctrl");
  s.dir("bus/platform/drivers/serial8250");
  // An FTDI adapter: the tty below the usb-serial port below the interface.
  s.files(usb + "/1-2", {{"idVendor", "0403"},
                         {"idProduct", "6001"},
                         {"manufacturer", "FTDI"},
                         {"product", "FT232R USB UART"},
                         {"serial", "A10KZP3F"}});
  s.link(usb + "/1-2/1-2:1.0/ttyUSB0/driver", "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
  s.link(usb + "/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../ttyUSB0");
  s.link("class/tty/ttyUSB0", "../../" + usb + "/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");
  // A CDC ACM modem without a serial number: the tty below the interface.
  s.files(usb + "/1-3", {{"idVendor", "2341"}, {"idProduct", "0043"}, {"manufacturer", "Arduino (www.arduino.cc)"}});
  s.link(usb + "/1-3/1-3:1.0/driver", "../../../../../../bus/usb/drivers/cdc_acm");
  s.link(usb + "/1-3/1-3:1.0/tty/ttyACM0/device", "../../../1-3:1.0");
  s.link("class/tty/ttyACM0", "../../" + usb + "/1-3/1-3:1.0/tty/ttyACM0");
  // A real UART as newer kernels show it: serial-base port and ctrl devices
  // between the tty and the hardware's own driver.
  s.link("devices/pnp0/00:00/driver", "../../../bus/pnp/drivers/serial");
  s.link("devices/pnp0/00:00/00:00:0/driver", "../../../../bus/serial-base/drivers/ctrl");
  s.link("devices/pnp0/00:00/00:00:0/00:00:0.0/driver", "../../../../../bus/serial-base/drivers/port");
  s.file("devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0/type", "4");
  s.link("devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0/device", "../../../00:00:0.0");
  s.link("class/tty/ttyS0", "../../devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0");
  // A reserved port with no UART (type 0), two more real ones, a virtual console.
  s.link("devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250");
  for (const char* name : {"ttyS1", "ttyS2", "ttyS10"}) {
    std::string tty = std::string("devices/platform/serial8250/tty/") + name;
    s.file(tty + "/type", std::string(name) == "ttyS1" ? "0" : "4");
    s.link(tty + "/device", "../../../serial8250");
    s.link(std::string("class/tty/") + name, "../../" + tty);
  }
  s.dir("devices/virtual/tty/tty0");
  s.link("class/tty/tty0", "../../devices/virtual/tty/tty0");

  // The device nodes: two ptys, one locked by another program; the ttyS*
  // have none.
  PtyDevice adapter;
  PtyDevice modem;
  FixtureTree d(dev_root);
  d.link("ttyUSB0", adapter.slave_path());
  d.link("ttyACM0", modem.slave_path());
  d.link("serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP3F-if00-port0", "../../ttyUSB0");
  d.link("serial/by-id/usb-Arduino__www.arduino.cc__0043-if00", "../../ttyACM0");
  int holder = open(modem.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  ListRun run = list_ports(sys, dev_root);
  close(holder);
  EXPECT_EQ(run.status, 0);
  const std::string& r = dev_root;
  EXPECT_EQ(run.out,
            r + "/ttyACM0  (in use (locked by another program))\n"
            "    by-id:   " + r + "/serial/by-id/usb-Arduino__www.arduino.cc__0043-if00\n"
            "    driver:  cdc_acm\n"
            "    usb:     2341:0043  maker: Arduino (www.arduino.cc)\n" +
            r + "/ttyS0  (no device node)\n"
            "    driver:  serial\n" +
            r + "/ttyS2  (no device node)\n"
            "    driver:  serial8250\n" +
            r + "/ttyS10  (no device node)\n"
            "    driver:  serial8250\n" +
            r + "/ttyUSB0  (free)\n"
            "    by-id:   " + r + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP3F-if00-port0\n"
            "    driver:  ftdi_sio\n"
            "    usb:     0403:6001  maker: FTDI  product: FT232R USB UART  serial: A10KZP3F\n");
  EXPECT_EQ(run.err, "");
}

// One FTDI adapter whose sysfs attributes and by-id name a row makes hostile:
// texts that would reprogram the terminal, attributes that are a fifo (whose
// open would wait for a writer for ever) or a device that never ends. The
// listing comes at once, every outside text shown with '~' for each byte
// outside 0x20..0x7E, as the handset's texts are.
TEST(PortList, OutsideTextsAreShownWithTildesAndNoAttributeHoldsTheListingUp) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> attributes;  // of the USB device; "FIFO" or "ZERO" make one
    std::string tty_type;                                          // the tty's type attribute: "FIFO" or a value
    std::string by_id;                                             // the by-id name
    std::string usb_line;                                          // the listing's usb line
    std::string by_id_shown;                                       // the by-id name as listed
  };
  const std::string kById = "usb-FTDI_FT232R_USB_UART_A10KZP3F-if00-port0";
  const std::vector<std::pair<std::string, std::string>> kPlain = {
      {"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "FTDI"}, {"product", "FT232R"}, {"serial", "A1"}};
  const std::string kPlainUsb = "0403:6001  maker: FTDI  product: FT232R  serial: A1";
  const std::vector<Row> rows = {
      {"a maker that clears the screen and retitles the window",
       {{"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "\x1b[2J\x1b]0;owned\x07" "FTDI"}},
       "4", kById, "0403:6001  maker: ~[2J~]0;owned~FTDI", kById},
      {"a product and serial with C1 and DEL bytes and a UTF-8 letter",
       {{"idVendor", "0403"}, {"idProduct", "6001"}, {"product", "FT\x9b" "2J\x7f"}, {"serial", "\xc3\xa9"}},
       "4", kById, "0403:6001  product: FT~2J~  serial: ~~", kById},
      {"a by-id name that holds an escape sequence", kPlain, "4", "usb-\x1b[31mred\x1b[0m-if00", kPlainUsb,
       "usb-~[31mred~[0m-if00"},
      {"the product attribute is a fifo", {kPlain[0], kPlain[1], kPlain[2], {"product", "FIFO"}, kPlain[4]}, "4",
       kById, "0403:6001  maker: FTDI  serial: A1", kById},
      {"the tty's type attribute is a fifo", kPlain, "FIFO", kById, kPlainUsb, kById},
      {"the serial attribute is a device that never ends", {kPlain[0], kPlain[1], kPlain[2], kPlain[3], {"serial", "ZERO"}},
       "4", kById, "0403:6001  maker: FTDI  product: FT232R", kById},
      {"the maker is longer than a page", {kPlain[0], kPlain[1], {"manufacturer", std::string(5000, 'M')}, kPlain[3]},
       "4", kById, "0403:6001  product: FT232R", kById},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string sys = dir.file("sys");
    const std::string dev_root = dir.file("dev");
    FixtureTree s(sys);
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    const std::string tty = usb + "/1-2:1.0/ttyUSB0/tty/ttyUSB0";
    s.dir("bus/usb-serial/drivers/ftdi_sio");
    s.dir(usb);
    auto special = [&](const std::string& path, const std::string& value) {
      const std::string full = sys + "/" + path;
      if (value == "FIFO") {
        ASSERT_EQ(mkfifo(full.c_str(), 0600), 0);
      } else if (value == "ZERO") {
        s.link(path, "/dev/zero");
      } else {
        s.file(path, value);
      }
    };
    for (const auto& a : row.attributes) special(usb + "/" + a.first, a.second);
    s.link(usb + "/1-2:1.0/ttyUSB0/driver", "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
    s.link(tty + "/device", "../../../ttyUSB0");
    special(tty + "/type", row.tty_type);
    s.link("class/tty/ttyUSB0", "../../" + tty);
    PtyDevice adapter;
    FixtureTree d(dev_root);
    d.link("ttyUSB0", adapter.slave_path());
    d.link("serial/by-id/" + row.by_id, "../../ttyUSB0");

    ListRun run = list_ports(sys, dev_root);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, dev_root + "/ttyUSB0  (free)\n"
                       "    by-id:   " + dev_root + "/serial/by-id/" + row.by_id_shown + "\n"
                       "    driver:  ftdi_sio\n"
                       "    usb:     " + row.usb_line + "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(PortList, NoPortsIsSaidSo) {
  TempDir dir;
  FixtureTree s(dir.file("sys"));
  s.dir("devices/virtual/tty/tty0");
  s.link("class/tty/tty0", "../../devices/virtual/tty/tty0");
  ListRun run = list_ports(dir.file("sys"), dir.file("dev"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "No serial ports found\n");
}

}  // namespace
