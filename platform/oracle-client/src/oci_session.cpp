// OCI entry points for servers, sessions, connection pools, transactions,
// breaks and the server version.
//
// Groups, in order: pools, session helpers, entry points.
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "config.h"
#include "database.h"
#include "failover.h"
#include "records.h"
#include "statement.h"

using namespace vnh::ocisqlite;

namespace {

constexpr sb4 kMaxNameLength = 4096;  // longest database string or pool name taken
// Used as a connection's statement cache size when the session begins with OCI_STMT_CACHE and the
// service context's stmt_cache_size is zero.
constexpr ub4 kDefaultStmtCacheSize = 20;

// Copies exactly len bytes, so no terminator is looked for and an embedded NUL is kept; a null
// pointer or a length of zero or less gives an empty string, e.g. (p, -1) gives "".
std::string text_arg(const OraText* p, sb4 len) {
  if (!p || len <= 0) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
}

// ---- Pools ------------------------------------------------------------------

// Pools by name; process-wide and never destroyed.
struct PoolRegistry {
  // Guards by_name and next_id; find_pool, CPoolHandle::close and OCIConnectionPoolCreate all take
  // it.
  std::mutex mutex;
  // Keyed by the generated pool name; entries are shared, so server and session handles that hold
  // a pool keep it alive after it is erased here.
  std::map<std::string, std::shared_ptr<Pool>> by_name;
  // Numbers the generated names; it is read and incremented under mutex, so two creations never
  // get the same name.
  unsigned next_id = 1;
};

PoolRegistry& pools() {
  // Built once by C++ static initialisation and never deleted, so no destructor for it runs at
  // exit.
  static auto* registry = new PoolRegistry();
  return *registry;
}

// The copy of the shared pointer is taken under the registry lock; null when no pool has that
// name, as after OCIConnectionPoolDestroy.
std::shared_ptr<Pool> find_pool(const std::string& name) {
  std::lock_guard lock(pools().mutex);
  auto it = pools().by_name.find(name);
  return it == pools().by_name.end() ? nullptr : it->second;
}

// Takes a session slot of `pool`: waits, or fails at once with NOWAIT.
int acquire_slot(Pool* pool) {
  // pool->mutex guards busy; the condition wait releases it while sleeping.
  std::unique_lock lock(pool->mutex);
  if (pool->busy >= pool->max) {
    if (pool->nowait) return kOraPoolExhausted;
    ++wait_counts().pool_slot_waiting;
    // The predicate is checked again after every wakeup, so a spurious wakeup or a slot taken
    // first by another waiter just waits again.
    pool->slot_freed.wait(lock, [&] { return pool->busy < pool->max; });
    --wait_counts().pool_slot_waiting;
  }
  ++pool->busy;
  return 0;
}

void release_slot(Pool* pool) {
  {
    std::lock_guard lock(pool->mutex);
    // busy never drops below zero, even if a slot is released more often than it was taken.
    if (pool->busy > 0) --pool->busy;
  }
  // Notified after the lock is dropped, and only one waiter, since one slot came free.
  pool->slot_freed.notify_one();
}

// ---- Session helpers --------------------------------------------------------

std::string os_user() {
  // Looks up the real user id; an empty name when there is no passwd entry.
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_name ? pw->pw_name : "";
}

// The service context's server attribute, looked up as a server handle; callers treat null as not
// attached.
ServerHandle* server_of(const SvcCtxHandle* svc) {
  return find_as<ServerHandle>(svc->server, OCI_HTYPE_SERVER);
}

// The pool slot is taken only after check_logon succeeds and is given back if open_connection
// fails, so a failed logon holds no slot. The handles are linked only once everything succeeded;
// on any failure ses keeps no connection and OCISessionBegin may be called again.
int begin_session(SvcCtxHandle* svc, ServerHandle* srv, SessionHandle* ses, ub4 credt, ub4 mode) {
  if (int rc = injected_error("OCISessionBegin", srv->db_string, srv->db_path)) return rc;
  bool external = credt == OCI_CRED_EXT;
  std::string user = ses->username;
  // External credentials with no username log on as the operating-system user.
  if (external && user.empty()) user = os_user();
  std::string canonical;
  // check_logon gives the canonical user name that open_connection is given.
  if (int rc =
          check_logon(srv->db_path, user, ses->password, external, srv->may_create, &canonical)) {
    return rc;
  }
  if (srv->pool) {
    if (int rc = acquire_slot(srv->pool.get())) return rc;
  }
  std::shared_ptr<Connection> conn;
  if (int rc = open_connection(srv->db_path, srv->db_string, canonical, &conn)) {
    if (srv->pool) release_slot(srv->pool.get());
    return rc;
  }
  // With the mode and a stmt_cache_size of 0 the cache holds 20; without the mode cache_size is
  // left as open_connection set it.
  if (mode & OCI_STMT_CACHE) {
    conn->cache_size = svc->stmt_cache_size ? svc->stmt_cache_size : kDefaultStmtCacheSize;
  }
  conn->session = ses;
  conn->client_identifier = ses->client_identifier;
  {
    // Published under connection_mutex because connection_of and end_session read or take it from
    // other threads.
    std::lock_guard lock(ses->connection_mutex);
    ses->connection = std::move(conn);
  }
  // Back links used by end_session to release the slot and clear srv->session.
  ses->pool = srv->pool;
  ses->server = srv;
  ses->svcctx = svc;
  srv->session = ses;
  svc->session = ses;
  return 0;
}

}  // namespace

