// A key names exactly one row, end to end. A table whose unique key allows
// NULL (any number of its rows may have a NULL key) is walked through the
// agent with static, keyset (whole and windowed) and dynamic cursors at
// every concurrency and rowsets of 1, 2 and 3: each rowset holds the rows
// of its place in the statement's order, both ways, so that every row is
// seen once; and each positioned and bulk write changes the row addressed
// and no other, as another session reading the table says. A table whose
// unique key is NOT NULL goes the same way. A write whose key has come to
// name two rows changes nothing, under every concurrency that writes and
// either commit mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/scs_e2e.h"

namespace vnh::test {
namespace {

using Strings = std::vector<std::string>;
using Statuses = std::vector<uint16_t>;

// How a cursor moves: the static and whole-keyset engines take the first
// row of the rowset wanted, windows of keys and dynamic cursors an
// orientation.
struct Scrolling {
  const char* name;
  int32_t type;
  int32_t keyset_size;  // 0: the whole keyset
  bool by_position() const { return type == kStatic || keyset_size == 0; }
};
constexpr Scrolling kScrollings[] = {
    {"static", kStatic, 0},
    {"keyset", kKeyset, 0},
    {"window", kKeyset, 3},
    {"dynamic", kDynamic, 0},
};

// A row of the table: V names it, K is its key ("NULL" for none).
struct Row {
  std::string v;
  std::string k;
};

// Ten rows; four of them have no key in the table whose key allows NULL:
// the first in V order, two adjacent ones and one among keyed rows.
const std::vector<Row> kRowsWithNullKeys = {
    {"a", "NULL"}, {"b", "1"}, {"c", "NULL"}, {"d", "NULL"}, {"e", "2"},
    {"f", "3"},    {"g", "4"}, {"h", "NULL"}, {"i", "5"},    {"j", "6"},
};
// The same rows, all keyed, in the same K order.
const std::vector<Row> kRowsAllKeyed = {
    {"a", "11"}, {"b", "1"}, {"c", "12"}, {"d", "13"}, {"e", "2"},
    {"f", "3"},  {"g", "4"}, {"h", "14"}, {"i", "5"},  {"j", "6"},
};

struct KeyTable {
  const char* name;
  const char* create;
  const std::vector<Row>* rows;
};

// A table is known by its name (in test names and failure messages).
void PrintTo(const KeyTable& table, std::ostream* out) {
  *out << table.name;
}

// The statements walked: in V order, and in K order (its NULLs last, in V
// order among themselves).
struct Statement {
  const char* name;
  const char* sql;
  bool by_key;
};
constexpr Statement kStatements[] = {
    {"by_v", "SELECT V, K FROM KT ORDER BY V", false},
    {"by_k", "SELECT V, K FROM KT ORDER BY K, V", true},
};

// The V values of rows in the statement's order.
Strings Order(std::vector<Row> rows, bool by_key) {
  auto key = [](const Row& r) { return r.k == "NULL" ? INT32_MAX : std::stoi(r.k); };
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& x, const Row& y) {
    if (by_key && key(x) != key(y)) return key(x) < key(y);
    return x.v < y.v;
  });
  Strings out;
  for (const Row& r : rows) out.push_back(r.v);
  return out;
}

// The table as another session reads it: "V:K" in V order.
Strings TableText(std::vector<Row> rows) {
  std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.v < y.v; });
  Strings out;
  for (const Row& r : rows) out.push_back(r.v + ":" + r.k);
  return out;
}

class ScsKeysE2E : public ScsE2E, public ::testing::WithParamInterface<KeyTable> {
 protected:
  void SetUp() override {
    ScsE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(other_.Exec(GetParam().create), 0);
  }

  // The table holds rows and nothing else.
  void Fill(const std::vector<Row>& rows) {
    ASSERT_EQ(other_.Exec("DELETE FROM KT"), 0);
    for (const Row& r : rows) {
      ASSERT_EQ(other_.Exec("INSERT INTO KT (K, V) VALUES (" + r.k + ", '" + r.v + "')"), 0);
    }
  }

  // One move of the client, whose rowset then starts at row *start of the
  // result (1-based; the client keeps it as a driver manager does: a prior
  // move short of the first row gives the first rowset).
  ScsRowset Move(const Scrolling& how, int32_t orientation, int32_t rowset, int32_t rows,
                 int32_t* start) {
    switch (orientation) {
      case kFirst:
        *start = 1;
        break;
      case kNext:
        *start += rowset;
        break;
      case kLast:
        *start = std::max(1, rows - rowset + 1);
        break;
      default:  // kPrior
        *start = std::max(1, *start - rowset);
    }
    return how.by_position() ? Scroll(orientation, *start) : Scroll(orientation, 0);
  }

