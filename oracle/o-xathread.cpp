// The XA worker-thread layer (see o-xathread.h).
//
// Groups, in order: workers (thread loop, hand-off, end); contexts and
// their use by calls; packed calls; the wrappers of driver work; how XA
// verbs run; the branches a connection holds (rolled back before its
// resource manager closes); the wrappers of the XA verbs, XA open and
// disconnect; installation; the context entry points.
#include "oracle/o-xathread.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <tuple>
#include <type_traits>
#include <vector>

#include "oracle/o-conn.h"
#include "oracle/o-handle.h"
#include "oracle/o-xa.h"
#include "oracle/o-xaheld.h"
#include "oracle/oci/db-xa.h"
#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

DRV_Layer layer;  // process-wide; written once at start-up

const DRV_MethodTable& Lower() {
  return *layer.lower.table;
}

std::atomic<uint64_t> workers_started{0};
std::atomic<uint64_t> workers_stopped{0};

// ---- Workers ------------------------------------------------------------------

// Lives on the worker thread's stack and says, as the thread ends, that it
// has stopped. The thread ends only by cancellation, which it accepts only
// while it waits for a job; the condition wait then unwinds holding the
// job-ready semaphore's mutex, which is given back here.
class StopNotice {
 public:
  explicit StopNotice(WK_Worker* worker) : worker_(worker) {}
  StopNotice(const StopNotice&) = delete;
  StopNotice& operator=(const StopNotice&) = delete;
  ~StopNotice() {
    if (in_wait_) pthread_mutex_unlock(&worker_->job_ready.mutex);
    workers_stopped.fetch_add(1);
    (void)sem_post_count(&worker_->stopped);  // the last touch: the worker may go now
  }

  // Waits for the next job, cancellable only while it waits.
  bool WaitForJob() {
    in_wait_ = true;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    const int rc = sem_wait_count(&worker_->job_ready);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    in_wait_ = false;
    return rc == 0;
  }

 private:
  WK_Worker* worker_;
  bool in_wait_ = false;
};

void FreeSemaphores(WK_Worker* worker) {
  for (CountSem* sem :
       {&worker->job_ready, &worker->slot_free, &worker->job_done, &worker->stopped}) {
    (void)sem_free(sem);  // always 0
  }
}

// Creates the semaphores in order; on a failure frees those made.
bool CreateSemaphores(WK_Worker* worker) {
  struct Start {
    CountSem* sem;
    int32_t initial;
  };
  const Start starts[] = {{&worker->job_ready, 0},
                          {&worker->slot_free, 1},
                          {&worker->job_done, 0},
                          {&worker->stopped, 0}};
  for (size_t i = 0; i < std::size(starts); ++i) {
    if (sem_create(starts[i].sem, starts[i].initial, 1) != 0) {
      for (size_t j = 0; j < i; ++j) (void)sem_free(starts[j].sem);
      return false;
    }
  }
  return true;
}

// Cancels the worker's idle thread, waits until it has stopped, frees it.
void WorkerEnd(WK_Worker* worker) {
  if (worker->thread_id != 0) {
    pthread_cancel(worker->thread_id);
    (void)sem_wait_count(&worker->stopped);
  }
  FreeSemaphores(worker);
  delete worker;
}

// ---- Contexts and their use by calls ------------------------------------------

// A new context, or null when memory runs out.
XT_ConnCtx* NewContext(uint32_t threaded) {
  auto* ctx = new (std::nothrow) XT_ConnCtx;
  if (ctx != nullptr && XT_CtxInit(ctx, threaded) != kDaeOk) {
    delete ctx;
    ctx = nullptr;
  }
  return ctx;
}

void DestroyContext(XT_ConnCtx* ctx) {
  if (ctx == nullptr) return;
  XT_CtxFree(ctx);
  delete ctx;
}

// The next two run under the connection's xa_mutex; each returns the
// context when it must now be freed (after unlocking), else null.
XT_ConnCtx* DropUseLocked(XT_ConnCtx* ctx) {
  --ctx->users;
  return ctx->retired && ctx->users == 0 ? ctx : nullptr;
}

