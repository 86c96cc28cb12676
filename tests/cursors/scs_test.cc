// The scrollable-cursor layer on the Oracle driver, through the top of the
// method-table stack, on the fixture database: the layer stacks once and
// fills every slot; static cursors scroll by position with row statuses
// and serve their stored result; catalog results come back static and
// read-only; forward-only cursors fetch rowsets; the combined operations;
// unknown handles and concurrent use of one cursor. Run under ASan: the
// faults looked for are leaks of passed datasets and use after free.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cursors/sc_s.h"
#include "harness/dataset_fixture.h"
#include "oracle/o-table.h"
#include "server/dae_errors.h"
#include "tests/cursors/scs_session.h"

namespace vnh {
namespace {

using scstest::FetchRowset;
using scstest::FirstColumn;
using scstest::Scroll;
using scstest::Session;
using scstest::Top;

// Cursor-type values as the tests pass them to Session::Cursor and read back through
// kOptCursorType; forward-only cursors are requested with a plain 0 further down.
constexpr int32_t kStatic = 3;
constexpr int32_t kKeyset = 1;
// Row status reported for rowset slots that no row filled; filled slots report 0.
constexpr uint16_t kNoRow = kRowNoRow;

// Decimal strings for from..to inclusive, the form in which the helpers return first-column
// values; e.g. Numbers(8, 10) is {"8", "9", "10"}, and from > to gives an empty vector.
std::vector<std::string> Numbers(int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back(std::to_string(n));
  return out;
}

// ---- Installation ------------------------------------------------------------------------

// Members of the table as an array of slots.
std::vector<void (*)()> Slots(const DRV_MethodTable& table) {
  // Copies the table's bytes into kDrvSlotCount function pointers, so the comparison relies on
  // DRV_MethodTable being exactly that many pointer-sized slots.
  std::vector<void (*)()> slots(kDrvSlotCount);
  std::memcpy(slots.data(), &table, sizeof table);
  return slots;
}

TEST(ScsLayer, StacksOnceOverTheDriverAndFillsEverySlot) {
  // Top() is the table every helper below calls through; it must pass the completeness check and
  // be the layer's own table rather than a copy of it.
  const DRV_MethodTable& top = Top();
  EXPECT_TRUE(DRV_TableComplete(top));
  EXPECT_EQ(&top, SCS_LayerTable());
  // The 38 slots the layer writes (66: the read-ahead); every other slot is
  // the driver's own.
  const std::vector<int> written = {0,  5,  6,  7,  8,  11, 12, 13, 18, 19, 20, 24, 25,
                                    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 41,
                                    42, 43, 44, 45, 46, 47, 48, 49, 52, 54, 65, 66};
  // A slot differs from the driver's base table exactly when the layer writes it, so a listed slot
  // that still holds the driver's function, or an unlisted slot that changed, fails with its
  // index.
  const auto layer = Slots(top);
  const auto base = Slots(*ORA_BaseTable());
  for (int slot = 0; slot < kDrvSlotCount; ++slot) {
    const bool overridden = std::find(written.begin(), written.end(), slot) != written.end();
    EXPECT_EQ(layer[slot] != base[slot], overridden) << "slot " << slot;
  }
  // A second installation points the descriptor at the layer and copies nothing.
  DRV_Descriptor again;
  again.table = &top;
  // SCS_InstallLayer must recognise its own table and leave both the pointer and every slot value
  // as they were, so the layer never wraps itself.
  SCS_InstallLayer(&again);
  EXPECT_EQ(again.table, &top);
  EXPECT_EQ(Slots(*again.table), layer);
}

// ---- Get-info --------------------------------------------------------------------------------

TEST(ScsGetInfo, ScrollCapabilitiesAndTheRowCountOfAStaticCursor) {
  Session session;
  ASSERT_EQ(session.Open(), kDaeOk);
  char text[64] = {};
  uint16_t length = 0;
  // The capability text has a fixed form: 20 characters, an 8-character prefix, and then flags of
  // '0' or '1' everywhere except position 14, which the loop leaves unchecked.
  ASSERT_EQ(Top().GetInfo(session.conn(), kInfoAttrScrollCaps, text, sizeof text, &length), kDaeOk);
  const std::string caps(text);
  ASSERT_EQ(caps.size(), 20u) << caps;
  EXPECT_EQ(caps.substr(0, 8), "001.005:");
  for (size_t i = 8; i < caps.size(); ++i) {
    if (i != 14) {
      EXPECT_TRUE(caps[i] == '0' || caps[i] == '1') << caps;
    }
  }
  // The reported length equals the string length, so it does not count the terminating zero.
  EXPECT_EQ(length, 20);
  // The row count is the row limit until the result is read.
  const uint32_t cursor = session.Cursor(kStatic);
  ASSERT_EQ(Top().Prepare(cursor, "SELECT N FROM T10"), kDaeOk);
  int32_t count = 0;
  EXPECT_EQ(Top().GetInfo(cursor, kInfoStmtRowCount, &count, sizeof count, nullptr), kDaeOk);
  EXPECT_EQ(count, -1);
  // Execute on a static cursor stores the whole result, which is why the count is known right
  // after it, with no fetch in between.
  ASSERT_EQ(Top().Execute(cursor), kDaeOk);
  EXPECT_EQ(Top().GetInfo(cursor, kInfoStmtRowCount, &count, sizeof count, nullptr), kDaeOk);
  EXPECT_EQ(count, 10);
}

// ---- Static cursors -----------------------------------------------------------------------

class ScsStatic : public ::testing::Test {
 protected:
  // Every test in the fixture needs an open connection; the ASSERT in SetUp stops the test before
  // it allocates any cursor.
  void SetUp() override { ASSERT_EQ(session_.Open(), kDaeOk); }

