#include "engine.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "answer_wait.h"
#include "bytes.h"
#include "codes.h"
#include "console.h"
#include "events.h"
#include "files.h"
#include "limits_file.h"
#include "menu_keys.h"
#include "menus.h"
#include "record_util.h"
#include "recorder.h"
#include "report.h"
#include "report_flow.h"
#include "run_console.h"
#include "run_paths.h"
#include "session.h"
#include "session_log.h"
#include "turn.h"

namespace {

// How many times the run has been asked to end: the first ends the main
// steps, the second the cleanup.
volatile sig_atomic_t g_interrupts = 0;
// Interrupts closer together than this are one: a Ctrl-C reaches the
// children of a many-handset run from the terminal and again from their
// parent, a moment apart.
constexpr long kInterruptsApartMs = 1000;
volatile long g_first_interrupt_ms = 0;  // the monotonic clock at the first
int g_interrupt_pipe[2] = {-1, -1};  // run_interrupt_open()

// The decoded answers of one step are kept up to this many bytes (for its
// checks and its record); what comes beyond is counted, not kept.
constexpr std::size_t kAnswerKept = std::size_t{64} * 1024;

double seconds_since(long start_ms) { return static_cast<double>(monotonic_ms() - start_ms) / 1000.0; }

std::string hex_code(int code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code & 0xFF);
  return text;
}

std::string duration_text(long ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}


// The keys that go from menu `from` to menu `to`.
std::string keys_between(MENU_STATE_T from, MENU_STATE_T to) {
  if (from == to) return std::string();
  std::string keys = from == TOP_MENU ? "" : "0";
  if (to != TOP_MENU) keys += opening_key(to);
  return keys;
}

// A file fault as the console showed it ("-- ERROR : Could not open x --\n
// (reason)\n\n") as one line: "Could not open x (reason)"; the lines of a
// message of several are joined with "; ".
std::string file_fault_reason(const std::string& message) {
  std::string reason;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(start, end - start);
    start = end + 1;
    std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    line.erase(0, first);
    for (const char* lead : {"-- ERROR : ", "--ERROR : ", "ERROR : ", "-- "}) {
      if (line.compare(0, std::strlen(lead), lead) == 0) {
        line.erase(0, std::strlen(lead));
        break;
      }
    }
    if (line.size() >= 3 && line.compare(line.size() - 3, 3, " --") == 0) line.erase(line.size() - 3);
    if (!reason.empty()) reason += line[0] == '(' ? " " : "; ";
    reason += line;
  }
  return reason;
}