  // The rowset holds the rows of its place in the order, each unchanged.
  static void ExpectRowsAt(const ScsRowset& got, const Strings& order, int32_t start,
                           int32_t rowset) {
    const auto first = order.begin() + (start - 1);
    const Strings want(first, first + std::min<int32_t>(rowset, order.size() - (start - 1)));
    EXPECT_EQ(got.status, 0) << "rowset at " << start;
    EXPECT_EQ(got.values, want) << "rowset at " << start;
    // Places of a short rowset beyond the last row say "no row" (3).
    Statuses statuses(want.size(), 0);
    statuses.resize(std::max(want.size(), got.statuses.size()), 3);
    EXPECT_EQ(got.statuses, statuses) << "rowset at " << start;
  }

  // From the first rowset to the last one by next, then back by prior:
  // every rowset as the order says, nothing beyond either end.
  void Walk(const Scrolling& how, int32_t rowset, const Strings& order) {
    const auto n = static_cast<int32_t>(order.size());
    int32_t start = 0;
    auto step = [&](int32_t orientation) {
      const ScsRowset got = Move(how, orientation, rowset, n, &start);
      ExpectRowsAt(got, order, start, rowset);
    };
    step(kFirst);
    while (start + rowset <= n) step(kNext);
    if (!how.by_position()) {
      EXPECT_TRUE(Scroll(kNext, 0).values.empty()) << "beyond the end";
    }
    step(kLast);
    while (start > 1) step(kPrior);
    if (!how.by_position()) {
      EXPECT_TRUE(Scroll(kPrior, 0).values.empty()) << "before the start";
    }
  }

  // Moves by next from the first rowset to the one holding row v; v's row
  // number in it (0 when no rowset holds it).
  int32_t RowOf(const Scrolling& how, int32_t rowset, const Strings& order, const std::string& v) {
    const auto n = static_cast<int32_t>(order.size());
    int32_t start = 0;
    ScsRowset got = Move(how, kFirst, rowset, n, &start);
    for (;;) {
      const auto at = std::find(got.values.begin(), got.values.end(), v);
      if (at != got.values.end()) return static_cast<int32_t>(at - got.values.begin()) + 1;
      if (start + rowset > n) return 0;
      got = Move(how, kNext, rowset, n, &start);
    }
  }

  // The statement executed anew with the cursor's options.
  void Execute(const Statement& statement) {
    ASSERT_EQ(client_.CloseCursor(cursor_), 0);
    ASSERT_EQ(client_.ExecDirect(cursor_, statement.sql), 0) << Errors();
  }

  // Positioned update and delete of rows without a key, then bulk update
  // and delete of the first row; after each, the table has changed in that
  // row alone.
  void Write(const Scrolling& how, int32_t rowset, const Statement& statement) {
    std::vector<Row> table = *GetParam().rows;
    auto row = [&table](const std::string& v) {
      return std::find_if(table.begin(), table.end(), [&v](const Row& r) { return r.v == v; });
    };
    Execute(statement);
    int32_t r = RowOf(how, rowset, Order(table, statement.by_key), "d");
    ASSERT_NE(r, 0);
    ScsReply got = SetPos(r, kUpdate, Texts({{"d+"}}), {1});
    EXPECT_EQ(got.status, 0) << Errors();
    EXPECT_EQ(got.statuses, Statuses{2});
    row("d")->v = "d+";
    EXPECT_EQ(other_.Rows("SELECT V, K FROM KT ORDER BY V"), TableText(table)) << "update";

    Execute(statement);
    r = RowOf(how, rowset, Order(table, statement.by_key), "c");
    ASSERT_NE(r, 0);
    got = SetPos(r, kDelete, Texts({{""}}));
    EXPECT_EQ(got.status, 0) << Errors();
    EXPECT_EQ(got.statuses, Statuses{1});
    table.erase(row("c"));
    EXPECT_EQ(other_.Rows("SELECT V, K FROM KT ORDER BY V"), TableText(table)) << "delete";

    // Bookmark 1 is the first row after a move to the first rowset.
    Execute(statement);
    std::string first = Order(table, statement.by_key).front();
    int32_t start = 0;
    ASSERT_EQ(Move(how, kFirst, rowset, 1, &start).values.front(), first);
    got = Bulk(kBulkUpdate, {1}, Texts({{first + "+"}}), {1});
    EXPECT_EQ(got.status, 0) << Errors();
    EXPECT_EQ(got.statuses, Statuses{2});
    row(first)->v = first + "+";
    EXPECT_EQ(other_.Rows("SELECT V, K FROM KT ORDER BY V"), TableText(table)) << "bulk update";

    Execute(statement);
    first = Order(table, statement.by_key).front();
    ASSERT_EQ(Move(how, kFirst, rowset, 1, &start).values.front(), first);
    got = Bulk(kBulkDelete, {1});
    EXPECT_EQ(got.status, 0) << Errors();
    EXPECT_EQ(got.statuses, Statuses{1});
    table.erase(row(first));
    EXPECT_EQ(other_.Rows("SELECT V, K FROM KT ORDER BY V"), TableText(table)) << "bulk delete";
  }
};

