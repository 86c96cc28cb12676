// Everyday Oracle statements over the classic SCOTT schema (DEPT, EMP,
// BONUS, SALGRADE; harness/scott.sql), sent through the running agent
// to the embedded database: each row of a table is a statement and Oracle's
// documented answer, the rows it returns or the error it raises. Within a
// table the statements run in order on one session, so a table may create
// and fill a scratch table before querying it.
//
// An expected answer is written as text: rows separated by "\n", cells by
// "|", NULL as "NULL", numbers and dates as the client receives them; ""
// for a statement that returns no rows; "ORA-nnnnn" for Oracle's error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/agent_client.h"
#include "harness/fixture_db.h"
#include "support/agent_fixture.h"

namespace vnh::test {
namespace {

using client::CellText;
using client::Rowset;

// One statement and its expected answer in the text form the header describes.
struct Case {
  const char* sql;
  const char* expected;
};

// Each test builds its own SCOTT database and opens one session and cursor; every case of a Run
// shares that cursor.
class OraScottE2E : public AgentTest {
 protected:
  void SetUp() override {
    // The file is built before the agent starts so the agent finds it in its directory; any
    // non-empty text from the builder fails the test.
    ASSERT_EQ(fixture::build_fixture_db(database_, fixture::kScottScriptPath), "");
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client_.Open("127.0.0.1", agent_.port())) << client_.error();
    // The agent reaches the database by its name, in its database directory.
    ASSERT_EQ(session_.Open("SCOTT", "TIGER", "scott"), 0) << session_.message();
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor_), 0);
  }

  // The answer to `sql` written as a Case expects it.
  std::string Answer(const std::string& sql) {
    // A failure at any step, execution, description or fetch, turns the whole answer into the
    // error number, so a case expecting rows cannot pass on an error.
    if (client_.ExecDirect(cursor_, sql) != 0) return ErrorNumber();
    std::vector<DAEColDesc> columns;
    // Statements without result columns, such as CREATE or INSERT, describe as empty, skip the
    // loop and answer "".
    if (client_.DescribeCols(cursor_, &columns) != 0) return ErrorNumber();
    std::string out;
    while (!columns.empty()) {
      Rowset rs;
      // Fetches 100 rows at a time until a fetch returns none; 14 employees take one fetch of 14
      // and one of 0.
      if (client_.Fetch(cursor_, 100, &rs) != 0) return ErrorNumber();
      if (rs.ds.row_count == 0) break;
      for (uint32_t r = 0; r < rs.ds.row_count; ++r) {
        // The separator goes before each row after the first, so a single row "14" has no newline.
        if (!out.empty()) out += "\n";
        for (uint16_t c = 0; c < rs.ds.col_count; ++c) {
          // A row of 10 and 3 becomes "10|3".
          out += (c == 0 ? "" : "|") + CellText(rs.ds, c, r);
        }
      }
    }
    (void)client_.CloseCursor(cursor_);  // a failed close leaves nothing to check
    return out;
  }

  // "ORA-nnnnn" of the cursor's first diagnostic, or the diagnostics whole.
  std::string ErrorNumber() {
    std::string all;
    for (const std::string& e : client_.Errors(cursor_)) {
      std::size_t at = e.find("ORA-");
      // "ORA-" and five digits make 9 characters; a diagnostic holding "ORA-00942" followed by
      // text gives "ORA-00942". Diagnostics without the prefix are kept only for the fallback
      // text.
      if (at != std::string::npos && e.size() >= at + 9) return e.substr(at, 9);
      all += e + " ";
    }
    // Diagnostics without an ORA number come back whole after this prefix, so the failing
    // expectation shows them.
    return "error without ORA number: " + all;
  }

  // Cases run in order, so one may create a table that later ones use; EXPECT_EQ lets later cases
  // run after a mismatch, and SCOPED_TRACE names the statement in each failure.
  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sql);
      EXPECT_EQ(c.expected, Answer(c.sql));
    }
  }

  // Set from dir_ before SetUp runs; the file is scott.db, which the session then opens by the
  // name "scott".
  std::string database_ = dir_.file("scott.db");
  client::AgentClient client_;
  client::AgentSession session_{&client_};
  uint32_t cursor_ = 0;
};

