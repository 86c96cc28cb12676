// Conversions between stored values and OCI external types: one table of
// cases for fetching (defines) and one for binding, plus UTF-16 and
// TIMESTAMP descriptors.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "oracle-client/oci_fixture.h"
#include "platform/oracle-client/src/convert.h"
#include "platform/oracle-client/src/error.h"

namespace ocitest {
namespace {

// Returns the in-memory bytes of v, so expectations follow the host's byte order and the width of
// T.
template <class T>
std::string bytes_of(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
// Builds bytes from small integers, each cut to a char, so values up to 255 can be written as
// plain ints.
std::string raw(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// Each test gets a session s_ logged on as in the other fixtures. Some tests also open SYSTEM's
// schema file with SQLite directly, to see or write what the library stores.
class ConversionTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
  }

  // The storage class SQLite keeps for each value of T_IN.V, read from
  // SYSTEM's schema file (no session offers SQLite's TYPEOF): what the
  // session has committed.
  std::vector<std::string> stored_classes() {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    const std::string file = db_ + "-schemas/SYSTEM.db";
    // The file is opened read-only through a separate connection, so only rows the session has
    // committed are visible.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT typeof(V) FROM T_IN", -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
    }
    // A null statement means the open or the prepare failed, and the vector then comes back empty.
    EXPECT_NE(nullptr, st) << sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return out;
  }

