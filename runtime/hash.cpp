// HashTable: chained hash table with string or fixed-length byte keys
// (see hash.h).
//
// Invariants:
//   1. entries == the number of entries over all chains;
//   2. collisions == entries - the number of non-empty buckets;
//   3. byte-key tables use bucket 0 only.
#include "runtime/hash.h"

#include <cstdlib>
#include <cstring>

namespace vnh {
namespace {

bool byte_keys(const HashTable* table) {
  return table->key_len > 0;
}

// Byte keys compare exactly key_len bytes, so they may hold NULs; string keys compare up to their
// terminator.
bool same_key(const HashTable* table, const void* stored, const void* key) {
  if (byte_keys(table)) return std::memcmp(stored, key, table->key_len) == 0;
  return std::strcmp(static_cast<const char*>(stored), static_cast<const char*>(key)) == 0;
}

// A malloc'd copy of key, or null.
void* copy_key(const HashTable* table, const void* key) {
  // A string key's copy includes its terminator, so "ab" copies 3 bytes; a byte key copies key_len
  // bytes.
  const size_t len = byte_keys(table) ? static_cast<size_t>(table->key_len)
                                      : std::strlen(static_cast<const char*>(key)) + 1;
  void* copy = std::malloc(len);
  if (copy != nullptr) std::memcpy(copy, key, len);
  return copy;
}

// The link that points at key's entry (or at the null ending its chain).
HashEntry** find_link(const HashTable* table, const void* key) {
  // Returns the link rather than the entry, so hash_unlink can splice the entry out by writing
  // through it; *link is null when the key is absent.
  HashEntry** link = &table->buckets[hash_index(table, key)];
  while (*link != nullptr && !same_key(table, (*link)->key, key)) link = &(*link)->next;
  return link;
}

void push_front(HashTable* table, HashEntry** head, HashEntry* entry) {
  // A new entry counts as a collision only when its bucket already held one, which keeps
  // collisions equal to entries minus non-empty buckets.
  if (*head != nullptr) ++table->collisions;
  entry->next = *head;
  *head = entry;
  ++table->entries;
}

}  // namespace

int32_t hash_string(const char* key) {
  // Unsigned arithmetic gives the 32-bit wrap-around without overflow; the
  // shift is arithmetic (sign-filling) as on a signed int.
  uint32_t h = 0;
  for (const char* p = key; *p != '\0'; ++p) {
    // The arithmetic shift sign-fills, so a hash with its top bit set gives a high part of
    // 0xFFFFFFF8 or above rather than 8 or above.
    const auto high = static_cast<uint32_t>(static_cast<int32_t>(h) >> 28);
    // Each byte is sign-extended: 'a' adds 97, a byte 0xE9 adds -23. For "ab": h = 97, then 97 * 8
    // + 98 = 874.
    h = high + h * 8 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  }
  return static_cast<int32_t>(h);
}

int32_t hash_index(const HashTable* table, const void* key) {
  if (byte_keys(table)) return 0;
  // |h| taken in unsigned arithmetic, so -2^31 has one (2^31) too.
  const int32_t h = hash_string(static_cast<const char*>(key));
  const uint32_t magnitude = h < 0 ? 0u - static_cast<uint32_t>(h) : static_cast<uint32_t>(h);
  // With 10 buckets, "ab" (hash 874) lands in bucket 4.
  return static_cast<int32_t>(magnitude % static_cast<uint32_t>(table->size));
}

HashTable* hash_create(int32_t size, int32_t key_len) {
  if (key_len < 0) return nullptr;
  if (size < 1) size = 1;
  // calloc leaves entries and collisions at 0.
  auto* table = static_cast<HashTable*>(std::calloc(1, sizeof(HashTable)));
  if (table == nullptr) return nullptr;
  table->buckets = static_cast<HashEntry**>(std::calloc(size, sizeof(HashEntry*)));
  if (table->buckets == nullptr) {
    std::free(table);
    return nullptr;
  }
  table->size = size;
  table->key_len = key_len;
  return table;
}

HashEntry* hash_find_entry(const HashTable* table, const void* key) {
  if (table == nullptr || key == nullptr) return nullptr;
  return *find_link(table, key);
}

void* hash_get(const HashTable* table, const void* key) {
  const HashEntry* entry = hash_find_entry(table, key);
  return entry != nullptr ? entry->value : nullptr;
}

HashEntry* hash_put(HashTable* table, const void* key, void* value) {
  if (table == nullptr || key == nullptr) return nullptr;
  // An equal key keeps its stored copy and the counts; only the value is replaced.
  if (HashEntry* found = hash_find_entry(table, key); found != nullptr) {
    found->value = value;
    return found;
  }
  auto* entry = static_cast<HashEntry*>(std::calloc(1, sizeof(HashEntry)));
  // The key is copied only when the entry exists; on either failure both are freed and the table
  // is untouched.
  void* key_copy = entry != nullptr ? copy_key(table, key) : nullptr;
  if (key_copy == nullptr) {
    std::free(entry);
    return nullptr;
  }
  entry->key = key_copy;
  entry->value = value;
  push_front(table, &table->buckets[hash_index(table, key)], entry);
  return entry;
}

HashEntry* hash_link(HashTable* table, HashEntry* entry, const void* key, void* value) {
  // No search for an equal key is made: the entry goes to the head, so lookups reach it before any
  // older entry with the same key.
  entry->key = const_cast<void*>(key);
  entry->value = value;
  push_front(table, &table->buckets[hash_index(table, key)], entry);
  return entry;
}

HashEntry* hash_unlink(HashTable* table, const void* key) {
  if (table == nullptr || key == nullptr) return nullptr;
  HashEntry** link = find_link(table, key);
  HashEntry* entry = *link;
  if (entry == nullptr) return nullptr;
  *link = entry->next;
  entry->next = nullptr;
  --table->entries;
  // If the bucket still has entries, the number of non-empty buckets is unchanged, so one
  // collision goes; if it is now empty, both counts drop together and collisions stay.
  if (table->buckets[hash_index(table, key)] != nullptr) --table->collisions;
  return entry;
}

int hash_remove(HashTable* table, const void* key) {
  HashEntry* entry = hash_unlink(table, key);
  if (entry == nullptr) return 0;
  std::free(entry->key);
  std::free(entry);
  return 1;
}

int hash_foreach(const HashTable* table, HashVisitFn fn, void* arg) {
  for (int32_t i = 0; i < table->size; ++i) {
    // e->next is read after fn returns, so fn must leave the visited entry linked.
    for (HashEntry* e = table->buckets[i]; e != nullptr; e = e->next) fn(e->value, e->key, arg);
  }
  return 0;
}

void hash_destroy(HashTable* table) {
  if (table == nullptr) return;
  for (int32_t i = 0; i < table->size; ++i) {
    HashEntry* e = table->buckets[i];
    while (e != nullptr) {
      // The successor is saved first because e is freed before the walk moves on.
      HashEntry* next = e->next;
      std::free(e->key);
      std::free(e);
      e = next;
    }
  }
  std::free(table->buckets);
  std::free(table);
}

void hash_stats(const HashTable* table, FILE* stream) {
  const int64_t entries = table->entries;
  // Both percentages use 64-bit integer division, so fractions are dropped before printing: 7
  // entries in 3 buckets print 233.000000, and 2 collisions of 7 print 28.000000.
  const int64_t full = entries * 100 / table->size;
  const int64_t coll = entries != 0 ? int64_t{table->collisions} * 100 / entries : 0;
  std::fprintf(stream, "size=%d, entries=%d, colls=%d, %%full=%f, %%coll=%f\n", table->size,
               table->entries, table->collisions, static_cast<double>(full),
               static_cast<double>(coll));
}

}  // namespace vnh
