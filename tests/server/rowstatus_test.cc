// Row-status sets and their codec.
#include "server/rowstatus.h"

#include <gtest/gtest.h>

#include "harness/dataset_fixture.h"
#include "harness/xdr_fixture.h"
#include "server/dae_errors.h"
#include "server/dataset_xdr.h"

namespace vnh {
namespace {

using testing::Bytes;
using testing::Decode;
using testing::Encode;
using testing::Free;
using testing::Units;

TEST(RowStatusSet, CreateResetAndFree) {
  RowStatusSet* set = nullptr;
  // Zero rows and a null out-pointer are both refused.
  EXPECT_EQ(RowStatusSetCreate(&set, 0), kDaeGeneralError);
  EXPECT_EQ(RowStatusSetCreate(nullptr, 3), kDaeGeneralError);
  ASSERT_EQ(RowStatusSetCreate(&set, 3), kDaeOk);
  EXPECT_EQ(set->row_count, 3);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(set->statuses[r], kRowNoRow);
  ASSERT_NE(set->rows, nullptr);
  // A new set holds an empty dataset of 0 columns, not a null one.
  EXPECT_EQ(set->rows->col_count, 0);

  // A negative count is refused and leaves the set's size as it was.
  EXPECT_EQ(RowStatusSetReset(set, -1), kDaeGeneralError);
  EXPECT_EQ(set->row_count, 3);
  ASSERT_EQ(RowStatusSetReset(set, 5), kDaeOk);
  EXPECT_EQ(set->row_count, 5);
  // Growing the set marks the added rows kRowNoRow too.
  EXPECT_EQ(set->statuses[4], kRowNoRow);
  RowStatusSetFree(&set);
  // Free takes the address so it can null the caller's pointer.
  EXPECT_EQ(set, nullptr);
}

TEST(RowStatusSet, WireRoundTrip) {
  RowStatusSet* set = nullptr;
  ASSERT_EQ(RowStatusSetCreate(&set, 2), kDaeOk);
  // The empty dataset is freed before the replacement is attached, so it does not leak.
  DAEDatasetFree(&set->rows);
  set->rows = testing::MakeDataset({{kCtInt32, 0}}, 2);
  testing::SetValue<int32_t>(set->rows, 0, 0, 42);
  set->statuses[0] = kRowSuccess;
  set->statuses[1] = kRowError;
  Bytes wire = Encode([&](XDR* x) { return xdr_RowStatusSet(x, set); });
  EXPECT_EQ(wire, Units({2, 1, 2, 5, 4, 0, 42, 0xFFFFFFFF, 0, 5}));
  RowStatusSet back{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_RowStatusSet(x, &back); }, wire));
  EXPECT_EQ(back.row_count, 2);
  EXPECT_EQ(back.statuses[1], kRowError);
  EXPECT_EQ(testing::GetValue<int32_t>(back.rows, 0, 0), 42);
  Free([&](XDR* x) { return xdr_RowStatusSet(x, &back); });
  EXPECT_EQ(back.rows, nullptr);
  RowStatusSetFree(&set);

  RowStatusSet empty{};
  // A zero-initialised set encodes as the single count 0 and decodes back with no status array.
  EXPECT_EQ(Encode([&](XDR* x) { return xdr_RowStatusSet(x, &empty); }), Units({0}));
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_RowStatusSet(x, &empty); }, Units({0})));
  EXPECT_EQ(empty.statuses, nullptr);

  // Counts above kDaeMaxRows fail on the count alone, before any array is allocated.
  for (uint32_t count : {0xFFFFFFFFu, kDaeMaxRows + 1}) {  // refused, not allocated
    SCOPED_TRACE(count);
    EXPECT_FALSE(Decode([&](XDR* x) { return xdr_RowStatusSet(x, &back); }, Units({count})));
    EXPECT_EQ(back.statuses, nullptr);
  }
  // A truncated set is cleared again.
  EXPECT_FALSE(Decode([&](XDR* x) { return xdr_RowStatusSet(x, &back); }, Units({2, 0, 0, 3})));
  // Decoding fails partway through a set whose count is 2 but whose data is cut short, and both
  // statuses and rows end null again.
  EXPECT_EQ(back.statuses, nullptr);
  EXPECT_EQ(back.rows, nullptr);
}

}  // namespace
}  // namespace vnh
