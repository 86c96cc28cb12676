// NUMBER values keep every digit: decimal text bound in comes back as
// Oracle's canonical text, 64-bit integers round trip at their extremes,
// and stored numbers compare, sort and aggregate by value. Also the exact
// decimal arithmetic underneath (decimal.h).
#include <cstdint>
#include <cstring>

#include "oracle-client/oci_fixture.h"
#include "platform/oracle-client/src/decimal.h"

namespace ocitest {
namespace {

using namespace vnh::ocisqlite;

// Each case parses `in` and, when it parses, formats it back. The canonical text drops a leading
// zero before the point, trailing fraction zeros and the sign of zero, and accepts surrounding
// spaces and a plus sign. Whole numbers stay in full up to "1e20" (21 digits), while "1.5E+40" and
// "1E-31" come back in exponent form. Hex, "nan", a bare exponent letter and an exponent as large
// as 999999 are refused.
TEST(Decimal, ParsesAndWritesCanonicalText) {
  const struct {
    const char* in;
    const char* out;  // nullptr: not a number
  } cases[] = {
      {"0", "0"},
      {"-0.000", "0"},
      {"  +12.50 ", "12.5"},
      {".5", ".5"},
      {"-0.0000000001", "-.0000000001"},
      {"1e20", "100000000000000000000"},
      {"1.5E+40", "1.5E+40"},
      {"12345678901234567890.0123456789", "12345678901234567890.0123456789"},
      {"1e-31", "1E-31"},
      {"", nullptr},
      {"-", nullptr},
      {"1.2.3", nullptr},
      {"1e", nullptr},
      {"0x10", nullptr},
      {"1e999999", nullptr},
      {"nan", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Decimal d;
    bool ok = parse_decimal(c.in, &d);
    // A parse that succeeds where `out` is null fails here, and so does one that fails where `out`
    // is set; the result of the parse is checked both ways.
    EXPECT_EQ(c.out != nullptr, ok);
    // Formatting is checked only when both the parse and the table say a number was read, so an
    // unexpected success is reported once, by the line above.
    if (ok && c.out) {
      EXPECT_EQ(c.out, format_decimal(d));
    }
  }
}

TEST(Decimal, ComparesRoundsAndConverts) {
  // A text that fails to parse fails the test here, but the lambda still returns the default
  // Decimal, so the remaining expectations run and report their own mismatches.
  auto dec = [](const char* s) {
    Decimal d;
    EXPECT_TRUE(parse_decimal(s, &d)) << s;
    return d;
  };
  // compare_decimal returns -1, 0 or 1 by value: "1.50" equals "1.5", and -10 is below -9 even
  // though its magnitude is larger.
  EXPECT_EQ(0, compare_decimal(dec("1.50"), dec("1.5")));
  EXPECT_EQ(-1, compare_decimal(dec("9"), dec("10")));
  EXPECT_EQ(-1, compare_decimal(dec("-10"), dec("-9")));
  EXPECT_EQ(1, compare_decimal(dec("0.1"), dec("-100")));
  EXPECT_EQ(-1, compare_number_texts("99", "abc"));  // numbers before other text
  // round_decimal rounds half away from zero: 1.005 to 2 places gives 1.01, and -2.5 to 0 places
  // gives -3. For 99.5 the carry adds a digit to give 100. Negative places round left of the
  // point, so 1249 at -2 becomes 1200.
  EXPECT_EQ("1.01", format_decimal(round_decimal(dec("1.005"), 2)));
  EXPECT_EQ("-3", format_decimal(round_decimal(dec("-2.5"), 0)));
  EXPECT_EQ("100", format_decimal(round_decimal(dec("99.5"), 0)));
  EXPECT_EQ("1200", format_decimal(round_decimal(dec("1249"), -2)));
  EXPECT_EQ("0", format_decimal(round_decimal(dec("0.4"), 0)));
  // Truncation drops digits with no rounding: 12.99 at one place is 12.9, where rounding would
  // give 13.
  EXPECT_EQ("12.9", format_decimal(truncate_decimal(dec("12.99"), 1)));
  std::int64_t v = 0;
  // The range is asymmetric. INT64_MIN converts, while 9223372036854775808 (INT64_MAX + 1) does
  // not. A fraction such as 1.5 is refused rather than cut to 1.
  EXPECT_TRUE(decimal_to_int64(dec("-9223372036854775808"), &v));
  EXPECT_EQ(INT64_MIN, v);
  EXPECT_FALSE(decimal_to_int64(dec("9223372036854775808"), &v));
  EXPECT_FALSE(decimal_to_int64(dec("1.5"), &v));
}

// Addition, subtraction and multiplication are exact at any length. The first case sums past the
// int64 range, and 1E+20 + 1E-20 keeps 41 digits. Only division takes a digit count. Its expected
// results carry 40 significant digits with the last one rounded. For example, 14513 / 7 gives 4
// whole digits and 36 fraction digits, and 2 / 3 ends in 7.
TEST(Decimal, ArithmeticIsExact) {
  auto dec = [](const char* s) {
    Decimal d;
    EXPECT_TRUE(parse_decimal(s, &d)) << s;
    return d;
  };
  const struct {
    const char* a;
    char op;
    const char* b;
    const char* result;
  } cases[] = {
      {"5000000000000000000", '+', "5000000000000000000", "10000000000000000000"},
      {".1", '+', ".2", ".3"},
      {"-1.5", '+', "1.5", "0"},
      {"100", '+', "-.001", "99.999"},
      {"1E+20", '+', "1E-20", "100000000000000000000.00000000000000000001"},
      {"12.5", '-', "12.75", "-.25"},
      {"-3", '-', "-3", "0"},
      {"1000", '-', "1", "999"},
      {"9999999999", '*', "9999999999", "99999999980000000001"},
      {"-1.5", '*', "2", "-3"},
      {".001", '*', ".001", ".000001"},
      {"0", '*', "-7", "0"},
      {"1", '/', "3", ".3333333333333333333333333333333333333333"},
      {"2", '/', "3", ".6666666666666666666666666666666666666667"},
      {"-10", '/', "4", "-2.5"},
      {"1", '/', "8", ".125"},
      {"14513", '/', "7", "2073.285714285714285714285714285714285714"},
  };
  for (const auto& c : cases) {
    // c.op is a char, so it is appended to the string as one character.
    SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
    Decimal a = dec(c.a), b = dec(c.b), r;
    switch (c.op) {
      case '+':
        r = add_decimal(a, b);
        break;
      case '-':
        r = subtract_decimal(a, b);
        break;
      case '*':
        r = multiply_decimal(a, b);
        break;
      // Any operator other than the three above is taken as division, which is only '/' in the
      // table.
      default:
        r = divide_decimal(a, b, kNumberDigits);
        break;
    }
    EXPECT_EQ(c.result, format_decimal(r));
  }
}

// The order of a NUMBER column: the comparison in place of plain decimal
// text must agree with the full parse of both texts on every pair.
int Sign(int v) {
  // Collapses any comparison result to -1, 0 or 1, so functions that return other magnitudes can
  // be matched against each other.
  return (v > 0) - (v < 0);
}

// compare_parsed_number_texts, which parses both texts in full, is the reference. The in-place
// compare_number_texts must agree with it, and must give the negated sign with the arguments
// swapped. ASSERT is used so the random test below can stop at the first mismatch.
void ExpectSameOrder(const std::string& a, const std::string& b) {
  SCOPED_TRACE("'" + a + "' against '" + b + "'");
  const int expected = Sign(compare_parsed_number_texts(a, b));
  ASSERT_EQ(expected, Sign(compare_number_texts(a, b)));
  ASSERT_EQ(-expected, Sign(compare_number_texts(b, a)));
}

// Each case first pins the reference order, then checks the in-place comparison against it. The
// pairs cover zeros in every spelling, exponents against trailing zeros, exponents beyond NUMBER's
// range, and texts that are no number. Those sort after every number and among themselves byte by
// byte.
TEST(NumberOrder, ComparesInPlaceAsTheFullParse) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"9", "10", -1},
      {"-10", "-9", -1},
      {"-9", "-12", 1},
      {"1000", "999", 1},
      {"123", "124", -1},
      {"0", "-1", 1},
      {"007", "7", 0},
      {"-0", "0", 0},
      {"100", "1E+2", 0},  // trailing zeros against an exponent
      {"1.50", "1.5", 0},
      {"0001", "1", 0},
      {"5.", "5", 0},
      {"0", "-0", 0},
      {"-.000", "0.0", 0},
      {".001", ".01", -1},
      {"-.5", "-.50", 0},
      {"1E-31", "0", 1},
      {"-1E-31", "0", -1},
      {"1.5E+40", "15000000000000000000000000000000000000000", 0},
      {"1E+05", "100000", 0},
      {"1e1", "10", 0},
      {"1E+999", "1E+998", 1},
      {"12345.6789", "12345.67891", -1},
      {"-12345.6789", "-12345.67891", 1},
      {"123456789012345678901234567890", "123456789012345678901234567891", -1},
      {"2", "10.5", -1},
      {".9", "1", -1},
      {"-1", ".5", -1},
      // Text the comparison in place leaves to the full parse.
      {" 5", "5", 0},
      {"+5", "5", 0},
      {"1E+1000", "1", 1},
      // Text that is no number sorts after every number, byte by byte.
      {"99", "abc", -1},
      {"abc", "abd", -1},
      {"1e999999", "1", 1},
      {"1.2.3", "2", 1},
      {".", "0", 1},
      {"", "0", 1},
      {"-", "0", 1},
      {"1e", "1", 1},
      {"1E+", "1", 1},
      {"12a", "12b", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    // Checks the table's order against the reference, so the reference itself is also under test
    // and not just the agreement between the two.
    EXPECT_EQ(c.order, Sign(compare_parsed_number_texts(c.a, c.b)));
    ExpectSameOrder(c.a, c.b);
  }
}

// Random texts near one another: signs, leading and trailing zeros, points,
// exponents and the odd character that makes a text no number.
class NumberTextMaker {
 public:
  // Builds the text field by field, each field present by chance. The sign or space comes 1 in 8,
  // each of up to two leading zeros 1 in 4, the point 1 in 2, and the exponent 1 in 5. Digit runs
  // are 0 to 4 long. The result may be empty, or a sign alone.
  std::string Make() {
    std::string s;
    Maybe(8, [&] { s += Pick("-+ "); });
    Repeat(2, [&] { Maybe(4, [&] { s += '0'; }); });
    Repeat(4, [&] { s += Pick("0129"); });
    Maybe(2, [&] { s += '.'; });
    Repeat(4, [&] { s += Pick("0129"); });
    Maybe(5, [&] {
      s += Pick("Ee");
      Maybe(2, [&] { s += Pick("+-"); });
      Repeat(4, [&] { s += Pick("019"); });
    });
    // 1 in 20 texts get one stray character at any position. Below(s.size() + 1) lets it land
    // after the last character, and keeps n above zero when s is empty.
    Maybe(20, [&] { s.insert(Below(s.size() + 1), 1, Pick(".xE -")); });
    return s;
  }
  // A text that differs from `s` in one place, so that long common
  // prefixes are compared.
  std::string Near(std::string s) {
    // Below(0) would take a modulo by zero, so an empty text gets a fresh random one instead of an
    // edit.
    if (s.empty()) return Make();
    const size_t at = Below(s.size());
    // Each of three edits is equally likely: replace one character, insert a '0' or '9', or delete
    // one character. A deletion can leave the text empty.
    switch (Below(3)) {
      case 0:
        s[at] = Pick("0159.");
        break;
      case 1:
        s.insert(at, 1, Pick("09"));
        break;
      default:
        s.erase(at, 1);
        break;
    }
    return s;
  }

