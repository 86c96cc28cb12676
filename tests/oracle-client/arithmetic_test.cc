// Oracle's operators on the embedded database: exact NUMBER arithmetic past
// 64 bits and in decimal fractions, dates moved by days, text that is no
// number refused, || and + of the same precedence, analytic functions as
// operands; results compare by value and describe as Oracle types them.
#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

// Each test gets a fresh fixture whose session s_ is already logged on. Expressions are evaluated
// one at a time through check. Tables that a test creates are queried through s_ in the same test.
class ArithmeticTest : public OciTest {
 protected:
  // The base fixture's SetUp runs before logon, so every test body starts with s_ logged on.
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
  }

  // Compares each case's text form with s_.eval. Errors are written "ORA-n" and NULL is written
  // "NULL". EXPECT rather than ASSERT lets every remaining case run after one fails, and
  // SCOPED_TRACE names the failing expression.
  void check(const std::vector<EvalCase>& cases) {
    for (const EvalCase& c : cases) {
      SCOPED_TRACE(c.expr);
      EXPECT_EQ(c.expected, s_.eval(c.expr));
    }
  }

  Session s_;
};

TEST_F(ArithmeticTest, NumbersComputeExactly) {
  check({
      {"9223372036854775807 + 1", "9223372036854775808"},
      {"5000000000000000000 + 5000000000000000000", "10000000000000000000"},
      {"-9223372036854775807 - 10", "-9223372036854775817"},
      {"9999999999999999999 * 9999999999999999999", "99999999999999999980000000000000000001"},
      {"3037000500 * 3037000500", "9223372037000250000"},
      {"0.1 + 0.2", ".3"},
      {"1.10 * 3", "3.3"},
      {"123456789012345678901234567890.5 - 0.5", "123456789012345678901234567890"},
      {"1 / 3", ".3333333333333333333333333333333333333333"},
      {"2 / 3", ".6666666666666666666666666666666666666667"},
      {"7 / 2", "3.5"},
      {"-7 / 2", "-3.5"},
      {"6 / 3", "2"},
      {"1 + 2 * 3 - 4 / 2", "5"},
      {"(1 + 2) * 3", "9"},
      {"2 - 3 - 4", "-5"},
      {"- (2 - 5)", "3"},
      {"1E125 * 10", "ORA-1426"},
      {"1 / 0", "ORA-1476"},
      {"NULL + 1", "NULL"},
      {"1 - NULL", "NULL"},
      {"-CAST(NULL AS NUMBER)", "NULL"},
  });
}

// A text operand converts only when its whole text reads as a number. ' 3 ' + 1 gives 4 because
// surrounding blanks are ignored, but '3abc' fails. A text shaped like a date is not taken as a
// date either.
TEST_F(ArithmeticTest, TextConvertsOrFails) {
  check({
      {"'3abc' + 1", "ORA-1722"},
      {"'x' + 1", "ORA-1722"},
      {"1 * 'x'", "ORA-1722"},
      {"-'x'", "ORA-1722"},
      {"' 3 ' + 1", "4"},
      {"'3' * '4'", "12"},
      {"'1.5' + '1e2'", "101.5"},
      {"-'5'", "-5"},
      {"'2024-01-31' + 1", "ORA-1722"},
  });
}

// || and + group left to right at one level, while * binds tighter. 1 + 2 || 3 is (1+2)||3 = "33".
// '1' || '2' + 3 is '12' + 3 = 15. 2 * 3 || 4 is 6||4 = "64". NULL || 1 gives '1', so + 1 makes 2.
TEST_F(ArithmeticTest, ConcatenationTakesThePrecedenceOfPlus) {
  check({
      {"1 + 2 || 3", "33"},
      {"'1' || '2' + 3", "15"},
      {"2 * 3 || 4", "64"},
      {"'a' || 1.50", "a1.5"},
      {"'a' || -1", "a-1"},
      {"NULL || 1 + 1", "2"},
  });
}

TEST_F(ArithmeticTest, DatesMoveByDays) {
  // The 06:00 time of day shows fractional days moving the clock. + 1/24 adds one hour. + 0.5
  // gives 18:00. - 1.25 takes 30 hours off, reaching 2024-01-30 00:00. From Jan 31 06:00 to Mar 1
  // 00:00 in 2024 is 29 days and 18 hours, which is 29.75.
  const std::string d = "TO_DATE('2024-01-31 06:00:00', 'YYYY-MM-DD HH24:MI:SS')";
  const std::string march = "TO_DATE('2024-03-01', 'YYYY-MM-DD')";
  check({
      {d + " + 1", "2024-02-01 06:00:00"},
      {"1 + " + d, "2024-02-01 06:00:00"},
      {d + " - 31", "2023-12-31 06:00:00"},
      {d + " + 1/24", "2024-01-31 07:00:00"},
      {d + " + 0.5", "2024-01-31 18:00:00"},
      {d + " - 1.25", "2024-01-30 00:00:00"},
      {march + " - " + d, "29.75"},
      {d + " - " + d, "0"},
      {d + " + " + d, "ORA-975"},
      {d + " * 2", "ORA-932"},
      {"1 - " + d, "ORA-932"},
      {"-" + d, "ORA-932"},
      {"TO_DATE('9999-12-31', 'YYYY-MM-DD') + 1", "ORA-1841"},
      {"ROUND(SYSDATE - (SYSDATE - 1))", "1"},
  });
  s_.ok("CREATE TABLE H (D DATE)");
  s_.ok("INSERT INTO H VALUES (" + d + ")");
  s_.ok("INSERT INTO H VALUES (" + march + ")");
  // Jan 31 - d is 0 and Mar 1 - d is 29.75, so only the March row passes.
  EXPECT_EQ((Rows{{"2024-03-01 00:00:00"}}), s_.query("SELECT D FROM H WHERE D - " + d + " > 1"));
  // SYSDATE appears on both sides and cancels, so the condition reduces to D < March 1 - 1 and
  // holds whatever day the test runs.
  EXPECT_EQ((Rows{{"2024-01-31 06:00:00"}}),
            s_.query("SELECT D FROM H WHERE SYSDATE - D > SYSDATE - " + march + " + 1"));
  // Adding one day keeps DATE values, and they sort by date.
  EXPECT_EQ((Rows{{"2024-02-01 06:00:00"}, {"2024-03-02 00:00:00"}}),
            s_.query("SELECT D + 1 FROM H ORDER BY D + 1"));
}

