// The catalog query templates: the byte code the notation compiles to, and
// every template expanded with representative arguments (present, absent,
// "%", wildcard, escaped wildcard, synonyms on and off), run on the fixture
// database and checked against the rows the dictionary gives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "oracle-client/oci_fixture.h"
#include "oracle/o-cattmpl.h"
#include "runtime/mpl.h"
#include "sql/cattmpl.h"
#include "support/fixture_db_test.h"

namespace vnh {
namespace {

using ocitest::Rows;

// A null pointer in an argument list stands for an argument that was not given; as the pattern
// tests show, an absent argument, like "%", adds no condition to the query.
const char* const kAbsent = nullptr;

// Expands one template into SQL text with the given arguments and returns it as a std::string.
std::string expand(const char* tmpl, const std::vector<const char*>& args) {
  // Each call has its own pool, so no expansion shares memory with another.
  MemPool pool;
  mpl_init(&pool);
  // A nonzero return is recorded as a non-fatal failure; the text produced so far is still
  // returned, so the caller's checks also run.
  EXPECT_EQ(0, CatTemplateExpand(&pool, tmpl, args.data(), static_cast<uint32_t>(args.size())));
  // The expanded text is copied out before mpl_destroy, so the returned string does not rely on
  // memory the pool releases.
  std::string out = static_cast<const char*>(mpl_finish(&pool));
  mpl_destroy(&pool);
  return out;
}

// Pins the exact characters of the templates, not only what they produce when run.
TEST(CatalogTemplates, NotationCompilesToTheTemplateByteCode) {
  // The expected prefix mixes plain SQL with the template's \xFF byte sequences and must match
  // them byte for byte.
  const std::string head =
      " SELECT * FROM VARNHOLT$SQL_PRIMARY_KEYS WHERE \xFF\x02\x01\x02\x02 \xFF\x02\x02\x03\x02"
      " TABLE_SCHEM LIKE '\xFF\x01\x02' ESCAPE '\\' AND \xFF\x04\x02 TABLE_SCHEM = '\xFF\x01\x02'"
      " AND \xFF\x05\x02 \xFF\x05\x01 ";
  // Only the first head.size() characters are compared, so the rest of the view template is not
  // checked here.
  EXPECT_EQ(head, std::string(kCatPrimaryKeysView).substr(0, head.size()));
  // The special-columns template must end with a blank.
  EXPECT_EQ(' ', kCatSpecialColumns[std::char_traits<char>::length(kCatSpecialColumns) - 1]);
  // IS_NULLABLE follows NULLABLE (not the NUM_NULLS statistic), and a
  // foreign key's SET NULL rule is 2.
  EXPECT_NE(nullptr,
            std::strstr(kCatColumns, "decode(T1.NULLABLE, 'N', 'NO', 'YES') \"IS_NULLABLE\""));
  // The text NUM_NULLS must not appear anywhere in the columns template.
  EXPECT_EQ(nullptr, std::strstr(kCatColumns, "NUM_NULLS"));
  // The trailing 1 in this decode list is the default, so any other rule also maps to 1.
  EXPECT_NE(nullptr,
            std::strstr(kCatForeignKeys, "'CASCADE', 0, 'SET NULL', 2, 'NO ACTION', 1, 1"));
}

// The second and third arguments are the schema and table patterns: one with an unescaped wildcard
// becomes LIKE with ESCAPE '\', and one without becomes an equality.
TEST(CatalogTemplates, PatternsChooseLikeOrEquality) {
  const std::string like = expand(kCatPrimaryKeysView, {kAbsent, "SC%", "EMP", kAbsent});
  EXPECT_NE(std::string::npos, like.find("TABLE_SCHEM LIKE 'SC%' ESCAPE '\\'"));
  EXPECT_NE(std::string::npos, like.find("TABLE_NAME = 'EMP'"));
  // A backslash before the underscore escapes it, so "EMP\_DEPT" has no wildcard left: it becomes
  // an equality, and the backslash is dropped from the literal.
  const std::string escaped =
      expand(kCatPrimaryKeysView, {kAbsent, kAbsent, "EMP\\_DEPT", kAbsent});
  EXPECT_NE(std::string::npos, escaped.find("TABLE_NAME = 'EMP_DEPT'"));
  EXPECT_EQ(std::string::npos, escaped.find("TABLE_SCHEM"));  // "%" and absent: no condition
  // A single quote in an argument is doubled in the literal, so O'BRIEN is written as 'O''BRIEN'.
  const std::string quoted = expand(kCatPrimaryKeysView, {kAbsent, kAbsent, "O'BRIEN", kAbsent});
  EXPECT_NE(std::string::npos, quoted.find("TABLE_NAME = 'O''BRIEN'"));
  // The last argument switches synonyms: "" leaves ALL_SYNONYMS out of the columns query, and "Y"
  // brings it in.
  EXPECT_EQ(std::string::npos,
            expand(kCatColumns, {kAbsent, "SCOTT", "EMP", "%", "1", "", ""}).find("ALL_SYNONYMS"));
  EXPECT_NE(std::string::npos,
            expand(kCatColumns, {kAbsent, "SCOTT", "EMP", "%", "1", "", "Y"}).find("ALL_SYNONYMS"));
}

// Logs on as SCOTT and as HR on the fixture database, so a case can run with either user's
// privileges.
class CatalogQueryTest : public fixture::FixtureDbTest {
 protected:
  void SetUp() override {
    FixtureDbTest::SetUp();
    // If the base fixture failed fatally there is no database to log on to, so setup stops here.
    if (HasFatalFailure()) return;
    // The session's error text goes into the failure message, which shows why a logon was refused.
    ASSERT_EQ(OCI_SUCCESS, scott_.logon(DbPath(), "SCOTT", "TIGER")) << scott_.error();
    ASSERT_EQ(OCI_SUCCESS, hr_.logon(DbPath(), "HR", "HR")) << hr_.error();
  }

