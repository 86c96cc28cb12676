// Positioned and bulk operations through the top of the method-table stack
// on the real driver and the fixture database: set-position's update,
// delete and add on keyset-driven, dynamic and static cursors (statuses,
// results, refusals, optimistic checks against another connection, data at
// execution), the lock of fetched rows, and the bulk operations by
// bookmark; bad arguments from the wire get their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cursors/sc_codes.h"
#include "cursors/sc_s.h"
#include "cursors/sc_s_int.h"
#include "oracle/o-exec.h"
#include "oracle/o-handle.h"
#include "server/dae_errors.h"
#include "tests/cursors/scs_session.h"

namespace vnh {
namespace {

using scstest::kDynamic;
using scstest::kKeyset;
using scstest::kLock;
using scstest::kReadOnly;
using scstest::kStatic;
using scstest::kValues;
using scstest::Rowset;
using scstest::Scroll;
using scstest::Session;
using scstest::Top;
using testing::MakeDataset;
using testing::SetBytes;
using testing::SetValue;

constexpr int32_t kFirst = 2;
constexpr int32_t kAbsolute = 5;
constexpr int32_t kWhole = -2;

enum : uint16_t { kPosition = 0, kRefresh = 1, kUpdate = 2, kDelete = 3, kAdd = 4 };
enum : uint16_t { kBulkAdd = 4, kBulkUpdate = 5, kBulkDelete = 6, kBulkFetch = 7 };

struct Result {
  int rc = 0;
  std::vector<uint16_t> statuses;
};

// Values of column S (text) for the given rows.
DAEDataset* Texts(const std::vector<std::string>& texts) {
  // One NUL-terminated C-string column, 12 bytes wide, with one dataset row per text; each text is
  // copied with its terminator, so "two" takes 4 bytes.
  DAEDataset* ds = MakeDataset({{kCtCString, 12}}, static_cast<uint32_t>(texts.size()));
  for (uint32_t r = 0; r < texts.size(); ++r) {
    SetBytes(ds, 0, r, texts[r].c_str(), texts[r].size() + 1);
  }
  return ds;
}

// Values of columns N and S for the given rows.
DAEDataset* Rows(const std::vector<std::pair<int32_t, std::string>>& rows) {
  // Column 0 is a 32-bit integer for N and column 1 a 12-byte C string for S, both filled from the
  // same pair, so row r of the dataset is one candidate table row.
  DAEDataset* ds =
      MakeDataset({{kCtInt32, 4}, {kCtCString, 12}}, static_cast<uint32_t>(rows.size()));
  for (uint32_t r = 0; r < rows.size(); ++r) {
    SetValue(ds, 0, r, rows[r].first);
    SetBytes(ds, 1, r, rows[r].second.c_str(), rows[r].second.size() + 1);
  }
  return ds;
}

// Copies the column numbers into a malloc'd array, the form the method table takes for column
// lists.
uint16_t* Columns(std::vector<uint16_t> numbers) {
  // Each entry is two bytes, so {1, 2} allocates 4 bytes; the max with 1 keeps an empty list from
  // asking for a zero-byte block.
  auto* columns = static_cast<uint16_t*>(std::malloc(std::max<size_t>(numbers.size(), 1) * 2));
  std::memcpy(columns, numbers.data(), numbers.size() * 2);
  return columns;
}

// Calls set-position through the top of the method-table stack and keeps the return code and the
// per-row statuses. An empty column list is sent as a null pointer with a count of zero.
Result SetPos(uint32_t cursor, int32_t row, uint16_t operation, DAEDataset* values = nullptr,
              std::vector<uint16_t> columns = {}) {
  uint16_t* statuses = nullptr;
  uint32_t count = 0;
  // The count sent with the column array is the vector's size narrowed to 16 bits.
  const auto n = static_cast<uint16_t>(columns.size());
  Result out;
  out.rc = Top().SetPos(cursor, row, operation, 0, &statuses, &count, values,
                        columns.empty() ? nullptr : Columns(columns), n);
  // Statuses are copied only when an array came back; no array leaves the vector empty, which the
  // argument tests rely on.
  if (statuses != nullptr) out.statuses.assign(statuses, statuses + count);
  std::free(statuses);
  return out;
}

// The statement last prepared on the cursor's first auxiliary cursor and
// the number of parameters last bound there.
struct AuxStatement {
  std::string text;
  uint16_t params = 0;
};

// Reads the statement prepared on aux_cursor[0] and its bound parameter count. It returns an empty
// result, text "" and params 0, when the cursor cannot be held.
AuxStatement LastAuxStatement(uint32_t cursor) {
  uint32_t aux = 0;
  {
    ScsHold hold;
    if (!hold.Acquire(cursor)) return {};
    aux = hold->aux_cursor[0];
  }
  AuxStatement out;
  // The returned text is a heap copy; it is copied into the result and then released with
  // std::free.
  char* text = scs_p_DriverSourceText(aux);
  if (text != nullptr) out.text = text;
  std::free(text);
  ORA_CursorGuard record;
  // Without a parameter set on the record, params stays 0.
  if (record.Acquire(&ora_cursor_table, aux) && record->db_shared.params != nullptr) {
    out.params = record->db_shared.params->col_count;
  }
  return out;
}

// Fixture with two connections: session_ owns the cursors under test, and other_ reads tables and
// makes the competing changes the optimistic tests need.
class ScsPos : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.Open(), kDaeOk);
    ASSERT_EQ(other_.Open(), kDaeOk);
  }

  // A cursor with sql executed and its first rowset (from row `at`) fetched.
  uint32_t Fetched(int32_t type, int32_t rowset, int32_t concurrency, const std::string& sql,
                   int32_t at = 1) {
    // Dynamic cursors are placed with the first-rowset orientation, which ignores `at`; the others
    // scroll to absolute row `at`, so Fetched(..., 9) with a rowset of 4 shows rows 9 to 12.
    const uint32_t cursor = session_.Cursor(type, rowset, concurrency);
    const int rc = Top().PrepareExecute(cursor, sql.c_str(), nullptr, 0, nullptr);
    // On failure the first diagnostic of the cursor is printed beside the failed expectation.
    EXPECT_EQ(rc, kDaeOk) << (rc != kDaeOk ? Session::Errors(cursor).front() : "");
    const Rowset got = type == kDynamic ? Scroll(cursor, kFirst, 0) : Scroll(cursor, kAbsolute, at);
    EXPECT_EQ(got.rc, kDaeOk);
    return cursor;
  }

  // "N:S" of every row of the table, in key order, as another user sees it.
  std::vector<std::string> Table(const std::string& name) {
    // A rowset of 100 lets one fetch return every row of the small test tables.
    const uint32_t cursor = other_.Cursor(kStatic, 100);
    const std::string sql = "SELECT N, S FROM " + name + " ORDER BY N";
    EXPECT_EQ(Top().PrepareExecute(cursor, sql.c_str(), nullptr, 0, nullptr), kDaeOk);
    const Rowset got = Scroll(cursor, kFirst, 1);
    std::vector<std::string> out;
    // values holds column N and second holds column S, so each entry reads like "2:r2".
    for (size_t i = 0; i < got.values.size(); ++i)
      out.push_back(got.values[i] + ":" + got.second[i]);
    return out;
  }

  Session session_;
  Session other_;
};

