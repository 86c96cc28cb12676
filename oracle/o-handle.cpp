// Handle tables of the driver and the pinning of their records (see
// o-handle.h).
#include "oracle/o-handle.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "runtime/utalloc.h"
#include "server/dae_errors.h"

namespace vnh {

HandleTable ora_env_table;
HandleTable ora_conn_table;
HandleTable ora_cursor_table;

namespace {

// The tables are made by whichever thread serves the first initialise, and
// read by every other request thread. `tables_ready` publishes them: it is
// set with release order once all three are whole and never cleared, so a
// thread that reads it true with acquire order sees them whole; until then
// no look-up touches a table. `init_mutex` lets one thread make them.
std::atomic<bool> tables_ready{false};
constinit std::mutex init_mutex;

// Whether caller may use record, found in table: the agent's own work may
// use anything; a client its own records, and the environment while it has
// initialised it.
bool MayUse(const DRV_Client* caller, const HandleTable* table, const ORA_Handle* record) {
  if (caller == nullptr) return true;
  if (table == &ora_env_table) return caller->env_refs.load() > 0;
  return record->owner == caller;
}

// ---- The owner's own list of its records -------------------------------------------
//
// A client's requests resolve its own handles in DRV_Client::records under
// the client's lock, so that clients do not queue on a table's lock. A
// record is in its owner's list only while it is in its table (added at
// publish, removed at retire before the table's pin goes), so a pin taken
// there is as safe as one taken in the table.

// Adds record under handle to its owner's list; false when memory runs out.
bool AddToOwner(DRV_Client* owner, uint32_t handle, ORA_Handle* record) {
  std::lock_guard lock(owner->records_mutex);
  try {
    owner->records.emplace_back(handle, record);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void RemoveFromOwner(DRV_Client* owner, const ORA_Handle* record) {
  std::lock_guard lock(owner->records_mutex);
  auto& records = owner->records;
  for (auto it = records.begin(); it != records.end(); ++it) {
    if (it->second != record) continue;
    *it = records.back();
    records.pop_back();
    return;
  }
}

// The caller's own record of handle with one more pin, or null when the
// caller has none by that handle.
ORA_Handle* PinOwn(DRV_Client* caller, uint32_t handle) {
  std::lock_guard lock(caller->records_mutex);
  for (const auto& [id, object] : caller->records) {
    if (id != handle) continue;
    auto* record = static_cast<ORA_Handle*>(object);
    record->pins.fetch_add(1);
    return record;
  }
  return nullptr;
}

int InitTable(HandleTable* table, uint32_t tag) {
  if (HT_Init(table, tag) != kHtOk || HT_EnableLock(table) != kHtOk) return kDaeGeneralError;
  return kDaeOk;
}

}  // namespace

bool ORA_p_TablesReady() {
  return tables_ready.load(std::memory_order_acquire);
}

int ORA_p_TablesInit() {
  if (ORA_p_TablesReady()) return kDaeOk;
  std::lock_guard lock(init_mutex);
  if (tables_ready.load(std::memory_order_relaxed)) return kDaeOk;
  if (InitTable(&ora_env_table, kOraEnvTableTag) != kDaeOk ||
      InitTable(&ora_conn_table, kOraConnTableTag) != kDaeOk ||
      InitTable(&ora_cursor_table, kOraCursorTableTag) != kDaeOk) {
    HT_Destroy(&ora_env_table);
    HT_Destroy(&ora_conn_table);
    HT_Destroy(&ora_cursor_table);
    return kDaeGeneralError;
  }
  tables_ready.store(true, std::memory_order_release);
  return kDaeOk;
}

int ORA_p_Publish(HandleTable* table, ORA_Handle* record, uint32_t* out_id) {
  *out_id = 0;
  // The environment is everybody's; connections and cursors are their
  // client's, counted against its limit.
  DRV_Client* client = table != &ora_env_table ? DRV_CurrentClient() : nullptr;
  if (client != nullptr && !DRV_ClientTakeHandle(client)) return kDaeTooManyHandles;
  // The owner is set before the record is in the table: a lookup never
  // sees it without one.
  record->owner = client;
  int rc = HT_Alloc(table, out_id, record);
  if (rc == kHtOk && client != nullptr && !AddToOwner(client, *out_id, record)) {
    HT_Free(table, *out_id);
    *out_id = 0;
    rc = kHtNoMemory;
  }
  if (rc != kHtOk) {
    record->owner = nullptr;
    if (client != nullptr) DRV_ClientDropHandle(client);
    return rc;
  }
  record->id = *out_id;
  if (client != nullptr) DRV_ClientAddRef(client);
  return rc;
}

ORA_Handle* ORA_p_Pin(HandleTable* table, uint32_t handle) {
  if (!ORA_p_TablesReady()) return nullptr;  // no initialise yet: no record either
  DRV_Client* caller = DRV_CurrentClient();
  // A client's handles of its own connections and cursors are in its list,
  // those of either table: a handle whose tag is not this table's (fixed
  // before the tables were published) is not looked for there. Anything
  // else, and the environment, is looked up in the table.
  if (caller != nullptr && table != &ora_env_table && (handle >> 16) == table->tag) {
    if (ORA_Handle* own = PinOwn(caller, handle); own != nullptr) return own;
  }
  {
    HT_Guard lock(table);
    auto* record = static_cast<ORA_Handle*>(HT_Lookup(table, handle));
    if (record == nullptr) return nullptr;
    if (MayUse(caller, table, record)) {
      record->pins.fetch_add(1);
      return record;
    }
  }
  DRV_ClientRefused(caller, handle);  // logged outside the table's lock
  return nullptr;
}

ORA_Handle** ORA_p_PinOwnedBy(HandleTable* table, const DRV_Client* client, size_t* out_count) {
  *out_count = 0;
  if (!ORA_p_TablesReady()) return static_cast<ORA_Handle**>(s_alloc(1, sizeof(ORA_Handle*)));
  HT_Guard lock(table);
  auto** records = static_cast<ORA_Handle**>(s_alloc(table->capacity + 1u, sizeof(ORA_Handle*)));
  size_t n = 0;
  for (uint16_t i = 0; i < table->capacity; ++i) {
    auto* record = static_cast<ORA_Handle*>(table->slots[i].object);
    if (record == nullptr || (client != nullptr && record->owner != client)) continue;
    record->pins.fetch_add(1);
    records[n++] = record;
  }
  *out_count = n;
  return records;
}

void ORA_p_Unpin(ORA_Handle* record) {
  if (record->pins.fetch_sub(1) != 1) return;
  DRV_Client* owner = record->owner;
  record->destroy(record);
  DRV_ClientRelease(owner);  // after the record: its destroy may still act for the client
}

bool ORA_p_Retire(HandleTable* table, ORA_Handle* record) {
  if (record->retired.exchange(true)) return false;
  if (record->owner != nullptr) RemoveFromOwner(record->owner, record);
  HT_Free(table, record->id);
  if (record->owner != nullptr) {
    DRV_ClientDropHandle(record->owner);
    // A connection's session was claimed for its owner by its connect.
    if (table == &ora_conn_table) DRV_ClientDropSession(record->owner);
  }
  ORA_p_Unpin(record);
  return true;
}

void ORA_p_RetireCursorsOf(ORA_Handle* conn) {
  // Pin the connection's cursors under the table lock, then retire them
  // without it: a cursor's destroy may need other locks.
  ORA_Handle** cursors = nullptr;
  size_t n = 0;
  {
    HT_Guard lock(&ora_cursor_table);
    cursors = static_cast<ORA_Handle**>(s_alloc(ora_cursor_table.capacity, sizeof *cursors));
    for (uint16_t i = 0; i < ora_cursor_table.capacity; ++i) {
      auto* cursor = static_cast<ORA_Handle*>(ora_cursor_table.slots[i].object);
      if (cursor == nullptr || cursor->serializer != conn) continue;
      cursor->pins.fetch_add(1);
      cursors[n++] = cursor;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    (void)ORA_p_Retire(&ora_cursor_table, cursors[i]);
    ORA_p_Unpin(cursors[i]);
  }
  std::free(cursors);
}

}  // namespace vnh
