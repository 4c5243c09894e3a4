/*
 * Keeps the exchanges and measurements tables of a PostgreSQL archive split by calendar month, so
 * that a month's rows can go by dropping a table. One path converts the plain tables and copies
 * their rows, another makes the months that a batch of records needs, and the last lists and drops
 * months. The month text, such as 2024-05, ties them together: it is the start of a row's time, a
 * partition's lower bound and, with an underscore, the end of its name.
 */
#include "partitions.h"

#include <time.h>

#include <cstdio>

#include "result_store.h"

const char* const kPartitionedTables[2] = {"exchanges", "measurements"};

namespace {

// The two catch-all partitions' bounds: months outside them have none of
// their own.
constexpr char kFirstMonth[] = "1970-01";
constexpr char kEndMonth[] = "2200-01";
// The value of a frame's or a measurement's record that is its time.
constexpr std::size_t kAtValue = 3;

bool postgresql(const SqlConnection& db) { return std::string(db.dialect()) == "postgresql"; }

bool failed(SqlConnection& db, std::string* error) {
  *error = db.error();
  return false;
}

// A name of this program's making, quoted as an identifier.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

struct Column {
  std::string name, type, default_value;
  bool not_null = false;
};

// `table`'s columns as they are now (whatever migrations added to them).
bool columns_of(SqlConnection& db, const std::string& table, std::vector<Column>* out, std::string* error) {
  std::vector<SqlRow> rows;
  if (!db.run("SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, pg_get_expr(d.adbin, d.adrelid)"
              " FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum"
              " WHERE a.attrelid = CAST($1 AS regclass) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
              {SqlValue::of(table)}, &rows)) {
    return failed(db, error);
  }
  for (const SqlRow& r : rows) {
    // The columns stay in attnum order, which the later INSERT with SELECT * relies on, as it
    // matches them by position.
    out->push_back({r[0].text, r[1].text, r[3].is_null() ? "" : r[3].text, r[2].text == "t"});
  }
  return true;
}

// The upper bound is exclusive: month 2024-12 runs from '2024-12' up to, but not including,
// '2025-01'. IF NOT EXISTS lets a month be asked for again without an error.
bool month_partition(SqlConnection& db, const std::string& table, const std::string& month) {
  return db.script("CREATE TABLE IF NOT EXISTS " + quoted(partition_name(table, month)) + " PARTITION OF " + table +
                   " FOR VALUES FROM ('" + month + "') TO ('" + next_month(month) + "')");
}

bool partition_one(SqlConnection& db, const std::string& table, const std::set<std::string>& months,
                   std::string* error) {
  std::vector<Column> columns;
  // Both lists are read before the rename below: afterwards the index definitions would name the
  // old table, and the new one would have no rows to take months from.
  std::vector<SqlRow> indexes, present;
  if (!columns_of(db, table, &columns, error)) return false;
  // The indexes beside the key, made again on the new table.
  if (!db.run("SELECT pg_get_indexdef(i.indexrelid) FROM pg_index i WHERE i.indrelid = CAST($1 AS regclass)"
              " AND NOT i.indisprimary ORDER BY i.indexrelid",
              {SqlValue::of(table)}, &indexes) ||
      !db.run("SELECT DISTINCT substr(at, 1, 7) FROM " + table, {}, &present)) {
    return failed(db, error);
  }
  const std::string old = table + "_unpartitioned";
  std::string create = "CREATE TABLE " + table + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    if (i > 0) create += ", ";
    create += quoted(c.name) + " " + c.type;
    // Bounds are compared as text, and the C collation makes that plain byte order, whatever the
    // database's locale.
    if (c.name == "at") create += " COLLATE \"C\"";
    if (c.not_null) create += " NOT NULL";
    if (!c.default_value.empty()) create += " DEFAULT " + c.default_value;
  }
  create += ") PARTITION BY RANGE (at)";
  if (!db.script("ALTER TABLE " + table + " RENAME TO " + old) || !db.script(create) ||
      !db.script("CREATE TABLE " + table + "_before PARTITION OF " + table + " FOR VALUES FROM (MINVALUE) TO ('" +
                 kFirstMonth + "')") ||
      !db.script("CREATE TABLE " + table + "_after PARTITION OF " + table + " FOR VALUES FROM ('" + kEndMonth +
                 "') TO (MAXVALUE)")) {
    return failed(db, error);
  }
  // There is no default partition, so each month found in the old rows needs its own before the
  // copy, or the INSERT would be refused. Times outside the month range go to the _before and
  // _after tables.
  std::set<std::string> all = months;
  for (const SqlRow& r : present) {
    if (!r[0].is_null() && is_month(r[0].text)) all.insert(r[0].text);
  }
  for (const std::string& month : all) {
    if (!month_partition(db, table, month)) return failed(db, error);
  }
  // PostgreSQL wants the partition column in a primary key, hence at beside session_id and seq.
  // The old table has to be gone before the indexes are made again, since it still holds their
  // names.
  if (!db.script("INSERT INTO " + table + " SELECT * FROM " + old) || !db.script("DROP TABLE " + old) ||
      !db.script("ALTER TABLE " + table + " ADD PRIMARY KEY (session_id, seq, at)")) {
    return failed(db, error);
  }
  for (const SqlRow& r : indexes) {
    if (!db.script(r[0].text)) return failed(db, error);
  }
  return true;
}

