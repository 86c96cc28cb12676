// The XA branches each client holds, kept by the XA layer (o-xathread.h).
//
// A client holds a branch from a start, join or resume through one of its
// connections until one of its connections prepares, commits, rolls back or
// forgets it, or learns that it is gone: a prepared branch is then the
// transaction manager's to recover, any other nobody's. Every branch held
// counts as one of the client's sessions (server/drv_client.h), since the
// client library keeps a database connection for it: a start beyond the
// client's limit is refused before it reaches the switch.
//
// The connection through which a branch was last started, joined or
// resumed holds it for the client. Before that connection's resource
// manager closes (an XA close, an open that replaces it, the connection's
// end) the XA layer takes out the branches the connection holds and rolls
// them back; a prepared one is not among them.
//
// A client knows a branch by its XID and the database string its
// connection logged on with (the open string's SQLNET), so that one
// connection completes what another of the same client started; another
// client does not reach it until it is prepared.
//
// Lock: one process-wide mutex guards the list; nothing is taken under it
// but the clients' counters (atomics).
#pragma once

#include <cstdint>
#include <vector>

#include "server/drv_client.h"
#include "server/wire.h"

namespace vnh {

struct ORA_Conn;

// What the client last did with a branch it holds.
enum class XT_BranchUse : int32_t {
  kAssociated,    // started, joined or resumed, not yet ended
  kSuspended,     // ended with TMSUSPEND
  kIdle,          // ended with TMSUCCESS
  kRollbackOnly,  // ended with TMFAIL (its work is undone; the branch is not gone)
};

struct XT_HeldBranch {
  XID xid{};
  XT_BranchUse use = XT_BranchUse::kAssociated;
};

// A start, join or resume of a branch through conn: Claim before the verb,
// Finish with its result. The claim is one of the client's sessions, unless
// the client holds the branch already; one not finished is given back.
class XT_BranchStart {
 public:
  XT_BranchStart(const ORA_Conn* conn, const XID* xid) : conn_(conn), xid_(xid) {}
  ~XT_BranchStart();
  XT_BranchStart(const XT_BranchStart&) = delete;
  XT_BranchStart& operator=(const XT_BranchStart&) = delete;

  // False when the client may hold no more (logged).
  [[nodiscard]] bool Claim();
  // After the verb: the branch is held through conn when it succeeded, and
  // no longer when the switch does not know it.
  void Finish(int result);

 private:
  const ORA_Conn* conn_;
  const XID* xid_;                 // may be null: the switch refuses it
  DRV_Client* claimed_ = nullptr;  // a session claimed and not yet passed to a held branch
};

// What a verb after the start did to a branch of conn's client: an end
// (its flags say how), or a completion (prepare, commit, rollback, forget).
enum class XT_BranchVerb { kEnd, kComplete };
void XT_BranchNote(const ORA_Conn* conn, const XID* xid, XT_BranchVerb verb, int32_t flags,
                   int result);

// Whether the branch xid is another client's: held by another client (on
// any database, as one database has several names) and not by conn's. Its
// join, resume, end and completions through conn are then answered as for
// an unknown branch (logged): a client reaches only its own branches, and
// the prepared ones nobody holds.
[[nodiscard]] bool XT_BranchOfAnother(const ORA_Conn* conn, const XID* xid);

// Takes out the branches conn holds into *out (an associated one first: no
// other can be joined on the resource manager while it is), giving their
// sessions back; takes none and answers false when one is associated and
// even_associated is false (an XA close refuses to close then).
[[nodiscard]] bool XT_BranchesTake(const ORA_Conn* conn, bool even_associated,
                                   std::vector<XT_HeldBranch>* out);

// Gives up the branches conn holds, without rolling them back (there is no
// resource manager left to do it with: their session time-out will), and
// their sessions; how many there were.
size_t XT_BranchesGiveUp(const ORA_Conn* conn);

}  // namespace vnh