XT_ConnCtx* RetireLocked(XT_ConnCtx* ctx) {
  if (ctx == nullptr) return nullptr;
  ctx->retired = true;
  return ctx->users == 0 ? ctx : nullptr;
}

// What a wrapper holds while it works: the record its handle names (a
// cursor or a connection), pinned, and the connection's context, counted
// as in use so that it is not freed under the call.
class XtTarget {
 public:
  XtTarget() = default;
  XtTarget(const XtTarget&) = delete;
  XtTarget& operator=(const XtTarget&) = delete;
  ~XtTarget() { ReleaseContext(); }

  // False for a handle that names no live record of table.
  bool Resolve(HandleTable* table, uint32_t handle) {
    record_ = ORA_Ref<ORA_Handle>(ORA_p_Pin(table, handle));
    if (!record_) return false;
    conn_ = static_cast<ORA_Conn*>(record_->serializer);  // a cursor's, or the connection itself
    std::lock_guard lock(conn_->xa_mutex);
    ctx_ = conn_->xa_ctx;
    if (ctx_ != nullptr) ++ctx_->users;
    return true;
  }

  // Makes `fresh` (in use by this call) the connection's context; the one
  // it replaces goes once unused.
  void InstallContext(XT_ConnCtx* fresh) {
    XT_ConnCtx* to_free[2] = {};
    {
      std::lock_guard lock(conn_->xa_mutex);
      XT_ConnCtx* old = conn_->xa_ctx;
      if (old != nullptr) fresh->xa_attached.store(old->xa_attached.load());
      conn_->xa_ctx = fresh;
      ++fresh->users;
      to_free[0] = RetireLocked(old);
      if (ctx_ != nullptr) to_free[1] = DropUseLocked(ctx_);
    }
    ctx_ = fresh;
    for (XT_ConnCtx* ctx : to_free) DestroyContext(ctx);
  }

  // The connection's context is no longer its own: it goes once unused.
  void RetireContext() {
    XT_ConnCtx* to_free = nullptr;
    {
      std::lock_guard lock(conn_->xa_mutex);
      if (conn_->xa_ctx == ctx_) {
        conn_->xa_ctx = nullptr;
        to_free = RetireLocked(ctx_);
      }
    }
    DestroyContext(to_free);
  }

  // Records whether the XA resource manager of the context is open.
  void NoteResourceManager(bool open, int32_t rmid) {
    std::lock_guard lock(conn_->xa_mutex);
    ctx_->rm_open = open;
    if (open) ctx_->rm_id = rmid;
  }

  ORA_Conn* conn() const { return conn_; }
  XT_ConnCtx* ctx() const { return ctx_; }

 private:
  void ReleaseContext() {
    if (ctx_ == nullptr) return;
    XT_ConnCtx* to_free = nullptr;
    {
      std::lock_guard lock(conn_->xa_mutex);
      to_free = DropUseLocked(ctx_);
    }
    ctx_ = nullptr;
    DestroyContext(to_free);
  }

  ORA_Ref<ORA_Handle> record_;  // unpinned after the context is released
  ORA_Conn* conn_ = nullptr;    // alive while record_ is pinned
  XT_ConnCtx* ctx_ = nullptr;   // in use by this call, or none
};

// ---- Packed calls ---------------------------------------------------------------

// One call of a lower operation, packed on the requester's stack for the
// worker: the operation, its arguments in the slot's order, its result.
template <typename... Args>
struct PackedCall {
  int (*operation)(Args...);
  std::tuple<Args...> args;
  int result = 0;
};

template <typename... Args>
void RunPacked(void* record) {
  auto* call = static_cast<PackedCall<Args...>*>(record);
  call->result = std::apply(call->operation, call->args);
}

