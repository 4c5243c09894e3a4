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
// Creates the directory that holds `path` (and its parents) when absent.
bool make_parent_directory(const std::string& path, std::string* error);
