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

// Report names made from a pattern: a --report value with {name}s in its
// file name (reports/{imei}-{date}-{time}.json). The expansions are those of
// a sequence; in a name each stands for a part of one file name and no
// more: every byte of its value outside A-Z a-z 0-9 . _ + - becomes '_', and
// a leading '.' does too, so that no expansion (an IMEI or a serial number
// read from a handset is outside input) brings a '/' or a "..", and the
// report stays in the directory the pattern names. {imei} and {serial} that
// the run never read (no identify, a blank store, a run that ended first)
// are the device's short name, so that every handset's report is written.
bool is_report_pattern(const std::string& report);
// A pattern's check before the run: its {name}s are known and stand in its
// file name only, and with several handsets it holds a part of its own for
// each ({imei}, {serial} or {device}); false with the reason.
bool check_report_pattern(const std::string& pattern, bool several_handsets, std::string* error);
// The directory a pattern's reports go to ("." for none).
std::string pattern_directory(const std::string& pattern);
// The run's start as a report records it ("2026-12-24T19:40:00.123Z") as
// {date} and {time} take it: "2026-12-24" and "194000"; false when it is
// no such time.
bool run_start_parts(const std::string& start, std::string* date, std::string* time);
struct ReportNaming {
  std::string imei, serial;  // as the report's dut holds them; "" when not read
  std::string device;        // the device's short name (pts5)
  std::string start;         // the run's start, as a report records it
};
std::string report_named(const std::string& pattern, const ReportNaming& naming);
// `paths` with no two alike: one that an earlier path has taken gets "-2",
// "-3", ... before its extension (reports/x.json, reports/x-2.json).
std::vector<std::string> distinct_paths(const std::vector<std::string>& paths);
// Whether two device paths name one device: the same path once links are
// resolved, or the same device number (another node of it). A path that is
// not there names no device.
bool same_device(const std::string& a, const std::string& b);
// Makes the directory `path` when it is not one yet; false with the reason.
bool make_directory(const std::string& path, std::string* error);
