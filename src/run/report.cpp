/*
 * Builds the JSON records of a run as it goes, then turns finished reports into a console table, a
 * JUnit document and files. The report JSON is what links the two halves: the builders fix its
 * keys, and the readers look them up with defaults, so a key renamed on one side goes missing
 * without an error. A step's record is begun by new_step_report and completed in place by
 * end_step_report; a step that did not run gets a shorter record. JSON and JUnit output both end
 * in write_record_file, which chooses how to write from what the path already is.
 */
#include "report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tinyxml2.h>

#include "bytes.h"
#include "codes.h"
#include "console.h"
#include "ft.h"
#include "identity.h"
#include "recorder.h"
#include "record_util.h"

// The answer decides more than a flag: end_step_report keeps an answer only for these kinds (bar
// the file check), and junit_text makes test cases from the stored "checking" value, not from the
// kind. A kind left out here is absent from both.
bool is_checking(StepKind kind) {
  return kind == StepKind::Key || kind == StepKind::Identify || kind == StepKind::ExpectOk ||
         kind == StepKind::ExpectError || kind == StepKind::ExpectText || kind == StepKind::ExpectFile ||
         kind == StepKind::Measure || kind == StepKind::ExpectNoAnswer;
}

std::string error_name(int error) {
  if (error == 0) return "OK";
  return error_text(error, "unknown error");
}

std::string measured_text(double v) {
  char text[64];
  // Below 1e15 a double holds each whole number exactly, so "%.0f" prints it without loss: 1500.0
  // gives "1500". A value such as 0.1 + 0.2 goes the other way and gives "0.3". NaN and infinity
  // fail the first test and are left to "%.10g".
  if (std::fabs(v) < 1e15 && v == std::floor(v)) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else {
    std::snprintf(text, sizeof text, "%.10g", v);
  }
  return text;
}

std::string command_name(int code) {
  std::string text = command_text(code, "unknown command");
  // Without a newline find() gives npos, and substr then takes the whole text.
  return text.substr(0, text.find('\n'));
}

std::string decoded_answer(const std::string& screen) {
  const std::string header = DOWNLINK_HEADER;
  std::string decoded;
  // Drops one newline of the two that end a block, so its last line keeps its own line end:
  // "ABC\n\n" becomes "ABC\n". A block that ends in a single newline is copied whole.
  auto take = [&](std::size_t from, std::size_t to) {
    std::string part = screen.substr(from, to - from);
    if (part.size() >= 2 && part.compare(part.size() - 2, 2, "\n\n") == 0) part.pop_back();
    decoded += part;
  };
  std::size_t at = 0;
  // Goes from header to header, taking what lies before each one. With H for the header,
  // "H1\n\nH2\n\n" takes "", then "1\n\n", and after the loop "2\n\n", which gives "1\n2\n". Text
  // before the first header is kept, and a screen without a header is taken whole by the last
  // call.
  for (std::size_t next = screen.find(header); next != std::string::npos; next = screen.find(header, at)) {
    take(at, next);
    at = next + header.size();
  }
  take(at, screen.size());
  return decoded;
}

nlohmann::json new_run_report(const std::string& sequence_path, const std::string& sequence_sha256,
                              const std::string& device) {
  // No "outcome" is set here. It has to be added when the run ends: junit_text reads a missing one
  // as a run that did not pass.
  return {{"ft_version", FT_VERSION},
          {"station", station_name()},
          {"device", device},
          {"sequence", {{"path", sequence_path}, {"sha256", sequence_sha256}}},
          {"dut", dut_report("", "")},
          {"start", log_time_stamp()},
          {"duration_s", 0.0},
          {"steps", nlohmann::json::array()},
          {"first_failed_step", nullptr}};
}

nlohmann::json dut_report(const std::string& imei, const std::string& serial) {
  return {{"imei", imei}, {"imei15", imei_15(imei)}, {"svn", imei_svn(imei)}, {"serial", serial}};
}