// Runs operation(args...) on the context's worker; false when the hand-off
// failed (the operation did not run).
template <typename... Args>
bool CallOnWorker(XT_ConnCtx* ctx, int (*operation)(Args...), int* out_result,
                  std::type_identity_t<Args>... args) {
  PackedCall<Args...> call{operation, {args...}, 0};
  if (!XT_RunOnWorker(ctx, &RunPacked<Args...>, &call)) return false;
  *out_result = call.result;
  return true;
}

// ---- Wrappers: driver work --------------------------------------------------------

// Cursor work goes to the worker while the connection is on its XA session
// and has a worker.
bool DriverWorkOnWorker(const XT_ConnCtx* ctx) {
  return ctx != nullptr && ctx->xa_attached.load() != 0 && ctx->threaded != 0;
}

// A cursor or connection slot: 21 for an unknown handle, 171 for a failed
// hand-off. `passes` is the dataset whose ownership goes to the operation:
// freed here when the call never reaches it.
template <typename... Rest>
int OnDriverWork(HandleTable* table, DAEDataset* passes, int (*operation)(uint32_t, Rest...),
                 uint32_t handle, std::type_identity_t<Rest>... rest) {
  XtTarget target;
  if (!target.Resolve(table, handle)) {
    DAEDatasetFree(&passes);
    return kDaeInvalidArgument;
  }
  if (!DriverWorkOnWorker(target.ctx())) return operation(handle, rest...);
  int result = 0;
  if (!CallOnWorker(target.ctx(), operation, &result, handle, rest...)) {
    DAEDatasetFree(&passes);
    return kXtHandOffFailure;
  }
  return result;
}

template <typename... Rest>
int OnCursor(int (*operation)(uint32_t, Rest...), uint32_t cursor,
             std::type_identity_t<Rest>... rest) {
  return OnDriverWork(&ora_cursor_table, nullptr, operation, cursor, rest...);
}

int XT_AllocCursor(uint32_t conn, uint32_t* out_cursor) {
  return OnDriverWork(&ora_conn_table, nullptr, Lower().AllocCursor, conn, out_cursor);
}
int XT_FreeCursor(uint32_t cursor) {
  return OnCursor(Lower().FreeCursor, cursor);
}
int XT_Prepare(uint32_t cursor, const char* sql) {
  return OnCursor(Lower().Prepare, cursor, sql);
}
int XT_Execute(uint32_t cursor) {
  return OnCursor(Lower().Execute, cursor);
}
int XT_Fetch(uint32_t cursor, uint16_t row_count, DAEDataset* out_rows) {
  return OnCursor(Lower().Fetch, cursor, row_count, out_rows);
}
int XT_ReadAhead(uint32_t cursor, uint16_t row_count) {
  return OnCursor(Lower().ReadAhead, cursor, row_count);
}
int XT_CloseCursor(uint32_t cursor) {
  return OnCursor(Lower().CloseCursor, cursor);
}
int XT_MoreResults(uint32_t cursor) {
  return OnCursor(Lower().MoreResults, cursor);
}
int XT_ParamData(uint32_t cursor, int32_t* out_column, int32_t* out_row, uint16_t** out_array,
                 uint32_t* out_array_count) {
  return OnCursor(Lower().ParamData, cursor, out_column, out_row, out_array, out_array_count);
}
int XT_PutData(uint32_t cursor, int32_t c_type, int32_t value, const uint8_t* data,
               uint32_t length) {
  return OnCursor(Lower().PutData, cursor, c_type, value, data, length);
}
int XT_PrepareExecute(uint32_t cursor, const char* sql, DAEDataset* params, uint16_t entry_count,
                      const RowArrayEntry* entries) {
  return OnDriverWork(&ora_cursor_table, params, Lower().PrepareExecute, cursor, sql, params,
                      entry_count, entries);
}
int XT_PrepExecRowArray(uint32_t cursor, const char* sql, DAEDataset* params, uint16_t entry_count,
                        const RowArrayEntry24* entries) {
  return OnDriverWork(&ora_cursor_table, params, Lower().PrepExecRowArray, cursor, sql, params,
                      entry_count, entries);
}

// ---- How XA verbs run ---------------------------------------------------------------

