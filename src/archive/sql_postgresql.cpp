// The PostgreSQL side of SqlConnection: libpq, PQexecParams with the values
// passed apart from the SQL text (bytes in binary format).
//
// libpq (and the score of libraries it needs: Kerberos, LDAP, GnuTLS...) is
// loaded when a server is first asked for, not when ft starts: a station
// that archives to its own file keeps ft's footprint small.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sql.h"

namespace {

// The functions of libpq used here, looked up once.
struct Libpq {
#define FT_LIBPQ_FUNCTIONS(X)                                                                                 \
  X(PQconnectdb) X(PQstatus) X(PQerrorMessage) X(PQfinish) X(PQsetNoticeProcessor) X(PQexecParams) X(PQexec) \
      X(PQresultStatus) X(PQresultErrorMessage) X(PQclear) X(PQnfields) X(PQntuples) X(PQgetisnull)          \
          X(PQgetvalue) X(PQgetlength) X(PQftype) X(PQunescapeBytea) X(PQfreemem) X(PQconninfoParse)    \
              X(PQconninfoFree) X(PQconndefaults) X(PQputCopyData) X(PQputCopyEnd) X(PQgetResult)
#define FT_LIBPQ_POINTER(name) decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses): a declarator
  FT_LIBPQ_FUNCTIONS(FT_LIBPQ_POINTER)
#undef FT_LIBPQ_POINTER
  std::string error;
};

const Libpq& libpq() {
  static const Libpq loaded = [] {
    Libpq l;
    void* handle = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      l.error = std::string("cannot load libpq: ") + (why != nullptr ? why : "unknown error");
      return l;
    }
#define FT_LIBPQ_LOOKUP(name)                                                        \
  l.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));               \
  if (l.name == nullptr && l.error.empty()) l.error = "libpq has no " #name;
    FT_LIBPQ_FUNCTIONS(FT_LIBPQ_LOOKUP)
#undef FT_LIBPQ_LOOKUP
    return l;
  }();
  return loaded;
}

// Type numbers of the server's catalogue (pg_type) for the columns read back.
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kFloat8 = 701;

// Notices ("relation already exists, skipping") are not the operator's business.
void quiet(void*, const char*) {}

