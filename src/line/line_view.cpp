/*
 * Answers one HTTP request of the line view: serve_line_view turns the query into a filter, picks
 * a view by the path, and the view reads the archive over the connection it is given and builds
 * HTML, JSON or CSV from the rows. The line and measurement views first have period_read choose
 * between the raw rows and the roll-ups, and both ways fill the same structures, so the rendering
 * after them hardly differs. Nothing is kept between requests. A failed read ends the view at once
 * with an error answer, so a page is not shown with part of its figures.
 */
#include "line_view.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_map>

#include "line_charts.h"
#include "line_stats.h"
#include "web_text.h"

namespace {

using nlohmann::json;

// A NULL and an empty string both come out as the empty string. Where the difference matters, as
// for a run without an end or an outcome in the JSON, callers test is_null or use opt_text.
std::string text(const SqlValue& v) { return v.is_null() ? std::string() : v.text; }

// The value as a finite number, or nothing. An integer is accepted because a database may store or
// return a whole value such as 5 as one. NaN and the infinities are turned away, since JSON cannot
// write them. Text is not parsed here; sums that may arrive as text go through count_of.
std::optional<double> real(const SqlValue& v) {
  if (v.type == SqlValue::Real && std::isfinite(v.real)) return v.real;
  if (v.type == SqlValue::Integer) return static_cast<double>(v.integer);
  return std::nullopt;
}

json opt(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }
json opt_text(const SqlValue& v) { return v.is_null() ? json(nullptr) : json(v.text); }

// Bytes in the archive's text that are not valid UTF-8 are written as the replacement character.
// With the library's default handler dump() would throw on them, and one odd byte in a name would
// cost the whole answer.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

WebResponse json_response(const json& j) {
  WebResponse r;
  r.type = "application/json";
  r.body = dump(j) + "\n";
  return r;
}

// The HTML form is written out here instead of through page(), because page() needs a filter and a
// failure can be that the filter itself could not be read. The message may repeat what the request
// asked for, such as the words of a search, so it is escaped.
WebResponse failure(int status, const std::string& message, bool as_json) {
  WebResponse r;
  r.status = status;
  if (as_json) {
    r.type = "application/json";
    r.body = dump(json{{"error", message}}) + "\n";
  } else {
    r.body = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>ft-line</title>"
             "<link rel=\"stylesheet\" href=\"/static/line.css\"></head><body><main><h1>" +
             std::to_string(status) + "</h1><p class=\"error\">" + html_text(message) +
             "</p><p><a href=\"/\">The line</a></p></main></body></html>\n";
  }
  return r;
}

// Call this straight after the read that failed, before the connection is used again: the message
// is taken from the connection, not from the failed call.
WebResponse db_failure(SqlConnection& db, bool as_json) {
  return failure(500, "the archive could not be read: " + db.error(), as_json);
}

// The runs of a filter, oldest first, with what the pages show of each.
struct RunRow {
  // An empty string stands for NULL in these fields. An empty `ended` means the run is still going
  // on, and an empty `failed_text` means there is no failed step to show; the pages test that text
  // and not `failed_number`.
  std::string session, station, started, ended, outcome, sequence, imei, serial, imei_key, failed_text;
  std::int64_t failed_number = 0, steps = 0, attempt = 1;
  bool simulated = false;
  bool running() const { return ended.empty(); }
  bool passed() const { return outcome == "passed"; }
  std::string handset() const {
    if (!imei.empty()) return imei;
    if (!serial.empty()) return serial;
    return "";
  }
  // The handset as yields count it: its IMEI, else its serial number, else
  // the run itself (a handset never identified is one of its own).
  std::string handset_key() const {
    if (!imei_key.empty()) return "imei " + imei_key;
    if (!serial.empty()) return "serial " + serial;
    return "session " + session;
  }
};

// run_row reads these columns by position, so a change to the list must be made there too. The
// joins are LEFT joins to keep a session that has no run, no handset or no failed step. Where the
// session has no run, or its run names no handset, handset 1 is the one joined.
const char kRunColumns[] =
    "SELECT s.id, s.station, s.started_at, s.ended_at, s.outcome, COALESCE(r.sequence_name, r.sequence_path),"
    " h.imei, h.serial, h.imei_key, f.number, f.text, r.steps, r.attempt, s.simulated"
    " FROM sessions s LEFT JOIN runs r ON r.session_id = s.id"
    " LEFT JOIN handsets h ON h.session_id = s.id AND h.handset = COALESCE(r.handset, 1)"
    " LEFT JOIN steps f ON f.session_id = s.id AND f.seq = r.first_failed";

RunRow run_row(const SqlRow& r) {
  RunRow row;
  row.session = text(r[0]);
  row.station = text(r[1]);
  row.started = text(r[2]);
  row.ended = text(r[3]);
  row.outcome = text(r[4]);
  row.sequence = text(r[5]);
  row.imei = text(r[6]);
  row.serial = text(r[7]);
  row.imei_key = text(r[8]);
  row.failed_number = r[9].integer;
  row.failed_text = text(r[10]);
  row.steps = r[11].integer;
  // A session without a row in runs has no attempt number and counts as a first attempt.
  row.attempt = r[12].is_null() ? 1 : r[12].integer;
  row.simulated = r[13].integer != 0;
  return row;
}

// The seconds since the epoch of an archive time stamp.
std::optional<double> stamp_seconds(const std::string& t) {
  // The stamp is read by position as "2026-12-25T06:00:12.250", 23 characters: year at 0, month at
  // 5, day at 8, hour at 11, minute at 14, second at 17, milliseconds at 20. A shorter text, such
  // as the hour key "2026-12-25T06", gives nothing. The separators are not looked at.
  if (t.size() < 23) return std::nullopt;
  struct tm d {};
  try {
    d.tm_year = std::stoi(t.substr(0, 4)) - 1900;
    d.tm_mon = std::stoi(t.substr(5, 2)) - 1;
    d.tm_mday = std::stoi(t.substr(8, 2));
    d.tm_hour = std::stoi(t.substr(11, 2));
    d.tm_min = std::stoi(t.substr(14, 2));
    d.tm_sec = std::stoi(t.substr(17, 2));
    // timegm takes the fields as UTC. mktime would apply the time zone of the machine, and the
    // result would shift with the server's settings. The 250 of the example becomes 0.25 s.
    return static_cast<double>(timegm(&d)) + std::stoi(t.substr(20, 3)) / 1000.0;
  } catch (...) {
    return std::nullopt;
  }
}

// Seconds between two archive time stamps (0 when either is unreadable).
double seconds_between(const std::string& a, const std::string& b) {
  // The result is negative when `b` is the earlier of the two. The 0 for an unreadable stamp also
  // matters to period_read, where a span of 0 means the raw rows are read.
  auto x = stamp_seconds(a), y = stamp_seconds(b);
  return x && y ? *y - *x : 0;
}

// Under a minute tenths are shown; above that the parts are cut, not rounded. 754 s gives "12 min
// 34 s", and 3725 s gives "1 h 02 min": 3725 % 3600 is 125, and 125 / 60 is 2.
std::string duration_text(double seconds) {
  char t[32];
  if (seconds < 60) {
    std::snprintf(t, sizeof t, "%.1f s", seconds);
  } else if (seconds < 3600) {
    std::snprintf(t, sizeof t, "%d min %02d s", static_cast<int>(seconds / 60), static_cast<int>(seconds) % 60);
  } else {
    std::snprintf(t, sizeof t, "%d h %02d min", static_cast<int>(seconds / 3600), static_cast<int>(seconds) % 3600 / 60);
  }
  return t;
}

// The share is a fraction, 0.5 for 50 %. A dash stands for a yield that does not exist because
// nothing was tested, which is not the same as a yield of 0 %.
std::string percent(std::optional<double> share) {
  return share ? shown_number(*share * 100, 1, true) + "%" : std::string("-");
}

// Drops the T and the milliseconds: "2026-12-25T06:00:12.250" becomes "2026-12-25 06:00:12". A
// text under 19 characters, such as an hour or day key from the roll-ups or an empty one, is
// returned as it is.
std::string time_shown(const std::string& t) { return t.size() >= 19 ? t.substr(0, 10) + " " + t.substr(11, 8) : t; }

// Both `href` and `label` are escaped here, so callers pass them plain, with a bare & between
// parameters; escaping them beforehand would do it twice. `css` goes in as it stands and must stay
// a constant of the code.
std::string link(const std::string& href, const std::string& label, const std::string& css = "") {
  return "<a href=\"" + html_attribute(href) + "\"" + (css.empty() ? "" : " class=\"" + css + "\"") + ">" +
         html_text(label) + "</a>";
}

// Only the period and the simulated flag go along, not the station or sequence. handset_view lists
// the handset's sessions whatever the filter says; the query serves the navigation around that
// page.
std::string handset_link(const RunRow& r, const Filter& f) {
  std::string id = r.handset();
  if (id.empty()) return "<span class=\"unknown\">unidentified</span>";
  return link("/handset/" + url_component(id) + "?" + f.period.query + (f.simulated ? "&simulated=1" : ""), id);
}

// An empty outcome means the run has not ended. Any word other than "passed" and "running" is
// styled as a failure, so an outcome added to the archive later shows up red, not unnoticed.
std::string outcome_cell(const std::string& outcome) {
  std::string word = outcome.empty() ? "running" : outcome;
  std::string css = word == "passed" ? "pass" : word == "running" ? "running" : "fail";
  return "<td class=\"outcome " + css + "\">" + html_text(word) + "</td>";
}

// The page around `body`: the navigation, the period choices (each keeping
// the rest of the filter), the search box.
std::string page(const std::string& title, const Filter& f, const std::string& path, const std::string& body,
                 const std::string& data_json = "") {
  // `body` is put in as it is, so the caller must have escaped each text from the archive or the
  // request in it. `path` must already be encoded for use in a URL, as the callers do with
  // url_component.
  std::string periods;
  for (const auto& p : {std::make_pair("8h", "last 8 hours"), std::make_pair("shift", "this shift"),
                        std::make_pair("today", "today"), std::make_pair("all", "all")}) {
    // A copy of the filter has its period query replaced and then writes out the whole query, so
    // the station, sequence and other choices survive a change of period. The copy's period name
    // and label stay those of the current period, which is why the current choice is found by
    // f.period.name.
    Filter other = f;
    other.period.query = std::string("period=") + p.first;
    std::string css = f.period.name == p.first ? "period current" : "period";
    periods += link(path + "?" + other.query(), p.second, css) + " ";
  }
  // Submitting a GET form replaces the query of its address, so whatever is to outlive the custom
  // period form has to be a hidden field in it. Only the station, the sequence and the simulated
  // flag are carried this way.
  std::string keep;  // the filter, kept by the period and search forms
  for (const auto& field : {std::make_pair("station", &f.station), std::make_pair("sequence", &f.sequence)}) {
    if (!field.second->empty()) {
      keep += "<input type=\"hidden\" name=\"" + std::string(field.first) + "\" value=\"" + html_attribute(*field.second) +
              "\">";
    }
  }
  if (f.simulated) keep += "<input type=\"hidden\" name=\"simulated\" value=\"1\">";
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      html_text(title) +
      " - ft-line</title><link rel=\"stylesheet\" href=\"/static/line.css\">"
      "<link rel=\"icon\" href=\"data:,\"></head><body>"
      "<header><nav><a href=\"/?" +
      html_attribute(f.query("station")) + "\">Line</a> <a href=\"/runs?" + html_attribute(f.query()) +
      "\">Runs</a></nav>"
      "<form class=\"search\" action=\"/search\" method=\"get\"><input type=\"search\" name=\"q\" "
      "placeholder=\"IMEI, serial number or measurement\" aria-label=\"search\">" +
      "<input type=\"hidden\" name=\"period\" value=\"" + html_attribute(f.period.name) + "\">" +
      "<button>Find</button></form>"
      "<div class=\"periods\">" +
      periods +
      "<form class=\"custom\" action=\"" + html_attribute(path) +
      "\" method=\"get\"><input type=\"hidden\" name=\"period\" value=\"custom\">" + keep +
      "<input name=\"from\" placeholder=\"2026-12-25T06:00\" aria-label=\"from\" size=\"16\"> "
      "<input name=\"to\" placeholder=\"2026-12-25T14:00\" aria-label=\"to\" size=\"16\"> <button>Show</button></form>"
      "<span class=\"period-label\">" +
      html_text(f.period.label) + (f.simulated ? ", simulated handsets included" : "") +
      "</span></div></header><main id=\"main\">" + body + "</main>";
  // The page script looks for this element and stops when it is missing, so a page updates itself
  // only when its view passes `data_json`. A script element ends at the first "</script" in its
  // text, whatever its type, so the JSON goes through script_json and not in raw.
  if (!data_json.empty()) {
    html += "<script type=\"application/json\" id=\"data\">" + script_json(data_json) + "</script>";
  }
  html += "<script src=\"/static/line.js\"></script></body></html>\n";
  return html;
}

WebResponse html_response(std::string body) {
  WebResponse r;
  r.body = std::move(body);
  return r;
}

// The condition names `r`, so this text must follow the join of runs. It is the same choice of
// handset as in kRunColumns; if the two differed, a page could list other runs than it counts.
const char kHandsetsJoin[] = " LEFT JOIN handsets h ON h.session_id = s.id AND h.handset = COALESCE(r.handset, 1)";

// The runs and the handsets joined to sessions s, when the filter looks at
// them (over the whole archive, the sessions alone are read).
std::string joins_for(const Filter& f) {
  // A filter on sequence or handset needs columns of runs and handsets; other filters are met by
  // the session's own columns. A query that uses this text must call the sessions table `s`.
  if (f.sequence.empty() && f.handset.empty()) return "";
  return std::string(" LEFT JOIN runs r ON r.session_id = s.id") + kHandsetsJoin;
}


bool read_runs(SqlConnection& db, const Filter& f, const std::string& order, std::int64_t limit, std::int64_t offset,
               std::vector<RunRow>* out, const std::string& also = "", bool by_index = true) {
  // `order` and `also` become part of the SQL text, so they must come from constants of the code,
  // never from the request. Rows are added to `out` without clearing it, and false means the read
  // failed, not that nothing was found.
  SqlWhere where;
  add_filter(where, f, by_index);
  if (!also.empty()) where.add(also);
  std::string sql = kRunColumns + where.sql() + " ORDER BY " + order;
  // A limit of 0 means no limit, and the offset is then ignored. The running runs and the CSV file
  // of all runs rely on that.
  if (limit > 0) {
    sql += " LIMIT " + where.param(SqlValue::of(limit)) + " OFFSET " + where.param(SqlValue::of(offset));
  }
  std::vector<SqlRow> rows;
  if (!db.run(sql, where.params(), &rows)) return false;
  for (const SqlRow& r : rows) out->push_back(run_row(r));
  return true;
}

// --- The line ---------------------------------------------------------------

struct StationNow {
  // `runs` includes the runs going on now, so it can be larger than passed and failed together.
  // When the counts come from the roll-ups, `last_started` and `last_ended` may hold just an hour
  // or a day, until or unless a full time stamp replaces it.
  std::string station;
  std::int64_t runs = 0, passed = 0, failed = 0;
  std::string last_started, last_ended;
  // Each entry is what run_json gives, with "steps", "elapsed" and, once a step has begun, "step"
  // added by line_data. line_body reads these keys back, so the two must agree on names and types.
  std::vector<json> running;
};

// The shape of a run shared by the line and the run list. Values that a run may lack are written
// as null, so a reader can tell a missing IMEI from an empty one, and a run going on has neither
// an end nor a duration.
json run_json(const RunRow& r) {
  return {{"session", r.session},
          {"station", r.station},
          {"started_at", r.started},
          {"ended_at", r.ended.empty() ? json(nullptr) : json(r.ended)},
          {"outcome", r.outcome.empty() ? json(nullptr) : json(r.outcome)},
          {"sequence", r.sequence},
          {"imei", r.imei.empty() ? json(nullptr) : json(r.imei)},
          {"serial", r.serial.empty() ? json(nullptr) : json(r.serial)},
          {"first_failed", r.failed_text.empty() ? json(nullptr)
                                                 : json{{"number", r.failed_number}, {"text", r.failed_text}}},
          {"duration", r.ended.empty() ? json(nullptr) : json(seconds_between(r.started, r.ended))},
          {"simulated", r.simulated}};
}

// How a page read its period: the raw rows, or the roll-ups (a period of
// more than a day), by the hour or, over more than three days, by the day.
struct PeriodRead {
  // Left at its defaults this means the raw rows. `hours` has a meaning only when `rollups` is
  // true; an empty bound in it leaves that side of the period open.
  bool rollups = false, by_day = false;
  RollupHours hours;
};

struct LineData {
  PeriodRead read;
  line_stats::Yield yield;
  std::vector<StationNow> stations;
  // One entry for each hour or each day that has runs, in time order. The key is 13 characters for
  // an hour ("2026-12-25T06") and, in a read by the day, 10 for a day ("2026-12-25").
  std::vector<HourYield> hours;
  std::vector<std::pair<ParetoBar, std::string>> pareto;  // bar, sequence
  std::vector<RunRow> latest;
  std::vector<std::string> measurements;
};

// The period's counts from its raw rows: every run that ended, in time
// order, with what the yields, the stations' counts and the failing steps
// take of it, from ended_runs, one range of its key, or for one handset (its
// few runs) from the sessions joined to its rows.
bool raw_counts(SqlConnection& db, const Filter& f, std::map<std::string, StationNow>* stations_out,
                std::map<std::pair<std::string, std::string>, std::int64_t>* failed_steps_out, LineData* d) {
  // Both queries below give the same eight columns in the same order, since add_ended reads them
  // by position: start, station, sequence, handset key, outcome, end, and the failed step's number
  // and text.
  SqlWhere ended_where;
  std::string ended_sql;
  if (f.handset.empty()) {
    add_ended_filter(ended_where, f);
    ended_sql = "SELECT e.started_at, e.station, e.sequence, e.handset, e.outcome, e.ended_at, e.failed_step,"
                " e.failed_text FROM ended_runs e" +
                ended_where.sql() + " ORDER BY e.started_at, e.session_id";
  } else {
    add_filter(ended_where, f);
    ended_where.add("s.ended_at IS NOT NULL");
    // The handset key is the IMEI, else the serial number, else the session itself. The word in
    // front keeps an IMEI and a serial number with the same digits apart, and a handset that was
    // not identified is not merged with another such one.
    ended_sql = "SELECT s.started_at, s.station, COALESCE(r.sequence_name, r.sequence_path, ''),"
                " COALESCE('imei ' || h.imei_key, 'serial ' || h.serial, 'session ' || s.id), s.outcome, s.ended_at,"
                " f.number, f.text FROM sessions s LEFT JOIN runs r ON r.session_id = s.id" +
                std::string(kHandsetsJoin) + " LEFT JOIN steps f ON f.session_id = s.id AND f.seq = r.first_failed" +
                ended_where.sql() + " ORDER BY s.started_at, s.id";
  }
  std::map<std::string, StationNow>& stations = *stations_out;
  std::map<std::pair<std::string, std::string>, std::int64_t>& failed_steps = *failed_steps_out;
  // In time order, each hour's runs follow one another: an hour is a part
  // of the one list.
  std::vector<line_stats::RunResult> ended;
  std::vector<std::pair<std::string, std::size_t>> hour_starts;  // hour, its first run
  // Called for each ended run in order of start. Anything but "passed" counts as a failure, and
  // such a run adds to the failing steps only when the text of its failed step is known, so the
  // step counts can sum to less than the failed runs.
  const auto add_ended = [&](SqlRow& r) {
    const bool passed = text(r[4]) == "passed";
    StationNow& st = stations[r[1].text];
    ++st.runs;
    (passed ? st.passed : st.failed) += 1;
    if (r[0].text > st.last_started) st.last_started = r[0].text;
    if (r[5].text > st.last_ended) st.last_ended = r[5].text;
    if (!passed && !r[7].is_null()) ++failed_steps[{r[7].text, r[2].text}];
    std::string hour = r[0].text.substr(0, 13);
    if (hour_starts.empty() || hour_starts.back().first != hour) hour_starts.push_back({std::move(hour), ended.size()});
    // The sequence and handset key are moved out of the row to save a copy for each run, so this
    // must remain the last use of the row; the failing step above still needs the sequence.
    ended.push_back({std::move(r[3].text), std::move(r[2].text), passed});
  };
  if (!db.each_row(ended_sql, ended_where.params(), add_ended)) return false;
  d->yield = line_stats::yields(ended);
  // Each hour's runs are a slice of `ended`. With hours starting at 0, 5 and 9 and 12 runs in all,
  // the slices are 0 to 4, 5 to 8 and 9 to 11. The yield of an hour looks at its own slice alone,
  // so a handset tested in two hours counts in both, and the hours need not add up to the period's
  // total.
  for (std::size_t i = 0; i < hour_starts.size(); ++i) {
    const std::size_t to = i + 1 < hour_starts.size() ? hour_starts[i + 1].second : ended.size();
    line_stats::Yield y = line_stats::yields(ended.data() + hour_starts[i].second, ended.data() + to);
    d->hours.push_back({hour_starts[i].first, y.tested, y.first_pass_yield});
  }
  return true;
}

// --- Roll-ups -----------------------------------------------------------------

// Whether the period is read from the roll-ups: one of more than a day
// (measured between its bounds, or the archive's first and last run where
// it has none), unless it is one handset's runs or runs of one outcome,
// which the roll-ups do not keep. Over more than three days they are read
// by the day.
bool period_read(SqlConnection& db, const Filter& f, PeriodRead* read) {
  // Returning true with `read` untouched means the raw rows; false means only that the database
  // failed.
  if (!f.handset.empty() || !f.outcome.empty()) return true;
  std::string from = f.period.from, to = f.period.to;
  std::vector<SqlRow> rows;
  if (from.empty()) {
    if (!db.run("SELECT MIN(started_at) FROM ended_runs", {}, &rows)) return false;
    from = rows.empty() ? "" : text(rows[0][0]);
    rows.clear();
  }
  if (to.empty()) {
    if (!db.run("SELECT MAX(started_at) FROM ended_runs", {}, &rows)) return false;
    to = rows.empty() ? "" : text(rows[0][0]);
  }
  // Without a bound on one side and with no ended run to supply it, there is nothing to measure,
  // and the raw rows serve.
  if (from.empty() || to.empty()) return true;
  // Both limits are exclusive: a span of exactly 86400 s is read from the raw rows, 86401 s from
  // the roll-ups by the hour, exactly three days (259200 s) still by the hour, and anything longer
  // by the day.
  const double span = seconds_between(from, to);
  if (span <= 86400) return true;
  read->rollups = true;
  read->by_day = span > 3 * 86400;
  // The hours come from the filter's own bounds, not from the first and last run found above. An
  // open side stays open, so a run that ends between these queries and the next is not cut off.
  read->hours = hours_of(f.period.from, f.period.to);
  return true;
}

// Runs `select` (a SELECT list and, after the table, `tail`: a GROUP BY)
// over the roll-up `table` u for the period of `read`, each row to `visit`:
// its first column is the row's hour or day (as "{key}" in `select`). By the
// hour, the hourly table; by the day, the days that lie wholly in the period
// from the daily table and the hours at either end from the hourly one.
bool each_rollup_row(SqlConnection& db, const Filter& f, const PeriodRead& read, const std::string& table,
                     const std::string& select, const std::string& tail, const std::function<void(SqlRow&)>& visit,
                     const std::string& also = "", const SqlParams& also_params = {}) {
  // Reads one table for one span. The filter has to know the column that holds the time, so `key`
  // goes to add_rollup_filter as well as into the text. "{key}" is replaced only once the
  // statement is whole, because the GROUP BY in `tail` uses it too.
  const auto one = [&](const std::string& suffix, const char* key, const RollupHours& span) {
    SqlWhere where;
    if (!also.empty()) where.add(also, also_params);
    add_rollup_filter(where, f, span, key);
    std::string sql = "SELECT " + select + " FROM " + table + suffix + " u" + where.sql() + tail;
    // The search goes on from the place just replaced. "u.hour" and "u.day" do not contain
    // "{key}", so the loop ends.
    for (std::size_t at = sql.find("{key}"); at != std::string::npos; at = sql.find("{key}", at)) {
      sql.replace(at, 5, std::string("u.") + key);
    }
    return db.each_row(sql, where.params(), visit);
  };
  if (!read.by_day) return one("", "hour", read.hours);
  // The first whole day, and the day after the last.
  const RollupHours& h = read.hours;
  // A period from "2026-12-24T06" begins inside a day, so the first whole day is the 25th, found
  // as the hour after "2026-12-24T23". A period from "2026-12-24T00" has the 24th itself as its
  // first whole day.
  std::string first_day = h.from.empty() ? "" : h.from.substr(11, 2) == "00" ? h.from.substr(0, 10)
                                                                              : next_hour(h.from.substr(0, 10) + "T23").substr(0, 10);
  std::string end_day = h.to.empty() ? "" : h.to.substr(0, 10);
  // No whole day lies between the ends, so the daily table has nothing to give and the hours cover
  // the period alone.
  if (!first_day.empty() && !end_day.empty() && first_day >= end_day) return one("", "hour", h);
  RollupHours days{first_day, end_day};
  // For a period from "2026-12-24T06" to "2026-12-28T14" this reads the days 25 to 27, then the
  // hours of the 24th from 06, then the hours of the 28th before 14. The days come before the
  // earlier hours and one group can turn up in several of the reads, so `visit` must add up what
  // it gets and not rely on time order.
  if (!one("_daily", "day", days)) return false;
  // Hour keys have a fixed width with the largest unit first, so comparing them as text compares
  // them in time. An end that falls exactly on midnight needs no hourly read.
  if (!first_day.empty() && h.from < first_day + "T00" && !one("", "hour", {h.from, first_day + "T00"})) return false;
  if (!end_day.empty() && end_day + "T00" < h.to && !one("", "hour", {end_day + "T00", h.to})) return false;
  return true;
}

// Databases differ in the type they give a SUM: an integer, a floating number or decimal text.
// Text is read up to its first character that is not part of a whole number, so "42.0" gives 42.
// NULL, and text without a number, give 0.
std::int64_t count_of(const SqlValue& v) {
  if (v.type == SqlValue::Integer) return v.integer;
  if (v.type == SqlValue::Real) return static_cast<std::int64_t>(v.real);
  if (v.type == SqlValue::Text) {
    char* end = nullptr;
    long long n = std::strtoll(v.text.c_str(), &end, 10);
    return end != v.text.c_str() ? n : 0;
  }
  return 0;
}

// The period's counts from the roll-ups: the yields (a handset's first run
// is its attempt 1), the yield of each hour or day, the stations' counts
// and the failing steps. The stations' last runs come from the newest
// sessions of the period, and for a station not among them from its last
// hour or day in the roll-ups.
bool rollup_counts(SqlConnection& db, const Filter& f, const PeriodRead& read,
                   std::map<std::string, StationNow>* stations,
                   std::map<std::pair<std::string, std::string>, std::int64_t>* failed_steps, LineData* d) {
  std::int64_t runs = 0, handsets = 0, first_pass = 0, final_passes = 0, retests = 0;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> periods;  // hour or day: handsets, first pass
  // In a read by the day the hours at either end arrive with 13-character keys. Cutting the key to
  // 10 characters adds them to their day, so "2026-12-24T06" and "2026-12-24T07" both land in
  // "2026-12-24".
  const std::size_t period_length = read.by_day ? 10 : 13;
  if (!each_rollup_row(db, f, read, "rollup_runs",
                       "{key}, u.station, SUM(u.runs), SUM(u.handsets), SUM(u.first_pass), SUM(u.final_passes),"
                       " SUM(u.retests), SUM(u.failed)",
                       " GROUP BY {key}, u.station", [&](SqlRow& r) {
                         const std::int64_t n = count_of(r[2]), h = count_of(r[3]), fp = count_of(r[4]),
                                            passed = count_of(r[5]);
                         // The same rows feed three results at once: the totals of the period, the
                         // yield of each hour or day, and the counts of each station. All of them
                         // are added to, since a station and an hour or day can come in more than
                         // one row.
                         runs += n;
                         handsets += h;
                         first_pass += fp;
                         final_passes += passed;
                         retests += count_of(r[6]);
                         auto& p = periods[r[0].text.substr(0, period_length)];
                         p.first += h;
                         p.second += fp;
                         StationNow& st = (*stations)[r[1].text];
                         st.runs += n;
                         st.passed += passed;
                         st.failed += count_of(r[7]);
                         // The hour or day stands in for the station's last start and end, which
                         // the roll-ups do not hold to the second. The read of ended_runs below
                         // replaces it where it can.
                         if (r[0].text > st.last_started) st.last_started = r[0].text;
                         if (r[0].text > st.last_ended) st.last_ended = r[0].text;
                       })) {
    return false;
  }
  d->yield = line_stats::yields_of_counts(runs, handsets, first_pass, final_passes, retests);
  for (const auto& p : periods) {
    // An hour or day with runs but no first attempt, retests only, has no first-pass yield. It
    // stays in the list without one, and the division by zero is avoided.
    d->hours.push_back({p.first, p.second.first,
                        p.second.first > 0 ? std::optional<double>(static_cast<double>(p.second.second) /
                                                                   static_cast<double>(p.second.first))
                                           : std::nullopt});
  }
  if (!each_rollup_row(db, f, read, "rollup_step_failures", "{key}, u.text, u.sequence, SUM(u.failures)",
                       " GROUP BY {key}, u.text, u.sequence",
                       [&](SqlRow& r) { (*failed_steps)[{r[1].text, r[2].text}] += count_of(r[3]); })) {
    return false;
  }
  // The newest runs that ended in the period, for the stations' last start
  // and end to the millisecond.
  SqlWhere where;
  // A limited read, newest start first: 2000 rows are enough to meet the stations that ran lately,
  // however long the period is.
  add_ended_filter(where, f);
  return db.each_row("SELECT e.station, e.started_at, e.ended_at FROM ended_runs e" + where.sql() +
                         " ORDER BY e.started_at DESC, e.session_id DESC LIMIT 2000",
                     where.params(), [&](SqlRow& r) {
                       // The roll-ups decide which stations are listed. A run of a station they do
                       // not have is passed over here, so that no station appears with a last run
                       // but no counts.
                       auto st = stations->find(r[0].text);
                       if (st == stations->end()) return;
                       StationNow& now = st->second;
                       // A time stamp is longer than the hour or day it
                       // stood for: the first seen replaces it.
                       if (now.last_started.size() < 14 || r[1].text > now.last_started) now.last_started = r[1].text;
                       // A key from the roll-ups has 10 or 13 characters and a time stamp more,
                       // hence the 14. After the first replacement the later end still has to be
                       // looked for: rows come by start, and a long run begun earlier may have
                       // ended after a short one begun later.
                       if (now.last_ended.size() < 14 || r[2].text > now.last_ended) now.last_ended = r[2].text;
                     });
}

bool line_data(SqlConnection& db, const Filter& f, std::int64_t now_ns, LineData* d) {
  // The period's counts (from the raw rows, or over more than a day from
  // the roll-ups); then the runs going on now (a small partial index), the
  // latest runs and their measurements.
  std::map<std::string, StationNow> stations;
  std::map<std::pair<std::string, std::string>, std::int64_t> failed_steps;  // (text, sequence)
  // This must come first, as it fills d->read, which decides the branch below and is later shown
  // on the page and in the JSON.
  if (!period_read(db, f, &d->read)) return false;
  if (d->read.rollups ? !rollup_counts(db, f, d->read, &stations, &failed_steps, d)
                      : !raw_counts(db, f, &stations, &failed_steps, d)) {
    return false;
  }
  // The runs going on now, each with its step: the few sessions not ended,
  // read through their partial index alone.
  std::vector<RunRow> running;
  // The limit of 0 reads every run going on. `by_index` is false so that add_filter shapes its
  // conditions for this read, which goes by the sessions without an end and not by the period.
  if (!read_runs(db, f, "s.started_at, s.id", 0, 0, &running, "s.ended_at IS NULL", false)) return false;
  // The elapsed times are measured to the clock of the request, the same instant for each run on
  // the page.
  const std::string now = time_stamp_of(now_ns);
  for (const RunRow& r : running) {
    std::vector<SqlRow> step;
    // The step with the highest seq is the one the run is at, or the one it last finished. This is
    // one small query for each run going on, so its cost grows with the stations at work and not
    // with the length of the period.
    if (!db.run("SELECT number, text, started_at, ended_at, outcome FROM steps WHERE session_id = $1"
                " ORDER BY seq DESC LIMIT 1",
                {SqlValue::of(r.session)}, &step)) {
      return false;
    }
    json j = run_json(r);
    j["steps"] = r.steps;
    j["elapsed"] = seconds_between(r.started, now);
    if (!step.empty()) {
      j["step"] = {{"number", step[0][0].integer},
                   {"text", text(step[0][1])},
                   {"started_at", text(step[0][2])},
                   {"ended", !step[0][3].is_null()},
                   {"outcome", opt_text(step[0][4])}};
    }
    // A run going on adds to the station's runs but to neither passed nor failed, and not to the
    // yields. A station whose first run of the period has yet to end enters the map here.
    StationNow& st = stations[r.station];
    ++st.runs;
    if (r.started > st.last_started) st.last_started = r.started;
    st.running.push_back(j);
  }
  // The map is ordered by station name, and so is the list made from it. The values are moved out,
  // so `stations` is of no use after this loop.
  for (auto& entry : stations) {
    entry.second.station = entry.first;
    d->stations.push_back(std::move(entry.second));
  }
  // One step text in two sequences makes two entries. The map hands them over by text and then
  // sequence, and the stable sort keeps that order among equal counts, so the table does not
  // reshuffle from one refresh to the next.
  for (const auto& step : failed_steps) d->pareto.push_back({{step.first.first, step.second}, step.first.second});
  std::stable_sort(d->pareto.begin(), d->pareto.end(),
                   [](const auto& a, const auto& b) { return a.first.count > b.first.count; });
  if (!read_runs(db, f, "s.started_at DESC, s.id DESC", 20, 0, &d->latest)) return false;
  // The measurements of the latest runs, to go on from.
  if (!d->latest.empty()) {
    SqlWhere sessions;
    std::string in;
    // Each session id is its own parameter, and the list holds at most the 20 runs read above. The
    // test for an empty list is needed because "IN ()" is not valid in standard SQL.
    for (const RunRow& r : d->latest) in += (in.empty() ? "" : ", ") + sessions.param(SqlValue::of(r.session));
    std::vector<SqlRow> names;
    if (!db.run("SELECT DISTINCT name FROM measurements WHERE session_id IN (" + in + ") ORDER BY name", sessions.params(),
                &names)) {
      return false;
    }
    for (const SqlRow& n : names) d->measurements.push_back(text(n[0]));
  }
  return true;
}

json read_json(const PeriodRead& r) {
  if (!r.rollups) return {{"from", "rows"}};
  return {{"from", "rollups"},
          {"by", r.by_day ? "day" : "hour"},
          {"first_hour", r.hours.from.empty() ? json(nullptr) : json(r.hours.from)},
          {"end_hour", r.hours.to.empty() ? json(nullptr) : json(r.hours.to)}};
}

// What a page read from the roll-ups says of it: whole hours.
std::string read_note(const PeriodRead& r) {
  // Rounding the period to whole hours can make these figures differ a little from those of the
  // raw rows, so the page says how they were counted. For the raw rows there is nothing to say and
  // the text is empty.
  if (!r.rollups) return "";
  std::string note = "Counted from the roll-ups by the " + std::string(r.by_day ? "day" : "hour");
  if (!r.hours.from.empty()) note += ", from " + r.hours.from.substr(0, 10) + " " + r.hours.from.substr(11, 2) + ":00";
  if (!r.hours.to.empty()) note += " to " + r.hours.to.substr(0, 10) + " " + r.hours.to.substr(11, 2) + ":00";
  note += " UTC; a handset tested is a run of attempt 1, a retest one of a later attempt.";
  return "<p class=\"read\" id=\"read\">" + html_text(note) + "</p>";
}

json line_json(const LineData& d, const Filter& f) {
  json stations = json::array(), hours = json::array(), pareto = json::array(), latest = json::array();
  for (const StationNow& s : d.stations) {
    stations.push_back({{"station", s.station},
                        {"runs", s.runs},
                        {"passed", s.passed},
                        {"failed", s.failed},
                        {"state", s.running.empty() ? "idle" : "running"},
                        {"idle_since", s.running.empty() && !s.last_ended.empty() ? json(s.last_ended) : json(nullptr)},
                        {"last_seen", std::max(s.last_started, s.last_ended)},
                        {"running", s.running}});
  }
  for (const HourYield& h : d.hours) {
    // The field is called "hour" in a read by the day too, and then holds a day such as
    // "2026-12-25". The name of the list, yield_per_day or yield_per_hour, tells which.
    hours.push_back({{"hour", h.hour}, {"tested", h.tested}, {"first_pass_yield", opt(h.first_pass_yield)}});
  }
  // Shares are of all failures with a known step, and the cumulative share follows the sorted
  // order. Counts of 6, 3 and 1 give shares of 0.6, 0.3 and 0.1 and cumulative shares of 0.6, 0.9
  // and 1.0.
  std::int64_t total = 0, running = 0;
  for (const auto& p : d.pareto) total += p.first.count;
  for (const auto& p : d.pareto) {
    running += p.first.count;
    pareto.push_back({{"step", p.first.label},
                      {"sequence", p.second},
                      {"count", p.first.count},
                      {"share", static_cast<double>(p.first.count) / static_cast<double>(total)},
                      {"cumulative", static_cast<double>(running) / static_cast<double>(total)}});
  }
  for (const RunRow& r : d.latest) latest.push_back(run_json(r));
  const line_stats::Yield& y = d.yield;
  return {{"period", {{"name", f.period.name}, {"from", f.period.from}, {"to", f.period.to}, {"label", f.period.label}}},
          {"counts",
           {{"runs", y.runs},
            {"tested", y.tested},
            {"passed", y.passed},
            {"failed", y.failed},
            {"first_pass", y.first_pass},
            {"retests", y.retests},
            {"first_pass_yield", opt(y.first_pass_yield)},
            {"final_yield", opt(y.final_yield)}}},
          {"read", read_json(d.read)},
          {"stations", stations},
          {d.read.by_day ? "yield_per_day" : "yield_per_hour", hours},
          {"pareto", pareto},
          {"latest", latest},
          {"measurements", d.measurements}};
}

// Shared by the line page and the run list. runs_view cuts the result after the first "<tbody>"
// and puts its own head before it, so that tag has to stay as written, and the seven columns must
// match in number and order with the head there.
std::string runs_table(const std::vector<RunRow>& runs, const Filter& f, const std::string& id) {
  std::string html = "<table id=\"" + id +
                     "\"><thead><tr><th>started</th><th>station</th><th>handset</th><th>sequence</th><th>outcome</th>"
                     "<th>first failed step</th><th>duration</th></tr></thead><tbody>";
  for (const RunRow& r : runs) {
    html += "<tr data-session=\"" + html_attribute(r.session) + "\"><td>" + html_text(time_shown(r.started)) + "</td><td>" +
            html_text(r.station) + "</td><td>" + handset_link(r, f) + "</td><td>" + html_text(r.sequence) + "</td>" +
            outcome_cell(r.outcome) + "<td>" +
            (r.failed_text.empty() ? std::string()
                                   : html_text(std::to_string(r.failed_number) + ": " + r.failed_text)) +
            "</td><td>" + (r.ended.empty() ? std::string() : html_text(duration_text(seconds_between(r.started, r.ended)))) +
            "</td></tr>";
  }
  if (runs.empty()) html += "<tr><td colspan=\"7\">no runs</td></tr>";
  return html + "</tbody></table>";
}

// Builds the content of the main element from `d` alone, without reading the archive. It serves
// both the whole page and the part that the page script fetches, so the two look the same after a
// refresh.
std::string line_body(const LineData& d, const Filter& f) {
  const line_stats::Yield& y = d.yield;
  std::string html = "<h1>The line</h1>" + read_note(d.read) + "<section class=\"counts\" id=\"counts\">";
  const std::pair<const char*, std::string> counts[] = {
      {"tested", std::to_string(y.tested)},           {"passed", std::to_string(y.passed)},
      {"failed", std::to_string(y.failed)},           {"first-pass yield", percent(y.first_pass_yield)},
      {"final yield", percent(y.final_yield)},         {"retests", std::to_string(y.retests)},
      {"runs", std::to_string(y.runs)}};
  for (const auto& c : counts) {
    std::string key = c.first;
    // The name becomes a key for the attribute: "first-pass yield" turns into "first-pass-yield".
    std::replace(key.begin(), key.end(), ' ', '-');
    html += "<div class=\"count\" data-count=\"" + key + "\"><span class=\"value\">" + html_text(c.second) +
            "</span><span class=\"name\">" + html_text(c.first) + "</span></div>";
  }
  html += "</section><h2>Stations</h2><table id=\"stations\"><thead><tr><th>station</th><th>now</th><th>runs</th>"
          "<th>passed</th><th>failed</th></tr></thead><tbody>";
  for (const StationNow& s : d.stations) {
    std::string now;
    if (s.running.empty()) {
      now = "idle since " + time_shown(s.last_ended);
      now = "<span class=\"idle\">" + html_text(now) + "</span>";
    }
    for (const json& r : s.running) {
      // run_json puts both "imei" and "serial" into each object, null when unknown, and the reads
      // below count on it: indexing a constant JSON object with a key it lacks is undefined
      // behaviour in the library.
      std::string line = "running " + r.value("sequence", std::string()) + " on " +
                         (r["imei"].is_string() ? r["imei"].get<std::string>()
                                                : r["serial"].is_string() ? r["serial"].get<std::string>() : "a handset") +
                         ", ";
      if (r.contains("step")) {
        line += "step " + std::to_string(r["step"]["number"].get<std::int64_t>()) + " of " +
                std::to_string(r["steps"].get<std::int64_t>()) + ": " + r["step"]["text"].get<std::string>();
        // Between two steps the last one has ended and no newer one has begun; its outcome is then
        // shown beside it. The line reads, for example, "step 3 of 12: ... (ok), 1 min 05 s".
        if (r["step"]["ended"].get<bool>() && r["step"]["outcome"].is_string()) {
          line += " (" + r["step"]["outcome"].get<std::string>() + ")";
        }
        line += ", ";
      }
      line += duration_text(r["elapsed"].get<double>());
      now += "<div class=\"running\" data-session=\"" + html_attribute(r["session"].get<std::string>()) + "\">" +
             html_text(line) + "</div>";
    }
    // The link keeps the filter of this page and sets only the station, so the list opens on the
    // same period.
    Filter at = f;
    at.station = s.station;
    html += "<tr data-station=\"" + html_attribute(s.station) + "\"><td>" + link("/runs?" + at.query(), s.station) +
            "</td><td>" + now + "</td><td>" + std::to_string(s.runs) + "</td><td>" + std::to_string(s.passed) +
            "</td><td>" + std::to_string(s.failed) + "</td></tr>";
  }
  if (d.stations.empty()) html += "<tr><td colspan=\"5\">no station ran in this period</td></tr>";
  html += "</tbody></table><div class=\"charts\"><section><h2>First-pass yield per " +
          std::string(d.read.by_day ? "day" : "hour") + "</h2>" + yield_chart(d.hours) +
          "</section><section><h2>Failing steps</h2>";
  std::vector<ParetoBar> bars;
  // The chart has no column for the sequence, so the label carries it; otherwise a step text used
  // in two sequences would show as two bars with one name.
  for (const auto& p : d.pareto) bars.push_back({p.first.label + " (" + p.second + ")", p.first.count});
  html += pareto_chart(bars) +
          "<table id=\"pareto\"><thead><tr><th>#</th><th>step</th><th>sequence</th><th>count</th><th>share</th>"
          "<th>cumulative</th></tr></thead><tbody>";
  std::int64_t total = 0, running = 0;
  for (const auto& p : d.pareto) total += p.first.count;
  for (std::size_t i = 0; i < d.pareto.size(); ++i) {
    const auto& p = d.pareto[i];
    running += p.first.count;
    html += "<tr><td>" + std::to_string(i + 1) + "</td><td>" + html_text(p.first.label) + "</td><td>" +
            html_text(p.second) + "</td><td>" + std::to_string(p.first.count) + "</td><td>" +
            percent(static_cast<double>(p.first.count) / static_cast<double>(total)) + "</td><td>" +
            percent(static_cast<double>(running) / static_cast<double>(total)) + "</td></tr>";
  }
  if (d.pareto.empty()) html += "<tr><td colspan=\"6\">no failed step</td></tr>";
  html += "</tbody></table></section></div><h2>Latest runs</h2>" + runs_table(d.latest, f, "latest");
  if (!d.measurements.empty()) {
    html += "<h2>Measurements</h2><ul class=\"measurements\">";
    for (const std::string& m : d.measurements) {
      html += "<li>" + link("/measurement/" + url_component(m) + "?" + f.query(), m) + "</li>";
    }
    html += "</ul>";
  }
  return html;
}

// --- Runs ------------------------------------------------------------------

struct SortKey {
  // `name` is the word used in the address and `sql` the expression it stands for. Only these
  // expressions reach the ORDER BY; the word from the request is compared and then dropped.
  const char* name;
  const char* sql;
};
const SortKey kSorts[] = {{"started", "s.started_at"},
                          {"station", "s.station"},
                          {"outcome", "s.outcome"},
                          {"sequence", "COALESCE(r.sequence_name, r.sequence_path)"},
                          {"handset", "COALESCE(h.imei, h.serial)"},
                          {"duration", "s.ended_at"}};

// A parameter that was not given reads as empty, the same as one given without a value.
std::string param_of(const QueryParams& p, const std::string& key) {
  auto found = p.find(key);
  return found == p.end() ? std::string() : found->second;
}

// Reads a whole number from the query. An empty text, a sign, a letter or more than 9 digits gives
// the fallback, so stoll cannot overflow or throw. A number out of range is brought to the nearest
// end: for per_page, with 50 as fallback and a range of 1 to 500, "0" gives 1, "1000" gives 500
// and "-5" gives 50.
std::int64_t whole(const std::string& t, std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
  if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return fallback;
  return std::clamp<std::int64_t>(std::stoll(t), lo, hi);
}

WebResponse runs_view(SqlConnection& db, const WebRequest& req, const Filter& f, const std::string& form) {
  const std::string sort = param_of(req.params, "sort");
  const bool ascending = param_of(req.params, "order") == "asc";
  // A sort word that is not in kSorts leaves the list by start, and sort_name then says "started",
  // so the links and the JSON name the order really used. Without "order=asc" the order is
  // descending.
  std::string order = "s.started_at";
  std::string sort_name = "started";
  for (const SortKey& k : kSorts) {
    if (sort == k.name) {
      order = k.sql;
      sort_name = k.name;
    }
  }
  order += ascending ? " ASC" : " DESC";
  // The session id settles ties. Without it the database may order runs with the same station or
  // outcome differently for each query, and a run could show on two pages or on none.
  order += ascending ? ", s.id ASC" : ", s.id DESC";
  const std::int64_t per_page = whole(param_of(req.params, "per_page"), 50, 1, 500);
  const std::int64_t page_number = whole(param_of(req.params, "page"), 1, 1, 1000000);
  std::vector<RunRow> runs;
  // The file holds all runs of the filter, whatever page or page size was asked for. It is built
  // whole in memory before it is sent.
  if (form == "csv") {
    if (!read_runs(db, f, order, 0, 0, &runs)) return db_failure(db, false);
    WebResponse r;
    r.type = "text/csv; charset=utf-8";
    r.headers.push_back({"Content-Disposition", "attachment; filename=\"runs.csv\""});
    // The cells below follow this header in number and order. Lines end in CR LF, the usual form
    // for CSV.
    r.body = "started_at,ended_at,station,imei,serial,sequence,outcome,first_failed_step,first_failed_text,seconds,session\r\n";
    for (const RunRow& run : runs) {
      r.body += csv_cell(run.started) + "," + csv_cell(run.ended) + "," + csv_cell(run.station) + "," +
                csv_cell(run.imei) + "," + csv_cell(run.serial) + "," + csv_cell(run.sequence) + "," +
                csv_cell(run.outcome.empty() ? "running" : run.outcome) + "," +
                (run.failed_text.empty() ? "" : std::to_string(run.failed_number)) + "," + csv_cell(run.failed_text) +
                "," + (run.ended.empty() ? "" : shown_number(seconds_between(run.started, run.ended), 3, true)) + "," +
                csv_cell(run.session) + "\r\n";
    }
    return r;
  }
  // The runs are counted up to kCounted and one more: a month or a year of
  // a line holds millions, and a count of them all would take seconds.
  constexpr std::int64_t kCounted = 100000;
  // This count and read_runs use the same filter, so that total and rows speak of the same runs.
  SqlWhere where;
  add_filter(where, f);
  std::vector<SqlRow> count;
  if (!db.run("SELECT COUNT(*) FROM (SELECT 1 FROM sessions s" + joins_for(f) + where.sql() + " LIMIT " +
                  where.param(SqlValue::of(kCounted + 1)) + ") AS counted",
              where.params(), &count) ||
      !read_runs(db, f, order, per_page, (page_number - 1) * per_page, &runs)) {
    return db_failure(db, form == "json");
  }
  // With 250000 matching runs the inner query stops at 100001, `more` becomes true and `total` is
  // 100000. With exactly 100000 runs `more` is false and the total is exact; that is what the one
  // extra row is for.
  const std::int64_t counted = count.empty() ? 0 : count[0][0].integer;
  const bool more = counted > kCounted;
  const std::int64_t total = std::min(counted, kCounted);
  if (form == "json") {
    json list = json::array();
    for (const RunRow& r : runs) list.push_back(run_json(r));
    return json_response({{"total", total},
                          {"more", more},
                          {"page", page_number},
                          {"per_page", per_page},
                          {"sort", sort_name},
                          {"runs", list}});
  }
  const std::string base = f.query();
  const std::string keep_sort = "&sort=" + sort_name + "&order=" + (ascending ? "asc" : "desc");
  std::string html = "<h1>Runs</h1><form class=\"filter\" action=\"/runs\" method=\"get\">"
                     "<input type=\"hidden\" name=\"period\" value=\"" + html_attribute(f.period.name) + "\">";
  // The bounds of a custom period are passed on as they were typed, from the request and not from
  // the parsed filter. Without them the form would ask for a custom period that has no bounds.
  if (f.period.name == "custom") {
    for (const auto& k : {"from", "to"}) {
      std::string v = param_of(req.params, k);
      if (!v.empty()) html += "<input type=\"hidden\" name=\"" + std::string(k) + "\" value=\"" + html_attribute(v) + "\">";
    }
  }
  for (const auto& field : {std::make_pair("station", &f.station), std::make_pair("sequence", &f.sequence),
                            std::make_pair("outcome", &f.outcome), std::make_pair("handset", &f.handset)}) {
    html += "<label>" + std::string(field.first) + " <input name=\"" + field.first + "\" value=\"" +
            html_attribute(*field.second) + "\"></label> ";
  }
  if (f.simulated) html += "<input type=\"hidden\" name=\"simulated\" value=\"1\">";
  html += "<button>Filter</button></form><p class=\"total\">" + std::string(more ? "More than " : "") +
          "<span id=\"total\">" + std::to_string(total) + "</span> runs. " +
          link("/runs.csv?" + base + keep_sort, "CSV") + "</p>";
  html += "<table id=\"runs\"><thead><tr>";
  for (const auto& col : {std::make_pair("started", "started"), std::make_pair("station", "station"),
                          std::make_pair("handset", "handset"), std::make_pair("sequence", "sequence"),
                          std::make_pair("outcome", "outcome")}) {
    // A click on the column now sorted by turns descending into ascending and back. A click on
    // another column starts with descending, so the newest or last values come first.
    bool current = sort_name == col.first;
    std::string next = current && !ascending ? "asc" : "desc";
    html += "<th>" + link("/runs?" + base + "&sort=" + col.first + "&order=" + next,
                          std::string(col.second) + (current ? (ascending ? " \u25B2" : " \u25BC") : ""), "sort") +
            "</th>";
  }
  html += "<th>first failed step</th><th>duration</th></tr></thead><tbody>";
  std::string table = runs_table(runs, f, "runs");
  // The rows of the shared table, under this page's sortable head.
  std::size_t body_at = table.find("<tbody>");
  // 7 is the length of "<tbody>", which the head above has already opened. The rest of the shared
  // table brings the closing tags along.
  html += table.substr(body_at + 7);
  // Rounded up: 101 runs at 50 a page make 3 pages. An empty list still has one page, so the line
  // reads "page 1 of 1".
  std::int64_t pages = std::max<std::int64_t>(1, (total + per_page - 1) / per_page);
  // Past the counted runs the last page is not known, so there is always a next one to go to. The
  // number shown is then that of the counted runs alone: "more than 2000" at 50 a page.
  if (more) pages = std::max(pages, page_number + 1);
  html += "<p class=\"pages\">page " + std::to_string(page_number) + " of " + std::string(more ? "more than " : "") +
          std::to_string(more ? (kCounted + per_page - 1) / per_page : pages) + " ";
  const std::string per = per_page == 50 ? "" : "&per_page=" + std::to_string(per_page);
  if (page_number > 1) html += link("/runs?" + base + keep_sort + per + "&page=" + std::to_string(page_number - 1), "previous") + " ";
  if (page_number < pages) html += link("/runs?" + base + keep_sort + per + "&page=" + std::to_string(page_number + 1), "next");
  html += "</p>";
  return html_response(page("Runs", f, "/runs", html));
}

// --- A measurement ------------------------------------------------------------

// A measurement's values in the runs of `f`, in time order, as rows of
// value, low, high, unit, at, station, outcome.
// With `whole` false the limits, unit and outcome are left null (a page
// takes those of the newest value alone, a CSV file those of each).
bool measurement_rows(SqlConnection& db, const std::string& name, const Filter& f, bool whole,
                      const std::function<void(SqlRow&)>& visit) {
  // Both forms give seven columns in the same places, so one visitor can read either. "{station}"
  // is left open because the two queries below get the station in different ways.
  const std::string columns = whole ? "m.value, m.low, m.high, m.unit, m.at, {station}, m.outcome"
                                    : "m.value, NULL, NULL, NULL, m.at, {station}, NULL";
  const auto with_station = [&columns](const char* station) {
    std::string c = columns;
    // 9 is the length of "{station}", which is in both column lists, so the find succeeds.
    c.replace(c.find("{station}"), 9, station);
    return c;
  };
  SqlWhere where;
  where.add("m.name = ?", {SqlValue::of(name)});
  // A measurement of a run started in the period was taken after its start:
  // the (name, at) index finds the period's measurements by their own time.
  if (!f.period.from.empty()) where.add("m.at >= ?", {SqlValue::of(f.period.from)});
  const std::string order = " ORDER BY m.at, m.session_id, m.seq";
  if (std::string(db.dialect()) != "sqlite") {
    // The server joins the values to their sessions itself (by hashing).
    add_filter(where, f);
    return db.each_row("SELECT " + with_station("s.station") + " FROM measurements m"
                       " JOIN sessions s ON s.id = m.session_id" + joins_for(f) + where.sql() + order,
                       where.params(), visit);
  }
  // SQLite would look each value's session up in an index, tens of
  // thousands of look-ups: the period's sessions are read first (one range
  // of the sessions' index) and each value is found among them in memory.
  // A run's values were taken between its start and its end, so those read
  // run from the period's start to its runs' last end (to the newest while
  // one goes on).
  SqlWhere runs_where;
  add_filter(runs_where, f);
  std::unordered_map<std::string, std::string> station_of;
  std::string last_end;
  bool running = false;
  // The whole filter is applied to the sessions here. A value is later kept just because its
  // session is in station_of, so the query for the values needs no filter on station or sequence.
  if (!db.each_row("SELECT s.id, s.station, s.ended_at FROM sessions s" + joins_for(f) + runs_where.sql(),
                   runs_where.params(), [&](SqlRow& r) {
                     // A run without an end may still be adding values, so no last time can be set
                     // for the read.
                     if (r[2].is_null()) {
                       running = true;
                     } else if (r[2].text > last_end) {
                       last_end = r[2].text;
                     }
                     station_of.emplace(std::move(r[0].text), std::move(r[1].text));
                   })) {
    return false;
  }
  // No session matches the filter, so no value can; the read of the measurements is saved.
  if (station_of.empty()) return true;
  if (!running) where.add("m.at <= ?", {SqlValue::of(last_end)});
  // The session id is asked for in the station's column, and the visitor below swaps it for the
  // station before passing the row on. The caller sees the same row as from the joined query.
  return db.each_row("SELECT " + with_station("m.session_id") + " FROM measurements m" + where.sql() + order,
                     where.params(), [&](SqlRow& r) {
                       auto run = station_of.find(r[5].text);
                       // The range of times also holds values of sessions the filter leaves out,
                       // such as those of another station or of a run begun before the period.
                       // They are dropped here.
                       if (run == station_of.end()) return;
                       r[5].text = run->second;
                       visit(r);
                     });
}

// The newest `count` of them, in time order (the newest first in the
// index, each looked up in its session).
bool newest_measurement_rows(SqlConnection& db, const std::string& name, const Filter& f, std::int64_t count,
                             std::vector<SqlRow>* out) {
  SqlWhere where;
  where.add("m.name = ?", {SqlValue::of(name)});
  where.add("m.value IS NOT NULL");
  // A value cannot be older than the start of its run, so the lower bound for the runs also bounds
  // the index read.
  if (!f.period.from.empty()) where.add("m.at >= ?", {SqlValue::of(f.period.from)});
  // The index is read from the newest value back: a period that ended long
  // ago starts where its runs' values can end, a day after it (a run is
  // never that long), not at the archive's newest value.
  if (!f.period.to.empty()) {
    // For a period that ends at 14:00 on the 25th the read goes back from 14:00 on the 26th. This
    // bound only saves reading; add_filter below decides which runs belong to the period.
    const double day_after = stamp_seconds(f.period.to).value_or(0) + 86400;
    where.add("m.at < ?", {SqlValue::of(time_stamp_of(static_cast<std::int64_t>(day_after) * 1000000000))});
  }
  add_filter(where, f);
  if (!db.run("SELECT m.value, m.low, m.high, m.unit, m.at, s.station, m.outcome FROM measurements m"
              " JOIN sessions s ON s.id = m.session_id" + joins_for(f) + where.sql() +
                  " ORDER BY m.at DESC, m.session_id DESC, m.seq DESC LIMIT " + where.param(SqlValue::of(count)),
              where.params(), out)) {
    return false;
  }
  // The newest rows can only be picked by reading backwards with a limit, but the chart and its
  // rules need time order, so the rows are turned round here.
  std::reverse(out->begin(), out->end());
  return true;
}

// The values a control chart of the roll-ups' period is drawn from.
constexpr std::int64_t kNewestCharted = 2000;

// What the roll-ups of a period hold of a measurement: its values summed
// about the centre of the limits drawn (those of its newest values), the
// bins of those limits (below, ten from low to high, above), its stations.
struct RolledUpMeasurement {
  // The summary covers all values of the period, whatever limits they were taken against. The bins
  // and `n_drawn` cover only those taken against the limits drawn, since the counts of bins with
  // other edges cannot be added to them. `n_drawn` can therefore be less than summary.n.
  line_stats::Summary summary;
  std::optional<double> low, high;
  std::string unit;
  std::vector<line_stats::Bin> bins;
  std::set<std::string> stations;
  std::int64_t n_drawn = 0;  // the values against the limits drawn
};

bool rolled_up_measurement(SqlConnection& db, const std::string& name, const Filter& f, const PeriodRead& read,
                           RolledUpMeasurement* out) {
  struct Limits {
    // What the period holds of one pair of limits, all stations together. The sums are of each
    // value's distance from `centre` and of its square.
    std::int64_t n = 0, below = 0, above = 0, bins[10] = {};
    double centre = 0, min = 0, max = 0;
    line_stats::CentredSums sums;
    std::string unit, newest;
  };
  std::map<std::pair<double, double>, Limits> by_limits;
  // Each station's sums of each pair of limits, and its newest hour or day.
  std::string select = "MAX({key}), u.station, u.low, u.high, MAX(u.unit), SUM(u.n), MAX(u.centre), SUM(u.sum_d),"
                       " SUM(u.sumsq_d), MIN(u.min), MAX(u.max), SUM(u.below), SUM(u.above)";
  // The ten bins follow the thirteen columns above, so bin k is read from column 13 + k. A column
  // added to the list moves them, and the reads below with them.
  for (int k = 0; k < 10; ++k) select += ", SUM(u.bin" + std::to_string(k) + ")";
  if (!each_rollup_row(
          db, f, read, "rollup_measurements", select, " GROUP BY u.station, u.low, u.high",
          [&](SqlRow& r) {
            const std::int64_t n = count_of(r[5]);
            if (n <= 0) return;
            out->stations.insert(r[1].text);
            Limits& l = by_limits[{real(r[2]).value_or(0), real(r[3]).value_or(0)}];
            const double lo = real(r[9]).value_or(0), hi = real(r[10]).value_or(0);
            // n is 0 only for the first row of this pair of limits, whose minimum and maximum are
            // taken as they are; the zeros the fields start with must not take part. These two
            // lines therefore have to stay before n is raised.
            l.min = l.n == 0 ? lo : std::min(l.min, lo);
            l.max = l.n == 0 ? hi : std::max(l.max, hi);
            l.n += n;
            // Set, not added: the sums of different rows can be added as they stand only while the
            // rows of one pair of limits share one centre.
            l.centre = real(r[6]).value_or(0);
            l.sums.sum_d += real(r[7]).value_or(0);
            l.sums.sumsq_d += real(r[8]).value_or(0);
            l.below += count_of(r[11]);
            l.above += count_of(r[12]);
            for (int k = 0; k < 10; ++k) l.bins[k] += count_of(r[13 + static_cast<std::size_t>(k)]);
            if (!r[4].is_null()) l.unit = r[4].text;
            if (r[0].text > l.newest) l.newest = r[0].text;
          },
          "u.name = ?", {SqlValue::of(name)})) {
    return false;
  }
  // Nothing was measured in the period. `out` keeps its empty summary and has no limits and no
  // bins, and the page shows a count of 0.
  if (by_limits.empty()) return true;
  auto drawn = by_limits.begin();
  for (auto it = by_limits.begin(); it != by_limits.end(); ++it) {
    // The pair of limits in use most recently is drawn. If two were last used in the same hour or
    // day, the one with the lower limits stays, as the map is ordered by them.
    if (it->second.newest > drawn->second.newest) drawn = it;
  }
  const Limits& d = drawn->second;
  // Every pair of limits' sums moved to the drawn one's centre.
  std::int64_t n = 0;
  line_stats::CentredSums all;
  double min = d.min, max = d.max;
  // Sums about different centres cannot be added. The values 4 and 6 about a centre of 5 have the
  // sums 0 and 2; moved to a centre of 4 the distances are 0 and 2, and the sums 2 and 4. The
  // values themselves are not needed for this, only their number and the two centres.
  for (const auto& entry : by_limits) {
    const Limits& l = entry.second;
    line_stats::CentredSums moved = line_stats::recentre(l.n, l.centre, l.sums, d.centre);
    n += l.n;
    all.sum_d += moved.sum_d;
    all.sumsq_d += moved.sumsq_d;
    min = std::min(min, l.min);
    max = std::max(max, l.max);
  }
  out->summary = line_stats::summarise_about(n, d.centre, all.sum_d, all.sumsq_d, min, max);
  out->low = drawn->first.first;
  out->high = drawn->first.second;
  out->unit = d.unit;
  out->n_drawn = d.n;
  const double low = drawn->first.first, high = drawn->first.second, width = (high - low) / 10;
  // The values outside the limits get a bin of their own that reaches to the smallest or largest
  // value seen, and only when there are such values. These two bins can be much wider or narrower
  // than the ten between the limits.
  if (d.below > 0) out->bins.push_back({d.min, low, d.below});
  // With limits of 0 and 5 the width is 0.5 and the bins run from 0 to 0.5, and so on up to 4.5 to
  // 5. The last one takes `high` itself as its end, because low + 10 * width may miss it by a
  // rounding error.
  for (int k = 0; k < 10; ++k) out->bins.push_back({low + k * width, k == 9 ? high : low + (k + 1) * width, d.bins[k]});
  if (d.above > 0) out->bins.push_back({high, d.max, d.above});
  return true;
}

WebResponse measurement_view(SqlConnection& db, const std::string& name, const Filter& f, const std::string& form) {
  const bool as_json = form == "json";
  // Over more than a day the figures come from the roll-ups, and the
  // control chart shows the period's newest values.
  PeriodRead read;
  // A CSV file lists single values, which the roll-ups do not hold, so it is read from the raw
  // rows however long the period is.
  if (form != "csv" && !period_read(db, f, &read)) return db_failure(db, as_json);
  // Each value with when and where it was taken (for the chart's labels
  // and the breaks listed), its station a number of the few there are; as
  // CSV, each row as it comes.
  std::vector<double> values;
  // `values`, `taken_at` and `taken_by` run in step: entry i of each belongs to the same value.
  // `visit` adds to all three or to none. `taken_by` is an index into `station_names`, which keeps
  // one small number per value in place of a repeated name.
  std::vector<std::string> taken_at;
  std::vector<std::uint32_t> taken_by;
  std::vector<std::string> station_names;
  std::optional<double> low, high;
  std::string unit, csv;
  const bool as_csv = form == "csv";
  const auto visit = [&](SqlRow& r) {
    if (as_csv) {
      // 17 digits are enough for any double to be read back unchanged, whereas the pages show 6.
      // The cells follow the header "at,station,value,low,high,unit,outcome", which is another
      // order than that of the row.
      csv += csv_cell(text(r[4])) + "," + csv_cell(text(r[5])) + "," + shown_number(real(r[0]), 17) + "," +
             shown_number(real(r[1]), 17) + "," + shown_number(real(r[2]), 17) + "," + csv_cell(text(r[3])) + "," +
             csv_cell(text(r[6])) + "\r\n";
      return;
    }
    auto v = real(r[0]);
    // A row without a usable number is left out before anything is stored, which keeps the three
    // lists the same length.
    if (!v) return;
    values.push_back(*v);
    // The limits of the newest measurement are the ones drawn.
    low = real(r[1]);
    high = real(r[2]);
    if (unit != r[3].text) unit = r[3].text;
    taken_at.push_back(std::move(r[4].text));
    std::uint32_t station = 0;
    while (station < station_names.size() && station_names[station] != r[5].text) ++station;
    if (station == station_names.size()) station_names.push_back(r[5].text);
    taken_by.push_back(station);
  };
  // Three ways to the values: the newest 2000 for a period read from the roll-ups, all of them for
  // a shorter one, or rows written straight to CSV. In the first the rows carry their limits and
  // the last one visited, the newest, leaves its own behind. In the second the limits come as
  // NULL, so the newest row is read once more with them.
  if (read.rollups) {
    std::vector<SqlRow> newest;
    if (!newest_measurement_rows(db, name, f, kNewestCharted, &newest)) return db_failure(db, as_json);
    for (SqlRow& r : newest) visit(r);
  } else if (!measurement_rows(db, name, f, as_csv, visit)) {
    return db_failure(db, as_json);
  } else if (!as_csv && !values.empty()) {
    // The limits and unit drawn: the newest value's.
    std::vector<SqlRow> newest;
    if (!newest_measurement_rows(db, name, f, 1, &newest)) return db_failure(db, as_json);
    if (!newest.empty()) {
      low = real(newest[0][1]);
      high = real(newest[0][2]);
      unit = text(newest[0][3]);
    }
  }
  std::set<std::string> stations(station_names.begin(), station_names.end());
  if (as_csv) {
    WebResponse r;
    r.type = "text/csv; charset=utf-8";
    r.headers.push_back({"Content-Disposition", "attachment; filename=\"measurement.csv\""});
    r.body = "at,station,value,low,high,unit,outcome\r\n" + csv;
    return r;
  }
  line_stats::Summary s;
  std::vector<line_stats::Bin> bins;
  RolledUpMeasurement rolled;
  // The figures here replace those gathered from the charted values: the limits match the bins
  // they are drawn with, and the stations are those of the whole period and not only of its newest
  // 2000 values.
  if (read.rollups) {
    if (!rolled_up_measurement(db, name, f, read, &rolled)) return db_failure(db, as_json);
    s = rolled.summary;
    low = rolled.low;
    high = rolled.high;
    if (!rolled.unit.empty()) unit = rolled.unit;
    bins = rolled.bins;
    stations = rolled.stations;
  } else {
    s = line_stats::summarise(values);
    // Without values there is no minimum and there are no bins. When all values are equal the
    // range has no width to divide, so one bin holds them all.
    if (s.min) bins = line_stats::histogram(values, *s.min, *s.max, *s.min == *s.max ? 1 : line_stats::bin_count(s.n));
  }
  // The capability is judged from the summary of the whole period, but the control limits and the
  // rule breaks from `values`, which for a period read from the roll-ups are only the newest. The
  // index in a break points into `values`.
  line_stats::Capability c = line_stats::capability(s, low, high);
  line_stats::ControlLimits limits = line_stats::individuals_limits(values);
  std::vector<line_stats::RuleBreak> breaks = line_stats::western_electric(values, limits);
  if (as_json) {
    json jbreaks = json::array(), jbins = json::array();
    for (const auto& b : breaks) jbreaks.push_back({{"index", b.index}, {"rule", b.rule}, {"text", line_stats::rule_text(b.rule)}});
    for (const auto& b : bins) jbins.push_back({{"from", b.from}, {"to", b.to}, {"count", b.count}});
    return json_response({{"name", name},
                          {"unit", unit},
                          {"n", s.n},
                          {"mean", opt(s.mean)},
                          {"sd", opt(s.sd)},
                          {"min", opt(s.min)},
                          {"max", opt(s.max)},
                          {"low", opt(low)},
                          {"high", opt(high)},
                          {"cp", opt(c.cp)},
                          {"cpk", opt(c.cpk)},
                          {"centre", opt(limits.centre)},
                          {"lower_control_limit", opt(limits.lower)},
                          {"upper_control_limit", opt(limits.upper)},
                          {"average_moving_range", opt(limits.average_moving_range)},
                          {"histogram", jbins},
                          {"breaks", jbreaks},
                          {"read", read_json(read)},
                          {"charted", read.rollups ? json("newest") : json("all")},
                          {"values", values}});
  }
  // When and where each value was taken, for the chart's newest points
  // (the ones it draws) and the breaks listed: a long period has tens of
  // thousands.
  const auto label_of = [&](std::size_t i) { return time_shown(taken_at[i]) + " " + station_names[taken_by[i]]; };
  // One label for each value, so that positions match those of `values`; the ones the chart does
  // not draw stay empty, which saves building tens of thousands of texts. The list of breaks calls
  // label_of itself, as a break may lie before the drawn points.
  std::vector<std::string> labels(values.size());
  for (std::size_t i = values.size() > kChartPoints ? values.size() - kChartPoints : 0; i < values.size(); ++i) {
    labels[i] = label_of(i);
  }
  std::string html = "<h1>Measurement " + html_text(name) + "</h1>";
  // A reader who came by a narrowed link is told so, and the link beside it keeps the period but
  // drops the station and the sequence.
  if (!f.station.empty() || !f.sequence.empty()) {
    html += "<p class=\"scope\">" + html_text((f.station.empty() ? "" : "station " + f.station + " ") +
                                             (f.sequence.empty() ? "" : "sequence " + f.sequence)) +
            " " + link("/measurement/" + url_component(name) + "?" + f.period.query, "all stations and sequences") + "</p>";
  }
  if (read.rollups) {
    html += read_note(read) + "<p class=\"read\">" +
            html_text("The histogram holds the " + std::to_string(rolled.n_drawn) +
                      " values taken against the limits drawn; the control chart the newest " +
                      std::to_string(values.size()) + " values of the period" +
                      (taken_at.empty() ? std::string() : ", from " + time_shown(taken_at.front()) + " UTC") + ".") +
            "</p>";
  }
  html += "<table class=\"stats\" id=\"stats\"><tbody>";
  const std::pair<const char*, std::string> stats[] = {
      {"n", std::to_string(s.n)},
      {"mean", shown_number(s.mean, 6) + (unit.empty() ? "" : " " + unit)},
      {"sd", shown_number(s.sd, 6)},
      {"low limit", shown_number(low, 6)},
      {"high limit", shown_number(high, 6)},
      {"Cp", shown_number(c.cp, 3, true)},
      {"Cpk", shown_number(c.cpk, 3, true)},
      {"centre line", shown_number(limits.centre, 6)},
      {"control limits", shown_number(limits.lower, 6) + " .. " + shown_number(limits.upper, 6)},
      {"rule breaks", std::to_string(breaks.size())}};
  for (const auto& st : stats) {
    html += "<tr data-stat=\"" + std::string(st.first) + "\"><th>" + st.first + "</th><td>" + html_text(st.second) +
            "</td></tr>";
  }
  html += "</tbody></table><p>" + link("/measurement.csv/" + url_component(name) + "?" + f.query(), "CSV") + "</p>";
  // Offered only while the page mixes several stations. Once one is chosen, the link to all
  // stations above leads back.
  if (stations.size() > 1 && f.station.empty()) {
    html += "<p class=\"stations\">by station: ";
    for (const std::string& st : stations) {
      Filter at = f;
      at.station = st;
      html += link("/measurement/" + url_component(name) + "?" + at.query(), st) + " ";
    }
    html += "</p>";
  }
  html += "<div class=\"charts\"><section><h2>Histogram</h2>" + histogram_chart(bins, low, high, unit) +
          "</section><section><h2>Individuals control chart</h2>" +
          control_chart(values, labels, limits, breaks, low, high) + "</section></div>";
  if (!breaks.empty()) {
    // The newest breaks: a long period of a drifting measurement has
    // thousands.
    constexpr std::size_t kListed = 100;
    html += "<h2>Rule breaks</h2>";
    if (breaks.size() > kListed) {
      html += "<p>the newest " + std::to_string(kListed) + " of " + std::to_string(breaks.size()) + "</p>";
    }
    html += "<table id=\"breaks\"><thead><tr><th>point</th><th>when</th><th>value</th><th>rule</th></tr></thead><tbody>";
    // Of 250 breaks the list starts at k = 150 and shows the last 100; with 100 or fewer it starts
    // at 0.
    for (std::size_t k = breaks.size() > kListed ? breaks.size() - kListed : 0; k < breaks.size(); ++k) {
      const auto& b = breaks[k];
      // Points are numbered from 1 on the page, while the "index" in the JSON counts from 0.
      html += "<tr><td>" + std::to_string(b.index + 1) + "</td><td>" + html_text(label_of(b.index)) + "</td><td>" +
              html_text(shown_number(values[b.index], 6)) + "</td><td>" + html_text(line_stats::rule_text(b.rule)) +
              "</td></tr>";
    }
    html += "</tbody></table>";
  }
  return html_response(page("Measurement " + name, f, "/measurement/" + url_component(name), html));
}

// --- A handset -----------------------------------------------------------------

WebResponse handset_view(SqlConnection& db, const std::string& id, const Filter& f, bool as_json) {
  // The key is empty when `id` does not read as an IMEI, and `id` is then looked up as a serial
  // number. The query below has one parameter in either case, so the column and the value must be
  // chosen by the same test.
  const std::string key = imei_key_of(id);
  std::vector<SqlRow> sessions;
  // The period and the rest of the filter are not applied: the page shows the handset's whole
  // history, oldest session first. LEFT JOIN keeps sessions that have no run.
  if (!db.run("SELECT s.id, s.kind, s.station, s.device, s.operator, s.started_at, s.ended_at, s.outcome, h.handset,"
              " h.imei, h.serial, COALESCE(r.sequence_name, r.sequence_path), r.attempt, s.simulated"
              " FROM handsets h JOIN sessions s ON s.id = h.session_id LEFT JOIN runs r ON r.session_id = s.id"
              " WHERE " + std::string(key.empty() ? "h.serial = $1" : "h.imei_key = $1") +
                  " ORDER BY s.started_at, s.id, h.handset",
              {SqlValue::of(key.empty() ? id : key)}, &sessions)) {
    return db_failure(db, as_json);
  }
  if (sessions.empty()) return failure(404, "no handset " + id + " in the archive", as_json);
  json list = json::array();
  std::string html = "<h1>Handset " + html_text(id) + "</h1>";
  std::string imei, serial;
  std::string body;
  for (const SqlRow& s : sessions) {
    const std::string session = text(s[0]);
    const std::int64_t handset = s[8].integer;
    // The sessions come in time order, so the IMEI and the serial number shown at the top are the
    // last ones recorded. A session that lacks one of them does not erase it.
    if (!s[9].is_null()) imei = text(s[9]);
    if (!s[10].is_null()) serial = text(s[10]);
    std::vector<SqlRow> measurements, files, steps;
    // Measurements and files are those recorded for this handset of the session, and those
    // recorded for none in particular. The steps belong to the whole session. These are three
    // queries for each session of the handset.
    if (!db.run("SELECT name, value, low, high, unit, outcome, at FROM measurements WHERE session_id = $1 AND"
                " (handset = $2 OR handset IS NULL) ORDER BY seq",
                {SqlValue::of(session), SqlValue::of(handset)}, &measurements) ||
        !db.run("SELECT seq, direction, kind, path, size, sha256, at FROM files WHERE session_id = $1 AND"
                " (handset = $2 OR handset IS NULL) ORDER BY seq",
                {SqlValue::of(session), SqlValue::of(handset)}, &files) ||
        !db.run("SELECT number, text, phase, outcome, reason, seconds, started_at, ended_at FROM steps WHERE session_id = $1"
                " ORDER BY seq",
                {SqlValue::of(session)}, &steps)) {
      return db_failure(db, as_json);
    }
    json jm = json::array(), jf = json::array(), js = json::array();
    std::string mrows, frows, srows;
    for (const SqlRow& m : measurements) {
      jm.push_back({{"name", text(m[0])}, {"value", opt(real(m[1]))}, {"low", opt(real(m[2]))}, {"high", opt(real(m[3]))},
                    {"unit", opt_text(m[4])}, {"outcome", text(m[5])}, {"at", text(m[6])}});
      mrows += "<tr><td>" + link("/measurement/" + url_component(text(m[0])) + "?" + f.period.query, text(m[0])) +
               "</td><td>" + html_text(shown_number(real(m[1]), 6) + (m[4].is_null() ? "" : " " + text(m[4]))) +
               "</td><td>" + html_text(shown_number(real(m[2]), 6) + " .. " + shown_number(real(m[3]), 6)) +
               "</td>" + outcome_cell(text(m[5])) + "</tr>";
    }
    for (const SqlRow& file : files) {
      // The address names the file by its session and number, which file_download looks up
      // together. The path stored in the archive is used only as text to show.
      const std::string href = "/file/" + url_component(session) + "/" + std::to_string(file[0].integer);
      jf.push_back({{"seq", file[0].integer}, {"direction", text(file[1])}, {"kind", text(file[2])},
                    {"path", text(file[3])}, {"size", file[4].integer}, {"sha256", text(file[5])}, {"at", text(file[6])},
                    {"href", href}});
      frows += "<tr><td>" + html_text(text(file[1])) + "</td><td>" + html_text(text(file[2])) + "</td><td>" +
               link(href, text(file[3]), "file") + "</td><td>" + std::to_string(file[4].integer) +
               " bytes</td><td class=\"digest\">" + html_text(text(file[5])) + "</td></tr>";
    }
    for (const SqlRow& st : steps) {
      // The JSON gets each step, so this has to stay before the `continue` below, which leaves
      // steps that are "ok" or not yet finished out of the page's list.
      js.push_back({{"number", st[0].integer}, {"text", text(st[1])}, {"phase", text(st[2])}, {"outcome", opt_text(st[3])},
                    {"reason", opt_text(st[4])}, {"started_at", text(st[6])}, {"ended_at", opt_text(st[7])}});
      // The page names the steps that did not end well.
      if (st[3].is_null() || text(st[3]) == "ok") continue;
      srows += "<li>" + html_text("step " + std::to_string(st[0].integer) + " " + text(st[1]) + ": " + text(st[3]) +
                                  (st[4].is_null() ? "" : " - " + text(st[4]))) +
               "</li>";
    }
    list.push_back({{"session", session}, {"kind", text(s[1])}, {"station", text(s[2])}, {"device", text(s[3])},
                    {"operator", text(s[4])}, {"started_at", text(s[5])}, {"ended_at", opt_text(s[6])},
                    {"outcome", opt_text(s[7])}, {"imei", opt_text(s[9])}, {"serial", opt_text(s[10])},
                    {"sequence", opt_text(s[11])}, {"attempt", s[12].is_null() ? json(nullptr) : json(s[12].integer)},
                    {"simulated", s[13].integer != 0}, {"measurements", jm}, {"files", jf}, {"steps", js},
                    {"frames", "/api/session/" + url_component(session) + "/frames"}});
    // The same rows have filled `list` and this HTML side by side, and which of the two is sent is
    // decided after the loop.
    body += "<section class=\"session\" data-session=\"" + html_attribute(session) + "\"><h2>" +
            html_text(time_shown(text(s[5])) + "  " + text(s[1]) + (s[11].is_null() ? "" : " " + text(s[11])) +
                      "  station " + text(s[2])) +
            "</h2><p>" +
            html_text("device " + text(s[3]) + ", operator " + text(s[4]) + ", ended " +
                      (s[6].is_null() ? std::string("(running)") : time_shown(text(s[6])))) +
            " <span class=\"outcome " + (text(s[7]) == "passed" ? "pass" : s[7].is_null() ? "running" : "fail") + "\">" +
            html_text(s[7].is_null() ? "running" : text(s[7])) + "</span> " +
            link("/session/" + url_component(session) + "/frames", "frames") + "</p>";
    if (!srows.empty()) body += "<ul class=\"steps\">" + srows + "</ul>";
    if (!mrows.empty()) {
      body += "<table class=\"measurements\"><thead><tr><th>measurement</th><th>value</th><th>limits</th><th>outcome</th>"
              "</tr></thead><tbody>" + mrows + "</tbody></table>";
    }
    if (!frows.empty()) {
      body += "<table class=\"files\"><thead><tr><th>direction</th><th>kind</th><th>file</th><th>size</th><th>SHA-256</th>"
              "</tr></thead><tbody>" + frows + "</tbody></table>";
    }
    body += "</section>";
  }
  if (as_json) return json_response({{"handset", id}, {"imei", imei}, {"serial", serial}, {"sessions", list}});
  html += "<p class=\"identity\">" + html_text((imei.empty() ? "" : "IMEI " + imei + " ") + (serial.empty() ? "" : "serial " + serial)) +
          "</p>" + body;
  return html_response(page("Handset " + id, f, "/handset/" + url_component(id), html));
}

WebResponse file_download(SqlConnection& db, const std::string& session, const std::string& seq_text) {
  // At most 18 digits fit in 64 bits, so stoll below cannot overflow. A text that is not a number
  // gets the same 404 as a number with no file, since either way the address leads to nothing.
  if (seq_text.empty() || seq_text.size() > 18 || seq_text.find_first_not_of("0123456789") != std::string::npos) {
    return failure(404, "no such file", false);
  }
  std::vector<SqlRow> rows;
  if (!db.run("SELECT path, content FROM files WHERE session_id = $1 AND seq = $2",
              {SqlValue::of(session), SqlValue::of(static_cast<std::int64_t>(std::stoll(seq_text)))}, &rows)) {
    return db_failure(db, false);
  }
  if (rows.empty()) return failure(404, "no such file", false);
  WebResponse r;
  // With this type and the attachment header below, browsers save the content and do not show it
  // as a page of this server, whatever the file holds.
  r.type = "application/octet-stream";
  std::string path = text(rows[0][0]);
  // The part after the last '/', or the whole path when it has none.
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  // The name the browser saves under: its plain characters only.
  std::string plain;
  // "run 1.txt" becomes "run_1.txt". Quotes, line breaks and other characters that would break the
  // header go the same way. The cast is needed because isalnum is undefined for a negative char,
  // which bytes above 127 are where char is signed.
  for (char c : name) plain += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
  // A name that begins with a dot would be hidden on many systems: ".log" is saved as "file.log",
  // and an empty name as "file".
  if (plain.empty() || plain[0] == '.') plain = "file" + plain;
  r.headers.push_back({"Content-Disposition", "attachment; filename=\"" + plain + "\""});
  r.body = rows[0][1].text;
  return r;
}

WebResponse frames_view(SqlConnection& db, const std::string& session, const Filter& f, bool as_json) {
  std::vector<SqlRow> rows;
  // The limit keeps the page to a size a browser can show; of a longer session the first 20000
  // rows are given. A session that does not exist gives an empty table and not a 404.
  if (!db.run("SELECT seq, at, what, command, error, bytes, text, count FROM exchanges WHERE session_id = $1"
              " ORDER BY seq LIMIT 20000",
              {SqlValue::of(session)}, &rows)) {
    return db_failure(db, as_json);
  }
  static const char kHex[] = "0123456789abcdef";
  json list = json::array();
  std::string html = "<h1>Frames of session " + html_text(session) + "</h1><table id=\"frames\"><thead><tr><th>#</th>"
                     "<th>at</th><th>what</th><th>command</th><th>error</th><th>bytes</th><th>text</th></tr></thead><tbody>";
  for (const SqlRow& r : rows) {
    std::string hex;
    // Each byte becomes two hex digits, with a space between bytes: the bytes 31 and 160 give "1f
    // a0". The loop variable is unsigned so that the shift gives an index from 0 to 15. The result
    // holds nothing that needs escaping, and it goes into the HTML as it is.
    for (unsigned char c : r[5].text) {
      if (!hex.empty()) hex += ' ';
      hex += kHex[c >> 4];
      hex += kHex[c & 0xF];
    }
    list.push_back({{"seq", r[0].integer}, {"at", text(r[1])}, {"what", text(r[2])},
                    {"command", r[3].is_null() ? json(nullptr) : json(r[3].integer)},
                    {"error", r[4].is_null() ? json(nullptr) : json(r[4].integer)}, {"bytes", hex},
                    {"text", opt_text(r[6])}, {"count", r[7].integer}});
    html += "<tr><td>" + std::to_string(r[0].integer) + "</td><td>" + html_text(time_shown(text(r[1]))) + "</td><td>" +
            html_text(text(r[2])) + "</td><td>" + (r[3].is_null() ? "" : std::to_string(r[3].integer)) + "</td><td>" +
            (r[4].is_null() ? "" : std::to_string(r[4].integer)) + "</td><td class=\"bytes\">" + hex + "</td><td>" +
            html_text(text(r[6])) + "</td></tr>";
  }
  html += "</tbody></table>";
  if (as_json) return json_response({{"session", session}, {"frames", list}});
  return html_response(page("Frames", f, "/session/" + url_component(session) + "/frames", html));
}

// The rest of `path` after `prefix`, when it starts with it and something
// follows: a name that goes to the archive as a parameter alone (a serial
// number or a measurement's name may hold a '/').
bool name_after(const std::string& path, const std::string& prefix, std::string* rest) {
  // A path equal to the prefix has no name in it and is refused, so "/handset/" ends at the 404 of
  // the caller.
  if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) return false;
  *rest = path.substr(prefix.size());
  return true;
}

}  // namespace