// ---- Set-position ---------------------------------------------------------------------------

TEST_F(ScsPos, PositionRefreshAndBadArgumentsGetTheirCodes) {
  // With a rowset of 3 on 6 rows, rows 1 to 3 are current, so row 4 lies beyond the rowset.
  ASSERT_EQ(session_.MakeTable("PA", 6), kDaeOk);
  const uint32_t cursor = Fetched(kKeyset, 3, kLock, "SELECT N, S FROM PA ORDER BY N");
  struct Case {
    const char* name;
    int32_t row;
    uint16_t operation;
    bool values;
    std::vector<uint16_t> columns;
    int rc;
  } cases[] = {
      {"position", 2, kPosition, false, {}, kDaeOk},
      {"refresh", 1, kRefresh, false, {}, kDaeNotCapable},
      {"unknown_operation", 1, 9, false, {}, kDaeInvalidArgument},
      {"operation_beyond_add", 1, 5, true, {2}, kDaeInvalidArgument},
      {"update_without_values", 1, kUpdate, false, {2}, kDaeInvalidArgument},
      {"delete_without_values", 1, kDelete, false, {}, kDaeInvalidArgument},
      {"column_zero", 1, kUpdate, true, {0}, kScsInvalidColumn},
      {"column_beyond_result", 1, kUpdate, true, {3}, kScsInvalidColumn},
      {"column_count_not_values", 1, kUpdate, true, {1, 2}, kDaeInvalidArgument},
      {"add_column_beyond_result", 1, kAdd, true, {7}, kScsInvalidColumn},
      {"row_beyond_rowset", 4, kDelete, true, {}, kScsRowOutOfRange},
      {"row_negative", -1, kDelete, true, {}, kScsRowOutOfRange},
      {"row_far_negative", -70000, kUpdate, true, {2}, kScsRowOutOfRange},
      // Rows that the position routine takes for resets are no rows here.
      {"row_zero", 0, kDelete, true, {}, kScsRowOutOfRange},
      {"row_reset_to_end", -3, kPosition, false, {}, kScsRowOutOfRange},
      {"row_zero_position", 0, kPosition, false, {}, kScsRowOutOfRange},
  };
  // Each case must fail or pass before touching any row: no statuses come back, and the table and
  // rowset are checked afterwards.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result got =
        SetPos(cursor, c.row, c.operation, c.values ? Texts({"x"}) : nullptr, c.columns);
    EXPECT_EQ(got.rc, c.rc);
    EXPECT_TRUE(got.statuses.empty());
  }
  EXPECT_EQ(Table("PA").size(), 6u);  // nothing changed
  // Nor did the cursor: its rowset is still the current one.
  constexpr int32_t kNext = 1;
  // Moving to the next rowset gives 4, 5, 6 only if the rows 1 to 3 rowset stayed current through
  // every case.
  EXPECT_EQ(Scroll(cursor, kNext, 0).values, (std::vector<std::string>{"4", "5", "6"}));
  // Unknown cursors and forward-only cursors.
  EXPECT_EQ(SetPos(0x7FFF1234u, 1, kDelete, Texts({"x"})).rc, kDaeInvalidArgument);
  // A cursor made with the default arguments; the test expects it to be refused as not capable.
  const uint32_t forward = session_.Cursor();
  ASSERT_EQ(Top().PrepareExecute(forward, "SELECT N FROM PA", nullptr, 0, nullptr), kDaeOk);
  EXPECT_EQ(SetPos(forward, 1, kDelete, Texts({"x"})).rc, kDaeNotCapable);
}

