#include "rollups.h"

#include <vector>

namespace {

constexpr int kBins = 10;

// The roll-ups are kept twice: by the hour (rollup_runs, ...: hour) and by
// the day (rollup_runs_daily, ...: day), the same counts.
struct Grain {
  const char* suffix;  // of the tables' names
  const char* key;     // the first key column
  int length;          // of the run's start that it keeps
};
constexpr Grain kHourly = {"", "hour", 13};
constexpr Grain kDaily = {"_daily", "day", 10};

// The key every roll-up row has, from sessions s and runs r.
std::string key_of(const Grain& g) {
  return "substr(s.started_at, 1, " + std::to_string(g.length) +
         "), s.station, COALESCE(r.sequence_name, r.sequence_path), COALESCE(r.variant, ''), s.simulated";
}
std::string key_columns(const Grain& g) { return std::string(g.key) + ", station, sequence, variant, simulated"; }
constexpr std::size_t kKeySize = 5;

// One roll-up's statement: its rows for the runs that `filter` picks (a
// condition on s), added to the rows already there.
struct Rollup {
  std::string table;
  std::string columns;  // after the key's
  std::string values;   // the SELECT's, after the key's
  std::string from;     // what is joined to sessions s and runs r
  std::string where;    // more conditions
  std::string extra_key;
  std::string update;   // the SET of ON CONFLICT
  std::string summed;   // the SELECT of a day's row from its hours', after the key's
};

std::string added(const std::string& table, const std::vector<std::string>& columns) {
  std::string set;
  for (const std::string& c : columns) {
    if (!set.empty()) set += ", ";
    set += c + " = " + table + "." + c + " + excluded." + c;
  }
  return set;
}

// Each column's sum over rows of one key: the day's from its hours'.
std::string sums_of(const std::vector<std::string>& columns) {
  std::string out;
  for (const std::string& c : columns) out += (out.empty() ? "" : ", ") + std::string("SUM(") + c + ")";
  return out;
}

std::vector<Rollup> rollups(const Grain& g) {
  const std::string suffix = g.suffix;
  std::vector<Rollup> out;
  const std::vector<std::string> run_counts = {"runs", "handsets", "first_pass", "final_passes", "retests", "failed"};
  std::string run_columns;
  for (const std::string& c : run_counts) run_columns += (run_columns.empty() ? "" : ", ") + c;
  out.push_back({"rollup_runs" + suffix, run_columns,
                 "COUNT(*), SUM(CASE WHEN r.attempt = 1 THEN 1 ELSE 0 END),"
                 " SUM(CASE WHEN r.attempt = 1 AND s.outcome = 'passed' THEN 1 ELSE 0 END),"
                 " SUM(CASE WHEN s.outcome = 'passed' THEN 1 ELSE 0 END), SUM(CASE WHEN r.attempt > 1 THEN 1 ELSE 0 END),"
                 " SUM(CASE WHEN s.outcome = 'passed' THEN 0 ELSE 1 END)",
                 "", "", "", added("rollup_runs" + suffix, run_counts), sums_of(run_counts)});
  out.push_back({"rollup_step_failures" + suffix, "step, text, failures", "st.number, st.text, COUNT(*)",
                 " JOIN steps st ON st.session_id = s.id AND st.seq = r.first_failed", "", ", step, text",
                 added("rollup_step_failures" + suffix, {"failures"}), "step, text, SUM(failures)"});
  // The histogram's bins and the sums about the limits' centre.
  const std::string c = "((m.low + m.high) / 2)";
  const std::string width = "((m.high - m.low) / " + std::to_string(kBins) + ")";
  std::vector<std::string> counted = {"n", "sum_d", "sumsq_d", "below", "above", "fails", "marginals"};
  std::string bins_columns, bins_values;
  for (int k = 0; k < kBins; ++k) {
    std::string name = "bin" + std::to_string(k);
    counted.push_back(name);
    bins_columns += ", " + name;
    std::string lower = "m.value >= m.low + " + std::to_string(k) + " * " + width;
    std::string upper = k == kBins - 1 ? "m.value <= m.high" : "m.value < m.low + " + std::to_string(k + 1) + " * " + width;
    bins_values += ", SUM(CASE WHEN " + lower + " AND " + upper + " THEN 1 ELSE 0 END)";
  }
  const std::string t = "rollup_measurements" + suffix;
  // A day's row of one pair of limits has its hours' centre.
  std::string summed_bins;
  for (int k = 0; k < kBins; ++k) summed_bins += ", SUM(bin" + std::to_string(k) + ")";
  out.push_back({t,
                 "name, low, high, unit, n, centre, sum_d, sumsq_d, min, max, below, above, fails, marginals" +
                     bins_columns,
                 "m.name, m.low, m.high, MAX(m.unit), COUNT(*), " + c + ", SUM(m.value - " + c + "), SUM((m.value - " +
                     c + ") * (m.value - " + c + ")), MIN(m.value), MAX(m.value),"
                     " SUM(CASE WHEN m.value < m.low THEN 1 ELSE 0 END), SUM(CASE WHEN m.value > m.high THEN 1 ELSE 0 END),"
                     " SUM(CASE WHEN m.outcome = 'fail' THEN 1 ELSE 0 END),"
                     " SUM(CASE WHEN m.outcome = 'marginal' THEN 1 ELSE 0 END)" +
                     bins_values,
                 " JOIN measurements m ON m.session_id = s.id",
                 " AND m.value IS NOT NULL AND m.low IS NOT NULL AND m.high IS NOT NULL", ", name, low, high",
                 added(t, counted) + ", unit = COALESCE(excluded.unit, " + t + ".unit)" + ", min = CASE WHEN excluded.min < " +
                     t + ".min THEN excluded.min ELSE " + t + ".min END, max = CASE WHEN excluded.max > " + t +
                     ".max THEN excluded.max ELSE " + t + ".max END",
                 "name, low, high, MAX(unit), SUM(n), MAX(centre), SUM(sum_d), SUM(sumsq_d), MIN(min), MAX(max), SUM(below),"
                 " SUM(above), SUM(fails), SUM(marginals)" + summed_bins});
  return out;
}

// The GROUP BY of a roll-up's key and its extra key, by position.
std::string group_of(const Rollup& r) {
  std::size_t groups = kKeySize + (r.extra_key.empty() ? 0 : (r.extra_key == ", step, text" ? 2 : 3));
  std::string group = "1";
  for (std::size_t i = 2; i <= groups; ++i) group += ", " + std::to_string(i);
  return group;
}

// The days' roll-ups summed from the hours', into empty tables.
std::vector<std::string> days_from_hours() {
  std::vector<std::string> out;
  const std::vector<Rollup> hours = rollups(kHourly), days = rollups(kDaily);
  for (std::size_t i = 0; i < days.size(); ++i) {
    out.push_back("INSERT INTO " + days[i].table + " (" + key_columns(kDaily) + ", " + days[i].columns +
                  ") SELECT substr(hour, 1, 10), station, sequence, variant, simulated, " + days[i].summed + " FROM " +
                  hours[i].table + " GROUP BY " + group_of(days[i]));
  }
  return out;
}

// A run's row of ended_runs, for runs that `condition` picks (on sessions
// s). A run session without its run's row (one that never began) is a run
// of no sequence, as the line's yields have always counted it.
std::string ended_run_statement(const std::string& condition) {
  return "INSERT INTO ended_runs (started_at, session_id, station, sequence, variant, simulated, handset, attempt,"
         " outcome, ended_at, failed_step, failed_text) SELECT s.started_at, s.id, s.station,"
         " COALESCE(r.sequence_name, r.sequence_path, ''), COALESCE(r.variant, ''), s.simulated,"
         " COALESCE('imei ' || h.imei_key, 'serial ' || h.serial, 'session ' || s.id), COALESCE(r.attempt, 1), s.outcome,"
         " s.ended_at, f.number, f.text FROM sessions s LEFT JOIN runs r ON r.session_id = s.id"
         " LEFT JOIN handsets h ON h.session_id = s.id AND h.handset = COALESCE(r.handset, 1)"
         " LEFT JOIN steps f ON f.session_id = s.id AND f.seq = r.first_failed WHERE " +
         condition + " ON CONFLICT (started_at, session_id) DO NOTHING";
}

// The statements for runs picked by `filter`, made once each.
const std::vector<std::string>& statements(const std::string& filter) {
  static std::vector<std::string> one, all;
  std::vector<std::string>& made = filter == "one" ? one : all;
  if (!made.empty()) return made;
  const std::string condition = filter == "one" ? "s.id = $1" : "s.rolled_up = 1";
  made.push_back(ended_run_statement(condition));
  // A run is added to its hour and to its day; the whole archive is
  // counted by the hour, and the days summed from their hours.
  const bool single = filter == "one";
  for (const Grain& g : {kHourly, kDaily}) {
    if (!single && g.length == kDaily.length) break;
    for (const Rollup& r : rollups(g)) {
      made.push_back("INSERT INTO " + r.table + " (" + key_columns(g) + ", " + r.columns + ") SELECT " + key_of(g) + ", " +
                     r.values + " FROM sessions s JOIN runs r ON r.session_id = s.id" + r.from + " WHERE " + condition +
                     r.where + " GROUP BY " + group_of(r) + " ON CONFLICT (" + key_columns(g) + r.extra_key +
                     ") DO UPDATE SET " + r.update);
    }
  }
  if (!single) {
    for (const std::string& sql : days_from_hours()) made.push_back(sql);
  }
  return made;
}

}  // namespace