namespace vnh::ocisqlite {

// Takes the session from a service context or a server handle and copies its connection pointer
// under connection_mutex, so the connection stays alive for the caller's call even if the session
// ends meanwhile. Null, with kOraNotLoggedOn set on err, when there is no session or it has no
// connection.
std::shared_ptr<Connection> connection_of(const Handle* h, ErrorHandle* err) {
  Handle* session = nullptr;
  if (auto* svc = find_as<SvcCtxHandle>(h, OCI_HTYPE_SVCCTX)) {
    session = svc->session;
  } else if (auto* srv = find_as<ServerHandle>(h, OCI_HTYPE_SERVER)) {
    session = srv->session;
  }
  std::shared_ptr<Connection> conn;
  if (auto* ses = find_as<SessionHandle>(session, OCI_HTYPE_SESSION)) {
    std::lock_guard lock(ses->connection_mutex);
    conn = ses->connection;
  }
  if (!conn) (void)set_error(err, kOraNotLoggedOn);  // (void): the null result tells it
  return conn;
}

// The connection is moved out under the lock, so a second call, as OCISessionEnd followed by
// closing the handle, finds null and returns at once; the pool slot is thus released only once.
// srv->session is cleared only if it still names this session.
void end_session(SessionHandle* ses) {
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(ses->connection_mutex);
    conn = std::move(ses->connection);
  }
  if (!conn) return;
  close_connection(conn.get());
  if (ses->pool) release_slot(ses->pool.get());
  ses->pool.reset();
  if (auto* srv = find_as<ServerHandle>(ses->server, OCI_HTYPE_SERVER)) {
    if (srv->session == ses) srv->session = nullptr;
  }
}

// Installs next and hands back the previous connection for the caller to dispose of; next->session
// is set before the swap, so a reader never sees the new connection without its session link.
std::shared_ptr<Connection> replace_connection(SessionHandle* ses,
                                               std::shared_ptr<Connection> next) {
  next->session = ses;
  std::lock_guard lock(ses->connection_mutex);
  std::swap(ses->connection, next);
  return next;
}

// Closing a session handle ends its session: the connection is closed and any pool slot released.
void SessionHandle::close() {
  end_session(this);
}

SessionHandle::~SessionHandle() = default;

// Removes only the name from the registry; the Pool object lives on while any server or session
// handle still holds it.
void CPoolHandle::close() {
  if (!pool) return;
  std::lock_guard lock(pools().mutex);
  pools().by_name.erase(pool->name);
}

}  // namespace vnh::ocisqlite

