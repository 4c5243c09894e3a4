// The termios port: a real serial device, a USB adapter or a pty.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bytes.h"
#include "port.h"

namespace {

// termios speeds, in the order of baud_lookup.
const speed_t kSpeeds[BAUD_COUNT] = {B19200, B38400, B57600, B115200};

speed_t speed_for(long rate) {
  int index = baud_index(rate);
  return index >= 0 ? kSpeeds[index] : B0;
}

class TermiosPort final : public PORT {
 public:
  TermiosPort(int fd, std::string name) : fd_(fd), name_(std::move(name)), buf_(kCapacity) {}
  ~TermiosPort() override { port_close(); }

  int peek_char() override {
    if (rd_ == wr_) fill();
    return rd_ < wr_ ? buf_[rd_] : PORT_EMPTY;
  }

  int read_char_timed(long timeout_ms) override {
    if (rd_ < wr_) return buf_[rd_++];  // the common case: no clock, no system call
    long deadline = monotonic_ms() + timeout_ms;
    for (;;) {
      if (rd_ < wr_) return buf_[rd_++];
      if (lost_ || fd_ < 0) return PORT_GONE;
      long left = deadline - monotonic_ms();
      if (left <= 0) return PORT_TIMEOUT;
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno != EINTR) return PORT_TIMEOUT;
      if (r > 0) fill();
    }
  }

  int write_buffer(const UINT8* bytes, unsigned count) override {
    unsigned done = 0;
    long stalled_since = monotonic_ms();
    while (done < count && !lost_ && fd_ >= 0) {
      ssize_t n = ::write(fd_, bytes + done, count - done);
      if (n > 0) {
        done += static_cast<unsigned>(n);
        stalled_since = monotonic_ms();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        mark_lost(errno);
        break;
      }
      // The device is full: keep receiving while it drains, so that neither
      // end can block the other; give up when nothing moves for the stall.
      long quiet = monotonic_ms() - stalled_since;
      if (quiet >= write_stall_ms_) {
        last_error_ = write_stall_reason(write_stall_ms_);
        break;
      }
      long wait = std::min(write_stall_ms_ - quiet, 1000L);
      pollfd p{fd_, static_cast<short>(POLLOUT | (full() ? 0 : POLLIN)), 0};
      if (poll(&p, 1, static_cast<int>(wait)) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) fill();
    }
    if (done == count) return static_cast<int>(count);
    if (lost_ || fd_ < 0) last_error_ = lost_ ? "the device has gone away (" + lost_reason_ + ")" : "the port is closed";
    last_error_ = std::to_string(done) + " of " + std::to_string(count) + " bytes went out; " + last_error_;
    return -1;
  }