  Session s_;
};

// A case stores literal in a column declared decl, then fetches it into a size-byte buffer as
// external type dty. Only the first expect.size() bytes are compared. ind and rcode are checked
// only when ora is 0.
struct OutCase {
  const char* name;
  const char* decl;     // declared column type
  const char* literal;  // value stored
  ub2 dty;
  sb4 size;
  std::string expect;  // leading bytes of the buffer after the fetch
  sb2 ind;
  ub2 rcode;
  int ora;  // error of the fetch, 0 for none
  // When true, the define gets a null indicator pointer, so fetching a NULL cannot be reported
  // through it.
  bool no_indicator = false;
};

// A few traced cases: 2.5 fetched as an integer rounds half up to 3. 300 does not fit one byte and
// fails. 'hello' in a 4-byte SQLT_STR buffer gives "hel" plus a terminator, with ind 5 (the full
// length) and rcode 1406. 1.5e40 in 10 bytes switches to exponent form. AFC pads with blanks, AVC
// pads and terminates, and VCS and LVC write 2- and 4-byte length prefixes.
const std::vector<OutCase> kOutCases = {
    {"int1", "NUMBER(3)", "42", SQLT_INT, 1, bytes_of<int8_t>(42), 0, 0, 0},
    {"int2_negative", "NUMBER(5)", "-300", SQLT_INT, 2, bytes_of<int16_t>(-300), 0, 0, 0},
    {"int4", "NUMBER(10)", "123456789", SQLT_INT, 4, bytes_of<int32_t>(123456789), 0, 0, 0},
    {"int8_exact", "NUMBER(19)", "9007199254740993", SQLT_INT, 8,
     bytes_of<int64_t>(9007199254740993LL), 0, 0, 0},
    {"int_rounds_half_up", "NUMBER(5,1)", "2.5", SQLT_INT, 4, bytes_of<int32_t>(3), 0, 0, 0},
    {"int_overflow", "NUMBER(5)", "300", SQLT_INT, 1, "", 0, 0, 1455},
    {"uint2", "NUMBER", "65535", SQLT_UIN, 2, bytes_of<uint16_t>(65535), 0, 0, 0},
    {"uint_negative", "NUMBER", "-1", SQLT_UIN, 4, "", 0, 0, 1455},
    {"flt8", "NUMBER", "0.25", SQLT_FLT, 8, bytes_of<double>(0.25), 0, 0, 0},
    {"flt4", "NUMBER", "1.5", SQLT_FLT, 4, bytes_of<float>(1.5f), 0, 0, 0},
    {"bfloat", "BINARY_FLOAT", "2.5", SQLT_BFLOAT, 4, bytes_of<float>(2.5f), 0, 0, 0},
    {"bdouble", "BINARY_DOUBLE", "-7.75", SQLT_BDOUBLE, 8, bytes_of<double>(-7.75), 0, 0, 0},
    {"text_not_a_number", "VARCHAR2(10)", "'abc'", SQLT_INT, 4, "", 0, 0, 1722},
    {"number_text_half", "NUMBER", "0.5", SQLT_STR, 10, std::string(".5\0", 3), 0, 0, 0},
    {"number_text_negative", "NUMBER", "-1234.25", SQLT_STR, 20, std::string("-1234.25\0", 9), 0, 0,
     0},
    {"number_text_large", "NUMBER", "1e20", SQLT_STR, 30,
     std::string("100000000000000000000\0", 22), 0, 0, 0},
    {"number_text_small", "NUMBER", "0.00001", SQLT_STR, 10, std::string(".00001\0", 7), 0, 0, 0},
    {"number_text_huge", "NUMBER", "1.5e40", SQLT_STR, 10, std::string("1.5E+40\0", 8), 0, 0, 0},
    {"integer_as_text", "NUMBER(19)", "-9007199254740993", SQLT_VCS, 20,
     raw({17, 0}) + "-9007199254740993", 0, 0, 0},
    {"scaled_number_as_stored", "NUMBER(12,2)", "12345.67", SQLT_STR, 20,
     std::string("12345.67\0", 9), 0, 0, 0},
    {"scaled_number_fraction_only", "NUMBER(6,3)", "-0.05", SQLT_STR, 10, std::string("-.05\0", 5),
     0, 0, 0},
    {"scaled_number_whole", "NUMBER(12,2)", "-7", SQLT_VCS, 10, raw({2, 0}) + "-7", 0, 0, 0},
    {"number_text_long_fraction", "NUMBER", "'123456789012345678901234567890.5'", SQLT_STR, 40,
     std::string("123456789012345678901234567890.5\0", 33), 0, 0, 0},
    {"number_text_tiny", "NUMBER", "0.0000000000000000000000000000001", SQLT_STR, 10,
     std::string("1E-31\0", 6), 0, 0, 0},
    {"chr_unterminated", "VARCHAR2(10)", "'hello'", SQLT_CHR, 10, "hello", 0, 0, 0},
    {"str_fits", "VARCHAR2(10)", "'hello'", SQLT_STR, 6, std::string("hello\0", 6), 0, 0, 0},
    {"str_truncated", "VARCHAR2(10)", "'hello'", SQLT_STR, 4, std::string("hel\0", 4), 5, 1406, 0},
    {"afc_blank_padded", "VARCHAR2(10)", "'hi'", SQLT_AFC, 5, "hi   ", 0, 0, 0},
    {"avc_padded_terminated", "VARCHAR2(10)", "'hi'", SQLT_AVC, 5, std::string("hi  \0", 5), 0, 0,
     0},
    {"vcs_length_prefix", "VARCHAR2(10)", "'abc'", SQLT_VCS, 10, raw({3, 0}) + "abc", 0, 0, 0},
    {"lvc_length_prefix", "VARCHAR2(10)", "'abc'", SQLT_LVC, 10, raw({3, 0, 0, 0}) + "abc", 0, 0,
     0},
    {"char_column_padded", "CHAR(5)", "'ab'", SQLT_STR, 10, std::string("ab   \0", 6), 0, 0, 0},
    {"date_7_bytes", "DATE", "'1999-12-31 23:59:58'", SQLT_DAT, 7,
     raw({119, 199, 12, 31, 24, 60, 59}), 0, 0, 0},
    {"date_text", "DATE", "'1999-12-31 23:59:58'", SQLT_STR, 30,
     std::string("1999-12-31 23:59:58\0", 20), 0, 0, 0},
    {"timestamp_as_date", "TIMESTAMP", "'2020-02-29 12:34:56.75'", SQLT_DAT, 7,
     raw({120, 120, 2, 29, 13, 35, 57}), 0, 0, 0},
    {"date_as_text_date_only", "VARCHAR2(20)", "'2024-01-31'", SQLT_DAT, 7,
     raw({120, 124, 1, 31, 1, 1, 1}), 0, 0, 0},
    {"text_as_date", "VARCHAR2(20)", "'17-DEC-80'", SQLT_DAT, 7, raw({119, 180, 12, 17, 1, 1, 1}),
     0, 0, 0},
    {"date_unreadable", "VARCHAR2(20)", "'31.12.1999'", SQLT_DAT, 7, "", 0, 0, 1843},
    {"date_text_unreadable", "VARCHAR2(20)", "'1999-12-31 x'", SQLT_DAT, 7, "", 0, 0, 1861},
    {"raw_bin", "RAW(4)", "'DEADBEEF'", SQLT_BIN, 4, raw({0xDE, 0xAD, 0xBE, 0xEF}), 0, 0, 0},
    {"raw_as_hex_text", "RAW(4)", "'DEADBEEF'", SQLT_STR, 9, std::string("DEADBEEF\0", 9), 0, 0, 0},
    {"raw_vbi", "RAW(4)", "'0102'", SQLT_VBI, 6, raw({2, 0, 1, 2}), 0, 0, 0},
    {"raw_lbi_truncated", "RAW(4)", "'01020304'", SQLT_LBI, 2, raw({1, 2}), 4, 1406, 0},
    {"raw_lvb_truncated", "RAW(4)", "'01020304'", SQLT_LVB, 6, raw({2, 0, 0, 0, 1, 2}), 4, 1406, 0},
    {"hex_text_as_raw", "VARCHAR2(10)", "'0aff'", SQLT_BIN, 2, raw({0x0a, 0xff}), 0, 0, 0},
    {"bad_hex_text", "VARCHAR2(10)", "'zz'", SQLT_BIN, 2, "", 0, 0, 1465},
    {"null_indicator", "NUMBER", "NULL", SQLT_INT, 4, "", -1, 0, 0},
    {"null_without_indicator", "NUMBER", "NULL", SQLT_INT, 4, "", 0, 0, 1405, true},
};

TEST_F(ConversionTest, FetchIntoEachExternalType) {
  int n = 0;
  for (const OutCase& c : kOutCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own table, so each one's declared type stands alone.
    std::string table = "T_OUT" + std::to_string(n++);
    s_.ok("CREATE TABLE " + table + " (V " + c.decl + ")");
    s_.ok("INSERT INTO " + table + " VALUES (" + c.literal + ")");
    OCIStmt* st = s_.prepare("SELECT V FROM " + table);
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT))
        << s_.error();
    // Eight spare 0x7f bytes past the buffer make stray writes visible to the byte comparison.
    std::vector<char> buf(static_cast<std::size_t>(c.size) + 8, '\x7f');
    // The 99s are values the fetch must overwrite, so an indicator or return code left unset is
    // caught.
    sb2 ind = 99;
    ub2 rlen = 0, rcode = 99;
    OCIDefine* d = nullptr;
    ASSERT_EQ(OCI_SUCCESS,
              OCIDefineByPos(st, &d, s_.err, 1, buf.data(), c.size, c.dty,
                             c.no_indicator ? nullptr : &ind, &rlen, &rcode, OCI_DEFAULT));
    sword rc = OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    // On an expected error, the buffer, indicator and code are not examined.
    if (c.ora) {
      EXPECT_EQ(OCI_ERROR, rc);
      EXPECT_EQ(c.ora, s_.error_code()) << s_.error();
    } else {
      // A truncated value still fetches, but as OCI_SUCCESS_WITH_INFO with its rcode set.
      EXPECT_EQ(c.rcode ? OCI_SUCCESS_WITH_INFO : OCI_SUCCESS, rc) << s_.error();
      EXPECT_EQ(c.ind, ind);
      EXPECT_EQ(c.rcode, rcode);
      EXPECT_EQ(c.expect, std::string(buf.data(), c.expect.size()));
    }
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }
}

