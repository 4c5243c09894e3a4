// The fields a run's report gains from the shape of its sequence: the
// sequence's name, version and included files, where each step stands
// (an included file, a group's attempt, on-retry or cleanup), each group's
// attempts, and the cleanup's outcome. A flat sequence's report holds none
// of them but the name and version (null) and the includes (empty), so the
// records of the sequences before groups are as they were.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sequence.h"

// "main", "on-retry" or "cleanup".
const char* phase_name(StepPhase phase);
// name, version (null without a sequence line) and includes [{path, sha256}]
// added to the report's "sequence" object.
void sequence_report(nlohmann::json* sequence_record, const Sequence& sequence);
// "file" for a step of an included file, "phase" ("on-retry", "cleanup") for
// a step that is not a main step, "group" and "attempt" for a step in a
// group (`attempt` 0 for one that did not run).
void step_place_report(nlohmann::json* record, const Step& step, const Sequence& sequence, int attempt);
// A failed step as first_failed_step names it: line, source, message, and
// file, phase and group where the step has them.
nlohmann::json failed_step_report(const Step& step, const Sequence& sequence, const std::string& why);
// A group's record before its first attempt: name, line, (file), retry, attempts [].
nlohmann::json new_group_report(const Group& group);
// One attempt: attempt, outcome ("passed", "failed", "interrupted",
// "device-lost") and the failed step (null when it passed).
nlohmann::json attempt_report(int attempt, bool passed, bool interrupted, bool lost, const nlohmann::json& failed);
// The group's outcome from its attempts: that of its last.
std::string group_outcome(const nlohmann::json& group_record);
// The steps of an attempt that another follows, from index `first` of
// `steps`: a failed one becomes "retried" (it failed; its group ran again).
void retried_step_reports(nlohmann::json* steps, std::size_t first);
// The groups that ran more than one attempt.
int retried_groups(const std::vector<nlohmann::json>& group_records);
