#include "retention.h"

#include <time.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "partitions.h"
#include "record_util.h"

namespace {

constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kDay = 86400 * kSecond;
// Sessions looked at in one pass on SQLite.
constexpr std::int64_t kPruneSessions = 500;
// How often the upkeep looks for frames to prune, and makes partitions.
constexpr std::int64_t kPruneEvery = 3600 * kSecond;
constexpr std::int64_t kPartitionsEvery = 3600 * kSecond;
// One program prunes a server's archive at a time: the others pass.
constexpr char kPruneLock[] = "7316002";

bool postgresql(const SqlConnection& db) { return std::string(db.dialect()) == "postgresql"; }

bool failed(SqlConnection& db, std::string* error) {
  *error = db.error();
  return false;
}

// SQLite: the frames of the oldest sessions before `before`, at most
// kPruneFrames of them, each session marked once its last frame went.
bool prune_rows(SqlConnection& db, const std::string& before, const std::string& now, PruneTally* tally,
                std::string* error) {
  // The write lock first (waiting for a station's writer as it waits for
  // this): a transaction that read first could not take it after another
  // program wrote.
  if (!db.begin_exclusive()) return failed(db, error);
  std::vector<SqlRow> sessions;
  if (!db.run("SELECT id FROM sessions WHERE frames_pruned_at IS NULL AND started_at < $1 ORDER BY started_at LIMIT $2",
              {SqlValue::of(before), SqlValue::of(kPruneSessions)}, &sessions)) {
    return db.abandon(error);
  }
  std::int64_t budget = kPruneFrames;
  static const std::string kAny = "SELECT EXISTS (SELECT 1 FROM exchanges WHERE session_id = $1)";
  static const std::string kMark = "UPDATE sessions SET frames_pruned_at = $2 WHERE id = $1";
  for (const SqlRow& s : sessions) {
    std::vector<SqlRow> had, gone, left;
    if (!db.run(kAny, {s[0]}, &had) || had.empty()) return db.abandon(error);
    if (had[0][0].integer == 0) {
      // No frames to prune: marked apart ("") so that it is not looked at
      // again, and not said to be pruned.
      if (!db.run(kMark, {s[0], SqlValue::of("")})) return db.abandon(error);
      continue;
    }
    // The session's first `budget` frames by number: a range of its key,
    // up to the number of the last of them (all when it has fewer).
    if (!db.run("DELETE FROM exchanges WHERE session_id = $1 AND seq <= COALESCE((SELECT seq FROM exchanges"
                " WHERE session_id = $1 ORDER BY seq LIMIT 1 OFFSET $2), 9223372036854775807)",
                {s[0], SqlValue::of(budget - 1)}) ||
        !db.run("SELECT changes()", {}, &gone) || gone.empty() || !db.run(kAny, {s[0]}, &left) || left.empty()) {
      return db.abandon(error);
    }
    tally->frames += gone[0][0].integer;
    budget -= gone[0][0].integer;
    if (left[0][0].integer != 0) {
      // More of this session than the pass takes: the next goes on.
      tally->more = true;
      break;
    }
    if (!db.run(kMark, {s[0], SqlValue::of(now)})) return db.abandon(error);
    ++tally->sessions;
    if (budget <= 0) {
      tally->more = true;
      break;
    }
  }
  if (sessions.size() == static_cast<std::size_t>(kPruneSessions)) tally->more = true;
  return db.commit_or_abandon(error);
}

// PostgreSQL: the oldest month partition of the frames that lies wholly
// before `before`, its sessions marked first (in a transaction of their
// own: a detach cannot run in one).
bool prune_partition(SqlConnection& db, const std::string& before, const std::string& now, PruneTally* tally,
                     std::string* error) {
  std::vector<std::string> months;
  if (!partition_months(db, "exchanges", &months, error)) return false;
  std::vector<std::string> old;
  for (const std::string& m : months) {
    if (next_month(m) <= before.substr(0, 7)) old.push_back(m);
  }
  if (old.empty()) return true;
  std::vector<SqlRow> rows;
  const std::string name = "\"" + partition_name("exchanges", old.front()) + "\"";
  if (!db.run("WITH marked AS (UPDATE sessions SET frames_pruned_at = $1 WHERE frames_pruned_at IS NULL AND id IN"
              " (SELECT DISTINCT session_id FROM " + name + ") RETURNING 1) SELECT COUNT(*) FROM marked",
              {SqlValue::of(now)}, &rows)) {
    return failed(db, error);
  }
  if (!drop_partition(db, "exchanges", old.front(), error)) return false;
  tally->sessions += rows.empty() ? 0 : rows[0][0].integer;
  ++tally->partitions;
  tally->more = old.size() > 1;
  return true;
}

std::string stamp_before(std::int64_t now_ns, int days) { return log_time_stamp(now_ns - days * kDay); }

}  // namespace

