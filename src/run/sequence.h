// Run sequences: the steps that play the operator in an unattended run.
//
// How it works: read_sequence() takes the text of a sequence file, one step a
// line, and checks it whole before anything is sent: a line that is not a
// step is reported with its line number and the reason, and no step is kept.
// A '#' at the start of a line or after white space starts a comment (inside
// double quotes it is text); blank lines are ignored. Texts in double quotes
// take \" and \\ for a quote and a backslash.
//
//   key K [K ...]                     menu keys, as the operator presses them
//   type TEXT                         a line queued for the prompts that follow
//   expect ok | error CODE            the error code of the last answer
//   expect text "TEXT"                the decoded answer contains TEXT
//   expect file NAME                  the last save wrote NAME, and it reads back
//   expect no-answer [DURATION]       nothing comes for DURATION (the time-out in force)
//   measure NAME "PATTERN" LOW..HIGH [UNIT]
//   measure NAME "PATTERN"            its limits from the limits file
//   limits FILE                       the limits file (once; no step of its own)
//   identify                          reads the IMEI and the serial number
//   timeout DURATION | wait DURATION  500ms, 2s, 1.5s, 10min, 1h (at most an hour)
//   continue-on-fail | stop-on-fail
//   set NAME VALUE                    a value for {NAME} in the steps after it
//   sequence NAME VERSION             the sequence's name and version (before any step)
//   include FILE                      the steps of FILE here (relative to this file)
//   group NAME [retry N] ... end      steps that start again on a failure, N times
//     on-retry ... end                (in a group) steps run before each new attempt
//   cleanup ... end                   steps run after the others whatever happened
//
// {imei}, {serial}, {device}, {date} and {time} in a type text, a file name or
// a set value are expanded when the step runs (expand_text), and so is the
// NAME of a set or a measure on an earlier line; any other {name} is refused
// when the file is read. An expected text expands the same names and keeps
// any other braces as they stand.
//
// Steps are kept in the order written, each with its phase (a main step, an
// on-retry step or a cleanup step) and the innermost group it stands in.
// Groups nest one level; cleanup is one block at the top level; an included
// file's groups and blocks close within it. An error in an included file
// names the chain: "line 4: include common.seq: line 2: ...".
//
// `limits FILE` names the limits file (limits_file.h), its path relative to
// the sequence's folder; the limits given on a measure line win over the
// file's. check_measure_limits() finds, before anything is sent, a measure
// that would have no limits.
//
// The file is a regular file of at most kLongestSequence bytes
// (read_sequence_file); a line that holds a NUL byte is refused, since no
// step could carry it. The reasons quote the file's text as messages show
// outside text (console.h's con_shown).
#pragma once

#include <utility>
#include <string>
#include <vector>

enum class StepKind { Key, Type, ExpectOk, ExpectError, ExpectText, ExpectFile, Measure, Identify, Timeout, Wait,
                      ContinueOnFail, StopOnFail, Set, ExpectNoAnswer };

enum class StepPhase { Main, OnRetry, Cleanup };

struct Step {
  StepKind kind = StepKind::Key;
  int line = 0;            // line number in the file, from 1
  std::string source;      // the line as written, comment and outer white space removed
  std::string keys;        // Key: the keys, upper-cased
  std::string text;        // Type, ExpectText, ExpectFile: the text; Measure: the pattern
  int error = 0;           // ExpectError: the code
  std::string name;        // Measure: the measurement's name
  double low = 0, high = 0;
  std::string unit;        // Measure: "" when none given
  bool has_limits = false; // Measure: LOW..HIGH on the line; else from the limits file
  long duration_ms = 0;    // Timeout, Wait; ExpectNoAnswer: 0 for the time-out in force
  // Set: name and text hold the variable and its value.
  std::string file;        // the included file the step comes from; "" for the sequence's own
  StepPhase phase = StepPhase::Main;
  int group = -1;          // the innermost group it stands in (Sequence::groups), -1 for none
};

