// SQL template expander: every control and test, argument handling, and
// malformed templates (which must end cleanly at their NUL).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "runtime/mpl.h"
#include "sql/cattmpl.h"

namespace vnh {
namespace {

// Readable templates: {n} insert, {IF s t n}, {ELIF s t n}, {ELSE s},
// {END s}, {X op} a bare control with that operation byte.
std::string tmpl(const std::string& readable) {
  // Builds the byte form: each control is 0xFF, then an operation byte (1 insert, 2 IF, 3 ELIF, 4
  // ELSE, 5 END), then its operands; "{IF 1 2 1}" becomes FF 02 01 02 01 and "{2}" becomes FF 01
  // 02.
  std::string out;
  for (size_t i = 0; i < readable.size(); ++i) {
    if (readable[i] != '{') {
      out += readable[i];
      continue;
    }
    // Every '{' in readable needs a later '}'; the words between are the control's operation and
    // operands.
    size_t close = readable.find('}', i);
    std::istringstream words(readable.substr(i + 1, close - i - 1));
    std::string op;
    words >> op;
    out += '\xff';
    int value = 0;
    if (op == "IF") out += '\x02';
    if (op == "ELIF") out += '\x03';
    if (op == "ELSE") out += '\x04';
    if (op == "END") out += '\x05';
    // Any other first word is an argument number for an insert; "X" writes no operation byte, so
    // its first operand becomes the operation, as "{X 9}" gives FF 09.
    if (op != "IF" && op != "ELIF" && op != "ELSE" && op != "END" && op != "X") {
      out += '\x01';
      value = std::stoi(op);
      out += static_cast<char>(value);
    }
    while (words >> value) out += static_cast<char>(value);
    // Resumes after the '}', since the loop's increment steps past it.
    i = close;
  }
  return out;
}

// Each expansion has its own pool and must return 0; the result is copied into a std::string
// before the pool is destroyed.
std::string expand(const std::string& t, const std::vector<const char*>& args) {
  MemPool pool;
  mpl_init(&pool);
  EXPECT_EQ(CatTemplateExpand(&pool, t.c_str(), args.data(), static_cast<uint32_t>(args.size())),
            0);
  std::string out = static_cast<const char*>(mpl_finish(&pool));
  mpl_destroy(&pool);
  return out;
}

struct ExpandCase {
  const char* name;
  std::string tmpl;
  std::vector<const char*> args;
  const char* expected;
};

// Typed as const char* so a null argument fits the vector initializers.
const char* const kNull = nullptr;

TEST(SqlTemplate, Expands) {
  // IF operands are section, test and argument number: section 1 tries argument 1 with test 2 and,
  // failing that, argument 2 with test 3. With {kNull, "a_b"} the IF fails and the ELIF holds,
  // giving "W.".
  const std::string kSection = tmpl("{IF 1 2 1}P{ELIF 1 3 2}W{ELSE 1}E{END 1}.");
  // Tests seen here: 1 holds for an absent argument (null, lone %, blanks, past the count), 2 for
  // a present one, 3 for an unescaped wildcard, 4 for no unescaped wildcard, null included; an
  // unknown test such as 9 never holds.
  const ExpandCase kCases[] = {
      {"plain_text_and_marker", tmpl("a\x01\x01\x01z"), {}, "a\x01\x01\x01z"},
      {"insert", tmpl("x={1},y={2}"), {"1", "2"}, "x=1,y=2"},
      {"insert_beyond_count", tmpl("x={3}"), {"1", "2"}, "x=NULL"},
      {"insert_null_argument", tmpl("x={2}."), {"1", kNull}, "x=."},
      {"present_holds", kSection, {"%A", "a"}, "P."},
      {"lone_percent_is_absent", tmpl("{IF 1 1 1}absent{ELSE 1}present{END 1}"), {"%"}, "absent"},
      {"blanks_are_absent", tmpl("{IF 1 1 1}absent{END 1}"), {"  "}, "absent"},
      {"argument_beyond_count_is_absent", tmpl("{IF 1 1 4}absent{END 1}"), {}, "absent"},
      {"else_if_taken", kSection, {kNull, "a_b"}, "W."},
      {"else_taken", kSection, {kNull, "ab"}, "E."},
      {"wildcard_first", tmpl("{IF 1 3 1}w{END 1}"), {"_AB"}, "w"},
      {"wildcard_inside", tmpl("{IF 1 3 1}w{END 1}"), {"A_B"}, "w"},
      {"escaped_is_no_wildcard", tmpl("{IF 1 3 1}w{ELSE 1}={1}{END 1}"), {"A\\_B"}, "=A_B"},
      {"null_has_no_wildcard", tmpl("{IF 1 4 1}n{END 1}"), {kNull}, "n"},
      {"unknown_test_never_holds", tmpl("{IF 1 9 1}x{ELSE 1}y{END 1}"), {"a"}, "y"},
      // Each test sees the argument as given, however often it is tested.
      {"second_test_sees_original",
       tmpl("{IF 1 3 1}L{ELSE 1}E{1}{END 1} {IF 2 3 1}L{ELSE 2}E{1}{END 2}"),
       {"A\\%"},
       "EA% EA%"},
      // A test in a skipped branch is not evaluated, so it unescapes nothing.
      {"skipped_test_not_evaluated",
       tmpl("{IF 1 1 1}{IF 2 3 1}x{END 2}{END 1}{1}"),
       {"A\\_B"},
       "A\\_B"},
      {"nested_sections",
       tmpl("{IF 1 2 1}a{IF 2 2 2}b{ELSE 2}c{END 2}d{END 1}e"),
       {"x", kNull},
       "acde"},
      {"quotes_doubled_inside_literal",
       tmpl("x = '{1}' AND y IN ({2})"),
       {"O'Brien", "'A','B'"},
       "x = 'O''Brien' AND y IN ('A','B')"},
      {"ignored_controls", tmpl("a{X 9}b{X 0}c"), {}, "ab"},
      // Malformed templates end at their NUL, wherever it falls.
      {"control_at_end", "ab\xff", {}, "ab"},
      {"insert_cut", "ab\xff\x01", {"1"}, "ab"},
      {"if_cut", "ab\xff\x02\x01", {"1"}, "ab"},
      {"missing_end_after_failed_if", tmpl("a{IF 1 1 1}bc"), {"x"}, "a"},
      {"missing_end_after_taken_else", tmpl("a{IF 1 2 1}b{ELSE 1}c"), {"x"}, "ab"},
      {"else_if_cut_while_skipping",
       "a\xff\x02\x01\x01\x01"
       "b\xff\x03\x01",
       {"x"},
       "a"},
      {"stray_end_and_else", tmpl("a{END 3}b{ELSE 4}c{END 4}d"), {}, "abd"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expand(c.tmpl, c.args), c.expected);
  }
}

// pattern is a writable array, so if expansion unescaped its argument in place the second check
// would see it.
TEST(SqlTemplate, ArgumentsAreNotChanged) {
  char pattern[] = "A\\_B";
  const char* args[] = {pattern};
  EXPECT_EQ(expand(tmpl("{IF 1 4 1}={1}{END 1}"), {args[0]}), "=A_B");
  EXPECT_STREQ(pattern, "A\\_B");
}

}  // namespace
}  // namespace vnh
