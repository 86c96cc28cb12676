// The Oracle dialect on SQLite: the rewrites of statement text, Oracle's
// functions with NULLs and edge values, date masks, NULL ordering, LIKE and
// quoted names, FOR UPDATE locking, and the Oracle error numbers.
#include "oracle-client/oci_fixture.h"
#include "platform/oracle-client/src/sqltext.h"

namespace ocitest {
namespace {

using vnh::ocisqlite::translate_sql;
using vnh::ocisqlite::Translation;

// Each case feeds Oracle text to translate_sql and compares the SQLite text byte for byte, spacing
// included, so any change to how the rewriter joins tokens shows up here. The cases show several
// rules. Keywords and bare names are upper-cased, while string literals, quoted names and comments
// keep their case. "= any" becomes " IN " and "!= all" becomes " NOT IN ", which leaves two spaces
// on each side of IN. An empty literal '' becomes NULL even in a comparison.
TEST(DialectRewrite, OracleTextBecomesSqliteText) {
  // One row of the table: a name that labels failures, the Oracle input, and the exact SQLite text
  // expected back.
  struct Case {
    const char* name;
    const char* oracle;
    const char* sqlite;
  };
  // Arithmetic rules seen in the cases: a chain of operators of equal rank becomes one
  // OCISQLITE_ARITH call with the operator strings between the operands (x/y*z), and a
  // higher-ranked operator nests inside (b * c within a + ... ). Unary minus on a name becomes
  // OCISQLITE_NEG. A literal with a fraction or exponent is passed as quoted text ('1.1',
  // '-2.5e40'), while integers such as 7 and -8 stay bare. In DDL, a key column gains NOT NULL and
  // a length check names the column as "T"."C".
  const Case cases[] = {
      {"pseudo_columns", "select sysdate, systimestamp, user from dual",
       "SELECT SYSDATE(), SYSTIMESTAMP(), USER() FROM DUAL"},
      {"literals_quoted_names_and_columns_left_alone", "select 'sysdate', \"USER\", t.user from t",
       "SELECT 'sysdate', \"USER\", T.USER FROM T"},
      {"package_calls", "select vnhora7.left(a, 1), scott.vnhora7.right(a,1) from t",
       "SELECT VNHORA7$LEFT(A, 1), VNHORA7$RIGHT(A,1) FROM T"},
      {"extract", "select extract(year from d) from t",
       "SELECT OCISQLITE_EXTRACT('YEAR' , D) FROM T"},
      {"quantified_comparisons",
       "select a from t where a = any (select b from u) and c != all (select d from v)",
       "SELECT A FROM T WHERE A  IN  (SELECT B FROM U) AND C  NOT IN  (SELECT D FROM V)"},
      {"minus", "select a from t minus select a from u", "SELECT A FROM T EXCEPT SELECT A FROM U"},
      {"empty_literal_is_null", "select '', 'x''' from t where a = ''",
       "SELECT NULL, 'x''' FROM T WHERE A = NULL"},
      {"concatenation_chain", "select a || 'x' || b from t",
       "SELECT OCISQLITE_CONCAT(A , 'x' , B) FROM T"},
      {"concatenation_operands", "select -a || f(b) || t.c from t",
       "SELECT OCISQLITE_CONCAT(OCISQLITE_NEG(A) , F(B) , T.C) FROM T"},
      {"arithmetic", "select a / (b - 1), x/y*z from t",
       "SELECT CAST(OCISQLITE_ARITH(A ,'/', (CAST(OCISQLITE_ARITH(B ,'-', 1) AS TEXT) COLLATE "
       "OCISQLITE_NUMBER)) AS TEXT) COLLATE OCISQLITE_NUMBER, CAST(OCISQLITE_ARITH(X,'/',Y,'*',Z) "
       "AS TEXT) COLLATE OCISQLITE_NUMBER FROM T"},
      {"precedence", "select a + b * c || d - -e from t",
       "SELECT CAST(OCISQLITE_ARITH(A ,'+', OCISQLITE_ARITH(B ,'*', C) ,'||', D ,'-', "
       "OCISQLITE_NEG(E)) AS TEXT) COLLATE OCISQLITE_NUMBER FROM T"},
      {"operands_with_over",
       "select x / sum(x) over (partition by y), x || count(*) over () from t",
       "SELECT CAST(OCISQLITE_ARITH(X ,'/', SUM(X) OVER (PARTITION BY Y)) AS TEXT) COLLATE "
       "OCISQLITE_NUMBER, OCISQLITE_CONCAT(X , COUNT(*) OVER ()) FROM T"},
      {"exact_literals", "select a * 1.1 - -2.5e40 + 7 - -8, -a, -1, a from t",
       "SELECT CAST(OCISQLITE_ARITH(OCISQLITE_ARITH(A ,'*', '1.1') ,'-', '-2.5e40' ,'+', 7 ,'-', "
       "-8) AS TEXT) COLLATE OCISQLITE_NUMBER, CAST(OCISQLITE_NEG(A) AS TEXT) COLLATE "
       "OCISQLITE_NUMBER, -1, A FROM T"},
      {"operators_in_literals_names_comments", "select 'a || b', \"x/y\" from t -- a/b",
       "SELECT 'a || b', \"x/y\" FROM T -- a/b"},
      {"null_ordering", "select a from t order by a, b desc, c nulls first",
       "SELECT A FROM T ORDER BY A NULLS LAST, B DESC NULLS FIRST, C NULLS FIRST"},
      {"null_ordering_nested", "select a from (select a from t order by a) order by 1 desc",
       "SELECT A FROM (SELECT A FROM T ORDER BY A NULLS LAST) ORDER BY 1 DESC NULLS FIRST"},
      {"for_update_removed", "select a from t for update of a nowait", "SELECT A FROM T "},
      {"column_types",
       "create table t (a number(10,2) not null, b integer, c varchar2(10 char) default 'x',"
       " d date default sysdate, e long, f float, g long raw, h raw(16))",
       "CREATE TABLE T (A NUMBER TEXT(10,2) COLLATE OCISQLITE_NUMBER CHECK "
       "(OCISQLITE_NUMBER_CHECK(A,10,2)) NOT NULL, B NUMBER TEXT(38,0) COLLATE OCISQLITE_NUMBER "
       "CHECK (OCISQLITE_NUMBER_CHECK(B,38,0)), C VARCHAR2(10 ) CHECK "
       "(OCISQLITE_LENGTH_CHECK(C,10,'C','\"T\".\"C\"')) DEFAULT 'x', D DATE COLLATE "
       "OCISQLITE_DATE DEFAULT (OCISQLITE_STORE((SYSDATE()), 'D', 0, 0)), E LONG TEXT, F FLOAT "
       "TEXT(126) COLLATE OCISQLITE_NUMBER CHECK "
       "(OCISQLITE_NUMBER_CHECK(F,0,0)), G LONG RAW BLOB, H RAW BLOB(16) CHECK "
       "(OCISQLITE_LENGTH_CHECK(H,16,'X','\"T\".\"H\"')))"},
      {"keys_not_null_padded_and_dated",
       "create table k (a number constraint pk primary key, b nchar(2), c timestamp(3) with time "
       "zone, d int, primary key (d))",
       "CREATE TABLE K (A NUMBER TEXT COLLATE OCISQLITE_NUMBER CHECK "
       "(OCISQLITE_NUMBER_CHECK(A,0,0)) "
       "CONSTRAINT PK PRIMARY KEY NOT NULL, B NCHAR(2) COLLATE OCISQLITE_CHAR CHECK "
       "(OCISQLITE_LENGTH_CHECK(B,2,'C','\"K\".\"B\"')), C TIMESTAMP(3) WITH TIME ZONE COLLATE "
       "OCISQLITE_TIMESTAMP, D NUMBER TEXT(38,0) COLLATE OCISQLITE_NUMBER CHECK "
       "(OCISQLITE_NUMBER_CHECK(D,38,0)) NOT NULL, PRIMARY KEY (D))"},
      {"blank_padded_literals", "select 1 from dual where 'a' = 'a  ' and x = 'b'",
       "SELECT 1 FROM DUAL WHERE 'a' = 'a  ' COLLATE OCISQLITE_CHAR AND X = 'b'"},
      {"returning_into", "update t set a = :1 where b = :2 returning c, d into :3, :4;",
       "UPDATE T SET A = ?1 WHERE B = ?2 RETURNING C, D, ROWID"},
      {"return_into_after_values", "insert into t values (:a, (1)) return c into :c",
       "INSERT INTO T VALUES (?1, (1)) RETURNING C, ROWID"},
      {"added_column", "alter table t add (z number(5))",
       "ALTER TABLE T ADD  Z NUMBER TEXT(5) COLLATE OCISQLITE_NUMBER CHECK "
       "(OCISQLITE_NUMBER_CHECK(Z,5,0)) "},
  };
  // A zero return means the text was translated. ASSERT stops the test at the first case that
  // fails to translate, so later cases do not run against an empty sqlite_text.
  for (const Case& c : cases) {
    // The case name is attached to every failure inside this iteration, because the compared
    // strings alone are too long to identify a case.
    SCOPED_TRACE(c.name);
    Translation t;
    ASSERT_EQ(0, translate_sql(c.oracle, &t));
    EXPECT_EQ(c.sqlite, t.sqlite_text);
  }
  // The FOR UPDATE clause is removed from the text, as the for_update_removed case shows. Its
  // meaning survives only in the lock flags, which the caller must read to take the write lock.
  Translation locked;
  ASSERT_EQ(0, translate_sql("select a from t where b = 1 for update nowait", &locked));
  // Both flags come from the one clause "for update nowait", which follows a WHERE condition here
  // rather than a bare table name.
  EXPECT_TRUE(locked.lock.for_update);
  EXPECT_TRUE(locked.lock.nowait);
  // The same words inside a string literal must not be taken as a locking clause.
  Translation literal;
  ASSERT_EQ(0, translate_sql("select 'for update' from t", &literal));
  EXPECT_FALSE(literal.lock.for_update);
  // RETURNING ... INTO: the targets are the last placeholders, not in the text.
  Translation returning;
  // Both placeholder names are recorded upper-cased and in order of appearance, including the one
  // after INTO, although the INTO list is gone from the text.
  ASSERT_EQ(0, translate_sql("delete from t where a = :x returning b into :y", &returning));
  EXPECT_EQ((std::vector<std::string>{"X", "Y"}), returning.placeholders);
  // into_count 1 marks the last entry of placeholders ("Y") as the output target. "X" stays an
  // ordinary input bind.
  EXPECT_EQ(1u, returning.into_count);
}

// Fixture for the tests that run statements: each test gets its own logged-on session s_.
class DialectTest : public OciTest {
 protected:
  // The base SetUp runs first, because logon needs what it prepares.
  void SetUp() override {
    OciTest::SetUp();
    // No user name is passed here, and the user pseudo-column later evaluates to SYSTEM for this
    // session.
    logon(s_);
  }

