// The XA branches each client holds (see o-xaheld.h).
//
// Groups, in order: the list and its look-ups; the entry points.
#include "oracle/o-xaheld.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "oracle/o-conn.h"
#include "oracle/oci/db-xa.h"

namespace vnh {
namespace {

// ---- The list -----------------------------------------------------------------------

struct Held {
  DRV_Client* client = nullptr;      // the holder's owner; a session of it when counted
  const ORA_Conn* holder = nullptr;  // the connection that last started, joined or resumed it
  std::string database;              // the holder's database string, with xid the key
  XID xid{};
  XT_BranchUse use = XT_BranchUse::kAssociated;
  bool counted = false;  // takes one of the client's sessions (none for the agent's own work)
};

struct HeldList {
  std::mutex mutex;
  std::vector<Held> entries;  // guarded by mutex
};

// Process-wide and never destroyed: connection threads may still use it at exit.
HeldList& held_list() {
  static auto* list = new HeldList();
  return *list;
}

const char* DatabaseOf(const ORA_Conn* conn) {
  return conn->database != nullptr ? conn->database : "";
}

// Whether two identifiers name one branch: format, lengths and the bytes
// the lengths cover (decoding bounds them to the data area).
bool SameXid(const XID& a, const XID& b) {
  if (a.formatID != b.formatID || a.gtrid_length != b.gtrid_length ||
      a.bqual_length != b.bqual_length || a.gtrid_length < 0 || a.bqual_length < 0) {
    return false;
  }
  const size_t n = static_cast<size_t>(a.gtrid_length + a.bqual_length);
  return n <= sizeof a.data && std::memcmp(a.data, b.data, n) == 0;
}

// The entry of the branch xid of conn's client, or entries.end(). Caller
// holds the list's mutex.
std::vector<Held>::iterator Find(HeldList* list, const ORA_Conn* conn, const XID& xid) {
  const char* database = DatabaseOf(conn);
  for (auto it = list->entries.begin(); it != list->entries.end(); ++it) {
    if (it->client == conn->owner && SameXid(it->xid, xid) && it->database == database) return it;
  }
  return list->entries.end();
}

// Forgets an entry and gives its session back; the entry after it. Caller
// holds the mutex.
std::vector<Held>::iterator Erase(HeldList* list, std::vector<Held>::iterator it) {
  if (it->counted) DRV_ClientDropSession(it->client);
  return list->entries.erase(it);
}

// Whether a verb's result means the branch is no longer the client's: the
// switch does not know it, or a completion ended (or read-only, rolled back,
// heuristically finished) it. XA_RETRY leaves it as it was.
bool Released(int result) {
  return result == kXaNoBranch || (result >= kXaOk && result != kXaRetry);
}

bool RolledBack(int result) {
  return result >= kXaRolledBackFirst && result <= kXaRolledBackLast;
}

XT_BranchUse UseAfterEnd(int32_t flags) {
  if ((flags & kXaTmSuspend) != 0) return XT_BranchUse::kSuspended;
  if ((flags & kXaTmFail) != 0) return XT_BranchUse::kRollbackOnly;
  return XT_BranchUse::kIdle;
}

}  // namespace

// ---- Entry points ---------------------------------------------------------------------

XT_BranchStart::~XT_BranchStart() {
  if (claimed_ != nullptr) DRV_ClientDropSession(claimed_);
}

bool XT_BranchStart::Claim() {
  DRV_Client* client = conn_->owner;
  if (xid_ == nullptr || client == nullptr) return true;
  HeldList& list = held_list();
  {
    std::lock_guard lock(list.mutex);
    if (Find(&list, conn_, *xid_) != list.entries.end()) return true;
  }
  if (!DRV_ClientTakeSession(client)) return false;
  claimed_ = client;
  return true;
}

void XT_BranchStart::Finish(int result) {
  if (xid_ == nullptr) return;
  HeldList& list = held_list();
  std::lock_guard lock(list.mutex);
  auto it = Find(&list, conn_, *xid_);
  if (result == kXaOk) {
    if (it == list.entries.end()) {
      // Without a claim the client held the branch at Claim, and another of
      // its requests has let it go since: it takes a session again if it may.
      DRV_Client* client = conn_->owner;
      const bool counted =
          claimed_ != nullptr || (client != nullptr && DRV_ClientTakeSession(client));
      list.entries.push_back(
          {client, conn_, DatabaseOf(conn_), *xid_, XT_BranchUse::kAssociated, counted});
      claimed_ = nullptr;  // passed to the entry
      return;
    }
    it->holder = conn_;
    it->use = XT_BranchUse::kAssociated;
  } else if (result == kXaNoBranch && it != list.entries.end()) {
    (void)Erase(&list, it);
  }
}

void XT_BranchNote(const ORA_Conn* conn, const XID* xid, XT_BranchVerb verb, int32_t flags,
                   int result) {
  if (xid == nullptr) return;
  HeldList& list = held_list();
  std::lock_guard lock(list.mutex);
  auto it = Find(&list, conn, *xid);
  if (it == list.entries.end()) return;
  if (verb == XT_BranchVerb::kComplete) {
    if (Released(result)) (void)Erase(&list, it);
  } else if (result == kXaNoBranch) {
    (void)Erase(&list, it);
  } else if (result == kXaOk) {
    it->use = UseAfterEnd(flags);
  } else if (RolledBack(result)) {
    it->use = XT_BranchUse::kRollbackOnly;
  }
}

bool XT_BranchOfAnother(const ORA_Conn* conn, const XID* xid) {
  if (xid == nullptr) return false;
  HeldList& list = held_list();
  std::lock_guard lock(list.mutex);
  if (Find(&list, conn, *xid) != list.entries.end()) return false;
  for (const Held& h : list.entries) {
    if (h.client != conn->owner && SameXid(h.xid, *xid)) return true;
  }
  return false;
}

bool XT_BranchesTake(const ORA_Conn* conn, bool even_associated, std::vector<XT_HeldBranch>* out) {
  out->clear();
  HeldList& list = held_list();
  std::lock_guard lock(list.mutex);
  for (const Held& h : list.entries) {
    if (h.holder == conn && h.use == XT_BranchUse::kAssociated && !even_associated) return false;
  }
  for (auto it = list.entries.begin(); it != list.entries.end();) {
    if (it->holder != conn) {
      ++it;
      continue;
    }
    out->push_back({it->xid, it->use});
    it = Erase(&list, it);
  }
  std::stable_partition(out->begin(), out->end(),
                        [](const XT_HeldBranch& b) { return b.use == XT_BranchUse::kAssociated; });
  return true;
}

size_t XT_BranchesGiveUp(const ORA_Conn* conn) {
  std::vector<XT_HeldBranch> left;
  (void)XT_BranchesTake(conn, true, &left);  // (void): with associated ones, always true
  return left.size();
}

}  // namespace vnh
