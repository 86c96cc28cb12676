// The pieces of keyset cursors that need no database: the seek predicates
// of key-range windows under every NULL collation, parameter sets made from
// key rows for a batch of rows, and the row digests stored in VNHRVC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cursors/ks.h"
#include "cursors/rv.h"
#include "cursors/sc_s_int.h"
#include "harness/dataset_fixture.h"
#include "server/dae_errors.h"
#include "tests/cursors/scs_session.h"

namespace vnh {
namespace {

using testing::MakeDataset;
using testing::OwnedDataset;
using testing::SetBytes;
using testing::SetCounted;
using testing::SetValue;

// ---- Seek predicates ------------------------------------------------------------------------

// ORDER BY A (ascending or not), then key N. key_bounds: N, A; rows 0 and
// 1 are the window's first and last rows.
struct PredicateCase {
  const char* name;
  bool descending;
  uint16_t collation;  // 0 high, 1 low, 2 at start, 4 at end
  uint16_t direction;  // 1 next, 4 prior
  uint16_t mode;
  bool boundary_null;  // A of the boundary row
  uint32_t i;
  const char* text;
  std::vector<uint16_t> params;  // seek columns bound
};

TEST(KsPredicate, NullValuesSortAsTheCollationSays) {
  const PredicateCase cases[] = {
      // After a NULL that sorts last, only NULLs follow: A alone is no predicate.
      {"asc_high_null_next_1", false, 0, 1, 0, true, 1, "", {}},
      {"asc_high_null_next_2", false, 0, 1, 0, true, 2, "A IS NULL AND N > ? ", {1}},
      {"desc_high_null_next_1", true, 0, 1, 0, true, 1, "A IS NOT NULL ", {}},
      {"asc_high_value_next", false, 0, 1, 0, false, 1, " (A > ? OR A IS NULL) ", {0}},
      {"asc_high_value_prior", false, 0, 4, 0, false, 1, "A < ? ", {0}},
      {"desc_high_value_next", true, 0, 1, 0, false, 1, "A < ? ", {0}},
      {"desc_low_value_next", true, 1, 1, 0, false, 1, " (A < ? OR A IS NULL) ", {0}},
      {"start_value_next", false, 2, 1, 0, false, 1, "A > ? ", {0}},
      {"start_value_prior", false, 2, 4, 0, false, 1, " (A < ? OR A IS NULL) ", {0}},
      {"end_desc_value_next", true, 4, 1, 0, false, 1, " (A < ? OR A IS NULL) ", {0}},
      {"start_null_prior", false, 2, 4, 0, true, 1, "", {}},
      // Inclusive modes include the boundary row itself, and only it.
      {"inclusive_last", false, 0, 1, 3, false, 2, "A = ? AND N >= ? ", {0, 1}},
      {"inclusive_first", false, 0, 1, 2, false, 1, " (A > ? OR A IS NULL) ", {0}},
  };
  for (const PredicateCase& c : cases) {
    SCOPED_TRACE(c.name);
    KS_SeekColumn cols[2]{};
    std::strcpy(cols[0].names.column_name, "A");
    cols[0].descending = c.descending;
    cols[0].nullable = true;
    cols[0].bound_col = 1;
    std::strcpy(cols[1].names.column_name, "N");
    cols[1].bound_col = 0;
    OwnedDataset bounds(MakeDataset({{kCtInt32, 4}, {kCtInt32, 4}}, 2));
    for (uint32_t row = 0; row < 2; ++row) {
      SetValue(bounds.get(), 0, row, int32_t(10 + row));
      if (!c.boundary_null) SetValue(bounds.get(), 1, row, int32_t(5 + row));
    }
    ScsText text;
    GA_Array* params = GA_Create(sizeof(uint16_t));
    ASSERT_NE(params, nullptr);
    const uint32_t boundary = c.direction == 1 ? 1 : 0;
    EXPECT_EQ(ks_BuildKeyPredicate(c.i, cols, 2, c.direction, c.mode, 1, c.collation, bounds.get(),
                                   boundary, &text, params),
              kDaeOk);
    EXPECT_EQ(std::string(text.size() > 0 ? text.c_str() : ""), c.text);
    const auto* p = static_cast<const uint16_t*>(params->data);
    EXPECT_EQ(std::vector<uint16_t>(p, p + params->count), c.params);
    GA_Destroy(&params, nullptr);
  }
}

TEST(KsPredicate, OnlyMovesFromAWindowHavePredicates) {
  KS_SeekColumn col{};
  std::strcpy(col.names.column_name, "N");
  OwnedDataset bounds(MakeDataset({{kCtInt32, 4}}, 2));
  ScsText text;
  GA_Array* params = GA_Create(sizeof(uint16_t));
  for (uint16_t direction : {0, 2, 3, 5}) {
    EXPECT_EQ(ks_BuildKeyPredicate(1, &col, 1, direction, 0, 1, 0, bounds.get(), 0, &text, params),
              kDaeGeneralError);
  }
  EXPECT_EQ(ks_BuildKeyPredicate(2, &col, 1, 1, 0, 1, 0, bounds.get(), 0, &text, params),
            kDaeGeneralError);
  EXPECT_EQ(text.size(), 0u);
  GA_Destroy(&params, nullptr);
}

// ---- Parameter sets from key rows ------------------------------------------------------------

// Three key rows (N, S) with 4-byte and 8-byte cells.
DAEDataset* ThreeKeyRows() {
  DAEDataset* ds = MakeDataset({{kCtInt32, 4}, {kCtCString, 8}}, 3);
  for (uint32_t row = 0; row < 3; ++row) {
    SetValue(ds, 0, row, int32_t(row + 1));
    const std::string text = "k" + std::to_string(row + 1);
    SetBytes(ds, 1, row, text.c_str(), text.size() + 1);
  }
  return ds;
}

TEST(KsParamSet, AShortBatchRepeatsItsLastRowInEveryRemainingPlace) {
  OwnedDataset source(ThreeKeyRows());
  DAEDataset* set = nullptr;
  ASSERT_EQ(KS_GetParamSet(source.get(), 0, 100, 3, &set, true, false, false, nullptr, nullptr),
            kDaeOk);
  OwnedDataset owned(set);
  ASSERT_EQ(set->row_count, 1u);
  ASSERT_EQ(set->col_count, 200);
  EXPECT_EQ(scstest::Text(*set, 0, 0), "1");
  EXPECT_EQ(scstest::Text(*set, 1, 0), "k1");
  EXPECT_EQ(scstest::Text(*set, 2, 0), "2");
  for (uint16_t group = 2; group < 100; ++group) {
    EXPECT_EQ(scstest::Text(*set, static_cast<uint16_t>(2 * group), 0), "3") << group;
    EXPECT_EQ(scstest::Text(*set, static_cast<uint16_t>(2 * group + 1), 0), "k3") << group;
  }
  // A terminated text is as wide as its value and terminator.
  EXPECT_EQ(set->cols[1].width, 3u);
}

TEST(KsParamSet, ColumnsNullInAnyRowAreDroppedWhenAsked) {
  OwnedDataset source(ThreeKeyRows());
  source->cols[1].indicators[1] = kIndNull;
  DAEDataset* set = nullptr;
  uint32_t nulls = 0;
  uint16_t* flags = nullptr;
  ASSERT_EQ(KS_GetParamSet(source.get(), 0, 2, 2, &set, true, false, true, &nulls, &flags), kDaeOk);
  OwnedDataset owned(set);
  EXPECT_EQ(nulls, 1u);
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 1);
  std::free(flags);
  ASSERT_EQ(set->col_count, 2);
  EXPECT_EQ(scstest::Text(*set, 0, 0), "1");
  EXPECT_EQ(scstest::Text(*set, 1, 0), "2");
}

TEST(KsParamSet, BadRequestsAreRefused) {
  OwnedDataset source(ThreeKeyRows());
  DAEDataset* set = nullptr;
  struct Case {
    const DAEDataset* source;
    uint32_t repetitions;
    uint32_t rows;
    DAEDataset** out;
  } cases[] = {
      {nullptr, 2, 1, &set},      {source.get(), 0, 0, &set},    {source.get(), 2, 0, &set},
      {source.get(), 2, 3, &set}, {source.get(), 2, 1, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KS_GetParamSet(c.source, 0, c.repetitions, c.rows, c.out, false, false, false,
                             nullptr, nullptr),
              kDaeGeneralError);
    EXPECT_EQ(set, nullptr);
  }
}

// ---- Key columns from a catalog that answers in short fetches -------------------------------

// A stand-in lower layer whose primary-keys catalog names twelve columns
// K1..K12 and hands them out three rows a fetch (a fetch may bring fewer
// rows than asked long before the end), each described by its columns
// catalog as NUMBER.
struct ShortFetches {
  static inline int served = 0;
  static inline bool describing = false;

