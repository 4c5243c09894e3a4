// A run on many handsets at once: one child `ft --run` per device, each
// with its own port, lock, log, report and archive record.
//
// How it works: each child is this very program, given the parent's options
// (rebuilt through the option table) with its own device, report and log;
// its standard output is a pipe to the parent. The parent reads the step
// lines as they come, shows a progress line and each failure with the device
// it happened on, passes each interrupt on to the children (the first ends
// their main steps, a second their cleanups), then reads their
// reports, writes the JUnit file and prints the summary table.
#pragma once

#include <string>
#include <vector>

struct Options;
struct RunSetup;

// Runs the sequence on every one of `devices` (those from `simulated_from`
// on are simulated handsets); returns the worst status.
int run_many(const RunSetup& setup, const Options& options, const std::vector<std::string>& devices,
             std::size_t simulated_from);
