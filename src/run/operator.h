// The operator of a run: who answers its prompt and scan steps.
//
// How it works: a run on a terminal asks there (console_operator.h): the
// question and a key, or a line typed or scanned (a barcode scanner types
// its line and Enter). With --answers FILE the answers are read from FILE
// one line at a time, in order, as the steps ask: a prompt takes "pass" or
// "fail", a scan the line itself (each try of a scan takes a line). FILE may
// be a pipe that a supervisor writes as its operator answers (the station):
// the wait for its next line ends at an interrupt. Without either, a run
// never waits for a person who is not there: the step fails at once, saying
// why.
#pragma once

#include <memory>
#include <string>

class RunStatus;

class RunOperator {
 public:
  enum class Reply {
    Pass,         // a prompt: Enter, or "pass"
    Fail,         // a prompt: Esc or n, or "fail"
    Line,         // a scan: the line
    Cancelled,    // a scan: Esc on the terminal
    Absent,       // no operator, or no answer left: *why says so
    Interrupted,  // the run was asked to end while it waited
  };
  virtual ~RunOperator() = default;
  virtual Reply prompt(const std::string& text, std::string* why) = 0;
  // `attempt` from 1 to kScanTries; `retry_note` says why the line before
  // was not taken ("" for the first).
  virtual Reply scan(const std::string& name, const std::string& pattern, int attempt, const std::string& retry_note,
                     std::string* line, std::string* why) = 0;
};

// The run's operator: the answers file when `answers_path` is given (false
// with the reason when it cannot be opened), else the terminal when standard
// input and output are terminals, else none. `status`, when there is one,
// is told each question before it is asked.
bool make_run_operator(const std::string& answers_path, RunStatus* status, std::unique_ptr<RunOperator>* made,
                       std::string* error);
