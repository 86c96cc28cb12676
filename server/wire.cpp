// Routines of the shared wire records: descriptor arrays, attribute lists
// and the freeing of string records. The codecs are in wire_xdr.cpp.
#include "server/wire.h"

#include <algorithm>
#include <cstdlib>

#include "server/dae_errors.h"
#include "server/wire_alloc.h"

namespace vnh {

// ---- Descriptors -----------------------------------------------------------

DAEColDesc* DAEColDescsAlloc(uint16_t count) {
  // Raising the count to at least 1 means a count of 0 still asks for one descriptor.
  return wire_alloc_array<DAEColDesc>(std::max<uint16_t>(count, 1));
}

void DAEColDescsFree(DAEColDesc* descs, uint16_t count) {
  if (descs == nullptr) return;
  // Only the four pointer texts are freed, since the name is inline. Count must not exceed the
  // number of descriptors allocated.
  for (uint16_t i = 0; i < count; ++i) {
    std::free(descs[i].table_name);
    std::free(descs[i].owner_name);
    std::free(descs[i].qualifier_name);
    std::free(descs[i].label);
  }
  std::free(descs);
}

// ---- Attribute lists -------------------------------------------------------

bool ATTR_ValueEqual(const ATTR_Entry* a, const ATTR_Entry* b) {
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case kAttrText:
      // Texts compare by pointer, so two equal strings at different addresses are unequal.
      return a->value.text == b->value.text;
    case kAttrInt32:
      return a->value.i32 == b->value.i32;
    case kAttrUInt32:
      return a->value.u32 == b->value.u32;
    case kAttrDouble:
      // A NaN never equals itself, so a NaN column entry is never dropped as a repeat.
      return a->value.f64 == b->value.f64;
    default:
      // Unknown kinds never compare equal, so such entries are always kept.
      return false;
  }
}

namespace {

// The walk of ATTR_Collect; *copy_failed reports a text copy that failed.
uint16_t CollectEntries(uint16_t count, const ATTR_Entry* entries, uint16_t capacity,
                        ATTR_Entry* out, int mode, bool* copy_failed) {
  uint16_t kept = 0;
  // This tracks the latest all-columns entry, and only an unbroken run of same-id column entries
  // after it can be dropped. With (id 5, all, 7), (5, column 2, 7) and (5, column 3, 8), the
  // second entry is dropped and the third kept.
  const ATTR_Entry* last_all_columns = nullptr;
  for (uint16_t i = 0; i < count; ++i) {
    const ATTR_Entry& e = entries[i];
    if (e.id < 0) continue;
    if (e.sub_id != 0 && last_all_columns != nullptr && last_all_columns->id == e.id &&
        ATTR_ValueEqual(&e, last_all_columns)) {
      continue;  // the column repeats what was said for all columns
    }
    if (e.sub_id == 0) {
      last_all_columns = &e;
    } else if (last_all_columns != nullptr && last_all_columns->id != e.id) {
      last_all_columns = nullptr;
    }
    if (out != nullptr) {
      // Once out is full the walk stops, and the result then equals capacity.
      if (kept >= capacity) break;
      out[kept] = e;
      if (mode == kAttrCopyTexts && e.kind == kAttrText && e.value.text != nullptr) {
        out[kept].value.text = wire_strdup(e.value.text);
        // The entry is still counted with a null text. Only copy_failed tells the caller.
        if (out[kept].value.text == nullptr) *copy_failed = true;
      }
    }
    ++kept;
  }
  return kept;
}

}  // namespace

uint16_t ATTR_Collect(uint16_t count, const ATTR_Entry* entries, uint16_t capacity, ATTR_Entry* out,
                      int mode) {
  if (entries == nullptr) return 0;
  bool copy_failed = false;
  return CollectEntries(count, entries, capacity, out, mode, &copy_failed);
}

int ATTR_ListFilter(uint16_t count, const ATTR_Entry* entries, uint16_t* out_count,
                    ATTR_Entry** out_entries, int mode) {
  *out_count = 0;
  *out_entries = nullptr;
  if (count == 0 || entries == nullptr) return kDaeOk;
  // The first pass counts with no output, which sizes the array exactly. The second pass over the
  // same input yields the same n.
  uint16_t n = ATTR_Collect(count, entries, 0, nullptr, mode);
  if (n == 0) return kDaeOk;
  ATTR_Entry* kept = wire_alloc_array<ATTR_Entry>(n);
  if (kept == nullptr) return kDaeNoMemory;
  bool copy_failed = false;
  n = CollectEntries(count, entries, n, kept, mode, &copy_failed);
  if (copy_failed) {
    // Clearing frees each copied text (a failed copy is null) before the array itself.
    for (uint16_t i = 0; i < n; ++i) ATTR_EntryClear(&kept[i]);
    std::free(kept);
    return kDaeNoMemory;
  }
  *out_count = n;
  *out_entries = kept;
  return kDaeOk;
}

void ATTR_EntryClear(ATTR_Entry* entry) {
  // Only text entries own memory. Other kinds are left as they are.
  if (entry == nullptr || entry->kind != kAttrText) return;
  std::free(entry->value.text);
  entry->value.text = nullptr;
}

void ATTR_EntryFree(ATTR_Entry* entry) {
  ATTR_EntryClear(entry);
  std::free(entry);
}

// ---- String records --------------------------------------------------------

void FreeStrArray(StrList* list) {
  if (list == nullptr) return;
  // The null check on texts stops the loop when the array is absent, even if count is not 0.
  for (uint32_t i = 0; i < list->count && list->texts != nullptr; ++i) std::free(list->texts[i]);
  std::free(list->texts);
  list->texts = nullptr;
  list->count = 0;
}

void FreeStrPair(StrPair* pair) {
  if (pair == nullptr) return;
  std::free(pair->first);
  std::free(pair->second);
  pair->first = pair->second = nullptr;
}

}  // namespace vnh