// The SCOTT rows as loaded: 14 employees, five reporting to 7698, an empty BONUS answering ""
// rather than an error, and unknown names giving ORA-00904 and ORA-00942.
TEST_F(OraScottE2E, Queries) {
  Run({
      {"SELECT COUNT(*) FROM emp", "14"},
      {"SELECT dname FROM dept ORDER BY deptno", "ACCOUNTING\nRESEARCH\nSALES\nOPERATIONS"},
      {"SELECT ename FROM emp WHERE sal > 2900 ORDER BY ename", "FORD\nJONES\nKING\nSCOTT"},
      {"SELECT deptno, COUNT(*) FROM emp GROUP BY deptno ORDER BY deptno", "10|3\n20|5\n30|6"},
      {"SELECT job, COUNT(*) FROM emp GROUP BY job HAVING COUNT(*) > 2 ORDER BY job",
       "CLERK|4\nMANAGER|3\nSALESMAN|4"},
      {"SELECT e.ename, d.loc FROM emp e JOIN dept d ON e.deptno = d.deptno WHERE e.empno = 7839",
       "KING|NEW YORK"},
      {"SELECT grade FROM salgrade WHERE 1250 BETWEEN losal AND hisal", "2"},
      {"SELECT ename FROM emp WHERE comm IS NULL AND deptno = 10 ORDER BY ename",
       "CLARK\nKING\nMILLER"},
      {"SELECT COUNT(*) FROM emp WHERE mgr = 7698", "5"},
      {"SELECT TO_CHAR(hiredate, 'YYYY-MM-DD') FROM emp WHERE ename = 'KING'", "1981-11-17"},
      {"SELECT ename FROM emp WHERE hiredate = TO_DATE('17-DEC-1980', 'DD-MON-YYYY')", "SMITH"},
      {"SELECT TO_CHAR(SUM(sal)) FROM emp", "29025"},
      {"SELECT ename FROM emp WHERE ename LIKE 'S%' ORDER BY ename", "SCOTT\nSMITH"},
      {"SELECT dname FROM dept WHERE deptno NOT IN (SELECT deptno FROM emp)", "OPERATIONS"},
      {"SELECT * FROM bonus", ""},
      {"SELECT nosuchcolumn FROM emp", "ORA-00904"},
      {"SELECT * FROM nosuchtable", "ORA-00942"},
  });
}

// NUMBER has 38 digits: sums and functions compute exactly where Oracle
// does, and refuse what Oracle refuses.
TEST_F(OraScottE2E, NumericFunctions) {
  // 5000000000000000000 twice sums to 10^19, past the 64-bit range, and -9223372036854775809 lies
  // one past it too; AVG(comm) is 550 because COUNT and AVG skip NULLs and the four commissions
  // total 2200; the running sum for department 10 goes 2450, 2450 + 5000 = 7450, 7450 + 1300 =
  // 8750; MOD(-7, 3) takes the sign of -7.
  Run({
      {"SELECT TO_CHAR(SUM(x)) FROM (SELECT 5000000000000000000 x FROM dual"
       " UNION ALL SELECT 5000000000000000000 FROM dual)",
       "10000000000000000000"},
      {"SELECT TO_CHAR(SUM(sal)), TO_CHAR(AVG(comm)), COUNT(comm) FROM emp", "29025|550|4"},
      {"SELECT deptno, ROUND(AVG(sal), 2) FROM emp GROUP BY deptno HAVING AVG(sal) > 2000"
       " ORDER BY deptno",
       "10|2916.67\n20|2175"},
      {"SELECT ename, SUM(sal) OVER (PARTITION BY deptno ORDER BY empno) FROM emp"
       " WHERE deptno = 10 ORDER BY empno",
       "CLARK|2450\nKING|7450\nMILLER|8750"},
      {"SELECT TO_CHAR(ABS(TO_NUMBER('-9223372036854775809'))) FROM dual", "9223372036854775809"},
      {"SELECT ABS('x') FROM dual", "ORA-01722"},
      {"SELECT LOG(10, 1000), LN(1), SQRT(16), POWER(2, 10), EXP(0) FROM dual", "3|0|4|1024|1"},
      {"SELECT TO_CHAR(POWER(2, 100)) FROM dual", "1267650600228229401496703205376"},
      {"SELECT MOD(TO_NUMBER('12345678901234567891'), 10), MOD(-7, 3) FROM dual", "1|-1"},
      {"SELECT CEIL(-1.5), FLOOR(-1.5), SIGN(-3) FROM dual", "-1|-2|-1"},
      {"SELECT LN(0) FROM dual", "ORA-01428"},
      {"SELECT SQRT(-1) FROM dual", "ORA-01428"},
      {"SELECT ACOS(2) FROM dual", "ORA-01428"},
      {"SELECT LOG(1, 10) FROM dual", "ORA-01428"},
      {"SELECT LOG(100) FROM dual", "ORA-00909"},
      {"SELECT POWER(10, 200) FROM dual", "ORA-01426"},
  });
}

