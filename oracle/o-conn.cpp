// Environment, connections and transactions of the Oracle driver (see
// o-conn.h).
//
// Groups, in order: the file's helpers (settings, records, connect steps,
// savepoints, shutdown), then the driver's entry points (settings, log-off
// and break, initialise and terminate, connect and disconnect, transaction
// control, savepoints, the shutdown hook, test hooks).
//
// Locks: `process_mutex` (statically initialised) guards the environment's
// reference count and id across initialise and terminate; each record's
// ORA_Handle::mutex serialises its operations (o-handle.h). A connection's
// request mutex is taken before its environment's mutex.
#include "oracle/o-conn.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "oracle/o-option.h"
#include "oracle/o-sql.h"
#include "oracle/o-taf.h"
#include "oracle/o-xa.h"
#include "oracle/o-xathread.h"
#include "oracle/oci/db-conn.h"
#include "oracle/oci/db-serv.h"
#include "runtime/log.h"
#include "runtime/utalloc.h"
#include "server/dae_errors.h"
#include "server/dbsv_main.h"

namespace vnh {
namespace {

constinit std::mutex process_mutex;
uint32_t env_refs = 0;  // initialise requests not yet terminated; guarded by process_mutex
uint32_t env_id = 0;    // handle of the live environment; guarded by process_mutex

// How long the shutdown hook waits for a connection's request to end after
// breaking it, before it leaves that connection logged on.
constexpr auto kShutdownRequestWait = std::chrono::milliseconds(2000);

constexpr size_t kSavepointNameMax = 32;
constexpr uint8_t kUnicodeTag[] = {'W', 0x7F, 0x01, 0x01};

// ---- Settings ---------------------------------------------------------------

// The first character of a setting, upper-cased; 0 when unset or empty.
// Caller holds db_EnvironLock.
int FirstLetter(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::toupper(static_cast<unsigned char>(text[0])) : 0;
}

uint32_t OnWithY(const char* name) {
  return FirstLetter(name) == 'Y' ? 1 : 0;
}

uint32_t OnWithYOrT(const char* name) {
  const int c = FirstLetter(name);
  return c == 'Y' || c == 'T' ? 1 : 0;
}

// A failover number: 10 when unset; a negative value or one above limit
// gives limit.
uint32_t TafNumber(const char* name, uint32_t limit) {
  const char* text = std::getenv(name);
  if (text == nullptr) return kOraDefaultTafValue;
  const int64_t n = db_ParseDecimal(text);
  return n < 0 || n > limit ? limit : static_cast<uint32_t>(n);
}

// A malloc'd copy of a non-empty text; null for none or empty. *ok turns
// false when the copy cannot be made.
char* CopyNonEmpty(const char* text, bool* ok) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  char* copy = strdup(text);
  if (copy == nullptr) *ok = false;
  return copy;
}

// ---- Records ----------------------------------------------------------------

void FreeConnStrings(ORA_Conn* conn) {
  for (char** s : {&conn->user, &conn->password, &conn->oracle_sid, &conn->connect_string,
                   &conn->database, &conn->settings.initsql, &conn->settings.dbms_name}) {
    std::free(*s);
    *s = nullptr;
  }
}

void DestroyEnv(ORA_Handle* record) {
  auto* env = static_cast<ORA_Env*>(record);
  DB_Serv_Delete(env->serv);
  DIAG_Free(&env->diag);
  std::free(env->settings.dbms_name);
  delete env;
}

// A local transaction operation on the session: refused inside a global
// transaction; a begin only with serializable isolation.
int DbTransCtl(ORA_Conn* conn, uint32_t operation) {
  if (ORA_p_InGlobalTxn(conn)) {
    VNH_LOG(kLogDebug, "Local txn control disallowed while in global txn.");
    DIAG_PushCode(&conn->diag, kDaeTransactionState);
    return kDaeTransactionState;
  }
  if (operation == kOraTransBegin && conn->isolation != kOraSerializable) return kDaeOk;
  return DB_TransCtl(conn->db, operation);
}

// Rolls back what a writable connection without autocommit has pending,
// then ends the session (as disconnect and the shutdown hook do).
void LogOff(ORA_Conn* conn) {
  if (conn->db == nullptr || conn->db->h.svchp == nullptr) return;  // never on, or already off
  if (conn->db->xa) return;  // an XA session is the switch's: it ends with the XA close
  if (conn->read_only == 0 && conn->autocommit == 0) {
    (void)DbTransCtl(conn, kOraTransRollback);  // the log-off goes ahead whatever it gives
  }
  if (DB_Disconnect(conn->db) != kDaeOk) VNH_LOG(kLogDebug, "DB_Disconnect failed.");
}

// Runs at the last unpin; no other thread holds the connection then.
void DestroyConn(ORA_Handle* record) {
  auto* conn = static_cast<ORA_Conn*>(record);
  XT_ConnRelease(conn);  // ends the XA worker, if any
  if (conn->db != nullptr) {
    LogOff(conn);
    DB_Conn_Delete(conn->db);
  }
  DIAG_Free(&conn->diag);
  FreeConnStrings(conn);
  ORA_Env* env = conn->env;
  delete conn;
  if (env != nullptr) ORA_p_Unpin(env);
}

// ---- Connect steps ----------------------------------------------------------

void CopySettings(ORA_Conn* conn, bool* ok) {
  const ORA_DriverSettings& d = conn->env->settings;
  ORA_ConnSettings& s = conn->settings;
  s.odbc_catalogs = d.odbc_catalogs;
  s.maxrows = static_cast<uint32_t>(dbsv_options.maxrows);
  s.jetfix = dbsv_options.jetfix != 0 ? 1 : 0;
  s.usr_tbls_first = d.usr_tbls_first;
  s.cursor_sensitivity = d.cursor_sensitivity;
  s.opsys_login = d.opsys_login;
  s.show_remarks = d.show_remarks;
  s.initsql = CopyNonEmpty(dbsv_options.initsql, ok);
  s.noautocommit = dbsv_options.noautocommit != 0 ? 1 : 0;
  s.norowsetlimit = dbsv_options.norowsetlimit != 0 ? 1 : 0;
  s.debug = dbsv_options.debug != 0 ? 1 : 0;
  s.dbms_name = CopyNonEmpty(d.dbms_name, ok);
  s.empty_string_isnt_null = d.empty_string_isnt_null;
  s.show_synonyms = d.show_synonyms;
  s.taf_enabled = d.taf_enabled;
  s.taf_retry_interval = d.taf_retry_interval;
  s.taf_max_retries = d.taf_max_retries;
  conn->oci = conn->env->serv->settings;
}

// Replaces a request text by a new one (the free pass releases it later).
bool ReplaceText(char** field, const char* text) {
  char* copy = strdup(text);
  if (copy == nullptr) return false;
  std::free(*field);
  *field = copy;
  return true;
}

// Fills a new connection from the request and the settings. 0 or 16.
int FillConn(ORA_Conn* conn, ConnectInfo* request) {
  bool ok = true;
  CopySettings(conn, &ok);
  const char* tag = request->client_tag;
  conn->unicode_client = tag != nullptr && std::strlen(tag) >= sizeof kUnicodeTag &&
                         std::memcmp(tag, kUnicodeTag, sizeof kUnicodeTag) == 0;
  if (request->user == nullptr) ok = ok && ReplaceText(&request->user, "");
  if (request->password == nullptr || request->password[0] == '\0') {
    ok = ok && ReplaceText(&request->password, " ");
  }
  if (!ok) return kDaeNoMemory;
  conn->user = strdup(request->user);
  conn->password = strdup(request->password);
  if (request->oracle_sid != nullptr) conn->oracle_sid = strdup(request->oracle_sid);
  if (request->connect_string != nullptr) conn->connect_string = strdup(request->connect_string);
  if (conn->user == nullptr || conn->password == nullptr ||
      (request->oracle_sid != nullptr && conn->oracle_sid == nullptr) ||
      (request->connect_string != nullptr && conn->connect_string == nullptr)) {
    return kDaeNoMemory;
  }
  conn->read_only = request->read_only != 0 ? 1 : 0;
  conn->read_only_option = conn->read_only;
  return kDaeOk;
}

// A failure before the log-on could drain anything: its code becomes the
// environment's diagnostics, as a failed log-on's errors do.
void PostEnvFailure(ORA_Env* env, int code) {
  std::lock_guard lock(env->mutex);
  DIAG_PushCode(&env->diag, code);
}

// A failed log-on is a warning that names the user (the login text up to
// its password or database, as the log-on splits it) and the client's
// address, with the first error the client gets: repeated guesses show in
// the log.
void LogFailedLogon(ORA_Conn* conn) {
  const DRV_Client* client = DRV_CurrentClient();
  char reason[kDiagMessageSize] = "";
  {
    std::lock_guard lock(conn->env->mutex);
    if (const ORA_DiagNode* first = conn->env->diag.head) {
      std::snprintf(reason, sizeof reason, "%s", first->message);
    }
  }
  const int user_length = static_cast<int>(std::strcspn(conn->user, "/@"));
  VNH_LOG(kLogWarning, "log-on of user %.*s from %s failed: %s", user_length, conn->user,
          client != nullptr ? client->name : "the agent", reason);
}

int OpenSession(ORA_Conn* conn) {
  int rc = DB_Conn_New(conn->env->serv, ORA_p_SessionConfig(conn), &conn->db);
  if (rc != kDaeOk) {
    PostEnvFailure(conn->env, rc);
    return rc;
  }
  return ORA_p_LogOn(conn, conn->db, conn->settings.initsql != nullptr);
}

// The rule a session asks before every execution: a serializable
// transaction begins first on a writable connection without autocommit,
// outside a global transaction.
bool BeginsSerializable(const void* owner) {
  const auto* conn = static_cast<const ORA_Conn*>(owner);
  return conn->autocommit == 0 && conn->read_only == 0 && conn->isolation == kOraSerializable &&
         !ORA_p_InGlobalTxn(conn);
}

// The steps after a successful log-on; 0 or the autocommit switch's code.
int PrepareSession(ORA_Conn* conn) {
  dbsv_shutdown_hook.store(&ORA_ShutdownAll);
  conn->isolation = kOraReadCommitted;
  if (conn->settings.initsql != nullptr) {
    (void)ORA_p_RunInitSQL(conn->db, conn->settings.initsql);  // logged; the connect goes on
  }
  return ORA_p_TransCtl(conn,
                        conn->settings.noautocommit != 0 ? kOraAutocommitOff : kOraAutocommitOn);
}

// The current client's claim on one more session, for a connect in
// progress: before its log-on opens anything, so that a client at its
// limit costs nothing. Given back unless the connection is published; a
// published connection's goes when its handle is retired.
class SessionClaim {
 public:
  SessionClaim() = default;
  SessionClaim(const SessionClaim&) = delete;
  SessionClaim& operator=(const SessionClaim&) = delete;
  ~SessionClaim() {
    if (client_ != nullptr) DRV_ClientDropSession(client_);
  }

