// Grammar, parse tree and regeneration: results, root kinds, exact texts,
// where optional clauses hang, and trees too deep or too long.
#include <gtest/gtest.h>

#include <string>

#include "sql/pt.h"
#include "sql/scr.h"

namespace vnh {
namespace {

struct ParseCase {
  const char* name;
  const char* sql;
  int result;        // SCR_Parse
  int32_t kind;      // root kind after an accepted parse
  const char* text;  // regenerated root text
};

const ParseCase kParseCases[] = {
    {"other_statement", "COMMIT", kScrOk, kPtOther, ""},
    {"brace_statement", "{call p(?)}", kScrOk, kPtBraceStatement, ""},
    {"leading_space_skipped", " \t\n SELECT a FROM t", kScrOk, kPtQuery, "SELECT  a FROM t      "},
    {"absent_parts_keep_blanks", "SELECT a, b FROM t WHERE x = ?", kScrOk, kPtQuery,
     "SELECT  a, b FROM t WHERE x = ?     "},
    {"order_by", "SELECT a FROM t ORDER BY a", kScrOk, kPtQuery,
     "SELECT  a FROM t     ORDER BY a  "},
    {"empty_condition", "SELECT a FROM t WHERE", kScrOk, kPtQuery, "SELECT  a FROM t WHERE      "},
    {"dangling_and", "SELECT a FROM t WHERE a = 1 AND", kScrOk, kPtQuery,
     "SELECT  a FROM t WHERE a = 1 AND      "},
    {"sum_star_is_count", "SELECT SUM(*) FROM t", kScrOk, kPtQuery,
     "SELECT  COUNT (*) FROM t      "},
    {"assignment_takes_any_comparison", "UPDATE t SET a < 1", kScrOk, kPtSearchedUpdate,
     "UPDATE t SET a = 1 "},
    {"positioned_update", "UPDATE t SET a = ? WHERE CURRENT OF c1", kScrOk, kPtPositionedUpdate,
     "UPDATE t SET a = ? WHERE CURRENT OF c1"},
    {"positioned_delete", "DELETE FROM t WHERE CURRENT OF c1", kScrOk, kPtPositionedDelete,
     "DELETE FROM t WHERE CURRENT OF c1"},
    {"searched_delete", "delete from o.t where a = 1", kScrOk, kPtSearchedDelete,
     "DELETE FROM o.t WHERE a = 1"},
    {"insert_without_columns", "INSERT INTO t VALUES (?, 1)", kScrOk, kPtInsert,
     "INSERT INTO t  VALUES ( ?, 1 )"},
    {"insert_select", "INSERT INTO t (a) SELECT b FROM u", kScrOk, kPtInsert,
     "INSERT INTO t ( a ) SELECT  b FROM u     "},
    {"union", "SELECT a FROM t UNION ALL SELECT b FROM u", kScrOk, kPtQuery,
     "SELECT  a FROM t    UNION ALL SELECT  b FROM u       "},
    {"top_distinct", "SELECT DISTINCT TOP 5 PERCENT a FROM t", kScrOk, kPtQuery,
     "SELECT DISTINCT TOP 5 PERCENT  a FROM t      "},
    {"join", "SELECT * FROM t LEFT OUTER JOIN u ON t.a = u.a", kScrOk, kPtQuery,
     "SELECT  * FROM t LEFT OUTER JOIN u ON t.a = u.a      "},
    {"case_and_between", "SELECT CASE WHEN a BETWEEN 1 AND 2 THEN 'y' ELSE 'n' END FROM t", kScrOk,
     kPtQuery, "SELECT  CASE WHEN a BETWEEN 1 AND 2 THEN 'y' ELSE 'n' END FROM t      "},
    {"semicolon_refused", "SELECT a FROM t;", kScrSyntaxError, 0, nullptr},
    {"explain_refused", "EXPLAIN SELECT a FROM t", kScrSyntaxError, 0, nullptr},
    {"null_not_a_value", "INSERT INTO t VALUES (NULL)", kScrSyntaxError, 0, nullptr},
    {"nothing", "   ", kScrSyntaxError, 0, nullptr},
    // What is written comes back: not-equal operators, the case of literals
    // and quoted names, line ends inside literals, and escapes in brace form.
    {"not_equal_kept", "SELECT a FROM t WHERE a != 1 AND b ^= 2", kScrOk, kPtQuery,
     "SELECT  a FROM t WHERE a != 1 AND b ^= 2     "},
    {"literal_case_kept", "SELECT 'x' , 'X', \"Name\", \"NAME\", nm, NM FROM t", kScrOk, kPtQuery,
     "SELECT  'x', 'X', \"Name\", \"NAME\", nm, nm FROM t      "},
    {"multi_line_literal", "SELECT 'a\nb' FROM t", kScrOk, kPtQuery, "SELECT  'a\nb' FROM t      "},
    {"escapes_in_brace_form",
     "SELECT {fn UCASE(a)} FROM t WHERE d = --(* vendor(Microsoft), product(ODBC) d '2001-01-01' "
     "*)--",
     kScrOk, kPtQuery, "SELECT  { fn UCASE( a ) } FROM t WHERE d = { d '2001-01-01' }     "},
    {"comments_leave_no_text", "/* lead */ SELECT /* note */ a FROM t -- end", kScrOk, kPtQuery,
     "SELECT  a FROM t      "},
    {"marker_bytes_refused", "SELECT '\x01\x01\x01' FROM t", kScrSyntaxError, 0, nullptr},
};

TEST(SqlParser, ResultsKindsAndTexts) {
  SCR_Analysis record;
  SCR_Init(&record);
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SCR_Parse(&record, c.sql), c.result);
    EXPECT_EQ(record.kind, c.kind);
    if (c.result != kScrOk) {
      EXPECT_EQ(record.root, nullptr);
      EXPECT_NE(record.error_message, nullptr);
      continue;
    }
    EXPECT_STREQ(PT_Text(record.root), c.text);
    // Regenerated text parses to the same text again.
    std::string first = PT_Text(record.root);
    if (record.kind == kPtQuery || record.kind == kPtInsert) {
      ASSERT_EQ(SCR_Parse(&record, first.c_str()), kScrOk);
      EXPECT_EQ(PT_Text(record.root), first);
    }
  }
  SCR_Free(&record);
}