// Each statement kind expects its own code, and delete, update and add all return that same code,
// so the refusal comes before the operation is looked at.
TEST_F(ScsPos, StatementsOfJoinsGroupsUnionsAndAggregatesAreRefused) {
  ASSERT_EQ(session_.MakeTable("PR", 4), kDaeOk);
  struct Case {
    const char* sql;
    int rc;
  } cases[] = {
      {"SELECT E.ENAME, D.DNAME FROM EMP E, DEPT D WHERE E.DEPTNO = D.DEPTNO", 87},
      {"SELECT G, COUNT(*) FROM PR GROUP BY G", 88},
      {"SELECT N FROM PR UNION SELECT N FROM PR", 89},
      {"SELECT MAX(N) FROM PR", 103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // A static cursor with a rowset of 2 over each statement, which must still execute and fetch
    // before set-position refuses it.
    const uint32_t cursor = Fetched(kStatic, 2, kLock, c.sql);
    EXPECT_EQ(SetPos(cursor, 1, kDelete, Texts({"x"})).rc, c.rc);
    EXPECT_EQ(SetPos(cursor, 1, kUpdate, Texts({"x"}), {1}).rc, c.rc);
    EXPECT_EQ(SetPos(cursor, 1, kAdd, Texts({"x"}), {1}).rc, c.rc);
  }
}

// Update and delete are refused with an invalid argument, while add inserts a new row, so
// read-only does not block adds.
TEST_F(ScsPos, AReadOnlyCursorRefusesUpdateAndDeleteButAdds) {
  ASSERT_EQ(session_.MakeTable("PO", 3), kDaeOk);
  const uint32_t cursor = Fetched(kKeyset, 2, kReadOnly, "SELECT N, S FROM PO ORDER BY N");
  EXPECT_EQ(SetPos(cursor, 1, kDelete, Texts({"x"})).rc, kDaeInvalidArgument);
  EXPECT_EQ(SetPos(cursor, 1, kUpdate, Texts({"x"}), {2}).rc, kDaeInvalidArgument);
  // Both columns are given so the new row gets key 9 and text "nine", which Table shows sorted
  // last.
  const Result added = SetPos(cursor, 1, kAdd, Rows({{9, "nine"}}), {1, 2});
  EXPECT_EQ(added.rc, kDaeOk);
  EXPECT_EQ(added.statuses, std::vector<uint16_t>{kRowAdded});
  EXPECT_EQ(Table("PO"), (std::vector<std::string>{"1:r1", "2:r2", "3:r3", "9:nine"}));
}

TEST_F(ScsPos, UpdatesOneRowOrTheRowsetAndHandsRowDiagnosticsToTheCursor) {
  ASSERT_EQ(session_.MakeTable("PU", 5), kDaeOk);
  // Rows 1 to 3 of the five are current; rows 4 and 5 stay out of every operation here.
  const uint32_t cursor = Fetched(kKeyset, 3, kLock, "SELECT N, S FROM PU ORDER BY N");
  const Result one = SetPos(cursor, 2, kUpdate, Texts({"two"}), {2});
  EXPECT_EQ(one.rc, kDaeOk);
  EXPECT_EQ(one.statuses, std::vector<uint16_t>{kRowUpdated});
  // One parameter carries the new S and one the key that finds the row.
  EXPECT_EQ(LastAuxStatement(cursor).params, 2);  // the new value, the key
  // Rows 2 and 3 take the key of row 1: both fail, row 1 is updated.
  const Result all = SetPos(cursor, kWhole, kUpdate, Rows({{1, "a"}, {1, "b"}, {1, "c"}}), {1, 2});
  EXPECT_EQ(all.rc, kScsSomeRowsChanged);
  EXPECT_EQ(all.statuses, (std::vector<uint16_t>{kRowUpdated, kRowError, kRowError}));
  // Each of the two failed rows leaves one diagnostic on the cursor.
  EXPECT_EQ(Session::Errors(cursor).size(), 2u);
  // Row 2 keeps "two" from the single-row update, because its share of the rowset update failed.
  EXPECT_EQ(Table("PU"), (std::vector<std::string>{"1:a", "2:two", "3:r3", "4:r4", "5:r5"}));
  int32_t rows = 0;
  // After the rowset update the statement row count is 1, the number of rows it actually updated.
  ASSERT_EQ(Top().GetInfo(cursor, kInfoStmtRowCount, &rows, sizeof rows, nullptr), kDaeOk);
  EXPECT_EQ(rows, 1);
}

TEST_F(ScsPos, AWholeRowsetDeleteNearTheEndReportsRowsBeyondTheKeyset) {
  ASSERT_EQ(session_.MakeTable("PD", 10), kDaeOk);
  // The rowset starts at row 9 of ten, so its last two positions, 11 and 12, have no keys.
  const uint32_t cursor = Fetched(kKeyset, 4, kLock, "SELECT N, S FROM PD ORDER BY N", 9);
  // Delete takes no new values, but a dataset with one row per rowset row is still needed; the
  // case without values is refused above.
  const Result got = SetPos(cursor, kWhole, kDelete, Texts({"", "", "", ""}));
  EXPECT_EQ(got.rc, kScsSomeRowsChanged);
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{kRowDeleted, kRowDeleted, kRowNoRow, kRowNoRow}));
  // Only rows 9 and 10 exist to delete, so 10 rows drop to 8.
  EXPECT_EQ(Table("PD").size(), 8u);
  // The keyset remembers them.
  EXPECT_EQ(Scroll(cursor, kAbsolute, 9).statuses,
            (std::vector<uint16_t>{kRowDeleted, kRowDeleted, kRowNoRow, kRowNoRow}));
}

