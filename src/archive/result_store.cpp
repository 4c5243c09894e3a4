#include "result_store.h"

#include <unistd.h>

#include <cstring>
#include <iterator>

#include "archive_paths.h"
#include "rollups.h"
#include "schema.h"

namespace {

const char* const kStatements[ArchiveRecord::OpCount] = {
    "INSERT INTO sessions (id, kind, station, device, operator, ft_version, started_at, rate)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT DO NOTHING",
    "UPDATE sessions SET ended_at = $2, outcome = $3 WHERE id = $1",
    "INSERT INTO handsets (session_id, handset, imei, imei_key, serial, seen_at) VALUES ($1, $2, $3, $4, $5, $6)"
    " ON CONFLICT (session_id, handset) DO UPDATE SET imei = COALESCE(excluded.imei, handsets.imei),"
    " imei_key = COALESCE(excluded.imei_key, handsets.imei_key), serial = COALESCE(excluded.serial, handsets.serial)",
    "UPDATE files SET handset = $2 WHERE session_id = $1 AND handset IS NULL",
    "INSERT INTO exchanges (session_id, seq, handset, at, what, command, error, bytes, text)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT DO NOTHING",
    "INSERT INTO files (session_id, seq, handset, at, direction, kind, path, size, sha256, content)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT (session_id, seq) DO UPDATE SET at = excluded.at,"
    " direction = excluded.direction, size = excluded.size, sha256 = excluded.sha256, content = excluded.content",
    "INSERT INTO measurements (session_id, seq, handset, at, name, value, low, high, unit, outcome)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT DO NOTHING",
    "UPDATE exchanges SET count = $3, last_at = $4 WHERE session_id = $1 AND seq = $2",
    "UPDATE sessions SET simulated = 1 WHERE id = $1",
    "INSERT INTO runs (session_id, sequence_path, sequence_sha256, sequence_name, sequence_version, steps,"
    " limits_path, limits_sha256, limits_version, variant, fixture, attempt)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) ON CONFLICT DO NOTHING",
    "UPDATE runs SET variant = $2 WHERE session_id = $1",
    "INSERT INTO steps (session_id, seq, handset, number, file, line, text, phase, group_name, attempt, started_at)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT DO NOTHING",
    "UPDATE steps SET handset = COALESCE($3, handset), ended_at = $4, outcome = $5, reason = $6, seconds = $7"
    " WHERE session_id = $1 AND seq = $2",
    "INSERT INTO run_values (session_id, seq, handset, at, name, value, source)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING",
    "UPDATE runs SET handset = $2, first_failed = $3, cleanup = $4 WHERE session_id = $1",
    "INSERT INTO measurements (session_id, seq, handset, at, name, value, low, high, unit, outcome, step_seq,"
    " marginal, limits_from) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) ON CONFLICT DO NOTHING",
    "INSERT INTO steps (session_id, seq, handset, number, file, line, text, phase, group_name, attempt, started_at,"
    " ended_at, outcome, reason, seconds) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)"
    " ON CONFLICT DO NOTHING",  // its step was never written as begun: a row there is this record's, sent twice
};

// The statement of an operation, made into a string once (a statement is
// looked up by its text on every record).
const std::string& statement(ArchiveRecord::Op op) {
  static const std::vector<std::string> texts(std::begin(kStatements), std::end(kStatements));
  return texts[op];
}

const char kSpoolTable[] =
    "CREATE TABLE IF NOT EXISTS spool (id INTEGER PRIMARY KEY AUTOINCREMENT, server TEXT NOT NULL,"
    " op INTEGER NOT NULL, record BLOB NOT NULL)";

// Records forwarded in one server transaction.
constexpr int kForwardBatch = 500;

void put_u64(std::string& out, std::uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(b, 8);
}

bool get_u64(std::string_view in, std::size_t* at, std::uint64_t* v) {
  if (*at > in.size() || in.size() - *at < 8) return false;
  *v = 0;
  for (int i = 0; i < 8; ++i) *v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[*at + i])) << (8 * i);
  *at += 8;
  return true;
}

}  // namespace

void put_null(std::string& out) { out += static_cast<char>(SqlValue::Null); }

