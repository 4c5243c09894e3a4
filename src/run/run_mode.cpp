#include "run_mode.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "children.h"
#include "console.h"
#include "engine.h"
#include "limits_file.h"
#include "options.h"
#include "record_util.h"
#include "report.h"
#include "run_console.h"
#include "run_paths.h"
#include "sequence_check.h"
#include "session.h"
#include "session_log.h"
#include "simulate.h"

namespace {

// What a run takes as the IMEI and serial number of its simulated handsets:
// the n-th handset (from 1) has n as the six digits of the IMEI's serial
// part (before the two of the SVN, which are the same for all: the IMEI's
// first 14 digits name the handset) and of its serial number.
constexpr char kSimulatedImeiLead[] = "35891200";  // and six digits
constexpr char kSimulatedImeiSvn[] = "00";
constexpr char kSimulatedSerialLead[] = "SIM-";  // and six digits

// A parent run passes its interrupts on with sigqueue(), the count of asks
// as the value (children.cpp): that count is taken as it stands, however
// often it comes. Any other signal (the terminal's Ctrl-C, a kill) is one ask.
void on_ending_signal(int, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code == SI_QUEUE && info->si_value.sival_int >= 1 &&
      info->si_value.sival_int <= 2) {
    run_interrupt_at_least(info->si_value.sival_int);
  } else {
    run_interrupt();
  }
}

// A signal that asks the run to end makes it stop at its next wait, write
// what it has done and leave; the poll() in progress returns at once.
void catch_ending_signals() {
  run_interrupt_open();
  struct sigaction sa {};
  sa.sa_sigaction = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: the wait ends
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&ending, sig);
  }
  // A run's child starts with them held (children.h): one that came before
  // it could take it is taken now, and its run ends at its first step.
  sigprocmask(SIG_UNBLOCK, &ending, nullptr);
  // A reader of the step lines that has gone (a parent run ended) must not
  // end this one before its report is written.
  signal(SIGPIPE, SIG_IGN);
}

std::string numbered(const char* lead, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%06d", lead, n);
  return text;
}

// The limits file (--limits, else the sequence's limits line) read and
// checked whole, the variant of --variant found in it, and every measure
// given its limits; false (status 2) after saying why.
bool load_limits(const RunOptions& o, RunSetup* setup) {
  std::string path = run_limits_path(o, o.sequence, setup->sequence);
  std::string error;
  if (!path.empty()) {
    if (!read_limits_file(path, &setup->limits, &error)) {
      con_error("ft: %s\n", error.c_str());
      return false;
    }
    setup->has_limits = true;
  }
  if (!o.variant.empty()) {
    if (!setup->has_limits) {
      con_error("ft: --variant needs a limits file (--limits FILE, or a limits line in the sequence)\n");
      return false;
    }
    if (find_variant(setup->limits, o.variant) == nullptr) {
      con_error("ft: no variant %s in %s (its variants: %s)\n", con_shown(o.variant).c_str(),
                con_shown(path).c_str(), con_shown(variant_names(setup->limits)).c_str());
      return false;
    }
    setup->variant = o.variant;
  }
  if (setup->has_limits && !check_measure_limits(setup->sequence, setup->limits, setup->variant, &error)) {
    con_error("ft: %s: %s\n", con_shown(o.sequence).c_str(), error.c_str());
    return false;
  }
  return true;
}

// The sequence file read and checked whole; false (status 2) after saying why.
bool load_sequence(const RunOptions& o, RunSetup* setup) {
  std::string text;
  std::string error;
  if (!read_sequence_file(o.sequence, &text, &error)) {
    con_error("ft: %s\n", error.c_str());
    return false;
  }
  if (!read_sequence(text, o.sequence, &setup->sequence, &error, !o.limits.empty())) {
    con_error("ft: %s: %s\n", o.sequence.c_str(), error.c_str());
    return false;
  }
  setup->sequence_path = o.sequence;
  setup->sequence_sha256 = sha256_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (!load_limits(o, setup)) return false;
  // What the checker calls an error is refused before anything is sent.
  SequenceCheck check = check_sequence(setup->sequence, o.sequence, setup->has_limits ? &setup->limits : nullptr,
                                       setup->variant, false);
  for (const CheckMessage& m : check.messages) {
    if (m.error) con_error("ft: %s\n", check_message_text(m).c_str());
  }
  return check.errors() == 0;
}

// How one handset's session of a run is opened: at the run's rate, with
// its own log, archived as a run; the run's console plays the operator and
// each answer is awaited within the step's time-out.
SessionConfig handset_session(const Options& o, const std::string& device) {
  SessionConfig config;
  config.kind = "run";
  config.device = device;
  config.port_number = o.port_number;
  config.rate = o.rate;
  config.log_path = names_directory(o.log) ? log_for(o.log, device) : o.log;
  config.db = o.archive.db;
  config.no_db = o.archive.no_db;
  config.simulated = o.archive.simulated;
  config.answer_timeout_ms = 5000;
  config.answer_policy = AnswerWait::Policy::EachAnswer;
  return config;
}