std::int64_t realtime_now_ns() {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kSecond + now.tv_nsec;
}

int retention_days(SqlConnection& db) {
  std::vector<SqlRow> rows;
  if (!db.run("SELECT value FROM settings WHERE name = 'retention'", {}, &rows) || rows.empty() ||
      rows[0][0].type != SqlValue::Text) {
    return kDefaultRetentionDays;
  }
  const std::string& text = rows[0][0].text;
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return kDefaultRetentionDays;
  }
  return std::atoi(text.c_str());
}

bool set_retention_days(SqlConnection& db, int days, std::string* error) {
  if (!db.run("UPDATE settings SET value = $1 WHERE name = 'retention'", {SqlValue::of(std::to_string(days))})) {
    return failed(db, error);
  }
  return true;
}

bool prune_pass(SqlConnection& db, std::int64_t now_ns, PruneTally* tally, std::string* error) {
  tally->more = false;
  int days = retention_days(db);
  if (days == 0) return true;  // kept for ever
  // A retention longer than the time since 1970 has nothing before it.
  if (days >= now_ns / kDay) {
    tally->before = log_time_stamp(1);
    return true;
  }
  tally->before = stamp_before(now_ns, days);
  const std::string now = log_time_stamp(now_ns);
  if (!postgresql(db)) return prune_rows(db, tally->before, now, tally, error);
  std::vector<SqlRow> locked;
  if (!db.run(std::string("SELECT pg_try_advisory_lock(") + kPruneLock + ")", {}, &locked)) return failed(db, error);
  if (locked.empty() || locked[0][0].text != "t") return true;  // another program prunes
  bool done = prune_partition(db, tally->before, now, tally, error);
  db.script(std::string("SELECT pg_advisory_unlock(") + kPruneLock + ")");
  return done;
}

bool prune_all(SqlConnection& db, std::int64_t now_ns, PruneTally* tally, std::string* error) {
  // On SQLite the pages the deletes touch are kept in memory rather than
  // read and written again (a station's writer keeps its small cache for
  // its passes).
  if (!postgresql(db)) db.script("PRAGMA soft_heap_limit=268435456; PRAGMA cache_size=-131072");
  do {
    if (!prune_pass(db, now_ns, tally, error)) return false;
  } while (tally->more);
  return true;
}

std::chrono::milliseconds Upkeep::run(SqlConnection& db, std::int64_t now_ns) {
  std::string ignored;
  if (postgresql(db) && now_ns >= next_partitions_ns_) {
    const std::string month = month_of(now_ns);
    // Made or not, tried again an hour on.
    make_partitions(db, {month, next_month(month)}, &ignored);
    next_partitions_ns_ = now_ns + kPartitionsEvery;
  }
  if (now_ns >= next_prune_ns_) {
    PruneTally tally;
    bool done = prune_pass(db, now_ns, &tally, &ignored);
    next_prune_ns_ = done && tally.more ? now_ns : now_ns + kPruneEvery;
  }
  std::int64_t next = next_prune_ns_;
  if (postgresql(db) && next_partitions_ns_ < next) next = next_partitions_ns_;
  return std::chrono::milliseconds(next > now_ns ? (next - now_ns) / 1000000 : 0);
}
