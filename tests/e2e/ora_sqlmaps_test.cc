// The escape translation's scalar functions and conversions end to end:
// every function and every conversion type runs through the agent on a row
// of typical values, NULLs, empty and blank strings and dates at month and
// year ends, and each result is checked with the SQL type it is described
// by, for a narrow and a Unicode client.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "e2e/ora_e2e.h"

namespace vnh::test {
namespace {

// SQL types the results are described by.
enum : int32_t {
  // Compared with the type the agent describes for a column holding an unconstrained NUMBER
  // result, which is most numeric function results and most numeric conversions here.
  kNum = 8,    // a NUMBER without precision: DOUBLE
  kInt = 4,    // NUMBER(5)
  // RunAll swaps this for -9 when the client is Unicode, so the tables keep one value for both
  // passes.
  kText = 12,  // VARCHAR; a Unicode client's -9
  // Applies to date results and time conversions alike; current_time and curtime are described as
  // text instead.
  kDate = 11,  // DATE and TIMESTAMP
  // Expected values of this type are written as hexadecimal text, so the bytes 0A0B read back as
  // "0A0B".
  kBin = -3,   // RAW
};

// One row of a table that RunAll selects from F; the value is checked by Matches and the type
// against Describe.
struct MapCase {
  const char* expr;   // a select-list item over the row of F
  const char* value;  // the result as text; "~..." a pattern of it, '#' for a digit
  // One of the k constants above; kText stands for -9 on a Unicode client.
  int32_t sql_type;
};

// F holds one row: S 'Hello World', B two blanks, E '' (which is NULL), N
// -2.5, I 7, D the last day of February 2024 at 13:45:30, M the last second
// of 2023, R the bytes 0A0B.
const MapCase kFunctions[] = {
    {"{fn abs(N)}", "2.5", kNum},
    {"{fn abs(E)}", "NULL", kNum},
    {"{fn acos(0.5)}", "1.0471975511966", kNum},
    {"{fn acos(NULL)}", "NULL", kNum},
    {"{fn ascii(S)}", "72", kNum},
    {"{fn ascii(B)}", "32", kNum},
    {"{fn ascii(E)}", "NULL", kNum},
    {"{fn asin(1)}", "1.5707963267949", kNum},
    {"{fn atan(1)}", "0.785398163397448", kNum},
    {"{fn atan2(1, 1)}", "0.785398163397448", kNum},
    {"{fn atan2(NULL, 1)}", "NULL", kNum},
    {"{fn bit_length(S)}", "88", kNum},
    {"{fn bit_length(B)}", "16", kNum},
    {"{fn bit_length(E)}", "NULL", kNum},
    {"{fn ceiling(N)}", "-2", kNum},
    {"{fn ceiling(NULL)}", "NULL", kNum},
    {"{fn char(65)}", "A", kText},
    {"{fn char(NULL)}", "NULL", kText},
    {"{fn char_length(S)}", "11", kNum},
    {"{fn char_length(B)}", "2", kNum},
    {"{fn char_length(E)}", "NULL", kNum},
    {"{fn character_length(S)}", "11", kNum},
    {"{fn character_length(NULL)}", "NULL", kNum},
    {"{fn concat(S, '!')}", "Hello World!", kText},
    {"{fn concat(B, 'x')}", "  x", kText},
    {"{fn concat(E, E)}", "NULL", kText},
    {"{fn concat(NULL, 'x')}", "x", kText},
    {"{fn cos(0)}", "1", kNum},
    {"{fn cos(NULL)}", "NULL", kNum},
    {"{fn cot(1)}", "0.642092615934331", kNum},
    {"{fn cot(NULL)}", "NULL", kNum},
    {"{fn curdate()}", "~####-##-## 00:00:00", kDate},
    {"{fn current_date()}", "~####-##-## 00:00:00", kDate},
    {"{fn current_time()}", "~##:##:##", kText},
    {"{fn current_timestamp()}", "~####-##-## ##:##:##", kDate},
    {"{fn curtime()}", "~##:##:##", kText},
    {"{fn dayname(D)}", "Thursday", kText},
    {"{fn dayname(M)}", "Sunday", kText},
    {"{fn dayname(NULL)}", "NULL", kText},
    {"{fn dayofmonth(D)}", "29", kNum},
    {"{fn dayofmonth(M)}", "31", kNum},
    {"{fn dayofmonth(NULL)}", "NULL", kNum},
    {"{fn dayofweek(D)}", "5", kNum},
    {"{fn dayofweek(M)}", "1", kNum},
    {"{fn dayofyear(D)}", "60", kNum},
    {"{fn dayofyear(M)}", "365", kNum},
    {"{fn dayofyear(TO_DATE('2024-12-31', 'YYYY-MM-DD'))}", "366", kNum},
    {"{fn degrees(3.14159265358979)}", "179.99999999999983", kNum},
    {"{fn degrees(NULL)}", "NULL", kNum},
    {"{fn exp(1)}", "2.71828182845905", kNum},
    {"{fn exp(NULL)}", "NULL", kNum},
    {"{fn extract(YEAR FROM D)}", "2024", kNum},
    {"{fn extract(MONTH FROM M)}", "12", kNum},
    {"{fn extract(DAY FROM NULL)}", "NULL", kNum},
    {"{fn floor(N)}", "-3", kNum},
    {"{fn floor(NULL)}", "NULL", kNum},
    {"{fn hour(D)}", "13", kNum},
    {"{fn hour(M)}", "23", kNum},
    {"{fn hour(NULL)}", "NULL", kNum},
    {"{fn ifnull(E, 'empty')}", "empty", kText},
    {"{fn ifnull(S, 'a longer default text')}", "Hello World", kText},
    {"{fn ifnull(NULL, 'a longer default text')}", "a longer default text", kText},
    {"{fn ifnull(N, I)}", "-2.5", kNum},
    {"{fn ifnull(D, NULL)}", "2024-02-29 13:45:30", kDate},
    {"{fn insert(S, 1, 5, 'Goodbye')}", "Goodbye World", kText},
    {"{fn insert(S, 7, 0, 'Big ')}", "Hello Big World", kText},
    {"{fn insert(B, 1, 1, 'x')}", "x ", kText},
    {"{fn insert(NULL, 1, 5, 'x')}", "NULL", kText},
    {"{fn lcase(S)}", "hello world", kText},
    {"{fn lcase(B)}", "  ", kText},
    {"{fn lcase(E)}", "NULL", kText},
    {"{fn left(S, 5)}", "Hello", kText},
    {"{fn left(S, 0)}", "NULL", kText},
    {"{fn left(B, 1)}", " ", kText},
    {"{fn left(NULL, 2)}", "NULL", kText},
    {"{fn length(S)}", "11", kNum},
    {"{fn length('abc  ')}", "3", kNum},
    {"{fn length(B)}", "NULL", kNum},
    {"{fn length(E)}", "NULL", kNum},
    {"{fn locate('o', S)}", "5", kNum},
    {"{fn locate('o', S, 6)}", "8", kNum},
    {"{fn locate('z', S)}", "0", kNum},
    {"{fn locate(' ', B)}", "1", kNum},
    {"{fn locate(NULL, S)}", "NULL", kNum},
    {"{fn log(10)}", "2.30258509299405", kNum},
    {"{fn log(NULL)}", "NULL", kNum},
    {"{fn log10(1000)}", "3", kNum},
    {"{fn log10(NULL)}", "NULL", kNum},
    {"{fn ltrim('  x ')}", "x ", kText},
    {"{fn ltrim(B)}", "NULL", kText},
    {"{fn ltrim(E)}", "NULL", kText},
    {"{fn minute(D)}", "45", kNum},
    {"{fn minute(M)}", "59", kNum},
    {"{fn mod(7, 3)}", "1", kNum},
    {"{fn mod(-7, 3)}", "-1", kNum},
    {"{fn mod(7, 0)}", "7", kNum},
    {"{fn mod(NULL, 3)}", "NULL", kNum},
    {"{fn month(D)}", "2", kNum},
    {"{fn month(M)}", "12", kNum},
    {"{fn monthname(D)}", "February", kText},
    {"{fn monthname(M)}", "December", kText},
    {"{fn monthname(NULL)}", "NULL", kText},
    {"{fn now()}", "~####-##-## ##:##:##", kDate},
    {"{fn octet_length(S)}", "11", kNum},
    {"{fn octet_length('\xC3\xA9')}", "2", kNum},
    {"{fn octet_length(B)}", "2", kNum},
    {"{fn octet_length(E)}", "NULL", kNum},
    {"{fn pi()}", "3.14159265358979", kNum},
    {"{fn power(2, 10)}", "1024", kNum},
    {"{fn power(2, -1)}", "0.5", kNum},
    {"{fn power(NULL, 2)}", "NULL", kNum},
    {"{fn quarter(D)}", "1", kNum},
    {"{fn quarter(M)}", "4", kNum},
    {"{fn quarter(TO_DATE('2024-04-01', 'YYYY-MM-DD'))}", "2", kNum},
    {"{fn radians(180)}", "3.14159265358979", kNum},
    {"{fn radians(NULL)}", "NULL", kNum},
    {"{fn repeat('ab', 3)}", "ababab", kText},
    {"{fn repeat(B, 2)}", "    ", kText},
    {"{fn repeat('ab', 0)}", "NULL", kText},
    {"{fn repeat(NULL, 3)}", "NULL", kText},
    {"{fn replace(S, 'o', '0')}", "Hell0 W0rld", kText},
    {"{fn replace(S, 'o', E)}", "Hell Wrld", kText},
    {"{fn replace(B, ' ', 'x')}", "xx", kText},
    {"{fn replace(NULL, 'a', 'b')}", "NULL", kText},
    {"{fn right(S, 5)}", "World", kText},
    {"{fn right(S, 50)}", "Hello World", kText},
    {"{fn right(NULL, 1)}", "NULL", kText},
    {"{fn round(N)}", "-3", kNum},
    {"{fn round(2.55, 1)}", "2.6", kNum},
    {"{fn round(1234.5678, -2)}", "1200", kNum},
    {"{fn round(NULL, 1)}", "NULL", kNum},
    {"{fn rtrim(' x  ')}", " x", kText},
    {"{fn rtrim(B)}", "NULL", kText},
    {"{fn rtrim(NULL)}", "NULL", kText},
    {"{fn second(D)}", "30", kNum},
    {"{fn second(M)}", "59", kNum},
    {"{fn second(NULL)}", "NULL", kNum},
    {"{fn sign(N)}", "-1", kNum},
    {"{fn sign(0)}", "0", kNum},
    {"{fn sign(NULL)}", "NULL", kNum},
    {"{fn sin(0)}", "0", kNum},
    {"{fn sin(NULL)}", "NULL", kNum},
    {"{fn soundex('Robert')}", "R163", kText},
    {"{fn soundex(B)}", "NULL", kText},
    {"{fn soundex(NULL)}", "NULL", kText},
    {"{fn space(3)}", "   ", kText},
    {"{fn space(0)}", "NULL", kText},
    {"{fn space(NULL)}", "NULL", kText},
    {"{fn sqrt(16)}", "4", kNum},
    {"{fn sqrt(NULL)}", "NULL", kNum},
    {"{fn substring(S, 7, 5)}", "World", kText},
    {"{fn substring(S, 7)}", "World", kText},
    {"{fn substring(S, -5, 3)}", "Wor", kText},
    {"{fn substring(S, 50, 2)}", "NULL", kText},
    {"{fn substring(B, 1, 1)}", " ", kText},
    {"{fn tan(0)}", "0", kNum},
    {"{fn tan(NULL)}", "NULL", kNum},
    {"{fn timestampadd(SQL_TSI_DAY, 1, D)}", "2024-03-01 13:45:30", kDate},
    {"{fn timestampadd(SQL_TSI_MONTH, 1, TO_DATE('2024-01-31', 'YYYY-MM-DD'))}",
     "2024-02-29 00:00:00", kDate},
    {"{fn timestampadd(SQL_TSI_YEAR, 1, D)}", "2025-02-28 13:45:30", kDate},
    {"{fn timestampadd(SQL_TSI_SECOND, 30, M)}", "2024-01-01 00:00:29", kDate},
    {"{fn timestampadd(SQL_TSI_FRAC_SECOND, 500000000, D)}", "2024-02-29 13:45:30.500000000",
     kDate},
    {"{fn timestampadd(SQL_TSI_DAY, NULL, D)}", "NULL", kDate},
    {"{fn timestampdiff(SQL_TSI_DAY, D, M)}", "-59", kNum},
    {"{fn timestampdiff(SQL_TSI_MONTH, M, D)}", "1", kNum},
    {"{fn timestampdiff(SQL_TSI_HOUR, TO_DATE('2024-02-28', 'YYYY-MM-DD'), D)}", "37", kNum},
    {"{fn timestampdiff(SQL_TSI_DAY, D, NULL)}", "NULL", kNum},
    {"{fn truncate(N, 0)}", "-2", kNum},
    {"{fn truncate(1.789, 2)}", "1.78", kNum},
    {"{fn truncate(NULL, 1)}", "NULL", kNum},
    {"{fn ucase(S)}", "HELLO WORLD", kText},
    {"{fn ucase(B)}", "  ", kText},
    {"{fn ucase(E)}", "NULL", kText},
    {"{fn user()}", "SYSTEM", kText},
    {"{fn week(D)}", "9", kNum},
    {"{fn week(M)}", "53", kNum},
    {"{fn week(NULL)}", "NULL", kNum},
    {"{fn year(D)}", "2024", kNum},
    {"{fn year(M)}", "2023", kNum},
    {"{fn year(NULL)}", "NULL", kNum},
};

// Each expression names its target type as ", SQL_x)" at the end, which is the exact shape the
// coverage test searches for.
const MapCase kConversions[] = {
    {"{fn convert(I, SQL_BIGINT)}", "7", kNum},
    {"{fn convert('12', SQL_BIGINT)}", "12", kNum},
    {"{fn convert(E, SQL_BIGINT)}", "NULL", kNum},
    {"{fn convert(R, SQL_BINARY)}", "0A0B", kBin},
    {"{fn convert(I, SQL_BIT)}", "7", kInt},
    {"{fn convert(N, SQL_CHAR)}", "-2.5", kText},
    {"{fn convert(D, SQL_CHAR)}", "29-FEB-24", kText},
    {"{fn convert(B, SQL_CHAR)}", "  ", kText},
    {"{fn convert('2024-02-29', SQL_DATE)}", "2024-02-29 00:00:00", kDate},
    {"{fn convert(NULL, SQL_DATE)}", "NULL", kDate},
    {"{fn convert('1.5', SQL_DECIMAL)}", "1.5", kNum},
    {"{fn convert('1.5', SQL_DOUBLE)}", "1.5", kNum},
    {"{fn convert('-1.5', SQL_FLOAT)}", "-1.5", kNum},
    {"{fn convert('1.7', SQL_INTEGER)}", "1", kNum},
    {"{fn convert('-1.7', SQL_INTEGER)}", "-1", kNum},
    {"{fn convert(R, SQL_LONGVARBINARY)}", "0A0B", kBin},
    {"{fn convert(N, SQL_LONGVARCHAR)}", "-2.5", kText},
    {"{fn convert('1.5', SQL_NUMERIC)}", "1.5", kNum},
    {"{fn convert('1.5', SQL_REAL)}", "1.5", kNum},
    {"{fn convert('2.9', SQL_SMALLINT)}", "2", kNum},
    {"{fn convert('13:45:30', SQL_TIME)}", "~####-##-01 13:45:30", kDate},
    {"{fn convert('2024-02-29 13:45:30', SQL_TIMESTAMP)}", "2024-02-29 13:45:30", kDate},
    {"{fn convert(NULL, SQL_TIMESTAMP)}", "NULL", kDate},
    {"{fn convert('2.9', SQL_TINYINT)}", "2", kNum},
    {"{fn convert(R, SQL_VARBINARY)}", "0A0B", kBin},
    {"{fn convert(S, SQL_VARCHAR)}", "Hello World", kText},
    {"{fn convert(E, SQL_VARCHAR)}", "NULL", kText},
};

// Names of the translator's maps: every one must be run above.
// clang-format off
constexpr const char* kFunctionNames[] = {
    "abs",       "acos",         "ascii",        "asin",         "atan",        "atan2",
    "bit_length", "ceiling",     "char",         "char_length",  "character_length",
    "concat",    "cos",          "cot",          "curdate",      "current_date", "current_time",
    "current_timestamp", "curtime", "dayname",   "dayofmonth",   "dayofweek",   "dayofyear",
    "degrees",   "exp",          "extract",      "floor",        "hour",        "ifnull",
    "insert",    "lcase",        "left",         "length",       "locate",      "log",
    "log10",     "ltrim",        "minute",       "mod",          "month",       "monthname",
    "now",       "octet_length", "pi",           "power",        "quarter",     "radians",
    "repeat",    "replace",      "right",        "round",        "rtrim",       "second",
    "sign",      "sin",          "soundex",      "space",        "sqrt",        "substring",
    "tan",       "timestampadd", "timestampdiff", "truncate",    "ucase",       "user",
    "week",      "year"};
// Nineteen names, a count the coverage test pins; each must appear in some kConversions
// expression.
constexpr const char* kConversionNames[] = {
    "SQL_BIGINT",  "SQL_BINARY",        "SQL_BIT",         "SQL_CHAR",     "SQL_DATE",
    "SQL_DECIMAL", "SQL_DOUBLE",        "SQL_FLOAT",       "SQL_INTEGER",  "SQL_LONGVARBINARY",
    "SQL_LONGVARCHAR", "SQL_NUMERIC",   "SQL_REAL",        "SQL_SMALLINT", "SQL_TIME",
    "SQL_TIMESTAMP", "SQL_TINYINT",     "SQL_VARBINARY",   "SQL_VARCHAR"};
// clang-format on

// A number read whole from text, or false.
bool AsNumber(const std::string& text, double* out) {
  // from_chars parses into *out directly, so *out may be written even when the text is not a whole
  // number.
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *out);
  // Both checks are needed: "1.5x" parses 1.5 but stops at 'x', so p is short of end and the text
  // is rejected; "NULL" fails with an error code.
  return ec == std::errc() && p == end;
}

// The value as expected: a pattern, a number close enough (functions on
// binary numbers may differ in their last digits), or the text itself.
::testing::AssertionResult Matches(const std::string& got, const std::string& want) {
  // Only a leading '~' marks a pattern; an empty want goes to the plain comparison, so it matches
  // only an empty result.
  if (!want.empty() && want[0] == '~') {
    const std::string pattern = want.substr(1);
    // A pattern must match length exactly: "~##:##:##" accepts "13:45:30" but not "1:45:30" or
    // "13:45:30.5".
    bool same = got.size() == pattern.size();
    for (size_t i = 0; same && i < got.size(); ++i) {
      // '#' accepts any single ASCII digit; every other pattern character must be equal byte for
      // byte.
      same = pattern[i] == '#' ? std::isdigit(static_cast<unsigned char>(got[i])) != 0
                               : pattern[i] == got[i];
    }
    // A failed pattern goes straight to the failure message; patterns get no numeric tolerance.
    if (same) return ::testing::AssertionSuccess();
  } else if (got == want) {
    return ::testing::AssertionSuccess();
  } else {
    // Both values are read as doubles only when plain equality failed, so text results never reach
    // this test unless both sides parse.
    double g = 0, w = 0;
    // The tolerance is relative to want: for "179.99999999999983" it is about 1.8e-10, so a
    // last-digit difference passes; for a want of "0" it is zero, so only an exact 0 passes.
    if (AsNumber(got, &g) && AsNumber(want, &w) && std::abs(g - w) <= 1e-12 * std::abs(w)) {
      return ::testing::AssertionSuccess();
    }
  }
  // Reached by a failed pattern, by unequal text, or by numbers outside the tolerance; both
  // strings are quoted so blanks and empty results show.
  return ::testing::AssertionFailure() << "got \"" << got << "\", want \"" << want << "\"";
}

// The fixture builds table F with the one row every case selects from; both tests run their tables
// through RunAll.
class OraSqlMapsE2E : public OraE2E {
 protected:
  void SetUp() override {
    OraE2E::SetUp();
    // If the base SetUp failed fatally, creating the table is skipped rather than run on a setup
    // that failed.
    if (HasFatalFailure()) return;
    ASSERT_EQ(Exec("CREATE TABLE F (S VARCHAR2(20), B VARCHAR2(5), E VARCHAR2(5), N NUMBER,"
                   " I NUMBER(5), D DATE, M DATE, R RAW(4))"),
              0)
        << Errors();
    // The two dates go in through {ts} escapes, so the escape translation runs already in setup;
    // the empty literal for E is what makes E NULL, and '0A0B' is taken as the RAW bytes.
    ASSERT_EQ(Exec("INSERT INTO F VALUES ('Hello World', '  ', '', -2.5, 7,"
                   " {ts '2024-02-29 13:45:30'}, {ts '2023-12-31 23:59:59'}, '0A0B')"),
              0)
        << Errors();
  }

