// One handset's unattended run: the sequence played through the console
// layer as an operator would, every answer checked, the record kept.
//
// How it works: the engine is the console (RunConsole) and an event listener.
// A key step hands its keys to the menus one by one (process_keypress), then
// serves the line until every frame the keys sent has been answered or the
// step's time-out has passed; every wait is one poll() with a time-out. The
// answers are decoded by the downlink handler as on the operator's screen, and
// the block is kept as the step's decoded answer (and noted in the log). The
// checking steps look at the last answer, the last save, or the block text.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "sequence.h"

struct RunSetup {
  std::string sequence_path;
  std::string sequence_sha256;
  Sequence sequence;
  std::string device;   // the path to open; "" for COM<port_number + 1>
  int port_number = 1;
  long rate = 19200;
  std::string log_path;  // "" for none
  // Told each measurement as a measure step takes it (the archive keeps it).
  std::function<void(const std::string& name, double value, double low, double high, const std::string& unit,
                     const std::string& outcome)>
      measured;
};

// Exit statuses of a run.
constexpr int RUN_PASSED = 0;
constexpr int RUN_FAILED = 1;
constexpr int RUN_USAGE = 2;
constexpr int RUN_DEVICE = 3;
constexpr int RUN_INTERRUPTED = 130;

// Runs the sequence on one handset, printing one line per step on standard
// output, and returns the exit status; *report receives the record.
int run_handset(const RunSetup& setup, nlohmann::json* report);

// Ends the run in progress at its next wait (from a signal handler).
void run_interrupt();
bool run_interrupted();