  // Every statement in a test goes through this one session, so its uncommitted work and locks
  // carry from one step to the next. ForUpdateTakesTheWriteLock depends on that.
  Session s_;
};

// s_.eval returns a result as text. A NULL result is the text "NULL", and an Oracle error is
// "ORA-" followed by the number without leading zeros, so errors and values sit in one table.
TEST_F(DialectTest, FunctionsKeepOracleSemantics) {
  // Worked points in the cases. '' is NULL, so NVL('', 'b') gives b and SUBSTR('hello', 2, 0)
  // gives NULL. DECODE matches NULL with NULL and '2' with 2. SUBSTR counts characters, so "é"
  // (two UTF-8 bytes) is one. INSTR from -1 searches backward and finds "an" at 4. ROUND goes half
  // away from zero: -2.5 gives -3, and 1.005 gives 1.01 even though a binary double holds 1.005
  // slightly below it. MOD(7, 0) returns 7. Replacing each of 30000 a's with 30000 b's would give
  // 900,000,000 characters, which is refused with ORA-1489.
  const EvalCase cases[] = {
      // NULL handling
      {"NVL(NULL, 'b')", "b"},
      {"NVL('', 'b')", "b"},
      {"NVL2(NULL, 1, 2)", "2"},
      {"DECODE(NULL, NULL, 'null matches', 'no')", "null matches"},
      {"DECODE(2, 1, 'one', 'other')", "other"},
      {"DECODE(2, 1, 'one')", "NULL"},
      {"DECODE('2', 2, 'text matches number')", "text matches number"},
      {"CONCAT('a', NULL)", "a"},
      {"'a' || NULL || 'b'", "ab"},
      {"NULL || NULL", "NULL"},
      {"TRANSLATE(NULL, 'a', 'b')", "NULL"},
      {"ASCII(NULL)", "NULL"},
      // characters
      {"TRANSLATE('a-b-c', '-', '_')", "a_b_c"},
      {"TRANSLATE('abc', 'abc', 'x')", "x"},
      {"SUBSTR('hello', 0, 2)", "he"},
      {"SUBSTR('hello', -3)", "llo"},
      {"SUBSTR('hello', 2, 0)", "NULL"},
      {"SUBSTR('hello', 9)", "NULL"},
      {"SUBSTR('h\xc3\xa9llo', 2, 2)", "\xc3\xa9l"},
      {"INSTR('banana', 'an')", "2"},
      {"INSTR('banana', 'an', 1, 2)", "4"},
      {"INSTR('banana', 'an', -1)", "4"},
      {"INSTR('banana', 'x')", "0"},
      {"INSTR('banana', 'a', 1, 0)", "ORA-1428"},
      {"LENGTHB('\xc3\xa9')", "2"},
      {"CHR(65)", "A"},
      {"ASCII('A')", "65"},
      {"NLS_UPPER('abc')", "ABC"},
      {"NLS_LOWER('ABC')", "abc"},
      {"REPLACE('abcabc', 'b')", "acac"},
      {"REPLACE('abc', 'b', NULL)", "ac"},
      {"REPLACE(VNHORA7.REPEAT('a', 30000), 'a', VNHORA7.REPEAT('b', 30000))", "ORA-1489"},
      {"RTRIM('   ')", "NULL"},
      // numbers
      {"TO_NUMBER('  12.50 ')", "12.5"},
      {"TO_NUMBER(NULL)", "NULL"},
      {"TO_NUMBER('1,234.5', '9,999.9')", "1234.5"},
      {"TO_NUMBER('12a')", "ORA-1722"},
      {"TRUNC(12.987, 1)", "12.9"},
      {"TRUNC(-12.987)", "-12"},
      {"TRUNC(1234, -2)", "1200"},
      {"ROUND(2.5)", "3"},
      {"ROUND(-2.5)", "-3"},
      {"ROUND(1.005, 2)", "1.01"},
      {"MOD(7, 3)", "1"},
      {"MOD(-7, 3)", "-1"},
      {"MOD(7, 0)", "7"},
      {"7 / 2", "3.5"},
      {"6 / 3", "2"},
      {"1 / 0", "ORA-1476"},
      {"ROWIDTOCHAR(42)", "000000000000000042"},
      {"CHARTOROWID('000000000000000042')", "42"},
      {"CHARTOROWID('x')", "ORA-1410"},
      // the package VNHORA7
      {"VNHORA7.LEFT('abc', 2)", "ab"},
      {"VNHORA7.RIGHT('abc', 5)", "abc"},
      {"VNHORA7.REPEAT('ab', 3)", "ababab"},
      {"VNHORA7.REPEAT('ab', 0)", "NULL"},
      {"VNHORA7.REPEAT('ab', 100000)", "ORA-1489"},
      {"VNHORA7.INSERT_STRING('abcdef', 2, 3, 'X')", "aXef"},
      {"VNHORA7.LOCATE('c', 'abcabc', 4)", "6"},
      {"VNHORA7.LOCATE('z', 'abc')", "0"},
      {"ROUND(VNHORA7.DEGREES(VNHORA7.RADIANS(90)), 6)", "90"},
      {"ROUND(VNHORA7.COT(0.785398163397448), 6)", "1"},
      {"EMPTY_CLOB()", ""},
  };
  // Each expression is evaluated on its own, so an error in one case does not stop the next.
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(c.expected, s_.eval(c.expr));
  }
}

// d is built once and pasted into every expression below, so each mask is applied to the same
// instant.
TEST_F(DialectTest, DatesFormatParseAndMove) {
  // A Sunday in a leap year, after noon.
  const std::string d = "TO_DATE('2004-02-29 13:05:09', 'YYYY-MM-DD HH24:MI:SS')";
  // Worked values for d. 'Month' and 'Day' pad to nine characters ("February ", "Sunday   "), and
  // FM drops the padding. 'D' is 1 for a Sunday. 'DDD' is 31 + 29 = 060. 'WW' is (60 - 1) / 7 + 1
  // = 9, written as 09. Quoted text in a mask is copied as is. An unknown element such as ZZ
  // raises ORA-1821.
  const EvalCase cases[] = {
      {"'MMDDYYYY HH24MISS'", "02292004 130509"},
      {"'YYYY-MM-DD HH24:MI:SS'", "2004-02-29 13:05:09"},
      {"'MI'", "05"},
      {"'MM'", "02"},
      {"'Month'", "February "},
      {"'FMMonth'", "February"},
      {"'MON'", "FEB"},
      {"'Q'", "1"},
      {"'DD'", "29"},
      {"'D'", "1"},
      {"'DDD'", "060"},
      {"'HH24'", "13"},
      {"'HH:MI AM'", "01:05 PM"},
      {"'SS'", "09"},
      {"'WW'", "09"},
      {"'YYYY'", "2004"},
      {"'Day'", "Sunday   "},
      {"'DY'", "SUN"},
      {"'\"day\" DDD'", "day 060"},
      {"'YYYY ZZ'", "ORA-1821"},
  };
  // Each entry is only a mask, and this loop wraps it as TO_CHAR(d, mask).
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(c.expected, s_.eval("TO_CHAR(" + d + ", " + c.expr + ")"));
  }
  // A DATE result prints as YYYY-MM-DD HH24:MI:SS. A mask longer than the input is accepted
  // (2024-01-31 with a time mask), but input left over after the mask raises ORA-1830. 2003-02-29
  // fails with ORA-1839 because 2003 is not a leap year. ROUND(d) moves 13:05 on 29 February
  // forward to 1 March. In the concatenation, d as text is "29-FEB-04": nine characters with FEB
  // at position 4.
  const EvalCase values[] = {
      {"TO_DATE('12311999', 'MMDDYYYY')", "1999-12-31 00:00:00"},
      {"TO_DATE('12311999100500', 'MMDDYYYYHH24MISS')", "1999-12-31 10:05:00"},
      {"TO_CHAR(TO_DATE('17-MAR-81'))", "17-MAR-81"},
      {"TO_DATE('2004-13-01', 'YYYY-MM-DD')", "ORA-1843"},
      {"TO_DATE('2003-02-29', 'YYYY-MM-DD')", "ORA-1839"},
      {"TO_DATE('2003-02-32', 'YYYY-MM-DD')", "ORA-1847"},
      {"TO_DATE('2024-01-31', 'YYYY-MM-DD HH24:MI:SS')", "2024-01-31 00:00:00"},
      {"TO_DATE('2003-02-01 10', 'YYYY-MM-DD')", "ORA-1830"},
      {"TO_DATE('x', 'YYYY')", "ORA-1858"},
      {"TO_DATE(NULL, 'YYYY')", "NULL"},
      {"TRUNC(" + d + ")", "2004-02-29 00:00:00"},
      {"TRUNC(" + d + ", 'MM')", "2004-02-01 00:00:00"},
      {"TRUNC(" + d + ", 'YYYY')", "2004-01-01 00:00:00"},
      {"TRUNC(" + d + ", 'HH24')", "2004-02-29 13:00:00"},
      {"ROUND(" + d + ")", "2004-03-01 00:00:00"},
      // a date read as text takes the default format
      {"'a' || " + d + " || CONCAT(SUBSTR(" + d + ", 4, 3), LENGTH(" + d + "))", "a29-FEB-04FEB9"},
      // a month rounds up from its 16th, a quarter from its second month's, a year from July 1
      {"ROUND(TO_DATE('2024-03-16', 'YYYY-MM-DD'), 'MM')", "2024-04-01 00:00:00"},
      {"ROUND(TO_DATE('2024-03-15 23:59', 'YYYY-MM-DD HH24:MI'), 'MM')", "2024-03-01 00:00:00"},
      {"ROUND(TO_DATE('2024-05-16', 'YYYY-MM-DD'), 'Q')", "2024-07-01 00:00:00"},
      {"ROUND(TO_DATE('2023-02-15 12:00', 'YYYY-MM-DD HH24:MI'), 'Q')", "2023-01-01 00:00:00"},
      {"ROUND(TO_DATE('2023-07-01', 'YYYY-MM-DD'), 'YYYY')", "2024-01-01 00:00:00"},
      {"EXTRACT(MONTH FROM " + d + ")", "2"},
      {"VNHORA7.TIMESTAMPADD('SQL_TSI_MONTH', 1, TO_DATE('2004-01-31', 'YYYY-MM-DD'))",
       "2004-02-29 00:00:00"},
      {"VNHORA7.TIMESTAMPADD('SQL_TSI_DAY', -1, " + d + ")", "2004-02-28 13:05:09"},
      {"VNHORA7.TIMESTAMPADD('SQL_TSI_FRAC_SECOND', 1500000000, " + d + ")",
       "2004-02-29 13:05:10.5"},
      {"VNHORA7.TIMESTAMPADD('SQL_TSI_DAY', NULL, " + d + ")", "NULL"},
      {"VNHORA7.TIMESTAMPADD('SQL_TSI_EON', 1, " + d + ")", "ORA-1760"},
      {"VNHORA7.TIMESTAMPDIFF('SQL_TSI_MONTH', TO_DATE('2004-01-31', 'YYYY-MM-DD'), " + d + ")",
       "0"},
      {"VNHORA7.TIMESTAMPDIFF('SQL_TSI_YEAR', TO_DATE('2000-02-29', 'YYYY-MM-DD'), " + d + ")",
       "4"},
      {"VNHORA7.TIMESTAMPDIFF('SQL_TSI_HOUR', " + d + ", TO_DATE('2004-02-28', 'YYYY-MM-DD'))",
       "-37"},
  };
  // Unlike the mask loop, these entries are complete expressions and are evaluated as written.
  for (const EvalCase& c : values) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(c.expected, s_.eval(c.expr));
  }
}