  // A static cursor over T10 ordered by N, executed.
  uint32_t Executed(int32_t rowset_size, const char* sql = "SELECT N, S FROM T10 ORDER BY N") {
    // Allocates a static cursor with the given rowset size and runs the query in one
    // PrepareExecute; on failure the cursor's first queued error is printed, and the cursor is
    // still returned.
    const uint32_t cursor = session_.Cursor(kStatic, rowset_size);
    EXPECT_EQ(Top().PrepareExecute(cursor, sql, nullptr, 0, nullptr), kDaeOk)
        << Session::Errors(cursor).front();
    return cursor;
  }

  Session session_;
};

// One Scroll call, holding the orientation and position as passed, the expected return code, the
// first-column values, and one status per rowset slot; failing cases expect neither values nor
// statuses.
struct PositionCase {
  const char* name;
  int32_t orientation;  // the static engine goes by the offset alone
  int32_t position;
  int rc;
  std::vector<std::string> values;
  std::vector<uint16_t> statuses;
};

TEST_F(ScsStatic, ScrollsByPositionWithRowStatuses) {
  // Rowset size 3 over the ten ordered rows, so each successful case returns up to three values
  // and exactly three statuses.
  const uint32_t cursor = Executed(3);
  // A positive position counts from row 1 and a negative one from the end, and position 0 gives
  // the last full rowset. For example, -2 starts at row 9, so only rows 9 and 10 fit and the third
  // slot is kNoRow. Positions -11 and 11 fall outside the ten rows, and each fails with its own
  // code. Orientations 7 and -1 fail whatever the position.
  const PositionCase cases[] = {
      {"first_rows", 2, 1, kDaeOk, Numbers(1, 3), {0, 0, 0}},
      {"from_row_5", 6, 5, kDaeOk, Numbers(5, 7), {0, 0, 0}},
      {"last_rowset", 3, 0, kDaeOk, Numbers(8, 10), {0, 0, 0}},
      {"two_from_end", 4, -2, kDaeOk, Numbers(9, 10), {0, 0, kNoRow}},
      {"short_at_end", 5, 9, kDaeOk, Numbers(9, 10), {0, 0, kNoRow}},
      {"last_row", 1, 10, kDaeOk, Numbers(10, 10), {0, kNoRow, kNoRow}},
      {"before_start", 4, -11, 85, {}, {}},
      {"beyond_end", 1, 11, 86, {}, {}},
      {"orientation_7", 7, 1, 38, {}, {}},
      {"negative_orientation", -1, 1, 38, {}, {}},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases run in sequence on one cursor, and each result depends only on its own position,
    // never on where the previous case left the cursor.
    const scstest::Rowset got = Scroll(cursor, c.orientation, c.position);
    EXPECT_EQ(got.rc, c.rc);
    EXPECT_EQ(got.values, c.values);
    EXPECT_EQ(got.statuses, c.statuses);
    // rows counts only the filled slots, e.g. 2 for two_from_end although three statuses come
    // back.
    EXPECT_EQ(got.rows, c.values.size());
    if (c.rc == kDaeOk) {
      // limit carries the stored result's total of 10 rows and is checked only on success.
      EXPECT_EQ(got.limit, 10);
    }
  }
  // The rowset fetch takes its value as the position too.
  const scstest::Rowset rowset = FetchRowset(cursor, 4);
  EXPECT_EQ(rowset.rc, kDaeOk);
  EXPECT_EQ(rowset.values, Numbers(4, 6));
}

TEST_F(ScsStatic, ServesTheStoredResultToFetchAndRowCount) {
  // The rowset size is 1, but each Fetch asks for 4 rows, so the block sizes below follow the
  // Fetch argument.
  const uint32_t cursor = Executed(1);
  int32_t count = 0;
  // The info code is given as a raw value; it already answers 10 straight after PrepareExecute,
  // before any fetch.
  EXPECT_EQ(Top().GetInfo(cursor, 0x32010000u, &count, sizeof count, nullptr), kDaeOk);
  EXPECT_EQ(count, 10);
  // The lower cursor is closed once the result is stored: fetches come
  // from the store, in blocks, until it runs out.
  std::vector<size_t> blocks;
  std::vector<std::string> all;
  // Ten rows fetched 4 at a time give blocks of 4, 4 and 2, then a successful fetch with no rows
  // ends the loop; each dataset is cleared whether or not it held rows.
  for (;;) {
    DAEDataset ds{};
    ASSERT_EQ(Top().Fetch(cursor, 4, &ds), kDaeOk);
    const auto got = FirstColumn(ds);
    DAEDatasetClear(&ds);
    if (got.empty()) break;
    blocks.push_back(got.size());
    all.insert(all.end(), got.begin(), got.end());
  }
  EXPECT_EQ(blocks, (std::vector<size_t>{4, 4, 2}));
  EXPECT_EQ(all, Numbers(1, 10));
  // Scrolling back still works from the store.
  EXPECT_EQ(Scroll(cursor, 5, 2).values, Numbers(2, 2));
}

TEST_F(ScsStatic, ExecutingAgainReadsTheNewResult) {
  // Rowset size 20 exceeds both result sizes, so a single scroll returns the whole result.
  const uint32_t cursor = session_.Cursor(kStatic, 20);
  ASSERT_EQ(Top().Prepare(cursor, "SELECT N FROM T10 WHERE N <= ? ORDER BY N"), kDaeOk);
  // One prepared statement is executed twice with new parameters; the second scroll must show
  // 1..6, so the first run's stored rows 1..3 are replaced and not reused.
  for (int32_t limit : {3, 6}) {
    SCOPED_TRACE(limit);
    // A one-column, one-row int32 parameter dataset, passed to BindParams; the test never frees
    // it.
    DAEDataset* params = testing::MakeDataset({{kCtInt32, 4}}, 1);
    testing::SetValue(params, 0, 0, limit);
    ASSERT_EQ(Top().BindParams(cursor, params), kDaeOk);
    ASSERT_EQ(Top().Execute(cursor), kDaeOk);
    EXPECT_EQ(Scroll(cursor, 2, 1).values, Numbers(1, limit));
  }
}

TEST_F(ScsStatic, CatalogResultsComeBackStaticAndReadOnly) {
  // Keyset type is requested, yet after the catalog call the cursor must read back as static with
  // concurrency 1.
  const uint32_t cursor = session_.Cursor(kKeyset, 2);
  // Only texts 1 and 2 are set, to owner and table; the other entries stay null from
  // value-initialisation.
  CatArgs4S args{};
  char owner[] = "SCOTT", table[] = "T10";
  args.texts[1] = owner;
  args.texts[2] = table;
  ASSERT_EQ(Top().DDColumns(cursor, &args), kDaeOk) << Session::Errors(cursor).front();
  int32_t type = -1, concurrency = -1;
  EXPECT_EQ(Top().GetInfo(cursor, scstest::kOptCursorType, &type, sizeof type, nullptr), kDaeOk);
  EXPECT_EQ(
      Top().GetInfo(cursor, scstest::kOptConcurrency, &concurrency, sizeof concurrency, nullptr),
      kDaeOk);
  EXPECT_EQ(type, kStatic);
  EXPECT_EQ(concurrency, 1);
  // The columns N and S, scrolled from the last rowset back to the first.
  RowStatusSet* set = nullptr;
  uint32_t rows = 0;
  int32_t limit = 0;
  // Orientation 3 at offset 0 takes the last rowset; with rowset size 2 and T10's two columns it
  // holds both catalog rows, and limit reports 2. Column 3 of each row carries the column name,
  // which is why at least four columns are required.
  ASSERT_EQ(Top().ScrollFetch(cursor, &set, 3, &rows, &limit, 0), kDaeOk);
  EXPECT_EQ(limit, 2);
  ASSERT_EQ(set->rows->col_count >= 4, true);
  EXPECT_EQ(scstest::Text(*set->rows, 3, 0), "N");
  EXPECT_EQ(scstest::Text(*set->rows, 3, 1), "S");
  // The set is the caller's after ScrollFetch and is released here before the next call.
  RowStatusSetFree(&set);
  // A catalog result read with plain fetches comes from the store as well.
  ASSERT_EQ(Top().DDColumns(cursor, &args), kDaeOk);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    DAEDataset ds{};
    ASSERT_EQ(Top().Fetch(cursor, 1, &ds), kDaeOk);
    if (ds.row_count == 1) names.push_back(scstest::Text(ds, 3, 0));
    DAEDatasetClear(&ds);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"N", "S"}));
  // The cursor stays static for the next statement.
  ASSERT_EQ(Top().PrepareExecute(cursor, "SELECT N FROM T10 ORDER BY N", nullptr, 0, nullptr),
            kDaeOk);
  // Offset -2 with rowset size 2 yields rows 9 and 10.
  EXPECT_EQ(Scroll(cursor, 6, -2).values, Numbers(9, 10));
}

