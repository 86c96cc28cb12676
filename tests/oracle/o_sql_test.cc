// The SQL translator: escape clauses in both forms, markers, quotes and
// control bytes, the ROWID rewrite, classification, native SQL, and the
// limits that keep client text from hurting the agent.
#include "oracle/o-sql.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// Every test starts with the backslash switch off, so results do not
// depend on the environment the tests run in.
class Translator : public testing::Test {
 protected:
  // Forcing 0 makes a literal end at the first quote, even one after a backslash, whatever
  // HANDLE_ESC_QUOTE holds. With -1 the first translation would read that variable instead.
  void SetUp() override { TEST_ORA_SetHandleEscQuote(0); }
  void TearDown() override {
    // Releases the texts the last translation left in info_. One info_ serves every translation of
    // a test, and each check reads the state of the most recent call.
    ORA_p_FreeStmtTexts(&info_);
    // Going back to -1 lets a later translation read HANDLE_ESC_QUOTE again, as
    // BackslashQuoteSwitch relies on after its own resets.
    TEST_ORA_SetHandleEscQuote(-1);
  }

  // The translated text, or "<rc N>" when the translation fails.
  std::string translate(const std::string& text, bool empty_string_isnt_null = false) {
    // Passing empty_string_isnt_null turns an empty literal '' into ' ', as EmptyStringSetting
    // checks.
    const int rc = ORA_p_TranslateSQL(&info_, text.c_str(), empty_string_isnt_null);
    // A failing code comes back as text such as "<rc N>", so a table row can expect a failure in
    // the same string column; info_.translated is not read then.
    if (rc != kDaeOk) return "<rc " + std::to_string(rc) + ">";
    return info_.translated;
  }

  // Holds the results of the latest ORA_p_TranslateSQL or ORA_p_TranslateNoScan call: the source
  // and translated texts, marker count, statement kind, flags, select column count and DML verb.
  ORA_StmtInfo info_;
};

// One row of the escape or plain-text tables. The last three fields default to no markers,
// kStmtOther and no flags, so a row that gives only name, input and expected asserts exactly
// those; "date_brace", for example, must leave n_params at 0.
struct Case {
  const char* name;
  const char* input;
  const char* expected;  // translated text
  uint16_t n_params = 0;
  uint16_t kind = kStmtOther;
  uint16_t flags = 0;
};