// The rest of the line after `label` in `text`; "" when absent.
std::string text_after(const std::string& text, const std::string& label) {
  std::size_t at = text.find(label);
  if (at == std::string::npos) return std::string();
  std::size_t start = at + label.size();
  std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class Engine : public EventListener {
 public:
  Engine(const RunSetup& setup, Session& session, RunConsole& console)
      : setup_(setup), session_(session), log_(session.log()), console_(console), loop_(&session.answer()) {}
  int run(nlohmann::json* report);
  void on_event(const Event& event) override;

 private:
  enum class Served { Done, TimedOut, Lost, Interrupted, Prompt };
  // How a stretch of steps ended: all passed, one failed (the group it is
  // in ends its attempt), or the run's main steps end here.
  enum class Flow { Passed, Failed, Ended };

  // The main steps of [begin, end) of `group` (-1: the top level) at nesting
  // depth Depth; its own groups' attempts are run at Depth + 1 (a group in
  // a group is the deepest).
  template <int Depth>
  Flow run_range(std::size_t begin, std::size_t end, int group);
  // Group g's attempts, each running its steps by `steps()`.
  template <class Steps>
  Flow run_group(int g, Steps steps);
  // The step's record, line and outcome; true when it passed.
  bool run_step(std::size_t index);
  // A failure that ends the run's main steps or fails it: the first is named.
  void count_failure();
  void run_cleanup();
  bool interrupt_asked() const { return g_interrupts > interrupts_allowed_; }

  bool execute(const Step& step, std::string* why);
  bool press(const std::string& keys, std::string* why);
  bool answered_keys(const std::string& keys, std::string* why);
  // Turns the loop until every answer owed has come (or, with a deadline,
  // until then whatever comes).
  Served serve(std::string* why, long until_ms = -1);
  bool identify(std::string* why);
  bool read_identity(std::string* why);
  bool expect_file(const Step& step, std::string* why);
  bool expect_no_answer(const Step& step, std::string* why);
  bool measure(const Step& step, std::string* why);
  // The limits `step` is held to, and where they come from; false when it has none.
  bool limits_of(const Step& step, Limit* limit, std::string* from, std::string* why) const;
  // The limits file's variant of the handset identified; false when it has none.
  bool choose_variant(std::string* why);
  bool read_back(const std::string& name, const std::string& kind, std::string* why);
  void note_screen();
  void new_answer();
  void keep_answer(const std::string& block);
  StepAnswer answer_record() const;
  // The reasons of the step's failed saves and loads, joined; none are left.
  std::string take_file_faults();
  void print_step(std::size_t index, const Step& step, const std::string& outcome, double seconds,
                  const std::string& why);
  void take_run_start(const nlohmann::json& report);
  // The archive's records of the report steps from `first` that became
  // "retried", made so too.
  void mark_retried(std::size_t first);
  // What the archive keeps of the run as it starts, and of a step as it begins.
  RunRecord run_record() const;
  StepBegun step_begun(std::size_t index, const Step& step) const;
  // `text` with its expansions; false when it names the handset before identify.
  bool expand(const std::string& text, std::string* out, std::string* why) const;
  void set_variable(const std::string& name, const std::string& value, const char* source) {
    if (ArchiveRecorder* archive = session_.archive()) archive->record_value(name, value, source);
    for (auto& v : variables_) {
      if (v.first == name) {
        v.second = value;
        return;
      }
    }
    variables_.emplace_back(name, value);
  }

  const RunSetup& setup_;
  Session& session_;
  SessionLog* log_;
  RunConsole& console_;
  MenuLoop loop_;
  std::string receiver_error_;
  bool hearing_ = false;  // while `expect no-answer` listens: what came first, in heard_
  std::string heard_;
  StepAnswer last_;       // what the last command step sent and had answered
  std::size_t answer_dropped_ = 0;  // bytes of last_'s answers beyond kAnswerKept
  std::vector<std::string> file_faults_;  // the saves and loads of this step that failed, why
  std::vector<std::string> notes_;        // lines shown under this step's line
  std::string start_date_, start_time_;   // the run's start, for {date} and {time}
  bool identified_ = false;               // identify has read the IMEI and serial number
  std::string saved_;     // the last save: name as typed, and its kind
  std::string saved_kind_;
  bool reading_back_ = false;  // while `expect file` runs the file's reader
  nlohmann::json* step_record_ = nullptr;  // the record of the step running
  std::string imei_, serial_;
  const LimitsVariant* variant_ = nullptr;  // the limits file's variant in force
  bool lost_ = false;
  bool interrupted_ = false;       // the run was asked to end
  bool step_interrupted_ = false;  // ... during the step running
  int interrupts_allowed_ = 0;     // the asks that the steps running now outlive
  bool stop_on_fail_ = true;
  bool failed_ = false;            // a main step (or group) failed the run
  bool cleanup_failed_ = false;
  std::string cleanup_outcome_;  // the report's cleanup outcome, "" without cleanup steps
  nlohmann::json first_failed_ = nullptr;
  nlohmann::json last_failure_ = nullptr;  // the last step that failed, as first_failed_step names it
  // The same two steps' archive records (0: none, or no archive).
  std::int64_t first_failed_seq_ = 0;
  std::int64_t last_failed_seq_ = 0;
  std::vector<std::int64_t> step_seqs_;  // each report step's archive record, as report_["steps"]
  std::vector<bool> ran_;                  // each step has run at least once
  std::vector<int> attempt_;               // each group's attempt in progress, from 1
  std::vector<std::vector<std::size_t>> groups_at_;  // the groups that begin at each step, in order
  std::vector<nlohmann::json> group_records_;
  std::vector<std::pair<std::string, std::string>> variables_;  // set or measured so far
  nlohmann::json* report_ = nullptr;
  bool marginal_ = false;  // the step's measurement passed, marginal
};

void Engine::on_event(const Event& event) {
  switch (event.kind) {
    case EventKind::FrameSent:
      last_.sent = event.command;
      break;
    case EventKind::ReceiverError:
      receiver_error_ = std::string(event.text);
      if (hearing_ && heard_.empty()) heard_ = "bytes that are no answer (receiver error: " + receiver_error_ + ")";
      break;
    case EventKind::AnswerShown: {
      std::string block = console_.take_screen();
      if (log_ != nullptr) log_->note("screen", block);
      if (hearing_ && heard_.empty()) {
        heard_ = "the answer " + hex_code(event.command) + " (" + command_name(event.command) + ")";
        if (event.error > 0) heard_ += " with error " + hex_code(event.error) + " (" + error_name(event.error) + ")";
      }
      AnswerWait::Match match = session_.answer().last_received();
      if (match == AnswerWait::Match::Late) {
        // The answer to a command whose time had run out: it answers
        // nothing the run waits for now.
        std::string note = "late answer " + hex_code(event.command) + " (" + command_name(event.command) +
                           ") to a command whose time-out had passed: not taken";
        if (log_ != nullptr) log_->note("late", note);
        notes_.push_back(note);
        break;
      }
      if (match == AnswerWait::Match::Awaited) {
        last_.command = event.command;
        last_.error = event.error;
      }
      keep_answer(block);
      break;
    }
    case EventKind::FileFailed:
      file_faults_.push_back(file_fault_reason(std::string(event.text)));
      break;
    case EventKind::FileSaved:
    case EventKind::FileLoaded: {
      std::string path(event.path);
      if (event.kind == EventKind::FileSaved) {
        saved_ = path;
        saved_kind_ = event.file_kind != nullptr ? event.file_kind : "";
      }
      // The reader that `expect file` runs is a check of the file, which
      // that step lists itself: it loads nothing into the handset.
      if (reading_back_ && event.kind == EventKind::FileLoaded) break;
      nlohmann::json facts;
      if (step_record_ != nullptr && file_report(path, &facts)) {
        facts["action"] = event.kind == EventKind::FileSaved ? "saved" : "loaded";
        facts["kind"] = event.file_kind != nullptr ? event.file_kind : "";
        nlohmann::json& files = (*step_record_)["files"];
        // A file written in parts (the calibration's two halves) is one
        // entry, with the facts of the whole.
        if (!files.empty() && files.back()["path"] == facts["path"] && files.back()["action"] == facts["action"]) {
          files.back() = facts;
        } else {
          files.push_back(facts);
        }
      }
      break;
    }
    default:
      break;
  }
}

void Engine::note_screen() {
  std::string text = console_.take_screen();
  if (log_ != nullptr && !text.empty()) log_->note("screen", text);
}

void Engine::new_answer() {
  last_ = StepAnswer();
  answer_dropped_ = 0;
}

// The block is kept whole while it fits; a block that does not is cut at
// its last line end that does.
void Engine::keep_answer(const std::string& block) {
  std::size_t room = kAnswerKept - std::min(kAnswerKept, last_.text.size());
  if (answer_dropped_ == 0 && block.size() <= room) {
    last_.text += block;
    return;
  }
  std::size_t kept = 0;
  if (answer_dropped_ == 0) {
    std::size_t line_end = block.rfind('\n', room == 0 ? 0 : room - 1);
    kept = room == 0 || line_end == std::string::npos ? 0 : line_end + 1;
    last_.text.append(block, 0, kept);
  }
  answer_dropped_ += block.size() - kept;
}

std::string Engine::take_file_faults() {
  std::string reasons;
  for (const std::string& fault : file_faults_) reasons += (reasons.empty() ? "" : "; ") + fault;
  file_faults_.clear();
  return reasons;
}

// The answer as the step's record holds it: what was kept, and how much was not.
StepAnswer Engine::answer_record() const {
  StepAnswer a = last_;
  if (answer_dropped_ > 0) a.text += "-- " + std::to_string(answer_dropped_) + " more bytes of answers not kept --\n";
  return a;
}

void Engine::mark_retried(std::size_t first) {
  ArchiveRecorder* archive = session_.archive();
  const nlohmann::json& steps = (*report_)["steps"];
  for (std::size_t i = first; archive != nullptr && i < steps.size() && i < step_seqs_.size(); ++i) {
    const nlohmann::json& s = steps[i];
    if (s.value("outcome", "") != "retried") continue;
    archive->record_step_ended(step_seqs_[i], "retried", s.value("message", ""), s.value("duration_s", 0.0));
  }
}

RunRecord Engine::run_record() const {
  RunRecord run;
  run.sequence_path = setup_.sequence_path;
  run.sequence_sha256 = setup_.sequence_sha256;
  run.sequence_name = setup_.sequence.name;
  run.sequence_version = setup_.sequence.version;
  run.steps = static_cast<long>(setup_.sequence.steps.size());
  if (setup_.has_limits) {
    run.limits_path = setup_.limits.path;
    run.limits_sha256 = setup_.limits.sha256;
    run.limits_version = setup_.limits.version;
  }
  if (variant_ != nullptr) run.variant = variant_->name;
  run.fixture = setup_.fixture;
  run.attempt = setup_.attempt;
  return run;
}

StepBegun Engine::step_begun(std::size_t index, const Step& step) const {
  StepBegun b;
  b.number = static_cast<long>(index) + 1;
  b.file = step.file.empty() ? setup_.sequence_path : step.file;
  b.line = step.line;
  b.text = step.source;
  b.phase = phase_name(step.phase);
  if (step.group >= 0) {
    const auto g = static_cast<std::size_t>(step.group);
    b.group = setup_.sequence.groups[g].name;
    b.attempt = attempt_[g];
  }
  return b;
}

// {date} and {time} are the run's start, as its report records it
// ("2026-12-24T19:40:00.123Z"), so that a name made with them at one step
// is the same at every other.
void Engine::take_run_start(const nlohmann::json& report) {
  if (!run_start_parts(report.value("start", ""), &start_date_, &start_time_)) {
    run_start_parts(log_time_stamp(), &start_date_, &start_time_);
  }
}

bool Engine::expand(const std::string& text, std::string* out, std::string* why) const {
  for (const char* name : {"{imei}", "{serial}"}) {
    if (!identified_ && text.find(name) != std::string::npos) {
      *why = std::string(name) + " is not known before identify has read it";
      return false;
    }
  }
  for (const std::string& name : expansion_names(text)) {
    const std::vector<std::string>& declared = setup_.sequence.variables;
    if (is_run_expansion(name) || std::find(declared.begin(), declared.end(), name) == declared.end()) continue;
    bool set = false;
    for (const auto& v : variables_) set = set || v.first == name;
    if (!set) {
      *why = "{" + name + "} is used before it is set (its set or measure has not run)";
      return false;
    }
  }
  Expansions e;
  e.variables = &variables_;
  e.imei = imei_;
  e.serial = serial_;
  e.device = session_.device_path();
  e.date = start_date_;
  e.time = start_time_;
  *out = expand_text(text, e);
  return true;
}

Engine::Served Engine::serve(std::string* why, long until_ms) {
  AnswerWait& answer = session_.answer();
  for (;;) {
    if (until_ms < 0 && !answer.awaiting()) return Served::Done;
    if (hearing_ && !heard_.empty()) return Served::Done;
    if (interrupt_asked()) {
      *why = "interrupted";
      interrupted_ = step_interrupted_ = true;
      return Served::Interrupted;
    }
    int bound = -1;
    if (until_ms >= 0) {
      long left = until_ms - monotonic_ms();
      if (left <= 0) return Served::Done;
      bound = static_cast<int>(left);
    }
    note_screen();
    Turn turn = Turn::Quiet;
    try {
      turn = loop_.turn(bound);
    } catch (const PromptUnanswered& p) {
      *why = "prompt \"" + p.prompt + "\" with no type line queued";
      return Served::Prompt;
    } catch (const ConsoleClosed&) {
      *why = "the answer wanted a key that the sequence did not give";
      return Served::Prompt;
    }
    if (turn == Turn::DeviceLost) {
      *why = "device " + loop_.lost_device() + " has gone away (" + loop_.lost_reason() + ")";
      lost_ = true;
      return Served::Lost;
    }
    if (turn == Turn::NoAnswer && until_ms < 0) {
      *why = "no answer within " + duration_text(answer.timeout_ms());
      if (!receiver_error_.empty()) *why += " (last receiver error: " + receiver_error_ + ")";
      return Served::TimedOut;
    }
  }
}

// Each key goes to the menus through the console, as the operator's would.
bool Engine::press(const std::string& keys, std::string* why) {
  for (char k : keys) {
    console_.push_key(k);
    try {
      loop_.turn(0);
    } catch (const PromptUnanswered& p) {
      *why = "prompt \"" + p.prompt + "\" with no type line queued";
      return false;
    } catch (const ConsoleClosed&) {
      *why = "key " + std::string(1, k) + " wanted another key";
      return false;
    }
    if (loop_.menu() == QUIT) {  // a run does not end ft: it stays at the main menu
      loop_.set_menu(TOP_MENU);
      display_top_menu();
    }
  }
  return true;
}

// Presses the keys and waits until every frame they sent has been answered.
bool Engine::answered_keys(const std::string& keys, std::string* why) {
  new_answer();
  receiver_error_.clear();
  if (!press(keys, why)) return false;
  return serve(why) == Served::Done;
}

// Reads the IMEI and the serial number, from the menu the run is in and back.
bool Engine::identify(std::string* why) {
  MENU_STATE_T was = loop_.menu();
  bool read = read_identity(why);
  std::string back_why;
  if (!press(keys_between(loop_.menu(), was), &back_why) && read) {
    *why = back_why;
    return false;
  }
  return read && choose_variant(why);
}

bool Engine::choose_variant(std::string* why) {
  if (!setup_.has_limits || !setup_.variant.empty()) return true;
  variant_ = variant_for_imei(setup_.limits, imei_);
  (*report_)["limits"]["variant"] = variant_ != nullptr ? nlohmann::json(variant_->name) : nlohmann::json(nullptr);
  if (variant_ != nullptr) {
    if (ArchiveRecorder* archive = session_.archive()) archive->record_run_variant(variant_->name);
    return true;
  }
  *why = "no variant of " + setup_.limits.path + " for IMEI " + imei_;
  return false;
}

bool Engine::read_identity(std::string* why) {
  if (!press(keys_between(loop_.menu(), NVR_MENU), why)) return false;
  if (!answered_keys("6", why)) return false;
  std::string imei_answer = last_.text;
  if (last_.error != 0) {
    *why = "the IMEI store is blank or unreadable (error " + hex_code(last_.error) + " " + error_name(last_.error) + ")";
    return false;
  }
  std::string imei = text_after(imei_answer, "IMEI: ");
  imei.erase(std::remove(imei.begin(), imei.end(), '-'), imei.end());
  if (!answered_keys("8", why)) return false;
  std::string serial_answer = last_.text;
  if (last_.error != 0) {
    *why = "the serial number could not be read (error " + hex_code(last_.error) + " " + error_name(last_.error) + ")";
    return false;
  }
  imei_ = imei;
  serial_ = text_after(serial_answer, "Serial number: ");
  identified_ = true;
  last_.text = imei_answer + serial_answer;
  return true;
}

bool Engine::read_back(const std::string& name, const std::string& kind, std::string* why) {
  std::vector<UINT8> a(UPLINK_FRAME_SIZE), b(UPLINK_FRAME_SIZE);
  UINT16 la = 0, lb = 0;
  console_.push_next_line(name);  // the reader's file name prompt; its others take type lines
  BOOL read = 0;
  struct ReadingBack {
    bool& flag;
    explicit ReadingBack(bool& f) : flag(f) { flag = true; }
    ~ReadingBack() { flag = false; }
    ReadingBack(const ReadingBack&) = delete;
    ReadingBack& operator=(const ReadingBack&) = delete;
  } reading(reading_back_);
  try {
    if (kind == file_kind::kCalibration) {
      read = parse_calibration_data_file(a.data(), b.data(), &la, &lb);
    } else if (kind == file_kind::kBattery) {
      read = parse_batt_calibration_data_file(a.data(), &la);
    } else if (kind == file_kind::kMmiSmall) {
      read = parse_mmi_small_record(a.data(), &la);
    } else if (kind == file_kind::kMmiLarge) {
      read = parse_mmi_large_record(a.data(), &la);
    } else if (kind == file_kind::kMmiDownloadable) {
      read = parse_mmi_downloadables(a.data(), &la);
    } else {
      *why = "no reader for files of kind \"" + kind + "\"";
      return false;
    }
  } catch (const PromptUnanswered& p) {
    *why = "the reader's prompt \"" + p.prompt + "\" found no line";
    return false;
  }
  std::string screen = console_.take_screen();
  if (log_ != nullptr) log_->note("screen", screen);
  if (read == 0) {
    // The reader said why; that is the reason, not a fault of another save.
    *why = name + " does not read back: " + take_file_faults();
    return false;
  }
  return true;
}

bool Engine::expect_file(const Step& step, std::string* why) {
  std::string name;
  if (!expand(step.text, &name, why)) return false;
  if (saved_.empty()) {
    *why = "expected a save of " + name + ", no file was saved";
    return false;
  }
  if (saved_ != name) {
    *why = "expected a save of " + name + ", the last save wrote " + saved_;
    return false;
  }
  nlohmann::json facts;
  if (!file_report(name, &facts)) {
    *why = name + " cannot be read";
    return false;
  }
  facts["action"] = "checked";
  facts["kind"] = saved_kind_;
  (*step_record_)["files"].push_back(facts);
  return read_back(name, saved_kind_, why);
}

// Listens for DURATION (the time-out in force without one): whatever comes,
// an answer to any command or bytes that are none, fails the step at once.
bool Engine::expect_no_answer(const Step& step, std::string* why) {
  long ms = step.duration_ms > 0 ? step.duration_ms : session_.answer().timeout_ms();
  heard_.clear();
  hearing_ = true;
  Served served = serve(why, monotonic_ms() + ms);
  hearing_ = false;
  if (served != Served::Done) return false;
  if (heard_.empty()) return true;
  *why = "expected no answer within " + duration_text(ms) + ", got " + heard_;
  return false;
}

bool Engine::limits_of(const Step& step, Limit* limit, std::string* from, std::string* why) const {
  const Limit* in_file = variant_ != nullptr ? find_limit(*variant_, step.name) : nullptr;
  if (step.has_limits) {
    // The line's limits win; the report says so when the file has others.
    *limit = Limit{step.low, step.high, step.unit, 0, step.line};
    *from = in_file != nullptr ? "sequence" : "";
    return true;
  }
  if (variant_ == nullptr) {
    *why = "the limits of " + step.name + " are those of the handset's variant in " + setup_.limits.path +
           ", not known before identify (or --variant)";
    return false;
  }
  if (in_file == nullptr) {
    *why = "no limits for " + step.name + " in variant " + variant_->name + " of " + setup_.limits.path;
    return false;
  }
  *limit = *in_file;
  *from = "file";
  return true;
}

bool Engine::measure(const Step& step, std::string* why) {
  Limit limit;
  std::string from;
  if (!limits_of(step, &limit, &from, why)) return false;
  double value = 0;
  if (!find_measurement(last_.text, step.text, &value)) {
    *why = "pattern \"" + step.text + "\" not found in the answer";
    return false;
  }
  if (!is_run_expansion(step.name)) set_variable(step.name, measured_text(value), "measure");
  Verdict verdict = judge(value, limit);
  Measurement m{step.name, value, limit.low, limit.high, limit.unit, verdict_word(verdict), limit.marginal,
                from == "file" ? "file" : "line"};
  (*step_record_)["measurements"].push_back(measurement_report(m, limit, from));
  if (ArchiveRecorder* archive = session_.archive()) archive->record_measurement(m);
  std::string unit = limit.unit.empty() ? "" : " " + limit.unit;
  if (verdict == Verdict::Fail) {
    *why = "expected " + step.name + " in " + limit_text(limit.low) + ".." + limit_text(limit.high) + ", got " +
           limit_text(value) + unit;
    return false;
  }
  if (verdict == Verdict::Marginal) {
    bool low = value - limit.low <= limit.marginal;
    notes_.push_back("marginal: " + step.name + " " + limit_text(value) + unit + " is within " +
                     limit_text(limit.marginal) + unit + " of the " + (low ? "low" : "high") + " limit " +
                     limit_text(low ? limit.low : limit.high));
    marginal_ = true;
  }
  return true;
}

bool Engine::execute(const Step& step, std::string* why) {
  // What the last command step had, after "expected ...,".
  auto got = [&]() {
    if (last_.error >= 0) {
      return "got " + (last_.error == 0 ? std::string("ok")
                                        : "error " + hex_code(last_.error) + " (" + error_name(last_.error) + ")");
    }
    if (last_.sent < 0) return std::string("but no command was sent before it");
    if (!command_is_answered(last_.sent)) {
      return "got no answer: the handset does not answer " + hex_code(last_.sent) + " (" + command_name(last_.sent) +
             ")";
    }
    return std::string("got no answer");
  };
  switch (step.kind) {
    case StepKind::Key:
      return answered_keys(step.keys, why);
    case StepKind::Type: {
      std::string line;
      if (!expand(step.text, &line, why)) return false;
      console_.push_line(line);
      return true;
    }
    case StepKind::ExpectOk:
      if (last_.error == 0) return true;
      *why = "expected ok, " + got();
      return false;
    case StepKind::ExpectError:
      if (last_.error == step.error) return true;
      *why = "expected error " + hex_code(step.error) + " (" + error_name(step.error) + "), " + got();
      return false;
    case StepKind::ExpectText: {
      std::string text;
      if (!expand(step.text, &text, why)) return false;
      if (last_.text.find(text) != std::string::npos) return true;
      *why = "expected the text \"" + text + "\", " +
             (last_.sent < 0 && last_.text.empty() ? "but no command was sent before it" : "the answer does not hold it");
      return false;
    }
    case StepKind::Set: {
      std::string value;
      if (!expand(step.text, &value, why)) return false;
      set_variable(step.name, value, "set");
      return true;
    }
    case StepKind::ExpectFile:
      return expect_file(step, why);
    case StepKind::ExpectNoAnswer:
      return expect_no_answer(step, why);
    case StepKind::Measure:
      return measure(step, why);
    case StepKind::Identify:
      return identify(why);
    case StepKind::Timeout:
      session_.answer().set_timeout_ms(step.duration_ms);
      return true;
    case StepKind::Wait:
      return serve(why, monotonic_ms() + step.duration_ms) == Served::Done;
    case StepKind::ContinueOnFail:
    case StepKind::StopOnFail:
      return true;
  }
  return true;
}

void Engine::print_step(std::size_t index, const Step& step, const std::string& outcome, double seconds,
                        const std::string& why) {
  int width = static_cast<int>(std::to_string(setup_.sequence.steps.size()).size());
  // The sequence's and the handset's texts are shown escaped: no byte of
  // them reaches the terminal as a control.
  // A step of an included file is named by its file too.
  std::string file = step.file.empty() ? std::string() : con_shown(step.file) + " ";
  con_out("[%*zu/%zu] %sline %d  %s  %s  %.2f s\n", width, index + 1, setup_.sequence.steps.size(), file.c_str(),
          step.line, con_shown(step.source).c_str(), outcome.c_str(), seconds);
  if (!why.empty()) con_out("        %s\n", con_shown(why).c_str());
  for (const std::string& note : notes_) con_out("        %s\n", con_shown(note).c_str());
}

void Engine::count_failure() {
  if (first_failed_.is_null()) {
    first_failed_ = last_failure_;
    first_failed_seq_ = last_failed_seq_;
  }
}

bool Engine::run_step(std::size_t index) {
  const Step& step = setup_.sequence.steps[index];
  nlohmann::json record = new_step_report(step);
  step_place_report(&record, step, setup_.sequence, step.group >= 0 ? attempt_[static_cast<std::size_t>(step.group)] : 0);
  step_record_ = &record;
  ran_[index] = true;
  ArchiveRecorder* archive = session_.archive();
  std::int64_t step_seq = archive != nullptr ? archive->record_step_begun(step_begun(index, step)) : 0;
  if (step.kind == StepKind::ContinueOnFail) stop_on_fail_ = false;
  if (step.kind == StepKind::StopOnFail) stop_on_fail_ = true;
  if (log_ != nullptr) log_->note("step", "line " + std::to_string(step.line) + ": " + step.source);
  long start = monotonic_ms();
  std::string why;
  bool ok = false;
  file_faults_.clear();
  notes_.clear();
  marginal_ = false;
  step_interrupted_ = false;
  if (interrupt_asked()) {  // between two waits: the step is not begun
    interrupted_ = step_interrupted_ = true;
    why = "interrupted";
  } else {
    ok = execute(step, &why);
  }
  note_screen();
  if (!file_faults_.empty()) {
    // A save or load that failed or was refused fails the step, first
    // among its reasons.
    std::string faults = take_file_faults();
    why = ok || why.empty() ? faults : faults + "; " + why;
    ok = false;
  }
  double seconds = seconds_since(start);
  const char* outcome = ok ? "ok" : step_interrupted_ ? "interrupted" : "failed";
  end_step_report(&record, step, answer_record(), seconds, outcome, why);
  if (archive != nullptr) archive->record_step_ended(step_seq, outcome, why, seconds);
  step_record_ = nullptr;
  (*report_)["steps"].push_back(std::move(record));
  step_seqs_.push_back(step_seq);
  print_step(index, step, !ok ? (step_interrupted_ ? "INTERRUPTED" : "FAILED") : marginal_ ? "marginal" : "ok", seconds,
             why);
  if (!ok) {
    last_failure_ = failed_step_report(step, setup_.sequence, why);
    last_failed_seq_ = step_seq;
  }
  return ok;
}

template <int Depth>
Engine::Flow Engine::run_range(std::size_t begin, std::size_t end, int group) {
  const Sequence& sequence = setup_.sequence;
  for (std::size_t i = begin; i < end; ++i) {
    // The groups that start here, in the order written: an empty one holds
    // no step, the first that holds one holds the step at i.
    std::size_t skip_to = i;
    for (std::size_t k = 0; k < groups_at_[i].size() && skip_to == i; ++k) {
      const std::size_t g = groups_at_[i][k];
      const Group& inner = sequence.groups[g];
      if (inner.parent != group) continue;
      Flow flow = Flow::Passed;
      if constexpr (Depth < 2) {
        flow = run_group(static_cast<int>(g), [this, &inner, g]() {
          return run_range<Depth + 1>(inner.begin, inner.end, static_cast<int>(g));
        });
      }
      if (inner.end > i) skip_to = inner.end;
      if (flow == Flow::Ended) return Flow::Ended;
      if (flow == Flow::Failed) {
        if (group >= 0) return Flow::Failed;
        failed_ = true;
        count_failure();
        if (stop_on_fail_) return Flow::Ended;
      }
    }
    if (skip_to != i) {
      i = skip_to - 1;
      continue;
    }
    if (sequence.steps[i].phase != StepPhase::Main) continue;
    if (run_step(i)) continue;
    if (lost_ || interrupted_) {
      failed_ = true;
      count_failure();
      return Flow::Ended;
    }
    if (group >= 0) return Flow::Failed;
    failed_ = true;
    count_failure();
    if (stop_on_fail_) return Flow::Ended;
  }
  return Flow::Passed;
}

template <class Steps>
Engine::Flow Engine::run_group(int g, Steps steps) {
  const std::size_t at = static_cast<std::size_t>(g);
  const Group& group = setup_.sequence.groups[at];
  nlohmann::json& record = group_records_[at];
  MENU_STATE_T start_menu = loop_.menu();
  for (int attempt = 1; attempt <= group.retry + 1; ++attempt) {
    attempt_[at] = attempt;
    std::size_t first_record = (*report_)["steps"].size();
    Flow flow = Flow::Passed;
    if (attempt > 1) {
      con_out("        group %s: attempt %d of %d\n", con_shown(group.name).c_str(), attempt, group.retry + 1);
      // Each attempt starts where the first did: in its menu, with no line
      // of the failed one left queued.
      console_.clear_input();
      std::string why;
      if (!press(keys_between(loop_.menu(), start_menu), &why)) loop_.set_menu(start_menu);
      for (std::size_t i = group.begin; i < group.end && flow == Flow::Passed; ++i) {
        const Step& step = setup_.sequence.steps[i];
        if (step.phase != StepPhase::OnRetry || step.group != g) continue;
        if (!run_step(i)) flow = lost_ || interrupted_ ? Flow::Ended : Flow::Failed;
      }
    }
    if (flow == Flow::Passed) flow = steps();
    bool again = flow == Flow::Failed && attempt <= group.retry;
    record["attempts"].push_back(attempt_report(attempt, flow == Flow::Passed, step_interrupted_, lost_,
                                                flow == Flow::Passed ? nlohmann::json(nullptr) : last_failure_));
    if (again) {
      retried_step_reports(&(*report_)["steps"], first_record);
      mark_retried(first_record);
    }
    if (flow == Flow::Passed || !again) {
      record["outcome"] = group_outcome(record);
      return flow;
    }
  }
  return Flow::Failed;
}

void Engine::run_cleanup() {
  const std::vector<Step>& steps = setup_.sequence.steps;
  nlohmann::json& r = *report_;
  bool any = false;
  for (const Step& step : steps) any = any || step.phase == StepPhase::Cleanup;
  if (!any) return;
  if (lost_) {
    std::string why = "cleanup not run: the device has gone away";
    r["cleanup"] = {{"outcome", "skipped"}, {"message", why}};
    cleanup_outcome_ = "skipped";
    con_out("        %s\n", why.c_str());
    return;
  }
  // The cleanup outlives the ask that ended the main steps, not a second.
  interrupts_allowed_ = 1;
  console_.clear_input();
  std::string why;
  if (session_.answer().awaiting()) serve(&why);  // the answer a step left owed
  why.clear();
  if (!lost_ && !(interrupt_asked())) press(keys_between(loop_.menu(), TOP_MENU), &why);
  nlohmann::json first = nullptr;
  std::int64_t first_seq = 0;
  for (std::size_t i = 0; i < steps.size() && !lost_; ++i) {
    if (steps[i].phase != StepPhase::Cleanup) continue;
    bool ok = run_step(i);
    if (!ok && first.is_null()) {
      first = last_failure_;
      first_seq = last_failed_seq_;
    }
    if (!ok && step_interrupted_) break;
  }
  std::string outcome = lost_ ? "device-lost" : interrupt_asked() ? "interrupted" : first.is_null() ? "passed" : "failed";
  cleanup_outcome_ = outcome;
  r["cleanup"] = {{"outcome", outcome}, {"message", first.is_null() ? nlohmann::json(nullptr) : first["message"]}};
  if (!first.is_null()) {
    cleanup_failed_ = true;
    if (first_failed_.is_null()) {
      first_failed_ = first;
      first_failed_seq_ = first_seq;
    }
    con_out("        cleanup failed: %s\n", con_shown(first.value("message", "")).c_str());
  }
  interrupts_allowed_ = 0;
}

int Engine::run(nlohmann::json* report) {
  report_ = report;
  nlohmann::json& r = *report;
  long run_start = monotonic_ms();
  r["steps"] = nlohmann::json::array();
  take_run_start(r);
  const Sequence& sequence = setup_.sequence;
  sequence_report(&r["sequence"], sequence);
  ran_.assign(sequence.steps.size(), false);
  attempt_.assign(sequence.groups.size(), 0);
  groups_at_.assign(sequence.steps.size() + 1, {});
  for (std::size_t g = 0; g < sequence.groups.size(); ++g) groups_at_[sequence.groups[g].begin].push_back(g);
  group_records_.clear();
  for (const Group& g : sequence.groups) group_records_.push_back(new_group_report(g));
  if (setup_.has_limits && !setup_.variant.empty()) variant_ = find_variant(setup_.limits, setup_.variant);
  if (ArchiveRecorder* archive = session_.archive()) archive->record_run_begun(run_record());

  ScopedListener listening(this);
  display_top_menu();
  note_screen();
  run_range<0>(0, sequence.steps.size(), -1);
  run_cleanup();
  const std::vector<Step>& steps = sequence.steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (ran_[i] || steps[i].phase == StepPhase::OnRetry) continue;
    nlohmann::json record = not_run_step_report(steps[i]);
    step_place_report(&record, steps[i], sequence, 0);
    r["steps"].push_back(std::move(record));
    step_seqs_.push_back(0);
  }
  if (!sequence.groups.empty()) {
    r["retried_groups"] = retried_groups(group_records_);
    r["groups"] = std::move(group_records_);
    con_out("retried groups: %d\n", r["retried_groups"].get<int>());
  }
  if (g_interrupts > 0) interrupted_ = true;

  r["dut"] = dut_report(imei_, serial_);
  r["duration_s"] = seconds_since(run_start);
  r["first_failed_step"] = first_failed_;
  if (ArchiveRecorder* archive = session_.archive()) archive->record_run_ended(first_failed_seq_, cleanup_outcome_);
  if (interrupted_) {
    r["outcome"] = "interrupted";
    return RUN_INTERRUPTED;
  }
  if (lost_) {
    r["outcome"] = "device-lost";
    return RUN_DEVICE;
  }
  bool failed = failed_ || cleanup_failed_;
  r["outcome"] = failed ? "failed" : "passed";
  return failed ? RUN_FAILED : RUN_PASSED;
}

}  // namespace