TEST_F(OraScottE2E, CharacterAndDateFunctions) {
  // Blank-only strings trim to NULL, as Oracle's empty string is NULL; TO_DATE refuses 30 February
  // and day 32 with different errors; '17-DEC-80' is read in the default date format; text where a
  // date or number is due, as in EXTRACT(YEAR FROM '2024-11-05'), is refused rather than
  // converted.
  Run({
      {"SELECT SOUNDEX('Ashcraft'), SOUNDEX(ename) FROM emp WHERE empno = 7369", "A261|S530"},
      {"SELECT NVL(SOUNDEX(NULL), 'null') FROM dual", "null"},
      {"SELECT NLS_UPPER('\u00e9cole'), UPPER('\u00f1and\u00fa'), NLS_LOWER('\u00c9COLE') FROM "
       "dual",
       "\u00c9COLE|\u00d1AND\u00da|\u00e9cole"},
      {"SELECT COUNT(*) FROM dual WHERE RTRIM('   ') IS NULL AND LTRIM('  ') IS NULL"
       " AND TRIM('  ') IS NULL",
       "1"},
      {"SELECT LTRIM('xxSMITHxx', 'x'), RTRIM(ename || '  ') || '|' FROM emp WHERE empno = 7369",
       "SMITHxx|SMITH|"},
      {"SELECT TO_CHAR('2024-11-05', 'MM') FROM dual", "ORA-01722"},
      {"SELECT EXTRACT(YEAR FROM '2024-11-05') FROM dual", "ORA-30076"},
      {"SELECT EXTRACT(HOUR FROM hiredate) FROM emp", "ORA-30076"},
      {"SELECT EXTRACT(YEAR FROM hiredate), EXTRACT(MONTH FROM hiredate) FROM emp"
       " WHERE empno = 7839",
       "1981|11"},
      {"SELECT TO_DATE('2024-01-31', 'YYYY-MM-DD HH24:MI:SS') FROM dual", "2024-01-31 00:00:00"},
      {"SELECT TO_DATE('30-02-2024', 'DD-MM-YYYY') FROM dual", "ORA-01839"},
      {"SELECT TO_DATE('32-01-2024', 'DD-MM-YYYY') FROM dual", "ORA-01847"},
      {"SELECT ename FROM emp WHERE hiredate = '17-DEC-80'", "SMITH"},
      {"SELECT ename FROM emp WHERE hiredate BETWEEN '01-DEC-87' AND 'tomorrow'", "ORA-01858"},
  });
}

// Values are stored as Oracle stores them: numbers rounded to their
// column's scale, dates converted from Oracle's default format, CHAR padded
// with blanks, and no NULL in a primary key.
TEST_F(OraScottE2E, StoredValues) {
  // NUMBER(5,2) leaves three integer digits: 123.456 rounds to 123.46, 1234.5 overflows, and
  // 999.995 rounds to 1000.00 and overflows too; '0800.50' stores as 800.5; CHAR(5) 'ab' reads
  // back as 'ab   ' of length 5, equal to the literal 'ab' but not to VARCHAR2 'ab'; the salary
  // update rounds to 1000.01, as the last case reads.
  Run({
      {"CREATE TABLE t (a NUMBER(5,2), n NUMBER, c CHAR(5), v VARCHAR2(5), d DATE)", ""},
      {"INSERT INTO t VALUES (123.456, '0800.50', 'ab', 'ab', '17-DEC-80')", ""},
      {"SELECT COUNT(*) FROM t WHERE a = 123.46", "1"},
      {"SELECT TO_CHAR(SUM(a)) FROM t", "123.46"},
      {"SELECT TO_CHAR(n), n || '' FROM t", "800.5|800.5"},
      {"INSERT INTO t (a) VALUES (1234.5)", "ORA-01438"},
      {"INSERT INTO t (a) VALUES (999.995)", "ORA-01438"},
      {"SELECT LENGTH(c), c || '|', LENGTH(v) FROM t", "5|ab   ||2"},
      {"SELECT COUNT(*) FROM t WHERE c = 'ab' AND c = 'ab   ' AND 'ab' = c", "1"},
      {"SELECT COUNT(*) FROM t WHERE v = c", "0"},
      {"SELECT COUNT(*) FROM dual WHERE 'ab' = 'ab  '", "1"},
      {"SELECT d FROM t WHERE d = '17-DEC-80'", "1980-12-17 00:00:00"},
      {"SELECT ename FROM emp WHERE hiredate = '17-DEC-80'", "SMITH"},
      {"SELECT COUNT(*) FROM emp WHERE hiredate < '01-JAN-1981'", "1"},
      {"INSERT INTO t (d) VALUES ('garbage')", "ORA-01858"},
      {"INSERT INTO t (d) VALUES ('30-FEB-24')", "ORA-01839"},
      {"INSERT INTO dept VALUES (NULL, 'X', 'Y')", "ORA-01400"},
      {"UPDATE dept SET deptno = NULL WHERE deptno = 40", "ORA-01407"},
      {"UPDATE emp SET sal = 1000.005 WHERE empno = 7369", ""},
      {"SELECT TO_CHAR(sal) FROM emp WHERE sal = 1000.01", "1000.01"},
  });
}