  // False when the client holds as many sessions as it may (logged). The
  // agent's own work (no current client) claims nothing.
  [[nodiscard]] bool Take() {
    DRV_Client* client = DRV_CurrentClient();
    if (client == nullptr) return true;
    if (!DRV_ClientTakeSession(client)) return false;
    client_ = client;
    return true;
  }
  void PassToConnection() { client_ = nullptr; }

 private:
  DRV_Client* client_ = nullptr;
};

// ---- Savepoints -------------------------------------------------------------

// An Oracle identifier: a letter, then letters, digits, "_", "$" or "#".
bool IsIdentifier(const char* name) {
  if (name == nullptr || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '$' && *c != '#') {
      return false;
    }
  }
  return true;
}

int PostCode(ORA_Conn* conn, int code) {
  DIAG_PushCode(&conn->diag, code);
  return code;
}

// ---- Shutdown ---------------------------------------------------------------

// Tries to lock for up to `wait`, polling: a plain mutex keeps every other
// user of the lock simple, and only the shutdown path ever waits with a limit.
bool TryLockFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

// ---- Settings ---------------------------------------------------------------

ORA_DriverSettings ORA_p_ReadDriverSettings() {
  std::lock_guard lock(db_EnvironLock());
  ORA_DriverSettings s;
  s.empty_string_isnt_null = OnWithY("EMPTY_STRING_ISNT_NULL");
  s.usr_tbls_first = OnWithYOrT("VNH_USR_TBLS_FIRST");
  s.show_remarks = OnWithYOrT("SHOW_REMARKS");
  s.show_synonyms = OnWithYOrT("SHOW_SYNONYMS");
  bool ok = true;
  s.dbms_name = CopyNonEmpty(std::getenv("SQL_DBMS_NAME"), &ok);
  s.cursor_sensitivity = db_ParseCursorSensitivity(std::getenv("CURSOR_SENSITIVITY"));
  s.opsys_login = OnWithY("VNH_OPSYS_LOGIN");
  s.odbc_catalogs = OnWithY("ODBC_CATALOGS");
  s.taf_enabled = OnWithY("VNH_TAF_ENABLE");
  if (s.taf_enabled != 0) {
    s.taf_retry_interval = TafNumber("VNH_TAF_RETRY_INTERVAL", kOraMaxTafRetryInterval);
    s.taf_max_retries = TafNumber("VNH_TAF_MAX_RETRIES", kOraMaxTafRetries);
  }
  return s;
}