// Text in native UTF-16, as bytes.
std::string wide(const std::u16string& text) {
  // Copies the UTF-16 code units in the host's byte order at two bytes each, so a surrogate pair
  // takes four bytes.
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Every layout of a character define (length before the text, terminator,
// blank padding) in UTF-8 and in UTF-16, cut where it does not fit: a cut
// keeps whole characters (an odd buffer size leaves its last byte
// unwritten in UTF-16), and the indicator gives the full length in bytes.
TEST_F(ConversionTest, CharacterLayoutsKeepWholeCharacters) {
  // The value "abcde" is 5 bytes in UTF-8 and 10 in UTF-16. str_cut keeps 3 letters and a
  // terminator in 4 bytes, and rlen excludes the terminator. vcs_cut puts 3 letters after a 2-byte
  // prefix in 5 bytes. lvc_cut fits 2 letters after a 4-byte prefix in 6. chr_wide_odd fits three
  // 2-byte units in 7 bytes, leaving the 7th unwritten. lvc_wide_odd fits 4 units after the prefix
  // in 13 bytes. The padded layouts report no truncation.
  const struct {
    const char* name;
    ub2 dty;
    bool utf16;
    sb4 size;
    std::string expect;  // leading bytes of the buffer after the fetch
    ub2 rlen;
    sb2 ind;
    ub2 rcode;
  } cases[] = {
      {"chr_cut", SQLT_CHR, false, 3, "abc", 3, 5, 1406},
      {"str_cut", SQLT_STR, false, 4, std::string("abc\0", 4), 3, 5, 1406},
      {"afc_padded", SQLT_AFC, false, 8, "abcde   ", 8, 0, 0},
      {"avc_padded", SQLT_AVC, false, 8, std::string("abcde  \0", 8), 7, 0, 0},
      {"vcs_cut", SQLT_VCS, false, 5, raw({3, 0}) + "abc", 3, 5, 1406},
      {"lvc_cut", SQLT_LVC, false, 6, raw({2, 0, 0, 0}) + "ab", 2, 5, 1406},
      {"chr_wide_odd", SQLT_CHR, true, 7, wide(u"abc"), 6, 10, 1406},
      {"str_wide_odd", SQLT_STR, true, 9, wide(u"abc") + raw({0, 0}), 6, 10, 1406},
      {"afc_wide_odd", SQLT_AFC, true, 13, wide(u"abcde "), 12, 0, 0},
      {"avc_wide_odd", SQLT_AVC, true, 15, wide(u"abcde ") + raw({0, 0}), 12, 0, 0},
      {"vcs_wide_odd", SQLT_VCS, true, 9, raw({6, 0}) + wide(u"abc"), 6, 10, 1406},
      {"lvc_wide_odd", SQLT_LVC, true, 13, raw({8, 0, 0, 0}) + wide(u"abcd"), 8, 10, 1406},
  };
  s_.ok("CREATE TABLE T_LAYOUT (V VARCHAR2(10))");
  s_.ok("INSERT INTO T_LAYOUT VALUES ('abcde')");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OCIStmt* st = s_.prepare("SELECT V FROM T_LAYOUT");
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT))
        << s_.error();
    std::vector<char> buf(static_cast<std::size_t>(c.size) + 8, '\x7f');
    sb2 ind = 99;
    ub2 rlen = 0, rcode = 99;
    OCIDefine* d = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(st, &d, s_.err, 1, buf.data(), c.size, c.dty, &ind, &rlen,
                                          &rcode, OCI_DEFAULT));
    if (c.utf16) {
      // The character set is set on the define after it is made and before the fetch.
      ub2 utf16 = OCI_UTF16ID;
      ASSERT_EQ(OCI_SUCCESS,
                OCIAttrSet(d, OCI_HTYPE_DEFINE, &utf16, 0, OCI_ATTR_CHARSET_ID, s_.err));
    }
    EXPECT_EQ(c.rcode ? OCI_SUCCESS_WITH_INFO : OCI_SUCCESS,
              OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_EQ(c.expect, std::string(buf.data(), c.expect.size()));
    // The byte right after the declared size must still hold its fill.
    EXPECT_EQ('\x7f', buf[static_cast<std::size_t>(c.size)]);  // nothing past the buffer
    EXPECT_EQ(c.rlen, rlen);
    EXPECT_EQ(c.ind, ind);
    EXPECT_EQ(c.rcode, rcode);
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }
}

// A case binds value as dty with size bytes and inserts it. alen, when not -1, passes a length
// array that overrides size: chr_length_array binds 6 bytes with length 3 and stores "abc". The
// stored class is what SQLite's typeof reports.
struct InCase {
  const char* name;
  ub2 dty;
  std::string value;
  sb4 size;
  int alen;  // -1: no length array
  bool null_indicator;
  const char* stored_type;  // SQLite storage class after the insert
  const char* stored_text;  // the value read back as text
  int ora;                  // error of the bind or execute, 0 for none
};

