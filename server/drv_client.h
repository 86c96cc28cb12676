// Who is asking: the client a request comes from, and what of the driver's
// records it owns.
//
// A client is one TCP connection, or every datagram of one UDP socket (a
// datagram has no connection, and nothing authenticates its sender address,
// so the agent does not pretend to tell datagram senders apart). Rules:
//   1. every connection and cursor handle belongs to the client whose
//      request created it (records a layer makes on the way, such as the
//      scrollable layer's auxiliary cursors and side connections, too);
//   2. the environment is shared: a client may use its handle while it has
//      an initialise request not yet terminated;
//   3. a handle that names another client's record answers as unknown
//      (agent code 21), and the attempt is logged;
//   4. a client owns at most `max_handles` connection and cursor handles;
//      one more is refused with 131 ("Limit on the number of handles
//      exceeded"), logged, and no other client notices;
//   5. a client holds at most `max_sessions` database sessions and XA
//      branches together (each keeps database files open in the client
//      library): a connect beyond them is refused with 131, an XA start
//      with XAER_RMERR, logged; a session counts from the start of its
//      connect until its handle goes, a branch while the driver holds it
//      for the client;
//   6. when its TCP connection ends, everything the client still owns is
//      released as its disconnect and terminate requests would
//      (DRV_ClientOps::End).
//
// The dispatcher makes the request's client the thread's current client
// (DRV_ClientScope) for the length of one call; the driver reads it when it
// resolves or publishes a handle, and the XA layer carries it to its worker
// threads. Work of the agent's own (the shutdown hook, the method table
// called directly by tests and tools) runs with no current client and is not
// restricted.
//
// Lifetime: counted references, one for the transport that serves the client
// and one per record it owns; the last release frees it. The counters are
// atomics: the driver changes them on whichever thread acts for the client,
// and the watcher of vanished clients reads them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace vnh {

inline constexpr size_t kDrvClientNameSize = 64;

// What one client may hold (0: no limit).
struct DRV_ClientLimits {
  uint32_t max_handles = 0;   // connection and cursor handles
  uint32_t max_sessions = 0;  // database sessions and XA branches together
};

struct DRV_Client {
  // Fixed after creation:
  char name[kDrvClientNameSize] = {};  // for log lines: the peer's address, or "datagrams"
  DRV_ClientLimits limits;             // what it may hold
  // Changed by the driver for the client:
  std::atomic<uint32_t> handles{0};   // connection and cursor handles it owns
  std::atomic<uint32_t> sessions{0};  // database sessions (connects too) and XA branches it holds
  std::atomic<uint32_t> env_refs{0};  // its initialise requests not yet terminated
  std::atomic<uint32_t> env{0};       // the environment handle they gave
  std::atomic<uint32_t> refused{0};   // uses of other clients' handles and XA branches refused
  std::atomic<bool> at_limit{false};  // the handle limit was met and logged; cleared by a drop
  std::atomic<bool> at_session_limit{false};  // the session limit likewise
  std::atomic<bool> gone{false};              // its peer hung up while a request ran (logged once)
  // Memory held for it (server/drv_memory.h), in bytes:
  std::atomic<uint64_t> memory_pieces{0};      // data-at-execution pieces of its cursors
  std::atomic<uint64_t> memory_reply{0};       // rowsets fetched for the reply being made
  std::atomic<uint64_t> memory_statements{0};  // texts of its cursors' long statements
  std::atomic<uint64_t> memory_caches{0};      // rows its cursors keep (caches, read ahead)
  // Bytes of its cursors' spill files (server/drv_files.h).
  std::atomic<uint64_t> file_bytes{0};
  std::atomic<uint32_t> refs{1};  // the creator's, plus one per record the client owns
  // Its connection and cursor records by handle, kept by the driver's handle
  // code (oracle/o-handle.h): resolving a handle of its own then takes this
  // client's lock, not a process-wide one.
  std::mutex records_mutex;
  std::vector<std::pair<uint32_t, void*>> records;  // guarded by records_mutex
};

// A new client (one reference, the caller's), or null when memory runs out.
[[nodiscard]] DRV_Client* DRV_ClientNew(const char* name, DRV_ClientLimits limits);
void DRV_ClientAddRef(DRV_Client* client);
// Drops one reference; the last frees the client. Null does nothing.
void DRV_ClientRelease(DRV_Client* client);

// The client of the request this thread serves, or null for the agent's own
// work.
[[nodiscard]] DRV_Client* DRV_CurrentClient();

// Makes client the thread's current client for a scope (null: the agent's
// own work), and restores the one before when it ends.
class DRV_ClientScope {
 public:
  explicit DRV_ClientScope(DRV_Client* client);
  ~DRV_ClientScope();
  DRV_ClientScope(const DRV_ClientScope&) = delete;
  DRV_ClientScope& operator=(const DRV_ClientScope&) = delete;

 private:
  DRV_Client* previous_;
};

// Counts one more handle; false, logged, when the client already owns
// max_handles.
[[nodiscard]] bool DRV_ClientTakeHandle(DRV_Client* client);
void DRV_ClientDropHandle(DRV_Client* client);

// Counts one more database session or XA branch; false, logged, when the
// client already holds max_sessions.
[[nodiscard]] bool DRV_ClientTakeSession(DRV_Client* client);
void DRV_ClientDropSession(DRV_Client* client);

// Counts an initialise request that gave env, and one terminated; the
// latter is false when the client has none left.
void DRV_ClientEnvTaken(DRV_Client* client, uint32_t env);
[[nodiscard]] bool DRV_ClientEnvDropped(DRV_Client* client);

// Logs that the client named handle, which belongs to another client (the
// first few times; the rest are only counted).
void DRV_ClientRefused(DRV_Client* client, uint32_t handle);
// The same for an XA branch another client holds (counted with them).
void DRV_ClientRefusedBranch(DRV_Client* client);

}  // namespace vnh