// An XA verb on a resolved connection with a context: on the worker when
// the context is threaded (-3 for a failed hand-off), else in place.
template <typename... Rest>
int RunXa(const XtTarget& target, int (*operation)(uint32_t, Rest...), uint32_t conn,
          std::type_identity_t<Rest>... rest) {
  if (target.ctx()->threaded == 0) return operation(conn, rest...);
  int result = 0;
  if (!CallOnWorker(target.ctx(), operation, &result, conn, rest...)) return kXaRmError;
  return result;
}

// -5 for an unknown connection or one that never opened XA.
template <typename... Rest>
int OnXaVerb(int (*operation)(uint32_t, Rest...), uint32_t conn,
             std::type_identity_t<Rest>... rest) {
  XtTarget target;
  if (!target.Resolve(&ora_conn_table, conn) || target.ctx() == nullptr) return kXaInvalid;
  return RunXa(target, operation, conn, rest...);
}

// Whether the branch a verb names is another client's (logged): the verb
// is then answered as for an unknown branch, before the switch sees it.
bool RefusedAsAnothers(const XtTarget& target, const XID* xid) {
  if (!XT_BranchOfAnother(target.conn(), xid)) return false;
  if (DRV_Client* client = target.conn()->owner) DRV_ClientRefusedBranch(client);
  return true;
}

// A verb on one branch after its start, noting afterwards what the
// client holds of it.
int OnBranchVerb(int (*operation)(uint32_t, XID*, int32_t, int32_t), uint32_t conn, XID* xid,
                 int32_t rmid, int32_t flags, XT_BranchVerb verb) {
  XtTarget target;
  if (!target.Resolve(&ora_conn_table, conn) || target.ctx() == nullptr) return kXaInvalid;
  if (RefusedAsAnothers(target, xid)) return kXaNoBranch;
  const int result = RunXa(target, operation, conn, xid, rmid, flags);
  XT_BranchNote(target.conn(), xid, verb, flags, result);
  return result;
}

// A prepare the database refused, rolling its branch back (XA_RBOTHER: it
// keeps as many prepared branches as it may): logged with the client at
// most once a minute, with how many went unlogged since, so that clients
// that keep preparing cannot fill the log.
void LogRefusedPrepare() {
  using Clock = std::chrono::steady_clock;
  constexpr Clock::duration kInterval = std::chrono::minutes(1);
  static std::atomic<Clock::rep> next_line{0};
  static std::atomic<uint32_t> unlogged{0};
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep due = next_line.load();
  if (now < due || !next_line.compare_exchange_strong(due, now + kInterval.count())) {
    unlogged.fetch_add(1);
    return;
  }
  const DRV_Client* client = DRV_CurrentClient();
  VNH_LOG(kLogWarning,
          "client %s: an XA prepare was refused by the database and its branch rolled back "
          "(XA_RBOTHER); %u more since the last such line",
          client != nullptr ? client->name : "(the agent)", unlogged.exchange(0));
}

// ---- Branches the connection holds ---------------------------------------------------------

// Rolls back one branch the connection held, on its resource manager: one
// still associated is ended first; an idle or suspended one is joined or
// resumed first, which fails (and leaves it alone) when it was prepared,
// completed or taken up elsewhere since. The rollback's result, or the
// join's failure.
int RollBackHeldBranch(uint32_t conn, XID* xid, int32_t rmid, XT_BranchUse use) {
  switch (use) {
    case XT_BranchUse::kIdle:
    case XT_BranchUse::kSuspended: {
      const int32_t how = use == XT_BranchUse::kIdle ? kXaTmJoin : kXaTmResume;
      const int joined = Lower().XaStart(conn, xid, rmid, how);
      if (joined >= kXaRolledBackFirst && joined <= kXaRolledBackLast) break;  // not associated
      if (joined != kXaOk) return joined;
      [[fallthrough]];
    }
    case XT_BranchUse::kAssociated:
      (void)Lower().XaEnd(conn, xid, rmid, kXaTmFail);  // (void): rolled back next
      break;
    case XT_BranchUse::kRollbackOnly:
      break;
  }
  return Lower().XaRollback(conn, xid, rmid, kXaTmNoFlags);
}

