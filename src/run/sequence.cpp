/*
 * Parses the text of a sequence into a Sequence of steps, groups, included files and variables,
 * and supplies the helpers for durations, measured numbers, {name} expansion and limits.
 * read_sequence drives a Reader, which keeps a stack of open files and a stack of open blocks.
 * Each line loses its comment, is split into words, and is tried as a limits line, then a block
 * line, then a step. Variables are collected as lines are read, so an expansion can name only what
 * an earlier line defined. The first error ends the reading, and the caller's Sequence is written
 * only when everything has been accepted.
 */
#include "sequence.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "console.h"
#include "limits_file.h"
#include "record_util.h"

namespace {

constexpr long kLongestDurationMs = 3600L * 1000;  // an hour

// Shared by read_measure and by the error for a measure that has limits neither on its line nor
// from a file.
const char kMeasureForm[] = "measure takes: NAME \"PATTERN\" LOW..HIGH [UNIT]";

// expand_text pairs these names with its values by index, so the order here must match its by_name
// table. check_expansions spells the same names out in its error text.
const char* const kExpansionNames[] = {"imei", "serial", "device", "date", "time"};

// The carriage return counts as white space so that lines ending in CR LF are trimmed like others.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Whether a word was quoted is kept because the grammar depends on it: a step name must be plain,
// while a measure pattern and the text of expect must be quoted.
struct Token {
  std::string text;
  bool quoted = false;
};

// The line without its comment and outer white space; false when a quote is
// left open.
bool strip_comment(const std::string& line, std::string* out, std::string* error) {
  bool quoted = false;
  std::size_t end = line.size();
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted && c == '\\' && i + 1 < line.size()) {
      // Inside quotes a backslash hides the next character, so \" does not close the text.
      // split_words must follow the same rule, or the two would disagree on where a text ends.
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '#' && (i == 0 || is_space(line[i - 1]))) {
      // A '#' starts a comment only at the start of the line or after white space: "type a#b #
      // note" leaves "type a#b".
      end = i;
      break;
    }
  }
  // Quotes are counted wherever they stand, so a lone one within plain text is refused too.
  if (quoted) {
    *error = "a double quote is not closed";
    return false;
  }
  // A line that is blank or only a comment ends up empty, which take_line accepts as no step.
  std::size_t begin = 0;
  while (begin < end && is_space(line[begin])) ++begin;
  while (end > begin && is_space(line[end - 1])) --end;
  *out = line.substr(begin, end - begin);
  return true;
}

// Words split at white space; a double-quoted text is one word.
bool split_words(const std::string& text, std::vector<Token>* words, std::string* error) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    // A token is added even when its quoted text is empty, which is how type "" gives an empty
    // line.
    Token t;
    if (text[i] == '"') {
      t.quoted = true;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        t.text += text[i];
      }
      ++i;  // the closing quote (strip_comment has seen that there is one)
      if (i < text.size() && !is_space(text[i])) {
        *error = "a quoted text must stand apart from the next word";
        return false;
      }
    } else {
      while (i < text.size() && !is_space(text[i])) t.text += text[i++];
    }
    words->push_back(t);
  }
  return true;
}

// Every {name} in `text` is one of the expansions or a name set or measured
// on an earlier line (`known`).
bool check_expansions(const std::string& text, const std::vector<std::string>& known, std::string* error) {
  // An unclosed brace yields no name and passes as plain text, whereas "{}" yields an empty name
  // and is refused as unknown.
  for (const std::string& name : expansion_names(text)) {
    if (is_run_expansion(name) || std::find(known.begin(), known.end(), name) != known.end()) continue;
    std::string list = "{imei}, {serial}, {device}, {date}, {time}";
    for (const std::string& k : known) list += ", {" + k + "}";
    *error = "unknown expansion {" + name + "} (known: " + list + ")";
    return false;
  }
  return true;
}

}  // namespace

// Knows the run's own names and no variables. It stands between two unnamed namespaces because
// other files call it, while the form with `known` stays private to this one.
bool check_expansions(const std::string& text, std::string* error) { return check_expansions(text, {}, error); }

