// The data dictionary: what the ALL_* views report for tables, columns,
// keys and indexes; comments, synonyms, grants and views over the
// dictionary made with SQL; and the errors of those statements.
#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

class DictionaryTest : public OciTest {
 protected:
  // Order matters: the user must exist before scott_ logs on, DEPT before EMP because EMP
  // references it, and EMP before TASK because FK_TASK_EMP references EMP. EMP's primary key and
  // DEPT's UNIQUE are left unnamed so the dictionary has to generate SYS_C names for them.
  void SetUp() override {
    OciTest::SetUp();
    logon(sys_);
    sys_.ok("CREATE USER SCOTT IDENTIFIED BY TIGER");
    logon(scott_, "SCOTT", "TIGER");
    scott_.ok(
        "CREATE TABLE DEPT (DEPTNO NUMBER(2) CONSTRAINT PK_DEPT PRIMARY KEY,"
        " DNAME VARCHAR2(14) NOT NULL UNIQUE)");
    scott_.ok(
        "CREATE TABLE EMP (EMPNO NUMBER(4) PRIMARY KEY, ENAME VARCHAR2(10 CHAR), HIRED DATE,"
        " SAL NUMBER(7,2), RATIO FLOAT, NOTES LONG, DOC CLOB, PIC BLOB, BYTES RAW(8),"
        " CODE CHAR(3), WIDE NVARCHAR2(5), STAMP TIMESTAMP(3), COUNTER INTEGER,"
        " DEPTNO NUMBER(2) REFERENCES DEPT ON DELETE SET NULL)");
    scott_.ok(
        "CREATE TABLE TASK (EMPNO NUMBER(4), SEQ NUMBER(3), CONSTRAINT PK_TASK PRIMARY KEY"
        " (EMPNO, SEQ), CONSTRAINT FK_TASK_EMP FOREIGN KEY (EMPNO) REFERENCES EMP ON DELETE"
        " CASCADE)");
    // The DESC column order is what ALL_IND_COLUMNS must report as DESCEND.
    scott_.ok("CREATE INDEX EMP_NAME ON EMP (ENAME DESC)");
  }

  Session sys_;
  Session scott_;
};

TEST_F(DictionaryTest, ColumnsAsOracleDescribesThem) {
  // Every value comes back as a string, and SQL NULL is the text "NULL". Worked cases:
  // NVARCHAR2(5) reports length 10 (two bytes per character), VARCHAR2(10 CHAR) reports 10,
  // INTEGER becomes NUMBER 38,0, FLOAT has precision 126. Only EMPNO is NOT NULL, because of its
  // primary key.
  Rows want = {
      // COLUMN_NAME, DATA_TYPE, DATA_LENGTH, DATA_PRECISION, DATA_SCALE, NULLABLE, COLUMN_ID
      {"EMPNO", "NUMBER", "22", "4", "0", "N", "1"},
      {"ENAME", "VARCHAR2", "10", "NULL", "NULL", "Y", "2"},
      {"HIRED", "DATE", "7", "NULL", "NULL", "Y", "3"},
      {"SAL", "NUMBER", "22", "7", "2", "Y", "4"},
      {"RATIO", "FLOAT", "22", "126", "NULL", "Y", "5"},
      {"NOTES", "LONG", "0", "NULL", "NULL", "Y", "6"},
      {"DOC", "CLOB", "4000", "NULL", "NULL", "Y", "7"},
      {"PIC", "BLOB", "4000", "NULL", "NULL", "Y", "8"},
      {"BYTES", "RAW", "8", "NULL", "NULL", "Y", "9"},
      {"CODE", "CHAR", "3", "NULL", "NULL", "Y", "10"},
      {"WIDE", "NVARCHAR2", "10", "NULL", "NULL", "Y", "11"},
      {"STAMP", "TIMESTAMP(3)", "11", "NULL", "3", "Y", "12"},
      {"COUNTER", "NUMBER", "22", "38", "0", "Y", "13"},
      {"DEPTNO", "NUMBER", "22", "2", "0", "Y", "14"},
  };
  EXPECT_EQ(want, scott_.query("SELECT COLUMN_NAME, DATA_TYPE, DATA_LENGTH, DATA_PRECISION,"
                               " DATA_SCALE, NULLABLE, COLUMN_ID FROM ALL_TAB_COLUMNS"
                               " WHERE OWNER = 'SCOTT' AND TABLE_NAME = 'EMP' ORDER BY COLUMN_ID"));
  // Only the three tables are expected, so indexes, including the key indexes, do not appear as
  // objects here.
  EXPECT_EQ((Rows{{"DEPT", "TABLE"}, {"EMP", "TABLE"}, {"TASK", "TABLE"}}),
            sys_.query("SELECT OBJECT_NAME, OBJECT_TYPE FROM ALL_OBJECTS WHERE OWNER = 'SCOTT'"
                       " ORDER BY 1"));
  EXPECT_EQ((Rows{{"X"}}), scott_.query("SELECT * FROM DUAL"));
}