// Before the connection's resource manager `rmid` closes: rolls back the
// branches the connection holds for its client, on that resource manager.
// False, touching nothing, when one is still associated and
// even_associated is false (the close is then refused).
bool RollBackHeldBranches(const XtTarget& target, uint32_t conn, int32_t rmid,
                          bool even_associated) {
  std::vector<XT_HeldBranch> held;
  if (!XT_BranchesTake(target.conn(), even_associated, &held)) return false;
  for (XT_HeldBranch& branch : held) {
    const int result = RunXa(target, &RollBackHeldBranch, conn, &branch.xid, rmid, branch.use);
    if (result != kXaOk) VNH_LOG(kLogDebug, "XA rollback of a branch left held gave %d", result);
  }
  return true;
}

// Closes the connection's own resource manager, or passes on a close of
// another rmid (which closes nothing of the connection's): the branches
// the connection holds are rolled back first, unless one is associated
// (the switch then refuses the close).
int CloseOwnResourceManager(XtTarget* target, uint32_t conn, const char* info, int32_t rmid,
                            int32_t flags) {
  bool own = false;
  {
    std::lock_guard lock(target->conn()->xa_mutex);
    own = target->ctx()->rm_open && target->ctx()->rm_id == rmid;
  }
  if (own) (void)RollBackHeldBranches(*target, conn, rmid, false);  // (void): refused below
  const int result = RunXa(*target, Lower().XaClose, conn, info, rmid, flags);
  if (result == kXaOk && own) target->NoteResourceManager(false, rmid);
  return result;
}

// ---- Wrappers: XA verbs -------------------------------------------------------------------

int XT_XaClose(uint32_t conn, const char* info, int32_t rmid, int32_t flags) {
  XtTarget target;
  if (!target.Resolve(&ora_conn_table, conn) || target.ctx() == nullptr) return kXaInvalid;
  return CloseOwnResourceManager(&target, conn, info, rmid, flags);
}
int XT_XaCommit(uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
  return OnBranchVerb(Lower().XaCommit, conn, xid, rmid, flags, XT_BranchVerb::kComplete);
}
int XT_XaComplete(uint32_t conn, int32_t* handle, int32_t* out_value, int32_t rmid, int32_t flags) {
  return OnXaVerb(Lower().XaComplete, conn, handle, out_value, rmid, flags);
}
int XT_XaEnd(uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
  return OnBranchVerb(Lower().XaEnd, conn, xid, rmid, flags, XT_BranchVerb::kEnd);
}
int XT_XaForget(uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
  return OnBranchVerb(Lower().XaForget, conn, xid, rmid, flags, XT_BranchVerb::kComplete);
}
int XT_XaPrepare(uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
  const int result =
      OnBranchVerb(Lower().XaPrepare, conn, xid, rmid, flags, XT_BranchVerb::kComplete);
  if (result == kXaRolledBackOther) LogRefusedPrepare();
  return result;
}
int XT_XaRecover(uint32_t conn, XID* xids, int32_t size, int32_t rmid, int32_t flags) {
  return OnXaVerb(Lower().XaRecover, conn, xids, size, rmid, flags);
}
int XT_XaRollback(uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
  return OnBranchVerb(Lower().XaRollback, conn, xid, rmid, flags, XT_BranchVerb::kComplete);
}
// A start, join or resume claims one of the client's sessions for the branch
// (unless the client holds it already): refused with XAER_RMERR, before the
// switch, when the client holds as many as it may. A join or resume of
// another client's branch is refused as an unknown one.
int XT_XaStart(uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
  XtTarget target;
  if (!target.Resolve(&ora_conn_table, conn) || target.ctx() == nullptr) return kXaInvalid;
  if ((flags & (kXaTmJoin | kXaTmResume)) != 0 && RefusedAsAnothers(target, xid)) {
    return kXaNoBranch;
  }
  XT_BranchStart start(target.conn(), xid);
  if (!start.Claim()) return kXaRmError;
  const int result = RunXa(target, Lower().XaStart, conn, xid, rmid, flags);
  start.Finish(result);
  return result;
}

