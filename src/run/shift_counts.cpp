/*
 * Finds when the current shift began and turns the station's runs since then into one line of
 * text. The constructor fixes the start and the first text; add() counts a run in own_, reads the
 * archive afresh and rebuilds the text. read_archive() returning false is what switches the line
 * to own_.
 */
#include "shift_counts.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "archive_paths.h"
#include "record_util.h"
#include "result_store.h"
#include "sql.h"

namespace {

constexpr int kShiftStarts[] = {6, 14, 22};  // local hours

// The start of the shift in progress at `now`.
time_t shift_start(time_t now) {
  tm local{};
  localtime_r(&now, &local);
  int hour = -1;
  for (int h : kShiftStarts) {
    if (local.tm_hour >= h) hour = h;
  }
  if (hour < 0) {  // before the first: the last one of the day before
    // At 03:10 on the first of a month tm_mday becomes 0, which mktime turns into the last day of
    // the month before, here at 22:00.
    local.tm_mday -= 1;
    hour = kShiftStarts[sizeof kShiftStarts / sizeof kShiftStarts[0] - 1];
  }
  local.tm_hour = hour;
  local.tm_min = local.tm_sec = 0;
  // Lets mktime decide on summer time for the start itself, as the clock may have changed between
  // then and now.
  local.tm_isdst = -1;
  return mktime(&local);
}

}  // namespace

ShiftCounts::ShiftCounts(const ArchiveOptions& archive, std::string fixture)
    : where_(chosen_archive(archive.db, archive.no_db)), fixture_(std::move(fixture)) {
  time_t start = shift_start(time(nullptr));
  since_ = log_time_stamp(static_cast<std::int64_t>(start) * 1000000000LL);
  tm local{};
  localtime_r(&start, &local);
  char shown[8];
  std::snprintf(shown, sizeof shown, "%02d:%02d", local.tm_hour, local.tm_min);
  since_shown_ = shown;
  Counts counts;
  bool archived = read_archive(&counts);
  make_text(archived ? counts : own_, archived);
}

ShiftCounts::~ShiftCounts() = default;

void ShiftCounts::add(const std::string& outcome, int attempt) {
  // Counted even while the archive can be read, so that own_ is complete when a later read fails.
  ++own_.tested;
  if (outcome == "passed") ++own_.passed;
  if (outcome == "failed") ++own_.failed;
  if (attempt == 1) {
    ++own_.first;
    if (outcome == "passed") ++own_.first_passed;
  }
  Counts counts;
  bool archived = read_archive(&counts);
  make_text(archived ? counts : own_, archived);
}

bool ShiftCounts::read_archive(Counts* counts) {
  if (where_.empty()) return false;
  struct stat file {};
  // Only a missing file counts as an empty archive. After another stat error the open is tried,
  // and its failure falls back to own_.
  if (!is_postgresql_uri(where_) && stat(where_.c_str(), &file) != 0 && errno == ENOENT) {
    return true;  // an archive file not made yet: no run in it
  }
  std::string error;
  std::unique_ptr<SqlConnection> db = open_archive_read_only(where_, &error);
  if (!db) return false;
  std::vector<SqlRow> rows;
  // No fixture is '' here (a --fixture is never empty), so that the
  // parameter has one type on both databases.
  SqlParams params = {SqlValue::of(station_name()), SqlValue::of(since_), SqlValue::of(fixture_)};
  const char* sql =
      "SELECT runs.attempt, sessions.outcome FROM sessions JOIN runs ON runs.session_id = sessions.id"
      " WHERE sessions.kind = 'run' AND sessions.station = $1 AND sessions.started_at >= $2"
      " AND sessions.ended_at IS NOT NULL AND COALESCE(runs.fixture, '') = $3";
  if (!db->run(sql, params, &rows)) return false;
  for (const SqlRow& row : rows) {
    if (row.size() < 2) continue;
    std::string outcome = row[1].is_null() ? "" : row[1].text;
    ++counts->tested;
    if (outcome == "passed") ++counts->passed;
    if (outcome == "failed") ++counts->failed;
    if (row[0].integer == 1) {
      ++counts->first;
      if (outcome == "passed") ++counts->first_passed;
    }
  }
  return true;
}

void ShiftCounts::make_text(const Counts& c, bool archived) {
  char yield[16] = "-";
  if (c.first > 0) {
    // Adding half the divisor rounds to the nearest percent: 2 of 3 gives (200 + 1) / 3 = 67.
    // Without a first attempt the "-" stays, and nothing is divided by zero.
    std::snprintf(yield, sizeof yield, "%ld%%", (c.first_passed * 100 + c.first / 2) / c.first);
  }
  text_ = (archived ? "shift since " : "no archive, since ") + since_shown_ + ": tested " + std::to_string(c.tested) +
          "  passed " + std::to_string(c.passed) + "  failed " + std::to_string(c.failed) + "  first-pass yield " +
          yield;
}