// ---- Log-off and break ------------------------------------------------------

void ORA_p_BreakCall(ORA_Conn* conn) {
  std::lock_guard lock(conn->break_mutex);
  if (conn->db != nullptr) (void)DB_Conn_Break(conn->db);  // a failed break is logged there
}

bool ORA_p_InGlobalTxn(const ORA_Conn* conn) {
  return XT_ConnXaAttached(conn);
}

DB_ConnConfig ORA_p_SessionConfig(ORA_Conn* conn) {
  DB_ConnConfig config;
  config.oci = conn->oci;
  config.opsys_login = conn->settings.opsys_login;
  config.unicode = conn->unicode_client;
  config.jetfix = conn->settings.jetfix;
  config.empty_string_isnt_null = conn->settings.empty_string_isnt_null;
  if (conn->settings.taf_enabled != 0) config.failover_callback = ORA_p_FailoverCallback;
  config.taf_retry_interval = conn->settings.taf_retry_interval;
  config.taf_max_retries = conn->settings.taf_max_retries;
  config.diag = &conn->diag;
  config.begins_serializable = BeginsSerializable;
  config.owner = conn;
  return config;
}

int ORA_p_LogOn(ORA_Conn* conn, DB_Conn* db, bool want_stmt) {
  const int rc =
      DB_Connect(db, conn->user, conn->password, conn->oracle_sid, conn->connect_string, want_stmt);
  if (rc != kDaeOk) return rc;
  std::free(conn->database);
  conn->database = db->database;
  db->database = nullptr;
  std::memcpy(conn->dbms_version, db->version_text, sizeof conn->dbms_version);
  conn->version_major = db->version_major;
  conn->version_minor = db->version_minor;
  conn->settings.count_proc_parms = db->count_proc_parms;
  return kDaeOk;
}