// ~0ULL does not fit int64, so it is stored as a real and reads back as the double's rounded text.
// An empty CHR value with length 0 becomes NULL. STR and AVC stop at the first NUL. The VCS prefix
// of 2 takes "xy" from "xyz". A 3-byte integer is refused with 3115.
const std::vector<InCase> kInCases = {
    {"int1", SQLT_INT, bytes_of<int8_t>(-5), 1, -1, false, "integer", "-5", 0},
    {"int2", SQLT_INT, bytes_of<int16_t>(-300), 2, -1, false, "integer", "-300", 0},
    {"int4", SQLT_INT, bytes_of<int32_t>(70000), 4, -1, false, "integer", "70000", 0},
    {"int8", SQLT_INT, bytes_of<int64_t>(1LL << 40), 8, -1, false, "integer", "1099511627776", 0},
    {"uint8_beyond_int64", SQLT_UIN, bytes_of<uint64_t>(~0ULL), 8, -1, false, "real",
     "18446744073709600000", 0},
    {"flt4", SQLT_FLT, bytes_of<float>(1.5f), 4, -1, false, "real", "1.5", 0},
    {"bdouble", SQLT_BDOUBLE, bytes_of<double>(0.125), 8, -1, false, "real", ".125", 0},
    {"str_stops_at_nul", SQLT_STR, std::string("abc\0xyz", 8), 8, -1, false, "text", "abc", 0},
    {"chr_length_array", SQLT_CHR, "abcdef", 6, 3, false, "text", "abc", 0},
    {"empty_string_is_null", SQLT_CHR, "", 0, 0, false, "null", "NULL", 0},
    {"avc_stops_at_nul", SQLT_AVC, std::string("ab\0\0", 4), 4, -1, false, "text", "ab", 0},
    {"afc_keeps_blanks", SQLT_AFC, "ab  ", 4, -1, false, "text", "ab  ", 0},
    {"vcs_prefix", SQLT_VCS, raw({2, 0}) + "xyz", 5, -1, false, "text", "xy", 0},
    {"lvc_prefix", SQLT_LVC, raw({3, 0, 0, 0}) + "abcd", 8, -1, false, "text", "abc", 0},
    {"dat_midnight", SQLT_DAT, raw({119, 199, 12, 31, 1, 1, 1}), 7, -1, false, "text",
     "1999-12-31 00:00:00", 0},
    {"dat_bad_month", SQLT_DAT, raw({120, 100, 13, 1, 1, 1, 1}), 7, -1, false, "", "", 1843},
    {"dat_bad_day", SQLT_DAT, raw({120, 101, 2, 29, 1, 1, 1}), 7, -1, false, "", "", 1839},
    {"bin", SQLT_BIN, raw({1, 2}), 2, -1, false, "blob", "0102", 0},
    {"lbi", SQLT_LBI, raw({0xff}), 1, -1, false, "blob", "FF", 0},
    {"vbi_prefix", SQLT_VBI, raw({1, 0, 0xab, 0xcd}), 4, -1, false, "blob", "AB", 0},
    {"indicator_null", SQLT_INT, bytes_of<int32_t>(1), 4, -1, true, "null", "NULL", 0},
    {"int_of_three_bytes", SQLT_INT, "abc", 3, -1, false, "", "", 3115},
};