std::string month_text(int year, int month) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d", year % 10000, month % 100);
  return text;
}

}  // namespace

std::string month_of(std::int64_t realtime_ns) {
  time_t seconds = static_cast<time_t>(realtime_ns / 1000000000);
  struct tm t {};
  gmtime_r(&seconds, &t);
  return month_text(t.tm_year + 1900, t.tm_mon + 1);
}

// 2024-12 becomes 2025-01, and 2199-12 becomes 2200-01, where the _after partition begins. A text
// that is no month gives that same end bound.
std::string next_month(const std::string& month) {
  if (!is_month(month)) return kEndMonth;
  int year = (month[0] - '0') * 1000 + (month[1] - '0') * 100 + (month[2] - '0') * 10 + (month[3] - '0');
  int m = (month[5] - '0') * 10 + (month[6] - '0');
  if (++m > 12) {
    m = 1;
    ++year;
  }
  return month_text(year, m);
}

// Accepts 1970-01 to 2199-12. With the digits checked first, text order equals time order, so
// string comparison is enough.
bool is_month(std::string_view month) {
  if (month.size() != 7 || month[4] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6}) {
    if (month[i] < '0' || month[i] > '9') return false;
  }
  std::string text(month);
  return text >= kFirstMonth && text < kEndMonth && month.substr(5) >= "01" && month.substr(5) <= "12";
}

// Gives exchanges_p2024_05 for 2024-05. The month has to be well formed, as its parts are cut out
// by position.
std::string partition_name(const std::string& table, const std::string& month) {
  return table + "_p" + month.substr(0, 4) + "_" + month.substr(5, 2);
}

bool partition_tables(SqlConnection& db, std::string* error) {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000;
  const std::string month = month_of(ns);
  const std::set<std::string> ahead = {month, next_month(month)};
  for (const char* table : kPartitionedTables) {
    if (!partition_one(db, table, ahead, error)) return false;
  }
  return true;
}

// The months for both tables are made in one transaction, so a failure part way leaves none of
// them behind. Texts that are no month are passed over.
bool make_partitions(SqlConnection& db, const std::set<std::string>& months, std::string* error) {
  if (!postgresql(db) || months.empty()) return true;
  if (!db.begin_exclusive()) return failed(db, error);
  for (const char* table : kPartitionedTables) {
    for (const std::string& month : months) {
      if (is_month(month) && !month_partition(db, table, month)) return db.abandon(error);
    }
  }
  return db.commit_or_abandon(error);
}