// ---- Initialise and terminate -----------------------------------------------

int ORA_Init(StrPair* /*request*/, uint32_t* out_env) {
  *out_env = 0;
  std::lock_guard lock(process_mutex);
  DRV_Client* client = DRV_CurrentClient();
  if (env_refs > 0) {
    if (env_refs == UINT32_MAX) return kDaeTooManyHandles;
    ++env_refs;
    *out_env = env_id;
    if (client != nullptr) DRV_ClientEnvTaken(client, env_id);
    return kDaeOk;
  }
  if (ORA_p_TablesInit() != kDaeOk) return kDaeGeneralError;
  auto* env = new (std::nothrow) ORA_Env;
  if (env == nullptr) return kDaeNoMemory;
  env->destroy = DestroyEnv;
  int rc = DB_Serv_New(&env->mutex, &env->diag, &env->serv);
  // The settings are read before the environment is published: a second
  // client never sees a half-made one.
  if (rc == kDaeOk) env->settings = ORA_p_ReadDriverSettings();
  if (rc == kDaeOk) rc = ORA_p_Publish(&ora_env_table, env, &env_id);
  if (rc != kDaeOk) {
    ORA_p_Unpin(env);
    return rc;
  }
  env_refs = 1;
  *out_env = env_id;
  if (client != nullptr) DRV_ClientEnvTaken(client, env_id);
  return kDaeOk;
}