nlohmann::json new_step_report(const Step& step) {
  // The outcome, the time and the answer are absent until end_step_report adds them. The two lists
  // exist from the start, so a step that measures nothing still shows them empty.
  return {{"line", step.line},
          {"source", step.source},
          {"measurements", nlohmann::json::array()},
          {"files", nlohmann::json::array()}};
}

void end_step_report(nlohmann::json* record, const Step& step, const StepAnswer& answer, double seconds,
                     const std::string& outcome, const std::string& why) {
  nlohmann::json& r = *record;
  auto command = [](int code) {
    return nlohmann::json{
        {"code", code}, {"name", command_name(code)}, {"description", command_text(code, "unknown command")}};
  };
  // A file check looks at the file, not at an answer.
  bool checks_answer = is_checking(step.kind) && step.kind != StepKind::ExpectFile;
  // The command sent comes before the one answered, so the record names what was asked even when
  // no answer came. With -1 in both, or for a step that checks no answer, the command is null.
  if (checks_answer && answer.sent >= 0) {
    r["command"] = command(answer.sent);
  } else if (checks_answer && answer.command >= 0) {
    r["command"] = command(answer.command);
  } else {
    r["command"] = nullptr;
  }
  // Code 0 is an answer too and is recorded with the text "OK"; a negative code means that none
  // came and gives null.
  r["error"] = checks_answer && answer.error >= 0
                   ? nlohmann::json{{"code", answer.error}, {"text", error_name(answer.error)}}
                   : nlohmann::json(nullptr);
  r["answer"] = checks_answer ? decoded_answer(answer.text) : std::string();
  r["screen"] = checks_answer ? answer.text : std::string();
  r["duration_s"] = seconds;
  r["outcome"] = outcome;
  r["checking"] = is_checking(step.kind);
  if (outcome != "ok") r["message"] = why;
}

nlohmann::json not_run_step_report(const Step& step) {
  // Keeping "checking" lets junit_text count the step as skipped. The record has no measurements
  // and no duration, which the readers take as none and zero.
  return {{"line", step.line}, {"source", step.source}, {"outcome", "not-run"}, {"checking", is_checking(step.kind)}};
}

nlohmann::json measurement_report(const Measurement& m, const Limit& limit, const std::string& from) {
  nlohmann::json r = {{"name", m.name}, {"value", m.value}, {"low", m.low},
                      {"high", m.high}, {"unit", m.unit},   {"outcome", m.outcome}};
  if (!from.empty()) r["limits_from"] = from;
  // The band is recorded whenever the limit has one, whatever `from` says.
  if (limit.marginal > 0) r["marginal"] = limit.marginal;
  return r;
}

nlohmann::json limits_report(const LimitsFile* limits, const std::string& variant) {
  if (limits == nullptr) return nullptr;
  return {{"path", limits->path},
          {"sha256", limits->sha256},
          {"version", limits->version},
          {"variant", variant.empty() ? nlohmann::json(nullptr) : nlohmann::json(variant)}};
}

bool file_report(const std::string& path, nlohmann::json* facts) {
  std::string bytes;
  // The file is read whole before any key is set, so the size and the digest describe the same
  // bytes, and a failed read leaves *facts as it was.
  if (!read_file_bytes(path, &bytes)) return false;
  (*facts)["path"] = path;
  (*facts)["size"] = bytes.size();
  (*facts)["sha256"] = sha256_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return true;
}

nlohmann::json missing_report(const std::string& device, const std::string& outcome, const std::string& why) {
  return {{"device", device},
          {"outcome", outcome},
          {"duration_s", 0.0},
          {"steps", nlohmann::json::array()},
          {"dut", dut_report("", "")},
          {"first_failed_step", {{"line", 0}, {"message", why}}}};
}

