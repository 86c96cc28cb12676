// String helpers and comma-separated list items.
#include "runtime/strutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace vnh {
namespace {

// Owns a malloc'd result; null stays null.
struct Freed {
  // The functions under test return malloc'd memory, so the deleter is free; unique_ptr never
  // calls its deleter on null.
  void operator()(char* p) const { std::free(p); }
};
using Owned = std::unique_ptr<char, Freed>;

// Maps null to "<null>" so that a null result and an empty string compare as different.
std::string text_or_null(const char* s) {
  return s != nullptr ? s : "<null>";
}

TEST(ListItems, CountsAndItems) {
  struct Case {
    const char* name;
    const char* list;
    int count;
    int n;
    const char* item;  // "<null>" for a null result
  };
  // Items are numbered from 1, so n = 0 gives null. Blanks around each item are trimmed. A
  // trailing comma counts as an empty third item, and a null list counts like an empty one.
  const Case cases[] = {
      {"second", "tcp=3,udp=4", 2, 2, "udp=4"},
      {"blanks_around", "  tcp=3 , udp=4", 2, 1, "tcp=3"},
      {"blanks_second", "tcp=3 ,\t udp=4 ", 2, 2, "udp=4"},
      {"beyond_end", "tcp=3,udp=4", 2, 3, "<null>"},
      {"zero", "tcp=3,udp=4", 2, 0, "<null>"},
      {"trailing_comma", "a,b,", 3, 3, ""},
      {"empty_middle", "a,,b", 3, 2, ""},
      {"empty_list", "", 0, 1, "<null>"},
      {"null_list", nullptr, 0, 1, "<null>"},
      {"single", " x ", 1, 1, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list_count(c.list), c.count);
    Owned item(list_item(c.list, c.n));
    EXPECT_EQ(text_or_null(item.get()), c.item);
  }
}

TEST(CaseCompare, UpperFormsAndLengths) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    // SIZE_MAX selects str_casecmp, so one table covers both functions.
    size_t n;  // SIZE_MAX: str_casecmp
    int sign;
  };
  // n_past_both_ends shows that a length beyond both strings stops at their ends; in
  // n_a_ends_first, a's terminator is compared with 'c' at the third position.
  const Case cases[] = {
      {"less", "abc", "ABD", SIZE_MAX, -1},
      {"equal", "abc", "ABC", SIZE_MAX, 0},
      {"a_shorter", "ab", "abc", SIZE_MAX, -1},
      {"b_shorter", "abc", "ab", SIZE_MAX, 1},
      {"both_empty", "", "", SIZE_MAX, 0},
      {"n_prefix", "abcx", "ABCy", 3, 0},
      {"n_zero", "a", "b", 0, 0},
      {"n_past_both_ends", "ab", "AB", 10, 0},
      {"n_a_ends_first", "ab", "abc", 3, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int got = c.n == SIZE_MAX ? str_casecmp(c.a, c.b) : str_ncasecmp(c.a, c.b, c.n);
    // Reduces the result to -1, 0 or 1, since most cases pin only its sign.
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
  }
  EXPECT_EQ(str_casecmp("ab", "abc"), -1);  // exactly -1 when a ends first
}

TEST(CaseSearch, FindsRegardlessOfCase) {
  const char* text = "select * From t";
  // "select * " is 9 characters, so "From" starts at offset 9 and the space before t is at offset
  // 13.
  EXPECT_EQ(str_casestr(text, "FROM"), text + 9);
  EXPECT_EQ(str_casestr(text, " t"), text + 13);
  EXPECT_EQ(str_casestr(text, "where"), nullptr);
  EXPECT_EQ(str_casestr("ab", "abc"), nullptr);  // pattern longer than text
  // An empty pattern matches at the very start of the text.
  EXPECT_EQ(str_casestr(text, ""), text);
}

TEST(Keywords, MatchWholeWordsAndSkipBlanks) {
  const char* query = "  select  * from t";
  // On a match the result points past the keyword and the blanks after it; leading blanks are
  // skipped first. "selected" fails because the keyword must end at a word boundary.
  EXPECT_STREQ(text_or_null(match_keyword_nocase("SELECT", query)).c_str(), "* from t");
  EXPECT_EQ(match_keyword_nocase("SELECT", "selected"), nullptr);
  EXPECT_STREQ(text_or_null(match_keyword_nocase("select", "SELECT")).c_str(), "");
  EXPECT_EQ(match_keyword("SELECT", query), nullptr);  // exact case
  EXPECT_STREQ(text_or_null(match_keyword("select", query)).c_str(), "* from t");
}

