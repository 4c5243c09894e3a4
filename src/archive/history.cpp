/*
 * Answers questions from the archive: which handsets it has seen, what one handset's sessions
 * held, and which archived file to write back to disk. The one-handset listing and the restore
 * start from the same search, which turns an IMEI or serial number into a list of sightings,
 * newest session first, and counts the simulated ones it leaves out. The listings build their text
 * and JSON side by side in one pass and hand back the form asked for. The count of spooled records
 * is added last, to a finished report.
 */
#include "history.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "console.h"
#include "events.h"
#include "identity.h"
#include "schema.h"

namespace {

using nlohmann::json;

// True when the IMEI as shown ("351234-56-789012-34-5") is the one `digits`
// names (imei_digits_of): its first 14 digits (TAC, FAC, SNR), the 15 of
// the IMEI with its check digit, the 16 of the IMEI entry (with the SVN), or
// all 17 as the display, the reports and the file names show them.
bool imei_matches(const std::string& shown, const std::string& digits) {
  // Only an IMEI shown with all 17 digits can match. For the one above, 14 digits mean
  // 35123456789012 and 16 mean 3512345678901234, both plain prefixes. The 15-digit form is no
  // prefix, as the software version stands before the check digit, so imei_15 supplies it. Any
  // other length has to equal the 17 digits.
  std::string d = imei_shown_digits(shown);
  if (d.size() != 17) return false;
  switch (digits.size()) {
    case 14: return d.compare(0, 14, digits) == 0;
    case 15: return imei_15(d) == digits;
    case 16: return d.compare(0, 16, digits) == 0;
    default: return d == digits;
  }
}

// Writes `bytes` to `path` (made or emptied first); false with the system's
// reason.
bool write_whole_file(const std::string& path, const std::string& bytes, std::string* why) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  // Buffered bytes may reach the system only at the flush, and some errors show only at the close,
  // so the file counts as whole when all three steps succeed. errno is kept before fclose can
  // change it, and a close error is taken only when nothing failed earlier. A failed write leaves
  // the partly written file in place.
  bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
  int error = errno;
  if (std::fclose(file) != 0 && whole) {
    whole = false;
    error = errno;
  }
  if (!whole) *why = std::strerror(error != 0 ? error : EIO);
  return whole;
}

// SQL NULL becomes an empty string here, so a Sighting cannot tell the two apart; the JSON listing
// turns empty values such as an open session's end back into null.
std::string text(const SqlValue& v) { return v.is_null() ? std::string() : v.text; }

// Archive texts (paths, station and operator names, serial numbers) came
// from outside once; the listing shows them escaped for the terminal.
std::string shown(const std::string& t) { return con_shown(t); }