  ocitest::Session scott_;
  ocitest::Session hr_;
};

// One run of a template: the arguments to expand it with, the result columns to keep, and the
// exact rows expected, in order.
struct QueryCase {
  const char* name;
  const char* tmpl;
  std::vector<const char*> args;
  std::vector<std::size_t> columns;  // 1-based result columns compared
  Rows expected;
  bool as_hr = false;  // run in HR's session instead of SCOTT's
};

// Result columns `columns` of every row.
Rows project(const Rows& rows, const std::vector<std::size_t>& columns) {
  Rows out;
  for (const auto& row : rows) {
    std::vector<std::string> picked;
    // Columns are 1-based, so c selects row[c - 1]. A column past the end of the row gives
    // "(missing)" instead of reading out of range; for example, columns {2, 3} on a two-cell row
    // give {row[1], "(missing)"}, which fails the comparison with a readable value.
    for (std::size_t c : columns) picked.push_back(c <= row.size() ? row[c - 1] : "(missing)");
    out.push_back(picked);
  }
  return out;
}

// The expected rows are compared as a whole vector, so their order must be the order the query
// returns. Cases marked true at the end run in HR's session, where grants from SCOTT change what
// is visible.
const QueryCase kQueryCases[] = {
    {"column_privileges_received",
     kCatColumnPrivileges,
     {kAbsent, "SCOTT", "EMP", "%", ""},
     {2, 3, 4, 5, 6, 7, 8},
     {{"SCOTT", "EMP", "COMM", "SCOTT", "HR", "UPDATE", "NO"},
      {"SCOTT", "EMP", "SAL", "SCOTT", "HR", "UPDATE", "NO"}},
     true},
    {"column_privileges_none_for_scott",
     kCatColumnPrivileges,
     {kAbsent, "SCOTT", "EMP", "%", "Y"},
     {3},
     {}},
    {"column_privileges_through_synonym",
     kCatColumnPrivileges,
     {kAbsent, "SCOTT", "EMPLOYEES", "S%", "Y"},
     {2, 3, 4},
     {{"SCOTT", "EMPLOYEES", "SAL"}},
     true},
    {"columns",
     kCatColumns,
     {kAbsent, "SCOTT", "DEPT", "%", "1", "", ""},
     {3, 4, 6, 7, 8, 9, 10, 11, 17, 18},
     {{"DEPT", "DEPTNO", "NUMBER", "2", "22", "0", "10", "0", "1", "NO"},
      {"DEPT", "DNAME", "VARCHAR2", "0", "14", "NULL", "NULL", "0", "2", "NO"},
      {"DEPT", "LOC", "VARCHAR2", "0", "13", "NULL", "NULL", "1", "3", "YES"}}},
    {"columns_wildcards_and_remarks",
     kCatColumns,
     {kAbsent, "SC_TT", "E%", "SA_", "1", "Y", ""},
     {3, 4, 12},
     {{"EMP", "SAL", "Monthly salary"}}},
    {"columns_escaped_wildcard",
     kCatColumns,
     {kAbsent, "%", "EMP\\_DEPT", kAbsent, "1", "", ""},
     {3, 4, 17},
     {{"EMP_DEPT", "EMPNO", "1"}, {"EMP_DEPT", "ENAME", "2"}, {"EMP_DEPT", "DNAME", "3"}}},
    {"columns_lob_and_default",
     kCatColumns,
     {kAbsent, "SCOTT", "DOCS", "%", "1", "", ""},
     {4, 6, 7, 8},
     {{"DOCID", "NUMBER", "38", "22"},
      {"TITLE", "VARCHAR2", "0", "100"},
      {"BODY", "CLOB", "2147483647", "2147483647"},
      {"NOTES", "LONG", "0", "0"}}},
    {"columns_through_synonym",
     kCatColumns,
     {kAbsent, "PUBLIC", "DEPARTMENTS", "DNAME", "1", "Y", "Y"},
     {2, 3, 4, 12},
     {{"PUBLIC", "DEPARTMENTS", "DNAME", "NULL"}}},
    {"foreign_keys_of_a_primary_key",
     kCatForeignKeys,
     {kAbsent, "SCOTT", "DEPT", kAbsent, kAbsent, kAbsent, ""},
     {3, 4, 7, 8, 9, 11, 12, 13},
     {{"DEPT", "DEPTNO", "EMP", "DEPTNO", "1", "2", "FK_EMP_DEPT", "PK_DEPT"},
      {"DEPT", "DEPTNO", "PROJECT", "DEPTNO", "1", "1", "FK_PROJECT_DEPT", "PK_DEPT"}}},
    {"foreign_keys_composite",
     kCatForeignKeys,
     {kAbsent, kAbsent, kAbsent, kAbsent, "SCOTT", "ASSIGNMENT", ""},
     {3, 4, 8, 9, 11},
     {{"EMP", "EMPNO", "EMPNO", "1", "0"},
      {"PROJECT", "PROJNO", "PROJNO", "1", "1"},
      {"PROJECT", "DEPTNO", "DEPTNO", "2", "1"}}},
    {"foreign_keys_through_synonyms",
     kCatForeignKeys,
     {kAbsent, "PUBLIC", "DEPARTMENTS", kAbsent, kAbsent, kAbsent, "Y"},
     {2, 3, 7},
     {{"PUBLIC", "DEPARTMENTS", "EMP"},
      {"PUBLIC", "DEPARTMENTS", "EMPLOYEES"},
      {"PUBLIC", "DEPARTMENTS", "PROJECT"}}},
    {"foreign_keys_view",
     kCatForeignKeysView,
     {kAbsent, "SCOTT", "DEPT", kAbsent, kAbsent, kAbsent, ""},
     {3, 7, 11, 12},
     {{"DEPT", "EMP", "2", "FK_EMP_DEPT"}, {"DEPT", "PROJECT", "1", "FK_PROJECT_DEPT"}}},
    {"primary_keys",
     kCatPrimaryKeys,
     {kAbsent, "SCOTT", "PROJECT", ""},
     {2, 3, 4, 5, 6},
     {{"SCOTT", "PROJECT", "PROJNO", "1", "PK_PROJECT"},
      {"SCOTT", "PROJECT", "DEPTNO", "2", "PK_PROJECT"}}},
    {"primary_keys_through_synonym",
     kCatPrimaryKeys,
     {kAbsent, "SCOTT", "EMPLOYEES", "Y"},
     {3, 4, 6},
     {{"EMPLOYEES", "EMPNO", "PK_EMP"}}},
    {"primary_keys_view_any_schema",
     kCatPrimaryKeysView,
     {kAbsent, "%", "REGIONS", kAbsent},
     {2, 3, 4, 6},
     {{"HR", "REGIONS", "REGION_ID", "PK_REGIONS"}},
     true},
    {"procedure_columns",
     kCatProcedureColumns,
     {kAbsent, kAbsent, "LEFT", "%", "VNHORA7", ""},
     {3, 4, 5, 6, 7, 18},
     {{"VNHORA7.LEFT", "S", "1", "1", "VARCHAR2", "1"},
      {"VNHORA7.LEFT", "N", "1", "2", "NUMBER", "2"},
      {"VNHORA7.LEFT", "RETURN_VALUE", "5", "1", "VARCHAR2", "0"}}},
    {"procedure_columns_view",
     kCatProcedureColumnsView,
     {kAbsent, "SYS", "VNHORA7.TIMESTAMPDIFF", "TS_", kAbsent, ""},
     {3, 4, 18},
     {{"VNHORA7.TIMESTAMPDIFF", "TS1", "2"}, {"VNHORA7.TIMESTAMPDIFF", "TS2", "3"}}},
    {"procedures",
     kCatProcedures,
     {kAbsent, "SYS", "%", "VNHORA7", "Y"},
     {2, 3, 8},
     {{"SYS", "VNHORA7.COT", "0"},
      {"SYS", "VNHORA7.DEGREES", "0"},
      {"SYS", "VNHORA7.INSERT_STRING", "0"},
      {"SYS", "VNHORA7.LEFT", "0"},
      {"SYS", "VNHORA7.LOCATE", "0"},
      {"SYS", "VNHORA7.RADIANS", "0"},
      {"SYS", "VNHORA7.REPEAT", "0"},
      {"SYS", "VNHORA7.RIGHT", "0"},
      {"SYS", "VNHORA7.TIMESTAMPADD", "0"},
      {"SYS", "VNHORA7.TIMESTAMPDIFF", "0"}}},
    {"procedures_view_with_counts",
     kCatProceduresView,
     {kAbsent, kAbsent, "VNHORA7.L%", kAbsent, ""},
     {3, 4, 5, 8},
     {{"VNHORA7.LEFT", "2", "0", "2"}, {"VNHORA7.LOCATE", "3", "0", "2"}}},
    {"procedures_view_without_counts",
     kCatProcsNoCountView,
     {kAbsent, kAbsent, "VNHORA7.RIGHT", kAbsent, ""},
     {3, 4},
     {{"VNHORA7.RIGHT", "-1"}}},
    {"special_columns",
     kCatSpecialColumns,
     {kAbsent, "SCOTT", "PROJECT", "ROWID", ""},
     {1, 2, 3, 4, 5, 8, 11, 14},
     {{"2", "PROJNO", "2", "NUMBER", "6", "1", "1", "PK_PROJECT"},
      {"2", "DEPTNO", "2", "NUMBER", "2", "1", "2", "PK_PROJECT"},
      {"1", "ROWID", "1", "CHAR", "18", "2", "1", " "}}},
    {"special_columns_need_rowid",
     kCatSpecialColumns,
     {kAbsent, "SCOTT", "PROJECT", "", "Y"},
     {2},
     {}},
    {"special_columns_through_synonym",
     kCatSpecialColumns,
     {kAbsent, "SCOTT", "EMPLOYEES", "ROWID", "Y"},
     {2, 14},
     {{"EMPNO", "PK_EMP"}, {"ROWID", " "}}},
    {"special_columns_view",
     kCatSpecialColumnsView,
     {kAbsent, "SCOTT", "DEPT", "ROWID", ""},
     {2, 11, 14},
     {{"DEPTNO", "1", "PK_DEPT"}, {"DNAME", "1", "UK_DEPT_DNAME"}}},
    {"special_columns_view_need_rowid",
     kCatSpecialColumnsView,
     {kAbsent, "SCOTT", "DEPT", "", ""},
     {2},
     {}},
    {"statistics",
     kCatStatistics,
     {kAbsent, "SCOTT", "EMP", kAbsent, ""},
     {3, 4, 6, 7, 8, 9},
     {{"EMP", "0", "PK_EMP", "3", "1", "EMPNO"}, {"EMP", "1", "EMP_ENAME", "3", "1", "ENAME"}}},
    {"statistics_unique_through_synonym",
     kCatStatistics,
     {kAbsent, "SCOTT", "EMPLOYEES", "UNIQUE", "Y"},
     {3, 4, 6, 9},
     {{"EMPLOYEES", "0", "PK_EMP", "EMPNO"}}},
    {"table_privileges",
     kCatTablePrivileges,
     {kAbsent, "SCOTT", "%", ""},
     {3, 4, 5, 6, 7},
     {{"DEPT", "SCOTT", "PUBLIC", "INSERT", "NO"},
      {"DEPT", "SCOTT", "PUBLIC", "SELECT", "NO"},
      {"EMP", "SCOTT", "HR", "SELECT", "NO"}}},
    {"table_privileges_through_synonym",
     kCatTablePrivileges,
     {kAbsent, "PUBLIC", "DEP%", "Y"},
     {2, 3, 6},
     {{"PUBLIC", "DEPARTMENTS", "INSERT"}, {"PUBLIC", "DEPARTMENTS", "SELECT"}}},
    {"tables",
     kCatTables,
     {kAbsent, "SCOTT", "%", kAbsent, "", ""},
     {2, 3, 4},
     {{"SCOTT", "ASSIGNMENT", "TABLE"},
      {"SCOTT", "DEPT", "TABLE"},
      {"SCOTT", "DOCS", "TABLE"},
      {"SCOTT", "EMP", "TABLE"},
      {"SCOTT", "EMP_DEPT", "VIEW"},
      {"SCOTT", "MEASURES", "TABLE"},
      {"SCOTT", "PROJECT", "TABLE"}}},
    {"tables_of_types_user_first_with_synonyms",
     kCatTables,
     {kAbsent, "%", "E%", "'TABLE','VIEW','SYNONYM'", "R", "Y"},
     {2, 3, 4, 6},
     {{"SCOTT", "EMP", "TABLE", "0"},
      {"SCOTT", "EMP_DEPT", "VIEW", "0"},
      {"SCOTT", "EMPLOYEES", "SYNONYM", "1"}}},
    {"tables_own_first",
     kCatTables,
     {kAbsent, "%", "%R%", "'TABLE'", "R", ""},
     {2, 3, 6},
     // HR holds no grant on SCOTT's MEASURES and PROJECT.
     {{"HR", "COUNTRIES", "0"}, {"HR", "REGIONS", "0"}, {"SYSTEM", "VNHRVC", "1"}},
     true},
    // SCOTT holds no grant on an object of HR.
    {"schema_list", kCatSchemaList, {""}, {2}, {{"SCOTT"}, {"SYSTEM"}}},
    {"schema_list_with_synonyms", kCatSchemaList, {"Y"}, {2}, {{"PUBLIC"}, {"SCOTT"}, {"SYSTEM"}}},
    {"table_type_list", kCatTableTypeList, {""}, {4}, {{"TABLE"}, {"VIEW"}}},
    {"table_type_list_with_synonyms",
     kCatTableTypeList,
     {"Y"},
     {4},
     {{"SYNONYM"}, {"TABLE"}, {"VIEW"}}},
};

// Every case runs in one test. SCOPED_TRACE labels a failure with the case name, and the expanded
// SQL is printed with it.
TEST_F(CatalogQueryTest, EveryTemplateRunsOnTheDictionary) {
  for (const QueryCase& c : kQueryCases) {
    SCOPED_TRACE(c.name);
    // A reference is taken so that the query runs on the fixture's own logged-on session.
    ocitest::Session& session = c.as_hr ? hr_ : scott_;
    std::string sql = expand(c.tmpl, c.args);
    // Only the chosen columns of each fetched row are compared, so columns whose values vary, or
    // that a case does not concern, do not affect the result.
    EXPECT_EQ(c.expected, project(session.query(sql), c.columns)) << sql;
  }
}

}  // namespace
}  // namespace vnh