// What the driver's ODBC escape translation writes: every scalar function,
// every conversion and the date-time literals, with sample arguments.
TEST_F(DialectTest, EveryFunctionTheEscapeTranslationWritesRuns) {
  // The same instant as in DatesFormatParseAndMove, so the expected day, week and quarter numbers
  // agree with that test.
  const std::string d = "TO_DATE('2004-02-29 13:05:09', 'YYYY-MM-DD HH24:MI:SS')";
  // A number between -1 and 1 prints without a leading zero (".6421"). A date parsed with a
  // date-only mask has time 00:00:00. A date parsed from a time-only mask ('HH24MISS') prints day
  // 01. TIMESTAMPADD by one day from 29 February 2004 lands on 1 March. Two
  // to_number(to_char(...)) cases, DDD and MI, drop the leading zeros, giving 60 and 5.
  const EvalCase cases[] = {
      {"abs(-2)", "2"},
      {"acos(1)", "0"},
      {"ascii('A')", "65"},
      {"asin(0)", "0"},
      {"atan(0)", "0"},
      {"atan2(0, 1)", "0"},
      {"lengthb('ab')*8", "16"},
      {"ceil(1.2)", "2"},
      {"chr(66)", "B"},
      {"length('abc')", "3"},
      {"concat('a', 'b')", "ab"},
      {"cos(0)", "1"},
      {"round(VNHORA7.COT(1), 4)", ".6421"},
      {"to_char(to_date(to_char(sysdate,'YYYY-MM-DD'),'YYYY-MM-DD'), 'HH24:MI:SS')", "00:00:00"},
      {"length(to_char(sysdate,'HH24:MI:SS'))", "8"},
      {"nvl2(to_date(to_char(sysdate,'YYYY-MM-DD HH24:MI:SS'),'YYYY-MM-DD HH24:MI:SS'), 'ok', "
       "'no')",
       "ok"},
      {"rtrim(to_char(" + d + ",'Day'))", "Sunday"},
      {"to_number(to_char(" + d + ",'DD'))", "29"},
      {"to_number(to_char(" + d + ",'D'))", "1"},
      {"to_number(to_char(" + d + ",'DDD'))", "60"},
      {"VNHORA7.DEGREES(0)", "0"},
      {"exp(0)", "1"},
      {"extract(year from " + d + ")", "2004"},
      {"floor(1.7)", "1"},
      {"to_number(to_char(" + d + ",'HH24'))", "13"},
      {"nvl(NULL, 'x')", "x"},
      {"VNHORA7.INSERT_STRING('abc', 2, 1, 'X')", "aXc"},
      {"nls_lower('AB')", "ab"},
      {"VNHORA7.LEFT('abc', 1)", "a"},
      {"length(rtrim('ab  '))", "2"},
      {"VNHORA7.LOCATE('b', 'abc')", "2"},
      {"ln(1)", "0"},
      {"log(10,100)", "2"},
      {"ltrim('  a')", "a"},
      {"to_number(to_char(" + d + ",'MI'))", "5"},
      {"mod(7, 4)", "3"},
      {"to_number(to_char(" + d + ",'MM'))", "2"},
      {"rtrim(to_char(" + d + ",'Month'))", "February"},
      {"nvl2(sysdate, 'ok', 'no')", "ok"},
      {"lengthb('\xc3\xa9')", "2"},
      {"3.14159265359879", "3.14159265359879"},
      {"power(2, 10)", "1024"},
      {"to_number(to_char(" + d + ",'Q'))", "1"},
      {"VNHORA7.RADIANS(0)", "0"},
      {"VNHORA7.REPEAT('a', 2)", "aa"},
      {"replace('aba', 'a', 'c')", "cbc"},
      {"VNHORA7.RIGHT('abc', 1)", "c"},
      {"round(1.5)", "2"},
      {"rtrim('a  ')", "a"},
      {"to_number(to_char(" + d + ",'SS'))", "9"},
      {"sign(-3)", "-1"},
      {"sin(0)", "0"},
      {"soundex('Robert')", "R163"},
      {"VNHORA7.REPEAT(' ', 3) || 'x'", "   x"},
      {"sqrt(4)", "2"},
      {"substr('abc', 2)", "bc"},
      {"tan(0)", "0"},
      {"VNHORA7.TIMESTAMPADD('SQL_TSI_DAY', 1, " + d + ")", "2004-03-01 13:05:09"},
      {"VNHORA7.TIMESTAMPDIFF('SQL_TSI_DAY', " + d + ", " + d + ")", "0"},
      {"trunc(1.9)", "1"},
      {"nls_upper('ab')", "AB"},
      {"user", "SYSTEM"},
      {"to_number(to_char(" + d + ",'WW'))", "9"},
      {"to_number(to_char(" + d + ",'YYYY'))", "2004"},
      // conversions
      {"to_number('12')", "12"},
      {"to_char(12)", "12"},
      {"to_date('2004-02-29','YYYY-MM-DD')", "2004-02-29 00:00:00"},
      {"trunc(to_number('12.7'))", "12"},
      {"to_char(to_date('13:05:09','HH24:MI:SS'), 'HH24:MI:SS')", "13:05:09"},
      {"to_date('2004-02-29 13:05:09','YYYY-MM-DD HH24:MI:SS')", "2004-02-29 13:05:09"},
      // date, time and timestamp literals
      {"TO_DATE('12311999','MMDDYYYY')", "1999-12-31 00:00:00"},
      {"TO_DATE('12311999100500','MMDDYYYYHH24MISS')", "1999-12-31 10:05:00"},
      {"TO_CHAR(TO_DATE('100500','HH24MISS'), 'DD HH24:MI:SS')", "01 10:05:00"},
  };
  // Each scalar case is traced by its expression text. The join and ROWID checks after this loop
  // use tables made in this test.
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(c.expected, s_.eval(c.expr));
  }
  // A and B share no key value, so each outer join pairs a row with NULLs and nothing matches.
  s_.ok("CREATE TABLE A (K NUMBER, V VARCHAR2(5))");
  s_.ok("CREATE TABLE B (K NUMBER, W VARCHAR2(5))");
  s_.ok("INSERT INTO A VALUES (1, 'a')");
  s_.ok("INSERT INTO B VALUES (2, 'b')");
  // ORDER BY 1 puts "a" before the NULL row because ascending order sorts NULLs last, as
  // NullsSortHighAndLikeIsCaseSensitive shows.
  EXPECT_EQ((Rows{{"a", "NULL"}, {"NULL", "b"}}),
            s_.query("SELECT A.V, B.W FROM A FULL JOIN B ON A.K = B.K ORDER BY 1"));
  EXPECT_EQ((Rows{{"NULL", "b"}}), s_.query("SELECT A.V, B.W FROM A RIGHT JOIN B ON A.K = B.K"));
  // The first row's ROWID is 1, and rowidtochar pads it to 18 digits. The quoted lower-case alias
  // is accepted as a column name.
  EXPECT_EQ((Rows{{"000000000000000001", "a"}}),
            s_.query("SELECT rowidtochar(ROWID) as \"rowid\", V FROM A"));
}

