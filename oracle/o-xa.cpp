// XA verbs of the Oracle driver (see o-xa.h).
//
// Groups, in order: the open and close strings; the verbs.
#include "oracle/o-xa.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "oracle/o-conn.h"
#include "oracle/oci/db-conn.h"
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

// ---- The verbs ---------------------------------------------------------------------

int ORA_XaOpen(uint32_t conn_id, int32_t /*threads*/, const char* info, int32_t rmid,
               int32_t flags) {
  ORA_ConnGuard conn;
  if (!conn.Acquire(&ora_conn_table, conn_id)) return kXaInvalid;
  char open[kXaInfoSize];
  if (ORA_p_XaOpenString(conn.get(), info, open) != kXaOk) return kXaInvalid;
  const int rc = DB_XaOpen(open, rmid, flags);
  if (rc != kXaOk) return rc;
  if (DB_ConnectXA(conn.get()) == kDaeOk) return kXaOk;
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
  if (attached) (void)DB_Reconnect(conn.get(), false);  // without a log-on it always succeeds
  const int rc = DB_XaClose(close, rmid, flags);
  if (rc != kXaOk) {
    // The session stays open: the connection goes back onto it.
    if (attached && DB_ConnectXA(conn.get()) != kDaeOk) return kXaRmError;
    return rc;
  }
  if (!attached) return kXaOk;  // nothing to move back
  return DB_Reconnect(conn.get(), true) == kDaeOk ? kXaOk : kXaRmError;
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
