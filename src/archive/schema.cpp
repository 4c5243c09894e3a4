#include "schema.h"

#include <vector>

#include "partitions.h"
#include "rollups.h"

namespace {

// The roll-up tables (rollups.h); on PostgreSQL the large tables made
// partitioned by month, every row kept (partitions.h).
bool rollups_and_partitions(SqlConnection& db, std::string* error) {
  if (!db.script(rollup_tables_sql(false))) {
    *error = db.error();
    return false;
  }
  if (std::string(db.dialect()) != "postgresql") return true;
  return partition_tables(db, error);
}

struct Migration {
  int version;
  const char* sql;  // BLOB is PostgreSQL's BYTEA; "" for none
  // What a dialect does beyond the SQL (nullptr: nothing), after it.
  bool (*more)(SqlConnection& db, std::string* error) = nullptr;
};

const Migration kMigrations[] = {
    {1,
     "CREATE TABLE sessions ("
     " id TEXT PRIMARY KEY, kind TEXT NOT NULL, station TEXT NOT NULL, device TEXT NOT NULL,"
     " operator TEXT NOT NULL, ft_version TEXT NOT NULL, started_at TEXT NOT NULL, ended_at TEXT, outcome TEXT);"
     "CREATE TABLE handsets ("
     " session_id TEXT NOT NULL, handset BIGINT NOT NULL, imei TEXT, imei_key TEXT, serial TEXT,"
     " seen_at TEXT NOT NULL, PRIMARY KEY (session_id, handset));"
     "CREATE TABLE exchanges ("
     " session_id TEXT NOT NULL, seq BIGINT NOT NULL, handset BIGINT, at TEXT NOT NULL, what TEXT NOT NULL,"
     " command BIGINT, error BIGINT, bytes BLOB, text TEXT, PRIMARY KEY (session_id, seq));"
     "CREATE TABLE files ("
     " session_id TEXT NOT NULL, seq BIGINT NOT NULL, handset BIGINT, at TEXT NOT NULL, direction TEXT NOT NULL,"
     " kind TEXT NOT NULL, path TEXT NOT NULL, size BIGINT NOT NULL, sha256 TEXT NOT NULL, content BLOB NOT NULL,"
     " PRIMARY KEY (session_id, seq));"
     "CREATE TABLE measurements ("
     " session_id TEXT NOT NULL, seq BIGINT NOT NULL, handset BIGINT, at TEXT NOT NULL, name TEXT NOT NULL,"
     " value DOUBLE PRECISION, low DOUBLE PRECISION, high DOUBLE PRECISION, unit TEXT, outcome TEXT NOT NULL,"
     " PRIMARY KEY (session_id, seq))"},
    // The history and restore look handsets up by IMEI or serial number;
    // sessions keep the rate the line started at.
    {2,
     "CREATE INDEX handsets_by_imei ON handsets (imei_key);"
     "CREATE INDEX handsets_by_serial ON handsets (serial);"
     "CREATE INDEX files_by_kind ON files (kind, session_id, handset);"
     "ALTER TABLE sessions ADD COLUMN rate BIGINT"},
    // A row of a receiver error counts the errors of its kind that follow
    // it before anything else happens on the line: noise on the line makes
    // a row for each kind of error, not one for each byte. Rows written
    // before stand for one error each.
    {3,
     "ALTER TABLE exchanges ADD COLUMN count BIGINT NOT NULL DEFAULT 1;"
     "ALTER TABLE exchanges ADD COLUMN last_at TEXT"},
    // Runs as the line sees them: the sequence and limits a run played, its
    // steps as they begin and end (a station's progress can be read while
    // it runs), the values it bound, and where each measurement's limits
    // came from. Sessions of a simulated handset are marked, so that
    // training and demonstrations stay apart from production.
    {4,
     "ALTER TABLE sessions ADD COLUMN simulated BIGINT NOT NULL DEFAULT 0;"
     "CREATE TABLE runs ("
     " session_id TEXT PRIMARY KEY, handset BIGINT, sequence_path TEXT NOT NULL, sequence_sha256 TEXT NOT NULL,"
     " sequence_name TEXT, sequence_version TEXT, steps BIGINT NOT NULL, limits_path TEXT, limits_sha256 TEXT,"
     " limits_version TEXT, variant TEXT, fixture TEXT, attempt BIGINT NOT NULL DEFAULT 1, first_failed BIGINT,"
     " cleanup TEXT);"
     "CREATE TABLE steps ("
     " session_id TEXT NOT NULL, seq BIGINT NOT NULL, handset BIGINT, number BIGINT NOT NULL, file TEXT NOT NULL,"
     " line BIGINT NOT NULL, text TEXT NOT NULL, phase TEXT NOT NULL, group_name TEXT,"
     " attempt BIGINT NOT NULL DEFAULT 0, started_at TEXT NOT NULL, ended_at TEXT, outcome TEXT, reason TEXT,"
     " seconds DOUBLE PRECISION, PRIMARY KEY (session_id, seq));"
     "CREATE TABLE run_values ("
     " session_id TEXT NOT NULL, seq BIGINT NOT NULL, handset BIGINT, at TEXT NOT NULL, name TEXT NOT NULL,"
     " value TEXT NOT NULL, source TEXT NOT NULL, PRIMARY KEY (session_id, seq));"
     "ALTER TABLE measurements ADD COLUMN step_seq BIGINT;"
     "ALTER TABLE measurements ADD COLUMN marginal DOUBLE PRECISION;"
     "ALTER TABLE measurements ADD COLUMN limits_from TEXT;"
     "CREATE INDEX sessions_by_start ON sessions (started_at);"
     "CREATE INDEX measurements_by_name ON measurements (name, at)"},
    // The line view reads a period's runs and one measurement's values in a
    // period, tens of thousands of rows a page: indexes that hold every
    // column those reads take, so that each row is read from the index alone
    // and never looked up in its table.
    {5,
     "CREATE INDEX sessions_for_line ON sessions (kind, started_at, simulated, id, station, outcome, ended_at);"
     "CREATE INDEX measurements_for_line ON measurements"
     " (name, at, session_id, seq, value, low, high, unit, outcome)"},
    // Frames are kept for the archive's retention (the settings table, in
    // days; 0 keeps them for ever) and a session says when its frames were
    // pruned. The sessions whose frames are still kept are found by their
    // start. The roll-ups count the runs as they end (rolled_up: this
    // session is counted in them). On PostgreSQL the frames and the
    // measurements are partitioned by month.
    {6,
     "CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
     "INSERT INTO settings (name, value) VALUES ('retention', '90');"
     "ALTER TABLE sessions ADD COLUMN frames_pruned_at TEXT;"
     "ALTER TABLE sessions ADD COLUMN rolled_up BIGINT NOT NULL DEFAULT 0;"
     "CREATE INDEX sessions_frames_kept ON sessions (started_at) WHERE frames_pruned_at IS NULL",
     rollups_and_partitions},
    // The line's yields of a period read from one table of the runs that
    // ended, in time order (rollups.h), instead of a join of three for each
    // run; and the runs going on now found without a scan.
    {7, "CREATE INDEX sessions_running ON sessions (started_at) WHERE ended_at IS NULL", make_ended_runs},
    // The roll-ups by the day beside those by the hour, summed from them:
    // the line view over a month or a year reads a few rows a day. A
    // measurement's values of a period are each joined to their session by
    // an index that holds what the join asks of it (one look-up, not two).
    {8, "CREATE INDEX sessions_for_measurements ON sessions (id, kind, simulated, started_at, station)",
     make_daily_rollups},
};

std::string for_dialect(const SqlConnection& db, std::string sql) {
  if (std::string(db.dialect()) != "postgresql") return sql;
  for (std::size_t at = sql.find("BLOB"); at != std::string::npos; at = sql.find("BLOB", at)) sql.replace(at, 4, "BYTEA");
  return sql;
}

int read_version(SqlConnection& db) {
  std::vector<SqlRow> rows;
  if (!db.run("SELECT MAX(version) FROM schema_version", {}, &rows) || rows.empty() || rows[0].empty() ||
      rows[0][0].is_null()) {
    return 0;
  }
  return static_cast<int>(rows[0][0].integer);
}

}  // namespace

