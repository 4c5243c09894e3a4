#include "archive_command.h"

#include <stdlib.h>


#include "archive_paths.h"
#include "history.h"

namespace {

std::string where(const ArchiveOptions& o) { return chosen_archive(o.db, o.no_db); }

// How long a PostgreSQL server may take to answer a connection (seconds),
// unless the environment says otherwise.
void bound_connect_time() { setenv("PGCONNECT_TIMEOUT", "3", 0); }

}  // namespace

bool archive_command_asked(const ArchiveOptions& o) { return o.history || o.restore; }

int run_archive_command(const ArchiveOptions& o, const std::function<void(const std::string&)>& out,
                        const std::function<void(const std::string&)>& err) {
  std::string at = where(o);
  if (at.empty()) {
    err("ft: --no-db: there is no archive to read\n");
    return 2;
  }
  bound_connect_time();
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
  if (!notice.empty() && notify) notify(notice);
  return std::make_unique<ArchiveRecorder>(std::move(store), info, std::move(notify));
}
