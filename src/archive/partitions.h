// The archive's large tables on PostgreSQL, partitioned by month: exchanges
// (the frames) and measurements, each by the month of its `at` ("2026-12"
// of "2026-12-25T22:54:46.123Z", compared as bytes: the column's collation
// is "C").
//
//   T_pYYYY_MM   the rows of one month, made ahead of it by the writer (this
//                month and the next) and, for a record of a month that has
//                none, before the batch that brings it
//   T_before     rows before 1970 and T_after rows from 2200 on, or whose
//                time is no time at all: no row is ever refused
//
// The prune drops a month of frames whole (detached without holding the
// writers, then dropped); measurements are kept. SQLite has no partitions:
// these do nothing there.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sql.h"

// The tables partitioned.
extern const char* const kPartitionedTables[2];

// "2026-12" for a time in nanoseconds since the epoch (UTC).
std::string month_of(std::int64_t realtime_ns);
// The month after `month` ("2026-12" -> "2027-01").
std::string next_month(const std::string& month);
// True for "YYYY-MM" with 1970 <= YYYY < 2200 and 01 <= MM <= 12.
bool is_month(std::string_view month);

// The migration: each table made partitioned, a partition for every month
// its rows have and for this month and the next; every row is kept. Runs
// in the migration's transaction.
bool partition_tables(SqlConnection& db, std::string* error);

// The months' partitions of every partitioned table, made when absent
// (each in a transaction of its own, one program at a time).
bool make_partitions(SqlConnection& db, const std::set<std::string>& months, std::string* error);

// The month partitions of `table` that exist, oldest first ("2026-12" each).
bool partition_months(SqlConnection& db, const std::string& table, std::vector<std::string>* months,
                      std::string* error);
// The name of `table`'s partition of `month`.
std::string partition_name(const std::string& table, const std::string& month);
// Detaches a partition without holding the writers of its table, then drops
// it; a detach that an earlier program left half done is finished first.
bool drop_partition(SqlConnection& db, const std::string& table, const std::string& month, std::string* error);

// The partitions a connection is known to have, so that a batch of records
// is looked at, not the server's catalogue, for each batch.
class PartitionCover {
 public:
  // Makes the partitions for the months of the frames and measurements in
  // `records` (append_record's layout) that are not known yet. On SQLite
  // nothing.
  bool cover(SqlConnection& db, std::string_view records, std::string* error);
  // Forgets what is known (a new connection, a partition dropped).
  void forget() { known_.clear(); }

 private:
  std::set<std::string> known_;
};