// Stored dates are read in place; every other shape goes through the
// general reader, with the same results and errors as before.
TEST(DateText, ReadsTheStoredFormAndEveryOtherShapeAlike) {
  using namespace vnh::ocisqlite;
  // Traced rules: a fraction beyond nine digits is cut, so .1234567891 gives 123456789 ns. A
  // leading blank is accepted but a trailing one is not. Single-digit fields and signed years such
  // as -044 read. 1900-02-29 fails while 2000-02-29 reads, following the century rule for leap
  // years.
  const struct {
    const char* text;
    int rc;
    DateParts parts;
  } cases[] = {
      {"2020-02-29", 0, {2020, 2, 29, 0, 0, 0, 0}},
      {"2020-02-29 12:34:56", 0, {2020, 2, 29, 12, 34, 56, 0}},
      {"2020-02-29T23:59:59", 0, {2020, 2, 29, 23, 59, 59, 0}},
      {"2020-02-29 12:34:56.5", 0, {2020, 2, 29, 12, 34, 56, 500000000}},
      {"2020-02-29 12:34:56.1234567891", 0, {2020, 2, 29, 12, 34, 56, 123456789}},
      {"0001-01-01 00:00:00", 0, {1, 1, 1, 0, 0, 0, 0}},
      {"2020-2-9 1:2:3", 0, {2020, 2, 9, 1, 2, 3, 0}},
      {" 2020-02-29", 0, {2020, 2, 29, 0, 0, 0, 0}},
      {"12020-02-29 00:00:00", kOraBadYear, {}},
      {"2021-02-29", kOraDayNotInMonth, {}},
      {"2020-13-01 00:00:00", kOraBadMonth, {}},
      {"2020-02-29 24:00:00", kOraBadHour, {}},
      {"2020-02-29 12:34:567", kOraBadSecond, {}},
      {"2020-02-29 12:34:56x", kOraDateFormat, {}},
      {"2020-02-29 12:34", kOraDateFormat, {}},
      {"2020-02-29x", kOraDateFormat, {}},
      {"2020-02-29 12-34-56", kOraDateFormat, {}},
      {"2020/02/29", kOraDateFormat, {}},
      {"", kOraDateFormat, {}},
      // the edges of the library's own form, and texts of its length that
      // are not in it
      {"9999-12-31 23:59:59", 0, {9999, 12, 31, 23, 59, 59, 0}},
      {"2000-02-29 00:00:00", 0, {2000, 2, 29, 0, 0, 0, 0}},
      {"2024-12-31 00:00:00", 0, {2024, 12, 31, 0, 0, 0, 0}},
      {"0000-01-01 00:00:00", kOraBadYear, {}},
      {"1900-02-29 00:00:00", kOraDayNotInMonth, {}},
      {"2023-02-29 00:00:00", kOraDayNotInMonth, {}},
      {"2024-04-31 00:00:00", kOraDayNotInMonth, {}},
      {"2024-00-10 00:00:00", kOraBadMonth, {}},
      {"2024-01-00 00:00:00", kOraBadDay, {}},
      {"2024-01-32 00:00:00", kOraBadDay, {}},
      {"2024-01-01 23:60:00", kOraBadMinute, {}},
      {"2024-01-01 23:59:60", kOraBadSecond, {}},
      {"2024-01-01 0a:00:00", kOraDateFormat, {}},
      {"2024-1a-01 00:00:00", kOraDateFormat, {}},
      {"2024-01-01 00:00:0", 0, {2024, 1, 1, 0, 0, 0, 0}},
      {"2024-01-01 00:00:00 ", kOraDateFormat, {}},
      {" 024-01-01 00:00:00", 0, {24, 1, 1, 0, 0, 0, 0}},
      {"+024-01-01 00:00:00", 0, {24, 1, 1, 0, 0, 0, 0}},
      {"-044-03-15 12:00:00", 0, {-44, 3, 15, 12, 0, 0, 0}},
      {"2024-01-01  1:02:03", 0, {2024, 1, 1, 1, 2, 3, 0}},
      {"202:-01-01 00:00:00", kOraDateFormat, {}},
      {"2024/01-01 00:00:00", kOraDateFormat, {}},
      {"2024-01-01 00:00:5/", kOraDateFormat, {}},
      {"2024-01-01 00:00:0\xb9", kOraDateFormat, {}},
      {"2024-01-01 00-00:00", kOraDateFormat, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every field starts at 7, so a field the parser leaves unset shows up in the comparison.
    DateParts d{7, 7, 7, 7, 7, 7, 7};
    // ASSERT stops the case on a wrong code, since its parts would mean nothing.
    ASSERT_EQ(c.rc, parse_date_text(c.text, &d));
    if (c.rc != 0) continue;
    EXPECT_EQ(std::make_tuple(c.parts.year, c.parts.month, c.parts.day, c.parts.hour,
                              c.parts.minute, c.parts.second, c.parts.fraction_ns),
              std::make_tuple(d.year, d.month, d.day, d.hour, d.minute, d.second, d.fraction_ns));
  }
}

// NUMBER text stored in shapes the library does not write reads back as
// Oracle writes the number, rounded to the column's scale; text that only
// looks like Oracle's form is rewritten too. The same answer through a
// terminated, a length-prefixed and a UTF-16 define.
TEST(StoredNumberText, ReadsBackInOracleFormWhateverItsShape) {
  using namespace vnh::ocisqlite;
  // Traced cases: -12345.675 in NUMBER(12,2) rounds half away from zero to -12345.68. Thirty-eight
  // nines and .5 stay as written. With 38 zeros before .5, the number goes to exponent form. A 1
  // at the 30th decimal place stays positional, and at the 31st it becomes 1E-31. Text that is no
  // number, such as "1.2.3", comes back unchanged.
  const std::string zeros29(29, '0');
  const struct {
    std::string stored;
    const char* decl;
    std::string expect;
  } cases[] = {
      {"0", "NUMBER", "0"},
      {"-0", "NUMBER", "0"},
      {"00", "NUMBER", "0"},
      {"007", "NUMBER(10)", "7"},
      {"-007.50", "NUMBER(12,2)", "-7.5"},
      {"0.5", "NUMBER", ".5"},
      {"-0.5", "NUMBER", "-.5"},
      {".5", "NUMBER", ".5"},
      {"-.5", "NUMBER(6,3)", "-.5"},
      {"1.50", "NUMBER", "1.5"},
      {"1.", "NUMBER", "1"},
      {"+1", "NUMBER", "1"},
      {" 1", "NUMBER", "1"},
      {"1e3", "NUMBER", "1000"},
      {"12345.67", "NUMBER(12,2)", "12345.67"},
      {"12345.678", "NUMBER(12,2)", "12345.68"},
      {"-12345.675", "NUMBER(12,2)", "-12345.68"},
      {"12345.678", "NUMBER", "12345.678"},
      {"2.5", "NUMBER(5)", "3"},
      {std::string(38, '9') + ".5", "NUMBER", std::string(38, '9') + ".5"},
      {"1" + std::string(38, '0') + ".5", "NUMBER", "1." + std::string(38, '0') + "5E+38"},
      {std::string(40, '7'), "NUMBER", std::string(40, '7')},
      {"." + zeros29 + "1", "NUMBER", "." + zeros29 + "1"},
      {".0" + zeros29 + "1", "NUMBER", "1E-31"},
      {"0." + zeros29 + "1", "NUMBER", "." + zeros29 + "1"},
      {"abc", "NUMBER", "abc"},
      {"1.2.3", "NUMBER", "1.2.3"},
      {"-", "NUMBER", "-"},
      {".", "NUMBER", "."},
      {"1.5x", "NUMBER", "1.5x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + " in " + c.decl);
    // type_from_decl takes the column's precision and scale from the declaration, and write_cell
    // rounds to them.
    const ColumnInfo col = type_from_decl(c.decl);
    Cell cell;
    cell.type = SQLITE_TEXT;
    cell.p = reinterpret_cast<const unsigned char*>(c.stored.data());
    // The cell carries a pointer and a byte count, so write_cell reads exactly n bytes of the
    // stored text.
    cell.n = static_cast<int>(c.stored.size());
    char buf[256];
    sb2 ind = 99;
    ub2 rlen = 0, rcode = 99;
    OutSlot out{SQLT_STR, buf, sizeof buf, &ind, &rlen, &rcode, false};
    ASSERT_EQ(0, write_cell(cell, col, out));
    // Reading buf as a C string relies on the SQLT_STR terminator, and rlen must count the text
    // without it.
    EXPECT_EQ(c.expect, std::string(buf));
    EXPECT_EQ(c.expect.size(), rlen);

    out.dty = SQLT_VCS;
    ASSERT_EQ(0, write_cell(cell, col, out));
    ub2 prefix = 0;
    // The prefix is copied out because buf need not be aligned for a ub2.
    std::memcpy(&prefix, buf, 2);
    EXPECT_EQ(c.expect, std::string(buf + 2, prefix));

    out.dty = SQLT_CHR;
    out.utf16 = true;
    ASSERT_EQ(0, write_cell(cell, col, out));
    // Here rlen is in bytes of UTF-16, so the comparison takes exactly rlen bytes.
    EXPECT_EQ(wide(utf8_to_utf16(c.expect)), std::string(buf, rlen));
  }
}

// NUMBER text of every shape into integer and floating defines: the
// nearest double (what strtod reads), and the integer Oracle rounds it to
// (half away from zero), exact up to 64 bits.
TEST(StoredNumberText, ReadsIntoIntegerAndFloatingDefines) {
  using namespace vnh::ocisqlite;
  // 999999999999999.9 rounds to 10^15, and 12345678901234.5678 rounds to 12345678901235. One past
  // the int64 maximum fails with 1455. Texts that are no number fail with 1722 before the floating
  // check.
  const struct {
    std::string stored;
    std::int64_t whole;  // what an 8-byte SQLT_INT define gets
    int ora;             // its error, 0 for none
  } cases[] = {
      {"12345", 12345, 0},
      {"-12345", -12345, 0},
      {"0", 0, 0},
      {"-0", 0, 0},
      {"007", 7, 0},
      {"1.25", 1, 0},
      {"2.5", 3, 0},
      {"-2.5", -3, 0},
      {"0.1", 0, 0},
      {"-0.0", 0, 0},
      {".5", 1, 0},
      {"5.", 5, 0},
      {"1.0", 1, 0},
      {"123456789012345678", 123456789012345678, 0},
      {"-123456789012345678", -123456789012345678, 0},
      {"1234567890123456789", 1234567890123456789, 0},
      {"9223372036854775807", 9223372036854775807, 0},
      {"9223372036854775808", 0, 1455},
      {"000000000000000000012", 12, 0},
      {"999999999999999.9", 1000000000000000, 0},
      {"12345678901234.5678", 12345678901235, 0},
      {"0.000000000000000001", 0, 0},
      {"1e3", 1000, 0},
      {" 5", 5, 0},
      {"+5", 5, 0},
      {"abc", 0, 1722},
      {"1.2.3", 0, 1722},
      {"-", 0, 1722},
      {"1.5x", 0, 1722},
  };
  const ColumnInfo col = type_from_decl("NUMBER");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Cell cell;
    cell.type = SQLITE_TEXT;
    cell.p = reinterpret_cast<const unsigned char*>(c.stored.data());
    cell.n = static_cast<int>(c.stored.size());
    std::int64_t whole = 0;
    sb2 ind = 99;
    // Neither a length nor a return-code pointer is given, so write_cell must manage without them.
    ASSERT_EQ(c.ora, write_cell(cell, col, {SQLT_INT, &whole, 8, &ind, nullptr, nullptr, false}));
    if (c.ora) continue;
    EXPECT_EQ(c.whole, whole);
    double value = 0;
    ASSERT_EQ(0, write_cell(cell, col, {SQLT_FLT, &value, 8, &ind, nullptr, nullptr, false}));
    // The floating define must match strtod's result for the same text exactly.
    EXPECT_EQ(std::strtod(c.stored.c_str(), nullptr), value);
  }
}

// Rows another program wrote into the schema file, in shapes the library
// does not store, fetched in arrays: each value reads as a single-row fetch
// reads it, every define moves on by one row whichever of its indicator and
// length arrays it has, and a date that is no date fails the fetch at its
// row after the rows before it.
TEST_F(ConversionTest, ArraysOfRowsStoredByAnotherProgram) {
  s_.ok("CREATE TABLE T_RAW (K NUMBER(2), N NUMBER(12,2), D DATE, V VARCHAR2(10))");
  s_.ok("COMMIT");
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((db_ + "-schemas/SYSTEM.db").c_str(), &db));
  char* message = nullptr;
  // Writes straight into the committed table so that any CHECK constraints do not refuse the odd
  // shapes. The shapes are a T separator, unpadded fields, leading zeros, an empty text and an
  // impossible date in row 5.
  const int written =
      sqlite3_exec(db,
                   "PRAGMA ignore_check_constraints = ON;"
                   "INSERT INTO T_RAW VALUES (1, '12345.67', '2024-02-29 23:59:59', 'abc'),"
                   " (2, '0.50', '2024-02-29T01:02:03', NULL), (3, '-007', '2024-3-1 4:5:6', ''),"
                   " (4, NULL, NULL, 'xyz'), (5, '1e2', '2023-02-29 00:00:00', 'late')",
                   nullptr, nullptr, &message);
  EXPECT_EQ(SQLITE_OK, written) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close_v2(db);

  OCIStmt* st = s_.prepare("SELECT N, D, V FROM T_RAW ORDER BY K");
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT))
      << s_.error();
  // Five rows are fetched in arrays of three. The second fetch gets row 4 and then fails at row 5.
  constexpr int kRows = 3;
  char number[kRows][12];
  unsigned char date[kRows][7];
  char text[kRows][8];
  sb2 number_ind[kRows], date_ind[kRows], text_ind[kRows];
  ub2 text_len[kRows];
  OCIDefine* d = nullptr;
  // The number define has only an indicator array, the date define the same, and the text define
  // has an indicator and a length array. So each kind of array must step by one row.
  ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(st, &d, s_.err, 1, number, sizeof number[0], SQLT_VCS,
                                        number_ind, nullptr, nullptr, OCI_DEFAULT));
  ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(st, &d, s_.err, 2, date, sizeof date[0], SQLT_DAT, date_ind,
                                        nullptr, nullptr, OCI_DEFAULT));
  ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(st, &d, s_.err, 3, text, sizeof text[0], SQLT_STR, text_ind,
                                        text_len, nullptr, OCI_DEFAULT));
  // Reads row r's VCS prefix and text, or "NULL" when its indicator is -1.
  auto number_at = [&](int r) {
    ub2 n = 0;
    std::memcpy(&n, number[r], 2);
    return number_ind[r] == -1 ? std::string("NULL") : std::string(number[r] + 2, n);
  };
  auto date_at = [&](int r) {
    return date_ind[r] == -1 ? std::string("NULL")
                             : std::string(reinterpret_cast<char*>(date[r]), 7);
  };
  auto text_at = [&](int r) {
    return text_ind[r] == -1 ? std::string("NULL") : std::string(text[r], text_len[r]);
  };

  ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(st, s_.err, kRows, OCI_FETCH_NEXT, OCI_DEFAULT))
      << s_.error();
  EXPECT_EQ("12345.67", number_at(0));
  EXPECT_EQ(".5", number_at(1));
  EXPECT_EQ("-7", number_at(2));
  EXPECT_EQ(raw({120, 124, 2, 29, 24, 60, 60}), date_at(0));
  EXPECT_EQ(raw({120, 124, 2, 29, 2, 3, 4}), date_at(1));
  EXPECT_EQ(raw({120, 124, 3, 1, 5, 6, 7}), date_at(2));
  EXPECT_EQ("abc", text_at(0));
  EXPECT_EQ("NULL", text_at(1));
  EXPECT_EQ("NULL", text_at(2));  // an empty text is NULL

  // Row 5 holds 2023-02-29, which has no such day, so this fetch ends in error.
  EXPECT_EQ(OCI_ERROR, OCIStmtFetch(st, s_.err, kRows, OCI_FETCH_NEXT, OCI_DEFAULT));
  EXPECT_EQ(1839, s_.error_code()) << s_.error();
  ub4 fetched = 0;
  OCIAttrGet(st, OCI_HTYPE_STMT, &fetched, nullptr, OCI_ATTR_ROWS_FETCHED, s_.err);
  EXPECT_EQ(2u, fetched);  // the failing row counts
  // Slot 0 of the second fetch holds row 4, which has NULL number and date and the text 'xyz'.
  EXPECT_EQ("NULL", number_at(0));
  EXPECT_EQ("NULL", date_at(0));
  EXPECT_EQ("xyz", text_at(0));
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_F(ConversionTest, BindEachExternalType) {
  // V has no declared type, so SQLite keeps whatever storage class the bind produces.
  s_.ok("CREATE TABLE T_IN (V)");
  for (const InCase& c : kInCases) {
    SCOPED_TRACE(c.name);
    s_.ok("DELETE FROM T_IN");
    OCIStmt* st = s_.prepare("INSERT INTO T_IN VALUES (:1)");
    // A copy, since the bind needs a writable pointer.
    std::string value = c.value;
    sb2 ind = c.null_indicator ? -1 : 0;
    ub2 alen = static_cast<ub2>(c.alen);
    OCIBind* b = nullptr;
    sword rc = OCIBindByPos(st, &b, s_.err, 1, value.data(), c.size, c.dty, &ind,
                            c.alen < 0 ? nullptr : &alen, nullptr, 0, nullptr, OCI_DEFAULT);
    if (rc == OCI_SUCCESS)
      rc = OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    // The statement is freed before the error is read, and the code comes from the session's error
    // handle.
    OCIHandleFree(st, OCI_HTYPE_STMT);
    if (c.ora) {
      EXPECT_EQ(OCI_ERROR, rc);
      EXPECT_EQ(c.ora, s_.error_code()) << s_.error();
      continue;
    }
    ASSERT_EQ(OCI_SUCCESS, rc) << s_.error();
    // Committed so that stored_classes, on its own connection, sees the row.
    s_.ok("COMMIT");
    Rows rows = s_.query("SELECT V FROM T_IN");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(std::vector<std::string>{c.stored_type}, stored_classes());
    EXPECT_EQ(c.stored_text, rows[0][0]);
  }
}