// Expected Prepare code for a statement on a cursor of the given type; only cases that prepare
// also execute and scroll.
struct AnalysisCase {
  const char* name;
  int32_t type;
  const char* sql;
  int rc;
  const char* first_value;  // of the first rowset, when it prepares
};

TEST_F(ScsStatic, PrepareAnalysesWhatScrollingNeeds) {
  // Static cursors accept ordering by select-list position even under *, along with correlation
  // names, joins with grouping, an explicit owner, and a table such as DUAL. Ordering beyond the
  // select list is a syntax error, and ordering by an expression's position fails with its own
  // code. Keyset cursors refuse grouping, unions and outer joins, each with a distinct code, and
  // report an unknown table as not found.
  const AnalysisCase cases[] = {
      {"order_by_position_of_star", kStatic, "SELECT * FROM T10 ORDER BY 1 DESC", kDaeOk, "10"},
      {"order_by_correlation", kStatic, "SELECT t.N FROM T10 t ORDER BY t.N", kDaeOk, "1"},
      {"join_and_group_by", kStatic,
       "SELECT D.DNAME, COUNT(*) FROM EMP E, DEPT D WHERE E.DEPTNO = D.DEPTNO GROUP BY D.DNAME "
       "ORDER BY 1",
       kDaeOk, "ACCOUNTING"},
      {"owner_given", kStatic, "SELECT N FROM SCOTT.T10 ORDER BY N", kDaeOk, "1"},
      {"order_by_expression", kStatic, "SELECT N + 1 FROM T10 ORDER BY 1", 99, nullptr},
      {"order_by_beyond_select_list", kStatic, "SELECT N FROM T10 ORDER BY 2", kDaeSyntaxError,
       nullptr},
      {"table_not_in_the_catalog", kStatic, "SELECT 1 FROM DUAL", kDaeOk, "1"},
      {"no_such_table_on_a_keyset_cursor", kKeyset, "SELECT N FROM NO_SUCH_TABLE",
       kDaeTableNotFound, nullptr},
      {"keyset_group_by", kKeyset, "SELECT N FROM T10 GROUP BY N", 88, nullptr},
      {"keyset_union", kKeyset, "SELECT N FROM T10 UNION SELECT DEPTNO FROM DEPT", 89, nullptr},
      {"keyset_outer_join", kKeyset,
       "SELECT E.ENAME FROM EMP E LEFT JOIN DEPT D ON E.DEPTNO = D.DEPTNO", 153, nullptr},
      {"keyset_with_key_columns", kKeyset, "SELECT N FROM T10", kDaeOk, "1"},
  };
  for (const AnalysisCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cursor for each case with rowset size 1, so the first rowset holds exactly
    // first_value.
    const uint32_t cursor = session_.Cursor(c.type, 1);
    // EXPECT rather than ASSERT, so a wrong code still lets the remaining cases run.
    EXPECT_EQ(Top().Prepare(cursor, c.sql), c.rc);
    if (c.first_value == nullptr) continue;
    ASSERT_EQ(Top().Execute(cursor), kDaeOk);
    const scstest::Rowset got = Scroll(cursor, 2, 1);
    ASSERT_EQ(got.rc, kDaeOk);
    EXPECT_EQ(got.values, std::vector<std::string>{c.first_value});
  }
}