namespace {

// Async-signal-safe, as the two below that call it.
long signal_safe_now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void wake_the_waits() {
  if (g_interrupt_pipe[1] >= 0) {
    const char byte = 1;
    ssize_t n = write(g_interrupt_pipe[1], &byte, 1);  // a full pipe has its byte already
    (void)n;
  }
}

}  // namespace

void run_interrupt() {
  int saved = errno;  // a signal handler leaves errno as it found it
  long now_ms = signal_safe_now_ms();
  if (g_interrupts == 0) {
    g_first_interrupt_ms = now_ms;
    g_interrupts = 1;
  } else if (g_interrupts == 1 && now_ms - g_first_interrupt_ms >= kInterruptsApartMs) {
    g_interrupts = 2;
  }
  wake_the_waits();
  errno = saved;
}
void run_interrupt_at_least(int count) {
  int saved = errno;
  if (count > 2) count = 2;
  if (g_interrupts == 0 && count > 0) g_first_interrupt_ms = signal_safe_now_ms();
  if (count > g_interrupts) g_interrupts = count;
  wake_the_waits();
  errno = saved;
}
int run_interrupt_count() { return g_interrupts; }
bool run_interrupted() { return g_interrupts != 0; }
void run_interrupt_reset() {
  g_interrupts = 0;
  run_interrupt_drain();
}
void run_interrupt_open() {
  if (g_interrupt_pipe[0] < 0 && pipe2(g_interrupt_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_interrupt_pipe[0] = g_interrupt_pipe[1] = -1;  // the waits then end at the signal's EINTR alone
  }
}
int run_interrupt_fd() { return g_interrupt_pipe[0]; }
void run_interrupt_drain() {
  char bytes[64];
  while (g_interrupt_pipe[0] >= 0 && read(g_interrupt_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

int run_sequence(Session& session, RunConsole& console, const RunSetup& setup, nlohmann::json* report) {
  Engine engine(setup, session, console);
  return engine.run(report);
}
