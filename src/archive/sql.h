// A database connection as the archive uses it: statements with numbered
// parameters ($1, $2, ...), never text built from input, run on SQLite or on
// a PostgreSQL server.
//
// How it works: a statement is SQL text with placeholders and a list of
// values (null, integer, text or bytes). The SQLite side binds them with
// sqlite3_bind_*, the PostgreSQL side passes them to PQexecParams (bytes in
// binary format). Results come back as rows of values; a blob column comes
// back as bytes on both sides. Every call returns false with the database's
// message in error() when it fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SqlValue {
  enum Type { Null, Integer, Real, Text, Bytes };
  Type type = Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;  // Text, or the bytes of Bytes

  static SqlValue null() { return {}; }
  static SqlValue of(std::int64_t v) { return {Integer, v, 0, {}}; }
  static SqlValue of(double v) { return {Real, 0, v, {}}; }
  static SqlValue of(std::string v) { return {Text, 0, 0, std::move(v)}; }
  static SqlValue of(const char* v) { return {Text, 0, 0, v}; }
  static SqlValue bytes(std::string v) { return {Bytes, 0, 0, std::move(v)}; }
  bool is_null() const { return type == Null; }
};

using SqlRow = std::vector<SqlValue>;
using SqlParams = std::vector<SqlValue>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // The words that differ between the two: "sqlite" or "postgresql".
  virtual const char* dialect() const = 0;
  // Runs one statement; its rows (if any) go to `rows` when not null.
  virtual bool run(const std::string& sql, const SqlParams& params, std::vector<SqlRow>* rows = nullptr) = 0;
  // Runs one statement and hands its rows to `visit` one at a time, each in
  // the same row, its values overwritten by the next one's: a read of many
  // rows without a copy of each. `visit` may take a value's text away.
  virtual bool each_row(const std::string& sql, const SqlParams& params, const std::function<void(SqlRow&)>& visit);
  // Statements without parameters, separated by ';'.
  virtual bool script(const std::string& sql) = 0;
  // Many rows into one table at once, `values` the rows one after another
  // in the columns' order, for loading an archive in bulk: on PostgreSQL a
  // COPY whose data goes apart from its text (as a statement's parameters
  // do); false with the reason in error(). `table` and `columns` are the
  // caller's own names, never input. SQLite has no such path: it returns
  // false with copy_supported() false, and the caller inserts.
  virtual bool copy_rows(const std::string& table, const std::vector<const char*>& columns, const SqlParams& values);
  virtual bool copy_supported() const { return false; }
  // A transaction that no other writer runs beside: BEGIN IMMEDIATE on
  // SQLite, BEGIN with a transaction-wide advisory lock on PostgreSQL.
  virtual bool begin_exclusive() = 0;
  bool begin() { return script("BEGIN"); }
  bool commit() { return script("COMMIT"); }
  void rollback() { script("ROLLBACK"); }
  // The end of a transaction that failed: rolled back, the reason in
  // `error`; false, to return.
  bool abandon(std::string* error) {
    *error = error_;
    rollback();
    return false;
  }
  // Commits, or abandons when the commit fails.
  bool commit_or_abandon(std::string* error) { return commit() || abandon(error); }
  // False once the connection is broken (a PostgreSQL server gone).
  virtual bool usable() const = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

inline bool SqlConnection::each_row(const std::string& sql, const SqlParams& params,
                                    const std::function<void(SqlRow&)>& visit) {
  std::vector<SqlRow> rows;
  if (!run(sql, params, &rows)) return false;
  for (SqlRow& row : rows) visit(row);
  return true;
}

inline bool SqlConnection::copy_rows(const std::string&, const std::vector<const char*>&, const SqlParams&) {
  error_ = "this database takes no bulk copy";
  return false;
}

// Opens (creating it and its directory when absent) an SQLite file.
std::unique_ptr<SqlConnection> sqlite_open(const std::string& path, std::string* error);
// Opens an existing SQLite file for reading only: nothing is created or
// written, so it works for a user who may only read the file, and on a
// read-only file system.
//
// With `watching`, a reader that stays open while writers go on (the line
// view): the file is never read as it lies, so what they commit later is
// seen; SQLite then makes the -wal and -shm files beside it when they are
// not there, if it may. Where it may not, the file is read as it lies.
std::unique_ptr<SqlConnection> sqlite_open_read_only(const std::string& path, std::string* error, bool watching = false);
// Connects to a PostgreSQL server by a libpq connection URI or string.
std::unique_ptr<SqlConnection> postgresql_open(const std::string& uri, std::string* error);

// True when `where` names a PostgreSQL server rather than a file: a
// postgresql:// (or postgres://) URI, or a libpq connection string of
// keyword=value words ("host=db1 dbname=results").
bool is_postgresql_uri(const std::string& where);
// The archive a connection string reaches, whoever connects: its host (or
// host address), port and database as libpq takes them (the environment
// and libpq's defaults filling what the string leaves out), as a
// connection string without user or password. Records kept for a server
// are kept under it. False, with libpq's reason, when the string cannot be
// read.
bool archive_server_key(const std::string& connection, std::string* key, std::string* error);
// True when a URI's user part holds a character that a URI reserves ('@',
// '/', '?', '#'): libpq would take a piece of the password for the host,
// and quote it. Such a URI is refused before libpq sees it.
bool ambiguous_server_uri(const std::string& uri);
// `text` (a message, a URI, a connection string) with every password in it
// shown as "***": the one of a postgresql:// URI's user, up to the last
// '@' before the host ("postgresql://user:***@host/db"), and the value of a
// password= keyword; and any password of `connection` (the URI or
// connection string the text is about), as written or as libpq reads it,
// that the text quotes on its own. Every message of the archive
// that may hold a server's URI or a piece of it goes through it.
std::string without_password(const std::string& text, const std::string& connection = "");