// Operators compute as Oracle's: dates move by days, text that is no
// number fails, numbers keep their digits past 64 bits, analytic functions
// are operands.
TEST_F(OraScottE2E, Operators) {
  // SMITH was hired 1980-12-17, and 1981-11-17 falls 365 - 30 = 335 days later; noon on 2 January
  // minus midnight on 1 January is 1.5 days; 1/24 is one hour, so KING's date moves to 23:00 the
  // day before; 5000 times 10^18 keeps all 22 digits; 5000 / 29025 is 0.17226, rounded to .1723
  // and shown without the leading zero.
  Run({
      {"SELECT ename, hiredate + 30 FROM emp WHERE empno = 7839", "KING|1981-12-17 00:00:00"},
      {"SELECT TO_CHAR(hiredate - 1, 'YYYY-MM-DD') FROM emp WHERE empno = 7369", "1980-12-16"},
      {"SELECT TO_DATE('1981-11-17', 'YYYY-MM-DD') - hiredate FROM emp WHERE ename = 'SMITH'",
       "335"},
      {"SELECT COUNT(*) FROM emp WHERE hiredate - TO_DATE('1981-01-01', 'YYYY-MM-DD') > 365", "3"},
      {"SELECT COUNT(*) FROM emp WHERE SYSDATE - hiredate > 365", "14"},
      {"SELECT COUNT(*) FROM dual WHERE SYSDATE - 1 < SYSDATE AND SYSDATE + 1 - SYSDATE = 1", "1"},
      {"SELECT COUNT(*) FROM dual WHERE ABS(CURRENT_DATE - SYSDATE) < 1 / 1440"
       " AND CURRENT_TIMESTAMP + 1 > SYSDATE",
       "1"},
      {"SELECT TO_DATE('2024-01-02 12:00', 'YYYY-MM-DD HH24:MI') - TO_DATE('2024-01-01',"
       " 'YYYY-MM-DD') FROM dual",
       "1.5"},
      {"SELECT hiredate - 1/24, MAX(hiredate) - MIN(hiredate) FROM emp WHERE empno = 7839"
       " GROUP BY hiredate",
       "1981-11-16 23:00:00|0"},
      {"SELECT MAX(hiredate) - MIN(hiredate) FROM emp", "2348"},
      {"SELECT TRUNC(hiredate, 'MM') + 1, NVL(hiredate, SYSDATE) + 1 FROM emp WHERE empno = 7839",
       "1981-11-02 00:00:00|1981-11-18 00:00:00"},
      {"SELECT ename FROM emp WHERE hiredate + 30 > TO_DATE('1987-05-01', 'YYYY-MM-DD')"
       " ORDER BY ename",
       "ADAMS\nSCOTT"},
      {"SELECT hiredate + hiredate FROM emp", "ORA-00975"},
      {"SELECT hiredate * 2 FROM emp", "ORA-00932"},
      {"SELECT 1 - hiredate FROM emp", "ORA-00932"},
      {"SELECT '3abc' + 1 FROM dual", "ORA-01722"},
      {"SELECT 'x' + 1 FROM dual", "ORA-01722"},
      {"SELECT ename FROM emp WHERE sal + '100' > 5000", "KING"},
      {"SELECT TO_CHAR(9223372036854775807 + 1) FROM dual", "9223372036854775808"},
      {"SELECT TO_CHAR(sal * 1000000000000000000) FROM emp WHERE empno = 7839",
       "5000000000000000000000"},
      {"SELECT TO_CHAR(share) FROM (SELECT empno, ROUND(sal / SUM(sal) OVER (), 4) share"
       " FROM emp) WHERE empno = 7839",
       ".1723"},
      {"SELECT ename || COUNT(*) OVER () FROM emp WHERE deptno = 10 ORDER BY ename",
       "CLARK3\nKING3\nMILLER3"},
  });
}