// ---- Wrappers: XA open ----------------------------------------------------------------

// Whether a connection's cursors survive a commit, asked of the layers below
// at its first XA open: then its context, and worker, are kept across opens.
uint32_t KeepAcrossOpens(uint32_t conn) {
  uint32_t value = 0;
  uint16_t length = 0;
  const int rc =
      Lower().GetInfo(conn, kInfoAttrCursorCommitBehaviour, &value, sizeof value, &length);
  uint32_t ignored = 0;  // asked as well; the decision does not depend on it
  (void)Lower().GetInfo(conn, kInfoAttrCursorRollbackBehaviour, &ignored, sizeof ignored, &length);
  return rc == kDaeOk && value != 0 ? 1 : 0;
}

// A context about to be replaced while its resource manager is open (the
// client opened again without a close): the resource manager is closed
// first, on the thread that opened it, which is about to go; otherwise it
// would stay open, unreachable, for the life of the process. Returns the
// close's result (kXaOk when nothing was open).
int CloseBeforeReplacing(XtTarget* target, uint32_t conn) {
  int32_t rmid = 0;
  {
    std::lock_guard lock(target->conn()->xa_mutex);
    if (!target->ctx()->rm_open) return kXaOk;
    rmid = target->ctx()->rm_id;
  }
  const int result = CloseOwnResourceManager(target, conn, "", rmid, kXaTmNoFlags);
  if (result != kXaOk) {
    VNH_LOG(kLogDebug, "XT_XaOpen: XA close before a new context gave %d", result);
  }
  return result;
}

// The context this open runs with: a kept one as it is; otherwise a new one
// with this open's worker-thread flag, replacing the old. The old one stays
// when its resource manager cannot be closed (a branch still active, say):
// its session belongs to its worker, so the open answers the close's error.
// kXaRmError when memory runs out.
int TakeOpenContext(XtTarget* target, uint32_t conn, int32_t threads) {
  if (target->ctx() != nullptr && target->ctx()->keep != 0) return kXaOk;
  const bool first_open = target->ctx() == nullptr;
  if (!first_open) {
    if (int closed = CloseBeforeReplacing(target, conn); closed != kXaOk) return closed;
  }
  XT_ConnCtx* fresh = NewContext(threads != 0 ? 1 : 0);
  if (fresh == nullptr) return kXaRmError;
  fresh->keep = first_open ? KeepAcrossOpens(conn) : 0;
  target->InstallContext(fresh);
  return kXaOk;
}

// Whether a kept context's resource manager is open under another rmid
// (then in *out_open): a second one would be unreachable by the
// connection's XA database name, which the first keeps, and nothing
// would ever close it.
bool OpenUnderAnotherRmid(const XtTarget& target, int32_t rmid, int32_t* out_open) {
  if (target.ctx() == nullptr || target.ctx()->keep == 0) return false;
  std::lock_guard lock(target.conn()->xa_mutex);
  *out_open = target.ctx()->rm_id;
  return target.ctx()->rm_open && *out_open != rmid;
}

int XT_XaOpen(uint32_t conn, int32_t threads, const char* info, int32_t rmid, int32_t flags) {
  XtTarget target;
  if (!target.Resolve(&ora_conn_table, conn)) return kXaInvalid;
  if (int32_t open = 0; OpenUnderAnotherRmid(target, rmid, &open)) {
    VNH_LOG(kLogDebug, "XT_XaOpen: resource manager %d is open on the connection; %d refused", open,
            rmid);
    return kXaProtocol;
  }
  if (int rc = TakeOpenContext(&target, conn, threads); rc != kXaOk) return rc;
  const int result = RunXa(target, Lower().XaOpen, conn, threads, info, rmid, flags);
  if (result == kXaOk) target.NoteResourceManager(true, rmid);
  return result;
}

// ---- Wrappers: disconnect ---------------------------------------------------------------

