// Commits across schemas and their recovery; see commit_log.h.
//
// Groups, in order: the record's layout, the changes a session gathers, the
// catalog's records, writing a record, applying a record, crash points,
// entry points.
//
// A record is rows of the catalog's table OCISQLITE_REDO, in SEQ order:
//
//   KIND  ROW_ID   ROW_VALUES               meaning, for SCHEMA_NAME.TABLE_NAME
//   'T'   NULL     the column names         the table the next rows are of
//   'C'   NULL     NULL                     delete every row (a table recorded whole)
//   'R'   row id   the values, in order     the row with that id is as given
//   'D'   row id   NULL                     the row with that id is gone
//   'I'   NULL     the values               a row of a table without row ids
//
// ROW_VALUES encodes values one after the other: a type byte (SQLite's
// SQLITE_INTEGER ... SQLITE_NULL), then for an integer or a real 8 bytes
// (little-endian; a real's bits), for a text or a blob a 4-byte
// little-endian length and the bytes, for NULL nothing.
#include "commit_log.h"

// The installed SQLite is built with the pre-update hook; its header
// declares the hook only when asked to.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <openssl/rand.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>

#include "config.h"
#include "connection.h"
#include "crash_vfs.h"
#include "database.h"
#include "dialect.h"
#include "sqltext.h"

namespace vnh::ocisqlite {
namespace {

constexpr const char* kMarkerTable = "OCISQLITE_COMMITS";

// ---- The record's layout ------------------------------------------------------------

void put_bytes(std::string* out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A text or a blob: its type, its length, its bytes.
void put_counted(std::string* out, int type, const void* p, std::size_t n) {
  out->push_back(static_cast<char>(type));
  put_bytes(out, n, 4);
  if (n > 0) out->append(static_cast<const char*>(p), n);
}

void encode_value(sqlite3_value* v, std::string* out) {
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
    const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(v))
                                        : sqlite3_value_blob(v);
    put_counted(out, type, p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
    return;
  }
  out->push_back(static_cast<char>(type));
  if (type == SQLITE_INTEGER) {
    put_bytes(out, static_cast<std::uint64_t>(sqlite3_value_int64(v)), 8);
  } else if (type == SQLITE_FLOAT) {
    double d = sqlite3_value_double(v);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    put_bytes(out, bits, 8);
  }
}

// Reads the values encoded in `in` one by one.
class ValueReader {
 public:
  explicit ValueReader(std::string_view in) : in_(in) {}

  bool at_end() const { return pos_ >= in_.size(); }

  // Binds the next value as parameter `index` of `st`; false when the
  // encoding is cut or unknown.
  bool bind_next(sqlite3_stmt* st, int index) {
    if (at_end()) return false;
    const int type = static_cast<unsigned char>(in_[pos_++]);
    if (type == SQLITE_NULL) return sqlite3_bind_null(st, index) == SQLITE_OK;
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      std::uint64_t bits = 0;
      if (!take(8, &bits)) return false;
      if (type == SQLITE_INTEGER) {
        return sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(bits)) == SQLITE_OK;
      }
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      return sqlite3_bind_double(st, index, d) == SQLITE_OK;
    }
    std::uint64_t n = 0;
    if ((type != SQLITE_TEXT && type != SQLITE_BLOB) || !take(4, &n) || n > in_.size() - pos_) {
      return false;
    }
    const char* p = in_.data() + pos_;
    pos_ += n;
    return (type == SQLITE_TEXT
                ? sqlite3_bind_text(st, index, p, static_cast<int>(n), SQLITE_TRANSIENT)
                : sqlite3_bind_blob(st, index, p, static_cast<int>(n), SQLITE_TRANSIENT)) ==
           SQLITE_OK;
  }

  // The next value as text (a column name).
  bool next_text(std::string* out) {
    if (at_end() || static_cast<unsigned char>(in_[pos_]) != SQLITE_TEXT) return false;
    ++pos_;
    std::uint64_t n = 0;
    if (!take(4, &n) || n > in_.size() - pos_) return false;
    out->assign(in_.substr(pos_, n));
    pos_ += n;
    return true;
  }