// A subquery that stands for one value returns at most one row; a select
// list reads only grouped columns outside its aggregates.
TEST_F(OraScottE2E, SubqueriesAndGrouping) {
  // Department 10 has three salaries, so a subquery standing for one value fails with ORA-01427;
  // the average salary, 29025 / 14, is about 2073.21, and six employees earn more; ename outside
  // GROUP BY, COUNT(*) beside an ungrouped column, and nested aggregates are each refused.
  Run({
      {"SELECT ename FROM emp WHERE sal = (SELECT sal FROM emp WHERE deptno = 10)", "ORA-01427"},
      {"SELECT ename, (SELECT dname FROM dept) FROM emp WHERE empno = 7839", "ORA-01427"},
      {"SELECT ename, (SELECT dname FROM dept d WHERE d.deptno = e.deptno) FROM emp e"
       " WHERE empno = 7839",
       "KING|ACCOUNTING"},
      {"SELECT ename FROM emp WHERE sal > (SELECT AVG(sal) FROM emp) ORDER BY ename",
       "BLAKE\nCLARK\nFORD\nJONES\nKING\nSCOTT"},
      {"SELECT deptno, ename, COUNT(*) FROM emp GROUP BY deptno", "ORA-00979"},
      {"SELECT ename, COUNT(*) FROM emp", "ORA-00937"},
      {"SELECT MAX(COUNT(*)) FROM emp", "ORA-00978"},
      {"SELECT deptno, MAX(sal) FROM emp GROUP BY deptno HAVING COUNT(*) > 3 ORDER BY deptno",
       "20|3000\n30|2850"},
  });
}

// Conditions SQLite reports in its own words come back as Oracle's errors;
// what the embedded database does not run is named (ORA-03001).
TEST_F(OraScottE2E, OracleErrors) {
  // Each case pins the ORA number given for one condition: deptno exists in both EMP and DEPT, so
  // it is ambiguous; ROWNUM, CONNECT BY, (+), FETCH FIRST, sequences, MERGE and the like give
  // ORA-03001. ANY with > is refused while = ANY runs and lists department 10.
  Run({
      {"SELECT deptno FROM emp, dept", "ORA-00918"},
      {"SELECT * FROM emp WHERE COUNT(*) > 1", "ORA-00934"},
      {"SELECT ename FROM emp WHERE ROW_NUMBER() OVER (ORDER BY sal) = 1", "ORA-30483"},
      {"SELECT 1 FROM dual UNION SELECT 'a' FROM dual", "ORA-01790"},
      {"SELECT sal * 12 FROM emp UNION SELECT ename FROM emp", "ORA-01790"},
      {"SELECT hiredate + 1 FROM emp UNION SELECT sal FROM emp", "ORA-01790"},
      {"SELECT empno FROM emp UNION SELECT deptno, dname FROM dept", "ORA-01789"},
      {"DROP INDEX no_such_index", "ORA-01418"},
      {"SELECT ename FROM emp WHERE ROWNUM <= 3", "ORA-03001"},
      {"SELECT ename FROM emp START WITH mgr IS NULL CONNECT BY PRIOR empno = mgr", "ORA-03001"},
      {"SELECT e.ename FROM emp e, dept d WHERE e.deptno = d.deptno(+)", "ORA-03001"},
      {"SELECT ename FROM emp ORDER BY sal FETCH FIRST 3 ROWS ONLY", "ORA-03001"},
      {"UPDATE emp e SET e.sal = e.sal WHERE e.empno = 7839", "ORA-03001"},
      {"MERGE INTO bonus b USING emp e ON (b.ename = e.ename)"
       " WHEN MATCHED THEN UPDATE SET b.sal = e.sal",
       "ORA-03001"},
      {"SELECT emp_seq.NEXTVAL FROM dual", "ORA-03001"},
      {"CREATE SEQUENCE emp_seq", "ORA-03001"},
      {"TRUNCATE TABLE bonus", "ORA-03001"},
      {"DELETE FROM emp e WHERE e.empno = 1", "ORA-03001"},
      {"INSERT ALL INTO bonus (ename) VALUES ('X') SELECT * FROM dual", "ORA-03001"},
      {"ALTER TABLE bonus MODIFY (job VARCHAR2(20))", "ORA-03001"},
      {"CREATE TRIGGER bonus_trg BEFORE INSERT ON bonus FOR EACH ROW BEGIN NULL; END;",
       "ORA-03001"},
      {"SELECT ename FROM emp WHERE sal > ANY (SELECT sal FROM emp WHERE deptno = 30)",
       "ORA-03001"},
      {"SELECT ename FROM emp WHERE sal = ANY (SELECT sal FROM emp WHERE deptno = 10)"
       " ORDER BY ename",
       "CLARK\nKING\nMILLER"},
      {"SELECT LPAD(ename, 8, '*') FROM emp", "ORA-03001"},
      {"SELECT TO_CHAR(sal, '9990.00') FROM emp", "ORA-03001"},
      {"SELECT no_such_function(sal) FROM emp", "ORA-00904"},
      {"DROP TRIGGER no_such_trigger", "ORA-04080"},
  });
}

