// HandleTable: slot reuse, growth, tags, the 65,535-slot limit and locking.
#include "runtime/handles.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vnh {
namespace {

class HandleTableTest : public ::testing::Test {
 protected:
  // The low sixteen bits of 0xDBCBBBB become the tag 0xBBBB, so each handle here is 0xBBBB0000 |
  // slot.
  void SetUp() override { ASSERT_EQ(HT_Init(&table_, 0xDBCBBBB), kHtOk); }
  void TearDown() override { HT_Destroy(&table_); }

  // Records a failed allocation as a test failure and then returns handle 0.
  uint32_t alloc(void* object) {
    uint32_t handle = 0;
    EXPECT_EQ(HT_Alloc(&table_, &handle, object), kHtOk);
    return handle;
  }

  HandleTable table_;
  int objects_[16] = {};
};

TEST_F(HandleTableTest, IssuesLowestSlotsAndGrowsByFive) {
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(alloc(&objects_[i]), 0xBBBB0000u | i);
  // Slots 0 to 4 fill the first five; the sixth allocation grows capacity by 5 to 10, leaving
  // slots 6 to 9 free, hence free_slots 4.
  EXPECT_EQ(table_.capacity, 5);
  EXPECT_EQ(alloc(&objects_[5]), 0xBBBB0005u);
  EXPECT_EQ(table_.capacity, 10);
  EXPECT_EQ(table_.free_slots, 4);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(HT_Lookup(&table_, 0xBBBB0000u | i), &objects_[i]);
}

TEST_F(HandleTableTest, FreedSlotIsReusedWithTheSameHandle) {
  for (int i = 0; i < 5; ++i) alloc(&objects_[i]);
  HT_Free(&table_, 0xBBBB0001);
  EXPECT_EQ(HT_Lookup(&table_, 0xBBBB0001), nullptr);
  // The lowest free slot, 1, is handed out again with the same handle value and no growth.
  EXPECT_EQ(alloc(&objects_[9]), 0xBBBB0001u);
  EXPECT_EQ(HT_Lookup(&table_, 0xBBBB0001), &objects_[9]);
  EXPECT_EQ(table_.capacity, 5);
}

TEST_F(HandleTableTest, RefusesForeignFreedAndOutOfRangeHandles) {
  const uint32_t h = alloc(&objects_[0]);
  struct Case {
    const char* name;
    uint32_t handle;
  };
  // Wrong tag, slot 5 beyond capacity 5, slot 0xFFFF, slot 1 that is free, and 0 with tag 0: each
  // is refused by lookup and ignored by free, so four of five slots stay free.
  const Case bad[] = {
      {"cursor_tag", 0xCCCC0000},
      {"slot_beyond_capacity", 0xBBBB0005},
      {"largest_slot", 0xBBBBFFFF},
      {"free_slot", 0xBBBB0001},
      {"zero", 0},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HT_Lookup(&table_, c.handle), nullptr);
    HT_Free(&table_, c.handle);  // changes nothing
    EXPECT_EQ(table_.free_slots, 4);
  }
  HT_Free(&table_, h);
  // A second free of the same handle changes no count.
  HT_Free(&table_, h);  // twice: nothing more
  EXPECT_EQ(table_.free_slots, 5);
  EXPECT_EQ(HT_Lookup(nullptr, h), nullptr);
}

TEST(HandleTableTag, LowSixteenBitsOrDefault) {
  struct Case {
    uint32_t value;
    uint16_t tag;
  };
  // 0x10000 and 0 both have zero low sixteen bits and get the default tag 0xFFFF.
  const Case cases[] = {{0xDBCAAAA, 0xAAAA}, {0xDBCCCCC, 0xCCCC}, {0x10000, 0xFFFF}, {0, 0xFFFF}};
  for (const auto& c : cases) {
    HandleTable t;
    ASSERT_EQ(HT_Init(&t, c.value), kHtOk);
    EXPECT_EQ(t.tag, c.tag);
    HT_Destroy(&t);
  }
  HandleTable never_initialised;
  uint32_t handle = 7;
  // On failure HT_Alloc also resets the caller's handle to 0.
  EXPECT_EQ(HT_Alloc(&never_initialised, &handle, nullptr), kHtNoMemory);
  EXPECT_EQ(handle, 0u);
}

TEST_F(HandleTableTest, LimitOf65535Slots) {
  uint32_t handle = 0;
  // Growth by five reaches exactly 65,535 = 5 × 13,107 slots, numbered 0 to 65,534; slot 0xFFFF is
  // never issued, so the next allocation fails with kHtLimitExceeded and handle 0.
  for (uint32_t i = 0; i < 65535; ++i) ASSERT_EQ(HT_Alloc(&table_, &handle, this), kHtOk);
  EXPECT_EQ(handle, 0xBBBBFFFEu);  // slots 0 to 65,534
  EXPECT_EQ(table_.capacity, 65535);
  EXPECT_EQ(HT_Lookup(&table_, 0xBBBBFFFE), this);
  EXPECT_EQ(HT_Lookup(&table_, 0xBBBBFFFF), nullptr);
  EXPECT_EQ(HT_Alloc(&table_, &handle, this), kHtLimitExceeded);
  EXPECT_EQ(handle, 0u);
  // Freeing any slot makes room again, and the lowest free slot, 0x1234, comes back.
  HT_Free(&table_, 0xBBBB1234);
  ASSERT_EQ(HT_Alloc(&table_, &handle, this), kHtOk);
  EXPECT_EQ(handle, 0xBBBB1234u);
}

// With locking on, a caller can hold the table across a lookup and the use
// of the record (the lock is recursive), and threads never corrupt slots.
TEST_F(HandleTableTest, LockedTableUnderThreads) {
  ASSERT_EQ(HT_EnableLock(&table_), kHtOk);
  {
    // While the guard holds the lock, alloc, lookup and free lock it again in the same thread,
    // which only works because the lock is recursive.
    HT_Guard guard(&table_);
    const uint32_t h = alloc(&objects_[0]);
    EXPECT_EQ(HT_Lookup(&table_, h), &objects_[0]);
    HT_Free(&table_, h);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 2000; ++i) {
        uint32_t h = 0;
        ASSERT_EQ(HT_Alloc(&table_, &h, &objects_[t]), kHtOk);
        ASSERT_EQ(HT_Lookup(&table_, h), &objects_[t]);
        HT_Free(&table_, h);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Every thread frees each handle it took, so all slots end free whatever capacity growth
  // reached.
  EXPECT_EQ(table_.free_slots, table_.capacity);
}

}  // namespace
}  // namespace vnh
