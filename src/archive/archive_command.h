// The archive's options of the ft program and what they do:
//
//   --db PATH|URI    the archive (else $FT_DB, else the default file)
//   --no-db          no archive
//   --history [HANDSET] [--json]   the handsets seen, or one handset's sessions
//   --restore KIND HANDSET FILE    the newest archived file of KIND to FILE
//   --prune          the frames older than the retention deleted (retention.h)
//   --rebuild-rollups  the roll-ups counted again from the raw rows (rollups.h)
//
// Program control reads them (its option table); the printing is its own
// (through the console), handed in as functions.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "recorder.h"

struct ArchiveOptions {
  std::string db;
  bool no_db = false;
  // --simulated: a run's or console's handset is a simulated one (its
  // records are marked so); --history and --restore take such records too.
  bool simulated = false;
  bool history = false;
  bool json = false;
  bool restore = false;
  bool prune = false;
  bool rebuild_rollups = false;
  std::string handset;
  std::string kind;
  std::string file;
};

// True when --history, --restore, --prune or --rebuild-rollups asks for a
// command instead of a session.
bool archive_command_asked(const ArchiveOptions& options);
// Runs it; returns the exit status.
int run_archive_command(const ArchiveOptions& options, const std::function<void(const std::string&)>& out,
                        const std::function<void(const std::string&)>& err);

// The recorder of this session when the archive is on (nullptr when off or
// when it cannot be opened: `error` then says why, and the session goes on
// without it, its records lost). What the operator should know of the
// store chosen (a spool that cannot be used) goes to `notify` first.
std::unique_ptr<ArchiveRecorder> start_archive(const ArchiveOptions& options, const SessionInfo& info,
                                               std::function<void(const std::string&)> notify, std::string* error);
