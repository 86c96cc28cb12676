// Statements: describe of tables and expressions, array DML, fetch arrays,
// binds by position and name, dynamic binds, and the statement cache.
#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

// One row of a describe result, matched field by field by expect_column. Scale is signed so a
// NUMBER with no scale can report -127, and nullable is 0 for a NOT NULL column and 1 otherwise.
struct Column {
  std::string name;
  ub2 type;
  ub2 size;
  sb2 precision;
  sb1 scale;
  ub1 nullable;
};

// Every test body starts with s_ logged on, because SetUp runs the base fixture's SetUp first and
// then logon(s_).
class StatementTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
  }

  // Describes a query without executing it.
  std::vector<Column> describe(const std::string& sql) {
    // OCI_DESCRIBE_ONLY with zero iterations makes the server describe the select list without
    // running the query. A failure is reported with s_.error() but the helper goes on, so the
    // callers' size ASSERT is what stops the test.
    OCIStmt* st = s_.prepare(sql);
    EXPECT_EQ(OCI_SUCCESS,
              OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY))
        << s_.error();
    // Starts at 0 so that, if the count cannot be read, the loop never runs and the empty result
    // fails the callers' size check.
    ub4 n = 0;
    OCIAttrGet(st, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_PARAM_COUNT, s_.err);
    std::vector<Column> out;
    // Select-list positions are 1-based, so the loop runs from 1 to n inclusive.
    for (ub4 i = 1; i <= n; ++i) {
      OCIParam* p = nullptr;
      EXPECT_EQ(OCI_SUCCESS,
                OCIParamGet(st, OCI_HTYPE_STMT, s_.err, reinterpret_cast<void**>(&p), i));
      // Value-initialised, so any attribute that fails to read stays zero in the result rather
      // than holding garbage.
      Column c{};
      OraText* name = nullptr;
      ub4 len = 0;
      OCIAttrGet(p, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, s_.err);
      // The name arrives as a pointer plus a length, and assign copies exactly len bytes without
      // relying on a terminator.
      c.name.assign(reinterpret_cast<char*>(name), len);
      OCIAttrGet(p, OCI_DTYPE_PARAM, &c.type, nullptr, OCI_ATTR_DATA_TYPE, s_.err);
      OCIAttrGet(p, OCI_DTYPE_PARAM, &c.size, nullptr, OCI_ATTR_DATA_SIZE, s_.err);
      OCIAttrGet(p, OCI_DTYPE_PARAM, &c.precision, nullptr, OCI_ATTR_PRECISION, s_.err);
      OCIAttrGet(p, OCI_DTYPE_PARAM, &c.scale, nullptr, OCI_ATTR_SCALE, s_.err);
      OCIAttrGet(p, OCI_DTYPE_PARAM, &c.nullable, nullptr, OCI_ATTR_IS_NULL, s_.err);
      out.push_back(c);
    }
    // Position n+1 must fail, which proves the parameter count is exact rather than only a lower
    // bound.
    OCIParam* beyond = nullptr;
    EXPECT_EQ(OCI_ERROR,
              OCIParamGet(st, OCI_HTYPE_STMT, s_.err, reinterpret_cast<void**>(&beyond), n + 1));
    // Freed only after every attribute is read; out holds its own std::string copies of the names.
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return out;
  }

  Session s_;
};

// The trace carries the wanted column name, so a failure names its column. EXPECT rather than
// ASSERT reports every mismatched field of that column at once.
void expect_column(const Column& got, const Column& want) {
  SCOPED_TRACE(want.name);
  EXPECT_EQ(want.name, got.name);
  EXPECT_EQ(want.type, got.type);
  EXPECT_EQ(want.size, got.size);
  EXPECT_EQ(want.precision, got.precision);
  EXPECT_EQ(want.scale, got.scale);
  EXPECT_EQ(want.nullable, got.nullable);
}