extern "C" {

// With OCI_CPOOL the dblink is a pool name and the pool's database string replaces it. Resolving,
// the injected stall, the injected error and check_database each run only if the step before
// succeeded. Fields are stored only on success, so a failed attach leaves the handle unattached.
sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len,
                      ub4 mode) {
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* srv = find_as<ServerHandle>(srvhp, OCI_HTYPE_SERVER);
  if (!srv) return OCI_INVALID_HANDLE;
  // A non-empty db_path is what marks a server as attached here, in OCISessionBegin and in
  // OCIServerVersion.
  if (!srv->db_path.empty()) return set_error(err, kOraAlreadyAttached);
  if (dblink_len > kMaxNameLength) return set_error(err, kOraBadServiceName);
  std::string name = text_arg(dblink, dblink_len);
  std::shared_ptr<Pool> pool;
  if (mode & OCI_CPOOL) {
    pool = find_pool(name);
    if (!pool) return set_error(err, kOraPoolMissing, name);
    name = pool->db_string;
  }
  std::string path;
  bool may_create = false;
  int rc = resolve_database(name, PathRule::kAllowedDirectories, &path, &may_create);
  if (!rc) injected_stall("OCIServerAttach", name, path);
  if (!rc) rc = injected_error("OCIServerAttach", name, path);
  if (!rc) rc = check_database(path, may_create);
  if (rc) return set_error(err, rc);
  srv->db_string = name;
  srv->db_path = path;
  srv->may_create = may_create;
  srv->pool = std::move(pool);
  return OCI_SUCCESS;
}

// Ends any session first; errhp and mode are ignored, and a valid server handle always gives
// OCI_SUCCESS, even when it was not attached.
sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 mode) {
  (void)errhp, (void)mode;
  auto* srv = find_as<ServerHandle>(srvhp, OCI_HTYPE_SERVER);
  if (!srv) return OCI_INVALID_HANDLE;
  if (auto* ses = find_as<SessionHandle>(srv->session, OCI_HTYPE_SESSION)) end_session(ses);
  srv->db_path.clear();
  srv->db_string.clear();
  srv->may_create = false;
  srv->pool.reset();
  return OCI_SUCCESS;
}

// Checks run in order: handles, attachment, an existing connection on the session, then the
// credential type, of which only RDBMS and external are taken.
sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode) {
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* svc = find_as<SvcCtxHandle>(svchp, OCI_HTYPE_SVCCTX);
  auto* ses = find_as<SessionHandle>(usrhp, OCI_HTYPE_SESSION);
  if (!svc || !ses) return OCI_INVALID_HANDLE;
  ServerHandle* srv = server_of(svc);
  if (!srv || srv->db_path.empty()) return set_error(err, kOraNotAttached);
  if (ses->connection) return set_error(err, kOraUserAuthenticated);
  if (credt != OCI_CRED_RDBMS && credt != OCI_CRED_EXT) return set_error(err, kOraUnimplemented);
  if (int rc = begin_session(svc, srv, ses, credt, mode)) return set_error(err, rc);
  return OCI_SUCCESS;
}

sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode) {
  (void)mode;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* svc = find_as<SvcCtxHandle>(svchp, OCI_HTYPE_SVCCTX);
  if (!svc) return OCI_INVALID_HANDLE;
  // A null usrhp means the service context's current session.
  auto* ses = find_as<SessionHandle>(usrhp ? static_cast<const void*>(usrhp) : svc->session,
                                     OCI_HTYPE_SESSION);
  // A given usrhp that is no session is an invalid handle; an omitted one with no current session
  // is not logged on.
  if (!ses) return usrhp ? OCI_INVALID_HANDLE : set_error(err, kOraNotLoggedOn);
  if (!ses->connection) return set_error(err, kOraNotLoggedOn);
  end_session(ses);
  return OCI_SUCCESS;
}

