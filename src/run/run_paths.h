// Where a run puts each handset's report and log: a FILE or a DIR given on
// the command line, made into one path per device.
#pragma once

#include <string>

// A report or log path that names a directory: it ends in '/' (made when
// absent) or is one.
bool names_directory(const std::string& path);
// "/dev/pts/5" -> "pts5", "/dev/ttyUSB0" -> "ttyUSB0".
std::string short_name(const std::string& device);
std::string in_directory(const std::string& dir, const std::string& name);
// FILE with the short name before its extension ("run.log" -> "run-pts5.log"),
// or DIR/short.log.
std::string log_for(const std::string& log, const std::string& device);
// DIR/short.json for a directory; a FILE as it is.
std::string report_for(const std::string& report, const std::string& device);
// Makes the directory `path` when it is not one yet; false with the reason.
bool make_directory(const std::string& path, std::string* error);
