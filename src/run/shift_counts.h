// A station's counts for the shift: handsets tested, passed, failed and the
// first-pass yield, read from the archive.
//
// How it works: the shift began at the last of 06:00, 14:00 and 22:00 local
// time (three shifts of eight hours). The counts are the runs of this
// station (its host name) and fixture (--fixture, or none) that ended since
// then, as the archive holds them: every ended run counts as tested, its
// outcome says passed or failed (any other end, a device lost or an
// interrupt, is neither), and the first-pass yield is the share of first
// attempts that passed. They are read again after each run of the station
// ends (an archive file not made yet holds none). Without an archive
// (--no-db), or while it cannot be read, the station's own runs since it
// started are counted, and the line says so ("no archive, since 22:00: ...").
#pragma once

#include <memory>
#include <string>

#include "archive_command.h"

class SqlConnection;

class ShiftCounts {
 public:
  ShiftCounts(const ArchiveOptions& archive, std::string fixture);
  ~ShiftCounts();
  ShiftCounts(const ShiftCounts&) = delete;
  ShiftCounts& operator=(const ShiftCounts&) = delete;

  // A run of this station ended (its report's outcome and its attempt).
  void add(const std::string& outcome, int attempt);
  // "shift since 22:00: tested 3  passed 2  failed 1  first-pass yield 67%"
  std::string text() const { return text_; }

 private:
  struct Counts {
    long tested = 0, passed = 0, failed = 0, first = 0, first_passed = 0;
  };
  bool read_archive(Counts* counts);
  void make_text(const Counts& counts, bool archived);

  std::string where_;    // the archive, "" for none
  std::string fixture_;
  std::string since_;    // the shift's start as the archive writes times
  std::string since_shown_;
  Counts own_;           // this station's runs, for want of the archive
  std::string text_;
};