namespace {

bool parse_code(const std::string& text, int* code) {
  if (text.empty()) return false;
  // A bare "0x" is not taken as hex; it is read as decimal and fails at the 'x'.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.c_str() + (hex ? 2 : 0);
  // strtol() would skip leading white space and accept a sign, so the first character must be a
  // digit.
  if (!std::isxdigit(static_cast<unsigned char>(*digits))) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(digits, &end, hex ? 16 : 10);
  // The whole text must be used and fit in one byte: "0x1F" gives 31, while "256" and "12z" are
  // refused.
  if (errno != 0 || *end != '\0' || v < 0 || v > 0xFF) return false;
  *code = static_cast<int>(v);
  return true;
}

bool whole_number(const std::string& text, double* value) {
  std::size_t used = 0;
  // Text left after the number makes it fail: "3V" uses 1 of 2 characters.
  return scan_measure_number(text.c_str(), value, &used) && used == text.size();
}

// LOW..HIGH
bool parse_limits(const std::string& text, Step* step, std::string* error) {
  // A single decimal point does not split the range: "-1.5..3" has its first ".." at 4 and gives
  // -1.5 and 3.
  std::size_t dots = text.find("..");
  if (dots == std::string::npos || !whole_number(text.substr(0, dots), &step->low) ||
      !whole_number(text.substr(dots + 2), &step->high)) {
    *error = "limits must be LOW..HIGH, two numbers (\"" + text + "\")";
    return false;
  }
  // Equal limits are allowed and accept exactly one value.
  if (step->low > step->high) {
    *error = "the low limit is above the high limit (\"" + text + "\")";
    return false;
  }
  return true;
}

// Lets a parser set its reason and return in one statement. The reason must not be empty, because
// take_line recognises a refusal by its text and not by the returned false.
bool fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

bool read_keys(const std::vector<Token>& w, Step* step, std::string* error) {
  if (w.size() < 2) return fail(error, "key needs at least one key");
  for (std::size_t i = 1; i < w.size(); ++i) {
    const std::string& k = w[i].text;
    // Each key is a word of its own, so "key 86" is refused; "key 8 6 a" collects "86A".
    if (k.size() != 1 || !std::isalnum(static_cast<unsigned char>(k[0]))) {
      return fail(error, "a key is one letter or digit (\"" + k + "\")");
    }
    step->keys += static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
  }
  return true;
}

// TEXT as type and set take it: one quoted text or the plain rest of the line.
bool read_text_rest(const std::string& word, const std::string& rest, std::string* text, std::string* error) {
  std::vector<Token> w;
  // Only a text that begins with a quote is split and has its backslashes undone. Plain text is
  // taken raw, so spaces within it and backslashes survive.
  if (!rest.empty() && rest[0] == '"') {
    if (!split_words(rest, &w, error)) return false;
    if (w.size() != 1) return fail(error, word + " takes one quoted text or the plain rest of the line");
    *text = w[0].text;
  } else {
    if (rest.empty()) return fail(error, word + " needs a text (\"\" for an empty line)");
    *text = rest;
  }
  return true;
}

// Also the rule for group names. Braces and spaces are kept out, so that {name} in a text can be
// matched to the whole name.
bool is_variable_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

// set NAME VALUE
bool read_set(const std::string& rest, Step* step, const std::vector<std::string>& known, std::string* error) {
  // Works on the raw text and not on split words, so that a plain value keeps its spacing: "wo  A
  // 1" gives the name "wo" and the value "A 1".
  std::size_t gap = rest.find_first_of(" \t");
  step->name = rest.substr(0, gap);
  if (!is_variable_name(step->name)) {
    return fail(error, "set takes NAME VALUE, the name of letters, digits, '_', '-' and '.'");
  }
  // expand_text looks at the run's names first, so a variable of the same name could not be
  // reached.
  if (is_run_expansion(step->name)) return fail(error, "{" + step->name + "} is the run's own and cannot be set");
  std::size_t value_at = gap == std::string::npos ? std::string::npos : rest.find_first_not_of(" \t", gap);
  std::string value = value_at == std::string::npos ? "" : rest.substr(value_at);
  // The name being set joins `known` only after this line is accepted, so "set n {n}1" needs an
  // earlier line that defined n.
  return read_text_rest("set", value, &step->text, error) && check_expansions(step->text, known, error);
}

bool read_expect(const std::vector<Token>& w, Step* step, const std::vector<std::string>& known,
                 std::string* error) {
  std::string what = w.size() > 1 ? w[1].text : "";
  // The word count is part of each test, so a known form with too many or too few words falls
  // through to the error that lists all forms.
  if (what == "ok" && w.size() == 2) {
    step->kind = StepKind::ExpectOk;
    return true;
  }
  if (what == "error" && w.size() == 3) {
    step->kind = StepKind::ExpectError;
    if (!parse_code(w[2].text, &step->error)) {
      return fail(error, "an error code is 0..255, in hex with 0x or decimal (\"" + w[2].text + "\")");
    }
    return true;
  }
  if (what == "text" && w.size() == 3 && w[2].quoted) {
    step->kind = StepKind::ExpectText;
    // The text is not checked for expansions, unlike a file name below, so braces can stand in an
    // expected answer.
    step->text = w[2].text;
    return true;
  }
  if (what == "file" && w.size() == 3) {
    step->kind = StepKind::ExpectFile;
    step->text = w[2].text;
    return check_expansions(step->text, known, error);
  }
  if (what == "no-answer" && (w.size() == 2 || w.size() == 3)) {
    step->kind = StepKind::ExpectNoAnswer;
    // Without a duration, duration_ms keeps the value a new Step has. The test for above 0 comes
    // after parsing because a fraction of a millisecond can round to 0.
    if (w.size() == 3 && (!parse_duration(w[2].text, &step->duration_ms) || step->duration_ms <= 0)) {
      return fail(error, "expect no-answer takes a duration above 0 and of at most an hour, such as 500ms, 2s or "
                         "10min (without one: the time-out in force)");
    }
    return true;
  }
  return fail(error, "expect takes: ok, error CODE, text \"TEXT\", file NAME or no-answer [DURATION]");
}

bool read_measure(const std::vector<Token>& w, Step* step, std::string* error) {
  // Three words are a measure without limits, four add the limits and five a unit, as in: measure
  // vbat "V={}" 3.5..4.2 V.
  if (w.size() < 3 || w.size() > 5 || !w[2].quoted) {
    return fail(error, kMeasureForm);
  }
  step->name = w[1].text;
  step->text = w[2].text;
  std::size_t mark = step->text.find("{}");
  // The second search starts past the first mark. find_measurement splits the pattern at one {},
  // so a second would be looked for as literal text.
  if (mark == std::string::npos || step->text.find("{}", mark + 2) != std::string::npos) {
    return fail(error, "a measure pattern holds {} once, where the number stands");
  }
  if (w.size() == 3) return true;  // the limits file has them
  step->has_limits = true;
  if (!parse_limits(w[3].text, step, error)) return false;
  if (w.size() == 5) step->unit = w[4].text;
  return true;
}

// The caller must set step->kind first: a wait of 0 is accepted, a time-out of 0 is not.
bool read_duration_step(const std::vector<Token>& w, Step* step, std::string* error) {
  if (w.size() != 2 || !parse_duration(w[1].text, &step->duration_ms)) {
    return fail(error, w[0].text + " takes one duration of at most an hour, such as 500ms, 2s, 10min or 1h");
  }
  if (step->kind == StepKind::Timeout && step->duration_ms <= 0) return fail(error, "a time-out must be above 0");
  return true;
}

// `limits FILE`: the sequence's limits file, named once.
bool read_limits_line(const std::string& text, int line, Sequence* sequence, std::string* error) {
  std::vector<Token> w;
  if (!split_words(text, &w, error)) return false;
  if (w.size() != 2 || w[1].text.empty()) return fail(error, "limits takes one file name");
  // Lines count from 1, so a limits_line of 0 means that none has been seen.
  if (sequence->limits_line != 0) {
    return fail(error, "a second limits line (the first is line " + std::to_string(sequence->limits_line) + ")");
  }
  sequence->limits = w[1].text;
  sequence->limits_line = line;
  return true;
}

// `text` must be trimmed and not empty, as strip_comment and take_line leave it; otherwise there
// is no first word to look at.
bool read_step(const std::string& text, Step* step, const std::vector<std::string>& known, std::string* error) {
  std::vector<Token> w;
  if (!split_words(text, &w, error)) return false;
  const std::string& word = w[0].text;
  std::size_t rest_at = text.find_first_of(" \t", 0);
  // type and set need the rest of the line as written, since splitting into words loses the
  // spacing.
  std::string rest = rest_at == std::string::npos ? "" : text.substr(text.find_first_not_of(" \t", rest_at));
  auto alone = [&](StepKind kind) {
    step->kind = kind;
    if (w.size() != 1) return fail(error, word + " takes nothing after it");
    return true;
  };
  // Without this, a quoted "key" would pass for the step, as the token's text no longer shows its
  // quotes.
  if (w[0].quoted) return fail(error, "a line starts with a step name");
  if (word == "key") {
    step->kind = StepKind::Key;
    return read_keys(w, step, error);
  }
  if (word == "type") {
    step->kind = StepKind::Type;
    return read_text_rest("type", rest, &step->text, error) && check_expansions(step->text, known, error);
  }
  if (word == "set") {
    step->kind = StepKind::Set;
    return read_set(rest, step, known, error);
  }
  if (word == "expect") return read_expect(w, step, known, error);
  if (word == "measure") {
    step->kind = StepKind::Measure;
    return read_measure(w, step, error);
  }
  if (word == "timeout" || word == "wait") {
    step->kind = word == "wait" ? StepKind::Wait : StepKind::Timeout;
    return read_duration_step(w, step, error);
  }
  if (word == "identify") return alone(StepKind::Identify);
  if (word == "continue-on-fail") return alone(StepKind::ContinueOnFail);
  if (word == "stop-on-fail") return alone(StepKind::StopOnFail);
  return fail(error, "unknown step \"" + word + "\"");
}

}  // namespace