TEST_F(StatementTest, DescribeTableColumns) {
  s_.ok(
      "CREATE TABLE typed (a VARCHAR2(30) NOT NULL, b NUMBER, c NUMBER(10), d NUMBER(7,2),"
      " e FLOAT, f DATE, g RAW(16), h LONG RAW, i CHAR(4), j BINARY_FLOAT,"
      " k BINARY_DOUBLE, l CLOB, m BLOB, n TIMESTAMP(3), o LONG, p NCLOB, q BFILE,"
      " \"Mixed\" INTEGER PRIMARY KEY)");
  // Listed in declaration order because the query is select *. For example, B (NUMBER) has
  // precision 0 and scale -127, while E (FLOAT) has precision 126. A is NOT NULL and "Mixed" is a
  // primary key, so both report nullable 0. The quoted name "Mixed" keeps its case, while unquoted
  // names come back upper-cased.
  const std::vector<Column> want = {
      {"A", SQLT_CHR, 30, 0, 0, 0},      {"B", SQLT_NUM, 22, 0, -127, 1},
      {"C", SQLT_NUM, 22, 10, 0, 1},     {"D", SQLT_NUM, 22, 7, 2, 1},
      {"E", SQLT_NUM, 22, 126, -127, 1}, {"F", SQLT_DAT, 7, 0, 0, 1},
      {"G", SQLT_BIN, 16, 0, 0, 1},      {"H", SQLT_LBI, 0, 0, 0, 1},
      {"I", SQLT_AFC, 4, 0, 0, 1},       {"J", SQLT_IBFLOAT, 4, 0, 0, 1},
      {"K", SQLT_IBDOUBLE, 8, 0, 0, 1},  {"L", SQLT_CLOB, 4000, 0, 0, 1},
      {"M", SQLT_BLOB, 4000, 0, 0, 1},   {"N", SQLT_TIMESTAMP, 11, 0, 3, 1},
      {"O", SQLT_LNG, 0, 0, 0, 1},       {"P", SQLT_CLOB, 4000, 0, 0, 1},
      {"Q", SQLT_BFILEE, 530, 0, 0, 1},  {"Mixed", SQLT_NUM, 22, 38, 0, 0},
  };
  std::vector<Column> got = describe("select * from typed");
  // Asserting the count first keeps the indexing below within both vectors.
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) expect_column(got[i], want[i]);
}

TEST_F(StatementTest, DescribeExpressionsByTheTypingRule) {
  s_.ok("CREATE TABLE emp (sal NUMBER(7,2), name VARCHAR2(10), hired DATE)");
  // Columns without an alias are named by their expression text, upper-cased with the blanks
  // removed ("CAST(SALASNUMBER(5))"). The literal 'abc' keeps its case and is a CHAR of 3 that is
  // not nullable. A quoted alias keeps its case, while an unquoted one is upper-cased.
  std::vector<Column> got = describe(
      "select count(*), a.sal + 1, 'abc', name || 'x', max(sal), coalesce(hired, hired),"
      " null, sal \"lower\", name nick, cast(sal as number(5)), (sal), upper(name)"
      " from emp a group by a.sal, name, hired");
  // a.sal + 1 loses sal's precision (0, -127), while MAX, parentheses and an alias keep
  // NUMBER(7,2). UPPER and || report 4000 rather than the 10 of name.
  const std::vector<Column> want = {
      {"COUNT(*)", SQLT_NUM, 22, 0, 0, 1}, {"A.SAL+1", SQLT_NUM, 22, 0, -127, 1},
      {"'abc'", SQLT_AFC, 3, 0, 0, 0},     {"NAME||'x'", SQLT_CHR, 4000, 0, 0, 1},
      {"MAX(SAL)", SQLT_NUM, 22, 7, 2, 1}, {"COALESCE(HIRED,HIRED)", SQLT_DAT, 7, 0, 0, 1},
      {"NULL", SQLT_CHR, 0, 0, 0, 1},      {"lower", SQLT_NUM, 22, 7, 2, 1},
      {"NICK", SQLT_CHR, 10, 0, 0, 1},     {"CAST(SALASNUMBER(5))", SQLT_NUM, 22, 5, 0, 1},
      {"(SAL)", SQLT_NUM, 22, 7, 2, 1},    {"UPPER(NAME)", SQLT_CHR, 4000, 0, 0, 1},
  };
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) expect_column(got[i], want[i]);
}

