// The line view's text for the web and its queries: escaping for each place
// a text lands, the period and filter read from a URL, and the SQL they
// make (its values always parameters).
#include <gtest/gtest.h>

#include <string>

#include "line_query.h"
#include "web_text.h"

namespace {

// Checks how text is made fit for each place it is written, then how URL parameters become a
// period, a filter and finally SQL. The two markup strings here try to open a script and to close
// an attribute. The query tests pass a fixed clock, so that relative periods have fixed bounds. A
// filter is read first and then added to a list of conditions, which numbers its placeholders and
// keeps the values apart from the SQL text.
const std::string kScript = "<script>alert(1)</script>";
const std::string kImg = "\"><img src=x onerror=alert(1)>";

TEST(LineWebText, HtmlTextAndAttribute) {
  struct Case {
    std::string in, text, attribute;
  };
  // The attribute form differs from the text form only for newline and tab, which become character
  // references. Other control characters become U+FFFD, as does each byte of a malformed sequence.
  // The length 9 keeps the zero byte in the string, and the literals are split because a hex
  // escape would otherwise swallow the "be" of "bell".
  const Case cases[] = {
      {kScript, "&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {kImg, "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"a & b 'c'", "a &amp; b &#39;c&#39;", "a &amp; b &#39;c&#39;"},
      {"line\nnext\tcol", "line\nnext\tcol", "line&#10;next&#9;col"},
      {std::string("nul\0bell\a", 9), "nul\xEF\xBF\xBD" "bell\xEF\xBF\xBD", "nul\xEF\xBF\xBD" "bell\xEF\xBF\xBD"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
      // Bytes that are not UTF-8: an overlong '<', a lone continuation, a
      // surrogate, a cut sequence.
      {"\xC0\xBC" "x\x80" "\xED\xA0\x80" "\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(html_text(c.in), c.text);
    // An empty expectation skips the exact comparison; the check for a bare quote below still
    // runs.
    if (!c.attribute.empty()) {
      EXPECT_EQ(html_attribute(c.in), c.attribute);
    }
    EXPECT_EQ(html_text(c.in).find('<'), std::string::npos);
    EXPECT_EQ(html_attribute(c.in).find('"'), std::string::npos);
  }
}

TEST(LineWebText, JsonInAScriptCannotEndIt) {
  const std::string json = "{\"name\":\"</script><script>alert(1)</script><!--\",\"sep\":\"\xE2\x80\xA8\xE2\x80\xA9\",\"amp\":\"&\"}";
  const std::string out = script_json(json);
  EXPECT_EQ(out,
            "{\"name\":\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\\u003c!--\",\"sep\":\"\\u2028\\u2029\","
            "\"amp\":\"\\u0026\"}");
  EXPECT_EQ(out.find('<'), std::string::npos);
}

TEST(LineWebText, CsvCells) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A cell starting with =, +, -, @ or a tab gets an apostrophe in front, so that a spreadsheet
  // shows it as text and does not run it as a formula. Quoting is separate and comes after: the
  // HYPERLINK cell has its apostrophe inside the quotes, while +1 needs no quotes.
  const Case cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "'+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_cell(c.in), c.out) << c.in;
}

TEST(LineWebText, UrlComponent) {
  EXPECT_EQ(url_component("358912-00-000001-00-2"), "358912-00-000001-00-2");
  EXPECT_EQ(url_component("a b/c?d&e=f#g"), "a%20b%2Fc%3Fd%26e%3Df%23g");
  EXPECT_EQ(url_component(kImg), "%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E");
}

// 2026-12-25T15:30:00Z
constexpr std::int64_t kNow = 1798212600LL * 1000000000LL;

TEST(LineQuery, Periods) {
  struct Case {
    QueryParams params;
    const char* name;
    const char* from;
    const char* to;
    const char* query;
  };
  // A bare date as the end means that whole day, so 2026-12-24 ends at the next midnight, and
  // 2026-12-31 ends in the next year. The clock reads 15:30, which falls in the 14:00 to 22:00
  // shift. The query keeps a custom bound as it was typed, with only the space encoded in these
  // cases.
  const Case cases[] = {
      {{}, "8h", "2026-12-25T07:30:00.000Z", "", "period=8h"},
      {{{"period", "today"}}, "today", "2026-12-25T00:00:00.000Z", "", "period=today"},
      {{{"period", "shift"}}, "shift", "2026-12-25T14:00:00.000Z", "2026-12-25T22:00:00.000Z", "period=shift"},
      {{{"period", "all"}}, "all", "", "", "period=all"},
      {{{"from", "2026-12-24"}, {"to", "2026-12-24"}}, "custom", "2026-12-24T00:00:00.000Z", "2026-12-25T00:00:00.000Z",
       "period=custom&from=2026-12-24&to=2026-12-24"},
      {{{"period", "custom"}, {"from", "2026-12-31T22:15"}, {"to", "2027-01-01 06:00:30Z"}}, "custom",
       "2026-12-31T22:15:00.000Z", "2027-01-01T06:00:30.000Z", "period=custom&from=2026-12-31T22:15&to=2027-01-01%2006:00:30Z"},
      {{{"period", "custom"}, {"to", "2026-12-31"}}, "custom", "", "2027-01-01T00:00:00.000Z", "period=custom&to=2026-12-31"},
  };
  for (const Case& c : cases) {
    Period p;
    std::string error;
    ASSERT_TRUE(read_period(c.params, kNow, &p, &error)) << error;
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.from, c.from) << c.name;
    EXPECT_EQ(p.to, c.to) << c.name;
    EXPECT_EQ(p.query, c.query);
  }
  // The night shift began the day before.
  Period night;
  std::string error;
  // Twelve hours earlier it is 03:30, inside the shift from 22:00 to 06:00. The 64-bit 12 matters:
  // the product, 4.32e13, would overflow an int.
  ASSERT_TRUE(read_period({{"period", "shift"}}, kNow - std::int64_t{12} * 3600 * 1000000000, &night, &error));
  EXPECT_EQ(night.from, "2026-12-24T22:00:00.000Z");
  EXPECT_EQ(night.to, "2026-12-25T06:00:00.000Z");

  // The whole text must be a valid time: month 13, hour 25 and anything trailing a good time are
  // refused with a reason.
  for (const QueryParams& bad : {QueryParams{{"period", "week"}}, QueryParams{{"from", "yesterday"}},
                                 QueryParams{{"from", "2026-13-01"}}, QueryParams{{"to", "2026-12-25T25:00"}},
                                 QueryParams{{"from", "2026-12-25T10:00'; DROP TABLE sessions; --"}}}) {
    Period p;
    std::string why;
    EXPECT_FALSE(read_period(bad, kNow, &p, &why));
    EXPECT_FALSE(why.empty());
  }
}

TEST(LineQuery, FilterBuildsParameterisedSql) {
  Filter f;
  std::string error;
  ASSERT_TRUE(read_filter({{"period", "all"},
                           {"station", "st-a' OR '1'='1"},
                           {"sequence", "smoke"},
                           {"outcome", "failed"},
                           {"handset", "358912-00-000001-00-2"}},
                          kNow, &f, &error));
  SqlWhere where;
  where.add("m.name = ?", {SqlValue::of("tx_power")});
  add_filter(where, f);
  // Placeholders are numbered in the order conditions are added, so the earlier m.name condition
  // takes $1 and the filter goes on from $2. The condition on simulated handsets is a constant and
  // takes no parameter.
  EXPECT_EQ(where.sql(),
            " WHERE m.name = $1 AND s.kind = 'run' AND s.station = $2 AND COALESCE(r.sequence_name, r.sequence_path) = $3"
            " AND s.outcome = $4 AND h.imei_key = $5 AND s.simulated = 0");
  ASSERT_EQ(where.params().size(), 5u);
  EXPECT_EQ(where.params()[1].text, "st-a' OR '1'='1");
  // The handset was typed with hyphens and 17 digits, but it is matched by its 14-digit key.
  EXPECT_EQ(where.params()[4].text, "35891200000001");
  // Asking for a parameter stores the value and returns its placeholder: five are held, so this
  // one is $6.
  EXPECT_EQ(where.param(SqlValue::of(std::int64_t{50})), "$6");
  EXPECT_EQ(f.query(), "period=all&station=st-a%27%20OR%20%271%27%3D%271&sequence=smoke&outcome=failed"
                       "&handset=358912-00-000001-00-2");
  // Naming a filter leaves it out of the query and keeps the rest.
  EXPECT_EQ(f.query("station"), "period=all&sequence=smoke&outcome=failed&handset=358912-00-000001-00-2");

  // A serial number, a running outcome, simulated handsets asked for, and
  // the period's bounds.
  Filter g;
  ASSERT_TRUE(read_filter({{"period", "shift"}, {"handset", "SN<1>"}, {"outcome", "running"}, {"simulated", "1"}}, kNow,
                          &g, &error));
  SqlWhere w;
  add_filter(w, g);
  // A running run is found by its missing end time, not by an outcome value. Text that is no IMEI
  // is matched against the serial number.
  EXPECT_EQ(w.sql(), " WHERE s.kind = 'run' AND s.started_at >= $1 AND s.started_at < $2 AND s.ended_at IS NULL"
                     " AND h.serial = $3");
  EXPECT_EQ(w.params()[2].text, "SN<1>");
  EXPECT_EQ(g.query(), "period=shift&outcome=running&handset=SN%3C1%3E&simulated=1");
  EXPECT_EQ(SqlWhere().sql(), "");
}

TEST(LineQuery, ImeiForms) {
  // The key is the first 14 digits, whether a check digit, a two-digit version or both follow, and
  // with or without hyphens.
  for (const char* form : {"35891200000001", "358912000000012", "3589120000000100", "35891200000001002",
                           "358912-00-000001-00-2"}) {
    EXPECT_EQ(imei_key_of(form), "35891200000001") << form;
  }
  EXPECT_EQ(imei_key_of("SIM-000001"), "");
  EXPECT_EQ(imei_key_of("1234"), "");
}

}  // namespace
