// Statements whose answers SQLite once gave in its own way, each with the
// answer Oracle gives: a number on the left of IN, NULLIF of equal numbers,
// text compared with numbers, CAST to number types, CHAR compared with VARCHAR2, the type
// of a value chosen among results, the table CREATE TABLE ... AS makes.
#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

class AnswersTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
    s_.ok("CREATE TABLE T (A NUMBER(10), B NUMBER(10), C NUMBER(10))");
    s_.ok("INSERT INTO T VALUES (64, 77, 40)");
    s_.ok("INSERT INTO T VALUES (75, 67, 58)");
    s_.ok("INSERT INTO T VALUES (46, 51, 23)");
    s_.ok("CREATE TABLE Z (A NUMBER, B NUMBER)");
    s_.ok("INSERT INTO Z VALUES (10, 0)");
    s_.ok("INSERT INTO Z VALUES (10, 5)");
    s_.ok("CREATE TABLE CV (C CHAR(5), V VARCHAR2(5), D CHAR(3))");
    s_.ok("INSERT INTO CV VALUES ('ab', 'ab', 'ab')");
    s_.ok("CREATE TABLE NT (V VARCHAR2(5))");
    s_.ok("INSERT INTO NT VALUES ('10')");
    s_.ok("INSERT INTO NT VALUES ('9')");
    s_.ok("CREATE TABLE H (X NUMBER(6,2))");
    s_.ok("INSERT INTO H VALUES (.5)");
  }

  // The rows of a query joined as "a,b;c,d", or "ORA-n" when it fails.
  std::string answer(const std::string& sql) {
    OCIStmt* st = s_.prepare(sql);
    std::string out;
    if (OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
      out = "ORA-" + std::to_string(s_.error_code());
    } else {
      for (const auto& row : s_.fetch_all(st)) {
        if (!out.empty()) out += ';';
        for (std::size_t c = 0; c < row.size(); ++c) out += (c ? "," : "") + row[c];
      }
    }
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return out;
  }

  // The answer of a query, or of another statement: "" or "ORA-n".
  std::string outcome(const std::string& sql) {
    if (sql.starts_with("SELECT")) return answer(sql);
    return s_.exec(sql) == OCI_SUCCESS ? "" : "ORA-" + std::to_string(s_.error_code());
  }

  // A statement and what Oracle gives for it (outcome()).
  struct Step {
    std::string sql;
    const char* oracle;
  };

  // Runs the steps in order, each checked against Oracle's outcome.
  void expect_outcomes(std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.sql);
      EXPECT_EQ(step.oracle, outcome(step.sql)) << s_.error();
    }
  }

  Session s_;
};

