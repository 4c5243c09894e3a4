// The archive's tables, the same on SQLite and on PostgreSQL, and the
// migrations from one version of them to the next.
//
//   sessions      one interactive session or run: station, device, operator,
//                 ft version, start and end (UTC), outcome; the line rate at
//                 the start (from version 2)
//   handsets      each handset a session saw (numbered 1, 2, ... in it): the
//                 IMEI as shown, its 14 identifying digits, the serial number
//   exchanges     each frame sent and received, each decoded answer and
//                 receiver error, in session order; a row of a receiver
//                 error stands for a run of the same error (from version
//                 3): how many (count), the first (at) and the last (last_at,
//                 null for one)
//   files         each data file saved or loaded: kind, path, size, SHA-256,
//                 the bytes
//   measurements  each measurement of a run: name, value, limits, unit, outcome
//
//   settings      the archive's own settings by name: retention, the days
//                 frames are kept (from version 6)
//   rollup_*      the runs and measurements counted by hour, station,
//                 sequence and variant as the runs end (from version 6,
//                 rollups.h); by the day too (from version 8)
//   ended_runs    each run that ended, by its start: what a period's yields
//                 read (from version 7, rollups.h)
//
// On PostgreSQL exchanges and measurements are partitioned by the month of
// their `at` (from version 6, partitions.h).
//
// exchanges, files and measurements share one sequence number per session,
// the key that makes a record forwarded twice land once.
#pragma once

#include <string>

#include "sql.h"

constexpr int kSchemaVersion = 8;

// Brings the archive to `target` (default: the newest), creating it on
// first use; one program at a time. Each version this program has that
// the archive lacks is applied, in order: a number it has none for is passed
// over, and one that a program made later fills in is applied when it
// comes, after the versions above it. False, with the reason, when the
// archive is newer than this program or a statement fails.
bool migrate_schema(SqlConnection& db, std::string* error, int target = kSchemaVersion);
// The version the archive is at (0 when it has no tables).
int schema_version(SqlConnection& db);
