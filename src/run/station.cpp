/*
 * Runs several handset positions from one terminal: each position asks its line for a handset,
 * hands the one found to a child process of this program and shows the verdict. station_main()
 * checks the options and sets up signals, simulators and screen; Station::run() then loops on one
 * thread through timers, drawing, poll and dispatch. A position's state says who has the line: the
 * child while Running, the station otherwise. A child tells its progress through pipes and its
 * result through a report file, which finish_run() reads once both pipes have closed. Code that
 * alters what is shown sets changed_, and the loop redraws.
 */
#include "station.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "children.h"
#include "console.h"
#include "engine.h"
#include "identity.h"
#include "menu_keys.h"
#include "options.h"
#include "parse.h"
#include "port.h"
#include "rate_probe.h"
#include "record_util.h"
#include "report.h"
#include "run_mode.h"
#include "run_paths.h"
#include "shift_counts.h"
#include "simulate.h"
#include "station_screen.h"

namespace {

constexpr long kTryMs = 500;        // a waiting position asks the verify command this often
constexpr long kAnswerMs = 400;     // and awaits its answer this long
constexpr long kGoneAfterMs = 1500; // a verdict's handset that answers nothing this long is removed
constexpr std::size_t kResultsKept = 10;
constexpr std::size_t kLongestScanLine = 256;
constexpr int kCtrlC = 3;
constexpr int kEsc = 27;

// The handler writes to this pipe and the loop polls it, so that signals are acted on in ordinary
// code. Both ends stay -1 when it cannot be made, which the handler and the loop each test.
int g_signal_pipe[2] = {-1, -1};

// Does no more than write(), which is allowed in a signal handler. errno is put back because the
// code interrupted may be about to read it.
void on_signal(int sig) {
  int saved = errno;
  if (g_signal_pipe[1] >= 0) {
    const char byte = static_cast<char>(sig);
    ssize_t n = write(g_signal_pipe[1], &byte, 1);
    (void)n;
  }
  errno = saved;
}

void catch_signals() {
  // Non-blocking, so that a full pipe cannot hang the handler, and closed on exec, so that
  // children do not inherit it.
  if (pipe2(g_signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_signal_pipe[0] = g_signal_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // Restarts calls such as read and waitpid after a signal. poll is not restarted even so; it
  // fails with EINTR, and run() goes round again.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a child gone before its answer is written
}

std::string clock_text() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

// A pipe whose ends are closed on exec; the child's copies are made by dup2.
bool make_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

// The -1 is what the loop reads as closed, and it makes a second call do nothing.
void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

struct Question {
  enum class Kind { None, Prompt, Scan } kind = Kind::None;
  std::string text;     // the prompt, or the scan's name
  std::string pattern;  // a scan's
  std::string note;     // why the scan before was not taken
  int attempt = 1;
  std::string typed;    // a scan's line so far
  long asked_ms = 0;    // for the order in which questions are answered
};

// Goes from Waiting through Identifying and Running to Verdict and back to Waiting. While it runs,
// port is null and the pipes are open; in the other states it is the pipes that are closed.
struct Position {
  enum class State { Waiting, Identifying, Running, Verdict };
  int number = 0;
  std::string device, name;
  bool simulated = false;  // a handset this station started (--simulate)
  State state = State::Waiting;

  // The line while waiting or showing a verdict: the verify command asked.
  std::unique_ptr<PORT> port;
  long next_ms = 0;       // when it is asked next
  long asked_ms = -1;     // when the command in flight was sent; -1 for none
  COMMAND_T asked = 0;
  // What has come in since the last command was sent; an answer may take several reads to
  // complete.
  std::vector<UINT8> got;
  long answered_ms = 0;   // the verdict's handset answered last

  // The run.
  pid_t pid = -1;
  // The station's ends of the child's pipes: its output and errors, its progress lines and its
  // answers. Each is -1 when closed, and run() takes the child for finished when the first two
  // are.
  int out = -1, status = -1, answers = -1;
  // Each pipe keeps its own unfinished line here until the newline comes.
  std::string out_pending, status_pending, last_error;
  std::string report_path;
  std::string imei, serial;
  int attempt = 1;
  int step = 0, steps = 0;
  std::string step_text;
  long started_ms = 0;
  Question question;

  // The verdict shown.
  std::string verdict;  // PASS, FAIL, REJECT, ERROR, INTERRUPTED
  std::vector<std::string> verdict_lines;
  std::string last_result;  // under WAITING: what the last handset did
};

// The handset's IMEI as its panel shows it.
std::string shown_imei(const Position& p) { return p.imei.empty() ? "(no IMEI)" : con_shown(p.imei); }

// Keeps the options, the setup and the screen by reference, so they must outlive it. run() drives
// it all from one thread, which is why the members need no lock.
class Station {
 public:
  Station(const Options& o, const RunSetup& setup, std::vector<std::string> devices, StationScreen& screen)
      : o_(o), setup_(setup), screen_(screen), counts_(o.archive, o.run.fixture) {
    std::vector<std::string> names = distinct_short_names(devices);
    for (std::size_t i = 0; i < devices.size(); ++i) {
      positions_.emplace_back();
      Position& p = positions_.back();
      p.number = static_cast<int>(i) + 1;
      p.device = devices[i];
      p.name = names[i];
      // The list holds the --device paths first and the simulated ones after them: with two
      // devices and --simulate 1, position 3 is the simulated one.
      p.simulated = i >= o.devices.size();
    }
  }
  int run();
  bool make_report_directory(std::string* error);

 private:
  void tick(Position& p, long now);
  void ask(Position& p, COMMAND_T command, long now);
  void read_port(Position& p, long now);
  void answered(Position& p, int error, const std::vector<UINT8>& data, long now);
  void no_answer(Position& p, long now);
  // The handset is no longer there: the position waits for the next.
  void removed(Position& p);
  void start_run(Position& p, long now);
  // A progress line of the run (run_status.h).
  void take_status(Position& p, const std::string& line);
  void take_event(Position& p, const nlohmann::json& line);
  void read_child(Position& p, int* fd, std::string* pending, bool status_lines);
  void finish_run(Position& p);
  void answer(Position& p, const std::string& line);
  // A line of the last results: now, the position, its IMEI and `verdict`.
  void add_result(const Position& p, const std::string& verdict);
  void keys(const std::vector<int>& keys);
  void signal_came(int sig);
  void interrupt_runs();
  // The position whose question the keys answer: the one asked first.
  const Position* asking() const;
  Position* asking() { return const_cast<Position*>(std::as_const(*this).asking()); }
  bool any_running() const {
    return std::any_of(positions_.begin(), positions_.end(),
                       [](const Position& p) { return p.state == Position::State::Running; });
  }
  void draw();
  StationPanel panel(const Position& p, long now, const Position* asked) const;

  const Options& o_;
  const RunSetup& setup_;
  StationScreen& screen_;
  ShiftCounts counts_;
  // The loop and asking() hand out pointers to the elements, so none is added or removed once the
  // constructor is done.
  std::deque<Position> positions_;
  // An entry is set by a failed run and erased by a passed one; it lives as long as the station
  // does.
  std::map<std::string, int> failed_;  // IMEI -> its failed attempts so far
  std::deque<std::string> results_;
  std::string temp_dir_;
  bool ending_ = false;       // no handset is started any more; the station ends once none runs
  bool interrupted_ = false;  // the running handsets were asked to end
  bool confirm_quit_ = false;
  bool terminal_gone_ = false;
  bool changed_ = true;
  int status_ = RUN_PASSED;
};

bool Station::make_report_directory(std::string* error) {
  // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/ft-station-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    *error = std::string("cannot make a directory for the reports: ") + std::strerror(errno);
    return false;
  }
  temp_dir_ = dir;
  return true;
}

// Opens the line when need be and sends one command. On any failure asked_ms is left as it was,
// which is -1 for the callers here, and so answered() can tell that the command did not go out.
void Station::ask(Position& p, COMMAND_T command, long now) {
  if (!p.port) {
    struct stat there {};
    if (stat(p.device.c_str(), &there) != 0) return;  // not plugged in: nothing to open
    std::string why;
    p.port = port_open_device(p.device, o_.rate, &why);
    if (!p.port) return;
  }
  while (p.port->peek_char() != PORT_EMPTY) p.port->read_char_timed(0);  // what came before is no answer
  UINT8 frame[UPLINK_FRAME_SIZE];
  unsigned size = build_uplink_frame(command, nullptr, 0, frame);
  // A short write or a lost line drops the port, and the next ask opens it anew.
  if (p.port->write_buffer(frame, size) != static_cast<int>(size) || p.port->lost()) {
    p.port.reset();
    return;
  }
  p.asked = command;
  p.asked_ms = now;
  p.got.clear();
}

// Takes what has arrived without waiting and looks for a whole answer to the command in flight. A
// part of a frame stays in got for the next call.
void Station::read_port(Position& p, long now) {
  if (!p.port) return;
  while (p.port->peek_char() != PORT_EMPTY) {
    int c = p.port->read_char_timed(0);
    if (c < 0) break;
    // Bytes past this are read and dropped, so that a line that keeps sending cannot grow the
    // buffer without end.
    if (p.got.size() < 4096) p.got.push_back(static_cast<UINT8>(c));
  }
  if (p.port->lost()) {
    p.port.reset();
    p.asked_ms = -1;
    if (p.state == Position::State::Verdict) removed(p);
    return;
  }
  int error = 0;
  std::vector<UINT8> data;
  if (p.asked_ms >= 0 && find_answer_frame(p.got.data(), p.got.size(), p.asked, &error, &data)) {
    // Cleared before answered() is called, since that may send the next command and set asked_ms
    // again.
    p.asked_ms = -1;
    answered(p, error, data, now);
  }
}

// What an answer means depends on the state: a handset has come, its IMEI has arrived, or the one
// with a verdict is still there.
void Station::answered(Position& p, int error, const std::vector<UINT8>& data, long now) {
  switch (p.state) {
    case Position::State::Waiting:
      if (ending_) return;
      p.state = Position::State::Identifying;  // a handset: which one?
      p.imei.clear();
      ask(p, READ_IMEI_COMMAND, now);
      if (p.asked_ms < 0) p.state = Position::State::Waiting;  // gone as it came
      changed_ = true;
      return;
    case Position::State::Identifying:
      // An error answer leaves the IMEI empty and the run is started all the same; its report or
      // its progress lines may still bring the IMEI.
      p.imei = error == 0 ? imei_shown_digits(imei_display(data.data(), data.size())) : std::string();
      if (ending_) {
        p.state = Position::State::Waiting;  // the station ends: no handset is started
        changed_ = true;
        return;
      }
      start_run(p, now);
      return;
    case Position::State::Verdict:
      p.answered_ms = now;
      return;
    case Position::State::Running:
      return;
  }
}

// While waiting, silence means an empty position, and nothing is done; tick() simply asks again.
void Station::no_answer(Position& p, long now) {
  if (p.state == Position::State::Identifying) {
    if (ending_) {
      p.state = Position::State::Waiting;
    } else {
      start_run(p, now);  // its IMEI is read by the run
    }
  } else if (p.state == Position::State::Verdict && now - p.answered_ms >= kGoneAfterMs) {
    removed(p);
  }
}

void Station::removed(Position& p) {
  p.state = Position::State::Waiting;
  p.question = Question();
  p.next_ms = monotonic_ms() + kTryMs;  // the next handset is asked for from now on
  changed_ = true;
}

// Works through a position's timers: first the answer that is overdue, then a verdict whose
// handset has gone quiet, then the next question. With a command sent at 0 and no answer, it is
// given up at 400 ms and the next goes out at 500 ms.
void Station::tick(Position& p, long now) {
  // The child has the line open, so the station must not send on it.
  if (p.state == Position::State::Running) return;
  if (p.asked_ms >= 0) {
    if (now - p.asked_ms < kAnswerMs) return;
    p.asked_ms = -1;
    no_answer(p, now);
    // no_answer() may have started a run just now, and then the line is the child's.
    if (p.state == Position::State::Running) return;
  }
  if (p.state == Position::State::Verdict && now - p.answered_ms >= kGoneAfterMs) {
    removed(p);
    return;
  }
  if (now < p.next_ms) return;
  p.next_ms = now + kTryMs;
  if (p.state == Position::State::Waiting && ending_) return;
  ask(p, kVerifyRow.first_command(), now);
  // With a verdict on show, a line that can no longer be opened or written counts as the handset
  // being taken away, without waiting out kGoneAfterMs.
  if (!p.port && p.state == Position::State::Verdict) removed(p);
}

// Settles which attempt this is, then starts a child for the handset, or shows REJECT without one.
// A child that cannot be started also goes through finish_run(), so the position still ends in a
// verdict.
void Station::start_run(Position& p, long now) {
  p.port.reset();  // the run opens it, held exclusively
  p.asked_ms = -1;
  p.attempt = 1;
  // A handset without an IMEI cannot be recognised again, so it has no history and counts as a
  // first attempt.
  auto failed = p.imei.empty() ? failed_.end() : failed_.find(p.imei);
  if (o_.station.retests > 0 && failed != failed_.end()) {
    p.attempt = failed->second + 1;
    // With 2 retests the attempts are 1, 2 and 3. After the third failure failed_ holds 3, so the
    // next placing would be attempt 4, which is more than 3 and is refused.
    if (p.attempt > o_.station.retests + 1) {
      // Rejected already: it is not run again.
      p.state = Position::State::Verdict;
      p.verdict = "REJECT";
      p.verdict_lines = {"IMEI " + con_shown(p.imei), "rejected after " + std::to_string(o_.station.retests) +
                                                          " retests: not run again"};
      add_result(p, "REJECT  not run again");
      p.answered_ms = now;
      p.next_ms = now + kTryMs;
      changed_ = true;
      return;
    }
  }
  Options child = o_;
  // Without the station's options the child is a plain run of the sequence; keeping them would
  // make it a station itself.
  child.station = StationOptions();
  child.run.sequence = o_.station.sequence;
  child.devices = {p.device};
  // The simulators belong to this process and run already; the child is given the device path of
  // one.
  child.simulate = 0;
  child.simulate_options.clear();
  child.archive.simulated = o_.archive.simulated || p.simulated;  // its records say so
  // The child writes to a private file that finish_run() reads. The report to keep is written from
  // there afterwards, when the IMEI that goes into its name is known, and the JUnit file likewise.
  child.run.report = in_directory(temp_dir_, p.name + ".json");
  child.run.junit.clear();
  child.log = log_named(o_.log, p.name);
  child.run.answers = "/dev/stdin";
  child.run.status_fd = 3;
  child.run.attempt = p.attempt;
  p.report_path = child.run.report;
  // The name is the same for each run at this position, so a report left there could be taken for
  // the new run's if that one wrote none.
  unlink(p.report_path.c_str());
  int out[2], status[2], answers[2];
  p.state = Position::State::Running;
  p.step = 0;
  p.steps = static_cast<int>(setup_.sequence.steps.size());
  p.step_text.clear();
  p.serial.clear();
  p.last_error.clear();
  p.question = Question();
  p.started_ms = now;
  changed_ = true;
  std::string error;
  bool piped = make_pipe(out);
  // Each step undoes the pipes made before it, so a failure leaves no descriptor open and p's own
  // are still -1.
  if (piped && !make_pipe(status)) {
    close(out[0]);
    close(out[1]);
    piped = false;
  }
  if (piped && !make_pipe(answers)) {
    for (int fd : {out[0], out[1], status[0], status[1]}) close(fd);
    piped = false;
  }
  if (!piped) {
    error = std::strerror(errno);
  } else {
    ChildIo io;
    io.in = answers[0];
    io.out = io.err = out[1];
    io.status = status[1];
    bool started = start_self(option_arguments(child), io, &p.pid, &error);
    // The child has its own copies. If the station kept these write ends open, its reads would
    // never meet the end of the file and the run would never count as finished.
    for (int fd : {answers[0], out[1], status[1]}) close(fd);
    p.out = out[0];
    p.status = status[0];
    p.answers = answers[1];
    if (started) return;
    p.pid = -1;
  }
  // No run: the position says why; a verdict of no handset's.
  close_fd(&p.out);
  close_fd(&p.status);
  close_fd(&p.answers);
  p.last_error = "cannot start the run: " + error;
  finish_run(p);
}

void Station::take_status(Position& p, const std::string& text) {
  // The false makes a bad line come back as a discarded value instead of an exception, and the
  // test for an object then drops it.
  nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
  if (!line.is_object()) return;
  try {
    take_event(p, line);
  } catch (const nlohmann::json::exception&) {
    // A field of another type than the run writes: the line is nothing to show.
  }
}

// Each value falls back to a default when its field is absent. An event of another name changes
// nothing on the position.
void Station::take_event(Position& p, const nlohmann::json& line) {
  std::string event = line.value("event", "");
  changed_ = true;
  if (event == "step") {
    p.step = line.value("number", 0);
    p.steps = line.value("of", p.steps);
    p.step_text = line.value("source", "");
    // A new step means the question before it is settled, even one not answered from here.
    p.question = Question();
  } else if (event == "identified") {
    p.imei = line.value("imei", "");
    p.serial = line.value("serial", "");
  } else if (event == "prompt" || event == "scan") {
    Question q;
    q.kind = event == "prompt" ? Question::Kind::Prompt : Question::Kind::Scan;
    q.text = line.value(event == "prompt" ? "text" : "name", "");
    q.pattern = line.value("pattern", "");
    q.note = line.value("note", "");
    q.attempt = line.value("try", 1);
    // Stamped with the station's own clock on arrival, so that questions from different children
    // can be put in order.
    q.asked_ms = monotonic_ms();
    p.question = q;
  }
}

// Reads once for each time poll reports the pipe, so one busy child cannot hold up the others. The
// end of the pipe or an error closes it, and that is what run() waits for.
void Station::read_child(Position& p, int* fd, std::string* pending, bool status_lines) {
  char buf[4096];
  ssize_t n = read(*fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    close_fd(fd);
    return;
  }
  pending->append(buf, static_cast<std::size_t>(n));
  // Takes off the whole lines and leaves the rest: "ab\ncd" gives the line "ab" and keeps "cd"
  // until its newline arrives.
  for (std::size_t end; (end = pending->find('\n')) != std::string::npos;) {
    std::string line = pending->substr(0, end);
    pending->erase(0, end + 1);
    if (status_lines) {
      take_status(p, line);
    } else if (line.compare(0, 4, "ft: ") == 0) {
      p.last_error = line.substr(4);  // the run's own complaint, shown on its panel
      changed_ = true;
    }
  }
  if (pending->size() > 65536) pending->clear();  // a line that never ends is nothing to show
}

// The report's name under --report DIR: the handset and the run's start;
// one that is there already gets "-2", "-3", ...
std::string kept_name(const std::string& dir, const nlohmann::json& report, const std::string& device_name,
                      const char* extension) {
  const nlohmann::json dut = report.value("dut", nlohmann::json::object());
  std::string base = report_named(in_directory(dir, "{imei}-{date}-{time}"),
                                  {dut.value("imei", ""), dut.value("serial", ""), device_name, report.value("start", "")});
  std::string path = base + extension;
  struct stat st {};
  for (int k = 2; stat(path.c_str(), &st) == 0; ++k) path = base + "-" + std::to_string(k) + extension;
  return path;
}

// Reaps the child, turns its report into a verdict and frees the position. It also serves a run
// that never started: there is no pid and no report then, and last_error supplies the reason.
void Station::finish_run(Position& p) {
  int raw = 0;
  std::string ended;
  if (p.pid > 0) {
    // A signal may break the wait off, and giving up then would leave the child unreaped and raw
    // without its status.
    while (waitpid(p.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(raw)) ended = "the run ended by signal " + std::to_string(WTERMSIG(raw));
  }
  p.pid = -1;
  close_fd(&p.out);
  close_fd(&p.status);
  close_fd(&p.answers);
  p.question = Question();
  std::string text;
  nlohmann::json r;
  if (read_file_bytes(p.report_path, &text)) r = nlohmann::json::parse(text, nullptr, false);
  unlink(p.report_path.c_str());
  // r stays null when the file could not be read and is discarded when it could not be parsed.
  // Either way a report is made up here, so the code below always has an object to work on.
  if (r.is_discarded() || !r.is_object()) {
    std::string why = !ended.empty() ? ended : !p.last_error.empty() ? p.last_error : "no report from the run";
    r = missing_report(p.device, interrupted_ ? "interrupted" : "no-report", why);
    r["attempt"] = p.attempt;
    status_ = worse_status(status_, interrupted_ ? RUN_INTERRUPTED : RUN_FAILED);
  } else if (!ended.empty() && r.value("outcome", "") == "passed") {
    r["outcome"] = "failed";  // a run that died has not passed, whatever it said before
    r["first_failed_step"] = {{"line", 0}, {"message", ended}};
  }
  std::string error;
  if (!o_.run.report.empty()) {
    if (!write_json_report(kept_name(o_.run.report, r, p.name, ".json"), r, &error)) {
      // A report that cannot be written changes the station's exit status and adds a line to the
      // panel, but the handset keeps its verdict.
      p.last_error = "cannot write the report " + error;
      status_ = worse_status(status_, RUN_UNRECORDED);
    }
  }
  if (!o_.run.junit.empty()) {
    if (!write_junit(kept_name(o_.run.junit, r, p.name, ".xml"), {r}, &error)) {
      p.last_error = "cannot write the JUnit file " + error;
      status_ = worse_status(status_, RUN_UNRECORDED);
    }
  }
  std::string outcome = r.value("outcome", "");
  const nlohmann::json dut = r.value("dut", nlohmann::json::object());
  // The run's own reading wins over the one made before it. This has to come before failed_ is
  // touched below, since that is keyed by the IMEI.
  if (!dut.value("imei", "").empty()) p.imei = dut.value("imei", "");
  double seconds = r.value("duration_s", 0.0);
  // Only a pass or a failure changes failed_. After an interrupt or a lost device the handset
  // comes back with the same attempt number.
  if (outcome == "passed") {
    failed_.erase(p.imei);
    p.verdict = "PASS";
  } else if (outcome == "failed") {
    if (!p.imei.empty()) failed_[p.imei] = p.attempt;
    // With 2 retests, attempts 1 and 2 show FAIL and attempt 3 shows REJECT; with none, a failure
    // is always FAIL.
    p.verdict = o_.station.retests > 0 && p.attempt > o_.station.retests ? "REJECT" : "FAIL";
  } else if (outcome == "interrupted") {
    p.verdict = "INTERRUPTED";
  } else if (outcome == "device-lost") {
    p.verdict = "REMOVED";
  } else {
    p.verdict = "ERROR";
  }
  // Called after the child has been reaped, so that what it recorded can be part of the counts
  // read now.
  counts_.add(outcome, p.attempt);
  std::string retest = p.attempt > 1 ? "  retest " + std::to_string(p.attempt - 1) + " of " +
                                           std::to_string(o_.station.retests)
                                     : std::string();
  std::string imei = shown_imei(p);
  add_result(p, p.verdict + retest);
  // What matters most first: a short panel keeps the lines at its top.
  p.verdict_lines = {"IMEI " + imei + "  " + seconds_text(seconds) + retest};
  const nlohmann::json failed = r.value("first_failed_step", nlohmann::json());
  if (failed.is_object() && outcome != "passed") {
    int line = failed.value("line", 0);
    std::string source = failed.value("source", "");
    if (line > 0) p.verdict_lines.push_back("line " + std::to_string(line) + ": " + con_shown(source));
    p.verdict_lines.push_back(con_shown(failed.value("message", "")));
  }
  if (!p.last_error.empty()) p.verdict_lines.push_back(con_shown(p.last_error));
  long now = monotonic_ms();
  p.last_result = p.verdict + "  " + imei;
  if (outcome == "device-lost") {
    // Taken away in the middle: nothing to hold on the screen.
    p.state = Position::State::Waiting;
  } else {
    p.state = Position::State::Verdict;
    // Gives the handset the full kGoneAfterMs to answer again, as the station still has to reopen
    // the line the child had.
    p.answered_ms = now;
  }
  p.next_ms = now;  // asked at once whether it is still there
  changed_ = true;
}

// The newest goes to the front, and the eleventh falls off the back.
void Station::add_result(const Position& p, const std::string& verdict) {
  std::string imei = shown_imei(p);
  results_.push_front(clock_text() + "  " + std::to_string(p.number) + "  " + imei + "  " + verdict);
  if (results_.size() > kResultsKept) results_.pop_back();
}

// Clears the question at once, without waiting for the child, so that the next key already goes to
// the question asked after it. A line not accepted comes back from the child as a new question
// with its note.
void Station::answer(Position& p, const std::string& line) {
  if (p.answers >= 0) {
    std::string text = line + "\n";
    ssize_t n = write(p.answers, text.data(), text.size());  // short: a pipe takes 4 KiB at once
    (void)n;
  }
  p.question = Question();
  changed_ = true;
}

const Position* Station::asking() const {
  const Position* first = nullptr;
  for (const Position& p : positions_) {
    if (p.question.kind == Question::Kind::None) continue;
    // The strict comparison leaves two questions of the same millisecond to the lower position.
    if (first == nullptr || p.question.asked_ms < first->question.asked_ms) first = &p;
  }
  return first;
}

// Only sends the signal; the children end in their own time and are collected by run().
// interrupted_ also makes a missing report count as an interrupt in finish_run().
void Station::interrupt_runs() {
  interrupted_ = true;
  for (Position& p : positions_) {
    if (p.pid > 0) kill(p.pid, SIGINT);
  }
}

// A key goes to the first that wants it: Ctrl-C, then the quit question, then an operator's
// question, then the station's own keys. asking() is looked up again for each key, because the one
// before may have answered a question.
void Station::keys(const std::vector<int>& keys) {
  for (int k : keys) {
    changed_ = true;
    if (k == kCtrlC) {
      // The first ends the station once the handsets running are done; the next interrupts them.
      if (ending_) {
        interrupt_runs();
      } else {
        ending_ = true;
      }
      confirm_quit_ = false;
      continue;
    }
    if (confirm_quit_) {
      // Whatever key comes, it is used up here, so a "no" cannot also answer a handset's question.
      confirm_quit_ = false;
      if (k == 'y' || k == 'Y') ending_ = true;
      continue;
    }
    Position* asked = asking();
    // Keys other than these fall through, so q still works during a yes-or-no prompt, while in a
    // scan it is a character of the line.
    if (asked != nullptr && asked->question.kind == Question::Kind::Prompt && (k == '\r' || k == kEsc || k == 'n' || k == 'N')) {
      answer(*asked, k == '\r' ? "pass" : "fail");
      continue;
    }
    if (asked != nullptr && asked->question.kind == Question::Kind::Scan) {  // every key is the line's
      Question& q = asked->question;
      if (k == '\r') {
        // Sent even when empty; whether the line fits the pattern is not tested here.
        answer(*asked, q.typed);
      } else if (k == kEsc) {
        // Clears what was typed and leaves the question open.
        q.typed.clear();
      } else if ((k == 0x7F || k == 0x08) && !q.typed.empty()) {
        q.typed.pop_back();
      } else if (k >= 0x20 && k < 0x7F && q.typed.size() < kLongestScanLine) {
        q.typed += static_cast<char>(k);
      }
      continue;
    }
    if (k == '\r') {
      long now = monotonic_ms();
      // One Enter acknowledges the verdicts of all positions that show one.
      for (Position& p : positions_) {
        if (p.state != Position::State::Verdict) continue;
        p.state = Position::State::Waiting;  // acknowledged: the next handset
        p.next_ms = now;
      }
    } else if (k == 'q' || k == 'Q') {
      confirm_quit_ = true;
    }
  }
}

void Station::signal_came(int sig) {
  changed_ = true;
  if (sig == SIGINT) {
    // Takes the same path as the key, so a second SIGINT interrupts the runs just as a second
    // Ctrl-C does.
    keys({kCtrlC});
    return;
  }
  // SIGTERM, SIGHUP: the station ends now; the running handsets are interrupted.
  ending_ = true;
  // Takes the key descriptor out of the poll. One that has hung up is reported at once every time,
  // and the loop would spin on it.
  if (sig == SIGHUP) terminal_gone_ = true;
  interrupt_runs();
}

// Builds the panel from the position alone and changes nothing. asked is the position the keys go
// to; another one with a question is marked as next.
StationPanel Station::panel(const Position& p, long now, const Position* asked) const {
  StationPanel s;
  s.title = std::to_string(p.number) + "  " + con_shown(p.device);
  auto retest_line = [&]() {
    return "retest " + std::to_string(p.attempt - 1) + " of " + std::to_string(o_.station.retests);
  };
  switch (p.state) {
    case Position::State::Waiting:
      s.state = ending_ ? "ENDED" : "WAITING";
      s.lines.push_back(ending_ ? "the station is ending" : "place a handset");
      if (!p.last_result.empty()) s.lines.push_back("last: " + p.last_result);
      break;
    case Position::State::Identifying:
      s.state = "RUNNING";
      s.lines.push_back("a handset: reading its IMEI");
      break;
    case Position::State::Running: {
      if (ending_) s.lines.push_back(interrupted_ ? "interrupted: ending" : "the station ends after this handset");
      if (p.question.kind != Question::Kind::None) {
        const Question& q = p.question;
        s.state = &p == asked ? "OPERATOR" : "OPERATOR (next)";
        s.tone = StationPanel::Tone::Asking;
        if (q.kind == Question::Kind::Prompt) {
          s.lines.push_back(con_shown(q.text));
          s.lines.push_back("Enter: yes   Esc or n: no");
        } else {
          if (!q.note.empty()) s.lines.push_back(con_shown(q.note));
          s.lines.push_back("scan " + con_shown(q.text) + (q.attempt > 1 ? " (try " + std::to_string(q.attempt) + ")" : "") +
                            ": " + q.typed + "_");
        }
        break;
      }
      s.state = "RUNNING";
      // The step in progress is not done yet: at step 3 of 10, 2 are done. The max keeps the value
      // at 0 before the first step has been reported.
      s.done = std::max(p.step - 1, 0);
      s.of = p.steps;
      s.lines.push_back("step " + std::to_string(p.step) + " of " + std::to_string(p.steps) + ": " +
                        con_shown(p.step_text));
      if (!p.imei.empty()) s.lines.push_back("IMEI " + con_shown(p.imei));
      if (p.attempt > 1) s.lines.push_back(retest_line());
      s.lines.push_back("time " + std::to_string((now - p.started_ms) / 1000) + " s");
      if (!p.serial.empty()) s.lines.push_back("serial " + con_shown(p.serial));
      break;
    }
    case Position::State::Verdict:
      s.state = p.verdict;
      s.big = true;
      s.tone = p.verdict == "PASS" ? StationPanel::Tone::Good : StationPanel::Tone::Bad;
      s.lines = p.verdict_lines;
      s.lines.push_back(p.verdict == "FAIL" && o_.station.retests > 0 ? "place it again to retest, or Enter"
                                                                       : "remove the handset, or Enter");
      if (!p.serial.empty()) s.lines.push_back("serial " + con_shown(p.serial));
      break;
  }
  return s;
}

void Station::draw() {
  long now = monotonic_ms();
  StationView v;
  std::string fixture = o_.run.fixture.empty() ? std::string() : "  fixture " + con_shown(o_.run.fixture);
  v.heading = "ft station " + con_shown(station_name()) + fixture + "  sequence " + con_shown(setup_.sequence_path) +
              " " + setup_.sequence_sha256.substr(0, 12);
  v.counts = counts_.text();
  const Position* asked = asking();
  for (const Position& p : positions_) v.panels.push_back(panel(p, now, asked));
  v.results_title = "Last results:";
  v.results.assign(results_.begin(), results_.end());
  std::size_t running = static_cast<std::size_t>(
      std::count_if(positions_.begin(), positions_.end(), [](const Position& p) { return p.state == Position::State::Running; }));
  // The order of these cases follows keys(), so that the bottom line tells what the next key will
  // do.
  if (confirm_quit_) {
    v.bottom = "End the station? y: yes, any other key: no";
  } else if (asked != nullptr) {
    v.bottom = "Keys to position " + std::to_string(asked->number) +
               (asked->question.kind == Question::Kind::Prompt ? ": Enter: yes   Esc or n: no"
                                                               : ": scan or type the line, Enter ends it, Esc clears it") +
               (ending_ ? "  (ending)" : "");
  } else if (ending_) {
    v.bottom = "Ending: " + std::to_string(running) + " handset(s) still running" +
               (interrupted_ ? " (interrupted)" : "; Ctrl-C interrupts them");
  } else {
    v.bottom = "Enter: next handset   q: end the station";
  }
  screen_.show(v);
  changed_ = false;
}

// One turn runs the timers, draws if anything changed, and sleeps until a descriptor is ready or
// the earliest timer is due. The timers come first because they may end the last reason to stay or
// start a run whose pipes must be polled.
int Station::run() {
  for (;;) {
    long now = monotonic_ms();
    for (Position& p : positions_) tick(p, now);
    if (ending_ && !any_running()) break;
    if (changed_) draw();
    // The keys, a resize, a signal; then each position's child and line.
    enum class Source { Output, Status, Line };
    // Holds up to three entries for the terminal, the resize and the signals, then one for each
    // entry of owners, in the same order.
    std::vector<pollfd> fds;
    std::vector<std::pair<Position*, Source>> owners;
    if (!terminal_gone_) fds.push_back({screen_.key_fd(), POLLIN, 0});
    if (screen_.resize_fd() >= 0) fds.push_back({screen_.resize_fd(), POLLIN, 0});
    if (g_signal_pipe[0] >= 0) fds.push_back({g_signal_pipe[0], POLLIN, 0});
    long wake = -1;
    for (Position& p : positions_) {
      if (p.out >= 0) {
        fds.push_back({p.out, POLLIN, 0});
        owners.push_back({&p, Source::Output});
      }
      if (p.status >= 0) {
        fds.push_back({p.status, POLLIN, 0});
        owners.push_back({&p, Source::Status});
      }
      if (p.state == Position::State::Running) {
        // The time on its panel, once a second.
        long next_second = p.started_ms + ((now - p.started_ms) / 1000 + 1) * 1000;
        // Whole seconds are counted from the run's own start: started at 5000 and now at 7300, it
        // wakes at 8000.
        wake = wake < 0 ? next_second : std::min(wake, next_second);
        continue;
      }
      // The line is polled only while an answer is awaited; what comes at other times is discarded
      // by the next ask().
      if (p.port && p.port->idle_fd() >= 0 && p.asked_ms >= 0) {
        fds.push_back({p.port->idle_fd(), POLLIN, 0});
        owners.push_back({&p, Source::Line});
      }
      // A waiting line's unanswered verify needs no wake of its own: the next ask comes soon after.
      long due = p.state == Position::State::Identifying && p.asked_ms >= 0 ? p.asked_ms + kAnswerMs : p.next_ms;
      // Wakes in time for the removal even when the next question is due later.
      if (p.state == Position::State::Verdict) due = std::min(due, p.answered_ms + kGoneAfterMs);
      wake = wake < 0 ? due : std::min(wake, due);
    }
    // With no timer poll waits without limit. One already overdue gives 0, since a negative value
    // would also mean no limit.
    int timeout = wake < 0 ? -1 : static_cast<int>(std::max(wake - now, 0L));
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0) continue;  // a signal: its byte is in the pipe
    // Walks fds in step with how it was filled: each optional entry is passed over under the same
    // test that added it. A new entry has to be added in both places, or the events go to the
    // wrong owner.
    std::size_t k = 0;
    now = monotonic_ms();
    if (!terminal_gone_) {
      if (fds[k].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        signal_came(SIGHUP);  // the terminal has gone
      } else if (fds[k].revents & POLLIN) {
        std::vector<int> typed = screen_.take_keys();
        keys(typed);
      }
      ++k;
    }
    if (screen_.resize_fd() >= 0) {
      if (fds[k].revents & POLLIN) {
        screen_.take_resize();
        changed_ = true;
      }
      ++k;
    }
    if (g_signal_pipe[0] >= 0) {
      if (fds[k].revents & POLLIN) {
        char sigs[16];
        ssize_t got = read(g_signal_pipe[0], sigs, sizeof sigs);
        // Signals past the buffer's size stay in the pipe, which makes the next poll return at
        // once. A failed read gives -1, and the loop does nothing.
        for (ssize_t i = 0; i < got; ++i) signal_came(sigs[i]);
      }
      ++k;
    }
    for (std::size_t i = 0; i < owners.size(); ++i, ++k) {
      // Any event counts, not POLLIN alone: a child's end may show as a hang-up only, and it takes
      // a read to find the end and close the pipe.
      if (fds[k].revents == 0) continue;
      Position& p = *owners[i].first;
      switch (owners[i].second) {
        case Source::Output: read_child(p, &p.out, &p.out_pending, false); break;
        case Source::Status: read_child(p, &p.status, &p.status_pending, true); break;
        case Source::Line: read_port(p, now); break;
      }
    }
    for (Position& p : positions_) {
      // Waits for both pipes to end, so that the last progress and complaint lines are in before
      // the verdict is made. It is done after the dispatch because it closes descriptors that fds
      // still names.
      if (p.state == Position::State::Running && p.pid > 0 && p.out < 0 && p.status < 0) finish_run(p);
    }
    for (Position& p : positions_) {
      if (p.state == Position::State::Running && p.started_ms > 0) changed_ = true;  // its time
    }
  }
  // rmdir removes only an empty directory, which it is because finish_run() unlinks each report.
  if (!temp_dir_.empty()) rmdir(temp_dir_.c_str());
  // An interrupted station says so in its status even when the runs it interrupted had ended by
  // themselves.
  if (interrupted_) status_ = worse_status(status_, RUN_INTERRUPTED);
  return status_;
}

// A --report or --junit of the station names a directory (made when absent).
bool station_directory(const std::string& path, const char* option, std::string* error) {
  if (path.empty()) return true;
  if (!names_directory(path)) {
    *error = std::string("--station ") + option + " names a directory (end it with '/')";
    return false;
  }
  return make_directory(path, error);
}

}  // namespace

// Checks whatever can be refused before anything is started or the terminal is taken over, so
// those messages appear on an ordinary screen. It returns a usage or device status then, and the
// station's own status otherwise.
int station_main(const char* argv0, const Options& o) {
  RunOptions run = o.run;
  // A station has its sequence among its own options, while load_run_setup() takes it from the
  // run's.
  run.sequence = o.station.sequence;
  RunSetup setup;
  if (!load_run_setup(run, &setup)) return RUN_USAGE;
  std::string why;
  if (!StationScreen::usable(&why)) {
    con_error("ft: %s\n", why.c_str());
    return RUN_USAGE;
  }
  if (o.devices.empty() && o.simulate == 0) {
    con_error("ft: --station needs its fixture's devices (--device PATH, once for each position) or --simulate N\n");
    return RUN_USAGE;
  }
  if (!devices_are_distinct(o.devices)) return RUN_USAGE;
  for (const auto& [value, option] : {std::pair<const std::string&, const char*>{o.run.report, "--report"},
                                      {o.run.junit, "--junit"}, {o.log, "--log"}}) {
    if (!station_directory(value, option, &why)) {
      con_error("ft: %s\n", con_shown(why).c_str());
      return RUN_USAGE;
    }
  }
  // Comes before the simulators and the screen are started, so that from then on a signal is a
  // byte for the loop instead of the end of the process.
  catch_signals();
  std::vector<std::unique_ptr<Simulator>> simulators;
  std::vector<std::string> devices = o.devices;
  if (!start_simulated_handsets(argv0, o, &simulators, &devices)) return RUN_DEVICE;
  int status = RUN_PASSED;
  {
    // The screen lives in this block only and is gone before the simulators are told to stop; the
    // station declared after it goes first, as it draws on it.
    StationScreen screen;
    if (!screen.ready()) {
      con_error("ft: %s\n", screen.why_not().c_str());
      return RUN_USAGE;
    }
    Station station(o, setup, devices, screen);
    if (!station.make_report_directory(&why)) {
      // The screen still has the terminal here, so it is given back first for the message to be
      // readable.
      restore_terminal_now();
      con_error("ft: %s\n", why.c_str());
      return RUN_USAGE;
    }
    status = station.run();
  }
  // Stopped last, since the positions talk to their devices for as long as the station runs.
  for (auto& simulator : simulators) simulator->ask_to_stop();
  return status;
}