class PostgresConnection : public SqlConnection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) { libpq().PQsetNoticeProcessor(conn_, quiet, nullptr); }
  ~PostgresConnection() override { libpq().PQfinish(conn_); }

  const char* dialect() const override { return "postgresql"; }
  bool usable() const override { return libpq().PQstatus(conn_) == CONNECTION_OK; }

  bool run(const std::string& sql, const SqlParams& params, std::vector<SqlRow>* rows) override {
    if (rows == nullptr) return execute(sql, params, nullptr);
    return execute(sql, params, [rows](SqlRow& row) { rows->push_back(std::move(row)); });
  }

  bool each_row(const std::string& sql, const SqlParams& params, const std::function<void(SqlRow&)>& visit) override {
    return execute(sql, params, visit);
  }

  // Runs `sql` with `params`, each row of its result to `visit` (when it is
  // one) in the one row it reuses.
  bool execute(const std::string& sql, const SqlParams& params, const std::function<void(SqlRow&)>& visit) {
    std::vector<std::string> numbers(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size());
    std::vector<int> formats(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const SqlValue& v = params[i];
      switch (v.type) {
        case SqlValue::Null: values[i] = nullptr; break;
        case SqlValue::Integer:
          numbers[i] = std::to_string(v.integer);
          values[i] = numbers[i].c_str();
          break;
        case SqlValue::Real: {
          char text[40];
          std::snprintf(text, sizeof text, "%.17g", v.real);
          numbers[i] = text;
          values[i] = numbers[i].c_str();
          break;
        }
        case SqlValue::Text: values[i] = v.text.c_str(); break;
        case SqlValue::Bytes:
          values[i] = v.text.data();
          lengths[i] = static_cast<int>(v.text.size());
          formats[i] = 1;
          break;
      }
    }
    PGresult* result = libpq().PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                    lengths.data(), formats.data(), 0);
    bool ok = checked(result);
    if (ok && visit && libpq().PQresultStatus(result) == PGRES_TUPLES_OK) {
      const int columns = libpq().PQnfields(result);
      SqlRow row;
      for (int r = 0; r < libpq().PQntuples(result); ++r) {
        row.resize(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) cell(result, r, c, &row[static_cast<std::size_t>(c)]);
        visit(row);
      }
    }
    libpq().PQclear(result);
    return ok;
  }

  bool script(const std::string& sql) override {
    PGresult* result = libpq().PQexec(conn_, sql.c_str());
    bool ok = checked(result);
    libpq().PQclear(result);
    return ok;
  }

  bool copy_supported() const override { return true; }

  // COPY in its text form: a row a line, the values apart by tabs, \N for
  // null, a backslash, tab, new line or carriage return in a value written
  // as its escape; bytes as bytea's hex input (\\x...).
  bool copy_rows(const std::string& table, const std::vector<const char*>& columns, const SqlParams& values) override {
    std::string sql = "COPY " + table + " (";
    for (std::size_t c = 0; c < columns.size(); ++c) sql += (c ? ", " : "") + std::string(columns[c]);
    sql += ") FROM STDIN";
    PGresult* started = libpq().PQexec(conn_, sql.c_str());
    bool copying = libpq().PQresultStatus(started) == PGRES_COPY_IN;
    if (!copying) checked(started);
    libpq().PQclear(started);
    if (!copying) return false;
    std::string data;
    bool sent = true;
    for (std::size_t i = 0; i < values.size() && sent; ++i) {
      append_copy_value(data, values[i]);
      data += (i + 1) % columns.size() == 0 ? '\n' : '\t';
      if (data.size() >= kCopyChunk || i + 1 == values.size()) {
        sent = libpq().PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) == 1;
        data.clear();
      }
    }
    bool ended = libpq().PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent") == 1;
    bool ok = sent && ended;
    if (!ended) error_ = libpq().PQerrorMessage(conn_);
    while (PGresult* result = libpq().PQgetResult(conn_)) {
      if (ok && !checked(result)) ok = false;
      libpq().PQclear(result);
    }
    return ok;
  }

  bool begin_exclusive() override {
    // One key for the whole archive: schema changes are made by one program
    // at a time.
    return script("BEGIN; SELECT pg_advisory_xact_lock(7316001)");
  }

 private:
  // The value at row r, column c into `v` (its text's room kept for the
  // next).
  static void cell(const PGresult* result, int r, int c, SqlValue* v) {
    v->integer = 0;
    v->real = 0;
    v->text.clear();
    if (libpq().PQgetisnull(result, r, c)) {
      v->type = SqlValue::Null;
      return;
    }
    const char* text = libpq().PQgetvalue(result, r, c);
    Oid type = libpq().PQftype(result, c);
    if (type == kInt8 || type == kInt4 || type == kInt2) {
      v->type = SqlValue::Integer;
      v->integer = static_cast<std::int64_t>(std::strtoll(text, nullptr, 10));
    } else if (type == kFloat8) {
      v->type = SqlValue::Real;
      v->real = std::strtod(text, nullptr);
    } else if (type == kBytea) {
      v->type = SqlValue::Bytes;
      std::size_t size = 0;
      unsigned char* bytes = libpq().PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
      if (bytes != nullptr) {
        v->text.assign(reinterpret_cast<const char*>(bytes), size);
        libpq().PQfreemem(bytes);
      }
    } else {
      v->type = SqlValue::Text;
      v->text.assign(text, static_cast<std::size_t>(libpq().PQgetlength(result, r, c)));
    }
  }

  bool checked(const PGresult* result) {
    ExecStatusType status = libpq().PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    const char* message = result != nullptr ? libpq().PQresultErrorMessage(result) : libpq().PQerrorMessage(conn_);
    error_ = message != nullptr && message[0] != '\0' ? message : libpq().PQerrorMessage(conn_);
    while (!error_.empty() && error_.back() == '\n') error_.pop_back();
    return false;
  }

  static void append_copy_value(std::string& out, const SqlValue& v) {
    static const char kHex[] = "0123456789abcdef";
    switch (v.type) {
      case SqlValue::Null: out += "\\N"; break;
      case SqlValue::Integer: out += std::to_string(v.integer); break;
      case SqlValue::Real: {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v.real);
        out += text;
        break;
      }
      case SqlValue::Text:
        for (char c : v.text) {
          switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
          }
        }
        break;
      case SqlValue::Bytes:
        out += "\\\\x";
        for (unsigned char b : v.text) {
          out += kHex[b >> 4];
          out += kHex[b & 0x0F];
        }
        break;
    }
  }

  // Rows go to the server in pieces of about this many bytes.
  static constexpr std::size_t kCopyChunk = 1 << 20;

  PGconn* conn_;
};

}  // namespace

