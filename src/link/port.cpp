/*
 * Lets callers use a port through a pointer that may be null. Each wrapper passes the call on to
 * the PORT, or answers for a missing one with a fixed value such as PORT_GONE or -1. The two link
 * functions also set the shared baud_rate.
 */
#include "port.h"

#include "bytes.h"
#include "events.h"

std::string write_stall_reason(long stall_ms) { return "the device took nothing for " + seconds_text(stall_ms) + " s"; }

int peek_char(PORT* port) { return port != nullptr ? port->peek_char() : PORT_EMPTY; }

int ReadCharTimed(PORT* port, long timeout_ms) {
  return port != nullptr ? port->read_char_timed(timeout_ms) : PORT_GONE;
}

std::int64_t port_read_time_ns(PORT* port) { return port != nullptr ? port->read_time_ns() : 0; }

int write_buffer(PORT* port, const UINT8* bytes, unsigned count) {
  return port != nullptr ? port->write_buffer(bytes, count) : -1;
}

int port_set(PORT* port, long rate, char parity, int word_length, int stop_bits) {
  return port != nullptr ? port->port_set(rate, parity, word_length, stop_bits) : -1;
}

std::string port_last_error(PORT* port) { return port != nullptr ? port->last_error() : "no port"; }

int port_close(PORT* port) {
  return port != nullptr ? port->port_close() : -1;
}

void link_start_rate(long rate) { baud_rate = static_cast<INT32>(rate); }

bool link_switch_rate(PORT* port, long rate) {
  // The port is asked first, so baud_rate changes only after it accepted. A null port gives -1
  // here and is announced as refused, with "no port" as the reason.
  if (port_set(port, rate, 'N', 8, 1) != 0) {
    std::string why = port_last_error(port);
    Event refused(EventKind::RateRefused);
    refused.value = rate;
    refused.text = why;
    event_announce(refused);
    return false;
  }
  link_start_rate(rate);
  Event changed(EventKind::RateChanged);
  changed.value = rate;
  event_announce(changed);
  return true;
}
