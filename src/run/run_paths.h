// Where a run puts each handset's report and log: a FILE or a DIR given on
// the command line, made into one path per device.
#pragma once

#include <string>
#include <vector>

// A report or log path that names a directory: it ends in '/' (made when
// absent) or is one.
bool names_directory(const std::string& path);
// "/dev/pts/5" -> "pts5", "/dev/ttyUSB0" -> "ttyUSB0".
std::string short_name(const std::string& device);
// The short names of `devices`, one each and no two alike: a name that an
// earlier device has taken gets "-2", "-3", ... ("c1/h" and "c1h" are
// "c1h" and "c1h-2").
std::vector<std::string> distinct_short_names(const std::vector<std::string>& devices);
std::string in_directory(const std::string& dir, const std::string& name);
// FILE with the short name before its extension ("run.log" -> "run-pts5.log"),
// or DIR/short.log.
std::string log_for(const std::string& log, const std::string& device);
// The same for a short name already chosen.
std::string log_named(const std::string& log, const std::string& name);
// DIR/short.json for a directory; a FILE as it is.
std::string report_for(const std::string& report, const std::string& device);
// Whether two device paths name one device: the same path once links are
// resolved, or the same device number (another node of it). A path that is
// not there names no device.
bool same_device(const std::string& a, const std::string& b);
// Makes the directory `path` when it is not one yet; false with the reason.
bool make_directory(const std::string& path, std::string* error);
