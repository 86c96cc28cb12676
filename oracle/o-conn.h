// The Oracle driver's environment and connections: initialise, terminate,
// connect, disconnect, commit, rollback and savepoints, the settings read
// from the process environment, and the shutdown hook.
//
// Start with ORA_Connect in o-conn.cpp. The OCI work (OCI environment,
// log-on, transactions, break) is the OCI layer's (oracle/oci/db-conn.h);
// this module decides when and with what.
//
// Records: one ORA_Env per process while clients have it initialised
// (shared by a reference count), one ORA_Conn per connection. Both are
// named by handles (o-handle.h): a connection pins its environment, a
// cursor its connection, so nothing is freed under a record still in use.
#pragma once

#include <cstdint>
#include <mutex>

#include "oracle/o-handle.h"
#include "oracle/oci/db-conn.h"
#include "oracle/oci/db-private.h"
#include "server/wire.h"

namespace vnh {

struct DB_Serv;
struct DB_Conn;
struct XT_ConnCtx;  // XA thread context of a connection (XA layer)

// ---- Settings ---------------------------------------------------------------

// Cursor sensitivity (CURSOR_SENSITIVITY).
inline constexpr uint32_t kOraSensitivityLow = 0;
inline constexpr uint32_t kOraSensitivityHigh = 1;
inline constexpr uint32_t kOraSensitivityDisabled = 2;

// Limits of the failover settings.
inline constexpr uint32_t kOraMaxTafRetryInterval = 3600;  // seconds
inline constexpr uint32_t kOraMaxTafRetries = 1000;
inline constexpr uint32_t kOraDefaultTafValue = 10;

// The driver settings, read from the process environment by the first
// initialise (the rules are in o-conn.cpp beside ORA_p_ReadDriverSettings).
struct ORA_DriverSettings {
  uint32_t empty_string_isnt_null = 0;  // EMPTY_STRING_ISNT_NULL
  uint32_t usr_tbls_first = 0;          // VNH_USR_TBLS_FIRST
  uint32_t show_remarks = 0;            // SHOW_REMARKS
  uint32_t show_synonyms = 0;           // SHOW_SYNONYMS
  char* dbms_name = nullptr;            // SQL_DBMS_NAME (malloc; none when unset or empty)
  uint32_t cursor_sensitivity = kOraSensitivityLow;  // CURSOR_SENSITIVITY
  uint32_t opsys_login = 0;                          // VNH_OPSYS_LOGIN
  uint32_t odbc_catalogs = 0;                        // ODBC_CATALOGS
  uint32_t taf_enabled = 0;                          // VNH_TAF_ENABLE
  uint32_t taf_retry_interval = 0;  // VNH_TAF_RETRY_INTERVAL seconds (0 without failover)
  uint32_t taf_max_retries = 0;     // VNH_TAF_MAX_RETRIES (0 without failover)
};

// Reads the driver settings now; the caller frees dbms_name. The result's
// dbms_name is null also when its copy could not be made.
[[nodiscard]] ORA_DriverSettings ORA_p_ReadDriverSettings();

// A connection's copy of the command-line options and driver settings.
struct ORA_ConnSettings {
  uint32_t odbc_catalogs = 0;
  uint32_t maxrows = 0;           // option maxrows
  uint32_t jetfix = 0;            // option jetfix
  uint32_t count_proc_parms = 0;  // VNH_ORA_COUNT_PROC_PARMS as this connection's log-on read it
  uint32_t usr_tbls_first = 0;
  uint32_t cursor_sensitivity = kOraSensitivityLow;
  uint32_t opsys_login = 0;
  uint32_t show_remarks = 0;
  char* initsql = nullptr;     // option initsql (malloc; none when unset or empty)
  uint32_t noautocommit = 0;   // option noautocommit
  uint32_t norowsetlimit = 0;  // option norowsetlimit
  uint32_t debug = 0;          // option debug
  char* dbms_name = nullptr;   // SQL_DBMS_NAME (malloc; none when unset or empty)
  uint32_t empty_string_isnt_null = 0;
  uint32_t show_synonyms = 0;
  uint32_t taf_enabled = 0;
  uint32_t taf_retry_interval = 0;
  uint32_t taf_max_retries = 0;
};

// ---- Records ----------------------------------------------------------------

// The environment. Its ORA_Handle::mutex is the environment's mutex: it
// guards `diag` (errors of failed log-ons) and the pool look-up at log-on.
struct ORA_Env : ORA_Handle {
  // Fixed after initialise:
  DB_Serv* serv = nullptr;      // OCI server record, owned
  ORA_DriverSettings settings;  // read before the environment was published; strings owned
  // Guarded by the scrollable layer's connect-list mutex:
  void* scs_conn_list = nullptr;  // that layer's list of connect requests
};

// Transaction operations of ORA_p_TransCtl and DB_TransCtl.
inline constexpr uint32_t kOraAutocommitOn = 1;
inline constexpr uint32_t kOraAutocommitOff = 2;
inline constexpr uint32_t kOraTransBegin = kDbTransBegin;
inline constexpr uint32_t kOraTransCommit = kDbTransCommit;
inline constexpr uint32_t kOraTransRollback = kDbTransRollback;

// Isolation levels.
inline constexpr uint32_t kOraReadCommitted = 2;
inline constexpr uint32_t kOraSerializable = 8;

// Savepoint operations.
inline constexpr int32_t kOraSavepointSet = 0;
inline constexpr int32_t kOraSavepointRollback = 1;
inline constexpr int32_t kOraSavepointRelease = 2;

// Agent code of a connection that has no session (after a failed reconnect).

inline constexpr size_t kOraVersionTextSize = kDbVersionTextSize;

// A connection. Its ORA_Handle::mutex is the request mutex: every operation
// on the connection or one of its cursors holds it.
struct ORA_Conn : ORA_Handle {
  // The XA layer's, guarded by xa_mutex (taken after the request mutex,
  // never before it):
  mutable std::mutex xa_mutex;
  XT_ConnCtx* xa_ctx = nullptr;  // XA thread context; none until an XA open; owned