TEST_F(ScsStatic, AStatementWithoutResultDowngradesForItselfOnly) {
  const uint32_t cursor = session_.Cursor(kKeyset, 1);
  auto type_of = [cursor] {
    int32_t type = -1;
    EXPECT_EQ(Top().GetInfo(cursor, scstest::kOptCursorType, &type, sizeof type, nullptr), kDaeOk);
    return type;
  };
  // DDL has no result to scroll, so its prepare reports the cursor as static.
  ASSERT_EQ(Top().Prepare(cursor, "CREATE TABLE DOWNGRADED (X NUMBER)"), kDaeOk);
  EXPECT_EQ(type_of(), kStatic);
  EXPECT_EQ(Top().Execute(cursor), kDaeOk);
  // The next statement is prepared as the client asked: keyset-driven.
  EXPECT_EQ(Top().Prepare(cursor, "DROP TABLE DOWNGRADED"), kDaeOk);
  EXPECT_EQ(Top().Execute(cursor), kDaeOk);
  // Neither the CREATE nor the DROP changes what the client asked for: the SELECT prepared
  // afterwards reads back keyset.
  EXPECT_EQ(Top().Prepare(cursor, "SELECT N FROM T10"), kDaeOk);
  EXPECT_EQ(type_of(), kKeyset);
}