void put_integer(std::string& out, std::int64_t value) {
  out += static_cast<char>(SqlValue::Integer);
  put_u64(out, static_cast<std::uint64_t>(value));
}

void put_text(std::string& out, std::string_view text, SqlValue::Type type) {
  out += static_cast<char>(type);
  put_u64(out, text.size());
  out.append(text.data(), text.size());
}

void put_value(std::string& out, const SqlValue& v) {
  switch (v.type) {
    case SqlValue::Null: put_null(out); break;
    case SqlValue::Integer: put_integer(out, v.integer); break;
    case SqlValue::Real: {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v.real, sizeof bits);
      out += static_cast<char>(SqlValue::Real);
      put_u64(out, bits);
      break;
    }
    case SqlValue::Text:
    case SqlValue::Bytes: put_text(out, v.text, v.type); break;
  }
}

std::string encode_values(const SqlParams& values) {
  std::string out;
  for (const SqlValue& v : values) put_value(out, v);
  return out;
}

bool decode_values(std::string_view bytes, SqlParams* values) {
  // The values already there are written over: their texts keep their room.
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (count == values->size()) values->emplace_back();
    SqlValue& v = (*values)[count++];
    int type = static_cast<unsigned char>(bytes[at++]);
    std::uint64_t n = 0;
    switch (type) {
      case SqlValue::Null: v.type = SqlValue::Null; break;
      case SqlValue::Integer:
        if (!get_u64(bytes, &at, &n)) return false;
        v.type = SqlValue::Integer;
        v.integer = static_cast<std::int64_t>(n);
        break;
      case SqlValue::Real:
        if (!get_u64(bytes, &at, &n)) return false;
        v.type = SqlValue::Real;
        std::memcpy(&v.real, &n, sizeof v.real);
        break;
      case SqlValue::Text:
      case SqlValue::Bytes:
        if (!get_u64(bytes, &at, &n) || n > bytes.size() - at) return false;
        v.type = static_cast<SqlValue::Type>(type);
        v.text.assign(bytes.data() + at, n);
        at += n;
        break;
      default: return false;
    }
  }
  values->resize(count);
  return true;
}

void append_record(std::string& out, ArchiveRecord::Op op, std::string_view values) {
  out += static_cast<char>(op);
  put_u64(out, values.size());
  out.append(values.data(), values.size());
}

bool next_record(std::string_view bytes, std::size_t* at, ArchiveRecord::Op* op, std::string_view* values) {
  if (*at >= bytes.size()) return false;
  int code = static_cast<unsigned char>(bytes[(*at)++]);
  std::uint64_t n = 0;
  if (code >= ArchiveRecord::OpCount || !get_u64(bytes, at, &n) || n > bytes.size() - *at) {
    *at = bytes.size();
    return false;
  }
  *op = static_cast<ArchiveRecord::Op>(code);
  *values = bytes.substr(*at, n);
  *at += n;
  return true;
}

std::string encode_records(const std::vector<ArchiveRecord>& batch) {
  std::string out;
  for (const ArchiveRecord& r : batch) append_record(out, r.op, encode_values(r.values));
  return out;
}

bool run_records(SqlConnection& db, std::string_view records, std::string* error) {
  if (records.empty()) return true;
  if (!db.begin()) {
    *error = db.error();
    return false;
  }
  SqlParams values;
  std::size_t at = 0;
  ArchiveRecord::Op op;
  std::string_view encoded;
  while (next_record(records, &at, &op, &encoded)) {
    if (!decode_values(encoded, &values) || !db.run(statement(op), values)) return db.abandon(error);
    // A run's end is counted into the roll-ups in the same transaction.
    if (op == ArchiveRecord::SessionEnded && !values.empty() && !roll_up_session(db, values[0])) {
      return db.abandon(error);
    }
  }
  return db.commit_or_abandon(error);
}

SpoolingStore::SpoolingStore(std::unique_ptr<SqlConnection> spool, std::string uri, std::string key)
    : spool_(std::move(spool)), uri_(std::move(uri)), key_(std::move(key)) {}