  // Fixed after connect:
  ORA_Env* env = nullptr;          // pinned for the connection's life
  uint32_t read_only = 0;          // never commits, rolls back or changes autocommit
  char* user = nullptr;            // login text as the client gave it (may carry "/pw@db"); malloc
  char* password = nullptr;        // malloc; " " when the client gave none
  char* oracle_sid = nullptr;      // malloc; none when not given
  char* connect_string = nullptr;  // malloc; none when not given
  char* database = nullptr;        // database string used at log-on (malloc)
  char dbms_version[kOraVersionTextSize] = {};  // "10.02.0004"; empty when the server gave none
  uint16_t version_major = 0;
  uint16_t version_minor = 0;
  uint32_t unicode_client = 0;  // the client tag began 'W', 0x7F, 0x01, 0x01
  ORA_ConnSettings settings;    // copies taken at connect; strings owned
  DB_OciSettings oci;           // copy of the OCI settings

  // Guarded by the request mutex; replacing `db` also takes break_mutex:
  DB_Conn* db = nullptr;             // the OCI session, owned
  std::mutex break_mutex;            // held by a break from another thread (ORA_p_BreakCall)
  uint32_t read_only_option = 0;     // reported by get-info; behaviour follows read_only
  uint32_t autocommit = 0;           // 1 on, 0 off
  uint32_t lock_cursors = 0;         // open cursors with kCursHoldsLocks
  uint32_t dynamic_cursor_mark = 0;  // get-info asked for the dynamic-cursor attributes
  uint32_t wide_numbers = 0;         // get-info asked 0x22010012: NUMBER(10..15) as DOUBLE
  uint32_t type_mapping = 2;         // connection attribute 0x2201000C
  uint32_t lob_deferral = 0;         // connection attribute 0x2201000F
  uint32_t isolation = kOraReadCommitted;
  uint32_t failover_option = 0;  // the client's failover option

