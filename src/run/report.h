// The records of a run: the JSON report of each handset and the JUnit XML
// of the whole run, each written atomically (a temporary file beside the
// target, renamed over it once written whole).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// False with the reason in *error.
bool write_file_atomically(const std::string& path, const std::string& content, std::string* error);
bool write_json_report(const std::string& path, const nlohmann::json& report, std::string* error);
// One test suite per handset report, one test case per checking step.
std::string junit_text(const std::vector<nlohmann::json>& reports);
bool write_junit(const std::string& path, const std::vector<nlohmann::json>& reports, std::string* error);
