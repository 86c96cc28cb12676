// Statement shapes end to end: each statement of the table runs through the
// agent with its parameters, then a query shows what it did. Hints and
// comments where the LOB rewrite looks for its target and its markers,
// braces inside literals inside escapes, WITH queries (after an INSERT's or
// CREATE TABLE's target too), comments in front
// of a statement and inside a select list, and the constants of the escape
// translation.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/ora_e2e.h"

namespace vnh::test {
namespace {

using vnh::testing::MakeDataset;
using vnh::testing::OwnedDataset;

struct ShapeCase {
  const char* name;
  const char* sql;                  // run with `params`
  std::vector<std::string> params;  // in marker order: numbers as integers, the rest as text
  const char* check;                // a query whose rows show the effect
  Rows expected;
};

// One row of parameters: a value of digits as an integer, another as text.
DAEDataset* ParamRow(const std::vector<std::string>& values) {
  if (values.empty()) return nullptr;
  std::vector<DAEColDesc> descs(values.size());
  for (size_t k = 0; k < values.size(); ++k) {
    descs[k] = DAEColDesc{};
    const bool number = std::isdigit(static_cast<unsigned char>(values[k][0])) != 0;
    descs[k].c_type = static_cast<int32_t>(number ? kCtInt32 : kCtTextCell);
    descs[k].length = 4;
  }
  auto* ds = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  if (DAEDatasetFromColDescs(descs.data(), static_cast<uint16_t>(descs.size()), 1, ds) != 0) {
    std::free(ds);
    return nullptr;
  }
  ds->row_count = 1;
  for (size_t k = 0; k < values.size(); ++k) {
    const auto col = static_cast<uint16_t>(k);
    if (descs[k].c_type == kCtInt32) {
      vnh::testing::SetValue(ds, col, 0, static_cast<int32_t>(std::stoi(values[k])));
    } else {
      vnh::testing::SetCounted(ds, col, 0, values[k]);
    }
  }
  return ds;
}

class OraStatementE2E : public OraE2E {
 protected:
  void SetUp() override {
    OraE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Exec("CREATE TABLE E (ID NUMBER(4), V VARCHAR2(20), DOC CLOB)"), 0) << Errors();
    ASSERT_EQ(Exec("CREATE TABLE P (ID NUMBER(4), V VARCHAR2(20))"), 0) << Errors();
    ASSERT_EQ(Exec("INSERT INTO E VALUES (1, 'x', 'first')"), 0) << Errors();
  }
};

TEST_F(OraStatementE2E, ShapesRun) {
  const ShapeCase cases[] = {
      {"hint before INTO, LOB parameter",
       "INSERT /*+ APPEND */ INTO E VALUES (?, ?, ?)",
       {"10", "ten", "document ten"},
       "SELECT V, DOC FROM E WHERE ID = 10",
       {{"ten", "document ten"}}},
      {"comment before INTO, no LOB",
       "INSERT /* plain */ INTO P (ID, V) VALUES (?, ?)",
       {"11", "eleven"},
       "SELECT V FROM P WHERE ID = 11",
       {{"eleven"}}},
      {"line comment before INTO",
       "INSERT -- a note\nINTO E (ID, V, DOC) VALUES (?, ?, ?)",
       {"12", "twelve", "document twelve"},
       "SELECT DOC FROM E WHERE ID = 12",
       {{"document twelve"}}},
      {"insert ending in a comment",
       "INSERT INTO E (ID, V, DOC) VALUES (?, ?, ?) -- the end",
       {"13", "thirteen", "document thirteen"},
       "SELECT V, DOC FROM E WHERE ID = 13",
       {{"thirteen", "document thirteen"}}},
      {"update ending in a comment with a question mark",
       "UPDATE E SET DOC = ?, V = ? WHERE ID = ? -- the doc, then?",
       {"changed document", "renamed", "1"},
       "SELECT V, DOC FROM E WHERE ID = 1",
       {{"renamed", "changed document"}}},
      {"update with a hint and a block comment at the end",
       "UPDATE /*+ INDEX(E) */ E SET DOC = ? WHERE ID = ? /* last */",
       {"hinted", "1"},
       "SELECT DOC FROM E WHERE ID = 1",
       {{"hinted"}}},
      {"brace in a literal inside an escape",
       "INSERT INTO P VALUES (15, {fn concat('a', '}')})",
       {},
       "SELECT V FROM P WHERE ID = 15",
       {{"a}"}}},
      {"escape characters in literals inside an escape",
       "INSERT INTO P VALUES (16, {fn concat('{?', '--*)')})",
       {},
       "SELECT V FROM P WHERE ID = 16",
       {{"{?--*)"}}},
      {"comment before INSERT, LOB parameter",
       "/* first */ INSERT INTO E VALUES (?, ?, ?)",
       {"17", "seventeen", "document seventeen"},
       "SELECT V, DOC FROM E WHERE ID = 17",
       {{"seventeen", "document seventeen"}}},
      {"line comment before UPDATE, LOB parameter",
       "-- the document\nUPDATE E SET DOC = ? WHERE ID = ?",
       {"commented", "1"},
       "SELECT DOC FROM E WHERE ID = 1",
       {{"commented"}}},
      // A recursive counter of a WITH clause after the statement's target
      // counts its rows as a query's does.
      {"recursive WITH after INSERT INTO",
       "INSERT INTO P WITH R (N) AS (SELECT 1 FROM DUAL UNION ALL SELECT N + 1 FROM R "
       "WHERE N < 100) SELECT COUNT(*), 'counted' FROM R",
       {},
       "SELECT ID FROM P WHERE V = 'counted'",
       {{"100"}}},
      {"recursive WITH after CREATE TABLE AS",
       "CREATE TABLE W AS WITH R (N) AS (SELECT 1 FROM DUAL UNION ALL SELECT N + 1 FROM R "
       "WHERE N < 100) SELECT N FROM R WHERE N > 98",
       {},
       "SELECT COUNT(*) FROM W",
       {{"2"}}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedDataset params(ParamRow(c.params));
    ASSERT_EQ(Exec(c.sql, params.get()), 0) << Errors();
    EXPECT_EQ(Query(c.check), c.expected);
  }
}

TEST_F(OraStatementE2E, QueriesAndConstants) {
  struct Case {
    const char* name;
    const char* sql;
    Rows expected;
  };
  const Case cases[] = {
      {"with query", "WITH t AS (select 1 a from dual) select a from t", {{"1"}}},
      {"with two named queries",
       "with a as (select id from e), b (n) as (select count(*) from a) select n, id from a, b",
       {{"1", "1"}}},
      {"with and an escape in the main query",
       "WITH t AS (SELECT v FROM e) SELECT {fn ucase(v)} FROM t",
       {{"X"}}},
      {"pi", "select {fn pi()} from dual", {{"3.14159265358979"}}},
      {"brace in a literal in a select list", "select {fn concat(v, '}')} from e", {{"x}"}}},
      {"block comment first", "/* x */ select v from e", {{"x"}}},
      {"line comment first", "-- x\nselect v, id from e", {{"x", "1"}}},
      {"two comments first", "/* a */ -- b\r\n select v from e", {{"x"}}},
      {"comment before WITH", "-- c\nWITH t AS (select 1 a from dual) select a from t", {{"1"}}},
      {"line comment before FROM", "select v -- the value\nfrom e", {{"x"}}},
      {"line comment and CR LF before FROM", "select v -- the value\r\nfrom e", {{"x"}}},
      {"FROM, comma and quote in comments",
       "select v /* from, */, id -- it's\nfrom e",
       {{"x", "1"}}},
      {"rowid after a comment", "/* r */ select count(rowid) n from e", {{"1"}}},
      {"join keywords in a literal of an outer join",
       "select e.id, p.id from {oj e LEFT OUTER JOIN p ON p.v = 'a OUTER JOIN b'}",
       {{"1", "2"}}},
  };
  ASSERT_EQ(Exec("INSERT INTO P VALUES (2, 'a OUTER JOIN b')"), 0) << Errors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Query(c.sql), c.expected);
  }
}