bool SpoolingStore::connect() {
  if (server_ && server_->usable()) return true;
  server_.reset();
  std::string why;
  auto db = postgresql_open(uri_, &why);
  if (db && migrate_schema(*db, &why)) {
    server_ = std::move(db);
    cover_.forget();
    reported_ = false;
    return true;
  }
  error_ = why;
  if (!reported_) {
    reported_ = true;
    // A server that answered and would not take the schema refuses; one
    // that did not answer is away.
    if (db && db->usable()) {
      refused_notice_ = without_password(why, uri_);
    } else {
      unreachable_notice_ = true;
    }
  }
  return false;
}

bool SpoolingStore::write(std::string_view records) {
  if (!spool_->begin()) {
    error_ = spool_->error();
    lost_ = true;
    return false;
  }
  static const std::string kInsert = "INSERT INTO spool (server, op, record) VALUES ($1, $2, $3)";
  SqlParams row = {SqlValue::of(key_), SqlValue::null(), SqlValue::bytes("")};
  std::size_t at = 0;
  ArchiveRecord::Op op;
  std::string_view encoded;
  while (next_record(records, &at, &op, &encoded)) {
    row[1] = SqlValue::of(std::int64_t{op});
    row[2].text.assign(encoded.data(), encoded.size());
    if (!spool_->run(kInsert, row)) {
      lost_ = true;
      return spool_->abandon(&error_);
    }
  }
  if (!spool_->commit_or_abandon(&error_)) {
    lost_ = true;
    return false;
  }
  flush();
  return true;
}

bool SpoolingStore::flush() {
  behind_ = true;
  if (!connect()) return false;
  bool more = true;
  while (more) {
    if (!forward_some(&more)) return false;
  }
  behind_ = false;
  return true;
}

std::chrono::milliseconds SpoolingStore::upkeep() {
  if (behind_ || !server_ || !server_->usable()) return std::chrono::seconds(1);
  return upkeep_.run(*server_, realtime_now_ns());
}

// Moves the oldest records of the spool to the server: the spool is held
// (no other program forwards beside) while the server commits, and the
// records leave the spool only after that. A crash between the two sends
// them again, which the server's keys make harmless.
bool SpoolingStore::forward_some(bool* more) {
  *more = false;
  if (!spool_->begin_exclusive()) {
    error_ = spool_->error();
    return false;
  }
  std::vector<SqlRow> rows;
  if (!spool_->run("SELECT id, op, record FROM spool WHERE server = $1 ORDER BY id LIMIT $2",
                   {SqlValue::of(key_), SqlValue::of(std::int64_t{kForwardBatch})}, &rows)) {
    return spool_->abandon(&error_);
  }
  std::string batch;
  for (const SqlRow& row : rows) {
    if (row[1].integer < 0 || row[1].integer >= ArchiveRecord::OpCount) continue;  // not a record: dropped below
    append_record(batch, static_cast<ArchiveRecord::Op>(row[1].integer), row[2].text);
  }
  if (!cover_.cover(*server_, batch, &error_) || !run_records(*server_, batch, &error_)) {
    spool_->rollback();
    bool away = !server_->usable();
    if (away) server_.reset();
    if (!reported_) {
      reported_ = true;
      if (away) {
        unreachable_notice_ = true;
      } else {
        refused_notice_ = without_password(error_, uri_);
      }
    }
    return false;
  }
  if (!rows.empty() && !spool_->run("DELETE FROM spool WHERE server = $1 AND id <= $2",
                                    {SqlValue::of(key_), SqlValue::of(rows.back()[0].integer)})) {
    return spool_->abandon(&error_);
  }
  if (!spool_->commit_or_abandon(&error_)) return false;
  *more = rows.size() == static_cast<std::size_t>(kForwardBatch);
  return true;
}