  // tcsetattr reports success when any part of the change was made, so the
  // speed is read back: a device that kept its old speed has refused.
  int port_set(long rate, char, int, int) override {
    speed_t speed = speed_for(rate);
    if (speed == B0) return refuse("not a rate this port offers");  // B0 would drop DTR: never
    if (fd_ < 0) return refuse("the port is closed");
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return refuse(std::strerror(errno));
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd_, TCSADRAIN, &t) != 0) return refuse(std::strerror(errno));
    termios now{};
    if (tcgetattr(fd_, &now) != 0) return refuse(std::strerror(errno));
    if (cfgetospeed(&now) != speed || cfgetispeed(&now) != speed) return refuse("the device kept its old speed");
    return 0;
  }

  int port_close() override {
    if (fd_ < 0) return -1;
    ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
    return 0;
  }

  // The mark of the byte handed out last: the first whose end lies past it.
  // Marks before it are done with and dropped.
  std::int64_t read_time_ns() const override {
    std::uint64_t handed = handed_out();
    if (handed == 0) return 0;
    drop_marks_before(handed);
    return marks_.empty() ? 0 : marks_.front().time_ns;
  }
  bool lost() const override { return lost_; }
  std::string lost_reason() const override { return lost_reason_; }
  std::string device_name() const override { return name_; }
  std::string last_error() const override { return last_error_; }
  void set_write_stall_ms(long stall_ms) override {
    if (stall_ms > 0) write_stall_ms_ = stall_ms;
  }

  // While the receive buffer is full the device is not polled: the bytes wait
  // there until the main loop has taken some (else every poll would wake at once).
  int idle_fd() const override { return lost_ || full() ? -1 : fd_; }
  void idle_drain() override { fill(); }

 private:
  static constexpr std::size_t kCapacity = 1u << 20;  // 1 MiB of received bytes
  static constexpr std::size_t kBlock = 64u << 10;
  static constexpr std::size_t kMaxMarks = 1u << 16;
  static constexpr std::int64_t kMarkNs = 1000000;  // the records' resolution: a millisecond

  // When the bytes in the buffer came off the device: a mark per read(2),
  // the stream offset just past its bytes and the time of the read. Reads
  // within a millisecond of a mark join it (no record is finer), and beyond
  // kMaxMarks a read joins the newest mark (its bytes then carry the time of
  // the read before theirs), so the marks stay bounded however the device
  // trickles.
  struct ReadMark {
    std::uint64_t end;
    std::int64_t time_ns;
  };
  // Bytes handed out by read_char_timed, all told.
  std::uint64_t handed_out() const { return taken_ - (wr_ - rd_); }
  // Drops the marks of bytes before stream offset `handed` - 1: those the
  // byte handed out last no longer needs.
  void drop_marks_before(std::uint64_t handed) const {
    while (!marks_.empty() && marks_.front().end < handed) marks_.pop_front();
  }
  // After `count` more bytes were read into the buffer (wr_ moved already).
  void mark_read(std::size_t count) {
    taken_ += count;
    drop_marks_before(handed_out());
    std::int64_t now = realtime_ns();
    if (!marks_.empty() && (now - marks_.back().time_ns < kMarkNs || marks_.size() >= kMaxMarks)) {
      marks_.back().end = taken_;
    } else {
      marks_.push_back({taken_, now});
    }
  }

  // Room at the end is made by moving the unread bytes to the front, but only
  // once a block or more has been read: every move gains at least a block, so
  // a flood that keeps the buffer full costs at most 16 bytes moved for each
  // byte received (not a whole buffer moved for every few bytes).
  bool full() const { return wr_ == buf_.size() && rd_ < kBlock; }
  void make_room() {
    if (rd_ == wr_) {
      rd_ = wr_ = 0;
    } else if (buf_.size() - wr_ < kBlock && rd_ >= kBlock) {
      std::memmove(buf_.data(), buf_.data() + rd_, wr_ - rd_);
      wr_ -= rd_;
      rd_ = 0;
    }
  }

  // One read of whatever the device holds, into the free end of the buffer.
  // When the buffer is full nothing is read: the bytes wait in the device.
  void fill() {
    if (lost_ || fd_ < 0) return;
    make_room();
    std::size_t room = buf_.size() - wr_;
    if (room == 0) return;
    if (room > kBlock) room = kBlock;
    for (;;) {
      ssize_t n = ::read(fd_, buf_.data() + wr_, room);
      if (n > 0) {
        wr_ += static_cast<std::size_t>(n);
        mark_read(static_cast<std::size_t>(n));
        return;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      mark_lost(n == 0 ? EIO : errno);
      return;
    }
  }

  int refuse(const std::string& why) {
    last_error_ = why;
    return -1;
  }

  void mark_lost(int err) {
    if (lost_) return;
    lost_ = true;
    lost_reason_ = std::strerror(err);
  }

  int fd_;
  std::string name_;
  std::vector<UINT8> buf_;
  std::size_t rd_ = 0;
  std::size_t wr_ = 0;
  mutable std::deque<ReadMark> marks_;  // pruned as they are looked up
  std::uint64_t taken_ = 0;             // bytes read from the device, all told
  bool lost_ = false;
  std::string lost_reason_;
  std::string last_error_;
  long write_stall_ms_ = kWriteStallMs;
};

// Raw 8N1, no flow control, receiver on, modem lines kept on close.
bool configure_line(int fd, long rate) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL));
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY));
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  speed_t speed = speed_for(rate);
  if (speed == B0) speed = B19200;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);  // a pty has no modem lines: ignored there
  return true;
}

}  // namespace

std::string port_device_path(int port_index) { return "/dev/ttyS" + std::to_string(port_index); }

std::unique_ptr<PORT> port_open_device(const std::string& path, long rate, std::string* error) {
  std::string why;
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    why = errno == EWOULDBLOCK ? "in use by another program (locked)" : std::strerror(errno);
  } else if (!isatty(fd)) {
    why = "not a serial device";
  } else if (!configure_line(fd, rate)) {
    why = std::strerror(errno);
  } else {
    ioctl(fd, TIOCEXCL);
    auto port = std::make_unique<TermiosPort>(fd, path);
    port->set_write_stall_ms(write_stall_from_environment());
    return port;
  }
  if (fd >= 0) close(fd);
  if (error != nullptr) *error = path + ": " + why;
  return nullptr;
}

std::unique_ptr<PORT> PortOpenGreenleaf(int port_index, long rate, char, int, int, std::string* error) {
  return port_open_device(port_device_path(port_index), rate, error);
}
