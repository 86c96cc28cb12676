// The catalog functions and the type information of the Oracle driver,
// called through its method table on the fixture database: every function
// with representative arguments and spot-checked rows, the template choice by
// the connection's settings, the reworked type columns, the special-columns
// cut after the first unique index, table types as quoted literals, and the
// in-memory type information.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "oracle/driver_session.h"
#include "oracle/o-exec.h"
#include "oracle/o-option.h"
#include "support/fixture_db_test.h"

namespace vnh {
namespace {

using oratest::DriverSession;
using oratest::FetchAll;
using oratest::Project;
using oratest::Rows;
using oratest::T;
using oratest::Variables;

// The catalog argument records hold non-const char pointers, so string literals and c_str()
// results are passed in through this cast; a null pointer stays null and stands for an absent
// argument.
char* Text(const char* text) {
  return const_cast<char*>(text);
}
// The three strings go into the record in the order given; callers pass null for the catalog slot
// and then schema and object name.
CatArgs3S Args3(const char* a, const char* b, const char* c) {
  return CatArgs3S{{Text(a), Text(b), Text(c)}};
}
// Same as Args3 with a fourth string, which is a column pattern or, for DDTables, the list of
// table types.
CatArgs4S Args4(const char* a, const char* b, const char* c, const char* d) {
  return CatArgs4S{{Text(a), Text(b), Text(c), Text(d)}};
}

// Each test opens one session on the fixture database, as SCOTT unless told otherwise, with one
// cursor. TearDown closes it so that a test stopped by a failed ASSERT still frees its cursors,
// connection and environment and unsets its variables.
class OraCatalog : public fixture::FixtureDbTest {
 protected:
  void TearDown() override { session_.Close(); }

  // The variables are set before the driver initialises, so they apply to this session only. A
  // failed ASSERT returns from this helper, not from the test, and cursor_ is then left as it was.
  void Open(const Variables& variables = {}, const char* user = "SCOTT",
            const char* password = "TIGER", bool unicode = false) {
    // The connection is opened read-write; unicode makes DriverSession send its Unicode client
    // tag.
    ASSERT_EQ(session_.Open(DbPath(), user, password, variables, false, unicode), kDaeOk);
    // Every catalog call in these tests runs on this one cursor, which is reused from call to
    // call.
    cursor_ = session_.Cursor();
  }

