#include "report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tinyxml2.h>

#include "bytes.h"

bool write_file_atomically(const std::string& path, const std::string& content, std::string* error) {
  std::string temp = path + ".tmp." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = temp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = write_all(fd, content.data(), content.size());
  int saved_errno = errno;
  if (ok && fsync(fd) != 0) ok = false, saved_errno = errno;
  if (close(fd) != 0 && ok) ok = false, saved_errno = errno;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false, saved_errno = errno;
  if (!ok) {
    unlink(temp.c_str());
    *error = path + ": " + std::strerror(saved_errno);
  }
  return ok;
}

bool write_json_report(const std::string& path, const nlohmann::json& report, std::string* error) {
  // Answers may hold bytes that are not UTF-8 (a tilde stands for most, but
  // not all): they are replaced rather than refused.
  return write_file_atomically(path, report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                               error);
}

namespace {

std::string text_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

std::string junit_text(const std::vector<nlohmann::json>& reports) {
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration());
  tinyxml2::XMLElement* suites = doc.NewElement("testsuites");
  doc.InsertEndChild(suites);
  int all_tests = 0, all_failures = 0;
  for (const nlohmann::json& r : reports) {
    tinyxml2::XMLElement* suite = doc.NewElement("testsuite");
    suites->InsertEndChild(suite);
    std::string device = text_of(r, "device");
    std::string imei = r.contains("dut") ? text_of(r["dut"], "imei") : "";
    suite->SetAttribute("name", (device + (imei.empty() ? "" : " " + imei)).c_str());
    suite->SetAttribute("hostname", text_of(r, "station").c_str());
    suite->SetAttribute("timestamp", text_of(r, "start").c_str());
    suite->SetAttribute("time", number_of(r, "duration_s"));
    int tests = 0, failures = 0, skipped = 0;
    if (r.contains("steps")) {
      for (const nlohmann::json& step : r["steps"]) {
        if (!step.value("checking", false)) continue;
        ++tests;
        tinyxml2::XMLElement* test = doc.NewElement("testcase");
        suite->InsertEndChild(test);
        std::string name = "line " + std::to_string(step.value("line", 0)) + ": " + text_of(step, "source");
        test->SetAttribute("name", name.c_str());
        test->SetAttribute("classname", device.c_str());
        test->SetAttribute("time", number_of(step, "duration_s"));
        std::string outcome = text_of(step, "outcome");
        if (outcome == "failed" || outcome == "interrupted") {
          ++failures;
          tinyxml2::XMLElement* failure = doc.NewElement("failure");
          failure->SetAttribute("message", text_of(step, "message").c_str());
          failure->SetText(text_of(step, "answer").c_str());
          test->InsertEndChild(failure);
        } else if (outcome == "not-run") {
          ++skipped;
          test->InsertEndChild(doc.NewElement("skipped"));
        }
      }
    }
    if (r.value("outcome", "") == "no-device" || r.value("outcome", "") == "device-lost") {
      tinyxml2::XMLElement* err = doc.NewElement("system-err");
      const nlohmann::json& first = r["first_failed_step"];
      err->SetText(first.is_object() ? text_of(first, "message").c_str() : "device lost");
      suite->InsertEndChild(err);
    }
    suite->SetAttribute("tests", tests);
    suite->SetAttribute("failures", failures);
    suite->SetAttribute("errors", 0);
    suite->SetAttribute("skipped", skipped);
    all_tests += tests;
    all_failures += failures;
  }
  suites->SetAttribute("tests", all_tests);
  suites->SetAttribute("failures", all_failures);
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return printer.CStr();
}

bool write_junit(const std::string& path, const std::vector<nlohmann::json>& reports, std::string* error) {
  return write_file_atomically(path, junit_text(reports), error);
}
