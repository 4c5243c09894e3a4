// The SQLite side of SqlConnection: one file, WAL journal, statements
// prepared once and kept.
#include <sqlite3.h>

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "archive_paths.h"
#include "sql.h"

namespace {

class SqliteConnection : public SqlConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override {
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    sqlite3_close(db_);
  }

  const char* dialect() const override { return "sqlite"; }
  bool usable() const override { return true; }

  bool run(const std::string& sql, const SqlParams& params, std::vector<SqlRow>* rows) override {
    if (rows == nullptr) return steps(sql, params, nullptr);
    return each_row(sql, params, [rows](SqlRow& row) { rows->push_back(std::move(row)); });
  }

  bool each_row(const std::string& sql, const SqlParams& params, const std::function<void(SqlRow&)>& visit) override {
    return steps(sql, params, &visit);
  }

  bool script(const std::string& sql) override {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error_ = message != nullptr ? message : "unknown SQLite error";
    sqlite3_free(message);
    return false;
  }

  bool begin_exclusive() override { return script("BEGIN IMMEDIATE"); }

 private:
  // Binds `params` to `sql`'s statement and steps it, each row to `visit`
  // (when not null) in the one row it reuses.
  bool steps(const std::string& sql, const SqlParams& params, const std::function<void(SqlRow&)>* visit) {
    sqlite3_stmt* statement = prepared(sql);
    if (statement == nullptr) return false;
    // The values are bound in place (SQLITE_STATIC, no copy): they outlive
    // the statement's steps, and the bindings are cleared before they go.
    for (std::size_t i = 0; i < params.size(); ++i) {
      const SqlValue& v = params[i];
      int at = static_cast<int>(i + 1);
      int rc = SQLITE_OK;
      switch (v.type) {
        case SqlValue::Null: rc = sqlite3_bind_null(statement, at); break;
        case SqlValue::Integer: rc = sqlite3_bind_int64(statement, at, v.integer); break;
        case SqlValue::Real: rc = sqlite3_bind_double(statement, at, v.real); break;
        case SqlValue::Text:
          rc = sqlite3_bind_text64(statement, at, v.text.data(), v.text.size(), SQLITE_STATIC, SQLITE_UTF8);
          break;
        case SqlValue::Bytes: rc = sqlite3_bind_blob64(statement, at, v.text.data(), v.text.size(), SQLITE_STATIC); break;
      }
      if (rc != SQLITE_OK) return failed();
    }
    SqlRow row;
    for (;;) {
      int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        failed();
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return false;
      }
      if (visit == nullptr) continue;
      row.resize(static_cast<std::size_t>(sqlite3_column_count(statement)));
      for (std::size_t c = 0; c < row.size(); ++c) column(statement, static_cast<int>(c), &row[c]);
      (*visit)(row);
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return true;
  }

  // Column `c` of the row the statement is on, into `v` (its text's room
  // kept for the next).
  static void column(sqlite3_stmt* statement, int c, SqlValue* v) {
    v->integer = 0;
    v->real = 0;
    switch (sqlite3_column_type(statement, c)) {
      case SQLITE_NULL:
        v->type = SqlValue::Null;
        v->text.clear();
        return;
      case SQLITE_INTEGER:
        v->type = SqlValue::Integer;
        v->integer = static_cast<std::int64_t>(sqlite3_column_int64(statement, c));
        v->text.clear();
        return;
      case SQLITE_FLOAT:
        v->type = SqlValue::Real;
        v->real = sqlite3_column_double(statement, c);
        v->text.clear();
        return;
      case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(statement, c);
        std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
        v->type = SqlValue::Bytes;
        if (data != nullptr) {
          v->text.assign(static_cast<const char*>(data), size);
        } else {
          v->text.clear();
        }
        return;
      }
      default: {
        const unsigned char* text = sqlite3_column_text(statement, c);
        std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
        v->type = SqlValue::Text;
        if (text != nullptr) {
          v->text.assign(reinterpret_cast<const char*>(text), size);
        } else {
          v->text.clear();
        }
        return;
      }
    }
  }

  // The statement for `sql`, its "$N" placeholders read as SQLite's "?N".
  sqlite3_stmt* prepared(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    std::string text = sql;
    for (char& c : text) {
      if (c == '$') c = '?';
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &statement, nullptr) != SQLITE_OK) {
      failed();
      return nullptr;
    }
    statements_[sql] = statement;
    return statement;
  }

  bool failed() {
    error_ = sqlite3_errmsg(db_);
    return false;
  }

  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*> statements_;
};