  DriverSession session_;
  uint32_t cursor_ = 0;
};

using Call = std::function<int(uint32_t cursor)>;

// One table-driven case: settings become environment variables for a fresh session, call runs the
// catalog function on its cursor, columns selects 1-based result columns and expected is compared
// with every fetched row after that projection.
struct CatalogCase {
  const char* name;
  Variables settings;
  Call call;
  std::vector<size_t> columns;  // compared result columns (from 1)
  Rows expected;
  const char* user = "SCOTT";
  bool unicode = false;
};

// The returned Call captures the raw pointers by value, so the strings must outlive it; in kCases
// they are literals.
Call Columns(const char* schema, const char* table, const char* column) {
  return [=](uint32_t c) {
    CatArgs4S a = Args4(nullptr, schema, table, column);
    return T().DDColumns(c, &a);
  };
}
// identifier_type fills the first of three numeric slots and the other two are zero; in the cases
// 1 yields the key or ROWID rows, and 2 yields no rows for DEPT.
Call Special(const char* schema, const char* table, uint16_t identifier_type) {
  return [=](uint32_t c) {
    CatArgs3S3U a{{Text(nullptr), Text(schema), Text(table)}, {identifier_type, 0, 0}};
    return T().DDSpecialColumns(c, &a);
  };
}
// Unlike the other builders the catalog is passed through. In the cases, schema "%" with an empty
// table lists schemas, and all-empty names with types "%" list table types.
Call Tables(const char* catalog, const char* schema, const char* table, const char* types) {
  return [=](uint32_t c) {
    CatArgs4S a = Args4(catalog, schema, table, types);
    return T().DDTables(c, &a);
  };
}
Call PrimaryKeys(const char* schema, const char* table) {
  return [=](uint32_t c) {
    CatArgs3S a = Args3(nullptr, schema, table);
    return T().DDPrimaryKeys(c, &a);
  };
}
Call Procedures(const char* schema, const char* procedure) {
  return [=](uint32_t c) {
    CatArgs3S a = Args3(nullptr, schema, procedure);
    return T().DDProcedures(c, &a);
  };
}
Call ProcedureColumns(const char* schema, const char* procedure, const char* column) {
  return [=](uint32_t c) {
    CatArgs4S a = Args4(nullptr, schema, procedure, column);
    return T().DDProcedureColumns(c, &a);
  };
}
// unique fills the first numeric slot; in the cases 0 returns only PK_EMP, and 1 also returns the
// non-unique EMP_ENAME.
Call Statistics(const char* schema, const char* table, uint16_t unique) {
  return [=](uint32_t c) {
    CatArgs3S2U a{{Text(nullptr), Text(schema), Text(table)}, {unique, 0}};
    return T().DDStatistics(c, &a);
  };
}
// Six strings, the primary-key side first and the foreign-key side second; both catalog slots are
// null. Either side may be null, as the two foreign-key cases show.
Call ForeignKeys(const char* pk_schema, const char* pk_table, const char* fk_schema,
                 const char* fk_table) {
  return [=](uint32_t c) {
    CatArgs6S a{{Text(nullptr), Text(pk_schema), Text(pk_table), Text(nullptr), Text(fk_schema),
                 Text(fk_table)}};
    return T().DDForeignKeys(c, &a);
  };
}
Call TablePrivileges(const char* schema, const char* table) {
  return [=](uint32_t c) {
    CatArgs3S a = Args3(nullptr, schema, table);
    return T().DDTablePrivileges(c, &a);
  };
}
Call ColumnPrivileges(const char* schema, const char* table, const char* column) {
  return [=](uint32_t c) {
    CatArgs4S a = Args4(nullptr, schema, table, column);
    return T().DDColumnPrivileges(c, &a);
  };
}

// Sessions opened with these settings get different catalog results from the default ones, such as
// primary keys that no longer go through synonyms; adding SHOW_SYNONYMS finds them again.
const Variables kViews = {{"ODBC_CATALOGS", "Y"}};
const Variables kViewsAndSynonyms = {{"ODBC_CATALOGS", "Y"}, {"SHOW_SYNONYMS", "Y"}};

// Columns of the columns result: 4 COLUMN_NAME, 5 DATA_TYPE, 7 COLUMN_SIZE,
// 8 BUFFER_LENGTH, 9 DECIMAL_DIGITS, 14 SQL_DATA_TYPE, 15 SQL_DATETIME_SUB.
const CatalogCase kCases[] = {
    {"columns read their type names again",
     {},
     Columns("SCOTT", "DEPT", "%"),
     {4, 5, 6, 7, 8, 9, 14, 15, 18},
     {{"DEPTNO", "-6", "NUMBER", "2", "1", "0", "-6", "NULL", "NO"},
      {"DNAME", "12", "VARCHAR2", "14", "14", "NULL", "12", "NULL", "NO"},
      {"LOC", "12", "VARCHAR2", "13", "13", "NULL", "12", "NULL", "YES"}}},
    {"columns of every kind of type",
     {},
     Columns("SCOTT", "MEASURES", "%"),
     {4, 5, 7, 8, 9, 14, 15},
     {{"ID", "4", "10", "4", "0", "4", "NULL"},
      {"BIG", "3", "19", "22", "0", "3", "NULL"},
      {"AMOUNT", "3", "38", "22", "10", "3", "NULL"},
      {"RATIO", "12", "38", "40", "NULL", "12", "NULL"},  // FLOAT(126): as text
      {"TAKEN", "11", "19", "16", "NULL", "9", "3"},
      {"STAMP", "11", "26", "16", "9", "9", "3"},
      {"CODE", "1", "4", "4", "NULL", "1", "NULL"},
      {"BYTES", "-3", "16", "16", "NULL", "-3", "NULL"}}},
    {"columns of a Unicode client",
     {},
     Columns("SCOTT", "DEPT", "D%"),
     {4, 5, 6, 7},
     {{"DEPTNO", "-6", "NUMBER", "2"}, {"DNAME", "-9", "VARCHAR2", "14"}},
     "SCOTT",
     true},
    {"columns with remarks",
     {{"SHOW_REMARKS", "Y"}},
     Columns("SCOTT", "EMP", "SA_"),
     {4, 12},
     {{"SAL", "Monthly salary"}}},
    {"columns through a synonym",
     {{"SHOW_SYNONYMS", "Y"}},
     Columns("PUBLIC", "DEPARTMENTS", "DNAME"),
     {2, 3, 4, 5},
     {{"PUBLIC", "DEPARTMENTS", "DNAME", "12"}}},
    {"special columns of a composite key",
     {},
     Special("SCOTT", "PROJECT", 1),
     {1, 2, 3, 4, 5, 6, 7, 8},
     {{"2", "PROJNO", "4", "NUMBER", "6", "4", "0", "1"},
      {"2", "DEPTNO", "-6", "NUMBER", "2", "1", "0", "1"}}},
    {"special columns: only the first of two unique keys",
     {},
     Special("SCOTT", "DEPT", 1),
     {2, 14},
     {{"DEPTNO", "PK_DEPT"}}},
    {"special columns: the row id without a unique key",
     {},
     Special("SCOTT", "ASSIGNMENT", 1),
     {1, 2, 3, 4, 5, 6, 8},
     {{"1", "ROWID", "1", "CHAR", "18", "18", "2"}}},
    {"special columns other than the best row identifier",
     {},
     Special("SCOTT", "DEPT", 2),
     {2},
     {}},
    {"special columns from the catalog view",
     kViews,
     Special("SCOTT", "DEPT", 1),
     {2, 3, 14},
     {{"DEPTNO", "-6", "PK_DEPT"}}},
    {"the list of schemas (none of HR's objects is granted to SCOTT)",
     {},
     Tables(nullptr, "%", "", nullptr),
     {1, 2, 3},
     {{"NULL", "SCOTT", "NULL"}, {"NULL", "SYSTEM", "NULL"}}},
    {"the list of table types", {}, Tables("", "", "", "%"), {4}, {{"TABLE"}, {"VIEW"}}},
    {"schema % with a table is a table query",
     {},
     Tables(nullptr, "%", "DEPT", nullptr),
     {2, 3, 4},
     {{"SCOTT", "DEPT", "TABLE"}}},
    {"table types given bare and in lower case",
     {},
     Tables(nullptr, "SCOTT", "E%", "table, view"),
     {3, 4},
     {{"EMP", "TABLE"}, {"EMP_DEPT", "VIEW"}}},
    {"table types given quoted",
     {},
     Tables(nullptr, "SCOTT", "%", "'VIEW'"),
     {3, 4},
     {{"EMP_DEPT", "VIEW"}}},
    {"table types cannot leave their literals",
     {},
     Tables(nullptr, "SCOTT", "%", "'TABLE') OR ('1'='1'"),
     {3},
     {}},
    {"a quote in a pattern stays in its literal",
     {},
     Tables(nullptr, "SCOTT", "O'BRIEN", nullptr),
     {3},
     {}},
    {"user tables first",
     {{"VNH_USR_TBLS_FIRST", "Y"}},
     Tables(nullptr, "%", "%R%", "TABLE"),
     {2, 3, 6},
     // HR holds no grant on SCOTT's MEASURES and PROJECT.
     {{"HR", "COUNTRIES", "0"}, {"HR", "REGIONS", "0"}, {"SYSTEM", "VNHRVC", "1"}},
     "HR"},
    {"primary keys",
     {},
     PrimaryKeys("SCOTT", "PROJECT"),
     {3, 4, 5, 6},
     {{"PROJECT", "PROJNO", "1", "PK_PROJECT"}, {"PROJECT", "DEPTNO", "2", "PK_PROJECT"}}},
    {"primary keys from the catalog view miss synonyms",
     kViews,
     PrimaryKeys("SCOTT", "EMPLOYEES"),
     {4},
     {}},
    {"synonyms choose the dictionary over the views",
     kViewsAndSynonyms,
     PrimaryKeys("SCOTT", "EMPLOYEES"),
     {3, 4, 6},
     {{"EMPLOYEES", "EMPNO", "PK_EMP"}}},
    {"foreign keys",
     {},
     ForeignKeys("SCOTT", "DEPT", nullptr, nullptr),
     {3, 7, 8, 9, 11},
     {{"DEPT", "EMP", "DEPTNO", "1", "2"}, {"DEPT", "PROJECT", "DEPTNO", "1", "1"}}},
    {"foreign keys from the catalog view",
     kViews,
     ForeignKeys(nullptr, nullptr, "SCOTT", "ASSIGNMENT"),
     {3, 4, 8, 9},
     {{"EMP", "EMPNO", "EMPNO", "1"},
      {"PROJECT", "PROJNO", "PROJNO", "1"},
      {"PROJECT", "DEPTNO", "DEPTNO", "2"}}},
    {"a packaged procedure by its package",
     {},
     Procedures("SYS", "VNHORA7.LEFT"),
     {2, 3, 4, 8},
     {{"SYS", "VNHORA7.LEFT", "-1", "0"}}},
    {"a packaged procedure as one name in the catalog view",
     kViews,
     Procedures(nullptr, "VNHORA7.LEFT"),
     {3, 4},
     {{"VNHORA7.LEFT", "-1"}}},
    {"a packaged procedure by its package with synonyms and catalog views on",
     kViewsAndSynonyms,
     Procedures("SYS", "VNHORA7.LEFT"),
     {2, 3, 4, 8},
     {{"SYS", "VNHORA7.LEFT", "-1", "0"}}},
    {"procedure columns by package with synonyms and catalog views on",
     kViewsAndSynonyms,
     ProcedureColumns(nullptr, "VNHORA7.LEFT", "N"),
     {3, 4, 5},
     {{"VNHORA7.LEFT", "N", "1"}}},
    {"procedure columns by package",
     {},
     ProcedureColumns(nullptr, "VNHORA7.LEFT", "%"),
     {3, 4, 5, 6, 7, 18},
     {{"VNHORA7.LEFT", "S", "1", "1", "VARCHAR2", "1"},
      {"VNHORA7.LEFT", "N", "1", "2", "NUMBER", "2"},
      {"VNHORA7.LEFT", "RETURN_VALUE", "5", "1", "VARCHAR2", "0"}}},
    {"procedure columns from the catalog view",
     kViews,
     ProcedureColumns(nullptr, "VNHORA7.TIMESTAMPDIFF", "TS_"),
     {4, 18},
     {{"TS1", "2"}, {"TS2", "3"}}},
    {"statistics of unique indexes",
     {},
     Statistics("SCOTT", "EMP", 0),
     {3, 4, 7, 8, 10},
     {{"EMP", "0", "3", "1", "A"}}},
    {"statistics of every index",
     {},
     Statistics("SCOTT", "EMP", 1),
     {4, 6, 8},
     {{"0", "PK_EMP", "1"}, {"1", "EMP_ENAME", "1"}}},
    {"table privileges",
     {},
     TablePrivileges("SCOTT", "%"),
     {3, 5, 6},
     {{"DEPT", "PUBLIC", "INSERT"}, {"DEPT", "PUBLIC", "SELECT"}, {"EMP", "HR", "SELECT"}}},
    {"column privileges received",
     {},
     ColumnPrivileges("SCOTT", "EMP", "%"),
     {3, 4, 6, 7},
     {{"EMP", "COMM", "HR", "UPDATE"}, {"EMP", "SAL", "HR", "UPDATE"}},
     "HR"},
};

// Each case gets its own session because the settings are read only when the driver initialises
// and the user differs between cases. SCOPED_TRACE puts the case name on any failure inside the
// loop.
TEST_F(OraCatalog, EveryFunctionOnTheFixture) {
  for (const CatalogCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The password follows the user: HR logs in with HR and every other user with TIGER.
    const bool hr = std::string(c.user) == "HR";
    Open(c.settings, c.user, hr ? "HR" : "TIGER", c.unicode);
    // A failed ASSERT here ends the whole test, so the cases after it do not run; TearDown still
    // closes the session.
    ASSERT_EQ(c.call(cursor_), kDaeOk);
    // One row per fetch: the hooks keep their count across fetches.
    EXPECT_EQ(Project(FetchAll(cursor_, 1), c.columns), c.expected);
    // Closing unsets this case's variables before the next Open sets its own, so settings never
    // carry over from one case to the next.
    session_.Close();
  }
}

// The fixed SQL types of the result columns a client binds numbers to.
TEST_F(OraCatalog, ResultColumnTypes) {
  // The session is opened with the defaults: SCOTT, no variables and not Unicode.
  Open();
  ASSERT_EQ(Columns("SCOTT", "DEPT", "%")(cursor_), kDaeOk);
  uint16_t count = 0;
  DAEColDesc* cols = nullptr;
  // Descriptors are 0-based, so cols[4] is result column 5 (DATA_TYPE) and cols[6] is column 7
  // (COLUMN_SIZE); the descriptor array is owned by the caller.
  ASSERT_EQ(T().DescribeCols(cursor_, &count, &cols), kDaeOk);
  ASSERT_EQ(count, 18);
  EXPECT_STREQ(cols[4].name, "DATA_TYPE");
  // SQL type 5 is paired with a 16-bit C type and SQL type 4 with a 32-bit one, so clients can
  // bind these columns as integers of those widths.
  EXPECT_EQ(cols[4].sql_type, 5);
  EXPECT_EQ(cols[4].c_type, static_cast<int32_t>(kCtInt16));
  EXPECT_EQ(cols[6].sql_type, 4);
  EXPECT_EQ(cols[6].c_type, static_cast<int32_t>(kCtInt32));
  EXPECT_EQ(cols[12].sql_type, 12);  // COLUMN_DEF
  // The array is freed with the same count that DescribeCols returned.
  DAEColDescsFree(cols, count);
}

// Every call in this test reuses one cursor; a refused call leaves it usable for the next one.
TEST_F(OraCatalog, RefusalsAndErrors) {
  Open();
  // The catalog "%" with an empty schema asks for a list of catalogs, which the driver refuses as
  // not capable.
  CatArgs4S catalogs = Args4("%", "", nullptr, nullptr);
  EXPECT_EQ(T().DDTables(cursor_, &catalogs), kDaeNotCapable);
  // 4001 characters is one past the accepted length: the 4000-character prefix at 618 passes and
  // just finds no table.
  const std::string long_name(4001, 'X');
  CatArgs3S too_long = Args3(nullptr, "SCOTT", long_name.c_str());
  EXPECT_EQ(T().DDPrimaryKeys(cursor_, &too_long), kDaeInvalidArgument);
  const std::string longest = long_name.substr(0, 4000);
  CatArgs3S fine = Args3(nullptr, "SCOTT", longest.c_str());
  EXPECT_EQ(T().DDPrimaryKeys(cursor_, &fine), kDaeOk);
  EXPECT_TRUE(FetchAll(cursor_).empty());
  // XOR with 1 flips the lowest bit of the handle, giving a value other than the allocated cursor;
  // both catalog and type-information calls reject it.
  EXPECT_EQ(T().DDTables(cursor_ ^ 0x1u, &catalogs), kDaeInvalidArgument);
  EXPECT_EQ(T().DDTypeInfo(cursor_ ^ 0x1u, 0), kDaeInvalidArgument);
  // No argument record: every argument absent.
  EXPECT_EQ(T().DDTablePrivileges(cursor_, nullptr), kDaeOk);
  EXPECT_FALSE(FetchAll(cursor_).empty());
}

// ---- Type information ---------------------------------------------------------------

TEST_F(OraCatalog, TypeInformationOfEveryType) {
  // A data type of 0 in DDTypeInfo asks for every type; the result has 19 columns.
  Open();
  ASSERT_EQ(T().DDTypeInfo(cursor_, 0), kDaeOk);
  uint16_t count = 0;
  DAEColDesc* cols = nullptr;
  ASSERT_EQ(T().DescribeCols(cursor_, &count, &cols), kDaeOk);
  ASSERT_EQ(count, 19);
  EXPECT_STREQ(cols[0].name, "TYPE_NAME");
  EXPECT_EQ(cols[0].c_type, static_cast<int32_t>(kCtCString));
  // TYPE_NAME is a C string with a length of 32.
  EXPECT_EQ(cols[0].length, 32u);
  EXPECT_STREQ(cols[17].name, "SQL_NUM_PREC_RADIX");
  EXPECT_EQ(cols[17].sql_type, 4);
  EXPECT_STREQ(cols[18].name, "INTERVAL_PRECISION");
  DAEColDescsFree(cols, count);
  // A client that is not Unicode sees no wide types; rows ascend by type.
  EXPECT_EQ(Project(FetchAll(cursor_, 4), {1, 2}), (Rows{{"BLOB", "-4"},
                                                         {"LONG RAW", "-4"},
                                                         {"RAW", "-3"},
                                                         {"CLOB", "-1"},
                                                         {"LONG", "-1"},
                                                         {"CHAR", "1"},
                                                         {"NUMBER", "3"},
                                                         {"NUMBER(10)", "4"},
                                                         {"FLOAT", "6"},
                                                         {"BINARY_FLOAT", "7"},
                                                         {"BINARY_DOUBLE", "8"},
                                                         {"FLOAT", "8"},
                                                         {"DATE", "11"},
                                                         {"TIMESTAMP", "11"},
                                                         {"VARCHAR2", "12"}}));
}

// Asking for one type returns only the rows for that data type: 4 gives the single NUMBER(10) row
// with all 19 columns.
TEST_F(OraCatalog, TypeInformationOfOneType) {
  Open();
  ASSERT_EQ(T().DDTypeInfo(cursor_, 4), kDaeOk);
  EXPECT_EQ(FetchAll(cursor_),
            (Rows{{"NUMBER(10)", "4", "10", "NULL", "NULL", "NULL", "1", "0", "2", "0", "0", "0",
                   "NUMBER(10)", "0", "0", "4", "NULL", "10", "NULL"}}));
  // Asked for by number, the wide type appears even though this client is not Unicode, unlike the
  // full listing above.
  ASSERT_EQ(T().DDTypeInfo(cursor_, -9), kDaeOk);  // asked for: wide types too
  EXPECT_EQ(Project(FetchAll(cursor_), {1, 6}),
            (Rows{{"VARCHAR2", "max length"}, {"NVARCHAR2", "max length"}}));
  // With the default type mapping, asking for 93 yields no rows.
  ASSERT_EQ(T().DDTypeInfo(cursor_, 93), kDaeOk);  // an ODBC 2 connection has 11
  EXPECT_TRUE(FetchAll(cursor_).empty());
  uint32_t odbc3 = 3;
  // The mapping option is set on the connection, yet the next DDTypeInfo on the existing cursor
  // already sees it: 93 then returns DATE and TIMESTAMP.
  ASSERT_EQ(T().SetOption(session_.conn(), kInfoAttrTypeMapping, &odbc3), kDaeOk);
  ASSERT_EQ(T().DDTypeInfo(cursor_, 93), kDaeOk);
  EXPECT_EQ(Project(FetchAll(cursor_), {1, 2, 3, 15, 16, 17}),
            (Rows{{"DATE", "93", "19", "0", "9", "3"}, {"TIMESTAMP", "93", "29", "9", "9", "3"}}));
}

// Walks the state of a type-information cursor: fetch, execute, more results and close, then a
// prepare that makes it an ordinary cursor again.
TEST_F(OraCatalog, TypeInformationCursorStates) {
  Open();
  ASSERT_EQ(T().DDTypeInfo(cursor_, 0), kDaeOk);
  DAEDataset none{};
  // Asking for 0 rows succeeds and delivers an empty dataset, which is still cleared like any
  // other.
  EXPECT_EQ(T().Fetch(cursor_, 0, &none), kDaeOk);  // 0 rows: nothing
  EXPECT_EQ(none.row_count, 0u);
  EXPECT_EQ(oratest::RowsOf(none).size(), 0u);
  DAEDatasetClear(&none);
  // The result has no statement to execute again, and a close ends it.
  EXPECT_EQ(T().Execute(cursor_), kDaeSequenceError);
  EXPECT_EQ(T().MoreResults(cursor_), kOraNoMoreResults);
  // After the close, fetch and execute both report a sequence error, as execute did before the
  // close.
  ASSERT_EQ(T().CloseCursor(cursor_), kDaeOk);
  DAEDataset rows{};
  EXPECT_EQ(T().Fetch(cursor_, 10, &rows), kDaeSequenceError);
  EXPECT_EQ(T().Execute(cursor_), kDaeSequenceError);
  // A prepare makes it an ordinary cursor again.
  ASSERT_EQ(
      T().PrepareExecute(cursor_, "SELECT DNAME FROM DEPT WHERE DEPTNO = 10", nullptr, 0, nullptr),
      kDaeOk);
  // The one matching DEPT row proves the cursor now runs ordinary statements again.
  EXPECT_EQ(FetchAll(cursor_), (Rows{{"ACCOUNTING"}}));
}

}  // namespace
}  // namespace vnh