// A value chosen among several results (DECODE, NVL, NVL2, COALESCE, CASE)
// is as wide as its widest result, a NULL taking the others' type; a scalar
// subquery is typed by its select-list item; VNHORA7's functions and
// EXTRACT by what they return.
TEST_F(StatementTest, DescribeChoicesSubqueriesAndFunctionsByWhatTheyGive) {
  s_.ok(
      "CREATE TABLE emp (sal NUMBER(7,2), n NUMBER(5), name VARCHAR2(10), hired DATE,"
      " code RAW(4))");
  // Worked widths: C2 takes 16, the length of 'a longer default', over name's 10. C9 takes 17, the
  // length of 'a value of twenty', over name's 10 and 'a'. C1 takes 'empty''s 5 because the NULL
  // takes the other result's type. C21, a scalar subquery of a literal, stays a CHAR of 3.
  std::vector<Column> got = describe(
      "select nvl(null, 'empty') c1, nvl(name, 'a longer default') c2,"
      " decode(sal, 1, 'NO', 'YES') c3, decode(sal, 1, null, 2, name, 'x') c4,"
      " nvl2(name, 'a', 'bcd') c5, coalesce(null, sal) c6, nvl(sal, n) c7,"
      " decode(n, 1, name, 2) c8, case when sal > 1 then 'a' when sal < 0 then name"
      " else 'a value of twenty' end c9,"
      " case n when 1 then case when sal > 1 then 'abcdef' end else null end c10,"
      " nvl(null, null) c11, decode(n, 1, hired) c12, nvl(code, code) c13,"
      " (select sal from emp where n = 1) c14,"
      " (select max(e.name) from emp e where e.n = a.n) c15,"
      " (select count(*) from emp) c16, vnhora7.locate('a', name) c17,"
      " VNHORA7.TIMESTAMPADD('SQL_TSI_DAY', 1, hired) c18, vnhora7.left(name, 2) c19,"
      " extract(year from hired) c20, (select 'abc' from dual) c21"
      " from emp a");
  const std::vector<Column> want = {
      {"C1", SQLT_CHR, 5, 0, 0, 1},      {"C2", SQLT_CHR, 16, 0, 0, 1},
      {"C3", SQLT_CHR, 3, 0, 0, 1},      {"C4", SQLT_CHR, 10, 0, 0, 1},
      {"C5", SQLT_CHR, 3, 0, 0, 1},      {"C6", SQLT_NUM, 22, 7, 2, 1},
      {"C7", SQLT_NUM, 22, 0, -127, 1},  {"C8", SQLT_CHR, 40, 0, 0, 1},
      {"C9", SQLT_CHR, 17, 0, 0, 1},     {"C10", SQLT_CHR, 6, 0, 0, 1},
      {"C11", SQLT_CHR, 0, 0, 0, 1},     {"C12", SQLT_DAT, 7, 0, 0, 1},
      {"C13", SQLT_BIN, 4, 0, 0, 1},     {"C14", SQLT_NUM, 22, 7, 2, 1},
      {"C15", SQLT_CHR, 10, 0, 0, 1},    {"C16", SQLT_NUM, 22, 0, 0, 1},
      {"C17", SQLT_NUM, 22, 0, -127, 1}, {"C18", SQLT_TIMESTAMP, 11, 0, 6, 1},
      {"C19", SQLT_CHR, 4000, 0, 0, 1},  {"C20", SQLT_NUM, 22, 0, -127, 1},
      {"C21", SQLT_AFC, 3, 0, 0, 1},
  };
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) expect_column(got[i], want[i]);
}

// A NULL in the first block of a compound query takes the type of the first
// later block that types that item (the value of a later block is never cut).
TEST_F(StatementTest, DescribeNullFirstBlockOfCompoundQuery) {
  s_.ok("CREATE TABLE emp (sal NUMBER(7,2), name VARCHAR2(10))");
  s_.ok("INSERT INTO emp VALUES (1, 'abcdefghij')");
  // Item C is NULL in the first two blocks and 1 in the second, so it is typed NUMBER (0, -127) by
  // the second block. A and B wait for the third block's sal and name.
  std::vector<Column> got = describe(
      "select null a, null b, null c from emp union all select null, null, 1 from emp"
      " union all select sal, name, null from emp order by 1");
  const std::vector<Column> want = {
      {"A", SQLT_NUM, 22, 7, 2, 1}, {"B", SQLT_CHR, 10, 0, 0, 1}, {"C", SQLT_NUM, 22, 0, -127, 1}};
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) expect_column(got[i], want[i]);
  // When no block types the item, it stays a CHR of size 0 named NULL.
  got = describe("select null from emp union select null from emp");
  ASSERT_EQ(1u, got.size());
  expect_column(got[0], {"NULL", SQLT_CHR, 0, 0, 0, 1});
}