 private:
  // A 64-bit linear congruential step. The result comes from the high bits (>> 33) reduced modulo
  // n, so it lies in [0, n). n must not be zero.
  uint32_t Below(size_t n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((state_ >> 33) % n);
  }
  // `from` must be non-empty, since Below(0) is not allowed.
  char Pick(const char* from) { return from[Below(std::strlen(from))]; }
  template <typename F>
  void Maybe(uint32_t one_in, F f) {
    // Runs f with a chance of 1 in one_in.
    if (Below(one_in) == 0) f();
  }
  template <typename F>
  void Repeat(uint32_t most, F f) {
    // Runs f between 0 and `most` times, both ends included.
    for (uint32_t n = Below(most + 1); n > 0; --n) f();
  }

  // A fixed seed yields the same sequence of texts on every run, so a failing pair recurs.
  uint64_t state_ = 20260131;
};

// Across 200000 rounds, even rounds pair two independent texts and odd rounds pair a text with a
// one-edit neighbour, so long shared prefixes get compared.
TEST(NumberOrder, RandomTextsCompareInPlaceAsTheFullParse) {
  NumberTextMaker maker;
  for (int i = 0; i < 200000; ++i) {
    const std::string a = maker.Make();
    ExpectSameOrder(a, i % 2 == 0 ? maker.Make() : maker.Near(a));
    // ExpectSameOrder asserts, so after one mismatch the loop stops instead of reporting thousands
    // more.
    if (HasFatalFailure()) return;
  }
}

// round_to_number rounds to the digits a NUMBER holds and reports whether the value fits. 41 nines
// round up to 1E+41. 9.99E+125 fits, while 1E+126 makes it return false. Below the smallest size
// the value becomes 0 rather than failing: 1E-130 stays, and 4E-131 becomes 0.
TEST(Decimal, RoundsAsANumberHoldsIt) {
  const struct {
    const char* in;
    const char* out;  // nullptr: too large for a NUMBER
  } cases[] = {
      {"0", "0"},
      {"1.5", "1.5"},
      // 20 base-100 digits: 40 decimal digits when the first pair is full, else 39.
      {".33333333333333333333333333333333333333333333",
       ".3333333333333333333333333333333333333333"},
      {"3.3333333333333333333333333333333333333333333", "3.33333333333333333333333333333333333333"},
      {"99999999999999999999999999999999999999999", "1E+41"},
      {"9.99E+125", "9.99E+125"},
      {"1E+126", nullptr},
      {"1E-130", "1E-130"},
      {"4E-131", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Decimal d;
    ASSERT_TRUE(parse_decimal(c.in, &d));
    // The return value must be true exactly where the table gives an output text.
    EXPECT_EQ(c.out != nullptr, round_to_number(&d));
    if (c.out) {
      EXPECT_EQ(c.out, format_decimal(d));
    }
  }
}

// Every test logs on afresh and creates table N. Its columns differ in precision and scale: V
// keeps 10 fraction digits, B holds 19-digit integers, and X has no limits.
class NumberTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
    s_.ok("CREATE TABLE N (ID NUMBER(4) PRIMARY KEY, V NUMBER(38,10), B NUMBER(19), X NUMBER)");
  }

