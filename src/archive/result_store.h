// The result store: where the archive's records are written, on SQLite or
// on a PostgreSQL server behind a local spool.
//
// How it works: every write is an ArchiveRecord, one of a few operations
// with its values; the store runs the operation's parameterised statement.
// A batch is one transaction. Every statement is idempotent (inserts keyed
// by session and sequence number that ignore a row already there, updates
// that set the same values), so a batch sent twice stores nothing twice.
//
//   SqlStore       runs the records on one connection (an SQLite file)
//   SpoolingStore  keeps each batch in a local SQLite spool first, then
//                  forwards the spool in order to the server; a server that
//                  is down leaves the records in the spool until it is back
//   open_result_store  the one for a path or a postgresql:// URI
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "partitions.h"
#include "retention.h"
#include "sql.h"

struct ArchiveRecord {
  enum Op {
    SessionBegun,   // id, kind, station, device, operator, ft version, started at, rate
    SessionEnded,   // id, ended at, outcome
    HandsetSeen,    // session, handset number, imei shown, imei key, serial, seen at
    HandsetNamed,   // session, handset number: earlier records without a handset become its
    Exchange,       // session, seq, handset, at, what, command, error, bytes, text
    FileSeen,       // session, seq, handset, at, direction, kind, path, size, sha256, content
                    // (a later record of the same seq: the file grew, or
                    // the handset's answers settled what became of a load)
    Measurement,    // session, seq, handset, at, name, value, low, high, unit, outcome
    ErrorRepeated,  // session, seq, count, last at: a receiver error's row counts its run
    SessionSimulated,  // id: the session's handset is a simulated one
    RunBegun,       // session, sequence path, sha256, name, version, steps, limits path, sha256, version,
                    // variant, fixture, attempt
    RunVariant,     // session, variant: chosen at identify
    StepBegun,      // session, seq, handset, number, file, line, text, phase, group, attempt, started at
    StepEnded,      // session, seq, handset, ended at, outcome, reason, seconds
    RunValue,       // session, seq, handset, at, name, value, source
    RunEnded,       // session, handset, first failed step's seq, cleanup
    MeasurementOf,  // Measurement's values, then the measuring step's seq, the marginal band, where the
                    // limits came from
    StepRun,        // StepBegun's values, then StepEnded's ended at, outcome, reason, seconds: a step
                    // that ended before its beginning was written
    OpCount
  };
  Op op;
  SqlParams values;
};

// A record's values as bytes and back (the spool keeps them so), value by
// value: a type byte, then 8 bytes of number or of length and the text.
std::string encode_values(const SqlParams& values);
bool decode_values(std::string_view bytes, SqlParams* values);
void put_value(std::string& out, const SqlValue& value);
void put_integer(std::string& out, std::int64_t value);
void put_text(std::string& out, std::string_view text, SqlValue::Type type = SqlValue::Text);
void put_null(std::string& out);
// Whole records one after another (the operation, the values' length, the
// values): how the recorder hands them to its writer and the stores take
// them, without a record object each.
void append_record(std::string& out, ArchiveRecord::Op op, std::string_view values);
std::string encode_records(const std::vector<ArchiveRecord>& batch);
// The record at *at (moving *at past it); false at the end or at bytes
// that are no record.
bool next_record(std::string_view bytes, std::size_t* at, ArchiveRecord::Op* op, std::string_view* values);

class ResultStore {
 public:
  virtual ~ResultStore() = default;
  // Stores (or, behind a spool, keeps) a batch; false with error() set when
  // it is lost.
  virtual bool write(std::string_view records) = 0;
  // A moment to retry what is waiting (a spool's forward); true when nothing is.
  virtual bool flush() { return true; }
  // True while records wait to be retried (a spool's server away).
  virtual bool behind() const { return false; }
  // The writer's idle moment: the archive's upkeep (retention.h), a
  // bounded piece of it; how long until the next piece is of use.
  virtual std::chrono::milliseconds upkeep() { return std::chrono::hours(1); }
  // Set once when a server stops answering; cleared by whoever reports it.
  bool take_unreachable_notice() { return unreachable_notice_.exchange(false); }
  // The server's reason, set once when a server that answers refuses the
  // records (a role that may not write them, a schema it may not make):
  // they stay in the spool, and are not for a retry to mend. Taken on the
  // writer's thread, as the store is used.
  std::string take_refused_notice() { return std::exchange(refused_notice_, std::string()); }
  // True when a batch was lost (not stored nor kept); error() says why.
  bool lost() const { return lost_; }
  const std::string& error() const { return error_; }

 protected:
  std::atomic<bool> unreachable_notice_{false};
  std::string refused_notice_;
  bool lost_ = false;
  std::string error_;
};

// Runs one batch (records as append_record lays them out) on `db` in one
// transaction.
bool run_records(SqlConnection& db, std::string_view records, std::string* error);

class SqlStore : public ResultStore {
 public:
  explicit SqlStore(std::unique_ptr<SqlConnection> db) : db_(std::move(db)) {}
  bool write(std::string_view records) override {
    if (cover_.cover(*db_, records, &error_) && run_records(*db_, records, &error_)) return true;
    lost_ = true;
    return false;
  }
  std::chrono::milliseconds upkeep() override { return upkeep_.run(*db_, realtime_now_ns()); }

 private:
  std::unique_ptr<SqlConnection> db_;
  PartitionCover cover_;
  Upkeep upkeep_;
};

class SpoolingStore : public ResultStore {
 public:
  // `spool` is an open SQLite connection; `uri` the server's, `key` its
  // archive's (archive_server_key): the spool keeps the records under the
  // key, so that whoever reaches that archive next forwards them.
  SpoolingStore(std::unique_ptr<SqlConnection> spool, std::string uri, std::string key);
  bool write(std::string_view records) override;
  bool flush() override;
  bool behind() const override { return behind_; }
  std::chrono::milliseconds upkeep() override;

 private:
  bool connect();
  bool forward_some(bool* more);
  std::unique_ptr<SqlConnection> spool_;
  std::unique_ptr<SqlConnection> server_;
  std::string uri_;
  std::string key_;
  PartitionCover cover_;
  Upkeep upkeep_;
  bool reported_ = false;  // the server's loss was reported and it has not come back
  bool behind_ = false;    // the last forward left records in the spool
};

// The store for `where`: an SQLite file path or a server's URI or
// connection string (with `spool_path` for the spool). The schema is
// created or migrated first; a server that cannot be reached is no error
// (the spool keeps the records). A spool that cannot be used (damaged, not
// writable) leaves the records to go to the server directly, when it
// answers: *notice then says so. nullptr, with the reason, when neither
// the archive nor the server directly can be opened.
std::unique_ptr<ResultStore> open_result_store(const std::string& where, const std::string& spool_path,
                                               std::string* error, std::string* notice = nullptr);
// A connection for reading: the file or the server, schema made current.
std::unique_ptr<SqlConnection> open_archive_reader(const std::string& where, std::string* error);
// A connection that only reads (--history, --restore): nothing is created,
// migrated or written, so it serves a user who may only read the archive and
// a read-only file system. An archive of an older schema is read as it is;
// a newer one, or a file or database with no archive in it, is refused.
// With `watching`, an SQLite file is read as sqlite_open_read_only reads it
// for a reader that stays open (it sees what writers commit later).
std::unique_ptr<SqlConnection> open_archive_read_only(const std::string& where, std::string* error, bool watching = false);
// How many records wait in the spool at `spool_path` to be forwarded to a
// server (0 when there is no spool); read only.
std::int64_t spooled_records(const std::string& spool_path);