namespace {

// The spool at `path`, its table made, only its owner let in (it holds the
// records of calibrations and, written by an older ft, the servers' URIs).
// The rows an older ft kept under a server's whole URI, password and all,
// are moved to the key of that server's archive, and the file is rewritten
// so that the URIs are gone from it. Each UPDATE is whole on its own, and
// two programs that move the same rows at once set the same key.
std::unique_ptr<SqlConnection> open_spool(const std::string& path, std::string* error) {
  auto spool = sqlite_open(path, error);
  if (!spool) return nullptr;
  if (!keep_private(path, error)) return nullptr;
  // What leaves the spool is overwritten, not only let go.
  if (!spool->script("PRAGMA secure_delete=ON") || !spool->script(kSpoolTable)) {
    *error = path + ": " + spool->error();
    return nullptr;
  }
  std::vector<SqlRow> servers;
  if (!spool->run("SELECT DISTINCT server FROM spool", {}, &servers)) {
    *error = path + ": " + spool->error();
    return nullptr;
  }
  bool moved = false;
  for (const SqlRow& row : servers) {
    std::string key, why;
    if (row.empty() || !archive_server_key(row[0].text, &key, &why) || key == row[0].text) continue;
    if (!spool->run("UPDATE spool SET server = $1 WHERE server = $2", {SqlValue::of(key), row[0]})) {
      *error = path + ": " + spool->error();
      return nullptr;
    }
    moved = true;
  }
  // The rows rewritten left no URI behind (secure_delete); the file is
  // made anew and its journal emptied as well, unless another program holds
  // it just now.
  if (moved) {
    spool->script("VACUUM");
    spool->script("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  return spool;
}

}  // namespace

std::unique_ptr<ResultStore> open_result_store(const std::string& where, const std::string& spool_path,
                                               std::string* error, std::string* notice) {
  if (is_postgresql_uri(where)) {
    std::string key;
    if (!archive_server_key(where, &key, error)) {
      *error = without_password(where) + ": " + *error;
      return nullptr;
    }
    if (ambiguous_server_uri(where)) {
      postgresql_open(where, error);  // refused, with the reason
      return nullptr;
    }
    std::string why;
    if (auto spool = open_spool(spool_path, &why)) {
      // What an earlier program left for this archive goes with the first
      // forward, on the writer's thread.
      return std::make_unique<SpoolingStore>(std::move(spool), where, key);
    }
    // Without a spool the records go to the server as they come; none is
    // lost while it answers.
    std::string server_why;
    auto server = open_archive_reader(where, &server_why);
    if (!server) {
      *error = "spool " + why + "; server " + server_why;
      return nullptr;
    }
    if (notice != nullptr) *notice = "ft: archive spool " + why + ": records go to the server directly";
    return std::make_unique<SqlStore>(std::move(server));
  }
  auto db = open_archive_reader(where, error);
  if (!db) return nullptr;
  return std::make_unique<SqlStore>(std::move(db));
}

std::unique_ptr<SqlConnection> open_archive_reader(const std::string& where, std::string* error) {
  auto db = is_postgresql_uri(where) ? postgresql_open(where, error) : sqlite_open(where, error);
  if (!db) return nullptr;
  std::string why;
  if (!migrate_schema(*db, &why)) {
    *error = without_password(where + ": " + why, where);
    return nullptr;
  }
  return db;
}

std::unique_ptr<SqlConnection> open_archive_read_only(const std::string& where, std::string* error, bool watching) {
  bool server = is_postgresql_uri(where);
  auto db = server ? postgresql_open(where, error) : sqlite_open_read_only(where, error, watching);
  if (!db) return nullptr;
  // On a server every transaction of this connection is read-only: a role
  // that may only SELECT reads the line's archive.
  if (server && !db->script("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY")) {
    *error = without_password(where + ": " + db->error(), where);
    return nullptr;
  }
  int version = schema_version(*db);
  if (version == 0) {
    *error = without_password(where + ": no archive of ft here (no schema_version table)", where);
    return nullptr;
  }
  if (version > kSchemaVersion) {
    *error = without_password(where + ": the archive's schema version " + std::to_string(version) +
                                  " is newer than this program's (" + std::to_string(kSchemaVersion) + ")",
                              where);
    return nullptr;
  }
  return db;
}

std::int64_t spooled_records(const std::string& spool_path) {
  if (access(spool_path.c_str(), F_OK) != 0) return 0;
  std::string error;
  auto spool = sqlite_open_read_only(spool_path, &error);
  std::vector<SqlRow> rows;
  if (!spool || !spool->run("SELECT COUNT(*) FROM spool", {}, &rows) || rows.empty()) return 0;
  return rows[0][0].integer;
}