TEST_F(DictionaryTest, KeysHaveStableNamesInEveryView) {
  const std::string constraints =
      "SELECT TABLE_NAME, CONSTRAINT_TYPE, CONSTRAINT_NAME, R_CONSTRAINT_NAME, DELETE_RULE"
      " FROM ALL_CONSTRAINTS WHERE OWNER = 'SCOTT' ORDER BY TABLE_NAME, CONSTRAINT_TYPE";
  // Sorted by table then type, the six rows are DEPT P,U; EMP P,R; TASK P,R. So rows[2] is EMP's
  // primary key, rows[3] EMP's foreign key and rows[5] TASK's foreign key.
  Rows rows = scott_.query(constraints);
  ASSERT_EQ(6u, rows.size());
  // DEPT: P PK_DEPT, U generated; EMP: P generated, R -> PK_DEPT; TASK: P, R -> EMP's key.
  EXPECT_EQ((std::vector<std::string>{"DEPT", "P", "PK_DEPT", "NULL", "NULL"}), rows[0]);
  EXPECT_EQ("U", rows[1][1]);
  // rfind with start position 0 returns 0 only when the name begins with SYS_C.
  EXPECT_EQ(0u, rows[1][2].rfind("SYS_C", 0));
  const std::string emp_key = rows[2][2];
  EXPECT_EQ(0u, emp_key.rfind("SYS_C", 0));
  // EMP's foreign key has a generated name, so its own value is reused and only the table, type,
  // referenced key and delete rule are really checked.
  EXPECT_EQ((std::vector<std::string>{"EMP", "R", rows[3][2], "PK_DEPT", "SET NULL"}), rows[3]);
  EXPECT_EQ((std::vector<std::string>{"TASK", "R", "FK_TASK_EMP", emp_key, "CASCADE"}), rows[5]);
  // The same names from another session, and for the key's index and columns.
  EXPECT_EQ(rows, sys_.query(constraints));
  // UNIQUENESS DESC puts UNIQUE first; the primary key's index carries the constraint's generated
  // name.
  EXPECT_EQ((Rows{{emp_key, "UNIQUE"}, {"EMP_NAME", "NONUNIQUE"}}),
            scott_.query("SELECT INDEX_NAME, UNIQUENESS FROM ALL_INDEXES WHERE TABLE_NAME = 'EMP'"
                         " ORDER BY UNIQUENESS DESC"));
  EXPECT_EQ((Rows{{"PK_TASK", "EMPNO", "1"}, {"PK_TASK", "SEQ", "2"}}),
            scott_.query("SELECT CONSTRAINT_NAME, COLUMN_NAME, POSITION FROM ALL_CONS_COLUMNS"
                         " WHERE TABLE_NAME = 'TASK' AND CONSTRAINT_NAME = 'PK_TASK' ORDER BY 3"));
  EXPECT_EQ((Rows{{"ENAME", "DESC"}}),
            scott_.query("SELECT COLUMN_NAME, DESCEND FROM ALL_IND_COLUMNS"
                         " WHERE INDEX_NAME = 'EMP_NAME'"));
}

