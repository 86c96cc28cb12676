// XA resource managers and transaction branches; see xa_state.h.
//
// Groups, in order: the registry, open strings, the expirer thread,
// resource managers, branches (and their expiry).
#include "xa_state.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <new>
#include <thread>

#include "config.h"
#include "records.h"
#include "sqltext.h"

namespace vnh::ocisqlite {
namespace {

// ---- The registry ---------------------------------------------------------------

struct XaRegistry {
  // std::list keeps each element at one address while others are added or removed, so the XaRm*
  // and XaBranch* handed out (find_rm, new_branch, rm->active, b->associated) stay valid until
  // their own element is removed.
  std::list<XaRm> rms;
  std::list<XaBranch> branches;  // oldest first
};

// Process-wide and never destroyed: prepared branches live with the process.
XaRegistry& registry() {
  // Never deleted, so no destructor at exit can run under the detached expirer thread, which may
  // still be using it.
  static auto* r = new XaRegistry();
  return *r;
}

// The expirer: one thread while branches may expire, woken when a branch
// becomes idle or goes. `running` is guarded by xa_mutex.
struct Expirer {
  // Waited on with xa_mutex; notified when an idle branch appears or one is discarded, so the wait
  // can be shortened or ended.
  std::condition_variable wake;
  bool running = false;
};

// Process-wide and never destroyed, like the branches it watches.
Expirer& expirer() {
  static auto* e = new Expirer();
  return *e;
}

// The gtrid length is in the key so that splits of the same bytes differ: gtrid "ab" with bqual
// "c" and gtrid "a" with bqual "bc" share data "abc" but give ":2:abc" and ":1:abc".
std::string branch_key(const std::string& db_path, const XID& xid) {
  const auto length = static_cast<std::size_t>(xid.gtrid_length + xid.bqual_length);
  return db_path + '\0' + std::to_string(xid.formatID) + ':' + std::to_string(xid.gtrid_length) +
         ':' + std::string(xid.data, length);
}

// ---- Open strings ------------------------------------------------------------------

bool same_text(std::string_view a, std::string_view b) {
  // Case-insensitive: both sides uppercased, so "acc", "Acc" and "ACC" all match "ACC".
  return upper(a) == upper(b);
}

// "SesTm=n": seconds, at most nine digits.
bool read_seconds(std::string_view value, std::uint32_t* out) {
  // At most nine digits keeps the value below 10^9, within a uint32_t, so the loop cannot
  // overflow: "30" gives 3, then 30; "", "1e3" and ten digits are refused.
  constexpr std::size_t kMaxDigits = 9;
  if (value.empty() || value.size() > kMaxDigits) return false;
  std::uint32_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    seconds = seconds * 10 + static_cast<std::uint32_t>(c - '0');
  }
  *out = seconds;
  return true;
}

// "Acc=P/user/password"
bool read_access(std::string_view value, XaOpenString* out) {
  // Only the first slash after "P/" splits: "P/scott/a/b" gives user "scott", password "a/b". The
  // user must not be empty; the password may be.
  if (value.size() < 2 || (value[0] != 'P' && value[0] != 'p') || value[1] != '/') return false;
  value.remove_prefix(2);
  std::size_t slash = value.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  out->user = std::string(value.substr(0, slash));
  out->password = std::string(value.substr(slash + 1));
  return true;
}

// ---- Expiry ---------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Whether the branch counts its idle time: not prepared, associated with no
// session, and started under a session time-out.
bool may_expire(const XaBranch& b) {
  // A session time-out of 0 means the branch never expires; an associated or Active branch is in
  // use and a prepared one waits for commit or rollback.
  return b.session_seconds > 0 && !b.associated && b.state != BranchState::Prepared &&
         b.state != BranchState::Active;
}

Clock::time_point deadline_of(const XaBranch& b) {
  return b.idle_since + std::chrono::seconds(b.session_seconds);
}

// Expires branches until none is left that may expire; then the thread ends.
void expire_until_none_left() {
  // The lock is held while expiring; wait_until releases it while sleeping, and a spurious or
  // early wake only reruns the scan and recomputes the next deadline.
  std::unique_lock lock(xa_mutex());
  while (std::optional<Clock::time_point> next = expire_idle_branches(Clock::now())) {
    expirer().wake.wait_until(lock, *next);
  }
  // Cleared under xa_mutex, so a watch_idle_branches that finds it false afterwards starts a fresh
  // thread rather than notifying one that is ending.
  expirer().running = false;
}

// A branch became idle: the expirer runs, or sees the new deadline. Caller
// holds xa_mutex.
void watch_idle_branches() {
  Expirer& e = expirer();
  // A running expirer is only woken, to take the new branch's deadline into account, which may be
  // earlier than the one it waits for.
  if (e.running) {
    e.wake.notify_one();
    return;
  }
  // Set before the thread starts and under xa_mutex, so two dissociations cannot start two
  // expirers. The thread is detached, never joined.
  e.running = true;
  std::thread(expire_until_none_left).detach();
}

// ---- Resource managers ---------------------------------------------------------------

bool owned_by_this_thread(const XaRm& rm) {
  // Without Threads=true an RM belongs to the process and any thread may use it.
  return !rm.threads || rm.thread == std::this_thread::get_id();
}

// Logs the RM's session on; 0 or an Oracle error number.
int log_on(XaRm* rm, const XaOpenString& open) {
  // Only a failed environment gives kOraInternal; every later failure (attach, session, finding
  // the connection or server) frees the environment, nulls env so close_rm frees nothing twice,
  // and gives kOraLogonDenied.
  if (OCIEnvCreate(&rm->env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0,
                   nullptr) != OCI_SUCCESS) {
    return kOraInternal;
  }
  OCIHandleAlloc(rm->env, reinterpret_cast<void**>(&rm->err), OCI_HTYPE_ERROR, 0, nullptr);
  OCIHandleAlloc(rm->env, reinterpret_cast<void**>(&rm->srv), OCI_HTYPE_SERVER, 0, nullptr);
  OCIHandleAlloc(rm->env, reinterpret_cast<void**>(&rm->svc), OCI_HTYPE_SVCCTX, 0, nullptr);
  OCIHandleAlloc(rm->env, reinterpret_cast<void**>(&rm->ses), OCI_HTYPE_SESSION, 0, nullptr);
  sword rc = OCIServerAttach(rm->srv, rm->err, reinterpret_cast<const OraText*>(open.sqlnet.data()),
                             static_cast<sb4>(open.sqlnet.size()), OCI_DEFAULT);
  // Credentials are set and the session begun only when the attach succeeded; rc carries the first
  // failure on.
  if (rc == OCI_SUCCESS) {
    OCIAttrSet(rm->svc, OCI_HTYPE_SVCCTX, rm->srv, 0, OCI_ATTR_SERVER, rm->err);
    OCIAttrSet(rm->ses, OCI_HTYPE_SESSION, const_cast<char*>(open.user.data()),
               static_cast<ub4>(open.user.size()), OCI_ATTR_USERNAME, rm->err);
    OCIAttrSet(rm->ses, OCI_HTYPE_SESSION, const_cast<char*>(open.password.data()),
               static_cast<ub4>(open.password.size()), OCI_ATTR_PASSWORD, rm->err);
    rc = OCISessionBegin(rm->svc, rm->err, rm->ses, OCI_CRED_RDBMS, OCI_DEFAULT);
  }
  if (rc == OCI_SUCCESS) {
    OCIAttrSet(rm->svc, OCI_HTYPE_SVCCTX, rm->ses, 0, OCI_ATTR_SESSION, rm->err);
    // The session's connection becomes the RM's own, given back to the session by dissociate.
    rm->own = connection_of(reinterpret_cast<Handle*>(rm->svc), nullptr);
  }
  auto* srv = find_as<ServerHandle>(rm->srv, OCI_HTYPE_SERVER);
  if (rc != OCI_SUCCESS || !rm->own || !srv) {
    OCIHandleFree(rm->env, OCI_HTYPE_ENV);
    rm->env = nullptr;
    return kOraLogonDenied;
  }
  rm->db_path = srv->db_path;
  return 0;
}

}  // namespace

