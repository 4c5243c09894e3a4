#include "run_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive_command.h"
#include "console.h"
#include "engine.h"
#include "events.h"
#include "port.h"
#include "record_util.h"
#include "report.h"
#include "simulate.h"

namespace {

// What a run takes as the IMEI and serial number of its simulated handsets:
// the n-th handset (from 1) has n as the six digits of the IMEI's serial
// part (before the two of the SVN, which are the same for all: the IMEI's
// first 14 digits name the handset) and of its serial number.
constexpr char kSimulatedImeiLead[] = "35891200";  // and six digits
constexpr char kSimulatedImeiSvn[] = "00";
constexpr char kSimulatedSerialLead[] = "SIM-";  // and six digits

void on_ending_signal(int) { run_interrupt(); }

// A signal that asks the run to end makes it stop at its next wait, write
// what it has done and leave; the poll() in progress returns at once.
void catch_ending_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the wait ends
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  // A reader of the step lines that has gone (a parent run ended) must not
  // end this one before its report is written.
  signal(SIGPIPE, SIG_IGN);
}


bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A report or log path that names a directory: it ends in '/' (made when
// absent) or is one.
bool names_directory(const std::string& path) { return !path.empty() && (path.back() == '/' || is_directory(path)); }

// "/dev/pts/5" -> "pts5", "/dev/ttyUSB0" -> "ttyUSB0".
std::string short_name(const std::string& device) {
  std::string s = device.compare(0, 5, "/dev/") == 0 ? device.substr(5) : device;
  std::string out;
  for (char c : s) {
    if (c != '/') out += c;
  }
  return out.empty() ? "device" : out;
}

std::string in_directory(const std::string& dir, const std::string& name) {
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// FILE with the short name before its extension ("run.log" -> "run-pts5.log"),
// or DIR/short.log.
std::string log_for(const std::string& log, const std::string& device) {
  if (log.empty()) return log;
  std::string name = short_name(device);
  if (names_directory(log)) return in_directory(log, name + ".log");
  std::size_t slash = log.rfind('/');
  std::size_t dot = log.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
    return log + "-" + name;
  }
  return log.substr(0, dot) + "-" + name + log.substr(dot);
}

std::string report_for(const std::string& report, const std::string& device) {
  if (report.empty() || !names_directory(report)) return report;
  return in_directory(report, short_name(device) + ".json");
}

bool make_directory(const std::string& path, std::string* error) {
  if (is_directory(path)) return true;
  if (mkdir(path.c_str(), 0755) == 0) return true;
  *error = path + ": " + std::strerror(errno);
  return false;
}

std::string numbered(const char* lead, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%06d", lead, n);
  return text;
}

// The sequence file read and checked whole; false (status 2) after saying why.
bool load_sequence(const RunOptions& o, RunSetup* setup) {
  std::string text;
  if (!read_file_bytes(o.sequence, &text)) {
    con_error("ft: cannot read the sequence %s: %s\n", o.sequence.c_str(), std::strerror(errno));
    return false;
  }
  std::string error;
  if (!read_sequence(text, &setup->sequence, &error)) {
    con_error("ft: %s: %s\n", o.sequence.c_str(), error.c_str());
    return false;
  }
  setup->sequence_path = o.sequence;
  setup->sequence_sha256 = sha256_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  setup->port_number = o.port_number;
  setup->rate = o.rate;
  return true;
}

// The archive's word for a run's outcome: the report's, in words
// ("device-lost" -> "device lost", as a session that loses its device ends).
std::string archived_outcome(std::string outcome) {
  for (char& c : outcome) {
    if (c == '-') c = ' ';
  }
  return outcome;
}

// The recorder of one handset's run, listening already; nullptr when the
// archive is off or cannot be opened (the run goes on without it).
std::unique_ptr<ArchiveRecorder> start_run_archive(const RunOptions& o, const std::string& device) {
  ArchiveOptions archive;
  archive.db = o.db;
  archive.no_db = o.no_db;
  SessionInfo info;
  info.kind = "run";
  info.device = device.empty() ? port_device_path(o.port_number) : device;
  info.ft_version = FT_VERSION;
  info.rate = o.rate;
  std::string error;
  std::unique_ptr<ArchiveRecorder> recorder = start_archive(
      archive, info, [](const std::string& text) { con_error("%s\n", text.c_str()); }, &error);
  if (!error.empty()) con_error("ft: no archive: %s\n", error.c_str());
  if (recorder) event_listen(recorder.get());
  return recorder;
}

int run_single(const RunSetup& base, const RunOptions& o, const std::string& device) {
  RunSetup setup = base;
  setup.device = device;
  setup.log_path = names_directory(o.log) ? log_for(o.log, device) : o.log;
  std::unique_ptr<ArchiveRecorder> archive = start_run_archive(o, device);
  if (archive) {
    ArchiveRecorder* to = archive.get();
    setup.measured = [to](const std::string& name, double value, double low, double high, const std::string& unit,
                          const std::string& outcome) { to->record_measurement(name, value, low, high, unit, outcome); };
  }
  nlohmann::json report;
  int status = run_handset(setup, &report);
  if (archive) event_unlisten(archive.get());
  std::string error;
  std::string path = report_for(o.report, device.empty() ? report["device"].get<std::string>() : device);
  if (!path.empty() && !write_json_report(path, report, &error)) {
    con_error("ft: cannot write the report %s\n", error.c_str());
  }
  if (!o.junit.empty() && !write_junit(o.junit, {report}, &error)) {
    con_error("ft: cannot write the JUnit file %s\n", error.c_str());
  }
  con_out("%s: %s\n", report["device"].get<std::string>().c_str(), report["outcome"].get<std::string>().c_str());
  // Last: what the archive has still to store waits for nothing of the run.
  if (archive) archive->record_run(archived_outcome(report["outcome"].get<std::string>()));
  return status;
}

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

bool start_child(const RunOptions& o, Child* c, std::string* error) {
  std::vector<std::string> args = {"ft", "--run", o.sequence, "--device", c->device, "--report", c->report,
                                   "-b" + std::to_string(o.rate)};
  if (!o.log.empty()) {
    args.push_back("--log");
    args.push_back(log_for(o.log, c->device));
  }
  // Each child archives its own handset's run ($FT_DB it inherits).
  if (o.no_db) {
    args.push_back("--no-db");
  } else if (!o.db.empty()) {
    args.push_back("--db");
    args.push_back(o.db);
  }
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

std::string first_failed_text(const nlohmann::json& r) {
  const nlohmann::json& f = r.value("first_failed_step", nlohmann::json());
  if (!f.is_object()) return "-";
  int line = f.value("line", 0);
  return line > 0 ? "line " + std::to_string(line) + ": " + f.value("source", "") : f.value("message", "-");
}

void print_summary(const std::vector<nlohmann::json>& reports) {
  con_out("\n%-14s %-18s %-16s %-12s %9s  %s\n", "DEVICE", "IMEI", "SERIAL", "OUTCOME", "DURATION", "FIRST FAILED STEP");
  for (const nlohmann::json& r : reports) {
    const nlohmann::json& dut = r.value("dut", nlohmann::json::object());
    std::string imei = dut.value("imei", "");
    std::string serial = dut.value("serial", "");
    con_out("%-14s %-18s %-16s %-12s %7.2f s  %s\n", r.value("device", "").c_str(), imei.empty() ? "-" : imei.c_str(),
            serial.empty() ? "-" : serial.c_str(), r.value("outcome", "").c_str(), r.value("duration_s", 0.0),
            first_failed_text(r).c_str());
  }
}

// A child that left no report (it could not start, or was killed).
nlohmann::json missing_report(const Child& c) {
  return {{"device", c.device}, {"outcome", "no-report"}, {"duration_s", 0.0}, {"steps", nlohmann::json::array()},
          {"dut", {{"imei", ""}, {"serial", ""}}},
          {"first_failed_step", {{"line", 0}, {"message", "no report from the run on " + c.device}}}};
}

// The worse of two statuses: interrupted, then a device fault, then a failed step.
int worse(int a, int b) {
  auto rank = [](int s) { return s == RUN_INTERRUPTED ? 4 : s == RUN_DEVICE ? 3 : s == RUN_USAGE ? 2 : s == 0 ? 0 : 1; };
  return rank(a) >= rank(b) ? a : b;
}

int run_many(const RunSetup& setup, const RunOptions& o, const std::vector<std::string>& devices) {
  std::string report_dir = o.report;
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
    if (r.is_discarded() || !r.is_object()) r = missing_report(c);
    reports.push_back(r);
    if (own_dir) unlink(c.report.c_str());
  }
  if (own_dir) rmdir(temp_dir);
  print_summary(reports);
  std::string error;
  if (!o.junit.empty() && !write_junit(o.junit, reports, &error)) {
    con_error("ft: cannot write the JUnit file %s\n", error.c_str());
  }
  return status;
}

}  // namespace

