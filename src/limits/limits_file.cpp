/*
 * Turns the TOML text of a limits file into a LimitsFile, then answers which variant an IMEI
 * belongs to, which limits a measurement has and how a value stands against them. parse_limits
 * walks the parsed tree once, handing each variant table to read_variant and from there to
 * read_tac and read_measurement, which collect what they find in one shared Problems object
 * instead of stopping. Sorting the variants and comparing their prefixes come after the walk, and
 * the caller's LimitsFile is written last. The lookups return pointers into the object they are
 * given, so it must outlive them unchanged.
 */
#include "limits_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <toml++/toml.h>

#include "console.h"
#include "record_util.h"

namespace {

constexpr std::size_t kLongestPrefix = 17;  // the digits of the IMEI display

int line_of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }
int line_of(const toml::key& key) { return static_cast<int>(key.source().begin.line); }

// Adds the quotes only. The text may still hold control characters here; Problems::message passes
// the whole reason through con_shown before it is shown.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// What a value is, for a reason that says what was found instead.
std::string kind_of(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "a text";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "a list";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date and time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

// The first problem of the file in the order of its lines: toml++ gives a
// table's keys in the order of their names, the operator reads the file
// from the top.
class Problems {
 public:
  void add(int line, const std::string& reason) {
    if (found_ && line >= line_) return;
    found_ = true;
    line_ = line;
    reason_ = reason;
  }
  bool found() const { return found_; }
  std::string message(const std::string& path) const {
    return con_shown(path) + ": line " + std::to_string(line_) + ": " + con_shown(reason_);
  }

 private:
  bool found_ = false;
  int line_ = 0;
  std::string reason_;
};

// A number field of a measurement: integer or float, finite.
bool read_number(const toml::node& node, const std::string& field, const std::string& where, double* value,
                 Problems* problems) {
  // The integer case comes first because TOML keeps 500 and 500.0 as different types, and a limit
  // may be written either way. On a false return *value keeps what it held before.
  if (const toml::value<int64_t>* whole = node.as_integer()) {
    *value = static_cast<double>(whole->get());  // every int64 has a nearest double
    return true;
  }
  if (const toml::value<double>* real = node.as_floating_point()) {
    // TOML has literals for inf and nan, so a value of the float type still needs this test. A NaN
    // limit would slip through the range checks later, since its comparisons are false.
    if (std::isfinite(real->get())) {
      *value = real->get();
      return true;
    }
    problems->add(line_of(node), field + " of " + where + " must be a finite number, not " +
                                     (std::isnan(real->get()) ? "nan" : real->get() > 0 ? "inf" : "-inf"));
    return false;
  }
  problems->add(line_of(node), field + " of " + where + " must be a number, not " + kind_of(node));
  return false;
}

// Fills *limit field by field and compares the fields with each other only when both limits are
// there and each number was read. Otherwise a default 0 left in low or high would bring a second,
// misleading problem. A wrong unit or an unknown field is reported but does not hold back that
// comparison.
void read_measurement(const std::string& name, const toml::node& node, const std::string& variant, Limit* limit,
                      Problems* problems) {
  std::string where = name + " in variant " + variant;
  limit->line = line_of(node);
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    problems->add(line_of(node), where + " must be a table { low = ..., high = ..., unit = \"...\" }, not " +
                                     kind_of(node));
    return;
  }
  bool has_low = false, has_high = false, numbers = true;
  for (const auto& [key, value] : *table) {
    std::string_view field = key.str();
    if (field == "low") {
      has_low = true;
      // read_number stands before the && so that it runs even when an earlier field was bad; the
      // other way round, the short circuit would leave this field unread and its problem
      // unreported.
      numbers = read_number(value, "low", where, &limit->low, problems) && numbers;
    } else if (field == "high") {
      has_high = true;
      numbers = read_number(value, "high", where, &limit->high, problems) && numbers;
    } else if (field == "marginal") {
      numbers = read_number(value, "marginal", where, &limit->marginal, problems) && numbers;
    } else if (field == "unit") {
      if (const toml::value<std::string>* unit = value.as_string()) {
        limit->unit = unit->get();
      } else {
        problems->add(line_of(value), "unit of " + where + " must be a text in double quotes, not " + kind_of(value));
      }
    } else {
      problems->add(line_of(key),
                    "unknown field " + quoted(field) + " in " + where + " (known: low, high, unit, marginal)");
    }
  }
  if (!has_low) problems->add(limit->line, where + " has no low limit");
  if (!has_high) problems->add(limit->line, where + " has no high limit");
  if (!has_low || !has_high || !numbers) return;
  if (limit->low > limit->high) {
    problems->add(limit->line, where + ": the low limit " + limit_text(limit->low) + " is above the high limit " +
                                   limit_text(limit->high));
  } else if (limit->marginal < 0) {
    // The two bands must leave a gap between them. For -500..500 a marginal of 499 passes, as 998
    // is below 1000, while 500 is refused because 2 * 500 reaches the full width. A marginal of 0
    // skips this test, so low equal to high is allowed without a band.
    problems->add(limit->line, "marginal of " + where + " must be 0 or more, not " + limit_text(limit->marginal));
  } else if (limit->marginal > 0 && 2 * limit->marginal >= limit->high - limit->low) {
    problems->add(limit->line, "marginal of " + where + ": a band of " + limit_text(limit->marginal) +
                                   " at each end of " + limit_text(limit->low) + ".." + limit_text(limit->high) +
                                   " leaves no value that passes clean");
  }
}