TEST_F(DictionaryTest, CommentsSynonymsAndGrantsMadeWithSql) {
  scott_.ok("COMMENT ON TABLE EMP IS 'Employees'");
  // The doubled quotes inside the literal store single quotes, as the read-back expects.
  scott_.ok("COMMENT ON COLUMN SCOTT.EMP.SAL IS 'Monthly, in ''units'''");
  scott_.ok("CREATE SYNONYM STAFF FOR EMP");
  scott_.ok("CREATE PUBLIC SYNONYM DEPARTMENTS FOR SCOTT.DEPT");
  // This gives one table privilege and one column privilege: ALL_TAB_PRIVS must list only the
  // grantable SELECT, while UPDATE on SAL shows up only in ALL_COL_PRIVS_RECD.
  scott_.ok("GRANT SELECT, UPDATE (SAL) ON EMP TO SYSTEM WITH GRANT OPTION");
  sys_.ok("GRANT CREATE SESSION TO SCOTT");  // a privilege every user holds: nothing to record
  EXPECT_EQ((Rows{{"Employees"}}),
            sys_.query("SELECT COMMENTS FROM ALL_TAB_COMMENTS WHERE TABLE_NAME = 'EMP'"));
  EXPECT_EQ((Rows{{"Monthly, in 'units'"}}),
            sys_.query("SELECT COMMENTS FROM ALL_COL_COMMENTS WHERE TABLE_NAME = 'EMP'"
                       " AND COLUMN_NAME = 'SAL'"));
  EXPECT_EQ((Rows{{"PUBLIC", "DEPARTMENTS", "SCOTT", "DEPT"}, {"SCOTT", "STAFF", "SCOTT", "EMP"}}),
            sys_.query("SELECT OWNER, SYNONYM_NAME, TABLE_OWNER, TABLE_NAME FROM ALL_SYNONYMS"
                       " ORDER BY 1"));
  EXPECT_EQ((Rows{{"SCOTT", "SYSTEM", "SELECT", "YES"}}),
            sys_.query("SELECT GRANTOR, GRANTEE, PRIVILEGE, GRANTABLE FROM ALL_TAB_PRIVS"));
  EXPECT_EQ((Rows{{"EMP", "SAL", "UPDATE"}}),
            sys_.query("SELECT TABLE_NAME, COLUMN_NAME, PRIVILEGE FROM ALL_COL_PRIVS_RECD"));
  // An empty comment reads back as NULL, since '' is NULL in Oracle.
  scott_.ok("COMMENT ON TABLE EMP IS ''");
  EXPECT_EQ((Rows{{"NULL"}}),
            sys_.query("SELECT COMMENTS FROM ALL_TAB_COMMENTS WHERE TABLE_NAME = 'EMP'"));
  scott_.ok("DROP SYNONYM STAFF");
  // After the drop, only the public DEPARTMENTS synonym remains in the count.
  EXPECT_EQ((Rows{{"1"}}), sys_.query("SELECT COUNT(*) FROM ALL_SYNONYMS"));
}

TEST_F(DictionaryTest, DictionaryStatementErrors) {
  // STAFF must already exist so the duplicate-name case fails with 955.
  scott_.ok("CREATE SYNONYM STAFF FOR EMP");
  // Each case pairs a statement SCOTT runs with the Oracle error number it must raise.
  const struct {
    const char* sql;
    int code;
  } cases[] = {
      {"COMMENT ON TABLE NOPE IS 'x'", 942},
      {"COMMENT ON COLUMN EMP.NOPE IS 'x'", 904},
      {"COMMENT ON INDEX EMP_NAME IS 'x'", 922},
      {"GRANT SELECT ON NOPE TO SYSTEM", 942},
      {"GRANT SELECT ON EMP TO NOBODY", 1917},
      {"GRANT UPDATE (NOPE) ON EMP TO SYSTEM", 904},
      {"CREATE SYNONYM STAFF FOR DEPT", 955},
      {"CREATE SYNONYM EMP FOR DEPT", 955},
      {"DROP SYNONYM NOPE", 1434},
      {"DROP PUBLIC SYNONYM NOPE", 1432},
      {"DROP VIEW NOPE", 942},
      {"INSERT INTO SYS.OCISQLITE_COMMENTS VALUES ('SCOTT', 'EMP', '', 'forged')", 1031},
  };
  for (const auto& c : cases) {
    // Labels any failure with the statement that caused it.
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(OCI_ERROR, scott_.exec(c.sql));
    EXPECT_EQ(c.code, scott_.error_code()) << scott_.error();
  }
  // OR REPLACE succeeds where the plain CREATE of STAFF failed.
  scott_.ok("CREATE OR REPLACE SYNONYM STAFF FOR DEPT");
}

