// The XA worker-thread layer: the top of the method-table stack. A client
// that opens XA asking for a worker thread gets one per connection, and
// from then on that connection's XA verbs, and while it is attached to its
// XA session also its cursor work, run on that thread: the client library
// ties an XA session opened with "Threads=true" to the thread that opened
// it. The request's thread hands the call over and waits for its result.
//
// Start with XT_Install in o-xathread.cpp (the 22 slots the layer writes),
// then XT_XaOpen and WK_PostAndWait.
//
// Records:
//   XT_ConnCtx  one per connection that opened XA (ORA_Conn::xa_ctx), made
//               by its first XA open, replaced by a later open unless kept
//               (a resource manager it left open is closed first, on its
//               worker), ended by disconnect (which closes the resource
//               manager likewise) or when the connection record goes;
//               before its resource manager closes, the branches the
//               connection holds for its client (o-xaheld.h) that are not
//               prepared are rolled back on it;
//   WK_Worker   the worker of a threaded context: a detached thread fed
//               through three binary counting semaphores;
//   WK_Job      one hand-off, on the requester's stack.
//
// Locks: ORA_Conn::xa_mutex guards the connection's xa_ctx pointer and the
// context's `users` and `retired` (order: the request mutex, then
// xa_mutex; nothing is taken while xa_mutex is held). A context is freed
// only once retired and unused, so a hand-off in progress never meets a
// freed worker.
//
// Invariants:
//   1. A worker runs one job at a time (slot-free); the requester waits for
//      job-done before the job record on its stack goes.
//   2. A worker's thread is cancelled only while no hand-off is in progress,
//      so it is then waiting for a job; its state is freed only after the
//      thread has said it stopped.
//   3. The XA-attached flag is 1 exactly while the connection's OCI session
//      is the XA switch's (set and cleared under the request mutex).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "runtime/thread.h"
#include "server/drv.h"
#include "server/drv_client.h"
#include "server/info_codes.h"
#include "server/wire.h"

namespace vnh {

struct ORA_Conn;

// Agent code of a hand-off that could not take place ("Thread pool: Worker
// thread task assignment failure").
inline constexpr int kXtHandOffFailure = 171;

// The first XA open asks kInfoAttrCursorCommitBehaviour (whether cursors
// survive a commit decides whether the context is kept) and
// kInfoAttrCursorRollbackBehaviour (server/info_codes.h).

// ---- Records ----------------------------------------------------------------

// One job handed to a worker: function(argument record), run for the
// requester's client (server/drv_client.h).
struct WK_Job {
  void (*function)(void* record) = nullptr;
  void* record = nullptr;        // the packed call, on the requester's stack
  DRV_Client* client = nullptr;  // the requester's current client (borrowed for the job)
};

struct WK_Worker {
  // Fixed after creation:
  pthread_t thread_id = 0;  // 0: the thread could not be started (hand-offs fail)
  // Handed over under the semaphores:
  WK_Job* job = nullptr;  // the current job; written before job-ready, read after it
  CountSem job_ready{};   // (0, 1) a job is waiting
  CountSem slot_free{};   // (1, 1) no job is in progress
  CountSem job_done{};    // (0, 1) the current job has run
  CountSem stopped{};     // (0, 1) the thread has ended (posted as it unwinds)
};

struct XT_ConnCtx {
  // Fixed after creation:
  uint32_t threaded = 0;        // the opening client asked for a worker thread
  uint32_t keep = 1;            // survives later XA opens on the connection
  WK_Worker* worker = nullptr;  // only when threaded; owned
  // Set under the connection's request mutex, read anywhere:
  std::atomic<uint32_t> xa_attached{0};  // the session is the XA switch's
  // Guarded by ORA_Conn::xa_mutex:
  uint32_t users = 0;    // wrappers holding the context (hand-offs in progress)
  bool retired = false;  // no longer the connection's: the last user frees it
  bool rm_open = false;  // the XA open through this context succeeded, no close since
  int32_t rm_id = 0;     // its resource-manager id
};

// ---- The layer --------------------------------------------------------------

// Installs the layer unless the descriptor's flags are 0 (then 43).
[[nodiscard]] int XT_Init(DRV_Descriptor* descriptor);
// Copies the descriptor's table below, overrides 22 slots, becomes the top.
void XT_Install(DRV_Descriptor* descriptor);
// Called when the last environment goes; the layer keeps nothing per
// environment.
void XT_Term();

// ---- Contexts ---------------------------------------------------------------

// Stores the flag (0 or 1); 21 without a context, else 0.
int XT_SetXaAttached(XT_ConnCtx* ctx, uint32_t flag);
// The flag; 0 without a context.
[[nodiscard]] uint32_t XT_XaAttached(const XT_ConnCtx* ctx);

// The same through the connection record, under its xa_mutex (the driver's
// view: whether local transaction control is refused).
[[nodiscard]] bool XT_ConnXaAttached(const ORA_Conn* conn);
void XT_ConnSetXaAttached(ORA_Conn* conn, uint32_t flag);

// Fills a fresh context; a worker (and its thread) only when threaded.
// 0, or 16 when the worker cannot be allocated.
[[nodiscard]] int XT_CtxInit(XT_ConnCtx* ctx, uint32_t threaded);
// Ends the context's worker (cancels its idle thread, waits until it has
// stopped, frees it). The caller guarantees no hand-off is in progress.
void XT_CtxFree(XT_ConnCtx* ctx);
// Runs function(record) on the context's worker and waits; false when the
// hand-off could not take place (no worker, no thread, a failed wait).
[[nodiscard]] bool XT_RunOnWorker(XT_ConnCtx* ctx, void (*function)(void*), void* record);

// Ends the context of a connection record that goes (its last pin).
void XT_ConnRelease(ORA_Conn* conn);

// ---- Workers ----------------------------------------------------------------

// Creates the semaphores and starts the detached thread. 0, or -1 when a
// semaphore cannot be made; a thread that cannot start leaves thread_id 0.
[[nodiscard]] int WK_WorkerCreate(WK_Worker* worker);
// The thread's loop: wait for a job, run it, say it is done, again.
int WK_WorkerLoop(void* worker);
// One hand-off; true when the job ran.
[[nodiscard]] bool WK_PostAndWait(WK_Worker* worker, void (*function)(void*), void* record);
// Starts the worker's thread on WK_WorkerLoop; its id, or 0.
pthread_t WK_ThreadStart(WK_Worker* worker);

// Test hook: workers started in the process, and those not yet stopped.
struct XT_WorkerCounts {
  uint64_t started = 0;
  uint64_t live = 0;
};
[[nodiscard]] XT_WorkerCounts TEST_XT_WorkerCounts();

}  // namespace vnh