// Accepts 1 to 17 ASCII digits. An empty text is refused because it would stand at the start of
// every IMEI.
bool is_prefix(const std::string& text) {
  return !text.empty() && text.size() <= kLongestPrefix &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void read_tac(const toml::node& node, LimitsVariant* variant, Problems* problems) {
  const toml::array* list = node.as_array();
  if (list == nullptr) {
    problems->add(line_of(node), "tac of variant " + variant->name +
                                     " must be a list of IMEI prefixes, such as [\"35891200\"], not " + kind_of(node));
    return;
  }
  for (const toml::node& item : *list) {
    const toml::value<std::string>* text = item.as_string();
    if (text == nullptr || !is_prefix(text->get())) {
      problems->add(line_of(item), "tac of variant " + variant->name + " holds " +
                                       (text != nullptr ? quoted(text->get()) : kind_of(item)) +
                                       ": an IMEI prefix is 1 to 17 digits in double quotes");
      // A bad entry is left out and the rest of the list is still checked. The shortened list
      // never reaches the caller, since the recorded problem refuses the whole file.
      continue;
    }
    variant->tac.push_back(text->get());
  }
}

// Every key but tac is taken as the name of a measurement, so a misspelt tac is read as a
// measurement and the variant is also reported as having no tac. An empty tac list is accepted; no
// IMEI then selects the variant, though find_variant still finds it by name.
void read_variant(const std::string& name, const toml::node& node, LimitsVariant* variant, Problems* problems) {
  variant->name = name;
  variant->line = line_of(node);
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    problems->add(line_of(node), "variant " + name + " must be a table of its tac and its measurements, not " +
                                     kind_of(node));
    return;
  }
  bool has_tac = false;
  for (const auto& [key, value] : *table) {
    std::string field(key.str());
    if (field == "tac") {
      has_tac = true;
      read_tac(value, variant, problems);
    } else {
      // The map entry is created here before it is checked, so a faulty measurement stays in the
      // local result until the file is refused.
      read_measurement(field, value, name, &variant->limits[field], problems);
    }
  }
  if (!has_tac) problems->add(variant->line, "variant " + name + " has no tac (the IMEI prefixes of the variant)");
}

// No IMEI prefix stands in two variants, nor twice in one.
void check_prefixes(const std::vector<LimitsVariant>& variants, Problems* problems) {
  // The map points into `variants`, which must not grow or be reordered while this runs. Only
  // equal texts clash: "358912" in one variant and "35891200" in another are both allowed, and
  // variant_for_imei chooses between them by length.
  std::map<std::string, const LimitsVariant*> owner;
  for (const LimitsVariant& v : variants) {
    for (const std::string& prefix : v.tac) {
      // emplace leaves an existing entry alone, so the first variant in file order stays the owner
      // and the later one is reported. The owner's line is added to the message only when it is a
      // different variant.
      auto [at, added] = owner.emplace(prefix, &v);
      if (added) continue;
      problems->add(v.line, "tac " + quoted(prefix) + " of variant " + v.name + " is also in variant " +
                                at->second->name + (at->second == &v ? "" : " (line " + std::to_string(at->second->line) + ")"));
    }
  }
}

}  // namespace

// Reading stops at kLongestLimitsFile. When reading fails, the false result goes straight back and
// nothing is parsed.
bool read_limits_file(const std::string& path, LimitsFile* file, std::string* error) {
  std::string text;
  if (!read_named_file(path, "limits file", con_shown(path), kLongestLimitsFile, &text, error)) return false;
  return parse_limits(text, path, file, error);
}