  // Inserts (id, text) binding the text as SQLT_STR into column `col`.
  sword insert_text(int id, const char* col, const std::string& text) {
    // Only ID and the named column are set, so the other NUMBER columns of that row are NULL.
    OCIStmt* st = s_.prepare(std::string("INSERT INTO N (ID, ") + col + ") VALUES (:1, :2)");
    OCIBind* b1 = nullptr;
    OCIBind* b2 = nullptr;
    // A local copy gives a writable buffer that stays alive until the execute below reads it.
    std::string value = text;
    OCIBindByPos(st, &b1, s_.err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, 0,
                 nullptr, OCI_DEFAULT);
    // The length counts the terminating NUL, as SQLT_STR input is a null-terminated string.
    OCIBindByPos(st, &b2, s_.err, 2, value.data(), static_cast<sb4>(value.size() + 1), SQLT_STR,
                 nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    // The statement is freed before returning. A failure remains readable through s_.error() and
    // s_.error_code(), since those read the session's error handle.
    sword rc = OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return rc;
  }

  Session s_;
};

// Text goes in through SQLT_STR and comes back as canonical text. In V, with scale 10,
// "1.00000000005" rounds to 1.0000000001, and "1.50" loses its trailing zero. B keeps both int64
// extremes, and X keeps 38 digits.
TEST_F(NumberTest, DecimalTextRoundTripsExactly) {
  const struct {
    const char* col;
    const char* in;
    const char* out;
  } cases[] = {
      {"V", "12345678901234567890.0123456789", "12345678901234567890.0123456789"},
      {"V", "-0.0000000001", "-.0000000001"},
      {"V", "9999999999999999999999999999.9999999999", "9999999999999999999999999999.9999999999"},
      {"V", "1.50", "1.5"},
      {"V", "1.00000000005", "1.0000000001"},  // rounded to the scale, as Oracle stores it
      {"B", "9223372036854775807", "9223372036854775807"},
      {"B", "-9223372036854775808", "-9223372036854775808"},
      {"X", "123456789012345678901234567890123456.78", "123456789012345678901234567890123456.78"},
  };
  // Each case gets its own row, and the SELECT picks it by that id.
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ASSERT_EQ(OCI_SUCCESS, insert_text(++id, c.col, c.in)) << s_.error();
    Rows rows =
        s_.query(std::string("SELECT ") + c.col + " FROM N WHERE ID = " + std::to_string(id));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(c.out, rows[0][0]);
  }
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold. Getting it back exactly shows the
// 8-byte integer bind and define keep every bit, as the two extremes do.
TEST_F(NumberTest, Int64ExtremesThroughIntegerBindsAndDefines) {
  const std::int64_t values[] = {INT64_MAX, INT64_MIN, 9007199254740993LL};
  OCIStmt* ins = s_.prepare("INSERT INTO N (ID, B) VALUES (:1, :2)");
  // One prepared INSERT runs three times. Both binds are redone each round because they point at
  // this round's locals.
  for (int i = 0; i < 3; ++i) {
    int id = i + 1;
    std::int64_t v = values[i];
    OCIBind* b1 = nullptr;
    OCIBind* b2 = nullptr;
    OCIBindByPos(ins, &b1, s_.err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, 0,
                 nullptr, OCI_DEFAULT);
    OCIBindByPos(ins, &b2, s_.err, 2, &v, sizeof v, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                 OCI_DEFAULT);
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, ins, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
        << s_.error();
  }
  OCIHandleFree(ins, OCI_HTYPE_STMT);
  // ORDER BY ID makes the fetch order match values[].
  OCIStmt* st = s_.prepare("SELECT B FROM N ORDER BY ID");
  // Executing with zero iterations only opens the cursor. The define comes next, and each fetch
  // then writes one row into `out`.
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  std::int64_t out = 0;
  OCIDefine* d = nullptr;
  OCIDefineByPos(st, &d, s_.err, 1, &out, sizeof out, SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  for (std::int64_t want : values) {
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT)) << s_.error();
    EXPECT_EQ(want, out);
  }
  OCIHandleFree(st, OCI_HTYPE_STMT);
  // MIN over B must pick INT64_MIN as a value; its text is returned in full.
  EXPECT_EQ((Rows{{"-9223372036854775808"}}), s_.query("SELECT MIN(B) FROM N"));
}