// NUMBER columns keep decimal text, number expressions give SQLite numbers:
// equal numbers are one value whichever form they take.
TEST_F(OraScottE2E, EqualNumbersAreOneValue) {
  // A NUMBER column holds 5000 as decimal text while the literal 5000 is a SQLite number, yet
  // UNION keeps one row and MINUS leaves none; departments 10 to 40 united with 10 count 4;
  // NVL(comm, 0) puts the 10 NULL commissions and TURNER's 0 in one group of 11.
  Run({
      {"SELECT sal FROM emp WHERE empno = 7839 UNION SELECT 5000 FROM dual", "5000"},
      {"SELECT 5000 FROM dual UNION SELECT sal FROM emp WHERE empno = 7839", "5000"},
      {"SELECT sal FROM emp WHERE empno = 7839 MINUS SELECT 5000 FROM dual", ""},
      {"SELECT sal FROM emp WHERE empno = 7839 INTERSECT SELECT 5000 FROM dual", "5000"},
      {"SELECT COUNT(*) FROM (SELECT deptno FROM dept UNION SELECT 10 FROM dual)", "4"},
      {"SELECT sal FROM emp WHERE empno = 7369 UNION ALL SELECT 800.5 FROM dual ORDER BY 1",
       "800\n800.5"},
      {"SELECT NVL(comm, 0), COUNT(*) FROM emp GROUP BY NVL(comm, 0) ORDER BY 1",
       "0|11\n300|1\n500|1\n1400|1"},
      {"SELECT DISTINCT NVL(comm, 0) FROM emp ORDER BY 1", "0\n300\n500\n1400"},
      {"SELECT COUNT(*) FROM emp WHERE NVL(comm, 0) IN (SELECT 0 FROM dual)", "11"},
      {"SELECT COUNT(*) FROM emp WHERE NVL(comm, 0) = 0", "11"},
      {"SELECT COUNT(*) FROM emp e JOIN dept d ON e.deptno = d.deptno + 0", "14"},
      {"SELECT COUNT(*) FROM emp e JOIN dept d ON NVL(e.deptno, 0) = d.deptno", "14"},
      {"SELECT deptno FROM emp GROUP BY deptno HAVING MAX(sal) > 2900 ORDER BY deptno", "10\n20"},
      {"SELECT deptno, MIN(sal) FROM emp GROUP BY deptno ORDER BY MIN(sal)",
       "20|800\n30|950\n10|1300"},
      {"SELECT COUNT(*) FROM emp WHERE (SELECT MAX(sal) FROM emp) < 4000", "0"},
  });
}