std::string rollup_tables_sql(bool daily) {
  const Grain& g = daily ? kDaily : kHourly;
  const std::string suffix = g.suffix, key = g.key;
  return "CREATE TABLE rollup_runs" + suffix + " (" + key +
         " TEXT NOT NULL, station TEXT NOT NULL, sequence TEXT NOT NULL, variant TEXT NOT NULL,"
         " simulated BIGINT NOT NULL, runs BIGINT NOT NULL, handsets BIGINT NOT NULL, first_pass BIGINT NOT NULL, final_passes BIGINT NOT NULL,"
         " retests BIGINT NOT NULL, failed BIGINT NOT NULL, PRIMARY KEY (" + key + ", station, sequence, variant, simulated));"
         "CREATE TABLE rollup_step_failures" + suffix + " (" + key +
         " TEXT NOT NULL, station TEXT NOT NULL, sequence TEXT NOT NULL,"
         " variant TEXT NOT NULL, simulated BIGINT NOT NULL, step BIGINT NOT NULL, text TEXT NOT NULL,"
         " failures BIGINT NOT NULL, PRIMARY KEY (" + key + ", station, sequence, variant, simulated, step, text));"
         "CREATE TABLE rollup_measurements" + suffix + " (" + key +
         " TEXT NOT NULL, station TEXT NOT NULL, sequence TEXT NOT NULL,"
         " variant TEXT NOT NULL, simulated BIGINT NOT NULL, name TEXT NOT NULL, low DOUBLE PRECISION NOT NULL,"
         " high DOUBLE PRECISION NOT NULL,"
         " unit TEXT, n BIGINT NOT NULL, centre DOUBLE PRECISION NOT NULL, sum_d DOUBLE PRECISION NOT NULL,"
         " sumsq_d DOUBLE PRECISION NOT NULL, min DOUBLE PRECISION NOT NULL, max DOUBLE PRECISION NOT NULL,"
         " below BIGINT NOT NULL, above BIGINT NOT NULL, fails BIGINT NOT NULL, marginals BIGINT NOT NULL,"
         " bin0 BIGINT NOT NULL, bin1 BIGINT NOT NULL, bin2 BIGINT NOT NULL, bin3 BIGINT NOT NULL, bin4 BIGINT NOT NULL,"
         " bin5 BIGINT NOT NULL, bin6 BIGINT NOT NULL, bin7 BIGINT NOT NULL, bin8 BIGINT NOT NULL, bin9 BIGINT NOT NULL,"
         " PRIMARY KEY (" + key + ", station, sequence, variant, simulated, name, low, high));"
         "CREATE INDEX rollup_measurements" + suffix + "_by_name ON rollup_measurements" + suffix + " (name, " + key + ")";
}

