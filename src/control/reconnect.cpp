#include "reconnect.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

#include "console.h"
#include "console_terminal.h"
#include "events.h"

namespace {

constexpr long kRetryMs = 500;
constexpr int kCtrlC = 0x03;

// A periodic timer as the console's idle source: the console's wait wakes
// when it fires, and each look at the keys takes the ticks that came.
class RetryTimer : public IdleSource {
 public:
  explicit RetryTimer(long period_ms) : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    itimerspec period{};
    period.it_interval.tv_sec = period_ms / 1000;
    period.it_interval.tv_nsec = (period_ms % 1000) * 1000000L;
    period.it_value = period.it_interval;
    if (fd_ >= 0) timerfd_settime(fd_, 0, &period, nullptr);
  }
  ~RetryTimer() override {
    if (fd_ >= 0) close(fd_);
  }
  RetryTimer(const RetryTimer&) = delete;
  RetryTimer& operator=(const RetryTimer&) = delete;

  int idle_fd() const override { return fd_; }
  void idle_drain() override {
    std::uint64_t ticks = 0;
    if (read(fd_, &ticks, sizeof ticks) == static_cast<ssize_t>(sizeof ticks) && ticks > 0) fired_ = true;
  }
  // True once the timer fired since the last call.
  bool take() {
    bool was = fired_;
    fired_ = false;
    return was;
  }
  bool works() const { return fd_ >= 0; }

 private:
  int fd_;
  bool fired_ = false;
};

// The device at `path`, open and not already gone; nullptr when not yet.
PORT* try_open(const std::string& path) {
  std::string error;
  PORT* port = port_open_device(path, baud_rate, &error);
  if (port != nullptr) {
    port->peek_char();  // a pty whose far end has just gone shows it here
    if (port->lost()) {
      delete port;
      port = nullptr;
    }
  }
  return port;
}

}  // namespace

bool DeviceReturn::operator()() {
  console_.set_idle_source(nullptr);
  com_ptr = nullptr;
  port_.reset();  // releases the old handle, so the path can come back
  RetryTimer timer(kRetryMs);
  if (!timer.works()) return false;
  console_.set_idle_source(&timer);
  PORT* port = nullptr;
  while ((port = try_open(path_)) == nullptr) {
    for (;;) {
      if (kbhit()) {  // a look at the keys also takes the timer's ticks
        int key = console_.read_key();  // not echoed: the screen stays as it is
        if (key >= 0 && key != '0' && key != kCtrlC) continue;
        console_.set_idle_source(nullptr);  // quit, or the input has ended
        return false;
      }
      if (timer.take()) break;
      console_wait_for_activity();
    }
  }
  port_.reset(port);
  com_ptr = port;
  console_.set_idle_source(port);
  con_printf("-- Serial device %s reconnected --\n", path_.c_str());
  Event event(EventKind::DeviceFound);
  event.path = path_;
  event_announce(event);
  return true;
}
