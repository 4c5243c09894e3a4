// The session log: an appended text record of one session or run.
//
// How it works: program control opens the log (--log FILE) and registers it
// as an event listener; each event becomes one line, written with one
// write(2) to a file opened for appending, so nothing is held in a buffer and
// a crash loses at most the line being written. The format is described in
// the ft(1) manual page and in README.md:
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
// \" \\ and \xNN escapes for quotes, backslashes and control bytes.
#pragma once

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
  SessionLog() = default;
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;
  ~SessionLog() override;

  // Opens `path` for appending (created 0644 when absent) and writes the
  // header. False with the reason in `error`.
  bool open(const std::string& path, const SessionLogHeader& header, std::string* error);
  bool is_open() const { return fd_ >= 0; }
  void close();

  // A line of the caller's own: `word` names it ("step", "screen", "end"),
  // `text` is written quoted.
  void note(std::string_view word, std::string_view text);

  void on_event(const Event& event) override;

 private:
  void write_line(const std::string& fields);
  int fd_ = -1;
};

// The log's quoting, for the tests that parse it: "..." with escapes. The time
// stamp and the file digest come from the records' shared pieces
// (record_util.h).
std::string log_quoted(std::string_view text);