// The table of escape clauses: every form in brace and comment form,
// nesting, markers inside escapes, malformed clauses.
const Case kEscapes[] = {
    {"date_brace", "{d '1999-12-31'}", "TO_DATE('12311999','MMDDYYYY')"},
    {"date_comment", "--*(d '1999-12-31'--*)", "TO_DATE('12311999','MMDDYYYY')"},
    {"date_slashes_missing_day", "{d '2001/2'}", "TO_DATE('02002001','MMDDYYYY')"},
    {"date_huge_field_saturates", "{d '99999999999-1-1'}", "TO_DATE('01014294967295','MMDDYYYY')"},
    {"time_brace", "{t '10:05:00'}", "TO_DATE('100500','HH24MISS')"},
    {"time_comment", "--*(t '10:05:00'--*)", "TO_DATE('100500','HH24MISS')"},
    {"timestamp_drops_fraction", "{ts '1999-12-31 10:05:00.123'}",
     "TO_DATE('12311999100500','MMDDYYYYHH24MISS')"},
    {"timestamp_dt", "{dt '1999-12-31 10:05:00.123'}",
     "TO_DATE('12311999100500','MMDDYYYYHH24MISS')"},
    {"timestamp_comment_upper", "--*(TS '1999-12-31 10:05:00'--*)",
     "TO_DATE('12311999100500','MMDDYYYYHH24MISS')"},
    {"fn_now", "{fn now()}", " sysdate"},
    {"fn_abs", "{fn abs(x)}", " abs(x)"},
    {"fn_upper_case_name", "{FN LENGTH(x)}", " length(rtrim((x)))"},
    {"fn_unknown_passes", "{fn myfunc(x)}", " myfunc(x)"},
    {"fn_after_last_name", "{fn zzz(x)}", " zzz(x)"},
    {"fn_comment", "--*(fn ucase(x)--*)", " nls_upper(x)"},
    {"fn_timestampadd", "{fn timestampadd(SQL_TSI_DAY, 1, d)}",
     " VNHORA7.TIMESTAMPADD('SQL_TSI_DAY', 1, d)"},
    {"fn_timestampdiff_no_interval", "{fn timestampdiff(x, y)}", " VNHORA7.TIMESTAMPDIFF(x, y)"},
    {"fn_space", "{fn space(3)}", " VNHORA7.REPEAT(' ',(3))"},
    {"convert_integer", "{fn convert(x, SQL_INTEGER)}", "trunc(to_number(x))"},
    {"convert_last_comma", "{fn CONVERT(f(a,b) , sql_date )}", "to_date(f(a,b) ,'YYYY-MM-DD')"},
    {"convert_bit_no_template", "{fn convert(x, SQL_BIT)}", "x"},
    {"convert_unknown_type", "{fn convert(x, SQL_GUID)}", "x"},
    {"convert_without_type", "{fn convert(x)}", ""},
    {"convert_empty_type", "{fn convert(x, )}", ""},
    {"convert_no_parenthesis", "{fn convert x, SQL_CHAR}", ""},
    {"oj_left_outer", "{oj a LEFT OUTER JOIN b ON a.k = b.k}", "a LEFT JOIN b ON a.k = b.k"},
    {"oj_comment_right", "--*(oj a right outer join b on a.k = b.k--*)",
     "a RIGHT JOIN b ON a.k = b.k"},
    {"oj_without_on", "{oj a LEFT OUTER JOIN b}", ""},
    {"oj_without_join", "{oj a, b}", ""},
    {"oj_keywords_in_literals",
     "{oj a INNER JOIN \"B ON\" ON a.k = 'LEFT OUTER JOIN b ON ' || \"B ON\".k}",
     "a INNER JOIN \"B ON\" ON a.k = 'LEFT OUTER JOIN b ON ' || \"B ON\".k"},
    {"escape_clause", "a LIKE 'x\\_%' {escape '\\'}", "a LIKE 'x\\_%' ESCAPE '\\'"},
    {"escape_comment", "a LIKE 'x!_%' --*(ESCAPE '!'--*)", "a LIKE 'x!_%' ESCAPE '!'"},
    {"call", "{call p(?, ?)}", "p(:1, :2)", 2, kStmtOther, kStmtProcCall | kStmtHasParams},
    {"call_comment_no_args", "--*(CALL p--*)", "p", 0, kStmtOther, kStmtProcCall},
    {"call_with_result", "{? = call f(?)}", ":1 := f(:2)", 2, kStmtOther,
     kStmtProcCall | kStmtHasParams},
    {"call_with_result_comment", "--*(?=call f--*)", ":1:=f", 1, kStmtOther,
     kStmtProcCall | kStmtHasParams},
    {"call_with_result_no_call", "{? = f(?)}", "", 2, kStmtOther, kStmtHasParams},
    {"not_call_word", "{calling p}", ""},
    {"unknown_escape", "x {xyz 1} y", "x  y"},
    {"unclosed_escape_dropped", "x {fn ucase(y)", "x "},
    {"close_without_open", "a } b --*) c", "a } b --*) c"},
    {"comment_star_not_escape", "a --*x b", "a --*x b"},
    {"nested_brace", "{fn ucase({fn ltrim(?)})}", " nls_upper( ltrim(:1))", 1, kStmtOther,
     kStmtHasParams},
    {"brace_in_comment", "--*(fn ucase({fn ltrim(x)})--*)", " nls_upper( ltrim(x))"},
    {"comment_in_brace", "{fn ucase(--*(fn ltrim(x)--*))}", " nls_upper( ltrim(x))"},
    {"brace_closer_inside_comment_form", "--*(fn ucase('}')--*)", " nls_upper('}')"},
    {"brace_in_literal_in_escape", "select {fn concat(v, '}')} from t",
     "select  concat(v, '}') from t", 0, kStmtSelect},
    {"braces_and_markers_in_literals", "{fn concat('{?', \"}x\")} = ?",
     " concat('{?', \"}x\") = :1", 1, kStmtOther, kStmtHasParams},
    {"doubled_quote_in_escape_literal", "{fn ucase('it''s }')}", " nls_upper('it''s }')"},
    {"comment_marker_in_escape_literal", "{fn ucase('--*)')}", " nls_upper('--*)')"},
    {"markers_in_textual_order", "{fn ucase(?)} = {fn lcase(?)}", " nls_upper(:1) =  nls_lower(:2)",
     2, kStmtOther, kStmtHasParams},
    {"markers_around_escape", "? {fn mod(?, ?)} ?", ":1  mod(:2, :3) :4", 4, kStmtOther,
     kStmtHasParams},
};