TEST_F(ScsPos, RowsMarkedIgnoredAreLeftOut) {
  ASSERT_EQ(session_.MakeTable("PI", 4), kDaeOk);
  const uint32_t cursor = Fetched(kKeyset, 3, kLock, "SELECT N, S FROM PI ORDER BY N");
  DAEDataset* marks = Texts({"", "", ""});
  // The indicator of dataset row 1 marks the second rowset row as ignored; its status comes back
  // as success with nothing done.
  marks->cols[0].indicators[1] = kScsRowIgnored;
  const Result deleted = SetPos(cursor, kWhole, kDelete, marks);
  EXPECT_EQ(deleted.rc, kScsSomeRowsChanged);
  EXPECT_EQ(deleted.statuses, (std::vector<uint16_t>{kRowDeleted, kRowSuccess, kRowDeleted}));
  DAEDataset* rows = Rows({{7, "seven"}, {8, "eight"}, {9, "nine"}});
  rows->cols[0].indicators[1] = kScsRowIgnored;
  // Add uses the same ignore mark: rows 7 and 9 are inserted and 8 is skipped.
  const Result added = SetPos(cursor, kWhole, kAdd, rows, {1, 2});
  // The add ends with kScsErrorInRow even though no returned status is an error.
  EXPECT_EQ(added.rc, kScsErrorInRow);
  EXPECT_EQ(added.statuses, (std::vector<uint16_t>{kRowAdded, kRowSuccess, kRowAdded}));
  // Rows 1 and 3 were deleted and 7 and 9 added, so 2, 4, 7, 9 remain.
  EXPECT_EQ(Table("PI"), (std::vector<std::string>{"2:r2", "4:r4", "7:seven", "9:nine"}));
}

TEST_F(ScsPos, ValuesConcurrencyFindsRowsByTheirLastFetchedValues) {
  ASSERT_EQ(session_.MakeTable("PV", 6), kDaeOk);  // G is NULL in row 4
  // Values concurrency finds the row by comparing the columns as last fetched, including G.
  const uint32_t cursor = Fetched(kKeyset, 4, kValues, "SELECT N, S, G FROM PV ORDER BY N");
  const Result fourth = SetPos(cursor, 4, kUpdate, Texts({"v4"}), {2});
  EXPECT_EQ(fourth.rc, kDaeOk);
  const AuxStatement statement = LastAuxStatement(cursor);
  // G was NULL when fetched, so the match is written as IS NULL and not as a bound comparison.
  EXPECT_NE(statement.text.find("\"G\" IS NULL"), std::string::npos) << statement.text;
  EXPECT_EQ(statement.text.find("\"G\" = ?"), std::string::npos) << statement.text;
  // G adds no parameter, since its NULL is written into the statement text.
  EXPECT_EQ(statement.params, 4);  // the new value, the key, N and S as fetched
  // Another user changes row 2: it matches nothing any more.
  ASSERT_EQ(other_.Exec("UPDATE PV SET S = 'theirs' WHERE N = 2"), kDaeOk);
  const Result second = SetPos(cursor, 2, kUpdate, Texts({"mine"}), {2});
  EXPECT_EQ(second.rc, kScsNoRowsChanged);
  EXPECT_EQ(second.statuses, std::vector<uint16_t>{kRowError});
  // Row 1 is untouched by other_, so its fetched values still match and the delete succeeds.
  EXPECT_EQ(SetPos(cursor, 1, kDelete, Texts({""})).rc, kDaeOk);
  EXPECT_EQ(Table("PV"), (std::vector<std::string>{"2:theirs", "3:r3", "4:v4", "5:r5", "6:r6"}));
}

TEST_F(ScsPos, ADynamicUpdateRereadsTheRowOrReportsThatNothingMatched) {
  ASSERT_EQ(session_.MakeTable("PY", 5), kDaeOk);
  // A dynamic cursor with two rows per rowset under values concurrency.
  const uint32_t cursor = Fetched(kDynamic, 2, kValues, "SELECT N, S FROM PY ORDER BY N");
  EXPECT_EQ(SetPos(cursor, 2, kUpdate, Texts({"dyn"}), {2}).rc, kDaeOk);
  {
    ScsHold hold;
    ASSERT_TRUE(hold.Acquire(cursor));
    ASSERT_NE(hold->value_rowset, nullptr);
    // After the update the cursor's value rowset holds the new text at index (1, 1): the second
    // rowset row and the S column, zero-based.
    EXPECT_EQ(scstest::Text(*hold->value_rowset, 1, 1), "dyn");
  }
  // other_ deletes row 1, so the dynamic update finds nothing to match.
  ASSERT_EQ(other_.Exec("DELETE FROM PY WHERE N = 1"), kDaeOk);
  const Result gone = SetPos(cursor, 1, kUpdate, Texts({"late"}), {2});
  EXPECT_EQ(gone.rc, kScsNoRowsChanged);
  EXPECT_EQ(gone.statuses, std::vector<uint16_t>{kRowError});
}

