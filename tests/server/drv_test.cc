// The method table: the null driver's answers and what it frees, and the
// stacking protocol of layers.
#include "server/drv.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "harness/dataset_fixture.h"
#include "server/dae_errors.h"

namespace vnh {

namespace {

using testing::MakeDataset;

TEST(NullDriver, FillsEverySlotWithTheDocumentedAnswers) {
  const DRV_MethodTable& t = DRV_NullTable();
  EXPECT_TRUE(DRV_TableComplete(t));
  uint16_t value = 9;
  // Each slot answers with the code its kind of call expects: not-supported for ordinary calls,
  // not-capable, an XA resource-manager error, or a negative count for recover.
  EXPECT_EQ(t.Prepare(1, "select 1"), kDaeNotSupported);
  EXPECT_EQ(t.Init(nullptr, nullptr), kDaeNotSupported);
  EXPECT_EQ(t.NotCapable(1, 0, 0, &value), kDaeNotCapable);
  EXPECT_EQ(t.XaCommit(1, nullptr, 0, 0), kXaRmError);
  XID xid{};
  EXPECT_LT(t.XaRecover(1, &xid, 1, 0, 0), 0);
  // The list starts with non-zero fields and a non-null texts pointer, so the checks below show
  // GetErrors resets it to empty rather than leaving it as given.
  StrList list{5, 3, reinterpret_cast<char**>(&value)};
  EXPECT_EQ(t.GetErrors(1, &list), kDaeOk);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.texts, nullptr);
}

// What passes to a slot is the slot's to free: LeakSanitizer reports any
// of these that the null driver keeps.
TEST(NullDriver, FreesWhatPassesToIt) {
  const DRV_MethodTable& t = DRV_NullTable();
  // Builds a fresh heap array on each call, because every slot that takes one frees it.
  auto columns = [] { return static_cast<uint16_t*>(std::calloc(1, sizeof(uint16_t))); };
  EXPECT_EQ(t.BindParams(1, MakeDataset({{5, 4}}, 1)), kDaeNotSupported);
  EXPECT_EQ(t.SetPos(1, 1, 2, 0, nullptr, nullptr, MakeDataset({{5, 4}}, 1), columns(), 1),
            kDaeNotSupported);
  EXPECT_EQ(t.BulkOperations(1, 5, nullptr, 0, MakeDataset({{5, 4}}, 1), columns(), 1, nullptr,
                             nullptr, nullptr),
            kDaeNotSupported);
  EXPECT_EQ(t.PrepareExecute(1, "x", MakeDataset({{5, 4}}, 1), 0, nullptr), kDaeNotSupported);
  EXPECT_EQ(t.PrepExecRowArray(1, "x", MakeDataset({{5, 4}}, 1), 0, nullptr), kDaeNotSupported);
  // The second entry has no dataset, so the slot must accept null params as well.
  BatchEntry entries[2] = {{nullptr, 0, nullptr, MakeDataset({{5, 4}}, 1)},
                           {nullptr, 0, nullptr, nullptr}};
  EXPECT_EQ(t.ExecBatch(1, 2, entries, nullptr, nullptr), kDaeNotSupported);
  // The slot frees each entry's dataset and clears the pointer, so the caller cannot free it a
  // second time.
  EXPECT_EQ(entries[0].params, nullptr);
}

// ---- Layers ---------------------------------------------------------------------

int base_prepares = 0;
// Call counters: they show how many times each level of the stack ran.
int layer_prepares = 0;
// Global so LayerPrepare can reach the lower table that installation saves in it.
DRV_Layer test_layer;

int BasePrepare(uint32_t, const char*) {
  ++base_prepares;
  return 7;
}

int LayerPrepare(uint32_t cursor, const char* sql) {
  ++layer_prepares;
  // Calls down through the saved lower table and adds 1, so the base's 7 comes back as 8.
  return test_layer.lower.table->Prepare(cursor, sql) + 1;
}

int LayerFetchRowset(uint32_t, RowStatusSet**, uint32_t, uint32_t*, int32_t*) {
  return 0;
}

// The override callback handed to DRV_InstallLayer; it edits the layer's own copy of the table.
void OverridePrepare(DRV_MethodTable* table) {
  table->Prepare = LayerPrepare;
  table->FetchRowset = LayerFetchRowset;  // a slot the base leaves empty
}

TEST(DriverLayers, StackOnceAndCallDownThroughTheSavedTable) {
  DRV_MethodTable base = DRV_NullTable();
  base.Prepare = BasePrepare;
  // Emptying one slot makes the base incomplete, as the next check confirms.
  base.FetchRowset = nullptr;
  DRV_Descriptor descriptor{kDrvThreaded, &base};
  EXPECT_FALSE(DRV_TableComplete(base));

  DRV_InstallLayer(&descriptor, &test_layer, OverridePrepare);
  // Installing the same layer again only re-points the descriptor; a second copy would run
  // LayerPrepare twice and push layer_prepares to 2.
  DRV_InstallLayer(&descriptor, &test_layer, OverridePrepare);  // re-points only

  EXPECT_EQ(descriptor.table, &test_layer.table);
  // The layer saves both the lower table and the descriptor's flags.
  EXPECT_EQ(test_layer.lower.table, &base);
  EXPECT_EQ(test_layer.lower.flags, kDrvThreaded);
  // Complete only because the override filled FetchRowset.
  EXPECT_TRUE(DRV_TableComplete(*descriptor.table));
  EXPECT_EQ(descriptor.table->Prepare(1, "select 1"), 8);
  EXPECT_EQ(layer_prepares, 1);  // one copy of the layer in the stack
  EXPECT_EQ(base_prepares, 1);
  // Execute was not overridden, so the layer's table carries the null driver's answer copied from
  // the base.
  EXPECT_EQ(descriptor.table->Execute(1), kDaeNotSupported);  // copied, not overridden
}

}  // namespace
}  // namespace vnh
