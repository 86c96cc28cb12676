// HashTable: pinned string hash values, replace/remove bookkeeping, byte
// keys, visiting order and ownership of values.
#include "runtime/hash.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace vnh {
namespace {

TEST(StringHash, PinnedValues) {
  struct Case {
    const char* name;
    const char* key;
    int32_t hash;
  };
  // Each character multiplies the running value by 8 and adds the byte as a signed char: "AB"
  // gives 65 × 8 + 66 = 586, "\xE9" gives -23, and longer keys wrap in 32 bits, one reaching
  // INT32_MIN.
  const Case cases[] = {
      {"empty", "", 0},
      {"one_byte", "A", 65},
      {"two_bytes", "AB", 65 * 8 + 66},
      {"high_byte_is_negative", "\xE9", -23},
      {"long_wraps", "zzzzzzzzzz", 1533916874},
      {"wraps_negative", "connection string", -968692164},
      {"mixed_high_bytes", "SELECT * FROM \xE9t\xE9", 2060319307},
      {"minimum", "owwwwwwyx", INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hash_string(c.key), c.hash);
  }
}

TEST(StringHash, BucketIndexInRange) {
  HashTable* t = hash_create(101, 0);
  ASSERT_NE(t, nullptr);
  // 586 mod 101 = 81; for "\xE9" the value -23 maps to bucket 23, its absolute value.
  EXPECT_EQ(hash_index(t, "AB"), 81);
  EXPECT_EQ(hash_index(t, "\xE9"), 23);
  // -2^31 has no 32-bit absolute value: still one bucket, every time.
  const int32_t min_bucket = hash_index(t, "owwwwwwyx");
  EXPECT_GE(min_bucket, 0);
  EXPECT_LT(min_bucket, 101);
  int v = 0;
  // That bucket must also serve put, get and remove for the same key.
  ASSERT_NE(hash_put(t, "owwwwwwyx", &v), nullptr);
  EXPECT_EQ(hash_get(t, "owwwwwwyx"), &v);
  EXPECT_EQ(hash_remove(t, "owwwwwwyx"), 1);
  hash_destroy(t);
}

TEST(StringKeys, PutReplaceRemoveAndCounters) {
  HashTable* t = hash_create(0, 0);  // one bucket: every insert after the first collides
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->size, 1);
  int a = 1, b = 2, c = 3;
  char key[] = "key";
  ASSERT_NE(hash_put(t, key, &a), nullptr);
  key[0] = 'K';  // the table keeps its own copy
  EXPECT_EQ(hash_get(t, "key"), &a);
  // Replacing an existing key swaps its value without adding an entry or counting a collision.
  ASSERT_NE(hash_put(t, "key", &b), nullptr);
  EXPECT_EQ(t->entries, 1);
  EXPECT_EQ(hash_get(t, "key"), &b);
  ASSERT_NE(hash_put(t, "other", &c), nullptr);
  // "other" lands in the only bucket, already holding "key", so collisions becomes 1.
  EXPECT_EQ(t->collisions, 1);
  EXPECT_EQ(hash_remove(t, "absent"), 0);
  EXPECT_EQ(t->entries, 2);
  EXPECT_EQ(t->collisions, 1);
  EXPECT_EQ(hash_remove(t, "key"), 1);  // leaves the bucket non-empty
  EXPECT_EQ(t->collisions, 0);
  // hash_unlink detaches the entry and hands it to the caller, who frees the key copy and the
  // entry with free; entries drops to 0.
  HashEntry* e = hash_unlink(t, "other");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->value, &c);
  std::free(e->key);
  std::free(e);
  EXPECT_EQ(t->entries, 0);
  EXPECT_EQ(hash_get(t, "other"), nullptr);
  hash_destroy(t);
}

void collect(void* value, const void* /*key*/, void* arg) {
  static_cast<std::vector<int>*>(arg)->push_back(*static_cast<int*>(value));
}

TEST(ByteKeys, OneChainComparedBytewise) {
  HashTable* t = hash_create(101, 16);
  ASSERT_NE(t, nullptr);
  uint8_t k1[16] = {1};
  uint8_t k2[16] = {1};
  k2[15] = 0;  // same first byte, embedded zeros: compared over 16 bytes
  k2[8] = 9;
  int v1 = 1, v2 = 2;
  ASSERT_NE(hash_put(t, k1, &v1), nullptr);
  ASSERT_NE(hash_put(t, k2, &v2), nullptr);
  // A byte key is expected in bucket 0, so k1 and k2 share one chain and are told apart only by
  // comparing all 16 bytes.
  EXPECT_EQ(hash_index(t, k2), 0);
  EXPECT_EQ(hash_get(t, k1), &v1);
  EXPECT_EQ(hash_get(t, k2), &v2);
  std::vector<int> seen;
  // hash_foreach calls collect with each value, its key and the given argument, and returns 0
  // here.
  EXPECT_EQ(hash_foreach(t, collect, &seen), 0);
  EXPECT_EQ(seen, (std::vector<int>{2, 1}));  // newest at the head
  hash_destroy(t);
}

TEST(Values, LeftToTheirOwner) {
  HashTable* t = hash_create(7, 0);
  int* record = new int(5);
  ASSERT_NE(hash_put(t, "r", record), nullptr);
  // hash_destroy releases the table but not the values it pointed to.
  hash_destroy(t);
  EXPECT_EQ(*record, 5);  // still allocated and intact (ASan would object otherwise)
  delete record;
}

TEST(Stats, Line) {
  HashTable* t = hash_create(4, 0);
  int v = 0;
  for (const char* k : {"a", "b", "c"}) ASSERT_NE(hash_put(t, k, &v), nullptr);
  char buffer[256] = {};
  FILE* out = fmemopen(buffer, sizeof buffer, "w");
  hash_stats(t, out);
  std::fclose(out);
  // "a", "b" and "c" hash to 97, 98 and 99, buckets 1, 2 and 3 of 4, so no collisions; %full is 3
  // / 4 × 100 = 75.
  EXPECT_STREQ(buffer, "size=4, entries=3, colls=0, %full=75.000000, %coll=0.000000\n");
  hash_destroy(t);
}

}  // namespace
}  // namespace vnh
