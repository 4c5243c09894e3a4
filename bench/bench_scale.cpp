// The archive at a line's scale, measured on an archive the generator made
// (bench/ft_gen_archive), on SQLite or PostgreSQL:
//
//   ft_bench_scale history DB [HANDSET...]
//       --history of one handset: the query as ft runs it (history_report,
//       50 times each) and the whole `ft --db DB --history HANDSET` process;
//       median and p95 in milliseconds. Without HANDSET, 20 handsets of the
//       archive, those of its latest runs.
//   ft_bench_scale prune DB
//       the prune of the oldest month of frames ("now" set so that it alone
//       lies past the retention), while a station runs beside it on the same
//       archive: `ft --run` of 1,000 steps on a simulated handset, run after
//       run; its steps' time as its report gives it, and its whole time (a
//       2-step run's taken off: the archive's last records stay in), per
//       step, before, while the prune goes on, and after.
//   ft_bench_scale size DB
//       the rows and the disk of each table (PostgreSQL: with its indexes and
//       partitions), and per run.
//
// Each prints one line per figure. Not a test: run it by hand (see
// docs/archive-at-scale.md for the commands and the figures). FT_BENCH_FT
// names the ft it runs (else the one built beside it).
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "history.h"
#include "partitions.h"
#include "result_store.h"
#include "retention.h"