// hndltype must be a service context or a server, and find_handle must find hndlp as that type.
// When a session exists a round trip is made first, and reach_server may replace conn; with no
// session the text is written with no round trip.
sword OCIServerVersion(void* hndlp, OCIError* errhp, OraText* bufp, ub4 bufsz, ub1 hndltype) {
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  Handle* h = find_handle(hndlp, {hndltype});
  if (!h || (hndltype != OCI_HTYPE_SVCCTX && hndltype != OCI_HTYPE_SERVER))
    return OCI_INVALID_HANDLE;
  ServerHandle* srv = hndltype == OCI_HTYPE_SERVER ? static_cast<ServerHandle*>(h)
                                                   : server_of(static_cast<SvcCtxHandle*>(h));
  if (!srv || srv->db_path.empty()) return set_error(err, kOraNotConnected);
  if (int rc = injected_error("OCIServerVersion", srv->db_string, srv->db_path)) {
    return set_error(err, rc);
  }
  if (std::shared_ptr<Connection> conn = connection_of(srv, nullptr)) {
    if (sword rc = reach_server(&conn, err, RoundTrip::Other)) return rc;
  }
  // A null buffer or a size of zero succeeds with nothing written; otherwise snprintf truncates to
  // bufsz and always terminates.
  if (!bufp || bufsz == 0) return OCI_SUCCESS;
  std::snprintf(reinterpret_cast<char*>(bufp), bufsz,
                "Embedded SQL database on SQLite %s - Release 11.2.0.1.0 - Production",
                sqlite3_libversion());
  return OCI_SUCCESS;
}

// Pool username, password and mode are ignored. connMax of 0, or connMin above connMax (say 5 and
// 2), gives kOraPoolExhausted. min and incr are stored; acquire_slot uses only max.
sword OCIConnectionPoolCreate(OCIEnv* envhp, OCIError* errhp, OCICPool* poolhp, OraText** poolName,
                              sb4* poolNameLen, const OraText* dblink, sb4 dblinkLen, ub4 connMin,
                              ub4 connMax, ub4 connIncr, const OraText* poolUsername,
                              sb4 poolUserLen, const OraText* poolPassword, sb4 poolPassLen,
                              ub4 mode) {
  (void)poolUsername, (void)poolUserLen, (void)poolPassword, (void)poolPassLen, (void)mode;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* cp = find_as<CPoolHandle>(poolhp, OCI_HTYPE_CPOOL);
  if (!find_handle(envhp, {OCI_HTYPE_ENV}) || !cp || !poolName || !poolNameLen) {
    return OCI_INVALID_HANDLE;
  }
  if (cp->pool) return set_error(err, kOraAlreadyAttached);
  if (dblinkLen > kMaxNameLength) return set_error(err, kOraBadServiceName);
  if (connMax == 0 || connMin > connMax) return set_error(err, kOraPoolExhausted);
  std::string db = text_arg(dblink, dblinkLen);
  std::string path;
  bool may_create = false;
  int rc = resolve_database(db, PathRule::kAllowedDirectories, &path, &may_create);
  if (!rc) injected_stall("OCIConnectionPoolCreate", db, path);  // a server slow to answer
  if (!rc) rc = injected_error("OCIConnectionPoolCreate", db, path);
  if (!rc) rc = check_database(path, may_create);
  if (rc) return set_error(err, rc);
  auto pool = std::make_shared<Pool>();
  pool->db_string = db;
  pool->min = connMin;
  pool->max = connMax;
  pool->incr = connIncr;
  // Taken from the handle at creation; setting cp->nowait later does not change this pool.
  pool->nowait = cp->nowait;
  {
    std::lock_guard lock(pools().mutex);
    // Names run OCISQLITE_POOL_1, OCISQLITE_POOL_2 and so on; the counter is never reused after a
    // destroy.
    pool->name = "OCISQLITE_POOL_" + std::to_string(pools().next_id++);
    pools().by_name[pool->name] = pool;
  }
  // cp->pool keeps the Pool object, and with it the name string returned below, alive until
  // OCIConnectionPoolDestroy.
  cp->pool = pool;
  *poolName = reinterpret_cast<OraText*>(pool->name.data());
  *poolNameLen = static_cast<sb4>(pool->name.size());
  return OCI_SUCCESS;
}

// After this, attaching by the pool name fails with kOraPoolMissing; a second destroy on the same
// handle does too.
sword OCIConnectionPoolDestroy(OCICPool* poolhp, OCIError* errhp, ub4 mode) {
  (void)mode;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* cp = find_as<CPoolHandle>(poolhp, OCI_HTYPE_CPOOL);
  if (!cp) return OCI_INVALID_HANDLE;
  if (!cp->pool) return set_error(err, kOraPoolMissing);
  cp->close();  // sessions still holding slots keep the pool record alive
  cp->pool.reset();
  return OCI_SUCCESS;
}