TEST_F(AnswersTest, EachAsOracleGivesIt) {
  expect_outcomes({
      // a number on the left of IN or = ANY
      {"SELECT COUNT(*) FROM T WHERE 40 IN (C)", "1"},
      {"SELECT COUNT(*) FROM T WHERE 40 NOT IN (C, B)", "2"},
      {"SELECT COUNT(*) FROM T WHERE 40 = ANY (C, 41)", "1"},
      {"SELECT COUNT(*) FROM T WHERE 40 IN (C + 0)", "1"},
      {"SELECT COUNT(*) FROM T WHERE -40 IN (-C)", "1"},
      {"SELECT COUNT(*) FROM T WHERE 40.0 IN (C, 1)", "1"},
      {"SELECT COUNT(*) FROM T WHERE ABS(-40) IN (C)", "1"},
      {"SELECT COUNT(*) FROM T WHERE (SELECT MIN(C) + 17 FROM T) IN (C)", "1"},
      {"SELECT COUNT(*) FROM T WHERE A + 0 IN (64, 75)", "2"},
      // NULLIF of a number and an equal number
      {"SELECT NULLIF(C, 40), NULLIF(40, C) FROM T ORDER BY A", "23,40;NULL,NULL;58,40"},
      {"SELECT A / NULLIF(B, 0) FROM Z ORDER BY B", "NULL;2"},
      {"SELECT COUNT(*) FROM T WHERE NULLIF(C, 40) IS NULL", "1"},
      {"SELECT NULLIF(C + 1, 41) FROM T WHERE A = 64", "NULL"},
      // CAST converts as the type stores
      {"SELECT CAST(2.5 AS INTEGER), CAST(0.6 AS INTEGER), CAST(-2.5 AS INT) FROM DUAL", "3,1,-3"},
      {"SELECT CAST(1.786 AS NUMBER(5,2)), CAST(1250 AS NUMBER(3,-2)) FROM DUAL", "1.79,1300"},
      {"SELECT COUNT(*) FROM DUAL WHERE CAST(1.786 AS NUMBER(5,2)) = 1.79", "1"},
      {"SELECT CAST(1234.5 AS NUMBER(3)) FROM DUAL", "ORA-1438"},
      {"SELECT CAST(123.45 AS NUMBER(4,2)) FROM DUAL", "ORA-1438"},
      {"SELECT CAST('x' AS NUMBER) FROM DUAL", "ORA-1722"},
      {"SELECT CAST(NULL AS NUMBER(3)) FROM DUAL", "NULL"},
      {"SELECT CAST(AVG(C) AS INTEGER) / 2 FROM T", "20"},
      {"SELECT CAST(' 12.5 ' AS NUMBER(3)) FROM DUAL", "13"},
      {"SELECT COUNT(*) FROM T WHERE CAST(C / 3 AS NUMBER(4,1)) = 13.3", "1"},
      {"SELECT CAST((CAST(1.5 AS NUMBER(3,0)) - 2.5) AS NUMBER(8,2)) FROM DUAL", "-.5"},
      // found by the differential test: a double stored as its NUMBER text,
      // DECODE of numbers, a constant GROUP BY, a subquery in BETWEEN
      {"SELECT DECODE(X, CAST(.5 AS NUMBER), 'y', 'n'), LENGTH(X) FROM H", "y,2"},
      {"SELECT DECODE(CASE WHEN A > 0 THEN .5 END, .5, 'y') FROM T WHERE A = 64", "y"},
      {"SELECT 7, COUNT(*) FROM T GROUP BY 7", "7,3"},
      {"SELECT COUNT(*) FROM T WHERE (SELECT MAX(C) FROM T) BETWEEN 40 AND 60", "3"},
      // a compared subquery inside parentheses of its own ('58' > '7' as text: false)
      {"SELECT COUNT(*) FROM T WHERE ((SELECT MAX(C) FROM T)) > 7", "3"},
      {"SELECT COUNT(*) FROM T WHERE NOT (((SELECT MAX(C) FROM T)) > 7)", "0"},
      {"SELECT COUNT(*) FROM T WHERE 7 < (((SELECT MAX(C) FROM T)))", "3"},
      // a text literal compared with a number literal is read as a number
      {"SELECT COUNT(*) FROM DUAL WHERE 1 = '1' AND '1.0' = 1 AND 1 <> ' 2 '", "1"},
      {"SELECT COUNT(*) FROM DUAL WHERE 10 < '9' OR '10' > 9.5 AND '9' >= 10", "0"},
      {"SELECT COUNT(*) FROM DUAL WHERE 2 BETWEEN '1' AND '10' AND 5 NOT BETWEEN 1 AND '3'", "1"},
      {"SELECT COUNT(*) FROM DUAL WHERE '10' < '9'", "1"},
      {"SELECT COUNT(*) FROM DUAL WHERE 1 = 'x'", "ORA-1722"},
      // a text column compared with a number literal is read as a number
      {"SELECT V FROM NT WHERE V > 9", "10"},
      {"SELECT COUNT(*) FROM NT WHERE 9 = V", "1"},
      {"SELECT COUNT(*) FROM CV WHERE V = 1", "ORA-1722"},
      // CHAR compared with VARCHAR2: not blank-padded; with CHAR or a literal: padded
      {"SELECT COUNT(*) FROM CV WHERE C = V", "0"},
      {"SELECT COUNT(*) FROM CV WHERE V = C", "0"},
      {"SELECT COUNT(*) FROM CV WHERE C = V || ''", "0"},
      {"SELECT COUNT(*) FROM CV WHERE V || '' = C", "0"},
      {"SELECT COUNT(*) FROM CV WHERE C IN (V)", "0"},
      {"SELECT COUNT(*) FROM CV WHERE C = RTRIM(C)", "0"},
      {"SELECT COUNT(*) FROM CV WHERE C > V", "1"},
      {"SELECT COUNT(*) FROM CV WHERE C = 'ab'", "1"},
      {"SELECT COUNT(*) FROM CV WHERE C = D", "1"},
      {"SELECT COUNT(*) FROM CV WHERE 'ab ' = C", "1"},
      {"SELECT COUNT(*) FROM CV WHERE 'ab' IN (C)", "1"},
      {"SELECT COUNT(*) FROM CV WHERE 'ab ' IN (V, C)", "1"},
      {"SELECT COUNT(*) FROM CV WHERE C NOT IN ('ab', V)", "0"},
      {"SELECT COUNT(*) FROM CV WHERE C != ALL (V || 'x', V)", "1"},
      {"SELECT COUNT(*) FROM CV WHERE C IN (SELECT C FROM CV WHERE C = V)", "0"},
      // a value chosen beside a NUMBER(10) column keeps its fraction: || or
      // an operator inside a CASE is not the operator of the expression
      // around the CASE, and a column the typing rule does not know may
      // hold any scale
      {"SELECT CASE WHEN 1 = 0 THEN A ELSE (CASE WHEN A || 'z' <> 'q' THEN .5 END - 0) END "
       "FROM T WHERE A = 64",
       ".5"},
      {"SELECT CASE WHEN 1 = 0 THEN A ELSE CASE WHEN 'a' || A = 'a64' THEN .5 END * 3 END "
       "FROM T WHERE A = 64",
       "1.5"},
      {"SELECT NVL(NULLIF(A, 64), CASE WHEN A || 'z' <> 'q' THEN .5 END + 0) FROM T WHERE A = 64",
       ".5"},
      {"SELECT NVL2(NULLIF(A, 64), A, CASE WHEN A || '' = '64' THEN .25 END * 2) FROM T "
       "WHERE A = 64",
       ".5"},
      {"SELECT COALESCE(NULLIF(A, 64), CASE WHEN A || '' = '64' THEN 1.5 END - 1) FROM T "
       "WHERE A = 64",
       ".5"},
      {"SELECT DECODE(A, 0, A, CASE WHEN A || 'z' = '64z' THEN 2.5 END - 1) FROM T WHERE A = 64",
       "1.5"},
      {"SELECT CASE WHEN 1 = 1 THEN A END - CASE WHEN A || '' = '64' THEN .5 END FROM T "
       "WHERE A = 64",
       "63.5"},
      // a number that is no column on the left of IN (SELECT ...) compares
      // by value ('.5' and 0.5)
      {"SELECT COUNT(*) FROM H WHERE (SELECT MAX(X) FROM H) IN (SELECT .5 FROM DUAL)", "1"},
      {"SELECT COUNT(*) FROM H WHERE (SELECT MAX(X) FROM H) = ANY (SELECT .5 FROM DUAL)", "1"},
      {"SELECT COUNT(*) FROM H WHERE (SELECT MAX(TRUNC(.5, 1)) FROM H) NOT IN (SELECT .5 FROM H)",
       "0"},
      {"SELECT COUNT(*) FROM H WHERE .5 IN (SELECT X FROM H)", "1"},
      {"SELECT CASE WHEN A < 0 THEN A ELSE X END FROM (SELECT A, C / 16 X FROM T) WHERE A = 64",
       "2.5"},
      {"SELECT A FROM T WHERE A = 64 UNION ALL SELECT X FROM (SELECT C / 16 X FROM T "
       "WHERE A = 64) ORDER BY 1",
       "2.5;64"},
      // a word right after a number is its alias, not part of a literal
      {"SELECT 0x10, X10 FROM (SELECT 0x10 FROM DUAL)", "0,0"},
      {"SELECT 1e3, 2ex FROM DUAL", "1000,2"},
  });
}

