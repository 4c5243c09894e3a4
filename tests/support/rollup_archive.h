// Runs of a line written into an archive as the writer writes them (records
// in batches, a run's end last), and the archive's roll-ups against a count
// made here, apart, from the raw rows: shared by the SQLite and the
// PostgreSQL tests of retention and roll-ups.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "result_store.h"
#include "sql.h"

namespace rollup_test {

// The outcome is stored as given, not worked out from the value, so whoever fills this in must
// keep the two in step: fails and marginals are counted from the outcome, below and above from the
// value.
struct Measured {
  std::string name;
  double value, low, high;
  std::string outcome;  // "pass", "marginal", "fail"
};

// The session names the run in every record and row, so it must be unique within an archive.
// Nothing here checks that outcome and failed_step agree; an interrupted run, for one, has no
// failed step.
struct RunSpec {
  std::string session, station, started_at;  // started_at: log_time_stamp's form
  std::string sequence_name;                 // "" for a sequence without a header (its path counts)
  std::string variant;                       // "" for none
  long attempt = 1;
  std::string outcome = "passed";
  long failed_step = 0;  // the step (1..3) that failed first, 0 for none
  int frames = 4;
  std::vector<Measured> measured;
};

inline SqlValue text(const std::string& t) { return SqlValue::of(t); }
inline SqlValue num(std::int64_t v) { return SqlValue::of(v); }

// The records of a run up to (not with) its end, and its end.
inline std::string run_records_before_end(const RunSpec& r) {
  // The serial is made from the session (run0003 gives SN-run0003), so each run has a handset of
  // its own, even one marked as a second attempt.
  std::vector<ArchiveRecord> batch = {
      {ArchiveRecord::SessionBegun,
       {text(r.session), text("run"), text(r.station), text("/dev/pts/1"), text("op"), text("9.9"), text(r.started_at),
        num(115200)}},
      {ArchiveRecord::HandsetSeen,
       {text(r.session), num(1), SqlValue::null(), SqlValue::null(), text("SN-" + r.session), text(r.started_at)}},
  };
  // One counter numbers exchanges and measurements alike: with 4 frames the exchanges take 1 to 4
  // and the first measurement is 5.
  std::int64_t seq = 0;
  for (int i = 0; i < r.frames; ++i) {
    batch.push_back({ArchiveRecord::Exchange,
                     {text(r.session), num(++seq), num(1), text(r.started_at), text(i % 2 == 0 ? "sent" : "received"),
                      num(0x24), SqlValue::null(), SqlValue::bytes(std::string("\x02\x24", 2)), SqlValue::null()}});
  }
  for (const Measured& m : r.measured) {
    batch.push_back({ArchiveRecord::Measurement,
                     {text(r.session), num(++seq), num(1), text(r.started_at), text(m.name), SqlValue::of(m.value),
                      SqlValue::of(m.low), SqlValue::of(m.high), text("dB"), text(m.outcome)}});
  }
  return encode_records(batch);
}

inline std::string run_end_record(const RunSpec& r) {
  // The start time serves as the end time too. What matters is that ended_at is set, since the
  // count from the raw rows leaves out runs where it is null.
  return encode_records({{ArchiveRecord::SessionEnded, {text(r.session), text(r.started_at), text(r.outcome)}}});
}

// The run's own rows (the run and its three steps), as the run mode's
// records leave them.
inline ::testing::AssertionResult store_run_rows(SqlConnection& db, const RunSpec& r) {
  // Step rows are numbered from 1001, clear of the records' own numbers as long as a run has no
  // more than 1000 of them. A failure at step 2 is thus stored as first_failed 1002, the seq of
  // that step and not its number.
  const std::int64_t first_step = 1000;
  // An empty name or variant goes in as NULL, not as an empty string. The path is always filled,
  // because a run without a name is counted under it, here /seq/plain.seq.
  SqlParams run = {text(r.session),
                   r.sequence_name.empty() ? SqlValue::null() : text(r.sequence_name),
                   text("/seq/" + (r.sequence_name.empty() ? std::string("plain") : r.sequence_name) + ".seq"),
                   r.variant.empty() ? SqlValue::null() : text(r.variant),
                   num(r.attempt),
                   r.failed_step == 0 ? SqlValue::null() : num(first_step + r.failed_step)};
  if (!db.run("INSERT INTO runs (session_id, handset, sequence_name, sequence_path, sequence_sha256, steps, variant,"
              " attempt, first_failed) VALUES ($1, 1, $2, $3, 'sha', 3, $4, $5, $6) ON CONFLICT DO NOTHING",
              run)) {
    return ::testing::AssertionFailure() << db.error();
  }
  // Only the failed step is marked; the steps after it are stored as ok, as if they had run. The
  // text "step N" is what the roll-ups show beside the number.
  for (long step = 1; step <= 3; ++step) {
    if (!db.run("INSERT INTO steps (session_id, seq, handset, number, file, line, text, phase, started_at, ended_at,"
                " outcome) VALUES ($1, $2, 1, $3, 'f.seq', $3, $4, 'main', $5, $5, $6) ON CONFLICT DO NOTHING",
                {text(r.session), num(first_step + step), num(step), text("step " + std::to_string(step)),
                 text(r.started_at), text(step == r.failed_step ? "failed" : "ok")})) {
      return ::testing::AssertionFailure() << db.error();
    }
  }
  return ::testing::AssertionSuccess();
}

// Stores a whole run: its records, its rows, its end (which counts it).
inline ::testing::AssertionResult store_run(SqlConnection& db, const RunSpec& r) {
  // The order matters: the end record makes the archive count the run, so the run and step rows
  // must be there before it. A failure returns at once and leaves in place what was stored until
  // then.
  std::string error;
  if (!run_records(db, run_records_before_end(r), &error)) return ::testing::AssertionFailure() << error;
  if (auto ok = store_run_rows(db, r); !ok) return ok;
  if (!run_records(db, run_end_record(r), &error)) return ::testing::AssertionFailure() << error;
  return ::testing::AssertionSuccess();
}

// A set of runs over three hours of two stations: two sequences (one
// without a header), two variants, retests, failures at each step, and
// values inside, at and beyond their limits. The values are multiples of
// 1/8 and the limits of 1/2, so that every sum is exact in any order.
inline std::vector<RunSpec> run_set(const std::string& day = "2026-12-20") {
  std::vector<RunSpec> runs;
  const char* stations[] = {"st-1", "st-2"};
  const char* hours[] = {"T08", "T09", "T10"};
  // n runs on through the whole set, 3 hours by 2 stations by 7 runs, giving run0000 to run0041,
  // while k starts again for each station and hour. What hangs on k therefore repeats in every
  // group, and what hangs on n varies between groups.
  int n = 0;
  for (const char* hour : hours) {
    for (const char* station : stations) {
      for (int k = 0; k < 7; ++k, ++n) {
        RunSpec r;
        char id[32];
        std::snprintf(id, sizeof id, "run%04d", n);
        r.session = id;
        r.station = station;
        char at[40];
        // Run k starts at minute 7k, second k: k = 3 in the first hour gives
        // 2026-12-20T08:21:03.000Z. Both stations use the same times, so listings by time need the
        // session as a second sort key.
        std::snprintf(at, sizeof at, "%s%s:%02d:%02d.000Z", day.c_str(), hour, k * 7, k);
        r.started_at = at;
        r.sequence_name = k % 3 == 2 ? "" : "smoke";
        r.variant = k % 2 == 0 ? "eu" : "";
        r.attempt = k == 4 || k == 6 ? 2 : 1;
        r.failed_step = k == 1 ? 2 : k == 3 ? 3 : k == 5 ? 1 : 0;
        r.outcome = r.failed_step == 0 ? "passed" : "failed";
        // k = 6 meets an even n at runs 6, 20 and 34, all on st-1. These runs count as failed but
        // add no step failure, which tells the two counts apart.
        if (k == 6 && n % 2 == 0) r.outcome = "interrupted";
        r.frames = 3 + k;
        // As 5 and 13 share no factor, any 13 runs in a row take all thirteen values from -1.25 to
        // 1.75, both limits among them. Run 0 gives -1.25, run 1 gives 0 and run 4 gives 0.5.
        double v = -1.25 + 0.25 * ((n * 5) % 13);  // spreads below, inside and above [-1, 0.5]
        r.measured = {{"rssi", -62.0 + 0.125 * (n % 9), -70.0, -55.5, "pass"},
                      {"freq_error", v, -1.0, 0.5, v < -1.0 || v > 0.5 ? "fail" : v > 0.25 ? "marginal" : "pass"}};
        // This gives one run two values of the same name and limits, so a measurement's n can
        // exceed the number of runs.
        if (k == 2) r.measured.push_back({"freq_error", 0.5, -1.0, 0.5, "marginal"});  // the high limit: bin9
        runs.push_back(r);
      }
    }
  }
  return runs;
}

// A failed query marks the test as failed but does not stop it; the caller carries on with
// whatever rows were collected.
inline std::vector<SqlRow> query(SqlConnection& db, const std::string& sql) {
  std::vector<SqlRow> out;
  EXPECT_TRUE(db.run(sql, {}, &out)) << db.error() << "\n" << sql;
  return out;
}

// Seventeen significant digits tell any two different doubles apart, so equal text means equal
// values. Text from a numeric column prints like an integer, which lets both kinds of database
// give the same lines.
inline std::string cell(const SqlValue& v) {
  char t[64];
  switch (v.type) {
    case SqlValue::Null: return "-";
    case SqlValue::Integer: return std::to_string(v.integer);
    case SqlValue::Real: std::snprintf(t, sizeof t, "%.17g", v.real); return t;
    default: {
      // A server's SUM of integers is numeric, and comes as text.
      return v.text;
    }
  }
}

inline std::string number_text(double v) {
  char t[64];
  std::snprintf(t, sizeof t, "%.17g", v);
  return t;
}

// The roll-up tables as text, a line a row, in key order.
inline std::string rollups_text(SqlConnection& db) {
  std::string out;
  // By the hour, then by the day.
  for (const auto& [suffix, key] : {std::make_pair(std::string(), std::string("hour")),
                                    std::make_pair(std::string("_daily"), std::string("day"))}) {
  // Sort keys and columns must keep the order of the map keys and the printing in
  // rollups_from_raw_rows, or equal counts would give different texts.
  for (const SqlRow& r : query(db,
                               "SELECT " + key + ", station, sequence, variant, simulated, runs, handsets, first_pass,"
                               " final_passes, retests, failed FROM rollup_runs" + suffix +
                               " ORDER BY " + key + ", station, sequence, variant, simulated")) {
    out += "runs" + suffix;
    for (const SqlValue& v : r) out += " " + cell(v);
    out += "\n";
  }
  for (const SqlRow& r : query(db,
                               "SELECT " + key + ", station, sequence, variant, simulated, step, text, failures"
                               " FROM rollup_step_failures" + suffix + " ORDER BY " + key +
                               ", station, sequence, variant, simulated, step, text")) {
    out += "step" + suffix;
    for (const SqlValue& v : r) out += " " + cell(v);
    out += "\n";
  }
  for (const SqlRow& r : query(db,
                               "SELECT " + key + ", station, sequence, variant, simulated, name, low, high, unit, n, centre, sum_d,"
                               " sumsq_d, min, max, below, bin0, bin1, bin2, bin3, bin4, bin5, bin6, bin7, bin8, bin9,"
                               " above, fails, marginals FROM rollup_measurements" + suffix +
                               " ORDER BY " + key + ", station, sequence, variant, simulated, name, low, high")) {
    out += "measure" + suffix;
    for (const SqlValue& v : r) out += " " + (v.type == SqlValue::Real ? number_text(v.real) : cell(v));
    out += "\n";
  }
  }
  // Single runs have no hourly and daily form, so they are listed once, after both passes.
  for (const SqlRow& r : query(db,
                               "SELECT started_at, session_id, station, sequence, variant, simulated, handset, attempt,"
                               " outcome, ended_at, failed_step, failed_text FROM ended_runs ORDER BY started_at, session_id")) {
    out += "ended";
    for (const SqlValue& v : r) out += " " + cell(v);
    out += "\n";
  }
  return out;
}

// The same, counted here from the raw rows of the runs that ended.
inline std::string rollups_from_raw_rows(SqlConnection& db) {
  std::string out;
  // The length cuts the start time down to its period: 13 characters of 2026-12-20T08:21:03.000Z
  // leave 2026-12-20T08, the hour, and 10 leave the day. Each pass counts the raw rows afresh, so
  // the daily figures do not rest on the hourly ones.
  for (const auto& [suffix, length] : {std::make_pair(std::string(), 13), std::make_pair(std::string("_daily"), 10)}) {
  using Key = std::tuple<std::string, std::string, std::string, std::string, std::int64_t>;
  struct Runs {
    long runs = 0, handsets = 0, first_pass = 0, final_passes = 0, retests = 0, failed = 0;
  };
  // sum and sumsq are taken about the middle of the limits, not about zero. min and max mean
  // nothing until n is above 0.
  struct Stats {
    std::string unit;
    long n = 0, below = 0, above = 0, fails = 0, marginals = 0, bins[10] = {};
    double sum = 0, sumsq = 0, min = 0, max = 0;
  };
  // The maps hold their entries sorted by key, which gives the lines their order without a
  // separate sort.
  std::map<Key, Runs> runs;
  std::map<std::tuple<Key, long, std::string>, long> steps;
  std::map<std::tuple<Key, std::string, double, double>, Stats> stats;
  for (const SqlRow& r : query(db,
                               "SELECT s.id, substr(s.started_at, 1, " + std::to_string(length) +
                               "), s.station, r.sequence_name, r.sequence_path,"
                               " r.variant, r.attempt, s.outcome, r.first_failed, s.simulated FROM sessions s JOIN runs r"
                               " ON r.session_id = s.id WHERE s.ended_at IS NOT NULL")) {
    // A missing name falls back to the path and a missing variant to an empty string, so a NULL
    // never splits or drops a group.
    Key key{r[1].text, r[2].text, r[3].is_null() ? r[4].text : r[3].text, r[5].is_null() ? "" : r[5].text,
            r[9].integer};
    // For smoke, eu, st-1 in the first hour of run_set, runs 0, 4 and 6 meet here: runs 3,
    // handsets 1, first_pass 1, final_passes 2, retests 2, failed 1. Handsets counts first
    // attempts, not distinct serials, and failed takes in any outcome but passed.
    Runs& c = runs[key];
    bool passed = r[7].text == "passed";
    ++c.runs;
    if (r[6].integer == 1) ++c.handsets;
    if (r[6].integer == 1 && passed) ++c.first_pass;
    if (passed) ++c.final_passes;
    if (r[6].integer > 1) ++c.retests;
    if (!passed) ++c.failed;
    if (!r[8].is_null()) {
      for (const SqlRow& st : query(db, "SELECT number, text FROM steps WHERE session_id = '" + r[0].text +
                                            "' AND seq = " + std::to_string(r[8].integer))) {
        ++steps[{key, static_cast<long>(st[0].integer), st[1].text}];
      }
    }
    for (const SqlRow& m : query(db, "SELECT name, value, low, high, unit, outcome FROM measurements WHERE session_id = '" +
                                         r[0].text + "' ORDER BY seq")) {
      // Without a value and both limits there is no centre and there are no bins, so such a
      // measurement is left out entirely.
      if (m[1].is_null() || m[2].is_null() || m[3].is_null()) continue;
      double v = m[1].real, low = m[2].real, high = m[3].real, centre = (low + high) / 2;
      // The limits are part of the key: the same name measured against other limits gets a line of
      // its own.
      Stats& s = stats[{key, m[0].text, low, high}];
      // The first value must replace the initial 0, so n is tested before it is raised; otherwise
      // rssi, always negative here, would keep a maximum of 0.
      if (s.n == 0 || v < s.min) s.min = v;
      if (s.n == 0 || v > s.max) s.max = v;
      ++s.n;
      s.unit = cell(m[4]);
      // With limits -1 and 0.5 the centre is -0.25, so a value of 0.5 adds 0.75 to the sum and
      // 0.5625 to the squares.
      s.sum += v - centre;
      s.sumsq += (v - centre) * (v - centre);
      if (v < low) ++s.below;
      if (v > high) ++s.above;
      double width = (high - low) / 10;
      // Bins include their lower edge, and the last one the high limit too, compared directly so
      // that rounding in 10 widths cannot lose it. For limits -1 and 0.5 the width is 0.15 and 0
      // falls in bin 6. Values outside the limits enter no bin; with equal limits, a value on them
      // lands in bin 9.
      for (int k = 0; k < 10; ++k) {
        if (v >= low + k * width && (k == 9 ? v <= high : v < low + (k + 1) * width)) ++s.bins[k];
      }
      if (m[5].text == "fail") ++s.fails;
      if (m[5].text == "marginal") ++s.marginals;
    }
  }
  auto key_text = [](const Key& k) {
    return std::get<0>(k) + " " + std::get<1>(k) + " " + std::get<2>(k) + " " + std::get<3>(k) + " " +
           std::to_string(std::get<4>(k));
  };
  for (const auto& [k, c] : runs) {
    out += "runs" + suffix + " " + key_text(k) + " " + std::to_string(c.runs) + " " + std::to_string(c.handsets) + " " +
           std::to_string(c.first_pass) + " " + std::to_string(c.final_passes) + " " + std::to_string(c.retests) + " " +
           std::to_string(c.failed) + "\n";
  }
  for (const auto& [k, n] : steps) {
    out += "step" + suffix + " " + key_text(std::get<0>(k)) + " " + std::to_string(std::get<1>(k)) + " " + std::get<2>(k) + " " +
           std::to_string(n) + "\n";
  }
  for (const auto& [k, s] : stats) {
    double low = std::get<2>(k), high = std::get<3>(k);
    out += "measure" + suffix + " " + key_text(std::get<0>(k)) + " " + std::get<1>(k) + " " + number_text(low) + " " +
           number_text(high) + " " + s.unit + " " + std::to_string(s.n) + " " + number_text((low + high) / 2) + " " +
           number_text(s.sum) + " " + number_text(s.sumsq) + " " + number_text(s.min) + " " + number_text(s.max) + " " +
           std::to_string(s.below);
    for (long b : s.bins) out += " " + std::to_string(b);
    out += " " + std::to_string(s.above) + " " + std::to_string(s.fails) + " " + std::to_string(s.marginals) + "\n";
  }
  }
  // Every run that ended, in time order, its handset as the yields count it.
  for (const SqlRow& r : query(db,
                               "SELECT s.started_at, s.id, s.station, r.sequence_name, r.sequence_path, r.variant,"
                               " s.simulated, h.imei_key, h.serial, r.attempt, s.outcome, s.ended_at, r.first_failed"
                               " FROM sessions s LEFT JOIN runs r ON r.session_id = s.id LEFT JOIN handsets h"
                               " ON h.session_id = s.id AND h.handset = COALESCE(r.handset, 1)"
                               " WHERE s.kind = 'run' AND s.ended_at IS NOT NULL ORDER BY s.started_at, s.id")) {
    // This query also keeps runs without a row in runs, so the path can be null as well and the
    // name ends up empty.
    const std::string sequence = !r[3].is_null() ? r[3].text : !r[4].is_null() ? r[4].text : "";
    // The first identity at hand wins: IMEI, then serial, then the session itself, so a handset
    // that gave neither still counts as one of its own.
    const std::string handset = !r[7].is_null()   ? "imei " + r[7].text
                                : !r[8].is_null() ? "serial " + r[8].text
                                                  : "session " + r[1].text;
    out += "ended " + r[0].text + " " + r[1].text + " " + r[2].text + " " + sequence + " " +
           (r[5].is_null() ? "" : r[5].text) + " " + std::to_string(r[6].integer) + " " + handset + " " +
           std::to_string(r[9].is_null() ? 1 : r[9].integer) + " " + cell(r[10]) + " " + r[11].text;
    // The default matches the two nulls that cell() prints for a run with no failed step, and it
    // also stands if the step's row is not found.
    std::string failed = " - -";
    if (!r[12].is_null()) {
      for (const SqlRow& st : query(db, "SELECT number, text FROM steps WHERE session_id = '" + r[1].text +
                                            "' AND seq = " + std::to_string(r[12].integer))) {
        failed = " " + std::to_string(st[0].integer) + " " + st[1].text;
      }
    }
    out += failed + "\n";
  }
  return out;
}

}  // namespace rollup_test