// A compound query's column is as wide as its widest block, so that no
// block's value is cut at fetch.
TEST_F(StatementTest, DescribeCompoundQueryByItsWidestBlock) {
  s_.ok(
      "CREATE TABLE emp (sal NUMBER(7,2), n NUMBER(5), name VARCHAR2(10), code RAW(4),"
      " tag RAW(6))");
  // Names come from the first block. T reaches 10 through the MINUS block's name, although its
  // first value is a 2-character literal. NAME reaches 18 through 'a much longer text', and CODE
  // reaches 6 through tag's RAW(6). N mixes NUMBER(5) with NUMBER(7,2) and so loses precision and
  // scale (0, -127).
  std::vector<Column> got = describe(
      "select 'ab' t, n, sal, name, code from emp"
      " union select 'abcdef', sal, sal, 'a much longer text', tag from emp"
      " minus select name, n, sal, name, code from emp");
  const std::vector<Column> want = {
      {"T", SQLT_CHR, 10, 0, 0, 0},   {"N", SQLT_NUM, 22, 0, -127, 1},
      {"SAL", SQLT_NUM, 22, 7, 2, 1}, {"NAME", SQLT_CHR, 18, 0, 0, 1},
      {"CODE", SQLT_BIN, 6, 0, 0, 1},
  };
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) expect_column(got[i], want[i]);
}

TEST_F(StatementTest, DescribeOnlyNeverExecutes) {
  s_.ok("CREATE TABLE t (x NUMBER)");
  OCIStmt* st = s_.prepare("INSERT INTO t VALUES (1)");
  // One iteration in describe-only mode still reports the statement type as INSERT, yet the query
  // below finds the table empty.
  ASSERT_EQ(OCI_SUCCESS,
            OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY));
  ub2 type = 0;
  OCIAttrGet(st, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, s_.err);
  EXPECT_EQ(OCI_STMT_INSERT, type);
  OCIHandleFree(st, OCI_HTYPE_STMT);
  EXPECT_EQ(Rows{}, s_.query("SELECT x FROM t"));
  // Syntax errors surface at execute or describe, not at prepare.
  st = s_.prepare("SELECT FROM WHERE");
  EXPECT_EQ(OCI_ERROR,
            OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY));
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