// The table CREATE TABLE ... AS makes has the query's column types, with
// their rules (order by value, checks, date arithmetic), in the dictionary
// too, and NOT NULL where a plain column of the query is; the statements
// run in order.
TEST_F(AnswersTest, CreateTableAsTypesItsColumns) {
  s_.ok("CREATE TABLE W3 (N NUMBER(5), S VARCHAR2(10), D DATE NOT NULL, U VARCHAR2(2 CHAR))");
  s_.ok("INSERT INTO W3 VALUES (99, 'a', SYSDATE, '\u00e9\u00e9')");
  s_.ok("INSERT INTO W3 VALUES (100, 'b', SYSDATE, NULL)");
  const char* const kColumns =
      "SELECT COLUMN_NAME, DATA_TYPE, DATA_LENGTH, DATA_PRECISION, DATA_SCALE, NULLABLE "
      "FROM ALL_TAB_COLUMNS WHERE TABLE_NAME = '";
  expect_outcomes({
      {"CREATE TABLE W4 AS SELECT * FROM W3", ""},
      {"SELECT N FROM W4 ORDER BY N", "99;100"},
      {"SELECT S FROM W4 WHERE N > 99", "b"},
      {"SELECT COUNT(*) FROM W4 WHERE D + 1 > D", "2"},
      {std::string(kColumns) + "W4' ORDER BY COLUMN_ID",
       "N,NUMBER,22,5,0,Y;S,VARCHAR2,10,NULL,NULL,Y;D,DATE,7,NULL,NULL,N;"
       "U,VARCHAR2,2,NULL,NULL,Y"},
      {"SELECT U FROM W4 WHERE N = 99", "\u00e9\u00e9"},
      {"INSERT INTO W4 VALUES ('x', 'a', SYSDATE, NULL)", "ORA-1722"},
      {"INSERT INTO W4 VALUES (1, 'toolongvalue', SYSDATE, NULL)", "ORA-12899"},
      {"INSERT INTO W4 VALUES (1, 'a', SYSDATE, 'abc')", "ORA-12899"},
      // expressions typed by the typing rule; a column list names them
      {"CREATE TABLE W5 AS (SELECT N / 2 HALF, S || 'z' SZ, CAST(N AS NUMBER(7,2)) C, 'ab' L, "
       "D + 1 TOMORROW FROM W3 ORDER BY N DESC)",
       ""},
      {std::string(kColumns) + "W5' ORDER BY COLUMN_ID",
       "HALF,NUMBER,22,NULL,NULL,Y;SZ,VARCHAR2,4000,NULL,NULL,Y;C,NUMBER,22,7,2,Y;"
       "L,CHAR,2,NULL,NULL,Y;TOMORROW,DATE,7,NULL,NULL,Y"},
      {"SELECT HALF FROM W5 ORDER BY HALF", "49.5;50"},
      {"CREATE TABLE SYSTEM.W6 (A, \"b\") AS WITH Q AS (SELECT N, S FROM W3) SELECT * FROM Q "
       "WHERE 1 = 0",
       ""},
      {std::string(kColumns) + "W6' ORDER BY COLUMN_ID",
       "A,NUMBER,22,5,0,Y;b,VARCHAR2,10,NULL,NULL,Y"},
      {"SELECT COUNT(*) FROM W6", "0"},
      // refused as Oracle refuses them, and no table is left
      {"CREATE TABLE W7 AS SELECT N + 1 FROM W3", "ORA-998"},
      {"CREATE TABLE W7 (A) AS SELECT N, S FROM W3", "ORA-1730"},
      {"CREATE TABLE W7 (A NUMBER) AS SELECT N FROM W3", "ORA-1773"},
      {"CREATE TABLE W7 AS SELECT NULL X FROM W3", "ORA-1723"},
      {"CREATE TABLE W7 AS SELECT TO_NUMBER(S) X FROM W3", "ORA-1722"},
      {"CREATE TABLE W7 AS SELECT N FROM NO_SUCH_TABLE", "ORA-942"},
      {"CREATE TABLE W4 AS SELECT N FROM W3", "ORA-955"},
      {"SELECT COUNT(*) FROM ALL_TABLES WHERE TABLE_NAME = 'W7'", "0"},
  });
}