bool read_sequence_file(const std::string& path, std::string* text, std::string* error) {
  return read_named_file(path, "sequence", con_shown(path), kLongestSequence, text, error);
}

namespace {

// Counts the files open at once, the sequence itself among them, so includes can go 15 deep below
// it.
constexpr int kDeepestInclude = 16;

// The directory part of `path` with its slash ("" for none).
std::string directory_of(const std::string& path) {
  // The slash is kept so that a file name can simply be appended, also when there is no directory.
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Reads a sequence and the files it includes into one Sequence: a stack of
// the files being read, the sequence itself at the bottom, an included
// file above the file whose include line it stands for.
class Reader {
 public:
  // A Reader serves one reading: its stacks and flags are not reset at the start.
  bool read(const std::string& text, const std::string& path, std::string* error);
  Sequence sequence;
  // The first measure without limits on its line, as its error would say it;
  // "" for none. It needs a limits file.
  std::string without_limits;
  SequenceFault without_limits_fault;
  SequenceFault fault;  // where the text was refused

 private:
  // An on-retry block carries the index of the group it stands in, and cleanup carries -1. The
  // line is kept for the error about a block that has no end.
  struct Open {
    enum What { Group, OnRetry, Cleanup } what;
    int group;  // Group, OnRetry: the group
    int line;
  };
  struct Source {
    std::string text;
    std::size_t at = 0;       // where its next line begins
    int number = 0;           // the line read last, from 1
    std::string path;         // as found, for its own includes
    std::string label;        // Step::file: "" for the sequence itself
    std::string key;          // its real path, for cycles
    std::size_t open_before = 0;  // the blocks open when it began
  };
  // A line that opens or closes a block, or includes (then a file is on the
  // stack above this one); *handled is false when it is none of them.
  // False with the reason, and *shown when that is shown already.
  bool block_line(const std::vector<Token>& w, int line, bool* handled, bool* shown, std::string* why);
  bool include(const std::string& name, std::string* why);
  // A file's own line: its reason, or the step it holds added.
  bool take_line(const std::string& line, std::string* error);
  // "line 4: include common.seq: " for each file below the one on top.
  std::string chain() const;
  // The place of a fault: the file on top and its line, the include lines below.
  SequenceFault fault_at(int line, const std::string& reason) const {
    SequenceFault f;
    f.file = files_.back().path;
    f.line = line;
    f.reason = reason;
    // Outermost file first. Each file below the top one has its number still at the include line
    // that opened the next, so it points at the right place.
    for (std::size_t k = 0; k + 1 < files_.size(); ++k) f.included_from.emplace_back(files_[k].path, files_[k].number);
    return f;
  }
  bool fail_here(const std::string& why, bool shown, std::string* error) {
    // A reason built from an included file's error has been through con_shown already; putting it
    // through again could escape it twice.
    std::string reason = shown ? why : con_shown(why);
    *error = chain() + "line " + std::to_string(files_.back().number) + ": " + reason;
    fault = fault_at(files_.back().number, reason);
    return false;
  }
  // The index in sequence.groups of the nearest open group, or -1 at the top level and in cleanup.
  int innermost_group() const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (it->what == Open::Group || it->what == Open::OnRetry) return it->group;
    }
    return -1;
  }
  // Searches from the innermost block outwards; steps that stand only in groups belong to the main
  // phase.
  StepPhase phase() const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (it->what == Open::Cleanup) return StepPhase::Cleanup;
      if (it->what == Open::OnRetry) return StepPhase::OnRetry;
    }
    return StepPhase::Main;
  }

  // One stack for all files, so that steps of an included file fall into the group around its
  // include line.
  std::vector<Open> open_;
  std::vector<Source> files_;
  std::vector<std::string> included_as_;  // files_[k + 1]'s name on its include line
  bool had_cleanup_ = false;
  bool had_step_ = false;
};