namespace {

std::string first_failed_text(const nlohmann::json& r) {
  const nlohmann::json& f = r.value("first_failed_step", nlohmann::json());
  if (!f.is_object()) return "-";
  int line = f.value("line", 0);
  std::string where = f.value("phase", "") == "cleanup" ? "cleanup line " : "line ";
  if (f.contains("file")) where = con_shown(f.value("file", "")) + " " + where;
  return line > 0 ? where + std::to_string(line) + ": " + f.value("source", "") : f.value("message", "-");
}

}  // namespace

void print_summary(const std::vector<nlohmann::json>& reports) {
  // The sequence by its own name, when its sequence line gives one.
  for (const nlohmann::json& r : reports) {
    const nlohmann::json& sequence = r.value("sequence", nlohmann::json::object());
    // Passes over a null name; the first report with a name speaks for all. The version below is
    // then read as a string without a check, which holds because sequence_report writes both as
    // strings or both as null.
    if (!sequence.value("name", nlohmann::json()).is_string()) continue;
    con_out("\nsequence %s %s\n", con_shown(sequence.value("name", "")).c_str(),
            con_shown(sequence.value("version", "")).c_str());
    break;
  }
  // The 9 columns of DURATION match the rows below: 7 for the number and 2 for " s".
  con_out("\n%-14s %-18s %-16s %-12s %9s  %s\n", "DEVICE", "IMEI", "SERIAL", "OUTCOME", "DURATION", "FIRST FAILED STEP");
  for (const nlohmann::json& r : reports) {
    const nlohmann::json& dut = r.value("dut", nlohmann::json::object());
    std::string imei = dut.value("imei", "");
    std::string serial = dut.value("serial", "");
    con_out("%-14s %-18s %-16s %-12s %7.2f s  %s\n", r.value("device", "").c_str(), imei.empty() ? "-" : imei.c_str(),
            serial.empty() ? "-" : serial.c_str(), r.value("outcome", "").c_str(), r.value("duration_s", 0.0),
            first_failed_text(r).c_str());
  }
  // The line depends on the key being there, not on the total: a run with groups and no retry
  // shows "retried groups: 0", while reports without the key show nothing.
  int retried = 0;
  bool grouped = false;
  for (const nlohmann::json& r : reports) {
    grouped = grouped || r.contains("retried_groups");
    retried += r.value("retried_groups", 0);
  }
  if (grouped) con_out("retried groups: %d\n", retried);
  std::string marginal = marginal_text(reports);
  if (!marginal.empty()) con_out("%s\n", marginal.c_str());
}

// Counts measurements and handsets apart: `any` lets a report add one handset at most, however
// many marginal values it has. Three reports, with tx_power marginal twice in the first, rssi once
// in the second and none in the third, give "Marginal: 3 measurements on 2 of 3 handsets: tx_power
// 2, rssi 1".
std::string marginal_text(const std::vector<nlohmann::json>& reports) {
  std::vector<std::pair<std::string, int>> by_name;  // in the order first met
  int count = 0, handsets = 0;
  for (const nlohmann::json& r : reports) {
    bool any = false;
    // Looked at where they are: value() would copy every step of the report.
    auto steps = r.find("steps");
    if (steps == r.end() || !steps->is_array()) continue;
    for (const nlohmann::json& step : *steps) {
      auto measurements = step.find("measurements");
      // The record of a step that was not run has no such key and is passed over here.
      if (measurements == step.end() || !measurements->is_array()) continue;
      for (const nlohmann::json& m : *measurements) {
        if (m.value("outcome", "") != "marginal") continue;
        std::string name = m.value("name", "");
        auto it = std::find_if(by_name.begin(), by_name.end(), [&](const auto& n) { return n.first == name; });
        if (it == by_name.end()) {
          by_name.emplace_back(name, 1);
        } else {
          ++it->second;
        }
        ++count;
        any = true;
      }
    }
    if (any) ++handsets;
  }
  if (count == 0) return std::string();
  std::string text = "Marginal: " + std::to_string(count) + (count == 1 ? " measurement" : " measurements");
  if (reports.size() > 1) text += " on " + std::to_string(handsets) + " of " + std::to_string(reports.size()) + " handsets";
  text += ":";
  for (std::size_t i = 0; i < by_name.size(); ++i) {
    text += (i == 0 ? " " : ", ") + con_shown(by_name[i].first) + " " + std::to_string(by_name[i].second);
  }
  return text;
}

