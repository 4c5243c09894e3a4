/*
 * Carries out the archive options of the ft program: one-shot commands that read or tend an
 * archive and end in an exit status, and the recorder that a session writes through. Both paths
 * first settle which archive is meant, then bound the connection time, then open it. Text and
 * errors leave through the functions handed in. Exit status 0 means done, 1 a failure, and 2 that
 * the options leave no archive to work on.
 */
#include "archive_command.h"

#include <stdlib.h>


#include "archive_paths.h"
#include "history.h"
#include "retention.h"
#include "rollups.h"

namespace {

// An empty result means the archive is switched off; both entry points test for it before they
// open anything.
std::string where(const ArchiveOptions& o) { return chosen_archive(o.db, o.no_db); }

// How long a PostgreSQL server may take to answer a connection (seconds),
// unless the environment says otherwise.
void bound_connect_time() { setenv("PGCONNECT_TIMEOUT", "3", 0); }

}  // namespace

bool archive_command_asked(const ArchiveOptions& o) { return o.history || o.restore || o.prune || o.rebuild_rollups; }

namespace {

// --prune and --rebuild-rollups: they write, so the archive is opened as a
// writer (made current first).
int run_upkeep_command(const ArchiveOptions& o, const std::string& at, const std::function<void(const std::string&)>& out,
                       const std::function<void(const std::string&)>& err) {
  std::string error;
  auto db = open_archive_reader(at, &error);
  if (!db) {
    err("ft: cannot open the archive " + error + "\n");
    return 1;
  }
  // The roll-ups come first and return, so with both options set no frames are pruned.
  if (o.rebuild_rollups) {
    RollupTally tally;
    if (!rebuild_rollups(*db, &tally, &error)) {
      err("ft: --rebuild-rollups: " + without_password(error, at) + "\n");
      return 1;
    }
    out("Counted " + std::to_string(tally.runs) + " run" + (tally.runs == 1 ? "" : "s") + " into the roll-ups\n");
    return 0;
  }
  int days = retention_days(*db);
  if (days == 0) {
    out("Frames are kept for ever (retention 0): nothing pruned\n");
    return 0;
  }
  PruneTally tally;
  if (!prune_all(*db, realtime_now_ns(), &tally, &error)) {
    err("ft: --prune: " + without_password(error, at) + "\n");
    return 1;
  }
  // The bracket opened here is closed only at the final out, so that the partition count can join
  // it: 30 days and 1 partition end in "(retention 30 days, 1 month partition dropped)".
  std::string text = "Pruned the frames of " + std::to_string(tally.sessions) + " session" +
                     (tally.sessions == 1 ? "" : "s") + " started before " + tally.before + " (retention " +
                     std::to_string(days) + " day" + (days == 1 ? "" : "s");
  if (is_postgresql_uri(at)) {
    text += ", " + std::to_string(tally.partitions) + " month partition" + (tally.partitions == 1 ? "" : "s") +
            " dropped";
  }
  out(text + ")\n");
  return 0;
}

}  // namespace

int run_archive_command(const ArchiveOptions& o, const std::function<void(const std::string&)>& out,
                        const std::function<void(const std::string&)>& err) {
  std::string at = where(o);
  if (at.empty()) {
    err("ft: --no-db: there is no archive to read\n");
    return 2;
  }
  // libpq reads PGCONNECT_TIMEOUT when it connects, so it has to be set before the archive is
  // opened.
  bound_connect_time();
  if (o.prune || o.rebuild_rollups) return run_upkeep_command(o, at, out, err);
  std::string error;
  auto db = open_archive_read_only(at, &error);
  if (!db) {
    err("ft: cannot open the archive " + error + "\n");
    return 1;
  }
  std::string text;
  if (o.restore) {
    if (!restore_file(*db, o.kind, o.handset, o.file, &text, o.simulated)) {
      err("ft: " + text + "\n");
      return 1;
    }
    out(text + "\n");
    return 0;
  }
  // Records of this station that a server has not had yet are not in what
  // it answers; the list says how many wait.
  std::int64_t spooled = is_postgresql_uri(at) ? spooled_records(default_spool_path()) : 0;
  if (!history_report(*db, o.handset, o.json, &text, &error, spooled, default_spool_path(), o.simulated)) {
    err("ft: " + error + "\n");
    return 1;
  }
  out(text);
  return 0;
}

std::unique_ptr<ArchiveRecorder> start_archive(const ArchiveOptions& o, const SessionInfo& info,
                                               std::function<void(const std::string&)> notify, std::string* error) {
  std::string at = where(o);
  if (at.empty()) return nullptr;
  bound_connect_time();
  std::string notice;
  auto store = open_result_store(at, default_spool_path(), error, &notice);
  if (!store) return nullptr;
  // The notice is given before notify is moved into the recorder; after the move there may be
  // nothing left here to call.
  if (!notice.empty() && notify) notify(notice);
  return std::make_unique<ArchiveRecorder>(std::move(store), info, std::move(notify));
}