TEST_F(ScsStatic, DescribeForWideClientsAfterTheResultWasStored) {
  const uint32_t cursor = Executed(2);
  uint16_t n = 0;
  DAEColDesc* cols = nullptr;
  DAEDataset layout{};
  // The layout is an empty dataset shaped like the result, with 2 columns and 0 rows, and its
  // column types match the descriptors' c_type; the caller frees both the descriptor array and the
  // layout.
  ASSERT_EQ(Top().DescribeColsW(cursor, &n, &cols, &layout), kDaeOk);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(layout.col_count, 2);
  EXPECT_EQ(layout.row_count, 0u);
  ASSERT_NE(cols, nullptr);
  EXPECT_EQ(cols[1].c_type, static_cast<int32_t>(layout.cols[1].type));
  DAEColDescsFree(cols, n);
  DAEDatasetClear(&layout);
}

// ---- Forward-only cursors ------------------------------------------------------------------

TEST(ScsForwardOnly, RowsetFetchTakesTheNextRows) {
  Session session;
  ASSERT_EQ(session.Open(), kDaeOk);
  // Type 0 with rowset size 3: four rowset fetches take 3, 3, 3 and 1 rows, so the last rowset has
  // two kNoRow slots.
  const uint32_t cursor = session.Cursor(0, 3);
  ASSERT_EQ(Top().PrepareExecute(cursor, "SELECT N FROM T10 ORDER BY N", nullptr, 0, nullptr),
            kDaeOk);
  std::vector<std::string> values;
  std::vector<uint16_t> last_statuses;
  for (int i = 0; i < 4; ++i) {
    // The value 0 is passed each time; on a forward-only cursor each call continues after the
    // previous rowset.
    const scstest::Rowset got = FetchRowset(cursor, 0);
    ASSERT_EQ(got.rc, kDaeOk);
    values.insert(values.end(), got.values.begin(), got.values.end());
    last_statuses = got.statuses;
  }
  EXPECT_EQ(values, Numbers(1, 10));
  EXPECT_EQ(last_statuses, (std::vector<uint16_t>{0, kNoRow, kNoRow}));
  // A fetch past the end reports no data, whereas the static store's plain Fetch answers with an
  // empty success.
  EXPECT_EQ(FetchRowset(cursor, 0).rc, kDaeNoDataFound);
}

// ---- Combined operations ---------------------------------------------------------------

class ScsCombined : public ::testing::Test {
 protected:
  // Each test gets a default cursor and a fresh table TB; TearDown drops TB and ignores the code,
  // since a failed SetUp may not have created it.
  void SetUp() override {
    ASSERT_EQ(session_.Open(), kDaeOk);
    cursor_ = session_.Cursor();
    ASSERT_EQ(Exec("CREATE TABLE TB (N NUMBER(5), S VARCHAR2(10))"), kDaeOk);
  }
  void TearDown() override { (void)Exec("DROP TABLE TB"); }

