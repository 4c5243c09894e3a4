#include "sequence.h"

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

const char kMeasureForm[] = "measure takes: NAME \"PATTERN\" LOW..HIGH [UNIT]";

const char* const kExpansionNames[] = {"imei", "serial", "device", "date", "time"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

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
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '#' && (i == 0 || is_space(line[i - 1]))) {
      end = i;
      break;
    }
  }
  if (quoted) {
    *error = "a double quote is not closed";
    return false;
  }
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

}  // namespace

bool check_expansions(const std::string& text, std::string* error) {
  for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    std::size_t close = text.find('}', open);
    if (close == std::string::npos) continue;
    std::string name = text.substr(open + 1, close - open - 1);
    bool known = false;
    for (const char* k : kExpansionNames) known = known || name == k;
    if (!known) {
      *error = "unknown expansion {" + name + "} (known: {imei}, {serial}, {device}, {date}, {time})";
      return false;
    }
  }
  return true;
}

namespace {

bool parse_code(const std::string& text, int* code) {
  if (text.empty()) return false;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.c_str() + (hex ? 2 : 0);
  if (!std::isxdigit(static_cast<unsigned char>(*digits))) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(digits, &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || v < 0 || v > 0xFF) return false;
  *code = static_cast<int>(v);
  return true;
}

bool whole_number(const std::string& text, double* value) {
  std::size_t used = 0;
  return scan_measure_number(text.c_str(), value, &used) && used == text.size();
}

// LOW..HIGH
bool parse_limits(const std::string& text, Step* step, std::string* error) {
  std::size_t dots = text.find("..");
  if (dots == std::string::npos || !whole_number(text.substr(0, dots), &step->low) ||
      !whole_number(text.substr(dots + 2), &step->high)) {
    *error = "limits must be LOW..HIGH, two numbers (\"" + text + "\")";
    return false;
  }
  if (step->low > step->high) {
    *error = "the low limit is above the high limit (\"" + text + "\")";
    return false;
  }
  return true;
}

bool fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

bool read_keys(const std::vector<Token>& w, Step* step, std::string* error) {
  if (w.size() < 2) return fail(error, "key needs at least one key");
  for (std::size_t i = 1; i < w.size(); ++i) {
    const std::string& k = w[i].text;
    if (k.size() != 1 || !std::isalnum(static_cast<unsigned char>(k[0]))) {
      return fail(error, "a key is one letter or digit (\"" + k + "\")");
    }
    step->keys += static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
  }
  return true;
}

bool read_type(const std::string& rest, Step* step, std::string* error) {
  std::vector<Token> w;
  if (!rest.empty() && rest[0] == '"') {
    if (!split_words(rest, &w, error)) return false;
    if (w.size() != 1) return fail(error, "type takes one quoted text or the plain rest of the line");
    step->text = w[0].text;
  } else {
    if (rest.empty()) return fail(error, "type needs a text (\"\" for an empty line)");
    step->text = rest;
  }
  return check_expansions(step->text, error);
}

bool read_expect(const std::vector<Token>& w, Step* step, std::string* error) {
  std::string what = w.size() > 1 ? w[1].text : "";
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
    step->text = w[2].text;
    return true;
  }
  if (what == "file" && w.size() == 3) {
    step->kind = StepKind::ExpectFile;
    step->text = w[2].text;
    return check_expansions(step->text, error);
  }
  return fail(error, "expect takes: ok, error CODE, text \"TEXT\" or file NAME");
}

bool read_measure(const std::vector<Token>& w, Step* step, std::string* error) {
  if (w.size() < 3 || w.size() > 5 || !w[2].quoted) {
    return fail(error, kMeasureForm);
  }
  step->name = w[1].text;
  step->text = w[2].text;
  std::size_t mark = step->text.find("{}");
  if (mark == std::string::npos || step->text.find("{}", mark + 2) != std::string::npos) {
    return fail(error, "a measure pattern holds {} once, where the number stands");
  }
  if (w.size() == 3) return true;  // the limits file has them
  step->has_limits = true;
  if (!parse_limits(w[3].text, step, error)) return false;
  if (w.size() == 5) step->unit = w[4].text;
  return true;
}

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
  if (sequence->limits_line != 0) {
    return fail(error, "a second limits line (the first is line " + std::to_string(sequence->limits_line) + ")");
  }
  sequence->limits = w[1].text;
  sequence->limits_line = line;
  return true;
}