std::string archived_outcome(std::string outcome) {
  for (char& c : outcome) {
    if (c == '-') c = ' ';
  }
  return outcome;
}

namespace {

// A device or a FIFO is written as it is: a rename would put a regular file
// in its place. A FIFO that nobody reads is an error (ENXIO), not a wait.
bool write_in_place(const std::string& path, const std::string& content, std::string* error) {
  // There is no O_CREAT, as the target has to exist already. O_NOCTTY keeps a terminal device from
  // becoming the controlling terminal of the process.
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  bool ok = fd >= 0;
  // Saved at once, because later calls such as close() may overwrite errno before the message is
  // made.
  int saved_errno = errno;
  if (ok) {
    // Non-blocking mode served only the open. It is taken off before writing, so that a full pipe
    // makes the write wait for its reader instead of failing with EAGAIN.
    int flags = fcntl(fd, F_GETFL);
    ok = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && write_all(fd, content.data(), content.size());
    saved_errno = errno;
    // An error from close() counts only when nothing failed before it, so the first cause is the
    // one reported.
    if (close(fd) != 0 && ok) ok = false, saved_errno = errno;
  }
  if (!ok) *error = path + ": " + std::strerror(saved_errno);
  return ok;
}

// A temporary file beside the target, renamed over it once written whole.
bool write_atomically(const std::string& path, const std::string& content, std::string* error) {
  // The process id keeps two processes that write the same target from sharing a temporary file.
  // Staying in the target's directory keeps both names on one file system, which rename() needs.
  std::string temp = path + ".tmp." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = write_all(fd, content.data(), content.size());
  int saved_errno = errno;
  // The data goes to disk before the rename, so that a crash does not leave the target's name on a
  // file whose content was not yet stored. close() runs whatever happened, so the descriptor is
  // released on failure too.
  if (ok && fsync(fd) != 0) ok = false, saved_errno = errno;
  if (close(fd) != 0 && ok) ok = false, saved_errno = errno;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false, saved_errno = errno;
  if (!ok) {
    // The rename is the last step that can fail, so at this point the target still has its old
    // content, and only the temporary file has to go.
    unlink(temp.c_str());
    *error = path + ": " + std::strerror(saved_errno);
  }
  return ok;
}

}  // namespace