// CREATE TABLE ... AS makes its columns of the query's types: numbers
// compare and sort by value, a date adds days, a value too long is refused.
TEST_F(OraStatementE2E, CreateTableAsKeepsTheQuerysTypes) {
  ASSERT_EQ(Exec("CREATE TABLE W3 (N NUMBER(5), S VARCHAR2(10), D DATE)"), 0) << Errors();
  ASSERT_EQ(Exec("INSERT INTO W3 VALUES (99, 'a', SYSDATE)"), 0) << Errors();
  ASSERT_EQ(Exec("INSERT INTO W3 VALUES (100, 'b', SYSDATE)"), 0) << Errors();
  ASSERT_EQ(Exec("CREATE TABLE W4 AS SELECT * FROM W3"), 0) << Errors();
  EXPECT_EQ(Query("SELECT N FROM W4 ORDER BY N"), (Rows{{"99"}, {"100"}}));
  EXPECT_EQ(Query("SELECT N FROM W4 WHERE N > 99"), (Rows{{"100"}}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM W4 WHERE D + 1 > D"), (Rows{{"2"}}));
  EXPECT_EQ(Query("SELECT DATA_TYPE FROM ALL_TAB_COLUMNS WHERE TABLE_NAME = 'W4' ORDER BY "
                  "COLUMN_ID"),
            (Rows{{"NUMBER"}, {"VARCHAR2"}, {"DATE"}}));
  EXPECT_NE(Exec("INSERT INTO W4 VALUES (1, 'toolongvalue', SYSDATE)"), 0);
}

// A DML statement's row count is reported whatever comments stand before it.
TEST_F(OraStatementE2E, RowCountThroughComments) {
  constexpr uint32_t kRowCount = 0x32010000u;
  const struct {
    const char* sql;
    int32_t rows;
  } cases[] = {
      {"/* two */ INSERT INTO P SELECT ID, V FROM E UNION ALL SELECT 2, 'y' FROM dual", 2},
      {"-- all\nUPDATE P SET V = 'z'", 2},
      {"/*+ hint */ -- and a note\nDELETE FROM P WHERE ID = 2", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_EQ(Exec(c.sql), 0) << Errors();
    GetInfoArgs args{cursor_, kRowCount};
    GetInfoRes res{};
    ASSERT_TRUE((client_->Call<xdr_p1_args, xdr_p1_res>(client::kProcGetInfo, &args, &res)));
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.number, c.rows);
    client::AgentClient::Free<xdr_p1_res>(&res);
  }
}

}  // namespace
}  // namespace vnh::test