// The three rows give a NUMBER column with a NULL, and text values that differ only in case.
TEST_F(DialectTest, NullsSortHighAndLikeIsCaseSensitive) {
  s_.ok("CREATE TABLE T (A NUMBER, B VARCHAR2(5))");
  s_.ok("INSERT INTO T VALUES (2, 'b')");
  s_.ok("INSERT INTO T VALUES (NULL, NULL)");
  s_.ok("INSERT INTO T VALUES (10, 'A')");
  // 2 sorts before 10, so the comparison is numeric (as text, "10" would come first), and NULL
  // comes last when ascending.
  EXPECT_EQ((Rows{{"2"}, {"10"}, {"NULL"}}), s_.query("SELECT A FROM T ORDER BY A"));
  // In descending order the NULL comes first, mirroring the ascending case.
  EXPECT_EQ((Rows{{"NULL"}, {"10"}, {"2"}}), s_.query("SELECT A FROM T ORDER BY A DESC"));
  EXPECT_EQ((Rows{{"NULL"}, {"2"}, {"10"}}), s_.query("SELECT A FROM T ORDER BY A NULLS FIRST"));
  // Only the lower-case "b" matches. SQLite's built-in LIKE ignores ASCII case, so 'B%' would
  // otherwise match it too.
  EXPECT_EQ((Rows{{"b"}}), s_.query("SELECT B FROM T WHERE B LIKE 'b%'"));
  EXPECT_EQ((Rows{}), s_.query("SELECT B FROM T WHERE B LIKE 'B%'"));
  // A double-quoted name is a name, never a string.
  EXPECT_EQ(OCI_ERROR, s_.exec("SELECT \"nope\" FROM T"));
  EXPECT_EQ(904, s_.error_code());
}

// A literal of hex digits put into RAW and LONG RAW reads back as the same hex text.
TEST_F(DialectTest, BinaryColumnsKeepHexTextOfDigits) {
  s_.ok("CREATE TABLE B (R RAW(4), L LONG RAW)");
  s_.ok("INSERT INTO B VALUES ('0102', '0304')");
  EXPECT_EQ((Rows{{"0102", "0304"}}), s_.query("SELECT R, L FROM B"));
}

// OCI_DESCRIBE_ONLY with zero iterations returns the select-list metadata without running the
// query for rows.
TEST_F(DialectTest, DescribeNamesAndTypesAsWritten) {
  OCIStmt* st = s_.prepare("SELECT SYSDATE, USER, 'a' || 'b', DECODE(1, 1, 'x') FROM DUAL");
  ASSERT_EQ(OCI_SUCCESS,
            OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY));
  // Described names are the expressions with blanks outside literals removed ("'a' || 'b'" becomes
  // "'a'||'b'"). SYSDATE is typed SQLT_DAT, and the text results are SQLT_CHR.
  EXPECT_EQ((NamesAndTypes{{"SYSDATE", SQLT_DAT},
                           {"USER", SQLT_CHR},
                           {"'a'||'b'", SQLT_CHR},
                           {"DECODE(1,1,'x')", SQLT_CHR}}),
            s_.names_and_types(st));
  // The statement handle was made by prepare and is released here.
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

// What the embedded database does not run fails with ORA-03001 naming it,
// not with a syntax error that reads as the user's fault.
TEST_F(DialectTest, UnimplementedFeaturesAreNamed) {
  // E gives the refused statements a real table, so a failure comes from the named feature rather
  // than from a missing table.
  s_.ok("CREATE TABLE E (A NUMBER, B NUMBER, D DATE)");
  // The quantified cases mark the boundary of the rewrite. = ANY and != ALL over a subquery or
  // list become IN and NOT IN (see the run list below), while >, <=, = ALL and <> SOME are
  // refused. LPAD and UID are refused as a function or pseudo-column but accepted as column
  // aliases.
  const struct {
    const char* sql;
    const char* feature;
  } cases[] = {
      {"CREATE SEQUENCE S", "sequences"},
      {"SELECT S.NEXTVAL FROM DUAL", "sequences"},
      {"SELECT S.CURRVAL FROM DUAL", "sequences"},
      {"MERGE INTO E USING DUAL ON (1 = 1) WHEN MATCHED THEN UPDATE SET A = 1", "MERGE"},
      {"UPDATE E X SET X.A = 1", "UPDATE with a table alias"},
      {"DELETE FROM E X WHERE X.A = 1", "DELETE with a table alias"},
      {"DELETE E WHERE A = 1", "DELETE without FROM"},
      {"SELECT A FROM E START WITH B IS NULL CONNECT BY PRIOR A = B", "CONNECT BY"},
      {"SELECT A FROM E CONNECT BY PRIOR A = B", "CONNECT BY"},
      {"SELECT E.A FROM E, E F WHERE E.A = F.B(+)", "the outer join operator (+)"},
      {"SELECT A FROM E ORDER BY A FETCH FIRST 3 ROWS ONLY", "FETCH FIRST"},
      {"SELECT A FROM E OFFSET 3 ROWS", "OFFSET ... ROWS"},
      {"INSERT ALL INTO E (A) VALUES (1) SELECT * FROM DUAL", "INSERT ALL"},
      {"TRUNCATE TABLE E", "TRUNCATE"},
      {"ALTER TABLE E MODIFY (A NUMBER(5))", "ALTER TABLE ... MODIFY"},
      {"ALTER TABLE E ADD (X NUMBER, Y NUMBER)", "ALTER TABLE ... ADD of several columns"},
      {"ALTER TABLE E ADD CONSTRAINT E_PK PRIMARY KEY (A)", "ALTER TABLE ... ADD CONSTRAINT"},
      {"CREATE TRIGGER T BEFORE INSERT ON E FOR EACH ROW BEGIN NULL; END;", "CREATE TRIGGER"},
      {"CREATE GLOBAL TEMPORARY TABLE G (A NUMBER)", "GLOBAL TEMPORARY tables"},
      {"SELECT A FROM E WHERE ROWNUM <= 3", "ROWNUM"},
      {"SELECT A, SUM(B) FROM E GROUP BY ROLLUP (A)", "ROLLUP"},
      {"SELECT A, SUM(B) FROM E GROUP BY CUBE (A)", "CUBE"},
      {"SELECT A, SUM(B) FROM E GROUP BY GROUPING SETS ((A), ())", "GROUPING SETS"},
      {"SELECT * FROM E PIVOT (SUM(B) FOR A IN (1, 2))", "PIVOT"},
      {"SELECT MAX(A) KEEP (DENSE_RANK FIRST ORDER BY B) FROM E", "KEEP (DENSE_RANK ...)"},
      {"SELECT LISTAGG(A, ',') WITHIN GROUP (ORDER BY A) FROM E", "WITHIN GROUP"},
      {"SELECT DATE '2024-01-01' FROM DUAL", "DATE literals"},
      {"SELECT TIMESTAMP '2024-01-01 00:00:00' FROM DUAL", "TIMESTAMP literals"},
      {"SELECT D - INTERVAL '1' DAY FROM E", "INTERVAL"},
      {"SELECT TRIM(LEADING '0' FROM A) FROM E", "TRIM (... FROM ...)"},
      {"SELECT TRIM('0' FROM A) FROM E", "TRIM (... FROM ...)"},
      {"SELECT A FROM E WHERE A > ANY (SELECT B FROM E)", "comparison with ANY, SOME or ALL"},
      {"SELECT A FROM E WHERE A <= ALL (SELECT B FROM E)", "comparison with ANY, SOME or ALL"},
      {"SELECT A FROM E WHERE A = ALL (1, 2)", "comparison with ANY, SOME or ALL"},
      {"SELECT A FROM E WHERE A <> SOME (1, 2)", "comparison with ANY, SOME or ALL"},
      // Oracle's functions the library lacks, called or bare
      {"SELECT LPAD(A, 5) FROM E", "function LPAD"},
      {"SELECT a FROM E WHERE regexp_like(A, '1')", "function REGEXP_LIKE"},
      {"SELECT UID FROM DUAL", "pseudo-column UID"},
      {"SELECT TO_CHAR(1234.5, '9990.00') FROM DUAL", "number masks of TO_CHAR"},
  };
  // Each statement must fail, and the full message text is compared, so the feature wording is
  // part of the contract.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(OCI_ERROR, s_.exec(c.sql));
    EXPECT_EQ(std::string("ORA-03001: unimplemented feature: ") + c.feature, s_.error());
  }
  // What looks alike but is Oracle SQL the library runs.
  for (const char* sql :
       {"UPDATE E SET A = 1 WHERE B = 2", "DELETE FROM E WHERE A = 1", "DELETE FROM E",
        "SELECT A \"START\" FROM E", "SELECT COUNT(*) FROM E WHERE A = 1 GROUP BY B",
        "SELECT A, COUNT(*) C FROM E GROUP BY A HAVING COUNT(*) > 1 ORDER BY A",
        "SELECT NULL X, A, MAX(B) FROM E GROUP BY A",
        "SELECT A + 1, SUM(B) OVER () FROM E GROUP BY A, B",
        "SELECT SUBSTR(E.A, 1), EXTRACT(YEAR FROM D) FROM E GROUP BY E.A, D",
        "SELECT CAST(A AS NUMBER(5)), COUNT(*) FROM E GROUP BY A",
        "SELECT A FROM E WHERE B = (SELECT MAX(B) FROM E)",
        "SELECT A + 1 FROM E UNION SELECT B FROM E MINUS SELECT COUNT(*) FROM E",
        "SELECT UPPER(A) FROM E UNION SELECT 'x' FROM DUAL UNION SELECT TO_CHAR(D - 1) FROM E",
        "SELECT NULL, 1 FROM E UNION SELECT D - 1, NULL FROM E UNION SELECT NULL, NULL FROM E",
        "SELECT A FROM E WHERE B = ANY (SELECT A FROM E) AND A != ALL (1, 2)",
        "SELECT A FROM E WHERE A > (SELECT ALL B FROM E WHERE B = 1)",
        "SELECT LPAD FROM (SELECT 1 LPAD FROM DUAL)", "SELECT UID FROM (SELECT 1 UID FROM DUAL)",
        "SELECT (SELECT COUNT(*) FROM E) FROM DUAL"}) {
    // These statements reuse the words of the refused ones in forms that must run: a plain UPDATE
    // and DELETE FROM, START as a quoted alias, SELECT ALL in a subquery, and LPAD and UID as
    // column names. Matching on the word alone would wrongly refuse them.
    SCOPED_TRACE(sql);
    EXPECT_EQ(OCI_SUCCESS, s_.exec(sql)) << s_.error();
  }
}