// A view over the dictionary is its owner's: another session names it with
// its owner and holds SELECT on it.
TEST_F(DictionaryTest, ViewsOverTheDictionaryServeTheirOwnersAndGrantees) {
  // Created by sys_, the view lands in SYSTEM's schema. It joins the two dictionary views, keeping
  // primary-key columns only.
  sys_.ok(
      "CREATE VIEW KEY_COLUMNS (TABLE_NAME, COLUMN_NAME) AS SELECT C.TABLE_NAME, K.COLUMN_NAME"
      " FROM ALL_CONSTRAINTS C, ALL_CONS_COLUMNS K WHERE C.CONSTRAINT_TYPE = 'P'"
      " AND K.CONSTRAINT_NAME = C.CONSTRAINT_NAME ORDER BY 1, 2 WITH READ ONLY");
  sys_.ok("CREATE VIEW KEY_TABLES AS SELECT DISTINCT TABLE_NAME FROM KEY_COLUMNS");
  // A fresh SCOTT session, logged on after both views exist.
  Session later;
  logon(later, "SCOTT", "TIGER");
  // The bare name looks only in SCOTT's schema. The qualified name needs a privilege SCOTT does
  // not yet hold, so both statements fail with 942.
  for (const char* sql : {"SELECT TABLE_NAME FROM KEY_TABLES", "SELECT * FROM SYSTEM.KEY_TABLES"}) {
    EXPECT_EQ(OCI_ERROR, later.exec(sql));
    EXPECT_EQ(942, later.error_code()) << sql;
  }
  // Without the grant, ALL_OBJECTS hides the view from SCOTT.
  EXPECT_EQ(Rows{}, later.query("SELECT OWNER FROM ALL_OBJECTS WHERE OBJECT_NAME = 'KEY_TABLES'"));
  // The unquoted lowercase grantee resolves to SCOTT.
  sys_.ok("GRANT SELECT ON KEY_TABLES TO scott");
  // Each table has a primary key; DISTINCT folds TASK's two key columns into one row.
  EXPECT_EQ((Rows{{"DEPT"}, {"EMP"}, {"TASK"}}),
            later.query("SELECT K.TABLE_NAME FROM SYSTEM.KEY_TABLES K ORDER BY 1"));
  // DUAL's single row joined to the view keeps only names starting with E.
  EXPECT_EQ((Rows{{"EMP"}}),
            later.query("SELECT KEY_TABLES.TABLE_NAME FROM DUAL JOIN SYSTEM.KEY_TABLES"
                        " ON KEY_TABLES.TABLE_NAME LIKE 'E%'"));
  // A public synonym finds it by its name where the name finds no table of
  // the reader's own.
  sys_.ok("CREATE PUBLIC SYNONYM KEY_TABLES FOR SYSTEM.KEY_TABLES");
  // SCOTT has no KEY_TABLES of his own, so the public synonym resolves to SYSTEM's view and finds
  // its three rows.
  EXPECT_EQ((Rows{{"3"}}), later.query("SELECT COUNT(*) FROM KEY_TABLES"));
  later.ok("CREATE TABLE KEY_TABLES (TABLE_NAME VARCHAR2(30))");
  // SCOTT's own empty table now takes precedence over the public synonym.
  EXPECT_EQ((Rows{{"0"}}), later.query("SELECT COUNT(*) FROM KEY_TABLES"));
  later.ok("DROP TABLE KEY_TABLES");
  // Thanks to the grant, both the synonym and the view are now visible to SCOTT.
  EXPECT_EQ(
      (Rows{{"PUBLIC", "SYNONYM"}, {"SYSTEM", "VIEW"}}),
      later.query("SELECT OWNER, OBJECT_TYPE FROM ALL_OBJECTS WHERE OBJECT_NAME = 'KEY_TABLES'"
                  " ORDER BY 1"));
  // Unlike the table above, a view named KEY_TABLES in SCOTT's schema is refused with 955.
  EXPECT_EQ(OCI_ERROR, later.exec("CREATE VIEW KEY_TABLES AS SELECT 1 X FROM DUAL"));
  EXPECT_EQ(955, later.error_code());
  // KEY_COLUMNS has four rows: DEPTNO for DEPT, EMPNO for EMP, and EMPNO and SEQ for TASK.
  sys_.ok("CREATE OR REPLACE VIEW KEY_TABLES AS SELECT COUNT(*) N FROM KEY_COLUMNS");
  EXPECT_EQ((Rows{{"4"}}), sys_.query("SELECT N FROM KEY_TABLES"));
  sys_.ok("DROP VIEW KEY_TABLES");
  // Once the view is dropped, its name no longer resolves for sys_.
  EXPECT_EQ(OCI_ERROR, sys_.exec("SELECT * FROM KEY_TABLES"));
  EXPECT_EQ(942, sys_.error_code());
  // An ordinary view stays in its schema; OR REPLACE replaces it.
  scott_.ok("CREATE OR REPLACE VIEW RICH AS SELECT EMPNO FROM EMP WHERE SAL > 1000");
  scott_.ok("CREATE OR REPLACE VIEW RICH AS SELECT ENAME FROM EMP");
  EXPECT_EQ((Rows{{"RICH", "VIEW"}}),
            sys_.query("SELECT OBJECT_NAME, OBJECT_TYPE FROM ALL_OBJECTS WHERE OWNER = 'SCOTT'"
                       " AND OBJECT_TYPE = 'VIEW'"));
}

}  // namespace
}  // namespace ocitest
