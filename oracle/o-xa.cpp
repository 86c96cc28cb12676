// XA verbs of the Oracle driver (see o-xa.h).
//
// Groups, in order: the open and close strings; switching between the
// ordinary session and the XA session; the verbs.
#include "oracle/o-xa.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "oracle/o-conn.h"
#include "oracle/o-handle.h"
#include "oracle/o-xathread.h"
#include "oracle/oci/db-conn.h"
#include "runtime/log.h"
#include "runtime/strutil.h"
#include "server/dae_errors.h"
#include "server/drv.h"

namespace vnh {
namespace {

constexpr std::string_view kOpenPrefix = "ORACLE_XA+Threads=true+SesTm=60+Acc=P/";

// Text built into a fixed buffer of the switch's size; anything that does
// not fit (with the NUL) marks it too long instead of growing.
class InfoText {
 public:
  explicit InfoText(char (&buffer)[kXaInfoSize]) : buffer_(buffer) { buffer_[0] = '\0'; }

  void Append(std::string_view text) {
    if (text.empty()) return;  // may have no data at all
    if (length_ + text.size() >= kXaInfoSize) {
      too_long_ = true;
      return;
    }
    std::memcpy(buffer_ + length_, text.data(), text.size());
    length_ += text.size();
    buffer_[length_] = '\0';
  }

  // Appends as much of text as fits in `limit` characters in all.
  void AppendCut(std::string_view text, size_t limit) {
    Append(text.substr(0, limit > length_ ? limit - length_ : 0));
  }

  bool too_long() const { return too_long_; }

