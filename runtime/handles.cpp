// HandleTable: wire handles for records (see handles.h).
//
// Invariants (checked by check_handle_table at the entry and the end of every
// operation on an initialised table, in the builds that check invariants;
// 2 and 4 walk the slots, so only of tables up to kWalkedSlots):
//   1. tag != 0 and capacity >= kHtGrowStep after HT_Init;
//   2. free_slots == the number of slots whose tag is 0;
//   3. a slot's tag is 0 or the table's tag; object is null exactly when tag is 0;
//   4. every slot below first_free is in use.
#include "runtime/handles.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/invariant.h"

namespace vnh {
namespace {

// ---- Invariants -------------------------------------------------------------

constexpr uint16_t kWalkedSlots = 1024;

bool TaggedWithRoom(const HandleTable* table) {
  return table->tag != 0 && table->capacity >= kHtGrowStep && table->slots != nullptr;
}

bool FreeSlotsCounted(const HandleTable* table) {
  const auto free = std::count_if(table->slots, table->slots + table->capacity,
                                  [](const HandleSlot& slot) { return slot.tag == 0; });
  return free == table->free_slots;
}

bool SlotTaggedAndFilled(const HandleTable* table, const HandleSlot& slot) {
  return slot.tag == 0 ? slot.object == nullptr : slot.tag == table->tag && slot.object != nullptr;
}

bool InUseBelowFirstFree(const HandleTable* table) {
  return table->first_free <= table->capacity &&
         std::none_of(table->slots, table->slots + table->first_free,
                      [](const HandleSlot& slot) { return slot.tag == 0; });
}

void check_handle_table(const HandleTable* table) {
  if constexpr (kCheckInvariants) {
    check_invariant(TaggedWithRoom(table), "handle table 1: tag != 0, capacity >= kHtGrowStep");
    check_invariant(table->free_slots <= table->capacity,
                    "handle table 2: free_slots counts the slots with tag 0");
    if (table->capacity > kWalkedSlots) return;
    check_invariant(FreeSlotsCounted(table),
                    "handle table 2: free_slots counts the slots with tag 0");
    check_invariant(std::all_of(table->slots, table->slots + table->capacity,
                                [&](const HandleSlot& s) { return SlotTaggedAndFilled(table, s); }),
                    "handle table 3: a slot's tag is 0 or the table's; object null exactly then");
    check_invariant(InUseBelowFirstFree(table),
                    "handle table 4: every slot below first_free is in use");
  }
}

constexpr uint32_t kSlotMask = 0xFFFF;

uint16_t slot_of(uint32_t handle) {
  return static_cast<uint16_t>(handle & kSlotMask);
}
uint16_t tag_of(uint32_t handle) {
  return static_cast<uint16_t>(handle >> 16);
}

// Locks for one operation when locking is on.
class OpLock {
 public:
  explicit OpLock(HandleTable* table) : table_(table) { HT_Lock(table_); }
  ~OpLock() { HT_Unlock(table_); }
  OpLock(const OpLock&) = delete;
  OpLock& operator=(const OpLock&) = delete;

 private:
  HandleTable* table_;
};

void release(HandleTable* table) {
  std::free(table->slots);
  if (table->locking != 0) pthread_mutex_destroy(&table->mutex);
  *table = HandleTable{};
}

// The slot of a handle of this table that is in use, or null.
HandleSlot* used_slot(HandleTable* table, uint32_t handle) {
  const uint16_t index = slot_of(handle);
  if (index >= table->capacity) return nullptr;
  HandleSlot* slot = &table->slots[index];
  if (slot->tag == 0 || slot->tag != tag_of(handle)) return nullptr;
  return slot;
}

// Adds kHtGrowStep slots. 0, or the code for the caller; *out_index = the
// first new slot. realloc lets large tables grow in place.
int grow(HandleTable* table, uint16_t* out_index) {
  const uint16_t old_capacity = table->capacity;
  const auto new_capacity = static_cast<uint16_t>(old_capacity + kHtGrowStep);
  if (new_capacity < old_capacity) return kHtLimitExceeded;
  void* grown = std::realloc(table->slots, new_capacity * sizeof(HandleSlot));
  if (grown == nullptr) return kHtNoMemory;
  table->slots = static_cast<HandleSlot*>(grown);
  std::fill_n(&table->slots[old_capacity], kHtGrowStep, HandleSlot{});
  table->capacity = new_capacity;
  table->free_slots = kHtGrowStep;
  *out_index = old_capacity;
  return kHtOk;
}

// The lowest free slot; the table has one. Every slot below first_free is
// in use, so the search starts there.
uint16_t lowest_free(const HandleTable* table) {
  uint16_t index = table->first_free;
  while (table->slots[index].tag != 0) ++index;
  return index;
}

}  // namespace

int HT_Init(HandleTable* table, uint32_t tag_value) {
  release(table);
  table->slots = static_cast<HandleSlot*>(std::calloc(kHtGrowStep, sizeof(HandleSlot)));
  if (table->slots == nullptr) return kHtNoMemory;
  table->capacity = kHtGrowStep;
  table->free_slots = kHtGrowStep;
  const auto tag = static_cast<uint16_t>(tag_value & kSlotMask);
  table->tag = tag != 0 ? tag : kHtDefaultTag;
  check_handle_table(table);
  return kHtOk;
}

int HT_EnableLock(HandleTable* table) {
  if (table->locking != 0) return kHtOk;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return kHtNoMemory;
  int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&table->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) return kHtNoMemory;
  table->locking = 1;
  return kHtOk;
}

int HT_Alloc(HandleTable* table, uint32_t* out_handle, void* object) {
  *out_handle = 0;
  if (table == nullptr || table->tag == 0) return kHtNoMemory;  // never initialised
  OpLock lock(table);
  check_handle_table(table);
  uint16_t index = 0;
  if (table->free_slots != 0) {
    index = lowest_free(table);
  } else if (int rc = grow(table, &index); rc != kHtOk) {
    return rc;
  }
  table->slots[index] = HandleSlot{table->tag, object};
  --table->free_slots;
  table->first_free = static_cast<uint16_t>(index + 1);  // index < 65,535: no wrap
  *out_handle = static_cast<uint32_t>(table->tag) << 16 | index;
  check_handle_table(table);
  return kHtOk;
}

void* HT_Lookup(HandleTable* table, uint32_t handle) {
  if (table == nullptr) return nullptr;
  OpLock lock(table);
  const HandleSlot* slot = used_slot(table, handle);
  if (slot == nullptr) return nullptr;
  // The hot path: only the slot it relies on (invariant 3), no walk.
  if constexpr (kCheckInvariants) {
    check_invariant(SlotTaggedAndFilled(table, *slot),
                    "handle table 3: a slot's tag is 0 or the table's; object null exactly then");
  }
  return slot->object;
}

void HT_Free(HandleTable* table, uint32_t handle) {
  if (table == nullptr) return;
  OpLock lock(table);
  HandleSlot* slot = used_slot(table, handle);
  if (slot == nullptr) return;
  *slot = HandleSlot{};
  ++table->free_slots;
  const uint16_t index = slot_of(handle);
  if (index < table->first_free) table->first_free = index;
  check_handle_table(table);
}

void HT_Lock(HandleTable* table) {
  if (table != nullptr && table->locking != 0) (void)pthread_mutex_lock(&table->mutex);
}

void HT_Unlock(HandleTable* table) {
  if (table != nullptr && table->locking != 0) (void)pthread_mutex_unlock(&table->mutex);
}

void HT_Destroy(HandleTable* table) {
  if (table != nullptr) release(table);
}

}  // namespace vnh