int schema_version(SqlConnection& db) {
  std::vector<SqlRow> rows;
  if (!db.run("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 'schema_version'", {}, &rows)) {
    // SQLite has no information_schema.
    rows.clear();
    if (!db.run("SELECT COUNT(*) FROM sqlite_master WHERE name = 'schema_version'", {}, &rows)) return 0;
  }
  if (rows.empty() || rows[0].empty() || rows[0][0].integer == 0) return 0;
  return read_version(db);
}

bool migrate_schema(SqlConnection& db, std::string* error, int target) {
  if (!db.begin_exclusive()) {
    *error = db.error();
    return false;
  }
  if (!db.script("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)")) return db.abandon(error);
  int version = read_version(db);
  if (version > kSchemaVersion) {
    *error = "the archive's schema version " + std::to_string(version) + " is newer than this program's (" +
             std::to_string(kSchemaVersion) + ")";
    db.rollback();
    return false;
  }
  // The versions there: a number passed over by an archive made before this
  // program had it (a later version applied first) is applied now.
  std::vector<SqlRow> applied;
  if (!db.run("SELECT version FROM schema_version", {}, &applied)) return db.abandon(error);
  auto has = [&applied](int v) {
    for (const SqlRow& r : applied) {
      if (r[0].integer == v) return true;
    }
    return false;
  };
  for (const Migration& m : kMigrations) {
    if (has(m.version) || m.version > target) continue;
    std::string why;
    if ((m.sql[0] != '\0' && !db.script(for_dialect(db, m.sql))) || (m.more != nullptr && !m.more(db, &why)) ||
        !db.run("INSERT INTO schema_version (version) VALUES ($1)", {SqlValue::of(std::int64_t{m.version})})) {
      *error = "schema version " + std::to_string(m.version) + ": " + (why.empty() ? db.error() : why);
      db.rollback();
      return false;
    }
  }
  return db.commit_or_abandon(error);
}