bool make_daily_rollups(SqlConnection& db, std::string* error) {
  if (!db.script(rollup_tables_sql(true))) {
    *error = db.error();
    return false;
  }
  for (const std::string& sql : days_from_hours()) {
    if (!db.script(sql)) {
      *error = db.error();
      return false;
    }
  }
  return true;
}

bool make_ended_runs(SqlConnection& db, std::string* error) {
  const bool server = std::string(db.dialect()) == "postgresql";
  const std::string table =
      "CREATE TABLE ended_runs (started_at TEXT NOT NULL, session_id TEXT NOT NULL, station TEXT NOT NULL,"
      " sequence TEXT NOT NULL, variant TEXT NOT NULL, simulated BIGINT NOT NULL, handset TEXT NOT NULL,"
      " attempt BIGINT NOT NULL, outcome TEXT, ended_at TEXT NOT NULL, failed_step BIGINT, failed_text TEXT,"
      " PRIMARY KEY (started_at, session_id))";
  // On SQLite the table is its key's b-tree: a period's rows are one range
  // of it, read without a second look-up.
  // The migration's statements run once, and are not kept prepared.
  if (!db.script(server ? table : table + " WITHOUT ROWID") ||
      !db.script(ended_run_statement("s.kind = 'run' AND s.ended_at IS NOT NULL"))) {
    *error = db.error();
    return false;
  }
  return true;
}

