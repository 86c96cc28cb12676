// GA_Array: growth, copies by value, removal and destruction callbacks.
#include "runtime/array.h"

#include <gtest/gtest.h>

#include <vector>

namespace vnh {
namespace {

// Reads each element as an int through GA_Get, in index order from 0 to count - 1, so a test can
// compare the whole contents in one check.
std::vector<int> contents(const GA_Array* a) {
  std::vector<int> out;
  for (uint32_t i = 0; i < a->count; ++i) out.push_back(*GA_Get<int>(a, i));
  return out;
}

// Global because the removal and destruction callbacks receive only the element pointer and no
// user argument; a test that passes record must first point this at its own vector, and reset it
// afterwards.
std::vector<int>* g_visited = nullptr;
void record(void* element) {
  g_visited->push_back(*static_cast<int*>(element));
}

TEST(GrowableArray, EleventhElementGrowsByTenAndKeepsOrder) {
  GA_Array* a = GA_Create(sizeof(int));
  ASSERT_NE(a, nullptr);
  // GA_Create starts with room for ten elements, so the eleventh append below needs one growth
  // step of 10, giving 20, with the first ten values kept in order.
  EXPECT_EQ(a->capacity, 10u);
  std::vector<int> expected;
  for (int i = 0; i < 11; ++i) {
    ASSERT_EQ(GA_Append(a, &i), 1);
    expected.push_back(i);
  }
  EXPECT_EQ(a->capacity, 20u);
  EXPECT_EQ(contents(a), expected);
  GA_Destroy(&a, nullptr);
  EXPECT_EQ(a, nullptr);
}

TEST(GrowableArray, AnEmptyArrayHasNoStorageUntilItsFirstAppend) {
  EXPECT_EQ(GA_CreateEmpty(0), nullptr);
  GA_Array* a = GA_CreateEmpty(sizeof(int));
  GA_Array* b = GA_CreateEmpty(sizeof(int));
  ASSERT_NE(a, nullptr);
  // An array from GA_CreateEmpty has capacity 0 and null data; appending an empty array or itself
  // still succeeds without allocating, and removing from it fails with 0.
  EXPECT_EQ(a->capacity, 0u);
  EXPECT_EQ(a->data, nullptr);
  EXPECT_EQ(GA_AppendAll(a, b), 1);  // nothing to copy, nothing allocated
  EXPECT_EQ(GA_AppendAll(a, a), 1);
  EXPECT_EQ(a->data, nullptr);
  EXPECT_EQ(GA_RemoveAt(a, 0, nullptr), 0);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(GA_Append(a, &i), 1);
  EXPECT_EQ(a->capacity, 20u);
  EXPECT_EQ(contents(a), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  GA_Destroy(&a, nullptr);
  GA_Destroy(&b, nullptr);  // never filled: frees the record alone
}

TEST(GrowableArray, RejectsBadArguments) {
  EXPECT_EQ(GA_Create(0), nullptr);
  int v = 1;
  EXPECT_EQ(GA_Append(nullptr, &v), 0);
  GA_Array* a = GA_Create(sizeof(int));
  GA_Array* other = GA_Create(sizeof(long));
  EXPECT_EQ(GA_Append(a, nullptr), 0);
  EXPECT_EQ(GA_AppendAll(a, other), 0);  // element sizes differ
  EXPECT_EQ(GA_RemoveAt(a, 0, nullptr), 0);
  GA_Destroy(&a, nullptr);
  GA_Destroy(&other, nullptr);
  GA_Destroy(&a, nullptr);  // null pointer: nothing
}

TEST(GrowableArray, AppendAllIncludingItselfAcrossGrowth) {
  GA_Array* a = GA_Create(sizeof(int));
  GA_Array* empty = GA_Create(sizeof(int));
  for (int i = 0; i < 7; ++i) ASSERT_EQ(GA_Append(a, &i), 1);
  EXPECT_EQ(GA_AppendAll(a, empty), 1);
  // Appending the array to itself grows it while its own elements are read.
  ASSERT_EQ(GA_AppendAll(a, a), 1);
  EXPECT_EQ(contents(a), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6}));
  // An element of the array itself, appended exactly when it must grow.
  GA_Array* b = GA_Create(sizeof(int));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(GA_Append(b, &i), 1);
  // b is full at ten elements, so the source pointer lies inside the storage this append has to
  // replace; the value 3 at index 10 shows the element is taken correctly across the growth.
  ASSERT_EQ(GA_Append(b, GA_At(b, 3)), 1);
  EXPECT_EQ(*GA_Get<int>(b, 10), 3);
  GA_Destroy(&a, nullptr);
  GA_Destroy(&empty, nullptr);
  GA_Destroy(&b, nullptr);
}

TEST(GrowableArray, RemoveAtAndDestroyVisitInOrder) {
  std::vector<int> visited;
  g_visited = &visited;
  GA_Array* a = GA_Create(sizeof(int));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(GA_Append(a, &i), 1);
  EXPECT_EQ(GA_RemoveAt(a, 1, record), 1);
  // After removing index 1 the count is 4, so index 4 is one past the end and is refused with 0,
  // without calling record.
  EXPECT_EQ(GA_RemoveAt(a, 4, record), 0);  // index == count after removal
  EXPECT_EQ(contents(a), (std::vector<int>{0, 2, 3, 4}));
  // GA_Grow adds one step of 10 on demand, 10 to 20, even though the four elements fit.
  ASSERT_EQ(GA_Grow(a), 1);
  EXPECT_EQ(a->capacity, 20u);
  GA_Destroy(&a, record);
  // record first sees the removed 1, then GA_Destroy passes each remaining element in index order.
  EXPECT_EQ(visited, (std::vector<int>{1, 0, 2, 3, 4}));
  g_visited = nullptr;
}

}  // namespace
}  // namespace vnh