// A double bound into a NUMBER column comes back as the same double (and
// as the shortest text that reads as it), and still finds its row.
TEST_F(NumberTest, DoublesRoundTripExactly) {
  // Each double must come back as the same double and as the shortest text that reads as it. 0.1 +
  // 0.2 needs 17 digits, and 1.0 / 3.0 needs 16.
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {4503599627370497.0, "4503599627370497"},  // 2^52 + 1
      {0.1 + 0.2, ".30000000000000004"},
      {1.0 / 3.0, ".3333333333333333"},
      {0.1, ".1"},
      {-1.5, "-1.5"},
      {123456789.123, "123456789.123"},
      {1e20, "100000000000000000000"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {2.5e-12, ".0000000000025"},
      {3.0000000000000004, "3.0000000000000004"},       // 17 digits: no 15-digit text reads back
      {4.0062022026129302e19, "40062022026129300000"},  // whole beyond 2^63: 15 digits do
      {1.5e40, "1.5E+40"},
  };
  OCIStmt* ins = s_.prepare("INSERT INTO N (ID, X) VALUES (:1, :2)");
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ++id;
    double v = c.v;
    OCIBind* b1 = nullptr;
    OCIBind* b2 = nullptr;
    OCIBindByPos(ins, &b1, s_.err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, 0,
                 nullptr, OCI_DEFAULT);
    // The double is bound as SQLT_BDOUBLE, the binary double type, and not through any text form.
    OCIBindByPos(ins, &b2, s_.err, 2, &v, sizeof v, SQLT_BDOUBLE, nullptr, nullptr, nullptr, 0,
                 nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, ins, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
        << s_.error();
    EXPECT_EQ((Rows{{c.text}}), s_.query("SELECT X FROM N WHERE ID = " + std::to_string(id)));
    // Read back as a double, and found by a double bound for the comparison.
    OCIStmt* st = s_.prepare("SELECT X FROM N WHERE X = :1");
    OCIBind* b = nullptr;
    // Binding the same double in the WHERE clause must find the stored row, so the stored value
    // compares equal to it.
    OCIBindByPos(st, &b, s_.err, 1, &v, sizeof v, SQLT_BDOUBLE, nullptr, nullptr, nullptr, 0,
                 nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT))
        << s_.error();
    double out = 0;
    OCIDefine* d = nullptr;
    OCIDefineByPos(st, &d, s_.err, 1, &out, sizeof out, SQLT_BDOUBLE, nullptr, nullptr, nullptr,
                   OCI_DEFAULT);
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT)) << s_.error();
    // Compared with exact equality: any rounding on the way in or out would fail here.
    EXPECT_EQ(c.v, out);
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }
  OCIHandleFree(ins, OCI_HTYPE_STMT);
}

