// XA resource managers and transaction branches; see xa_state.h.
//
// Groups, in order: the registry, open strings, resource managers,
// branches.
#include "xa_state.h"

#include <cstring>
#include <list>
#include <new>

#include "records.h"
#include "sqltext.h"

namespace vnh::ocisqlite {
namespace {

// ---- The registry ---------------------------------------------------------------

struct XaRegistry {
  std::list<XaRm> rms;
  std::list<XaBranch> branches;  // oldest first
};

// Process-wide and never destroyed: prepared branches live with the process.
XaRegistry& registry() {
  static auto* r = new XaRegistry();
  return *r;
}

std::string branch_key(const std::string& db_path, const XID& xid) {
  const auto length = static_cast<std::size_t>(xid.gtrid_length + xid.bqual_length);
  return db_path + '\0' + std::to_string(xid.formatID) + ':' + std::to_string(xid.gtrid_length) +
         ':' + std::string(xid.data, length);
}

// ---- Open strings ------------------------------------------------------------------

bool same_text(std::string_view a, std::string_view b) {
  return upper(a) == upper(b);
}

// "Acc=P/user/password"
bool read_access(std::string_view value, XaOpenString* out) {
  if (value.size() < 2 || (value[0] != 'P' && value[0] != 'p') || value[1] != '/') return false;
  value.remove_prefix(2);
  std::size_t slash = value.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  out->user = std::string(value.substr(0, slash));
  out->password = std::string(value.substr(slash + 1));
  return true;
}

// ---- Resource managers ---------------------------------------------------------------

bool owned_by_this_thread(const XaRm& rm) {
  return !rm.threads || rm.thread == std::this_thread::get_id();
}

// Logs the RM's session on; 0 or an Oracle error number.
int log_on(XaRm* rm, const XaOpenString& open) {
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

bool parse_open_string(std::string_view text, XaOpenString* out) {
  *out = XaOpenString{};
  bool access = false, session_time = false;
  std::size_t start = 0;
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
      session_time = !value.empty();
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

int open_rm(const XaOpenString& open, int rmid) {
  XaRm rm;
  rm.rmid = rmid;
  rm.threads = open.threads;
  rm.thread = std::this_thread::get_id();
  rm.db_name = open.db_name;
  if (log_on(&rm, open)) return XAER_RMERR;
  registry().rms.push_back(std::move(rm));
  return XA_OK;
}

void close_rm(XaRm* rm) {
  if (rm->env) OCIHandleFree(rm->env, OCI_HTYPE_ENV);  // ends the session: refused when gone
  registry().rms.remove_if([rm](const XaRm& r) { return &r == rm; });
}

// ---- Branches ---------------------------------------------------------------------------

bool valid_xid(const XID* xid) {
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

XaBranch* new_branch(XaRm* rm, const XID& xid) {
  std::shared_ptr<Connection> conn;
  if (open_connection(rm->own->db_path, rm->own->db_string, rm->own->user, &conn)) return nullptr;
  conn->global_transaction = true;
  XaBranch b;
  b.key = branch_key(rm->db_path, xid);
  b.xid = xid;
  b.db_path = rm->db_path;
  b.conn = std::move(conn);
  registry().branches.push_back(std::move(b));
  return &registry().branches.back();
}

void discard_branch(XaBranch* b) {
  close_connection(b->conn.get());
  registry().branches.remove_if([b](const XaBranch& x) { return &x == b; });
}

bool associate(XaRm* rm, XaBranch* b) {
  auto* ses = find_as<SessionHandle>(rm->ses, OCI_HTYPE_SESSION);
  if (!ses || !ses->connection) return false;
  replace_connection(ses, b->conn);
  rm->active = b;
  b->associated = rm;
  return true;
}

void dissociate(XaRm* rm) {
  if (auto* ses = find_as<SessionHandle>(rm->ses, OCI_HTYPE_SESSION)) {
    if (ses->connection) replace_connection(ses, rm->own);
  }
  if (rm->active) rm->active->associated = nullptr;
  rm->active = nullptr;
}

bool finish_branch(XaBranch* b, bool commit) {
  Connection* c = b->conn.get();
  std::lock_guard lock(c->call_mutex);
  if (c->closed) return false;
  ErrorRecord ignored;  // the XA code tells the outcome
  return commit ? commit_transaction(c, &ignored) : rollback_transaction(c, &ignored);
}

bool branch_has_changes(XaBranch* b) {
  Connection* c = b->conn.get();
  std::lock_guard lock(c->call_mutex);
  return !c->closed && in_transaction(c);
}

std::vector<XaBranch*> prepared_branches(const std::string& db_path) {
  std::vector<XaBranch*> out;
  for (XaBranch& b : registry().branches) {
    if (b.db_path == db_path && b.state == BranchState::Prepared) out.push_back(&b);
  }
  return out;
}

}  // namespace vnh::ocisqlite