TEST(Trim, SkipAndCutWhiteSpace) {
  char text[] = " \tab c \n ";
  // Skips both the space and the tab, so the result is text + 2.
  char* start = skip_blanks(text);
  EXPECT_EQ(start, text + 2);
  // Cuts trailing white space in place and returns the last kept character, start + 3 for "ab c";
  // a buffer of only blanks becomes "" and gives null, and so does a null argument.
  char* last = rtrim(start);
  EXPECT_STREQ(start, "ab c");
  EXPECT_EQ(last, start + 3);
  char blank[] = "   ";
  EXPECT_EQ(rtrim(blank), nullptr);
  EXPECT_STREQ(blank, "");
  EXPECT_EQ(rtrim(nullptr), nullptr);
}

TEST(CaseChange, InPlace) {
  char text[] = "MiXed 9";
  // Both functions change the buffer in place and return it, so str_upper works on the already
  // lowered text.
  EXPECT_STREQ(str_lower(text), "mixed 9");
  EXPECT_STREQ(str_upper(text), "MIXED 9");
}

TEST(Quoting, QuoteUnquoteAndCopies) {
  struct Case {
    const char* name;
    char op;  // 'q' str_quote, 'u' str_unquote, 'c' str_copy_n, 'd' str_copy_unquoted
    const char* s;
    long len;
    int quote;
    const char* expected;
  };
  // str_quote adds outer quotes and leaves inner quote characters as they are; a blank quote
  // character means a plain copy. str_unquote strips a pair only when both ends hold the given
  // quote, and a lone "'" is no pair. The copy functions report 0 and give "" even for null input
  // or length -1.
  const Case cases[] = {
      {"quote_inner_left_single", 'q', "o'neil", kNulTerminated, '\'', "'o'neil'"},
      {"quote_blank_is_copy", 'q', "abc", kNulTerminated, ' ', "abc"},
      {"quote_length", 'q', "abcdef", 3, '"', "\"abc\""},
      {"quote_null_is_empty", 'q', nullptr, kNulTerminated, '"', "\"\""},
      {"unquote", 'u', "\"a b\"", kNulTerminated, '"', "a b"},
      {"unquote_single_char", 'u', "'", kNulTerminated, '\'', "'"},
      {"unquote_pair", 'u', "''", kNulTerminated, '\'', ""},
      {"unquote_other_quote", 'u', "'x'", kNulTerminated, '"', "'x'"},
      {"unquote_blank", 'u', "'x'", kNulTerminated, ' ', "'x'"},
      {"unquote_null", 'u', nullptr, kNulTerminated, '"', ""},
      {"copy_n", 'c', "abcdef", 2, 0, "ab"},
      {"copy_whole", 'c', "abc", kNulTerminated, 0, "abc"},
      {"copy_null", 'c', nullptr, kNulTerminated, 0, ""},
      {"copy_bad_length", 'c', "abc", -1, 0, ""},
      {"copy_unquoted_double", 'd', "\"ab\"", kNulTerminated, 0, "ab"},
      {"copy_unquoted_mixed", 'd', "\"ab'", kNulTerminated, 0, "\"ab'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char* raw = nullptr;
    switch (c.op) {
      case 'q':
        raw = str_quote(c.s, c.len, c.quote);
        break;
      case 'u':
        raw = str_unquote(c.s, c.len, c.quote);
        break;
      case 'c':
        EXPECT_EQ(str_copy_n(&raw, c.s, c.len), 0);
        break;
      default:
        EXPECT_EQ(str_copy_unquoted(&raw, c.s, c.len), 0);
        break;
    }
    Owned out(raw);
    // Every operation, even on null input, must hand back a malloc'd string.
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out.get(), c.expected);
  }
}

