// The ft program's command line: one table of options that parses it,
// refuses an option the chosen mode does not take, prints --help, and
// rebuilds the command line of a run's child.
//
// How it works: each row of the table names an option, its argument, the
// modes that take it, its help text and how its value is read and written
// back. A word that does not start with "--" is one of the console's short
// forms (-1 .. -4, /1 .. /4, -bRATE, /bRATE: the leftmost of two competing
// ones wins, and one that ft does not know is skipped), or the path of the
// device to open, which must name a character device. An option that takes a
// value is given once (--device once for each handset of a run). The mode is
// chosen by the options given (--run, --check, --history or --restore, --list; else
// the console), and every other option given must be one that mode takes;
// the archive's commands and --list take no word beyond their own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "archive_command.h"

// The modes of the ft program; an option row takes a set of them.
enum OptionMode : unsigned {
  MODE_CONSOLE = 1u << 0,  // the operator's console
  MODE_RUN = 1u << 1,      // --run
  MODE_ARCHIVE = 1u << 2,  // --history, --restore
  MODE_LIST = 1u << 3,     // --list
  MODE_CHECK = 1u << 4,    // --check
};

// The unattended run's own options.
struct RunOptions {
  std::string sequence;  // --run SEQUENCE
  std::string report;    // --report FILE|DIR|PATTERN
  std::string junit;     // --junit FILE
  std::string limits;    // --limits FILE: instead of the sequence's limits line
  std::string variant;   // --variant NAME: the limits file's variant, instead of the IMEI's
};

struct Options {
  // The port and the rate (the console and a run).
  std::vector<std::string> devices;     // every --device PATH and DEVICE word, in order
  int simulate = 0;                     // --simulate [N]: how many simulated handsets; 0 for none
  // --simulate-options K:OPTIONS: the ft-sim options of the K-th simulated
  // handset of a run (from 1), as words.
  std::map<int, std::vector<std::string>> simulate_options;
  std::vector<std::string> short_args;  // the short forms as given (--rate RATE as -bRATE)
  // "PATH is not a character device (why)" for the first word that is no
  // option and names no character device; "" when there is none.
  std::string not_a_device;
  std::string log;                      // --log FILE|DIR
  // The console.
  bool reconnect = true;   // --no-reconnect
  int answer_timeout = 3;  // --answer-timeout SECONDS; 0: never told
  // The archive (--db, --no-db for every mode; its commands).
  ArchiveOptions archive;
  // The unattended run.
  RunOptions run;
  std::string check;  // --check SEQUENCE: the sequence read and checked, with the run's --limits and --variant
  bool list = false;
  bool help = false;
  bool version = false;

  // Found from the short forms once all is read.
  int port_number = 1;  // COM2
  long rate = 19200;
  bool auto_rate = false;
  OptionMode mode = MODE_CONSOLE;
};

// Reads the command line; false with the operator's message (to follow
// "ft: ") in *error when it is malformed or mixes what the mode does not take.
bool parse_options(int argc, char* argv[], Options* options, std::string* error);

// The text of --help.
std::string usage_text();

// The command line (without the program's name) that asks for `options`: a
// run's child is given the parent's options with its own device, report and
// log, rebuilt through the table.
std::vector<std::string> option_arguments(const Options& options);
