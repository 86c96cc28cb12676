// XA over SQLite: resource manager instances and transaction branches,
// for the switch entries of xa_switch.cpp.
//
// A resource manager instance (RM) is one successful xa_open: a session of
// the library's own (environment, server, service context, session), named
// by the open string's "+DB=" for xaoEnv and xaoSvcCtx. With "Threads=true"
// an RM belongs to the thread that opened it and every other XA call for
// its rmid must come from that thread; otherwise to the process.
//
// A branch (one XID on one database) has a SQLite connection of its own
// that holds its transaction, so a branch outlives its association with a
// session, as Oracle's branches do: xa_start makes that connection the
// session's, xa_end gives the session its own connection back. The branch
// is then idle (TMSUCCESS), suspended (TMSUSPEND) or rollback-only (TMFAIL,
// its work already undone); xa_prepare keeps an idle branch's transaction
// open as prepared (one that changed nothing is read-only: committed at
// once, XA_RDONLY); xa_commit and xa_rollback end it, from any RM of the
// same database. Prepared branches live only as long as the process: they
// are rolled back when it ends, and recovery lists them only until then.
// The process keeps a bounded number of them: a prepare past the bound
// rolls its branch back (XA_RBOTHER), as a prepare that cannot be done.
//
// A branch that is neither prepared nor associated with a session (idle,
// suspended or rollback-only) for longer than the session time-out of the
// RM that started it (the open string's SesTm, seconds; 0: none) is rolled
// back and forgotten, with its connection: an expirer thread, running
// while such branches exist, waits for the first of their deadlines.
//
// Lock: xa_mutex() guards every RM and branch; an XA call holds it
// throughout, and so does the expirer while it works (order: xa_mutex, then
// a session's call_mutex, then the registry mutex).
#ifndef OCISQLITE_XA_STATE_H
#define OCISQLITE_XA_STATE_H

#include <xa.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "oci.h"

namespace vnh::ocisqlite {

struct XaBranch;

// What an open string says: "ORACLE_XA+Acc=P/user/password+SesTm=n
// [+DB=name][+SqlNet=database][+Threads=true|false]...".
struct XaOpenString {
  std::string user;
  std::string password;
  std::string db_name;
  std::string sqlnet;
  bool threads = false;
  std::uint32_t session_seconds = 0;  // SesTm: idle time of its branches; 0: no limit
};

struct XaRm {
  int rmid = 0;
  bool threads = false;
  std::uint32_t session_seconds = 0;  // SesTm of its open string
  std::thread::id thread;             // the thread that opened it (threads)
  std::string db_name;
  std::string db_path;
  OCIEnv* env = nullptr;  // the RM's session; looked up before use
  OCIError* err = nullptr;
  OCIServer* srv = nullptr;
  OCISvcCtx* svc = nullptr;
  OCISession* ses = nullptr;
  std::shared_ptr<Connection> own;  // the session's connection outside a branch
  XaBranch* active = nullptr;       // the branch associated with the session
  bool scanning = false;            // xa_recover: a scan is open
  std::size_t scan_next = 0;        // index of the next prepared branch to list
};

enum class BranchState { Active, Suspended, Idle, RollbackOnly, Prepared };

struct XaBranch {
  std::string key;  // database path and XID
  XID xid{};
  std::string db_path;
  BranchState state = BranchState::Active;
  std::shared_ptr<Connection> conn;
  XaRm* associated = nullptr;         // the RM whose session it is the connection of
  std::uint32_t session_seconds = 0;  // of the RM that started it; 0: never expires
  std::chrono::steady_clock::time_point idle_since{};  // when it was last dissociated
};

std::mutex& xa_mutex();

// ---- Resource managers ----

// Reads an open string; false when it is malformed.
[[nodiscard]] bool parse_open_string(std::string_view text, XaOpenString* out);
// The RM of `rmid` this thread may use, or null.
XaRm* find_rm(int rmid);
// The RM opened with "+DB=name" ("" or null: this thread's first RM), or null.
XaRm* find_rm_named(const char* name);
// Opens an RM; an XA code.
[[nodiscard]] int open_rm(const XaOpenString& open, int rmid);
// Ends the RM's session and forgets it.
void close_rm(XaRm* rm);

// ---- Branches ----

// A valid XID: lengths within their limits, not the null XID.
[[nodiscard]] bool valid_xid(const XID* xid);
XaBranch* find_branch(const std::string& db_path, const XID& xid);
// A new branch of `rm`'s database with a connection of its own, or null.
XaBranch* new_branch(XaRm* rm, const XID& xid);
// Ends the branch's connection (rolling back what is open) and forgets it.
void discard_branch(XaBranch* b);
// Rolls back the branch's transaction, then discards it.
void roll_back_branch(XaBranch* b);
// Makes the branch's connection the RM session's, and the reverse (which
// starts the branch's idle time).
[[nodiscard]] bool associate(XaRm* rm, XaBranch* b);
void dissociate(XaRm* rm);
// Commits or rolls back the branch's transaction; false when it fails
// (its connection lost, a commit refused).
[[nodiscard]] bool finish_branch(XaBranch* b, bool commit);
// Whether the branch changed anything (its transaction wrote): one that
// only read or set savepoints prepares read-only, keeping nothing.
[[nodiscard]] bool branch_has_changes(XaBranch* b);
// The prepared branches of a database, oldest first.
std::vector<XaBranch*> prepared_branches(const std::string& db_path);
// Whether the process may keep one more prepared branch: it keeps at most
// OCISQLITE_XA_PREPARED (config.h) of all its databases, since each holds a
// connection and the write locks of what it changed until it is completed.
[[nodiscard]] bool may_keep_prepared_branch();
// Rolls back and forgets every branch idle past its session time-out at
// `now`; the first deadline of those left, or none. Exposed for tests.
[[nodiscard]] std::optional<std::chrono::steady_clock::time_point> expire_idle_branches(
    std::chrono::steady_clock::time_point now);

}  // namespace vnh::ocisqlite

#endif
