// The roll-ups: what the line's views over days, months and a year read
// instead of the raw rows. Each run is counted once, by the hour it started
// in, its station, its sequence and its limits variant, when its session
// ends (and whether its handset was a simulated one, apart from the real
// ones): in the transaction that stores the end, so that the counts and the
// rows they count are never apart (a crash keeps both or neither), and a
// session's end stored twice (a spool forwarded again) counts once
// (sessions.rolled_up marks a session counted).
//
//   rollup_runs            hour, station, sequence, variant, simulated (0 or
//                          1; the key of every roll-up): runs ended,
//                          handsets (runs that were a handset's first of the
//                          sequence, attempt 1), first_pass (of those, passed),
//                          final_passes (runs passed, whatever the attempt),
//                          retests (attempt 2 and on), failed (not passed)
//   rollup_step_failures   the same key and the step (number, text) that
//                          failed first in a run: failures
//   rollup_measurements    the same key and the measurement (name, low, high
//                          limits): n, centre = (low + high) / 2, sum_d and
//                          sumsq_d (of value - centre: the sums stay exact
//                          to many digits whatever the size of the values),
//                          min, max, below (value < low), bin0 .. bin9 (ten
//                          equal bins from low to high, high in bin9), above
//                          (value > high), fails, marginals, and the unit
//
//   rollup_runs_daily, rollup_step_failures_daily, rollup_measurements_daily
//                          the same by the day ("2026-12-25", column day):
//                          a month or a year is read in a few rows a day
//   ended_runs             a row for each run that ended (its start, session,
//                          station, sequence, variant, simulated, the
//                          handset as yields count it: "imei KEY", else
//                          "serial S", else "session ID", the attempt, the
//                          outcome, the end, the step that failed first:
//                          number and text), keyed by its start: a period's
//                          yields, stations and failing steps read in one
//                          range, with no join
//
// hour is the run's start to the hour, "2026-12-25T22"; sequence is the
// sequence's name (its header) or else its path; variant is "" for none.
// Measurements without a value or limits are not counted.
#pragma once

#include <cstdint>
#include <string>

#include "sql.h"

// Counts the session `id` into the roll-ups when it is a run that ended and
// is not counted yet. In the caller's transaction.
bool roll_up_session(SqlConnection& db, const SqlValue& id);

struct RollupTally {
  std::int64_t runs = 0;
};

// The roll-ups emptied and counted again from every run that ended, in one
// transaction (ft --rebuild-rollups); stations may go on writing meanwhile.
bool rebuild_rollups(SqlConnection& db, RollupTally* tally, std::string* error);

// The roll-up tables by the hour, or by the day (for the schema's
// migrations).
std::string rollup_tables_sql(bool daily);
// The roll-ups by the day made and summed from those by the hour (for the
// schema's migration).
bool make_daily_rollups(SqlConnection& db, std::string* error);
// ended_runs made and filled with every run that has ended (for the
// schema's migration).
bool make_ended_runs(SqlConnection& db, std::string* error);