// A path that cannot be resolved stands for itself, so the cycle check still has a text to
// compare.
std::string real_path_of(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

std::string Reader::chain() const {
  std::string text;
  // The file on top is left out, as fail_here and take_line add its line themselves.
  for (std::size_t k = 0; k + 1 < files_.size(); ++k) {
    text += "line " + std::to_string(files_[k].number) + ": include " + con_shown(included_as_[k]) + ": ";
  }
  return text;
}

bool Reader::include(const std::string& name, std::string* why) {
  // A relative name is taken from the directory of the including file, not the working directory:
  // "y.seq" named in "seq/x.seq" is "seq/y.seq".
  std::string target = !name.empty() && name[0] == '/' ? name : directory_of(files_.back().path) + name;
  if (files_.size() >= kDeepestInclude) {
    *why = "includes nest deeper than " + std::to_string(kDeepestInclude) + " files";
    return false;
  }
  std::string text;
  if (!read_sequence_file(target, &text, why)) return false;
  std::string key = real_path_of(target);
  // Only files still being read make a cycle; one that has been read to its end can be included
  // again. Real paths are compared, so a link to an open file is caught too.
  for (const Source& f : files_) {
    if (f.key == key) {
      *why = "an include cycle: " + con_shown(target) + " is being read already";
      return false;
    }
  }
  bool known = false;
  // A file included more than once is recorded once, by the path it was found under.
  for (const IncludedFile& f : sequence.includes) known = known || f.path == target;
  if (!known) {
    sequence.includes.push_back(
        {target, sha256_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size())});
  }
  Source source;
  source.text = text;
  source.path = source.label = target;
  source.key = key;
  // Lets read() tell blocks left open by this file from those already open around its include
  // line.
  source.open_before = open_.size();
  included_as_.push_back(name);
  // Growing the vector can move its elements, so references to files_ entries taken before this
  // are no longer valid.
  files_.push_back(std::move(source));
  return true;
}