// Markers, quotes, control bytes and the ROWID rewrite outside escapes.
const Case kPlainText[] = {
    {"marker_not_in_literal", "select a from t where b = ? and c = '?'",
     "select a from t where b = :1 and c = '?'", 1, kStmtSelect, kStmtHasParams},
    {"escape_in_literal_kept", "x = '{fn ucase(y)}' || \"{d\"", "x = '{fn ucase(y)}' || \"{d\""},
    {"doubled_quote_stays_inside", "x = 'it''s ?' and y = ?", "x = 'it''s ?' and y = :1", 1,
     kStmtOther, kStmtHasParams},
    {"marker_not_in_line_comment", "update t set a = ? -- why?\r\nwhere b = ?",
     "update t set a = :1 -- why?\n\nwhere b = :2", 2, kStmtDml, kStmtHasParams},
    {"comment_at_the_end", "x = ? --{fn ucase(?)}", "x = :1 --{fn ucase(?)}", 1, kStmtOther,
     kStmtHasParams},
    {"hint_and_block_comment_kept", "insert /*+ APPEND ? */ into t values (?) /* '?\t */",
     "insert /*+ APPEND ? */ into t values (:1) /* '?\t */", 1, kStmtDml, kStmtHasParams},
    {"unclosed_block_comment", "x = ? /* ?", "x = :1 /* ?", 1, kStmtOther, kStmtHasParams},
    {"control_bytes",
     "a\tb\r\nc\x01"
     "d 'e\tf'",
     "a b\n\nc d 'e\tf'"},
    {"leading_space_dropped", " \t\n update t set a = ?", "update t set a = :1", 1, kStmtDml,
     kStmtHasParams},
    {"function_and_rowid", "select {fn ucase(?)} , rowid from t",
     "select  nls_upper(:1) , rowidtochar(ROWID) as \"rowid\" from t", 1, kStmtSelect,
     kStmtHasParams},
    {"rowid_first_item", "SELECT rowid, a FROM t",
     "SELECT rowidtochar(ROWID) as \"rowid\", a FROM t", 0, kStmtSelect},
    {"rowid_with_alias", "SELECT rowid AS r FROM t", "SELECT rowidtochar(ROWID) AS r FROM t", 0,
     kStmtSelect},
    {"rowid_quoted", "SELECT a, \"ROWID\" FROM t",
     "SELECT a, rowidtochar(ROWID) as \"ROWID\" FROM t", 0, kStmtSelect},
    {"rowid_keeps_qualifier", "select e.RowId, d.rowid from e, d",
     "select rowidtochar(e.ROWID) as \"e.RowId\", rowidtochar(d.ROWID) as \"d.rowid\" from e, d", 0,
     kStmtSelect},
    {"rowid_quoted_qualifier", "SELECT \"T\".\"rowid\" FROM \"T\"",
     "SELECT rowidtochar(\"T\".ROWID) as \"T.rowid\" FROM \"T\"", 0, kStmtSelect},
    {"rowid_substrings_untouched", "SELECT myrowid, rowid_x, x.rowidy FROM t",
     "SELECT myrowid, rowid_x, x.rowidy FROM t", 0, kStmtSelect},
    {"rowid_in_literal_untouched", "SELECT 'a rowid, b' FROM t", "SELECT 'a rowid, b' FROM t", 0,
     kStmtSelect},
    {"rowid_in_call_untouched", "SELECT nvl( rowid , 'x') FROM t",
     "SELECT nvl( rowid , 'x') FROM t", 0, kStmtSelect},
    {"rowid_after_from_untouched", "SELECT a FROM t WHERE rowid = ?",
     "SELECT a FROM t WHERE rowid = :1", 1, kStmtSelect, kStmtHasParams},
    {"rowid_after_leading_comment", "/* c */ SELECT rowid FROM t",
     "/* c */ SELECT rowidtochar(ROWID) as \"rowid\" FROM t", 0, kStmtSelect},
    {"rowid_in_comment_untouched", "SELECT a /* rowid, it's */, rowid--x\n FROM t",
     "SELECT a /* rowid, it's */, rowidtochar(ROWID) as \"rowid\"--x\n FROM t", 0, kStmtSelect},
    {"rowid_after_glued_from_untouched", "SELECT count(*)FROM t WHERE rowid = ?",
     "SELECT count(*)FROM t WHERE rowid = :1", 1, kStmtSelect, kStmtHasParams | kStmtHasStar},
    // A query that locks its rows, and words that only look like it.
    {"for_update_locks", "SELECT a FROM t for /* x */ update of a nowait",
     "SELECT a FROM t for /* x */ update of a nowait", 0, kStmtSelect, kStmtLocksRows},
    {"for_update_in_subquery", "SELECT a FROM (SELECT a FROM t FOR UPDATE)",
     "SELECT a FROM (SELECT a FROM t FOR UPDATE)", 0, kStmtSelect},
    {"for_update_in_literal", "SELECT a FROM t WHERE b = 'FOR UPDATE'",
     "SELECT a FROM t WHERE b = 'FOR UPDATE'", 0, kStmtSelect},
    {"for_update_in_names", "SELECT a FROM t xfor update_t", "SELECT a FROM t xfor update_t", 0,
     kStmtSelect},
};