// "1e2" is stored as the value 100, so it sorts beside the other 100 and matches both X = 100 and
// the text '1E2'. The sum is 10 + 9.5 + 100 - 1 + 100 + 0.25 = 218.75. The values at least 100 or
// below 0 are 100, 100 and -1, so two are distinct.
TEST_F(NumberTest, StoredNumbersCompareSortAndAggregateByValue) {
  const char* texts[] = {"10", "9.5", "100", "-1", "1e2", "0.25"};
  int id = 0;
  for (const char* t : texts) ASSERT_EQ(OCI_SUCCESS, insert_text(++id, "X", t)) << s_.error();
  EXPECT_EQ((Rows{{"-1"}, {".25"}, {"9.5"}, {"10"}, {"100"}, {"100"}}),
            s_.query("SELECT X FROM N ORDER BY X"));
  EXPECT_EQ((Rows{{"10"}, {"100"}, {"100"}}), s_.query("SELECT X FROM N WHERE X > 9.5 ORDER BY X"));
  EXPECT_EQ((Rows{{"3"}, {"5"}}),
            s_.query("SELECT ID FROM N WHERE X = 100 OR X = '1E2' ORDER BY ID"));
  EXPECT_EQ((Rows{{"100"}, {"-1"}, {"218.75"}}),
            s_.query("SELECT MAX(X) FROM N UNION ALL SELECT MIN(X) FROM N UNION ALL "
                     "SELECT SUM(X) FROM N"));
  EXPECT_EQ((Rows{{"2"}}), s_.query("SELECT COUNT(DISTINCT X) FROM N WHERE X >= 100 OR X < 0"));
}