int ORA_Term(uint32_t env) {
  ORA_Ref<ORA_Env> record(ORA_p_Pin(&ora_env_table, env));
  if (!record) return kDaeInvalidArgument;
  std::lock_guard lock(process_mutex);
  if (env_refs == 0 || env != env_id) return kDaeInvalidArgument;
  // A client terminates only what it initialised (the pin checked it has
  // some left; this takes one).
  DRV_Client* client = DRV_CurrentClient();
  if (client != nullptr && !DRV_ClientEnvDropped(client)) return kDaeInvalidArgument;
  if (--env_refs > 0) return kDaeOk;
  XT_Term();
  // The record itself goes with the last pin: its connections keep it.
  (void)ORA_p_Retire(&ora_env_table, record.get());
  env_id = 0;
  return kDaeOk;
}

// ---- Connect and disconnect -------------------------------------------------

int ORA_Connect(uint32_t env, ConnectInfo* request, uint32_t* out_conn) {
  *out_conn = 0;
  ORA_Ref<ORA_Env> env_ref(ORA_p_Pin(&ora_env_table, env));
  if (!env_ref || request == nullptr) return kDaeInvalidArgument;
  SessionClaim claim;
  if (!claim.Take()) {
    PostEnvFailure(env_ref.get(), kDaeTooManyHandles);
    return kDaeTooManyHandles;
  }
  auto* conn = new (std::nothrow) ORA_Conn;
  if (conn == nullptr) return kDaeNoMemory;
  conn->destroy = DestroyConn;
  conn->env = env_ref.release();  // the connection's pin on its environment
  int rc = FillConn(conn, request);
  if (rc != kDaeOk) PostEnvFailure(conn->env, rc);
  if (rc == kDaeOk) {
    rc = OpenSession(conn);
    if (rc != kDaeOk) LogFailedLogon(conn);
  }
  if (rc == kDaeOk) rc = PrepareSession(conn);
  if (rc == kDaeOk) rc = ORA_p_Publish(&ora_conn_table, conn, out_conn);
  if (rc != kDaeOk) {
    ORA_p_Unpin(conn);
    return rc;
  }
  claim.PassToConnection();
  return kDaeOk;
}

int ORA_Disconnect(uint32_t conn_id) {
  ORA_Ref<ORA_Conn> conn(ORA_p_Pin(&ora_conn_table, conn_id));
  if (!conn) return kDaeInvalidArgument;
  // Break first, without the request mutex: the call in progress holds it.
  ORA_p_BreakCall(conn.get());
  std::lock_guard lock(conn->mutex);
  if (conn->retired.load()) return kDaeInvalidArgument;  // another disconnect came first
  ORA_p_RetireCursorsOf(conn.get());
  if (ORA_p_InGlobalTxn(conn.get())) {
    (void)ORA_p_Reconnect(conn.get(), false);
  } else {
    LogOff(conn.get());
  }
  DIAG_Free(&conn->diag);
  (void)ORA_p_Retire(&ora_conn_table, conn.get());
  return kDaeOk;
}

// ---- Transaction control ----------------------------------------------------

int ORA_p_TransCtl(ORA_Conn* conn, uint32_t operation) {
  if (conn->read_only != 0) return kDaeOk;
  if (conn->db == nullptr) return PostCode(conn, kDaeConnectionNotOpen);
  switch (operation) {
    case kOraAutocommitOn:
      if (conn->autocommit != 0) return kDaeOk;
      conn->autocommit = 1;
      return DbTransCtl(conn, kOraTransCommit);
    case kOraAutocommitOff:
      if (conn->autocommit == 0) return kDaeOk;
      conn->autocommit = 0;
      return DbTransCtl(conn, kOraTransRollback);
    case kOraTransBegin:
    case kOraTransCommit:
      return DbTransCtl(conn, operation);
    case kOraTransRollback:
      if (conn->autocommit != 0) return PostCode(conn, kDaeNotCapable);
      return DbTransCtl(conn, operation);
    default:
      return PostCode(conn, kDaeGeneralError);
  }
}

int ORA_p_SetIsolation(ORA_Conn* conn, uint32_t level) {
  if (level == conn->isolation) return kDaeOk;
  if (level != kOraReadCommitted && level != kOraSerializable) {
    return PostCode(conn, kDaeNotCapable);
  }
  conn->isolation = level;
  return kDaeOk;
}

int ORA_Commit(uint32_t conn_id) {
  ORA_ConnGuard conn;
  if (!conn.Acquire(&ora_conn_table, conn_id)) return kDaeInvalidArgument;
  return ORA_p_TransCtl(conn.get(), kOraTransCommit);
}

