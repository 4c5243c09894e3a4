#include "archive_command.h"

#include <stdlib.h>

#include <cstring>

#include "archive_paths.h"
#include "history.h"

namespace {

std::string where(const ArchiveOptions& o) { return chosen_archive(o.db, o.no_db); }

// How long a PostgreSQL server may take to answer a connection (seconds),
// unless the environment says otherwise.
void bound_connect_time() { setenv("PGCONNECT_TIMEOUT", "3", 0); }

}  // namespace

bool read_archive_option(int argc, char* argv[], int* i, ArchiveOptions* o, std::string* error) {
  const char* arg = argv[*i];
  auto value = [&](const char* name, std::string* into) {
    if (*i + 1 >= argc) {
      *error = std::string("option '") + name + "' needs a value";
      return;
    }
    *into = argv[++*i];
  };
  if (std::strcmp(arg, "--db") == 0) {
    value("--db", &o->db);
  } else if (std::strncmp(arg, "--db=", 5) == 0) {
    o->db = arg + 5;
  } else if (std::strcmp(arg, "--no-db") == 0) {
    o->no_db = true;
  } else if (std::strcmp(arg, "--json") == 0) {
    o->json = true;
  } else if (std::strcmp(arg, "--history") == 0) {
    o->history = true;
    if (*i + 1 < argc && argv[*i + 1][0] != '-') o->handset = argv[++*i];
  } else if (std::strcmp(arg, "--restore") == 0) {
    o->restore = true;
    if (*i + 3 >= argc) {
      *error = "option '--restore' needs KIND HANDSET FILE";
      return true;
    }
    o->kind = argv[++*i];
    o->handset = argv[++*i];
    o->file = argv[++*i];
    if (!is_file_kind(o->kind)) {
      *error = "unknown file kind '" + o->kind +
               "' (calibration, battery, mmi-small, mmi-large or mmi-downloadable)";
    }
  } else {
    return false;
  }
  return true;
}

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
  auto db = open_archive_reader(at, &error);
  if (!db) {
    err("ft: cannot open the archive " + error + "\n");
    return 1;
  }
  std::string text;
  if (o.restore) {
    if (!restore_file(*db, o.kind, o.handset, o.file, &text)) {
      err("ft: " + text + "\n");
      return 1;
    }
    out(text + "\n");
    return 0;
  }
  if (!history_report(*db, o.handset, o.json, &text, &error)) {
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
  auto store = open_result_store(at, default_spool_path(), error);
  if (!store) return nullptr;
  return std::make_unique<ArchiveRecorder>(std::move(store), info, std::move(notify));
}