bool read_step(const std::string& text, Step* step, std::string* error) {
  std::vector<Token> w;
  if (!split_words(text, &w, error)) return false;
  const std::string& word = w[0].text;
  std::size_t rest_at = text.find_first_of(" \t", 0);
  std::string rest = rest_at == std::string::npos ? "" : text.substr(text.find_first_not_of(" \t", rest_at));
  auto alone = [&](StepKind kind) {
    step->kind = kind;
    if (w.size() != 1) return fail(error, word + " takes nothing after it");
    return true;
  };
  if (w[0].quoted) return fail(error, "a line starts with a step name");
  if (word == "key") {
    step->kind = StepKind::Key;
    return read_keys(w, step, error);
  }
  if (word == "type") {
    step->kind = StepKind::Type;
    return read_type(rest, step, error);
  }
  if (word == "expect") return read_expect(w, step, error);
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

bool read_sequence(const std::string& text, Sequence* sequence, std::string* error, bool limits_given) {
  Sequence read;
  int without_limits = 0;  // the first measure that needs a limits file
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    Step step;
    step.line = number;
    std::string why;
    bool declaration = false;  // a line that sets up the run, not a step
    if (line.find('\0') != std::string::npos) {
      why = "the line holds a NUL byte (column " + std::to_string(line.find('\0') + 1) + ")";
    } else if (strip_comment(line, &step.source, &why) && !step.source.empty()) {
      declaration = step.source.compare(0, 6, "limits") == 0 && (step.source.size() == 6 || is_space(step.source[6]));
      if (declaration) {
        read_limits_line(step.source, number, &read, &why);
      } else {
        read_step(step.source, &step, &why);
      }
    }
    if (!why.empty()) {
      *error = "line " + std::to_string(number) + ": " + con_shown(why);
      return false;
    }
    if (step.source.empty() || declaration) continue;
    if (step.kind == StepKind::Measure && !step.has_limits && without_limits == 0) without_limits = number;
    read.steps.push_back(step);
  }
  if (without_limits != 0 && read.limits_line == 0 && !limits_given) {
    *error = "line " + std::to_string(without_limits) + ": " + kMeasureForm;
    return false;
  }
  if (read.steps.empty()) {
    *error = "the sequence has no steps";
    return false;
  }
  *sequence = read;
  return true;
}

bool parse_duration(const std::string& text, long* ms) {
  std::size_t digits = 0;
  while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.')) {
    ++digits;
  }
  std::string number = text.substr(0, digits);
  std::string unit = text.substr(digits);
  if (number.empty() || number[0] == '.' || number.find('.') != number.rfind('.')) return false;
  long scale = unit == "ms" ? 1 : unit == "s" ? 1000 : unit == "min" ? 60 * 1000 : unit == "h" ? 3600 * 1000 : 0;
  if (scale == 0) return false;
  double value = std::strtod(number.c_str(), nullptr) * static_cast<double>(scale);
  if (!(value >= 0) || value > static_cast<double>(kLongestDurationMs)) return false;
  *ms = static_cast<long>(std::lround(value));
  return true;
}

bool scan_measure_number(const char* text, double* value, std::size_t* used) {
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) {
    double v = 0;
    for (p += 2; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
      int d = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10;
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
  if (*p == '.' && std::isdigit(static_cast<unsigned char>(p[1]))) {
    for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p) ++fraction;
  }
  if (whole == 0 && fraction == 0) return false;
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
  for (std::size_t at = answer.find(before); at != std::string::npos; at = answer.find(before, at + 1)) {
    std::size_t start = at + before.size();
    std::size_t used = 0;
    double v = 0;
    if (!scan_measure_number(answer.c_str() + start, &v, &used)) continue;
    if (answer.compare(start + used, after.size(), after) != 0) continue;
    *value = v;
    return true;
  }
  return false;
}

std::string expand_text(const std::string& text, const Expansions& values) {
  const std::string* by_name[] = {&values.imei, &values.serial, &values.device, &values.date, &values.time};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '{') {
      for (std::size_t k = 0; k < sizeof kExpansionNames / sizeof kExpansionNames[0]; ++k) {
        std::string name = std::string("{") + kExpansionNames[k] + "}";
        if (text.compare(i, name.size(), name) == 0) {
          out += *by_name[k];
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

bool check_measure_limits(const Sequence& sequence, const LimitsFile& limits, const std::string& variant,
                          std::string* error) {
  const LimitsVariant* named = variant.empty() ? nullptr : find_variant(limits, variant);
  for (const Step& step : sequence.steps) {
    if (step.kind != StepKind::Measure || step.has_limits) continue;
    std::string why;
    if (named != nullptr) {
      if (find_limit(*named, step.name) == nullptr) {
        why = "no limits for " + step.name + " in variant " + named->name + " of " + limits.path;
      }
    } else if (std::none_of(limits.variants.begin(), limits.variants.end(),
                            [&](const LimitsVariant& v) { return find_limit(v, step.name) != nullptr; })) {
      why = "no limits for " + step.name + " in any variant of " + limits.path;
    }
    if (!why.empty()) {
      *error = "line " + std::to_string(step.line) + ": " + con_shown(why);
      return false;
    }
  }
  return true;
}

std::string limits_path_beside(const std::string& sequence_path, const std::string& file) {
  std::size_t slash = sequence_path.rfind('/');
  if (file.empty() || file[0] == '/' || slash == std::string::npos) return file;
  return sequence_path.substr(0, slash + 1) + file;
}
