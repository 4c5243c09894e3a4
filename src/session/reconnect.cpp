#include "reconnect.h"

#include "bytes.h"
#include "console.h"
#include "console_terminal.h"
#include "events.h"

namespace {

constexpr long kRetryMs = 500;
constexpr int kCtrlC = 0x03;

// The device at `path`, open and not already gone; nullptr when not yet.
std::unique_ptr<PORT> try_open(const std::string& path) {
  std::string error;
  std::unique_ptr<PORT> port = port_open_device(path, baud_rate, &error);
  if (port) {
    port->peek_char();  // a pty whose far end has just gone shows it here
    if (port->lost()) port.reset();
  }
  return port;
}

}  // namespace

bool DeviceReturn::operator()() {
  console_.set_idle_source(nullptr);
  com_ptr = nullptr;
  port_.reset();  // releases the old handle, so the path can come back
  con_printf("-- Waiting for %s to come back; 0 quits --\n", con_shown(path_).c_str());
  std::unique_ptr<PORT> port;
  while (!(port = try_open(path_))) {
    const long next_try = monotonic_ms() + kRetryMs;
    for (long left = kRetryMs; left > 0; left = next_try - monotonic_ms()) {
      if (kbhit()) {
        int key = console_.read_key();  // not echoed: the screen stays as it is
        if (key >= 0 && key != '0' && key != kCtrlC) continue;
        return false;  // quit, or the input has ended
      }
      console_wait_for_activity(static_cast<int>(left));
    }
  }
  port_ = std::move(port);
  com_ptr = port_.get();
  console_.set_idle_source(com_ptr);
  con_printf("-- Serial device %s reconnected --\n", path_.c_str());
  Event event(EventKind::DeviceFound);
  event.path = path_;
  event_announce(event);
  return true;
}
