// The live session: one SQLite connection per OCI session, its transaction
// state, break handling, statement cache and non-blocking execution.
//
// Transactions follow Oracle's model on SQLite's:
//  1. Outside a transaction SQLite runs in autocommit, so every query reads
//     the latest committed data (statement-level consistency).
//  2. The first change (DML, SAVEPOINT) issues BEGIN; nothing is durable
//     before COMMIT. DDL commits first and then runs in autocommit.
//  3. A failing statement is undone alone; the transaction stays.
//  4. A serializable transaction (OCITransStart) issues BEGIN and reads every
//     attached schema at once, so it keeps one snapshot; a write that would
//     need a newer one fails with ORA-08177.
//  5. Before any statement runs, and before a rollback, the rest of the
//     session's open query cursors is read ahead (readahead.h: in memory,
//     then in the session's spill file, under bounds). So a cursor keeps the
//     rows it saw when it was opened, survives commit and rollback, and no
//     stale SQLite read snapshot outlives its statement. A session idle with
//     an open cursor has it read ahead by another session's commit that
//     finds a schema's log too long (log_bound.h).
//
// Lifetime: the session handle holds the record by shared_ptr; every call
// holds another reference for its duration, so ending a session from one
// thread while another thread waits to run a call on it is safe.
//
// Lock: `call_mutex` is held by whoever runs SQL on `db` (an OCI call on the
// caller's thread or the non-blocking worker). OCIBreak takes no lock: it
// bumps `break_generation`, which the progress handler, the busy handler and
// the sleep test function compare with `taken_generation`. A break stays
// pending until a call takes it (the call it stopped, or, when none was
// running, the next one, which fails at once) or OCIReset clears it: a
// break sent just before a call begins is never lost.
#ifndef OCISQLITE_CONNECTION_H
#define OCISQLITE_CONNECTION_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commit_log.h"
#include "error.h"
#include "privilege.h"
#include "store_rules.h"
#include "temp_files.h"

struct sqlite3;

namespace vnh::ocisqlite {

struct Statement;
struct ReadAheadStore;
struct ClientBudget;

// A connection pool: a name to attach to and a cap on busy sessions.
struct Pool {
  // fixed after creation
  std::string name;       // handed out by OCIConnectionPoolCreate
  std::string db_string;  // database the pool's sessions use
  ub4 min = 0, max = 1, incr = 1;
  bool nowait = false;  // OCI_ATTR_CONN_NOWAIT: a full pool fails at once
  // guarded by `mutex`
  std::mutex mutex;
  std::condition_variable slot_freed;
  ub4 busy = 0;  // sessions begun through the pool
};

// One execution running on the non-blocking worker thread.
struct AsyncCall {
  std::thread worker;         // joined by collect_async / reset
  Statement* stmt = nullptr;  // statement executing, null when idle (caller's thread only)
  std::mutex mutex;           // guards done, status, records
  std::condition_variable finished;
  bool done = false;
  sword status = OCI_SUCCESS;
  std::vector<ErrorRecord> records;  // error of the execution, copied to the caller's handle
};

struct Connection {
  // fixed after open
  sqlite3* db = nullptr;
  std::string user;       // session user, the name of the main schema
  std::string db_path;    // catalog file
  std::string db_string;  // as given to OCIServerAttach
  int busy_timeout_ms = 5000;

  // the session handle that owns this connection (looked up before use)
  std::atomic<Handle*> session{nullptr};
  // failover (failover.h): the server epoch the connection was opened at;
  // set once the connection was replaced by a failover or lost for good
  std::uint64_t server_epoch = 0;
  std::atomic<bool> replaced{false};
  std::atomic<bool> server_gone{false};
  std::mutex failover_mutex;  // one failover of this connection at a time
  // the connection of an XA transaction branch (xa_state.h): the work is
  // committed or rolled back by the transaction manager only
  bool global_transaction = false;

  std::mutex call_mutex;
  std::atomic<unsigned> break_generation{0};  // bumped by OCIBreak
  std::atomic<unsigned> taken_generation{0};  // break_generation when a call or OCIReset took it

  // guarded by call_mutex
  bool closed = false;                   // the session ended; db is closed
  std::vector<Statement*> statements;    // statements compiled on db
  std::list<Statement*> cache;           // released statements, most recent first
  ub4 cache_size = 0;                    // OCI_ATTR_STMTCACHESIZE
  std::uint64_t cache_hits = 0;          // OCIStmtPrepare2 served from the cache
  std::vector<std::string> sql_log;      // statements run, when the log is on
  bool dictionary_write = false;         // the library writes the catalog's dictionary tables now
  bool users_read = false;               // the library reads the catalog's users table now
  bool temp_views_write = false;         // the library makes or drops its temporary views now
  bool dictionary_views = false;         // the dictionary views are made (at the first call)
  bool locking = false;                  // the library locks schemas for FOR UPDATE now
  SessionPrivileges privileges;          // the authorizer's copy of the grants (privilege.h)
  StoreRulesCache store_rules;           // the tables' store rules as last read (store_rules.h)
  TransactionWrites writes;              // what the open transaction changed (commit_log.h)
  sqlite3* catalog = nullptr;            // the catalog, for commits across schemas (commit_log.h)
  bool privilege_denied = false;         // the authorizer refused for want of a privilege
  ErrorRecord refusal;                   // the Oracle error of the authorizer's last refusal
  bool schema_attach = false;            // the library attaches a user's schema now
  bool engine_alter = false;             // an ALTER TABLE runs SQL of SQLite's own (surface.h)
  std::uint64_t transaction_serial = 0;  // bumped by every BEGIN: tells transactions apart
  // The library began a transaction and has not ended it (begin, commit,
  // rollback keep it in step with SQLite). SQLite may roll the whole
  // transaction back by itself when a statement fails (an interrupted
  // write, a full disk, no memory): open here but not in SQLite, it was
  // lost, and the next COMMIT must say so instead of committing the rest.
  bool transaction_open = false;
  bool transaction_lost = false;  // lost, not yet told by a COMMIT or ended by a ROLLBACK
  // A transaction idle while its snapshot held a schema's log too long was
  // ended by another session's commit (log_bound.h) and had made no
  // change: its statements fail with ORA-01555 until a COMMIT or ROLLBACK.
  bool snapshot_lost = false;
  // The frames of a log when this session's commit last looked over the
  // other sessions for what holds it (log_bound.h).
  int log_looked_at = 0;
  // (schema, table) pairs the authorizer records while a FOR UPDATE query
  // compiles; null otherwise
  std::vector<std::pair<std::string, std::string>>* read_log = nullptr;
  // the names of the client statement compiling now (privilege.h, rule 5),
  // null otherwise; in force (written_names) only while SQLite compiles
  // its text, not the library's own statements around it
  WrittenNames* statement_names = nullptr;
  WrittenNames* written_names = nullptr;
  // rows its cursors read ahead (readahead.h); made at the first read-ahead
  std::shared_ptr<ReadAheadStore> read_ahead;
  // the session's OCI_ATTR_CLIENT_IDENTIFIER when it began: sessions with the
  // same one share a budget of disk room (client_budget.h)
  std::string client_identifier;
  std::shared_ptr<ClientBudget> client;  // that budget, made at first use (client_budget_of)

