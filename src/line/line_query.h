// What a page of the line view asks of the archive: the period, the filters,
// and the SQL that reads them, always with the values as parameters.
//
//   Period      from the URL: period=8h (the default: the last 8 hours),
//               period=shift (the shift now: 06-14, 14-22 or 22-06 UTC),
//               period=today (since 00:00 UTC), period=all, or a custom
//               range from=...&to=... (2026-12-25, 2026-12-25T06:00,
//               2026-12-25T06:00:00); its bounds as the archive writes time
//               stamps ("2026-12-25T06:00:00.000Z"), so that they compare as
//               text; its own part of a URL, to keep it in every link
//   Filter      station, sequence, outcome, handset, simulated (off unless
//               asked: simulated=1), and the period
//   SqlWhere    a WHERE clause built of conditions, each value a numbered
//               parameter ($1, $2, ...) in order
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sql.h"

using QueryParams = std::multimap<std::string, std::string>;

struct Period {
  std::string name;   // "8h", "shift", "today", "all", "custom"
  std::string from;   // inclusive; "" for no bound
  std::string to;     // exclusive; "" for no bound
  std::string label;  // as the page names it
  std::string query;  // its part of a URL, "period=8h" or "from=...&to=..."
};

// The period of `params` at `now_ns` (nanoseconds since the epoch, UTC);
// false with the reason for a period it does not know or a time it cannot
// read.
bool read_period(const QueryParams& params, std::int64_t now_ns, Period* period, std::string* error);
// A time given in a URL as the archive writes one ("" when it is none).
std::string archive_time(const std::string& text, bool end_of_day);
// The archive's time stamp of `ns` since the epoch.
std::string time_stamp_of(std::int64_t ns);

struct Filter {
  Period period;
  std::string station, sequence, outcome, handset;
  bool simulated = false;
  // This filter as a URL's query (period first), the empty ones left out;
  // `except` leaves one more out (a link that sets it anew).
  std::string query(const std::string& except = "") const;
};
// The filter of `params` (the period read as read_period reads it).
bool read_filter(const QueryParams& params, std::int64_t now_ns, Filter* filter, std::string* error);

class SqlWhere {
 public:
  // Adds "AND condition", each '?' in it a new parameter of the values in
  // turn.
  void add(const std::string& condition, const std::vector<SqlValue>& values = {});
  // " WHERE a AND b", or "" with no conditions.
  std::string sql() const;
  const SqlParams& params() const { return params_; }
  // A parameter that the rest of the statement uses: its "$N".
  std::string param(SqlValue value);

 private:
  std::vector<std::string> conditions_;
  SqlParams params_;
};

// The conditions of `filter` on a query over sessions s (joined, when the
// filter names them, with runs r and handsets h): the period on the start,
// the station, the sequence (its name, else its path), the outcome, the
// handset (an IMEI in any form ft takes, else a serial number), and the
// simulated handsets left out unless asked for.
//
// With `by_index` false, the kind and the start are written so that no index
// serves them: a query that a small partial index serves (the sessions not
// ended) is not planned as a scan of every session of the period through
// the index of their starts, as SQLite, which keeps no statistics here,
// would plan it.
void add_filter(SqlWhere& where, const Filter& filter, bool by_index = true);
// The same conditions on ended_runs e (the runs that ended), but for the
// handset, which it holds only as the yields count it: a filter that names
// one reads the sessions.
void add_ended_filter(SqlWhere& where, const Filter& filter);

// A period as whole hours of the roll-ups ("2026-12-25T14"): from, the first
// hour (inclusive), to, the hour after the last (exclusive); "" for no bound.
struct RollupHours {
  std::string from, to;
};
// The hours that hold the period from `from` to `to` (archive time stamps,
// "" for no bound): a bound inside an hour takes in the whole hour.
RollupHours hours_of(const std::string& from, const std::string& to);
// The hour after `hour` ("2026-12-25T23" -> "2026-12-26T00").
std::string next_hour(const std::string& hour);
// The conditions of `filter` on the roll-up table u over `hours`: the
// station, the sequence, and the simulated handsets left out unless asked
// for (the roll-ups keep no outcome and no handset).
// `key` is the table's hour or day column, and `hours` its bounds.
void add_rollup_filter(SqlWhere& where, const Filter& filter, const RollupHours& hours, const char* key = "hour");
// The 14 identifying digits for an IMEI in a form ft takes ("" when
// `handset` is no IMEI: it is then a serial number).
std::string imei_key_of(const std::string& handset);
