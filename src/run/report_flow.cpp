/*
 * Adds to a report what comes from the structure of its sequence: its name and includes, the place
 * of each step, and the attempts of each group. A group's record starts with an empty list of
 * attempts; attempt_report makes the entries, and group_outcome reads the last one. When another
 * attempt follows, retried_step_reports rewrites the failed steps of the one before. The functions
 * share no state but the JSON passed to them.
 */
#include "report_flow.h"

const char* phase_name(StepPhase phase) {
  switch (phase) {
    case StepPhase::OnRetry: return "on-retry";
    case StepPhase::Cleanup: return "cleanup";
    case StepPhase::Main: break;
  }
  return "main";
}

void sequence_report(nlohmann::json* sequence_record, const Sequence& sequence) {
  nlohmann::json& r = *sequence_record;
  r["name"] = sequence.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(sequence.name);
  // The version follows the name, so both are strings or both null; print_summary relies on this.
  r["version"] = sequence.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(sequence.version);
  r["includes"] = nlohmann::json::array();
  for (const IncludedFile& f : sequence.includes) r["includes"].push_back({{"path", f.path}, {"sha256", f.sha256}});
}

void step_place_report(nlohmann::json* record, const Step& step, const Sequence& sequence, int attempt) {
  nlohmann::json& r = *record;
  if (!step.file.empty()) r["file"] = step.file;
  if (step.phase != StepPhase::Main) r["phase"] = phase_name(step.phase);
  // Tested before the cast, which would turn a negative index into a huge one.
  if (step.group >= 0) {
    r["group"] = sequence.groups[static_cast<std::size_t>(step.group)].name;
    if (attempt > 0) r["attempt"] = attempt;
  }
}

nlohmann::json failed_step_report(const Step& step, const Sequence& sequence, const std::string& why) {
  nlohmann::json f = {{"line", step.line}, {"source", step.source}, {"message", why}};
  step_place_report(&f, step, sequence, 0);
  return f;
}

nlohmann::json new_group_report(const Group& group) {
  nlohmann::json g = {{"name", group.name}, {"line", group.line}, {"retry", group.retry},
                      {"outcome", "not-run"}, {"attempts", nlohmann::json::array()}};
  if (!group.file.empty()) g["file"] = group.file;
  return g;
}

nlohmann::json attempt_report(int attempt, bool passed, bool interrupted, bool lost, const nlohmann::json& failed) {
  // The order decides when several flags are set: an attempt both interrupted and lost is
  // "interrupted".
  const char* outcome = passed ? "passed" : interrupted ? "interrupted" : lost ? "device-lost" : "failed";
  return {{"attempt", attempt}, {"outcome", outcome}, {"failed_step", passed ? nlohmann::json(nullptr) : failed}};
}

std::string group_outcome(const nlohmann::json& group_record) {
  const nlohmann::json& attempts = group_record["attempts"];
  return attempts.empty() ? "not-run" : attempts.back().value("outcome", "failed");
}

void retried_step_reports(nlohmann::json* steps, std::size_t first) {
  for (std::size_t i = first; i < steps->size(); ++i) {
    nlohmann::json& s = (*steps)[i];
    if (s.value("outcome", "") == "failed") s["outcome"] = "retried";
  }
}

int retried_groups(const std::vector<nlohmann::json>& group_records) {
  int retried = 0;
  for (const nlohmann::json& g : group_records) {
    // A group with three attempts counts once.
    if (g["attempts"].size() > 1) ++retried;
  }
  return retried;
}
