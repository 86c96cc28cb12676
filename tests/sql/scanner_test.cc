// Scanner: tokens, start conditions, interning and the echo shown in error
// positions.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sql/scr.h"
#include "sql/scsql.h"

namespace vnh {
namespace {

// Token codes as the grammar numbers them.
const std::map<int, std::string> kTokenNames = {
    {0, "END"},         {256, "ERROR"},       {258, "IDENT"},     {259, "STRING"},
    {260, "INTNUM"},    {261, "DECNUM"},      {262, "FLOATNUM"},  {263, "CMP"},
    {264, "AGG"},       {265, "ESCAPE_SPEC"}, {266, "DATE"},      {267, "TIME"},
    {268, "TIMESTAMP"}, {269, "HEX"},         {270, "OJ_OP"},     {271, "CONCAT"},
    {272, "OR"},        {273, "AND"},         {274, "NOT"},       {278, "AS"},
    {281, "BY"},        {287, "FN"},          {288, "FROM"},      {293, "INNER"},
    {297, "JOIN"},      {298, "LEFT"},        {299, "LIKE"},      {302, "OJ"},
    {303, "ON"},        {304, "OUTER"},       {305, "ORDER"},     {306, "OTHER"},
    {307, "PARAM"},     {310, "SELECT"},      {316, "WHERE"},     {325, "CMT_OPEN"},
    {326, "CMT_CLOSE"}, {327, "ESC_OPEN"},    {328, "ESC_CLOSE"}, {329, "BRACE_STMT"},
};

// "NAME" or "NAME:text" per token, or the character of a one-character token.
std::string scan(const std::string& text) {
  // Collects the token names; its address is the context the scanner hands back to the callback.
  std::string out;
  // The callback is a lambda without captures, so it can reach the output only through the void*
  // context argument, here &out.
  TEST_ScanTokens(
      text.c_str(),
      [](void* context, int code, const char* value) {
        auto* s = static_cast<std::string*>(context);
        // One blank between tokens and none before the first, so the expected strings read as
        // space-separated words.
        if (!s->empty()) *s += ' ';
        auto name = kTokenNames.find(code);
        // Codes outside the table print as the character itself below 256, so ',' or '(' appear as
        // written, and as a decimal number otherwise, so an unnamed grammar token still shows in a
        // mismatch.
        if (name == kTokenNames.end()) {
          *s += code < 256 ? std::string(1, static_cast<char>(code)) : std::to_string(code);
        } else {
          *s += name->second;
        }
        // Only tokens with text get a suffix: SELECT prints as "SELECT", the identifier t as
        // "IDENT:t".
        if (*value != '\0') *s += std::string(":") + value;
      },
      &out);
  return out;
}

// An input and the scan() string it must produce.
struct ScanCase {
  const char* name;
  const char* text;
  const char* tokens;
};

// A scan that reaches the end finishes with END; a lexical error finishes with ERROR and nothing
// after it, as "SELECT 'abc" gives "SELECT ERROR". Keywords depend on context: ORDER without BY
// and LEFT before a parenthesis come back as identifiers.
const ScanCase kScanCases[] = {
    {"keywords_any_case", "SeLeCt * fRoM t", "SELECT * FROM IDENT:t END"},
    {"longer_identifier_wins", "SELECT selects", "SELECT IDENT:selects END"},
    {"other_statement", "COMMIT WORK", "OTHER END"},
    {"brace_statement", "{call p(?)}", "BRACE_STMT END"},
    {"create_view_is_other", "CREATE VIEW v AS SELECT a FROM t", "OTHER END"},
    {"keyword_after_first_word", "EXPLAIN SELECT a", "OTHER SELECT IDENT:a END"},
    {"dash_inside_identifier", "SELECT a-b, a - b, t.c",
     "SELECT IDENT:a-b , IDENT:a - IDENT:b , IDENT:t . IDENT:c END"},
    {"order_needs_by", "SELECT ORDER BY x, ORDER x",
     "SELECT ORDER BY IDENT:x , IDENT:ORDER IDENT:x END"},
    {"join_words_need_context", "SELECT LEFT(a) FROM x LEFT OUTER JOIN y INNER JOIN z",
     "SELECT IDENT:LEFT ( IDENT:a ) FROM IDENT:x LEFT OUTER JOIN IDENT:y INNER JOIN IDENT:z END"},
    {"function_escape", "SELECT {fn UCASE(a)}",
     "SELECT ESC_OPEN FN IDENT:UCASE ( IDENT:a ) ESC_CLOSE END"},
    {"comment_escape", "SELECT --(* vendor(Microsoft), product(ODBC) fn f() *)--",
     "SELECT CMT_OPEN FN IDENT:f ( ) CMT_CLOSE END"},
    {"date_literal", "SELECT {d '2001-01-01'}",
     "SELECT ESC_OPEN DATE:d '2001-01-01' ESC_CLOSE END"},
    {"short_date_is_no_literal", "SELECT {d '2001-1-1'}",
     "SELECT ESC_OPEN IDENT:d STRING:'2001-1-1' ESC_CLOSE END"},
    {"time_and_timestamp", "SELECT {t '10:00:00'}, {ts '2001-01-01 10:00:00.5'}",
     "SELECT ESC_OPEN TIME:t '10:00:00' ESC_CLOSE , ESC_OPEN TIMESTAMP:ts '2001-01-01 "
     "10:00:00.5' ESC_CLOSE END"},
    {"keywords_are_identifiers_in_escapes", "SELECT {oj a LEFT OUTER JOIN b ON a.x = 1 AND b}",
     "SELECT ESC_OPEN OJ IDENT:a LEFT OUTER JOIN IDENT:b ON IDENT:a . IDENT:x CMP:= INTNUM:1 "
     "IDENT:AND IDENT:b ESC_CLOSE END"},
    {"not_equal_forms", "SELECT a != 1, b ^= 2, c <> 3",
     "SELECT IDENT:a CMP:!= INTNUM:1 , IDENT:b CMP:^= INTNUM:2 , IDENT:c CMP:<> INTNUM:3 END"},
    {"numbers", "SELECT 1e, 1.5E+3, .5, 7., 0x1F",
     "SELECT INTNUM:1 IDENT:e , FLOATNUM:1.5E+3 , DECNUM:.5 , DECNUM:7. , HEX:0x1F END"},
    {"operators", "SELECT a || b, c *= d, ?",
     "SELECT IDENT:a CONCAT IDENT:b , IDENT:c OJ_OP:*= IDENT:d , PARAM END"},
    {"like_escape", "SELECT a LIKE 'x' ESCAPE '\\'",
     "SELECT IDENT:a LIKE STRING:'x' ESCAPE_SPEC:ESCAPE '\\' END"},
    {"at_forms", "SELECT name@1, @var, @@v, \"@x\", t@lnk",
     "SELECT IDENT:name@1 , IDENT:@var , IDENT:@@v , IDENT:\"@x\" , IDENT:t IDENT:@lnk END"},
    {"quoted_identifiers", "SELECT \"A b\", `c`", "SELECT IDENT:\"A b\" , IDENT:`c` END"},
    {"doubled_quote", "SELECT 'it''s'", "SELECT STRING:'it''s' END"},
    {"quoted_identifier_any_character", "SELECT \"a\"\"b\", \"x.y-z%\"",
     "SELECT IDENT:\"a\"\"b\" , IDENT:\"x.y-z%\" END"},
    {"comments_read_through", "/* a */ SELECT /* b\n c */ x -- d\n, y --e",
     "SELECT IDENT:x , IDENT:y END"},
    // A dash inside an identifier belongs to it; two dashes after a blank
    // or an operator start a comment.
    {"minus_minus_starts_a_comment", "SELECT a-- b, 1--2, a- -b",
     "SELECT IDENT:a-- IDENT:b , INTNUM:1 END"},
    {"hint_is_a_comment", "SELECT /*+ FULL(t) */ a", "SELECT IDENT:a END"},
    {"literal_spans_lines", "SELECT 'a\nb'", "SELECT STRING:'a\nb' END"},
    {"unterminated_literal", "SELECT 'abc", "SELECT ERROR"},
    {"brace_outside_escape", "SELECT a }", "SELECT IDENT:a ERROR"},
    {"unknown_character", "SELECT a [b]", "SELECT IDENT:a ERROR"},
    {"control_byte", "SELECT \x01", "SELECT ERROR"},
    {"byte_above_f4", "SELECT \xf5", "SELECT ERROR"},
    // Unquoted identifiers match in any case and take the first spelling;
    // literals and quoted identifiers keep their own text.
    {"interning", "SELECT nm, NM, 'x', 'X', \"Nm\", \"NM\"",
     "SELECT IDENT:nm , IDENT:nm , STRING:'x' , STRING:'X' , IDENT:\"Nm\" , IDENT:\"NM\" END"},
};

TEST(SqlScanner, Tokens) {
  // Each case is independent, and EXPECT lets every mismatch in the table be reported in one run.
  for (const auto& c : kScanCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.text), c.tokens);
  }
}