  // Filled by the scrollable-cursor layer at connect:
  uint32_t env_handle = 0;        // the environment's handle
  void* key_col_cache = nullptr;  // its key-column cache (HashTable*), owned by that layer
};

// ---- Method-table operations ------------------------------------------------

// Slot 3: creates the environment, or takes one more reference to it.
[[nodiscard]] int ORA_Init(StrPair* request, uint32_t* out_env);
// Slot 4: drops a reference; the last one releases the environment, which
// goes with its last connection.
[[nodiscard]] int ORA_Term(uint32_t env);
// Slot 5. Missing user and password are replaced in the request itself.
[[nodiscard]] int ORA_Connect(uint32_t env, ConnectInfo* request, uint32_t* out_conn);
// Slot 6.
[[nodiscard]] int ORA_Disconnect(uint32_t conn);
// Slots 21 and 22.
[[nodiscard]] int ORA_Commit(uint32_t conn);
[[nodiscard]] int ORA_Rollback(uint32_t conn);
// Slot 17: the translation of sql under the connection's empty-string
// setting, copied into buffer (see ORA_p_NativeSQL); out_length may be null.
[[nodiscard]] int ORA_NativeSQL(uint32_t conn, const char* sql, char* buffer, int32_t size,
                                uint16_t* out_length);
// Slot 50: operation 0 set, 1 roll back to, 2 release; the name must be an
// identifier (letters, digits, "_", "$", "#", beginning with a letter).
[[nodiscard]] int ORA_Savepoint(uint32_t conn, int32_t operation, const char* name);

// ---- Inside the driver ------------------------------------------------------

// The connection of handle, pinned and its request mutex held.
using ORA_ConnGuard = ORA_RecordGuard<ORA_Conn>;

// Transaction control of a connection whose request mutex the caller holds:
// kOraAutocommitOn ... kOraTransRollback.
[[nodiscard]] int ORA_p_TransCtl(ORA_Conn* conn, uint32_t operation);

// Sets the isolation level (kOraReadCommitted or kOraSerializable; else 43),
// effective at the next begin.
[[nodiscard]] int ORA_p_SetIsolation(ORA_Conn* conn, uint32_t level);

// Breaks the OCI call the connection is in; any thread, no request mutex.
void ORA_p_BreakCall(ORA_Conn* conn);

// True while the connection is on its XA session (attached to global
// transactions): local transaction control is refused then.
[[nodiscard]] bool ORA_p_InGlobalTxn(const ORA_Conn* conn);

// Runs the initial SQL file on a fresh connection: 0, or -1 (logged).
int ORA_p_RunInitSQL(DB_Conn* conn, const char* file_name);

// What a session of conn takes from it (DB_ConnConfig): settings, the
// failover callback when failover is on, diagnostics, and the rule of when
// a serializable transaction begins.
[[nodiscard]] DB_ConnConfig ORA_p_SessionConfig(ORA_Conn* conn);

// Logs db, a new session of conn, on with the connection's credentials and
// takes what the log-on learnt (database string, server version, the
// procedure-count setting). 0 or the log-on's code.
[[nodiscard]] int ORA_p_LogOn(ORA_Conn* conn, DB_Conn* db, bool want_stmt);

// The shutdown hook: breaks the current call of every connection, then
// rolls back and logs off each one. Returns 0 (the agent goes on to exit).
int ORA_ShutdownAll(int signal_number);

// Test hooks: the environment's reference count, and the pool registry of
// the live environment (null without one).
[[nodiscard]] uint32_t TEST_ORA_EnvRefs();
[[nodiscard]] DB_Serv* TEST_ORA_Serv();

}  // namespace vnh