std::mutex& xa_mutex() {
  static auto* m = new std::mutex();
  return *m;
}

// Fields split on '+'. The first must be ORACLE_XA; empty fields ("++", a trailing '+') are
// skipped; only the first '=' splits key from value; a repeated key keeps its last value; unknown
// keys are ignored. "ORACLE_XA+Acc=P/u/p+SesTm=60" succeeds; an empty text fails on its first
// field.
bool parse_open_string(std::string_view text, XaOpenString* out) {
  *out = XaOpenString{};
  bool access = false, session_time = false;
  std::size_t start = 0;
  // start <= size lets a text ending in '+' yield one last empty item; start then passes size and
  // the loop ends.
  for (int field = 0; start <= text.size(); ++field) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    std::string_view item = text.substr(start, plus - start);
    start = plus + 1;
    if (field == 0) {
      if (!same_text(item, "ORACLE_XA")) return false;
      continue;
    }
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
    if (same_text(key, "ACC")) {
      if (!read_access(value, out)) return false;
      access = true;
    } else if (same_text(key, "SESTM")) {
      if (!read_seconds(value, &out->session_seconds)) return false;
      session_time = true;
    } else if (same_text(key, "DB")) {
      out->db_name = std::string(value);
    } else if (same_text(key, "SQLNET")) {
      out->sqlnet = std::string(value);
    } else if (same_text(key, "THREADS")) {
      out->threads = same_text(value, "TRUE");
    }  // other fields (LogDir, DbgFl, ...) change nothing here
  }
  return access && session_time;
}

