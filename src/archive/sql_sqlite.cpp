// The SQLite side of SqlConnection: one file, WAL journal, statements
// prepared once and kept.
#include <sqlite3.h>

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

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
    for (;;) {
      int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        failed();
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return false;
      }
      if (rows == nullptr) continue;
      SqlRow row;
      int columns = sqlite3_column_count(statement);
      for (int c = 0; c < columns; ++c) row.push_back(column(statement, c));
      rows->push_back(std::move(row));
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return true;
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
  static SqlValue column(sqlite3_stmt* statement, int c) {
    switch (sqlite3_column_type(statement, c)) {
      case SQLITE_NULL: return SqlValue::null();
      case SQLITE_INTEGER: return SqlValue::of(static_cast<std::int64_t>(sqlite3_column_int64(statement, c)));
      case SQLITE_FLOAT: return SqlValue::of(sqlite3_column_double(statement, c));
      case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(statement, c);
        int size = sqlite3_column_bytes(statement, c);
        return SqlValue::bytes(data != nullptr ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                                               : std::string());
      }
      default: {
        const unsigned char* text = sqlite3_column_text(statement, c);
        int size = sqlite3_column_bytes(statement, c);
        return SqlValue::of(text != nullptr ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
                                            : std::string());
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

// SQLite's memory: Debian builds it without its lookaside pool, so every
// statement run allocates and frees many small blocks. Small blocks are kept
// on free lists by size and used again, so that a flood of records costs
// the memory of its busiest moment and no more; large ones go to malloc.
namespace sqlite_memory {

constexpr int kClasses = 13;               // 16, 32, ... 64 KiB
constexpr std::size_t kHeader = 16;        // the block's size, keeping alignment
constexpr std::size_t kSmallest = 16;

std::mutex lock;
void* free_lists[kClasses] = {};

int size_class(std::size_t size) {
  std::size_t room = kSmallest;
  for (int c = 0; c < kClasses; ++c, room <<= 1) {
    if (size <= room) return c;
  }
  return -1;
}

std::size_t class_size(int c) { return kSmallest << c; }

std::size_t& size_of(void* block) { return *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - kHeader); }

void* take(int n) {
  if (n <= 0) return nullptr;
  std::size_t size = static_cast<std::size_t>(n);
  int c = size_class(size);
  char* raw = nullptr;
  if (c >= 0) {
    std::lock_guard<std::mutex> hold(lock);
    if (free_lists[c] != nullptr) {
      raw = static_cast<char*>(free_lists[c]);
      std::memcpy(&free_lists[c], raw + kHeader, sizeof(void*));
    }
  }
  if (raw == nullptr) {
    raw = static_cast<char*>(std::malloc(kHeader + (c >= 0 ? class_size(c) : size)));
    if (raw == nullptr) return nullptr;
  }
  void* block = raw + kHeader;
  size_of(block) = c >= 0 ? class_size(c) : size;
  return block;
}

void give(void* block) {
  if (block == nullptr) return;
  std::size_t size = size_of(block);
  char* raw = static_cast<char*>(block) - kHeader;
  int c = size_class(size);
  if (c < 0 || class_size(c) != size) {
    std::free(raw);
    return;
  }
  std::lock_guard<std::mutex> hold(lock);
  std::memcpy(block, &free_lists[c], sizeof(void*));
  free_lists[c] = raw;
}

void* regrow(void* block, int n) {
  if (block == nullptr) return take(n);
  if (n <= 0) {
    give(block);
    return nullptr;
  }
  std::size_t had = size_of(block);
  if (static_cast<std::size_t>(n) <= had) return block;
  void* bigger = take(n);
  if (bigger == nullptr) return nullptr;
  std::memcpy(bigger, block, had);
  give(block);
  return bigger;
}

int size(void* block) { return block == nullptr ? 0 : static_cast<int>(size_of(block)); }

int roundup(int n) {
  int c = size_class(static_cast<std::size_t>(n > 0 ? n : 1));
  return c >= 0 ? static_cast<int>(class_size(c)) : (n + 7) & ~7;
}

int init(void*) { return SQLITE_OK; }
void shutdown(void*) {}

// Installed once, before SQLite's first use in this program.
void install() {
  static const bool installed = [] {
    static const sqlite3_mem_methods methods = {take, give, regrow, size, roundup, init, shutdown, nullptr};
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
  }();
  (void)installed;
}

}  // namespace sqlite_memory

}  // namespace

std::unique_ptr<SqlConnection> sqlite_open(const std::string& path, std::string* error) {
  std::string made;
  if (!make_parent_directory(path, &made)) {
    *error = made;
    return nullptr;
  }
  sqlite_memory::install();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    *error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return nullptr;
  }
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