bool parse_limits(const std::string& text, const std::string& path, LimitsFile* file, std::string* error) {
  toml::table root;
  try {
    // toml++ itself refuses bad syntax and repeated keys by throwing, so the walk below meets each
    // key of a table once.
    root = toml::parse(std::string_view(text), std::string_view(path));
  } catch (const toml::parse_error& e) {
    *error = con_shown(path) + ": line " + std::to_string(e.source().begin.line) + ": " +
             con_shown(std::string(e.description()));
    return false;
  }
  LimitsFile read;
  read.path = path;
  // The digest is taken over the text as it was passed in, not over the parsed tree, so a changed
  // comment or space in the file changes it too.
  read.sha256 = sha256_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  Problems problems;
  bool has_version = false;
  for (const auto& [key, value] : root) {
    std::string_view field = key.str();
    if (field == "version") {
      // Set for a version of the wrong type as well, so that such a version is reported with its
      // line and not as missing.
      has_version = true;
      const toml::value<std::string>* version = value.as_string();
      if (version == nullptr || version->get().empty()) {
        problems.add(line_of(value), "version must be a text in double quotes, not " +
                                         (version != nullptr ? std::string("an empty one") : kind_of(value)));
      } else {
        read.version = version->get();
      }
    } else if (field == "variant") {
      const toml::table* variants = value.as_table();
      if (variants == nullptr) {
        problems.add(line_of(value), "variant must hold the variants' tables, [variant.NAME], not " + kind_of(value));
        continue;
      }
      for (const auto& [name, variant] : *variants) {
        // The new element is filled in place. The pointer to it is used only during this call,
        // because the next emplace_back may move the elements.
        read.variants.emplace_back();
        read_variant(std::string(name.str()), variant, &read.variants.back(), &problems);
      }
    } else {
      problems.add(line_of(key), "unknown field " + quoted(field) + " (known: version, variant)");
    }
  }
  // toml++ hands the variants over in name order; this restores file order before check_prefixes
  // decides which variant came first. Variants that start on the same line keep their name order.
  std::stable_sort(read.variants.begin(), read.variants.end(),
                   [](const LimitsVariant& a, const LimitsVariant& b) { return a.line < b.line; });
  check_prefixes(read.variants, &problems);
  // Problems with a line go before a missing version or variant, which have no line to show. Any
  // later check that adds to `problems` must run before this point.
  if (problems.found()) {
    *error = problems.message(path);
    return false;
  }
  if (!has_version) {
    *error = con_shown(path) + ": no version (version = \"...\" at its top)";
    return false;
  }
  if (read.variants.empty()) {
    *error = con_shown(path) + ": no variant ([variant.NAME] with its tac and its measurements)";
    return false;
  }
  *file = read;
  return true;
}

const LimitsVariant* find_variant(const LimitsFile& file, const std::string& name) {
  for (const LimitsVariant& v : file.variants) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

const LimitsVariant* variant_for_imei(const LimitsFile& file, const std::string& imei) {
  const LimitsVariant* best = nullptr;
  std::size_t longest = 0;
  for (const LimitsVariant& v : file.variants) {
    for (const std::string& prefix : v.tac) {
      // The strict comparison keeps the longest match so far: for an IMEI starting 35891200,
      // "35891200" beats "358912" in either order. An IMEI shorter than the prefix does not match,
      // and an empty one gives nullptr.
      if (prefix.size() > longest && imei.compare(0, prefix.size(), prefix) == 0) {
        best = &v;
        longest = prefix.size();
      }
    }
  }
  return best;
}

std::string variant_names(const LimitsFile& file) {
  std::string names;
  for (const LimitsVariant& v : file.variants) names += (names.empty() ? "" : ", ") + v.name;
  return names;
}

const Limit* find_limit(const LimitsVariant& variant, const std::string& name) {
  auto it = variant.limits.find(name);
  return it == variant.limits.end() ? nullptr : &it->second;
}

Verdict judge(double value, const Limit& limit) {
  // Written as a negated "inside" test because every comparison with NaN is false; testing for
  // "outside" would let a NaN through to Pass. Both limits count as inside.
  if (!(limit.low <= value && value <= limit.high)) return Verdict::Fail;  // a NaN too
  // The edge of the band belongs to it. With -500..500 and a marginal of 50, the value 450 is
  // marginal, since 500 - 450 is 50, and 449 passes.
  if (limit.marginal > 0 && (value - limit.low <= limit.marginal || limit.high - value <= limit.marginal)) {
    return Verdict::Marginal;
  }
  return Verdict::Pass;
}

const char* verdict_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass: return "pass";
    case Verdict::Marginal: return "marginal";
    case Verdict::Fail: return "fail";
  }
  // Reached only by a value outside the enumerators, which is then worded as a failure.
  return "fail";
}

// %g keeps six significant digits, so 1234567 reads 1.23457e+06 and two close limits can look
// alike in a message. The comparisons use the full values.
std::string limit_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}