TEST_F(DialectTest, OracleErrorNumbers) {
  // ID allows 4 digits. N allows 4 digits with 2 after the point, so 2 before it. V must be
  // present.
  s_.ok("CREATE TABLE P (ID NUMBER(4) PRIMARY KEY, N NUMBER(4,2), V VARCHAR2(5) NOT NULL)");
  // C's single row references P's row 1. Deleting P, or changing P.ID, therefore breaks a child
  // reference (2292), while giving C a key missing from P breaks the parent check (2291).
  s_.ok("CREATE TABLE C (ID NUMBER(4) REFERENCES P)");
  s_.ok("INSERT INTO P VALUES (1, 1.5, 'a')");
  s_.ok("INSERT INTO C VALUES (1)");
  // Worked cases. 1.5 fits N, but 123.4 needs 3 digits before the point where 4 - 2 = 2 are
  // allowed, so ORA-1438. 'abc' into N is ORA-1722. ID 1 repeats the key, so ORA-1. MAX(COUNT(*))
  // is 978 without GROUP BY and 3001 with it. The select-list alias X is not visible in WHERE,
  // GROUP BY or HAVING, or in an inline view's own WHERE, so ORA-904.
  const struct {
    const char* sql;
    int code;
  } cases[] = {
      {"SELECT * FROM NO_SUCH_TABLE", 942},
      {"SELECT NO_SUCH_COLUMN FROM DUAL", 904},
      {"SELECT NO_SUCH_FUNCTION(1) FROM DUAL", 904},
      {"CREATE TABLE P (A NUMBER)", 955},
      {"ALTER TABLE P ADD N NUMBER", 1430},
      {"INSERT INTO P VALUES (1, 1, 'b')", 1},
      {"INSERT INTO P (ID, N) VALUES (2, 1)", 1400},
      {"INSERT INTO C VALUES (9)", 2291},
      {"DELETE FROM P", 2292},
      {"UPDATE P SET ID = 2", 2292},
      {"UPDATE C SET ID = 9", 2291},
      {"ROLLBACK TO SAVEPOINT NOPE", 1086},
      {"FROBNICATE THE TABLE", 900},
      {"SELECT 1 FROM DUAL D WHERE", 921},
      {"SELECT 1 FROM DUAL D E", 933},
      {"SELECT FROM DUAL", 936},
      {"SELECT 1, FROM DUAL", 936},
      {"INSERT INTO P VALUES (3, 'abc', 'c')", 1722},
      {"INSERT INTO P VALUES (3, 123.4, 'c')", 1438},
      {"SELECT 1 / 0 FROM DUAL", 1476},
      {"INSERT INTO P VALUES (3, 1, 'abcdef')", 12899},
      {"UPDATE P SET V = 'abcdef'", 12899},
      // SQLite's words for Oracle's conditions
      {"SELECT ID FROM P, C", 918},
      {"SELECT * FROM P WHERE COUNT(*) > 1", 934},
      {"SELECT MAX(COUNT(*)) FROM P", 978},
      {"SELECT ID FROM P WHERE ROW_NUMBER() OVER (ORDER BY ID) = 1", 30483},
      {"SELECT ID FROM P UNION SELECT ID, N FROM P", 1789},
      {"SELECT ID FROM P UNION SELECT 'a' FROM DUAL", 1790},
      {"SELECT V FROM P UNION SELECT 1 FROM DUAL", 1790},
      {"SELECT N + 1 FROM P UNION SELECT V FROM P", 1790},
      {"SELECT COUNT(*) FROM P UNION SELECT MAX(V) FROM P", 1790},
      {"SELECT NULL FROM P UNION SELECT SYSDATE - 1 FROM P UNION SELECT N FROM P", 1790},
      {"DROP INDEX NO_SUCH_INDEX", 1418},
      {"DROP TRIGGER NO_SUCH_TRIGGER", 4080},
      {"SELECT SUBSTR('a', 1, 1, 1, 1) FROM DUAL", 909},
      // grouping
      {"SELECT ID, V, COUNT(*) FROM P GROUP BY ID", 979},
      {"SELECT V, COUNT(*) FROM P", 937},
      {"SELECT ID FROM P GROUP BY ID HAVING N > 1", 979},
      {"SELECT MAX(COUNT(*)) FROM P GROUP BY ID", 3001},
      {"SELECT V, COUNT(*) FROM P GROUP BY V ORDER BY N", 979},
      {"SELECT COUNT(*) FROM P ORDER BY V", 937},
      {"SELECT DISTINCT V FROM P ORDER BY N", 1791},
      // a select-list alias where only columns are read
      {"SELECT N * 2 X FROM P WHERE X > 1", 904},
      {"SELECT N * 2 X, COUNT(*) FROM P GROUP BY X", 904},
      {"SELECT V, COUNT(*) C FROM P GROUP BY V HAVING C > 0 ORDER BY C", 904},
      {"SELECT * FROM (SELECT N * 2 X FROM P WHERE X > 1)", 904},
      // subqueries that stand for one value
      {"SELECT (SELECT ID FROM C UNION ALL SELECT ID FROM C) FROM DUAL", 1427},
      {"SELECT ID FROM P WHERE ID = (SELECT 1 FROM P UNION ALL SELECT 1 FROM P)", 1427},
      {"UPDATE P SET N = (SELECT N FROM P UNION ALL SELECT 1 FROM DUAL)", 1427},
      {"SELECT (SELECT ID, N FROM P) FROM DUAL", 913},
  };
  // Each statement must fail, and the Oracle number SQLite's failure maps to is checked. The full
  // message is printed only when the check fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(OCI_ERROR, s_.exec(c.sql));
    EXPECT_EQ(c.code, s_.error_code()) << s_.error();
  }
  // ORDER BY reads aliases, grouped columns and aggregates; after a set
  // operation, the names of its columns. WHERE reads a column of an
  // alias's name.
  for (const char* sql : {"SELECT V X, COUNT(*) FROM P GROUP BY V ORDER BY X, COUNT(*), 1",
                          "SELECT DISTINCT V, N FROM P ORDER BY P.N, V DESC",
                          "SELECT N FROM P UNION SELECT MAX(N) FROM P ORDER BY N",
                          "SELECT N * 2 N FROM P WHERE N > 1 ORDER BY N",
                          "SELECT X FROM (SELECT N * 2 X FROM P) WHERE X > 1 ORDER BY X"}) {
    // These succeed where the 979, 937, 1791 and 904 cases above fail. In "N * 2 N ... WHERE N >
    // 1", the WHERE reads the column N, not the alias.
    SCOPED_TRACE(sql);
    EXPECT_EQ(OCI_SUCCESS, s_.exec(sql)) << s_.error();
  }
}