// The resource manager the connection's XA open left open belongs to the
// client library until it is closed, on the thread that opened it: a
// connection that goes without an XA close has it closed here, after the
// branches it holds for its client are rolled back (an associated one
// would keep the close from succeeding, and its locks for the life of the
// process). Without an open resource manager they cannot be: they are left
// to their session time-out.
void CloseResourceManager(const XtTarget& target, uint32_t conn_id) {
  XT_ConnCtx* ctx = target.ctx();
  int32_t rmid = 0;
  bool open = false;
  {
    std::lock_guard lock(target.conn()->xa_mutex);
    open = ctx->rm_open;
    rmid = ctx->rm_id;
  }
  if (!open) {
    if (size_t left = XT_BranchesGiveUp(target.conn()); left > 0) {
      VNH_LOG(kLogDebug, "XT_Disconnect: %zu branches left to their time-out", left);
    }
    return;
  }
  (void)RollBackHeldBranches(target, conn_id, rmid, true);  // (void): always takes them
  int result = 0;
  const ORA_Conn* conn = target.conn();
  if (ctx->threaded == 0) {
    result = ORA_p_XaCloseForDisconnect(conn, rmid);
  } else if (!CallOnWorker(ctx, &ORA_p_XaCloseForDisconnect, &result, conn, rmid)) {
    result = kXaRmError;
  }
  if (result != kXaOk) VNH_LOG(kLogDebug, "XT_Disconnect: XA close gave %d", result);
}

int XT_Disconnect(uint32_t conn) {
  XtTarget target;
  if (!target.Resolve(&ora_conn_table, conn)) return kDaeInvalidArgument;
  // Break first, before any layer's lock: a call in progress on the
  // connection holds them, and would otherwise run to its end first.
  ORA_p_BreakCall(target.conn());
  const int rc = Lower().Disconnect(conn);
  if (rc != kDaeOk || target.ctx() == nullptr) return rc;
  CloseResourceManager(target, conn);
  target.RetireContext();
  return rc;
}

// ---- Installation -----------------------------------------------------------------------

void Override(DRV_MethodTable* t) {
  t->Disconnect = XT_Disconnect;    // in place; ends the context after a disconnect
  t->AllocCursor = XT_AllocCursor;  // the slots down to PrepExecRowArray run on the
  t->FreeCursor = XT_FreeCursor;    // worker while the connection is on its XA
  t->Prepare = XT_Prepare;          // session and has a worker, else in place
  t->Execute = XT_Execute;
  t->Fetch = XT_Fetch;
  t->ReadAhead = XT_ReadAhead;
  t->CloseCursor = XT_CloseCursor;
  t->MoreResults = XT_MoreResults;
  t->ParamData = XT_ParamData;
  t->PutData = XT_PutData;
  t->PrepareExecute = XT_PrepareExecute;
  t->PrepExecRowArray = XT_PrepExecRowArray;
  t->XaClose = XT_XaClose;    // the XA verbs need a context and run on its
  t->XaCommit = XT_XaCommit;  // worker when it has one
  t->XaComplete = XT_XaComplete;
  t->XaEnd = XT_XaEnd;
  t->XaForget = XT_XaForget;
  t->XaOpen = XT_XaOpen;  // makes, keeps or replaces the context first
  t->XaPrepare = XT_XaPrepare;
  t->XaRecover = XT_XaRecover;
  t->XaRollback = XT_XaRollback;
  t->XaStart = XT_XaStart;
}

}  // namespace

// ---- Workers ----------------------------------------------------------------------------

int WK_WorkerCreate(WK_Worker* worker) {
  if (!CreateSemaphores(worker)) return -1;
  worker->thread_id = WK_ThreadStart(worker);
  if (worker->thread_id != 0) workers_started.fetch_add(1);
  return 0;
}

pthread_t WK_ThreadStart(WK_Worker* worker) {
  return thread_create(WK_WorkerLoop, 0, worker);
}

