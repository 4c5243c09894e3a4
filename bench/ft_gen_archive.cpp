// ft_gen_archive: fills a results archive with the runs of a simulated
// production line, written straight into the archive's tables, so that the
// archive's readers (the history, the line view) and its upkeep can be
// measured at a line's scale without running the line.
//
// How it works: the runs arrive evenly over the period, station after
// station (each station runs one sequence: every fourth the calibration,
// the others the RF check). A first run is a new handset; a failed run is
// retested a few minutes later on another station of its sequence (most
// are, up to a third attempt). Each handset has its own offset on every
// measurement (normal, seeded by its IMEI, as ft-sim's handsets), each
// reading its own noise; the line drifts slowly over the period, each
// station's fixture has a small offset of its own, and one station's fixture
// shifts part-way through, so the control charts show trends and rule
// breaks. Some handsets carry a defect (one measurement far off: they fail
// again when retested), some runs meet a contact fault (a step with no
// answer: the retest passes). A run writes what `ft --run` writes: its
// session, handset, run, each step, each measurement and the value it bound,
// a calibration run its calibration file (saved, read back, loaded, updated,
// saved again); the frames of the runs in the last --frames-days days only,
// as a retention would leave them.
//
// The rows go in through the archive's own SqlConnection, many rows to one
// parameterised INSERT on SQLite, a COPY on PostgreSQL, many runs to a
// transaction. It prints what it wrote,
// the time it took and the disk the archive takes.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "partitions.h"
#include "record_util.h"
#include "rollups.h"
#include "schema.h"
#include "sim_spread.h"
#include "sql.h"

