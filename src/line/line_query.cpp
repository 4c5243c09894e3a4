/*
 * Turns a page's URL parameters into a period and a filter, and those into SQL conditions whose
 * values travel as numbered parameters. read_filter reads the period first, through read_period,
 * archive_time and time_stamp_of, which write bounds in one fixed-width UTC form so that text
 * order is time order. add_filter and add_ended_filter share add_conditions and differ in the
 * column names they hand it. For the roll-ups, hours_of first widens the bounds to whole hours,
 * which add_rollup_filter then takes. All of them append to the caller's SqlWhere, which numbers
 * parameters in the order they arrive.
 */
#include "line_query.h"

#include <time.h>

#include <cstdio>

#include "identity.h"
#include "web_text.h"

namespace {

// An absent key and an empty value look the same to the callers: both mean "not asked".
std::string value_of(const QueryParams& params, const std::string& key) {
  auto found = params.find(key);
  return found == params.end() ? std::string() : found->second;
}

// The length is checked first, so a text that is too short fails here instead of being read past
// its end.
bool digits(const std::string& t, std::size_t at, std::size_t n) {
  if (at + n > t.size()) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

// Call it after digits() has accepted the same range: std::stoi throws on text that does not start
// with a number.
int number(const std::string& t, std::size_t at, std::size_t n) { return std::stoi(t.substr(at, n)); }

}  // namespace

// Milliseconds are cut, not rounded: 1999999999 ns gives 1970-01-01T00:00:01.999Z.
std::string time_stamp_of(std::int64_t ns) {
  time_t seconds = static_cast<time_t>(ns / 1000000000);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>((ns / 1000000) % 1000));
  return text;
}

