/*
 * Turns the command line into an Options, and the device and run settings of an Options back into
 * arguments, from one table of rows that also yields the help text. Parsing goes through the words
 * from left to right: a long option is looked up in the table, its values are taken and its row
 * stores them, while other words are collected as devices or short forms. The port, the rate and
 * the mode are derived after the last word, because options may stand in any order. The checks on
 * combinations follow, and the first that fails leaves its reason in *error.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "answer_wait.h"
#include "console.h"
#include "device_options.h"
#include "history.h"
#include "parse.h"
#include "simulate.h"

namespace {

// These masks say in which modes a row is allowed; parse_options tests them against the one mode
// chosen, so a row needs the bit of each mode that is to accept it.
constexpr unsigned kDevice = MODE_CONSOLE | MODE_RUN | MODE_STATION;  // the port and the rate
constexpr unsigned kRuns = MODE_RUN | MODE_STATION;                   // a run, and each of a station's
constexpr unsigned kEvery = MODE_CONSOLE | MODE_RUN | MODE_STATION | MODE_ARCHIVE | MODE_LIST | MODE_CHECK;

// How a row's option takes its value.
enum class Takes {
  Nothing,    // --flag
  Value,      // --name VALUE or --name=VALUE
  Count,      // --simulate [N]: a count may follow
  Word,       // --history [HANDSET]: a word not starting with '-' may follow
  Three,      // --restore KIND HANDSET FILE
  ShortForm,  // a word of the console's short forms, or DEVICE (shown in --help only)
};

// One option: how it is found, shown, read and written back. The rows use lambdas without
// captures, which convert to the two plain function pointers, so all state lives in the Options
// passed in. Since option_arguments calls write on each row, a write must add nothing when its
// option still has its default.
struct Row {
  const char* name;      // as typed; for a short form, as shown
  const char* argument;  // shown after the name in --help; nullptr for none
  Takes takes;
  unsigned modes;
  const char* section;  // the heading of --help it stands under
  const char* help;     // its lines, each after the first at the help column
  // Reads the value(s); false with the reason in *error.
  bool (*read)(Options& o, const std::vector<std::string>& values, std::string* error);
  // Adds the option to a command line when `o` has it.
  void (*write)(const Options& o, std::vector<std::string>& args);
};

const char kPortSection[] = "The port and the rate (the console, --run and --station):";
const char kConsoleSection[] = "The console:";
const char kRunSection[] = "The unattended run (see ft(1), RUN MODE, for the sequence format):";
const char kCheckSection[] = "The sequence checker (see ft(1), CHECK):";
const char kStationSection[] = "The station (see ft(1), STATION MODE):";
const char kArchiveSection[] = "The results archive:";
const char kOtherSection[] = "Other:";

// Stands in rows of the short forms, which find_row passes over, so that the pointer is never
// null.
bool no_read(Options&, const std::vector<std::string>&, std::string*) { return true; }
// For rows that option_arguments leaves out: short forms, which it copies as a whole, and options
// such as --check, --station and --history, which are not handed on.
void no_write(const Options&, std::vector<std::string>&) {}

// An empty string stands for an option that was not given, so the rows can call this without a
// test of their own. Name and value become two separate arguments, which lets a value hold spaces
// or start with a dash.
void write_value(std::vector<std::string>& args, const char* name, const std::string& value) {
  if (value.empty()) return;
  args.push_back(name);
  args.push_back(value);
}

// The value of a Value row, not empty.
bool needs(const std::string& value, const char* name, const char* what, std::string* error) {
  // The value is empty when the option is the last word or is typed as "--log="; both end here
  // with the same message.
  if (!value.empty()) return true;
  *error = std::string("option '") + name + "' needs " + what;
  return false;
}

// Stricter than strtol, which would accept leading blanks and a sign and stop quietly at the first
// other character: "12x", "+5" and " 7" are all refused here.
bool is_count(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// A word that --simulate takes as its count: it starts with a digit, or
// with a sign and a digit; whether it is one is then for simulate_count.
bool looks_like_count(const char* text) {
  // A signed number counts too, so in "--simulate -2" the -2 is taken as the count and refused by
  // simulate_count, and is not read as a serial port.
  if (*text == '-' || *text == '+') ++text;
  return *text >= '0' && *text <= '9';
}

// The count after --simulate, 1 .. 256; 0 for any other.
int simulate_count(const char* text) {
  if (!is_count(text)) return 0;
  // strtol sets errno on overflow but does not clear it on success, so an error left from an
  // earlier call would otherwise refuse a good count.
  errno = 0;
  long n = std::strtol(text, nullptr, 10);
  return errno == 0 && n >= 1 && n <= 256 ? static_cast<int>(n) : 0;
}

// A whole number of `low` to `high` written in decimal digits; -1 for any other.
long whole_count(const std::string& text, long low, long high) {
  // Nine digits at most stay below 1,000,000,000, which fits in a long, so no overflow test is
  // needed after strtol. The callers pass a low bound of 0 or more, which keeps -1 free to mean a
  // refused value.
  if (text.empty() || text.size() > 9 || !is_count(text.c_str())) return -1;
  long n = std::strtol(text.c_str(), nullptr, 10);
  return n >= low && n <= high ? n : -1;
}

// K:OPTIONS of --simulate-options: K a handset's number (1 .. 256), OPTIONS
// ft-sim's, each given once for a handset.
bool read_simulate_options(Options& o, const std::string& value, std::string* error) {
  const char kName[] = "option '--simulate-options'";
  std::size_t colon = value.find(':');
  // Without a colon the handset becomes 0, the same value simulate_count gives for a bad number,
  // and the test below then stops before it uses colon + 1. For "2:--error 06=0D" the handset is 2
  // and the rest goes to simulator_options.
  int handset = colon == std::string::npos ? 0 : simulate_count(value.substr(0, colon).c_str());
  if (handset == 0 || value.find_first_not_of(" \t\n\v\f\r", colon + 1) == std::string::npos) {
    *error = std::string(kName) + " needs K:OPTIONS, K a simulated handset from 1 (2:--error 06=0D)";
    return false;
  }
  std::vector<std::string> words;
  std::string why;
  if (!simulator_options(value.substr(colon + 1), &words, &why)) {
    *error = std::string(kName) + " for handset " + std::to_string(handset) + ": " + con_shown(why);
    return false;
  }
  // emplace leaves an existing entry alone and reports it in second, so the first options given
  // for a handset are not overwritten. The key is the number, so "2:" and "02:" name the same
  // handset.
  if (!o.simulate_options.emplace(handset, words).second) {
    *error = std::string(kName) + " is given twice for handset " + std::to_string(handset);
    return false;
  }
  return true;
}

// The order of the rows is the order of the help text and of the arguments that option_arguments
// builds. Rows of one section have to stay together, because usage_text prints a heading each time
// the section changes.
const Row kRows[] = {
    {"-1 .. -4, /1 .. /4", nullptr, Takes::ShortForm, kDevice, kPortSection,
     "serial port COM1 .. COM4 (/dev/ttyS0 .. /dev/ttyS3), default COM2", no_read, no_write},
    {"-bRATE, /bRATE", nullptr, Takes::ShortForm, kDevice, kPortSection,
     "starting rate: 19200 (default), 38400, 57600 or 115200", no_read, no_write},
    {"-bauto, --rate auto", nullptr, Takes::ShortForm, kDevice, kPortSection,
     "find the handset's rate: ask at each rate, start at the first that answers", no_read, no_write},
    {"--rate", "RATE", Takes::Value, kDevice, kPortSection, "the same as -bRATE",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       // The value is checked before it is stored, as an empty one would leave a bare "-b" among
       // the short forms.
       if (!needs(v[0], "--rate", "a rate or 'auto'", e)) return false;
       // Stored as a short form, so "--rate 38400" becomes "-b38400" and takes its place among the
       // other rate words in the order typed. "--rate auto" becomes "-bauto", which
       // asks_for_auto_rate looks for.
       o.short_args.push_back("-b" + v[0]);
       return true;
     },
     no_write},  // rebuilt with the short forms
    {"--device", "PATH", Takes::Value, kDevice, kPortSection,
     "open PATH instead (a USB adapter such as /dev/ttyUSB0, a pty);\n"
     "with --run it may be given more than once: the sequence runs on each at once",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       if (!needs(v[0], "--device", "a path", e)) return false;
       // The path is taken as typed, without the character device test that a bare DEVICE word
       // goes through in parse_options.
       o.devices.push_back(v[0]);
       return true;
     },
     [](const Options& o, std::vector<std::string>& args) {
       for (const std::string& d : o.devices) write_value(args, "--device", d);
     }},
    {"DEVICE", nullptr, Takes::ShortForm, kDevice, kPortSection,
     "the same as --device DEVICE: a word that is no option names a character device", no_read, no_write},
    {"--simulate", "[N]", Takes::Count, kDevice, kPortSection,
     "run against the built-in simulated handset; with --run, N simulated handsets,\n"
     "each with its own IMEI and serial number",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       // No count means one handset. A count that simulate_count refuses gives 0, which the next
       // line turns into the error.
       o.simulate = v.empty() ? 1 : simulate_count(v[0].c_str());
       if (o.simulate >= 1) return true;
       *e = "option '--simulate' takes a count of 1 to 256";
       return false;
     },
     [](const Options& o, std::vector<std::string>& args) {
       if (o.simulate == 0) return;
       args.push_back("--simulate");
       // One handset is written as the bare option, which reads back as 1; three become
       // "--simulate 3".
       if (o.simulate > 1) args.push_back(std::to_string(o.simulate));
     }},
    {"--log", "FILE", Takes::Value, kDevice, kPortSection,
     "append a record of the session to FILE (see ft(1)); with --run, FILE or DIR",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       o.log = v[0];
       return needs(v[0], "--log", "a file", e);
     },
     [](const Options& o, std::vector<std::string>& args) { write_value(args, "--log", o.log); }},
    {"--no-reconnect", nullptr, Takes::Nothing, MODE_CONSOLE, kConsoleSection,
     "end (status 1) when the device goes away, instead of waiting for it",
     [](Options& o, const std::vector<std::string>&, std::string*) {
       o.reconnect = false;
       return true;
     },
     [](const Options& o, std::vector<std::string>& args) {
       if (!o.reconnect) args.push_back("--no-reconnect");
     }},
    {"--answer-timeout", "SECONDS", Takes::Value, MODE_CONSOLE, kConsoleSection,
     "say so when a command has no answer after SECONDS (default 3, 0 = never)",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       if (read_answer_timeout(v[0].c_str(), &o.answer_timeout)) return true;
       *e = "option '--answer-timeout' needs a whole number of seconds, 0 (never) to 86400 (one day)";
       return false;
     },
     [](const Options& o, std::vector<std::string>& args) {
       // The 3 repeats the default named in the help line above; the two have to change together
       // with the default in Options, or a changed timeout would be dropped here.
       if (o.answer_timeout != 3) write_value(args, "--answer-timeout", std::to_string(o.answer_timeout));
     }},
    {"--run", "SEQUENCE", Takes::Value, MODE_RUN, kRunSection,
     "play SEQUENCE (its steps: ft(1) RUN MODE), check every answer;\n"
     "exit status: 0 all passed, 1 a step failed, 2 usage or sequence error,\n"
     "3 device fault, 4 a record not kept whole, 130 interrupted",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       // A sequence that is not empty is what choose_mode takes as the sign of --run, so an empty
       // one has to be refused here; otherwise the line would be treated as one for the console.
       o.run.sequence = v[0];
       return needs(v[0], "--run", "a file", e);
     },
     [](const Options& o, std::vector<std::string>& args) { write_value(args, "--run", o.run.sequence); }},
    {"--simulate-options", "K:OPTIONS", Takes::Value, kRuns, kRunSection,
     "ft-sim's OPTIONS for the K-th of the --simulate N handsets alone\n"
     "(a fault for one of many; given once for each K)",
     [](Options& o, const std::vector<std::string>& v, std::string* e) { return read_simulate_options(o, v[0], e); },
     [](const Options& o, std::vector<std::string>& args) {
       // Each handset's words are joined again into one value: for handset 2, the words "--error"
       // and "06=0D" give "2:--error 06=0D". The colon at the end of the value so far tells that
       // no word has been added and no blank is needed.
       for (const auto& [handset, words] : o.simulate_options) {
         std::string value = std::to_string(handset) + ":";
         for (const std::string& word : words) value += (value.back() == ':' ? "" : " ") + word;
         write_value(args, "--simulate-options", value);
       }
     }},
    {"--report", "FILE|DIR|PATTERN", Takes::Value, kRuns, kRunSection,
     "JSON record of the run (a directory: one file per handset;\n"
     "a pattern names each: reports/{imei}-{date}-{time}.json)",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       o.run.report = v[0];
       return needs(v[0], "--report", "a file", e);
     },
     [](const Options& o, std::vector<std::string>& args) { write_value(args, "--report", o.run.report); }},
    {"--junit", "FILE", Takes::Value, kRuns, kRunSection, "JUnit XML, one test suite per handset",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       o.run.junit = v[0];
       return needs(v[0], "--junit", "a file", e);
     },
     [](const Options& o, std::vector<std::string>& args) { write_value(args, "--junit", o.run.junit); }},
    {"--limits", "FILE", Takes::Value, kRuns | MODE_CHECK, kRunSection,
     "the measurements' limits per handset variant (TOML), instead of\n"
     "the sequence's limits line",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       o.run.limits = v[0];
       return needs(v[0], "--limits", "a file", e);
     },
     [](const Options& o, std::vector<std::string>& args) { write_value(args, "--limits", o.run.limits); }},
    {"--variant", "NAME", Takes::Value, kRuns | MODE_CHECK, kRunSection,
     "take the limits file's variant NAME, instead of the one of the IMEI",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       o.run.variant = v[0];
       return needs(v[0], "--variant", "a name", e);
     },
     [](const Options& o, std::vector<std::string>& args) { write_value(args, "--variant", o.run.variant); }},
    {"--answers", "FILE", Takes::Value, MODE_RUN, kRunSection,
     "the operator's answers to prompt and scan steps, one a line, in order\n"
     "(a prompt: pass or fail; a scan: the line scanned); without it a run\n"
     "that is not on a terminal fails those steps at once",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       o.run.answers = v[0];
       return needs(v[0], "--answers", "a file", e);
     },
     [](const Options& o, std::vector<std::string>& args) { write_value(args, "--answers", o.run.answers); }},
    {"--attempt", "N", Takes::Value, MODE_RUN, kRunSection,
     "record the run as attempt N on its handset (2 and on: a retest)",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       // whole_count gives -1 for anything outside 1 to 1000, so testing for a positive number is
       // enough.
       o.run.attempt = whole_count(v[0], 1, 1000);
       if (o.run.attempt > 0) return true;
       *e = "option '--attempt' takes a number of 1 to 1000";
       return false;
     },
     [](const Options& o, std::vector<std::string>& args) {
       if (o.run.attempt != 1) write_value(args, "--attempt", std::to_string(o.run.attempt));
     }},
    {"--status-fd", "N", Takes::Value, MODE_RUN, kRunSection,
     "write the run's progress as JSON lines to descriptor N (for a station)",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       // Descriptors 0 to 2 are standard input, output and error, so the range starts at 3 to keep
       // the progress lines apart from them.
       o.run.status_fd = static_cast<int>(whole_count(v[0], 3, 1023));
       if (o.run.status_fd > 0) return true;
       *e = "option '--status-fd' takes a descriptor of 3 to 1023";
       return false;
     },
     [](const Options& o, std::vector<std::string>& args) {
       if (o.run.status_fd >= 0) write_value(args, "--status-fd", std::to_string(o.run.status_fd));
     }},
    {"--check", "SEQUENCE", Takes::Value, MODE_CHECK, kCheckSection,
     "read SEQUENCE, its includes and its limits (--limits, --variant as for\n"
     "--run) without a device; list each step, what each key leads to, the\n"
     "prompts each type line answers, each measurement's limits; then the\n"
     "errors and warnings; exit status: 0 clean, 1 warnings only, 2 errors",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       // As with --run, a text that is not empty selects the mode, here the checker.
       o.check = v[0];
       return needs(v[0], "--check", "a file", e);
     },
     no_write},
    {"--station", "SEQUENCE", Takes::Value, MODE_STATION, kStationSection,
     "the fixture's own screen: wait for a handset in each position, run\n"
     "SEQUENCE on it, show the verdict until it is taken away, again",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       o.station.sequence = v[0];
       return needs(v[0], "--station", "a file", e);
     },
     no_write},
    {"--fixture", "NAME", Takes::Value, kRuns, kStationSection,
     "the fixture's name, shown and recorded with each run",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       o.run.fixture = v[0];
       return needs(v[0], "--fixture", "a name", e);
     },
     [](const Options& o, std::vector<std::string>& args) { write_value(args, "--fixture", o.run.fixture); }},
    {"--retests", "N", Takes::Value, MODE_STATION, kStationSection,
     "a handset that failed and is placed again runs again, up to N times;\n"
     "after the last failure its verdict is REJECT (default 0)",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       o.station.retests = static_cast<int>(whole_count(v[0], 0, 100));
       // 0 is a valid answer here, no retests, so the test is for a negative number, unlike that
       // of --attempt.
       if (o.station.retests >= 0) return true;
       *e = "option '--retests' takes a number of 0 to 100";
       return false;
     },
     no_write},
    {"--db", "PATH|URI", Takes::Value, MODE_CONSOLE | kRuns | MODE_ARCHIVE, kArchiveSection,
     "archive to the SQLite file PATH or the postgresql:// server URI\n"
     "(default $FT_DB, else $XDG_DATA_HOME/ft/results.db)",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       o.archive.db = v[0];
       return needs(v[0], "--db", "a value", e);
     },
     [](const Options& o, std::vector<std::string>& args) { write_value(args, "--db", o.archive.db); }},
    {"--no-db", nullptr, Takes::Nothing, MODE_CONSOLE | kRuns | MODE_ARCHIVE, kArchiveSection,
     "keep no archive",
     [](Options& o, const std::vector<std::string>&, std::string*) {
       o.archive.no_db = true;
       return true;
     },
     [](const Options& o, std::vector<std::string>& args) {
       if (o.archive.no_db) args.push_back("--no-db");
     }},
    {"--simulated", nullptr, Takes::Nothing, MODE_CONSOLE | kRuns | MODE_ARCHIVE, kArchiveSection,
     "the handset is a simulated one: its records are marked so (--simulate\n"
     "marks its own); with --history or --restore, take simulated handsets too",
     [](Options& o, const std::vector<std::string>&, std::string*) {
       o.archive.simulated = true;
       return true;
     },
     [](const Options& o, std::vector<std::string>& args) {
       if (o.archive.simulated) args.push_back("--simulated");
     }},
    {"--history", "[HANDSET]", Takes::Word, MODE_ARCHIVE, kArchiveSection,
     "the handsets archived, or one handset's sessions and runs (IMEI or serial)",
     [](Options& o, const std::vector<std::string>& v, std::string*) {
       o.archive.history = true;
       // Without a word the handset is left as it is, and the option asks for the list of
       // handsets.
       if (!v.empty()) o.archive.handset = v[0];
       return true;
     },
     no_write},
    {"--json", nullptr, Takes::Nothing, MODE_ARCHIVE, kArchiveSection, "--history as JSON",
     [](Options& o, const std::vector<std::string>&, std::string*) {
       o.archive.json = true;
       return true;
     },
     no_write},
    {"--restore", "KIND HANDSET FILE", Takes::Three, MODE_ARCHIVE, kArchiveSection,
     "write the newest archived KIND file of HANDSET to FILE",
     [](Options& o, const std::vector<std::string>& v, std::string* e) {
       o.archive.restore = true;
       o.archive.kind = v[0];
       o.archive.handset = v[1];
       o.archive.file = v[2];
       // The kind is checked while parsing, so a misspelt one is reported as a usage error along
       // with the names that are accepted.
       if (is_file_kind(o.archive.kind)) return true;
       *e = "unknown file kind '" + con_shown(o.archive.kind) +
            "' (calibration, battery, mmi-small, mmi-large or mmi-downloadable)";
       return false;
     },
     no_write},
    {"--prune", nullptr, Takes::Nothing, MODE_ARCHIVE, kArchiveSection,
     "delete the frames older than the archive's retention (default 90 days)",
     [](Options& o, const std::vector<std::string>&, std::string*) {
       o.archive.prune = true;
       return true;
     },
     no_write},
    {"--rebuild-rollups", nullptr, Takes::Nothing, MODE_ARCHIVE, kArchiveSection,
     "count the archive's roll-ups again from its runs and measurements",
     [](Options& o, const std::vector<std::string>&, std::string*) {
       o.archive.rebuild_rollups = true;
       return true;
     },
     no_write},
    {"--list", nullptr, Takes::Nothing, MODE_LIST, kOtherSection,
     "list the serial ports (by-id names, driver, USB details, in use) and exit",
     [](Options& o, const std::vector<std::string>&, std::string*) {
       o.list = true;
       return true;
     },
     no_write},
    {"--help", nullptr, Takes::Nothing, kEvery, kOtherSection, "show this text and exit",
     [](Options& o, const std::vector<std::string>&, std::string*) {
       // Parsing goes on after this flag; parse_options acts on it once the remaining words are
       // read.
       o.help = true;
       return true;
     },
     no_write},
    {"--version", nullptr, Takes::Nothing, kEvery, kOtherSection, "show the version and exit",
     [](Options& o, const std::vector<std::string>&, std::string*) {
       o.version = true;
       return true;
     },
     no_write},
};

// Finds the row whose name matches in full; shortened names are not accepted. *inline_value is set
// when the value follows an equals sign, and then points into arg, so it lasts as long as argv
// does. "--log=" gives an empty string and "--log" gives nullptr, which tells take_values whether
// to look at the next word.
const Row* find_row(const char* arg, const char** inline_value) {
  *inline_value = nullptr;
  for (const Row& row : kRows) {
    // The names of these rows are text for the help, not something to be typed.
    if (row.takes == Takes::ShortForm) continue;
    std::size_t n = std::strlen(row.name);
    // This compares just the start, and the character after it decides. "--simulated" passes here
    // for the row "--simulate", but its next character is 'd', so the loop goes on to the row of
    // its own.
    if (std::strncmp(arg, row.name, n) != 0) continue;
    if (arg[n] == '\0') return &row;
    // Options with an optional count or word do not take the equals form: "--simulate=3" matches
    // no row and is reported as unknown.
    if (arg[n] == '=' && row.takes == Takes::Value) {
      *inline_value = arg + n + 1;
      return &row;
    }
  }
  return nullptr;
}

// The values of `row` at argv[*i] (moving *i past them); false with the reason.
bool take_values(const Row& row, const char* inline_value, int argc, char* argv[], int* i,
                 std::vector<std::string>* values, std::string* error) {
  switch (row.takes) {
    case Takes::Value:
      if (inline_value != nullptr) {
        values->push_back(inline_value);
      } else if (*i + 1 < argc) {
        // The next word is the value whatever it looks like, even when it starts with dashes. *i
        // is left on the last word used, and the loop in parse_options then steps past it.
        values->push_back(argv[++*i]);
      } else {
        values->push_back("");  // the row says what it needs
      }
      return true;
    case Takes::Count:
      // A word that does not look like a count is left for the main loop, so "--simulate --run
      // FILE" still sees --run.
      if (*i + 1 < argc && looks_like_count(argv[*i + 1])) values->push_back(argv[++*i]);
      return true;
    case Takes::Word:
      // A word starting with a dash is left as the next option, so "--history --json" has no
      // handset.
      if (*i + 1 < argc && argv[*i + 1][0] != '-') values->push_back(argv[++*i]);
      return true;
    case Takes::Three:
      // The three words stand at *i + 1 to *i + 3, so the last index must be below argc. With
      // --restore at index 1, argc has to be at least 5.
      if (*i + 3 >= argc) {
        *error = std::string("option '") + row.name + "' needs " + row.argument;
        return false;
      }
      for (int k = 0; k < 3; ++k) values->push_back(argv[++*i]);
      return true;
    case Takes::Nothing:
    case Takes::ShortForm:
      return true;
  }
  return true;
}

const char* mode_name(OptionMode mode) {
  // There is no default label, so compilers that check switches over an enum can point out a mode
  // without a name. The names are worded to fit the messages of parse_options.
  switch (mode) {
    case MODE_CONSOLE: return "the console";
    case MODE_RUN: return "--run";
    case MODE_ARCHIVE: return "--history and --restore";
    case MODE_LIST: return "--list";
    case MODE_STATION: return "--station";
    case MODE_CHECK: return "--check";
  }
  return "";
}

std::string modes_text(unsigned modes) {
  std::string text;
  // The list fixes the order of the names, and a new mode has to be added to it to be named. For
  // kRuns the result is "--run and --station".
  for (OptionMode m : {MODE_CONSOLE, MODE_RUN, MODE_STATION, MODE_ARCHIVE, MODE_LIST, MODE_CHECK}) {
    if ((modes & m) == 0) continue;
    if (!text.empty()) text += " and ";
    text += mode_name(m);
  }
  return text;
}

// An option that may stand more than once: a flag, --device (once for each
// handset of a run; the console's one device is checked apart) and --rate
// (a short form, of which the leftmost wins), --simulate-options (once for
// each handset, read_simulate_options checks).
bool repeatable(const Row& row) {
  return row.takes == Takes::Nothing || std::strcmp(row.name, "--device") == 0 || std::strcmp(row.name, "--rate") == 0 ||
         std::strcmp(row.name, "--simulate-options") == 0;
}

// An option that takes a value given twice; false with the reason.
bool each_given_once(const std::vector<const Row*>& given, std::string* error) {
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (repeatable(*given[i])) continue;
    for (std::size_t j = 0; j < i; ++j) {
      // Rows are compared by address, which works because find_row returns pointers into kRows:
      // "--log a" and "--log=b" give the same pointer. The lists are short, so the double loop
      // costs little.
      if (given[j] != given[i]) continue;
      *error = std::string("option '") + given[i]->name + "' may be given once";
      return false;
    }
  }
  return true;
}

// The mode the options given choose; false when they choose two.
bool choose_mode(const Options& o, OptionMode* mode, std::string* error) {
  // Entries are added in this fixed order, not in the order typed, so the first one, which sets
  // the mode and is named first in an error, does not depend on the command line.
  std::vector<std::pair<OptionMode, const char*>> chosen;
  if (!o.run.sequence.empty()) chosen.push_back({MODE_RUN, "--run"});
  if (!o.station.sequence.empty()) chosen.push_back({MODE_STATION, "--station"});
  if (!o.check.empty()) chosen.push_back({MODE_CHECK, "--check"});
  if (o.archive.history) chosen.push_back({MODE_ARCHIVE, "--history"});
  if (o.archive.restore) chosen.push_back({MODE_ARCHIVE, "--restore"});
  if (o.archive.prune) chosen.push_back({MODE_ARCHIVE, "--prune"});
  if (o.archive.rebuild_rollups) chosen.push_back({MODE_ARCHIVE, "--rebuild-rollups"});
  if (o.list) chosen.push_back({MODE_LIST, "--list"});
  *mode = chosen.empty() ? MODE_CONSOLE : chosen[0].first;
  // The first entry passes its own test, since it has the same mode and name. --history with
  // --restore passes as well, both being archive readings, while --history with --prune is refused
  // although the mode is the same, and --run with --check is refused because the modes differ.
  for (const auto& [m, name] : chosen) {
    // The archive's commands are one each: a prune or a rebuild beside a
    // reading (or each other) would leave one of them undone.
    bool other_command = m == MODE_ARCHIVE && std::strcmp(name, chosen[0].second) != 0 &&
                         (o.archive.prune || o.archive.rebuild_rollups);
    if (m == *mode && !other_command) continue;
    *error = std::string(chosen[0].second) + " and " + name + " cannot be given together";
    return false;
  }
  return true;
}

}  // namespace

// Adds to the values *o arrives with, so the caller passes one that holds the defaults. When it
// returns false, *o may be partly filled and *error has the reason.
bool parse_options(int argc, char* argv[], Options* o, std::string* error) {
  std::vector<const Row*> given;
  const char* first_word = nullptr;  // the first word that is no long option nor its value
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Words with one dash, a slash or no mark at all are handled here; just those with two dashes
    // go to the table.
    if (std::strncmp(arg, "--", 2) != 0) {
      if (first_word == nullptr) first_word = arg;
      std::string what;
      // The device test comes first, so a word that names an existing character device is taken as
      // one even if it also looks like a short form. A path such as /dev/ttyUSB0 that does not
      // exist is no short form, because of its second slash, and ends in the last branch.
      if (is_character_device(arg, &what)) {
        o->devices.push_back(arg);
      } else if (is_short_form(arg)) {
        // An unknown short form is kept too and raises no error here.
        o->short_args.push_back(arg);
      } else if (o->not_a_device.empty()) {
        o->not_a_device = con_shown(arg) + " is not a character device (" + what + ")";
      }
      continue;
    }
    const char* inline_value = nullptr;
    const Row* row = find_row(arg, &inline_value);
    if (row == nullptr) {
      *error = "unknown option '" + con_shown(arg) + "'";
      return false;
    }
    std::vector<std::string> values;
    // This moves i past the values, so the loop does not see them as words of their own.
    if (!take_values(*row, inline_value, argc, argv, &i, &values, error)) return false;
    if (!row->read(*o, values, error)) return false;
    // Repeated options are kept, in the order typed; each_given_once needs the repeats, and the
    // mode check below names the first offender.
    given.push_back(row);
  }
  if (!each_given_once(given, error)) return false;

  // Builds a second argument list, the program name and then the short forms, as derive_port_setup
  // expects to read a command line. The pointers lead into the strings of o->short_args, so that
  // vector must not change while the list is in use.
  std::vector<char*> shorts = {argv[0]};
  for (std::string& s : o->short_args) shorts.push_back(&s[0]);
  o->auto_rate = asks_for_auto_rate(shorts);
  derive_port_setup(static_cast<int>(shorts.size()), shorts.data(), &o->port_number, &o->rate);
  // Errors found so far, such as an unknown option or a bad value, come before --help and
  // --version; the checks on combinations below are skipped for them.
  if (o->help || o->version) return true;  // shown whatever else was asked

  if (!choose_mode(*o, &o->mode, error)) return false;
  // The row of --simulate allows the console, since one simulated handset is fine there, so a
  // count above 1 has to be refused here and not by the masks below.
  if ((o->mode & kRuns) == 0 && (!o->run.report.empty() || !o->run.junit.empty() || o->simulate > 1)) {
    *error = "--report, --junit and --simulate N need --run or --station";
    return false;
  }
  // This can run just now, because the option that chooses the mode may stand after the ones it
  // allows or forbids.
  for (const Row* row : given) {
    if ((row->modes & o->mode) != 0) continue;
    *error = std::string("option '") + row->name + "' is for " + modes_text(row->modes) + ", not for " +
             mode_name(o->mode);
    return false;
  }
  // The map is sorted by handset number, so its last key is the highest, and checking that one
  // covers the rest. Options for handset 5 with --simulate 3 are refused; without --simulate the
  // count is 0 and the message says "none".
  if (!o->simulate_options.empty() && o->simulate_options.rbegin()->first > o->simulate) {
    *error = "option '--simulate-options' names handset " + std::to_string(o->simulate_options.rbegin()->first) +
             ", but --simulate starts " + (o->simulate == 0 ? std::string("none") : std::to_string(o->simulate));
    return false;
  }
  if ((o->mode & kRuns) != 0 && o->auto_rate) {
    *error = std::string(mode_name(o->mode)) + " takes the handset's rate (-bRATE), not auto";
    return false;
  }
  // The archive's commands, --list and --check take no word of their own.
  if ((o->mode & (MODE_CONSOLE | kRuns)) == 0 && first_word != nullptr) {
    *error = "unexpected argument '" + con_shown(first_word) + "'";
    return false;
  }
  // A run's device words must name devices; the console says so itself
  // (status 1), as of a device it cannot open.
  if ((o->mode & kRuns) != 0 && !o->not_a_device.empty()) {
    *error = o->not_a_device;
    return false;
  }
  // Counts --device options and bare device words together, as both end up in the same list.
  if (o->mode == MODE_CONSOLE && o->devices.size() > 1) {
    *error = "the console opens one device, not both '" + con_shown(o->devices[0]) + "' and '" +
             con_shown(o->devices[1]) + "'";
    return false;
  }
  return true;
}

// Builds the whole help text from the table, so a new row appears without a change here; the usage
// lines at the top are written by hand and need their own update.
std::string usage_text() {
  constexpr std::size_t kHelpColumn = 22;
  std::string text =
      "Usage: ft [-1|-2|-3|-4] [-bRATE|-bauto] [--device PATH | DEVICE] [OPTION]...\n"
      "       ft --run SEQUENCE [--report FILE|DIR|PATTERN] [--junit FILE] [--log FILE|DIR] [device options]\n"
      "       ft --station SEQUENCE [--fixture NAME] [--retests N] [--report DIR] [--junit DIR] [--log DIR]\n"
      "            [device options]\n"
      "       ft --check SEQUENCE [--limits FILE] [--variant NAME]\n"
      "       ft --history [HANDSET] [--json] | --restore KIND HANDSET FILE | --prune | --rebuild-rollups | --list\n"
      "Factory test and calibration console for the tri-band GSM handset.\n";
  const char* section = nullptr;
  for (const Row& row : kRows) {
    // A heading is printed when the section differs from that of the row before.
    if (section == nullptr || std::strcmp(section, row.section) != 0) {
      section = row.section;
      text += std::string("\n") + section + "\n";
    }
    std::string head = std::string("  ") + row.name;
    if (row.argument != nullptr) head += std::string(" ") + row.argument;
    // A name that fills the column goes on a line of its own, since it would leave no blank before
    // the help. "  --log FILE" has 12 characters and gets 10 blanks; "  --report FILE|DIR|PATTERN"
    // has 27, so its help starts on the next line.
    if (head.size() >= kHelpColumn) {
      text += head + "\n" + std::string(kHelpColumn, ' ');
    } else {
      text += head + std::string(kHelpColumn - head.size(), ' ');
    }
    for (const char* p = row.help; *p != '\0'; ++p) {
      text += *p;
      // Further lines of a row's help are indented to the same column, so the table holds plain
      // line breaks without blanks.
      if (*p == '\n') text += std::string(kHelpColumn, ' ');
    }
    text += "\n";
  }
  return text;
}

// Gives arguments that parse_options can read again, without the program name. The short forms
// come first, then the rows in table order, so "--rate 38400 /dev/ttyUSB0", with that device
// present, comes back as "-b38400 --device /dev/ttyUSB0". Options whose row has no_write are left
// out.
std::vector<std::string> option_arguments(const Options& o) {
  std::vector<std::string> args = o.short_args;
  for (const Row& row : kRows) row.write(o, args);
  return args;
}
