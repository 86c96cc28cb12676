// One OCI session of a driver connection: log-on (plain or through a
// connection pool), log-off, transaction control, break, one-shot SQL, and
// the version text of the server.
//
// A DB_Conn belongs to one driver connection, which hands down what the
// session needs (DB_ConnConfig). Every function but the breaks
// (DB_Conn_Break, db_BreakCall) runs under that connection's request mutex;
// a break may run on any thread at any time, to stop a call another thread
// is in.
//
// Diagnostics: failures of a log-on go to the environment's list (there is
// no connection handle yet), every other failure to the connection's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oracle/oci/db-private.h"

namespace vnh {

// Sizes of the log-on buffers: a user name of at most 111 bytes, a password
// of at most 119 bytes.
inline constexpr size_t kDbUserSize = 112;
inline constexpr size_t kDbPasswordSize = 120;

// The credentials of one log-on, after the login text was split.
struct DB_Credentials {
  char user[kDbUserSize] = {};
  char password[kDbPasswordSize] = {};
  char* database = nullptr;  // malloc; never null after a successful split
};

// Splits a private copy of login: text after its first "@" replaces the
// database string, then text after its first "/" replaces the password; the
// rest is the user. 0, kDaeNoMemory, or kDaeConnectionRejected for a user
// or password longer than its buffer. The caller frees out->database.
[[nodiscard]] int db_SplitLogin(const char* login, const char* password, const char* database,
                                DB_Credentials* out);

// Reads the version text of the server: after "release " (any case) four
// dot-separated numbers, written "%02d.%02d.%02d%02d" (release 10.2.0.4.0
// gives "10.02.0004"). Each number is read with at most 5 digits (larger
// ones are cut), missing ones count 0. Without "release " the text is empty
// and both numbers 0.
void db_ParseVersion(const char* server_text, char* out_text, size_t out_size, uint16_t* out_major,
                     uint16_t* out_minor);

// Creates the record with its configuration: its mutexes, environment and
// error handle. 0, kDaeNoMemory or kDaeGeneralError.
[[nodiscard]] int DB_Conn_New(DB_Serv* serv, const DB_ConnConfig& config, DB_Conn** out_conn);

// Frees what is left of the session's handles, releases the pool, frees the
// error handle and the environment, and the record. Null does nothing.
void DB_Conn_Delete(DB_Conn* conn);

// Logs on with the login text (may carry "/password@database"), the
// password, the Oracle SID and the database string; want_stmt allocates the
// one-shot statement handle. The SID names the database when neither the
// login text nor the database string does (for this log-on alone). Fills
// the record's database string (the one used), version and
// VNH_ORA_COUNT_PROC_PARMS setting for the driver to take.
// 0, kDaeConnectionRejected, kDaeNoMemory or kDaeGeneralError; nothing of
// the session is left after a failure.
[[nodiscard]] int DB_Connect(DB_Conn* conn, const char* login, const char* password,
                             const char* sid, const char* database, bool want_stmt);

// Ends the session and detaches (a session already ended gives 0), then
// frees the session's handles. 0, or kDaeGeneralError (the handles stay).
[[nodiscard]] int DB_Disconnect(DB_Conn* conn);

// Creates the record of an XA session: environment and service context
// are the XA switch's for database name `xa_name` (xaoEnv, xaoSvcCtx; an
// empty name asks for none in particular), only the error handles are the
// record's. 0, kDaeNoMemory or kDaeGeneralError (no XA session of that
// name).
[[nodiscard]] int DB_ConnXA_New(DB_Serv* serv, const DB_ConnConfig& config, const char* xa_name,
                                DB_Conn** out_conn);

// Whether the record is on the XA session now known by xa_name.
[[nodiscard]] bool db_OnXaSession(const DB_Conn* conn, const char* xa_name);

// Executes text once on the one-shot statement handle, committing on
// success. 0 or kDaeGeneralError.
[[nodiscard]] int DB_Conn_ExecSQL(DB_Conn* conn, const char* text);

// Executes text once on a statement handle of its own, inside the current
// transaction. 0 or kDaeGeneralError.
[[nodiscard]] int DB_Conn_Exec(DB_Conn* conn, const char* text);

// Transaction operations of DB_TransCtl.
inline constexpr uint32_t kDbTransBegin = 3;  // a serializable transaction, unless one is open
inline constexpr uint32_t kDbTransCommit = 4;
inline constexpr uint32_t kDbTransRollback = 5;

// kDbTransBegin, kDbTransCommit, kDbTransRollback; any other operation
// gives 0. (Whether an operation is allowed is the driver's decision.)
[[nodiscard]] int DB_TransCtl(DB_Conn* conn, uint32_t operation);

// A call on the session that a break from another thread stops: an
// execution, a fetch, transaction control or one-shot SQL, from before the
// OCI call begins to after it ends (they nest).
// A break reaches the session only while one is open, and the session is
// reset when the last one closes. So a break sent just before the OCI call
// begins still stops it (the client library keeps a break until a call
// takes it), and one sent after the call ended never reaches a later call.
// Opened and closed on the request thread.
class DB_BreakableCall {
 public:
  explicit DB_BreakableCall(DB_Conn* conn);
  ~DB_BreakableCall();
  DB_BreakableCall(const DB_BreakableCall&) = delete;
  DB_BreakableCall& operator=(const DB_BreakableCall&) = delete;

 private:
  DB_Conn* conn_;
};

// Breaks the breakable call the session is in (any thread): OCI_SUCCESS,
// without a break, when none is open; else the status of OCIBreak.
[[nodiscard]] sword db_BreakCall(DB_Conn* conn);

// db_BreakCall for the driver (a client that goes, a disconnect, the
// shutdown): 0 or kDaeGeneralError.
int DB_Conn_Break(DB_Conn* conn);

}  // namespace vnh
