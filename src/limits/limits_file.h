// Limits files: the limits of a run's measurements for each handset variant,
// kept apart from the steps so that they can change under change control
// while the sequence stays as it is.
//
// How it works: read_limits_file() reads a TOML file (toml++) and checks it
// whole: a syntax error, a key given twice, a field it does not know, a limit
// that is not a finite number, a low limit above its high limit are refused
// with the file's line and the reason, and nothing of the file is kept.
//
//   version = "2026-12-a"                       the file's version, for the records
//   [variant.base]                              one table per handset variant
//   tac = ["35891200"]                          the IMEI prefixes of the variant
//   freq_err = { low = -500, high = 500, unit = "ppb", marginal = 50 }
//
// A measurement takes `low` and `high` (numbers, low <= high), an optional
// `unit` and an optional `marginal` band: a value inside the limits but
// within the band of either of them passes as marginal (judge()). A handset
// is of the variant whose `tac` holds the longest prefix of its IMEI; no
// prefix stands in two variants.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct Limit {
  double low = 0;
  double high = 0;
  std::string unit;
  double marginal = 0;  // the band inside each limit; 0 for none
  int line = 0;         // where the file gives it
};

struct LimitsVariant {
  std::string name;
  std::vector<std::string> tac;         // IMEI prefixes, digits
  std::map<std::string, Limit> limits;  // by measurement name
  int line = 0;
};

struct LimitsFile {
  std::string path;     // as it was opened
  std::string sha256;   // of its bytes
  std::string version;
  std::vector<LimitsVariant> variants;  // in the order of the file
};

// The longest limits file read: 1 MiB.
constexpr std::size_t kLongestLimitsFile = std::size_t{1024} * 1024;

// Reads and checks the file at `path`. False with the whole message in
// *error: "cannot read the limits file PATH: reason", "the limits file PATH
// is not a regular file", or "PATH: line N: reason" (parse_limits).
bool read_limits_file(const std::string& path, LimitsFile* file, std::string* error);

// The same for the text of a file read from `path`; the reasons quote the
// file's text as messages show outside text (console.h's con_shown).
bool parse_limits(const std::string& text, const std::string& path, LimitsFile* file, std::string* error);

// The variant named `name`; nullptr when the file has none of that name.
const LimitsVariant* find_variant(const LimitsFile& file, const std::string& name);
// The variant whose tac holds the longest prefix of `imei` (its digits);
// nullptr when none does.
const LimitsVariant* variant_for_imei(const LimitsFile& file, const std::string& imei);
// The variants' names, ", " between them.
std::string variant_names(const LimitsFile& file);
// The limits of measurement `name` in `variant`; nullptr when it has none.
const Limit* find_limit(const LimitsVariant& variant, const std::string& name);

// A value against its limits: outside them it fails; inside, within the
// marginal band of either limit it is marginal, else it passes.
enum class Verdict { Pass, Marginal, Fail };
Verdict judge(double value, const Limit& limit);
// "pass", "marginal", "fail": the word of the reports and the archive.
const char* verdict_word(Verdict verdict);

// A limit or a measured value as messages show it (%g: 500, -0.5, 1e+07).
std::string limit_text(double value);
