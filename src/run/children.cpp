#include "children.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bytes.h"
#include "console.h"
#include "engine.h"
#include "options.h"
#include "report.h"
#include "run_paths.h"
#include "record_util.h"

namespace {

// How long after an interrupt was passed on to the children it is passed on
// again to those still running.
constexpr long kForwardAgainMs = 200;

// One handset's child `ft --run`, its standard output a pipe to us.
struct Child {
  std::string device;
  std::string name;  // its short name, no other child's
  bool simulated = false;  // its handset is one the parent started
  std::string report;
  pid_t pid = -1;
  int out = -1;
  std::string pending;  // output not yet ended by a newline
  int err = -1;         // its standard error, a pipe to us too
  std::string err_pending;
  int steps_done = 0;
  bool failed = false;
  bool after_failure = false;  // the lines that explain a failed step follow
  bool on_terminal = false;    // a failure line first clears the progress line
  int status = -1;
  std::string ended;  // how a child ended that had no say in it ("ended by signal 9")
};

// The child's options: the parent's, on its own device, with its own report
// and log. It archives its own handset's run (the --db it is given, or the
// $FT_DB it inherits); the JUnit file is the parent's.
Options child_options(const Options& o, const Child& c) {
  Options child = o;
  child.devices = {c.device};
  child.simulate = 0;
  child.simulate_options.clear();  // its handset was started with them
  child.archive.simulated = o.archive.simulated || c.simulated;
  child.run.report = c.report;
  child.run.junit.clear();
  child.log = log_named(o.log, c.name);
  return child;
}

bool start_child(const Options& o, Child* c, std::string* error) {
  std::vector<std::string> args = option_arguments(child_options(o, *c));
  args.insert(args.begin(), "ft");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // This very program, by the path the kernel (or a checker that runs it) gives.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    *error = std::string("cannot find ft itself: ") + std::strerror(errno);
    return false;
  }
  self[n] = '\0';
  int fds[2];
  int errs[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (pipe2(errs, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(errs[1], 2);
    execv(self, argv.data());
    _exit(127);
  }
  close(fds[1]);
  close(errs[1]);
  if (pid < 0) {
    close(fds[0]);
    close(errs[0]);
    *error = std::strerror(errno);
    return false;
  }
  c->pid = pid;
  c->out = fds[0];
  c->err = errs[0];
  return true;
}

// A child's error lines, each passed on whole to our standard error (after
// the progress line is cleared on a terminal): on a terminal that shows both,
// they come after the lines that the child wrote before them, which reach
// us by its standard output. `all` passes on a last line without its newline.
void take_errors(Child& c, const char* bytes, std::size_t size, bool all) {
  c.err_pending.append(bytes, size);
  std::size_t end;
  while ((end = c.err_pending.find('\n')) != std::string::npos || (all && !c.err_pending.empty())) {
    std::size_t cut = end == std::string::npos ? c.err_pending.size() : end;
    con_error("%s%s\n", c.on_terminal ? "\r\033[K" : "", c.err_pending.substr(0, cut).c_str());
    c.err_pending.erase(0, cut == c.err_pending.size() ? cut : cut + 1);
  }
}

// A child's step lines: counted for the progress line; a failure is shown
// with the device it happened on.
void take_output(Child& c, const char* bytes, std::size_t size) {
  c.pending.append(bytes, size);
  std::size_t end;
  while ((end = c.pending.find('\n')) != std::string::npos) {
    std::string line = c.pending.substr(0, end);
    c.pending.erase(0, end + 1);
    if (line.compare(0, 1, "[") == 0) {
      ++c.steps_done;
      c.after_failure = line.find("  FAILED  ") != std::string::npos || line.find("  INTERRUPTED  ") != std::string::npos;
      if (c.after_failure) {
        c.failed = true;
        con_out("%s%s: %s\n", c.on_terminal ? "\r\033[K" : "", c.device.c_str(), line.c_str());
      }
    } else if (c.after_failure && line.compare(0, 8, "        ") == 0) {
      // A progress line may have been drawn since the failure's own line.
      con_out("%s%s: %s\n", c.on_terminal ? "\r\033[K" : "", c.device.c_str(), line.c_str());
    }
  }
}

// On a terminal the line is redrawn at every change; elsewhere a line is
// written each time a handset finishes. A handset has failures once a step
// has failed on it (it may run on after that) or it ended with a status.
void show_progress(const std::vector<Child>& children, std::size_t steps_each, bool on_terminal, int* shown) {
  int done = 0, failing = 0, steps = 0;
  for (const Child& c : children) {
    steps += c.steps_done;
    if (c.status >= 0) ++done;
    if (c.failed || c.status > 0) ++failing;
  }
  if (!on_terminal && done == *shown) return;
  *shown = done;
  con_out("%sRunning on %zu handsets: %d/%zu steps, %d finished, %zu running, %d with failures%s",
          on_terminal ? "\r" : "", children.size(), steps, steps_each * children.size(), done,
          children.size() - static_cast<std::size_t>(done), failing, on_terminal ? "  " : "\n");
}

// The signals that end a run. They are held back while children are started:
// each child inherits them held, across its exec, until it can take them
// (a signal then waits for it), and this process takes them only in ppoll()
// and between two starts, so that none is missed between a look at the flag
// and a wait.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigemptyset(&ending_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending_, sig);
    sigprocmask(SIG_BLOCK, &ending_, &before_);
  }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  // One that came meanwhile is taken now.
  void take_waiting() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
    sigprocmask(SIG_BLOCK, &ending_, nullptr);
  }
  const sigset_t* while_waiting() const { return &before_; }

 private:
  sigset_t ending_;
  sigset_t before_;
};