 private:
  char (&buffer_)[kXaInfoSize];
  size_t length_ = 0;
  bool too_long_ = false;
};

// The parts of a login text: "user[/password][@database]".
struct LoginParts {
  std::string_view user;
  std::string_view password;  // valid when has_password
  std::string_view database;  // valid when has_database
  bool has_password = false;
  bool has_database = false;
};

LoginParts SplitLogin(std::string_view login) {
  LoginParts parts;
  if (const size_t at = login.find('@'); at != std::string_view::npos) {
    parts.database = login.substr(at + 1);
    parts.has_database = true;
    login = login.substr(0, at);
  }
  if (const size_t slash = login.find('/'); slash != std::string_view::npos) {
    parts.password = login.substr(slash + 1);
    parts.has_password = true;
    login = login.substr(0, slash);
  }
  parts.user = login;
  return parts;
}

std::string_view TextOf(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// Whether the client's information text names a field the agent sets: the
// switch takes the last of a field given twice, so such a text would log the
// resource manager on as someone else, elsewhere, under another
// connection's name, or for every thread of the process (where other
// clients' verbs reach it).
bool NamesAgentField(std::string_view info) {
  static constexpr std::string_view kAgentFields[] = {"ACC", "DB", "SQLNET", "THREADS"};
  while (!info.empty()) {
    const size_t plus = info.find('+');
    const std::string_view field = info.substr(0, plus);
    const std::string_view key = field.substr(0, field.find('='));
    for (std::string_view agent_field : kAgentFields) {
      if (key.size() == agent_field.size() &&
          str_ncasecmp(key.data(), agent_field.data(), key.size()) == 0) {
        return true;
      }
    }
    info = plus == std::string_view::npos ? std::string_view() : info.substr(plus + 1);
  }
  return false;
}

}  // namespace

// ---- The open and close strings ---------------------------------------------------

void ORA_XaDbName(const ORA_Conn* conn, char* out, size_t size) {
  std::snprintf(out, size, "DB%p", static_cast<const void*>(conn));
}

int ORA_p_XaOpenString(const ORA_Conn* conn, const char* info, char (&out)[kXaInfoSize]) {
  char name[kOraXaDbNameSize];
  ORA_XaDbName(conn, name, sizeof name);
  const LoginParts login = SplitLogin(TextOf(conn->user));
  InfoText text(out);
  text.Append(kOpenPrefix);
  text.Append(login.user);
  text.Append("/");
  text.Append(login.has_password ? login.password : TextOf(conn->password));
  text.Append("+DB=");
  text.Append(name);
  if (login.has_database) {
    text.Append("+SQLNET=");
    text.Append(login.database);
  } else if (!TextOf(conn->database).empty()) {
    text.Append("+SQLNET=");
    text.Append(conn->database);
  }
  const std::string_view extra = TextOf(info);
  if (NamesAgentField(extra)) return kXaInvalid;
  if (!extra.empty()) {
    if (extra.front() != '+') text.Append("+");
    text.Append(extra);
  }
  return text.too_long() ? kXaInvalid : kXaOk;
}

void ORA_p_XaCloseString(const ORA_Conn* conn, const char* info, char (&out)[kXaInfoSize]) {
  constexpr size_t kLimit = kXaInfoSize - 1;
  char name[kOraXaDbNameSize];
  ORA_XaDbName(conn, name, sizeof name);
  InfoText text(out);
  text.AppendCut(TextOf(info), kLimit);
  text.AppendCut("+DB=", kLimit);
  text.AppendCut(name, kLimit);
}

int ORA_p_XaCloseForDisconnect(const ORA_Conn* conn, int32_t rmid) {
  char close[kXaInfoSize];
  ORA_p_XaCloseString(conn, nullptr, close);
  return DB_XaClose(close, rmid, 0);
}

// ---- Switching sessions -----------------------------------------------------------

namespace {

// The connection's DB_Conn becomes fresh (none: it has no session); a
// break from another thread sees the old one or the new one, never a freed
// one.
void ReplaceSession(ORA_Conn* conn, DB_Conn* fresh) {
  std::lock_guard lock(conn->break_mutex);
  conn->db = fresh;
}

}  // namespace

int ORA_p_ConnectXA(ORA_Conn* conn) {
  char name[kOraXaDbNameSize];
  ORA_XaDbName(conn, name, sizeof name);
  if (XT_ConnXaAttached(conn) && db_OnXaSession(conn->db, name)) return kDaeOk;
  if (!XT_ConnXaAttached(conn) && conn->db != nullptr) {
    ORA_p_BreakCall(conn);
    // Pending work is given up; both results are the connection's own
    // diagnostics and do not stop the switch-over.
    if (conn->autocommit == 0) (void)ORA_p_TransCtl(conn, kOraTransRollback);
    (void)ORA_p_TransCtl(conn, kOraAutocommitOff);
  }
  ORA_p_RetireCursorsOf(conn);
  if (DB_Conn* old = conn->db) {
    ReplaceSession(conn, nullptr);
    if (DB_Disconnect(old) != kDaeOk) VNH_LOG(kLogDebug, "DB_Disconnect failed.");
    DB_Conn_Delete(old);
  }
  XT_ConnSetXaAttached(conn, 0);
  DB_Conn* fresh = nullptr;
  const int rc = DB_ConnXA_New(conn->env->serv, ORA_p_SessionConfig(conn), name, &fresh);
  if (rc != kDaeOk) return rc;
  ReplaceSession(conn, fresh);
  XT_ConnSetXaAttached(conn, 1);
  return kDaeOk;
}

int ORA_p_Reconnect(ORA_Conn* conn, bool logon) {
  XT_ConnSetXaAttached(conn, 0);
  ORA_p_RetireCursorsOf(conn);
  if (DB_Conn* old = conn->db) {
    ORA_p_BreakCall(conn);
    ReplaceSession(conn, nullptr);
    DB_Conn_Delete(old);  // no log-off: the session was the XA switch's
  }
  if (!logon) return kDaeOk;
  DB_Conn* fresh = nullptr;
  int rc = DB_Conn_New(conn->env->serv, ORA_p_SessionConfig(conn), &fresh);
  if (rc != kDaeOk) return rc;
  rc = ORA_p_LogOn(conn, fresh, false);
  if (rc != kDaeOk) {
    DB_Conn_Delete(fresh);
    return rc;
  }
  ReplaceSession(conn, fresh);
  return ORA_p_TransCtl(conn,
                        conn->settings.noautocommit != 0 ? kOraAutocommitOff : kOraAutocommitOn);
}

// ---- The verbs ---------------------------------------------------------------------

int ORA_XaOpen(uint32_t conn_id, int32_t /*threads*/, const char* info, int32_t rmid,
               int32_t flags) {
  ORA_ConnGuard conn;
  if (!conn.Acquire(&ora_conn_table, conn_id)) return kXaInvalid;
  char open[kXaInfoSize];
  if (ORA_p_XaOpenString(conn.get(), info, open) != kXaOk) return kXaInvalid;
  const int rc = DB_XaOpen(open, rmid, flags);
  if (rc != kXaOk) return rc;
  if (ORA_p_ConnectXA(conn.get()) == kDaeOk) return kXaOk;
  // The open as a whole failed: nobody would close the resource manager later.
  (void)ORA_p_XaCloseForDisconnect(conn.get(), rmid);
  return kXaRmError;
}

int ORA_XaClose(uint32_t conn_id, const char* info, int32_t rmid, int32_t flags) {
  ORA_ConnGuard conn;
  if (!conn.Acquire(&ora_conn_table, conn_id)) return kXaInvalid;
  char close[kXaInfoSize];
  ORA_p_XaCloseString(conn.get(), info, close);
  // The switch frees the XA session with its close: what this connection
  // made in it (cursors, error handles) goes first.
  const bool attached = ORA_p_InGlobalTxn(conn.get());
  if (attached) (void)ORA_p_Reconnect(conn.get(), false);  // without a log-on it always succeeds
  const int rc = DB_XaClose(close, rmid, flags);
  if (rc != kXaOk) {
    // The session stays open: the connection goes back onto it.
    if (attached && ORA_p_ConnectXA(conn.get()) != kDaeOk) return kXaRmError;
    return rc;
  }
  if (!attached) return kXaOk;  // nothing to move back
  return ORA_p_Reconnect(conn.get(), true) == kDaeOk ? kXaOk : kXaRmError;
}

int ORA_XaCommit(uint32_t /*conn*/, XID* xid, int32_t rmid, int32_t flags) {
  return DB_XaBranch(DB_XaBranchVerb::Commit, xid, rmid, flags);
}

int ORA_XaEnd(uint32_t /*conn*/, XID* xid, int32_t rmid, int32_t flags) {
  return DB_XaBranch(DB_XaBranchVerb::End, xid, rmid, flags);
}

int ORA_XaForget(uint32_t /*conn*/, XID* xid, int32_t rmid, int32_t flags) {
  return DB_XaBranch(DB_XaBranchVerb::Forget, xid, rmid, flags);
}

int ORA_XaPrepare(uint32_t /*conn*/, XID* xid, int32_t rmid, int32_t flags) {
  return DB_XaBranch(DB_XaBranchVerb::Prepare, xid, rmid, flags);
}

int ORA_XaRollback(uint32_t /*conn*/, XID* xid, int32_t rmid, int32_t flags) {
  return DB_XaBranch(DB_XaBranchVerb::Rollback, xid, rmid, flags);
}

int ORA_XaStart(uint32_t /*conn*/, XID* xid, int32_t rmid, int32_t flags) {
  return DB_XaBranch(DB_XaBranchVerb::Start, xid, rmid, flags);
}

int ORA_XaComplete(uint32_t /*conn*/, int32_t* handle, int32_t* out_value, int32_t rmid,
                   int32_t flags) {
  return DB_XaComplete(handle, out_value, rmid, flags);
}

int ORA_XaRecover(uint32_t /*conn*/, XID* xids, int32_t size, int32_t rmid, int32_t flags) {
  return DB_XaRecover(xids, size, rmid, flags);
}

}  // namespace vnh