bool is_count(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

int simulate_count(const char* text) {
  if (!is_count(text)) return 0;
  errno = 0;
  long n = std::strtol(text, nullptr, 10);
  return errno == 0 && n >= 1 && n <= 256 ? static_cast<int>(n) : 0;
}

bool read_run_option(int argc, char* argv[], int* i, RunOptions* o, std::string* error) {
  struct Row {
    const char* name;
    std::string RunOptions::*field;
  };
  static const Row kRows[] = {{"--run", &RunOptions::sequence}, {"--report", &RunOptions::report},
                              {"--junit", &RunOptions::junit}};
  const char* arg = argv[*i];
  for (const Row& row : kRows) {
    std::size_t n = std::strlen(row.name);
    if (std::strncmp(arg, row.name, n) != 0) continue;
    if (arg[n] == '=') {
      o->*row.field = arg + n + 1;
    } else if (arg[n] != '\0') {
      continue;
    } else if (*i + 1 < argc) {
      o->*row.field = argv[++*i];
    } else {
      *error = std::string("option '") + row.name + "' needs a file";
    }
    if (error->empty() && (o->*row.field).empty()) *error = std::string("option '") + row.name + "' needs a file";
    return true;
  }
  return false;
}

int run_mode_main(const char* argv0, const RunOptions& o) {
  RunSetup setup;
  if (!load_sequence(o, &setup)) return RUN_USAGE;
  std::vector<std::string> devices = o.devices;
  std::size_t handsets = devices.size() + static_cast<std::size_t>(o.simulate);
  if (handsets > 1 && !o.report.empty() && !names_directory(o.report)) {
    con_error("ft: with several handsets --report must name a directory (end it with '/')\n");
    return RUN_USAGE;
  }
  for (const std::string* dir : {&o.report, &o.log}) {
    std::string error;
    if (!dir->empty() && dir->back() == '/' && !make_directory(*dir, &error)) {
      con_error("ft: cannot make the directory %s\n", error.c_str());
      return RUN_USAGE;
    }
  }
  catch_ending_signals();

  std::vector<std::unique_ptr<Simulator>> simulators;
  // All are started, then each is waited for: they set up side by side.
  for (int n = 1; n <= o.simulate; ++n) {
    simulators.push_back(std::make_unique<Simulator>());
    std::string error;
    std::vector<std::string> identity = {"--imei", numbered(kSimulatedImeiLead, n) + kSimulatedImeiSvn, "--serial",
                                         numbered(kSimulatedSerialLead, n)};
    if (!simulators.back()->launch(argv0, o.rate, &error, identity)) {
      con_error("ft: cannot start the simulated handset: %s\n", error.c_str());
      return RUN_DEVICE;
    }
  }
  for (auto& simulator : simulators) {
    std::string error;
    std::string path = simulator->await(&error);
    if (path.empty()) {
      con_error("ft: cannot start the simulated handset: %s\n", error.c_str());
      return RUN_DEVICE;
    }
    devices.push_back(path);
  }
  int status = devices.size() <= 1 ? run_single(setup, o, devices.empty() ? std::string() : devices[0])
                                   : run_many(setup, o, devices);
  for (auto& simulator : simulators) simulator->ask_to_stop();
  return status;  // the simulators are reaped as they go
}
