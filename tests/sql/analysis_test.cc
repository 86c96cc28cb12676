// Statement analysis: flags, tables, select items, ORDER BY items and the
// rewrites with the edit marker; analyses running in several threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/array.h"
#include "sql/scr.h"

namespace vnh {
namespace {

// An analysis record released at scope end.
struct Analysis : SCR_Analysis {
  // Initialises the record before any analysis; the destructor releases whatever the last analysis
  // left.
  Analysis() { SCR_Init(this); }
  ~Analysis() { SCR_Free(this); }
};

// One statement with its expected result code and flag set.
struct FlagCase {
  const char* name;
  const char* sql;
  int result;
  uint16_t flags;
};

TEST(SqlAnalysis, Flags) {
  const FlagCase kCases[] = {
      {"plain", "SELECT a FROM t", kScrOk, 0},
      {"order_by", "SELECT a FROM t ORDER BY a", kScrOk, kScrHasOrderBy},
      {"two_tables", "SELECT a FROM t, u", kScrOk, kScrManyTables},
      {"left_join", "SELECT a FROM t LEFT JOIN u ON t.x = u.x", kScrOk,
       kScrManyTables | kScrOuterJoin},
      {"inner_join", "SELECT a FROM t INNER JOIN u ON t.x = u.x", kScrOk, kScrManyTables},
      {"outer_join_operator", "SELECT a FROM t, u WHERE t.x *= u.x", kScrOk,
       kScrManyTables | kScrOuterJoin},
      {"count", "SELECT COUNT(*) FROM t", kScrOk, kScrHasAggregate},
      {"aggregate_in_subquery", "SELECT a FROM t WHERE b IN (SELECT MAX(c) FROM u)", kScrOk,
       kScrHasAggregate},
      {"group_by", "SELECT a FROM t GROUP BY a", kScrOk, kScrHasGroupBy},
      {"union", "SELECT a FROM t UNION SELECT a FROM u", kScrOk, kScrHasUnion},
      {"no_from_list", "SELECT 1", kScrOk, 0},
      {"not_a_query", "UPDATE t SET a = 1", kScrOk, 0},
      {"syntax_error", "SELECT FROM", kScrSyntaxError, 0},
      // The query's own clauses, not those of subqueries or derived tables.
      {"group_by_in_subquery", "SELECT a FROM t WHERE b IN (SELECT c FROM u GROUP BY c)", kScrOk,
       0},
      {"order_by_in_derived_table", "SELECT a FROM (SELECT a FROM t ORDER BY a) x", kScrOk, 0},
  };
  // One record serves every case, so each analysis must replace the previous flags; a syntax error
  // leaves 0.
  Analysis record;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // kScrOk is expected even for statements that are not queries.
    EXPECT_EQ(SCR_AnalyseSQL(&record, c.sql, 0, 0), c.result);
    EXPECT_EQ(record.flags, c.flags);
  }
}

// Renders the result of SCR_TablesGet, then each table found; keep_qualifier goes to both the
// analysis and the lookup.
std::string tables_of(const char* sql, int keep_qualifier) {
  Analysis record;
  EXPECT_EQ(SCR_AnalyseSQL(&record, sql, 1, keep_qualifier), kScrOk);
  GA_Array* tables = GA_Create(sizeof(SCR_TableName));
  std::string out = std::to_string(SCR_TablesGet(&record, tables, keep_qualifier));
  for (uint32_t i = 0; i < tables->count; ++i) {
    auto* t = GA_Get<SCR_TableName>(tables, i);
    // The link is printed only when non-empty, which keeps links and correlation names apart in
    // the output.
    out += std::string(" [") + t->qualifier + "|" + t->owner + "|" + t->table + "|" +
           t->correlation + (t->link[0] != '\0' ? std::string("|@") + t->link : "") + "]";
  }
  // Entries own strings, so the array is destroyed with SCR_TableNameFree.
  GA_Destroy(&tables, SCR_TableNameFree);
  return out;
}

TEST(SqlAnalysis, Tables) {
  struct TableCase {
    const char* sql;
    int keep_qualifier;
    const char* tables;  // result, then [qualifier|owner|table|correlation(|@link)] each
  };
  // Qualifier, owner and table split on ':' and '.', and an empty part gives an empty field.
  // Tables inside a derived table are listed, and a non-query returns 15.
  const TableCase kCases[] = {
      {"SELECT * FROM q:o.t x", 1, "0 [q|o|t|x]"},
      {"SELECT * FROM q:o.t x", 0, "0 [|o|t|x]"},
      // A database link is part of the table, never its correlation name.
      {"SELECT * FROM o.t@lnk", 0, "0 [|o|t||@lnk]"},
      {"SELECT * FROM t @ lnk x", 0, "0 [||t|x|@lnk]"},
      {"SELECT * FROM a.b.c, d..e, f:g, h", 1, "0 [a|b|c|] [d||e|] [f||g|] [||h|]"},
      {"SELECT * FROM t AS x INNER JOIN u ON x.a = u.a", 0, "0 [||t|x] [||u|]"},
      {"SELECT * FROM (SELECT a FROM t) d", 0, "0 [||t|]"},
      {"SELECT \"a@1\".c FROM \"a@1\"", 0, "0 [||\"a@1\"|]"},
      {"SELECT 1", 0, "0"},
      {"UPDATE t SET a = 1", 0, "15"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(tables_of(c.sql, c.keep_qualifier), c.tables);
  }
}

// Renders the result of SCR_SelectColsGet, then each item's kind, owner, table and column text.
std::string select_items_of(const char* sql) {
  Analysis record;
  EXPECT_EQ(SCR_AnalyseSQL(&record, sql, 1, 0), kScrOk);
  GA_Array* columns = GA_Create(sizeof(KS_KeyColDesc));
  std::string out = std::to_string(SCR_SelectColsGet(&record, columns));
  for (uint32_t i = 0; i < columns->count; ++i) {
    auto* d = GA_Get<KS_KeyColDesc>(columns, i);
    out += " " + std::to_string(d->item_kind) + ":" + d->owner_name + "|" + d->table_name + "|" +
           d->column_name;
  }
  // No element freer: the descriptors are destroyed as plain memory.
  GA_Destroy(&columns, nullptr);
  return out;
}

TEST(SqlAnalysis, SelectItems) {
  struct ItemCase {
    const char* sql;
    const char* items;  // result, then kind:owner|table|column each
  };
  // Kinds seen here are 1 for a bare star, 2 for table.star, 4 for a column reference and 3 for
  // any other expression. Expression text is regenerated from the tree with its own spacing, and
  // an alias is dropped.
  const ItemCase kCases[] = {
      {"SELECT * FROM t", "0 1:||"},
      {"SELECT t.*, a, a+1, (a), f(a), 'x' FROM t",
       "0 2:|t| 4:||a 3:||a + 1 3:||( a ) 3:||f( a ) 3:||'x'"},
      {"SELECT o.t.c, t.c AS x, -a, COUNT(*) FROM t", "0 4:o|t|c 4:|t|c 3:||-a 3:||COUNT (*)"},
      // Only the list's own items; a CASE is an expression; a literal
      // holding ".*" is no table item.
      {"SELECT (SELECT b FROM u), CASE WHEN a = 1 THEN b END, '.*' FROM t",
       "0 3:||( SELECT  b FROM u    ) 3:||CASE WHEN a = 1 THEN b END 3:||'.*'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(select_items_of(c.sql), c.items);
  }
}

TEST(SqlAnalysis, LongSelectItemIsCut) {
  // A 600-character name makes the item's text longer than column_name keeps.
  std::string name(600, 'n');
  std::string sql = "SELECT " + name + " + 1 FROM t";
  Analysis record;
  ASSERT_EQ(SCR_AnalyseSQL(&record, sql.c_str(), 1, 0), kScrOk);
  GA_Array* columns = GA_Create(sizeof(KS_KeyColDesc));
  ASSERT_EQ(SCR_SelectColsGet(&record, columns), kScrOk);
  // Only the first 508 characters survive.
  EXPECT_EQ(std::string(GA_Get<KS_KeyColDesc>(columns, 0)->column_name), name.substr(0, 508));
  GA_Destroy(&columns, nullptr);
}

// The engine's ORDER BY record: the analysis fills the leading part.
struct EngineOrderCol {
  scs_OrderCol order;
  // Stays zero, since the analysis writes only the leading scs_OrderCol.
  uint32_t engine_field;
};

TEST(SqlAnalysis, OrderByItems) {
  Analysis record;
  ASSERT_EQ(SCR_AnalyseSQL(&record, "SELECT a, b FROM t ORDER BY o.t.c DESC, 2", 0, 0), kScrOk);
  // Elements are EngineOrderCol-sized, and the checks on element 1 show the call steps through the
  // array by its element size.
  GA_Array* orders = GA_Create(sizeof(EngineOrderCol));
  ASSERT_EQ(SCR_OrderByColsGet(&record, orders), kScrOk);
  ASSERT_EQ(orders->count, 2u);
  auto* named = GA_Get<EngineOrderCol>(orders, 0);
  EXPECT_STREQ(named->order.column_text, "o.t.c");
  EXPECT_STREQ(named->order.owner_name, "o");
  EXPECT_STREQ(named->order.table_name, "t");
  EXPECT_STREQ(named->order.column_name, "c");
  EXPECT_EQ(named->order.descending, 1u);
  // A named item has position 0, and a numeric item carries its number, here 2.
  EXPECT_EQ(named->order.position, 0u);
  auto* positional = GA_Get<EngineOrderCol>(orders, 1);
  EXPECT_EQ(positional->order.position, 2u);
  EXPECT_EQ(positional->order.descending, 0u);
  EXPECT_EQ(positional->engine_field, 0u);
  EXPECT_TRUE(record.flags & kScrOrderByPosition);

  // The engine names the positional item; the tree takes the name.
  std::strcpy(positional->order.column_text, "t.b");
  // The numeric item in the tree is replaced by the text the engine wrote.
  ASSERT_EQ(SCR_OrderByNumbersToNames(&record, orders), kScrOk);
  EXPECT_STREQ(PT_Text(record.root), "SELECT  a, b FROM t     ORDER BY o.t.c DESC, t.b  ");
  // The orders array no longer matches the statement analysed next, and the call reports
  // kScrMissingNode.
  positional->order.position = 7;
  ASSERT_EQ(SCR_AnalyseSQL(&record, "SELECT a, b FROM t ORDER BY 2", 0, 0), kScrOk);
  EXPECT_EQ(SCR_OrderByNumbersToNames(&record, orders), kScrMissingNode);
  GA_Destroy(&orders, nullptr);

  GA_Array* none = GA_Create(sizeof(scs_OrderCol));
  ASSERT_EQ(SCR_AnalyseSQL(&record, "SELECT a FROM t", 0, 0), kScrOk);
  // Without ORDER BY there is nothing to read.
  EXPECT_EQ(SCR_OrderByColsGet(&record, none), kScrMissingNode);
  GA_Destroy(&none, nullptr);
}

// Each rewrite regenerates; the marker stands where the engine's text goes.
TEST(SqlAnalysis, Rewrites) {
  using Rewrite = int (*)(SCR_Analysis*);
  struct RewriteCase {
    const char* name;
    const char* sql;
    Rewrite rewrite;
    int result;
    const char* text;  // "#" stands for the marker
  };
  // An existing WHERE is ANDed after the marker in parentheses, and without one the marker stands
  // alone. Only the outer query is touched. Stars expand per table, alias or link, and reversing
  // swaps DESC and ascending.
  const RewriteCase kCases[] = {
      {"where_kept_after_marker", "SELECT a FROM t WHERE b = 1 OR c = 2", SCR_WhereToMarker, kScrOk,
       "SELECT  a FROM t WHERE # AND (b = 1 OR c = 2)     "},
      {"where_absent", "SELECT a FROM t", SCR_WhereToMarker, kScrOk, "SELECT  a FROM t #     "},
      {"where_of_query_not_subquery", "SELECT a FROM t, (SELECT b FROM u WHERE b = 1) d",
       SCR_WhereToMarker, kScrOk,
       "SELECT  a FROM t, ( SELECT  b FROM u WHERE b = 1     )  d  #     "},
      {"select_list", "SELECT a, b + 1 FROM t", SCR_SelectListToMarker, kScrOk,
       "SELECT  # FROM t      "},
      {"select_list_end", "SELECT a, b + 1 x FROM t WHERE c IN (SELECT d FROM u)",
       SCR_SelectListEndToMarker, kScrOk,
       "SELECT  a, b + 1  x# FROM t WHERE c IN ( SELECT  d FROM u    )     "},
      {"select_list_end_of_star", "SELECT * FROM o.t, u x, (SELECT * FROM v) d, w@lnk",
       SCR_SelectListEndToMarker, kScrOk,
       "SELECT  o.t.*, x.*, d.*, w@lnk.*# FROM o.t, u  x, ( SELECT  * FROM v      )  d , w  @lnk   "
       "   "},
      {"order_by_present", "SELECT a FROM t ORDER BY a", SCR_OrderByToMarker, kScrOk,
       "SELECT  a FROM t     ORDER BY a # "},
      {"order_by_absent", "SELECT a FROM t", SCR_OrderByToMarker, kScrOk,
       "SELECT  a FROM t     # "},
      {"reverse", "SELECT a FROM t ORDER BY a DESC, b", SCR_OrderByReverse, kScrOk,
       "SELECT  a FROM t     ORDER BY a , b DESC "},
      {"reverse_without_order_by", "SELECT a FROM t", SCR_OrderByReverse, kScrMissingNode,
       "SELECT  a FROM t      "},
      {"not_a_query", "DELETE FROM t", SCR_WhereToMarker, kScrMissingNode, "DELETE FROM t "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Analysis record;
    ASSERT_EQ(SCR_AnalyseSQL(&record, c.sql, 0, 0), kScrOk);
    EXPECT_EQ(c.rewrite(&record), c.result);
    std::string text = PT_Text(record.root);
    // The marker is three characters long, and every occurrence becomes "#" so the expected texts
    // stay readable.
    for (size_t at; (at = text.find(kScrEditMarker)) != std::string::npos;)
      text.replace(at, 3, "#");
    EXPECT_EQ(text, c.text);
  }
}

// Markers that stand before the WHERE clause in the text.
TEST(SqlAnalysis, MarkersBeforeWhere) {
  struct MarkerCase {
    const char* sql;
    bool before;
  };
  // Parameter markers in the select list, in TOP or in a derived table in FROM count as before
  // WHERE. Those in WHERE or its subqueries, or after it in ORDER BY, do not, and neither does one
  // in an UPDATE.
  const MarkerCase kCases[] = {
      {"SELECT a FROM t WHERE b = ? ORDER BY a", false},
      {"SELECT a, ? FROM t WHERE b >= ?", true},
      {"SELECT a + ? FROM t", true},
      {"SELECT a FROM (SELECT b a FROM u WHERE c = ?) d WHERE a = 1", true},
      {"SELECT TOP (?) a FROM t", true},
      {"SELECT a FROM t WHERE b IN (SELECT ? FROM u)", false},
      {"UPDATE t SET a = ?", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    Analysis record;
    ASSERT_EQ(SCR_AnalyseSQL(&record, c.sql, 0, 0), kScrOk);
    EXPECT_EQ(SCR_MarkersBeforeWhere(&record), c.before);
  }
}

TEST(SqlAnalysis, WhereFlagFollowsRewrite) {
  Analysis record;
  ASSERT_EQ(SCR_AnalyseSQL(&record, "SELECT a FROM t WHERE b = 1", 0, 0), kScrOk);
  ASSERT_EQ(SCR_WhereToMarker(&record), kScrOk);
  // After the rewrite the flag is set only when the statement had a WHERE of its own.
  EXPECT_TRUE(record.flags & kScrHasWhere);
  // Reanalysing in the same record clears the flag before the second rewrite.
  ASSERT_EQ(SCR_AnalyseSQL(&record, "SELECT a FROM t", 0, 0), kScrOk);
  ASSERT_EQ(SCR_WhereToMarker(&record), kScrOk);
  EXPECT_FALSE(record.flags & kScrHasWhere);
}

// The marker is replaced as text: nothing of the statement or the piece is
// interpreted.
TEST(SqlAnalysis, MarkerSplice) {
  struct SpliceCase {
    const char* text;
    const char* piece;
    int result;
    const char* spliced;
  };
  // The three-byte run is what gets replaced, and the piece is inserted as it is. In the second
  // case the quoted literal holds only two of the bytes and stays untouched. A text without a full
  // run gives kScrMissingNode.
  const SpliceCase kCases[] = {
      {"SELECT \x01\x01\x01 FROM t", "k1, k2", kScrOk, "SELECT k1, k2 FROM t"},
      {"SELECT '\xff\x01\x01' , \x01\x01\x01", "'\xff'", kScrOk, "SELECT '\xff\x01\x01' , '\xff'"},
      {"SELECT a FROM t", "x", kScrMissingNode, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Starts null so the free below does nothing when no output was made.
    char* spliced = nullptr;
    EXPECT_EQ(SCR_MarkerSplice(c.text, c.piece, &spliced), c.result);
    if (c.spliced != nullptr) {
      EXPECT_STREQ(spliced, c.spliced);
    }
    std::free(spliced);
  }
}

// Analyses in several threads give the results of a serial run.
TEST(SqlAnalysis, ConcurrentAnalysesMatchSerial) {
  // A mix of queries, an UPDATE, escape sequences, a link and a syntax error.
  const char* kStatements[] = {
      "SELECT a, b FROM t WHERE x = ? ORDER BY a DESC",
      "SELECT COUNT(*) FROM t, u WHERE t.k = u.k GROUP BY t.a",
      "SELECT a FROM t LEFT OUTER JOIN u ON t.x = u.x UNION SELECT b FROM v",
      "UPDATE t SET a = ? WHERE CURRENT OF c1",
      "SELECT {fn UCASE(a)} FROM o.t@lnk WHERE d = {d '2001-01-01'}",
      "SELECT a FROM WHERE",
  };
  struct Outcome {
    int result;
    uint16_t flags;
    std::string text;
  };
  auto analyse = [](const char* sql) {
    Analysis record;
    int rc = SCR_AnalyseSQL(&record, sql, 0, 1);
    // A failing rewrite is recorded as -1, so it compares as a distinct outcome.
    if (rc == kScrOk) rc = SCR_OrderByToMarker(&record) == kScrOk ? rc : -1;
    // Failed analyses have no tree, so the error position is the text compared.
    std::string text = record.root != nullptr ? PT_Text(record.root) : record.error_position;
    return Outcome{rc, record.flags, text};
  };
  std::vector<Outcome> serial;
  // The serial run, done first in this thread, gives the expected outcome for each statement.
  for (const char* sql : kStatements) serial.push_back(analyse(sql));

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // (t + round) mod 6 staggers the threads so that different statements are analysed at the
        // same moment.
        size_t i = static_cast<size_t>(t + round) % std::size(kStatements);
        Outcome got = analyse(kStatements[i]);
        if (got.result != serial[i].result || got.flags != serial[i].flags ||
            got.text != serial[i].text) {
          // Each thread counts in its own slot, so the counters need no locking.
          ++mismatches[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread's count is checked separately after all have joined.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0);
}

}  // namespace
}  // namespace vnh
