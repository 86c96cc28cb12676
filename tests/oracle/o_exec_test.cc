// The Oracle driver's cursor operations, called through its method table on
// a scratch database of the SQLite-backed client library: prepare rules,
// execute and commit rules, fetch limits, more results, describe (also by
// parse), column attributes, cursor names and the empty-string fix. A second
// OCI session watches what the driver commits.
#include <gtest/gtest.h>
#include <oci.h>
#include <ocisqlite_hooks.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness/dataset_fixture.h"
#include "harness/wait_until.h"
#include "oracle-client/oci_fixture.h"
#include "oracle/o-conn.h"
#include "oracle/o-desc.h"
#include "oracle/o-exec.h"
#include "oracle/o-table.h"
#include "server/dae_errors.h"
#include "server/dbsv_main.h"

namespace vnh {
namespace {

using testing::MakeDataset;
using testing::OwnedDataset;
using testing::SetBytes;
using testing::SetCounted;
using testing::SetValue;
using testing::SetWide;

// Every driver call in these tests goes through the method table ORA_BaseTable returns, so each
// case uses the same dispatch path a client of the driver uses.
const DRV_MethodTable& T() {
  return *ORA_BaseTable();
}

// Info key for GetInfo; SetUp expects the driver to answer it with the name string "oracle10".
constexpr uint32_t kDriverName = 0x11010000u;

// Each test gets a fresh driver environment, one writable connection and one cursor on it. It also
// gets a separate OCI session, observer_, which sees only committed rows and so shows what the
// driver committed.
class OraCursor : public ocitest::OciTest {
 protected:
  // The base SetUp runs first because it provides db_ and the observer logon. Table T is created
  // through the observer before the driver connects, so every connection made here already sees
  // it.
  void SetUp() override {
    OciTest::SetUp();
    // Tests change dbsv_options, for example maxrows. The copy kept here is restored in TearDown
    // so a limit set by one test never reaches the next.
    saved_options_ = dbsv_options;
    logon(observer_);
    observer_.ok("CREATE TABLE T (N NUMBER(10), S VARCHAR2(20))");
    // Init fills env_, which every later Connect and the final Term use.
    ASSERT_EQ(T().Init(nullptr, &env_), kDaeOk);
    char name[32] = {};
    ASSERT_EQ(T().GetInfo(env_, kDriverName, name, sizeof name, nullptr), kDaeOk);
    EXPECT_STREQ(name, "oracle10");
    // conn_ is writable; read-only connections are made per test.
    conn_ = Connect(false);
    cursor_ = Alloc(conn_);
  }
  void TearDown() override {
    // Cursors are freed before their connections, and the environment is terminated last. Results
    // are ignored because some tests have already freed a handle, so a second free just fails.
    for (uint32_t c : cursors_) (void)T().FreeCursor(c);
    for (uint32_t c : conns_) (void)T().Disconnect(c);
    (void)T().Term(env_);
    dbsv_options = saved_options_;
    OciTest::TearDown();
  }

  // The strings are copied with strdup because ConnectInfo takes non-const pointers. They are
  // freed as soon as Connect returns, so the test relies on the driver not keeping these pointers.
  // The handle goes into conns_ even when Connect fails, so TearDown still tries to disconnect it.
  uint32_t Connect(bool read_only) {
    ConnectInfo info{};
    info.user = strdup("SYSTEM");
    info.password = strdup("MANAGER");
    info.connect_string = strdup(db_.c_str());
    info.read_only = read_only ? 1 : 0;
    uint32_t conn = 0;
    EXPECT_EQ(T().Connect(env_, &info, &conn), kDaeOk);
    std::free(info.user);
    std::free(info.password);
    std::free(info.connect_string);
    conns_.push_back(conn);
    return conn;
  }
  // Every allocated cursor is recorded so TearDown frees it, even if the test already freed it.
  uint32_t Alloc(uint32_t conn) {
    uint32_t cursor = 0;
    EXPECT_EQ(T().AllocCursor(conn, &cursor), kDaeOk);
    cursors_.push_back(cursor);
    return cursor;
  }

  // A cursor of 0 selects the fixture's cursor_, so handle 0 can never be passed through here.
  // Prepare and execute happen in one call. The params dataset is not freed by the callers, so, as
  // with BindParams, it passes to the driver.
  int Exec(const char* sql, DAEDataset* params = nullptr, uint32_t cursor = 0) {
    return T().PrepareExecute(cursor != 0 ? cursor : cursor_, sql, params, 0, nullptr);
  }
  // The range is inclusive: Insert(1, 3) adds three rows, each with S = 'r'. Under the default
  // autocommit each insert commits, so the observer sees them at once.
  void Insert(int from, int to) {
    for (int n = from; n <= to; ++n) {
      const std::string sql = "INSERT INTO T VALUES (" + std::to_string(n) + ", 'r')";
      ASSERT_EQ(Exec(sql.c_str()), kDaeOk) << sql;
    }
  }

  // The first column of every row of one fetch, as text.
  std::vector<std::string> Fetch(uint16_t rows, int* rc = nullptr, uint32_t cursor = 0) {
    DAEDataset ds{};
    // The status goes to rc only if asked for. The rows the dataset holds are still returned
    // whatever the status, and the dataset is always cleared before returning.
    const int status = T().Fetch(cursor != 0 ? cursor : cursor_, rows, &ds);
    if (rc != nullptr) *rc = status;
    std::vector<std::string> values;
    for (uint32_t r = 0; r < ds.row_count; ++r) values.push_back(testing::CellText(&ds, 0, r));
    DAEDatasetClear(&ds);
    return values;
  }

  // The texts are copied into strings before FreeStrArray releases the driver's list, so the
  // returned vector stays valid.
  std::vector<std::string> Errors(uint32_t handle) {
    StrList list{};
    EXPECT_EQ(T().GetErrors(handle, &list), kDaeOk);
    std::vector<std::string> texts(list.texts, list.texts + list.count);
    FreeStrArray(&list);
    return texts;
  }

