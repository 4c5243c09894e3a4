#include "engine.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "codes.h"
#include "console.h"
#include "downlink.h"
#include "events.h"
#include "files.h"
#include "menus.h"
#include "port.h"
#include "run_console.h"
#include "session_log.h"

namespace {

volatile sig_atomic_t g_interrupted = 0;

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

double seconds_since(long start_ms) { return static_cast<double>(now_ms() - start_ms) / 1000.0; }

std::string hex_code(int code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code & 0xFF);
  return text;
}

std::string number_text(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string duration_text(long ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

const char* command_name(int command) { return command_text(command, "unknown command"); }

std::string error_text(int error) {
  if (error == 0) return "OK";
  return ::error_text(error, "unknown error");
}

// Size and SHA-256 of a file as it is now; false when it cannot be read.
bool file_facts(const std::string& path, nlohmann::json* facts) {
  std::string bytes;
  if (!read_file_bytes(path, &bytes)) return false;
  (*facts)["path"] = path;
  (*facts)["size"] = bytes.size();
  (*facts)["sha256"] = sha256_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return true;
}

// The key of the main menu that opens `menu`.
char opening_key(MENU_STATE_T menu) {
  switch (menu) {
    case RF_MENU: return '6';
    case MMI_MENU: return '7';
    case NVR_MENU: return '8';
    case AUDIO_MENU: return '9';
    case MISC_MENU: return 'A';
    default: return 0;
  }
}

// The keys that go from menu `from` to menu `to`.
std::string keys_between(MENU_STATE_T from, MENU_STATE_T to) {
  if (from == to) return std::string();
  std::string keys = from == TOP_MENU ? "" : "0";
  if (to != TOP_MENU) keys += opening_key(to);
  return keys;
}

// The rest of the line after `label` in `text`; "" when absent.
std::string text_after(const std::string& text, const std::string& label) {
  std::size_t at = text.find(label);
  if (at == std::string::npos) return std::string();
  std::size_t start = at + label.size();
  std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A step that checks what the handset did, and so can fail on its own: a
// test case of the JUnit file.
bool is_checking(StepKind kind) {
  return kind == StepKind::Key || kind == StepKind::Identify || kind == StepKind::ExpectOk ||
         kind == StepKind::ExpectError || kind == StepKind::ExpectText || kind == StepKind::ExpectFile ||
         kind == StepKind::Measure;
}

struct Answer {
  int command = -1;
  int error = -1;
  std::string text;  // the decoded blocks of the step's answers
};

class Engine : public EventListener {
 public:
  Engine(const RunSetup& setup, SessionLog* log) : setup_(setup), log_(log) {}
  int run(nlohmann::json* report);
  void on_event(const Event& event) override;

 private:
  enum class Served { Done, TimedOut, Lost, Interrupted, Prompt };

  bool execute(const Step& step, std::string* why);
  bool press(const std::string& keys, std::string* why);
  bool answered_keys(const std::string& keys, std::string* why);
  Served serve(long deadline, std::size_t want, bool until_deadline, std::string* why);
  bool identify(std::string* why);
  bool read_identity(std::string* why);
  bool expect_file(const Step& step, std::string* why);
  bool measure(const Step& step, std::string* why);
  bool read_back(const std::string& name, const std::string& kind, std::string* why);
  void note_screen();
  void print_step(std::size_t index, const Step& step, const std::string& outcome, double seconds,
                  const std::string& why);
  Expansions expansions() const;

  const RunSetup& setup_;
  SessionLog* log_;
  RunConsole console_;
  MENU_STATE_T menu_ = TOP_MENU;
  long timeout_ms_ = 5000;
  std::size_t sent_ = 0;
  std::size_t answers_ = 0;
  int last_sent_ = -1;
  std::string receiver_error_;
  Answer last_;           // the answer(s) of the last command step
  std::string saved_;     // the last save: name as typed, and its kind
  std::string saved_kind_;
  nlohmann::json* step_record_ = nullptr;  // the record of the step running
  std::string imei_, serial_;
  bool lost_ = false;
  bool interrupted_ = false;
};

void Engine::on_event(const Event& event) {
  switch (event.kind) {
    case EventKind::FrameSent:
      ++sent_;
      last_sent_ = event.command;
      break;
    case EventKind::ReceiverError:
      receiver_error_ = std::string(event.text);
      break;
    case EventKind::AnswerShown: {
      ++answers_;
      last_.command = event.command;
      last_.error = event.error;
      std::string block = console_.take_screen();
      if (log_ != nullptr) log_->note("screen", block);
      last_.text += block;
      break;
    }
    case EventKind::FileSaved:
    case EventKind::FileLoaded: {
      std::string path(event.path);
      if (event.kind == EventKind::FileSaved) {
        saved_ = path;
        saved_kind_ = event.file_kind != nullptr ? event.file_kind : "";
      }
      nlohmann::json facts;
      if (step_record_ != nullptr && file_facts(path, &facts)) {
        facts["action"] = event.kind == EventKind::FileSaved ? "saved" : "loaded";
        facts["kind"] = event.file_kind != nullptr ? event.file_kind : "";
        (*step_record_)["files"].push_back(facts);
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

Expansions Engine::expansions() const {
  Expansions e;
  e.imei = imei_;
  e.serial = serial_;
  e.device = setup_.device.empty() ? port_device_path(setup_.port_number) : setup_.device;
  time_t t = time(nullptr);
  tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  e.date = text;
  std::strftime(text, sizeof text, "%H%M%S", &utc);
  e.time = text;
  return e;
}

// Serves the line until `want` answers in all have been shown, each within
// the time-out of the one before (or, with until_deadline, until the
// deadline whatever comes).
Engine::Served Engine::serve(long deadline, std::size_t want, bool until_deadline, std::string* why) {
  for (;;) {
    while ((until_deadline || answers_ < want) && peek_char(com_ptr) != PORT_EMPTY) {
      std::size_t answers_before = answers_;
      note_screen();
      try {
        handle_downlink_io();
      } catch (const PromptUnanswered& p) {
        *why = "prompt \"" + p.prompt + "\" with no type line queued";
        return Served::Prompt;
      } catch (const ConsoleClosed&) {
        *why = "the answer wanted a key that the sequence did not give";
        return Served::Prompt;
      }
      if (!until_deadline && answers_ > answers_before) deadline = now_ms() + timeout_ms_;
    }
    if (!until_deadline && answers_ >= want) return Served::Done;
    if (com_ptr->lost()) {
      *why = "device " + com_ptr->device_name() + " has gone away (" + com_ptr->lost_reason() + ")";
      lost_ = true;
      Event event(EventKind::DeviceLost);
      std::string name = com_ptr->device_name();
      std::string reason = com_ptr->lost_reason();
      event.path = name;
      event.text = reason;
      event_announce(event);
      return Served::Lost;
    }
    if (g_interrupted) {
      *why = "interrupted";
      interrupted_ = true;
      return Served::Interrupted;
    }
    long left = deadline - now_ms();
    if (left <= 0) {
      if (until_deadline) return Served::Done;
      *why = "no answer within " + duration_text(timeout_ms_);
      if (!receiver_error_.empty()) *why += " (last receiver error: " + receiver_error_ + ")";
      return Served::TimedOut;
    }
    int fd = com_ptr->idle_fd();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, fd >= 0 ? 1 : 0, static_cast<int>(left)) > 0) com_ptr->idle_drain();
  }
}

bool Engine::press(const std::string& keys, std::string* why) {
  for (char k : keys) {
    console_.push_key(k);
    try {
      menu_ = process_keypress(menu_);
    } catch (const PromptUnanswered& p) {
      *why = "prompt \"" + p.prompt + "\" with no type line queued";
      return false;
    } catch (const ConsoleClosed&) {
      *why = "key " + std::string(1, k) + " wanted another key";
      return false;
    }
    if (menu_ == QUIT) {  // a run does not end ft: it stays at the main menu
      menu_ = TOP_MENU;
      display_top_menu();
    }
  }
  return true;
}

// Presses the keys and waits until every frame they sent has been answered.
bool Engine::answered_keys(const std::string& keys, std::string* why) {
  std::size_t sent_before = sent_;
  std::size_t answers_before = answers_;
  last_ = Answer();
  last_sent_ = -1;
  receiver_error_.clear();
  if (!press(keys, why)) return false;
  std::size_t want = answers_before + (sent_ - sent_before);
  return serve(now_ms() + timeout_ms_, want, false, why) == Served::Done;
}

// Reads the IMEI and the serial number, from the menu the run is in and back.
bool Engine::identify(std::string* why) {
  MENU_STATE_T was = menu_;
  bool read = read_identity(why);
  std::string back_why;
  if (!press(keys_between(menu_, was), &back_why) && read) {
    *why = back_why;
    return false;
  }
  return read;
}

bool Engine::read_identity(std::string* why) {
  if (!press(keys_between(menu_, NVR_MENU), why)) return false;
  if (!answered_keys("6", why)) return false;
  std::string imei_answer = last_.text;
  if (last_.error != 0) {
    *why = "the IMEI store is blank or unreadable (error " + hex_code(last_.error) + " " + error_text(last_.error) + ")";
    return false;
  }
  std::string imei = text_after(imei_answer, "IMEI: ");
  imei.erase(std::remove(imei.begin(), imei.end(), '-'), imei.end());
  if (!answered_keys("8", why)) return false;
  std::string serial_answer = last_.text;
  if (last_.error != 0) {
    *why = "the serial number could not be read (error " + hex_code(last_.error) + " " + error_text(last_.error) + ")";
    return false;
  }
  imei_ = imei;
  serial_ = text_after(serial_answer, "Serial number: ");
  last_.text = imei_answer + serial_answer;
  return true;
}

bool Engine::read_back(const std::string& name, const std::string& kind, std::string* why) {
  std::vector<UINT8> a(UPLINK_FRAME_SIZE), b(UPLINK_FRAME_SIZE);
  UINT16 la = 0, lb = 0;
  console_.push_next_line(name);  // the reader's file name prompt; its others take type lines
  BOOL read = 0;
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
    std::string first = screen.substr(std::min(screen.find_first_not_of('\n'), screen.size()));
    *why = name + " does not read back: " + text_after("\n" + first, "\n");
    return false;
  }
  return true;
}

bool Engine::expect_file(const Step& step, std::string* why) {
  std::string name = expand_text(step.text, expansions());
  if (saved_.empty()) {
    *why = "expected a save of " + name + ", no file was saved";
    return false;
  }
  if (saved_ != name) {
    *why = "expected a save of " + name + ", the last save wrote " + saved_;
    return false;
  }
  nlohmann::json facts;
  if (!file_facts(name, &facts)) {
    *why = name + " cannot be read";
    return false;
  }
  facts["action"] = "checked";
  facts["kind"] = saved_kind_;
  (*step_record_)["files"].push_back(facts);
  return read_back(name, saved_kind_, why);
}

bool Engine::measure(const Step& step, std::string* why) {
  double value = 0;
  if (!find_measurement(last_.text, step.text, &value)) {
    *why = "pattern \"" + step.text + "\" not found in the answer";
    return false;
  }
  bool inside = step.low <= value && value <= step.high;
  nlohmann::json m = {{"name", step.name}, {"value", value}, {"low", step.low}, {"high", step.high},
                      {"unit", step.unit}, {"outcome", inside ? "pass" : "fail"}};
  (*step_record_)["measurements"].push_back(m);
  if (setup_.measured) setup_.measured(step.name, value, step.low, step.high, step.unit, inside ? "pass" : "fail");
  if (!inside) {
    *why = "expected " + step.name + " in " + number_text(step.low) + ".." + number_text(step.high) + ", got " +
           number_text(value) + (step.unit.empty() ? "" : " " + step.unit);
  }
  return inside;
}

bool Engine::execute(const Step& step, std::string* why) {
  auto got = [&]() {
    if (last_.error < 0) return std::string("no answer");
    return last_.error == 0 ? std::string("ok") : "error " + hex_code(last_.error) + " (" + error_text(last_.error) + ")";
  };
  switch (step.kind) {
    case StepKind::Key:
      return answered_keys(step.keys, why);
    case StepKind::Type:
      console_.push_line(expand_text(step.text, expansions()));
      return true;
    case StepKind::ExpectOk:
      if (last_.error == 0) return true;
      *why = "expected ok, got " + got();
      return false;
    case StepKind::ExpectError:
      if (last_.error == step.error) return true;
      *why = "expected error " + hex_code(step.error) + " (" + error_text(step.error) + "), got " + got();
      return false;
    case StepKind::ExpectText:
      if (last_.text.find(step.text) != std::string::npos) return true;
      *why = "expected the text \"" + step.text + "\", the answer does not hold it";
      return false;
    case StepKind::ExpectFile:
      return expect_file(step, why);
    case StepKind::Measure:
      return measure(step, why);
    case StepKind::Identify:
      return identify(why);
    case StepKind::Timeout:
      timeout_ms_ = step.duration_ms;
      return true;
    case StepKind::Wait:
      return serve(now_ms() + step.duration_ms, 0, true, why) == Served::Done;
    case StepKind::ContinueOnFail:
    case StepKind::StopOnFail:
      return true;
  }
  return true;
}

void Engine::print_step(std::size_t index, const Step& step, const std::string& outcome, double seconds,
                        const std::string& why) {
  int width = static_cast<int>(std::to_string(setup_.sequence.steps.size()).size());
  con_out("[%*zu/%zu] line %d  %s  %s  %.2f s\n", width, index + 1, setup_.sequence.steps.size(), step.line,
          step.source.c_str(), outcome.c_str(), seconds);
  if (!why.empty()) con_out("        %s\n", why.c_str());
}

int Engine::run(nlohmann::json* report) {
  nlohmann::json& r = *report;
  long run_start = now_ms();
  bool stop_on_fail = true;
  bool failed = false;
  nlohmann::json first_failed = nullptr;
  r["steps"] = nlohmann::json::array();

  event_listen(this);
  console_use(&console_);
  display_top_menu();
  note_screen();
  const std::vector<Step>& steps = setup_.sequence.steps;
  std::size_t i = 0;
  for (; i < steps.size(); ++i) {
    const Step& step = steps[i];
    nlohmann::json record = {{"line", step.line}, {"source", step.source}, {"measurements", nlohmann::json::array()},
                             {"files", nlohmann::json::array()}};
    step_record_ = &record;
    if (step.kind == StepKind::ContinueOnFail) stop_on_fail = false;
    if (step.kind == StepKind::StopOnFail) stop_on_fail = true;
    if (log_ != nullptr) log_->note("step", "line " + std::to_string(step.line) + ": " + step.source);
    long start = now_ms();
    std::string why;
    bool ok = false;
    if (g_interrupted) {  // between two waits: the step is not begun
      interrupted_ = true;
      why = "interrupted";
    } else {
      ok = execute(step, &why);
    }
    note_screen();
    double seconds = seconds_since(start);
    std::string outcome = ok ? "ok" : interrupted_ ? "interrupted" : "failed";
    bool checks_answer = is_checking(step.kind) && step.kind != StepKind::ExpectFile;
    if (checks_answer && last_sent_ >= 0) {
      record["command"] = {{"code", last_sent_}, {"name", command_name(last_sent_)}};
    } else if (checks_answer && last_.command >= 0) {
      record["command"] = {{"code", last_.command}, {"name", command_name(last_.command)}};
    } else {
      record["command"] = nullptr;
    }
    record["error"] = checks_answer && last_.error >= 0
                          ? nlohmann::json{{"code", last_.error}, {"text", error_text(last_.error)}}
                          : nlohmann::json(nullptr);
    record["answer"] = checks_answer ? last_.text : std::string();
    record["duration_s"] = seconds;
    record["outcome"] = outcome;
    record["checking"] = is_checking(step.kind);
    if (!ok) record["message"] = why;
    step_record_ = nullptr;
    r["steps"].push_back(record);
    print_step(i, step, ok ? "ok" : interrupted_ ? "INTERRUPTED" : "FAILED", seconds, why);
    if (ok) continue;
    failed = true;
    if (first_failed.is_null()) first_failed = {{"line", step.line}, {"source", step.source}, {"message", why}};
    if (lost_ || interrupted_ || stop_on_fail) {
      ++i;
      break;
    }
  }
  for (; i < steps.size(); ++i) {
    r["steps"].push_back({{"line", steps[i].line}, {"source", steps[i].source}, {"outcome", "not-run"},
                          {"checking", is_checking(steps[i].kind)}});
  }
  console_use(nullptr);
  event_unlisten(this);

  r["dut"] = {{"imei", imei_}, {"serial", serial_}};
  r["duration_s"] = seconds_since(run_start);
  r["first_failed_step"] = first_failed;
  if (interrupted_) {
    r["outcome"] = "interrupted";
    return RUN_INTERRUPTED;
  }
  if (lost_) {
    r["outcome"] = "device-lost";
    return RUN_DEVICE;
  }
  r["outcome"] = failed ? "failed" : "passed";
  return failed ? RUN_FAILED : RUN_PASSED;
}

}  // namespace

void run_interrupt() { g_interrupted = 1; }
bool run_interrupted() { return g_interrupted != 0; }

int run_handset(const RunSetup& setup, nlohmann::json* report) {
  nlohmann::json& r = *report;
  std::string device = setup.device.empty() ? port_device_path(setup.port_number) : setup.device;
  r["ft_version"] = FT_VERSION;
  r["station"] = station_name();
  r["device"] = device;
  r["sequence"] = {{"path", setup.sequence_path}, {"sha256", setup.sequence_sha256}};
  r["dut"] = {{"imei", ""}, {"serial", ""}};
  r["start"] = log_time_stamp();
  r["duration_s"] = 0.0;
  r["steps"] = nlohmann::json::array();
  r["first_failed_step"] = nullptr;

  SessionLog log;
  if (!setup.log_path.empty()) {
    SessionLogHeader header;
    header.version = FT_VERSION;
    header.device = device;
    header.rate = setup.rate;
    std::string log_error;
    if (!log.open(setup.log_path, header, &log_error)) {
      con_error("ft: cannot open the log %s\n", log_error.c_str());
      r["outcome"] = "usage-error";
      return RUN_USAGE;
    }
    event_listen(&log);
  }

  baud_rate = static_cast<INT32>(setup.rate);
  std::string open_error;
  std::unique_ptr<PORT> port(setup.device.empty()
                                 ? PortOpenGreenleaf(setup.port_number, baud_rate, 'N', 8, 1, &open_error)
                                 : port_open_device(setup.device, baud_rate, &open_error));
  int status = RUN_DEVICE;
  if (!port) {
    con_error("ft: cannot open %s\n", open_error.c_str());
    r["outcome"] = "no-device";
    r["first_failed_step"] = {{"line", 0}, {"source", ""}, {"message", "cannot open " + open_error}};
  } else {
    com_ptr = port.get();
    Engine engine(setup, setup.log_path.empty() ? nullptr : &log);
    status = engine.run(report);
    port_close(com_ptr);
    com_ptr = nullptr;
  }
  if (log.is_open()) {
    log.note("end", r["outcome"].get<std::string>());
    event_unlisten(&log);
  }
  return status;
}