int ORA_Rollback(uint32_t conn_id) {
  ORA_ConnGuard conn;
  if (!conn.Acquire(&ora_conn_table, conn_id)) return kDaeInvalidArgument;
  return ORA_p_TransCtl(conn.get(), kOraTransRollback);
}

// ---- Native SQL ---------------------------------------------------------------

int ORA_NativeSQL(uint32_t conn_id, const char* sql, char* buffer, int32_t size,
                  uint16_t* out_length) {
  uint16_t length = 0;
  if (out_length != nullptr) *out_length = 0;
  ORA_ConnGuard conn;
  if (!conn.Acquire(&ora_conn_table, conn_id)) return kDaeInvalidArgument;
  // The buffer size crosses the slot as i32; the translator counts in u16.
  const uint16_t room = static_cast<uint16_t>(std::clamp<int32_t>(size, 0, UINT16_MAX));
  const int rc =
      ORA_p_NativeSQL(sql, conn->settings.empty_string_isnt_null != 0, buffer, room, &length);
  if (out_length != nullptr) *out_length = length;
  return rc;
}

// ---- Savepoints -------------------------------------------------------------

int ORA_Savepoint(uint32_t conn_id, int32_t operation, const char* name) {
  ORA_ConnGuard conn;
  if (!conn.Acquire(&ora_conn_table, conn_id)) return kDaeInvalidArgument;
  if (ORA_p_InGlobalTxn(conn.get())) {
    VNH_LOG(kLogDebug, "Local txn control disallowed while in global txn.");
    return PostCode(conn.get(), kDaeTransactionState);
  }
  const char* format = nullptr;
  switch (operation) {
    case kOraSavepointSet:
      format = "SAVEPOINT %.*s";
      break;
    case kOraSavepointRollback:
      format = "ROLLBACK TO SAVEPOINT %.*s";
      break;
    case kOraSavepointRelease:
      return kDaeOk;
    default:
      return PostCode(conn.get(), kDaeInvalidArgument);
  }
  // The name goes into SQL text: only an identifier is taken.
  if (!IsIdentifier(name)) return PostCode(conn.get(), kDaeInvalidArgument);
  if (conn->read_only != 0) {
    VNH_LOG(kLogDebug, "Non SELECT in read-only connection");
    return PostCode(conn.get(), kDaeReadOnlyConnection);
  }
  if (conn->db == nullptr) return PostCode(conn.get(), kDaeConnectionNotOpen);
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<int>(kSavepointNameMax), name);
  return DB_Conn_Exec(conn->db, text);
}

// ---- Shutdown hook ----------------------------------------------------------

int ORA_ShutdownAll(int /*signal_number*/) {
  size_t n = 0;
  ORA_Handle** records = ORA_p_PinOwnedBy(&ora_conn_table, nullptr, &n);
  const auto conn = [records](size_t i) { return static_cast<ORA_Conn*>(records[i]); };
  // First stop every call in progress, so that no log-off waits behind one.
  for (size_t i = 0; i < n; ++i) ORA_p_BreakCall(conn(i));
  size_t logged_off = 0;
  for (size_t i = 0; i < n; ++i) {
    std::unique_lock lock(conn(i)->mutex, std::defer_lock);
    if (!TryLockFor(lock, kShutdownRequestWait)) {
      VNH_LOG(kLogWarning, "connection %08X still busy at shutdown; not logged off", conn(i)->id);
      continue;
    }
    if (conn(i)->retired.load()) continue;
    LogOff(conn(i));
    ++logged_off;
  }
  VNH_LOG(kLogDebug, "shutdown: %zu of %zu connections logged off", logged_off, n);
  for (size_t i = 0; i < n; ++i) ORA_p_Unpin(records[i]);
  std::free(records);
  return 0;
}

// ---- Test hooks -------------------------------------------------------------

uint32_t TEST_ORA_EnvRefs() {
  std::lock_guard lock(process_mutex);
  return env_refs;
}

DB_Serv* TEST_ORA_Serv() {
  std::lock_guard lock(process_mutex);
  auto* env = static_cast<ORA_Env*>(HT_Lookup(&ora_env_table, env_id));
  return env != nullptr ? env->serv : nullptr;
}

}  // namespace vnh