// Trailing clauses hang under the FROM part of the nearest SELECT core; the
// query's own ORDER BY slot stays the empty leaf.
TEST(SqlParser, TrailingClausesHangUnderFromPart) {
  const char* kQueries[] = {"SELECT a FROM t ORDER BY a", "SELECT a ORDER BY a"};
  SCR_Analysis record;
  SCR_Init(&record);
  for (const char* sql : kQueries) {
    SCOPED_TRACE(sql);
    ASSERT_EQ(SCR_Parse(&record, sql), kScrOk);
    PT_Node* own_order = PT_Child(record.root, 1);
    ASSERT_NE(own_order, nullptr);
    EXPECT_EQ(own_order->kind, kPtOrderBy);
    EXPECT_EQ(own_order->tmpl, nullptr);
    PT_Node* from = PT_First(record.root, kPtFromPart);
    ASSERT_NE(from, nullptr);
    PT_Node* last = PT_Child(from, from->child_count - 1);
    EXPECT_EQ(last->kind, kPtOrderBy);
    EXPECT_NE(last->tmpl, nullptr);
  }
  // After UNION the ORDER BY belongs to the second core and is the first
  // ORDER BY node in pre-order.
  ASSERT_EQ(SCR_Parse(&record, "SELECT a FROM t UNION SELECT a FROM u ORDER BY a"), kScrOk);
  PT_Node* first_order = PT_First(record.root, kPtOrderBy);
  ASSERT_NE(first_order, nullptr);
  EXPECT_NE(first_order->tmpl, nullptr);
  PT_Node* union_part = PT_First(record.root, kPtUnionPart);
  EXPECT_EQ(PT_First(union_part, kPtOrderBy), first_order);
  SCR_Free(&record);
}

std::string nested(int depth) {
  return "SELECT " + std::string(depth, '(') + "a" + std::string(depth, ')') + " FROM t";
}

std::string or_chain(int terms) {
  std::string sql = "SELECT a FROM t WHERE a = 0";
  for (int i = 1; i < terms; ++i) sql += " OR a = " + std::to_string(i);
  return sql;
}

// Depth is limited by the parser's stack, never by the call stack: walks,
// regeneration and destruction are iterative.
TEST(SqlParser, DeepAndLongTrees) {
  SCR_Analysis record;
  SCR_Init(&record);

  ASSERT_EQ(SCR_Parse(&record, nested(20000).c_str()), kScrSyntaxError);
  EXPECT_STREQ(record.error_message, "memory exhausted");

  ASSERT_EQ(SCR_Parse(&record, nested(1500).c_str()), kScrOk);
  std::string inner;
  for (int i = 0; i < 1500; ++i) inner += "( ";
  inner += "a";
  for (int i = 0; i < 1500; ++i) inner += " )";
  EXPECT_EQ(PT_Text(record.root), "SELECT  " + inner + " FROM t      ");
  EXPECT_EQ(SCR_AnalyseSQL(&record, or_chain(2000).c_str(), 0, 0), kScrOk);

  // Past the regeneration budget the analysis fails instead of growing
  // without bound.
  EXPECT_EQ(SCR_Parse(&record, or_chain(20000).c_str()), kScrNoMemory);
  SCR_Free(&record);
}

}  // namespace
}  // namespace vnh
