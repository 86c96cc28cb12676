// Character conversion: encodings, counted and copy-out forms, the case
// tables, and the locale forms.
#include "runtime/ucs.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vnh {
namespace {

// One row of the included case tables: a code point and the signed distance added to it to reach
// its other case. It is declared before the include because the tables are built from it.
struct UcsCaseRow {
  int32_t code_point;
  int32_t distance;
};
#include "runtime/ucs_case_tables.inc"

// Deleter that releases the buffers returned by the *_dup functions with std::free, so each
// unique_ptr below frees its string even when an ASSERT returns early.
template <typename T>
struct Freed {
  void operator()(T* p) const { std::free(p); }
};

// Encodes one character through wide_to_utf8_out and keeps exactly `written` bytes, so the result
// has no terminator. 8 bytes hold the longest four-byte form plus its NUL, and a nonzero return
// fails the calling test. For example, 0x20AC gives E2 82 AC.
std::string utf8_of(wchar_t c) {
  const wchar_t s[2] = {c, 0};
  char out[8] = {};
  uint16_t written = 0;
  EXPECT_EQ(wide_to_utf8_out(s, out, sizeof out, &written), 0);
  return std::string(out, written);
}

// Each character must match both the encoder and the length count. The table expects four bytes up
// to 0x1FFFFF, a surrogate encoded like any other value, '?' beyond 0x1FFFFF, and -1 written as
// its low byte alone.
TEST(Utf8, EncodesAndMeasures) {
  struct Case {
    const char* name;
    wchar_t c;
    const char* bytes;
  };
  const Case cases[] = {
      {"ascii", L'a', "a"},
      {"e_acute", 0xE9, "\xC3\xA9"},
      {"euro", 0x20AC, "\xE2\x82\xAC"},
      {"emoji", 0x1F600, "\xF0\x9F\x98\x80"},
      {"surrogate_as_is", 0xD800, "\xED\xA0\x80"},
      {"largest", 0x1FFFFF, "\xF7\xBF\xBF\xBF"},
      {"too_large", 0x200000, "?"},
      {"negative_low_byte", -1, "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_of(c.c), c.bytes);
    EXPECT_EQ(wide_utf8_len(&c.c, 1), std::strlen(c.bytes));
  }
  const wchar_t text[] = {L'a', 0x20AC, 0x1F600, 0};
  // 'a' is 1 byte, the euro 3 and 0x1F600 4, so 1 + 3 + 4 = 8. The zero ends the count and adds
  // nothing.
  EXPECT_EQ(wide_utf8_len(text, kNulTerminated), 8u);
  const ucs2_t units[] = {0x41, 0xE9, 0xFFFF, 0};
  EXPECT_EQ(ucs2_len(units), 3u);
  // 0x41 takes 1 byte, 0xE9 two and 0xFFFF three, 6 in all; ucs2_len counts the 3 units before the
  // zero.
  EXPECT_EQ(ucs2_utf8_len(units, kNulTerminated), 6u);
}

// A stray continuation byte still counts as a character. A zero byte ends even a counted text, so
// "\0ab" with length 3 counts 0. A sequence cut by the terminator counts once.
TEST(Utf8, CountsCharacters) {
  struct Case {
    const char* name;
    const char* s;
    long len;
    size_t count;
  };
  const Case cases[] = {
      {"mixed", "a\xC3\xA9\xE2\x82\xAC", kNulTerminated, 3},
      {"stray_continuation_first",
       "\x80"
       "ab",
       kNulTerminated, 3},
      {"first_byte_zero", "\0ab", 3, 0},
      {"counted", "abc", 2, 2},
      {"cut_sequence", "a\xE2\x82", kNulTerminated, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_char_count(c.s, c.len), c.count);
  }
}

TEST(Counted, NeverSplitsAndReportsWhereToResume) {
  const wchar_t src[] = {L'a', 0x20AC, 0};
  char out[8] = {};
  uint16_t consumed = 9;
  // The arguments are source, destination, characters to read, destination bytes and the count
  // read. With 3 bytes, 'a' takes 1 and the euro's 3 do not fit in the 2 left, so the call stops
  // after 1 byte and 1 character.
  EXPECT_EQ(wide_to_utf8_n(src, out, 2, 3, &consumed), 1u);  // the euro needs 3 more
  EXPECT_EQ(consumed, 1);
  // Three characters include the zero unit: 1 + 3 + 1 = 5 bytes, 3 consumed.
  EXPECT_EQ(wide_to_utf8_n(src, out, 3, 8, &consumed), 5u);  // zero unit included
  EXPECT_EQ(consumed, 3);
  // Reading no characters writes nothing and resets the count to 0.
  EXPECT_EQ(wide_to_utf8_n(src, out, 0, 8, &consumed), 0u);
  EXPECT_EQ(consumed, 0);

  const char utf8[] = "ab\xE2\x82\xAC";
  wchar_t wide[8] = {};
  // The euro starting at byte 2 is incomplete within 4 bytes, so consumed is 2, the offset the
  // next call resumes at.
  EXPECT_EQ(utf8_to_wide_n(utf8, wide, 4, 8, &consumed), 2u);  // sequence cut by n
  EXPECT_EQ(consumed, 2);
  // From offset 2 the 3 remaining bytes form the whole euro, decoded into wide[0].
  EXPECT_EQ(utf8_to_wide_n(utf8 + consumed, wide, 3, 8, &consumed), 1u);  // resume
  EXPECT_EQ(wide[0], 0x20AC);
  EXPECT_EQ(utf8_to_wide_n(utf8, wide, 5, 1, &consumed), 1u);  // destination full
  EXPECT_EQ(consumed, 1);
  // 0xFF cannot start a sequence, so decoding ends after 'a' and consumed points at the bad byte.
  EXPECT_EQ(utf8_to_wide_n("a\xFF"
                           "b",
                           wide, 3, 8, &consumed),
            1u);  // invalid byte
  EXPECT_EQ(consumed, 1);
  // C1 81 carries the bits of 0x41 in two bytes, and the result is 'A'.
  EXPECT_EQ(utf8_to_wide_n("\xC1\x81", wide, 2, 8, &consumed), 1u);  // overlong accepted
  EXPECT_EQ(wide[0], L'A');
}

// The size counts the terminator. Size 3 holds "ab" plus NUL and returns -1. Size 1 holds only the
// NUL. 'a' plus the three-byte euro needs 5, so size 4 keeps just "a".
TEST(CopyOut, WholeCharactersAndTerminator) {
  struct Case {
    const char* name;
    const wchar_t* src;
    size_t size;
    int rc;
    const char* out;
    uint16_t written;
  };
  const wchar_t abc[] = L"abc";
  const wchar_t euro[] = {L'a', 0x20AC, 0};
  const Case cases[] = {
      {"fits", abc, 4, 0, "abc", 3},
      {"one_short", abc, 3, -1, "ab", 2},
      {"size_one", abc, 1, -1, "", 0},
      {"no_split", euro, 4, -1, "a", 1},
      {"exact", euro, 5, 0, "a\xE2\x82\xAC", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char out[8];
    // Filling with 'x' makes EXPECT_STREQ fail unless a terminator was written.
    std::memset(out, 'x', sizeof out);
    uint16_t written = 99;
    EXPECT_EQ(wide_to_utf8_out(c.src, out, c.size, &written), c.rc);
    EXPECT_STREQ(out, c.out);
    EXPECT_EQ(written, c.written);
  }
  char untouched[4] = "zz";
  // A zero size or a null source returns -1 with nothing written, so the buffer keeps "zz".
  EXPECT_EQ(wide_to_utf8_out(abc, untouched, 0, nullptr), -1);
  EXPECT_EQ(wide_to_utf8_out(nullptr, untouched, 4, nullptr), -1);
  EXPECT_STREQ(untouched, "zz");

  const ucs2_t units[] = {0x41, 0xFFFF, 0};
  char out[8];
  uint16_t written = 0;
  // 0xFFFF encodes to EF BF BF, so 'A' plus it is 4 bytes.
  EXPECT_EQ(ucs2_to_utf8_out(units, out, sizeof out, &written), 0);
  EXPECT_STREQ(out, "A\xEF\xBF\xBF");
  EXPECT_EQ(written, 4);

  wchar_t wide[3];
  // Three slots hold 'a', 0xE9 and the terminator. 'z' does not fit, giving -1 with 2 written.
  EXPECT_EQ(utf8_to_wide_out("a\xC3\xA9z", wide, 3, &written), -1);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(wide[1], 0xE9);
  EXPECT_EQ(wide[2], 0);
  // Only the first 2 bytes are read, so "ab" and its terminator fit.
  EXPECT_EQ(utf8_n_to_wide_out("abc", 2, wide, 3, &written), 0);
  EXPECT_EQ(std::wstring(wide), L"ab");
}

// A 16-bit count can only be exact up to 65,535: longer texts count as cut.
TEST(CopyOut, ReportedCountsStayExact) {
  const std::wstring big(70000, L'x');
  std::string out(100000, '\0');
  uint16_t written = 0;
  // The buffer has room for all 70000 bytes, yet the result is -1 and the text ends at 65535, the
  // largest count a uint16_t can report.
  EXPECT_EQ(wide_to_utf8_out(big.c_str(), out.data(), out.size(), &written), -1);
  EXPECT_EQ(written, 65535);
  EXPECT_EQ(std::strlen(out.c_str()), 65535u);
  std::vector<wchar_t> wide(100000);
  const std::string text(70000, 'y');
  uint16_t consumed = 0;
  // Decoding stops at the same 65535, so consumed stays a true offset.
  EXPECT_EQ(utf8_to_wide_n(text.c_str(), wide.data(), text.size(), wide.size(), &consumed), 65535u);
  EXPECT_EQ(consumed, 65535);
  // Without a count to report nothing is cut.
  std::string upper(text);
  // The size passed below counts this terminator, so all 70000 letters lie inside it.
  upper.push_back('\0');
  utf8_upper(upper.data(), upper.size());
  // utf8_upper reports no count, so it maps every letter through to 'Y' at index 69999.
  EXPECT_EQ(std::strlen(upper.c_str()), 70000u);
  EXPECT_EQ(upper[69999], 'Y');
}

TEST(NewStrings, DecodeStopsAtInvalidSequence) {
  // The lone 0x80 after é is invalid, so the copy ends there and 'z' is dropped.
  std::unique_ptr<wchar_t, Freed<wchar_t>> wide(utf8_to_wide_dup("a\xC3\xA9\x80z"));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide.get()), (std::wstring{L'a', 0xE9}));
  std::unique_ptr<wchar_t, Freed<wchar_t>> empty(utf8_to_wide_dup(""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty.get()[0], 0);
  std::unique_ptr<ucs2_t, Freed<ucs2_t>> units(utf8_to_ucs2_dup("\xF0\x9F\x98\x80!"));
  ASSERT_NE(units, nullptr);
  // 0x1F600 is not split into a surrogate pair; only its low 16 bits are kept.
  EXPECT_EQ(units.get()[0], 0xF600);  // low 16 bits
  EXPECT_EQ(units.get()[1], u'!');
  EXPECT_EQ(units.get()[2], 0);
  // 0x300000 lies above 0x1FFFFF, so it becomes '?'.
  const wchar_t src[] = {L'a', 0x20AC, 0x300000, 0};
  std::unique_ptr<char, Freed<char>> utf8(wide_to_utf8_dup(src));
  ASSERT_NE(utf8, nullptr);
  EXPECT_STREQ(utf8.get(), "a\xE2\x82\xAC?");
  std::unique_ptr<char, Freed<char>> part(wide_n_to_utf8_dup(src, 2));
  EXPECT_STREQ(part.get(), "a\xE2\x82\xAC");
}

// Every row of both tables, through the public UTF-8 functions.
TEST(Utf16, PairsBothWaysAndNothingIsCut) {
  struct Case {
    const char* name;
    std::vector<uint32_t> chars;  // written as UTF-16
    std::vector<uint16_t> units;  // what they become
    // Only values above 0x10FFFF read back differently, as 0xFFFD.
    std::vector<uint32_t> back;   // what the units read back as (empty: chars)
  };
  // Pairs follow the standard split. For 0x1F600 - 0x10000 = 0xF600, the high unit is 0xD800 +
  // (0xF600 >> 10) = 0xD83D and the low unit 0xDC00 + (0xF600 & 0x3FF) = 0xDE00. In
  // "high_before_pair", 0xD800 is followed by another high unit, so it stays alone.
  const Case cases[] = {
      {"bmp", {0x41, 0xE9, 0x20AC, 0xFFFF}, {0x41, 0xE9, 0x20AC, 0xFFFF}, {}},
      {"pair", {0x1F600, 0x21}, {0xD83D, 0xDE00, 0x21}, {}},
      {"first_and_last_plane", {0x10000, 0x10FFFF}, {0xD800, 0xDC00, 0xDBFF, 0xDFFF}, {}},
      {"beyond_unicode", {0x110000, 0xFFFFFFFF}, {0xFFFD, 0xFFFD}, {0xFFFD, 0xFFFD}},
      {"lone_surrogates_kept", {0xDC00, 0xD800, 0x41}, {0xDC00, 0xD800, 0x41}, {}},
      {"high_before_pair", {0xD800, 0x10400}, {0xD800, 0xD801, 0xDC00}, {}},
      {"empty", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t>& back = c.back.empty() ? c.chars : c.back;
    EXPECT_EQ(wide_utf16_units(c.chars.data(), c.chars.size()), c.units.size());
    std::vector<uint16_t> units(c.units.size() + 1, 0xAAAA);
    EXPECT_EQ(wide_to_utf16(c.chars.data(), c.chars.size(), units.data()), c.units.size());
    units.pop_back();
    EXPECT_EQ(units, c.units);
    std::vector<uint32_t> chars(c.units.size());
    size_t used = 0;
    // Each unit yields at most one character, so this size always suffices; the vector is cut to
    // the returned count.
    chars.resize(utf16_to_wide(c.units.data(), c.units.size(), chars.data(), chars.size(), &used));
    EXPECT_EQ(chars, back);
    EXPECT_EQ(used, c.units.size());
    // In place: the units at the start of a buffer of 4 bytes a unit.
    std::vector<uint32_t> widened(c.units.size() + 1, 0);
    // memcpy is skipped when there are no units, since data() of an empty vector may be null.
    if (!c.units.empty()) std::memcpy(widened.data(), c.units.data(), 2 * c.units.size());
    // The units fill the first 2 * n bytes and are rewritten as 32-bit characters over the same
    // memory.
    widened.resize(utf16_widen_in_place(widened.data(), c.units.size()));
    EXPECT_EQ(widened, back);
  }
  // A pair that does not fit the room is left whole for the next call.
  const uint16_t units[] = {0x41, 0xD83D, 0xDE00};
  uint32_t one[2] = {};
  size_t used = 0;
  EXPECT_EQ(utf16_to_wide(units, 3, one, 1, &used), 1u);
  EXPECT_EQ(used, 1u);
  // Resuming at unit 1 with room 2, the pair becomes one character and used counts both units.
  EXPECT_EQ(utf16_to_wide(units + used, 3 - used, one, 2, &used), 1u);
  EXPECT_EQ(one[0], 0x1F600u);
  EXPECT_EQ(used, 2u);
  // A pair cut at the end of the units reads as a lone high surrogate.
  EXPECT_EQ(utf16_to_wide(units, 2, one, 2, &used), 2u);
  EXPECT_EQ(one[1], 0xD83Du);
}

// Within each table code points must rise strictly, and each row's character, once mapped, must
// become code_point + distance.
TEST(CaseTables, AllRowsMapAndCountsMatch) {
  EXPECT_EQ(std::size(kUcsUpperRows), 759u);
  EXPECT_EQ(std::size(kUcsLowerRows), 749u);
  struct Table {
    const char* name;
    const UcsCaseRow* rows;
    size_t n;
    char* (*map)(char*, size_t);
  };
  const Table tables[] = {{"upper", kUcsUpperRows, std::size(kUcsUpperRows), utf8_upper},
                          {"lower", kUcsLowerRows, std::size(kUcsLowerRows), utf8_lower}};
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    for (size_t i = 0; i < t.n; ++i) {
      if (i > 0) {
        ASSERT_LT(t.rows[i - 1].code_point, t.rows[i].code_point);
      }
      // Eight zeroed bytes hold any four-byte form and end it with a NUL.
      char text[8] = {};
      const std::string from = utf8_of(t.rows[i].code_point);
      std::memcpy(text, from.data(), from.size());
      t.map(text, sizeof text);
      ASSERT_EQ(text, utf8_of(t.rows[i].code_point + t.rows[i].distance))
          << "row " << i << " U+" << std::hex << t.rows[i].code_point;
    }
  }
}

// Mapping works in place and returns the buffer. The size counts the terminator, so 3 gives "AB",
// and an invalid byte ends the text. The Kelvin row shrinks three bytes to "k", and ß stays as it
// is.
TEST(CaseMapping, SimpleMappingsInPlace) {
  struct Case {
    const char* name;
    bool upper;
    const char* in;
    size_t size;
    const char* out;
  };
  const Case cases[] = {
      {"sharp_s_stays", true,
       "stra\xC3\x9F"
       "e",
       16,
       "STRA\xC3\x9F"
       "E"},
      {"dz_caron", true, "\xC7\x86", 8, "\xC7\x84"},
      {"kelvin", false, "\xE2\x84\xAA", 8, "k"},
      {"angstrom", false, "\xE2\x84\xAB", 8, "\xC3\xA5"},
      {"deseret", true, "\xF0\x90\x90\xA8", 8, "\xF0\x90\x90\x80"},
      {"lunate_sigma", true, "\xCF\xB2", 8, "\xCE\xA3"},
      {"cut_by_size", true, "abc", 3, "AB"},
      {"size_one", true, "abc", 1, ""},
      {"invalid_ends_text", true,
       "ab\xFF"
       "cd",
       8, "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char text[16] = {};
    std::strcpy(text, c.in);
    EXPECT_EQ(c.upper ? utf8_upper(text, c.size) : utf8_lower(text, c.size), text);
    EXPECT_STREQ(text, c.out);
  }
}

// Switches LC_CTYPE for one test and restores it.
class LocaleTest : public ::testing::Test {
 protected:
  // The LC_CTYPE name is copied at once, since a later setlocale call may overwrite the returned
  // string. Without C.UTF-8 the test is skipped.
  void SetUp() override {
    saved_ = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
      GTEST_SKIP() << "no C.UTF-8 locale";
    }
  }
  void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }
  std::string saved_;
};

TEST_F(LocaleTest, MultibyteForms) {
  // Six characters in nine bytes: "caf" 3, é 2, the space 1, the euro 3.
  const char* mb = "caf\xC3\xA9 \xE2\x82\xAC";
  char utf8[16];
  EXPECT_STREQ(mb_to_utf8_buf(utf8, mb, sizeof utf8), mb);
  // Size 6 leaves 5 text bytes: "caf" and é fit, and the space would need the NUL's byte.
  EXPECT_STREQ(mb_to_utf8_buf(utf8, mb, 6), "caf\xC3\xA9");  // whole characters
  std::unique_ptr<wchar_t, Freed<wchar_t>> wide(mb_to_wide_dup(mb, kNulTerminated));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wcslen(wide.get()), 6u);
  // The first 5 bytes hold exactly 4 characters.
  std::unique_ptr<wchar_t, Freed<wchar_t>> prefix(mb_to_wide_dup(mb, 5));
  EXPECT_EQ(std::wstring(prefix.get()), (std::wstring{L'c', L'a', L'f', 0xE9}));
  // Room for the bytes, not one byte per wide character.
  std::unique_ptr<char, Freed<char>> back(wide_to_mb_dup(wide.get()));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back.get(), mb);
  // A byte invalid in the locale gives no string at all.
  EXPECT_EQ(mb_to_wide_dup("\xFF", kNulTerminated), nullptr);

  wchar_t out[4];
  uint16_t len_bytes = 0;
  // This size is in bytes, 4 wide characters, holding "caf" plus terminator. The call fails, but
  // len_bytes reports all 6 characters in bytes.
  EXPECT_EQ(mb_to_wide_out(mb, out, sizeof out, &len_bytes), -1);
  EXPECT_EQ(len_bytes, 6 * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(out), L"caf");
  char narrow[5];
  // 5 bytes fit "caf" and a NUL, since é needs 2 more.
  EXPECT_STREQ(wide_to_mb_ncpy(narrow, wide.get(), sizeof narrow), "caf");
  EXPECT_STREQ(mb_to_utf8_buf(utf8, "\xFF", sizeof utf8), "");
}

// Sizes here count wide characters, terminator included.
TEST(WideCopy, OutAndLength) {
  wchar_t out[4];
  uint16_t n = 0;
  EXPECT_EQ(wide_copy_out(L"abc", out, 4, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(wide_copy_out(L"abcd", out, 4, &n), -1);
  EXPECT_EQ(std::wstring(out), L"abc");
  // With no destination only the length, 6, is reported.
  EXPECT_EQ(wide_copy_out_len(L"abcdef", nullptr, 0, &n), 0);
  EXPECT_EQ(n, 6);
  // A short destination fails but still reports the full length.
  EXPECT_EQ(wide_copy_out_len(L"abcdef", out, 4, &n), -1);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(std::wstring(utf8_to_wide_cpy(out, "wxyz", 4)), L"wxy");
}

}  // namespace
}  // namespace vnh
