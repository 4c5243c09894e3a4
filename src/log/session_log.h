// The session log: an appended text record of one session or run.
//
// How it works: program control opens the log (--log FILE) and registers it
// as an event listener; each event becomes one line, written with one
// write(2) to a file opened for appending, so nothing is held in a buffer and
// a crash loses at most the line being written. A file that takes a line only
// in part, or not at all for a while (a pipe whose reader is slow), is waited
// for up to the write stall of no progress (10 s, as for the device); a line
// that cannot be written whole by then, or at all (a full disk), makes the
// log incomplete from that line on: it is told once, through the callback
// the session gives, no later line is written (the log never has a hole in
// its middle), and the program ends with a status that says so. The format
// is described in the ft(1) manual page and in docs/operator.md:
//
//   # ft 2.24.0 log: device /dev/ttyUSB0, rate 19200, started 2026-12-24T19:40:00.123Z
//   2026-12-24T19:40:01.456Z key 0x36 '6'
//   2026-12-24T19:40:02.001Z line "12"
//   2026-12-24T19:40:02.002Z sent 0x14 "Set RF channel" 02 01 14 03 0c 00 d9
//   2026-12-24T19:40:02.050Z received 0x14 "Set RF channel" error 0x00 "OK" 02 02 14 02 00 e6
//   2026-12-24T19:40:03.000Z receiver-error "ERROR: Invalid data packet checksum (0x00)"
//   2026-12-24T19:40:04.000Z saved calibration "cal.txt" 1834 bytes sha256 <64 hex>
//
// Every line after the header is: time stamp (UTC, milliseconds, ISO 8601),
// one word naming the event, then fields; texts are in double quotes with
// \" \\ and \xNN escapes for quotes, backslashes and control bytes. The time
// stamp is the event's own time when it has one: a received frame's is when
// its last byte was read from the device, which may come before the lines
// written ahead of it (the frame waited in the port's buffer at a prompt).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "events.h"

struct SessionLogHeader {
  std::string version;  // ft's version
  std::string device;   // the serial device's path, or the COM port's name
  long rate = 0;        // the starting rate
};

class SessionLog : public EventListener {
 public:
  SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;
  ~SessionLog() override;

  // Opens `path` for appending (created 0644 when absent) without waiting
  // for a reader, and writes the header. False with the operator's message
  // in `error`: "cannot open the log NAME: REASON" (a fifo that nothing
  // reads says so), or "cannot write the log NAME: REASON" when the header
  // could not be written (a full disk).
  bool open(const std::string& path, const SessionLogHeader& header, std::string* error);
  bool is_open() const { return fd_ >= 0; }
  void close();

  // How the operator's messages name the log opened next: its path as the
  // terminal may show it (the caller escapes it). Without it, the path.
  void name_as(std::string shown) { shown_ = std::move(shown); }
  // How long a line waits while the file takes nothing (milliseconds, more
  // than 0; others are ignored). kWriteStallMs by default.
  void set_write_stall_ms(long stall_ms);
  // Called once, with "session log NAME is incomplete from line N: REASON",
  // when the first line is lost.
  void on_incomplete(std::function<void(const std::string&)> tell) { tell_ = std::move(tell); }
  // The number of the first line lost (the header is line 1); 0 while every
  // line went whole.
  long incomplete_from() const { return incomplete_from_; }

  // A line of the caller's own: `word` names it ("step", "screen", "end"),
  // `text` is written quoted.
  void note(std::string_view word, std::string_view text);

  void on_event(const Event& event) override;

 private:
  void write_line(const std::string& fields, std::int64_t time_ns = 0);
  // Writes `line` whole, waiting out a file that takes nothing for the write
  // stall; "" when it went, else why not.
  std::string put(const std::string& line);
  int fd_ = -1;
  std::string shown_;  // given by name_as
  std::string name_;   // of the log open, in messages
  long stall_ms_;
  long lines_ = 0;  // lines tried so far, the header included
  long incomplete_from_ = 0;
  std::function<void(const std::string&)> tell_;
};

// The log's quoting, for the tests that parse it: "..." with escapes. The time
// stamp and the file digest come from the records' shared pieces
// (record_util.h).
std::string log_quoted(std::string_view text);
