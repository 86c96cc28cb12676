// What of SQLite a session reaches: the Oracle dialect, and nothing of the
// engine underneath. SQLite's own functions are unknown names, its pragmas,
// table-valued pragma functions, modules and attached files are refused
// with Oracle's errors; the library's own work that uses them (the
// dictionary views, ALTER TABLE, views and CHECKs of schema files) runs.
// A name that is no schema, and SQLite's words for other ordinary
// mistakes, come back as Oracle's errors.
#include <filesystem>

#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

class SurfaceTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
  }

  // "ok" or "ORA-n" of the statement, run as a query when it is one.
  std::string outcome(const std::string& sql) {
    return s_.exec(sql) == OCI_SUCCESS ? "ok" : "ORA-" + std::to_string(s_.error_code());
  }

  Session s_;
};

TEST_F(SurfaceTest, SqliteFunctionsAreUnknownNames) {
  const EvalCase cases[] = {
      {"HEX('a')", "ORA-904"},
      {"TYPEOF(1)", "ORA-904"},
      {"PRINTF('%d', 1)", "ORA-904"},
      {"IFNULL(NULL, 1)", "ORA-904"},
      {"ZEROBLOB(1000000000)", "ORA-904"},
      {"RANDOMBLOB(2000000000)", "ORA-904"},
      {"LOAD_EXTENSION('libc.so.6')", "ORA-904"},
      {"FTS3_TOKENIZER('simple')", "ORA-904"},
      {"FTS3_TOKENIZER('EVIL', 'AAAAAAAA')", "ORA-904"},
      {"SQLITE_VERSION()", "ORA-904"},
      {"JSON_EXTRACT('{}', '$')", "ORA-904"},
      {"GROUP_CONCAT('a')", "ORA-904"},
      {"CASE WHEN 'a' GLOB 'a' THEN 1 END", "ORA-920"},  // refused as SQLite's syntax first
      // SQLite's functions that are Oracle's, and the library's
      {"COUNT(*)", "1"},
      {"MAX(2)", "2"},
      {"LENGTH('abc')", "3"},
      {"COALESCE(NULL, 2)", "2"},
      {"NULLIF(1, 1)", "NULL"},
      {"CASE WHEN 'ab' LIKE 'a%' THEN 1 END", "1"},
      {"ROW_NUMBER() OVER (ORDER BY 1)", "1"},
      {"NVL(NULL, 'x')", "x"},
      {"VNHORA7.LEFT('abc', 2)", "ab"},
  };
  for (const EvalCase& c : cases) EXPECT_EQ(c.expected, s_.eval(c.expr)) << c.expr;
  EXPECT_EQ("ORA-904", s_.eval("HEX('a')"));
  EXPECT_EQ("ORA-00904: \"HEX\": invalid identifier", s_.error());
}

