// Where the archive lives: the default file, the spool beside it, and the
// choice made by --db, FT_DB and --no-db.
#pragma once

#include <string>

// $XDG_DATA_HOME/ft/results.db, or ~/.local/share/ft/results.db.
std::string default_archive_path();
// The spool that keeps records for a server: beside the default archive.
std::string default_spool_path();
// The archive to use: `option` (from --db) when given, else $FT_DB, else the
// default; "" when `disabled` (--no-db).
std::string chosen_archive(const std::string& option, bool disabled);
// Creates the directory that holds `path` (and its parents) when absent,
// each one its owner's alone (0700).
bool make_parent_directory(const std::string& path, std::string* error);
// Creates `path` empty, readable and writable by its owner alone (0600),
// when it is not there; a file already there is left as it is.
bool create_private_file(const std::string& path, std::string* error);
// Takes the group's and others' rights from `path` and from SQLite's
// journal files beside it (-wal, -shm), where they have any.
bool keep_private(const std::string& path, std::string* error);
