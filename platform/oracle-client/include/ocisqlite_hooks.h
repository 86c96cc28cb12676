// Configuration and test hooks of the SQLite-backed OCI library.
//
// Agent code never includes this header: it is for tests, tools and the
// launcher. Everything here is process-wide and thread-safe.
#ifndef OCISQLITE_HOOKS_H
#define OCISQLITE_HOOKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "oci.h"

namespace vnh::ocisqlite {

// ---- Configuration -------------------------------------------------------

// How long a session waits for a lock before ORA-00054 (new sessions).
// Default 5000, or $OCISQLITE_BUSY_TIMEOUT_MS.
void set_busy_timeout_ms(int ms);

// Failed log-ons in a row that lock an account (ORA-28000 for a day, or
// until SYSTEM runs ALTER USER ... ACCOUNT UNLOCK); 0: no limit. Default 10,
// or $OCISQLITE_FAILED_LOGIN_ATTEMPTS. Read at each log-on.
void set_failed_login_attempts(int attempts);

// Bounds of the rows a session reads ahead of its open cursors before it
// runs another statement: per session (memory and spill file together;
// default 256 MiB, or $OCISQLITE_READ_AHEAD_MB) and for the spill files of
// the whole process (default 2 GiB, or $OCISQLITE_READ_AHEAD_TOTAL_MB). A
// cursor whose rest does not fit keeps the rows read ahead so far; the fetch
// that passes them fails with ORA-01555.
void set_read_ahead_limits(std::uint64_t session_bytes, std::uint64_t total_bytes);
// Bytes of the spill files of the process now.
std::uint64_t read_ahead_spilled_bytes();

// Bounds of the temporary files SQLite writes for statements that sort,
// group, take DISTINCT or materialise a result: per client (the sessions
// of one OCI_ATTR_CLIENT_IDENTIFIER; default 1 GiB, or $OCISQLITE_TEMP_MB)
// and for the process (default 4 GiB, or $OCISQLITE_TEMP_TOTAL_MB). A
// statement that needs more fails with ORA-01652; the session goes on.
void set_temp_limits(std::uint64_t client_bytes, std::uint64_t total_bytes);
// Bytes of SQLite's temporary files of the process now.
std::uint64_t temporary_bytes();

// Installs TEST_SLEEP(milliseconds) on sessions begun from now on; a break
// ends the sleep with ORA-01013. Also TEST_INJECT_ERROR(call, ora_code,
// times), inject_error below for any database, TEST_INJECT_STALL and
// TEST_STALLED_CALLS (inject_stall, stalled_calls), TEST_CRASH_AT(step),
// set_commit_crash_point below, TEST_FULL_LOG() (fail_next_log_write),
// and TEST_WAITS(name) (current_waits), for
// tests of a process that only speaks SQL. Also on with
// $OCISQLITE_TEST_FUNCTIONS=1.
void enable_test_functions(bool on);

// Creates the database of `db_string` (a name or a path) with the user
// SYSTEM/MANAGER unless it exists; 0 or an Oracle error number (12154 when
// something else than a database of this library is there: it is left as
// it is). A database string given to OCIServerAttach creates a database
// only when it is a name that creation is allowed for (below), at the first
// log-on as SYSTEM/MANAGER, and names one by its path only inside an
// allowed directory.
int create_database(const char* db_string);

// Lets a log-on on the database string `name` create that database when it
// does not exist, from now on in every session of the process.
// $OCISQLITE_CREATE_NAMES ("name:name:...") allows names from the start;
// by default only "demo" is allowed.
void allow_database_creation(const char* name);

// Lets database strings name existing databases inside `dir` (which must
// exist) by their paths, from now on and in every session of the process.
// $OCISQLITE_PATH_DIRS ("dir:dir:...") allows directories from the start;
// by default none is allowed.
void allow_database_directory(const char* dir);

// Creates the database of `db_string` if needed and a user in it; 0 or the
// Oracle error number (1920 when the user exists).
int create_user(const char* db_string, const char* user, const char* password);

// ---- Test hooks ------------------------------------------------------------

// Makes the next `times` calls of `call` ("OCIStmtExecute", "OCIStmtFetch",
// "OCISessionBegin", "OCIServerAttach", "OCIStmtPrepare2", "OCITransCommit",
// ...) on database `db_string` (null: any database) fail with ORA-`ora_code`.
// "OCIDescriptorAlloc" (any database only) fails with OCI_ERROR instead.
void inject_error(const char* call, const char* db_string, int ora_code, int times);
// Makes the next `times` calls of `call` on database `db_string` (null:
// any) wait `ms` milliseconds (at most 600,000) before they go on:
// "OCIServerAttach" and "OCIConnectionPoolCreate" as against a server that
// is slow to answer; "OCIStmtExecute" before the call begins, as a caller
// that has not begun it yet.
// Also TEST_INJECT_STALL(call, db_string, ms), once, in SQL.
void inject_stall(const char* call, const char* db_string, int ms, int times);
// Calls waiting in an injected stall now (also TEST_STALLED_CALLS() in SQL).
int stalled_calls();
// Clears injected errors, stalls and server losses still to come.
void clear_injected_errors();

// Simulates the loss of the server of database `db_string` (null: any
// database): the `at_call`-th server round trip from now on (1: the next)
// on that database finds the server gone, and so does every later call of
// a session that was connected then. Round trips are OCIStmtExecute,
// OCIStmtFetch, OCITransCommit, OCITransRollback, OCIDescribeAny and
// OCIServerVersion. A session whose server is lost fails over: the
// failover callback of its server handle (OCI_ATTR_FOCBK) is called with
// OCI_FO_BEGIN; each reconnection attempt that fails calls it with
// OCI_FO_ERROR, and only OCI_FO_RETRY from it tries again; a reconnection
// calls it with OCI_FO_REAUTH and OCI_FO_END. The call that met the loss
// then goes on (queries, fetches of OCI_FO_SELECT failover, describes) or
// fails with ORA-25402 (a transaction was open: it is lost), ORA-25408 (a
// change that cannot be replayed) or ORA-25401 (a fetch of OCI_FO_SESSION
// failover). A failover that ends without reconnecting fails the call with
// ORA-03113 and every later call of the session with ORA-03114.
struct ServerLoss {
  int at_call = 1;
  int failed_attempts = 0;            // attempts that fail before one succeeds; -1: none succeeds
  bool recoverable = true;            // false: no attempt, OCI_FO_BEGIN then OCI_FO_ABORT
  ub4 failover_type = OCI_FO_SELECT;  // told to the callback; OCI_FO_NONE: no failover at all
};
void simulate_server_loss(const char* db_string, const ServerLoss& loss);

// Ends the process with SIGKILL at a step of the next commit that spans
// schemas, to test what a crash leaves: "BEFORE_RECORD" (nothing of it
// durable), "BEFORE_COMMIT" (its redo record durable, no schema committed),
// "BETWEEN_SCHEMAS" (one schema committed), "BEFORE_REMOVAL" (all committed),
// or "DURING_RECOVERY" (the log-on that finishes such a commit, after one
// schema); any other text (or null) clears it. Also TEST_CRASH_AT(step) of
// the test functions.
void set_commit_crash_point(const char* step);

// Makes the next write to a database's log (the WAL file a COMMIT writes)
// fail as on a full disk, once; sessions begun from now on can meet it.
// Also TEST_FULL_LOG() of the test functions.
void fail_next_log_write();

// Records the statements every session runs (off by default).
void set_sql_log(bool on);
// The statements run by the session of `svc`, oldest first.
std::vector<std::string> session_sql_log(OCISvcCtx* svc);

// Handles and descriptors currently allocated, in every environment.
std::size_t live_handle_count();

// Password hashes computed so far in the process (one per log-on checked).
std::uint64_t password_hash_count();

// What the calls of the process wait for, so that a test acts while a call
// is surely under way instead of sleeping for a while first. Also in SQL
// with the test functions on: TEST_WAITS('IN_TEST_SLEEP'),
// TEST_WAITS('LOCK_WAITS_BEGUN'), TEST_WAITS('POOL_SLOT_WAITING').
struct Waits {
  int in_test_sleep = 0;               // calls inside TEST_SLEEP now
  std::uint64_t lock_waits_begun = 0;  // waits for a lock another session held, ever
  int pool_slot_waiting = 0;           // log-ons waiting for a slot of a full pool now
};
Waits current_waits();

// OCIStmtPrepare2 calls served from the statement cache of `svc`'s session.
std::uint64_t statement_cache_hits(OCISvcCtx* svc);

}  // namespace vnh::ocisqlite

#endif