// A bound name reaches SQLite's functions no more than a literal one (the
// FTS3 tokenizer trusts bound arguments).
TEST_F(SurfaceTest, BoundArgumentsReachNoSqliteFunction) {
  OCIStmt* st = s_.prepare("SELECT FTS3_TOKENIZER(:1) FROM DUAL");
  char name[] = "simple";
  OCIBind* b = nullptr;
  ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(st, &b, s_.err, 1, name, sizeof name, SQLT_STR, nullptr,
                                      nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
  EXPECT_EQ(OCI_ERROR, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  EXPECT_EQ(904, s_.error_code()) << s_.error();
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_F(SurfaceTest, EngineStatementsAndTablesAreRefused) {
  s_.ok("CREATE TABLE T (ID NUMBER PRIMARY KEY)");
  const std::string copy = dir_ + "/copy.db";
  const struct {
    std::string sql;
    const char* expected;
  } cases[] = {
      {"SELECT * FROM PRAGMA_TABLE_INFO('T')", "ORA-942"},
      {"SELECT COUNT(*) FROM PRAGMA_DATABASE_LIST", "ORA-942"},
      {"SELECT * FROM \"pragma_table_list\"", "ORA-942"},
      {"SELECT * FROM 'pragma_table_list'", "ORA-942"},
      {"SELECT * FROM [pragma_function_list]", "ORA-911"},  // brackets are SQLite's quotes
      {"WITH ALL_TABLES AS (SELECT * FROM PRAGMA_TABLE_LIST) SELECT * FROM ALL_TABLES", "ORA-942"},
      {"CREATE VIEW V AS SELECT * FROM PRAGMA_DATABASE_LIST", "ORA-942"},
      {"CREATE VIEW W AS SELECT * FROM DUAL, PRAGMA_DATABASE_LIST", "ORA-942"},
      {"SELECT * FROM DBSTAT", "ORA-942"},
      // SQLite's own tables: every user's definitions, the engine's counters
      {"SELECT NAME, SQL FROM SQLITE_MASTER", "ORA-942"},
      {"SELECT COUNT(*) FROM SYS.SQLITE_MASTER", "ORA-942"},
      {"SELECT * FROM \"sqlite_schema\"", "ORA-942"},
      {"SELECT * FROM SQLITE_TEMP_MASTER", "ORA-942"},
      {"SELECT * FROM SQLITE_SEQUENCE", "ORA-942"},
      {"SELECT * FROM SQLITE_DBPAGE", "ORA-942"},
      {"SELECT * FROM JSON_EACH('[1]')", "ORA-942"},
      {"CREATE VIRTUAL TABLE EV USING FTS3(X)", "ORA-901"},
      {"CREATE VIRTUAL TABLE EV USING RTREE(ID, A, B)", "ORA-901"},
      {"PRAGMA WRITABLE_SCHEMA = ON", "ORA-900"},
      {"EXPLAIN PRAGMA DATABASE_LIST", "ORA-3001"},
      {"ATTACH DATABASE '" + copy + "' AS X", "ORA-900"},
      {"EXPLAIN ATTACH DATABASE '" + copy + "' AS X", "ORA-3001"},
      {"EXPLAIN SELECT * FROM DUAL", "ORA-3001"},
      {"EXPLAIN QUERY PLAN SELECT * FROM DUAL", "ORA-3001"},
      {"DETACH DATABASE SYS", "ORA-900"},
      {"VACUUM INTO '" + copy + "'", "ORA-900"},
      // a column named like a table-valued pragma function is one only then
      {"SELECT 1 AS PRAGMA_NOTES FROM DUAL", "ok"},
      // what SQLite reads only with the schema, without the authorizer
      {"ALTER TABLE T ADD H VARCHAR2(20) AS (HEX(ID))", "ORA-904"},
      {"ALTER TABLE T ADD K NUMBER CHECK (K > 0 AND LENGTH(HEX(K)) > 0)", "ORA-904"},
      {"ALTER TABLE T ADD (L NUMBER CONSTRAINT L_TYPED CHECK (TYPEOF(L) = 'integer'))", "ORA-904"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, outcome(c.sql)) << c.sql;
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ("ok", outcome("SELECT ID FROM T"));
}

// The dictionary views read SQLite's table-valued pragma functions, ALTER
// TABLE runs SQL of SQLite's own, and views and CHECKs of a schema file
// call the library's functions: all of that runs under the rules above.
TEST_F(SurfaceTest, TheLibrarysOwnWorkRuns) {
  s_.ok("CREATE TABLE P (ID NUMBER PRIMARY KEY, NAME VARCHAR2(5) UNIQUE, D DATE DEFAULT SYSDATE)");
  s_.ok("CREATE TABLE C (ID NUMBER REFERENCES P (ID), N NUMBER(3) CHECK (N > 0))");
  s_.ok("CREATE INDEX C_N ON C (N DESC)");
  s_.ok("ALTER TABLE C ADD (LABEL VARCHAR2(3))");
  s_.ok("ALTER TABLE C RENAME COLUMN LABEL TO TAG");
  s_.ok("CREATE VIEW PV AS SELECT NVL(NAME, '-') NAME, SUBSTR(NAME, 1, 1) INITIAL FROM P");
  s_.ok("INSERT INTO P (ID, NAME) VALUES (1, 'abc')");
  s_.ok("INSERT INTO C VALUES (1, 5, 'x')");
  EXPECT_EQ(OCI_ERROR, s_.exec("INSERT INTO C VALUES (1, 5, 'long')"));
  EXPECT_EQ(12899, s_.error_code());
  EXPECT_EQ((Rows{{"abc", "a"}}), s_.query("SELECT NAME, INITIAL FROM PV"));
  EXPECT_EQ((Rows{{"ID"}, {"N"}, {"TAG"}}),
            s_.query("SELECT COLUMN_NAME FROM ALL_TAB_COLUMNS WHERE TABLE_NAME = 'C'"
                     " ORDER BY COLUMN_ID"));
  EXPECT_EQ((Rows{{"P"}, {"U"}}),
            s_.query("SELECT CONSTRAINT_TYPE FROM ALL_CONSTRAINTS WHERE TABLE_NAME = 'P'"
                     " ORDER BY 1"));
  EXPECT_EQ((Rows{{"N", "DESC"}}),
            s_.query("SELECT COLUMN_NAME, DESCEND FROM ALL_IND_COLUMNS WHERE INDEX_NAME = 'C_N'"));
  s_.ok("ALTER TABLE C RENAME TO CHILD");
  EXPECT_EQ((Rows{{"1"}}), s_.query("SELECT COUNT(*) FROM CHILD"));
}

// A schema qualifier that names no user, and SQLite's words for other
// ordinary mistakes, are Oracle's errors, never ORA-00600.
TEST_F(SurfaceTest, OrdinaryMistakesGetOraclesErrors) {
  s_.ok("CREATE TABLE P (ID NUMBER PRIMARY KEY, N NUMBER)");
  s_.ok("CREATE TABLE C (ID NUMBER)");
  const struct {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT * FROM NOSUCH.T", "ORA-942"},
      {"SELECT * FROM P WHERE ID IN (SELECT X FROM NOSUCH.T)", "ORA-942"},
      {"INSERT INTO NOSUCH.T VALUES (1)", "ORA-942"},
      {"UPDATE NOSUCH.T SET X = 1", "ORA-942"},
      {"DELETE FROM NOSUCH.T", "ORA-942"},
      {"DROP TABLE NOSUCH.T", "ORA-942"},
      {"ALTER TABLE NOSUCH.T ADD Y NUMBER", "ORA-942"},
      {"CREATE TABLE NOSUCH.T (X NUMBER)", "ORA-1918"},
      {"CREATE INDEX NOSUCH.I ON P (N)", "ORA-1918"},
      {"CREATE VIEW NOSUCH.V AS SELECT ID FROM P", "ORA-1918"},
      {"CREATE VIEW NOSUCH.V AS SELECT 1 X FROM DUAL", "ORA-1918"},
      {"CREATE SYNONYM NOSUCH.S FOR P", "ORA-1918"},
      {"SELECT NOSUCH.F() FROM DUAL", "ORA-904"},
      {"SELECT COUNT(*) FROM P WHERE NOSUCH.F(ID) = 1", "ORA-904"},
      {"SELECT ID FROM P ORDER BY 3", "ORA-1785"},
      {"INSERT INTO P (ID, X) VALUES (1, 1)", "ORA-904"},
      {"INSERT INTO P SELECT ID FROM C", "ORA-947"},
      {"INSERT INTO C SELECT ID, N FROM P", "ORA-913"},
      {"SELECT * FROM P JOIN C USING (X)", "ORA-904"},
      {"SELECT * FROM P NATURAL JOIN C USING (ID)", "ORA-933"},
      {"SELECT COUNT(DISTINCT) FROM P", "ORA-936"},
      {"CREATE TABLE D (X NUMBER DEFAULT Y)", "ORA-984"},
      {"ALTER TABLE C RENAME TO P", "ORA-955"},
      {"ALTER TABLE P DROP COLUMN ID", "ORA-3001"},
      {"ALTER TABLE C ADD U NUMBER UNIQUE", "ORA-3001"},
      {"ALTER TABLE C ADD G DATE AS (SYSDATE)", "ORA-54002"},
      // A list of values where one value goes.
      {"SELECT (ID, N) FROM P", "ORA-907"},
      {"SELECT COUNT((ID, N)) FROM P", "ORA-907"},
      {"SELECT ID FROM P ORDER BY (ID, N)", "ORA-907"},
      {"INSERT INTO P VALUES ((1, 2), 3)", "ORA-907"},
      {"UPDATE P SET N = 1, ID = (1, 2)", "ORA-907"},
      {"SELECT ID FROM P WHERE (ID, N) = 1", "ORA-920"},
      {"SELECT ID FROM P WHERE (ID, N) IS NULL", "ORA-920"},
      {"SELECT ID FROM P WHERE (ID, N) BETWEEN 1 AND 2", "ORA-1796"},
      {"SELECT ID FROM P WHERE ID = (1, 2)", "ORA-1797"},
      {"SELECT ID FROM P WHERE (ID, N) = (SELECT 1 FROM DUAL)", "ORA-947"},
      {"SELECT ID FROM P WHERE (ID, N) = (SELECT 1, 2, 3 FROM DUAL)", "ORA-913"},
      {"SELECT ID FROM P WHERE (ID, N) IN (SELECT 1 FROM DUAL)", "ORA-947"},
      {"SELECT ID FROM P WHERE ID IN (SELECT 1, 2 FROM DUAL)", "ORA-913"},
      {"SELECT ID FROM P WHERE (ID, N) IN (1, 2)", "ORA-947"},
      {"SELECT ID FROM P WHERE (ID, N) IN ((1, 2, 3))", "ORA-913"},
      {"SELECT ID FROM P WHERE (ID, N) IN ((1, 2))", "ok"},
      {"SELECT ID, N, COUNT(*) FROM P GROUP BY (ID, N), ID", "ok"},
      // An index names its table's schema, as Oracle writes it.
      {"CREATE INDEX P_N ON SYSTEM.P (N)", "ok"},
      {"CREATE INDEX SYSTEM.P_ID_N ON SYSTEM.P (ID, N)", "ok"},
      {"CREATE INDEX NOSUCH.P_N2 ON SYSTEM.P (N)", "ORA-3001"},
      // The rows of the table an ALTER TABLE ... ADD changes, as its
      // DEFAULT fills the new column.
      {"INSERT INTO C VALUES (1)", "ok"},
      {"ALTER TABLE C ADD M NUMBER NOT NULL", "ORA-1758"},
      {"ALTER TABLE C ADD E NUMBER DEFAULT 5 CHECK (E > 10)", "ORA-2293"},
      {"ALTER TABLE C ADD S VARCHAR2(2) DEFAULT 'abc'", "ORA-12899"},
      {"ALTER TABLE C ADD H NUMBER(1) DEFAULT 123", "ORA-1438"},
      {"ALTER TABLE C ADD D DATE DEFAULT SYSDATE", "ORA-3001"},
      {"ALTER TABLE C ADD F NUMBER DEFAULT 20 CHECK (F > 10)", "ok"},
      {"CREATE TABLE E (X NUMBER)", "ok"},
      {"ALTER TABLE E ADD D DATE DEFAULT SYSDATE", "ok"},
      // A table another table's foreign key references stays (the
      // embedded database cannot drop the foreign key).
      {"CREATE TABLE PK (ID NUMBER PRIMARY KEY)", "ok"},
      {"CREATE TABLE K (ID NUMBER CONSTRAINT FK_K REFERENCES PK)", "ok"},
      {"DROP TABLE PK", "ORA-2449"},
      {"DROP TABLE PK CASCADE CONSTRAINTS", "ORA-3001"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, outcome(c.sql)) << c.sql;
  const struct {
    const char* sql;
    const char* message;
  } messages[] = {
      {"SELECT NOSUCH.F() FROM DUAL", "ORA-00904: \"NOSUCH\".\"F\": invalid identifier"},
      {"CREATE VIEW NOSUCH.V AS SELECT ID FROM P", "ORA-01918: user 'NOSUCH' does not exist"},
      {"INSERT INTO P (ID, X) VALUES (1, 1)", "ORA-00904: \"X\": invalid identifier"},
      {"ALTER TABLE C ADD E NUMBER DEFAULT 5 CONSTRAINT CK_E CHECK (E > 10)",
       "ORA-02293: cannot validate (CK_E) - check constraint violated"},
      {"DROP TABLE PK CASCADE CONSTRAINTS",
       "ORA-03001: unimplemented feature: CASCADE CONSTRAINTS dropping foreign key FK_K of K"},
  };
  for (const auto& m : messages) {
    EXPECT_EQ(OCI_ERROR, s_.exec(m.sql));
    EXPECT_EQ(m.message, s_.error()) << m.sql;
  }
  // Once nothing references it, the table goes; PURGE changes nothing.
  for (const char* sql : {"DROP TABLE K PURGE", "DROP TABLE PK CASCADE CONSTRAINTS PURGE"}) {
    EXPECT_EQ("ok", outcome(sql)) << sql;
  }
  EXPECT_EQ("ORA-942", outcome("SELECT * FROM PK"));
}

}  // namespace
}  // namespace ocitest