// Text SQLite reads with a meaning of its own fails with the syntax error
// Oracle gives it, and changes nothing; Oracle's own forms of the same
// words still run.
TEST_F(DialectTest, SqliteSyntaxFailsWithOraclesError) {
  // R, its view RV and its index RI are targets that a wrongly accepted statement could change.
  // The two queries after the loop confirm none did.
  s_.ok("CREATE TABLE R (K NUMBER PRIMARY KEY, V NUMBER, C CHAR(3))");
  s_.ok("INSERT INTO R VALUES (1, 1, 'a')");
  s_.ok("CREATE VIEW RV AS SELECT * FROM R");
  s_.ok("CREATE INDEX RI ON R (V)");
  // Several codes depend on where the text stands, not only on the word. A condition in the select
  // list is ORA-923, inside parentheses or a call it is 907, and a bare value where a condition is
  // due is 920. The same GLOB gives 920 in WHERE and 923 in the select list. LIMIT, a trailing
  // COLLATE and ON CONFLICT are words after a complete statement, so ORA-933.
  const struct {
    const char* sql;
    int code;
  } cases[] = {
      // characters Oracle has no use for
      {"SELECT 5 | 2 FROM DUAL", 911},
      {"SELECT 5 & 1 FROM DUAL", 911},
      {"SELECT ~5 FROM DUAL", 911},
      {"SELECT 7 % 3 FROM DUAL", 911},
      {"SELECT V FROM R WHERE K = ?", 911},
      {"SELECT $a FROM DUAL", 911},
      {"SELECT [K] FROM R", 911},
      {"SELECT `K` FROM R", 911},
      // an operator where an operand is due, an empty or missing IN list
      {"SELECT 1 FROM DUAL WHERE 1 == 1", 936},
      {"SELECT 1 FROM DUAL WHERE 1 << 2 = 4", 936},
      {"SELECT 1 FROM DUAL WHERE 8 >> 1 = 4", 936},
      {"SELECT 1 FROM DUAL WHERE 1 IN ()", 936},
      {"SELECT 1 FROM DUAL WHERE 1 NOT IN ()", 936},
      {"SELECT 1 FROM DUAL WHERE 1 IN R", 936},
      {"SELECT EXISTS (SELECT 1 FROM R) FROM DUAL", 936},
      {"SELECT NOT 1 FROM DUAL", 936},
      // a condition where a value is due
      {"SELECT 1 = 1 FROM DUAL", 923},
      {"SELECT 1 == 1 FROM DUAL", 923},
      {"SELECT 1 << 2 FROM DUAL", 923},
      {"SELECT K, V > 0 FROM R", 923},
      {"SELECT K IS NULL FROM R", 923},
      {"SELECT K IN (1, 2) FROM R", 923},
      {"SELECT K BETWEEN 1 AND 2 FROM R", 923},
      {"SELECT K FROM R UNION SELECT V LIKE 'x' FROM R", 923},
      {"SELECT (K = 1) FROM R", 907},
      {"SELECT NVL(K = 1, 0) FROM R", 907},
      {"SELECT K FROM R WHERE NVL(K > 1, 0) = 1", 907},
      {"SELECT K FROM R WHERE K IN (1 = 1)", 907},
      // SQLite's operators and forms of IS
      {"SELECT 1 FROM DUAL WHERE 'a' GLOB 'a'", 920},
      {"SELECT 1 FROM DUAL WHERE 'a' REGEXP 'a'", 920},
      {"SELECT 1 FROM DUAL WHERE 'a' MATCH 'a'", 920},
      {"SELECT 1 FROM DUAL WHERE 1 ISNULL", 920},
      {"SELECT 1 FROM DUAL WHERE 1 NOTNULL", 920},
      {"SELECT 'a' GLOB 'a' FROM DUAL", 923},
      {"SELECT 1 FROM DUAL WHERE 1 IS 1", 908},
      {"SELECT 1 FROM DUAL WHERE 1 IS NOT 2", 908},
      {"SELECT 1 FROM DUAL WHERE 1 IS NOT DISTINCT FROM 1", 908},
      {"SELECT 1 FROM DUAL WHERE 1 IS DISTINCT FROM 2", 908},
      // SQLite's clauses
      {"SELECT * FROM R LIMIT 1", 933},
      {"SELECT * FROM R ORDER BY K LIMIT 1 OFFSET 1", 933},
      {"SELECT * FROM R INDEXED BY RI", 933},
      {"SELECT * FROM R NOT INDEXED", 933},
      {"SELECT K FROM R WHERE C = 'A' COLLATE NOCASE", 933},
      {"SELECT K COLLATE NOCASE FROM R", 923},
      {"SELECT UPPER(C COLLATE NOCASE) FROM R", 907},
      {"SELECT COUNT(*) FILTER (WHERE K > 0) FROM R", 923},
      {"SELECT X'41' FROM DUAL", 923},
      {"SELECT K FROM R WHERE C = X'41'", 933},
      {"SELECT TRUE, FALSE FROM DUAL", 904},
      {"SELECT @A FROM DUAL", 936},
      {"SELECT * FROM (VALUES (1), (2))", 903},
      {"SELECT * FROM R, (VALUES (1))", 903},
      {"INSERT INTO R DEFAULT VALUES", 926},
      {"INSERT INTO R VALUES (5, 5, 'e'), (6, 6, 'f')", 933},
      {"SELECT 1 FROM DUAL WHERE EXISTS (SELECT 1)", 923},
      {"SELECT K FROM R WHERE K IN (SELECT V FROM R UNION SELECT 2)", 923},
      {"SELECT (SELECT 1) FROM DUAL", 923},
      // a column of USING with a qualifier
      {"SELECT R.K FROM R JOIN RV USING (K)", 25154},
      {"SELECT K FROM R X JOIN RV Y USING (V, K) WHERE Y.V = 1", 25154},
      {"SELECT K FROM R JOIN RV USING (K) ORDER BY RV.K", 25154},
      // SQLite's forms of Oracle's calls, a simple CASE of two type families
      {"SELECT MAX(K, V) FROM R", 909},
      {"SELECT K FROM R WHERE MIN(K, 2) = 1", 909},
      {"SELECT TRIM('xax', 'x') FROM DUAL", 907},
      {"SELECT CASE 1 WHEN '1' THEN 'y' END FROM DUAL", 932},
      {"SELECT CASE 'a' WHEN 'b' THEN 1 WHEN -2 THEN 2 END FROM DUAL", 932},
      {"SELECT 'a' 'b' FROM DUAL", 923},
      {"SELECT K 'key' FROM R", 923},
      {"UPDATE R SET V = 2 FROM RV", 933},
      {"SELECT 1 FROM DUAL UNION ALL VALUES (2)", 928},
      {"SELECT COUNT() FROM R", 909},
      {"SELECT R.K FROM R JOIN RV", 905},
      {"SELECT R.K FROM R LEFT JOIN RV, R Z WHERE Z.K = 1", 905},
      // types SQLite takes by any name
      {"CREATE TABLE W (A WHATEVER)", 902},
      {"CREATE TABLE W (A NUMBER, B TEXT NOT NULL)", 902},
      {"ALTER TABLE R ADD (B FOO)", 902},
      {"ALTER TABLE R ADD B BOOLEAN", 902},
      {"SELECT CAST(K AS TEXT) FROM R", 902},
      {"SELECT K FROM R WHERE CAST(CAST(K AS NUMBER) AS STRING) = '1'", 902},
      {"INSERT OR REPLACE INTO R VALUES (1, 2, 'b')", 925},
      {"INSERT OR IGNORE INTO R VALUES (1, 2, 'b')", 925},
      {"REPLACE INTO R VALUES (1, 2, 'b')", 900},
      {"INSERT INTO R VALUES (1, 2, 'b') ON CONFLICT DO NOTHING", 933},
      {"INSERT INTO R VALUES (1, 2, 'b') ON CONFLICT (K) DO UPDATE SET V = 2", 933},
      {"INSERT INTO R VALUES (2, 2, 'b') RETURNING K", 925},
      {"UPDATE OR REPLACE R SET V = 2", 971},
      // SQLite's DDL
      {"CREATE TABLE IF NOT EXISTS R (A NUMBER)", 922},
      {"CREATE TABLE W (A NUMBER PRIMARY KEY) WITHOUT ROWID", 922},
      {"CREATE TABLE W (A NUMBER) STRICT", 922},
      {"CREATE TABLE W (A NUMBER PRIMARY KEY ON CONFLICT REPLACE)", 907},
      {"CREATE TABLE W (A INTEGER PRIMARY KEY AUTOINCREMENT)", 907},
      {"CREATE TEMP TABLE W (A NUMBER)", 901},
      {"CREATE TEMPORARY TABLE W (A NUMBER)", 901},
      {"CREATE VIRTUAL TABLE W USING FTS5 (A)", 901},
      {"CREATE INDEX IF NOT EXISTS RI2 ON R (V)", 969},
      {"CREATE INDEX RI2 ON R (V) WHERE V > 0", 933},
      {"DROP TABLE IF EXISTS R", 933},
      {"DROP VIEW IF EXISTS RV", 933},
      {"DROP INDEX IF EXISTS RI", 933},
      // a value where a relation is due
      {"SELECT K FROM R WHERE 1", 920},
      {"SELECT K FROM R WHERE K = 1 AND NOT V", 920},
      {"SELECT V FROM R GROUP BY V HAVING COUNT(*)", 920},
      {"SELECT R.K FROM R JOIN RV ON (R.K) WHERE R.V = 1", 920},
      // SQLite's recursive WITH: RECURSIVE is a query's name, members join by UNION ALL
      {"WITH RECURSIVE N (I) AS (SELECT 1 FROM DUAL UNION ALL SELECT I + 1 FROM N WHERE I < 3) "
       "SELECT I FROM N",
       905},
      {"WITH N (I) AS (SELECT 1 FROM DUAL UNION SELECT I + 1 FROM N WHERE I < 3) SELECT I FROM N",
       32040},
      {"SELECT * FROM (WITH N (I) AS (SELECT 1 FROM DUAL UNION ALL SELECT I + 1 FROM N "
       "WHERE I < 3 UNION SELECT 9 FROM DUAL) SELECT I FROM N)",
       32040},
      {"WITH N AS (SELECT 1 I FROM DUAL UNION ALL SELECT I + 1 FROM N WHERE I < 3) SELECT I FROM N",
       32039},
  };
  // Every statement must fail with its Oracle number. The run order does not matter, because none
  // of them may change anything.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(OCI_ERROR, s_.exec(c.sql));
    EXPECT_EQ(c.code, s_.error_code()) << s_.error();
  }
  // The row is unchanged by the refused INSERT OR REPLACE, UPDATE OR REPLACE and REPLACE INTO.
  // CHAR(3) returns 'a' blank-padded to "a  ".
  EXPECT_EQ((Rows{{"1", "1", "a  "}}), s_.query("SELECT * FROM R"));
  // RV still answers, so the refused DROP VIEW IF EXISTS did not drop it.
  EXPECT_EQ((Rows{{"1"}}), s_.query("SELECT COUNT(*) FROM RV"));
  // The same words where Oracle reads them.
  for (const char* sql :
       {"SELECT K FROM R WHERE K IN (1)",
        "SELECT K FROM R WHERE K IS NOT NULL AND NOT (K = 2 OR V IS NULL)",
        "SELECT CASE WHEN K = 1 THEN 'y' END, DECODE(K, 1, 'y') FROM R",
        "SELECT K FROM R WHERE EXISTS (SELECT 1 FROM R WHERE K BETWEEN 0 AND 2)",
        "SELECT K FROM R WHERE (K, V) IN ((1, 1)) AND 'a%' LIKE 'a\%' ESCAPE '\'",
        "SELECT COUNT(CASE WHEN K > 0 THEN 1 END) FROM R",
        "SELECT (SELECT MAX(K) FROM R WHERE V = 1) M FROM DUAL",
        "SELECT R.K FROM R JOIN RV ON (R.K = RV.K AND R.V >= RV.V)",
        "WITH N (I) AS (SELECT 1 FROM DUAL UNION ALL SELECT I + 1 FROM N, R WHERE I < 3), "
        "U AS (SELECT K FROM R UNION SELECT V FROM R) SELECT COUNT(*) FROM N, U",
        "COMMENT ON TABLE R IS 'not a condition'",
        "DROP INDEX RI",
        "DROP VIEW RV",
        "CREATE TABLE B (TRUE NUMBER)",
        "SELECT TRUE FROM B WHERE TRUE > 0",
        "SELECT MAX(DISTINCT K) M, MIN(NVL(V, 1)) OVER (PARTITION BY K, C), TRIM(C) "
        "FROM R GROUP BY K, V, C",
        "SELECT CASE K WHEN 1 THEN 'y' END, CASE 1 WHEN 1.0 THEN 1 END, "
        "CASE 'a' WHEN 'a' THEN 1 END FROM R",
        "UPDATE R SET V = (SELECT MAX(V) FROM R) WHERE EXISTS (SELECT 1 FROM B)",
        "SELECT COUNT(*) FROM R CROSS JOIN B, R Z NATURAL LEFT OUTER JOIN B",
        "CREATE TABLE W2 (K, C) AS SELECT K, C FROM R",
        "SELECT K, R.C FROM R JOIN R S USING (K) WHERE EXISTS (SELECT 1 FROM R WHERE R.K = 1) "
        "UNION SELECT R.K, R.C FROM R"}) {
    // This list runs in order, and later entries depend on earlier ones. The JOIN on RV comes
    // before DROP VIEW RV, and B is created before the statements that read it. Moving entries
    // breaks the test.
    SCOPED_TRACE(sql);
    EXPECT_EQ(OCI_SUCCESS, s_.exec(sql)) << s_.error();
  }
}