XaRm* find_rm(int rmid) {
  for (XaRm& rm : registry().rms) {
    if (rm.rmid == rmid && owned_by_this_thread(rm)) return &rm;
  }
  return nullptr;
}

// An empty name matches every RM but returns only this thread's; a given name prefers this
// thread's RM, else the first of another thread.
XaRm* find_rm_named(const char* name) {
  const std::string_view wanted = name ? name : "";
  XaRm* elsewhere = nullptr;  // a named RM of another thread
  for (XaRm& rm : registry().rms) {
    if (!wanted.empty() && rm.db_name != wanted) continue;
    if (owned_by_this_thread(rm)) return &rm;
    if (!wanted.empty() && !elsewhere) elsewhere = &rm;
  }
  return elsewhere;
}

// Built locally and registered only after log_on succeeds, so a failed open leaves no RM behind.
int open_rm(const XaOpenString& open, int rmid) {
  XaRm rm;
  rm.rmid = rmid;
  rm.threads = open.threads;
  rm.session_seconds = open.session_seconds;
  rm.thread = std::this_thread::get_id();
  rm.db_name = open.db_name;
  if (log_on(&rm, open)) return XAER_RMERR;
  registry().rms.push_back(std::move(rm));
  return XA_OK;
}

void close_rm(XaRm* rm) {
  if (rm->env) OCIHandleFree(rm->env, OCI_HTYPE_ENV);  // ends the session: refused when gone
  // Removed by address: the element whose address is rm; rm is invalid afterwards.
  registry().rms.remove_if([rm](const XaRm& r) { return &r == rm; });
}

// ---- Branches ---------------------------------------------------------------------------

bool valid_xid(const XID* xid) {
  // formatID -1 marks the null XID; a gtrid needs at least one byte, a bqual may have none.
  return xid && xid->formatID != -1 && xid->gtrid_length >= 1 &&
         xid->gtrid_length <= MAXGTRIDSIZE && xid->bqual_length >= 0 &&
         xid->bqual_length <= MAXBQUALSIZE;
}

XaBranch* find_branch(const std::string& db_path, const XID& xid) {
  const std::string key = branch_key(db_path, xid);
  for (XaBranch& b : registry().branches) {
    if (b.key == key) return &b;
  }
  return nullptr;
}