// All four results are compared exactly, and flags must match bit for bit, so "function_and_rowid"
// fails if anything beyond kStmtHasParams is set.
void expect_case(const Case& c, const ORA_StmtInfo& info, const std::string& got) {
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(info.n_params, c.n_params);
  EXPECT_EQ(info.kind, c.kind);
  EXPECT_EQ(info.flags, c.flags);
}

// Each row is translated into the same info_. Traced examples: "{d '1999-12-31'}" is reordered to
// month, day, year as TO_DATE('12311999','MMDDYYYY'). "{? = call f(?)}" numbers both markers in
// textual order to ":1 := f(:2)" with two params and kStmtProcCall | kStmtHasParams. "{fn
// convert(x)}" without a type succeeds with an empty text, since translate would otherwise give
// "<rc N>".
TEST_F(Translator, EscapeClauses) {
  for (const Case& c : kEscapes) {
    // SCOPED_TRACE adds the row name to every failure message raised inside the loop body, which
    // is the only way to tell which row failed.
    SCOPED_TRACE(c.name);
    const std::string got = translate(c.input);
    expect_case(c, info_, got);
  }
}

// Outside escapes a '?' is numbered only when it is not in a literal, a line comment, a block
// comment or a hint. A ROWID item in the top select list becomes rowidtochar(...ROWID) aliased
// with its own text, so e.RowId gives as "e.RowId". An explicit alias such as AS r is kept, and
// ROWID after FROM or inside a call is left alone.
TEST_F(Translator, PlainTextMarkersQuotesAndRowid) {
  for (const Case& c : kPlainText) {
    SCOPED_TRACE(c.name);
    const std::string got = translate(c.input);
    expect_case(c, info_, got);
  }
}

// source is the client text with only its leading blanks removed. The single blank at the start of
// translated comes from the rewrite of {fn ucase(?)}, not from the client's blanks.
TEST_F(Translator, SourceTextKeepsTheClientText) {
  ASSERT_EQ(translate("  \t{fn ucase(?)}"), " nls_upper(:1)");
  EXPECT_STREQ(info_.source, "{fn ucase(?)}");
}

// Each row is translated twice into the same info_, first with the setting on and then off; only a
// literal holding nothing changes.
TEST_F(Translator, EmptyStringSetting) {
  struct Row {
    const char* input;
    const char* with_setting;
    const char* without;
  };
  const Row rows[] = {
      {"x = ''", "x = ' '", "x = ''"},
      {"x = '' and y = 'a''b'", "x = ' ' and y = 'a''b'", "x = '' and y = 'a''b'"},
      {"x = ''''", "x = ''''", "x = ''''"},                // a literal holding one quote
      {"{fn nvl(x, '')}", " nvl(x, ' ')", " nvl(x, '')"},  // literals inside escapes too
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    EXPECT_EQ(translate(r.input, true), r.with_setting);
    EXPECT_EQ(translate(r.input, false), r.without);
  }
}

// The input holds 'a\'b'. With the switch on, the escaped quote is rewritten as a doubled one and
// the literal closes after b, so the later ? becomes :1.
TEST_F(Translator, BackslashQuoteSwitch) {
  const char* input = "x = 'a\\'b' and y = ?";
  TEST_ORA_SetHandleEscQuote(1);
  EXPECT_EQ(translate(input), "x = 'a''b' and y = :1");
  TEST_ORA_SetHandleEscQuote(0);
  // With the switch off, b' opens a second literal that runs to the end of the text and hides the
  // ?, which therefore stays unnumbered.
  EXPECT_EQ(translate(input),
            "x = 'a\\'b' and y = ?");  // the quote after the backslash ends the literal

  // Read from the environment once, by the first translation.
  TEST_ORA_SetHandleEscQuote(-1);
  // After the reset to -1, the next translation reads the variable, and "yes" turns handling on.
  ASSERT_EQ(setenv("HANDLE_ESC_QUOTE", "yes", 1), 0);
  EXPECT_EQ(translate(input), "x = 'a''b' and y = :1");
  // Changing the variable to "no" has no effect on the next translation, because the value was
  // read already.
  ASSERT_EQ(setenv("HANDLE_ESC_QUOTE", "no", 1), 0);
  EXPECT_EQ(translate(input), "x = 'a''b' and y = :1");
  // A second reset makes the next translation read "no", which turns handling off.
  TEST_ORA_SetHandleEscQuote(-1);
  EXPECT_EQ(translate(input), "x = 'a\\'b' and y = ?");
  // The variable is removed so later tests, and their -1 resets, find it unset.
  ASSERT_EQ(unsetenv("HANDLE_ESC_QUOTE"), 0);
}