bool write_record_file(const std::string& path, const std::string& content, std::string* error) {
  struct stat st {};
  // A failed stat() mostly means a new file. For other causes, such as a missing directory, the
  // atomic write fails at its own open and reports the reason. stat() follows symbolic links, so a
  // link to a device is written in place.
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return write_atomically(path, content, error);
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return write_in_place(path, content, error);
  *error = path + ": " +
           (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file, a character device or a FIFO");
  return false;
}

bool write_json_report(const std::string& path, const nlohmann::json& report, std::string* error) {
  // Answers may hold bytes that are not UTF-8 (a tilde stands for most, but
  // not all): they are replaced rather than refused.
  return write_record_file(path, report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                           error);
}

namespace {

// Differs from value(), which throws when the key holds another type: here null or a number gives
// "" as well. number_of does the same with 0.0.
std::string text_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Text as XML 1.0 can hold it, whatever bytes an answer or a sequence put
// in it: bytes that are not UTF-8 are replaced as the JSON report replaces
// them (U+FFFD), a control character that XML has no place for becomes its
// visible picture (U+2400 + code: ESC is U+241B), and the two noncharacters
// XML refuses become U+FFFD. tinyxml2 escapes < & > and the quotes.
std::string xml_text(const std::string& text) {
  // The trip through JSON text does the repair: dump() replaces the bad bytes and parse() undoes
  // the escaping. The loop below relies on the result being well-formed UTF-8.
  std::string utf8 = nlohmann::json::parse(
                         nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                         .get<std::string>();
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      // U+2400 + c is the bytes E2 90 (80 + c) in UTF-8. As c is below 0x20, the last byte stays
      // within 80 to 9F: ESC, 1B, gives E2 90 9B.
      out += "\xE2\x90";
      out += static_cast<char>(0x80 + c);
    } else if (c == 0xEF && utf8.compare(i + 1, 1, "\xBF") == 0 && i + 2 < utf8.size() &&
               (utf8[i + 2] == '\xBE' || utf8[i + 2] == '\xBF')) {
      // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8. The extra step of 2, with the loop's
      // own, passes all three bytes.
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Seconds as JUnit readers show them: three decimals.
std::string junit_seconds(double seconds) {
  char text[32];
  // A negative time and NaN both fail the test and are written as "0.000".
  std::snprintf(text, sizeof text, "%.3f", seconds >= 0 ? seconds : 0.0);
  return text;
}

// A step's measurements as the properties of its test case, one each: the
// name, the value, the limits, the unit and the verdict.
void add_measurement_properties(tinyxml2::XMLDocument* doc, tinyxml2::XMLElement* test, const nlohmann::json& step) {
  auto it = step.find("measurements");
  // Leaves before the element is made, so a step without measurements gets no empty "properties".
  // Elements from NewElement belong to the document, which frees them.
  if (it == step.end() || !it->is_array() || it->empty()) return;
  tinyxml2::XMLElement* properties = doc->NewElement("properties");
  test->InsertEndChild(properties);
  for (const nlohmann::json& m : *it) {
    tinyxml2::XMLElement* p = doc->NewElement("property");
    properties->InsertEndChild(p);
    p->SetAttribute("name", xml_text(text_of(m, "name")).c_str());
    p->SetAttribute("value", measured_text(number_of(m, "value")).c_str());
    p->SetAttribute("low", measured_text(number_of(m, "low")).c_str());
    p->SetAttribute("high", measured_text(number_of(m, "high")).c_str());
    p->SetAttribute("unit", xml_text(text_of(m, "unit")).c_str());
    p->SetAttribute("outcome", xml_text(text_of(m, "outcome")).c_str());
  }
}

}  // namespace

// Goes through the reports once, one suite each. The counts are set on a suite after its test
// cases, when they are known, and their sums go on the root at the end.
std::string junit_text(const std::vector<nlohmann::json>& reports) {
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration());
  tinyxml2::XMLElement* suites = doc.NewElement("testsuites");
  doc.InsertEndChild(suites);
  auto attribute = [](tinyxml2::XMLElement* e, const char* name, const std::string& value) {
    e->SetAttribute(name, xml_text(value).c_str());
  };
  int all_tests = 0, all_failures = 0, all_errors = 0, all_skipped = 0;
  for (const nlohmann::json& r : reports) {
    tinyxml2::XMLElement* suite = doc.NewElement("testsuite");
    suites->InsertEndChild(suite);
    std::string device = text_of(r, "device");
    // The key is tested first because operator[] on a const JSON object must not be given a
    // missing key.
    std::string imei = r.contains("dut") ? text_of(r["dut"], "imei") : "";
    attribute(suite, "name", device + (imei.empty() ? "" : " " + imei));
    attribute(suite, "hostname", text_of(r, "station"));
    attribute(suite, "timestamp", text_of(r, "start"));
    suite->SetAttribute("time", junit_seconds(number_of(r, "duration_s")).c_str());
    int tests = 0, failures = 0, errors = 0, skipped = 0;
    if (r.contains("steps")) {
      for (const nlohmann::json& step : r["steps"]) {
        // A step that is not checking makes no test case and is not counted. If the run failed in
        // one, the extra test case below tells of it.
        if (!step.value("checking", false)) continue;
        ++tests;
        tinyxml2::XMLElement* test = doc.NewElement("testcase");
        suite->InsertEndChild(test);
        attribute(test, "name", "line " + std::to_string(step.value("line", 0)) + ": " + text_of(step, "source"));
        attribute(test, "classname", device);
        test->SetAttribute("time", junit_seconds(number_of(step, "duration_s")).c_str());
        add_measurement_properties(&doc, test, step);
        std::string outcome = text_of(step, "outcome");
        // An interrupted step is a failure here, while an interrupted run without such a step
        // becomes an error below. A "retried" step matches neither branch, so its test case holds
        // no failure.
        if (outcome == "failed" || outcome == "interrupted") {
          ++failures;
          tinyxml2::XMLElement* failure = doc.NewElement("failure");
          attribute(failure, "message", text_of(step, "message"));
          failure->SetText(xml_text(text_of(step, "answer")).c_str());
          test->InsertEndChild(failure);
        } else if (outcome == "not-run") {
          ++skipped;
          test->InsertEndChild(doc.NewElement("skipped"));
        }
      }
    }
    // A handset that did not pass with no checking step to say so (it could
    // not be opened, its run left no report, it failed or was interrupted in
    // a step that is not a test case): one test case for the run, a failure
    // for a failed run and an error for the others, with the reason.
    std::string outcome = text_of(r, "outcome");
    const nlohmann::json& first = r.contains("first_failed_step") ? r["first_failed_step"] : nlohmann::json();
    std::string why = first.is_object() ? text_of(first, "message") : std::string();
    // With 3 test cases that passed and the outcome "device-lost", tests becomes 4 and errors 1.
    // Had one of the 3 failed, nothing would be added, so that one fault is not counted twice.
    if (outcome != "passed" && failures + errors == 0) {
      ++tests;
      tinyxml2::XMLElement* test = doc.NewElement("testcase");
      suite->InsertEndChild(test);
      int line = first.is_object() ? first.value("line", 0) : 0;
      attribute(test, "name", line > 0 ? "line " + std::to_string(line) + ": " + text_of(first, "source") : "run");
      attribute(test, "classname", device);
      test->SetAttribute("time", junit_seconds(0).c_str());
      bool failed = outcome == "failed";
      (failed ? failures : errors) += 1;
      tinyxml2::XMLElement* fault = doc.NewElement(failed ? "failure" : "error");
      attribute(fault, "message", why.empty() ? outcome : why);
      attribute(fault, "type", outcome);
      test->InsertEndChild(fault);
    }
    if (outcome == "no-device" || outcome == "device-lost") {
      tinyxml2::XMLElement* err = doc.NewElement("system-err");
      err->SetText(xml_text(first.is_object() ? why : "device lost").c_str());
      suite->InsertEndChild(err);
    }
    suite->SetAttribute("tests", tests);
    suite->SetAttribute("failures", failures);
    suite->SetAttribute("errors", errors);
    suite->SetAttribute("skipped", skipped);
    all_tests += tests;
    all_failures += failures;
    all_errors += errors;
    all_skipped += skipped;
  }
  suites->SetAttribute("tests", all_tests);
  suites->SetAttribute("failures", all_failures);
  suites->SetAttribute("errors", all_errors);
  suites->SetAttribute("skipped", all_skipped);
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  // CStr() points into the printer's own buffer; the returned string copies it before the printer
  // is destroyed.
  return printer.CStr();
}

bool write_junit(const std::string& path, const std::vector<nlohmann::json>& reports, std::string* error) {
  return write_record_file(path, junit_text(reports), error);
}