  static int PrimaryKeys(uint32_t, CatArgs3S*) {
    served = 0;
    describing = false;
    return kDaeOk;
  }
  static int Columns(uint32_t, CatArgs4S*) {
    served = 0;
    describing = true;
    return kDaeOk;
  }
  static int Fetch(uint32_t, uint16_t, DAEDataset* out) {
    const int total = describing ? 1 : 12;
    const int n = std::min(3, total - served);
    DAEDataset* rows = MakeDataset(
        {{kCtCString, 8}, {kCtCString, 8}, {kCtCString, 8}, {kCtCString, 8}, {kCtInt32, 4}},
        static_cast<uint32_t>(n));
    for (int r = 0; r < n; ++r) {
      const std::string name = "K" + std::to_string(served + r + 1);
      SetBytes(rows, 3, static_cast<uint32_t>(r), name.c_str(), name.size() + 1);
      SetValue(rows, 4, static_cast<uint32_t>(r), int32_t{2});
    }
    served += n;
    *out = *rows;
    std::free(rows);
    return kDaeOk;
  }
  static int Close(uint32_t) { return kDaeOk; }
};

TEST(KsKeyColumns, EveryKeyColumnIsReadWhateverTheFetchesBring) {
  DRV_MethodTable table{};
  table.DDPrimaryKeys = ShortFetches::PrimaryKeys;
  table.DDColumns = ShortFetches::Columns;
  table.Fetch = ShortFetches::Fetch;
  table.CloseCursor = ShortFetches::Close;
  DRV_Descriptor lower;
  lower.table = &table;
  scs_p_State s;
  scs_p_StateInit(&s, 1, 1, &lower);
  ASSERT_EQ(KS_CreateKSD(&s.keyset), kDaeOk);
  s.tables = GA_Create(sizeof(SCR_TableName));
  SCR_TableName entry{strdup(""), strdup("O"), strdup("T"), strdup(""), strdup("")};
  ASSERT_EQ(GA_Append(s.tables, &entry), 1);
  s.aux_cursor[0] = 7;
  uint8_t done[1] = {0};
  EXPECT_EQ(KS_GetKeyColDescs_PKeys(&s, done), kDaeOk);
  ASSERT_EQ(scs_p_Keys(&s)->count, 12u);
  EXPECT_STREQ(scs_p_KeyData(&s)[11].column_name, "K12");
  GA_Destroy(&s.tables, SCR_TableNameFree);
  KS_FreeKSD(&s.keyset);
}

// ---- Row digests ---------------------------------------------------------------------------

std::string HexDigest(const DAEDataset* ds, uint32_t row) {
  uint8_t digest[kRvDigestBytes] = {};
  EXPECT_EQ(RV_RowDigest(ds, row, digest), kDaeOk);
  char hex[kRvHexBytes] = {};
  RV_DigestToHex(digest, hex);
  return hex;
}

// Rows of other values never digest alike: each value counts with its
// length and a NULL mark; what follows a text's terminator is no value.
TEST(RvDigest, EachValueWithItsLengthAndNullMark) {
  OwnedDataset number(MakeDataset({{kCtInt32, 4}}, 2));
  SetValue(number.get(), 0, 0, int32_t{0});
  EXPECT_NE(HexDigest(number.get(), 0), HexDigest(number.get(), 1));  // 0 is not NULL
  OwnedDataset pairs(MakeDataset({{kCtCString, 6}, {kCtCString, 6}}, 4));
  SetBytes(pairs.get(), 0, 0, "ab", 3);
  SetBytes(pairs.get(), 1, 0, "c", 2);
  SetBytes(pairs.get(), 0, 1, "a", 2);
  SetBytes(pairs.get(), 1, 1, "bc", 3);
  SetBytes(pairs.get(), 0, 2, "ab\0xy", 6);
  SetBytes(pairs.get(), 1, 2, "c\0zzz", 6);
  SetBytes(pairs.get(), 1, 3, "", 1);  // ('', '') is not (NULL, '')
  SetBytes(pairs.get(), 0, 3, "", 1);
  EXPECT_NE(HexDigest(pairs.get(), 0), HexDigest(pairs.get(), 1));
  EXPECT_EQ(HexDigest(pairs.get(), 0), HexDigest(pairs.get(), 2));
  OwnedDataset half_null(MakeDataset({{kCtCString, 6}, {kCtCString, 6}}, 1));
  SetBytes(half_null.get(), 1, 0, "", 1);
  EXPECT_NE(HexDigest(pairs.get(), 3), HexDigest(half_null.get(), 0));
  // Values held in cells of their own count too.
  OwnedDataset cells(MakeDataset({{kCtTextCell, 16}}, 2));
  SetCounted(cells.get(), 0, 0, "one");
  SetCounted(cells.get(), 0, 1, "two");
  EXPECT_NE(HexDigest(cells.get(), 0), HexDigest(cells.get(), 1));
  uint8_t digest[kRvDigestBytes];
  EXPECT_EQ(RV_RowDigest(pairs.get(), 4, digest), kDaeGeneralError);
}

}  // namespace
}  // namespace vnh
