// Parameter description by parse: the describe statements, the number of
// described columns and the value map for each kind of statement.
#include <gtest/gtest.h>

#include <string>

#include "sql/sqa.h"

namespace vnh {
namespace {

// One statement with what SQA_Analyse should leave in the shared context for it: the describe
// texts, the described column count and the value map.
struct DescribeCase {
  const char* name;
  const char* sql;
  const char* describe;  // the describe statements joined by " | "
  // Expected described_columns; 0 goes with an empty describe, as when markers only face each
  // other or a marker lies past the INSERT column list.
  int32_t columns;
  // When set, one character per VALUES position: for (?, 1, ?) the map is "?X?", a marker as ? and
  // anything else as X.
  const char* value_map;  // null: none
};

// In these expectations each marker is described by the operand it is compared with, in marker
// order, selected from the statement's table under WHERE 1=0. A marker with no such operand, as in
// ? IS NULL or ? = (subquery), takes the placeholder given to SQA_Init.
const DescribeCase kCases[] = {
    {"query", "SELECT * FROM emp WHERE sal > ? AND name LIKE ?",
     "SELECT sal, name FROM emp WHERE 1=0 ", 2, nullptr},
    {"correlation_as_written", "SELECT * FROM emp e WHERE e.sal > ?",
     "SELECT e.sal FROM emp  e WHERE 1=0 ", 1, nullptr},
    {"update", "UPDATE emp SET sal = ? WHERE id = ?", "SELECT emp.sal, emp.id FROM emp WHERE 1=0 ",
     2, nullptr},
    {"positioned_update", "UPDATE t SET a = ? WHERE CURRENT OF c", "SELECT t.a FROM t WHERE 1=0 ",
     1, nullptr},
    {"positioned_delete", "DELETE FROM t WHERE CURRENT OF c", "", 0, nullptr},
    {"insert_values", "INSERT INTO t VALUES (?, 1, ?)", "SELECT * FROM t WHERE 1=0 ", 3, "?X?"},
    {"insert_columns", "INSERT INTO t (a, b) VALUES (?, ?)", "SELECT a, b FROM t WHERE 1=0 ", 2,
     nullptr},
    {"insert_marker_beyond_columns", "INSERT INTO t (a) VALUES (1, ?)", "", 0, nullptr},
    {"null_test_placeholder", "DELETE FROM t WHERE ? IS NULL",
     "SELECT to_char(NULL) FROM t WHERE 1=0 ", 1, nullptr},
    {"between_bounds", "SELECT a FROM t WHERE x BETWEEN ? AND ?", "SELECT x, x FROM t WHERE 1=0 ",
     2, nullptr},
    {"between_marked_subject", "SELECT a FROM t WHERE ? BETWEEN ? AND 5",
     "SELECT 5, 5 FROM t WHERE 1=0 ", 2, nullptr},
    {"markers_face_each_other", "SELECT a FROM t WHERE ? = ?", "", 0, nullptr},
    {"in_list", "SELECT a FROM t WHERE x IN (?, 1, ?)", "SELECT x, x FROM t WHERE 1=0 ", 2,
     nullptr},
    {"in_list_marked_subject", "SELECT a FROM t WHERE ? IN (1, 2)", "SELECT 1 FROM t WHERE 1=0 ", 1,
     nullptr},
    {"union", "SELECT a FROM t WHERE b = ? UNION SELECT a FROM u WHERE c = ?",
     "SELECT b FROM t WHERE 1=0  | SELECT c FROM u WHERE 1=0 ", 2, nullptr},
    {"having_aggregates", "SELECT a FROM t GROUP BY a HAVING SUM(b) > ? AND COUNT(*) < ?",
     "SELECT (b), 1 FROM t WHERE 1=0 ", 2, nullptr},
    {"like_pattern", "SELECT a FROM t WHERE ? LIKE 'x%'", "SELECT 'x%' FROM t WHERE 1=0 ", 1,
     nullptr},
    // A marker compared with a subquery is described by the placeholder; a
    // marker inside the subquery is the subquery's own.
    {"subquery_operand", "SELECT a FROM t WHERE ? = (SELECT MAX(b) FROM u)",
     "SELECT to_char(NULL) FROM t WHERE 1=0 ", 1, nullptr},
    {"marker_inside_subquery", "SELECT a FROM t WHERE a = (SELECT b FROM u WHERE c = ?)", "", 0,
     nullptr},
    {"in_subquery", "SELECT a FROM t WHERE ? IN (SELECT b FROM u)",
     "SELECT to_char(NULL) FROM t WHERE 1=0 ", 1, nullptr},
    // INSERT ... SELECT: select items are numbered as the columns are,
    // whatever they nest.
    {"insert_select", "INSERT INTO t (a, b) SELECT (c + ?), ? FROM u WHERE d = ?",
     "SELECT a, b FROM t WHERE 1=0  | SELECT d FROM u WHERE 1=0 ", 3, nullptr},
    {"other_statement", "COMMIT", "", 0, nullptr},
};

TEST(SqlDescribe, Statements) {
  SQA_Context context;
  // The placeholder text is what the expectations show for markers that face a subquery or a null
  // test.
  SQA_Init(&context, "to_char(NULL)");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SQA_Analyse(&context, c.sql), kScrOk);
    std::string joined;
    // Joined with " | " to match the table's form; a describe_count of 0 leaves joined empty,
    // which matches the "" entries.
    for (int32_t i = 0; i < context.describe_count; ++i) {
      if (i > 0) joined += " | ";
      joined += context.describe[i];
    }
    EXPECT_EQ(joined, c.describe);
    EXPECT_EQ(context.described_columns, c.columns);
    // A null expectation demands a null map, not an empty string, so the two are told apart.
    if (c.value_map == nullptr) {
      EXPECT_EQ(context.value_map, nullptr);
    } else {
      EXPECT_STREQ(context.value_map, c.value_map);
    }
  }
  // The context still holds the last case; a failed analysis must report no describe statements
  // and carry the parser's message in its analysis record.
  EXPECT_EQ(SQA_Analyse(&context, "SELECT a FROM WHERE ?"), kScrSyntaxError);
  EXPECT_EQ(context.describe_count, 0);
  EXPECT_STREQ(context.analysis.error_message, "syntax error");
  SQA_Free(&context);
}

}  // namespace
}  // namespace vnh
