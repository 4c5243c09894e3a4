// Simulated handset: its command line.
#pragma once

#include <map>
#include <string>

#include "sim_link.h"
#include "sim_spread.h"

struct SimOptions {
  std::string link;  // --link PATH: a symlink to the slave while the simulator runs
  int fd = -1;       // --fd N: serve this already open pty master
  long rate = 19200;
  bool noise = true;
  std::string log;  // --log PATH: the traffic, one line per chunk
  std::map<COMMAND_T, ERROR_T> errors;
  std::map<COMMAND_T, ERROR_T> errors_once;  // --error-once: the first answer only
  SimFaults faults;
  SimFlood flood;  // --flood CMD=COUNT, --flood-gap MS
  std::string imei;    // --imei DIGITS: stored at power-on ("" keeps the store blank)
  std::string serial;  // --serial TEXT: in place of the factory serial number
  SimTexts texts;  // --dsp-version, --build-info, --radio-name
  SpreadOptions spread;  // --mean-shift, --drift, --handset-index
  bool help = false;
};

extern const char SIM_USAGE[];

// Reads the arguments after the program name; false with the reason in *error.
bool parse_sim_options(int argc, const char* const argv[], SimOptions* options, std::string* error);