// An array insert stops at the failing row; the rows before it stay, the
// row count says how many, and NULL indicators apply per row.
TEST_F(StatementTest, ArrayDmlWithAFailingRow) {
  s_.ok("CREATE TABLE t (id NUMBER PRIMARY KEY, note VARCHAR2(10))");
  // The second 2 at index 2 breaks the primary key, so rows 0 and 1 go in and the row count is 2.
  // The -1 indicator at index 1 stores a NULL note for id 2. Each note occupies 4 bytes, and
  // SQLT_STR reads it up to its terminator.
  int ids[5] = {1, 2, 2, 4, 5};
  char notes[5][4] = {"a", "b", "c", "d", "e"};
  sb2 note_ind[5] = {0, -1, 0, 0, 0};
  OCIStmt* st = s_.prepare("INSERT INTO t VALUES (:id, :note)");
  OCIBind* b1 = nullptr;
  OCIBind* b2 = nullptr;
  OCIBindByPos(st, &b1, s_.err, 1, ids, sizeof ids[0], SQLT_INT, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  OCIBindByPos(st, &b2, s_.err, 2, notes, 4, SQLT_STR, note_ind, nullptr, nullptr, 0, nullptr,
               OCI_DEFAULT);
  EXPECT_EQ(OCI_ERROR, OCIStmtExecute(s_.svc, st, s_.err, 5, 0, nullptr, nullptr, OCI_DEFAULT));
  EXPECT_EQ(1, s_.error_code());
  ub4 rows = 0;
  OCIAttrGet(st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s_.err);
  EXPECT_EQ(2u, rows);
  // The rest can be sent from the row after the failure.
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 2, 3, nullptr, nullptr, OCI_DEFAULT));
  OCIAttrGet(st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s_.err);
  EXPECT_EQ(2u, rows);
  OCIHandleFree(st, OCI_HTYPE_STMT);
  s_.ok("COMMIT");
  EXPECT_EQ((Rows{{"1", "a"}, {"2", "NULL"}, {"4", "d"}, {"5", "e"}}),
            s_.query("SELECT id, note FROM t ORDER BY id"));
  st = s_.prepare("UPDATE t SET note = 'z' WHERE id > 1");
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT));
  OCIAttrGet(st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s_.err);
  // The ids above 1 are 2, 4 and 5, so 3 rows are updated.
  EXPECT_EQ(3u, rows);
  // A non-query executed with zero iterations fails with the code the test expects.
  EXPECT_EQ(OCI_ERROR, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  EXPECT_EQ(24333, s_.error_code());
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

// DDL counts no rows, also after a DML statement that did; CREATE TABLE
// ... AS counts the rows it copied.
TEST_F(StatementTest, RowCountOfDdl) {
  s_.ok("CREATE TABLE rc (a NUMBER)");
  s_.ok("INSERT INTO rc SELECT 1 FROM DUAL UNION ALL SELECT 2 FROM DUAL");
  const struct {
    const char* sql;
    ub4 rows;
  } cases[] = {
      {"CREATE TABLE rc2 (a NUMBER)", 0},
      {"ALTER TABLE rc ADD b NUMBER", 0},
      {"CREATE INDEX rc_a ON rc (a)", 0},
      {"CREATE TABLE rc3 AS SELECT a FROM rc", 2},
      {"DROP TABLE rc2", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    OCIStmt* st = s_.prepare(c.sql);
    EXPECT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
        << s_.error();
    // Starts at 99 so that an attribute left unwritten cannot pass for the expected 0. The two
    // rows inserted earlier give CREATE TABLE ... AS its count of 2, and that count must not carry
    // over to the later DDL.
    ub4 rows = 99;
    OCIAttrGet(st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s_.err);
    EXPECT_EQ(c.rows, rows);
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }
}

TEST_F(StatementTest, FetchArraysEndShortWithNoData) {
  s_.ok("CREATE TABLE t (id NUMBER)");
  for (int i = 1; i <= 7; ++i) s_.ok("INSERT INTO t VALUES (" + std::to_string(i) + ")");
  OCIStmt* st = s_.prepare("SELECT id, id * 10 FROM t ORDER BY id");
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  int ids[3];
  int tens[3];
  OCIDefine* d1 = nullptr;
  OCIDefine* d2 = nullptr;
  OCIDefineByPos(st, &d1, s_.err, 1, ids, sizeof ids[0], SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  OCIDefineByPos(st, &d2, s_.err, 2, tens, sizeof tens[0], SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  ub4 fetched = 0, total = 0;
  // An array of 3 against 7 rows: this fetch brings rows 1 to 3, so the last slot holds 3 and 30.
  ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(st, s_.err, 3, OCI_FETCH_NEXT, OCI_DEFAULT));
  EXPECT_EQ(3, ids[2]);
  EXPECT_EQ(30, tens[2]);
  // A position can be defined again: the second column now arrives as text.
  char text[3][8];
  OCIDefine* again = nullptr;
  // Defining a position again reuses its define handle (checked as d2 == again), and the new
  // buffer replaces the int array for column 2.
  ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(st, &again, s_.err, 2, text, 8, SQLT_STR, nullptr, nullptr,
                                        nullptr, OCI_DEFAULT));
  EXPECT_EQ(d2, again);
  // Rows 4 to 6 go into slots 0 to 2, so the third slot's text is 60.
  ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(st, s_.err, 3, OCI_FETCH_NEXT, OCI_DEFAULT));
  EXPECT_STREQ("60", text[2]);
  // Only row 7 remains, so the fetch returns OCI_NO_DATA with 1 row fetched into slot 0, while the
  // cumulative row count is 7.
  EXPECT_EQ(OCI_NO_DATA, OCIStmtFetch(st, s_.err, 3, OCI_FETCH_NEXT, OCI_DEFAULT));
  OCIAttrGet(st, OCI_HTYPE_STMT, &fetched, nullptr, OCI_ATTR_ROWS_FETCHED, s_.err);
  OCIAttrGet(st, OCI_HTYPE_STMT, &total, nullptr, OCI_ATTR_ROW_COUNT, s_.err);
  EXPECT_EQ(1u, fetched);
  EXPECT_EQ(7, ids[0]);
  EXPECT_EQ(7u, total);
  EXPECT_EQ(OCI_NO_DATA, OCIStmtFetch(st, s_.err, 3, OCI_FETCH_NEXT, OCI_DEFAULT));
  // A fetch in the prior direction fails on this statement with the code the test expects.
  EXPECT_EQ(OCI_ERROR, OCIStmtFetch(st, s_.err, 1, OCI_FETCH_PRIOR, OCI_DEFAULT));
  EXPECT_EQ(24391, s_.error_code());
  // Executing with iterations fetches the first rows at once.
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 2, 0, nullptr, nullptr, OCI_DEFAULT));
  EXPECT_EQ(2, ids[1]);
  ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
  EXPECT_EQ(3, ids[0]);
  OCIHandleFree(st, OCI_HTYPE_STMT);
  // Fetching needs an executed query.
  st = s_.prepare("SELECT id FROM t");
  // A statement that was only prepared fails to fetch with the code the test expects.
  EXPECT_EQ(OCI_ERROR, OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
  EXPECT_EQ(24338, s_.error_code());
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

// Binding by position counts every placeholder occurrence; binding by name
// fills every occurrence of the name; a missing bind fails at execute.
TEST_F(StatementTest, BindsByPositionAndName) {
  s_.ok("CREATE TABLE t (a NUMBER, b NUMBER)");
  s_.ok("INSERT INTO t VALUES (1, 1)");
  s_.ok("INSERT INTO t VALUES (1, 2)");
  s_.ok("INSERT INTO t VALUES (3, 3)");
  // Only the two unquoted :v count as placeholders, because ':v' inside quotes is text; hence a
  // bind count of 2.
  const char* sql = "SELECT COUNT(*) FROM t WHERE a = :v AND b = :v AND ':v' = ':v'";
  int one = 1, two = 2, three = 3;
  OCIStmt* st = s_.prepare(sql);
  ub4 binds = 0;
  OCIAttrGet(st, OCI_HTYPE_STMT, &binds, nullptr, OCI_ATTR_BIND_COUNT, s_.err);
  EXPECT_EQ(2u, binds);
  OCIBind* b = nullptr;
  OCIBindByPos(st, &b, s_.err, 1, &one, sizeof one, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
               OCI_DEFAULT);
  // With position 2 unbound, execute fails with the code the test expects.
  EXPECT_EQ(OCI_ERROR, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  EXPECT_EQ(1008, s_.error_code());
  OCIBindByPos(st, &b, s_.err, 2, &two, sizeof two, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
               OCI_DEFAULT);
  // The comma operator executes and then fetches. a=1 and b=2 match only the row (1, 2), so the
  // count is 1.
  EXPECT_EQ(Rows{{"1"}}, (OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT),
                          s_.fetch_all(st)));
  // Position 3 does not exist, so binding there fails.
  EXPECT_EQ(OCI_ERROR, OCIBindByPos(st, &b, s_.err, 3, &two, sizeof two, SQLT_INT, nullptr, nullptr,
                                    nullptr, 0, nullptr, OCI_DEFAULT));
  EXPECT_EQ(1036, s_.error_code());
  // The name ":V" matches the lower-case :v, and the bind fills both occurrences with 3, matching
  // only the row (3, 3).
  ASSERT_EQ(OCI_SUCCESS, OCIBindByName(st, &b, s_.err, reinterpret_cast<const OraText*>(":V"), 2,
                                       &three, sizeof three, SQLT_INT, nullptr, nullptr, nullptr, 0,
                                       nullptr, OCI_DEFAULT));
  OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT);
  EXPECT_EQ(Rows{{"1"}}, s_.fetch_all(st));
  EXPECT_EQ(OCI_ERROR, OCIBindByName(st, &b, s_.err, reinterpret_cast<const OraText*>("w"), 1,
                                     &three, sizeof three, SQLT_INT, nullptr, nullptr, nullptr, 0,
                                     nullptr, OCI_DEFAULT));
  EXPECT_EQ(1036, s_.error_code());
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

// Values holds one value per iteration, with the text "NULL" meaning a NULL, and calls counts the
// callbacks made.
struct RowSource {
  std::vector<std::string> values;
  int calls = 0;
};

// Called with iter as the row number, which indexes values, so values needs at least as many
// entries as the iteration count. The buffer points into src's string, so src must outlive the
// execute.
sb4 give_row(void* ctx, OCIBind*, ub4 iter, ub4, void** bufp, ub4* alenp, ub1* piecep,
             void** indp) {
  auto* src = static_cast<RowSource*>(ctx);
  ++src->calls;
  // Static, so the indicator pointer handed back stays valid after the callback returns.
  static sb2 null_ind = -1;
  static sb2 value_ind = 0;
  const std::string& v = src->values[iter];
  *bufp = const_cast<char*>(v.data());
  *alenp = static_cast<ub4>(v.size());
  *piecep = OCI_ONE_PIECE;
  *indp = v == "NULL" ? &null_ind : &value_ind;
  return OCI_CONTINUE;
}

TEST_F(StatementTest, DynamicBindsCallBackOncePerRow) {
  s_.ok("CREATE TABLE t (a VARCHAR2(10), b VARCHAR2(10))");
  RowSource src{{"x", "NULL", "z"}};
  OCIStmt* st = s_.prepare("INSERT INTO t VALUES (:p, :p)");
  OCIBind* b = nullptr;
  // OCI_DATA_AT_EXEC with no value pointer makes the values come from the callback registered
  // next.
  ASSERT_EQ(OCI_SUCCESS,
            OCIBindByName(st, &b, s_.err, reinterpret_cast<const OraText*>(":p"), 2, nullptr, 10,
                          SQLT_CHR, nullptr, nullptr, nullptr, 0, nullptr, OCI_DATA_AT_EXEC));
  ASSERT_EQ(OCI_SUCCESS, OCIBindDynamic(b, s_.err, &src, give_row, nullptr, nullptr));
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 3, 0, nullptr, nullptr, OCI_DEFAULT))
      << s_.error();
  // :p occurs twice, yet the callback runs once per row, 3 times in all, and both columns get the
  // same value.
  EXPECT_EQ(3, src.calls);
  OCIHandleFree(st, OCI_HTYPE_STMT);
  EXPECT_EQ((Rows{{"x", "x"}, {"NULL", "NULL"}, {"z", "z"}}), s_.query("SELECT a, b FROM t"));
}