 private:
  bool take(int n, std::uint64_t* out) {
    if (in_.size() - pos_ < static_cast<std::size_t>(n)) return false;
    *out = 0;
    for (int i = 0; i < n; ++i) {
      *out |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
    }
    pos_ += static_cast<std::size_t>(n);
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

// ---- The changes a session gathers ------------------------------------------------------

void note_row(TransactionWrites* w, TransactionWrites::Table* t, sqlite3_int64 row_id) {
  if (t->whole) return;
  if (w->row_ids >= kMaxGatheredRows) {
    // Past the bound every table is recorded whole: the memory a session
    // holds for this stays bounded.
    for (auto& [key, table] : w->tables) {
      table.whole = true;
      std::vector<std::int64_t>().swap(table.row_ids);
    }
    return;
  }
  t->row_ids.push_back(row_id);
  ++w->row_ids;
}

// The table a change is of; the last one is kept at hand, as changes come
// in runs of one table.
TransactionWrites::Table& table_of(TransactionWrites* w, const char* schema, const char* table) {
  if (w->last == nullptr || w->last_key.first != schema || w->last_key.second != table) {
    w->last_key = {schema, table};
    w->last = &w->tables[w->last_key];
  }
  return *w->last;
}

void on_preupdate(void* arg, sqlite3*, int op, const char* schema, const char* table,
                  sqlite3_int64 old_row_id, sqlite3_int64 new_row_id) {
  // Temporary tables are no schema's; markers are written after the record.
  if (std::strcmp(schema, "temp") == 0 || std::strcmp(table, kMarkerTable) == 0) return;
  TransactionWrites& w = static_cast<Connection*>(arg)->writes;
  TransactionWrites::Table& t = table_of(&w, schema, table);
  if (op != SQLITE_INSERT) note_row(&w, &t, old_row_id);
  if (op != SQLITE_DELETE && (op == SQLITE_INSERT || new_row_id != old_row_id)) {
    note_row(&w, &t, new_row_id);
  }
}

// A transaction ends: what it changed is forgotten (a commit across schemas
// has read it before its COMMIT).
int on_commit(void* arg) {
  static_cast<Connection*>(arg)->writes = TransactionWrites{};
  return 0;  // the commit goes on
}

void on_rollback(void* arg) {
  static_cast<Connection*>(arg)->writes = TransactionWrites{};
}

// ---- The catalog's records -----------------------------------------------------------

// An owned connection to a file of the database.
struct File {
  sqlite3* db = nullptr;
  ~File() { sqlite3_close_v2(db); }
};

int exec(sqlite3* db, const std::string& sql) {
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : from_sqlite_db(db, rc).code;
}

// A prepared statement, finalized with its scope.
struct Stmt {
  sqlite3_stmt* st = nullptr;
  Stmt(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) st = nullptr;
  }
  ~Stmt() { sqlite3_finalize(st); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  std::string text(int i) const {
    const unsigned char* p = sqlite3_column_text(st, i);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  }
};

// The ids of the records in the catalog.
std::vector<std::string> pending_records(sqlite3* catalog) {
  std::vector<std::string> ids;
  Stmt q(catalog, "SELECT DISTINCT ID FROM OCISQLITE_REDO");
  while (q.st && sqlite3_step(q.st) == SQLITE_ROW) ids.push_back(q.text(0));
  return ids;
}

// Records a commit of this process is writing: recovery leaves them alone.
struct InFlight {
  std::mutex mutex;
  std::set<std::string> ids;  // guarded by mutex
};

InFlight& in_flight() {
  static auto* all = new InFlight();
  return *all;
}

// Marks a record in flight for its lifetime.
class InFlightRecord {
 public:
  explicit InFlightRecord(std::string id) : id_(std::move(id)) {
    std::lock_guard lock(in_flight().mutex);
    in_flight().ids.insert(id_);
  }
  ~InFlightRecord() {
    std::lock_guard lock(in_flight().mutex);
    in_flight().ids.erase(id_);
  }
  InFlightRecord(const InFlightRecord&) = delete;
  InFlightRecord& operator=(const InFlightRecord&) = delete;

 private:
  std::string id_;
};

bool is_in_flight(const std::string& id) {
  std::lock_guard lock(in_flight().mutex);
  return in_flight().ids.count(id) > 0;
}

std::string new_record_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kDigits[b >> 4];
    id += kDigits[b & 0xF];
  }
  return id;
}

// The file a schema of a record lives in.
std::string file_of_schema(const std::string& path, const std::string& schema) {
  return schema == "SYS" ? path : schema_file_of(path, schema);
}

// ---- Crash points -------------------------------------------------------------------------