  // PrepareExecute on the fixture's cursor with no parameters, returning the driver code
  // unchanged.
  int Exec(const char* sql) { return Top().PrepareExecute(cursor_, sql, nullptr, 0, nullptr); }

  Session session_;
  uint32_t cursor_ = 0;
};

TEST_F(ScsCombined, ExecuteWithoutPrepareIsASequenceError) {
  // Both forward-only (0) and static cursors must refuse Execute before Prepare and queue an error
  // on the cursor.
  for (int32_t type : {0, kStatic}) {
    SCOPED_TRACE(type);
    const uint32_t cursor = session_.Cursor(type);
    EXPECT_EQ(Top().Execute(cursor), kDaeSequenceError);
    ASSERT_FALSE(Session::Errors(cursor).empty());
  }
}

TEST_F(ScsCombined, PrepareBindExecuteDescribesAndCounts) {
  DAEDataset* params = testing::MakeDataset({{kCtInt32, 4}}, 1);
  testing::SetValue(params, 0, 0, int32_t{7});
  int32_t rowset_size = 1;
  // n_cols starts at 9 and count at -1, so the checks below prove that PrepBindExec wrote 0
  // columns and 1 row for the INSERT and did not just leave the old values.
  uint16_t n_cols = 9, n_params = 0;
  DAEColDesc *cols = nullptr, *param_descs = nullptr;
  int32_t count = -1;
  ASSERT_EQ(Top().PrepBindExec(cursor_, "INSERT INTO TB (N) VALUES (?)", params, 0, nullptr,
                               &rowset_size, &n_cols, &cols, &n_params, &param_descs, &count),
            kDaeOk);
  EXPECT_EQ(n_cols, 0);
  EXPECT_EQ(n_params, 1);
  EXPECT_EQ(count, 1);
  // The descriptor arrays are freed with the counts the call returned, including a count of 0.
  DAEColDescsFree(cols, n_cols);
  DAEColDescsFree(param_descs, n_params);
  // A query on a static cursor: its columns, and its rows counted.
  const uint32_t cursor = session_.Cursor(kStatic, 1);
  // The cursor was made with rowset size 1; PrepBindExec receives 4 through the pointer.
  rowset_size = 4;
  ASSERT_EQ(Top().PrepBindExec(cursor, "SELECT N, S FROM T10", nullptr, 0, nullptr, &rowset_size,
                               &n_cols, &cols, &n_params, &param_descs, &count),
            kDaeOk);
  EXPECT_EQ(n_cols, 2);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(Scroll(cursor, 2, 1).values.size(), 4u);  // the rowset size took effect
  DAEColDescsFree(cols, n_cols);
  DAEColDescsFree(param_descs, n_params);
  // The second form describes through the column attributes, whose
  // call-back into the layer runs on this thread: it must not wait for it.
  uint16_t n_attrs = 0;
  ATTR_Entry* attrs = nullptr;
  // The second form also returns column attributes; each entry is cleared before the array itself
  // is released with free.
  ASSERT_EQ(Top().PrepBindExec2(cursor, "SELECT N, S FROM T10", nullptr, 0, nullptr, &rowset_size,
                                &n_cols, &cols, &n_params, &param_descs, &n_attrs, &attrs, &count),
            kDaeOk);
  EXPECT_EQ(n_cols, 2);
  EXPECT_GT(n_attrs, 0);
  for (uint16_t i = 0; i < n_attrs; ++i) {
    // Key columns are answered per column for keyed select lists only.
    if (attrs[i].sub_id != 0) {
      EXPECT_NE(attrs[i].id, 1053);
    }
    ATTR_EntryClear(&attrs[i]);
  }
  std::free(attrs);
  DAEColDescsFree(cols, n_cols);
  DAEColDescsFree(param_descs, n_params);
}