TEST_F(StatementTest, StatementCacheServesReleasedStatements) {
  Session cached;
  // The cache size is set on the service context before the logon with OCI_STMT_CACHE.
  ub4 size = 2;
  OCIAttrSet(cached.svc, OCI_HTYPE_SVCCTX, &size, 0, OCI_ATTR_STMTCACHESIZE, cached.err);
  ASSERT_EQ(OCI_SUCCESS, cached.logon(db_, "SYSTEM", "MANAGER", OCI_STMT_CACHE));
  cached.ok("CREATE TABLE t (x NUMBER)");
  // Yields nullptr when the prepare fails, so callers test the handle rather than a return code.
  auto prepare2 = [&](const std::string& sql, ub4 mode = OCI_DEFAULT) {
    OCIStmt* st = nullptr;
    sword rc =
        OCIStmtPrepare2(cached.svc, &st, cached.err, reinterpret_cast<const OraText*>(sql.c_str()),
                        static_cast<ub4>(sql.size()), nullptr, 0, OCI_NTV_SYNTAX, mode);
    return rc == OCI_SUCCESS ? st : nullptr;
  };
  OCIStmt* first = prepare2("SELECT x FROM t");
  ASSERT_NE(nullptr, first);
  ASSERT_EQ(OCI_SUCCESS,
            OCIStmtExecute(cached.svc, first, cached.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  ASSERT_EQ(OCI_SUCCESS, OCIStmtRelease(first, cached.err, nullptr, 0, OCI_DEFAULT));
  // A released handle returns to the cache and can no longer be executed through the old pointer.
  EXPECT_EQ(OCI_INVALID_HANDLE,
            OCIStmtExecute(cached.svc, first, cached.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  // The same text is served from the cache, giving the first hit.
  OCIStmt* second = prepare2("SELECT x FROM t");
  EXPECT_EQ(1u, vnh::ocisqlite::statement_cache_hits(cached.svc));
  ASSERT_EQ(OCI_SUCCESS,
            OCIStmtExecute(cached.svc, second, cached.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  OCIStmtRelease(second, cached.err, nullptr, 0, OCI_DEFAULT);
  // A search-only prepare of uncached text returns no statement, fails with the code the test
  // expects, and adds nothing to the cache.
  EXPECT_EQ(nullptr, prepare2("SELECT 2 FROM t", OCI_PREP2_CACHE_SEARCHONLY));
  EXPECT_EQ(24431, cached.error_code());
  // Two other statements push the first out of a cache of two.
  for (const char* sql : {"SELECT 1 FROM t", "SELECT 2 FROM t"}) {
    OCIStmtRelease(prepare2(sql), cached.err, nullptr, 0, OCI_DEFAULT);
  }
  // This prepare is a miss, so the hit count stays at 1.
  OCIStmtRelease(prepare2("SELECT x FROM t"), cached.err, nullptr, 0, OCI_DEFAULT);
  EXPECT_EQ(1u, vnh::ocisqlite::statement_cache_hits(cached.svc));
}

}  // namespace
}  // namespace ocitest

namespace ocitest {
namespace {

TEST_F(StatementTest, DescribeAnyTablesAndViews) {
  s_.ok("CREATE TABLE docs (id NUMBER(6) PRIMARY KEY, body CLOB, title VARCHAR2(40) NOT NULL)");
  s_.ok("CREATE VIEW doc_titles AS SELECT title FROM docs");
  OCIDescribe* dsc = nullptr;
  // The describe handle is allocated from the environment and reused by every describe call below.
  ASSERT_EQ(OCI_SUCCESS,
            OCIHandleAlloc(s_.env, reinterpret_cast<void**>(&dsc), OCI_HTYPE_DESCRIBE, 0, nullptr));
  auto describe = [&](const std::string& name, ub1 ptype) {
    return OCIDescribeAny(s_.svc, s_.err, const_cast<char*>(name.c_str()),
                          static_cast<ub4>(name.size()), OCI_OTYPE_NAME, 0, ptype, dsc);
  };
  // A schema-qualified, lower-case name resolves to the table created above.
  ASSERT_EQ(OCI_SUCCESS, describe("system.docs", OCI_PTYPE_TABLE)) << s_.error();
  OCIParam* root = nullptr;
  // The root parameter gives the column count and the list of columns, whose entries are fetched
  // 1-based.
  ASSERT_EQ(OCI_SUCCESS,
            OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &root, nullptr, OCI_ATTR_PARAM, s_.err));
  ub2 ncols = 0;
  OCIAttrGet(root, OCI_DTYPE_PARAM, &ncols, nullptr, OCI_ATTR_NUM_COLS, s_.err);
  ASSERT_EQ(3, ncols);
  OCIParam* list = nullptr;
  OCIAttrGet(root, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_COLUMNS, s_.err);
  const struct {
    const char* name;
    ub2 type;
    ub1 precision;
    ub1 nullable;
  } want[] = {{"ID", SQLT_NUM, 6, 0}, {"BODY", SQLT_CLOB, 0, 1}, {"TITLE", SQLT_CHR, 0, 0}};
  for (ub4 i = 1; i <= 3; ++i) {
    SCOPED_TRACE(want[i - 1].name);
    OCIParam* col = nullptr;
    ASSERT_EQ(OCI_SUCCESS,
              OCIParamGet(list, OCI_DTYPE_PARAM, s_.err, reinterpret_cast<void**>(&col), i));
    OraText* name = nullptr;
    ub4 len = 0;
    ub2 type = 0;
    // Starting at 0xff shows whether the attribute was actually written.
    ub1 precision = 0xff, nullable = 0xff;
    OCIAttrGet(col, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, s_.err);
    OCIAttrGet(col, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, s_.err);
    OCIAttrGet(col, OCI_DTYPE_PARAM, &precision, nullptr, OCI_ATTR_PRECISION, s_.err);
    OCIAttrGet(col, OCI_DTYPE_PARAM, &nullable, nullptr, OCI_ATTR_IS_NULL, s_.err);
    EXPECT_EQ(want[i - 1].name, std::string(reinterpret_cast<char*>(name), len));
    EXPECT_EQ(want[i - 1].type, type);
    EXPECT_EQ(want[i - 1].precision, precision);
    EXPECT_EQ(want[i - 1].nullable, nullable);
  }
  // A table is not a view and the other way round; unknown names fail.
  EXPECT_EQ(OCI_ERROR, describe("DOCS", OCI_PTYPE_VIEW));
  EXPECT_EQ(4043, s_.error_code());
  ASSERT_EQ(OCI_SUCCESS, describe("doc_titles", OCI_PTYPE_VIEW));
  // A missing name, a three-part name, a trailing semicolon and an empty name each fail with that
  // same code.
  for (const char* bad : {"missing", "a.b.c", "docs;", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(OCI_ERROR, describe(bad, OCI_PTYPE_TABLE));
    EXPECT_EQ(4043, s_.error_code());
  }
  OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
}

}  // namespace
}  // namespace ocitest