  AsyncCall async;

  ~Connection();
};

// Ends the session: stops a non-blocking call, finalizes every statement,
// rolls back and closes db. The record itself lives on while a caller still
// holds a reference (a call waiting for call_mutex then finds it closed).
void close_connection(Connection* conn);

// True when a break is pending: OCIBreak was called since a call or
// OCIReset last took the breaks.
[[nodiscard]] bool is_broken(const Connection* conn);
// Takes the pending breaks (OCIReset, and the end of the call they stopped).
void take_breaks(Connection* conn);

// What a session keeps of SQLite's page caches between calls. A session
// has one cache per schema it attaches (SQLite's default: some 2 MB each),
// and pages stay cached after the statement that read them: an idle
// session that once read large tables in several schemas held some 20 MB,
// and a client with its eight sessions some 160 MB, until it went.
inline constexpr int kIdlePageCacheBytes = 1 << 20;

// Frees the pages of conn's caches that no statement holds when they take
// more than kIdlePageCacheBytes. Caller holds call_mutex (the end of every
// call: CallScope).
void trim_page_caches(Connection* conn);

// Runs the body of one OCI call that runs SQL on `conn`: holds call_mutex;
// a break pending when the call ends, met or not, is the call's and goes
// with it, and the session's page caches are trimmed (trim_page_caches).
// A call that finds one pending as it begins fails at once with ORA-01013
// (`broken`). Calls that run no SQL hold call_mutex alone, and leave a
// pending break to the next call that does.
class CallScope {
 public:
  explicit CallScope(Connection* conn);
  ~CallScope();
  [[nodiscard]] bool broken() const { return is_broken(conn_); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  Connection* conn_;
  std::lock_guard<std::mutex> lock_;
  TempFileOwner temp_files_;  // the call's temporary files count against its client
};

// Makes the session's dictionary views when it has none yet and is outside
// a transaction (install_dictionary_views); a failure is tried again by the
// next call. Called, under call_mutex, before a statement is compiled and
// before an object is described: a session that never runs SQL (an idle
// client's) has none.
void ensure_dictionary_views(Connection* conn);

// Opens the session's connection: `user` must already be checked.
[[nodiscard]] int open_connection(const std::string& db_path, const std::string& db_string,
                                  const std::string& user, std::shared_ptr<Connection>* out);

// Transactions (caller inside a CallScope): true, or false with `err` filled.
[[nodiscard]] bool in_transaction(const Connection* conn);
// Whether the transaction has written: it holds a schema's write lock (a
// transaction that only set a savepoint or read has changed nothing).
[[nodiscard]] bool transaction_wrote(const Connection* conn);
[[nodiscard]] bool begin_transaction(Connection* conn, ErrorRecord* err);
// After a failed statement that began the transaction itself: whatever
// SQLite did with that transaction, no earlier work went with it.
void forget_own_transaction(Connection* conn);
[[nodiscard]] bool begin_serializable(Connection* conn, ErrorRecord* err);
[[nodiscard]] bool commit_transaction(Connection* conn, ErrorRecord* err);
[[nodiscard]] bool rollback_transaction(Connection* conn, ErrorRecord* err);

// Runs one SQL text without results; false with `err` filled on failure.
[[nodiscard]] bool exec_sql(Connection* conn, const std::string& sql, ErrorRecord* err);

// The error of a failed SQLite call on `conn`: ORA-01013 when the call was
// broken; the authorizer's refusal (surface.h) when it refused.
ErrorRecord sqlite_error(Connection* conn, int sqlite_code);

// Reads the rest of every open query cursor of `conn` but `except` ahead.
void drain_cursors(Connection* conn, const Statement* except);

// Non-blocking execution: waits up to a short slice for the worker; returns
// true when it has finished (its status and records are then taken).
[[nodiscard]] bool wait_async(Connection* conn, sword* status, std::vector<ErrorRecord>* records);
// Stops and forgets a running non-blocking execution (OCIReset, free); the
// break that stopped it is taken.
void reset_async(Connection* conn);

void log_sql(Connection* conn, const std::string& oracle_text);

}  // namespace vnh::ocisqlite

#endif
