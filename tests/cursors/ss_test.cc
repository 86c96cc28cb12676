// The static result store over a fake lower cursor: continued and
// positioned reads, the end of the result, results that stay in memory up
// to the spill limit, and reads of a spilled result beyond its end.
#include "cursors/ss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "harness/dataset_fixture.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// The fake lower cursor: a result of `total` rows whose only column is
// the row number.
uint32_t g_total = 0;
uint32_t g_next = 0;

int CountingFetch(uint32_t, uint16_t n, DAEDataset* out) {
  const uint32_t k = std::min<uint32_t>(n, g_total - g_next);
  DAEDataset* made = testing::MakeDataset({{kCtInt32, 4}}, k);
  if (made == nullptr) return kDaeNoMemory;
  for (uint32_t j = 0; j < k; ++j) testing::SetValue(made, 0, j, static_cast<int32_t>(g_next + j));
  g_next += k;
  *out = *made;
  std::free(made);
  return kDaeOk;
}

class SsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.Fetch = CountingFetch;
    lower_.table = &table_;
    ASSERT_EQ(SS_Create(&rs_), kDaeOk);
  }
  void TearDown() override {
    DAEDatasetFree(&rows_);
    SS_Free(&rs_);
    EXPECT_EQ(rs_, nullptr);
  }

  void Fill(uint32_t total) {
    g_total = total;
    g_next = 0;
    uint32_t read = 0;
    ASSERT_EQ(SS_GetRsltSet(rs_, &lower_, 1, &read), kDaeOk);
    ASSERT_EQ(read, total);
  }

  // The row numbers a read hands out, or {-code} when it fails.
  std::vector<int32_t> Read(uint32_t first, uint32_t count) {
    const int rc = SS_GetRows(rs_, first, count, &rows_);
    if (rc != kDaeOk) return {-rc};
    std::vector<int32_t> out;
    for (uint32_t r = 0; r < rows_->row_count; ++r) {
      out.push_back(testing::GetValue<int32_t>(rows_, 0, r));
    }
    return out;
  }

  DRV_MethodTable table_{};
  DRV_Descriptor lower_{};
  SS_ResultSet* rs_ = nullptr;
  DAEDataset* rows_ = nullptr;
};

std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> out;
  for (int32_t n = from; n <= to; ++n) out.push_back(n);
  return out;
}

TEST_F(SsStore, ContinuedReadsEndWithAShortBlockThenNothing) {
  Fill(10);
  EXPECT_EQ(Read(kSsContinue, 6), Range(0, 5));
  EXPECT_EQ(rs_->position, 6);
  EXPECT_EQ(Read(kSsContinue, 10), Range(6, 9));
  EXPECT_EQ(rs_->position, kSsAfterEnd);
  EXPECT_EQ(Read(kSsContinue, 10), std::vector<int32_t>{});
  // A positioned read becomes the position of the next continued read.
  EXPECT_EQ(Read(2, 3), Range(2, 4));
  EXPECT_EQ(Read(kSsContinue, 2), Range(2, 3));
  EXPECT_EQ(Read(3, 0), std::vector<int32_t>{});
}

struct WindowCase {
  const char* name;
  uint32_t total;
  uint32_t first;
  uint32_t count;
  std::vector<int32_t> rows;
};

TEST_F(SsStore, ReadsNearTheEndOfLargeResults) {
  const WindowCase cases[] = {
      // In memory (at most 5000 rows): any block that starts within the result.
      {"memory_overhang_at_5000", 4999, 4997, 3, Range(4997, 4998)},
      {"memory_block_beyond_half_the_window", 5000, 100, 3000, Range(100, 3099)},
      {"memory_at_the_end", 4999, 4999, 3, {}},
      // Spilled: the window is read around the rows asked for.
      {"spilled_last_rows", 6000, 5998, 3, Range(5998, 5999)},
      {"spilled_at_the_end", 6000, 6000, 3, {}},
      {"spilled_past_the_end", 6000, 7000, 3, {}},
      {"spilled_back_to_the_start", 6000, 0, 2, Range(0, 1)},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(c.total);
    EXPECT_EQ(Read(c.first, c.count), c.rows);
  }
}

TEST_F(SsStore, MissingArgumentsAreRefused) {
  EXPECT_EQ(SS_GetRows(nullptr, 0, 1, &rows_), kDaeGeneralError);
  EXPECT_EQ(SS_GetRows(rs_, 0, 1, nullptr), kDaeGeneralError);
  EXPECT_EQ(SS_Create(nullptr), kDaeGeneralError);
}

}  // namespace
}  // namespace vnh