// Each row checks the return code, kind, select column count and star flag. Columns are counted
// only at the top level of the final select list, outside parentheses, literals and comments, so
// "SELECT a, f(b, c), 'x,y' FROM t" gives 3. With a WITH clause, only the query after its
// subqueries is counted.
TEST_F(Translator, Classification) {
  struct Row {
    const char* name;
    const char* input;
    int rc;
    uint16_t kind;
    uint16_t columns;
    bool star;
  };
  // A SELECT with no FROM outside literals and comments fails with kDaeSyntaxError and leaves kind
  // kStmtOther. "SELECT*FROM t", with the star glued to the verb, is not taken as a select at all,
  // and a WITH clause with no final query is kStmtOther.
  const Row rows[] = {
      {"three_columns", "SELECT a, f(b, c), 'x,y' FROM t", kDaeOk, kStmtSelect, 3, false},
      {"count_star", "SELECT count(*) FROM t", kDaeOk, kStmtSelect, 1, true},
      {"from_dual", "SELECT 1 FROM DUAL", kDaeOk, kStmtSelect, 1, false},
      {"select_glued_to_star", "SELECT*FROM t", kDaeOk, kStmtOther, 0, false},
      {"parenthesised", "(SELECT a, b FROM t)", kDaeOk, kStmtSelect, 2, false},
      {"parenthesised_blank", "( select a FROM t )", kDaeOk, kStmtSelect, 1, false},
      {"with_clause", "WITH x AS (SELECT 1 FROM dual) SELECT * FROM x", kDaeOk, kStmtSelect, 1,
       true},
      {"with_two_queries",
       "with a as (select 1 n from dual), b (m) as (select 'select' from a)\n"
       "select n, m from a, b",
       kDaeOk, kStmtSelect, 2, false},
      {"with_without_query", "WITH x AS (SELECT 1 FROM dual)", kDaeOk, kStmtOther, 0, false},
      {"no_from", "SELECT 1", kDaeSyntaxError, kStmtOther, 0, false},
      {"from_only_in_literal", "SELECT 'a FROM b'", kDaeSyntaxError, kStmtOther, 0, false},
      {"from_in_literal", "SELECT 'x FROM y', b FROM t", kDaeOk, kStmtSelect, 2, false},
      {"from_in_subquery", "SELECT (SELECT x FROM y), b FROM t", kDaeOk, kStmtSelect, 2, false},
      {"from_glued_to_parenthesis", "SELECT a FROM(SELECT 1 FROM dual)", kDaeOk, kStmtSelect, 1,
       false},
      {"line_feed_after_select", "SELECT\n  a,\n  b\nFROM t", kDaeOk, kStmtSelect, 2, false},
      {"star_in_quotes_ignored", "SELECT '*' FROM t", kDaeOk, kStmtSelect, 1, false},
      {"insert", "insert into t values (1)", kDaeOk, kStmtDml, 0, false},
      {"delete", "DELETE FROM t", kDaeOk, kStmtDml, 0, false},
      {"update", "Update t set a = 1", kDaeOk, kStmtDml, 0, false},
      {"insert_prefix_only", "INSERTS", kDaeOk, kStmtOther, 0, false},
      {"block", "begin p; end;", kDaeOk, kStmtOther, 0, false},
      {"empty", "", kDaeOk, kStmtOther, 0, false},
      // Comments are no part of the statement's structure.
      {"block_comment_first", "/* a, b */ SELECT a FROM t", kDaeOk, kStmtSelect, 1, false},
      {"line_comment_first", "-- a, b\nselect a, b from t", kDaeOk, kStmtSelect, 2, false},
      {"comments_and_parenthesis", "/*x*/ ( -- y\n select a from t)", kDaeOk, kStmtSelect, 1,
       false},
      {"comment_before_with", "--q\nWITH x AS (SELECT 1 FROM dual) SELECT * FROM x", kDaeOk,
       kStmtSelect, 1, true},
      {"parenthesis_in_comment_of_with", "WITH x AS (SELECT 1 n FROM dual) /* ( */ SELECT n FROM x",
       kDaeOk, kStmtSelect, 1, false},
      {"from_in_comment", "SELECT a /* from */, b -- from\nFROM t", kDaeOk, kStmtSelect, 2, false},
      {"only_from_in_comment", "SELECT 1 -- from dual", kDaeSyntaxError, kStmtOther, 0, false},
      {"quote_and_star_in_comment", "SELECT a -- it's *\n, b FROM t", kDaeOk, kStmtSelect, 2,
       false},
      {"comment_only", "/* select a from t */", kDaeOk, kStmtOther, 0, false},
      {"comment_before_insert", "/*+ x */ insert into t values (1)", kDaeOk, kStmtDml, 0, false},
      {"line_comment_before_delete", "-- go\r\ndelete from t", kDaeOk, kStmtDml, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Called directly rather than through translate, so the return code itself is compared,
    // including the kDaeSyntaxError rows.
    EXPECT_EQ(ORA_p_TranslateSQL(&info_, r.input, false), r.rc);
    EXPECT_EQ(info_.kind, r.kind);
    EXPECT_EQ(info_.n_select_cols, r.columns);
    // Only the kStmtHasStar bit is checked here: count(*) sets it, while a '*' inside a literal
    // does not.
    EXPECT_EQ((info_.flags & kStmtHasStar) != 0, r.star);
  }
  // The line feed in front of FROM is sent as a blank; the others stay, and
  // so does one that ends a line comment (FROM would be part of it).
  ASSERT_EQ(translate("SELECT\n  a,\n  b\nFROM t"), "SELECT\n  a,\n  b FROM t");
  ASSERT_EQ(translate("SELECT a -- note\nFROM t"), "SELECT a -- note\nFROM t");
  // A carriage return is sent as a line feed, so \r\n becomes two line feeds, and the one ending
  // the comment is kept before FROM.
  ASSERT_EQ(translate("SELECT a -- note\r\nFROM t"), "SELECT a -- note\n\nFROM t");
  // After a block comment, the line feed before FROM is blanked like any other, since nothing
  // there would swallow FROM.
  ASSERT_EQ(translate("SELECT a /* note */\nFROM t"), "SELECT a /* note */ FROM t");
  // Without scanning, the carriage return survives and the text keeps \r\n exactly.
  ASSERT_EQ(ORA_p_TranslateNoScan(&info_, "SELECT a -- note\r\nFROM t"), kDaeOk);
  ASSERT_STREQ(info_.translated, "SELECT a -- note\r\nFROM t");
  // The DML verb is read through comments too.
  const struct {
    const char* text;
    uint16_t verb;
  } verbs[] = {{"/* x */ INSERT INTO t VALUES (1)", kDmlInsert},
               {"-- x\nupdate t set a = 1", kDmlUpdate},
               {"delete from t", kDmlDelete},
               {"select a from t", 0}};
  // dml is 0 for a select. The verb is also found behind a leading block or line comment.
  for (const auto& v : verbs) {
    ASSERT_EQ(ORA_p_TranslateSQL(&info_, v.text, false), kDaeOk) << v.text;
    EXPECT_EQ(info_.dml, v.verb) << v.text;
  }
}

// The row at kOraFuncCount must have a null name to end the table, and each name is looked up in
// upper case, so the lookup ignores case. A template's '%' takes the whole argument list with its
// parentheses: "length(rtrim(%))" given "(x)" yields " length(rtrim((x)))". A template without '%'
// drops the arguments, as now() gives " sysdate".
TEST_F(Translator, EveryFunctionNameIsFound) {
  ASSERT_EQ(ORA_FuncMap[kOraFuncCount].name, nullptr);
  for (size_t i = 0; i < kOraFuncCount; ++i) {
    const ORA_MapRow& row = ORA_FuncMap[i];
    SCOPED_TRACE(row.name);
    std::string upper = row.name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string tmpl = row.tmpl;
    const size_t slot = tmpl.find('%');
    std::string expected = " " + tmpl;
    if (slot != std::string::npos)
      expected = " " + tmpl.substr(0, slot) + "(a)" + tmpl.substr(slot + 1);
    EXPECT_EQ(translate("{fn " + upper + "(a)}"), expected);
  }
  // Names sorting next to each other around '_' (the binary search's trap).
  EXPECT_EQ(translate("{fn char_length(a)}"), " length(a)");
  EXPECT_EQ(translate("{fn character_length(a)}"), " length(a)");
  EXPECT_EQ(translate("{fn char(65)}"), " chr(65)");
  EXPECT_EQ(translate("{fn pi()}"), " 3.14159265358979");
}

// The convert table also ends with a null name, at kOraConvertCount. Its templates get no leading
// blank and take the bare argument text in place of '%'. A null template passes the value through
// unchanged, as SQL_BIT leaves "x".
TEST_F(Translator, EveryConversionTypeIsFound) {
  ASSERT_EQ(ORA_ConvertMap[kOraConvertCount].name, nullptr);
  for (size_t i = 0; i < kOraConvertCount; ++i) {
    const ORA_MapRow& row = ORA_ConvertMap[i];
    SCOPED_TRACE(row.name);
    std::string lower = row.name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The span covers kOraConvertCount rows, leaving out the terminating one. The lower-case name
    // must find the very same row, compared by address.
    EXPECT_EQ(ORA_p_MapLookup(std::span(ORA_ConvertMap.data(), kOraConvertCount), lower), &row);
    std::string expected = "v";
    if (row.tmpl != nullptr) {
      const std::string tmpl = row.tmpl;
      const size_t slot = tmpl.find('%');
      expected = tmpl.substr(0, slot) + "v" + tmpl.substr(slot + 1);
    }
    EXPECT_EQ(translate(std::string("{fn convert(v, ") + lower + ")}"), expected);
  }
}

TEST_F(Translator, UnknownEscapeIsLogged) {
  std::vector<std::string> lines;
  // The vector reaches the callback through d->user, and each logged text is appended to it.
  LogDest* dest = log_open_callback(
      [](LogDest* d, int, const char* text) {
        static_cast<std::vector<std::string>*>(d->user)->push_back(text);
      },
      nullptr, &lines, kLogDebug, kLogSelectDefault, 0);
  ASSERT_NE(dest, nullptr);
  // The unknown clause is dropped whole, marker included, yet the marker was already numbered and
  // shows as :1 in the logged message.
  EXPECT_EQ(translate("x {xyz ?}"), "x ");
  EXPECT_EQ(info_.n_params, 1);  // numbered before the clause was found unknown
  // The log is closed before the lines are checked, so the count covers everything logged during
  // the translation.
  log_close(dest);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("unknown escape sequence xyz :1"), std::string::npos) << lines[0];
}