bool partition_months(SqlConnection& db, const std::string& table, std::vector<std::string>* months,
                      std::string* error) {
  std::vector<SqlRow> rows;
  if (!db.run("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
              " WHERE i.inhparent = CAST($1 AS regclass) ORDER BY c.relname",
              {SqlValue::of(table)}, &rows)) {
    return failed(db, error);
  }
  const std::string prefix = table + "_p";
  for (const SqlRow& r : rows) {
    const std::string& name = r[0].text;
    // The 7 characters after the prefix are the year, an underscore and the month;
    // exchanges_before and exchanges_after do not match the prefix exchanges_p and so are not
    // listed.
    if (name.size() != prefix.size() + 7 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string month = name.substr(prefix.size(), 4) + "-" + name.substr(prefix.size() + 5, 2);
    if (is_month(month)) months->push_back(month);
  }
  return true;
}

bool drop_partition(SqlConnection& db, const std::string& table, const std::string& month, std::string* error) {
  const std::string name = quoted(partition_name(table, month));
  std::vector<SqlRow> pending;
  if (!db.run("SELECT i.inhdetachpending FROM pg_inherits i WHERE i.inhrelid = CAST($1 AS regclass)",
              {SqlValue::of(partition_name(table, month))}, &pending)) {
    return failed(db, error);
  }
  // Detached concurrently: the writers of the table go on meanwhile (the
  // statement cannot run in a transaction). One left pending by a program
  // that stopped half way is finished.
  if (!pending.empty()) {
    bool half_done = pending[0][0].text == "t";
    if (!db.script("ALTER TABLE " + std::string(table) + " DETACH PARTITION " + name +
                   (half_done ? " FINALIZE" : " CONCURRENTLY"))) {
      return failed(db, error);
    }
  }
  // A partition detached earlier but not yet dropped has no row in pg_inherits, so the detaching
  // is skipped and only this step is left.
  if (!db.script("DROP TABLE IF EXISTS " + name)) return failed(db, error);
  return true;
}

namespace {

// The first 7 bytes of the text value `index` of a record's values, without
// decoding the others (a flood's records are looked at one by one); empty
// when it is no text.
std::string_view text_head(std::string_view values, std::size_t index) {
  // Each value starts with a type byte. NULL has nothing more; the others have 8 bytes, lowest
  // first, which for text and bytes are the length of what follows. With an integer, a NULL and an
  // integer ahead of it, value 3 starts at offset 9 + 1 + 9 = 19 and its text at 28.
  std::size_t at = 0;
  for (std::size_t i = 0;; ++i) {
    if (at >= values.size()) return {};
    int type = static_cast<unsigned char>(values[at++]);
    if (type == SqlValue::Null) {
      if (i == index) return {};
      continue;
    }
    if (values.size() - at < 8) return {};
    std::uint64_t n = 0;
    for (int b = 0; b < 8; ++b) n |= static_cast<std::uint64_t>(static_cast<unsigned char>(values[at + b])) << (8 * b);
    at += 8;
    bool text = type == SqlValue::Text || type == SqlValue::Bytes;
    // The length is compared with what is left rather than added to the position, so a huge one
    // cannot wrap round.
    if (i == index) return type == SqlValue::Text && n <= values.size() - at ? values.substr(at, n < 7 ? n : 7) : std::string_view();
    if (text) {
      if (n > values.size() - at) return {};
      at += n;
    }
  }
}

}  // namespace

bool PartitionCover::cover(SqlConnection& db, std::string_view records, std::string* error) {
  if (!postgresql(db)) return true;
  std::set<std::string> wanted;
  std::size_t at = 0;
  ArchiveRecord::Op op;
  std::string_view encoded;
  std::string_view last;
  while (next_record(records, &at, &op, &encoded)) {
    if (op != ArchiveRecord::Exchange && op != ArchiveRecord::Measurement && op != ArchiveRecord::MeasurementOf) continue;
    std::string_view month = text_head(encoded, kAtValue);
    // The same month as in the record before was already dealt with, which spares building a
    // string and a lookup.
    if (month == last) continue;
    last = month;
    std::string m(month);
    if (is_month(m) && known_.count(m) == 0) wanted.insert(m);
  }
  if (wanted.empty()) return true;
  if (!make_partitions(db, wanted, error)) return false;
  // Months are remembered only after they were made, so a failed attempt is repeated when a later
  // call needs them.
  known_.insert(wanted.begin(), wanted.end());
  return true;
}