bool Reader::block_line(const std::vector<Token>& w, int line, bool* handled, bool* shown, std::string* why) {
  const std::string& word = w[0].text;
  *handled = true;
  if (word == "include") {
    if (w.size() != 2) return fail(why, "include takes one file");
    std::string sub;
    if (include(w[1].text, &sub)) return true;
    // This line, then why the file cannot be taken (shown already).
    *why = "include " + con_shown(w[1].text) + ": " + sub;
    *shown = true;
    return false;
  }
  if (word == "sequence") {
    if (w.size() != 3) return fail(why, "sequence takes NAME VERSION");
    // Only the sequence itself has an empty label, so this refuses the line in an included file.
    if (!files_.back().label.empty()) return fail(why, "only the sequence itself names it, not a file it includes");
    if (had_step_ || !sequence.name.empty()) return fail(why, "the sequence line comes once, before the steps");
    sequence.name = w[1].text;
    sequence.version = w[2].text;
    return true;
  }
  if (word == "group") {
    Group g;
    g.name = w.size() > 1 ? w[1].text : "";
    bool retry = w.size() == 4 && w[2].text == "retry";
    long n = 0;
    if ((w.size() != 2 && !retry) || !is_variable_name(g.name)) {
      return fail(why, "group takes NAME [retry N]");
    }
    if (retry) {
      char* end = nullptr;
      errno = 0;
      const std::string& count = w[3].text;
      // Anything that does not start with a digit gives -1, and the range test below then returns
      // before it looks at `end`, which strtol() has not set in that case.
      n = std::isdigit(static_cast<unsigned char>(count[0])) ? std::strtol(count.c_str(), &end, 10) : -1;
      if (n < 0 || errno != 0 || *end != '\0' || n > 100) return fail(why, "a group retries 0 to 100 times");
    }
    int parent = innermost_group();
    // The whole stack is searched, so groups stay out of cleanup and on-retry blocks;
    // innermost_group and phase rely on this nesting.
    for (const Open& o : open_) {
      if (o.what == Open::Cleanup) return fail(why, "a group cannot stand in cleanup");
      if (o.what == Open::OnRetry) return fail(why, "a group cannot stand in on-retry");
    }
    // A group can hold groups, but those cannot hold more: a parent that has a parent itself is
    // already the second level.
    if (parent >= 0 && sequence.groups[static_cast<std::size_t>(parent)].parent >= 0) {
      return fail(why, "groups nest one level: " + g.name + " is in a group in a group");
    }
    g.file = files_.back().label;
    g.line = line;
    g.retry = static_cast<int>(n);
    g.parent = parent;
    // The range is half open and counts steps: a group whose steps are 3 and 4 has begin 3 and end
    // 5. The steps of its on-retry block fall in the range as well. `end` is set when the group
    // closes.
    g.begin = g.end = sequence.steps.size();
    sequence.groups.push_back(g);
    open_.push_back({Open::Group, static_cast<int>(sequence.groups.size() - 1), line});
    return true;
  }
  if (word == "on-retry") {
    if (w.size() != 1) return fail(why, "on-retry takes nothing after it");
    // The innermost open block must be the group itself, which also keeps one on-retry from
    // standing in another.
    if (open_.empty() || open_.back().what != Open::Group) return fail(why, "on-retry stands in a group");
    open_.push_back({Open::OnRetry, open_.back().group, line});
    return true;
  }
  if (word == "cleanup") {
    if (w.size() != 1) return fail(why, "cleanup takes nothing after it");
    if (had_cleanup_) return fail(why, "a sequence has one cleanup");
    if (!open_.empty()) return fail(why, "cleanup stands at the top level, not in a group");
    had_cleanup_ = true;
    open_.push_back({Open::Cleanup, -1, line});
    return true;
  }
  if (word == "end") {
    if (w.size() != 1) return fail(why, "end takes nothing after it");
    if (open_.empty()) return fail(why, "end closes nothing: no group, on-retry or cleanup is open");
    if (open_.back().what == Open::Group) {
      // Only groups record where they end; steps of the other blocks carry their phase instead.
      sequence.groups[static_cast<std::size_t>(open_.back().group)].end = sequence.steps.size();
    }
    open_.pop_back();
    return true;
  }
  *handled = false;
  return true;
}