// The JSON forms keep archive texts as they are, with any byte that is not
// UTF-8 replaced rather than refused.
std::string json_text(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n"; }

json text_or_null(const SqlValue& v) { return v.is_null() ? json(nullptr) : json(v.text); }

struct Sighting {  // one handset in one session
  std::string session, kind, station, device, op, version, started, ended, outcome, imei, serial;
  std::int64_t handset = 0;
  bool simulated = false;
  std::string frames_pruned;  // when the session's frames were pruned, or ""
};

// Archives before version 4 have no simulated sessions.
bool marks_simulated(SqlConnection& db) { return schema_version(db) >= 4; }

// The handset rows `handset` names, newest session first; those of a
// simulated handset only `with_simulated` (else counted in *hidden).
bool sightings(SqlConnection& db, const std::string& handset, bool with_simulated, std::vector<Sighting>* out,
               std::int64_t* hidden, std::string* error) {
  const std::string digits = imei_digits_of(handset);
  bool by_imei = !digits.empty();
  std::vector<SqlRow> rows;
  // The column list depends on the schema version but keeps its 14 positions: an older archive
  // gets a constant 0 or NULL where a column is lacking, so the loop below can read each row
  // alike.
  std::string sql = std::string("SELECT s.id, s.kind, s.station, s.device, s.operator, s.ft_version, s.started_at,") +
                    " s.ended_at, s.outcome, h.handset, h.imei, h.serial, " +
                    (marks_simulated(db) ? "s.simulated" : "0") +
                    // An archive from before the retention (version 6) has no prune to tell of.
                    (schema_version(db) >= 6 ? ", NULLIF(s.frames_pruned_at, '')" : ", NULL") +
                    " FROM handsets h JOIN sessions s ON s.id = h.session_id WHERE ";
  // The first 14 digits find the handset whichever IMEI form was given; the rest of a longer one
  // is checked row by row with imei_matches. An argument that yields no IMEI digits is compared
  // with the serial number as typed.
  sql += by_imei ? "h.imei_key = $1" : "h.serial = $1";
  sql += " ORDER BY s.started_at DESC, h.handset DESC";
  if (!db.run(sql, {SqlValue::of(by_imei ? digits.substr(0, 14) : handset)}, &rows)) {
    *error = db.error();
    return false;
  }
  for (const SqlRow& r : rows) {
    // The values fill Sighting by position, and the handset number, column 9, comes after the IMEI
    // and serial there, so the SELECT, this list and the struct have to change together.
    Sighting s{text(r[0]), text(r[1]), text(r[2]), text(r[3]),  text(r[4]),   text(r[5]),
               text(r[6]), text(r[7]), text(r[8]), text(r[10]), text(r[11]), r[9].integer,
               r[12].integer != 0, text(r[13])};
    if (by_imei && !imei_matches(s.imei, digits)) continue;
    // The IMEI test comes first, so hidden counts only simulated rows of the handset asked for.
    if (s.simulated && !with_simulated) {
      ++*hidden;
      continue;
    }
    out->push_back(std::move(s));
  }
  return true;
}

const char kFilesSql[] =
    "SELECT direction, kind, path, size, sha256, at FROM files WHERE session_id = $1 AND handset = $2 ORDER BY seq";
const char kLooseFilesSql[] =
    "SELECT direction, kind, path, size, sha256, at FROM files WHERE session_id = $1 AND handset IS NULL ORDER BY seq";
// A measurement with no handset is listed under each handset of its session. The brackets keep the
// OR inside the session test; without them such rows of every session would match.
const char kMeasurementsSql[] =
    "SELECT name, value, low, high, unit, outcome FROM measurements WHERE session_id = $1 AND (handset = $2 OR "
    "handset IS NULL) ORDER BY seq";

// Takes integer and real values alike; %g keeps six significant digits, so 1234567 prints as
// 1.23457e+06. The JSON form does not pass through here.
std::string number(const SqlValue& v) {
  if (v.is_null()) return "-";
  char t[40];
  std::snprintf(t, sizeof t, "%g", v.type == SqlValue::Real ? v.real : static_cast<double>(v.integer));
  return t;
}

json file_json(const SqlRow& f) {
  return {{"direction", f[0].text}, {"kind", f[1].text}, {"path", f[2].text},
          {"size", f[3].integer},   {"sha256", f[4].text}, {"at", f[5].text}};
}

std::string file_line(const SqlRow& f) {
  return "  " + shown(f[0].text) + " " + shown(f[1].text) + " \"" + shown(f[2].text) + "\" " +
         std::to_string(f[3].integer) + " bytes sha256 " + shown(f[4].text) + " at " + shown(f[5].text) + "\n";
}

// An empty end or outcome shows as "?" or "unfinished". The pruning time is cut to its first 10
// characters here, while the JSON keeps it whole.
std::string session_line(const Sighting& s) {
  return shown(s.kind) + " " + shown(s.started) + " .. " + (s.ended.empty() ? "?" : shown(s.ended)) + "  station " +
         shown(s.station) + "  device " + shown(s.device) + "  operator " + shown(s.op) + "  ft " + shown(s.version) +
         (s.simulated ? "  simulated" : "") + "  outcome " + (s.outcome.empty() ? "unfinished" : shown(s.outcome)) +
         "\n" + (s.frames_pruned.empty() ? "" : "  frames pruned on " + shown(s.frames_pruned.substr(0, 10)) + "\n");
}

// What --history leaves out unless asked.
std::string hidden_line(std::int64_t hidden) {
  return "Not shown: " + std::to_string(hidden) + " session" + (hidden == 1 ? "" : "s") +
         " of a simulated handset (--simulated shows them).\n";
}

bool one_handset(SqlConnection& db, const std::string& handset, bool as_json, bool with_simulated, std::string* out,
                 std::string* error) {
  std::vector<Sighting> seen;
  std::int64_t hidden = 0;
  if (!sightings(db, handset, with_simulated, &seen, &hidden, error)) return false;
  // With nothing to show the call fails, even when simulated sessions were found and left out; the
  // message then names the option that shows them.
  if (seen.empty()) {
    *error = "no handset " + shown(handset) + " in the archive";
    if (hidden > 0) *error += " but of a simulated one (--simulated shows it)";
    return false;
  }
  json sessions = json::array();
  std::string body;
  for (const Sighting& s : seen) {
    std::vector<SqlRow> files, measurements;
    if (!db.run(kFilesSql, {SqlValue::of(s.session), SqlValue::of(s.handset)}, &files) ||
        !db.run(kMeasurementsSql, {SqlValue::of(s.session), SqlValue::of(s.handset)}, &measurements)) {
      *error = db.error();
      return false;
    }
    json jfiles = json::array();
    json jmeasurements = json::array();
    body += session_line(s);
    for (const SqlRow& f : files) {
      jfiles.push_back(file_json(f));
      body += file_line(f);
    }
    for (const SqlRow& m : measurements) {
      jmeasurements.push_back({{"name", m[0].text},
                               {"value", m[1].is_null() ? json(nullptr) : json(m[1].real)},
                               {"low", m[2].is_null() ? json(nullptr) : json(m[2].real)},
                               {"high", m[3].is_null() ? json(nullptr) : json(m[3].real)},
                               {"unit", text_or_null(m[4])},
                               {"outcome", m[5].text}});
      body += "  measured " + shown(m[0].text) + " " + number(m[1]) + " " + shown(text(m[4])) + " (" + number(m[2]) +
              " .. " + number(m[3]) + ") " + shown(m[5].text) + "\n";
    }
    sessions.push_back({{"session", s.session},
                        {"kind", s.kind},
                        {"station", s.station},
                        {"device", s.device},
                        {"operator", s.op},
                        {"ft_version", s.version},
                        {"started_at", s.started},
                        {"ended_at", s.ended.empty() ? json(nullptr) : json(s.ended)},
                        {"outcome", s.outcome.empty() ? json(nullptr) : json(s.outcome)},
                        {"imei", s.imei.empty() ? json(nullptr) : json(s.imei)},
                        {"serial", s.serial.empty() ? json(nullptr) : json(s.serial)},
                        {"simulated", s.simulated},
                        {"frames_pruned_at", s.frames_pruned.empty() ? json(nullptr) : json(s.frames_pruned)},
                        {"files", jfiles},
                        {"measurements", jmeasurements}});
  }
  // seen is not empty here and is sorted newest first, so the heading carries the IMEI and serial
  // number of the latest session.
  const Sighting& newest = seen.front();
  if (as_json) {
    json j{{"handset", handset}, {"sessions", sessions}};
    if (hidden > 0) j["simulated_sessions_not_shown"] = hidden;
    *out = json_text(j);
  } else {
    *out = "Handset" + (newest.imei.empty() ? "" : " IMEI " + shown(newest.imei)) +
           (newest.serial.empty() ? "" : " serial " + shown(newest.serial)) + "\n" + body +
           (hidden > 0 ? hidden_line(hidden) : "");
  }
  return true;
}

// Lists the handsets with one query, then the sessions that have files tied to no handset, with a
// further query each for those files. When simulated sessions are left out, another query counts
// them, including any that have no handset row.
bool all_handsets(SqlConnection& db, bool as_json, bool with_simulated, std::string* out, std::string* error) {
  std::vector<SqlRow> handsets, loose, hidden;
  const bool filter = !with_simulated && marks_simulated(db);
  const std::string real = filter ? " AND s.simulated = 0" : "";
  // Rows with an IMEI key form one group per key; the rest group by serial number, and the prefix
  // keeps a serial made of digits from meeting an IMEI key. MAX picks a value that is not NULL
  // when the group has one, so a serial read in one session only still shows. Counting distinct
  // sessions keeps one with several rows of the handset from counting twice, and the CASE gives
  // NULL, which COUNT passes over, for kinds other than run. WHERE 1 = 1 lets the filter follow
  // with AND or be left out.
  if (!db.run("SELECT MAX(h.imei), MAX(h.serial), COUNT(DISTINCT h.session_id), MAX(s.started_at),"
              " COUNT(DISTINCT CASE WHEN s.kind = 'run' THEN h.session_id END)"
              " FROM handsets h JOIN sessions s ON s.id = h.session_id WHERE 1 = 1" + real +
              " GROUP BY COALESCE(h.imei_key, 'serial ' || h.serial) ORDER BY MAX(s.started_at) DESC",
              {}, &handsets) ||
      !db.run("SELECT s.id, s.kind, s.station, s.device, s.operator, s.started_at FROM sessions s"
              " WHERE EXISTS (SELECT 1 FROM files f WHERE f.session_id = s.id AND f.handset IS NULL)" + real +
              " ORDER BY s.started_at DESC",
              {}, &loose) ||
      (filter && !db.run("SELECT COUNT(*) FROM sessions WHERE simulated <> 0", {}, &hidden))) {
    *error = db.error();
    return false;
  }
  const std::int64_t not_shown = hidden.empty() || hidden[0].empty() ? 0 : hidden[0][0].integer;
  json jhandsets = json::array();
  json jloose = json::array();
  std::string body = "Handsets (newest first):\n";
  for (const SqlRow& h : handsets) {
    jhandsets.push_back({{"imei", text_or_null(h[0])},
                         {"serial", text_or_null(h[1])},
                         {"sessions", h[2].integer},
                         {"runs", h[4].integer},
                         {"last_seen", h[3].text}});
    // The sessions count the unattended runs too, told apart when there are any.
    body += "  " + (h[0].is_null() ? std::string("IMEI unknown") : "IMEI " + shown(h[0].text)) + "  serial " +
            (h[1].is_null() ? std::string("unknown") : shown(h[1].text)) + "  sessions " +
            std::to_string(h[2].integer) +
            (h[4].integer > 0 ? " (runs " + std::to_string(h[4].integer) + ")" : std::string()) + "  last seen " +
            shown(h[3].text) + "\n";
  }
  if (handsets.empty()) body += "  none\n";
  if (!loose.empty()) body += "Unidentified (files of sessions that never read an IMEI or serial number):\n";
  for (const SqlRow& s : loose) {
    std::vector<SqlRow> files;
    if (!db.run(kLooseFilesSql, {s[0]}, &files)) {
      *error = db.error();
      return false;
    }
    json jfiles = json::array();
    body += "  " + shown(s[1].text) + " " + shown(s[5].text) + "  station " + shown(s[2].text) + "  device " +
            shown(s[3].text) + "  operator " + shown(s[4].text) + "\n";
    for (const SqlRow& f : files) {
      jfiles.push_back(file_json(f));
      body += "  " + file_line(f);
    }
    jloose.push_back({{"session", s[0].text},
                      {"kind", s[1].text},
                      {"station", s[2].text},
                      {"device", s[3].text},
                      {"operator", s[4].text},
                      {"started_at", s[5].text},
                      {"files", jfiles}});
  }
  if (as_json) {
    json j{{"handsets", jhandsets}, {"unidentified", jloose}};
    if (not_shown > 0) j["simulated_sessions_not_shown"] = not_shown;
    *out = json_text(j);
  } else {
    *out = body + (not_shown > 0 ? hidden_line(not_shown) : "");
  }
  return true;
}

}  // namespace