struct Group {
  std::string name;
  std::string file;        // as Step::file
  int line = 0;
  int retry = 0;           // attempts after the first
  int parent = -1;         // the group it stands in, -1 for none
  std::size_t begin = 0, end = 0;  // its steps, of every phase: Sequence::steps[begin, end)
};

struct IncludedFile {
  std::string path;
  std::string sha256;
};

struct Sequence {
  std::vector<Step> steps;
  std::vector<Group> groups;
  std::string name, version;            // from the sequence line; "" without one
  std::vector<IncludedFile> includes;   // each file included, once, in the order first read
  std::vector<std::string> variables;   // the names set or measured
  std::string limits;   // the limits line's FILE as written, "" for none
  int limits_line = 0;  // its line
};

// The longest sequence file read: 1 MiB.
constexpr std::size_t kLongestSequence = std::size_t{1024} * 1024;

// The text of the sequence file at `path`. False with the whole message in
// *error: "cannot read the sequence PATH: reason", "the sequence PATH is not
// a regular file", "the sequence PATH is larger than 1 MiB (1048576 bytes)".
bool read_sequence_file(const std::string& path, std::string* text, std::string* error);

// False with "line N: reason" in *error. `path` is the file the text was
// read from, for its includes; without it they are found from the working
// directory. A measure without limits on its line is refused unless the
// sequence has a limits line or `limits_given` (--limits names the file).
bool read_sequence(const std::string& text, Sequence* sequence, std::string* error, bool limits_given = false);
// *fault (when given) receives where the text was refused.
struct SequenceFault {
  std::string file;  // the file as opened (the sequence's path, or an included file's)
  int line = 0;      // 0: the file as a whole
  std::string reason;
  std::vector<std::pair<std::string, int>> included_from;  // the include lines, the sequence's first
};
bool read_sequence(const std::string& text, const std::string& path, Sequence* sequence, std::string* error,
                   bool limits_given = false, SequenceFault* fault = nullptr);

struct LimitsFile;
struct LimitsVariant;

// Why measure `step` has no limits: none on its line and none in `variant`
// of `limits` (or, with no variant, in none of its variants); "" when it
// has them or is no measure.
std::string missing_limits(const Step& step, const LimitsFile& limits, const LimitsVariant* variant);

// Every measure without limits on its line finds them in `limits`: in the
// variant named `variant`, or without one in some variant (a handset of a
// variant without them fails that step). False with "line N: reason" in
// *error.
bool check_measure_limits(const Sequence& sequence, const LimitsFile& limits, const std::string& variant,
                          std::string* error);

// The path of the limits line's FILE for the sequence at `sequence_path`:
// relative to the sequence's folder.
std::string limits_path_beside(const std::string& sequence_path, const std::string& file);

// "500ms", "2s", "1.5s", "10min", "1h" as milliseconds, at most an hour;
// false for anything else.
bool parse_duration(const std::string& text, long* ms);

// A number as a measurement pattern finds it: decimal (signed, with a
// fraction) or 0x hex. `end` receives how many characters were used; false
// when no number starts at text.
bool scan_measure_number(const char* text, double* value, std::size_t* used);

// Finds PATTERN (literal text, `{}` the number) in `answer` and takes the
// number; false when the pattern is not found.
bool find_measurement(const std::string& answer, const std::string& pattern, double* value);

struct Expansions {
  std::string imei, serial, device;
  std::string date, time;  // "2026-12-24", "19:40:00" (UTC)
  const std::vector<std::pair<std::string, std::string>>* variables = nullptr;  // set so far
};

// Whether `name` is one of the run's own expansions (imei, serial, ...).
bool is_run_expansion(const std::string& name);

// The {name}s of `text`, in order, each once.
std::vector<std::string> expansion_names(const std::string& text);

// Every {name} in `text` is one of the run's own expansions; false with
// "unknown expansion {name} (known: ...)" in *error.
bool check_expansions(const std::string& text, std::string* error);

// The text with its {name}s replaced; a name with no value stays as written.
std::string expand_text(const std::string& text, const Expansions& values);
