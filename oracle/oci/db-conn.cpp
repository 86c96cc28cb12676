// The OCI session of a driver connection (see db-conn.h).
//
// Groups, in order: texts (login split, version), session handles, log-on
// steps, the record, log-on and log-off, statements, transactions and break.
#include "oracle/oci/db-conn.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "oracle/oci/db-serv.h"
#include "runtime/log.h"
#include "server/dae_errors.h"
#include "server/drv_client.h"

namespace vnh {
namespace {

constexpr size_t kVersionBufferSize = 256;
constexpr int kVersionNumbers = 4;
constexpr int kVersionDigits = 5;  // more digits of one number are skipped

// ---- Texts ------------------------------------------------------------------

// Reads one number of at most kVersionDigits digits at *p (skipping further
// digits) and moves *p past it.
unsigned ReadVersionNumber(const char** p) {
  unsigned value = 0;
  int digits = 0;
  for (; std::isdigit(static_cast<unsigned char>(**p)); ++*p) {
    if (digits++ < kVersionDigits) value = value * 10 + static_cast<unsigned>(**p - '0');
  }
  return value;
}

// ---- Session handles --------------------------------------------------------

template <typename T>
void FreeHandle(T** handle, ub4 type) {
  if (*handle != nullptr) (void)OCIHandleFree(*handle, type);  // nothing more to do on failure
  *handle = nullptr;
}

void FreeSessionHandles(DB_SessionHandles* h) {
  FreeHandle(&h->stmthp, OCI_HTYPE_STMT);
  FreeHandle(&h->transp, OCI_HTYPE_TRANS);
  FreeHandle(&h->authp, OCI_HTYPE_SESSION);
  FreeHandle(&h->srvhp, OCI_HTYPE_SERVER);
  FreeHandle(&h->svchp, OCI_HTYPE_SVCCTX);
}

template <typename T>
bool AllocHandle(OCIEnv* env, T** handle, ub4 type) {
  return OCIHandleAlloc(env, reinterpret_cast<void**>(handle), type, 0, nullptr) == OCI_SUCCESS;
}

// ---- Log-on steps -----------------------------------------------------------

// One log-on in progress: the handles it has made so far and where its OCI
// errors go (the environment's list, at the end).
struct Logon {
  DB_Conn* conn;
  const DB_Credentials& cred;
  DB_SessionHandles h{};  // published into conn->h only when the log-on succeeds
  bool attached = false;
  bool session_begun = false;
  ORA_DiagList failures{};  // OCI errors drained on the way
};

// A log-on step fails quietly (debug level): the client gets the errors.
bool CallOk(Logon* l, sword status, const char* call) {
  return db_CallOk(status, &l->conn->err, &l->failures, "DB_Connect", call, kLogDebug);
}

// Finds or creates the pool of the database string: one per string, and a
// log-on waits only for the creation of its own string's pool, never for
// another's (OciConnPool_Create).
int AttachPool(Logon* l) {
  DB_Conn* conn = l->conn;
  conn->pool = OciConnPool_Create(conn->serv, conn->config.oci, &conn->err, &l->failures,
                                  l->cred.database, l->cred.user, l->cred.password);
  return conn->pool != nullptr ? kDaeOk : kDaeConnectionRejected;
}

bool AllocSessionHandles(Logon* l) {
  DB_Conn* conn = l->conn;
  OCIEnv* server_env = conn->pool != nullptr ? conn->serv->env : conn->env;
  return AllocHandle(conn->env, &l->h.svchp, OCI_HTYPE_SVCCTX) &&
         AllocHandle(server_env, &l->h.srvhp, OCI_HTYPE_SERVER) &&
         AllocHandle(conn->env, &l->h.authp, OCI_HTYPE_SESSION) &&
         AllocHandle(conn->env, &l->h.transp, OCI_HTYPE_TRANS);
}

// Takes no lock: an attach may wait on a remote server, and no other log-on
// waits with it.
bool Attach(Logon* l) {
  DB_Conn* conn = l->conn;
  sword status;
  if (conn->pool != nullptr) {
    status = OCIServerAttach(l->h.srvhp, conn->err.errhp, db_Text(conn->pool->name),
                             static_cast<sb4>(db_TextLen(conn->pool->name)), OCI_CPOOL);
  } else {
    status = OCIServerAttach(l->h.srvhp, conn->err.errhp, db_Text(l->cred.database),
                             static_cast<sb4>(db_TextLen(l->cred.database)), OCI_DEFAULT);
  }
  l->attached = CallOk(l, status, "OCIServerAttach");
  return l->attached;
}

bool SetAttr(Logon* l, void* handle, ub4 type, void* value, ub4 size, ub4 attr) {
  return CallOk(l, OCIAttrSet(handle, type, value, size, attr, l->conn->err.errhp), "OCIAttrSet");
}

// The sessions of one client of the agent, its XA sessions among them,
// share the client library's budgets of disk room (rows read ahead,
// temporary files): a session names its client by the client identifier (a
// real server only records it). Not having one costs only that sharing, so
// a refusal fails nothing.
bool NameTheClient(OCISession* authp, OCIError* errhp) {
  const DRV_Client* client = DRV_CurrentClient();
  if (client == nullptr) return true;
  char* name = const_cast<char*>(client->name);
  return OCIAttrSet(authp, OCI_HTYPE_SESSION, name, db_TextLen(name), OCI_ATTR_CLIENT_IDENTIFIER,
                    errhp) == OCI_SUCCESS;
}

bool BeginSession(Logon* l) {
  DB_Conn* conn = l->conn;
  const DB_ConnConfig& config = conn->config;
  char* user = const_cast<char*>(l->cred.user);
  char* password = const_cast<char*>(l->cred.password);
  if (!SetAttr(l, l->h.svchp, OCI_HTYPE_SVCCTX, l->h.srvhp, 0, OCI_ATTR_SERVER) ||
      !SetAttr(l, l->h.authp, OCI_HTYPE_SESSION, user, db_TextLen(user), OCI_ATTR_USERNAME) ||
      !SetAttr(l, l->h.authp, OCI_HTYPE_SESSION, password, db_TextLen(password),
               OCI_ATTR_PASSWORD)) {
    return false;
  }
  if (!NameTheClient(l->h.authp, conn->err.errhp)) (void)CallOk(l, OCI_ERROR, "OCIAttrSet");
  const ub4 credentials = config.opsys_login != 0 ? OCI_CRED_EXT : OCI_CRED_RDBMS;
  const ub4 mode = config.oci.stmt_cache_size >= 1 ? OCI_STMT_CACHE : OCI_DEFAULT;
  l->session_begun =
      CallOk(l, OCISessionBegin(l->h.svchp, conn->err.errhp, l->h.authp, credentials, mode),
             "OCISessionBegin");
  return l->session_begun &&
         SetAttr(l, l->h.svchp, OCI_HTYPE_SVCCTX, l->h.authp, 0, OCI_ATTR_SESSION) &&
         SetAttr(l, l->h.svchp, OCI_HTYPE_SVCCTX, l->h.transp, 0, OCI_ATTR_TRANS);
}

bool SetStatementCache(Logon* l) {
  ub4 size = std::min(l->conn->config.oci.stmt_cache_size, kDbMaxStmtCacheSize);
  if (size == 0 ||
      SetAttr(l, l->h.svchp, OCI_HTYPE_SVCCTX, &size, sizeof size, OCI_ATTR_STMTCACHESIZE)) {
    return true;
  }
  VNH_LOG(kLogError, "DB_Connect: Couldn't set OCI statement cache  size to %ld).",
          static_cast<long>(size));
  return false;
}

// With failover on, OCI calls back into the driver while it re-establishes
// a lost session, with this record as the callback's context.
bool RegisterFailover(Logon* l) {
  DB_Conn* conn = l->conn;
  if (conn->config.failover_callback == nullptr) return true;
  OCIFocbkStruct callback{conn->config.failover_callback, conn};
  if (!SetAttr(l, l->h.srvhp, OCI_HTYPE_SERVER, &callback, 0, OCI_ATTR_FOCBK)) {
    VNH_LOG(kLogError, "DB_Connect: Could not register failover callback.");
    return false;
  }
  DB_FailoverLock lock(conn);
  conn->failover_state = kDbFailoverNone;
  return true;
}

bool ReadVersion(Logon* l) {
  char text[kVersionBufferSize] = {};
  DB_Conn* conn = l->conn;
  if (!CallOk(l,
              OCIServerVersion(l->h.svchp, l->conn->err.errhp, reinterpret_cast<OraText*>(text),
                               sizeof text, OCI_HTYPE_SVCCTX),
              "OCIServerVersion")) {
    return false;
  }
  text[sizeof text - 1] = '\0';
  db_ParseVersion(text, conn->version_text, sizeof conn->version_text, &conn->version_major,
                  &conn->version_minor);
  return true;
}

// Undoes a log-on that failed half-way.
void Unwind(Logon* l) {
  DB_Conn* conn = l->conn;
  if (l->session_begun) (void)OCISessionEnd(l->h.svchp, conn->err.errhp, l->h.authp, OCI_DEFAULT);
  if (l->attached) (void)OCIServerDetach(l->h.srvhp, conn->err.errhp, OCI_DEFAULT);
  FreeSessionHandles(&l->h);
  if (conn->pool != nullptr) {
    (void)db_PoolRelease(conn->pool, &conn->err);
    conn->pool = nullptr;
  }
}

// The log-on's steps in order. 0 or the code of the failure.
int LogOnSteps(Logon* l, bool want_stmt) {
  DB_Conn* conn = l->conn;
  if (conn->config.oci.pool_min >= 1) {
    if (int rc = AttachPool(l); rc != kDaeOk) return rc;
  }
  if (!AllocSessionHandles(l) || !Attach(l) || !BeginSession(l) || !SetStatementCache(l)) {
    return kDaeConnectionRejected;
  }
  if (!RegisterFailover(l) || !ReadVersion(l)) return kDaeConnectionRejected;
  if (want_stmt && !AllocHandle(conn->env, &l->h.stmthp, OCI_HTYPE_STMT)) {
    VNH_LOG(kLogError, "DB_Connect: Could not allocate OCI statement handle.");
    return kDaeGeneralError;
  }
  return kDaeOk;
}

// The errors of a failed log-on become the environment's diagnostics: the
// OCI errors drained on the way, or else the code itself.
void ReportLogonFailure(DB_Serv* serv, ORA_DiagList* failures, int code) {
  std::lock_guard lock(*serv->env_mutex);
  ORA_DiagList* diag = serv->env_diag;
  if (failures->head == nullptr) {
    DIAG_PushCode(diag, code);
    return;
  }
  if (diag->keep == 0) DIAG_Free(diag);
  DIAG_Move(diag, failures);
}

void ReadCountProcParms(DB_Conn* conn) {
  std::lock_guard lock(db_EnvironLock());
  const char* text = std::getenv("VNH_ORA_COUNT_PROC_PARMS");
  const int first = text != nullptr ? std::toupper(static_cast<unsigned char>(text[0])) : 0;
  const bool on = first == 'Y' || first == 'T';
  conn->count_proc_parms = on ? 1 : 0;
}

// A log-on that names no database reaches the one its SID names: the
// attach is handed it as the database string, which the client library
// resolves as it would resolve ORACLE_SID. The process's own ORACLE_SID,
// every other connect's default, is never changed. 0 or kDaeNoMemory.
int UseSidForNoDatabase(const char* sid, DB_Credentials* cred) {
  if (sid == nullptr || sid[0] == '\0' || cred->database[0] != '\0') return kDaeOk;
  char* copy = strdup(sid);
  if (copy == nullptr) return kDaeNoMemory;
  std::free(cred->database);
  cred->database = copy;
  return kDaeOk;
}

// ---- Statements -------------------------------------------------------------

// Prepares text on stmthp and executes it once. 0 or kDaeGeneralError.
int ExecOnce(DB_Conn* conn, OCIStmt* stmthp, const char* text, ub4 mode, const char* function) {
  DB_BreakableCall call(conn);  // it may wait for a lock
  ORA_DiagList* diag = conn->config.diag;
  sword status = OCIStmtPrepare(stmthp, conn->err.errhp, db_Text(text), db_TextLen(text),
                                OCI_NTV_SYNTAX, OCI_DEFAULT);
  if (!db_CallOk(status, &conn->err, diag, function, "OCIStmtPrepare")) {
    VNH_LOG(kLogDebug, "%s: Preparation of SQL failed.", function);
    return kDaeGeneralError;
  }
  status = OCIStmtExecute(conn->h.svchp, stmthp, conn->err.errhp, 1, 0, nullptr, nullptr, mode);
  if (!db_CallOk(status, &conn->err, diag, function, "OCIStmtExecute")) {
    VNH_LOG(kLogDebug, "%s: Execution of SQL failed.", function);
    return kDaeGeneralError;
  }
  return kDaeOk;
}

}  // namespace

int db_SplitLogin(const char* login, const char* password, const char* database,
                  DB_Credentials* out) {
  char* text = strdup(login != nullptr ? login : "");
  if (text == nullptr) return kDaeNoMemory;
  const char* effective_password = password != nullptr ? password : "";
  const char* effective_database = database != nullptr ? database : "";
  if (char* at = std::strchr(text, '@')) {
    *at = '\0';
    effective_database = at + 1;
  }
  if (char* slash = std::strchr(text, '/')) {
    *slash = '\0';
    effective_password = slash + 1;
  }
  int rc = kDaeOk;
  if (std::strlen(text) >= kDbUserSize || std::strlen(effective_password) >= kDbPasswordSize) {
    VNH_LOG(kLogError, "DB_Connect: user name or password too long.");
    rc = kDaeConnectionRejected;
  } else {
    std::strcpy(out->user, text);
    std::strcpy(out->password, effective_password);
    out->database = strdup(effective_database);
    if (out->database == nullptr) rc = kDaeNoMemory;
  }
  std::free(text);
  return rc;
}

void db_ParseVersion(const char* server_text, char* out_text, size_t out_size, uint16_t* out_major,
                     uint16_t* out_minor) {
  if (out_size > 0) out_text[0] = '\0';
  *out_major = 0;
  *out_minor = 0;
  char lower[kVersionBufferSize] = {};
  std::snprintf(lower, sizeof lower, "%s", server_text != nullptr ? server_text : "");
  for (char* c = lower; *c != '\0'; ++c)
    *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  const char* p = std::strstr(lower, "release ");
  if (p == nullptr) return;
  p += std::strlen("release ");
  unsigned n[kVersionNumbers] = {};
  for (int i = 0; i < kVersionNumbers; ++i) {
    n[i] = ReadVersionNumber(&p);
    if (*p != '.') break;
    ++p;
  }
  std::snprintf(out_text, out_size, "%02u.%02u.%02u%02u", n[0], n[1], n[2], n[3]);
  *out_major = static_cast<uint16_t>(std::min(n[0], 65535u));
  *out_minor = static_cast<uint16_t>(std::min(n[1], 65535u));
}

int DB_Conn_New(DB_Serv* serv, const DB_ConnConfig& config, DB_Conn** out_conn) {
  *out_conn = nullptr;
  auto* conn = new (std::nothrow) DB_Conn;
  if (conn == nullptr) return kDaeNoMemory;
  conn->serv = serv;
  conn->config = config;
  conn->err.unicode = config.unicode;
  if (OCIEnvCreate(&conn->env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0,
                   nullptr) != OCI_SUCCESS) {
    VNH_LOG(kLogError, "DB_Conn_New: Couldn't initialize OCI environment handle.");
    DB_Conn_Delete(conn);
    return kDaeGeneralError;
  }
  if (!AllocHandle(conn->env, &conn->err.errhp, OCI_HTYPE_ERROR) ||
      !AllocHandle(conn->env, &conn->break_errhp, OCI_HTYPE_ERROR)) {
    VNH_LOG(kLogError, "DB_Connect: Couldn't allocate OCI error handle.");
    DB_Conn_Delete(conn);
    return kDaeGeneralError;
  }
  conn->err.env = conn->env;
  *out_conn = conn;
  return kDaeOk;
}

void DB_Conn_Delete(DB_Conn* conn) {
  if (conn == nullptr) return;
  {
    std::lock_guard lock(conn->handles_mutex);
    if (conn->xa) {
      conn->h = DB_SessionHandles{};  // the switch's: xa_close frees them
    } else {
      FreeSessionHandles(&conn->h);  // freeing a session still begun ends it
    }
  }
  if (conn->pool != nullptr) (void)db_PoolRelease(conn->pool, &conn->err);
  FreeHandle(&conn->break_errhp, OCI_HTYPE_ERROR);
  FreeHandle(&conn->err.errhp, OCI_HTYPE_ERROR);
  if (conn->xa) conn->env = nullptr;  // the switch's as well
  FreeHandle(&conn->env, OCI_HTYPE_ENV);
  pthread_mutex_destroy(&conn->failover_mutex);
  std::free(conn->database);
  delete conn;
}

int DB_Connect(DB_Conn* conn, const char* login, const char* password, const char* sid,
               const char* database, bool want_stmt) {
  DB_Credentials cred;
  int rc = db_SplitLogin(login, password, database, &cred);
  if (rc == kDaeOk) rc = UseSidForNoDatabase(sid, &cred);
  Logon logon{conn, cred};
  if (rc == kDaeOk) rc = LogOnSteps(&logon, want_stmt);
  if (rc != kDaeOk) {
    Unwind(&logon);
    ReportLogonFailure(conn->serv, &logon.failures, rc);
    DIAG_Free(&logon.failures);
    std::free(cred.database);
    return rc;
  }
  {
    std::lock_guard lock(conn->handles_mutex);
    conn->h = logon.h;
  }
  std::free(conn->database);
  conn->database = cred.database;
  ReadCountProcParms(conn);
  return kDaeOk;
}

int DB_Disconnect(DB_Conn* conn) {
  DB_SessionHandles* h = &conn->h;
  if (h->svchp == nullptr) return kDaeOk;
  if (conn->xa) {  // not ours to end: the session stays the switch's
    std::lock_guard lock(conn->handles_mutex);
    *h = DB_SessionHandles{};
    return kDaeOk;
  }
  ORA_DiagList* diag = conn->config.diag;
  if (!db_CallOk(OCISessionEnd(h->svchp, conn->err.errhp, h->authp, OCI_DEFAULT), &conn->err, diag,
                 "DB_Disconnect", "OCISessionEnd") ||
      !db_CallOk(OCIServerDetach(h->srvhp, conn->err.errhp, OCI_DEFAULT), &conn->err, diag,
                 "DB_Disconnect", "OCIServerDetach")) {
    VNH_LOG(kLogError, "DB_Disconnect: Could not logoff.");
    return kDaeGeneralError;
  }
  std::lock_guard lock(conn->handles_mutex);
  FreeSessionHandles(h);
  return kDaeOk;
}

int DB_ConnXA_New(DB_Serv* serv, const DB_ConnConfig& config, const char* xa_name,
                  DB_Conn** out_conn) {
  *out_conn = nullptr;
  auto* conn = new (std::nothrow) DB_Conn;
  if (conn == nullptr) return kDaeNoMemory;
  conn->serv = serv;
  conn->config = config;
  conn->err.unicode = config.unicode;
  conn->xa = true;
  auto* name = reinterpret_cast<OraText*>(
      xa_name != nullptr && xa_name[0] != '\0' ? const_cast<char*>(xa_name) : nullptr);
  conn->env = xaoEnv(name);
  conn->h.svchp = xaoSvcCtx(name);
  if (conn->env == nullptr || conn->h.svchp == nullptr) {
    VNH_LOG(kLogError, "DB_ConnXA_New: No XA session for database %s.", xa_name);
    DB_Conn_Delete(conn);
    return kDaeGeneralError;
  }
  if (!AllocHandle(conn->env, &conn->err.errhp, OCI_HTYPE_ERROR) ||
      !AllocHandle(conn->env, &conn->break_errhp, OCI_HTYPE_ERROR)) {
    VNH_LOG(kLogError, "DB_ConnXA_New: Couldn't allocate OCI error handle.");
    DB_Conn_Delete(conn);
    return kDaeGeneralError;
  }
  conn->err.env = conn->env;
  // The server handle lets a query time-out switch the session to
  // non-blocking mode; without one a query simply runs blocking.
  (void)OCIAttrGet(conn->h.svchp, OCI_HTYPE_SVCCTX, &conn->h.srvhp, nullptr, OCI_ATTR_SERVER,
                   conn->err.errhp);
  OCISession* authp = nullptr;
  if (OCIAttrGet(conn->h.svchp, OCI_HTYPE_SVCCTX, &authp, nullptr, OCI_ATTR_SESSION,
                 conn->err.errhp) != OCI_SUCCESS ||
      authp == nullptr || !NameTheClient(authp, conn->err.errhp)) {
    VNH_LOG(kLogDebug, "DB_ConnXA_New: the XA session was not named for its client.");
  }
  *out_conn = conn;
  return kDaeOk;
}

bool db_OnXaSession(const DB_Conn* conn, const char* xa_name) {
  if (conn == nullptr || !conn->xa) return false;
  auto* text = reinterpret_cast<OraText*>(const_cast<char*>(xa_name));
  return xaoSvcCtx(text) == conn->h.svchp;
}

int DB_Conn_ExecSQL(DB_Conn* conn, const char* text) {
  if (conn->h.stmthp == nullptr) return kDaeGeneralError;
  return ExecOnce(conn, conn->h.stmthp, text, OCI_COMMIT_ON_SUCCESS, "DB_Conn_ExecSQL");
}

int DB_Conn_Exec(DB_Conn* conn, const char* text) {
  OCIStmt* stmthp = nullptr;
  if (conn->h.svchp == nullptr || !AllocHandle(conn->env, &stmthp, OCI_HTYPE_STMT)) {
    return kDaeGeneralError;
  }
  const int rc = ExecOnce(conn, stmthp, text, OCI_DEFAULT, "DB_Conn_Exec");
  FreeHandle(&stmthp, OCI_HTYPE_STMT);
  return rc;
}

int DB_TransCtl(DB_Conn* conn, uint32_t operation) {
  DB_BreakableCall breakable(conn);  // a commit may wait for a lock
  OCISvcCtx* svchp = conn->h.svchp;
  OCIError* errhp = conn->err.errhp;
  sword status = OCI_SUCCESS;
  const char* call = nullptr;
  switch (operation) {
    case kDbTransBegin:
      if ((conn->flags & kDbSerializableBegun) != 0) return kDaeOk;
      status = OCITransStart(svchp, errhp, 0, OCI_TRANS_SERIALIZABLE);
      call = "OCITransStart";
      break;
    case kDbTransCommit:
      status = OCITransCommit(svchp, errhp, OCI_DEFAULT);
      call = "OCITransCommit";
      break;
    case kDbTransRollback:
      status = OCITransRollback(svchp, errhp, OCI_DEFAULT);
      call = "OCITransRollback";
      break;
    default:
      return kDaeOk;
  }
  if (!db_CallOk(status, &conn->err, conn->config.diag, "DB_TransCtl", call)) {
    return kDaeGeneralError;
  }
  if (operation == kDbTransBegin) {
    conn->flags |= kDbSerializableBegun;
  } else {
    conn->flags &= static_cast<uint16_t>(~kDbSerializableBegun);
  }
  return kDaeOk;
}

DB_BreakableCall::DB_BreakableCall(DB_Conn* conn) : conn_(conn) {
  std::lock_guard lock(conn->handles_mutex);
  ++conn->breakable_calls;
}

DB_BreakableCall::~DB_BreakableCall() {
  std::lock_guard lock(conn_->handles_mutex);
  if (--conn_->breakable_calls > 0 || !conn_->break_sent) return;
  conn_->break_sent = false;
  // The break the call did not take (it ended first) goes with it.
  const sword status = OCIReset(conn_->h.svchp, conn_->err.errhp);
  if (status != OCI_SUCCESS) VNH_LOG(kLogDebug, "OCIReset returned: %d", status);
}

sword db_BreakCall(DB_Conn* conn) {
  // Held across OCIBreak: the call cannot close, and reset, in between.
  std::lock_guard lock(conn->handles_mutex);
  if (conn->breakable_calls == 0 || conn->h.svchp == nullptr) return OCI_SUCCESS;
  conn->break_sent = true;
  return OCIBreak(conn->h.svchp, conn->break_errhp);
}

int DB_Conn_Break(DB_Conn* conn) {
  if (db_BreakCall(conn) != OCI_SUCCESS) {
    VNH_LOG(kLogError, "DB_Conn_Break: OCIBreak() failed");
    return kDaeGeneralError;
  }
  return kDaeOk;
}

}  // namespace vnh