TEST(PathExtension, Modes) {
  struct Case {
    const char* name;
    const char* path;
    const char* ext;
    int mode;
    const char* expected;
  };
  // A dot in a directory or a name's leading dot is no extension. kExtAdd keeps an existing
  // extension, and kExtRemove drops only the last one. An unknown mode, or kExtReplace with a null
  // extension, gives null.
  const Case cases[] = {
      {"dot_in_directory", "/a.b/file", "sql", kExtAdd, "/a.b/file.sql"},
      {"leading_dot_remove", ".profile", nullptr, kExtRemove, ".profile"},
      {"replace", "run.txt", "sql", kExtReplace, "run.sql"},
      {"replace_adds", "run", "sql", kExtReplace, "run.sql"},
      {"add_keeps_existing", "run.txt", "sql", kExtAdd, "run.txt"},
      {"remove_last_only", "/x/a.tar.gz", nullptr, kExtRemove, "/x/a.tar"},
      {"leading_dot_in_name", "/x/.rc", "bak", kExtReplace, "/x/.rc.bak"},
      {"bad_mode", "a.b", "c", 7, "<null>"},
      {"null_ext", "a.b", nullptr, kExtReplace, "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_or_null(path_set_ext(c.path, c.ext, c.mode)), c.expected);
  }
  // PATH_MAX - 2 characters plus ".sql" come to PATH_MAX + 2, too long, so the result is null.
  const std::string long_path(PATH_MAX - 2, 'p');
  EXPECT_EQ(path_set_ext(long_path.c_str(), "sql", kExtAdd), nullptr);
}

// Each thread's result stays its own while other threads call too.
TEST(PathExtension, BufferIsPerThread) {
  // The result lives in a per-thread buffer, so the other thread's call leaves "main.log" intact.
  const char* mine = path_set_ext("main.txt", "log", kExtReplace);
  std::thread other([] { EXPECT_STREQ(path_set_ext("other", "x", kExtAdd), "other.x"); });
  other.join();
  EXPECT_STREQ(mine, "main.log");
}

TEST(ErrorText, KnownUnknownAndErrno) {
  EXPECT_STREQ(str_error(ENOENT), std::strerror(ENOENT));
  errno = EINTR;
  // An unknown number is written as "Unknown error N", and errno keeps the value it had before the
  // call.
  EXPECT_STREQ(str_error(99999), "Unknown error 99999");
  EXPECT_EQ(errno, EINTR);
  const char* mine = str_error(88888);
  std::thread other([] { EXPECT_STREQ(str_error(77777), "Unknown error 77777"); });
  other.join();
  EXPECT_STREQ(mine, "Unknown error 88888");
}

TEST(Numbers, StrictDecimal) {
  struct Case {
    const char* name;
    const char* text;
    int rc;
    long value;
  };
  // Surrounding blanks and a leading sign are accepted. Empty text, a sign alone, trailing text,
  // hex, overflow and null all return -1, and value reads 0 afterwards.
  const Case cases[] = {
      {"plain", "3", 0, 3},
      {"blanks_sign", " -42 ", 0, -42},
      {"plus", "+7", 0, 7},
      {"empty", "", -1, 0},
      {"sign_only", "-", -1, 0},
      {"trailing_text", "3x", -1, 0},
      {"hex_not_decimal", "0x10", -1, 0},
      {"overflow", "99999999999999999999999", -1, 0},
      {"null", nullptr, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    long value = 0;
    EXPECT_EQ(str_to_long(c.text, &value), c.rc);
    EXPECT_EQ(value, c.value);
  }
}

TEST(Paths, WithinAllowedDirectories) {
  // Builds keys/, a sibling keysmore/ whose name starts with "keys", c.pem outside keys, and a
  // link inside keys that points out to c.pem.
  char tmpl[] = "/tmp/vnh-within-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  ASSERT_EQ(mkdir((root + "/keys").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/keysmore").c_str(), 0700), 0);
  for (const char* f : {"/keys/a.pem", "/keysmore/b.pem", "/c.pem"}) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen((root + f).c_str(), "w"), std::fclose);
    ASSERT_NE(out, nullptr);
  }
  ASSERT_EQ(symlink((root + "/c.pem").c_str(), (root + "/keys/link.pem").c_str()), 0);
  const std::string keys = root + "/keys";
  struct Case {
    const char* name;
    std::string path;
    std::string dirs;
    std::string expected;  // "" for null
  };
  // The path is resolved through ".." and symbolic links first, and is accepted only if it ends up
  // strictly below one of the colon-separated directories; a nonexistent directory in the list is
  // skipped. The directory itself, a missing file or an empty list all give null.
  const Case cases[] = {
      {"inside", keys + "/a.pem", keys, keys + "/a.pem"},
      {"second_of_list", keys + "/a.pem", "/nonexistent:" + keys, keys + "/a.pem"},
      {"dot_dot_resolved", keys + "/../keys/a.pem", keys, keys + "/a.pem"},
      {"dot_dot_escapes", keys + "/../c.pem", keys, ""},
      {"prefix_is_no_parent", root + "/keysmore/b.pem", keys, ""},
      {"link_out", keys + "/link.pem", keys, ""},
      {"directory_itself", keys, keys, ""},
      {"missing_file", keys + "/none.pem", keys, ""},
      {"no_directories", keys + "/a.pem", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<char, decltype(&std::free)> got(path_within(c.path.c_str(), c.dirs.c_str()),
                                                    std::free);
    EXPECT_EQ(got ? std::string(got.get()) : std::string(), c.expected);
  }
  EXPECT_EQ(path_within(nullptr, keys.c_str()), nullptr);
  EXPECT_EQ(path_within(keys.c_str(), nullptr), nullptr);
  std::filesystem::remove_all(root);
}

TEST(Environment, SetReplaces) {
  ASSERT_EQ(set_env("VNH_STRUTIL_TEST", "one"), 0);
  // The second call must replace the value the first one set.
  ASSERT_EQ(set_env("VNH_STRUTIL_TEST", "two"), 0);
  EXPECT_STREQ(std::getenv("VNH_STRUTIL_TEST"), "two");
  unsetenv("VNH_STRUTIL_TEST");
}

}  // namespace
}  // namespace vnh