TEST_F(Translator, NestingLimit) {
  // Builds depth openers, then "now()", then depth closers; depth 2 in brace form gives "{fn {fn
  // now()}}".
  auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "now()";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  // Up to the limit every level is translated: the innermost gives
  // " sysdate", every level around it an unknown function of that name.
  EXPECT_EQ(translate(nested(kOraMaxEscapeDepth, "{fn ", "}")), " sysdate");
  // One level past kOraMaxEscapeDepth fails with kDaeSyntaxError instead of being translated, in
  // the brace form and in the comment form.
  EXPECT_EQ(ORA_p_TranslateSQL(&info_, nested(kOraMaxEscapeDepth + 1, "{fn ", "}").c_str(), false),
            kDaeSyntaxError);
  EXPECT_EQ(
      ORA_p_TranslateSQL(&info_, nested(kOraMaxEscapeDepth + 1, "--*(fn ", "--*)").c_str(), false),
      kDaeSyntaxError);
  // Far beyond it, closed or not: a clean failure, no deep recursion.
  EXPECT_EQ(ORA_p_TranslateSQL(&info_, nested(200000, "{", "}").c_str(), false), kDaeSyntaxError);
  // Unclosed openers past the limit fail too. A single unclosed clause under the limit is instead
  // dropped with success, as "unclosed_escape_dropped" shows.
  EXPECT_EQ(ORA_p_TranslateSQL(&info_, std::string(200000, '{').c_str(), false), kDaeSyntaxError);
}

