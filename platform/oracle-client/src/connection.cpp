// The live session; see connection.h.
//
// Groups, in order: calls and breaks, opening, transactions, cursors,
// non-blocking execution.
#include "connection.h"

#include <sqlite3.h>

#include <chrono>

#include "client_budget.h"
#include "config.h"
#include "database.h"
#include "dialect.h"
#include "dictionary.h"
#include "log_bound.h"
#include "statement.h"
#include "stored_views.h"

namespace vnh::ocisqlite {
namespace {

// Longest a non-blocking OCIStmtExecute waits before OCI_STILL_EXECUTING, so
// a caller that polls at once does not spin.
constexpr auto kAsyncSlice = std::chrono::milliseconds(20);

// ---- Calls and breaks -------------------------------------------------------

int on_progress(void* arg) {
  return is_broken(static_cast<Connection*>(arg)) ? 1 : 0;
}

// Waits for a lock in short sleeps up to the busy time-out; a break ends it.
int on_busy(void* arg, int attempts) {
  auto* conn = static_cast<Connection*>(arg);
  constexpr int kSliceMs = 5;
  if (is_broken(conn) || attempts * kSliceMs >= conn->busy_timeout_ms) return 0;
  if (attempts == 0) ++wait_counts().lock_waits_begun;
  std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  return 1;
}

}  // namespace

CallScope::CallScope(Connection* conn)
    : conn_(conn), lock_(conn->call_mutex), temp_files_(client_budget_of(conn)) {}

CallScope::~CallScope() {
  if (is_broken(conn_)) take_breaks(conn_);
  trim_page_caches(conn_);
}

void trim_page_caches(Connection* conn) {
  if (conn->db == nullptr) return;
  int used = 0, highest = 0;
  if (sqlite3_db_status(conn->db, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) != SQLITE_OK ||
      used <= kIdlePageCacheBytes) {
    return;
  }
  sqlite3_db_release_memory(conn->db);  // the pages no statement holds
}

void ensure_dictionary_views(Connection* conn) {
  if (conn->dictionary_views || conn->closed || !conn->db || in_transaction(conn)) return;
  {
    TempViewsWrite temp_views(conn);
    conn->dictionary_views = install_dictionary_views(conn->db) == SQLITE_OK;
  }
  if (conn->dictionary_views) install_own_stored_views(conn);
}

bool is_broken(const Connection* conn) {
  return conn->break_generation.load() != conn->taken_generation.load();
}

void take_breaks(Connection* conn) {
  conn->taken_generation.store(conn->break_generation.load());
}

// ---- Opening ----------------------------------------------------------------

int open_connection(const std::string& db_path, const std::string& db_string,
                    const std::string& user, std::shared_ptr<Connection>* out) {
  auto conn = std::make_shared<Connection>();
  conn->user = user;
  conn->db_path = db_path;
  conn->db_string = db_string;
  conn->busy_timeout_ms = settings().busy_timeout_ms.load();
  conn->server_epoch = server_epoch(db_path);
  if (int rc = open_schema_connection(db_path, conn->user, &conn->db)) {
    conn->closed = true;
    return rc;
  }
  gather_writes(conn.get());
  sqlite3_busy_handler(conn->db, on_busy, conn.get());
  sqlite3_progress_handler(conn->db, 1000, on_progress, conn.get());
  install_test_functions(conn->db, conn.get());
  int rc = dialect_install(conn->db);  // the dictionary views come with the first call
  if (rc) return from_sqlite_db(conn->db, rc).code;
  // From here on the session's statements run: its own set-up (a pragma
  // among them) is done.
  install_session_authorizer(conn.get());
  // Attaching the schemas read the catalog and the schema of every file
  // into the session's page caches; an idle session needs none of those
  // pages, and a busy one reads its own again.
  sqlite3_db_release_memory(conn->db);
  bound_log(conn);
  *out = std::move(conn);
  return 0;
}

void close_connection(Connection* conn) {
  reset_async(conn);
  std::lock_guard lock(conn->call_mutex);
  if (conn->closed) return;
  conn->closed = true;
  for (Statement* s : conn->cache) destroy_parked_statement(s);
  conn->cache.clear();
  while (!conn->statements.empty()) detach_statement(conn->statements.back());
  conn->read_ahead.reset();  // closes the spill file unless a moved cursor still reads it
  conn->store_rules.clear();
  sqlite3_close_v2(conn->db);  // rolls back an open transaction
  conn->db = nullptr;
  sqlite3_close_v2(conn->catalog);
  conn->catalog = nullptr;
}

Connection::~Connection() {
  close_connection(this);
}

// ---- Transactions -----------------------------------------------------------

bool exec_sql(Connection* conn, const std::string& sql, ErrorRecord* err) {
  int rc = sqlite3_exec(conn->db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  *err = sqlite_error(conn, rc);
  return false;
}

ErrorRecord sqlite_error(Connection* conn, int sqlite_code) {
  if (is_broken(conn) || sqlite_code == SQLITE_INTERRUPT) {
    return {kOraCancelled, ora_message(kOraCancelled, {})};
  }
  // SQLite reports a refused function as an error "not authorized to use
  // function: F", other refusals with SQLITE_AUTH. Every refusal
  // overwrites the record, so it is the one this failure met.
  constexpr std::string_view kRefused = "not authorized";
  const bool refused =
      (sqlite_code & 0xff) == SQLITE_AUTH ||
      std::string_view(sqlite3_errmsg(conn->db)).substr(0, kRefused.size()) == kRefused;
  if (refused && conn->refusal.code != 0) return conn->refusal;
  return from_sqlite_db(conn->db, sqlite_code);
}

bool in_transaction(const Connection* conn) {
  return sqlite3_get_autocommit(conn->db) == 0;
}

bool transaction_wrote(const Connection* conn) {
  return sqlite3_txn_state(conn->db, nullptr) == SQLITE_TXN_WRITE;
}

namespace {

// A transaction the library began that SQLite no longer has was rolled
// back by SQLite when a statement failed: remembered until a COMMIT tells
// it or a ROLLBACK ends it.
void note_lost_transaction(Connection* conn) {
  if (conn->transaction_open && !in_transaction(conn)) conn->transaction_lost = true;
  conn->transaction_open = in_transaction(conn);
}

bool begin(Connection* conn, ErrorRecord* err) {
  // Views made inside the transaction would go with its rollback.
  ensure_dictionary_views(conn);
  if (!exec_sql(conn, "BEGIN", err)) return false;
  ++conn->transaction_serial;
  conn->transaction_open = true;
  return true;
}

}  // namespace

bool begin_transaction(Connection* conn, ErrorRecord* err) {
  note_lost_transaction(conn);
  return in_transaction(conn) || begin(conn, err);
}

void forget_own_transaction(Connection* conn) {
  conn->transaction_open = in_transaction(conn);
}

bool begin_serializable(Connection* conn, ErrorRecord* err) {
  note_lost_transaction(conn);
  if (in_transaction(conn)) {
    *err = {kOraSetTransactionFirst, ora_message(kOraSetTransactionFirst, {})};
    return false;
  }
  drain_cursors(conn, nullptr);
  if (!begin(conn, err)) return false;
  // Reading every attached schema now fixes the snapshot of each.
  for (int i = 0;; ++i) {
    const char* name = sqlite3_db_name(conn->db, i);
    if (!name) break;
    if (std::string_view(name) == "temp") continue;
    std::string sql = std::string("SELECT COUNT(*) FROM \"") + name + "\".sqlite_master";
    if (!exec_sql(conn, sql, err)) {
      ErrorRecord ignored;
      (void)exec_sql(conn, "ROLLBACK", &ignored);  // (void): the failure reported is the count's
      conn->transaction_open = in_transaction(conn);
      return false;
    }
  }
  return true;
}

bool commit_transaction(Connection* conn, ErrorRecord* err) {
  conn->snapshot_lost = false;
  note_lost_transaction(conn);
  if (conn->transaction_lost) {
    // What ran after the loss goes too: it was to be committed with what
    // was lost.
    ErrorRecord ignored;
    (void)rollback_transaction(conn, &ignored);  // (void): the loss is what is reported
    *err = {kOraTransactionRolledBack, ora_message(kOraTransactionRolledBack, {})};
    return false;
  }
  if (!in_transaction(conn)) return true;
  if (spans_schemas(conn)) {
    // A failure there leaves the transaction open, or its record to finish
    // it at the next log-on: it is not lost.
    const bool ok = commit_across_schemas(conn, err);
    conn->transaction_open = in_transaction(conn);
    return ok;
  }
  if (exec_sql(conn, "COMMIT", err)) {
    conn->transaction_open = false;
    return true;
  }
  // A COMMIT that failed on a full disk or a failed write took the
  // transaction with it: the next COMMIT says so, not "done".
  note_lost_transaction(conn);
  return false;
}

bool rollback_transaction(Connection* conn, ErrorRecord* err) {
  conn->transaction_lost = false;
  conn->snapshot_lost = false;
  bool ok = true;
  if (in_transaction(conn)) {
    drain_cursors(conn, nullptr);
    ok = exec_sql(conn, "ROLLBACK", err);
  }
  conn->transaction_open = in_transaction(conn);
  return ok;
}

// ---- Cursors ----------------------------------------------------------------

void drain_cursors(Connection* conn, const Statement* except) {
  for (Statement* s : conn->statements) {
    if (s != except) drain_statement(s);
  }
}

void log_sql(Connection* conn, const std::string& oracle_text) {
  if (settings().sql_log.load()) conn->sql_log.push_back(oracle_text);
}

// ---- Non-blocking execution -------------------------------------------------

bool wait_async(Connection* conn, sword* status, std::vector<ErrorRecord>* records) {
  AsyncCall& a = conn->async;
  {
    std::unique_lock lock(a.mutex);
    if (!a.finished.wait_for(lock, kAsyncSlice, [&] { return a.done; })) return false;
    *status = a.status;
    *records = std::move(a.records);
  }
  a.worker.join();
  std::lock_guard lock(a.mutex);
  a.stmt = nullptr;
  a.done = false;
  a.records.clear();
  return true;
}

void reset_async(Connection* conn) {
  AsyncCall& a = conn->async;
  if (!a.worker.joinable()) return;
  conn->break_generation.fetch_add(1);
  a.worker.join();
  take_breaks(conn);
  std::lock_guard lock(a.mutex);
  a.stmt = nullptr;
  a.done = false;
  a.records.clear();
}

}  // namespace vnh::ocisqlite