TEST_F(ScsCombined, ConnectionPrepareGivesAPreparedCursorOrNone) {
  // ConnPrepare allocates and prepares in one call, with rowset size 1 and static type, and
  // returns the cursor through the last argument.
  uint32_t cursor = 0;
  ASSERT_EQ(Top().ConnPrepare(session_.conn(), "SELECT N FROM T10 ORDER BY N", 1, kStatic, &cursor),
            kDaeOk);
  ASSERT_NE(cursor, 0u);
  ASSERT_EQ(Top().Execute(cursor), kDaeOk);
  // Orientation 3 at offset 0 with rowset size 1 gives only the last row, 10.
  EXPECT_EQ(Scroll(cursor, 3, 0).values, Numbers(10, 10));
  EXPECT_EQ(Top().FreeCursor(cursor), kDaeOk);
  // A failed prepare leaves no cursor; the connection holds why.
  cursor = 0;
  EXPECT_NE(Top().ConnPrepare(session_.conn(), "SELECT N FROM NO_SUCH_TABLE", 1, kKeyset, &cursor),
            kDaeOk);
  EXPECT_EQ(cursor, 0u);
  EXPECT_FALSE(Session::Errors(session_.conn()).empty());
}

TEST_F(ScsCombined, BatchStopsAtAQuery) {
  char insert1[] = "INSERT INTO TB VALUES (1, 'a')";
  char insert2[] = "INSERT INTO TB SELECT N, S FROM T10 WHERE N <= 3";
  char query[] = "select * from TB";
  // Both orders run against the same TB. With the query last, both inserts complete (1 and 3 rows)
  // before the batch stops; with the query second, only the first insert counts. The expected code
  // 162 is the same either way.
  for (const bool query_last : {true, false}) {
    SCOPED_TRACE(query_last);
    BatchEntry items[3] = {};
    items[0].sql = insert1;
    items[1].sql = query_last ? insert2 : query;
    items[2].sql = query_last ? query : insert2;
    items[0].params = testing::MakeDataset({{kCtInt32, 4}}, 1);  // passes, unused by the text
    uint16_t done = 0;
    int32_t* counts = nullptr;
    EXPECT_EQ(Top().ExecBatch(cursor_, 3, items, &done, &counts), 162);
    // counts is allocated by the call and must be freed by the caller.
    EXPECT_EQ(done, query_last ? 2 : 1);
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(counts[0], 1);
    if (query_last) {
      EXPECT_EQ(counts[1], 3);
    }
    std::free(counts);
  }
}

// ---- Handles ------------------------------------------------------------------------------

TEST(ScsHandles, UnknownHandlesGive21AndPassedDatasetsAreFreed) {
  Session session;
  ASSERT_EQ(session.Open(), kDaeOk);
  // Once freed, this cursor becomes a stale handle; together with 0 and an arbitrary unissued
  // value, it is passed to each listed entry point.
  const uint32_t cursor = session.Cursor();
  ASSERT_EQ(Top().FreeCursor(cursor), kDaeOk);
  const uint32_t bad[] = {0, 0xDEADBEEFu, cursor};
  const DRV_MethodTable& t = Top();
  for (const uint32_t h : bad) {
    SCOPED_TRACE(h);
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    RowStatusSet* set = nullptr;
    DAEColDesc* descs = nullptr;
    uint16_t* statuses = nullptr;
    DAEDataset rows{};
    // Each call that takes a dataset or column array gets a fresh one, because the layer frees
    // what is passed even when it rejects the handle; reusing one would free it twice.
    auto dataset = [] { return testing::MakeDataset({{kCtInt32, 4}}, 1); };
    auto columns = [] { return static_cast<uint16_t*>(std::calloc(1, sizeof(uint16_t))); };
    EXPECT_EQ(t.FreeCursor(h), kDaeInvalidArgument);
    EXPECT_EQ(t.Prepare(h, "SELECT 1 FROM DUAL"), kDaeInvalidArgument);
    EXPECT_EQ(t.BindParams(h, dataset()), kDaeInvalidArgument);
    EXPECT_EQ(t.Execute(h), kDaeInvalidArgument);
    EXPECT_EQ(t.SetRowArray(h, 0, nullptr), kDaeInvalidArgument);
    EXPECT_EQ(t.Fetch(h, 1, &rows), kDaeInvalidArgument);
    EXPECT_EQ(t.CloseCursor(h), kDaeInvalidArgument);
    EXPECT_EQ(t.MoreResults(h), kDaeInvalidArgument);
    EXPECT_EQ(t.DDTables(h, nullptr), kDaeInvalidArgument);
    EXPECT_EQ(t.FetchRowset(h, &set, 1, &u32, &i32), kDaeInvalidArgument);
    EXPECT_EQ(t.ScrollFetch(h, &set, 1, &u32, &i32, 1), kDaeInvalidArgument);
    EXPECT_EQ(t.SetPos(h, 1, 2, 0, &statuses, &u32, dataset(), columns(), 1), kDaeInvalidArgument);
    EXPECT_EQ(t.BulkOperations(h, 5, &u32, 1, dataset(), columns(), 1, &statuses, &u16, &set),
              kDaeInvalidArgument);
    EXPECT_EQ(t.PrepareExecute(h, "SELECT 1 FROM DUAL", dataset(), 0, nullptr),
              kDaeInvalidArgument);
    EXPECT_EQ(
        t.PrepBindExec(h, nullptr, dataset(), 0, nullptr, &i32, &u16, &descs, &u16, &descs, &i32),
        kDaeInvalidArgument);
    EXPECT_EQ(t.DescribeColsW(h, &u16, &descs, &rows), kDaeInvalidArgument);
    EXPECT_EQ(t.FetchKeepLong(h, &set, 1, &u32, &i32, 1), kDaeInvalidArgument);
    uint8_t* data = nullptr;
    EXPECT_EQ(t.GetLongData(h, 1, 1, 10, &data, &u32, &i32, &i32), kDaeInvalidArgument);
    BatchEntry item{};
    item.params = dataset();
    int32_t* counts = nullptr;
    EXPECT_EQ(t.ExecBatch(h, 1, &item, &u16, &counts), kDaeInvalidArgument);
    EXPECT_EQ(t.PrepExecRowArray(h, nullptr, dataset(), 0, nullptr), kDaeInvalidArgument);
    EXPECT_EQ(t.SetRowArray24(h, 0, nullptr), kDaeInvalidArgument);
    // Output pointers must still be null after every rejection, so no partial result is handed
    // out.
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(statuses, nullptr);
  }
  // Connection-level entry points refuse an unknown connection handle the same way.
  EXPECT_EQ(Top().Disconnect(0xDEADBEEFu), kDaeInvalidArgument);
  uint32_t out = 0;
  EXPECT_EQ(Top().ConnPrepare(0xDEADBEEFu, "SELECT 1 FROM DUAL", 1, kStatic, &out),
            kDaeInvalidArgument);
}