bool history_report(SqlConnection& db, const std::string& handset, bool json_form, std::string* out,
                    std::string* error, std::int64_t spooled, const std::string& spool_path, bool with_simulated) {
  bool done = handset.empty() ? all_handsets(db, json_form, with_simulated, out, error)
                              : one_handset(db, handset, json_form, with_simulated, out, error);
  if (!done || spooled <= 0) return done;
  if (json_form) {
    // The finished JSON is parsed again to add one field, which keeps both listings free of the
    // spool; json_text then gives it the same layout as before.
    json j = json::parse(*out);
    j["spooled_records"] = spooled;
    *out = json_text(j);
  } else {
    *out += "Not shown: " + std::to_string(spooled) + " record" + (spooled == 1 ? "" : "s") +
            " of this station still in its spool (" + shown(spool_path) +
            "), not yet forwarded to the server; the next ft that reaches the server forwards them.\n";
  }
  return true;
}

bool is_file_kind(const std::string& kind) {
  for (const char* k : {file_kind::kCalibration, file_kind::kBattery, file_kind::kMmiSmall, file_kind::kMmiLarge,
                        file_kind::kMmiDownloadable}) {
    if (kind == k) return true;
  }
  return false;
}

bool restore_file(SqlConnection& db, const std::string& kind, const std::string& handset, const std::string& path,
                  std::string* message, bool with_simulated) {
  std::vector<Sighting> seen;
  std::int64_t hidden = 0;
  if (!sightings(db, handset, with_simulated, &seen, &hidden, message)) return false;
  // The newest file of the kind among the handset's sessions that the
  // handset held: saved from it, or loaded into it and taken (a load it
  // refused, never confirmed, or took in part, and a file only read, are
  // not what it holds). A partial update taken after it is told.
  std::string best_at, update_at, update_path;
  SqlRow best;
  // The order of session starts need not be the order of file times, so every sighting is looked
  // at and the files' own times are compared as text.
  for (const Sighting& s : seen) {
    std::vector<SqlRow> rows;
    if (!db.run("SELECT at, seq, path, content, direction FROM files WHERE session_id = $1 AND handset = $2"
                " AND kind = $3 AND direction IN ('saved', 'loaded', 'updated') ORDER BY at DESC, seq DESC",
                {SqlValue::of(s.session), SqlValue::of(s.handset), SqlValue::of(kind)}, &rows)) {
      *message = db.error();
      return false;
    }
    for (const SqlRow& row : rows) {
      // Rows come newest first. If a session saved a file at 10:00 and took a partial update at
      // 11:00, the update is met first and sets update_at; the loop goes on to the saved file,
      // which sets best_at, and stops there.
      if (row[4].text == "updated") {
        if (row[0].text > update_at) {
          update_at = row[0].text;
          update_path = row[2].text;
        }
        continue;
      }
      if (row[0].text > best_at) {
        best_at = row[0].text;
        best = row;
      }
      break;  // the session's newest held file
    }
  }
  if (best.empty()) {
    *message = "no " + kind + " file of handset " + shown(handset) + " in the archive";
    if (hidden > 0) *message += " but in records of a simulated handset (--simulated takes them)";
    return false;
  }
  std::string why;
  // The target is opened only now, so a search that finds nothing leaves a file already at that
  // path as it was.
  if (!write_whole_file(path, best[3].text, &why)) {
    *message = "cannot write " + shown(path) + ": " + why;
    return false;
  }
  *message = "Restored " + kind + " file \"" + shown(best[2].text) + "\" of " + shown(best_at) + " to " + shown(path) + " (" +
             std::to_string(best[3].text.size()) + " bytes)";
  // Only an update later than the restored file is told; with none seen, update_at is empty and
  // sorts before any time.
  if (update_at > best_at) {
    *message += "\nNote: a partial update from \"" + shown(update_path) + "\" at " + shown(update_at) +
                " came after it: the handset also holds the items it sent";
  }
  return true;
}