bool roll_up_session(SqlConnection& db, const SqlValue& id) {
  std::vector<SqlRow> marked;
  if (!db.run("UPDATE sessions SET rolled_up = 1 WHERE id = $1 AND kind = 'run' AND rolled_up = 0"
              " AND ended_at IS NOT NULL RETURNING id",
              {id}, &marked)) {
    return false;
  }
  if (marked.empty()) return true;
  for (const std::string& sql : statements("one")) {
    if (!db.run(sql, {id})) return false;
  }
  return true;
}

bool rebuild_rollups(SqlConnection& db, RollupTally* tally, std::string* error) {
  const bool server = std::string(db.dialect()) == "postgresql";
  // On SQLite the write lock first, waiting for the writers (a transaction
  // that read first could not take it after another program wrote).
  if (!(server ? db.begin() : db.begin_exclusive())) {
    *error = db.error();
    return false;
  }
  // The runs that ended and were never counted (ended before the roll-ups
  // were) are marked first; then the tables are held against the writers'
  // additions until they are whole again: a run ending meanwhile is added
  // after, being no part of what this counts.
  std::vector<SqlRow> rows;
  if (!db.run("UPDATE sessions SET rolled_up = 1 WHERE kind = 'run' AND rolled_up = 0 AND ended_at IS NOT NULL", {}) ||
      (server && !db.script("LOCK TABLE rollup_runs, rollup_step_failures, rollup_measurements, rollup_runs_daily,"
                            " rollup_step_failures_daily, rollup_measurements_daily, ended_runs IN EXCLUSIVE MODE")) ||
      !db.script("DELETE FROM rollup_runs; DELETE FROM rollup_step_failures; DELETE FROM rollup_measurements;"
                 " DELETE FROM rollup_runs_daily; DELETE FROM rollup_step_failures_daily;"
                 " DELETE FROM rollup_measurements_daily; DELETE FROM ended_runs")) {
    return db.abandon(error);
  }
  for (const std::string& sql : statements("all")) {
    if (!db.run(sql, {})) return db.abandon(error);
  }
  if (!db.run("SELECT COALESCE(SUM(runs), 0) FROM rollup_runs", {}, &rows) || rows.empty()) return db.abandon(error);
  tally->runs = rows[0][0].type == SqlValue::Integer ? rows[0][0].integer : std::stoll(rows[0][0].text);
  return db.commit_or_abandon(error);
}