namespace {

bool has_uri_scheme(const std::string& where) {
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

// A connection string's options as libpq reads them: keyword and value of
// each option given (only those), or false with libpq's reason.
bool parsed_options(const std::string& connection, std::vector<std::pair<std::string, std::string>>* options,
                    std::string* error) {
  if (!libpq().error.empty()) {
    *error = libpq().error;
    return false;
  }
  char* why = nullptr;
  PQconninfoOption* parsed = libpq().PQconninfoParse(connection.c_str(), &why);
  if (parsed == nullptr) {
    *error = why != nullptr ? why : "out of memory";
    if (why != nullptr) libpq().PQfreemem(why);
    while (!error->empty() && error->back() == '\n') error->pop_back();
    return false;
  }
  for (const PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) options->emplace_back(o->keyword, o->val);
  }
  libpq().PQconninfoFree(parsed);
  return true;
}

// The user part of a URI as its writer meant it: from after the scheme to
// the last '@' of the URI, [*start, *end); false when it has none. An '@'
// after a '?' that starts keyword=value words belongs to the query
// ("?user=me@corp"); a '?' before an '@' with no '=' between is in the
// password. A '@', '/', '?' or '#' in a user name or password must be
// written %40, %2F, %3F, %23: libpq ends the user part at the first '@' or '/'.
bool uri_user_part(const std::string& text, std::size_t at, std::size_t* start, std::size_t* end) {
  std::size_t from = text.find("://", at);
  if (from == std::string::npos) return false;
  from += 3;
  std::size_t stop = text.find_first_of(" \t\n'\"", from);
  if (stop == std::string::npos) stop = text.size();
  if (stop == from) return false;
  std::size_t last = text.rfind('@', stop - 1);
  if (last == std::string::npos || last < from) return false;
  std::size_t query = text.find('?', from);
  if (query < last && text.find('=', query) < last) {
    last = text.rfind('@', query);
    if (last == std::string::npos || last < from || last > query) return false;
  }
  *start = from;
  *end = last;
  return true;
}

// The text of `v` as a connection string's quoted value.
std::string quoted_value(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

bool is_postgresql_uri(const std::string& where) {
  if (has_uri_scheme(where)) return true;
  // A libpq connection string: keyword=value words. libpq's parser decides
  // when it can be loaded; otherwise a leading keyword followed by '=' is
  // enough, so that such a string is never taken for a file's name.
  std::size_t equals = where.find('=');
  if (equals == std::string::npos) return false;
  std::vector<std::pair<std::string, std::string>> options;
  std::string why;
  if (parsed_options(where, &options, &why)) return true;
  if (!libpq().error.empty()) {
    std::size_t word = where.find_first_not_of(" \t");
    if (word == std::string::npos || word == equals) return false;
    std::string key = where.substr(word, equals - word);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    return !key.empty() && key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
  }
  return false;
}

bool archive_server_key(const std::string& connection, std::string* key, std::string* error) {
  std::vector<std::pair<std::string, std::string>> options;
  if (!parsed_options(connection, &options, error)) {
    *error = without_password(*error, connection);
    return false;
  }
  auto given = [&](const char* keyword) {
    for (const auto& o : options) {
      if (o.first == keyword && !o.second.empty()) return o.second;
    }
    return std::string();
  };
  // What libpq takes when the string says nothing: the environment
  // (PGHOST, PGPORT, PGDATABASE, PGUSER) and its built-in defaults.
  std::vector<std::pair<std::string, std::string>> defaults;
  if (PQconninfoOption* d = libpq().PQconndefaults()) {
    for (const PQconninfoOption* o = d; o->keyword != nullptr; ++o) {
      if (o->val != nullptr) defaults.emplace_back(o->keyword, o->val);
    }
    libpq().PQconninfoFree(d);
  }
  auto value = [&](const char* keyword) {
    std::string v = given(keyword);
    if (!v.empty()) return v;
    for (const auto& o : defaults) {
      if (o.first == keyword) return o.second;
    }
    return std::string();
  };
  std::string host = value("host");
  if (host.empty()) host = value("hostaddr");
  std::string db = value("dbname");
  if (db.empty()) db = value("user");  // libpq's default database is the user's
  *key = "host=" + quoted_value(host) + " port=" + quoted_value(value("port")) + " dbname=" + quoted_value(db);
  return true;
}

namespace {

// Where the passwords stand in `text`: [first, second) each, in order.
std::vector<std::pair<std::size_t, std::size_t>> password_spans(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // URIs: scheme://user:password@host...; the password runs from the first
  // ':' of the user part to its end.
  for (const char* scheme : {"postgresql://", "postgres://"}) {
    for (std::size_t at = text.find(scheme); at != std::string::npos; at = text.find(scheme, at + 1)) {
      std::size_t start = 0, end = 0;
      if (!uri_user_part(text, at, &start, &end)) continue;
      // A second URI in the same message starts its own user part.
      std::size_t next = text.find("://", start);
      if (next != std::string::npos && next < end) continue;
      std::size_t colon = text.find(':', start);
      if (colon < end && colon + 1 < end) spans.emplace_back(colon + 1, end);
    }
  }
  // password=VALUE in a connection string (spaces may stand around the
  // '='; a 'quoted value' may hold spaces and \' ) or in a URI's query (up
  // to the next '&').
  static const char kKey[] = "password";
  for (std::size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at)) {
    bool keyword = at == 0 || std::strchr(" \t?&", text[at - 1]) != nullptr;
    std::size_t start = at + std::strlen(kKey);
    at = start;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    if (!keyword || start >= text.size() || text[start] != '=') continue;
    ++start;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    std::size_t end = start;
    if (end < text.size() && text[end] == '\'') {
      for (++end; end < text.size() && text[end] != '\''; ++end) {
        if (text[end] == '\\' && end + 1 < text.size()) ++end;
      }
      if (end < text.size()) ++end;  // the closing quote
    } else {
      while (end < text.size() && std::strchr(" \t\n&#", text[end]) == nullptr) ++end;
    }
    if (end > start) spans.emplace_back(start, end);
  }
  std::sort(spans.begin(), spans.end());
  return spans;
}

}  // namespace

std::string without_password(const std::string& text, const std::string& connection) {
  static const char kMask[] = "***";
  std::string out;
  std::size_t from = 0;
  for (const auto& span : password_spans(text)) {
    if (span.first < from) continue;
    out.append(text, from, span.first - from);
    out += kMask;
    from = span.second;
  }
  out.append(text, from, std::string::npos);
  // A message may quote the connection's password, or a piece of it, by
  // itself (libpq: invalid percent-encoded token: "..."): the password as
  // written and as libpq reads it (percent-decoded, from a keyword) are
  // masked wherever they stand.
  std::vector<std::string> secrets;
  for (const auto& span : password_spans(connection)) secrets.push_back(connection.substr(span.first, span.second - span.first));
  std::vector<std::pair<std::string, std::string>> options;
  std::string why;
  if (!connection.empty() && is_postgresql_uri(connection) && parsed_options(connection, &options, &why)) {
    for (const auto& o : options) {
      if (o.first == "password" && !o.second.empty()) secrets.push_back(o.second);
    }
  }
  for (const std::string& secret : secrets) {
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + std::strlen(kMask))) {
      out.replace(at, secret.size(), kMask);
    }
  }
  return out;
}

bool ambiguous_server_uri(const std::string& uri) {
  std::size_t start = 0, end = 0;
  if (!has_uri_scheme(uri) || !uri_user_part(uri, 0, &start, &end)) return false;
  return uri.find_first_of("@/?#", start) < end;
}

std::unique_ptr<SqlConnection> postgresql_open(const std::string& uri, std::string* error) {
  if (!libpq().error.empty()) {
    *error = libpq().error;
    return nullptr;
  }
  if (ambiguous_server_uri(uri)) {
    *error = without_password(uri) +
             ": a '@', '/', '?' or '#' in the user name or password must be written %40, %2F, %3F or %23";
    return nullptr;
  }
  PGconn* conn = libpq().PQconnectdb(uri.c_str());
  if (conn == nullptr || libpq().PQstatus(conn) != CONNECTION_OK) {
    *error = without_password(uri) + ": " +
             (conn != nullptr ? without_password(libpq().PQerrorMessage(conn), uri) : "out of memory");
    while (!error->empty() && error->back() == '\n') error->pop_back();
    libpq().PQfinish(conn);
    return nullptr;
  }
  return std::make_unique<PostgresConnection>(conn);
}