TEST_F(Translator, MarkerLimit) {
  std::string text = "x";
  // Adds 65535 markers, the most that the uint16_t n_params can hold; they are numbered :1 to
  // :65535.
  for (int i = 0; i < UINT16_MAX; ++i) text += ",?";
  const std::string translated = translate(text);
  EXPECT_EQ(translated.substr(translated.size() - 7), ",:65535");
  // Translated a second time, directly, because translate returns either the text or the code, not
  // both.
  ASSERT_EQ(ORA_p_TranslateSQL(&info_, text.c_str(), false), kDaeOk);
  EXPECT_EQ(info_.n_params, UINT16_MAX);
  // One marker more fails with kDaeSyntaxError rather than wrapping the count.
  EXPECT_EQ(ORA_p_TranslateSQL(&info_, (text + ",?").c_str(), false), kDaeSyntaxError);
}

TEST_F(Translator, NoScanKeepsTheText) {
  // Without scanning, escapes and markers stay as written and n_params stays 0. Leading blanks are
  // still dropped, the line feed before FROM still becomes a blank, and the statement is still
  // classified with its two columns.
  ASSERT_EQ(ORA_p_TranslateNoScan(&info_, "  SELECT {fn x}, ?\nFROM t"), kDaeOk);
  EXPECT_STREQ(info_.source, "SELECT {fn x}, ?\nFROM t");
  EXPECT_STREQ(info_.translated, "SELECT {fn x}, ? FROM t");
  EXPECT_EQ(info_.kind, kStmtSelect);
  EXPECT_EQ(info_.n_select_cols, 2);
  EXPECT_EQ(info_.n_params, 0);
  // A SELECT without FROM fails here as well.
  EXPECT_EQ(ORA_p_TranslateNoScan(&info_, "SELECT 1"), kDaeSyntaxError);
}