// An arithmetic result compares by value with literals, columns and other
// results, whatever its digits, and sorts by value.
TEST_F(ArithmeticTest, ResultsCompareByValue) {
  s_.ok("CREATE TABLE N (A NUMBER, B VARCHAR2(10))");
  for (const char* row : {"(800, '800')", "(-1E30, '7')", "(10, '10')", "(2.5, '2.5')"}) {
    s_.ok(std::string("INSERT INTO N VALUES ") + row);
  }
  // A / 3 < 300 holds for every row, since the largest is 800/3, about 266.67. -1E30 * 1E10 is
  // -1E40, below -1E39. A - 1 >= B compares by value, so 9 >= '10' is false; compared as text it
  // would be true. Adding the int64 maximum keeps the three positive rows exact.
  const struct {
    const char* where;
    const char* count;
  } cases[] = {
      {"A / 3 < 300", "4"},       {"A / 3 > 266.6", "1"},
      {"A * 1E10 < -1E39", "1"},  {"A + 1 = 11", "1"},
      {"A + 0.5 = 3", "1"},       {"A - 1 >= B", "0"},
      {"A * 2 > A + A - 1", "4"}, {"9223372036854775807 + A > 9223372036854775807", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ((Rows{{c.count}}), s_.query(std::string("SELECT COUNT(*) FROM N WHERE ") + c.where));
  }
  // 20 base-100 digits: 40 decimal digits, or 39 when the first pair has one.
  EXPECT_EQ((Rows{{"-333333333333333333333333333333.3333333333"},
                  {".8333333333333333333333333333333333333333"},
                  {"3.33333333333333333333333333333333333333"},
                  {"266.666666666666666666666666666666666667"}}),
            s_.query("SELECT A / 3 FROM N ORDER BY A / 3"));
}

TEST_F(ArithmeticTest, AnalyticFunctionsAreOperands) {
  s_.ok("CREATE TABLE W (G NUMBER, X NUMBER)");
  for (const char* row : {"(1, 1)", "(1, 3)", "(2, 4)"}) {
    s_.ok(std::string("INSERT INTO W VALUES ") + row);
  }
  // SUM(X) OVER () is 8, so the quotients are 1/8, 3/8 and 4/8. Group 1 sums to 4, giving .25 and
  // .75, and group 2 sums to 4, giving 1.
  EXPECT_EQ((Rows{{".125", ".25"}, {".375", ".75"}, {".5", "1"}}),
            s_.query("SELECT X / SUM(X) OVER (), X / SUM(X) OVER (PARTITION BY G) FROM W "
                     "ORDER BY X"));
  // COUNT(*) OVER () is 3, appended to each X.
  EXPECT_EQ((Rows{{"13"}, {"33"}, {"43"}}),
            s_.query("SELECT X || COUNT(*) OVER () FROM W ORDER BY X"));
}

TEST_F(ArithmeticTest, DescribedTypes) {
  s_.ok("CREATE TABLE T (D DATE, N NUMBER(5))");
  OCIStmt* st = s_.prepare(
      "SELECT D + 1, 1 + D, D - 1.5, D - D, SYSDATE - D, D - SYSDATE + 2, N + 1, N || 'x' FROM T");
  // OCI_DESCRIBE_ONLY fetches no rows but still fills in column names and types. So the empty
  // table T is enough.
  ASSERT_EQ(OCI_SUCCESS,
            OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY));
  // Names are the select-list text with blanks removed. Date plus or minus a number types as a
  // date, any date difference types as a number, and || gives character data.
  EXPECT_EQ((NamesAndTypes{{"D+1", SQLT_DAT},
                           {"1+D", SQLT_DAT},
                           {"D-1.5", SQLT_DAT},
                           {"D-D", SQLT_NUM},
                           {"SYSDATE-D", SQLT_NUM},
                           {"D-SYSDATE+2", SQLT_NUM},
                           {"N+1", SQLT_NUM},
                           {"N||'x'", SQLT_CHR}}),
            s_.names_and_types(st));
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

// Column definitions keep their defaults: arithmetic there is stored, not
// collated.
TEST_F(ArithmeticTest, DefaultsWithArithmetic) {
  // The text column takes the numeric default 1 + 2 as '3', and the date default lands one day
  // ahead of SYSDATE.
  s_.ok("CREATE TABLE F (K NUMBER, V VARCHAR2(10) DEFAULT 1 + 2, D DATE DEFAULT SYSDATE + 1)");
  s_.ok("INSERT INTO F (K) VALUES (1)");
  EXPECT_EQ((Rows{{"3", "1"}}), s_.query("SELECT V, ROUND(D - SYSDATE) FROM F"));
  // V holds text, so '3' < '4' is a text comparison that the stored default also satisfies.
  EXPECT_EQ((Rows{{"1"}}), s_.query("SELECT COUNT(*) FROM F WHERE V = '3' AND V < '4'"));
}

}  // namespace
}  // namespace ocitest
