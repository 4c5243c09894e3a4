#include "children.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console.h"
#include "engine.h"
#include "options.h"
#include "report.h"
#include "run_paths.h"
#include "record_util.h"

namespace {

// One handset's child `ft --run`, its standard output a pipe to us.
struct Child {
  std::string device;
  std::string report;
  pid_t pid = -1;
  int out = -1;
  std::string pending;  // output not yet ended by a newline
  int steps_done = 0;
  bool failed = false;
  bool after_failure = false;  // the lines that explain a failed step follow
  bool on_terminal = false;    // a failure line first clears the progress line
  int status = -1;
};

// The child's options: the parent's, on its own device, with its own report
// and log. It archives its own handset's run (the --db it is given, or the
// $FT_DB it inherits); the JUnit file is the parent's.
Options child_options(const Options& o, const Child& c) {
  Options child = o;
  child.devices = {c.device};
  child.simulate = 0;
  child.run.report = c.report;
  child.run.junit.clear();
  child.log = log_for(o.log, c.device);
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
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    execv(self, argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    *error = std::strerror(errno);
    return false;
  }
  c->pid = pid;
  c->out = fds[0];
  return true;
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
      con_out("%s: %s\n", c.device.c_str(), line.c_str());
    }
  }
}

// On a terminal the line is redrawn at every change; elsewhere a line is
// written each time a handset finishes.
void show_progress(const std::vector<Child>& children, std::size_t steps_each, bool on_terminal, int* shown) {
  int done = 0, failed = 0, steps = 0;
  for (const Child& c : children) {
    steps += c.steps_done;
    if (c.status >= 0) ++done;
    if (c.failed) ++failed;
  }
  if (!on_terminal && done == *shown) return;
  *shown = done;
  con_out("%sRunning on %zu handsets: %d/%zu steps, %d finished, %d failed%s", on_terminal ? "\r" : "",
          children.size(), steps, steps_each * children.size(), done, failed, on_terminal ? "  " : "\n");
}

// The worse of two statuses: interrupted, then a device fault, then a failed step.
int worse(int a, int b) {
  auto rank = [](int s) { return s == RUN_INTERRUPTED ? 4 : s == RUN_DEVICE ? 3 : s == RUN_USAGE ? 2 : s == 0 ? 0 : 1; };
  return rank(a) >= rank(b) ? a : b;
}

}  // namespace

int run_many(const RunSetup& setup, const Options& o, const std::vector<std::string>& devices) {
  std::string report_dir = o.run.report;
  char temp_dir[] = "/tmp/ft-run-XXXXXX";
  bool own_dir = report_dir.empty();
  if (own_dir) {
    if (mkdtemp(temp_dir) == nullptr) {
      con_error("ft: cannot make a directory for the reports: %s\n", std::strerror(errno));
      return RUN_USAGE;
    }
    report_dir = temp_dir;
  }
  std::vector<Child> children(devices.size());
  int status = RUN_PASSED;
  bool on_terminal = isatty(1) != 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    children[i].on_terminal = on_terminal;
    children[i].device = devices[i];
    children[i].report = in_directory(report_dir, short_name(devices[i]) + ".json");
    std::string error;
    if (!start_child(o, &children[i], &error)) {
      con_error("ft: cannot start the run on %s: %s\n", devices[i].c_str(), error.c_str());
      status = worse(status, RUN_DEVICE);
    }
  }
  int shown = 0;
  bool forwarded = false;
  std::size_t steps_each = setup.sequence.steps.size();
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Child*> owners;
    for (Child& c : children) {
      if (c.out < 0) continue;
      fds.push_back({c.out, POLLIN, 0});
      owners.push_back(&c);
    }
    if (fds.empty()) break;
    if (poll(fds.data(), fds.size(), -1) < 0) {
      // A signal to end: each child is asked to end too (a Ctrl-C has
      // reached them already) and writes what it has done.
      if (run_interrupted() && !forwarded) {
        forwarded = true;
        for (Child& c : children) {
          if (c.status < 0 && c.pid > 0) kill(c.pid, SIGINT);
        }
      }
      continue;
    }
    bool changed = false;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        take_output(*owners[k], buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(owners[k]->out);
        owners[k]->out = -1;
        int raw = 0;
        waitpid(owners[k]->pid, &raw, 0);
        owners[k]->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : RUN_INTERRUPTED;
      }
      changed = true;
    }
    if (changed) show_progress(children, steps_each, on_terminal, &shown);
  }
  if (on_terminal) con_out("\n");

  std::vector<nlohmann::json> reports;
  for (Child& c : children) {
    if (c.status >= 0) status = worse(status, c.status);
    std::string text;
    nlohmann::json r;
    if (c.pid > 0 && read_file_bytes(c.report, &text)) {
      r = nlohmann::json::parse(text, nullptr, false);
    }
    if (r.is_discarded() || !r.is_object()) r = missing_report(c.device);
    reports.push_back(r);
    if (own_dir) unlink(c.report.c_str());
  }
  if (own_dir) rmdir(temp_dir);
  print_summary(reports);
  std::string error;
  if (!o.run.junit.empty() && !write_junit(o.run.junit, reports, &error)) {
    con_error("ft: cannot write the JUnit file %s\n", error.c_str());
  }
  return status;
}
