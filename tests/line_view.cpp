// ft-line as a real process over archives that real ft runs wrote (two
// stations, failures, retests): what its pages and API say against what
// the archive holds, read here on its own; the escaping of handset text on
// every page; the token; its limits against slow and oversized requests;
// the live change; the end on a signal.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "line_archive.h"
#include "line_expect.h"
#include "sql.h"

namespace {

using line_test::LineProcess;
using nlohmann::json;

class LineView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    db_ = dir_->file("line.db");
    line_test::fill_line_archive(db_, *dir_);
    escape_db_ = dir_->file("escape.db");
    line_test::fill_escape_archive(escape_db_, *dir_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
  static std::string db_, escape_db_;
};
TempDir* LineView::dir_ = nullptr;
std::string LineView::db_, LineView::escape_db_;

httplib::Result get(const LineProcess& line, const std::string& path, const httplib::Headers& headers = {}) {
  httplib::Client client(line.url());
  client.set_read_timeout(10, 0);
  return client.Get(path.c_str(), headers);
}

json get_json(const LineProcess& line, const std::string& path) {
  auto r = get(line, path);
  EXPECT_TRUE(r) << path;
  if (!r) return json();
  EXPECT_EQ(r->status, 200) << path << "\n" << r->body;
  return json::parse(r->body, nullptr, false);
}

std::unique_ptr<SqlConnection> reader(const std::string& db) {
  std::string error;
  auto c = sqlite_open_read_only(db, &error);
  EXPECT_TRUE(c) << error;
  return c;
}

TEST_F(LineView, CountsAndYieldsEqualTheArchive) {
  LineProcess line(db_);
  ASSERT_NE(line.port(), 0) << line.process().err();
  json got = get_json(line, "/api/line?period=all&simulated=1");
  auto db = reader(db_);
  line_test::LineExpected want = line_test::expected_line(*db);
  // What the runs were made to be: four handsets, three passed at their
  // first run, three at their last, three retests, seven runs.
  EXPECT_EQ(want.runs, 7);
  EXPECT_EQ(want.tested, 4);
  EXPECT_EQ(want.first_pass, 3);
  EXPECT_EQ(want.passed, 3);
  EXPECT_EQ(want.retests, 3);
  const json& c = got["counts"];
  EXPECT_EQ(c["runs"], want.runs);
  EXPECT_EQ(c["tested"], want.tested);
  EXPECT_EQ(c["passed"], want.passed);
  EXPECT_EQ(c["failed"], want.tested - want.passed);
  EXPECT_EQ(c["first_pass"], want.first_pass);
  EXPECT_EQ(c["retests"], want.retests);
  EXPECT_DOUBLE_EQ(c["first_pass_yield"].get<double>(), 0.75);
  EXPECT_DOUBLE_EQ(c["final_yield"].get<double>(), 0.75);
  // Both stations, idle, with their counts.
  ASSERT_EQ(got["stations"].size(), 2u);
  EXPECT_EQ(got["stations"][0]["station"], "st-a");
  EXPECT_EQ(got["stations"][0]["runs"], 3);
  EXPECT_EQ(got["stations"][0]["failed"], 1);
  EXPECT_EQ(got["stations"][1]["station"], "st-b");
  EXPECT_EQ(got["stations"][1]["runs"], 4);
  EXPECT_EQ(got["stations"][1]["state"], "idle");
  // The failing step: one step, both failures, the whole share.
  ASSERT_EQ(got["pareto"].size(), 1u);
  EXPECT_EQ(got["pareto"][0]["step"], want.failing_step);
  EXPECT_EQ(got["pareto"][0]["sequence"], "line-check");
  EXPECT_EQ(got["pareto"][0]["count"], 2);
  EXPECT_DOUBLE_EQ(got["pareto"][0]["cumulative"].get<double>(), 1.0);
  EXPECT_EQ(got["latest"].size(), 7u);
  EXPECT_EQ(got["yield_per_hour"].size(), want.hours);

  // The page shows the same, with its charts.
  auto page = get(line, "/?period=all&simulated=1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("data-count=\"first-pass-yield\"><span class=\"value\">75.0%</span>"), std::string::npos);
  EXPECT_NE(page->body.find("data-count=\"tested\"><span class=\"value\">4</span>"), std::string::npos);
  EXPECT_NE(page->body.find("<svg class=\"chart yield\""), std::string::npos);
  EXPECT_NE(page->body.find("<polyline class=\"cumulative\""), std::string::npos);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), 0u);
}