// How a child ended: its exit status, or what its signal means.
void note_end(Child& c, int raw) {
  if (WIFEXITED(raw)) {
    c.status = WEXITSTATUS(raw);
    return;
  }
  int sig = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  if (run_interrupted() && (sig == SIGINT || sig == SIGTERM || sig == SIGHUP)) {
    c.status = RUN_INTERRUPTED;
    c.ended = "interrupted";
    return;
  }
  c.status = RUN_FAILED;
  c.ended = "ended by signal " + std::to_string(sig);
  con_error("%sft: the run on %s %s\n", c.on_terminal ? "\r\033[K" : "", con_shown(c.device).c_str(),
            c.ended.c_str());
}

// The report of a child: its own, or one that says why there is none. A
// child that died (not by the run's interrupt) has not passed, whatever its
// report said before it died.
nlohmann::json report_of(const Child& c) {
  std::string text;
  nlohmann::json r;
  if (c.pid > 0 && read_file_bytes(c.report, &text)) r = nlohmann::json::parse(text, nullptr, false);
  if (r.is_discarded() || !r.is_object()) {
    if (c.status == RUN_INTERRUPTED) {
      return missing_report(c.device, "interrupted", c.ended.empty() ? "interrupted" : c.ended);
    }
    return missing_report(c.device, "no-report", c.ended.empty() ? "no report from the run on " + c.device : c.ended);
  }
  if (c.status != RUN_INTERRUPTED && !c.ended.empty() && r.value("outcome", "") == "passed") {
    r["outcome"] = "failed";
    r["first_failed_step"] = {{"line", 0}, {"message", c.ended}};
  }
  return r;
}

// The reports under the names a pattern makes of each handset, the run's
// start and the device; two handsets whose names come out alike (the same
// IMEI read from both, serial numbers alike once made a file name) are kept
// apart by "-2", "-3", ... in the order of the devices, since the run is
// over and refusing would lose a report. Returns RUN_UNRECORDED when one
// could not be written, after saying so.
int write_named_reports(const std::string& pattern, const std::string& run_start, const std::vector<Child>& children,
                        const std::vector<nlohmann::json>& reports) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const nlohmann::json dut = reports[i].value("dut", nlohmann::json::object());
    names.push_back(
        report_named(pattern, {dut.value("imei", ""), dut.value("serial", ""), children[i].name, run_start}));
  }
  names = distinct_paths(names);
  int status = RUN_PASSED;
  for (std::size_t i = 0; i < children.size(); ++i) {
    std::string error;
    if (!write_json_report(names[i], reports[i], &error)) {
      con_error("ft: cannot write the report %s\n", con_shown(error).c_str());
      status = RUN_UNRECORDED;
    }
  }
  return status;
}

}  // namespace

