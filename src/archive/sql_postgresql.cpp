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
          X(PQgetvalue) X(PQgetlength) X(PQftype) X(PQunescapeBytea) X(PQfreemem)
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
    if (ok && rows != nullptr && libpq().PQresultStatus(result) == PGRES_TUPLES_OK) {
      int columns = libpq().PQnfields(result);
      for (int r = 0; r < libpq().PQntuples(result); ++r) {
        SqlRow row;
        for (int c = 0; c < columns; ++c) row.push_back(cell(result, r, c));
        rows->push_back(std::move(row));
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

  bool begin_exclusive() override {
    // One key for the whole archive: schema changes are made by one program
    // at a time.
    return script("BEGIN; SELECT pg_advisory_xact_lock(7316001)");
  }

 private:
  static SqlValue cell(const PGresult* result, int r, int c) {
    if (libpq().PQgetisnull(result, r, c)) return SqlValue::null();
    const char* text = libpq().PQgetvalue(result, r, c);
    Oid type = libpq().PQftype(result, c);
    if (type == kInt8 || type == kInt4 || type == kInt2) return SqlValue::of(static_cast<std::int64_t>(std::strtoll(text, nullptr, 10)));
    if (type == kFloat8) return SqlValue::of(std::strtod(text, nullptr));
    if (type == kBytea) {
      std::size_t size = 0;
      unsigned char* bytes = libpq().PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
      if (bytes == nullptr) return SqlValue::bytes("");
      SqlValue v = SqlValue::bytes(std::string(reinterpret_cast<const char*>(bytes), size));
      libpq().PQfreemem(bytes);
      return v;
    }
    return SqlValue::of(std::string(text, static_cast<std::size_t>(libpq().PQgetlength(result, r, c))));
  }

  bool checked(const PGresult* result) {
    ExecStatusType status = libpq().PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    const char* message = result != nullptr ? libpq().PQresultErrorMessage(result) : libpq().PQerrorMessage(conn_);
    error_ = message != nullptr && message[0] != '\0' ? message : libpq().PQerrorMessage(conn_);
    while (!error_.empty() && error_.back() == '\n') error_.pop_back();
    return false;
  }

  PGconn* conn_;
};

}  // namespace

bool is_postgresql_uri(const std::string& where) {
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

namespace {

// Where the passwords stand in `text`: [first, second) each, in order.
std::vector<std::pair<std::size_t, std::size_t>> password_spans(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // URIs: scheme://user:password@host...; the user part ends at the last '@'
  // before the host's end.
  for (const char* scheme : {"postgresql://", "postgres://"}) {
    for (std::size_t at = text.find(scheme); at != std::string::npos; at = text.find(scheme, at)) {
      std::size_t start = at + std::strlen(scheme);
      std::size_t end = text.find_first_of("/?# \t\n'\"", start);
      if (end == std::string::npos) end = text.size();
      at = end;
      if (end == start) continue;
      std::size_t user_end = text.rfind('@', end - 1);
      if (user_end == std::string::npos || user_end < start) continue;
      std::size_t colon = text.find(':', start);
      if (colon < user_end && colon + 1 < user_end) spans.emplace_back(colon + 1, user_end);
    }
  }
  // password=VALUE in a connection string (a 'quoted value' may hold spaces
  // and \' ) or in a URI's query (up to the next '&').
  static const char kKey[] = "password=";
  for (std::size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at)) {
    std::size_t start = at + std::strlen(kKey);
    bool keyword = at == 0 || std::strchr(" \t?&", text[at - 1]) != nullptr;
    at = start;
    if (!keyword) continue;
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
  // A message may quote a piece of the connection's password by itself
  // (libpq: invalid percent-encoded token: "...").
  for (const auto& span : password_spans(connection)) {
    std::string secret = connection.substr(span.first, span.second - span.first);
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + std::strlen(kMask))) {
      out.replace(at, secret.size(), kMask);
    }
  }
  return out;
}

std::unique_ptr<SqlConnection> postgresql_open(const std::string& uri, std::string* error) {
  if (!libpq().error.empty()) {
    *error = libpq().error;
    return nullptr;
  }
  PGconn* conn = libpq().PQconnectdb(uri.c_str());
  if (conn == nullptr || libpq().PQstatus(conn) != CONNECTION_OK) {
    *error = conn != nullptr ? without_password(libpq().PQerrorMessage(conn), uri) : "out of memory";
    while (!error->empty() && error->back() == '\n') error->pop_back();
    libpq().PQfinish(conn);
    return nullptr;
  }
  return std::make_unique<PostgresConnection>(conn);
}
