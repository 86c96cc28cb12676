// The driver's records that wire handles name (environments, connections,
// cursors), their three handle tables, and how an operation holds one.
//
// Every such record starts with an ORA_Handle. A handle from the wire is
// resolved by pinning: under a lock the record is looked up and its pin
// count raised, so it cannot be freed while the operation uses it. A
// client's own connections and cursors are also listed in its DRV_Client
// (`records`), where its requests find them under the client's own lock;
// the table's process-wide lock serves the environment, the agent's own
// work, and handles the caller does not own.
// Freeing a handle only retires it: the slot is released at once (the
// handle is stale from then on and gets agent code 21), and the record is
// destroyed by whichever pin goes last.
//
// Operations on one connection, and on its cursors, run one at a time:
// ORA_RecordGuard pins the record and holds the `mutex` of its serializer
// (the connection, or the environment for an environment record), then
// refuses a record that was retired while it waited.
//
// Ownership: a connection or cursor record belongs to the client whose
// request published it (server/drv_client.h); pinning refuses, as unknown,
// a handle whose record belongs to another client than the thread's current
// one, and the environment to a client that has not initialised it. This is
// the one place where a handle from the wire meets a record, so no
// operation checks ownership itself.
//
// Invariants:
//   1. a record in a table holds one pin for the table; a retired record
//      holds none and is in no table;
//   2. pins only rise under the table's lock while the record is in the
//      table, or under its owner's `records_mutex` while it is in the
//      owner's list; a record is in that list only while it is in the
//      table; destroy runs once, when pins reach 0;
//   3. a cursor pins its connection, a connection its environment, so a
//      serializer outlives every record it serialises;
//   4. `diag` is touched only by the holder of serializer->mutex.
//
// The tables are created by the first initialise request and then live as
// long as the process (never destroyed, so a late request on another thread
// never meets a freed table). That request may run on any thread while
// others serve requests: the tables are published with release/acquire
// order (ORA_p_TablesReady), and a look-up before it finds nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/handles.h"
#include "server/diag.h"
#include "server/drv_client.h"

namespace vnh {

// Tag values of the three tables (their low 16 bits are the handles' tags).
inline constexpr uint32_t kOraEnvTableTag = 0xDBCAAAA;
inline constexpr uint32_t kOraConnTableTag = 0xDBCBBBB;
inline constexpr uint32_t kOraCursorTableTag = 0xDBCCCCC;

extern HandleTable ora_env_table;     // ORA_Env records
extern HandleTable ora_conn_table;    // ORA_Conn records
extern HandleTable ora_cursor_table;  // cursor records

struct ORA_Handle;
using ORA_DestroyFn = void (*)(ORA_Handle* record);

struct ORA_Handle {
  // Fixed after creation:
  uint32_t id = 0;                  // the record's handle; 0 until published
  ORA_Handle* serializer = this;    // whose `mutex` serialises operations on this record: the
                                    // record itself, or a cursor's connection (pinned by it)
  ORA_DestroyFn destroy = nullptr;  // frees the record when the last pin goes
  DRV_Client* owner = nullptr;      // set at publish: the client whose request made it (one
                                    // reference, dropped after destroy); null for the
                                    // environment and for the agent's own records
  // Held by every operation on the record and on the records it serialises:
  std::mutex mutex;
  std::atomic<uint32_t> pins{1};     // the creator's pin, later the table's; + one per user
  std::atomic<bool> retired{false};  // the handle was freed
  // Guarded by serializer->mutex:
  ORA_DiagList diag;  // diagnostics of the record
};

// Creates the three tables with locking on, once per process, and publishes
// them. Safe from any thread. 0 or kDaeGeneralError (then nothing is
// published and a later call tries again).
[[nodiscard]] int ORA_p_TablesInit();

// True once the tables are published; a thread that saw true may use them.
// Code that walks a table without ORA_p_Pin checks this first.
[[nodiscard]] bool ORA_p_TablesReady();

// Stores record in table: its creator's pin becomes the table's, and a
// connection or cursor becomes the current client's. 0, 16 or 131 (the
// table is full, or the client owns as many handles as it may); *out_id is
// the handle (record->id too). A connection's connect has claimed its
// session for that client already (ORA_Connect).
[[nodiscard]] int ORA_p_Publish(HandleTable* table, ORA_Handle* record, uint32_t* out_id);

// The record of handle with one more pin, or null for a handle that names
// no live record of table (every handle before the tables are published),
// or one the current client may not use (logged).
[[nodiscard]] ORA_Handle* ORA_p_Pin(HandleTable* table, uint32_t handle);

// Pins every live record of table that belongs to client (a null client:
// every live record); *out_count of them. The caller unpins each and frees
// the array (free).
[[nodiscard]] ORA_Handle** ORA_p_PinOwnedBy(HandleTable* table, const DRV_Client* client,
                                            size_t* out_count);

// Drops one pin; the last one destroys the record.
void ORA_p_Unpin(ORA_Handle* record);

// Releases the record's handle, and a connection's session, and drops the
// table's pin. Only the first retire of a record does anything; true then.
bool ORA_p_Retire(HandleTable* table, ORA_Handle* record);

// Retires every cursor that conn serialises (its cursors). The caller holds
// conn->mutex; cursor destroy routines must not take it.
void ORA_p_RetireCursorsOf(ORA_Handle* conn);

// A pinned record, unpinned when the holder goes.
template <class Record>
class ORA_Ref {
 public:
  ORA_Ref() = default;
  explicit ORA_Ref(ORA_Handle* record) : record_(static_cast<Record*>(record)) {}
  ~ORA_Ref() { reset(); }
  ORA_Ref(ORA_Ref&& other) noexcept : record_(other.release()) {}
  ORA_Ref& operator=(ORA_Ref&& other) noexcept {
    if (this != &other) {
      reset();
      record_ = other.release();
    }
    return *this;
  }
  ORA_Ref(const ORA_Ref&) = delete;
  ORA_Ref& operator=(const ORA_Ref&) = delete;

  Record* get() const { return record_; }
  Record* operator->() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }
  // Hands the pin over to the caller.
  Record* release() {
    Record* r = record_;
    record_ = nullptr;
    return r;
  }
  void reset() {
    if (record_ != nullptr) ORA_p_Unpin(record_);
    record_ = nullptr;
  }

 private:
  Record* record_ = nullptr;
};

// An operation's hold on one record: pinned, its serializer's mutex locked,
// and neither the record nor its serializer retired.
template <class Record>
class ORA_RecordGuard {
 public:
  // Resolves handle in table; false (nothing held) for an unknown or stale
  // handle, which the caller answers with code 21.
  [[nodiscard]] bool Acquire(HandleTable* table, uint32_t handle) {
    ORA_Ref<Record> ref(ORA_p_Pin(table, handle));
    if (!ref) return false;
    std::unique_lock lock(ref->serializer->mutex);
    if (ref->retired.load() || ref->serializer->retired.load()) return false;
    ref_ = std::move(ref);
    lock_ = std::move(lock);
    return true;
  }
  Record* get() const { return ref_.get(); }
  Record* operator->() const { return ref_.get(); }

 private:
  // Declared first so that the mutex is unlocked before the last unpin.
  ORA_Ref<Record> ref_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vnh