std::string archive_time(const std::string& text, bool end_of_day) {
  // 2026-12-25, then T06:00, then :00; a 'Z' or a space for the 'T' is taken.
  std::string t = text;
  if (!t.empty() && t.back() == 'Z') t.pop_back();
  if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
  // The size test must stay ahead of t[4] and t[7], which are read without a check of their own.
  if (!digits(t, 0, 4) || t.size() < 10 || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' || !digits(t, 8, 2)) return "";
  int month = number(t, 5, 2), day = number(t, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return "";
  if (t.size() == 10) {
    if (!end_of_day) return t + "T00:00:00.000Z";
    // The day after, from its start: the range holds the whole day.
    struct tm d {};
    d.tm_year = number(t, 0, 4) - 1900;
    d.tm_mon = month - 1;
    // timegm carries an overflowing day: 2026-12-31 gives day 32, which becomes
    // 2027-01-01T00:00:00.000Z.
    d.tm_mday = day + 1;
    time_t next = timegm(&d);
    return time_stamp_of(static_cast<std::int64_t>(next) * 1000000000);
  }
  // 16 characters are a time to the minute, 19 one to the second. Such a time is an exact bound,
  // so end_of_day has no effect on it.
  if (t.size() != 16 && t.size() != 19) return "";
  if (t[10] != 'T' || !digits(t, 11, 2) || t[13] != ':' || !digits(t, 14, 2)) return "";
  if (number(t, 11, 2) > 23 || number(t, 14, 2) > 59) return "";
  if (t.size() == 19 && (t[16] != ':' || !digits(t, 17, 2) || number(t, 17, 2) > 59)) return "";
  return t.size() == 16 ? t + ":00.000Z" : t + ".000Z";
}

// Expects a fresh Period: "today" and "all" leave the bounds they do not have untouched, relying
// on them being empty.
bool read_period(const QueryParams& params, std::int64_t now_ns, Period* p, std::string* error) {
  const std::string from = value_of(params, "from"), to = value_of(params, "to");
  std::string name = value_of(params, "period");
  // A range without a period name counts as custom; with another name given, such as period=8h,
  // from and to are ignored.
  if (name.empty()) name = !from.empty() || !to.empty() ? "custom" : "8h";
  p->name = name;
  const std::int64_t hour = std::int64_t{3600} * 1000000000;
  // Epoch time has no leap seconds, so the remainder by 24 hours is the time since 00:00 UTC.
  const std::int64_t day_start = now_ns - now_ns % (24 * hour);
  if (name == "8h") {
    p->from = time_stamp_of(now_ns - 8 * hour);
    p->to = "";
    p->label = "the last 8 hours";
  } else if (name == "today") {
    p->from = time_stamp_of(day_start);
    p->label = "today (UTC)";
  } else if (name == "shift") {
    // Shifts start at 06:00, 14:00 and 22:00 UTC; the night shift began
    // the day before when it is not yet 06:00.
    const std::int64_t into_day = now_ns - day_start;
    // At 03:00 no start of today has passed, so the shift runs from 22:00 yesterday (midnight less
    // 2 hours) to 06:00 today.
    std::int64_t start = into_day >= 22 * hour ? day_start + 22 * hour
                         : into_day >= 14 * hour ? day_start + 14 * hour
                         : into_day >= 6 * hour  ? day_start + 6 * hour
                                                 : day_start - 2 * hour;
    p->from = time_stamp_of(start);
    p->to = time_stamp_of(start + 8 * hour);
    p->label = "this shift (from " + p->from.substr(11, 5) + " UTC)";
  } else if (name == "all") {
    p->label = "the whole archive";
  } else if (name == "custom") {
    p->from = from.empty() ? "" : archive_time(from, false);
    p->to = to.empty() ? "" : archive_time(to, true);
    // archive_time returns "" for text it cannot read, which would otherwise pass for "no bound"
    // and widen the range unnoticed.
    if ((!from.empty() && p->from.empty()) || (!to.empty() && p->to.empty())) {
      *error = "a time of a period is written 2026-12-25, 2026-12-25T06:00 or 2026-12-25T06:00:00 (UTC)";
      return false;
    }
    // The label shows the exclusive end: to=2026-12-25 reads as 2026-12-26T00:00.
    p->label = (p->from.empty() ? std::string("the start") : p->from.substr(0, 16)) + " to " +
               (p->to.empty() ? std::string("now") : p->to.substr(0, 16)) + " (UTC)";
    p->query = "period=custom";
    // The link keeps the text as given. The converted bound would not read back, since
    // archive_time refuses a fraction of a second, and a day's end would no longer be a plain
    // date.
    if (!from.empty()) p->query += "&from=" + url_component(from);
    if (!to.empty()) p->query += "&to=" + url_component(to);
    return true;
  } else {
    *error = "the period is 8h, shift, today, all, or a range from=...&to=...";
    return false;
  }
  p->query = "period=" + name;
  return true;
}

std::string Filter::query(const std::string& except) const {
  std::string q = period.query;
  const std::pair<const char*, const std::string*> fields[] = {
      {"station", &station}, {"sequence", &sequence}, {"outcome", &outcome}, {"handset", &handset}};
  for (const auto& f : fields) {
    if (!f.second->empty() && except != f.first) q += std::string("&") + f.first + "=" + url_component(*f.second);
  }
  if (simulated && except != "simulated") q += "&simulated=1";
  return q;
}

// Only the period can fail. The other values are taken unchecked and reach the SQL as parameters,
// so an unknown station simply matches nothing.
bool read_filter(const QueryParams& params, std::int64_t now_ns, Filter* f, std::string* error) {
  if (!read_period(params, now_ns, &f->period, error)) return false;
  f->station = value_of(params, "station");
  f->sequence = value_of(params, "sequence");
  f->outcome = value_of(params, "outcome");
  f->handset = value_of(params, "handset");
  f->simulated = value_of(params, "simulated") == "1";
  return true;
}

// With one parameter already held, "s.station = ?" becomes "s.station = $2". A '?' inside a quoted
// literal would be replaced too, and one beyond the values stays. Conditions are joined by AND
// without parentheses, so one containing OR must bring its own.
void SqlWhere::add(const std::string& condition, const std::vector<SqlValue>& values) {
  std::string c;
  std::size_t next = 0;
  for (char ch : condition) {
    if (ch == '?' && next < values.size()) {
      c += param(values[next++]);
    } else {
      c += ch;
    }
  }
  conditions_.push_back(c);
}

// The number is the count after the push, so it starts at $1. Parameters are never removed or
// reordered, which keeps numbers already handed out valid.
std::string SqlWhere::param(SqlValue value) {
  params_.push_back(std::move(value));
  return "$" + std::to_string(params_.size());
}

std::string SqlWhere::sql() const {
  std::string out;
  for (const std::string& c : conditions_) out += (out.empty() ? " WHERE " : " AND ") + c;
  return out;
}

// Cutting to 14 digits drops whatever follows them, such as a check digit, so both spellings find
// the same handset.
std::string imei_key_of(const std::string& handset) {
  std::string d = imei_digits_of(handset);
  return d.size() >= 14 ? d.substr(0, 14) : "";
}

namespace {

// The columns a filter's conditions are on: of sessions s (joined to runs r
// and handsets h), or of ended_runs e.
struct FilterColumns {
  // These texts are pasted into the SQL as they are, so they must be constants, never input.
  const char *started, *station, *sequence, *outcome;
  const char* running;  // the condition of a run going on
};
constexpr FilterColumns kSessionColumns = {"s.started_at", "s.station", "COALESCE(r.sequence_name, r.sequence_path)",
                                           "s.outcome", "s.ended_at IS NULL"};
// A run in ended_runs has ended.
constexpr FilterColumns kEndedColumns = {"e.started_at", "e.station", "e.sequence", "e.outcome", "1 = 0"};

void add_conditions(SqlWhere& where, const Filter& f, const FilterColumns& c) {
  const std::string started = c.started;
  if (!f.period.from.empty()) where.add(started + " >= ?", {SqlValue::of(f.period.from)});
  if (!f.period.to.empty()) where.add(started + " < ?", {SqlValue::of(f.period.to)});
  if (!f.station.empty()) where.add(std::string(c.station) + " = ?", {SqlValue::of(f.station)});
  if (!f.sequence.empty()) where.add(std::string(c.sequence) + " = ?", {SqlValue::of(f.sequence)});
  // "running" is a condition of its own, not a value of the outcome column; on ended_runs it
  // becomes 1 = 0 and selects no rows.
  if (f.outcome == "running") {
    where.add(c.running);
  } else if (!f.outcome.empty()) {
    where.add(std::string(c.outcome) + " = ?", {SqlValue::of(f.outcome)});
  }
}

}  // namespace

// The same columns written so that no index on them serves a condition.
constexpr FilterColumns kUnindexedSessionColumns = {"s.started_at || ''", "s.station",
                                                    "COALESCE(r.sequence_name, r.sequence_path)", "s.outcome",
                                                    "s.ended_at IS NULL"};

void add_filter(SqlWhere& where, const Filter& f, bool by_index) {
  where.add(by_index ? "s.kind = 'run'" : "s.kind || '' = 'run'");
  // Appending '' leaves the text equal but makes it an expression, which an index on the bare
  // column cannot serve.
  add_conditions(where, f, by_index ? kSessionColumns : kUnindexedSessionColumns);
  if (!f.handset.empty()) {
    std::string key = imei_key_of(f.handset);
    if (!key.empty()) {
      where.add("h.imei_key = ?", {SqlValue::of(key)});
    } else {
      where.add("h.serial = ?", {SqlValue::of(f.handset)});
    }
  }
  if (!f.simulated) where.add("s.simulated = 0");
}

void add_ended_filter(SqlWhere& where, const Filter& f) {
  add_conditions(where, f, kEndedColumns);
  if (!f.simulated) where.add("e.simulated = 0");
}

// Text without digits in the expected places comes back unchanged.
std::string next_hour(const std::string& hour) {
  if (hour.size() < 13 || !digits(hour, 0, 4) || !digits(hour, 5, 2) || !digits(hour, 8, 2) || !digits(hour, 11, 2)) {
    return hour;
  }
  struct tm d {};
  d.tm_year = number(hour, 0, 4) - 1900;
  d.tm_mon = number(hour, 5, 2) - 1;
  d.tm_mday = number(hour, 8, 2);
  // Hour 23 becomes 24, which timegm carries into the next day, month or year.
  d.tm_hour = number(hour, 11, 2) + 1;
  return time_stamp_of(static_cast<std::int64_t>(timegm(&d)) * 1000000000).substr(0, 13);
}

RollupHours hours_of(const std::string& from, const std::string& to) {
  RollupHours h;
  if (from.size() >= 13) h.from = from.substr(0, 13);
  if (to.size() >= 13) {
    // An end on the hour ends the hour before it; any later end takes in
    // its own hour.
    const bool on_the_hour = to.compare(13, std::string::npos, ":00:00.000Z") == 0;
    // An end of 14:00:00.000Z gives T14, exclusive, so hour 13 is the last; 14:20 gives T15, so
    // all of hour 14 counts.
    h.to = on_the_hour ? to.substr(0, 13) : next_hour(to.substr(0, 13));
  }
  return h;
}

// The key is pasted into the SQL, so it must be a constant column name. The bounds must have the
// column's width: as text "2026-12-25" sorts before "2026-12-25T00", so an hour bound on a day
// column would drop the first day.
void add_rollup_filter(SqlWhere& where, const Filter& f, const RollupHours& hours, const char* key) {
  const std::string column = std::string("u.") + key;
  if (!hours.from.empty()) where.add(column + " >= ?", {SqlValue::of(hours.from)});
  if (!hours.to.empty()) where.add(column + " < ?", {SqlValue::of(hours.to)});
  if (!f.station.empty()) where.add("u.station = ?", {SqlValue::of(f.station)});
  if (!f.sequence.empty()) where.add("u.sequence = ?", {SqlValue::of(f.sequence)});
  if (!f.simulated) where.add("u.simulated = 0");
}