bool Reader::take_line(const std::string& line, std::string* error) {
  // (An include line puts its file on the stack: files_.back() may change.)
  Step step;
  // Number and label are copied now, as an include line changes which file is on top.
  step.line = files_.back().number;
  step.file = files_.back().label;
  std::string why;
  bool handled = false, shown = false;
  // Checked before anything else, because parsers below work on C strings and would stop at the
  // NUL as if the text ended there.
  if (line.find('\0') != std::string::npos) {
    why = "the line holds a NUL byte (column " + std::to_string(line.find('\0') + 1) + ")";
  } else if (strip_comment(line, &step.source, &why) && !step.source.empty()) {
    std::vector<Token> w;
    if (split_words(step.source, &w, &why)) {
      if (!w[0].quoted && w[0].text == "limits") {  // a declaration of the run, no step
        // Marks the line as dealt with even when it is refused, so that it is not tried as a step
        // and its reason overwritten.
        handled = true;
        if (files_.size() > 1) {
          why = "a limits line belongs to the sequence itself, not to an included file";
        } else {
          read_limits_line(step.source, step.line, &sequence, &why);
        }
      }
      if (!w[0].quoted && !handled) block_line(w, step.line, &handled, &shown, &why);
      if (!handled) read_step(step.source, &step, sequence.variables, &why);
    }
  }
  // The parsers' return values are ignored above; an empty reason is what tells success.
  if (!why.empty()) return fail_here(why, shown, error);
  if (step.source.empty() || handled) return true;
  // Taken from the blocks open now, so a step belongs to whatever surrounds its own line.
  step.phase = phase();
  step.group = innermost_group();
  if (step.kind == StepKind::Set || step.kind == StepKind::Measure) {
    std::vector<std::string>& vars = sequence.variables;
    // A measure may bear one of the run's own names, but it is then no variable, since the run's
    // value would win in expand_text.
    if (!is_run_expansion(step.name) && std::find(vars.begin(), vars.end(), step.name) == vars.end()) {
      vars.push_back(step.name);
    }
  }
  // Not an error yet: a limits line may still follow, or the limits may come from the command
  // line. The place is noted now because the file stack will have changed by the time
  // read_sequence decides.
  if (step.kind == StepKind::Measure && !step.has_limits && without_limits.empty()) {
    without_limits = chain() + "line " + std::to_string(step.line) + ": " + kMeasureForm;
    without_limits_fault = fault_at(step.line, kMeasureForm);
  }
  had_step_ = true;
  sequence.steps.push_back(step);
  return true;
}

