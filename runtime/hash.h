// HashTable: a chained hash table from keys to caller-owned values.
//
// Two key forms, chosen at creation:
//   key length 0   NUL-terminated string keys, hashed into the buckets and
//                  compared byte-exactly;
//   key length n   byte keys of exactly n bytes (e.g. 16-byte MD5 digests),
//                  all kept in bucket 0 and compared byte-wise: such a table
//                  is one linked list whatever its size.
// The table keeps its own copy of every key; values are borrowed and never
// freed by the table. New entries go to the head of their chain.
//
// The table takes no lock: its user serialises access.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vnh {

struct HashEntry {
  void* key = nullptr;        // the table's copy of the key (malloc), owned
  void* value = nullptr;      // the caller's pointer, borrowed
  HashEntry* next = nullptr;  // next entry of the chain
};

struct HashTable {
  HashEntry** buckets = nullptr;  // `size` chain heads, owned
  int32_t size = 0;               // number of buckets, at least 1
  int32_t key_len = 0;            // 0: string keys; > 0: byte keys of that length
  int32_t entries = 0;            // number of entries
  int32_t collisions = 0;         // entries that share a bucket with an earlier one
};

// Called by hash_foreach for each entry.
using HashVisitFn = void (*)(void* value, const void* key, void* arg);

// A new table of max(size, 1) buckets; null when memory runs out or key_len < 0.
HashTable* hash_create(int32_t size, int32_t key_len);

// Replaces the value of an equal key, or inserts a new entry with a copy of
// the key. The entry, or null when memory runs out (table unchanged).
HashEntry* hash_put(HashTable* table, const void* key, void* value);

// The value of key, or null.
void* hash_get(const HashTable* table, const void* key);

// Removes key's entry from its chain and returns it; the caller frees the
// entry and its key (free). Null when absent.
HashEntry* hash_unlink(HashTable* table, const void* key);

// Unlinks and frees key's entry and its key copy: 1 when removed, 0 when absent.
int hash_remove(HashTable* table, const void* key);

// Calls fn(value, key, arg) bucket by bucket, each chain from its head. 0.
int hash_foreach(const HashTable* table, HashVisitFn fn, void* arg);

// Frees every entry, key copy, the buckets and the table; values are left.
void hash_destroy(HashTable* table);

// The bucket of key.
int32_t hash_index(const HashTable* table, const void* key);

// The entry of key, or null.
HashEntry* hash_find_entry(const HashTable* table, const void* key);

// Inserts a caller-made entry at the head of key's chain; the key is not
// copied (the entry's key points at the caller's key). Both must come from
// malloc: from here on the table owns them like its own. Returns entry.
HashEntry* hash_link(HashTable* table, HashEntry* entry, const void* key, void* value);

// Prints "size=%d, entries=%d, colls=%d, %full=%f, %coll=%f" to stream.
void hash_stats(const HashTable* table, FILE* stream);

// The string hash: h = (h >> 28) + h * 8 + (signed char)byte in 32-bit
// signed wrap-around arithmetic, starting from 0.
int32_t hash_string(const char* key);

}  // namespace vnh