// Only counts a break on the connection; calls that hold a CallScope then see scope.broken() and
// fail with kOraCancelled. With no session it succeeds and does nothing.
sword OCIBreak(void* hndlp, OCIError* errhp) {
  (void)errhp;
  if (!find_handle(hndlp, {OCI_HTYPE_SVCCTX, OCI_HTYPE_SERVER})) return OCI_INVALID_HANDLE;
  if (std::shared_ptr<Connection> conn = connection_of(static_cast<Handle*>(hndlp), nullptr)) {
    conn->break_generation.fetch_add(1);
  }
  return OCI_SUCCESS;
}

// Drops any non-blocking execution and then every break still pending, in that order.
sword OCIReset(void* hndlp, OCIError* errhp) {
  (void)errhp;
  if (!find_handle(hndlp, {OCI_HTYPE_SVCCTX, OCI_HTYPE_SERVER})) return OCI_INVALID_HANDLE;
  if (std::shared_ptr<Connection> conn = connection_of(static_cast<Handle*>(hndlp), nullptr)) {
    reset_async(conn.get());
    take_breaks(conn.get());  // a break no call has met yet goes too
  }
  return OCI_SUCCESS;
}

// The timeout is ignored; only OCI_TRANS_SERIALIZABLE does any work, under the session's
// CallScope.
sword OCITransStart(OCISvcCtx* svchp, OCIError* errhp, uword timeout, ub4 flags) {
  (void)timeout;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  if (!find_handle(svchp, {OCI_HTYPE_SVCCTX})) return OCI_INVALID_HANDLE;
  std::shared_ptr<Connection> conn = connection_of(reinterpret_cast<Handle*>(svchp), err);
  if (!conn) return OCI_ERROR;
  // A read-committed transaction begins with its first change, as always.
  if (!(flags & OCI_TRANS_SERIALIZABLE)) return OCI_SUCCESS;
  CallScope scope(conn.get());
  if (scope.broken()) return set_error(err, kOraCancelled);
  if (conn->closed) return set_error(err, kOraNotLoggedOn);
  ErrorRecord e;
  return begin_serializable(conn.get(), &e) ? OCI_SUCCESS : set_record(err, e);
}

// Order: injected error, the round trip (which may replace conn), CallScope, the closed check,
// then refusal inside a global transaction.
sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags) {
  (void)flags;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  if (!find_handle(svchp, {OCI_HTYPE_SVCCTX})) return OCI_INVALID_HANDLE;
  std::shared_ptr<Connection> conn = connection_of(reinterpret_cast<Handle*>(svchp), err);
  if (!conn) return OCI_ERROR;
  if (int rc = injected_error("OCITransCommit", conn->db_string, conn->db_path)) {
    return set_error(err, rc);
  }
  if (sword rc = reach_server(&conn, err, RoundTrip::Commit)) return rc;
  CallScope scope(conn.get());
  if (scope.broken()) return set_error(err, kOraCancelled);
  if (conn->closed) return set_error(err, kOraNotLoggedOn);
  if (conn->global_transaction) return set_error(err, kOraCommitInGlobal);
  ErrorRecord e;
  return commit_transaction(conn.get(), &e) ? OCI_SUCCESS : set_record(err, e);
}

// Same order as OCITransCommit; a rollback inside a global transaction is refused with the same
// kOraCommitInGlobal.
sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags) {
  (void)flags;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  if (!find_handle(svchp, {OCI_HTYPE_SVCCTX})) return OCI_INVALID_HANDLE;
  std::shared_ptr<Connection> conn = connection_of(reinterpret_cast<Handle*>(svchp), err);
  if (!conn) return OCI_ERROR;
  if (int rc = injected_error("OCITransRollback", conn->db_string, conn->db_path)) {
    return set_error(err, rc);
  }
  if (sword rc = reach_server(&conn, err, RoundTrip::Rollback)) return rc;
  CallScope scope(conn.get());
  if (scope.broken()) return set_error(err, kOraCancelled);
  if (conn->closed) return set_error(err, kOraNotLoggedOn);
  if (conn->global_transaction) return set_error(err, kOraCommitInGlobal);
  ErrorRecord e;
  return rollback_transaction(conn.get(), &e) ? OCI_SUCCESS : set_record(err, e);
}

}  // extern "C"