TEST(ScsHandles, CursorsOfADisconnectedConnectionAreGone) {
  Session session;
  ASSERT_EQ(session.Open(), kDaeOk);
  uint32_t cursor = 0;
  // The cursor is allocated through the table and made static with SetOption before its result is
  // stored.
  ASSERT_EQ(Top().AllocCursor(session.conn(), &cursor), kDaeOk);
  uint32_t type = kStatic;
  ASSERT_EQ(Top().SetOption(cursor, scstest::kOptCursorType, &type), kDaeOk);
  ASSERT_EQ(Top().PrepareExecute(cursor, "SELECT N FROM T10", nullptr, 0, nullptr), kDaeOk);
  // Closing the session disconnects; afterwards both a scroll and a free on the static cursor see
  // an unknown handle.
  session.Close();
  EXPECT_EQ(Scroll(cursor, 1, 1).rc, kDaeInvalidArgument);
  EXPECT_EQ(Top().FreeCursor(cursor), kDaeInvalidArgument);
}

TEST(ScsHandles, ConcurrentUseOfOneCursorIsSerialised) {
  Session session;
  ASSERT_EQ(session.Open(), kDaeOk);
  // Five rounds, each with a new cursor, repeat the race; the four threads spin on go so that they
  // start together.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    uint32_t cursor = 0;
    ASSERT_EQ(Top().AllocCursor(session.conn(), &cursor), kDaeOk);
    uint32_t type = kStatic;
    ASSERT_EQ(Top().SetOption(cursor, scstest::kOptCursorType, &type), kDaeOk);
    ASSERT_EQ(Top().PrepareExecute(cursor, "SELECT N FROM T10", nullptr, 0, nullptr), kDaeOk);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        for (int k = 0; k < 50; ++k) {
          // On its 26th iteration thread 0 frees the cursor while the others scroll; each call
          // must return either success or the unknown-handle code, and no other.
          const int rc = i == 0 && k == 25 ? Top().FreeCursor(cursor) : Scroll(cursor, 1, 1).rc;
          EXPECT_TRUE(rc == kDaeOk || rc == kDaeInvalidArgument) << rc;
        }
      });
    }
    go.store(true);
    for (std::thread& t : threads) t.join();
    // After the join the cursor has been freed once, so a further free finds no handle.
    EXPECT_EQ(Top().FreeCursor(cursor), kDaeInvalidArgument);
  }
}

}  // namespace
}  // namespace vnh