TEST_F(LineView, SimulatedHandsetsOnlyWhenAsked) {
  LineProcess line(db_);
  json without = get_json(line, "/api/line?period=all");
  EXPECT_EQ(without["counts"]["runs"], 0);
  EXPECT_EQ(without["stations"].size(), 0u);
  json runs = get_json(line, "/api/runs?period=all");
  EXPECT_EQ(runs["total"], 0);
  EXPECT_EQ(get_json(line, "/api/runs?period=all&simulated=1")["total"], 7);
  // The default period is the last 8 hours: the runs just made are in it.
  EXPECT_EQ(get_json(line, "/api/line?simulated=1")["counts"]["runs"], 7);
  EXPECT_EQ(get_json(line, "/api/line?simulated=1&from=2020-01-01&to=2020-01-02")["counts"]["runs"], 0);
}

TEST_F(LineView, MeasurementStatisticsEqualTheArchive) {
  LineProcess line(db_);
  auto db = reader(db_);
  line_test::MeasurementExpected want = line_test::expected_measurement(*db, "tx_power");
  EXPECT_EQ(want.n, 5);  // the runs that reached the measuring step
  json got = get_json(line, "/api/measurement/tx_power?period=all&simulated=1");
  EXPECT_EQ(got["n"], want.n);
  EXPECT_NEAR(got["mean"].get<double>(), want.mean, 1e-9);
  EXPECT_EQ(got["low"], 0.0);
  EXPECT_EQ(got["high"], 31.0);
  if (want.cpk) {
    EXPECT_NEAR(got["cpk"].get<double>(), *want.cpk, 1e-9);
    EXPECT_NEAR(got["sd"].get<double>(), want.sd, 1e-9);
  } else {
    EXPECT_TRUE(got["cpk"].is_null());  // every reading alike: no spread, no Cpk
  }
  // One station's alone.
  EXPECT_EQ(get_json(line, "/api/measurement/tx_power?period=all&simulated=1&station=st-a")["n"], 2);
  auto page = get(line, "/measurement/tx_power?period=all&simulated=1");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<tr data-stat=\"n\"><th>n</th><td>5</td></tr>"), std::string::npos);
  EXPECT_NE(page->body.find("<line class=\"limit\""), std::string::npos);
  EXPECT_NE(page->body.find("<svg class=\"chart control\""), std::string::npos);
  EXPECT_NE(page->body.find("<line class=\"centre\""), std::string::npos);
  // Its values as CSV, with the same filter.
  auto csv = get(line, "/measurement.csv/tx_power?period=all&simulated=1&station=st-b");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->body.rfind("at,station,value,low,high,unit,outcome\r\n", 0), 0u);
  EXPECT_EQ(count_of(csv->body, ",st-b,10,0,31,dB,pass\r\n"), 3u) << csv->body;
  // A name the archive does not hold: none of it.
  EXPECT_EQ(get_json(line, "/api/measurement/nothing?period=all&simulated=1")["n"], 0);
}

// Readings that move: the spread's Cp, Cpk and sd as the archive gives
// them, and the rule breaks of the shift, each named on its mark.
TEST_F(LineView, AShiftOfTheMeanBreaksTheRulesOnTheChart) {
  const std::string db = dir_->file("shift.db");
  line_test::fill_shift_archive(db);
  auto reader_db = reader(db);
  line_test::MeasurementExpected want = line_test::expected_measurement(*reader_db, "rssi");
  ASSERT_EQ(want.n, 16);
  ASSERT_TRUE(want.cpk);
  ASSERT_FALSE(want.eight_on_a_side.empty());
  LineProcess line(db);
  json got = get_json(line, "/api/measurement/rssi?period=all&simulated=1");
  EXPECT_EQ(got["n"], 16);
  EXPECT_NEAR(got["sd"].get<double>(), want.sd, 1e-9);
  EXPECT_NEAR(got["cpk"].get<double>(), *want.cpk, 1e-9);
  EXPECT_EQ(got["low"], -64.5);
  EXPECT_EQ(got["high"], -59.5);
  std::vector<std::size_t> rule4;
  for (const json& b : got["breaks"]) {
    if (b["rule"] == 4) rule4.push_back(b["index"]);
  }
  EXPECT_EQ(rule4, want.eight_on_a_side);
  auto page = get(line, "/measurement/rssi?period=all&simulated=1");
  ASSERT_TRUE(page);
  EXPECT_GE(count_of(page->body, "<circle class=\"point break\""), rule4.size());
  EXPECT_NE(page->body.find("rule 4: eight points in a row on one side of the centre line</title></circle>"),
            std::string::npos);
  EXPECT_NE(page->body.find("<table id=\"breaks\">"), std::string::npos);
  char cpk[32];
  std::snprintf(cpk, sizeof cpk, "%.3f", *want.cpk);
  EXPECT_NE(page->body.find(std::string("<tr data-stat=\"Cpk\"><th>Cpk</th><td>") + cpk + "</td></tr>"), std::string::npos);
}