int run_many(const RunSetup& setup, const Options& o, const std::vector<std::string>& devices,
             std::size_t simulated_from) {
  // Without --report, and for a pattern (whose names are known only from
  // what each handset said), the children write their reports in a
  // directory of the parent's own; a pattern's are written from there
  // under their names once every handset has ended.
  bool pattern = is_report_pattern(o.run.report);
  std::string run_start = log_time_stamp();
  std::string report_dir = o.run.report;
  char temp_dir[] = "/tmp/ft-run-XXXXXX";
  bool own_dir = report_dir.empty() || pattern;
  if (own_dir) {
    if (mkdtemp(temp_dir) == nullptr) {
      con_error("ft: cannot make a directory for the reports: %s\n", std::strerror(errno));
      return RUN_USAGE;
    }
    report_dir = temp_dir;
  }
  std::vector<Child> children(devices.size());
  std::vector<std::string> names = distinct_short_names(devices);
  int status = RUN_PASSED;
  bool on_terminal = isatty(1) != 0;
  EndingSignalsHeld held;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    Child& c = children[i];
    c.on_terminal = on_terminal;
    c.device = devices[i];
    c.simulated = i >= simulated_from;
    c.name = names[i];
    c.report = in_directory(report_dir, c.name + ".json");
    held.take_waiting();
    if (run_interrupted()) {  // the handsets not started yet are not started at all
      c.status = RUN_INTERRUPTED;
      c.ended = "interrupted before the run began";
      continue;
    }
    std::string error;
    if (!start_child(o, &c, &error)) {
      con_error("ft: cannot start the run on %s: %s\n", con_shown(devices[i]).c_str(), error.c_str());
      c.status = RUN_DEVICE;
      c.ended = "cannot start the run: " + error;
    }
  }
  int shown = 0;
  long forwarded_ms = -1;  // when the interrupt was last passed on
  int forwarded = 0;       // the count of asks passed on then
  std::size_t steps_each = setup.sequence.steps.size();
  for (;;) {
    // A signal to end: each child is asked to end too (a Ctrl-C has
    // reached them already) and writes what it has done; a second asks
    // each to end its cleanup too. The count of asks goes with the signal
    // (sigqueue), so that a child takes it as it stands: it is passed on
    // again while the child runs on (a signal that reached a child before
    // its exec, in a program that keeps such signals itself, a checker such
    // as valgrind, does not outlive the exec) and never counts twice.
    const int asked = run_interrupt_count();
    if (asked > 0 &&
        (asked != forwarded || forwarded_ms < 0 || monotonic_ms() - forwarded_ms >= kForwardAgainMs)) {
      forwarded_ms = monotonic_ms();
      forwarded = asked;
      sigval count{};
      count.sival_int = asked;
      for (Child& c : children) {
        if (c.status < 0 && c.pid > 0) sigqueue(c.pid, SIGINT, count);
      }
    }
    // Each child's standard output, then its standard error.
    std::vector<pollfd> fds;
    std::vector<Child*> owners;
    for (Child& c : children) {
      for (int fd : {c.out, c.err}) {
        if (fd < 0) continue;
        fds.push_back({fd, POLLIN, 0});
        owners.push_back(&c);
      }
    }
    if (fds.empty()) break;
    timespec again{kForwardAgainMs / 1000, (kForwardAgainMs % 1000) * 1000000L};
    if (ppoll(fds.data(), fds.size(), forwarded_ms < 0 ? nullptr : &again, held.while_waiting()) < 0) continue;
    bool changed = false;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Child& c = *owners[k];
      char buf[4096];
      if (fds[k].fd == c.err) {
        // What the child wrote on its standard output before this error
        // line is there already: it is taken first.
        pollfd out{c.out, POLLIN, 0};
        ssize_t got = 0;
        while (c.out >= 0 && poll(&out, 1, 0) > 0 && (out.revents & POLLIN) != 0 &&
               (got = read(c.out, buf, sizeof buf)) > 0) {
          take_output(c, buf, static_cast<std::size_t>(got));
        }
        ssize_t n = read(c.err, buf, sizeof buf);
        if (n > 0) {
          take_errors(c, buf, static_cast<std::size_t>(n), false);
        } else if (n == 0 || errno != EINTR) {
          take_errors(c, buf, 0, true);
          close(c.err);
          c.err = -1;
        }
        changed = true;
        continue;
      }
      if (fds[k].fd != c.out) continue;  // closed above, in this round
      ssize_t n = read(c.out, buf, sizeof buf);
      if (n > 0) {
        take_output(c, buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(c.out);
        c.out = -1;
        int raw = 0;
        waitpid(c.pid, &raw, 0);
        note_end(c, raw);
      }
      changed = true;
    }
    if (changed) show_progress(children, steps_each, on_terminal, &shown);
  }
  if (on_terminal) con_out("\n");

  std::vector<nlohmann::json> reports;
  for (Child& c : children) {
    nlohmann::json r = report_of(c);
    status = worse_status(status, c.status);
    // A handset's report that its child did not write: written here, and
    // never a pass.
    if (!c.ended.empty() || r.value("outcome", "") == "no-report") {
      // A child that said it passed and left no report has not passed; one
      // that could not write its report said so with its own status.
      if (r.value("outcome", "") == "no-report" && c.status == RUN_PASSED) status = worse_status(status, RUN_FAILED);
      std::string error;
      if (!own_dir && !write_json_report(c.report, r, &error)) {
        con_error("ft: cannot write the report %s\n", con_shown(error).c_str());
        status = worse_status(status, RUN_UNRECORDED);
      }
    }
    reports.push_back(r);
    if (own_dir) unlink(c.report.c_str());
  }
  if (own_dir) rmdir(temp_dir);
  if (pattern) status = worse_status(status, write_named_reports(o.run.report, run_start, children, reports));
  print_summary(reports);
  std::string error;
  if (!o.run.junit.empty() && !write_junit(o.run.junit, reports, &error)) {
    con_error("ft: cannot write the JUnit file %s\n", con_shown(error).c_str());
    status = worse_status(status, RUN_UNRECORDED);
  }
  if (run_interrupted()) status = worse_status(status, RUN_INTERRUPTED);
  return status;
}