  // Each case runs twice, first on a narrow connection, then on a Unicode one, with the same
  // expected values.
  void RunAll(const MapCase* cases, size_t n) {
    for (bool unicode : {false, true}) {
      // The trace names the pass, so a failure shows which client produced it along with the
      // expression below.
      SCOPED_TRACE(unicode ? "unicode client" : "narrow client");
      Connect(unicode);
      for (size_t i = 0; i < n; ++i) {
        const MapCase& c = cases[i];
        SCOPED_TRACE(c.expr);
        // The expression becomes the whole select list over F, so each query yields one row with
        // one column.
        const Rows rows = Query(std::string("SELECT ") + c.expr + " FROM F");
        // An assertion here returns from RunAll, ending the remaining cases and the Unicode pass
        // too.
        ASSERT_EQ(rows.size(), 1u);
        // A wrong value is only an expectation, so the type is still checked and the following
        // cases still run.
        EXPECT_TRUE(Matches(rows[0][0], c.value));
        // The description is read after the query has run, and the code takes its first entry as
        // that single result column.
        const std::vector<DAEColDesc> cols = Describe();
        ASSERT_EQ(cols.size(), 1u);
        // Only text results differ by client: kText becomes -9 on the Unicode pass, while numbers,
        // dates and RAW keep one code for both.
        const int32_t want = unicode && c.sql_type == kText ? -9 : c.sql_type;
        EXPECT_EQ(cols[0].sql_type, want);
      }
    }
  }
};

// Every name of the maps has a case.
TEST(OraSqlMapsCoverage, EveryFunctionAndTypeIsRun) {
  // This check needs no connection, so it is a plain TEST without the fixture.
  for (const char* name : kFunctionNames) {
    bool found = false;
    for (const MapCase& c : kFunctions) {
      // rfind with position 0 tests for a prefix; requiring "(" after the name keeps "{fn log("
      // from being counted for log10 and "{fn char(" from counting for char_length.
      found |= std::string(c.expr).rfind(std::string("{fn ") + name + "(", 0) == 0;
    }
    EXPECT_TRUE(found) << name;
  }
  // Conversion names are found anywhere in the expression, but only between ", " and ")", so
  // SQL_CHAR does not match ", SQL_VARCHAR)".
  for (const char* name : kConversionNames) {
    bool found = false;
    for (const MapCase& c : kConversions) {
      found |= std::string(c.expr).find(std::string(", ") + name + ")") != std::string::npos;
    }
    EXPECT_TRUE(found) << name;
  }
  // The counts pin both lists: adding or removing a name without updating these numbers fails
  // here.
  EXPECT_EQ(std::size(kFunctionNames), 67u);
  EXPECT_EQ(std::size(kConversionNames), 19u);
}

// Each TEST_F gets its own fixture object, so SetUp runs again before this test and before
// Conversions.
TEST_F(OraSqlMapsE2E, ScalarFunctions) {
  RunAll(kFunctions, std::size(kFunctions));
}

// Conversions run the same two passes as the scalar functions, against the same one-row F.
TEST_F(OraSqlMapsE2E, Conversions) {
  RunAll(kConversions, std::size(kConversions));
}

}  // namespace
}  // namespace vnh::test