namespace {

const char kUsage[] =
    "Usage: ft_gen_archive --db PATH|URI [OPTION]...\n"
    "Fills a results archive (an SQLite file or a PostgreSQL URI) with the runs of\n"
    "a simulated production line, straight into its tables, and prints the time\n"
    "it took and the disk the archive takes. The archive must hold no sessions.\n"
    "\n"
    "  --runs N             N runs (default 100000), at the line's full rate\n"
    "                       (--per-station-day runs a station a day) ending at --end\n"
    "  --scale 1/K          a year of the line at 1/K of its rate (1/40 or\n"
    "                       1/40-year: about 2.3 million runs); --days D for\n"
    "                       another period\n"
    "  --days D             the period the runs are spread over (days, may be a\n"
    "                       fraction); with --runs it sets the rate instead\n"
    "  --stations S         stations on the line (default 32)\n"
    "  --per-station-day R  runs a station makes a day at full rate (default 8000)\n"
    "  --frames-days D      frames (exchanges) for the runs of the last D days\n"
    "                       only (default 90; 0: none)\n"
    "  --end TIME           the end of the period, YYYY-MM-DDTHH:MM:SSZ (default now)\n"
    "  --seed N             the seed of every draw (default 1)\n"
    "  --simulated          mark the sessions as a simulated handset's (ft --history\n"
    "                       and --restore then leave them out unless --simulated);\n"
    "                       by default they stand for a real line's\n"
    "  --quiet              print the summary only\n"
    "  --help               show this text and exit\n";

// ---------------------------------------------------------------------------
// The line: sequences, their measurements and the model of each.

struct MeasureModel {
  const char* name;
  const char* unit;
  double mean;
  double handset_sigma;  // from handset to handset
  double noise_sigma;    // from reading to reading of one handset
  double low, high;
  double marginal;         // the marginal band inside each limit
  int decimals;            // as the handset's screen shows it
  double drift;            // over the whole period, on every station
  double station_sigma;    // each station's fixture offset
  double shift;            // the shifting station's offset after its change
  const char* key;         // the keys of the step before the measure
  const char* pattern;     // the measure step's pattern
};

// RSSI per channel, frequency error per band, transmit power per level, the
// ADCs, IP2 and the bandgap: the RF check's twenty.
const MeasureModel kRfCheck[] = {
    {"freq_error_gsm900", "ppb", 12, 25, 3, -100, 100, 10, 0, 15, 4, 0, "6 B", "Frequency error - {}ppb"},
    {"freq_error_dcs1800", "ppb", 12, 25, 3, -100, 100, 10, 0, 15, 4, 0, "6 B", "Frequency error - {}ppb"},
    {"rssi_ch1", "dBm", -62, 0.7, 0.15, -65, -59, 0.3, 2, -0.6, 0.2, 0.9, "6 E", "RSSI ({})"},
    {"rssi_ch62", "dBm", -62, 0.7, 0.15, -65, -59, 0.3, 2, -0.6, 0.2, 0.9, "6 E", "RSSI ({})"},
    {"rssi_ch124", "dBm", -62.2, 0.7, 0.15, -65, -59, 0.3, 2, -0.6, 0.2, 0.9, "6 E", "RSSI ({})"},
    {"rssi_ch512", "dBm", -62.5, 0.8, 0.15, -66, -59, 0.3, 2, -0.6, 0.2, 0.9, "6 E", "RSSI ({})"},
    {"rssi_ch698", "dBm", -62.4, 0.8, 0.15, -66, -59, 0.3, 2, -0.6, 0.2, 0.9, "6 E", "RSSI ({})"},
    {"rssi_ch885", "dBm", -62.7, 0.8, 0.15, -66, -59, 0.3, 2, -0.6, 0.2, 0.9, "6 E", "RSSI ({})"},
    {"tx_power_gsm_pcl5", "dBm", 32.8, 0.4, 0.08, 31, 35, 0.3, 2, 0, 0.12, 0, "6 K", "Output power: {} dBm"},
    {"tx_power_gsm_pcl10", "dBm", 23.0, 0.5, 0.08, 20, 26, 0.3, 2, 0, 0.12, 0, "6 K", "Output power: {} dBm"},
    {"tx_power_gsm_pcl19", "dBm", 5.2, 0.8, 0.1, 2, 8, 0.3, 2, 0, 0.12, 0, "6 K", "Output power: {} dBm"},
    {"tx_power_dcs_pcl0", "dBm", 29.9, 0.4, 0.08, 28, 32, 0.3, 2, 0, 0.12, 0, "6 K", "Output power: {} dBm"},
    {"tx_power_dcs_pcl15", "dBm", 0.3, 0.8, 0.1, -4, 4, 0.3, 2, 0, 0.12, 0, "6 K", "Output power: {} dBm"},
    {"ip2_i", "counts", 17, 3, 0.7, 0, 35, 2, 0, 0, 0.5, 0, "6 Q", "I offset {} ("},
    {"ip2_q", "counts", -9, 3, 0.7, -26, 8, 2, 0, 0, 0.5, 0, "6 Q", "Q offset {} ("},
    {"battery_voltage", "ADC counts", 200, 2, 0.4, 190, 210, 1, 0, 0, 0.3, 0, "A 4", "Batt voltage ADC: {} ("},
    {"temperature", "ADC counts", 25, 1.2, 0.3, 15, 40, 1, 0, 2, 0.5, 0, "A 4", "Temperature ADC:  +{} ("},
    {"battery_temperature", "ADC counts", 25, 1.2, 0.3, 15, 40, 1, 0, 2, 0.5, 0, "A 9", "Battery temp ADC:  +{} "},
    {"current", "ADC counts", 291, 6, 1.5, 262, 320, 3, 0, 0, 1.5, 0, "A 8", "Current: {} ("},
    {"bandgap", "steps", 5, 1.5, 0, 0, 10, 0, 0, 0, 0, 0, "A B", "Bandgap tuning:  +{} "},
};

// The calibration's own eight (the frequency error after the CCXO is tuned,
// the DAC value it chose, the levels it sets), then the RF check's from
// tx_power_gsm_pcl10 on, measured again over the new calibration: twenty.
const MeasureModel kCalibration[] = {
    {"freq_error_tuned", "ppb", 0, 8, 2, -30, 30, 5, 0, 6, 2, 0, "6 B", "Frequency error - {}ppb"},
    {"vcxo_dac", "counts", 4120, 40, 0, 3900, 4300, 20, 0, 0, 0, 0, "6 K", "VCXO DAC: {}"},
    {"rssi_ch62", "dBm", -62, 0.7, 0.15, -65, -59, 0.3, 2, -0.6, 0.2, 0.9, "6 E", "RSSI ({})"},
    {"rssi_ch698", "dBm", -62.4, 0.8, 0.15, -66, -59, 0.3, 2, -0.6, 0.2, 0.9, "6 E", "RSSI ({})"},
    {"tx_power_gsm_pcl5", "dBm", 32.8, 0.4, 0.08, 31, 35, 0.3, 2, 0, 0.12, 0, "6 K", "Output power: {} dBm"},
    {"tx_power_dcs_pcl0", "dBm", 29.9, 0.4, 0.08, 28, 32, 0.3, 2, 0, 0.12, 0, "6 K", "Output power: {} dBm"},
    {"txiq_gain", "counts", 16, 1.2, 0, 10, 22, 1, 0, 0, 0, 0, "6 K", "Tx Q I Imbalance: {} "},
    {"txiq_quadrature", "counts", -2, 1.2, 0, -8, 4, 1, 0, 0, 0, 0, "6 K", "Tx Q I Imbalance: {} "},
};
constexpr std::size_t kCalibrationFromRfCheck = 9;  // kRfCheck[9..]: twelve more

struct SequenceModel {
  const char* path;
  const char* name;
  const char* version;
  const char* sha256;
  const char* limits_path;  // nullptr: the limits stand on the measure lines
  const char* limits_sha256;
  const char* limits_version;
  const MeasureModel* measures;
  std::size_t measure_count;
  const MeasureModel* more;  // measured after those, or nullptr
  std::size_t more_count;
  bool calibration;     // saves and loads the handset's calibration file
  double seconds;       // a run's usual length
};

const SequenceModel kSequences[] = {
    {"/srv/ft/sequences/rf-check.seq", "rf-check", "1.4",
     "5d1a8e3c0b9f4e7a2c6d8b1f0e3a5c7d9b2e4f6a8c0d1e3f5a7b9c2d4e6f8a0b", "/srv/ft/sequences/rf-check-limits.toml",
     "a4c2e6f8b0d1c3e5f7a9b2d4e6f8a1c3e5b7d9f0a2c4e6b8d0f1a3c5e7b9d2f4", "2026-11-b", kRfCheck,
     sizeof kRfCheck / sizeof kRfCheck[0], nullptr, 0, false, 34},
    {"/srv/ft/sequences/calibration.seq", "calibration", "2.0",
     "0e2c4a6b8d1f3e5a7c9b0d2f4e6a8c1b3d5f7e9a0c2b4d6f8e1a3c5b7d9f0e2a", nullptr, nullptr, nullptr, kCalibration,
     sizeof kCalibration / sizeof kCalibration[0], kRfCheck + kCalibrationFromRfCheck,
     sizeof kRfCheck / sizeof kRfCheck[0] - kCalibrationFromRfCheck, true, 71},
};

// A station runs the calibration when its number is a multiple of this.
constexpr int kCalibrationEvery = 4;
// Of every hundred handsets, so many carry a defect on one measurement.
constexpr double kDefectShare = 0.012;
constexpr double kDefectSigmas = 7.0;
// A run meets a contact fault (a step without an answer) so often.
constexpr double kContactFaultShare = 0.015;
// A failed run is retested so often, up to this attempt.
constexpr double kRetestShare = 0.85;
constexpr int kLastAttempt = 3;
// The station whose fixture shifts, and when (a share of the period).
constexpr int kShiftingStation = 7;
constexpr double kShiftAt = 0.6;
constexpr double kHighPowerShare = 0.1;  // handsets of the high-power variant

const char* const kOperators[] = {"anna", "boris", "chen", "dara", "emil", "fatma"};

// ---------------------------------------------------------------------------
// Options.

struct Options {
  std::string db;
  long long runs = 100000;
  bool runs_given = false;
  long long scale = 0;  // K of --scale 1/K
  double days = 0;      // 0: from the rest
  int stations = 32;
  double per_station_day = 8000;
  double frames_days = 90;
  long long end_seconds = 0;  // 0: now
  std::uint64_t seed = 1;
  bool quiet = false;
  bool simulated = false;  // --simulated: the sessions marked as a simulated handset's
};

bool read_number(const char* text, double low, double high, double* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(v) || v < low || v > high) return false;
  *value = v;
  return true;
}