TEST_F(ScsPos, AWindowOfKeysChangesTheRowsOfTheRowsetShown) {
  ASSERT_EQ(session_.MakeTable("PW", 12), kDaeOk);
  // The fourth argument sets the window of keys named in the test.
  const uint32_t cursor = session_.Cursor(kKeyset, 2, kLock, 4);
  ASSERT_EQ(Top().PrepareExecute(cursor, "SELECT N, S FROM PW ORDER BY N", nullptr, 0, nullptr),
            kDaeOk);
  constexpr int32_t kNext = 1;
  ASSERT_EQ(Scroll(cursor, kFirst, 0).rc, kDaeOk);
  ASSERT_EQ(Scroll(cursor, kNext, 0).rc, kDaeOk);
  // After first and two nexts, the rowset holds rows 5 and 6, past the first four keys.
  ASSERT_EQ(Scroll(cursor, kNext, 0).values, (std::vector<std::string>{"5", "6"}));
  // Row 2 of the rowset is N = 6 and row 1 is N = 5, so the table reads 5:w5 and then 7:r7 at
  // positions 4 and 5.
  EXPECT_EQ(SetPos(cursor, 2, kDelete, Texts({"", ""})).rc, kDaeOk);
  EXPECT_EQ(SetPos(cursor, 1, kUpdate, Texts({"w5"}), {2}).rc, kDaeOk);
  const std::vector<std::string> table = Table("PW");
  ASSERT_EQ(table.size(), 11u);
  EXPECT_EQ(table[4], "5:w5");
  EXPECT_EQ(table[5], "7:r7");
}

TEST_F(ScsPos, StaticCursorsUpdateAndDeleteByKey) {
  // Both optimistic modes run on their own table, named with the concurrency number so the second
  // pass does not reuse the first table.
  for (const int32_t concurrency : {kLock, kValues}) {
    SCOPED_TRACE(concurrency);
    const std::string table = "PS" + std::to_string(concurrency);
    ASSERT_EQ(session_.MakeTable(table, 5), kDaeOk);
    // Fetched from row 3 with a rowset of 2, so the rowset holds rows 3 and 4.
    const uint32_t cursor =
        Fetched(kStatic, 2, concurrency, "SELECT N, S FROM " + table + " ORDER BY N", 3);
    // Rowset row 2 is N = 4, and rowset row 1 is N = 3, which gets "s3".
    EXPECT_EQ(SetPos(cursor, 2, kDelete, Texts({"", ""})).rc, kDaeOk);
    EXPECT_EQ(SetPos(cursor, 1, kUpdate, Texts({"s3"}), {2}).rc, kDaeOk);
    EXPECT_EQ(Table(table), (std::vector<std::string>{"1:r1", "2:r2", "3:s3", "5:r5"}));
  }
}

TEST_F(ScsPos, DataAtExecutionReachesAPositionedUpdateThroughPutData) {
  ASSERT_EQ(session_.MakeTable("PE", 3), kDaeOk);
  const uint32_t cursor = Fetched(kKeyset, 3, kLock, "SELECT N, S FROM PE ORDER BY N");
  DAEDataset* values = Texts({""});
  // Marking the only value as data at execution makes set-position stop with need-data before it
  // updates anything.
  values->cols[0].indicators[0] = kIndDataAtExec;
  EXPECT_EQ(SetPos(cursor, 2, kUpdate, values, {2}).rc, kDaeNeedData);
  int32_t column = 0, row = 0;
  uint16_t* statuses = nullptr;
  uint32_t count = 0;
  // ParamData names the pending value as column 0, row 0 and still reports need-data, because no
  // data has been put yet.
  EXPECT_EQ(Top().ParamData(cursor, &column, &row, &statuses, &count), kDaeNeedData);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, 0);
  // The two PutData calls are joined, so "pie" and "ces" become "pieces", six characters.
  ASSERT_EQ(Top().PutData(cursor, kCtCString, 0, reinterpret_cast<const uint8_t*>("pie"), 3),
            kDaeOk);
  ASSERT_EQ(Top().PutData(cursor, kCtCString, 0, reinterpret_cast<const uint8_t*>("ces"), 3),
            kDaeOk);
  // The second ParamData runs the pending update and hands back the row statuses, which the caller
  // frees.
  EXPECT_EQ(Top().ParamData(cursor, &column, &row, &statuses, &count), kDaeOk);
  ASSERT_NE(statuses, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(statuses, statuses + count), std::vector<uint16_t>{kRowUpdated});
  std::free(statuses);
  EXPECT_EQ(Table("PE"), (std::vector<std::string>{"1:r1", "2:pieces", "3:r3"}));
  // Nothing is pending any more.
  EXPECT_EQ(Top().ParamData(cursor, &column, &row, &statuses, &count), kDaeSequenceError);
}