// A DATE or TIMESTAMP comes from a date or from text: a CAST to either
// keeps the value a date (SQLite's own CAST read a number off the front of
// its text), and a number stored or cast as one fails as in Oracle
// (ORA-00932; it was read as a day of the current month).
TEST_F(AnswersTest, DatesComeOnlyFromDatesAndText) {
  expect_outcomes({
      {"CREATE TABLE DT (D DATE, T TIMESTAMP)", ""},
      {"INSERT INTO DT VALUES (5, NULL)", "ORA-932"},
      {"INSERT INTO DT VALUES (NULL, 2.5)", "ORA-932"},
      {"SELECT CAST(5 AS DATE) FROM DUAL", "ORA-932"},
      {"INSERT INTO DT VALUES (TO_DATE('2020-01-05', 'YYYY-MM-DD'), NULL)", ""},
      {"SELECT TO_CHAR(CAST(D AS DATE) + 1, 'YYYY-MM-DD') FROM DT", "2020-01-06"},
      {"SELECT TO_CHAR(CAST(D AS TIMESTAMP), 'YYYY-MM-DD HH24:MI:SS') FROM DT",
       "2020-01-05 00:00:00"},
      {"SELECT COUNT(*) FROM DT WHERE CAST(D AS DATE) = TO_DATE('2020-01-05', 'YYYY-MM-DD')", "1"},
      {"SELECT CAST('17-NOV-81' AS DATE) - TO_DATE('1981-11-16', 'YYYY-MM-DD') FROM DUAL", "1"},
  });
}

}  // namespace
}  // namespace ocitest