TEST_F(Translator, NullArguments) {
  EXPECT_EQ(ORA_p_TranslateSQL(&info_, nullptr, false), kDaeInvalidArgument);
  EXPECT_EQ(ORA_p_TranslateSQL(nullptr, "x", false), kDaeInvalidArgument);
  EXPECT_EQ(ORA_p_TranslateNoScan(&info_, nullptr), kDaeInvalidArgument);
  // The last argument, the length pointer, is null here, unlike in every NativeSqlBuffer row.
  EXPECT_EQ(ORA_p_NativeSQL("x", false, nullptr, 0, nullptr), kDaeInvalidArgument);
}

// The translated length is full.size(), and success needs room for that plus a terminating NUL. A
// size equal to full.size() copies full.size() - 1 bytes and a NUL, losing the final t, and
// returns kNativeSqlTruncated. Size 7 leaves "select", and size 1 leaves only the NUL.
TEST_F(Translator, NativeSqlBuffer) {
  const char* input = "select {fn ucase(?)} from t";  // 27 bytes translated
  const std::string full = "select  nls_upper(:1) from t";
  struct Row {
    const char* name;
    uint16_t size;
    bool null_buffer;
    int rc;
    const char* text;
  };
  const Row rows[] = {
      {"roomy", 100, false, kDaeOk, "select  nls_upper(:1) from t"},
      {"exact_with_nul", static_cast<uint16_t>(full.size() + 1), false, kDaeOk,
       "select  nls_upper(:1) from t"},
      {"no_room_for_nul", static_cast<uint16_t>(full.size()), false, kNativeSqlTruncated,
       "select  nls_upper(:1) from "},
      {"short", 7, false, kNativeSqlTruncated, "select"},
      {"one_byte", 1, false, kNativeSqlTruncated, ""},
      {"zero", 0, false, kNativeSqlTruncated, "untouched"},
      {"null_buffer", 50, true, kNativeSqlTruncated, "untouched"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Both are preset so a row can tell whether the call wrote them at all; with size 0 or a null
    // buffer the text stays "untouched".
    char buffer[128] = "untouched";
    uint16_t length = 999;
    EXPECT_EQ(ORA_p_NativeSQL(input, false, r.null_buffer ? nullptr : buffer, r.size, &length),
              r.rc);
    // The length is the full translated size in every row, whether or not the text fit.
    EXPECT_EQ(length, full.size());
    EXPECT_STREQ(buffer, r.text);
  }
  char buffer[16] = "untouched";
  uint16_t length = 999;
  // A failed translation reports length 0 and writes nothing into the buffer.
  EXPECT_EQ(ORA_p_NativeSQL("SELECT 1", false, buffer, sizeof buffer, &length), kDaeSyntaxError);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(buffer, "untouched");
  // A translation longer than a u16 reports the largest length it can.
  const std::string huge = "x" + std::string(70000, ' ');
  EXPECT_EQ(ORA_p_NativeSQL(huge.c_str(), false, buffer, sizeof buffer, &length),
            kNativeSqlTruncated);
  EXPECT_EQ(length, UINT16_MAX);
}

}  // namespace
}  // namespace vnh