// Row versions are a setting of the driver's environment, read when the
// first connection of the process opens it.
TEST(ScsPosRowVersions, AnOwnUpdateOfADynamicRowIsNotReportedAsAChange) {
  Session session;
  // The variable is set only around Open and removed right after, so it reaches only this
  // connection's open.
  setenv("CURSOR_SENSITIVITY", "HIGH", 1);
  const int rc = session.Open();
  unsetenv("CURSOR_SENSITIVITY");
  ASSERT_EQ(rc, kDaeOk);
  ASSERT_EQ(session.MakeTable("PRV", 4), kDaeOk);
  const uint32_t cursor = session.Cursor(kDynamic, 3, kLock);
  ASSERT_EQ(Top().PrepareExecute(cursor, "SELECT N, S FROM PRV ORDER BY N", nullptr, 0, nullptr),
            kDaeOk);
  // Status 0 for every row is the unchanged state checked before and after the update.
  const std::vector<uint16_t> unchanged = {0, 0, 0};
  EXPECT_EQ(Scroll(cursor, kFirst, 0).statuses, unchanged);
  const Result updated = SetPos(cursor, 2, kUpdate, Texts({"mine"}), {2});
  EXPECT_EQ(updated.rc, kDaeOk);
  EXPECT_EQ(updated.statuses, std::vector<uint16_t>{kRowUpdated});
  const Rowset again = Scroll(cursor, kFirst, 0);
  // After the cursor's own update, a refetch still shows every row as unchanged while S carries
  // the new text.
  EXPECT_EQ(again.statuses, unchanged);
  EXPECT_EQ(again.second, (std::vector<std::string>{"r1", "mine", "r3"}));
}

// ---- Lock rows ------------------------------------------------------------------------------

TEST_F(ScsPos, LockingRowsOfATwoColumnKeySetsBothKeyColumnsToThemselves) {
  // The table's primary key is (A, B), so row locks must name both columns.
  ASSERT_EQ(session_.Exec("CREATE TABLE PL (A NUMBER(4), B NUMBER(4), C VARCHAR2(8), "
                          "PRIMARY KEY (A, B))"),
            kDaeOk);
  for (const char* row : {"1, 1, 'x'", "1, 2, 'y'", "2, 1, 'z'"}) {
    ASSERT_EQ(session_.Exec(std::string("INSERT INTO PL VALUES (") + row + ")"), kDaeOk);
  }
  const uint32_t cursor = Fetched(kKeyset, 3, kLock, "SELECT C FROM PL ORDER BY A, B");
  {
    ScsHold hold;
    ASSERT_TRUE(hold.Acquire(cursor));
    // The arguments start at rowset index 0 and cover three rows, as the later call at index 5
    // shows by being beyond the keyset.
    EXPECT_EQ(scs_p_LockRows(hold.state(), 0, 3), kDaeOk);
  }
  const AuxStatement statement = LastAuxStatement(cursor);
  // The lock is an update that sets both key columns to their own values; four parameters are
  // bound, two key values for SET and two for the subquery.
  EXPECT_NE(statement.text.find(" SET \"A\" = ?, \"B\" = ? WHERE ROWID = (SELECT ROWID FROM "
                                "\"SCOTT\".\"PL\" WHERE \"A\" = ? AND \"B\" = ? )"),
            std::string::npos)
      << statement.text;
  EXPECT_EQ(statement.params, 4);
  // A row deleted since it was read cannot be locked.
  ASSERT_EQ(session_.Exec("DELETE FROM PL WHERE A = 1 AND B = 2"), kDaeOk);
  ScsHold hold;
  ASSERT_TRUE(hold.Acquire(cursor));
  // Row (1, 2) was deleted after the fetch, so locking the three rows ends with an error in a row.
  EXPECT_EQ(scs_p_LockRows(hold.state(), 0, 3), kScsErrorInRow);
  // Starting at index 5 lies past the three keys, so there is nothing to lock and the call
  // succeeds.
  EXPECT_EQ(scs_p_LockRows(hold.state(), 5, 3), kDaeOk);  // beyond the keyset: nothing
}

// A key whose unique index was dropped beside the cursor may come to name
// two rows: the lock of one of them fails (ORA-01427) rather than locking both.
TEST_F(ScsPos, TheLockOfAKeyThatNamesTwoRowsLocksNeither) {
  ASSERT_EQ(session_.Exec("CREATE TABLE PTWO (K NUMBER(4) NOT NULL, C VARCHAR2(8))"), kDaeOk);
  ASSERT_EQ(session_.Exec("CREATE UNIQUE INDEX PTWO_K ON PTWO (K)"), kDaeOk);
  for (const char* row : {"1, 'x'", "2, 'y'"}) {
    ASSERT_EQ(session_.Exec(std::string("INSERT INTO PTWO VALUES (") + row + ")"), kDaeOk);
  }
  // The keyset is built while K is still unique.
  const uint32_t cursor = Fetched(kKeyset, 2, kLock, "SELECT C FROM PTWO ORDER BY K");
  ASSERT_EQ(session_.Exec("DROP INDEX PTWO_K"), kDaeOk);
  // After the index is dropped, the insert gives key 1 a second row.
  ASSERT_EQ(session_.Exec("INSERT INTO PTWO VALUES (1, 'z')"), kDaeOk);
  ScsHold hold;
  ASSERT_TRUE(hold.Acquire(cursor));
  EXPECT_EQ(scs_p_LockRows(hold.state(), 0, 1), kScsErrorInRow);
  // The lock's diagnostics sit on the auxiliary cursor and are moved to the main cursor here so
  // Session::Errors can see them.
  scs_p_MoveAuxDiagnostics(hold.state());
  const std::vector<std::string> errors = Session::Errors(cursor);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
    return e.find("ORA-01427") != std::string::npos;
  }));
  EXPECT_EQ(scs_p_LockRows(hold.state(), 1, 1), kDaeOk);  // key 2 still names one row
}

// ---- Bulk operations ------------------------------------------------------------------------

struct Bulk {
  // Result of one bulk call: statuses are per bookmark, rows is the row count reported, and the
  // set fields come from the row status set.
  int rc = 0;
  std::vector<uint16_t> statuses;
  uint16_t rows = 0;
  std::vector<std::string> values;  // fetch: first column
  std::vector<uint16_t> set_statuses;
};