bool Reader::read(const std::string& text, const std::string& path, std::string* error) {
  Source main;
  main.text = text;
  main.path = path;
  main.key = path.empty() ? std::string() : real_path_of(path);
  main.open_before = 0;
  files_.push_back(std::move(main));
  while (!files_.empty()) {
    Source& file = files_.back();
    // After a last line without a newline, `at` is one past the size, hence >=. A text that ends
    // in a newline has no extra empty line after it.
    if (file.at >= file.text.size()) {
      // A file may not end with more blocks open than when it began.
      if (open_.size() > file.open_before) {
        const Open& o = open_.back();
        std::string what = o.what == Open::Group ? "group " + sequence.groups[static_cast<std::size_t>(o.group)].name
                           : o.what == Open::OnRetry ? std::string("on-retry")
                                                     : std::string("cleanup");
        // Moves the file's line back to where the block was opened, so that the error points there
        // and not at the last line.
        file.number = o.line;
        return fail_here(what + " has no end", false, error);
      }
      files_.pop_back();
      // There is one include name fewer than there are open files. Equal sizes after the pop mean
      // that an included file has ended, and its name goes too.
      if (!included_as_.empty() && included_as_.size() == files_.size()) included_as_.pop_back();
      continue;
    }
    std::size_t end = file.text.find('\n', file.at);
    if (end == std::string::npos) end = file.text.size();
    std::string line = file.text.substr(file.at, end - file.at);
    file.at = end + 1;
    ++file.number;
    // `file` must not be used after this call: an include pushes onto files_ and can leave the
    // reference dangling.
    if (!take_line(line, error)) return false;
  }
  return true;
}

}  // namespace

bool read_sequence(const std::string& text, const std::string& path, Sequence* sequence, std::string* error,
                   bool limits_given, SequenceFault* fault) {
  Reader reader;
  SequenceFault unused;
  // Callers that want only the message can leave `fault` null.
  if (fault == nullptr) fault = &unused;
  if (!reader.read(text, path, error)) {
    *fault = reader.fault;
    return false;
  }
  // Decided once everything is read, so a limits line counts wherever it stands in the sequence.
  if (!reader.without_limits.empty() && reader.sequence.limits_line == 0 && !limits_given) {
    *error = reader.without_limits;
    *fault = reader.without_limits_fault;
    return false;
  }
  if (reader.sequence.steps.empty()) {
    *error = "the sequence has no steps";
    *fault = SequenceFault{path, 0, *error, {}};
    return false;
  }
  *sequence = reader.sequence;
  return true;
}

// For a text without a file: with an empty path, relative includes are taken from the working
// directory.
bool read_sequence(const std::string& text, Sequence* sequence, std::string* error, bool limits_given) {
  return read_sequence(text, std::string(), sequence, error, limits_given);
}

bool parse_duration(const std::string& text, long* ms) {
  std::size_t digits = 0;
  while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.')) {
    ++digits;
  }
  std::string number = text.substr(0, digits);
  std::string unit = text.substr(digits);
  // Needs a digit before any point and at most one point, so ".5s" and "1.2.3s" are refused.
  if (number.empty() || number[0] == '.' || number.find('.') != number.rfind('.')) return false;
  // 0 marks an unknown unit, which also covers a number without one: "5" is refused.
  long scale = unit == "ms" ? 1 : unit == "s" ? 1000 : unit == "min" ? 60 * 1000 : unit == "h" ? 3600 * 1000 : 0;
  if (scale == 0) return false;
  double value = std::strtod(number.c_str(), nullptr) * static_cast<double>(scale);
  // Checked as a double, before the conversion to long, so a very long number cannot overflow it.
  // "1.5s" gives 1500, and "0.4ms" rounds to 0, which callers that need a positive time must test
  // for.
  if (!(value >= 0) || value > static_cast<double>(kLongestDurationMs)) return false;
  *ms = static_cast<long>(std::lround(value));
  return true;
}

// Reads an optional sign and then hex with 0x or a plain decimal at the very start of `text`,
// which must end in a NUL. strtod() alone would also take leading spaces, exponents, "inf" and
// "nan". The outputs are written only on success.
bool scan_measure_number(const char* text, double* value, std::size_t* used) {
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // A digit must follow the x; otherwise "0x" is read as the number 0, with one character used.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) {
    double v = 0;
    for (p += 2; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
      int d = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10;
      // "0x1F" goes from 1 to 1 * 16 + 15 = 31. Being a double, a long value loses precision but
      // does not wrap.
      v = v * 16 + d;
    }
    *value = negative ? -v : v;
    *used = static_cast<std::size_t>(p - text);
    return true;
  }
  const char* digits = p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  std::size_t whole = static_cast<std::size_t>(p - digits);
  std::size_t fraction = 0;
  // The point belongs to the number only with a digit after it, so "3." gives 3 and leaves the
  // point to be matched by the pattern.
  if (*p == '.' && std::isdigit(static_cast<unsigned char>(p[1]))) {
    for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p) ++fraction;
  }
  // Either side of the point may be empty, but not both: ".5" is a number, a lone sign is not.
  if (whole == 0 && fraction == 0) return false;
  // The scanned part is copied so that strtod() cannot read on: "1e3" stays 1, with one character
  // used.
  std::string number(text, static_cast<std::size_t>(p - text));
  *value = std::strtod(number.c_str(), nullptr);
  *used = number.size();
  return true;
}