// Stored decimal text and the integers and reals of literals and functions
// are one value wherever SQLite applies no affinity; text stays text.
TEST_F(NumberTest, StoredAndComputedNumbersAreOneValue) {
  // Rows 1 to 3 hold X values 0.25, 2 and 10, and row 4 sets only B.
  const char* texts[] = {"0.25", "2", "10"};
  int id = 0;
  for (const char* t : texts) ASSERT_EQ(OCI_SUCCESS, insert_text(++id, "X", t)) << s_.error();
  ASSERT_EQ(OCI_SUCCESS, insert_text(++id, "B", "7"));  // X is NULL here
  // W's strings are VARCHAR2 text, so '1.0' and '1' stay two values where numbers would be one.
  s_.ok("CREATE TABLE W (S VARCHAR2(10))");
  s_.ok("INSERT INTO W VALUES ('1.0')");
  s_.ok("INSERT INTO W VALUES ('1')");
  struct Case {
    const char* sql;
    Rows expected;
  };
  // Literals and function results such as LENGTH('ab') = 2 and ROUND(2.4) = 2 must merge with
  // stored decimal text. In the CASE query, NVL(X, 2) = 2 holds for rows 2 and 4, but the inner
  // NVL yields 2 only for row 2 and 1 for row 4. In the IN query, row 4's NVL(X, 10) gives 10,
  // which matches row 3.
  const Case cases[] = {
      {"SELECT X FROM N UNION SELECT 0.25 FROM DUAL UNION SELECT 10 FROM DUAL ORDER BY 1",
       {{".25"}, {"2"}, {"10"}, {"NULL"}}},
      {"SELECT X FROM N WHERE X IS NOT NULL INTERSECT SELECT LENGTH('ab') FROM DUAL", {{"2"}}},
      {"SELECT X FROM N WHERE X IS NOT NULL MINUS SELECT ROUND(2.4) FROM DUAL ORDER BY 1",
       {{".25"}, {"10"}}},
      {"SELECT NVL(X, 2), COUNT(*) FROM N GROUP BY NVL(X, 2) ORDER BY 1",
       {{".25", "1"}, {"2", "2"}, {"10", "1"}}},
      {"SELECT DISTINCT CASE WHEN X IS NULL THEN 10 ELSE X END FROM N ORDER BY 1",
       {{".25"}, {"2"}, {"10"}}},
      {"SELECT DISTINCT DECODE(ID, 4, 0.25, X) FROM N ORDER BY 1", {{".25"}, {"2"}, {"10"}}},
      {"SELECT ID FROM N WHERE COALESCE(X, 2) = 2 ORDER BY ID", {{"2"}, {"4"}}},
      {"SELECT ID FROM N WHERE CASE WHEN NVL(X, 2) = 2 THEN NVL(NVL(X, 1), 0) END = 2", {{"2"}}},
      {"SELECT ID FROM N WHERE NVL(X, 0) IN (SELECT NVL(X, 10) FROM N WHERE ID = 4)", {{"3"}}},
      {"SELECT S FROM W UNION SELECT S FROM W ORDER BY 1", {{"1"}, {"1.0"}}},
      {"SELECT COUNT(DISTINCT NVL(S, 'x')) FROM W", {{"2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.expected, s_.query(c.sql));
  }
}

// A function's number (an integer, a real, or decimal text past 15 digits
// or a column's own text, as MAX gives it) compares, sorts and filters by
// value against any other number.
TEST_F(NumberTest, FunctionResultsCompareByValue) {
  // X sums to 909.6234567890123456789, under 1000. The first text has 19 significant digits, more
  // than a double holds, so MAX and MIN must return it as text and still compare it by value.
  const char* texts[] = {"0.1234567890123456789", "800", "9.5", "100"};
  int id = 0;
  for (const char* t : texts) ASSERT_EQ(OCI_SUCCESS, insert_text(++id, "X", t)) << s_.error();
  struct Case {
    const char* sql;
    Rows expected;
  };
  // The running SUM stays below 1 only at row 1. TO_NUMBER of the long text is about 0.12, never
  // above 100.
  const Case cases[] = {
      {"SELECT ID FROM N GROUP BY ID HAVING MAX(X) > 100", {{"2"}}},
      {"SELECT ID FROM N GROUP BY ID HAVING MIN(X) < 1", {{"1"}}},
      {"SELECT ID FROM N WHERE ABS(X) > 100", {{"2"}}},
      {"SELECT ID FROM N WHERE ROUND(X, 30) < 1", {{"1"}}},
      {"SELECT ID FROM N WHERE ROUND(ABS(X), 30) < 1", {{"1"}}},
      {"SELECT COUNT(*) FROM N HAVING SUM(X) > 1000", {}},
      {"SELECT COUNT(*) FROM N HAVING SUM(X) < 1000", {{"4"}}},
      {"SELECT ID FROM N WHERE TO_NUMBER('0.1234567890123456789') > 100", {}},
      {"SELECT ID FROM N WHERE (SELECT MAX(X) FROM N) > 1000", {}},
      {"SELECT ID FROM N WHERE 1000 < (SELECT MAX(X) FROM N)", {}},
      {"SELECT ID, MAX(X) FROM N GROUP BY ID ORDER BY MAX(X)",
       {{"1", ".1234567890123456789"}, {"3", "9.5"}, {"4", "100"}, {"2", "800"}}},
      {"SELECT ID FROM (SELECT ID, SUM(X) OVER (ORDER BY ID) S FROM N) WHERE S < 1", {{"1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.expected, s_.query(c.sql));
  }
  // The query of a view, and the conditions of UPDATE and DELETE, alike.
  s_.ok("CREATE VIEW NV AS SELECT ID FROM N WHERE ABS(X) > 100 OR ROUND(X, 30) < 1");
  EXPECT_EQ((Rows{{"1"}, {"2"}}), s_.query("SELECT ID FROM NV ORDER BY ID"));
  s_.ok("UPDATE N SET V = 1 WHERE ABS(X) > 100");
  s_.ok("DELETE FROM N WHERE ROUND(X, 30) < 1");
  EXPECT_EQ((Rows{{"2", "1"}, {"3", "NULL"}, {"4", "NULL"}}),
            s_.query("SELECT ID, V FROM N ORDER BY ID"));
}

// The columns of a WITH query and of a subquery in FROM compare, sort,
// group and count by value, whether their rows come from literals, stored
// columns or arithmetic (which gives decimal text).
TEST_F(NumberTest, ColumnsOfWithQueriesAndSubqueriesCompareByValue) {
  // X holds 800, 1250 and 2975. X - 450 gives 350, 800 and 2525, so only N row 1 (800) meets C.V
  // in the join. The recursive WITH counts 1 to 10.
  const char* texts[] = {"800", "1250", "2975"};
  int id = 0;
  for (const char* t : texts) ASSERT_EQ(OCI_SUCCESS, insert_text(++id, "X", t)) << s_.error();
  struct Case {
    const char* sql;
    Rows expected;
  };
  // 8 + 1 must sort as 9, before 10, though as text "10" would come first. 1 + 1 must be one value
  // with the literal 2 in DISTINCT and GROUP BY. 999 + 1 gives 1000, which 1250 and 2975 exceed.
  const Case cases[] = {
      {"WITH C(I) AS (SELECT 1 FROM DUAL UNION ALL SELECT I + 1 FROM C WHERE I < 10) "
       "SELECT COUNT(*), MAX(I) FROM C",
       {{"10", "10"}}},
      {"WITH C AS (SELECT X + 1 S FROM N) SELECT S FROM C WHERE S > 1000 ORDER BY S",
       {{"1251"}, {"2976"}}},
      {"WITH C AS (SELECT 10 V FROM DUAL UNION ALL SELECT 8 + 1 FROM DUAL) "
       "SELECT V FROM C ORDER BY V",
       {{"9"}, {"10"}}},
      {"WITH C AS (SELECT 2 V FROM DUAL UNION ALL SELECT 1 + 1 FROM DUAL) "
       "SELECT COUNT(DISTINCT V) FROM C",
       {{"1"}}},
      {"WITH C AS (SELECT 2 V FROM DUAL UNION ALL SELECT 1 + 1 FROM DUAL) "
       "SELECT V, COUNT(*) FROM C GROUP BY V",
       {{"2", "2"}}},
      {"WITH C AS (SELECT ID, X - 450 V FROM N) SELECT N.ID FROM N, C WHERE N.X = C.V", {{"1"}}},
      {"WITH A AS (SELECT 5 V FROM DUAL), B AS (SELECT V * 2 W FROM A) "
       "SELECT W FROM B WHERE W > 9",
       {{"10"}}},
      {"WITH C AS (SELECT X FROM N) SELECT COUNT(*) FROM C WHERE NVL(X, 0) > 900", {{"2"}}},
      {"WITH A AS (SELECT X FROM N) SELECT COUNT(*) FROM N "
       "WHERE EXISTS (SELECT 1 FROM A WHERE NVL(A.X, 0) > 900 AND A.X = N.X)",
       {{"2"}}},
      {"WITH A AS (SELECT X FROM N) SELECT COUNT(*) FROM "
       "(WITH B AS (SELECT X FROM A) SELECT X FROM B WHERE NVL(X, 0) > 900)",
       {{"2"}}},
      {"WITH C AS (SELECT 800 V FROM DUAL) SELECT V FROM C UNION SELECT X FROM N",
       {{"800"}, {"1250"}, {"2975"}}},
      {"SELECT * FROM (SELECT X + 1 S FROM N) WHERE S > 1000 ORDER BY S", {{"1251"}, {"2976"}}},
      {"SELECT V FROM (SELECT 800 V FROM DUAL) UNION SELECT X FROM N",
       {{"800"}, {"1250"}, {"2975"}}},
      {"SELECT V FROM (SELECT 10 V FROM DUAL UNION ALL SELECT 8 + 1 FROM DUAL) ORDER BY V",
       {{"9"}, {"10"}}},
      {"SELECT COUNT(*) FROM N WHERE X > (WITH C AS (SELECT 999 + 1 V FROM DUAL) "
       "SELECT V FROM C)",
       {{"2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.expected, s_.query(c.sql));
  }
}

// A bound number (an integer, a double) and the decimal text of a NUMBER
// column are one value in set operations, DISTINCT, GROUP BY and
// comparisons, as the bind's value would be in Oracle.
TEST_F(NumberTest, BoundNumbersAreOneValueWithStoredOnes) {
  // Row 3 leaves X NULL, so NVL, COALESCE, DECODE and CASE all turn it into the bound 800. That is
  // why 800 is counted twice in the GROUP BY.
  ASSERT_EQ(OCI_SUCCESS, insert_text(1, "X", "800"));
  ASSERT_EQ(OCI_SUCCESS, insert_text(2, "X", "0.25"));
  ASSERT_EQ(OCI_SUCCESS, insert_text(3, "B", "7"));  // X is NULL here
  struct Case {
    const char* sql;
    Rows expected;
  };
  const Case cases[] = {
      {"SELECT X FROM N WHERE X IS NOT NULL UNION SELECT :1 FROM DUAL ORDER BY 1",
       {{".25"}, {"800"}}},
      {"SELECT :1 FROM DUAL UNION SELECT X FROM N WHERE X IS NOT NULL ORDER BY 1",
       {{".25"}, {"800"}}},
      {"SELECT X FROM N INTERSECT SELECT :1 FROM DUAL", {{"800"}}},
      {"SELECT X FROM N WHERE X IS NOT NULL MINUS SELECT :1 FROM DUAL", {{".25"}}},
      {"SELECT DISTINCT NVL(X, :1) FROM N ORDER BY 1", {{".25"}, {"800"}}},
      {"SELECT NVL(X, :1), COUNT(*) FROM N GROUP BY NVL(X, :2) ORDER BY 1",
       {{".25", "1"}, {"800", "2"}}},
      {"SELECT ID FROM N WHERE NVL(X, :1) = :2 ORDER BY ID", {{"1"}, {"3"}}},
      {"SELECT ID FROM N WHERE COALESCE(X, :1) >= :2 ORDER BY ID", {{"1"}, {"3"}}},
      {"SELECT DISTINCT DECODE(ID, 3, :1, X) FROM N ORDER BY 1", {{".25"}, {"800"}}},
      {"SELECT ID FROM N WHERE CASE WHEN X IS NULL THEN :1 ELSE X END = :2 ORDER BY ID",
       {{"1"}, {"3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    OCIStmt* st = s_.prepare(c.sql);
    // Both placeholders get 800. The bind count is read from the statement, so one-placeholder and
    // two-placeholder queries each bind just what they use. bound[] has room for two.
    std::int64_t bound[2] = {800, 800};
    ub4 count = 0;
    OCIAttrGet(st, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_BIND_COUNT, s_.err);
    for (ub4 i = 0; i < count; ++i) {
      OCIBind* b = nullptr;
      OCIBindByPos(st, &b, s_.err, i + 1, &bound[i], sizeof bound[i], SQLT_INT, nullptr, nullptr,
                   nullptr, 0, nullptr, OCI_DEFAULT);
    }
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT))
        << s_.error();
    // fetch_all reads the rows of the already executed statement.
    EXPECT_EQ(c.expected, s_.fetch_all(st));
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }
}

// A number literal of more digits than a double keeps is read exactly,
// wherever it stands: stored, selected, compared, a DEFAULT.
TEST_F(NumberTest, LongLiteralsKeepEveryDigit) {
  // 0.1234567890123456789 has 19 significant digits. The query with ...788, which differs only in
  // that last digit, must find nothing.
  s_.ok("INSERT INTO N (ID, X) VALUES (1, 0.1234567890123456789)");
  s_.ok("INSERT INTO N (ID, X) VALUES (2, -12345678901234567890123.5)");
  s_.ok("UPDATE N SET V = 1234567890123456789.0123456789 WHERE ID = 1");
  // The DEFAULT expression must keep its 22 digits when applied to the INSERT below, which names
  // only ID.
  s_.ok("CREATE TABLE D (ID NUMBER, Y NUMBER DEFAULT 98765432109876543210.5)");
  s_.ok("INSERT INTO D (ID) VALUES (1)");
  struct Case {
    const char* sql;
    Rows expected;
  };
  const Case cases[] = {
      {"SELECT X FROM N ORDER BY ID", {{".1234567890123456789"}, {"-12345678901234567890123.5"}}},
      {"SELECT V FROM N WHERE ID = 1", {{"1234567890123456789.0123456789"}}},
      {"SELECT Y FROM D", {{"98765432109876543210.5"}}},
      {"SELECT 12345678901234567890123, -0.1234567890123456789 FROM DUAL",
       {{"12345678901234567890123", "-.1234567890123456789"}}},
      {"SELECT ID FROM N WHERE X = 0.1234567890123456789", {{"1"}}},
      {"SELECT ID FROM N WHERE X = 0.1234567890123456788", {}},
      {"SELECT ID FROM N WHERE X < -12345678901234567890123.4", {{"2"}}},
      {"SELECT COUNT(*) FROM DUAL WHERE 0.1234567890123456789 < 1", {{"1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.expected, s_.query(c.sql));
  }
}

TEST_F(NumberTest, NumberColumnsRefuseWhatIsNoNumber) {
  // The test expects 1722 for text that is no number. It expects 1438 for a value with more digits
  // than the column allows: 20 digits do not fit NUMBER(19).
  EXPECT_EQ(OCI_ERROR, insert_text(1, "X", "12 apples"));
  EXPECT_EQ(1722, s_.error_code());
  EXPECT_EQ(OCI_ERROR, insert_text(2, "B", "12345678901234567890"));
  EXPECT_EQ(1438, s_.error_code());
  // Surrounding spaces are accepted, and the stored value is 42.
  EXPECT_EQ(OCI_SUCCESS, insert_text(3, "V", " 42 "));
  EXPECT_EQ((Rows{{"42"}}), s_.query("SELECT V FROM N"));
  EXPECT_EQ(OCI_ERROR, s_.exec("UPDATE N SET V = 'x'"));
  EXPECT_EQ(1722, s_.error_code());
  // A scale above the precision: NUMBER(2,5) holds .00099 at most.
  s_.ok("CREATE TABLE S (V NUMBER(2,5))");
  s_.ok("INSERT INTO S VALUES (.00099)");
  EXPECT_EQ(OCI_ERROR, s_.exec("INSERT INTO S VALUES (.001)"));
  EXPECT_EQ(1438, s_.error_code());
  // Whole numbers, literal and bound, at the edges of their columns.
  s_.ok("CREATE TABLE W (A NUMBER(3), B NUMBER(5,2), C NUMBER(2,5), D NUMBER(19))");
  const struct {
    const char* column;
    std::int64_t value;
    int ora;  // 0: fits
  } cases[] = {
      {"A", 999, 0},  {"A", -999, 0},      {"A", 1000, 1438},   {"A", -1000, 1438},
      {"A", 0, 0},    {"B", 999, 0},       {"B", 1000, 1438},   {"C", 0, 0},
      {"C", 1, 1438}, {"D", INT64_MIN, 0}, {"D", INT64_MAX, 0},
  };
  // Each value is tried twice, once as a literal through exec and once as a bound 8-byte integer,
  // and both must agree. W has no key, so a value that fits is simply inserted twice. NUMBER(5,2)
  // keeps three whole digits, so 999 fits and 1000 fails. NUMBER(2,5) takes 0 but refuses 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.value));
    const std::string insert = std::string("INSERT INTO W (") + c.column + ") VALUES (";
    EXPECT_EQ(c.ora ? OCI_ERROR : OCI_SUCCESS, s_.exec(insert + std::to_string(c.value) + ")"));
    if (c.ora) {
      EXPECT_EQ(c.ora, s_.error_code());
    }
    OCIStmt* st = s_.prepare(insert + ":1)");
    std::int64_t v = c.value;
    OCIBind* b = nullptr;
    OCIBindByPos(st, &b, s_.err, 1, &v, sizeof v, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                 OCI_DEFAULT);
    EXPECT_EQ(c.ora ? OCI_ERROR : OCI_SUCCESS,
              OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT));
    if (c.ora) {
      EXPECT_EQ(c.ora, s_.error_code());
    }
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }
}

// POWER with a negative exponent: a result beyond the range of NUMBER is
// ORA-01426, also when 1 / base is beyond it already; one within the range
// comes back exact.
TEST_F(NumberTest, PowerWithANegativeExponentOverflowsBeyondTheRange) {
  // The squares and reciprocals give 1E+120 (fits), 1E+127, 1E+200 and 1E+140. The last three are
  // all above the 9.99E+125 that fits, per RoundsAsANumberHoldsIt.
  const struct {
    const char* sql;
    const char* value;  // null: ORA-01426
  } cases[] = {
      {"SELECT POWER(2, -1) FROM DUAL", ".5"},
      {"SELECT POWER(1E-60, -2) FROM DUAL", "1E+120"},
      {"SELECT POWER(10, -130) FROM DUAL", "1E-130"},
      {"SELECT POWER(1E-127, -1) FROM DUAL", nullptr},
      {"SELECT POWER(1E-100, -2) FROM DUAL", nullptr},
      {"SELECT POWER(1E-70, -2) FROM DUAL", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    if (c.value != nullptr) {
      EXPECT_EQ((Rows{{c.value}}), s_.query(c.sql));
      continue;
    }
    // The overflow may come back from the execute or from the first fetch, so the fetch runs only
    // after a successful execute. Either way the final code must be OCI_ERROR.
    OCIStmt* st = s_.prepare(c.sql);
    // Zeroed, so that if a fetch wrongly succeeds the value it printed beside the failure is well
    // defined, and an empty string otherwise.
    char text[64] = {};
    OCIDefine* define = nullptr;
    OCIDefineByPos(st, &define, s_.err, 1, text, sizeof text, SQLT_STR, nullptr, nullptr, nullptr,
                   OCI_DEFAULT);
    sword rc = OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT);
    if (rc == OCI_SUCCESS) rc = OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    EXPECT_EQ(OCI_ERROR, rc) << text;
    EXPECT_EQ(1426, s_.error_code()) << s_.error();
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }
}

}  // namespace
}  // namespace ocitest