// Where SQLite once answered in its own way: a number on the left of IN,
// NULLIF of equal numbers, CAST to number types, CHAR against VARCHAR2,
// and SQLite's own syntax, which Oracle refuses.
TEST_F(OraScottE2E, AnswersAsOracleGivesThem) {
  // The average 2073.214... casts to 2073 as INTEGER and 2073.2 as NUMBER(6,1); 5000 / 7 =
  // 714.2857 casts to 714.29; KING's 5000 has four digits, too many for NUMBER(3); NULLIF turns
  // TURNER's 0 into NULL, so 3 commissions count; "0x10" gives 0, not 16; 800 / 64 is 12.5;
  // SQLite-only syntax such as ==, %, GLOB, LIMIT and INSERT OR REPLACE is refused.
  Run({
      {"SELECT COUNT(*) FROM emp WHERE 7839 IN (empno)", "1"},
      {"SELECT COUNT(*) FROM emp WHERE 10 NOT IN (deptno, mgr)", "11"},
      {"SELECT COUNT(*) FROM emp WHERE 7839 = ANY (mgr, empno)", "4"},
      {"SELECT COUNT(sal / NULLIF(comm, 0)) FROM emp", "3"},
      {"SELECT ename FROM emp WHERE NULLIF(comm, 0) IS NULL AND comm IS NOT NULL", "TURNER"},
      {"SELECT CAST(AVG(sal) AS INTEGER), CAST(AVG(sal) AS NUMBER(6,1)) FROM emp", "2073|2073.2"},
      {"SELECT COUNT(*) FROM emp WHERE CAST(sal / 7 AS NUMBER(6,2)) = 714.29", "1"},
      {"SELECT CAST(sal AS NUMBER(3)) FROM emp WHERE ename = 'KING'", "ORA-01438"},
      {"CREATE TABLE codes (c CHAR(5), v VARCHAR2(5))", ""},
      {"INSERT INTO codes VALUES ('ab', 'ab')", ""},
      {"SELECT COUNT(*) FROM codes WHERE c = v", "0"},
      {"SELECT COUNT(*) FROM codes WHERE c = 'ab'", "1"},
      {"SELECT ename FROM emp WHERE sal == 5000", "ORA-00936"},
      {"SELECT sal > 2000 FROM emp", "ORA-00923"},
      {"SELECT 7 % 3 FROM dual", "ORA-00911"},
      {"SELECT ename FROM emp WHERE ename GLOB 'K*'", "ORA-00920"},
      {"SELECT ename FROM emp LIMIT 1", "ORA-00933"},
      {"INSERT OR REPLACE INTO dept VALUES (10, 'X', 'Y')", "ORA-00925"},
      {"SELECT TRUE FROM dual", "ORA-00904"},
      {"SELECT 0x10 FROM dual", "0"},
      {"SELECT ename FROM emp WHERE EXISTS (SELECT 1) AND empno = 7839", "ORA-00923"},
      {"SELECT * FROM (VALUES (1))", "ORA-00903"},
      {"INSERT INTO dept VALUES (50, 'A', 'B'), (60, 'C', 'D')", "ORA-00933"},
      {"CREATE TABLE t1 (a TEXT)", "ORA-00902"},
      {"SELECT e.deptno FROM emp e JOIN dept d USING (deptno)", "ORA-25154"},
      {"SELECT COUNT(*) FROM emp e JOIN dept d USING (deptno) WHERE d.loc = 'DALLAS'", "5"},
      {"SELECT MAX(sal, comm) FROM emp", "ORA-00909"},
      {"SELECT CASE 10 WHEN '10' THEN 1 END FROM dual", "ORA-00932"},
      {"CREATE VIEW v1 AS SELECT ename FROM emp", ""},
      {"DROP VIEW IF EXISTS v1", "ORA-00933"},
      {"DROP VIEW v1 these words are ignored", "ORA-00933"},
      {"SELECT COUNT(*) FROM v1", "14"},
      {"SELECT dname FROM dept WHERE deptno = 10", "ACCOUNTING"},
      // a value chosen beside deptno (NUMBER(2)) keeps its fraction
      {"SELECT CASE WHEN 1 = 0 THEN deptno ELSE CASE WHEN ename || 'z' <> job THEN .5 END - 0 END "
       "FROM emp WHERE empno = 7839",
       "0.5"},
      {"SELECT COUNT(*) FROM dept WHERE (SELECT MIN(comm / 1000) FROM emp WHERE comm > 0) "
       "IN (SELECT .3 FROM dual)",
       "4"},
      {"SELECT deptno FROM dept WHERE deptno = 10 UNION ALL "
       "SELECT x FROM (SELECT sal / 64 x FROM emp WHERE empno = 7369) ORDER BY 1",
       "10\n12.5"},
  });
}

