// HandleTable: the 32-bit handles that clients use over the wire to name
// records (environments, connections, cursors), never their addresses.
//
// A handle is tag << 16 | slot: the table's tag in the high 16 bits, the slot
// index in the low 16. Lookups refuse handles of another table (tag differs)
// and of a free slot (slot tag 0). There is no generation count: a slot
// released and issued again gives the same handle value, which then names
// the new record. The table owns only its slot array, never the objects.
//
// Capacity starts at 5 and grows by 5; it is 16 bits wide, so a table holds
// at most 65,535 slots and a growth past that fails with kHtLimitExceeded.
//
// Locking: after HT_EnableLock every operation runs under the table's mutex,
// bounds test included. The mutex is recursive, so a caller may hold
// HT_Lock across a lookup and its use of the record (or a walk of the slots
// that frees some), which is how a lookup is kept from handing out a record
// that another thread is freeing.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace vnh {

// Status codes of HT_Alloc (the agent's error codes, passed on by callers).
inline constexpr int kHtOk = 0;
inline constexpr int kHtNoMemory = 16;        // "Memory allocation failure"
inline constexpr int kHtLimitExceeded = 131;  // "Limit on the number of handles exceeded"

inline constexpr uint16_t kHtGrowStep = 5;
inline constexpr uint16_t kHtDefaultTag = 0xFFFF;  // used when the tag's low 16 bits are 0

struct HandleSlot {
  uint16_t tag = 0;        // 0 = free; the table's tag while in use
  void* object = nullptr;  // borrowed record, null when free
};

struct HandleTable {
  uint16_t tag = 0;             // fixed by HT_Init, never 0 after it
  uint16_t capacity = 0;        // slots in `slots`
  uint16_t free_slots = 0;      // slots with tag 0
  uint16_t first_free = 0;      // no free slot below this index (search start)
  HandleSlot* slots = nullptr;  // owned (malloc family)
  uint32_t locking = 0;         // non-zero: operations run under `mutex`
  pthread_mutex_t mutex = {};   // recursive; valid only while `locking`
};

// Frees an earlier slot array (and mutex), clears the record, allocates 5
// free slots and takes the low 16 bits of tag_value as tag (0 -> 0xFFFF).
// 0, or kHtNoMemory.
[[nodiscard]] int HT_Init(HandleTable* table, uint32_t tag_value);

// Creates the table's mutex and turns locking on. 0, or kHtNoMemory when the
// mutex cannot be created (locking stays off).
[[nodiscard]] int HT_EnableLock(HandleTable* table);

// Stores object in the lowest free slot, growing the table when none is
// free. 0 and *out_handle; kHtLimitExceeded or kHtNoMemory and *out_handle 0.
[[nodiscard]] int HT_Alloc(HandleTable* table, uint32_t* out_handle, void* object);

// The object of handle, or null for a null table, a slot index beyond the
// capacity, or a slot whose tag differs from the handle's high 16 bits.
void* HT_Lookup(HandleTable* table, uint32_t handle);

// Clears the handle's slot when it is in use by this table; otherwise nothing.
void HT_Free(HandleTable* table, uint32_t handle);

// Take / release the table's mutex (when locking is on) across several calls.
void HT_Lock(HandleTable* table);
void HT_Unlock(HandleTable* table);

// Frees the slot array, destroys the mutex and clears the record.
void HT_Destroy(HandleTable* table);

// Holds HT_Lock for a scope.
class HT_Guard {
 public:
  explicit HT_Guard(HandleTable* table) : table_(table) { HT_Lock(table_); }
  ~HT_Guard() { HT_Unlock(table_); }
  HT_Guard(const HT_Guard&) = delete;
  HT_Guard& operator=(const HT_Guard&) = delete;

 private:
  HandleTable* table_;
};

}  // namespace vnh