bool find_measurement(const std::string& answer, const std::string& pattern, double* value) {
  std::size_t mark = pattern.find("{}");
  if (mark == std::string::npos) return false;
  std::string before = pattern.substr(0, mark);
  std::string after = pattern.substr(mark + 2);
  // Each place where the leading text stands is tried until one fits. With "V={}mV" and the answer
  // "V=x V=12mV", the match at 0 has no number, and the one at 4 gives 12. An empty leading text
  // is found at every position in turn.
  for (std::size_t at = answer.find(before); at != std::string::npos; at = answer.find(before, at + 1)) {
    std::size_t start = at + before.size();
    std::size_t used = 0;
    double v = 0;
    if (!scan_measure_number(answer.c_str() + start, &v, &used)) continue;
    // The number is taken at full length and not shortened to make the rest fit: "{}5" finds
    // nothing in "125".
    if (answer.compare(start + used, after.size(), after) != 0) continue;
    *value = v;
    return true;
  }
  return false;
}

bool is_run_expansion(const std::string& name) {
  for (const char* k : kExpansionNames) {
    if (name == k) return true;
  }
  return false;
}

std::vector<std::string> expansion_names(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    std::size_t close = text.find('}', open);
    // Without a closing brace here, no later '{' can have one either, so the search ends.
    if (close == std::string::npos) break;
    std::string name = text.substr(open + 1, close - open - 1);
    // A repeated name is listed once, at its first place.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::string expand_text(const std::string& text, const Expansions& values) {
  // Same order as kExpansionNames, which supplies the index.
  const std::string* by_name[] = {&values.imei, &values.serial, &values.device, &values.date, &values.time};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t close = text[i] == '{' ? text.find('}', i) : std::string::npos;
    if (close == std::string::npos) {
      out += text[i++];
      continue;
    }
    std::string name = text.substr(i + 1, close - i - 1);
    const std::string* value = nullptr;
    for (std::size_t k = 0; k < sizeof kExpansionNames / sizeof kExpansionNames[0]; ++k) {
      if (name == kExpansionNames[k]) value = by_name[k];
    }
    // Variables are looked up only when the run has no such name of its own.
    if (value == nullptr && values.variables != nullptr) {
      for (const auto& v : *values.variables) {
        if (v.first == name) value = &v.second;
      }
    }
    if (value == nullptr) {
      // Copies just the brace and goes on behind it, so an expansion further in is still found: in
      // "{x{imei}" the "{x" stays and {imei} is replaced.
      out += text[i++];
      continue;
    }
    // The value goes straight to the output and is not scanned again, so braces in it stay as they
    // are.
    out += *value;
    i = close + 1;
  }
  return out;
}

// Returns the reason, or "" when the step needs no limits from the file or finds them there.
// Limits on the measure's own line are enough.
std::string missing_limits(const Step& step, const LimitsFile& limits, const LimitsVariant* variant) {
  if (step.kind != StepKind::Measure || step.has_limits) return std::string();
  if (variant != nullptr) {
    if (find_limit(*variant, step.name) != nullptr) return std::string();
    return "no limits for " + step.name + " in variant " + variant->name + " of " + limits.path;
  }
  // With no variant chosen it is enough that one of them knows the measure.
  if (std::any_of(limits.variants.begin(), limits.variants.end(),
                  [&](const LimitsVariant& v) { return find_limit(v, step.name) != nullptr; })) {
    return std::string();
  }
  return "no limits for " + step.name + " in any variant of " + limits.path;
}

bool check_measure_limits(const Sequence& sequence, const LimitsFile& limits, const std::string& variant,
                          std::string* error) {
  // A name that is not in the file would give a null variant here and be treated as no choice at
  // all; load_limits refuses such a name before it calls this.
  const LimitsVariant* named = variant.empty() ? nullptr : find_variant(limits, variant);
  for (const Step& step : sequence.steps) {
    std::string why = missing_limits(step, limits, named);
    if (!why.empty()) {
      *error = "line " + std::to_string(step.line) + ": " + con_shown(why);
      return false;
    }
  }
  return true;
}

std::string limits_path_beside(const std::string& sequence_path, const std::string& file) {
  std::size_t slash = sequence_path.rfind('/');
  // An absolute name, or a sequence without a directory part, leaves the name as it is; otherwise
  // "seq/a.seq" with "lim.txt" gives "seq/lim.txt".
  if (file.empty() || file[0] == '/' || slash == std::string::npos) return file;
  return sequence_path.substr(0, slash + 1) + file;
}