bool read_whole(const char* text, long long low, long long high, long long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno != 0 || v < low || v > high) return false;
  *value = v;
  return true;
}

// YYYY-MM-DDTHH:MM:SSZ as seconds since 1970 (UTC).
bool read_time(const char* text, long long* seconds) {
  tm t{};
  char zone = 0;
  int n = std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                      &t.tm_sec, &zone);
  if (n != 7 || zone != 'Z' || t.tm_year < 1971 || t.tm_mon < 1 || t.tm_mon > 12) return false;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  time_t s = timegm(&t);
  if (s <= 0) return false;
  *seconds = static_cast<long long>(s);
  return true;
}

bool parse_options(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (arg == "--quiet" || arg == "--simulated") {
      (arg == "--quiet" ? o->quiet : o->simulated) = true;
      continue;
    }
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = v != nullptr;
    long long whole = 0;
    if (arg == "--db") {
      if (ok) o->db = v;
    } else if (arg == "--runs") {
      ok = ok && read_whole(v, 1, 1000000000, &o->runs);
      o->runs_given = true;
    } else if (arg == "--scale") {
      // 1/K, or 1/K-year as the same.
      std::string k = ok && std::strncmp(v, "1/", 2) == 0 ? v + 2 : "";
      if (k.size() > 5 && k.compare(k.size() - 5, 5, "-year") == 0) k.resize(k.size() - 5);
      ok = ok && read_whole(k.c_str(), 1, 1000000, &o->scale);
    } else if (arg == "--days") {
      ok = ok && read_number(v, 0.001, 3660, &o->days);
    } else if (arg == "--stations") {
      ok = ok && read_whole(v, 1, 999, &whole);
      o->stations = static_cast<int>(whole);
    } else if (arg == "--per-station-day") {
      ok = ok && read_number(v, 1, 1e6, &o->per_station_day);
    } else if (arg == "--frames-days") {
      ok = ok && read_number(v, 0, 3660, &o->frames_days);
    } else if (arg == "--end") {
      ok = ok && read_time(v, &o->end_seconds);
    } else if (arg == "--seed") {
      ok = ok && read_whole(v, 0, INT64_MAX, &whole);
      o->seed = static_cast<std::uint64_t>(whole);
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
    if (!ok) {
      *error = v == nullptr ? "option '" + arg + "' needs a value"
                            : "invalid value '" + std::string(v) + "' for " + arg;
      return false;
    }
    ++i;
  }
  if (o->db.empty()) {
    *error = "--db PATH|URI is needed";
    return false;
  }
  if (o->scale != 0 && o->runs_given) {
    *error = "--runs and --scale exclude each other";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Rows, many to a statement.

class BulkTable {
 public:
  BulkTable(SqlConnection& db, const char* table, std::vector<const char*> columns)
      : db_(db), table_(table), columns_(std::move(columns)) {
    // SQLite gains little beyond some tens of rows a statement (and prepares
    // a statement of many numbered parameters slowly).
    // A database that takes a bulk copy (PostgreSQL's COPY) takes the rows
    // some thousands at a time.
    copy_ = db.copy_supported();
    rows_per_statement_ = copy_ ? 4000 : 64;
  }
  // Adds one row (its values in the columns' order); false with the
  // database's reason in *error when a full statement fails.
  bool add(std::initializer_list<SqlValue> row, std::string* error) {
    for (const SqlValue& v : row) params_.push_back(v);
    ++pending_;
    ++rows_;
    return pending_ < rows_per_statement_ || flush(error);
  }
  // Writes the rows that wait: a full statement at once, fewer (at a
  // commit) one by one, so that the only statements prepared are the full
  // one and the single row's (SQLite takes a while over a statement of
  // thousands of parameters).
  bool flush(std::string* error) {
    bool ok = true;
    if (copy_ && pending_ > 0) {
      ok = db_.copy_rows(table_, columns_, params_);
    } else if (pending_ == rows_per_statement_) {
      ok = db_.run(full_statement(), params_);
    } else if (pending_ > 0) {
      if (single_.empty()) single_ = statement(1);
      SqlParams row(columns_.size());
      for (std::size_t r = 0; ok && r < pending_; ++r) {
        std::move(params_.begin() + static_cast<std::ptrdiff_t>(r * columns_.size()),
                  params_.begin() + static_cast<std::ptrdiff_t>((r + 1) * columns_.size()), row.begin());
        ok = db_.run(single_, row);
      }
    }
    if (!ok) *error = std::string(table_) + ": " + db_.error();
    params_.clear();
    pending_ = 0;
    return ok;
  }
  std::int64_t rows() const { return rows_; }
  const char* name() const { return table_; }

 private:
  std::string statement(std::size_t rows) const {
    std::string sql = std::string("INSERT INTO ") + table_ + " (";
    for (std::size_t c = 0; c < columns_.size(); ++c) sql += (c ? ", " : "") + std::string(columns_[c]);
    sql += ") VALUES ";
    std::size_t n = 1;
    for (std::size_t r = 0; r < rows; ++r) {
      sql += r ? ", (" : "(";
      for (std::size_t c = 0; c < columns_.size(); ++c) sql += (c ? ", $" : "$") + std::to_string(n++);
      sql += ")";
    }
    return sql;
  }
  const std::string& full_statement() {
    if (full_.empty()) full_ = statement(rows_per_statement_);
    return full_;
  }

  SqlConnection& db_;
  const char* table_;
  std::vector<const char*> columns_;
  std::size_t rows_per_statement_;
  bool copy_ = false;
  std::size_t pending_ = 0;
  std::int64_t rows_ = 0;
  SqlParams params_;
  std::string full_;
  std::string single_;
};

struct Tables {
  explicit Tables(SqlConnection& db)
      : sessions(db, "sessions",
                 {"id", "kind", "station", "device", "operator", "ft_version", "started_at", "ended_at", "outcome",
                  "rate", "simulated"}),
        handsets(db, "handsets", {"session_id", "handset", "imei", "imei_key", "serial", "seen_at"}),
        runs(db, "runs",
             {"session_id", "handset", "sequence_path", "sequence_sha256", "sequence_name", "sequence_version",
              "steps", "limits_path", "limits_sha256", "limits_version", "variant", "fixture", "attempt",
              "first_failed", "cleanup"}),
        steps(db, "steps",
              {"session_id", "seq", "handset", "number", "file", "line", "text", "phase", "group_name", "attempt",
               "started_at", "ended_at", "outcome", "reason", "seconds"}),
        measurements(db, "measurements",
                     {"session_id", "seq", "handset", "at", "name", "value", "low", "high", "unit", "outcome",
                      "step_seq", "marginal", "limits_from"}),
        run_values(db, "run_values", {"session_id", "seq", "handset", "at", "name", "value", "source"}),
        exchanges(db, "exchanges",
                  {"session_id", "seq", "handset", "at", "what", "command", "error", "bytes", "text", "count"}),
        files(db, "files",
              {"session_id", "seq", "handset", "at", "direction", "kind", "path", "size", "sha256", "content"}) {}
  BulkTable* all[8] = {&sessions, &handsets, &runs, &steps, &measurements, &run_values, &exchanges, &files};
  bool flush(std::string* error) {
    for (BulkTable* t : all) {
      if (!t->flush(error)) return false;
    }
    return true;
  }
  BulkTable sessions, handsets, runs, steps, measurements, run_values, exchanges, files;
};

// ---------------------------------------------------------------------------
// One run.

std::string stamp(std::int64_t ms) { return log_time_stamp(ms * 1000000); }

std::string hex64(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// The IMEI check digit (Luhn) of 14 digits.
char check_digit(const std::string& digits) {
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int d = digits[i] - '0';
    if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

struct Handset {
  std::int64_t number = 0;  // 1, 2, ... in the order they first came
  std::string key;          // the 14 identifying digits
  std::string imei;         // as ft-sim's --imei takes it: key + "00"
  std::string shown;        // as the archive shows it
  std::string serial;
  bool high_power = false;
  int defect = -1;  // the measurement it fails, or -1
};

Handset make_handset(std::int64_t number, std::uint64_t seed) {
  Handset h;
  h.number = number;
  SplitMix64 r(seed ^ (0x6A09E667F3BCC909ull * static_cast<std::uint64_t>(number)));
  h.high_power = r.uniform() < kHighPowerShare;
  char key[40];
  // TAC and FAC: 358912 00 (base) or 358913 00 (high power); a million
  // handsets a FAC.
  std::snprintf(key, sizeof key, "%s%02lld%06lld", h.high_power ? "358913" : "358912",
                static_cast<long long>(number / 1000000 % 100), static_cast<long long>(number % 1000000));
  h.key = key;
  h.imei = h.key + "00";
  h.shown = h.key.substr(0, 6) + "-" + h.key.substr(6, 2) + "-" + h.key.substr(8, 6) + "-00-" + check_digit(h.key);
  char serial[32];
  std::snprintf(serial, sizeof serial, "KR%09lld", static_cast<long long>(number));
  h.serial = serial;
  if (r.uniform() < kDefectShare) h.defect = static_cast<int>(r.next() % 8);
  return h;
}

struct Line {
  const Options& o;
  std::int64_t start_ms, end_ms, frames_from_ms;
  std::uint64_t seed;
};

struct RunPlan {
  Handset handset;
  int station = 1;  // 1..S
  int attempt = 1;
  std::int64_t start_ms = 0;
};

struct RunResult {
  bool passed = true;
  std::int64_t end_ms = 0;
};

struct Counts {
  std::int64_t runs = 0, handsets = 0, retests = 0, failed = 0, calibration = 0, with_frames = 0;
};

// The calibration file of a handset, as ft writes it (its size and layout;
// the words drawn for the handset).
std::string calibration_file(const Handset& h, std::int64_t at_ms, SplitMix64& r) {
  std::string out;
  out.reserve(2700);
  time_t t = static_cast<time_t>(at_ms / 1000);
  tm utc{};
  gmtime_r(&t, &utc);
  char when[64];
  std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", &utc);
  out += "! ------------------------------------------------------------------\n";
  out += "! EEPROM calibration data file (cal-" + h.imei + ".txt)\n";
  out += std::string("! Created by FT utility on ") + when + "\n";
  out += "! ------------------------------------------------------------------\n\nRadio Name\nKRV3-TB\n";
  auto words = [&](const char* title, int rows, int per_row) {
    out += std::string("\n") + title + "\n";
    for (int row = 0; row < rows; ++row) {
      for (int i = 0; i < per_row; ++i) {
        char w[8];
        std::snprintf(w, sizeof w, "0x%04X", static_cast<unsigned>(r.next() & 0xFFFF));
        out += (i ? " " : "") + std::string(w);
      }
      out += "\n";
    }
  };
  words("VCXO Polynomial", 1, 6);
  words("AGC Gain Table", 17, 4);
  words("IP2", 3, 2);
  words("Tx IQ", 1, 4);
  words("GSM900 Power Control", 3, 6);
  words("DCS1800 Power Control", 3, 6);
  words("PCS1900 Power Control", 3, 6);
  words("Backoff", 3, 6);
  words("Battery Caps", 1, 4);
  words("Ripple Compensation", 13, 6);
  words("Bandgap", 1, 1);
  return out;
}

class Generator {
 public:
  Generator(const Line& line, Tables& tables) : line_(line), t_(tables) {}

  bool run(const RunPlan& plan, RunResult* result, std::string* error);
  Counts counts;

 private:
  // A frame's row; its bytes come from `bytes`, a generator of the frames
  // alone, so that a run's draws are the same with frames or without.
  bool frame(const std::string& id, std::int64_t* seq, std::int64_t at, const char* what, int command,
             std::size_t size, SplitMix64& bytes, std::string* error);

  const Line& line_;
  Tables& t_;
};

bool Generator::frame(const std::string& id, std::int64_t* seq, std::int64_t at, const char* what, int command,
                      std::size_t size, SplitMix64& random, std::string* error) {
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random.next() & 0xFF);
  bool received = what[0] == 'r';
  return t_.exchanges.add({SqlValue::of(id), SqlValue::of(++*seq), SqlValue::of(std::int64_t{1}),
                           SqlValue::of(stamp(at)), SqlValue::of(what), SqlValue::of(std::int64_t{command}),
                           received ? SqlValue::of(std::int64_t{0}) : SqlValue::null(),
                           SqlValue::bytes(std::move(bytes)), SqlValue::null(), SqlValue::of(std::int64_t{1})},
                          error);
}

bool Generator::run(const RunPlan& plan, RunResult* result, std::string* error) {
  const Options& o = line_.o;
  const Handset& h = plan.handset;
  bool calibrating = plan.station % kCalibrationEvery == 0;
  const SequenceModel& s = kSequences[calibrating ? 1 : 0];
  SplitMix64 r(line_.seed ^ (0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(plan.start_ms)) ^
               (static_cast<std::uint64_t>(plan.station) << 48) ^ static_cast<std::uint64_t>(h.number));
  // The words of the handset's calibration file, the same at every attempt.
  SplitMix64 calibration_words(imei_seed(h.imei) ^ line_.seed);
  std::string id = hex64(r.next()) + hex64(r.next());
  SplitMix64 frame_bytes(r.next());
  std::int64_t seq = 0;
  std::int64_t at = plan.start_ms;
  bool frames = plan.start_ms >= line_.frames_from_ms;
  double progress = static_cast<double>(plan.start_ms - line_.start_ms) /
                    static_cast<double>(std::max<std::int64_t>(1, line_.end_ms - line_.start_ms));
  // A step takes its share of the run's time, give or take.
  std::size_t measure_count = s.measure_count + s.more_count;
  std::size_t step_count = 3 + 2 * measure_count + (s.calibration ? 10 : 0) + 1;
  double step_ms = s.seconds * 1000.0 / static_cast<double>(step_count);
  int fault_step = r.uniform() < kContactFaultShare ? static_cast<int>(r.next() % step_count) : -1;
  std::string station = "st" + std::string(plan.station < 10 ? "0" : "") + std::to_string(plan.station);
  std::string fixture = "fx-" + std::to_string(100 + plan.station);
  const char* variant = h.high_power ? "high-power" : "base";
  const SqlValue one = SqlValue::of(std::int64_t{1});

  std::int64_t first_failed = 0;
  int number = 0;      // the step's place in the sequence
  int line_no = 8;     // its line in the sequence file
  bool failed = false;
  // Runs one step; false only when a row could not be written.
  auto step = [&](const std::string& text, const char* phase, std::int64_t* step_seq, bool* ok,
                  const std::string& reason, int command, std::size_t answer_size) {
    ++number;
    line_no += 1 + static_cast<int>(r.next() % 2);
    std::int64_t began = at;
    *step_seq = ++seq;
    double ms = step_ms * (0.6 + 0.8 * r.uniform());
    bool fault = *ok && command >= 0 && number == fault_step + 1 && std::strcmp(phase, "main") == 0;
    if (command >= 0 && frames) {
      if (!frame(id, &seq, at + 2, "sent", command, 6 + frame_bytes.next() % 8, frame_bytes, error)) return false;
      if (!fault && !frame(id, &seq, at + 40, "received", command, answer_size, frame_bytes, error)) return false;
    }
    at += static_cast<std::int64_t>(fault ? 3000 : ms);
    std::string why = reason;
    if (fault) {
      *ok = false;
      why = "no answer within 3 s";
    }
    if (!*ok && first_failed == 0) first_failed = *step_seq;
    return t_.steps.add({SqlValue::of(id), SqlValue::of(*step_seq), one, SqlValue::of(std::int64_t{number}),
                         SqlValue::of(s.path), SqlValue::of(std::int64_t{line_no}), SqlValue::of(text),
                         SqlValue::of(phase), SqlValue::null(), SqlValue::of(std::int64_t{0}),
                         SqlValue::of(stamp(began)),
                         SqlValue::of(stamp(at)), SqlValue::of(*ok ? "ok" : "failed"),
                         why.empty() ? SqlValue::null() : SqlValue::of(why),
                         SqlValue::of(static_cast<double>(at - began) / 1000.0)},
                        error);
  };

  // The session, the handset and the run, as the run begins.
  if (!t_.handsets.add({SqlValue::of(id), one, SqlValue::of(h.shown), SqlValue::of(h.key), SqlValue::of(h.serial),
                        SqlValue::of(stamp(at + 5))},
                       error)) {
    return false;
  }
  std::int64_t step_seq = 0;
  bool ok = true;
  if (frames && (!frame(id, &seq, at + 1, "sent", 0x1B, 6, frame_bytes, error) ||
                 !frame(id, &seq, at + 3, "received", 0x1B, 15, frame_bytes, error))) {
    return false;
  }
  if (!step("identify", "main", &step_seq, &ok, "", 0x24, 20)) return false;
  if (ok && !step("key 1", "main", &step_seq, &ok, "", 0x01, 6)) return false;
  if (ok && !step("expect ok", "main", &step_seq, &ok, "", -1, 0)) return false;

  // The calibration: its file saved, read back, loaded, updated, saved again.
  std::string content;
  std::string sha;
  std::string path = "cal-" + h.imei + ".txt";
  const char* const kFileRows[] = {"saved", "read", "loaded", "updated", "saved", "read"};
  if (s.calibration && ok) {
    content = calibration_file(h, at, calibration_words);
    sha = sha256_hex(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    for (const char* direction : kFileRows) {
      if (!ok) break;
      bool save = direction[0] == 's';
      if (!step(std::string(save ? "key 2" : "key 3") + "  # " + direction + " " + path, "main", &step_seq, &ok, "",
                save ? 0x03 : 0x02, save ? 250 : 8)) {
        return false;
      }
      if (!ok) break;
      if (!t_.files.add({SqlValue::of(id), SqlValue::of(++seq), one, SqlValue::of(stamp(at)),
                         SqlValue::of(direction), SqlValue::of("calibration"), SqlValue::of(path),
                         SqlValue::of(static_cast<std::int64_t>(content.size())), SqlValue::of(sha),
                         SqlValue::bytes(content)},
                        error)) {
        return false;
      }
    }
    // The rest of the calibration's steps (tuning, storing).
    for (int k = 0; ok && k < 4; ++k) {
      if (!step("key 6 " + std::string(1, static_cast<char>('L' + k)), "main", &step_seq, &ok, "", 0x0A + k, 8)) {
        return false;
      }
    }
  }

  // The measurements: a key, then the measure.
  for (std::size_t m = 0; ok && m < measure_count; ++m) {
    const MeasureModel& model = m < s.measure_count ? s.measures[m] : s.more[m - s.measure_count];
    if (!step(std::string("key ") + model.key, "main", &step_seq, &ok, "", 0x0D + static_cast<int>(m % 8), 12)) {
      return false;
    }
    if (!ok) break;
    // The station's fixture offset: the same draws for a station every run.
    SplitMix64 fixture_draw(line_.seed ^ (0xC2B2AE3D27D4EB4Full * static_cast<std::uint64_t>(plan.station)) ^
                            (m * 0x165667B19E3779F9ull));
    double value = model.mean + model.drift * progress + model.station_sigma * fixture_draw.normal();
    if (plan.station == kShiftingStation && progress >= kShiftAt) value += model.shift;
    // The handset's offset: the draws follow the measurement's name, so
    // that a measurement of two sequences reads alike on one handset.
    SplitMix64 handset_draw(imei_seed(h.imei) ^ imei_seed(model.name) ^ line_.seed);
    value += model.handset_sigma * handset_draw.normal();
    value += model.noise_sigma * r.normal();
    if (h.defect >= 0 && static_cast<std::size_t>(h.defect) == m % 8) {
      value += kDefectSigmas * model.handset_sigma * (h.number % 2 ? 1 : -1);
    }
    double scale = std::pow(10.0, model.decimals);
    value = std::round(value * scale) / scale;
    const char* outcome = "pass";
    std::string reason;
    if (value < model.low || value > model.high) {
      outcome = "fail";
      char text[160];
      std::snprintf(text, sizeof text, "expected %s in %g..%g, got %.*f %s", model.name, model.low, model.high,
                    model.decimals, value, model.unit);
      reason = text;
      ok = false;
    } else if (value < model.low + model.marginal || value > model.high - model.marginal) {
      outcome = "marginal";
    }
    std::string text = std::string("measure ") + model.name + " \"" + model.pattern + "\"";
    if (s.limits_path == nullptr) {
      char limits[64];
      std::snprintf(limits, sizeof limits, " %g..%g %s", model.low, model.high, model.unit);
      text += limits;
    }
    if (!step(text, "main", &step_seq, &ok, reason, -1, 0)) return false;
    std::int64_t measure_step = step_seq;
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.*f", model.decimals, value);
    // The value the measure bound, then the measurement (as a run writes them).
    if (!t_.run_values.add({SqlValue::of(id), SqlValue::of(++seq), one, SqlValue::of(stamp(at)),
                            SqlValue::of(model.name), SqlValue::of(shown), SqlValue::of("measure")},
                           error) ||
        !t_.measurements.add({SqlValue::of(id), SqlValue::of(++seq), one, SqlValue::of(stamp(at)),
                              SqlValue::of(model.name), SqlValue::of(value), SqlValue::of(model.low),
                              SqlValue::of(model.high), SqlValue::of(model.unit), SqlValue::of(outcome),
                              SqlValue::of(measure_step),
                              model.marginal > 0 ? SqlValue::of(model.marginal) : SqlValue::null(),
                              SqlValue::of(s.limits_path != nullptr ? "file" : "line")},
                             error)) {
      return false;
    }
  }
  failed = !ok;
  // The cleanup powers the handset off, however the run ended.
  bool cleanup_ok = true;
  if (!step("key A I", "cleanup", &step_seq, &cleanup_ok, "", 0x33, 0)) return false;

  std::string started = stamp(plan.start_ms);
  std::string ended = stamp(at + 20);
  const char* op = kOperators[(plan.start_ms / (8 * 3600 * 1000)) % 3 + (plan.station > o.stations / 2 ? 3 : 0)];
  if (!t_.sessions.add({SqlValue::of(id), SqlValue::of("run"), SqlValue::of(station), SqlValue::of("/dev/ttyUSB0"),
                        SqlValue::of(op), SqlValue::of("2.24.0"), SqlValue::of(started), SqlValue::of(ended),
                        SqlValue::of(failed ? "failed" : "passed"), SqlValue::of(std::int64_t{19200}),
                        SqlValue::of(std::int64_t{o.simulated ? 1 : 0})},
                       error) ||
      !t_.runs.add({SqlValue::of(id), one, SqlValue::of(s.path), SqlValue::of(s.sha256), SqlValue::of(s.name),
                    SqlValue::of(s.version), SqlValue::of(static_cast<std::int64_t>(step_count)),
                    s.limits_path ? SqlValue::of(s.limits_path) : SqlValue::null(),
                    s.limits_sha256 ? SqlValue::of(s.limits_sha256) : SqlValue::null(),
                    s.limits_version ? SqlValue::of(s.limits_version) : SqlValue::null(), SqlValue::of(variant),
                    SqlValue::of(fixture), SqlValue::of(std::int64_t{plan.attempt}),
                    first_failed ? SqlValue::of(first_failed) : SqlValue::null(), SqlValue::of("passed")},
                   error)) {
    return false;
  }
  ++counts.runs;
  if (plan.attempt == 1) ++counts.handsets;
  if (plan.attempt > 1) ++counts.retests;
  if (failed) ++counts.failed;
  if (s.calibration) ++counts.calibration;
  if (frames) ++counts.with_frames;
  result->passed = !failed;
  result->end_ms = at + 20;
  return true;
}

// ---------------------------------------------------------------------------
// The disk the archive takes.

long long file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

long long archive_bytes(SqlConnection& db, const std::string& where) {
  if (std::strcmp(db.dialect(), "postgresql") == 0) {
    std::vector<SqlRow> rows;
    if (!db.run("SELECT pg_database_size(current_database())", {}, &rows) || rows.empty()) return -1;
    return rows[0][0].integer;
  }
  db.script("PRAGMA wal_checkpoint(TRUNCATE)");
  return file_size(where) + file_size(where + "-wal");
}

// Each table's size with its indexes, where the engine says it.
void print_table_sizes(SqlConnection& db, Tables& t) {
  bool pg = std::strcmp(db.dialect(), "postgresql") == 0;
  for (BulkTable* table : t.all) {
    std::vector<SqlRow> rows;
    long long bytes = -1;
    if (pg) {
      if (db.run("SELECT pg_total_relation_size($1::regclass)", {SqlValue::of(table->name())}, &rows) &&
          !rows.empty()) {
        bytes = rows[0][0].integer;
      }
    } else if (db.run("SELECT SUM(pgsize) FROM dbstat WHERE name = $1 OR name IN"
                      " (SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = $1)",
                      {SqlValue::of(table->name())}, &rows) &&
               !rows.empty() && !rows[0][0].is_null()) {
      bytes = rows[0][0].integer;
    }
    if (bytes >= 0) {
      std::printf("  %-13s %11lld rows %10.1f MB\n", table->name(), static_cast<long long>(table->rows()),
                  static_cast<double>(bytes) / 1e6);
    } else {
      std::printf("  %-13s %11lld rows\n", table->name(), static_cast<long long>(table->rows()));
    }
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs committed in one transaction.
constexpr std::int64_t kRunsPerTransaction = 2000;

}  // namespace

int main(int argc, char** argv) {
  // 1. Options, and the line they describe.
  Options o;
  std::string error;
  if (!parse_options(argc, argv, &o, &error)) {
    std::fprintf(stderr, "ft_gen_archive: %s\nTry 'ft_gen_archive --help' for more information.\n", error.c_str());
    return 2;
  }
  double runs_a_day = o.stations * o.per_station_day;
  if (o.scale != 0) {
    if (o.days == 0) o.days = 365;
    runs_a_day /= static_cast<double>(o.scale);
    o.runs = static_cast<long long>(std::llround(runs_a_day * o.days));
    if (o.runs < 1) o.runs = 1;
  } else if (o.days == 0) {
    o.days = static_cast<double>(o.runs) / runs_a_day;
  }
  long long end_s = o.end_seconds != 0 ? o.end_seconds : static_cast<long long>(time(nullptr));
  Line line{o, 0, end_s * 1000, 0, o.seed};
  line.start_ms = line.end_ms - static_cast<std::int64_t>(o.days * 86400000.0);
  line.frames_from_ms = line.end_ms - static_cast<std::int64_t>(o.frames_days * 86400000.0);

  // 2. The archive, at the current schema, empty of sessions.
  std::unique_ptr<SqlConnection> db =
      is_postgresql_uri(o.db) ? postgresql_open(o.db, &error) : sqlite_open(o.db, &error);
  if (!db || !migrate_schema(*db, &error)) {
    std::fprintf(stderr, "ft_gen_archive: %s: %s\n", without_password(o.db).c_str(),
                 without_password(error, o.db).c_str());
    return 1;
  }
  std::vector<SqlRow> rows;
  if (!db->run("SELECT COUNT(*) FROM sessions", {}, &rows) || rows.empty() || rows[0][0].integer != 0) {
    std::fprintf(stderr, "ft_gen_archive: %s already holds sessions: give an empty archive\n",
                 without_password(o.db).c_str());
    return 1;
  }
  bool pg = std::strcmp(db->dialect(), "postgresql") == 0;
  // On a server the frames and measurements go to the partition of their
  // month, as a station's writer makes them: each month of the period has
  // one (a retest may fall a little after the end).
  if (pg) {
    std::set<std::string> months;
    for (std::string m = month_of(line.start_ms * 1000000);; m = next_month(m)) {
      months.insert(m);
      if (m >= month_of((line.end_ms + 86400000) * 1000000)) break;
    }
    if (!make_partitions(*db, months, &error)) {
      std::fprintf(stderr, "ft_gen_archive: partitions: %s\n", without_password(error, o.db).c_str());
      return 1;
    }
  }
  // A load's page cache (ft's own connections keep theirs small).
  if (!pg) db->script("PRAGMA cache_size=-262144");
  if (!o.quiet) {
    std::printf("ft_gen_archive: %lld runs on %d stations over %.2f days (%.0f a day), frames for the last %.1f days\n",
                o.runs, o.stations, o.days, static_cast<double>(o.runs) / o.days, o.frames_days);
    std::fflush(stdout);
  }

  // 3. The runs, in time order of their first attempts; a retest waits in
  // `retests` until its time comes.
  auto started = std::chrono::steady_clock::now();
  Tables tables(*db);
  Generator generator(line, tables);
  std::multimap<std::int64_t, RunPlan> retests;
  SplitMix64 arrivals(o.seed ^ 0xD1B54A32D192ED03ull);
  double gap_ms = o.days * 86400000.0 / static_cast<double>(o.runs);
  std::int64_t next_handset = 1;
  double slot = 0;
  long long report_every = std::max<long long>(o.runs / 10, 1);
  bool ok = db->begin();
  if (!ok) error = db->error();
  while (ok && generator.counts.runs < o.runs) {
    RunPlan plan;
    // The line's time moves on with every run, retests too: they take a
    // station's time as first runs do.
    std::int64_t first_at =
        line.start_ms + static_cast<std::int64_t>(static_cast<double>(generator.counts.runs) * gap_ms);
    if (!retests.empty() && retests.begin()->first <= first_at) {
      plan = retests.begin()->second;
      retests.erase(retests.begin());
    } else {
      plan.handset = make_handset(next_handset++, o.seed);
      plan.station = 1 + static_cast<int>(static_cast<long long>(slot) % o.stations);
      plan.start_ms = first_at + static_cast<std::int64_t>(gap_ms * 0.5 * arrivals.uniform());
      slot += 1;
    }
    RunResult result;
    if (!generator.run(plan, &result, &error)) {
      ok = false;
      break;
    }
    if (!result.passed && plan.attempt < kLastAttempt && arrivals.uniform() < kRetestShare) {
      RunPlan again = plan;
      ++again.attempt;
      // Another station of the same sequence, a few minutes on.
      int same_kind = plan.station % kCalibrationEvery == 0 ? std::max(1, o.stations / kCalibrationEvery)
                                                             : o.stations - o.stations / kCalibrationEvery;
      int pick = static_cast<int>(arrivals.next() % static_cast<std::uint64_t>(std::max(1, same_kind)));
      int station = plan.station;
      for (int s = 1, seen = 0; s <= o.stations; ++s) {
        if ((s % kCalibrationEvery == 0) == (plan.station % kCalibrationEvery == 0) && seen++ == pick) station = s;
      }
      again.station = station;
      again.start_ms = result.end_ms + 120000 + static_cast<std::int64_t>(arrivals.uniform() * 2280000.0);
      if (again.start_ms < line.end_ms) retests.emplace(again.start_ms, again);
    }
    if (generator.counts.runs % kRunsPerTransaction == 0) {
      ok = tables.flush(&error) && (db->commit() || (error = db->error(), false)) &&
           (db->begin() || (error = db->error(), false));
    }
    if (!o.quiet && generator.counts.runs % report_every == 0) {
      std::printf("  %lld runs, %.1f s\n", static_cast<long long>(generator.counts.runs), seconds_since(started));
      std::fflush(stdout);
    }
  }
  if (ok) ok = tables.flush(&error) && (db->commit() || (error = db->error(), false));
  if (!ok) {
    db->rollback();
    std::fprintf(stderr, "ft_gen_archive: %s\n", without_password(error, o.db).c_str());
    return 1;
  }
  double seconds = seconds_since(started);

  // The roll-ups, counted from the rows written, as the stations' writers
  // would have counted each run as it ended.
  auto counting = std::chrono::steady_clock::now();
  RollupTally rolled;
  if (!rebuild_rollups(*db, &rolled, &error)) {
    std::fprintf(stderr, "ft_gen_archive: roll-ups: %s\n", without_password(error, o.db).c_str());
    return 1;
  }
  double rollup_seconds = seconds_since(counting);

  // 4. What it wrote, how long it took, what it takes on disk.
  if (pg) db->script("ANALYZE");
  long long bytes = archive_bytes(*db, o.db);
  const Counts& c = generator.counts;
  std::printf("ft_gen_archive: %lld runs (%lld handsets, %lld retests, %lld failed, %lld calibration,"
              " %lld with frames) in %.1f s (%.0f runs/s)\n",
              static_cast<long long>(c.runs), static_cast<long long>(c.handsets), static_cast<long long>(c.retests),
              static_cast<long long>(c.failed), static_cast<long long>(c.calibration),
              static_cast<long long>(c.with_frames), seconds, static_cast<double>(c.runs) / seconds);
  std::printf("ft_gen_archive: %lld runs counted into the roll-ups in %.1f s\n", static_cast<long long>(rolled.runs),
              rollup_seconds);
  std::printf("ft_gen_archive: %s archive %.1f MB (%.2f KB a run)\n", pg ? "postgresql" : "sqlite",
              static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / 1e3 / static_cast<double>(c.runs));
  if (!o.quiet) print_table_sizes(*db, tables);
  return 0;
}
