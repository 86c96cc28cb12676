// The XA switch `xaosw`: the ten entries with the state rules of the X/Open
// XA interface over the branches of xa_state.h, and xaoEnv and
// xaoSvcCtx. Asynchronous calls (TMASYNC) are not offered: every entry
// refuses flags it does not take with XAER_INVAL.
//
// A branch goes: xa_start -> active -> xa_end (TMSUCCESS: idle, TMSUSPEND:
// suspended, TMFAIL: rollback-only) -> xa_prepare -> prepared -> xa_commit
// or xa_rollback; an idle branch may be committed in one phase (TMONEPHASE).
// A call out of that order is XAER_PROTO; an unknown XID XAER_NOTA.
#include <cstring>

#include "xa_state.h"

using namespace vnh::ocisqlite;

namespace {

bool flags_within(long flags, long allowed) {
  return (flags & ~allowed) == 0;
}

// A text argument of at most MAXINFOSIZE - 1 characters.
bool info_ok(const char* info) {
  return info && strnlen(info, MAXINFOSIZE) < MAXINFOSIZE;
}

// The branch a completing verb names: not associated with any session.
int completing_branch(const XID* xid, int rmid, long flags, long allowed, XaRm** rm, XaBranch** b) {
  if (!valid_xid(xid) || !flags_within(flags, allowed)) return XAER_INVAL;
  *rm = find_rm(rmid);
  if (!*rm) return XAER_PROTO;
  *b = find_branch((*rm)->db_path, *xid);
  if (!*b) return XAER_NOTA;
  return (*b)->associated || (*b)->state == BranchState::Active ? XAER_PROTO : XA_OK;
}

int open_entry(char* info, int rmid, long flags) {
  if (!info_ok(info) || !flags_within(flags, TMNOFLAGS)) return XAER_INVAL;
  XaOpenString open;
  if (!parse_open_string(info, &open)) return XAER_INVAL;
  std::lock_guard lock(xa_mutex());
  if (find_rm(rmid)) return XA_OK;  // already open
  return open_rm(open, rmid);
}

int close_entry(char* info, int rmid, long flags) {
  if (!info_ok(info) || !flags_within(flags, TMNOFLAGS)) return XAER_INVAL;
  std::lock_guard lock(xa_mutex());
  XaRm* rm = find_rm(rmid);
  if (!rm) return XA_OK;
  if (rm->active) return XAER_PROTO;
  close_rm(rm);
  return XA_OK;
}

int start_entry(XID* xid, int rmid, long flags) {
  const long resuming = flags & (TMJOIN | TMRESUME);
  if (!valid_xid(xid) || !flags_within(flags, TMJOIN | TMRESUME | TMNOWAIT) ||
      resuming == (TMJOIN | TMRESUME)) {
    return XAER_INVAL;
  }
  std::lock_guard lock(xa_mutex());
  XaRm* rm = find_rm(rmid);
  if (!rm || rm->active) return XAER_PROTO;
  XaBranch* b = find_branch(rm->db_path, *xid);
  if (resuming) {
    if (!b) return XAER_NOTA;
    if (b->state == BranchState::RollbackOnly) return XA_RBROLLBACK;
    const BranchState wanted = (flags & TMRESUME) ? BranchState::Suspended : BranchState::Idle;
    if (b->state != wanted || b->associated) return XAER_PROTO;
  } else {
    if (b) return XAER_DUPID;
    b = new_branch(rm, *xid);
    if (!b) return XAER_RMERR;
  }
  if (!associate(rm, b)) {
    if (!resuming) discard_branch(b);
    return XAER_RMERR;
  }
  b->state = BranchState::Active;
  return XA_OK;
}

int end_entry(XID* xid, int rmid, long flags) {
  const long how = flags & (TMSUCCESS | TMFAIL | TMSUSPEND);
  if (!valid_xid(xid) || !flags_within(flags, TMSUCCESS | TMFAIL | TMSUSPEND | TMMIGRATE) ||
      (how != TMSUCCESS && how != TMFAIL && how != TMSUSPEND)) {
    return XAER_INVAL;
  }
  std::lock_guard lock(xa_mutex());
  XaRm* rm = find_rm(rmid);
  if (!rm) return XAER_PROTO;
  XaBranch* b = find_branch(rm->db_path, *xid);
  if (!b) return XAER_NOTA;
  if (rm->active != b) return XAER_PROTO;
  dissociate(rm);
  if (how == TMSUSPEND) {
    b->state = BranchState::Suspended;
  } else if (how == TMSUCCESS) {
    b->state = BranchState::Idle;
  } else {
    // (void): what a failed rollback leaves goes uncommitted with the connection, closed when
    // the branch is discarded.
    (void)finish_branch(b, false);
    b->state = BranchState::RollbackOnly;
  }
  return XA_OK;
}

// An idle branch prepares: read-only when it changed nothing (nothing to
// keep), rolled back when the process keeps as many prepared branches as it
// may (a prepare that cannot be done).
int prepare_idle(XaBranch* b) {
  if (!branch_has_changes(b)) {
    (void)finish_branch(b, true);  // (void): a branch without changes has nothing to lose
    discard_branch(b);
    return XA_RDONLY;
  }
  if (!may_keep_prepared_branch()) {
    roll_back_branch(b);
    return XA_RBOTHER;
  }
  b->state = BranchState::Prepared;
  return XA_OK;
}

int prepare_entry(XID* xid, int rmid, long flags) {
  std::lock_guard lock(xa_mutex());
  XaRm* rm = nullptr;
  XaBranch* b = nullptr;
  if (int rc = completing_branch(xid, rmid, flags, TMNOFLAGS, &rm, &b)) return rc;
  switch (b->state) {
    case BranchState::RollbackOnly:
      discard_branch(b);
      return XA_RBROLLBACK;
    case BranchState::Idle:
      return prepare_idle(b);
    default:
      return XAER_PROTO;
  }
}

int commit_entry(XID* xid, int rmid, long flags) {
  std::lock_guard lock(xa_mutex());
  XaRm* rm = nullptr;
  XaBranch* b = nullptr;
  if (int rc = completing_branch(xid, rmid, flags, TMONEPHASE | TMNOWAIT, &rm, &b)) return rc;
  if (b->state == BranchState::RollbackOnly) {
    discard_branch(b);
    return XA_RBROLLBACK;
  }
  // One phase for an idle branch, two phases for a prepared one.
  const bool one_phase = (flags & TMONEPHASE) != 0;
  const BranchState wanted = one_phase ? BranchState::Idle : BranchState::Prepared;
  if (b->state != wanted) return XAER_PROTO;
  if (!finish_branch(b, true)) {
    if (!one_phase) return XAER_RMERR;  // still prepared: the manager may try again
    discard_branch(b);
    return XA_RBROLLBACK;
  }
  discard_branch(b);
  return XA_OK;
}

int rollback_entry(XID* xid, int rmid, long flags) {
  std::lock_guard lock(xa_mutex());
  XaRm* rm = nullptr;
  XaBranch* b = nullptr;
  if (int rc = completing_branch(xid, rmid, flags, TMNOFLAGS, &rm, &b)) return rc;
  roll_back_branch(b);
  return XA_OK;
}

int recover_entry(XID* xids, long count, int rmid, long flags) {
  if (count < 0 || (count > 0 && !xids) || !flags_within(flags, TMSTARTRSCAN | TMENDRSCAN)) {
    return XAER_INVAL;
  }
  std::lock_guard lock(xa_mutex());
  XaRm* rm = find_rm(rmid);
  if (!rm) return XAER_PROTO;
  if (flags & TMSTARTRSCAN) {
    rm->scanning = true;
    rm->scan_next = 0;
  } else if (!rm->scanning) {
    return XAER_INVAL;
  }
  const std::vector<XaBranch*> prepared = prepared_branches(rm->db_path);
  long n = 0;
  while (n < count && rm->scan_next < prepared.size()) xids[n++] = prepared[rm->scan_next++]->xid;
  if (flags & TMENDRSCAN) rm->scanning = false;
  return static_cast<int>(n);
}

// No branch is ever completed heuristically: there is nothing to forget.
int forget_entry(XID* xid, int rmid, long flags) {
  if (!valid_xid(xid) || !flags_within(flags, TMNOFLAGS)) return XAER_INVAL;
  std::lock_guard lock(xa_mutex());
  XaRm* rm = find_rm(rmid);
  if (!rm) return XAER_PROTO;
  return find_branch(rm->db_path, *xid) ? XAER_PROTO : XAER_NOTA;
}

// No call is asynchronous: no handle is one to wait for.
int complete_entry(int* handle, int* retval, int rmid, long flags) {
  if (!handle || !retval || !flags_within(flags, TMMULTIPLE | TMNOWAIT)) return XAER_INVAL;
  std::lock_guard lock(xa_mutex());
  return find_rm(rmid) ? XAER_INVAL : XAER_PROTO;
}

const char* name_of(const OraText* dbname) {
  if (!dbname) return nullptr;
  const char* name = reinterpret_cast<const char*>(dbname);
  return strnlen(name, MAXINFOSIZE) < MAXINFOSIZE ? name : nullptr;
}

}  // namespace

extern "C" {

struct xa_switch_t xaosw = {"Oracle_XA",   TMNOMIGRATE,    0,
                            open_entry,    close_entry,    start_entry,
                            end_entry,     rollback_entry, prepare_entry,
                            commit_entry,  recover_entry,  forget_entry,
                            complete_entry};

OCIEnv* xaoEnv(OraText* dbname) {
  const char* name = name_of(dbname);
  if (dbname && !name) return nullptr;
  std::lock_guard lock(xa_mutex());
  XaRm* rm = find_rm_named(name);
  return rm && find_handle(rm->env, {OCI_HTYPE_ENV}) ? rm->env : nullptr;
}

OCISvcCtx* xaoSvcCtx(OraText* dbname) {
  const char* name = name_of(dbname);
  if (dbname && !name) return nullptr;
  std::lock_guard lock(xa_mutex());
  XaRm* rm = find_rm_named(name);
  return rm && find_handle(rm->svc, {OCI_HTYPE_SVCCTX}) ? rm->svc : nullptr;
}

}  // extern "C"