// The connection is opened with the RM's own path, database string and user. The pointer returned
// is into the list, stable until discard_branch.
XaBranch* new_branch(XaRm* rm, const XID& xid) {
  std::shared_ptr<Connection> conn;
  if (open_connection(rm->own->db_path, rm->own->db_string, rm->own->user, &conn)) return nullptr;
  conn->global_transaction = true;
  // The branch's session counts for the client of the resource manager's.
  if (auto* ses = find_as<SessionHandle>(rm->ses, OCI_HTYPE_SESSION)) {
    conn->client_identifier = ses->client_identifier;
  }
  XaBranch b;
  b.key = branch_key(rm->db_path, xid);
  b.xid = xid;
  b.db_path = rm->db_path;
  b.conn = std::move(conn);
  b.session_seconds = rm->session_seconds;
  registry().branches.push_back(std::move(b));
  return &registry().branches.back();
}

void discard_branch(XaBranch* b) {
  close_connection(b->conn.get());
  registry().branches.remove_if([b](const XaBranch& x) { return &x == b; });
  // b is invalid after the removal above.
  expirer().wake.notify_one();  // perhaps the last one it waited for
}

void roll_back_branch(XaBranch* b) {
  // (void): what a failed rollback leaves goes uncommitted with the connection closed here.
  (void)finish_branch(b, false);
  discard_branch(b);
}

bool associate(XaRm* rm, XaBranch* b) {
  auto* ses = find_as<SessionHandle>(rm->ses, OCI_HTYPE_SESSION);
  if (!ses || !ses->connection) return false;
  replace_connection(ses, b->conn);
  rm->active = b;
  b->associated = rm;
  return true;
}

// Does not change the branch's state; the expirer reads it only under xa_mutex, which the XA call
// holds throughout.
void dissociate(XaRm* rm) {
  if (auto* ses = find_as<SessionHandle>(rm->ses, OCI_HTYPE_SESSION)) {
    if (ses->connection) replace_connection(ses, rm->own);
  }
  if (XaBranch* b = rm->active) {
    b->associated = nullptr;
    b->idle_since = std::chrono::steady_clock::now();
    if (b->session_seconds > 0) watch_idle_branches();
  }
  rm->active = nullptr;
}

bool finish_branch(XaBranch* b, bool commit) {
  Connection* c = b->conn.get();
  // Taken after xa_mutex, the documented order; a closed connection fails without an attempt.
  std::lock_guard lock(c->call_mutex);
  if (c->closed) return false;
  ErrorRecord ignored;  // the XA code tells the outcome
  return commit ? commit_transaction(c, &ignored) : rollback_transaction(c, &ignored);
}

bool branch_has_changes(XaBranch* b) {
  Connection* c = b->conn.get();
  std::lock_guard lock(c->call_mutex);
  return !c->closed && transaction_wrote(c);
}

std::vector<XaBranch*> prepared_branches(const std::string& db_path) {
  std::vector<XaBranch*> out;
  for (XaBranch& b : registry().branches) {
    if (b.db_path == db_path && b.state == BranchState::Prepared) out.push_back(&b);
  }
  return out;
}

// Strictly less: with a bound of 4 and 4 prepared branches across all databases, no more may be
// kept.
bool may_keep_prepared_branch() {
  const auto prepared =
      std::count_if(registry().branches.begin(), registry().branches.end(),
                    [](const XaBranch& b) { return b.state == BranchState::Prepared; });
  return static_cast<std::uint64_t>(prepared) < settings().xa_prepared_branches.load();
}

// Branches are collected first and rolled back afterwards, because roll_back_branch removes them
// from the list being walked. A deadline equal to now counts as past. With now at 100 s and
// deadlines 90, 130 and 115, the first is rolled back and 115 is returned.
std::optional<Clock::time_point> expire_idle_branches(Clock::time_point now) {
  std::vector<XaBranch*> expired;
  std::optional<Clock::time_point> next;
  for (XaBranch& b : registry().branches) {
    if (!may_expire(b)) continue;
    const Clock::time_point deadline = deadline_of(b);
    if (deadline <= now) {
      expired.push_back(&b);
    } else {
      next = next ? std::min(*next, deadline) : deadline;
    }
  }
  for (XaBranch* b : expired) roll_back_branch(b);
  return next;
}

}  // namespace vnh::ocisqlite