// Output buffers too small for their type's length prefix or terminator are
// refused when defined, so a fetch never writes outside them.
TEST_F(ConversionTest, DefineRefusesBuffersTooSmallForTheType) {
  OCIStmt* st = s_.prepare("SELECT 1 FROM DUAL");
  char buf[8];
  struct Case {
    ub2 dty;
    sb4 size;
  };
  // Each size is short of what its type needs. VCS needs a 2-byte prefix and LVC a 4-byte one,
  // SQLT_STR needs a terminator, 3 is no integer width, SQLT_DAT needs 7 bytes and SQLT_BDOUBLE 8.
  const Case cases[] = {{SQLT_VCS, 1}, {SQLT_LVC, 3}, {SQLT_VBI, 0},     {SQLT_STR, 0},
                        {SQLT_INT, 3}, {SQLT_DAT, 6}, {SQLT_BDOUBLE, 4}, {SQLT_NUM, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dty);
    OCIDefine* d = nullptr;
    EXPECT_EQ(OCI_ERROR, OCIDefineByPos(st, &d, s_.err, 1, buf, c.size, c.dty, nullptr, nullptr,
                                        nullptr, OCI_DEFAULT));
    EXPECT_EQ(3115, s_.error_code());
  }
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_F(ConversionTest, Utf16TextBothWays) {
  s_.ok("CREATE TABLE T_WIDE (V VARCHAR2(20))");
  // é is one UTF-16 unit and U+1F600 a surrogate pair, so the bind size counts units times two.
  std::u16string in = u"h\u00e9llo \U0001F600";
  ub2 utf16 = OCI_UTF16ID;
  OCIStmt* st = s_.prepare("INSERT INTO T_WIDE VALUES (:1)");
  OCIBind* b = nullptr;
  ASSERT_EQ(OCI_SUCCESS,
            OCIBindByPos(st, &b, s_.err, 1, in.data(), static_cast<sb4>(in.size() * 2), SQLT_CHR,
                         nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
  ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(b, OCI_HTYPE_BIND, &utf16, 0, OCI_ATTR_CHARSET_ID, s_.err));
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT));
  OCIHandleFree(st, OCI_HTYPE_STMT);
  // The column holds the UTF-8 form of the same text.
  EXPECT_EQ("h\xc3\xa9llo \xf0\x9f\x98\x80", s_.query("SELECT V FROM T_WIDE")[0][0]);

  st = s_.prepare("SELECT V FROM T_WIDE");
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  // The zeroed buffer plus the terminator lets u16string(out) stop at the end of the text.
  char16_t out[20] = {};
  sb2 ind = 0;
  ub2 rlen = 0;
  OCIDefine* d = nullptr;
  ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(st, &d, s_.err, 1, out, sizeof out, SQLT_STR, &ind, &rlen,
                                        nullptr, OCI_DEFAULT));
  ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(d, OCI_HTYPE_DEFINE, &utf16, 0, OCI_ATTR_CHARSET_ID, s_.err));
  ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
  EXPECT_EQ(in, std::u16string(out));
  // rlen counts bytes of UTF-16 without the terminator.
  EXPECT_EQ(in.size() * 2, rlen);
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_F(ConversionTest, TimestampDescriptorsBothWays) {
  s_.ok("CREATE TABLE T_TS (V TIMESTAMP(6))");
  OCIDateTime* in = nullptr;
  ASSERT_EQ(OCI_SUCCESS, OCIDescriptorAlloc(s_.env, reinterpret_cast<void**>(&in),
                                            OCI_DTYPE_TIMESTAMP, 0, nullptr));
  ASSERT_EQ(OCI_SUCCESS, OCIDateTimeConstruct(s_.env, s_.err, in, 2020, 2, 29, 12, 34, 56,
                                              123456000, nullptr, 0));
  // 2021 has no February 29, and the failed call leaves the earlier value in place. The later
  // insert still stores 2020-02-29.
  EXPECT_EQ(OCI_ERROR,
            OCIDateTimeConstruct(s_.env, s_.err, in, 2021, 2, 29, 0, 0, 0, 0, nullptr, 0));
  EXPECT_EQ(1839, s_.error_code());
  OCIStmt* st = s_.prepare("INSERT INTO T_TS VALUES (:1)");
  OCIBind* b = nullptr;
  // A timestamp bind passes the address of the descriptor pointer, with the pointer's size.
  ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(st, &b, s_.err, 1, &in, sizeof in, SQLT_TIMESTAMP, nullptr,
                                      nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
      << s_.error();
  OCIHandleFree(st, OCI_HTYPE_STMT);
  // The 123456000 ns fraction prints as six digits, the column's precision.
  EXPECT_EQ("2020-02-29 12:34:56.123456", s_.query("SELECT V FROM T_TS")[0][0]);

  OCIDateTime* out = nullptr;
  OCIDescriptorAlloc(s_.env, reinterpret_cast<void**>(&out), OCI_DTYPE_TIMESTAMP, 0, nullptr);
  st = s_.prepare("SELECT V FROM T_TS");
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  OCIDefine* d = nullptr;
  ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(st, &d, s_.err, 1, &out, sizeof out, SQLT_TIMESTAMP,
                                        nullptr, nullptr, nullptr, OCI_DEFAULT));
  ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT)) << s_.error();
  sb2 year;
  ub1 month, day, hour, minute, second;
  ub4 fraction;
  ASSERT_EQ(OCI_SUCCESS, OCIDateTimeGetDate(s_.env, s_.err, out, &year, &month, &day));
  ASSERT_EQ(OCI_SUCCESS,
            OCIDateTimeGetTime(s_.env, s_.err, out, &hour, &minute, &second, &fraction));
  EXPECT_EQ(2020, year);
  EXPECT_EQ(2, month);
  EXPECT_EQ(29, day);
  EXPECT_EQ(12, hour);
  EXPECT_EQ(34, minute);
  EXPECT_EQ(56, second);
  EXPECT_EQ(123456000u, fraction);
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_F(ConversionTest, CharacterSetCalls) {
  const char* text = "a\xc3\xa9\xf0\x9f\x98\x80";  // a, e acute, one astral character
  // Seven bytes make three characters: one byte, two bytes and four bytes.
  EXPECT_EQ(3u, OCIMultiByteStrlen(s_.env, reinterpret_cast<const OraText*>(text)));
  ub2 wide[8];
  size_t units = 0;
  ASSERT_EQ(OCI_SUCCESS,
            OCICharSetToUnicode(s_.env, wide, 8, reinterpret_cast<const OraText*>(text),
                                std::strlen(text), &units));
  EXPECT_EQ(4u, units);  // the astral character takes a surrogate pair
  OraText back[16] = {};
  size_t bytes = 0;
  // The round trip through UTF-16 must give back the same seven bytes.
  ASSERT_EQ(OCI_SUCCESS, OCIUnicodeToCharSet(s_.env, back, sizeof back, wide, units, &bytes));
  EXPECT_EQ(std::string(text), std::string(reinterpret_cast<char*>(back), bytes));
  // Two units cannot hold the four the text needs, so the call fails.
  EXPECT_EQ(OCI_ERROR, OCICharSetToUnicode(s_.env, wide, 2, reinterpret_cast<const OraText*>(text),
                                           std::strlen(text), &units));
}

}  // namespace
}  // namespace ocitest