int run_single(const RunSetup& setup, const Options& o, const std::string& device) {
  RunConsole console;
  Session session(handset_session(o, device), &console);
  nlohmann::json report = new_run_report(setup.sequence_path, setup.sequence_sha256, session.device_path());
  report["limits"] = limits_report(setup.has_limits ? &setup.limits : nullptr, setup.variant);
  int status = RUN_DEVICE;
  SessionFault fault = SessionFault::None;
  std::string error;
  if (!session.open(&fault, &error)) {
    con_error("ft: %s\n", error.c_str());
    if (fault == SessionFault::Log) {
      report["outcome"] = "usage-error";
      status = RUN_USAGE;
    } else {
      report["outcome"] = "no-device";
      report["first_failed_step"] = {{"line", 0}, {"source", ""}, {"message", error}};
    }
  } else {
    status = run_sequence(session, console, setup, &report);
  }
  std::string outcome = report["outcome"].get<std::string>();
  if (SessionLog* log = session.log()) log->note("end", outcome);
  // A passed run whose log lost lines does not end 0 (it was told on stderr).
  if (session.log_incomplete()) status = worse_status(status, RUN_UNRECORDED);
  std::string path = report_for(o.run.report, session.device_path());
  if (is_report_pattern(o.run.report)) {
    const nlohmann::json& dut = report["dut"];
    path = report_named(o.run.report, {dut.value("imei", ""), dut.value("serial", ""),
                                       short_name(session.device_path()), report.value("start", "")});
  }
  if (!path.empty() && !write_json_report(path, report, &error)) {
    con_error("ft: cannot write the report %s\n", con_shown(error).c_str());
    status = worse_status(status, RUN_UNRECORDED);
  }
  if (!o.run.junit.empty() && !write_junit(o.run.junit, {report}, &error)) {
    con_error("ft: cannot write the JUnit file %s\n", con_shown(error).c_str());
    status = worse_status(status, RUN_UNRECORDED);
  }
  con_out("%s: %s\n", con_shown(session.device_path()).c_str(), outcome.c_str());
  std::string marginal = marginal_text({report});
  if (!marginal.empty()) con_out("%s\n", marginal.c_str());
  // Last: what the archive has still to store waits for nothing of the run.
  session.close(archived_outcome(outcome));
  if (session.records_lost()) {
    con_error("ft: %s: the archive did not keep every record of this run\n", con_shown(session.device_path()).c_str());
    status = worse_status(status, RUN_UNRECORDED);
  }
  return status;
}

// A device named twice (by the same path, a link to it or another node of
// the same device) would run one handset twice, or fail it on its own lock:
// refused, as a usage error, before anything is opened.
bool devices_are_distinct(const std::vector<std::string>& devices) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    for (std::size_t j = i + 1; j < devices.size(); ++j) {
      if (same_device(devices[i], devices[j])) {
        con_error("ft: %s and %s are the same device\n", con_shown(devices[i]).c_str(),
                  con_shown(devices[j]).c_str());
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::string run_limits_path(const RunOptions& o, const std::string& sequence_path, const Sequence& sequence) {
  return !o.limits.empty() ? o.limits : limits_path_beside(sequence_path, sequence.limits);
}

int run_mode_main(const char* argv0, const Options& o) {
  // First, so that an interrupt at any moment ends the run as an interrupt.
  catch_ending_signals();
  RunSetup setup;
  if (!load_sequence(o.run, &setup)) return RUN_USAGE;
  if (!devices_are_distinct(o.devices)) return RUN_USAGE;
  std::vector<std::string> devices = o.devices;
  std::size_t handsets = devices.size() + static_cast<std::size_t>(o.simulate);
  bool pattern = is_report_pattern(o.run.report);
  std::string why;
  if (pattern && !check_report_pattern(o.run.report, handsets > 1, &why)) {
    con_error("ft: %s\n", con_shown(why).c_str());
    return RUN_USAGE;
  }
  if (handsets > 1 && !o.run.report.empty() && !pattern && !names_directory(o.run.report)) {
    con_error("ft: with several handsets --report must name a directory (end it with '/')\n");
    return RUN_USAGE;
  }
  // A directory named with a trailing '/', and a pattern's, are made when absent.
  const std::string report_dir = pattern ? pattern_directory(o.run.report) + "/" : o.run.report;
  for (const std::string* dir : {&report_dir, &o.log}) {
    if (!dir->empty() && dir->back() == '/' && !make_directory(*dir, &why)) {
      con_error("ft: cannot make the directory %s\n", con_shown(why).c_str());
      return RUN_USAGE;
    }
  }

  std::vector<std::unique_ptr<Simulator>> simulators;
  // All are started, then each is waited for: they set up side by side.
  for (int n = 1; n <= o.simulate; ++n) {
    simulators.push_back(std::make_unique<Simulator>());
    std::string error;
    std::vector<std::string> identity = {"--imei", numbered(kSimulatedImeiLead, n) + kSimulatedImeiSvn, "--serial",
                                         numbered(kSimulatedSerialLead, n)};
    auto own = o.simulate_options.find(n);
    if (!simulators.back()->launch(argv0, o.rate, &error, identity,
                                   own != o.simulate_options.end() ? own->second : std::vector<std::string>())) {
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
  // The handsets started here are simulated ones: their records say so.
  Options one = o;
  one.archive.simulated = o.archive.simulated || o.simulate > 0;
  int status = devices.size() <= 1 ? run_single(setup, one, devices.empty() ? std::string() : devices[0])
                                   : run_many(setup, o, devices, devices.size() - simulators.size());
  for (auto& simulator : simulators) simulator->ask_to_stop();
  if (run_interrupted()) status = worse_status(status, RUN_INTERRUPTED);
  return status;  // the simulators are reaped as they go
}
