// How long the archive keeps a session's frames, and the prune that lets
// them go. Verdicts, measurements, identities and saved files are kept for
// ever; only the rows of exchanges (the frames sent and received, decoded
// answers, receiver errors) are ever deleted, and a session whose frames
// were says so (sessions.frames_pruned_at, the time of the prune, "frames
// pruned on DATE" in the history; "" on SQLite for a session past the
// retention that had no frames to prune).
//
//   retention   settings row 'retention': whole days (default 90); 0 keeps
//               the frames for ever
//   SQLite      the frames of sessions started before now - retention,
//               deleted in passes of at most kPruneFrames rows, each pass a
//               transaction of its own (a station writing to the same file
//               waits for one pass at the most)
//   PostgreSQL  each month partition of the frames whose whole month lies
//               before now - retention is detached (without holding the
//               writers) and dropped: no row is deleted one by one, and the
//               frames stay up to a month longer than the retention
//
// The writer's idle time runs passes (Upkeep); ft --prune runs them all.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "sql.h"

constexpr int kDefaultRetentionDays = 90;
// Frames deleted in one pass on SQLite.
constexpr std::int64_t kPruneFrames = 20000;

// The retention in days as the settings table says (the default when it has
// none or one that is no whole number of days).
int retention_days(SqlConnection& db);
// Sets it; false with the reason.
bool set_retention_days(SqlConnection& db, int days, std::string* error);

struct PruneTally {
  std::int64_t sessions = 0;    // sessions of which frames went
  std::int64_t frames = 0;      // rows deleted (SQLite)
  std::int64_t partitions = 0;  // month partitions dropped (PostgreSQL)
  bool more = false;            // a pass left some for the next
  std::string before;           // the time before which frames went
};

// One bounded pass at `now_ns` (nanoseconds since the epoch); adds what it
// did to *tally. False with the reason.
bool prune_pass(SqlConnection& db, std::int64_t now_ns, PruneTally* tally, std::string* error);
// Passes until nothing is left (ft --prune, a program of its own): on
// SQLite with a page cache of 128 MiB, and the program's SQLite heap
// allowed as much.
bool prune_all(SqlConnection& db, std::int64_t now_ns, PruneTally* tally, std::string* error);

// The archive's upkeep on a writer's idle time: on PostgreSQL this month's
// and the next month's partitions made (hourly), and a prune pass now and
// then: every kPruneEvery while there is nothing to prune, at once again
// while a pass leaves some. Errors are kept for nobody: the next time tries
// again, and the records written meanwhile are what counts.
class Upkeep {
 public:
  // Runs what is due at `now_ns`; how long until more is due (none: at the
  // next idle moment).
  std::chrono::milliseconds run(SqlConnection& db, std::int64_t now_ns);

 private:
  std::int64_t next_prune_ns_ = 0;
  std::int64_t next_partitions_ns_ = 0;
};

// Now, in nanoseconds since the epoch.
std::int64_t realtime_now_ns();