// The one entry to these views. The connection is used for this call only. The filter is read
// before the path is looked at, so a filter that cannot be read gives 400 on any path.
WebResponse serve_line_view(SqlConnection& db, const WebRequest& req) {
  const bool api = req.path.compare(0, 5, "/api/") == 0;
  Filter f;
  std::string error;
  if (!read_filter(req.params, req.now_ns, &f, &error)) return failure(400, error, api);
  // Dropping the 4 characters of "/api" leaves the slash: "/api/runs" becomes "/runs", so one set
  // of tests serves both forms. The tests that begin with !api are for answers that exist as a
  // page or download only.
  const std::string path = api ? req.path.substr(4) : req.path;
  std::string rest;
  if (path == "/" || path == "/line") {
    LineData d;
    if (!line_data(db, f, req.now_ns, &d)) return db_failure(db, api);
    json j = line_json(d, f);
    if (api) return json_response(j);
    // Asked for by the script of the line page, which puts the answer inside its main element.
    // Sending the whole page here would nest a second header and a second main in it.
    if (param_of(req.params, "part") == "main") return html_response(line_body(d, f));
    // `live` starts the updates in the page script, and `query` is what it sends back with each
    // refresh, so the refreshed part keeps this page's filter.
    return html_response(page("The line", f, "/", line_body(d, f), dump(json{{"live", true}, {"query", f.query()}})));
  }
  if (path == "/runs") return runs_view(db, req, f, api ? "json" : "html");
  if (!api && path == "/runs.csv") return runs_view(db, req, f, "csv");
  // The form is marked in the front of the path and not by an ending, since a measurement's name
  // may itself end in ".csv".
  if (!api && name_after(path, "/measurement.csv/", &rest)) return measurement_view(db, rest, f, "csv");
  if (name_after(path, "/measurement/", &rest)) return measurement_view(db, rest, f, api ? "json" : "html");
  if (name_after(path, "/handset/", &rest)) return handset_view(db, rest, f, api);
  // 16 is the length of "/session/" (9) and "/frames" (7) together. "/session/ab/frames" has 18
  // characters, which leaves "ab". The size test also keeps the two parts from overlapping in a
  // short path.
  if (path.compare(0, 9, "/session/") == 0 && path.size() > 16 && path.compare(path.size() - 7, 7, "/frames") == 0) {
    std::string session = path.substr(9, path.size() - 16);
    if (!session.empty() && session.find('/') == std::string::npos) return frames_view(db, session, f, api);
  }
  if (!api && path.compare(0, 6, "/file/") == 0) {
    std::string tail = path.substr(6);
    std::size_t slash = tail.find('/');
    // "/file/ab/12" gives the session "ab" and the number "12". Anything after the first slash
    // goes along as the number, and file_download turns it away if it is not all digits.
    if (slash != std::string::npos && slash > 0) return file_download(db, tail.substr(0, slash), tail.substr(slash + 1));
  }
  if (!api && path == "/search") {
    std::string q = param_of(req.params, "q");
    while (!q.empty() && q.back() == ' ') q.pop_back();
    while (!q.empty() && q.front() == ' ') q.erase(0, 1);
    if (q.empty()) return failure(400, "nothing to search for", false);
    std::vector<SqlRow> found;
    // A handset is looked for first, by IMEI or serial number as handset_view does it, and a
    // measurement only when there is none. A word that is both a serial number and a measurement's
    // name therefore leads to the handset.
    const std::string key = imei_key_of(q);
    if (!db.run(key.empty() ? "SELECT 1 FROM handsets WHERE serial = $1 LIMIT 1" : "SELECT 1 FROM handsets WHERE imei_key = $1 LIMIT 1",
                {SqlValue::of(key.empty() ? q : key)}, &found)) {
      return db_failure(db, false);
    }
    std::string to;
    if (!found.empty()) {
      to = "/handset/" + url_component(q);
    } else {
      found.clear();
      if (!db.run("SELECT 1 FROM measurements WHERE name = $1 LIMIT 1", {SqlValue::of(q)}, &found)) return db_failure(db, false);
      if (found.empty()) return failure(404, "no handset or measurement " + q + " in the archive", false);
      to = "/measurement/" + url_component(q);
    }
    WebResponse r;
    // 303 sends the browser on with a GET to the page found, so that page has its own address to
    // reload or to pass on. The filter goes along in the query.
    r.status = 303;
    r.headers.push_back({"Location", to + "?" + f.query()});
    return r;
  }
  // Paths that matched a prefix above but not its details, such as a session path without an id,
  // end here as well.
  return failure(404, "no page " + req.path, api);
}