// Oracle's reading of WITH clauses, aliases, ORDER BY, text beside numbers,
// dates read as text and rounded dates, where SQLite reads them in its own
// way.
TEST_F(OraScottE2E, ReadAsOracleReadsThem) {
  // Recursive WITH runs without the RECURSIVE keyword and only with UNION ALL; the hierarchy from
  // the employee without a manager reaches depth 4 and all 14 employees; an alias is seen by ORDER
  // BY but not by WHERE; 10 < '9' compares as numbers and is false; a date as text takes the
  // default format, as in KING 17-NOV-81; 16 May rounds up to the next quarter, 1 July.
  Run({
      {"WITH RECURSIVE r (n) AS (SELECT 1 FROM dual UNION ALL SELECT n + 1 FROM r WHERE n < 3)"
       " SELECT n FROM r",
       "ORA-00905"},
      {"WITH r (n) AS (SELECT 1 FROM dual UNION SELECT n + 1 FROM r WHERE n < 3) SELECT n FROM r",
       "ORA-32040"},
      {"WITH r (empno, lvl) AS (SELECT empno, 1 FROM emp WHERE mgr IS NULL UNION ALL"
       " SELECT e.empno, r.lvl + 1 FROM emp e JOIN r ON e.mgr = r.empno) SELECT MAX(lvl), COUNT(*)"
       " FROM r",
       "4|14"},
      {"SELECT ename, sal * 12 annual FROM emp WHERE annual > 50000", "ORA-00904"},
      {"SELECT ename, sal * 12 annual FROM emp WHERE sal > 4000 ORDER BY annual", "KING|60000"},
      {"SELECT job, SUM(sal) FROM emp GROUP BY job ORDER BY ename", "ORA-00979"},
      {"SELECT DISTINCT job FROM emp ORDER BY sal", "ORA-01791"},
      {"SELECT COUNT(*) FROM emp WHERE 10 < '9' OR 1 <> '1'", "0"},
      {"SELECT COUNT(*) FROM emp WHERE hiredate LIKE '%81'", "10"},
      {"SELECT ename || ' ' || hiredate FROM emp WHERE empno = 7839", "KING 17-NOV-81"},
      {"SELECT ROUND(TO_DATE('1981-05-16', 'YYYY-MM-DD'), 'Q') FROM dual", "1981-07-01 00:00:00"},
  });
}

// A list of values compares as Oracle allows, never as SQLite's row values.
TEST_F(OraScottE2E, ListsOfValuesCompareAsOracleAllows) {
  // Lists compare only by equality, in IN or doubly parenthesised: ordering comparisons give
  // ORA-01796, one parenthesised list after = or <> gives ORA-00920, and IN with (10, 'CLERK') and
  // (20, 'CLERK') counts 3 clerks.
  Run({
      {"SELECT COUNT(*) FROM emp WHERE (deptno, job) > (10, 'CLERK')", "ORA-01796"},
      {"SELECT COUNT(*) FROM emp WHERE (deptno, sal) BETWEEN (0, 0) AND (20, 0)", "ORA-01796"},
      {"SELECT COUNT(*) FROM emp WHERE (deptno, sal) > (SELECT 10, 0 FROM dual)", "ORA-01796"},
      {"SELECT COUNT(*) FROM emp WHERE (deptno, job) = (10, 'CLERK')", "ORA-00920"},
      {"SELECT COUNT(*) FROM emp WHERE (deptno, job) <> (10, 'CLERK')", "ORA-00920"},
      {"SELECT deptno FROM emp GROUP BY deptno, job HAVING (deptno, job) = (10, 'CLERK')",
       "ORA-00920"},
      {"SELECT COUNT(*) FROM emp WHERE (deptno, job) = ((10, 'CLERK'))", "1"},
      {"SELECT COUNT(*) FROM emp WHERE (deptno, job) IN ((10, 'CLERK'), (20, 'CLERK'))", "3"},
      {"SELECT COUNT(*) FROM emp WHERE (deptno, job) IN (SELECT 10, 'CLERK' FROM dual)", "1"},
  });
}

}  // namespace
}  // namespace vnh::test