// SQLite's memory, bounded by SQLite's own settings. Every block it takes
// comes from malloc and goes back to malloc when SQLite is done with it, so
// the tools that watch the heap (valgrind, AddressSanitizer) see them all.
//
//   page cache   256 KiB a connection (PRAGMA cache_size=-256, set with the
//                journal below; SQLite's default is 2000 KiB). A flood of
//                records is written through it and costs no more than that.
//   lookaside    128 slots of 512 bytes a connection (64 KiB), a buffer
//                SQLite allocates itself, for the many small blocks each
//                statement run takes and gives back. Debian's SQLite is built
//                with SQLITE_OMIT_LOOKASIDE: the setting is then a no-op and
//                those blocks go to malloc, whose own caches serve them.
//   heap limit   8 MiB for the whole program (sqlite3_soft_heap_limit64):
//                several times what the archive's connections need (a
//                results file, a spool, a reader: some 300 KiB each at the
//                most in a flood), so it never slows ordinary work; past it
//                the page caches reuse their pages instead of growing. A
//                soft limit never fails a statement: no record is lost to it.
constexpr int kLookasideSlotSize = 512;
constexpr int kLookasideSlots = 128;
constexpr sqlite3_int64 kSoftHeapLimit = sqlite3_int64{8} << 20;

void bound_memory(sqlite3* db) {
  static const bool limited = [] {
    sqlite3_soft_heap_limit64(kSoftHeapLimit);
    return true;
  }();
  (void)limited;
  // Right after the open no lookaside block is out, so this cannot be
  // refused as busy; were it refused, the connection's default stays.
  sqlite3_db_config(db, SQLITE_DBCONFIG_LOOKASIDE, nullptr, kLookasideSlotSize, kLookasideSlots);
}

}  // namespace

std::unique_ptr<SqlConnection> sqlite_open(const std::string& path, std::string* error) {
  std::string made;
  // A new archive is its owner's alone; SQLite gives its journal files
  // (-wal, -shm) the mode of the file they belong to.
  if (!make_parent_directory(path, &made) || !create_private_file(path, &made)) {
    *error = made;
    return nullptr;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    *error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return nullptr;
  }
  bound_memory(db);
  // Several stations' programs (or a program and a reader) may share one
  // file: writers wait for each other instead of failing.
  sqlite3_busy_timeout(db, 10000);
  auto connection = std::make_unique<SqliteConnection>(db);
  // Turning a new file to WAL takes it whole, and the busy wait does not
  // cover that step: programs that open one file at the same moment try
  // again, for as long as the busy wait would have waited.
  for (int attempt = 0;; ++attempt) {
    if (connection->script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-256")) return connection;
    if (sqlite3_errcode(db) != SQLITE_BUSY || attempt >= 1000) break;
    struct timespec pause = {0, 10L * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  *error = path + ": " + connection->error();
  return nullptr;
}

namespace {

// `path` as an SQLite file: URI (absolute, each byte that is not plainly a
// path character percent-encoded), so that a name with '?', '#' or '%' in it
// stays one name.
std::string file_uri(const std::string& path) {
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(path, ec).string();
  if (ec) absolute = path;
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : absolute) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("/-._~", c) != nullptr) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

// A read-only connection to `uri`, tried with one read: SQLite opens lazily,
// and a WAL file's shared memory is only looked for at the first read. A
// connection is used by one thread at a time (the line view's pool lends
// each to one request), so it goes without SQLite's lock around every call
// (a long read makes millions of them).
std::unique_ptr<SqlConnection> try_read_only(const std::string& uri, int* code, std::string* why) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    *code = rc;
    *why = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return nullptr;
  }
  bound_memory(db);
  sqlite3_busy_timeout(db, 10000);
  auto connection = std::make_unique<SqliteConnection>(db);
  if (connection->script("SELECT COUNT(*) FROM sqlite_master")) return connection;
  *code = sqlite3_errcode(db);
  *why = connection->error();
  return nullptr;
}

// True when a file named `path` + `suffix` is there; with `records`, only
// when it holds something.
bool beside(const std::string& path, const char* suffix, bool records = false) {
  struct stat st {};
  return stat((path + suffix).c_str(), &st) == 0 && (!records || st.st_size > 0);
}

}  // namespace

std::unique_ptr<SqlConnection> sqlite_open_read_only(const std::string& path, std::string* error, bool watching) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // With no write-ahead log and no shared memory beside it, no program has
  // the file open for writing (the last one folded its log into the file and
  // removed both): the file alone is the whole archive, read as it lies, and
  // nothing is made beside it (SQLite's reader of a WAL file would make both
  // and leave them, owned by the reader). Otherwise a writer may be at work,
  // and its log and shared memory are read as they are.
  const std::string uri = file_uri(path);
  const std::string as_it_lies = uri + "?mode=ro&immutable=1";
  int code = SQLITE_OK;
  std::string why;
  if (!watching && !beside(path, "-wal") && !beside(path, "-shm")) {
    if (auto db = try_read_only(as_it_lies, &code, &why)) return db;
  } else {
    if (auto db = try_read_only(uri + "?mode=ro", &code, &why)) return db;
    // Shared memory that this reader cannot make or map (another user, a
    // read-only mount) beside a log that holds nothing: the file alone is
    // the archive still.
    if ((code == SQLITE_CANTOPEN || code == SQLITE_READONLY) && !beside(path, "-wal", true)) {
      if (auto db = try_read_only(as_it_lies, &code, &why)) return db;
    }
  }
  *error = path + ": " + why;
  return nullptr;
}