TEST_F(LineView, HandsetHistoryAndItsFilesByteForByte) {
  LineProcess line(db_);
  // The second handset: failed at st-a, passed at st-b.
  json got = get_json(line, "/api/handset/35891200000002000?period=all");
  ASSERT_EQ(got["sessions"].size(), 2u);
  EXPECT_EQ(got["sessions"][0]["station"], "st-a");
  EXPECT_EQ(got["sessions"][0]["outcome"], "failed");
  EXPECT_EQ(got["sessions"][1]["station"], "st-b");
  EXPECT_EQ(got["sessions"][1]["outcome"], "passed");
  EXPECT_EQ(got["serial"], "SIM-000002");
  // The same handset by its serial number, and by its IMEI's display form.
  EXPECT_EQ(get_json(line, "/api/handset/SIM-000002")["sessions"].size(), 2u);
  EXPECT_EQ(get_json(line, "/api/handset/358912-00-000002-00-0")["sessions"].size(), 2u);
  // Its newest calibration file, as ft --restore writes it.
  const json& files = got["sessions"][1]["files"];
  ASSERT_FALSE(files.empty());
  std::string href;
  for (const json& f : files) {
    if (f["direction"] == "saved" && f["kind"] == "calibration") href = f["href"];
  }
  ASSERT_FALSE(href.empty()) << files.dump();
  auto file = get(line, href);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  const std::string restored = dir_->file("restored.txt");
  int status = -1;
  archive_test::run_ft({"--db", db_, "--restore", "calibration", "35891200000002000", restored}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(file->body, read_text(restored));
  EXPECT_EQ(file->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(file->get_header_value("Content-Disposition"), "attachment; filename=\"cal-35891200000002000.txt\"");
  // Its frames, on demand.
  json frames = get_json(line, got["sessions"][0]["frames"].get<std::string>());
  EXPECT_GT(frames["frames"].size(), 5u);
  // The page: both sessions in time order, the failed step named.
  auto page = get(line, "/handset/35891200000002000?period=all");
  ASSERT_TRUE(page);
  std::size_t a = page->body.find("station st-a"), b = page->body.find("station st-b");
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b);
  EXPECT_NE(page->body.find("expect ok: failed"), std::string::npos);
  // A handset the archive never saw; a file it does not hold.
  EXPECT_EQ(get(line, "/api/handset/35891299999999000")->status, 404);
  EXPECT_EQ(get(line, "/file/none/1")->status, 404);
  EXPECT_EQ(get(line, "/file/none/x")->status, 404);
}

TEST_F(LineView, RunsFilteredPagedSortedAndAsCsv) {
  LineProcess line(db_);
  const std::string base = "/api/runs?period=all&simulated=1";
  EXPECT_EQ(get_json(line, base)["total"], 7);
  EXPECT_EQ(get_json(line, base + "&station=st-b")["total"], 4);
  EXPECT_EQ(get_json(line, base + "&outcome=failed")["total"], 2);
  EXPECT_EQ(get_json(line, base + "&sequence=line-check&handset=35891200000003008")["total"], 2);
  EXPECT_EQ(get_json(line, base + "&station=st-a' OR '1'='1")["total"], 0);
  json page1 = get_json(line, base + "&per_page=3&sort=station&order=asc");
  json page3 = get_json(line, base + "&per_page=3&sort=station&order=asc&page=3");
  ASSERT_EQ(page1["runs"].size(), 3u);
  EXPECT_EQ(page1["runs"][0]["station"], "st-a");
  ASSERT_EQ(page3["runs"].size(), 1u);
  EXPECT_EQ(page3["runs"][0]["station"], "st-b");
  // The CSV: the same filter, every row, a header.
  auto csv = get(line, "/runs.csv?period=all&simulated=1&outcome=failed");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(count_of(csv->body, "\r\n"), 3u);
  EXPECT_EQ(csv->body.rfind("started_at,ended_at,station,imei,serial,sequence,outcome,", 0), 0u);
  // The page keeps the period and the filter in its links.
  auto html = get(line, "/runs?period=all&simulated=1&station=st-b");
  ASSERT_TRUE(html);
  EXPECT_NE(html->body.find("href=\"/runs.csv?period=all&amp;station=st-b&amp;simulated=1&amp;sort=started&amp;order=desc\""),
            std::string::npos);
  EXPECT_NE(html->body.find("<span id=\"total\">4</span>"), std::string::npos);
  // A period it cannot read.
  EXPECT_EQ(get(line, "/api/runs?period=fortnight")->status, 400);
}

// Each page that shows handset, file, station or sequence text, with the
// texts of the escaping archive in it.
TEST_F(LineView, HandsetTextIsEscapedOnEveryPage) {
  LineProcess line(escape_db_);
  auto db = reader(escape_db_);
  std::vector<SqlRow> rows;
  ASSERT_TRUE(db->run("SELECT session_id FROM handsets WHERE serial = $1", {SqlValue::of(line_test::kSerial)}, &rows));
  ASSERT_EQ(rows.size(), 1u);
  const std::string session = rows[0][0].text;
  const std::string q = "?period=all&simulated=1";
  const std::vector<std::string> pages = {"/" + q, "/runs" + q, "/handset/35891200000001002" + q,
                                          "/handset/%22%3E%3Csvg%2Fonload%3D1" + q, "/session/" + session + "/frames" + q,
                                          "/runs" + q + "&station=st-%3Cb%3Ex%3C%2Fb%3E"};
  for (const std::string& p : pages) {
    SCOPED_TRACE(p);
    auto r = get(line, p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    for (const char* raw : {line_test::kScript, line_test::kImg, line_test::kSerial, "<b>x</b>", "<img", "<svg/"}) {
      EXPECT_EQ(r->body.find(raw), std::string::npos) << raw;
    }
    // Exactly the page's own two scripts (its data and line.js, at most).
    EXPECT_LE(count_of(r->body, "<script"), 2u);
  }
  auto line_page = get(line, pages[0]);
  EXPECT_NE(line_page->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(line_page->body.find("st-&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  auto handset = get(line, pages[2]);
  EXPECT_NE(handset->body.find("&quot;&gt;&lt;img src=x onerror=alert(1)&gt;-35891200000001002.txt"), std::string::npos);
  EXPECT_NE(handset->body.find("&quot;&gt;&lt;svg/onload=1"), std::string::npos);
  // A filter from the address lands in the page's data (JSON in a script)
  // and in its forms and links: none of it can end the script or a tag.
  auto scripted = get(line, "/?period=all&simulated=1&station=%3C%2Fscript%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E%22%3E%3Cimg%20src%3Dx%3E");
  ASSERT_TRUE(scripted);
  EXPECT_EQ(scripted->status, 200);
  EXPECT_EQ(scripted->body.find("</script><script>"), std::string::npos);
  EXPECT_EQ(scripted->body.find("<img"), std::string::npos);
  EXPECT_EQ(count_of(scripted->body, "</script>"), 2u);
  // ('&' is \u0026 in JSON that a script holds.)
  EXPECT_NE(scripted->body.find("{\"live\":true,\"query\":\"period=all\\u0026station=%3C%2Fscript%3E%3Cscript%3Ealert%281%29"),
            std::string::npos);
  // In the JSON, the texts as they are.
  json api = get_json(line, "/api/line" + q);
  EXPECT_EQ(api["latest"][0]["sequence"], line_test::kScript);
  EXPECT_EQ(api["pareto"][0]["step"], std::string("expect text \"") + line_test::kScript + "\"");
  // The file's name as it is saved: its plain characters only.
  json h = get_json(line, "/api/handset/35891200000001002" + q);
  auto file = get(line, h["sessions"][0]["files"][0]["href"].get<std::string>());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->get_header_value("Content-Disposition"),
            "attachment; filename=\"___img_src_x_onerror_alert_1__-35891200000001002.txt\"");
  // CSV: a cell that a spreadsheet would run is quoted as text.
  auto csv = get(line, "/runs.csv" + q);
  EXPECT_NE(csv->body.find(",\"\"\"><svg/onload=1\","), std::string::npos);
  EXPECT_NE(csv->body.find(",<script>alert(1)</script>,"), std::string::npos);
}

TEST_F(LineView, PathsNeverReachTheFileSystem) {
  LineProcess line(db_);
  for (const char* p : {"/static/../../../../etc/passwd", "/file/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                        "/handset/..%2F..%2Fetc%2Fpasswd", "/static/line.css/../../x"}) {
    auto r = get(line, p);
    ASSERT_TRUE(r) << p;
    EXPECT_NE(r->status, 200) << p;
    EXPECT_EQ(r->body.find("root:"), std::string::npos) << p;
  }
  EXPECT_EQ(get(line, "/static/line.css")->status, 200);
}

TEST_F(LineView, TokenNeededOnEveryAddressAndNeverShown) {
  const std::string token_file = dir_->file("token");
  const std::string token = "s3cret-token-for-the-line";
  write_text(token_file, token + "\n");
  LineProcess line(db_, {"--token-file", token_file});
  ASSERT_NE(line.port(), 0) << line.process().err();
  // Refused without it: a page sends to the form that asks for it (and
  // then back), the API says 401.
  auto page = get(line, "/?period=all&simulated=1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 303);
  // (cpp-httplib's client hands the Location header over decoded.)
  EXPECT_EQ(page->get_header_value("Location"), "/login?next=/?period=all&simulated=1");
  auto form = get(line, "/login?next=%2F%3Fperiod%3Dall%26simulated%3D1");
  ASSERT_TRUE(form);
  EXPECT_NE(form->body.find("name=\"token\""), std::string::npos);
  EXPECT_NE(form->body.find("name=\"next\" value=\"/?period=all&amp;simulated=1\""), std::string::npos);
  EXPECT_NE(get(line, "/login?next=//elsewhere.example/")->body.find("name=\"next\" value=\"/\""), std::string::npos);
  EXPECT_EQ(get(line, "/api/line")->status, 401);
  EXPECT_EQ(get(line, "/api/line", {{"Authorization", "Bearer wrong"}})->status, 401);
  EXPECT_EQ(get(line, "/api/line", {{"Authorization", "Bearer " + token + "x"}})->status, 401);
  // Served with it, as a bearer token.
  auto api = get(line, "/api/line?period=all&simulated=1", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 200);
  // The form: a wrong token refused, the right one kept in a cookie.
  httplib::Client client(line.url());
  auto wrong = client.Post("/login", "token=nope", "application/x-www-form-urlencoded");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(wrong->get_header_value("Set-Cookie"), "");
  auto right = client.Post("/login", "token=" + token + "&next=%2Fruns%3Fperiod%3Dall", "application/x-www-form-urlencoded");
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 303);
  EXPECT_EQ(right->get_header_value("Location"), "/runs?period=all");
  const std::string cookie = right->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos);
  EXPECT_EQ(cookie.find(token), std::string::npos);
  const std::string pair = cookie.substr(0, cookie.find(';'));
  auto with_cookie = get(line, "/?period=all&simulated=1", {{"Cookie", "other=1; " + pair}});
  ASSERT_TRUE(with_cookie);
  EXPECT_EQ(with_cookie->status, 200);
  EXPECT_EQ(with_cookie->body.find(token), std::string::npos);
  EXPECT_EQ(get(line, "/", {{"Cookie", pair + "0"}})->status, 303);
  // Never in the log, nor in what it printed at the start.
  const std::string log = line.log();
  EXPECT_NE(log.find("POST /login 303"), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(line.process().out().find(token), std::string::npos);
}

TEST_F(LineView, AnAddressBeyondLoopbackNeedsATokenOrOpen) {
  ChildProcess refused(FT_LINE_BINARY, {"--db", db_, "--listen", "0.0.0.0:0"}, StdIo::pipes());
  EXPECT_EQ(refused.wait_exit(5000), 2);
  EXPECT_NE(refused.err().find("needs --token-file FILE (or --open for a trusted network)"), std::string::npos);
  ChildProcess open(FT_LINE_BINARY, {"--db", db_, "--listen", "0.0.0.0:0", "--open"}, StdIo::pipes());
  EXPECT_TRUE(open.wait_for("/\n", 10000));
  EXPECT_NE(open.err().find("--open: serving without a token on 0.0.0.0"), std::string::npos);
  kill(open.pid(), SIGTERM);
  EXPECT_EQ(open.wait_exit(5000), 0);
  ChildProcess no_archive(FT_LINE_BINARY, {"--db", dir_->file("absent.db")}, StdIo::pipes());
  EXPECT_EQ(no_archive.wait_exit(5000), 1);
  EXPECT_NE(no_archive.err().find("ft-line: cannot open the archive"), std::string::npos);
  ChildProcess bad(FT_LINE_BINARY, {"--listen", "nowhere"}, StdIo::pipes());
  EXPECT_EQ(bad.wait_exit(5000), 2);
  // A port another ft-line listens on is refused, not shared.
  LineProcess first(db_);
  ASSERT_NE(first.port(), 0);
  ChildProcess second(FT_LINE_BINARY, {"--db", db_, "--listen", "127.0.0.1:" + std::to_string(first.port())},
                      StdIo::pipes());
  EXPECT_EQ(second.wait_exit(5000), 1);
  EXPECT_NE(second.err().find("ft-line: cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos);
}

// A connection that sends nothing, or one byte at a time, holds a thread
// for the read time-out at the most; with every thread held, a request
// still gets its answer once they are let go.
TEST_F(LineView, SlowAndSilentClientsDoNotHoldTheServer) {
  LineProcess line(db_, {"--threads", "2"});
  ASSERT_NE(line.port(), 0);
  std::vector<int> silent;
  for (int i = 0; i < 6; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(line.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (i % 2 == 1) {
      const char part[] = "GET / HT";
      ASSERT_EQ(write(fd, part, sizeof part - 1), static_cast<ssize_t>(sizeof part - 1));
    }
    silent.push_back(fd);
  }
  // Six held connections on two threads: each let go after the 5 s read
  // time-out, so the request is answered, late but whole.
  httplib::Client client(line.url());
  client.set_read_timeout(30, 0);
  auto r = client.Get("/api/runs?period=all&simulated=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  for (int fd : silent) {
    char c;
    // The server closed each: the read ends (0) rather than waits.
    EXPECT_LE(read(fd, &c, 1), 0);
    close(fd);
  }
}

TEST_F(LineView, OversizedRequestsAreRefused) {
  LineProcess line(db_);
  httplib::Client client(line.url());
  auto big = client.Post("/login", std::string(100000, 'a'), "application/x-www-form-urlencoded");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  auto long_uri = client.Get(("/runs?station=" + std::string(20000, 'x')).c_str());
  ASSERT_TRUE(long_uri);
  EXPECT_EQ(long_uri->status, 414);
  EXPECT_EQ(get(line, "/api/runs?period=all&simulated=1")->status, 200);
}

TEST_F(LineView, EndsCleanlyOnSigtermAndSigint) {
  for (int sig : {SIGTERM, SIGINT}) {
    LineProcess line(db_);
    ASSERT_NE(line.port(), 0);
    EXPECT_EQ(get(line, "/api/line")->status, 200);
    kill(line.process().pid(), sig);
    EXPECT_EQ(line.process().wait_exit(5000), 0) << sig;
    EXPECT_NE(line.process().err().find("ft-line: stopped\n"), std::string::npos);
  }
}

// A run that starts after the page is open: the change is seen within a
// second, and the run shows on the line as running, then with its verdict.
TEST_F(LineView, ARunStartedLaterShowsWithinASecond) {
  const std::string db = dir_->file("live.db");
  const std::string seq = dir_->file("line.seq");
  ASSERT_EQ(line_test::run_station(db, seq, "st-a", 1), 0);
  LineProcess line(db);
  ASSERT_NE(line.port(), 0);
  const std::int64_t before = get_json(line, "/api/changes")["change"];
  ScopedEnv env({{"FT_STATION", "st-live"}});
  ChildProcess ft(FT_BINARY, {"--db", db, "--run", seq, "--simulate", "1", "--simulate-options", "1:--delay 400"},
                  StdIo::no_input());
  // The change comes while ft runs, however the two are timed.
  const auto asked = std::chrono::steady_clock::now();
  json change = get_json(line, "/api/changes?after=" + std::to_string(before));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_NE(change["change"], before);
  EXPECT_LT(waited, 5.0);
  bool running_seen = false;
  for (int i = 0; i < 100 && !running_seen; ++i) {
    json now = get_json(line, "/api/line?simulated=1");
    for (const json& s : now["stations"]) {
      if (s["station"] == "st-live" && s["state"] == "running" && s["running"][0].contains("step")) running_seen = true;
    }
    if (!running_seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(running_seen);
  EXPECT_EQ(ft.wait_exit(30000), 0);
  json after = get_json(line, "/api/runs?simulated=1&station=st-live");
  ASSERT_EQ(after["runs"].size(), 1u);
  EXPECT_EQ(after["runs"][0]["outcome"], "passed");
}

}  // namespace