namespace {

using Clock = std::chrono::steady_clock;

// The ft to run: FT_BENCH_FT names another (a copy, so that a rebuild
// meanwhile does not take it away), with its ft-sim beside it.
std::string ft_binary() {
  const char* other = getenv("FT_BENCH_FT");
  return other != nullptr && *other != '\0' ? other : FT_BINARY;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

std::unique_ptr<SqlConnection> open_or_die(const std::string& where) {
  std::string error;
  auto db = open_archive_reader(where, &error);
  if (!db) {
    std::fprintf(stderr, "ft_bench_scale: %s\n", error.c_str());
    std::exit(1);
  }
  return db;
}

// Runs `args` with its output dropped; its exit status.
int run_quietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int history(const std::string& where, std::vector<std::string> handsets) {
  auto db = open_or_die(where);
  if (handsets.empty()) {
    std::vector<SqlRow> rows;
    if (!db->run("SELECT h.imei_key FROM sessions s JOIN handsets h ON h.session_id = s.id WHERE h.imei_key IS NOT NULL"
                 " ORDER BY s.started_at DESC LIMIT 20",
                 {}, &rows)) {
      std::fprintf(stderr, "ft_bench_scale: %s\n", db->error().c_str());
      return 1;
    }
    for (const SqlRow& r : rows) handsets.push_back(r[0].text);
  }
  std::vector<double> query_ms, process_ms;
  std::size_t sessions = 0;
  for (const std::string& h : handsets) {
    for (int i = 0; i < 50; ++i) {
      std::string text, error;
      auto start = Clock::now();
      if (!history_report(*db, h, false, &text, &error, 0, "", true)) {
        std::fprintf(stderr, "ft_bench_scale: %s: %s\n", h.c_str(), error.c_str());
        return 1;
      }
      query_ms.push_back(ms_since(start));
      if (i == 0) sessions += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    for (int i = 0; i < 5; ++i) {
      auto start = Clock::now();
      if (run_quietly({ft_binary(), "--db", where, "--history", h, "--simulated"}) != 0) {
        std::fprintf(stderr, "ft_bench_scale: ft --history %s failed\n", h.c_str());
        return 1;
      }
      process_ms.push_back(ms_since(start));
    }
  }
  std::printf("history handsets %zu, lines %zu\n", handsets.size(), sessions);
  std::printf("history query ms median %.2f p95 %.2f\n", percentile(query_ms, 0.5), percentile(query_ms, 0.95));
  std::printf("history ft process ms median %.2f p95 %.2f\n", percentile(process_ms, 0.5), percentile(process_ms, 0.95));
  return 0;
}

// The time of the first moment of `month` ("2026-12"), in nanoseconds.
std::int64_t month_start_ns(const std::string& month) {
  struct tm t {};
  t.tm_year = std::atoi(month.substr(0, 4).c_str()) - 1900;
  t.tm_mon = std::atoi(month.substr(5, 2).c_str()) - 1;
  t.tm_mday = 1;
  return static_cast<std::int64_t>(timegm(&t)) * 1000000000LL;
}

// The station beside the prune: a run on a simulated handset, writing to
// the archive. Its time in milliseconds, the whole process's (start-up and
// the archive's last records included), and its steps' as its report says.
struct StationRun {
  double whole_ms = 0;
  double steps_ms = 0;
};

StationRun station_run(const std::string& where, const std::string& sequence) {
  const std::string report = sequence + ".json";
  auto start = Clock::now();
  int status = run_quietly({ft_binary(), "--run", sequence, "--simulate", "--db", where, "--report", report});
  StationRun r;
  r.whole_ms = ms_since(start);
  if (status != 0) std::fprintf(stderr, "ft_bench_scale: the station's run ended with status %d\n", status);
  std::ifstream in(report);
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_object() && j.contains("duration_s")) r.steps_ms = j["duration_s"].get<double>() * 1000.0;
  unlink(report.c_str());
  return r;
}

// A sequence file of `pairs` verify steps, each checked (2 lines each).
std::string sequence_file(int pairs) {
  char name[] = "/tmp/ft-bench-station-XXXXXX";
  int fd = mkstemp(name);
  std::string text;
  for (int i = 0; i < pairs; ++i) text += "key 1\nexpect ok\n";
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(1);
  close(fd);
  return name;
}

int prune(const std::string& where) {
  auto db = open_or_die(where);
  std::string oldest;
  if (std::string(db->dialect()) == "postgresql") {
    std::vector<std::string> months;
    std::string error;
    if (!partition_months(*db, "exchanges", &months, &error) || months.empty()) {
      std::fprintf(stderr, "ft_bench_scale: no month partitions of frames %s\n", error.c_str());
      return 1;
    }
    oldest = months.front();
  } else {
    std::vector<SqlRow> rows;
    if (!db->run("SELECT MIN(started_at) FROM sessions WHERE frames_pruned_at IS NULL", {}, &rows) || rows.empty() ||
        rows[0][0].is_null()) {
      std::fprintf(stderr, "ft_bench_scale: no frames to prune\n");
      return 1;
    }
    oldest = rows[0][0].text.substr(0, 7);
  }
  const std::int64_t now = month_start_ns(next_month(oldest)) + retention_days(*db) * 86400LL * 1000000000LL;
  std::vector<SqlRow> counted;
  db->run("SELECT COUNT(*) FROM exchanges WHERE at < $1", {SqlValue::of(next_month(oldest))}, &counted);
  std::printf("prune month %s, frames %lld\n", oldest.c_str(),
              counted.empty() ? -1LL : static_cast<long long>(counted[0][0].integer));

  // A step's time: the steps of a long run, as its report times them; and
  // the whole run's less a short one's (the start-up of ft and ft-sim drops
  // out, the archive's last records stay in), over the steps between them.
  constexpr int kLongSteps = 1000;
  const std::string long_run = sequence_file(kLongSteps / 2);
  const std::string short_run = sequence_file(1);
  struct Phase {
    std::vector<double> steps, wholes, shorts;
    double step_us() const { return percentile(steps, 0.5) * 1000.0 / kLongSteps; }
    double whole_us(const std::vector<double>& s) const {
      return (percentile(wholes, 0.5) - percentile(s, 0.5)) * 1000.0 / (kLongSteps - 2);
    }
    void add(const StationRun& r) {
      steps.push_back(r.steps_ms);
      wholes.push_back(r.whole_ms);
    }
  };
  Phase before, during, after;
  for (int i = 0; i < 7; ++i) {
    before.shorts.push_back(station_run(where, short_run).whole_ms);
    before.add(station_run(where, long_run));
  }
  std::atomic<bool> done{false};
  double prune_ms = 0;
  PruneTally tally;
  std::string error;
  bool pruned = false;
  std::thread pruner([&] {
    auto pdb = open_or_die(where);
    auto start = Clock::now();
    pruned = prune_all(*pdb, now, &tally, &error);
    prune_ms = ms_since(start);
    done = true;
  });
  while (!done) during.add(station_run(where, long_run));
  pruner.join();
  for (int i = 0; i < 7; ++i) {
    after.shorts.push_back(station_run(where, short_run).whole_ms);
    after.add(station_run(where, long_run));
  }
  unlink(long_run.c_str());
  unlink(short_run.c_str());
  if (!pruned) {
    std::fprintf(stderr, "ft_bench_scale: prune: %s\n", error.c_str());
    return 1;
  }
  std::printf("prune s %.2f, sessions %lld, frames %lld, partitions %lld\n", prune_ms / 1000.0,
              static_cast<long long>(tally.sessions), static_cast<long long>(tally.frames),
              static_cast<long long>(tally.partitions));
  const double b = before.step_us(), d = during.step_us(), a = after.step_us();
  std::printf("station steps us/step before %.1f, during the prune %.1f (%zu runs of %d steps), after %.1f;"
              " during/before %.3f, during/after %.3f\n",
              b, d, during.steps.size(), kLongSteps, a, d / b, d / a);
  const double wb = before.whole_us(before.shorts), wd = during.whole_us(before.shorts),
               wa = after.whole_us(after.shorts);
  std::printf("station whole run us/step before %.1f, during the prune %.1f, after %.1f;"
              " during/before %.3f, during/after %.3f\n",
              wb, wd, wa, wd / wb, wd / wa);
  return 0;
}

int size(const std::string& where) {
  auto db = open_or_die(where);
  std::vector<SqlRow> runs;
  db->run("SELECT COUNT(*) FROM runs", {}, &runs);
  const double n = runs.empty() ? 0 : static_cast<double>(runs[0][0].integer);
  const bool server = std::string(db->dialect()) == "postgresql";
  double total = 0;
  for (const char* table : {"sessions", "handsets", "runs", "steps", "run_values", "measurements", "exchanges", "files",
                            "rollup_runs", "rollup_step_failures", "rollup_measurements"}) {
    std::vector<SqlRow> rows, bytes;
    db->run(std::string("SELECT COUNT(*) FROM ") + table, {}, &rows);
    // The table, its indexes and (on a server) its partitions.
    bool ok = server ? db->run("SELECT COALESCE(SUM(pg_total_relation_size(c.oid)), 0) FROM pg_class c"
                               " WHERE c.relname = $1 OR c.oid IN (SELECT inhrelid FROM pg_inherits"
                               " WHERE inhparent = CAST($1 AS regclass))",
                               {SqlValue::of(table)}, &bytes)
                     : db->run("SELECT COALESCE(SUM(pgsize), 0) FROM dbstat WHERE name = $1"
                               " OR name IN (SELECT name FROM sqlite_master WHERE tbl_name = $1)",
                               {SqlValue::of(table)}, &bytes);
    double b = 0;
    if (ok && !bytes.empty()) b = bytes[0][0].type == SqlValue::Integer ? static_cast<double>(bytes[0][0].integer)
                                                                          : std::atof(bytes[0][0].text.c_str());
    total += b;
    std::printf("size %-22s rows %12lld  MB %10.1f  bytes/run %8.0f\n", table,
                rows.empty() ? -1LL : static_cast<long long>(rows[0][0].integer), b / 1e6, n > 0 ? b / n : 0);
  }
  std::printf("size total MB %.1f, runs %.0f, bytes/run %.0f\n", total / 1e6, n, n > 0 ? total / n : 0);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ft_bench_scale history|prune|size DB [HANDSET...]\n");
    return 2;
  }
  const std::string what = argv[1];
  const std::string where = argv[2];
  if (what == "history") return history(where, std::vector<std::string>(argv + 3, argv + argc));
  if (what == "prune") return prune(where);
  if (what == "size") return size(where);
  std::fprintf(stderr, "ft_bench_scale: unknown '%s'\n", what.c_str());
  return 2;
}