int WK_WorkerLoop(void* arg) {
  auto* worker = static_cast<WK_Worker*>(arg);
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  StopNotice notice(worker);
  while (notice.WaitForJob()) {
    const WK_Job* job = worker->job;
    DRV_ClientScope scope(job->client);  // the job resolves handles as its requester would
    job->function(job->record);
    (void)sem_post_count(&worker->job_done);  // the job record may go from here on
  }
  // A failed wait ends the loop; the thread stays for its cancellation, so
  // that ending the worker always finds it.
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  for (;;) pause();
}

bool WK_PostAndWait(WK_Worker* worker, void (*function)(void*), void* record) {
  if (worker == nullptr || worker->thread_id == 0) return false;
  if (sem_wait_count(&worker->slot_free) != 0) return false;
  WK_Job job{function, record, DRV_CurrentClient()};
  worker->job = &job;
  (void)sem_post_count(&worker->job_ready);
  const bool done = sem_wait_count(&worker->job_done) == 0;
  (void)sem_post_count(&worker->slot_free);
  return done;
}

// ---- The layer ----------------------------------------------------------------------------

int XT_Init(DRV_Descriptor* descriptor) {
  if (descriptor->flags == 0) return kDaeNotCapable;
  XT_Install(descriptor);
  return kDaeOk;
}

void XT_Install(DRV_Descriptor* descriptor) {
  DRV_InstallLayer(descriptor, &layer, Override);
}

void XT_Term() {}

// ---- Contexts -----------------------------------------------------------------------------

int XT_SetXaAttached(XT_ConnCtx* ctx, uint32_t flag) {
  if (ctx == nullptr) return kDaeInvalidArgument;
  ctx->xa_attached.store(flag != 0 ? 1 : 0);
  return kDaeOk;
}

uint32_t XT_XaAttached(const XT_ConnCtx* ctx) {
  return ctx != nullptr ? ctx->xa_attached.load() : 0;
}

bool XT_ConnXaAttached(const ORA_Conn* conn) {
  std::lock_guard lock(conn->xa_mutex);
  return XT_XaAttached(conn->xa_ctx) != 0;
}

void XT_ConnSetXaAttached(ORA_Conn* conn, uint32_t flag) {
  std::lock_guard lock(conn->xa_mutex);
  (void)XT_SetXaAttached(conn->xa_ctx, flag);  // without a context nothing is attached
}

int XT_CtxInit(XT_ConnCtx* ctx, uint32_t threaded) {
  ctx->threaded = threaded != 0 ? 1 : 0;
  ctx->xa_attached.store(0);
  ctx->keep = 1;
  ctx->worker = nullptr;
  if (ctx->threaded == 0) return kDaeOk;
  auto* worker = new (std::nothrow) WK_Worker;
  if (worker == nullptr) return kDaeNoMemory;
  if (WK_WorkerCreate(worker) != 0) {
    delete worker;
    return kDaeNoMemory;
  }
  ctx->worker = worker;
  return kDaeOk;
}

void XT_CtxFree(XT_ConnCtx* ctx) {
  if (ctx->worker != nullptr) WorkerEnd(ctx->worker);
  ctx->worker = nullptr;
}

bool XT_RunOnWorker(XT_ConnCtx* ctx, void (*function)(void*), void* record) {
  return ctx != nullptr && WK_PostAndWait(ctx->worker, function, record);
}

void XT_ConnRelease(ORA_Conn* conn) {
  // Its disconnect rolled back what it held; anything still held (after a
  // failed disconnect) has no resource manager left to roll it back.
  (void)XT_BranchesGiveUp(conn);  // (void): how many does not matter here
  XT_ConnCtx* to_free = nullptr;
  {
    std::lock_guard lock(conn->xa_mutex);
    to_free = RetireLocked(conn->xa_ctx);
    conn->xa_ctx = nullptr;
  }
  DestroyContext(to_free);
}

XT_WorkerCounts TEST_XT_WorkerCounts() {
  const uint64_t stopped = workers_stopped.load();
  const uint64_t started = workers_started.load();
  return {started, started - stopped};
}

}  // namespace vnh
