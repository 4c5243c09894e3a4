// Numbers and rows read from a SQLite archive, for the tests that check the rows
// a session or a run left.
#pragma once

#include <sqlite3.h>

#include <string>

// The first column of the first row of `sql` in the SQLite file `db`; -1
// when it cannot be read.
inline long long archive_count(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      n = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return n;
}

// The rows of `sql` in `db`, each as its columns joined by '|' and ended by
// a newline (NULL as "null"); "" when it cannot be read.
inline std::string archive_rows(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  std::string rows;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
          const unsigned char* text = sqlite3_column_text(statement, c);
          rows += (c > 0 ? "|" : "") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "null");
        }
        rows += "\n";
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return rows;
}