// The error position shows the statement as scanned, with runs of blanks
// and line ends as one blank, and starts afresh with every parse.
TEST(SqlScanner, EchoInErrorPosition) {
  // A failing statement and the exact error_position it leaves, caret included.
  struct EchoCase {
    const char* name;
    const char* text;
    const char* position;
  };
  const EchoCase kCases[] = {
      {"failing_token_echoed", "SELECT a FROM WHERE", "SELECT a FROM WHERE^"},
      {"indentation_dropped", "SELECT\n   a   FROM\tWHERE", "SELECT a FROM WHERE^"},
      {"empty_after_a_good_parse", "", "^"},
  };
  // One record serves every parse, which is what lets the test see whether an echo carries over
  // from one parse to the next.
  SCR_Analysis record;
  SCR_Init(&record);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A good parse first, so each failing case must start from a fresh echo; for the empty text
    // only the caret may remain.
    ASSERT_EQ(SCR_Parse(&record, "SELECT a FROM t"), kScrOk);
    ASSERT_EQ(SCR_Parse(&record, c.text), kScrSyntaxError);
    EXPECT_STREQ(record.error_message, "syntax error");
    // The caret follows the failing token, and blanks, tabs and line ends between tokens collapse
    // to one blank.
    EXPECT_STREQ(record.error_position, c.position);
  }
  SCR_Free(&record);
}

// A statement longer than the echo buffer must still fail with a syntax error, its echo filled
// exactly to the buffer's size.
TEST(SqlScanner, EchoStopsAtItsBuffer) {
  // The statement is far longer than the echo buffer, and the syntax error, the ")" after the
  // comma, lies past its end.
  std::string text = "SELECT a FROM t WHERE b IN (" + std::string(30000, '1') + ", )";
  SCR_Analysis record;
  SCR_Init(&record);
  ASSERT_EQ(SCR_Parse(&record, text.c_str()), kScrSyntaxError);
  std::string position = record.error_position;
  EXPECT_EQ(position.size(), kEchoBytes);  // 19,999 characters and "^"
  // rfind with position 0 is a starts-with test: the echo keeps the start of the statement and
  // drops what does not fit.
  EXPECT_EQ(position.rfind("SELECT a FROM t WHERE b IN (111", 0), 0u);
  // Even when the echo is cut short, the caret ends it.
  EXPECT_EQ(position.back(), '^');
  SCR_Free(&record);
}

}  // namespace
}  // namespace vnh