// Calls bulk operations through the top of the method table, sending an empty bookmark or column
// list as a null pointer with a count of zero.
Bulk BulkCall(uint32_t cursor, uint16_t operation, std::vector<uint32_t> bookmarks,
              DAEDataset* values = nullptr, std::vector<uint16_t> columns = {}) {
  uint16_t* statuses = nullptr;
  RowStatusSet* set = nullptr;
  Bulk out;
  out.rc = Top().BulkOperations(cursor, operation, bookmarks.empty() ? nullptr : bookmarks.data(),
                                static_cast<uint16_t>(bookmarks.size()), values,
                                columns.empty() ? nullptr : Columns(columns),
                                static_cast<uint16_t>(columns.size()), &statuses, &out.rows, &set);
  // The status array is read with one entry per bookmark sent, then released with std::free.
  if (statuses != nullptr) out.statuses.assign(statuses, statuses + bookmarks.size());
  std::free(statuses);
  // scstest::Take turns the return code and the returned status set into a Rowset, whose values
  // and statuses give the fetch checks.
  const Rowset rowset = scstest::Take(out.rc, set, 0, 0);
  out.values = rowset.values;
  out.set_statuses = rowset.statuses;
  return out;
}

TEST_F(ScsPos, BulkFetchReturnsRowsInTheOrderOfTheBookmarks) {
  ASSERT_EQ(session_.MakeTable("BF", 15), kDaeOk);
  // Five rows of the fifteen are fetched; bookmarks 7 and 3 reach keys outside that rowset.
  const uint32_t cursor = Fetched(kKeyset, 5, kValues, "SELECT N, S FROM BF ORDER BY N");
  // Bulk add is refused on this cursor with a general error.
  EXPECT_EQ(BulkCall(cursor, kBulkAdd, {1}).rc, kDaeGeneralError);
  Bulk got = BulkCall(cursor, kBulkFetch, {7, 3, 5});
  EXPECT_EQ(got.rc, kDaeOk);
  EXPECT_EQ(got.values, (std::vector<std::string>{"7", "3", "5"}));
  EXPECT_EQ(got.set_statuses, (std::vector<uint16_t>{0, 0, 0}));
  EXPECT_EQ(got.rows, 3);
  // A row another user deleted comes back empty with status 1; a bookmark
  // named twice gets its row twice.
  ASSERT_EQ(other_.Exec("DELETE FROM BF WHERE N = 3"), kDaeOk);
  // Bookmark 3 now names a row deleted by other_; the call still succeeds, with NULL and
  // kRowDeleted in that slot.
  got = BulkCall(cursor, kBulkFetch, {7, 3, 5, 7});
  EXPECT_EQ(got.rc, kDaeOk);
  EXPECT_EQ(got.values, (std::vector<std::string>{"7", "NULL", "5", "7"}));
  EXPECT_EQ(got.set_statuses, (std::vector<uint16_t>{0, kRowDeleted, 0, 0}));
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, kRowDeleted, 0, 0}));
  EXPECT_EQ(got.rows, 3);
  // The cursor scrolls on afterwards.
  EXPECT_EQ(Scroll(cursor, kAbsolute, 6).values,
            (std::vector<std::string>{"6", "7", "8", "9", "10"}));
}

TEST_F(ScsPos, BulkUpdateAndDeleteByBookmark) {
  ASSERT_EQ(session_.MakeTable("BU", 6), kDaeOk);
  // All six rows are in the rowset before other_ deletes row 5.
  const uint32_t cursor = Fetched(kKeyset, 6, kValues, "SELECT N, S FROM BU ORDER BY N");
  ASSERT_EQ(other_.Exec("DELETE FROM BU WHERE N = 5"), kDaeOk);
  // The dataset has one value row per bookmark: b2 updates row 2, while row 5 is gone and gets an
  // error status, and the reported row count is 1.
  Bulk got = BulkCall(cursor, kBulkUpdate, {2, 5}, Texts({"b2", "b5"}), {2});
  EXPECT_EQ(got.rc, kScsSomeRowsChanged);
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{kRowUpdated, kRowError}));
  EXPECT_EQ(got.rows, 1);
  // Bookmarks need not be in order: row 6 and then row 1 are deleted.
  got = BulkCall(cursor, kBulkDelete, {6, 1});
  EXPECT_EQ(got.rc, kDaeOk);
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{kRowDeleted, kRowDeleted}));
  EXPECT_EQ(Table("BU"), (std::vector<std::string>{"2:b2", "3:r3", "4:r4"}));
  // A read-only cursor deletes nothing.
  const uint32_t read_only = Fetched(kKeyset, 3, kReadOnly, "SELECT N, S FROM BU ORDER BY N");
  // The read-only refusal still fills one error status per bookmark.
  got = BulkCall(read_only, kBulkDelete, {1, 2});
  EXPECT_EQ(got.rc, kDaeInvalidArgument);
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{kRowError, kRowError}));
  EXPECT_EQ(Table("BU").size(), 3u);
}

