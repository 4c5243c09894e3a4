#include "reconnect.h"

#include "bytes.h"
#include "console.h"
#include "console_terminal.h"
#include "events.h"

namespace {

constexpr long kRetryMs = 500;
constexpr int kCtrlC = 0x03;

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
  PORT* port = nullptr;
  while ((port = try_open(path_)) == nullptr) {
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
  port_.reset(port);
  com_ptr = port;
  console_.set_idle_source(port);
  con_printf("-- Serial device %s reconnected --\n", path_.c_str());
  Event event(EventKind::DeviceFound);
  event.path = path_;
  event_announce(event);
  return true;
}
