// Serial layer: the port operations the link is written against.
//
// How it works: a PORT is a handle with the six operations below. The termios
// port drives a real device (a COM port, a USB serial adapter, a pty) in raw
// 8N1 without flow control, DTR and RTS asserted; it reads the device in
// blocks into its own receive buffer, keeps draining it while the console
// waits for the operator (it is the console's IdleSource), and holds the
// device exclusively. The memory port serves scripted bytes and time-outs and
// records every frame written, for tests.
//
//   PortOpenGreenleaf  open COM1..COM4 (index 0..3); port_open_device: any path
//   peek_char          next received byte, left in the buffer; -8 when none
//   ReadCharTimed      next received byte, removed; negative after the time-out
//   port_read_time_ns  when the byte ReadCharTimed returned last was read from
//                      the device (CLOCK_REALTIME nanoseconds; 0: not known)
//   write_buffer       the whole frame goes out, in order; -1 when it did not
//   port_set           new rate for all following traffic; -1 when the
//                      device did not take it (the old rate stays)
//   last_error         why the last write_buffer or port_set failed
//   port_close         device released
//
// The rate in force (baud_rate, ft.h: the rate every banner shows and a
// reopened device is opened at) is written here and nowhere else:
//   link_start_rate    a session opens its port at `rate`: the rate in force,
//                      not announced (the session's log header names it)
//   link_switch_rate   moves the open port to `rate`; when the port takes it,
//                      the rate in force and one RateChanged announcement;
//                      when it refuses, one RateRefused announcement (the
//                      rate asked and the reason) and the old rate stays
//
// A write to a device that takes nothing (a handset that stopped reading)
// is given up after the port's write stall, 10 s of no progress; the tests
// set a shorter one (set_write_stall_ms, or FT_TEST_WRITE_STALL_MS for the
// ports a whole program opens: see port_open_device).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bytes.h"
#include "console.h"
#include "ft.h"

constexpr int PORT_EMPTY = -8;    // peek_char: nothing received
constexpr int PORT_TIMEOUT = -1;  // ReadCharTimed: nothing came in time
constexpr int PORT_GONE = -2;     // ReadCharTimed: the device has gone away

// Why a write stopped after `stall_ms` with nothing taken: "the device took
// nothing for 10 s", a part of a second in decimals ("... for 0.25 s").
std::string write_stall_reason(long stall_ms);

class PORT : public IdleSource {
 public:
  ~PORT() override = default;
  virtual int peek_char() = 0;
  virtual int read_char_timed(long timeout_ms) = 0;
  // When the byte read_char_timed returned last came off the device: the
  // time of the read(2) that took it into the port's buffer, so a byte that
  // waited there while a prompt waited keeps the time it arrived. 0 when
  // not known.
  virtual std::int64_t read_time_ns() const { return 0; }
  virtual int write_buffer(const UINT8* bytes, unsigned count) = 0;
  virtual int port_set(long rate, char parity, int word_length, int stop_bits) = 0;
  virtual int port_close() = 0;
  // True once the device has disappeared; lost_reason() says why.
  virtual bool lost() const { return false; }
  virtual std::string lost_reason() const { return std::string(); }
  virtual std::string device_name() const { return std::string(); }
  // Why the last write_buffer or port_set that failed did so.
  virtual std::string last_error() const { return std::string(); }
  // How long a write waits with the device taking nothing before it gives
  // up (milliseconds, more than 0; others are ignored). Only a real device
  // waits: the memory port refuses or takes a frame at once.
  virtual void set_write_stall_ms(long stall_ms) { (void)stall_ms; }

  int idle_fd() const override { return -1; }
  void idle_drain() override {}
};

// The device of COM<port_index + 1>: /dev/ttyS<port_index>.
std::string port_device_path(int port_index);

// Opens `path` at `rate` (one of baud_lookup), raw 8N1, held exclusively.
// nullptr on failure, with the path and the reason in *error. Its write
// stall is kWriteStallMs, or for the tests the milliseconds in
// FT_TEST_WRITE_STALL_MS (1 up to kWriteStallMs; anything else there is
// ignored).
std::unique_ptr<PORT> port_open_device(const std::string& path, long rate, std::string* error);
// The same for COM1..COM4 (index 0..3); the line is always 8N1.
std::unique_ptr<PORT> PortOpenGreenleaf(int port_index, long rate, char parity, int word_length, int stop_bits,
                        std::string* error = nullptr);

int peek_char(PORT* port);
int ReadCharTimed(PORT* port, long timeout_ms);
std::int64_t port_read_time_ns(PORT* port);
int write_buffer(PORT* port, const UINT8* bytes, unsigned count);
int port_set(PORT* port, long rate, char parity, int word_length, int stop_bits);
int port_close(PORT* port);  // the handle itself stays with its owner
// Why the last write or rate change of `port` failed ("no port" without one).
std::string port_last_error(PORT* port);

// The rate in force is `rate`: the rate a session opens its port at.
void link_start_rate(long rate);
// Sets `port` to `rate` (8N1). True when it took it: baud_rate is `rate` and
// RateChanged has been announced. False when it refused: RateRefused has
// been announced, baud_rate is unchanged and port_last_error says why.
bool link_switch_rate(PORT* port, long rate);
