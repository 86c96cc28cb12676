// Translation of statement text: placeholders, case folding, literals and
// quoted names left alone, statement classes and select lists.
#include <gtest/gtest.h>

#include "platform/oracle-client/src/sqltext.h"

namespace vnh::ocisqlite {
namespace {

// Checks the statement-text translator through its outputs. translate_sql turns Oracle text into
// SQLite text: it upper-cases words but keeps literals, quoted names and comments, numbers each
// placeholder by occurrence, and records the statement class and any savepoint name.
// parse_select_list splits a query's top-level select list into items and returns the from clause
// apart. Each table case runs under SCOPED_TRACE so a failure names its case.
TEST(SqlText, Translation) {
  struct Case {
    const char* name;
    const char* oracle;
    const char* sqlite;
    // One entry per occurrence, upper-cased, so ":1" used twice yields two entries bound as ?1 and
    // ?3.
    std::vector<std::string> placeholders;
    // The ORA number translate_sql returns; 0 means the text was translated and is compared.
    int error;
  };
  const Case cases[] = {
      {"words_upper_cased", "select a from t", "SELECT A FROM T", {}, 0},
      {"literals_and_quoted_names_kept",
       "select 'a :x', \"Mixed\" from t -- :c\n",
       "SELECT 'a :x', \"Mixed\" FROM T -- :c\n",
       {},
       0},
      {"placeholders_by_occurrence",
       "where a = :1 and b = :name or c = :1",
       "WHERE A = ?1 AND B = ?2 OR C = ?3",
       {"1", "NAME", "1"},
       0},
      {"doubled_quote_in_literal", "select 'it''s :x' from t", "SELECT 'it''s :x' FROM T", {}, 0},
      {"national_literal", "select n'abc' from t", "SELECT 'abc' FROM T", {}, 0},
      {"oracle_not_equal", "a ^= 1", "A != 1", {}, 0},
      {"final_semicolon_allowed", "select 1 from t;", "SELECT 1 FROM T;", {}, 0},
      {"second_statement_refused", "select 1 from t; drop table t", "", {}, 911},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Translation t;
    EXPECT_EQ(c.error, translate_sql(c.oracle, &t));
    // A refused text has no SQLite text or placeholders worth checking.
    if (c.error) continue;
    EXPECT_EQ(c.sqlite, t.sqlite_text);
    EXPECT_EQ(c.placeholders, t.placeholders);
  }
}

TEST(SqlText, StatementClasses) {
  struct Case {
    const char* sql;
    StmtClass cls;
    // Upper-cased unless quoted, as "Sp" stays; empty when the statement names none.
    const char* savepoint;
  };
  const Case cases[] = {
      {"  (select 1 from t) union select 2 from t", StmtClass::Query, ""},
      {"with x as (select 1 from t) select * from x", StmtClass::Query, ""},
      {"insert into t values (1)", StmtClass::Dml, ""},
      {"create table t (x number)", StmtClass::Ddl, ""},
      {"create user u identified by p", StmtClass::UserAdmin, ""},
      {"commit work", StmtClass::Commit, ""},
      {"rollback", StmtClass::Rollback, ""},
      {"rollback work to savepoint sp1", StmtClass::Rollback, "SP1"},
      {"rollback to \"Sp\"", StmtClass::Rollback, "Sp"},
      {"rollback to", StmtClass::Unknown, ""},
      {"savepoint a1", StmtClass::Savepoint, "A1"},
      {"begin null; end;", StmtClass::PlSql, ""},
      {"pragma journal_mode=delete", StmtClass::Unknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Translation t;
    (void)translate_sql(c.sql, &t);  // (void): the class is set also for a text it refuses
    EXPECT_EQ(c.cls, t.cls);
    EXPECT_EQ(c.savepoint, t.savepoint);
  }
}

TEST(SqlText, SelectList) {
  SelectList l = parse_select_list(
      "SELECT DISTINCT A, T.B X, COUNT(*) AS \"n\", CASE WHEN A THEN 1 END, F(A, B), T.* "
      "FROM T WHERE A IN (SELECT 1 FROM U) UNION SELECT 1 FROM V");
  // Commas inside F(A, B) and the CASE expression do not split items, and DISTINCT adds none, so
  // six remain.
  ASSERT_EQ(6u, l.items.size());
  EXPECT_EQ("A", l.items[0].expr);
  EXPECT_FALSE(l.items[0].aliased);
  EXPECT_EQ("T.B", l.items[1].expr);
  EXPECT_TRUE(l.items[1].aliased);
  EXPECT_EQ("COUNT(*)", l.items[2].expr);
  EXPECT_TRUE(l.items[2].aliased);
  EXPECT_FALSE(l.items[3].aliased);
  EXPECT_EQ("F(A, B)", l.items[4].expr);
  EXPECT_TRUE(l.items[5].star);
  // Starts with its leading space and ends before the top-level UNION, while the subquery's FROM
  // stays inside.
  EXPECT_EQ(" FROM T WHERE A IN (SELECT 1 FROM U)", l.from_clause);
}

}  // namespace
}  // namespace vnh::ocisqlite