TEST_P(ScsKeysE2E, EveryRowIsSeenOnceAndEveryWriteChangesTheRowAddressed) {
  const std::vector<Row>& rows = *GetParam().rows;
  ASSERT_NO_FATAL_FAILURE(Fill(rows));
  for (const Statement& statement : kStatements) {
    for (const Scrolling& how : kScrollings) {
      for (const int32_t concurrency : {kReadOnly, kLock, kValues}) {
        for (const int32_t rowset : {1, 2, 3}) {
          SCOPED_TRACE(std::string(statement.name) + " " + how.name + " concurrency " +
                       std::to_string(concurrency) + " rowset " + std::to_string(rowset));
          Options(how.type, concurrency, rowset, how.keyset_size);
          Execute(statement);
          Walk(how, rowset, Order(rows, statement.by_key));
          if (concurrency == kReadOnly) continue;
          Write(how, rowset, statement);
          ASSERT_EQ(client_.CloseCursor(cursor_), 0);
          ASSERT_NO_FATAL_FAILURE(Fill(rows));
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ScsKeysE2E,
    ::testing::Values(KeyTable{"unique_key_allows_null",
                               "CREATE TABLE KT (K NUMBER(10) UNIQUE, V VARCHAR2(20))",
                               &kRowsWithNullKeys},
                      KeyTable{"unique_key_not_null",
                               "CREATE TABLE KT (K NUMBER(10) NOT NULL UNIQUE, V VARCHAR2(20))",
                               &kRowsAllKeyed}),
    [](const ::testing::TestParamInfo<KeyTable>& info) { return std::string(info.param.name); });

// A key that has come to name two rows (its unique index dropped and the
// row copied beside a connection that had chosen it): a positioned or bulk
// write of one of them changes nothing and is an error in its row, under
// lock and values concurrency, with and without autocommit; what the
// client changed before it in its transaction stays.
using ScsKeyWritesE2E = ScsE2E;

TEST_F(ScsKeyWritesE2E, AWriteWhoseKeyNamesTwoRowsChangesNothing) {
  ASSERT_EQ(other_.Exec("CREATE TABLE KD (K NUMBER(5) NOT NULL, V VARCHAR2(10))"), 0);
  ASSERT_EQ(other_.Exec("CREATE UNIQUE INDEX KD_K ON KD (K)"), 0);
  Options(kKeyset, kLock, 1);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT V, K FROM KD ORDER BY V"), 0);
  ASSERT_EQ(client_.CloseCursor(cursor_), 0);
  ASSERT_EQ(other_.Exec("DROP INDEX KD_K"), 0);
  const Strings table = {"a:1", "a:1", "b:2", "c:3"};
  auto fill = [this] {
    ASSERT_EQ(other_.Exec("DELETE FROM KD"), 0);
    for (const char* row : {"1, 'a'", "1, 'a'", "2, 'b'", "3, 'c'"}) {
      ASSERT_EQ(other_.Exec(std::string("INSERT INTO KD VALUES (") + row + ")"), 0);
    }
  };
  enum class Op { kUpdate, kDelete, kBulkUpdate, kBulkDelete };
  constexpr uint32_t kOptAutocommit = 0x22030000u;
  for (const Op op : {Op::kUpdate, Op::kDelete, Op::kBulkUpdate, Op::kBulkDelete}) {
    for (const int32_t concurrency : {kLock, kValues}) {
      for (const int32_t autocommit : {1, 0}) {
        SCOPED_TRACE("operation " + std::to_string(static_cast<int>(op)) + " concurrency " +
                     std::to_string(concurrency) + " autocommit " + std::to_string(autocommit));
        ASSERT_NO_FATAL_FAILURE(fill());
        ASSERT_EQ(client_.SetOption(session_.conn(), kOptAutocommit, autocommit), 0);
        if (autocommit == 0) {
          ASSERT_EQ(client_.ExecDirect(cursor_, "INSERT INTO KD VALUES (9, 'mine')"), 0);
        }
        Options(kKeyset, concurrency, 1);
        ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT V, K FROM KD ORDER BY V"), 0);
        ASSERT_EQ(Scroll(kAbsolute, 1).rows, Strings{"a:1"});
        ScsReply got;
        switch (op) {
          case Op::kUpdate:
            got = SetPos(1, kUpdate, Texts({{"x"}}), {1});
            break;
          case Op::kDelete:
            got = SetPos(1, kDelete, Texts({{""}}));
            break;
          case Op::kBulkUpdate:
            got = Bulk(kBulkUpdate, {1}, Texts({{"x"}}), {1});
            break;
          case Op::kBulkDelete:
            got = Bulk(kBulkDelete, {1});
        }
        EXPECT_EQ(got.status, 91);
        EXPECT_EQ(got.statuses, Statuses{5});
        EXPECT_NE(Errors().find("ORA-01427"), std::string::npos) << Errors();
        ASSERT_EQ(client_.CloseCursor(cursor_), 0);
        ASSERT_EQ(client_.Commit(session_.conn()), 0);
        Strings want = table;
        if (autocommit == 0) want.push_back("mine:9");
        EXPECT_EQ(other_.Rows("SELECT V, K FROM KD ORDER BY V"), want);
      }
    }
  }
}

// Keys that a double does not hold, in a NUMBER without a precision (which
// the driver reads as a floating-point number): 12345678901234567 reads as
// ...568, and 1.0000000000000001 as 1, the key of another row. Every cursor
// type shows each row at its place and writes each row alone (each row's
// W set to its V), under lock and values concurrency, through a select
// list without the key.
using ScsFloatingKeysE2E = ScsE2E;

TEST_F(ScsFloatingKeysE2E, RowsWhoseKeysADoubleDoesNotHoldAreReadAndWrittenAlone) {
  ASSERT_EQ(other_.Exec("CREATE TABLE KF (K NUMBER PRIMARY KEY, V CHAR(1), W VARCHAR2(4))"), 0);
  auto fill = [this] {
    ASSERT_EQ(other_.Exec("DELETE FROM KF"), 0);
    for (const char* row : {"0.1, 'a', ''", "12345678901234567, 'b', ''",
                            "1.0000000000000001, 'c', ''", "1, 'd', ''"}) {
      ASSERT_EQ(other_.Exec(std::string("INSERT INTO KF VALUES (") + row + ")"), 0);
    }
  };
  constexpr int32_t kRowset = 2;
  for (const Scrolling& how : kScrollings) {
    for (const int32_t concurrency : {kLock, kValues}) {
      SCOPED_TRACE(std::string(how.name) + " concurrency " + std::to_string(concurrency));
      ASSERT_NO_FATAL_FAILURE(fill());
      Options(how.type, concurrency, kRowset, how.keyset_size);
      ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT V, W FROM KF ORDER BY V"), 0) << Errors();
      const Strings rowsets[] = {{"a", "b"}, {"c", "d"}};
      int32_t start = 1;
      for (const Strings& want : rowsets) {
        const int32_t orientation = start == 1 ? kFirst : kNext;
        const ScsRowset got = Scroll(orientation, how.by_position() ? start : 0);
        EXPECT_EQ(got.values, want);
        EXPECT_EQ(got.statuses, (Statuses{0, 0}));
        const ScsReply written = SetPos(-2, kUpdate, Texts({{want[0]}, {want[1]}}), {2});
        EXPECT_EQ(written.status, 0) << Errors();
        EXPECT_EQ(written.statuses, (Statuses{2, 2}));
        start += kRowset;
      }
      ASSERT_EQ(client_.CloseCursor(cursor_), 0);
      EXPECT_EQ(other_.Rows("SELECT V, W FROM KF ORDER BY V"),
                (Strings{"a:a", "b:b", "c:c", "d:d"}));
    }
  }
}

}  // namespace
}  // namespace vnh::test