// A list of values compares with a list of lists, a subquery or by IN
// only; SQLite would compare row values, in order, wherever a condition
// stands. Each refused form fails before it runs, in every such place.
TEST_F(DialectTest, ListsOfValuesCompareOnlyAsOracleAllows) {
  // The single row (1, 3) decides which conditions hold: (A, B) = ((1, 3)) holds, and (A, B) IN
  // ((1, 2)) does not.
  s_.ok("CREATE TABLE RV (A NUMBER, B NUMBER)");
  s_.ok("INSERT INTO RV VALUES (1, 3)");
  // Ordered comparisons, BETWEEN and LIKE on lists give ORA-1796. = and <> against a bare list
  // give 920. The same list written as a list of lists, or as a subquery, runs.
  const struct {
    const char* condition;
    int code;  // 0: runs, and holds for the row (1, 3)
  } conditions[] = {
      {"(A, B) > (1, 2)", 1796},
      {"(A, B) >= (1, 2)", 1796},
      {"(A, B) < (2, 0)", 1796},
      {"(A, B) <= (1, 3)", 1796},
      {"(A, B) BETWEEN (0, 0) AND (2, 2)", 1796},
      {"(A, B) NOT BETWEEN (5, 0) AND (6, 0)", 1796},
      {"(A, B) LIKE (1, 3)", 1796},
      {"(A, B) > (SELECT 1, 2 FROM DUAL)", 1796},
      {"(A, B) = (1, 3)", 920},
      {"(A, B) <> (1, 2)", 920},
      {"(A, B) != (1, 2)", 920},
      {"(A, B) ^= (1, 2)", 920},
      {"(A, B) = ((1, 3))", 0},
      {"(A, B) <> ((1, 2))", 0},
      {"(A, B) IN ((1, 3), (2, 4))", 0},
      {"(A, B) NOT IN ((1, 2), (2, 4))", 0},
      {"(A, B) IN (SELECT 1, 3 FROM DUAL)", 0},
      {"(A, B) = (SELECT 1, 3 FROM DUAL)", 0},
      {"(A, B) = ANY ((1, 3), (2, 4))", 0},
  };
  // Where a condition stands; %s is the condition.
  const char* places[] = {
      "SELECT COUNT(*) FROM RV WHERE %s",
      "SELECT COUNT(*) FROM RV GROUP BY A, B HAVING %s",
      "SELECT COUNT(*) FROM RV JOIN DUAL ON %s",
      "SELECT SUM(CASE WHEN %s THEN 1 ELSE 0 END) FROM RV",
      "SELECT COUNT(*) FROM DUAL WHERE EXISTS (SELECT 1 FROM RV WHERE %s)",
      "UPDATE RV SET A = A WHERE %s",
      "DELETE FROM RV WHERE NOT (%s) AND A = 0",
  };
  // 7 places times 19 conditions gives 133 statements. The refused ones must fail the same way in
  // WHERE, HAVING, ON, CASE, a nested EXISTS, UPDATE and DELETE.
  for (const char* place : places) {
    for (const auto& c : conditions) {
      std::string sql = place;
      // Each place holds "%s" once, and it is replaced by the condition text.
      sql.replace(sql.find("%s"), 2, c.condition);
      SCOPED_TRACE(sql);
      // A condition coded 0 must run. The places are written so that running changes nothing: the
      // UPDATE sets A to A, and the DELETE also needs A = 0, which the row never meets.
      if (c.code == 0) {
        EXPECT_EQ(OCI_SUCCESS, s_.exec(sql)) << s_.error();
      } else {
        EXPECT_EQ(OCI_ERROR, s_.exec(sql));
        EXPECT_EQ(c.code, s_.error_code()) << s_.error();
      }
    }
  }
  // The row survived all 133 statements unchanged.
  EXPECT_EQ((Rows{{"1", "3"}}), s_.query("SELECT * FROM RV"));
  // The accepted forms are read with Oracle's meaning, so (A, B) = ((1, 3)) counts the row and IN
  // ((1, 2)) does not.
  EXPECT_EQ((Rows{{"1"}}), s_.query("SELECT COUNT(*) FROM RV WHERE (A, B) = ((1, 3))"));
  EXPECT_EQ((Rows{{"0"}}), s_.query("SELECT COUNT(*) FROM RV WHERE (A, B) IN ((1, 2))"));
  // The full ORA-01796 text is compared once here. The loop above checks only the number.
  EXPECT_EQ(OCI_ERROR, s_.exec("SELECT COUNT(*) FROM RV WHERE (A, B) > (1, 2)"));
  EXPECT_EQ("ORA-01796: this operator cannot be used with lists", s_.error());
}

