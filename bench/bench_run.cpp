// The step overhead of an unattended run, as the line sees it: ft --run as a
// real process against the simulated handset (ft-sim answering at once, as
// ft --simulate starts it), a long sequence against a short one so that the
// start-up of the two processes drops out.
//
//   Run_Flat2000   2,000 steps (key 1, expect ok, in turn): µs per step
//   Run_Flat200    200 steps written flat
//   Run_Grouped200 the same 200 steps in 20 groups of 10 (retry 2, never needed)
//   Run_GroupedOverFlat200  the two in turn, 61 times: the ratio of their medians
//   Run_LimitsGroupedOverFlat200  200 steps that measure (key K, expect ok,
//                  measure channel), their limits from a limits file and the
//                  steps in groups of 15 (retry 2, never needed), against the
//                  same steps flat with the limits on each line; in turn, 61
//                  times: the ratio of their medians
//
// FT_BENCH_FT names another ft to time (say, an older build's), with its own
// ft-sim beside it; FT_BENCH_ARCHIVE=1 times the runs with the archive on.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string ft_binary() {
  const char* other = getenv("FT_BENCH_FT");
  return other != nullptr && *other != '\0' ? other : FT_BINARY;
}

// A sequence of `pairs` verify commands, each checked; in groups of
// `group_size` pairs when that is above 0.
std::string sequence_text(int pairs, int group_size) {
  std::string text;
  for (int i = 0; i < pairs; ++i) {
    if (group_size > 0 && i % group_size == 0) text += "group g" + std::to_string(i) + " retry 2\n";
    text += "key 1\nexpect ok\n";
    if (group_size > 0 && (i + 1) % group_size == 0) text += "end\n";
  }
  return text;
}

// identify, the RF menu, then `units` measurements of the channel, each its
// key, its check and its measure: with the limits on each measure line, or
// from the limits file at `limits` (its path) in groups of `group_size`
// units.
std::string measuring_text(int units, int group_size, const std::string& limits) {
  std::string text = limits.empty() ? "" : "limits " + limits + "\n";
  text += "identify\nkey 6\n";
  for (int i = 0; i < units; ++i) {
    if (group_size > 0 && i % group_size == 0) text += "group g" + std::to_string(i) + " retry 2\n";
    text += "key K\nexpect ok\nmeasure channel \"Channel: {}\"" + std::string(limits.empty() ? " 0..1023" : "") + "\n";
    if (group_size > 0 && ((i + 1) % group_size == 0 || i + 1 == units)) text += "end\n";
  }
  return text;
}

// The limits of the channel for every variant the simulated handsets may be of.
const char kChannelLimits[] =
    "version = \"bench\"\n"
    "[variant.base]\n"
    "tac = [\"3589\"]\n"
    "channel = { low = 0, high = 1023 }\n";

class SequenceFile {
 public:
  explicit SequenceFile(const std::string& text) {
    char name[] = "/tmp/ft-bench-seq-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot make a sequence file");
    path_ = name;
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      close(fd);
      throw std::runtime_error("cannot write the sequence file");
    }
    close(fd);
  }
  ~SequenceFile() { unlink(path_.c_str()); }
  SequenceFile(const SequenceFile&) = delete;
  SequenceFile& operator=(const SequenceFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Seconds that `ft --run PATH --simulate --no-db` takes, its output dropped;
// a run that does not pass is an error of the benchmark. With
// FT_BENCH_ARCHIVE=1 the run keeps its records, every step's among them, in
// a new SQLite archive instead (a fresh file each run, so that none grows).
double run_seconds(const std::string& path) {
  std::string ft = ft_binary();
  std::vector<std::string> args = {ft, "--run", path, "--simulate", "--no-db"};
  const char* archive = getenv("FT_BENCH_ARCHIVE");
  char dir[] = "/tmp/ft-bench-db-XXXXXX";
  bool archived = archive != nullptr && std::string(archive) == "1" && mkdtemp(dir) != nullptr;
  if (archived) args.back() = "--db=" + std::string(dir) + "/results.db";
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(ft.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  if (archived) {
    for (const char* name : {"/results.db", "/results.db-wal", "/results.db-shm"}) unlink((dir + std::string(name)).c_str());
    rmdir(dir);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the run did not pass: " + path);
  return std::chrono::duration<double>(end - start).count();
}

// Each iteration: the sequence's run less a two-step run's, so that what is
// left is the steps' own time.
void time_steps(benchmark::State& state, int pairs, int group_size) {
  SequenceFile sequence(sequence_text(pairs, group_size));
  SequenceFile baseline(sequence_text(1, 0));
  const int steps = 2 * pairs;
  double total = 0;
  for (auto _ : state) {
    double base = run_seconds(baseline.path());
    double all = run_seconds(sequence.path());
    double own = all > base ? all - base : 0.0;
    total += own;
    state.SetIterationTime(own);
  }
  state.counters["steps"] = steps;
  // The two steps of the baseline are in both runs.
  state.counters["us_per_step"] = total / static_cast<double>(state.iterations()) / (steps - 2) * 1e6;
}

void Run_Flat2000(benchmark::State& state) { time_steps(state, 1000, 0); }
void Run_Flat200(benchmark::State& state) { time_steps(state, 100, 0); }
void Run_Grouped200(benchmark::State& state) { time_steps(state, 100, 5); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Two sequences of the same steps run in turn, so that both see the same
// machine: the ratio of the medians of their steps' time (each run less the
// two-step run's median).
void in_turn(benchmark::State& state, const SequenceFile& flat, const SequenceFile& grouped) {
  SequenceFile baseline(sequence_text(1, 0));
  std::vector<double> base, flat_s, grouped_s;
  for (auto _ : state) {
    base.push_back(run_seconds(baseline.path()));
    flat_s.push_back(run_seconds(flat.path()));
    grouped_s.push_back(run_seconds(grouped.path()));
    state.SetIterationTime(grouped_s.back());
  }
  double b = median(base);
  state.counters["flat_ms"] = (median(flat_s) - b) * 1e3;
  state.counters["grouped_ms"] = (median(grouped_s) - b) * 1e3;
  state.counters["grouped_over_flat"] = (median(grouped_s) - b) / (median(flat_s) - b);
}

// The 200 steps in groups against the same steps flat.
void Run_GroupedOverFlat200(benchmark::State& state) {
  in_turn(state, SequenceFile(sequence_text(100, 0)), SequenceFile(sequence_text(100, 5)));
}

// 200 steps (identify, key 6, then 66 times key K, expect ok, measure): with
// a limits file and groups against flat with the limits on each line.
void Run_LimitsGroupedOverFlat200(benchmark::State& state) {
  SequenceFile limits(kChannelLimits);
  in_turn(state, SequenceFile(measuring_text(66, 0, "")), SequenceFile(measuring_text(66, 15, limits.path())));
}

}  // namespace

BENCHMARK(Run_Flat2000)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Run_Flat200)->UseManualTime()->Iterations(3)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Run_Grouped200)->UseManualTime()->Iterations(3)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Run_GroupedOverFlat200)->UseManualTime()->Iterations(61)->Unit(benchmark::kMillisecond);
BENCHMARK(Run_LimitsGroupedOverFlat200)->UseManualTime()->Iterations(61)->Unit(benchmark::kMillisecond);