  // One int32 parameter column with the given rows.
  static DAEDataset* IntParams(std::initializer_list<int32_t> values) {
    // One row per value, so IntParams({2, 3, 4}) makes a three-row dataset. MoreResults later
    // walks such a dataset as three results.
    DAEDataset* ds = MakeDataset({{kCtInt32, 4}}, static_cast<uint32_t>(values.size()));
    uint32_t r = 0;
    for (int32_t v : values) SetValue(ds, 0, r++, v);
    return ds;
  }

  // Separate OCI session, used for DDL the driver does not run and to count committed rows.
  ocitest::Session observer_;
  // Copy of dbsv_options taken in SetUp and restored in TearDown.
  DbsvOptions saved_options_;
  uint32_t env_ = 0;
  uint32_t conn_ = 0;
  uint32_t cursor_ = 0;
  std::vector<uint32_t> conns_;
  std::vector<uint32_t> cursors_;
};

// ---- Allocation and names ---------------------------------------------------------

TEST_F(OraCursor, NamesAndHandles) {
  char name[64] = {};
  uint16_t length = 0;
  // A default name is "CN" followed by uppercase hex digits. The length written back excludes the
  // terminator, since it must equal strlen.
  ASSERT_EQ(T().GetCursorName(cursor_, name, sizeof name, &length), kDaeOk);
  ASSERT_GT(std::strlen(name), 2u);
  EXPECT_EQ(std::string(name, 2), "CN");
  EXPECT_EQ(std::strspn(name + 2, "0123456789ABCDEF"), std::strlen(name) - 2) << name;
  EXPECT_EQ(length, std::strlen(name));
  {
    // Unique by a counter: the name tells a client nothing of the agent's memory.
    ORA_CursorGuard cursor;
    // The guard maps the public handle to the driver's cursor object through ora_cursor_table; it
    // is used here only to learn the object's address.
    ASSERT_TRUE(cursor.Acquire(&ora_cursor_table, cursor_));
    char address[32];
    // Formats the address in the same uppercase hex a name uses, so a name built from the address
    // would contain it.
    std::snprintf(address, sizeof address, "%lX", reinterpret_cast<unsigned long>(cursor.get()));
    EXPECT_EQ(std::string(name).find(address), std::string::npos);
  }

  ASSERT_EQ(T().SetCursorName(cursor_, "ORDERS_CURSOR"), kDaeOk);
  char small[6] = {};
  // A 6-byte buffer holds five characters plus the terminator. "ORDERS_CURSOR" therefore comes
  // back as "ORDER" with kOraDataTruncated, while length reports all 13 characters so a caller can
  // size a second call.
  EXPECT_EQ(T().GetCursorName(cursor_, small, sizeof small, &length), kOraDataTruncated);
  EXPECT_STREQ(small, "ORDER");
  EXPECT_EQ(length, 13);

  // The NotCapable entry answers kDaeNotCapable even with zero arguments and no output buffer.
  EXPECT_EQ(T().NotCapable(cursor_, 0, 0, nullptr), kDaeNotCapable);
  // The handle is allocated and then freed, so its value is no longer valid. Every entry point
  // below, including a second FreeCursor, must reject it with kDaeInvalidArgument.
  const uint32_t stale = Alloc(conn_);
  ASSERT_EQ(T().FreeCursor(stale), kDaeOk);
  // A braced list evaluates its elements left to right, so all five calls run in the order written
  // before the loop checks them.
  for (int rc : {T().Prepare(stale, "SELECT N FROM T"), T().Execute(stale), T().FreeCursor(stale),
                 T().CloseCursor(stale), T().MoreResults(stale)}) {
    EXPECT_EQ(rc, kDaeInvalidArgument);
  }
  // A dataset passed with a stale handle is still taken (and freed).
  EXPECT_EQ(T().BindParams(stale, IntParams({1})), kDaeInvalidArgument);
}

TEST_F(OraCursor, FreeReleasesEveryHandle) {
  // Counts the handles the SQLite-backed library has open. The count taken before Alloc must be
  // back after FreeCursor, so executing a two-column query leaves none of its handles behind.
  const size_t before = ocisqlite::live_handle_count();
  const uint32_t cursor = Alloc(conn_);
  ASSERT_EQ(Exec("SELECT N, S FROM T", nullptr, cursor), kDaeOk);
  ASSERT_EQ(T().FreeCursor(cursor), kDaeOk);
  EXPECT_EQ(ocisqlite::live_handle_count(), before);
}

// ---- Prepare and execute rules -------------------------------------------------------

TEST_F(OraCursor, ReadOnlyConnectionPreparesOnlySelect) {
  // The cursor is on a new read-only connection. Because the SELECT case comes first, the
  // sequence-error check after each refused statement also shows that a refused Prepare drops the
  // statement prepared before it.
  const uint32_t cursor = Alloc(Connect(true));
  struct Case {
    const char* sql;
    int expected;
  };
  const Case cases[] = {
      {"SELECT N FROM T", kDaeOk},
      {"UPDATE T SET N = 1", kDaeReadOnlyConnection},
      {"INSERT INTO T VALUES (1, 'a')", kDaeReadOnlyConnection},
      {"CREATE TABLE U (A NUMBER)", kDaeReadOnlyConnection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(T().Prepare(cursor, c.sql), c.expected);
    if (c.expected != kDaeOk) {
      // A refused statement leaves exactly one diagnostic, with SQLSTATE IM916.
      EXPECT_EQ(Errors(cursor), std::vector<std::string>{"[Oracle Server]Only SELECT statements "
                                                         "are allowed during a read-only "
                                                         "connection.[SQLSTATE:IM916]"});
      EXPECT_EQ(T().Execute(cursor), kDaeSequenceError);  // nothing stays prepared
    }
  }
}

// Walks the states in which Fetch or Execute is out of order: nothing prepared, prepared but not
// executed, and executed without a result set (the DELETE).
TEST_F(OraCursor, SequenceErrors) {
  EXPECT_EQ(T().Execute(cursor_), kDaeSequenceError);
  EXPECT_EQ(Errors(cursor_),
            std::vector<std::string>{"[Oracle Server]Function sequence error[SQLSTATE:S1010]"});
  ASSERT_EQ(T().Prepare(cursor_, "SELECT N FROM T"), kDaeOk);
  int rc = 0;
  (void)Fetch(1, &rc);
  EXPECT_EQ(rc, kDaeSequenceError);  // prepared, not executed
  ASSERT_EQ(Exec("DELETE FROM T"), kDaeOk);
  (void)Fetch(1, &rc);
  EXPECT_EQ(rc, kDaeSequenceError);                              // executed, but no result
  EXPECT_EQ(T().Prepare(cursor_, "SELECT N"), kDaeSyntaxError);  // no FROM: refused by translation
  // The refused Prepare leaves exactly one diagnostic on the cursor.
  EXPECT_EQ(Errors(cursor_).size(), 1u);
}

TEST_F(OraCursor, FailedExecuteLeavesNoResult) {
  Insert(1, 2);
  // Prepare does not check that the table exists, so the failure only shows at Execute.
  ASSERT_EQ(T().Prepare(cursor_, "SELECT N FROM NOSUCH"), kDaeOk);  // compiled at execute
  EXPECT_EQ(T().Execute(cursor_), kDaeGeneralError);
  const std::vector<std::string> errors = Errors(cursor_);
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 is a starts-with test: the text must begin with the server prefix and
  // the ORA code.
  EXPECT_EQ(errors[0].rfind("[Oracle Server]ORA-00942: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("[SQLSTATE:42S02]"), std::string::npos) << errors[0];
  int rc = 0;
  (void)Fetch(1, &rc);
  // The failed execution keeps no result set, so fetching is out of order.
  EXPECT_EQ(rc, kDaeSequenceError);
}

// Statements that are neither queries nor INSERT/UPDATE/DELETE commit under
// autocommit like DML does; with autocommit off they wait for the commit.
TEST_F(OraCursor, AutocommitCommitsEveryKindOfStatement) {
  // The statement begins with a block comment rather than a keyword. It is the statement used for
  // the "other" kind the heading speaks of, and the observer seeing its row shows it committed
  // under autocommit.
  const char* other = "/* kind other */ INSERT INTO T VALUES (7, 'x')";
  ASSERT_EQ(Exec(other), kDaeOk);
  EXPECT_EQ(observer_.query("SELECT N FROM T").size(), 1u);
  {
    // The guard maps conn_ to the driver's connection object so autocommit can be switched off
    // directly. The guard is scoped so that it is released before the next Exec.
    ORA_ConnGuard conn;
    ASSERT_TRUE(conn.Acquire(&ora_conn_table, conn_));
    ASSERT_EQ(ORA_p_TransCtl(conn.get(), kOraAutocommitOff), kDaeOk);
  }
  ASSERT_EQ(Exec(other), kDaeOk);
  ASSERT_EQ(Exec("INSERT INTO T VALUES (8, 'y')"), kDaeOk);
  // Neither new row (7, 8) has been committed, so the observer still sees only the row from the
  // first insert.
  EXPECT_EQ(observer_.query("SELECT N FROM T").size(), 1u);
  ASSERT_EQ(T().Commit(conn_), kDaeOk);
  // Commit makes both waiting rows visible: 1 + 2 = 3.
  EXPECT_EQ(observer_.query("SELECT N FROM T").size(), 3u);
}

// A cell sent as data at execution stops the execution until its data
// has come: no marker value ever reaches the server.
TEST_F(OraCursor, DataAtExecutionCellsWaitForTheirData) {
  OwnedDataset params(IntParams({1}));
  // Row 0's only cell is marked as data to come at execution instead of holding the value.
  params->cols[0].indicators[0] = kIndDataAtExec;
  ASSERT_EQ(T().Prepare(cursor_, "INSERT INTO T (N) VALUES (?)"), kDaeOk);
  ASSERT_EQ(T().BindParams(cursor_, params.ds), kDaeOk);
  // Clearing the pointer stops OwnedDataset from freeing a dataset the driver now holds; otherwise
  // it would be freed twice.
  params.ds = nullptr;  // the driver owns it now
  // Execute stops with status 102 instead of sending the row. The empty observer query shows that
  // nothing, marker or otherwise, was inserted.
  EXPECT_EQ(T().Execute(cursor_), 102);
  EXPECT_TRUE(observer_.query("SELECT N FROM T").empty());
}

// ---- Fetch ------------------------------------------------------------------------

TEST_F(OraCursor, MaximumRowsCutsTheResult) {
  Insert(1, 20);
  // The limit is set before the new connection is made, and the cursor under test is on that
  // connection, not on conn_.
  dbsv_options.maxrows = 10;
  const uint32_t cursor = Alloc(Connect(false));
  ASSERT_EQ(Exec("SELECT N FROM T ORDER BY N", nullptr, cursor), kDaeOk);
  EXPECT_EQ(Fetch(8, nullptr, cursor).size(), 8u);
  // 8 rows have been delivered and the cap is 10, so a request for 5 gets only rows 9 and 10.
  EXPECT_EQ(Fetch(5, nullptr, cursor), (std::vector<std::string>{"9", "10"}));
  int rc = -1;
  EXPECT_TRUE(Fetch(5, &rc, cursor).empty());
  // Reaching the cap is reported as a plain end of data with kDaeOk, not as an error.
  EXPECT_EQ(rc, kDaeOk);
  // A new execution counts again.
  ASSERT_EQ(T().Execute(cursor), kDaeOk);
  // After re-execution the count starts again, so 100 asked gives the 10 allowed.
  EXPECT_EQ(Fetch(100, nullptr, cursor).size(), 10u);
}

// A rowset stays small enough for a client to decode it: wide rows come in
// fewer rows per fetch than asked, and none is lost.
TEST_F(OraCursor, WideRowsComeInRowsetsAClientCanDecode) {
  std::string ddl = "CREATE TABLE W (C0 VARCHAR2(4000)";
  // Sixteen VARCHAR2(4000) columns make each row wide even though only C0 is filled.
  for (int i = 1; i < 16; ++i) ddl += ", C" + std::to_string(i) + " VARCHAR2(4000)";
  observer_.ok(ddl + ")");
  constexpr uint32_t kRows = 1100;
  DAEDataset* params = MakeDataset({{kCtCString, 4}}, kRows);
  // Each cell gets "x" and its terminator, 2 bytes within the 4-byte width. The 15 other columns
  // stay NULL.
  for (uint32_t r = 0; r < kRows; ++r) SetBytes(params, 0, r, "x", 2);
  ASSERT_EQ(Exec("INSERT INTO W (C0) VALUES (?)", params), kDaeOk);
  ASSERT_EQ(Exec("SELECT * FROM W"), kDaeOk);
  // 65535 is the largest count a uint16_t can ask for. The first fetch must return some rows but
  // fewer than all 1100, which shows the driver cut the rowset by width.
  const size_t first = Fetch(65535).size();
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, kRows);
  size_t total = first;
  // The condition assigns n and then tests it; the loop stops at the first empty fetch. The total
  // then proves no row was lost at any cut.
  for (size_t n = 0; (n = Fetch(65535).size()) > 0;) total += n;
  EXPECT_EQ(total, kRows);
}

// Fetches of one result in rowsets of many sizes, small and large in turn,
// then again after a new execution: every row arrives once, with its NULLs
// and values, whatever the fetch before it held.
TEST_F(OraCursor, RowsetsOfChangingSizesKeepTheirNullsAndValues) {
  constexpr uint32_t kRows = 12000;
  DAEDataset* params = MakeDataset({{kCtInt32, 4}, {kCtCString, 20}}, kRows);
  for (uint32_t r = 0; r < kRows; ++r) {
    SetValue(params, 0, r, static_cast<int32_t>(r));
    const std::string text = "s" + std::to_string(r);
    // Every third row (r % 3 == 0) skips SetBytes. Those cells are expected to arrive as NULL, so
    // the test relies on MakeDataset leaving unset cells NULL.
    if (r % 3 != 0) SetBytes(params, 1, r, text.c_str(), text.size() + 1);
  }
  ASSERT_EQ(Exec("INSERT INTO T VALUES (?, ?)", params), kDaeOk);
  // next is a running row counter shared across fetches. Each row must match it exactly, so a row
  // skipped or repeated between two rowsets fails the check. The lambda returns how many rows the
  // fetch held.
  const auto fetch_and_check = [&](uint16_t rows, uint32_t* next) {
    DAEDataset ds{};
    EXPECT_EQ(T().Fetch(cursor_, rows, &ds), kDaeOk);
    for (uint32_t r = 0; r < ds.row_count; ++r, ++*next) {
      EXPECT_EQ(testing::CellText(&ds, 0, r), std::to_string(*next));
      if (*next % 3 == 0) {
        EXPECT_EQ(ds.cols[1].indicators[r], kIndNull) << *next;
      } else {
        EXPECT_EQ(ds.cols[1].indicators[r], kIndValue) << *next;
        EXPECT_EQ(testing::CellText(&ds, 1, r), "s" + std::to_string(*next));
      }
    }
    const uint32_t got = ds.row_count;
    DAEDatasetClear(&ds);
    return got;
  };
  ASSERT_EQ(Exec("SELECT N, S FROM T ORDER BY N"), kDaeOk);
  uint32_t next = 0;
  // These sizes add up to 9513, all within the 12000 rows, so each fetch must return exactly what
  // it asks. Rowsets alternate between tiny and large to show that a rowset's size does not carry
  // into the next.
  for (const uint16_t rows : {3, 5000, 1, 2, 4500, 7}) {
    SCOPED_TRACE(rows);
    EXPECT_EQ(fetch_and_check(rows, &next), rows);
  }
  // The remaining 2487 rows come as 1000, 1000, 487, and then an empty fetch ends the loop.
  while (fetch_and_check(1000, &next) > 0) {
  }
  EXPECT_EQ(next, kRows);
  // Re-execution restarts the result. The 2-row then 6000-row fetches check a large rowset that
  // follows a tiny one.
  ASSERT_EQ(T().Execute(cursor_), kDaeOk);
  next = 0;
  EXPECT_EQ(fetch_and_check(2, &next), 2u);
  EXPECT_EQ(fetch_and_check(6000, &next), 6000u);
}

// The numbers from..to as the first column of a fetch shows them.
std::vector<std::string> Numbers(int from, int to) {
  // For example, Numbers(11, 15) gives "11" through "15".
  std::vector<std::string> numbers;
  for (int n = from; n <= to; ++n) numbers.push_back(std::to_string(n));
  return numbers;
}

// Rows read ahead while the connection waits go to the next fetch in
// order, whatever its size: cut to a smaller request (the rest wait for
// the one after), followed by more rows for a larger one, within the
// maximum rows; a new execution or a close drops them.
TEST_F(OraCursor, RowsReadAheadGoToTheNextFetchWhateverItsSize) {
  Insert(1, 50);
  ASSERT_EQ(Exec("SELECT N FROM T ORDER BY N"), kDaeOk);
  EXPECT_EQ(Fetch(10), Numbers(1, 10));
  // Reads rows 11 to 20 ahead while no fetch is pending.
  ASSERT_EQ(T().ReadAhead(cursor_, 10), kDaeOk);
  // The five buffered rows 11 to 15 are served; 16 to 20 stay buffered.
  EXPECT_EQ(Fetch(5), Numbers(11, 15));
  // Buffered rows 16 to 20 come first, then 21 to 25 from the server, all in one rowset of 10.
  EXPECT_EQ(Fetch(10), Numbers(16, 25));
  ASSERT_EQ(T().ReadAhead(cursor_, 10), kDaeOk);
  // Buffered rows 26 to 35 plus the 15 rows left (36 to 50) make 25 rows, fewer than the 40 asked.
  EXPECT_EQ(Fetch(40), Numbers(26, 50));
  ASSERT_EQ(T().ReadAhead(cursor_, 10), kDaeOk);  // at the end: nothing to read
  int rc = -1;
  EXPECT_TRUE(Fetch(10, &rc).empty());
  EXPECT_EQ(rc, kDaeOk);

  // Rows 4 to 23 are read ahead and then dropped. Without close, the second Execute alone discards
  // them; with close, CloseCursor does. Either way the next fetch starts at 1.
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "executed again");
    ASSERT_EQ(T().Execute(cursor_), kDaeOk);
    EXPECT_EQ(Fetch(3), Numbers(1, 3));
    ASSERT_EQ(T().ReadAhead(cursor_, 20), kDaeOk);
    if (close) {
      ASSERT_EQ(T().CloseCursor(cursor_), kDaeOk);
    }
    ASSERT_EQ(T().Execute(cursor_), kDaeOk);
    EXPECT_EQ(Fetch(4), Numbers(1, 4));
  }

  // The limit is read on a new connection. The read-ahead asks for 10, but only rows 11 and 12 fit
  // under the cap of 12.
  dbsv_options.maxrows = 12;
  const uint32_t cursor = Alloc(Connect(false));
  ASSERT_EQ(Exec("SELECT N FROM T ORDER BY N", nullptr, cursor), kDaeOk);
  EXPECT_EQ(Fetch(10, nullptr, cursor), Numbers(1, 10));
  ASSERT_EQ(T().ReadAhead(cursor, 10), kDaeOk);
  EXPECT_EQ(Fetch(10, nullptr, cursor), Numbers(11, 12));
  EXPECT_TRUE(Fetch(10, nullptr, cursor).empty());
}

// A read-ahead that fails keeps its failure for the fetch that would have
// met it: the cursor's diagnostics stay as they were until then.
TEST_F(OraCursor, AReadAheadThatFailsFailsTheNextFetch) {
  Insert(1, 30);
  // The expression divides by zero at N = 15. Rows come in insertion order, so the first fetch of
  // N 1 to 10 succeeds.
  ASSERT_EQ(Exec("SELECT 10 / (N - 15) FROM T"), kDaeOk);  // rows as inserted
  EXPECT_EQ(Fetch(10).size(), 10u);
  (void)Errors(cursor_);
  // The read-ahead of rows 11 to 20 meets N = 15, yet it reports kDaeOk and adds no diagnostic.
  ASSERT_EQ(T().ReadAhead(cursor_, 10), kDaeOk);
  EXPECT_TRUE(Errors(cursor_).empty());
  int rc = kDaeOk;
  // The fetch returns no rows at all, not even rows 11 to 14 that came before the failing row, and
  // it reports the stored failure.
  EXPECT_TRUE(Fetch(10, &rc).empty());
  EXPECT_NE(rc, kDaeOk);
  const std::vector<std::string> errors = Errors(cursor_);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("ORA-01476"), std::string::npos) << errors.back();
}

TEST_F(OraCursor, CancelStopsARunningQuery) {
  // Only sessions started while this switch is on get TEST_SLEEP, so only the new connection below
  // can call it.
  ocisqlite::enable_test_functions(true);  // sessions begun from now on
  const uint32_t cursor = Alloc(Connect(false));
  ocisqlite::enable_test_functions(false);
  // A query of a minute, cancelled while it runs in the database, ends in a
  // fraction of that.
  ASSERT_EQ(T().Prepare(cursor, "SELECT TEST_SLEEP(60000) FROM DUAL"), kDaeOk);
  std::thread canceller([cursor] {
    // Waits until the library reports a session inside TEST_SLEEP, so Cancel lands while Execute
    // is running rather than before it starts.
    ASSERT_TRUE(test::wait_until([] { return ocisqlite::current_waits().in_test_sleep == 1; }));
    EXPECT_EQ(T().Cancel(cursor), kDaeOk);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(T().Execute(cursor), kDaeCancelled);
  canceller.join();
  // The sleep lasts a minute; finishing within half of that shows it was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Cancel on a cursor with nothing running still succeeds.
  EXPECT_EQ(T().Cancel(cursor), kDaeOk);  // nothing running: nothing to do
  // A handle value that was never allocated is rejected.
  EXPECT_EQ(T().Cancel(0xCCCC0FFFu), kDaeInvalidArgument);
}

TEST_F(OraCursor, CloseKeepsThePreparedStatement) {
  Insert(1, 3);
  ASSERT_EQ(Exec("SELECT N FROM T ORDER BY N"), kDaeOk);
  // A fetch of zero rows returns nothing and takes nothing, so the next fetch still starts at row
  // 1.
  EXPECT_TRUE(Fetch(0).empty());  // no rows kept from the execution: nothing consumed
  EXPECT_EQ(Fetch(1), std::vector<std::string>{"1"});
  // Close drops the result but keeps the statement. Fetch then reports a sequence error, and
  // Execute works again without a new Prepare.
  ASSERT_EQ(T().CloseCursor(cursor_), kDaeOk);
  int rc = 0;
  (void)Fetch(1, &rc);
  EXPECT_EQ(rc, kDaeSequenceError);
  ASSERT_EQ(T().Execute(cursor_), kDaeOk);
  EXPECT_EQ(Fetch(10), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(Fetch(10).empty());  // end of data
}

TEST_F(OraCursor, MoreResultsWalksParameterRows) {
  Insert(1, 5);
  // Three parameter rows give three results of the same query: N = 2 gives 2 and 5, N = 3 gives 3
  // and 5, N = 4 gives 4 and 5.
  ASSERT_EQ(Exec("SELECT N FROM T WHERE N = ? OR N = 5 ORDER BY N", IntParams({2, 3, 4})), kDaeOk);
  EXPECT_EQ(Fetch(10), (std::vector<std::string>{"2", "5"}));
  ASSERT_EQ(T().MoreResults(cursor_), kDaeOk);
  // Only one row of the second result is read. Row 5 of that result is skipped by the next
  // MoreResults, since the third result starts from its own first row.
  EXPECT_EQ(Fetch(1), std::vector<std::string>{"3"});  // a new result, read from its start
  ASSERT_EQ(T().MoreResults(cursor_), kDaeOk);
  EXPECT_EQ(Fetch(10), (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(T().MoreResults(cursor_), kOraNoMoreResults);
  ASSERT_EQ(Exec("SELECT N FROM T"), kDaeOk);
  EXPECT_EQ(T().MoreResults(cursor_), kOraNoMoreResults);  // no parameters
  // A DELETE runs once per parameter row but is not a query, so it has no results to walk. The
  // observer shows both runs happened: 5 - 2 = 3 rows.
  ASSERT_EQ(Exec("DELETE FROM T WHERE N = ?", IntParams({1, 2})), kDaeOk);
  EXPECT_EQ(T().MoreResults(cursor_), kOraNoMoreResults);    // not a query
  EXPECT_EQ(observer_.query("SELECT N FROM T").size(), 3u);  // both rows deleted
}

// type and length give the cell type and width of both columns. Length is 0 for the cell types
// whose text is written through SetCounted or SetWide. cleared says whether the fix must turn the
// cell into all zero bytes.
struct EmptyStringCase {
  const char* name;
  uint32_t type;
  uint32_t length;
  const char* value;  // one cell's text, written in the cell's own layout
  bool cleared;
};

// Writes text into a cell of any text type, as the fetch would leave it.
void PutText(DAEDataset* ds, const EmptyStringCase& c) {
  // Text kinds differ by layout. Text8 has a one-byte length and Text16 a two-byte length, each
  // followed by bytes. Text32 has a four-byte length then one byte per character, and Wide32 a
  // four-byte length then four bytes per character. FixedWide and WideCString use four bytes per
  // character with no prefix, and all other types take the raw bytes. For example, Text16 with "
  // " writes the length 2 and then two blanks.
  const std::string v = c.value;
  uint8_t* cell = DAEDatasetCell(&ds->cols[0], 0);
  switch (c.type) {
    case kCtTextCell:
      // These two layouts go through helper functions and return here. Only the raw layouts below
      // reach the explicit kIndValue at the end.
      SetCounted(ds, 0, 0, v);
      return;
    case kCtWideCell:
      SetWide(ds, 0, 0, std::wstring(v.begin(), v.end()));
      return;
    case kCtText8:
      cell[0] = static_cast<uint8_t>(v.size());
      std::memcpy(cell + 1, v.data(), v.size());
      break;
    case kCtText16: {
      const auto n = static_cast<uint16_t>(v.size());
      std::memcpy(cell, &n, 2);
      std::memcpy(cell + 2, v.data(), v.size());
      break;
    }
    case kCtText32:
    case kCtWide32: {
      const auto n = static_cast<uint32_t>(v.size());
      std::memcpy(cell, &n, 4);
      for (size_t i = 0; i < v.size(); ++i) {
        if (c.type == kCtWide32) {
          const wchar_t w = v[i];
          std::memcpy(cell + 4 + 4 * i, &w, 4);
        } else {
          cell[4 + i] = static_cast<uint8_t>(v[i]);
        }
      }
      break;
    }
    case kCtFixedWide:
    case kCtWideCString:
      for (size_t i = 0; i < v.size(); ++i) {
        const wchar_t w = v[i];
        std::memcpy(cell + 4 * i, &w, 4);
      }
      break;
    default:
      std::memcpy(cell, v.data(), v.size());
      break;
  }
  ds->cols[0].indicators[0] = kIndValue;
}

// Exactly one blank, in any text layout, must become empty. Two blanks or a letter must stay as
// they were, and a binary cell is never touched. Column 1 is left NULL in every case and must
// still be NULL afterwards.
TEST(OraFetchEmptyStrFix, OneBlankBecomesEmpty) {
  const EmptyStringCase cases[] = {
      {"fixed_text", kCtFixedText, 4, " ", true},
      {"fixed_text_width_1", kCtFixedText, 1, " ", true},
      {"c_string", kCtCString, 8, " ", true},
      {"c_string_two_blanks", kCtCString, 8, "  ", false},
      {"text_cell", kCtTextCell, 0, " ", true},
      {"text_cell_word", kCtTextCell, 0, "a", false},
      {"text8", kCtText8, 8, " ", true},
      {"text16", kCtText16, 8, " ", true},
      {"text16_two_blanks", kCtText16, 8, "  ", false},
      {"text32", kCtText32, 8, " ", true},
      {"fixed_wide", kCtFixedWide, 4, " ", true},
      {"wide_c_string", kCtWideCString, 4, " ", true},
      {"wide_cell", kCtWideCell, 0, " ", true},
      {"wide32", kCtWide32, 4, " ", true},
      {"binary_left_alone", kCtBinary16, 8, " ", false},
  };
  for (const EmptyStringCase& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedDataset ds(MakeDataset({{c.type, c.length}, {c.type, c.length}}, 1));
    PutText(ds.get(), c);  // column 1 stays NULL
    OwnedDataset before;
    // The clone keeps the original cell so that unchanged cases can be compared against it after
    // the fix.
    ASSERT_EQ(DAEDatasetClone(&before.ds, ds.get()), kDaeOk);
    ORA_p_FetchEmptyStrFix(ds.get());
    const std::string after = testing::CellText(ds.get(), 0, 0);
    if (c.cleared) {
      EXPECT_EQ(after.find_first_not_of('\0'), std::string::npos) << after;
    } else {
      EXPECT_EQ(after, testing::CellText(before.get(), 0, 0));
    }
    EXPECT_EQ(ds->cols[1].indicators[0], kIndNull);
  }
}

// ---- Describe ------------------------------------------------------------------------

TEST_F(OraCursor, DescribeInsertAndUpdateWithoutTheServer) {
  // Neither table exists. INSERT and UPDATE are answered with no columns and no diagnostic, so the
  // server was not asked.
  const char* no_columns[] = {"INSERT INTO NOSUCH VALUES (1)", "UPDATE NOSUCH SET A = 1"};
  for (const char* sql : no_columns) {
    SCOPED_TRACE(sql);
    ASSERT_EQ(T().Prepare(cursor_, sql), kDaeOk);
    uint16_t count = 99;
    DAEColDesc* descs = nullptr;
    EXPECT_EQ(T().DescribeCols(cursor_, &count, &descs), kDaeOk);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(descs, nullptr);
    EXPECT_TRUE(Errors(cursor_).empty());  // a describe at the server would have failed
  }
  // Any other statement is described: a missing table leaves its error.
  ASSERT_EQ(T().Prepare(cursor_, "SELECT A FROM NOSUCH"), kDaeOk);
  uint16_t count = 99;
  // A null descs pointer is accepted when only the count is wanted. For a SELECT on a missing
  // table the call still returns kDaeOk, with zero columns and the server's error left on the
  // cursor.
  EXPECT_EQ(T().DescribeCols(cursor_, &count, nullptr), kDaeOk);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Errors(cursor_).size(), 1u);
}

TEST_F(OraCursor, DescribeColumnsBeforeAndAfterExecute) {
  uint16_t count = 0;
  // Describing before any Prepare is out of order.
  EXPECT_EQ(T().DescribeCols(cursor_, &count, nullptr), kDaeSequenceError);
  ASSERT_EQ(T().Prepare(cursor_, "SELECT N, S AS LABEL, N + 1 FROM T"), kDaeOk);
  DAEColDesc* descs = nullptr;
  ASSERT_EQ(T().DescribeCols(cursor_, &count, &descs), kDaeOk);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(descs[0].name, "N");
  EXPECT_STREQ(descs[1].name, "LABEL");
  ASSERT_NE(descs[1].label, nullptr);
  // The alias becomes both name and label.
  EXPECT_STREQ(descs[1].label, "LABEL");
  EXPECT_EQ(descs[1].sql_type, 12);
  // The size comes from S's declaration, VARCHAR2(20).
  EXPECT_EQ(descs[1].column_size, 20u);
  DAEColDescsFree(descs, count);
  // After execution the count-only describe still gives all three columns.
  ASSERT_EQ(T().Execute(cursor_), kDaeOk);  // describe again from the executed statement
  ASSERT_EQ(T().DescribeCols(cursor_, &count, nullptr), kDaeOk);
  EXPECT_EQ(count, 3);
}

struct ByParseCase {
  const char* sql;
  // Expected values per parameter position, in order.
  std::vector<int32_t> sql_types;  // of the parameters after describe by parse
  std::vector<uint32_t> sizes;
};

TEST_F(OraCursor, DescribeParametersByParse) {
  // Expected sizes follow the declarations: SAL 12, NAME 30, ID 5. Each parameter gets the type
  // and size of the column it is compared with or assigned to.
  observer_.ok("CREATE TABLE EMP (ID NUMBER(5) NOT NULL, NAME VARCHAR2(30), SAL NUMBER(12,2))");
  const ByParseCase cases[] = {
      {"SELECT * FROM EMP WHERE SAL > ? AND NAME LIKE ?", {3, 12}, {12, 30}},
      {"UPDATE EMP SET SAL = ? WHERE ID = ?", {3, 4}, {12, 5}},
      {"INSERT INTO EMP VALUES (?, 'x', ?)", {4, 3}, {5, 12}},
      {"INSERT INTO EMP (NAME, ID) VALUES (?, ?)", {12, 4}, {30, 5}},
      {"DELETE FROM EMP WHERE NAME = ? AND ID BETWEEN ? AND ?", {12, 4, 4}, {30, 5, 5}},
      // Not analysable: the defaults stay.
      {"SELECT ? FROM DUAL", {12}, {255}},
  };
  for (const ByParseCase& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_EQ(T().Prepare(cursor_, c.sql), kDaeOk);
    {
      ORA_CursorGuard cursor;
      ASSERT_TRUE(cursor.Acquire(&ora_cursor_table, cursor_));
      // The guard is scoped so that it is released before the public DescribeParams call.
      ASSERT_EQ(ORA_p_DescribeParamsByParse(cursor.get()), kDaeOk);
    }
    uint16_t count = 0;
    DAEColDesc* descs = nullptr;
    ASSERT_EQ(T().DescribeParams(cursor_, &count, &descs), kDaeOk);
    ASSERT_EQ(count, c.sql_types.size());
    for (uint16_t i = 0; i < count; ++i) {
      EXPECT_EQ(descs[i].sql_type, c.sql_types[i]) << "parameter " << i;
      EXPECT_EQ(descs[i].column_size, c.sizes[i]) << "parameter " << i;
      // Only a range check: nullability must stay within its four bits.
      EXPECT_LE(descs[i].nullability, 0xFu);
    }
    DAEColDescsFree(descs, count);
  }
}

TEST_F(OraCursor, DescribeByParseNeedsAPreparedUnexecutedStatement) {
  ORA_CursorGuard cursor;
  ASSERT_TRUE(cursor.Acquire(&ora_cursor_table, cursor_));
  // Before any Prepare there is nothing to parse.
  EXPECT_EQ(ORA_p_DescribeParamsByParse(cursor.get()), kDaeSequenceError);
  ASSERT_EQ(ORA_p_CursorPrepare(cursor.get(), "SELECT N FROM T WHERE N = ?"), kDaeOk);
  DAEDataset* params = IntParams({1});
  // Bypasses BindParams by swapping the cursor's parameter dataset directly, freeing the one it
  // held, then executing through the internal entry point.
  DAEDatasetFree(&cursor->db_shared.params);
  cursor->db_shared.params = params;
  ASSERT_EQ(ORA_p_CursorExecute(cursor.get()), kDaeOk);
  EXPECT_EQ(ORA_p_DescribeParamsByParse(cursor.get()), kDaeOk);
  // Once the statement has executed, the by-parse call succeeds without changing anything: the
  // type stays 12, as execute left it.
  EXPECT_EQ(cursor->db_shared.param_info[0].sql_type, 12);  // untouched
}

// ---- Column attributes ------------------------------------------------------------------

struct AttrCase {
  // The SQL declaration, the expected oracle_type in the column descriptors, and the expected
  // values of four attributes by id.
  const char* column;  // declaration
  int oracle_type;
  int32_t case_sensitive;  // attribute 12
  const char* type_name;   // 14
  const char* prefix;      // 27
  const char* suffix;      // 28
};

// The value of attribute id for a column: its own entry, or the all-columns
// entry the filter left in its place.
const ATTR_Entry* FindAttr(const ATTR_Entry* list, uint16_t n, int16_t id, uint16_t column) {
  // Sub-ids are 1-based columns, and 0 means all columns. A column's own entry wins as soon as it
  // is found; otherwise the last all-columns entry is returned, or null if there is neither.
  const ATTR_Entry* all = nullptr;
  for (uint16_t i = 0; i < n; ++i) {
    if (list[i].id != id) continue;
    if (list[i].sub_id == column) return &list[i];
    if (list[i].sub_id == 0) all = &list[i];
  }
  return all;
}

// The hook is a plain function pointer with no context, so its results go to globals. hook_entries
// keeps only the last call's count.
uint16_t hook_calls = 0;
uint16_t hook_entries = 0;
void CountingHook(ORA_Cursor*, uint16_t, DAEColDesc*, uint16_t n_entries, ATTR_Entry*) {
  ++hook_calls;
  hook_entries = n_entries;
}

TEST_F(OraCursor, ColumnAttributesPerType) {
  const AttrCase cases[] = {
      {"VARCHAR2(10)", 1, 1, "VARCHAR2", "'", "'"},
      {"NUMBER(5)", 2, 0, "NUMBER", "", ""},
      {"DATE", 12, 0, "DATE", "", ""},
      {"RAW(4)", 23, 0, "RAW", "0x", ""},
      {"CHAR(3)", 96, 1, "CHAR", "'", "'"},
      {"BINARY_DOUBLE", 101, 0, "BINARY_DOUBLE", "", ""},
      {"TIMESTAMP", 187, 0, "TIMESTAMP", "", ""},
  };
  std::string ddl = "CREATE TABLE A (";
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Columns are named C0, C1 and so on in case order.
    ddl += (i ? ", C" : "C") + std::to_string(i) + " " + cases[i].column;
  }
  observer_.ok(ddl + ")");
  ASSERT_EQ(T().Prepare(cursor_, "SELECT * FROM A"), kDaeOk);
  // The hook is removed right after the call, before rc is checked, so a failed call cannot leave
  // it installed for later tests.
  ORA_p_InstallColAttributesHook(CountingHook);
  hook_calls = 0;
  uint16_t n_cols = 0, n_attrs = 0;
  DAEColDesc* cols = nullptr;
  ATTR_Entry* attrs = nullptr;
  const int rc = T().ColAttributes(cursor_, &n_cols, &n_attrs, &cols, &attrs);
  ORA_p_InstallColAttributesHook(nullptr);
  ASSERT_EQ(rc, kDaeOk);
  ASSERT_EQ(n_cols, std::size(cases));
  // The hook runs once per column.
  EXPECT_EQ(hook_calls, n_cols);
  // The hook sees the list before filtering: one block of kOraColAttrCount entries for each column
  // and one more for all columns.
  EXPECT_EQ(hook_entries, kOraColAttrCount * (n_cols + 1));  // ten blocks before filtering
  for (uint16_t i = 0; i < n_cols; ++i) {
    const AttrCase& c = cases[i];
    SCOPED_TRACE(c.column);
    // Attribute sub-ids number columns from 1.
    const uint16_t col = i + 1;
    EXPECT_EQ(cols[i].oracle_type, c.oracle_type);
    EXPECT_EQ(FindAttr(attrs, n_attrs, 12, col)->value.i32, c.case_sensitive);
    EXPECT_STREQ(FindAttr(attrs, n_attrs, 14, col)->value.text, c.type_name);
    EXPECT_STREQ(FindAttr(attrs, n_attrs, 27, col)->value.text, c.prefix);
    EXPECT_STREQ(FindAttr(attrs, n_attrs, 28, col)->value.text, c.suffix);
    // Attribute 10 is 2 for every declared type here.
    EXPECT_EQ(FindAttr(attrs, n_attrs, 10, col)->value.i32, 2);
  }
  // After filtering, no entry with a negative id remains.
  for (uint16_t i = 0; i < n_attrs; ++i) EXPECT_GE(attrs[i].id, 0);  // -13, -1053, -1055 go
  // Each entry is cleared and the array is released with std::free; the descriptors have their own
  // free function.
  for (uint16_t i = 0; i < n_attrs; ++i) ATTR_EntryClear(&attrs[i]);
  std::free(attrs);
  DAEColDescsFree(cols, n_cols);
  // A null attribute output pointer is rejected with kDaeInvalidArgument.
  EXPECT_EQ(T().ColAttributes(cursor_, &n_cols, &n_attrs, &cols, nullptr), kDaeInvalidArgument);
}

}  // namespace
}  // namespace vnh