// The statements the library reads itself end where Oracle's do: what
// follows their last word fails with Oracle's error and changes nothing.
TEST_F(DialectTest, StatementsReadByHandRefuseWhatFollowsThem) {
  // SCOTT must exist for the GRANT and DROP USER cases to fail only on their trailing words.
  add_user("SCOTT", "tiger");
  s_.ok("CREATE TABLE T (A NUMBER)");
  s_.ok("CREATE VIEW V1 AS SELECT A FROM T");
  // The view named IF makes "DROP VIEW IF EXISTS V1" a real risk: reading it as "drop view IF"
  // would remove a real view. The ALL_OBJECTS check below shows both views stay.
  s_.ok("CREATE VIEW \"IF\" AS SELECT A FROM T");
  s_.ok("CREATE SYNONYM S1 FOR T");
  s_.ok("CREATE PROCEDURE P AS BEGIN NULL; END;");
  // Trailing words give ORA-933, except directly after COMMIT or ROLLBACK, which give 2185 and
  // 2181. After COMMIT WORK or ROLLBACK TO SAVEPOINT A, they are 933 again.
  const struct {
    const char* sql;
    int code;
  } cases[] = {
      {"DROP VIEW V1 THESE WORDS ARE IGNORED", 933},
      {"DROP VIEW IF EXISTS V1", 933},
      {"DROP VIEW V1 CASCADE", 933},
      {"DROP SYNONYM S1 NOW", 933},
      {"DROP PROCEDURE P NOW", 933},
      {"COMMENT ON TABLE T IS 'x' NOW", 933},
      {"GRANT SELECT ON T TO SCOTT NOW", 933},
      {"DROP USER SCOTT NOW", 933},
      {"DROP USER SCOTT IDENTIFIED BY lion", 933},
      {"COMMIT NOW", 2185},
      {"COMMIT WORK NOW", 933},
      {"ROLLBACK NOW", 2181},
      {"ROLLBACK TO SAVEPOINT A NOW", 933},
      {"SAVEPOINT A NOW", 933},
  };
  // Each statement must fail with its number, and nothing it names may change. The catalog queries
  // below check that.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(OCI_ERROR, s_.exec(c.sql));
    EXPECT_EQ(c.code, s_.error_code()) << s_.error();
  }
  // Both views are listed, so neither the refused DROP VIEW V1 forms nor "DROP VIEW IF EXISTS V1"
  // dropped one.
  EXPECT_EQ((Rows{{"IF"}, {"V1"}}),
            s_.query("SELECT OBJECT_NAME FROM ALL_OBJECTS WHERE OBJECT_TYPE = 'VIEW' ORDER BY 1"));
  // The synonym remains after "DROP SYNONYM S1 NOW" was refused.
  EXPECT_EQ((Rows{{"1"}}), s_.query("SELECT COUNT(*) FROM ALL_SYNONYMS WHERE SYNONYM_NAME = 'S1'"));
  // No comment 'x' was stored by the refused COMMENT ON.
  EXPECT_EQ((Rows{{"0"}}), s_.query("SELECT COUNT(*) FROM ALL_TAB_COMMENTS WHERE COMMENTS = 'x'"));
  // A second logon as SCOTT with the first password shows that the refused DROP USER ...
  // IDENTIFIED BY lion changed nothing.
  Session scott;
  logon(scott, "SCOTT", "tiger");  // the password stays
  // The forms Oracle accepts with trailing clauses run on s_, in this order. SAVEPOINT A must come
  // before ROLLBACK WORK TO A, and DROP USER SCOTT CASCADE comes last, after the SCOTT logon
  // above.
  for (const char* sql : {"DROP VIEW V1 CASCADE CONSTRAINTS", "DROP SYNONYM S1 FORCE",
                          "COMMIT WORK COMMENT 'done'", "SAVEPOINT A", "ROLLBACK WORK TO A",
                          "DROP PROCEDURE SYSTEM.P", "DROP USER SCOTT CASCADE"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(OCI_SUCCESS, s_.exec(sql)) << s_.error();
  }
}

// A value longer than its column is refused with ORA-12899; the length
// counts bytes, characters or raw bytes as the declaration says.
TEST_F(DialectTest, DeclaredLengthsAreEnforced) {
  // B counts bytes, C and N count characters, F is CHAR(2), and R counts raw bytes.
  s_.ok(
      "CREATE TABLE L (B VARCHAR2(4), C VARCHAR2(4 CHAR), N NVARCHAR2(4), F CHAR(2),"
      " R RAW(2))");
  // The added column must carry the same length check as the declared ones.
  s_.ok("ALTER TABLE L ADD (A VARCHAR2(3))");
  // "ééé" is 6 UTF-8 bytes, so it exceeds B's 4 bytes, while "éééé" is 4 characters and fits C and
  // N. '0102' is 2 raw bytes and fits R(2), while '010203' is 3 and does not. 12345 becomes 5
  // characters, which exceeds B. NULL fits any column.
  const struct {
    const char* column;
    const char* value;  // a literal
    bool fits;
  } cases[] = {
      {"B", "'abcd'", true},    {"B", "'abcde'", false}, {"B", "'ééé'", false},
      {"C", "'éééé'", true},    {"C", "'abcde'", false}, {"N", "'éééé'", true},
      {"F", "'ab'", true},      {"F", "'abc'", false},   {"R", "'0102'", true},
      {"R", "'010203'", false}, {"B", "12345", false},   {"B", "1234", true},
      {"A", "'abcd'", false},   {"B", "NULL", true},
  };
  // Each value goes into one column alone, so a failure is due to that column's length.
  for (const auto& c : cases) {
    std::string sql = std::string("INSERT INTO L (") + c.column + ") VALUES (" + c.value + ")";
    SCOPED_TRACE(sql);
    if (c.fits) {
      EXPECT_EQ(OCI_SUCCESS, s_.exec(sql)) << s_.error();
    } else {
      EXPECT_EQ(OCI_ERROR, s_.exec(sql));
      EXPECT_EQ(12899, s_.error_code()) << s_.error();
    }
  }
  // The UPDATE path is checked as well as INSERT, with the full message: the quoted table and
  // column, the actual length 6 and the maximum 4.
  EXPECT_EQ(OCI_ERROR, s_.exec("UPDATE L SET B = 'abcdef' WHERE B = 'abcd'"));
  EXPECT_EQ("ORA-12899: value too large for column \"L\".\"B\" (actual: 6, maximum: 4)",
            s_.error());
  // The refused UPDATE left the fitting 'abcd' row as it was.
  EXPECT_EQ((Rows{{"abcd"}}), s_.query("SELECT B FROM L WHERE B = 'abcd'"));
}

// The row is committed first so the second session sees it.
TEST_F(DialectTest, ForUpdateTakesTheWriteLock) {
  s_.ok("CREATE TABLE T (A NUMBER)");
  s_.ok("INSERT INTO T VALUES (1)");
  s_.ok("COMMIT");
  Session other;
  logon(other);
  // s_ now holds the write lock, which it keeps until its COMMIT below.
  EXPECT_EQ((Rows{{"1"}}), s_.query("SELECT A FROM T FOR UPDATE"));
  // A plain UPDATE from the other session fails at once with ORA-54 rather than waiting for the
  // lock.
  EXPECT_EQ(OCI_ERROR, other.exec("UPDATE T SET A = 2"));
  EXPECT_EQ(54, other.error_code());
  // Executing with zero iterations runs the SELECT without fetching. The lock is refused at this
  // step, before any row is read.
  OCIStmt* st = other.prepare("SELECT A FROM T FOR UPDATE NOWAIT");
  EXPECT_EQ(OCI_ERROR,
            OCIStmtExecute(other.svc, st, other.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  EXPECT_EQ(54, other.error_code());
  // The statement handle is released here.
  OCIHandleFree(st, OCI_HTYPE_STMT);
  // s_'s COMMIT releases the lock, and only after that can the other session's UPDATE succeed.
  s_.ok("COMMIT");
  other.ok("UPDATE T SET A = 2");
  other.ok("COMMIT");
  // s_ reads 2 once the other session has committed its change.
  EXPECT_EQ((Rows{{"2"}}), s_.query("SELECT A FROM T"));
}

}  // namespace
}  // namespace ocitest