TEST_F(ScsPos, BulkArgumentsFromTheWireGetTheirCodes) {
  ASSERT_EQ(session_.MakeTable("BA", 4), kDaeOk);
  // Rowset of 2 on a keyset of four rows, so bookmark 99 is beyond the keyset.
  const uint32_t cursor = Fetched(kKeyset, 2, kLock, "SELECT N, S FROM BA ORDER BY N");
  struct Case {
    const char* name;
    uint32_t cursor;
    uint16_t operation;
    std::vector<uint32_t> bookmarks;
    bool values;
    std::vector<uint16_t> columns;
    int rc;
  } cases[] = {
      {"unknown_cursor", 0x7FFF0001u, kBulkFetch, {1}, false, {}, kDaeInvalidArgument},
      {"no_bookmarks", cursor, kBulkFetch, {}, false, {}, kDaeGeneralError},
      {"bookmark_zero", cursor, kBulkFetch, {1, 0}, false, {}, kDaeGeneralError},
      {"bookmark_beyond_keyset", cursor, kBulkDelete, {99}, false, {}, kDaeGeneralError},
      {"bookmark_huge", cursor, kBulkFetch, {0xFFFFFFFFu}, false, {}, kDaeGeneralError},
      {"update_without_values", cursor, kBulkUpdate, {1}, false, {2}, kDaeGeneralError},
      {"update_column_beyond_result", cursor, kBulkUpdate, {1}, true, {5}, kScsInvalidColumn},
      {"update_fewer_values_than_bookmarks",
       cursor,
       kBulkUpdate,
       {1, 2},
       true,
       {2},
       kDaeGeneralError},
      {"unknown_operation", cursor, 9, {1}, false, {}, kDaeGeneralError},
      {"operation_below_add", cursor, 3, {1}, false, {}, kDaeGeneralError},
  };
  // Each case only checks the return code; the table size afterwards shows none of them changed a
  // row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bulk got =
        BulkCall(c.cursor, c.operation, c.bookmarks, c.values ? Texts({"x"}) : nullptr, c.columns);
    EXPECT_EQ(got.rc, c.rc);
  }
  EXPECT_EQ(Table("BA").size(), 4u);
}

// Every combination of odd rows, operations, column lists and value
// shapes a client can send gets a code and leaves the cursor usable
// (run under the sanitizers, this is what finds unchecked arguments).
TEST_F(ScsPos, OddArgumentsNeverBreakTheCursor) {
  ASSERT_EQ(session_.MakeTable("PZ", 30), kDaeOk);
  const uint32_t cursor = Fetched(kKeyset, 3, kLock, "SELECT N, S FROM PZ ORDER BY N");
  // The rows cover the most negative int, the reset values -3 to -1, rowset rows 1 and 3, row 4
  // just past the rowset, and a far row.
  const int32_t rows[] = {INT32_MIN, -3, -2, -1, 1, 3, 4, 1000};
  const std::vector<uint16_t> column_lists[] = {{}, {0}, {2}, {2, 1}, {1, 2}, {65535}};
  // Operations 0 to 5 each run with 8 rows, 6 column lists and 3 value-row counts, 864
  // set-position calls in all.
  for (uint16_t operation = 0; operation <= 5; ++operation) {
    for (const int32_t row : rows) {
      for (const auto& columns : column_lists) {
        // Zero value rows gives an empty dataset, one gives a single row, and three fill the
        // rowset.
        for (uint32_t n_rows : {0u, 1u, 3u}) {
          SCOPED_TRACE(std::to_string(operation) + "/" + std::to_string(row) + "/" +
                       std::to_string(columns.size()) + "/" + std::to_string(n_rows));
          std::vector<std::pair<int32_t, std::string>> texts;
          for (uint32_t r = 0; r < n_rows; ++r) texts.emplace_back(100 + r, "z");
          DAEDataset* values = Rows(texts);
          // With fewer than two columns listed, the N column is removed so the dataset holds S
          // alone.
          if (columns.size() < 2) (void)DAEDatasetColDelete(values, 0);  // S alone
          const Result got = SetPos(cursor, row, operation, values, columns);
          // Any call may fail, but it may only return no statuses, one for a single row, or three
          // for the whole rowset.
          EXPECT_TRUE(got.statuses.empty() || got.statuses.size() == 1 || got.statuses.size() == 3)
              << got.rc;
        }
      }
      // After each row value the cursor is moved back to row 1, so the next batch starts from a
      // known rowset.
      ASSERT_EQ(Scroll(cursor, kAbsolute, 1).rc, kDaeOk);  // a current rowset again
    }
  }
  // Bookmark lists with zero, a repeated bookmark, the last key 30, one past it at 31, and the
  // largest 32-bit value.
  const std::vector<uint32_t> bookmark_lists[] = {{0}, {1, 1, 1}, {30, 1}, {31}, {0xFFFFFFFFu, 2}};
  // Operations 0 to 8 cover codes below add, the four bulk codes and one past them, 45 calls with
  // three value rows and column 2 each.
  for (uint16_t operation = 0; operation <= 8; ++operation) {
    for (const auto& bookmarks : bookmark_lists) {
      SCOPED_TRACE(std::to_string(operation) + "/" + std::to_string(bookmarks.front()));
      const Bulk got = BulkCall(cursor, operation, bookmarks, Texts({"q", "q", "q"}), {2});
      // Statuses, when returned, must match the number of bookmarks sent.
      EXPECT_TRUE(got.statuses.empty() || got.statuses.size() == bookmarks.size());
    }
  }
  // After all the bulk calls the cursor must still scroll to row 1.
  EXPECT_EQ(Scroll(cursor, kAbsolute, 1).rc, kDaeOk);
}

}  // namespace
}  // namespace vnh
