#include "rollups.h"

#include <vector>

namespace {

constexpr int kBins = 10;

// The key every roll-up row has, from sessions s and runs r.
const char kKey[] =
    "substr(s.started_at, 1, 13), s.station, COALESCE(r.sequence_name, r.sequence_path), COALESCE(r.variant, ''),"
    " s.simulated";
const char kKeyColumns[] = "hour, station, sequence, variant, simulated";
constexpr std::size_t kKeySize = 5;

// One roll-up's statement: its rows for the runs that `filter` picks (a
// condition on s), added to the rows already there.
struct Rollup {
  const char* table;
  std::string columns;  // after the key's
  std::string values;   // the SELECT's, after the key's
  std::string from;     // what is joined to sessions s and runs r
  std::string where;    // more conditions
  std::string extra_key;
  std::string update;   // the SET of ON CONFLICT
};

std::string added(const std::string& table, const std::vector<std::string>& columns) {
  std::string set;
  for (const std::string& c : columns) {
    if (!set.empty()) set += ", ";
    set += c + " = " + table + "." + c + " + excluded." + c;
  }
  return set;
}

std::vector<Rollup> rollups() {
  std::vector<Rollup> out;
  out.push_back({"rollup_runs", "runs, handsets, first_pass, final_passes, retests, failed",
                 "COUNT(*), SUM(CASE WHEN r.attempt = 1 THEN 1 ELSE 0 END),"
                 " SUM(CASE WHEN r.attempt = 1 AND s.outcome = 'passed' THEN 1 ELSE 0 END),"
                 " SUM(CASE WHEN s.outcome = 'passed' THEN 1 ELSE 0 END), SUM(CASE WHEN r.attempt > 1 THEN 1 ELSE 0 END),"
                 " SUM(CASE WHEN s.outcome = 'passed' THEN 0 ELSE 1 END)",
                 "", "", "",
                 added("rollup_runs", {"runs", "handsets", "first_pass", "final_passes", "retests", "failed"})});
  out.push_back({"rollup_step_failures", "step, text, failures", "st.number, st.text, COUNT(*)",
                 " JOIN steps st ON st.session_id = s.id AND st.seq = r.first_failed", "", ", step, text",
                 added("rollup_step_failures", {"failures"})});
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
  const char* t = "rollup_measurements";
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
                     ".max THEN excluded.max ELSE " + t + ".max END"});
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
  for (const Rollup& r : rollups()) {
    std::size_t groups = kKeySize + (r.extra_key.empty() ? 0 : (r.extra_key == ", step, text" ? 2 : 3));
    std::string group = "1";
    for (std::size_t i = 2; i <= groups; ++i) group += ", " + std::to_string(i);
    made.push_back(std::string("INSERT INTO ") + r.table + " (" + kKeyColumns + ", " + r.columns + ") SELECT " + kKey +
                   ", " + r.values + " FROM sessions s JOIN runs r ON r.session_id = s.id" + r.from + " WHERE " +
                   condition + r.where + " GROUP BY " + group + " ON CONFLICT (" + kKeyColumns + r.extra_key +
                   ") DO UPDATE SET " + r.update);
  }
  return made;
}

}  // namespace

const char kRollupTables[] =
    "CREATE TABLE rollup_runs (hour TEXT NOT NULL, station TEXT NOT NULL, sequence TEXT NOT NULL, variant TEXT NOT NULL,"
    " simulated BIGINT NOT NULL, runs BIGINT NOT NULL, handsets BIGINT NOT NULL, first_pass BIGINT NOT NULL, final_passes BIGINT NOT NULL,"
    " retests BIGINT NOT NULL, failed BIGINT NOT NULL, PRIMARY KEY (hour, station, sequence, variant, simulated));"
    "CREATE TABLE rollup_step_failures (hour TEXT NOT NULL, station TEXT NOT NULL, sequence TEXT NOT NULL,"
    " variant TEXT NOT NULL, simulated BIGINT NOT NULL, step BIGINT NOT NULL, text TEXT NOT NULL,"
    " failures BIGINT NOT NULL, PRIMARY KEY (hour, station, sequence, variant, simulated, step, text));"
    "CREATE TABLE rollup_measurements (hour TEXT NOT NULL, station TEXT NOT NULL, sequence TEXT NOT NULL,"
    " variant TEXT NOT NULL, simulated BIGINT NOT NULL, name TEXT NOT NULL, low DOUBLE PRECISION NOT NULL,"
    " high DOUBLE PRECISION NOT NULL,"
    " unit TEXT, n BIGINT NOT NULL, centre DOUBLE PRECISION NOT NULL, sum_d DOUBLE PRECISION NOT NULL,"
    " sumsq_d DOUBLE PRECISION NOT NULL, min DOUBLE PRECISION NOT NULL, max DOUBLE PRECISION NOT NULL,"
    " below BIGINT NOT NULL, above BIGINT NOT NULL, fails BIGINT NOT NULL, marginals BIGINT NOT NULL,"
    " bin0 BIGINT NOT NULL, bin1 BIGINT NOT NULL, bin2 BIGINT NOT NULL, bin3 BIGINT NOT NULL, bin4 BIGINT NOT NULL,"
    " bin5 BIGINT NOT NULL, bin6 BIGINT NOT NULL, bin7 BIGINT NOT NULL, bin8 BIGINT NOT NULL, bin9 BIGINT NOT NULL,"
    " PRIMARY KEY (hour, station, sequence, variant, simulated, name, low, high));"
    "CREATE INDEX rollup_measurements_by_name ON rollup_measurements (name, hour)";

bool make_ended_runs(SqlConnection& db, std::string* error) {
  const bool server = std::string(db.dialect()) == "postgresql";
  const std::string table =
      "CREATE TABLE ended_runs (started_at TEXT NOT NULL, session_id TEXT NOT NULL, station TEXT NOT NULL,"
      " sequence TEXT NOT NULL, variant TEXT NOT NULL, simulated BIGINT NOT NULL, handset TEXT NOT NULL,"
      " attempt BIGINT NOT NULL, outcome TEXT, ended_at TEXT NOT NULL, failed_step BIGINT, failed_text TEXT,"
      " PRIMARY KEY (started_at, session_id))";
  // On SQLite the table is its key's b-tree: a period's rows are one range
  // of it, read without a second look-up.
  if (!db.script(server ? table : table + " WITHOUT ROWID") ||
      !db.run(ended_run_statement("s.kind = 'run' AND s.ended_at IS NOT NULL"), {})) {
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
      (server && !db.script("LOCK TABLE rollup_runs, rollup_step_failures, rollup_measurements, ended_runs"
                            " IN EXCLUSIVE MODE")) ||
      !db.script("DELETE FROM rollup_runs; DELETE FROM rollup_step_failures; DELETE FROM rollup_measurements;"
                 " DELETE FROM ended_runs")) {
    return db.abandon(error);
  }
  for (const std::string& sql : statements("all")) {
    if (!db.run(sql, {})) return db.abandon(error);
  }
  if (!db.run("SELECT COALESCE(SUM(runs), 0) FROM rollup_runs", {}, &rows) || rows.empty()) return db.abandon(error);
  tally->runs = rows[0][0].type == SqlValue::Integer ? rows[0][0].integer : std::stoll(rows[0][0].text);
  return db.commit_or_abandon(error);
}
