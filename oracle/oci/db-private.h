// Records shared by the files of the OCI access layer (oracle/oci/), and the
// drain of OCI error records into a driver handle's diagnostics list.
//
// The OCI layer is the only code of the agent that calls OCI. Its records:
//   DB_ErrRec     an OCI error handle and the position of the next record to
//                 read from it (one per server, connection and cursor);
//   DB_Serv       the process-wide OCI environment and the registry of
//                 connection pools (db-serv.h), owned by the driver's
//                 environment;
//   OciConnPool   one OCI connection pool per database string;
//   DB_Conn       one OCI session of a driver connection (db-conn.h), owned by
//                 that connection, which hands down what the session needs
//                 (DB_ConnConfig). The layer knows nothing of the driver.
//
// Lock order (outer first): the driver connection's request mutex, the
// environment's mutex, the pool registry's mutex (never held across an OCI
// call that may wait on the server), DB_Curs::exec_mutex,
// DB_Conn::handles_mutex, the process environment-variable mutex
// (db_EnvironLock).
#pragma once

#include <oci.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "runtime/hash.h"
#include "runtime/log.h"
#include "runtime/md5.h"
#include "server/diag.h"

namespace vnh {

// ---- Error records and the drain --------------------------------------------

// Size of the text buffer one OCI error record is read into.
inline constexpr uint32_t kDbErrTextSize = 2048;

struct DB_ErrRec {
  OCIError* errhp = nullptr;  // owned by the record's owner (server, connection, cursor)
  uint32_t next_record = 1;   // number of the next record OCIErrorGet is asked for (1-based)
  OCIEnv* env = nullptr;      // environment of the texts (borrowed)
  uint32_t unicode = 0;       // the client is a Unicode client: texts go out as UTF-8
};

// The SQLSTATE of an Oracle error number (compared on its low 16 bits):
// 60 -> 40001, 903/942 -> 42S02, 904 -> 42S22, 955 -> 42S01, 1013 -> S1008,
// 1033/1034 -> 08001, 1430 -> 42S21, 1476 -> 22012, 12571 -> 08S01,
// 0 -> none (null), any other -> S1000.
[[nodiscard]] const char* db_OraErrSQLState(int32_t oracle_error);

// One node from the next error record of err, or null at the end of the
// records (or when memory runs out). Advances err->next_record.
[[nodiscard]] ORA_DiagNode* db_DiagFromOCI(DB_ErrRec* err);

// Drains every record of err into list (emptied first unless its keep flag
// is set). Called after an OCI call failed with OCI_ERROR.
void db_DiagPushOCI(ORA_DiagList* list, DB_ErrRec* err);

// Reports a failed OCI call, the one way this layer does: logs
// "<function>: <call>() failed" at log_level (with detail, such as the
// attribute read, inside the parentheses when given) and, after OCI_ERROR,
// drains err's records into list. Returns kDaeGeneralError.
int db_ReportFailure(sword status, DB_ErrRec* err, ORA_DiagList* list, const char* function,
                     const char* call, const char* detail = nullptr, int log_level = kLogError);

// The outcome of one OCI call: true for OCI_SUCCESS. Any other status fails
// the step and is reported (db_ReportFailure).
[[nodiscard]] bool db_CallOk(sword status, DB_ErrRec* err, ORA_DiagList* list, const char* function,
                             const char* call, int log_level = kLogError);

// Text of the first error record of err (for log lines), or "" when none.
// Writes into buffer (kDbErrTextSize bytes).
const char* db_FirstErrorText(DB_ErrRec* err, char* buffer);

// A C text as OCI takes it, and its length.
inline const OraText* db_Text(const char* text) {
  return reinterpret_cast<const OraText*>(text);
}
inline ub4 db_TextLen(const char* text) {
  return static_cast<ub4>(std::strlen(text));
}

// ---- Process environment variables ------------------------------------------

// Serialises the driver's reads of the process environment (the settings
// read at initialise and log-on); the driver never writes it. Statically
// initialised.
std::mutex& db_EnvironLock();

// The decimal number at the start of text (blanks, an optional sign, digits;
// whatever follows is ignored), saturated to the range of int64_t; 0 when
// text is null or does not start with a number.
[[nodiscard]] int64_t db_ParseDecimal(const char* text);

// ---- Settings ---------------------------------------------------------------

// The OCI settings read from the environment at initialise (DB_Serv_New);
// every connection keeps a copy.
struct DB_OciSettings {
  uint64_t prefetch_rows = 0;    // OCI_PREFETCH_ROWS: 100 when unset, at most 65536
  uint64_t prefetch_memory = 0;  // OCI_PREFETCH_MEMORY: at most 4294967295
  uint32_t stmt_cache_size = 0;  // OCI_STMTCACHESIZE: 0 = no cache, at most 256
  uint32_t pool_min = 0;         // OCI_CONNPOOL_MIN: 0 = no pooling, at most 500
  uint32_t pool_max = 0;     // OCI_CONNPOOL_MAX: minimum + 1, or max(value, minimum + increment)
  uint32_t pool_incr = 1;    // OCI_CONNPOOL_INCR
  uint32_t pool_wait = 1;    // OCI_CONNPOOL_WAIT: 0 when it starts with N, n or 0
  uint32_t pool_linger = 0;  // OCI_CONNPOOL_LINGER seconds: only a value above 0
};

inline constexpr uint64_t kDbMaxPrefetchRows = 65536;
inline constexpr uint64_t kDbMaxPrefetchMemory = 4294967295u;
inline constexpr uint32_t kDbMaxStmtCacheSize = 256;
inline constexpr uint32_t kDbMaxPoolSize = 500;

// ---- Connection pools -------------------------------------------------------

// The registry: pools by the MD5 digest of their database string. A pool is
// registered before its creation starts, so one database string gets one
// pool; log-ons to that string wait for `started`, no other log-on does.
struct DB_PoolList {
  std::mutex mutex;                 // guards `table` and every pool's starting, refs, lingering
  std::condition_variable started;  // a pool's creation ended (made or failed)
  HashTable* table = nullptr;       // 16-byte keys -> OciConnPool* (owned through the table)
};

struct OciConnPool {
  // Fixed after creation:
  OCICPool* poolhp = nullptr;        // allocated from the server's environment, owned
  char* name = nullptr;              // as OCIConnectionPoolCreate returned it (own copy, malloc)
  uint8_t key[kMd5DigestSize] = {};  // MD5 digest of the database string
  DB_PoolList* registry = nullptr;   // the registry it is in (borrowed; outlives the pool)
  uint32_t linger_seconds = 0;       // linger setting of the connection that created it
  // Guarded by registry->mutex:
  bool starting = true;    // OCIConnectionPoolCreate runs (outside the mutex)
  uint32_t refs = 1;       // log-ons using the pool
  uint32_t lingering = 0;  // releases sleeping their linger time; the last one to wake decides
};

// ---- Server and connection records ------------------------------------------

struct DB_Serv {
  // The driver environment's mutex and diagnostics (borrowed): a failed
  // log-on leaves its failure in the list (there is no connection handle
  // yet), under the mutex.
  std::mutex* env_mutex = nullptr;
  ORA_DiagList* env_diag = nullptr;
  OCIEnv* env = nullptr;    // OCI_THREADED | OCI_OBJECT; owned
  DB_ErrRec err;            // the server's error record
  DB_PoolList pools;        // connection-pool registry
  DB_OciSettings settings;  // read by DB_Serv_New; fixed afterwards
};

// Failover events last seen (OCI_FO_*), as kept in DB_Conn::failover_state.
inline constexpr uint32_t kDbFailoverNone = 0;

// DB_Conn::flags
inline constexpr uint16_t kDbSerializableBegun = 2;  // a serializable transaction is open

// Room for a server version text ("10.02.0004" and larger numbers).
inline constexpr size_t kDbVersionTextSize = 32;

// What a session takes from its driver connection, fixed when the record
// is made.
struct DB_ConnConfig {
  DB_OciSettings oci;                   // the connection's copy of the OCI settings
  uint32_t opsys_login = 0;             // log on with operating-system credentials
  uint32_t unicode = 0;                 // a Unicode client: texts go out as UTF-8
  uint32_t jetfix = 0;                  // option jetfix (how columns are typed)
  uint32_t empty_string_isnt_null = 0;  // a CLOB of one blank reads as an empty string
  // Failover: the callback OCI is given (none: failover is off; its context
  // is the DB_Conn) and how often and how far apart it retries.
  OCICallbackFailover failover_callback = nullptr;
  uint32_t taf_retry_interval = 0;  // seconds
  uint32_t taf_max_retries = 0;
  ORA_DiagList* diag = nullptr;  // the driver connection's diagnostics (borrowed)
  // Asked before every execution whether a serializable transaction begins
  // first (none: never), with `owner` (the driver connection, opaque here).
  bool (*begins_serializable)(const void* owner) = nullptr;
  const void* owner = nullptr;
};

// The handles of one session. Written only by the holder of the owner's
// request mutex while it also holds DB_Conn::handles_mutex; read under
// either (a break from another thread reads them under handles_mutex).
struct DB_SessionHandles {
  OCISvcCtx* svchp = nullptr;
  OCIServer* srvhp = nullptr;  // from the server's environment when pooled
  OCISession* authp = nullptr;
  OCITrans* transp = nullptr;
  OCIStmt* stmthp = nullptr;  // one-shot statement of the initial SQL file, when asked for
};

struct DB_Conn {
  // Fixed after creation:
  DB_Serv* serv = nullptr;          // borrowed; outlives the connection
  DB_ConnConfig config;             // from the driver connection that owns this record
  OCIEnv* env = nullptr;            // own environment (OCI_THREADED | OCI_OBJECT), owned
  DB_ErrRec err;                    // the connection's error record (the request thread's)
  OCIError* break_errhp = nullptr;  // error handle of breaks from other threads, owned
  bool xa = false;  // an XA session: `env` and the handles in `h` belong to the XA switch
                    // (xa_close frees them); only the two error handles are this record's

