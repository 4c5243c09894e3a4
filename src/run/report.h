// The records of a run: the JSON report of each handset, built here as the
// run goes, the JUnit XML of the whole run and the summary table of a
// many-handset run. Files are written atomically (a temporary file beside
// the target, renamed over it once written whole), devices and FIFOs in place.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "limits_file.h"
#include "sequence.h"

struct Measurement;

// A step that checks what the handset did, and so can fail on its own: a
// test case of the JUnit file.
bool is_checking(StepKind kind);
// "OK" for 0, else the catalogue's text of an answer's error code.
std::string error_name(int error);
// A measured value as {NAME} and the JUnit file give it: whole numbers
// without a fraction, others to ten significant digits.
std::string measured_text(double value);
// The name of command `code`: the first line of the catalogue's description
// (that of power off goes on with a note for the operator); "unknown
// command" outside the catalogue.
std::string command_name(int code);
// The decoded text of answer blocks as the screen showed them: each block
// without the line that opens it (DOWNLINK_HEADER) and the blank line that
// closes it.
std::string decoded_answer(const std::string& screen);

// A handset's report before its first step: ft, the station, the device,
// the sequence; no handset known yet.
nlohmann::json new_run_report(const std::string& sequence_path, const std::string& sequence_sha256,
                              const std::string& device);
// A step's record as it begins.
// The handset under test: `imei` as the display shows its digits (17: TAC
// FAC SNR SVN CD), beside it the standard forms, the IMEI of 15 digits with
// its check digit (imei15) and the software version number (svn); all ""
// before the handset is identified.
nlohmann::json dut_report(const std::string& imei, const std::string& serial);
nlohmann::json new_step_report(const Step& step);
// What the handset was sent and answered during a step.
struct StepAnswer {
  int sent = -1;     // the command of the last frame sent, -1 for none
  int command = -1;  // the command of the last answer, -1 for none
  int error = -1;    // its error code, -1 for no answer
  std::string text;  // the blocks of the answers, as the screen showed them
};
// Ends a step's record: its command (code, name and the description the
// screen shows) and answer (for a step that checks an answer: "answer" the
// decoded text, "screen" the blocks as shown), its time, outcome ("ok",
// "failed", "interrupted") and, when it did not pass, why.
void end_step_report(nlohmann::json* record, const Step& step, const StepAnswer& answer, double seconds,
                     const std::string& outcome, const std::string& why);
// The record of a step that was not run.
nlohmann::json not_run_step_report(const Step& step);
// A measurement as it was judged. The limits applied are its low, high and
// unit; `from` says where they came from: "file" (the limits file, which
// adds the marginal band when it has one) or "sequence" (the line's, where
// the file has others too); "" (the line's, the file having none) adds
// nothing, so that a sequence without a limits file is reported as before.
nlohmann::json measurement_report(const Measurement& m, const Limit& limit, const std::string& from);
// The limits file of a run (path, sha256, version, and the variant: `variant`
// when --variant named it, else null until identify chooses it); null for a
// run without one.
nlohmann::json limits_report(const LimitsFile* limits, const std::string& variant);
// Path, size and SHA-256 of a file as it is now; false when it cannot be read.
bool file_report(const std::string& path, nlohmann::json* facts);

// The report of a handset whose run left none (it was never started, or its
// child died): `outcome` ("no-report", "interrupted") and the reason.
nlohmann::json missing_report(const std::string& device, const std::string& outcome, const std::string& why);
// The summary table of a many-handset run, one row per report, and the
// marginal measurements' line under it.
void print_summary(const std::vector<nlohmann::json>& reports);
// "Marginal: 3 measurements on 2 of 4 handsets: tx_power 2, rssi 1" (no
// "on ..." for one handset's reports); "" when none was marginal.
std::string marginal_text(const std::vector<nlohmann::json>& reports);
// The archive's word for a run's outcome ("device-lost" -> "device lost",
// as a session that loses its device ends).
std::string archived_outcome(std::string outcome);

// Writes a record of the run; false with the path and the reason in *error.
// A regular file (or a new one) is written atomically; a character device
// or a FIFO is written in place (never replaced by a file); anything else
// (a directory, a block device, a socket) is refused.
bool write_record_file(const std::string& path, const std::string& content, std::string* error);
bool write_json_report(const std::string& path, const nlohmann::json& report, std::string* error);
// One test suite per handset report, one test case per checking step (its
// measurements as its properties: name, value, low, high, unit, outcome); a
// handset that did not pass without a failed test case has one test case
// more, a failure or an error with the reason. Any bytes are made XML.
std::string junit_text(const std::vector<nlohmann::json>& reports);
bool write_junit(const std::string& path, const std::vector<nlohmann::json>& reports, std::string* error);