std::atomic<int> crash_step{static_cast<int>(CommitStep::kNone)};

void crash_at(CommitStep step) {
  if (crash_step.load() == static_cast<int>(step)) raise(SIGKILL);
}

// ---- Writing a record ---------------------------------------------------------------------

// Appends rows to one record in the catalog.
class RecordWriter {
 public:
  RecordWriter(sqlite3* catalog, std::string id)
      : insert_(catalog, "INSERT INTO OCISQLITE_REDO VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
        id_(std::move(id)) {}

  [[nodiscard]] bool ready() const { return insert_.st != nullptr; }

  // One row; `values` null: none. 0 or an Oracle error number.
  int add(const std::string& schema, const std::string& table, const char* kind,
          const sqlite3_int64* row_id, const std::string* values) {
    sqlite3_stmt* st = insert_.st;
    sqlite3_bind_text(st, 1, id_.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, ++seq_);
    sqlite3_bind_text(st, 3, schema.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, kind, -1, SQLITE_STATIC);
    row_id ? sqlite3_bind_int64(st, 6, *row_id) : sqlite3_bind_null(st, 6);
    values ? sqlite3_bind_blob(st, 7, values->data(), static_cast<int>(values->size()),
                               SQLITE_TRANSIENT)
           : sqlite3_bind_null(st, 7);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? 0 : from_sqlite_db(sqlite3_db_handle(st), rc).code;
  }

 private:
  Stmt insert_;
  std::string id_;
  sqlite3_int64 seq_ = 0;
};

// The columns a row of SCHEMA.TABLE is written with (no generated ones),
// and whether the table has row ids.
struct TableShape {
  std::vector<std::string> columns;
  bool row_ids = true;
};

bool read_shape(sqlite3* db, const std::string& schema, const std::string& table, TableShape* out) {
  Stmt cols(db, "SELECT name FROM pragma_table_xinfo(?1, ?2) WHERE hidden = 0 ORDER BY cid");
  if (!cols.st) return false;
  sqlite3_bind_text(cols.st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(cols.st, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(cols.st) == SQLITE_ROW) out->columns.push_back(cols.text(0));
  // A table WITHOUT ROWID has no row id to select.
  Stmt row_id(db, "SELECT rowid FROM " + quote_identifier(schema) + "." + quote_identifier(table) +
                      " LIMIT 0");
  out->row_ids = row_id.st != nullptr;
  return !out->columns.empty();
}

std::string column_list(const std::vector<std::string>& columns) {
  std::string out;
  for (const std::string& c : columns) out += (out.empty() ? "" : ", ") + quote_identifier(c);
  return out;
}

std::string encoded_row(sqlite3_stmt* st, int first) {
  std::string values;
  for (int i = first; i < sqlite3_column_count(st); ++i)
    encode_value(sqlite3_column_value(st, i), &values);
  return values;
}

// Every row of the table ('C', then 'R' or 'I' rows).
int record_whole_table(sqlite3* db, const std::string& schema, const std::string& table,
                       const TableShape& shape, RecordWriter* out) {
  if (int rc = out->add(schema, table, "C", nullptr, nullptr)) return rc;
  Stmt rows(db, "SELECT " + std::string(shape.row_ids ? "rowid, " : "") +
                    column_list(shape.columns) + " FROM " + quote_identifier(schema) + "." +
                    quote_identifier(table));
  if (!rows.st) return from_sqlite_db(db, SQLITE_ERROR).code;
  int rc;
  while ((rc = sqlite3_step(rows.st)) == SQLITE_ROW) {
    const std::string values = encoded_row(rows.st, shape.row_ids ? 1 : 0);
    const sqlite3_int64 row_id = sqlite3_column_int64(rows.st, 0);
    int added = out->add(schema, table, shape.row_ids ? "R" : "I",
                         shape.row_ids ? &row_id : nullptr, &values);
    if (added) return added;
  }
  return rc == SQLITE_DONE ? 0 : from_sqlite_db(db, rc).code;
}

// The rows of the gathered row ids ('R' or 'D' rows).
int record_rows(sqlite3* db, const std::string& schema, const std::string& table,
                const TableShape& shape, std::vector<std::int64_t> row_ids, RecordWriter* out) {
  std::sort(row_ids.begin(), row_ids.end());
  row_ids.erase(std::unique(row_ids.begin(), row_ids.end()), row_ids.end());
  Stmt row(db, "SELECT " + column_list(shape.columns) + " FROM " + quote_identifier(schema) + "." +
                   quote_identifier(table) + " WHERE rowid = ?1");
  if (!row.st) return from_sqlite_db(db, SQLITE_ERROR).code;
  for (std::int64_t id : row_ids) {
    sqlite3_bind_int64(row.st, 1, id);
    const int rc = sqlite3_step(row.st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return from_sqlite_db(db, rc).code;
    const sqlite3_int64 row_id = id;
    const std::string values = rc == SQLITE_ROW ? encoded_row(row.st, 0) : std::string();
    int added = out->add(schema, table, rc == SQLITE_ROW ? "R" : "D", &row_id,
                         rc == SQLITE_ROW ? &values : nullptr);
    sqlite3_reset(row.st);
    if (added) return added;
  }
  return 0;
}

// Step 1: the final state of every row the session's transaction changed.
int record_changes(Connection* conn, RecordWriter* out) {
  for (const auto& [key, writes] : conn->writes.tables) {
    const auto& [schema, table] = key;
    TableShape shape;
    if (!read_shape(conn->db, schema, table, &shape)) return kOraInternal;
    std::string names;
    for (const std::string& c : shape.columns) put_counted(&names, SQLITE_TEXT, c.data(), c.size());
    if (int rc = out->add(schema, table, "T", nullptr, &names)) return rc;
    int rc = writes.whole || !shape.row_ids
                 ? record_whole_table(conn->db, schema, table, shape, out)
                 : record_rows(conn->db, schema, table, shape, writes.row_ids, out);
    if (rc) return rc;
  }
  return 0;
}

// The schemas the session's transaction changed.
std::set<std::string> changed_schemas(const Connection* conn) {
  std::set<std::string> out;
  for (const auto& [key, writes] : conn->writes.tables) out.insert(key.first);
  return out;
}

// Step 2: the record's marker in each schema, inside the transaction, and
// the markers of records no longer pending removed.
int write_markers(Connection* conn, const std::string& id,
                  const std::vector<std::string>& pending) {
  std::string keep = "'" + id + "'";
  for (const std::string& p : pending) keep += ", '" + p + "'";  // ids are hex digits
  for (const std::string& schema : changed_schemas(conn)) {
    const std::string table = quote_identifier(schema) + "." + kMarkerTable;
    const std::string sql = "CREATE TABLE IF NOT EXISTS " + table +
                            " (ID TEXT PRIMARY KEY); DELETE FROM " + table + " WHERE ID NOT IN (" +
                            keep + "); INSERT INTO " + table + " VALUES ('" + id + "')";
    if (int rc = exec(conn->db, sql)) return rc;
  }
  return 0;
}

// The library reads and writes past the session's rights: the authorizer
// is off for the scope.
class LibraryWork {
 public:
  explicit LibraryWork(Connection* conn) : conn_(conn) {
    sqlite3_set_authorizer(conn->db, nullptr, nullptr);
  }
  ~LibraryWork() { install_session_authorizer(conn_); }
  LibraryWork(const LibraryWork&) = delete;
  LibraryWork& operator=(const LibraryWork&) = delete;

 private:
  Connection* conn_;
};

// The session's own connection to the catalog, opened by its first commit
// across schemas and kept (a connection costs more to open than such a
// commit does); 0 or an Oracle error number.
int session_catalog(Connection* conn, sqlite3** out) {
  if (conn->catalog == nullptr) {
    if (int rc = open_library_file(conn->db_path, &conn->catalog)) return rc;
  }
  *out = conn->catalog;
  return 0;
}

// Steps 1 to 3 on the catalog; 0 or an Oracle error number (nothing durable
// then).
int write_record(Connection* conn, sqlite3* catalog, const std::string& id) {
  if (int rc = exec(catalog, "BEGIN IMMEDIATE")) return rc;
  int rc = 0;
  {
    LibraryWork library(conn);
    RecordWriter writer(catalog, id);
    rc = writer.ready() ? record_changes(conn, &writer) : kOraInternal;
    if (rc == 0) rc = write_markers(conn, id, pending_records(catalog));
  }
  crash_at(CommitStep::kBeforeRecord);
  if (rc == 0) rc = exec(catalog, "COMMIT");
  if (rc) (void)exec(catalog, "ROLLBACK");  // (void): the failure reported is rc
  return rc;
}

void remove_record(sqlite3* catalog, const std::string& id) {
  Stmt remove(catalog, "DELETE FROM OCISQLITE_REDO WHERE ID = ?1");
  if (!remove.st) return;
  sqlite3_bind_text(remove.st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  (void)sqlite3_step(remove.st);  // (void): a record left behind is found applied later
}

// ---- Applying a record --------------------------------------------------------------------

bool has_marker(sqlite3* schema_db, const std::string& id) {
  Stmt q(schema_db, std::string("SELECT 1 FROM ") + kMarkerTable + " WHERE ID = ?1");
  if (!q.st) return false;  // no marker table yet
  sqlite3_bind_text(q.st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(q.st) == SQLITE_ROW;
}

// Applies one row of a record to the schema; `columns` is the table's, set
// by its 'T' row.
int apply_row(sqlite3* db, const std::string& table, const std::string& kind, sqlite3_stmt* row,
              std::vector<std::string>* columns) {
  const auto* blob = static_cast<const char*>(sqlite3_column_blob(row, 2));
  ValueReader values(
      std::string_view(blob ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(row, 2))));
  const std::string target = quote_identifier(table);
  if (kind == "T") {
    columns->clear();
    std::string name;
    while (values.next_text(&name)) columns->push_back(name);
    return columns->empty() ? kOraInternal : 0;
  }
  if (kind == "C") return exec(db, "DELETE FROM " + target);
  if (kind == "D") {
    Stmt del(db, "DELETE FROM " + target + " WHERE rowid = ?1");
    if (!del.st) return from_sqlite_db(db, SQLITE_ERROR).code;
    sqlite3_bind_int64(del.st, 1, sqlite3_column_int64(row, 1));
    return sqlite3_step(del.st) == SQLITE_DONE ? 0 : from_sqlite_db(db, SQLITE_ERROR).code;
  }
  const bool with_row_id = kind == "R";
  std::string sql = "INSERT OR REPLACE INTO " + target + " (" +
                    std::string(with_row_id ? "rowid, " : "") + column_list(*columns) +
                    ") VALUES (";
  for (std::size_t i = 0; i < columns->size() + (with_row_id ? 1 : 0); ++i) {
    sql += i ? ", ?" : "?";
  }
  Stmt put(db, sql + ")");
  if (!put.st) return from_sqlite_db(db, SQLITE_ERROR).code;
  int index = 1;
  if (with_row_id) sqlite3_bind_int64(put.st, index++, sqlite3_column_int64(row, 1));
  for (std::size_t i = 0; i < columns->size(); ++i) {
    if (!values.bind_next(put.st, index++)) return kOraInternal;
  }
  return sqlite3_step(put.st) == SQLITE_DONE ? 0 : from_sqlite_db(db, SQLITE_ERROR).code;
}

// Applies the record's rows of `schema` to it with its marker, in one
// transaction, unless the marker is there; 0 or an Oracle error number.
int apply_to_schema(sqlite3* catalog, const std::string& path, const std::string& id,
                    const std::string& schema) {
  File db;
  if (int rc = open_library_file(file_of_schema(path, schema), &db.db)) return rc;
  // The values are final and were checked when written; the collations of
  // the tables' keys come with the dialect.
  if (int rc = dialect_install(db.db)) return from_sqlite_db(db.db, rc).code;
  if (int rc = exec(db.db, "PRAGMA ignore_check_constraints = ON; BEGIN IMMEDIATE")) return rc;
  int rc = 0;
  if (!has_marker(db.db, id)) {
    Stmt rows(catalog,
              "SELECT KIND, ROW_ID, ROW_VALUES, TABLE_NAME FROM OCISQLITE_REDO WHERE ID = ?1"
              " AND SCHEMA_NAME = ?2 ORDER BY SEQ");
    rc = rows.st ? 0 : kOraInternal;
    if (rows.st) {
      sqlite3_bind_text(rows.st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(rows.st, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
    }
    std::vector<std::string> columns;
    while (rc == 0 && sqlite3_step(rows.st) == SQLITE_ROW) {
      rc = apply_row(db.db, rows.text(3), rows.text(0), rows.st, &columns);
    }
    if (rc == 0) {
      rc = exec(db.db, std::string("CREATE TABLE IF NOT EXISTS ") + kMarkerTable +
                           " (ID TEXT PRIMARY KEY); INSERT INTO " + kMarkerTable + " VALUES ('" +
                           id + "')");
    }
  }
  if (rc == 0) rc = exec(db.db, "COMMIT");
  if (rc) (void)exec(db.db, "ROLLBACK");  // (void): the failure reported is rc
  return rc;
}

// Applies one record to every schema it names, then removes it; 0 or the
// first failure (the record stays for the next try).
int apply_record(sqlite3* catalog, const std::string& path, const std::string& id) {
  std::vector<std::string> schemas;
  {
    Stmt q(catalog, "SELECT DISTINCT SCHEMA_NAME FROM OCISQLITE_REDO WHERE ID = ?1");
    if (!q.st) return kOraInternal;
    sqlite3_bind_text(q.st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(q.st) == SQLITE_ROW) schemas.push_back(q.text(0));
  }
  for (const std::string& schema : schemas) {
    if (::access(file_of_schema(path, schema).c_str(), F_OK) != 0) continue;  // a dropped user's
    if (int rc = apply_to_schema(catalog, path, id, schema)) return rc;
    crash_at(CommitStep::kDuringRecovery);
  }
  remove_record(catalog, id);
  return 0;
}

}  // namespace

const char* commit_log_table_sql() {
  return "CREATE TABLE IF NOT EXISTS OCISQLITE_REDO (ID TEXT NOT NULL, SEQ INTEGER NOT NULL,"
         " SCHEMA_NAME TEXT NOT NULL, TABLE_NAME TEXT NOT NULL, KIND TEXT NOT NULL,"
         " ROW_ID INTEGER, ROW_VALUES BLOB, PRIMARY KEY (ID, SEQ))";
}

void gather_writes(Connection* conn) {
  sqlite3_preupdate_hook(conn->db, on_preupdate, conn);
  sqlite3_commit_hook(conn->db, on_commit, conn);
  sqlite3_rollback_hook(conn->db, on_rollback, conn);
}

bool spans_schemas(const Connection* conn) {
  return changed_schemas(conn).size() > 1;
}

bool commit_across_schemas(Connection* conn, ErrorRecord* err) {
  const std::string id = new_record_id();
  if (id.empty()) {
    *err = {kOraInternal, ora_message(kOraInternal, "[commit record id]")};
    return false;
  }
  InFlightRecord in_flight_record(id);
  sqlite3* catalog = nullptr;
  int rc = session_catalog(conn, &catalog);
  if (rc == 0) rc = write_record(conn, catalog, id);
  if (rc) {
    *err = {rc, ora_message(rc, {})};
    return false;
  }
  crash_at(CommitStep::kBeforeCommit);
  if (crash_step.load() == static_cast<int>(CommitStep::kBetweenSchemas)) {
    arm_crash_between_files();
  }
  ErrorRecord commit_error;
  if (!exec_sql(conn, "COMMIT", &commit_error)) {
    // The record decides: the transaction is committed once the schemas
    // the COMMIT left out have it too.
    ErrorRecord ignored;
    (void)exec_sql(conn, "ROLLBACK", &ignored);  // (void): only the locks matter now
    if (apply_record(catalog, conn->db_path, id) != 0) {
      *err = commit_error;  // the record stays for the next log-on
      return false;
    }
    return true;
  }
  crash_at(CommitStep::kBeforeRemoval);
  remove_record(catalog, id);
  return true;
}

int recover_commits(sqlite3* catalog, const std::string& path) {
  for (const std::string& id : pending_records(catalog)) {
    if (is_in_flight(id)) continue;
    if (int rc = apply_record(catalog, path, id)) return rc;
  }
  return 0;
}

void set_commit_crash_point(CommitStep step) {
  if (step == CommitStep::kBetweenSchemas) (void)install_crash_vfs();  // (void): tests see it fail
  crash_step.store(static_cast<int>(step));
}

CommitStep commit_step_named(const std::string& name) {
  static constexpr std::pair<const char*, CommitStep> kSteps[] = {
      {"BEFORE_RECORD", CommitStep::kBeforeRecord},
      {"BEFORE_COMMIT", CommitStep::kBeforeCommit},
      {"BETWEEN_SCHEMAS", CommitStep::kBetweenSchemas},
      {"BEFORE_REMOVAL", CommitStep::kBeforeRemoval},
      {"DURING_RECOVERY", CommitStep::kDuringRecovery},
  };
  for (const auto& [n, step] : kSteps) {
    if (upper(name) == n) return step;
  }
  return CommitStep::kNone;
}

}  // namespace vnh::ocisqlite