  std::mutex handles_mutex;  // see DB_SessionHandles
  DB_SessionHandles h;       // set by DB_Connect, cleared by DB_Disconnect
  // Guarded by handles_mutex (DB_BreakableCall, db-conn.h):
  uint32_t breakable_calls = 0;  // breakable calls open now
  bool break_sent = false;       // a break reached the session while they were open

  // Guarded by the owner's request mutex:
  uint16_t flags = 0;           // kDbSerializableBegun
  OciConnPool* pool = nullptr;  // referenced pool, or none

  // Learnt by the last successful DB_Connect, for the driver to take:
  char* database = nullptr;                    // database string of the log-on (owned; malloc)
  char version_text[kDbVersionTextSize] = {};  // "10.02.0004"; empty when the server gave none
  uint16_t version_major = 0;
  uint16_t version_minor = 0;
  uint32_t count_proc_parms = 0;  // VNH_ORA_COUNT_PROC_PARMS was on at the log-on

  // Failover progress, set by the failover callback.
  pthread_mutex_t failover_mutex = PTHREAD_MUTEX_INITIALIZER;
  uint32_t failover_state = kDbFailoverNone;  // OCI_FO_* event last seen; guarded by failover_mutex
  uint32_t failover_retries = 0;              // guarded by failover_mutex
};

// Holds a connection's failover_mutex for a scope. (The failover callback
// alone holds it across calls, from BEGIN to END or ABORT.)
class DB_FailoverLock {
 public:
  explicit DB_FailoverLock(DB_Conn* conn) : mutex_(&conn->failover_mutex) {
    pthread_mutex_lock(mutex_);
  }
  ~DB_FailoverLock() { pthread_mutex_unlock(mutex_); }
  DB_FailoverLock(const DB_FailoverLock&) = delete;
  DB_FailoverLock& operator=(const DB_FailoverLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

}  // namespace vnh
