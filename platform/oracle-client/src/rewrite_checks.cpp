// The checks of the dialect, run on a statement's tokens before any
// rewrite: Oracle SQL the embedded database does not run fails with
// ORA-03001 naming the construct (unsupported_construct), and a query
// whose select list, HAVING or ORDER BY reads a column that is neither
// grouped nor aggregated, or the ORDER BY of a DISTINCT query a column no
// select item reads, fails as Oracle fails it (grouping_error). SQLite would run
// the second and answer with any row's value, and refuse the first with a
// syntax error that reads as the user's fault. After SQLite has refused a
// list of values where one value goes ("row value misused"), the Oracle
// error for that place (misused_list_of_values).
//
// Both read the significant tokens once (grouping: once per level of
// nesting a token is in, each query block on its own level) and allocate
// per statement, not per token pair.

#include <algorithm>

#include "error.h"
#include "rewrite.h"

namespace vnh::ocisqlite {
namespace {

using Sig = SignificantTokens;

// ---- Constructs the embedded database does not run ---------------------------

// A construct as a sequence of words (and "(", "+", ")"), where a "*"
// stands for any one token; the name ORA-03001 gives it.
struct Pattern {
  const char* tokens[4];
  const char* name;
  bool leading;  // only at the start of the statement
};

constexpr Pattern kPatterns[] = {
    {{"MERGE"}, "MERGE", true},
    {{"TRUNCATE"}, "TRUNCATE", true},
    {{"CREATE", "TRIGGER"}, "CREATE TRIGGER", true},
    {{"CREATE", "OR", "REPLACE", "TRIGGER"}, "CREATE TRIGGER", true},
    {{"CREATE", "SEQUENCE"}, "sequences", true},
    {{"ALTER", "SEQUENCE"}, "sequences", true},
    {{"DROP", "SEQUENCE"}, "sequences", true},
    {{"CREATE", "GLOBAL", "TEMPORARY"}, "GLOBAL TEMPORARY tables", true},
    {{"INSERT", "ALL"}, "INSERT ALL", true},
    {{"INSERT", "FIRST"}, "INSERT FIRST", true},
    {{".", "NEXTVAL"}, "sequences", false},
    {{".", "CURRVAL"}, "sequences", false},
    {{"CONNECT", "BY"}, "CONNECT BY", false},
    {{"START", "WITH"}, "CONNECT BY", false},
    {{"(", "+", ")"}, "the outer join operator (+)", false},
    {{"FETCH", "FIRST"}, "FETCH FIRST", false},
    {{"FETCH", "NEXT"}, "FETCH FIRST", false},
    {{"OFFSET", "*", "ROWS"}, "OFFSET ... ROWS", false},
    {{"OFFSET", "*", "ROW"}, "OFFSET ... ROWS", false},
    {{"ROWNUM"}, "ROWNUM", false},
    {{"ROLLUP", "("}, "ROLLUP", false},
    {{"CUBE", "("}, "CUBE", false},
    {{"GROUPING", "SETS"}, "GROUPING SETS", false},
    {{"PIVOT", "("}, "PIVOT", false},
    {{"UNPIVOT", "("}, "UNPIVOT", false},
    {{"KEEP", "(", "DENSE_RANK"}, "KEEP (DENSE_RANK ...)", false},
    {{"WITHIN", "GROUP"}, "WITHIN GROUP", false},
    {{"CROSS", "APPLY"}, "APPLY", false},
    {{"OUTER", "APPLY"}, "APPLY", false},
    {{"TRIM", "(", "LEADING"}, "TRIM (... FROM ...)", false},
    {{"TRIM", "(", "TRAILING"}, "TRIM (... FROM ...)", false},
    {{"TRIM", "(", "BOTH"}, "TRIM (... FROM ...)", false},
    {{"TRIM", "(", "'", "FROM"}, "TRIM (... FROM ...)", false},
    {{"INTERVAL", "'"}, "INTERVAL", false},
    {{"DATE", "'"}, "DATE literals", false},
    {{"TIMESTAMP", "'"}, "TIMESTAMP literals", false},
};

// Whether the pattern's i-th element matches the token: a word, a
// punctuation, "*" (anything) or "'" (a string literal).
bool element_matches(const char* element, const Token& t) {
  const bool one_char = element[0] != '\0' && element[1] == '\0';
  if (one_char && element[0] == '*') return true;
  if (one_char && element[0] == '\'') return t.kind == Tok::String;
  if (t.kind == Tok::Punct) return t.text == element;
  return word_is(t, element);
}

bool matches_at(const Sig& s, std::size_t p, const Pattern& pattern) {
  for (std::size_t k = 0; k < 4 && pattern.tokens[k]; ++k) {
    if (p + k >= s.size() || !element_matches(pattern.tokens[k], s[p + k])) return false;
  }
  return true;
}

// UPDATE name [alias] SET, DELETE [FROM] name [alias] WHERE: SQLite takes
// no alias there, DELETE without FROM neither.
const char* dml_shape(const Sig& s) {
  auto name_end = [&](std::size_t p) {  // one past a dotted name at p
    while (p + 2 < s.size() && s.punct(p + 1, ".")) p += 2;
    return p + 1;
  };
  auto is_name = [&](std::size_t p) {
    return p < s.size() && (s[p].kind == Tok::Word || s[p].kind == Tok::Quoted);
  };
  // SQLite's EXPLAIN lists its own program for the statement: nothing of
  // Oracle's EXPLAIN PLAN, which writes a plan table.
  if (s.word(0, "EXPLAIN")) return "EXPLAIN";
  if (s.word(0, "UPDATE") && is_name(1)) {
    std::size_t after = name_end(1);
    if (is_name(after) && !s.word(after, "SET")) return "UPDATE with a table alias";
  }
  if (s.word(0, "DELETE")) {
    if (!s.word(1, "FROM")) return is_name(1) ? "DELETE without FROM" : nullptr;
    if (!is_name(2)) return nullptr;
    std::size_t after = name_end(2);
    if (is_name(after) && !s.word(after, "WHERE") && !s.word(after, "RETURNING") &&
        !s.word(after, "RETURN")) {
      return "DELETE with a table alias";
    }
  }
  return nullptr;
}

// ALTER TABLE name MODIFY ..., ALTER TABLE name ADD CONSTRAINT ... and
// ALTER TABLE name ADD (a ..., b ...).
const char* alter_shape(const Sig& s) {
  if (!s.word(0, "ALTER") || !s.word(1, "TABLE")) return nullptr;
  for (std::size_t p = 2; p < s.size(); ++p) {
    if (s.word(p, "MODIFY")) return "ALTER TABLE ... MODIFY";
    if (!s.word(p, "ADD")) continue;
    if (s.word(p + 1, "CONSTRAINT") || s.word(p + 1, "PRIMARY") || s.word(p + 1, "FOREIGN") ||
        s.word(p + 1, "UNIQUE") || s.word(p + 1, "CHECK")) {
      return "ALTER TABLE ... ADD CONSTRAINT";
    }
    if (s.punct(p + 1, "(") && s.partner(p + 1) != kNone) {
      int depth = 0;
      for (std::size_t k = p + 2; k < s.partner(p + 1); ++k) {
        if (s.punct(k, "(")) ++depth;
        if (s.punct(k, ")")) --depth;
        if (depth == 0 && s.punct(k, ",")) return "ALTER TABLE ... ADD of several columns";
      }
    }
    return nullptr;
  }
  return nullptr;
}

// CREATE [UNIQUE] INDEX S1.I ON S2.T with S1 other than S2: SQLite keeps
// an index in its table's schema (the definition pass moves S2 to the
// index when the index names no schema of its own).
const char* index_shape(const Sig& s) {
  if (!s.word(0, "CREATE")) return nullptr;
  const std::size_t index = s.word(1, "UNIQUE") ? 2 : 1;
  if (!s.word(index, "INDEX") || !s.punct(index + 2, ".") || !s.word(index + 4, "ON") ||
      !s.punct(index + 6, ".")) {
    return nullptr;
  }
  const bool same = identifier(s[index + 1]) == identifier(s[index + 5]);
  return same ? nullptr : "an index in a schema other than its table's";
}

// A comparison with ANY, SOME or ALL at p ("op ANY ("), other than the
// "= ANY" and "!= ALL" the dialect writes as IN and NOT IN.
const char* quantified_comparison(const Sig& s, std::size_t p) {
  if (p + 2 >= s.size() || s[p].kind != Tok::Punct || !s.punct(p + 2, "(")) return nullptr;
  const bool any = s.word(p + 1, "ANY") || s.word(p + 1, "SOME");
  if (!any && !s.word(p + 1, "ALL")) return nullptr;
  const bool equal = s.punct(p, "=");
  const bool unequal = s.punct(p, "!=") || s.punct(p, "<>") || s.punct(p, "^=");
  const bool ordering = s.punct(p, "<") || s.punct(p, ">") || s.punct(p, "<=") || s.punct(p, ">=");
  if ((equal && any) || (unequal && !any)) return nullptr;
  return equal || unequal || ordering ? "comparison with ANY, SOME or ALL" : nullptr;
}

// The name of an unsupported construct starting at p, or nullptr.
const char* construct_at(const Sig& s, std::size_t p) {
  if (const char* name = quantified_comparison(s, p)) return name;
  for (const Pattern& pattern : kPatterns) {
    if ((p == 0 || !pattern.leading) && matches_at(s, p, pattern)) return pattern.name;
  }
  return nullptr;
}

// ---- Lists of values where one value goes ------------------------------------------

bool is_comparison(const Sig& s, std::size_t p) {
  return s.punct(p, "=") || s.punct(p, "<>") || s.punct(p, "!=") || s.punct(p, "^=") ||
         s.punct(p, "<") || s.punct(p, ">") || s.punct(p, "<=") || s.punct(p, ">=");
}

bool is_equality(const Sig& s, std::size_t p) {
  return s.punct(p, "=") || s.punct(p, "<>") || s.punct(p, "!=") || s.punct(p, "^=");
}

// The items of the parenthesis at p (its commas at its own level, plus
// one); the items of a subquery's select list when it holds one.
std::size_t items_in(const Sig& s, std::size_t p) {
  const std::size_t close = s.partner(p);
  std::size_t items = 1;
  for (std::size_t k = p + 1; k < close; ++k) {
    if (s.word(k, "FROM")) break;
    if (s.punct(k, ",")) ++items;
    if (s.punct(k, "(") && s.partner(k) != kNone) k = s.partner(k);
  }
  return items;
}

bool is_subquery(const Sig& s, std::size_t p) {
  return s.word(p + 1, "SELECT") || s.word(p + 1, "WITH");
}

// Words after which a parenthesis opens an expression, not the argument
// list of a function or the column list of a table.
bool precedes_expression(const Token& t) {
  return word_in(t, {"SELECT", "WHERE",     "AND",    "OR", "NOT",     "BY",   "SET",
                     "THEN",   "ELSE",      "WHEN",   "ON", "HAVING",  "CASE", "DISTINCT",
                     "ALL",    "RETURNING", "RETURN", "AS", "BETWEEN", "LIKE", "IS"});
}

// Whether the parenthesis at p holds a list of values where Oracle takes a
// list: a function's arguments, a table's columns, VALUES, an IN list and
// the lists inside one.
bool list_belongs_there(const Sig& s, std::size_t p) {
  if (p == 0) return true;
  const Token& before = s[p - 1];
  if (word_in(before, {"IN", "VALUES"})) return true;
  if ((before.kind == Tok::Word && !precedes_expression(before)) || before.kind == Tok::Quoted) {
    return true;
  }
  if (!text_is(before, "(") && !text_is(before, ",")) return false;
  std::size_t open = p - 1;  // the parenthesis the list stands in
  for (int depth = 0; open > 0; --open) {
    if (s.punct(open, ")")) ++depth;
    if (s.punct(open, "(") && depth-- == 0) break;
  }
  return open > 0 && s.word(open - 1, "IN");
}

// Whether the "=" at p assigns a column of an UPDATE's SET clause: SET
// (or a comma of its level) and a column name before it.
bool assigns(const Sig& s, std::size_t p) {
  if (p < 2 || !s.punct(p, "=")) return false;
  for (std::size_t k = p - 2;; --k) {
    if (s.word(k, "SET")) return true;
    if (s.punct(k, ")") && s.partner(k) != kNone) k = s.partner(k);
    const bool clause_word = s[k].kind == Tok::Word && precedes_expression(s[k]);
    if (clause_word || s.punct(k, "(") || k == 0) return false;
  }
}

// Oracle's error for the list of values at p, a list that stands where one
// value goes; 0 when the list is used as Oracle allows.
int misused_list_error(const Sig& s, std::size_t p) {
  const std::size_t close = s.partner(p), next = close + 1;
  if (s.word(next, "IN") || (s.word(next, "NOT") && s.word(next + 1, "IN"))) return 0;
  if (is_equality(s, next) && s.punct(next + 1, "(") && s.partner(next + 1) != kNone &&
      is_subquery(s, next + 1)) {
    const std::size_t want = items_in(s, p), got = items_in(s, next + 1);
    if (got == want) return 0;
    return got < want ? kOraNotEnoughValues : kOraTooManyValues;
  }
  if (is_comparison(s, next) || s.word(next, "IS") || s.word(next, "LIKE") ||
      s.word(next, "BETWEEN") || s.word(next, "NOT")) {
    return kOraBadRelationalOperator;
  }
  if (p > 0 && is_comparison(s, p - 1) && !assigns(s, p - 1)) {
    const bool row_on_left = p > 1 && s.punct(p - 2, ")");
    return row_on_left ? 0 : kOraNeedsAnyOrAll;
  }
  return kOraMissingRightParenthesis;
}

bool is_ordering(const Sig& s, std::size_t p) {
  return s.punct(p, "<") || s.punct(p, ">") || s.punct(p, "<=") || s.punct(p, ">=");
}

// Whether the parenthesis at p holds lists only: "((1, 2))", "((1, 2), (3, 4))".
bool holds_lists(const Sig& s, std::size_t p) {
  const std::size_t close = s.partner(p);
  for (std::size_t k = p + 1; k < close; k = s.partner(k) + 2) {
    if (!s.punct(k, "(") || s.partner(k) == kNone) return false;
    const std::size_t after = s.partner(k) + 1;
    if (after == close) return true;
    if (!s.punct(after, ",")) return false;
  }
  return false;
}

// Oracle's error for the list of values at p compared with what follows
// it, where SQLite would compare row values; 0 when Oracle runs it too.
int compared_list_error(const Sig& s, std::size_t p) {
  std::size_t next = s.partner(p) + 1;
  if (s.word(next, "NOT")) ++next;
  if (is_ordering(s, next) || s.word(next, "BETWEEN") || s.word(next, "LIKE")) {
    return kOraOperatorWithLists;
  }
  const std::size_t right = next + 1;
  const bool bare_list = s.punct(right, "(") && s.partner(right) != kNone &&
                         !is_subquery(s, right) && !holds_lists(s, right);
  return is_equality(s, next) && bare_list ? kOraBadRelationalOperator : 0;
}

// ---- Grouping ----------------------------------------------------------------

// Words in an expression that name no column.
bool is_expression_word(const Token& t) {
  return word_in(t, {"AND",
                     "OR",
                     "NOT",
                     "NULL",
                     "IS",
                     "IN",
                     "LIKE",
                     "ESCAPE",
                     "BETWEEN",
                     "CASE",
                     "WHEN",
                     "THEN",
                     "ELSE",
                     "END",
                     "DISTINCT",
                     "ALL",
                     "AS",
                     "FROM",
                     "LEADING",
                     "TRAILING",
                     "BOTH",
                     "YEAR",
                     "MONTH",
                     "DAY",
                     "HOUR",
                     "MINUTE",
                     "SECOND",
                     "SYSDATE",
                     "SYSTIMESTAMP",
                     "USER",
                     "UID",
                     "CURRENT_DATE",
                     "CURRENT_TIMESTAMP",
                     "LOCALTIMESTAMP",
                     "ROWID",
                     "LEVEL",
                     "EXISTS",
                     "ANY",
                     "SOME",
                     "PRIOR",
                     "DATE",
                     "TIMESTAMP",
                     "INTERVAL"});
}

// The clauses of one query block, in significant positions; kNone when a
// clause is absent. `end` is one past the block.
struct Block {
  std::size_t select = kNone, from = kNone, where = kNone, group = kNone, having = kNone,
              end = kNone;
  std::size_t order = kNone, order_end = kNone;  // ORDER BY of the block, when it has one
};

// What one expression reads: whether it has an aggregate call (outside
// analytic ones), one nested in another, and the last name parts of the
// columns it reads outside aggregates, subqueries and analytic calls.
struct Reads {
  bool aggregate = false;
  bool nested_aggregate = false;
  std::vector<std::string> columns;
};

class GroupingCheck {
 public:
  explicit GroupingCheck(const Sig& s) : s_(s) {}

  // 0 or ORA-00979, ORA-00937, ORA-00978, or ORA-03001 with `*what`.
  int run(std::string* what) {
    // Each block reads its own level only when the parentheses balance.
    if (!s_.balanced()) return 0;
    for (std::size_t p = 0; p < s_.size(); ++p) {
      if (!s_.word(p, "SELECT")) continue;
      if (int rc = check_block(read_block(p), what)) return rc;
    }
    return 0;
  }

  // Renames (in `edits`) each select-list alias that its own block's WHERE,
  // GROUP BY or HAVING reads, and leaves out those blocks' ORDER BY;
  // `names` gets the aliases renamed.
  void rename_read_aliases(TokenEdits* edits, std::vector<std::string>* names) const {
    if (!s_.balanced()) return;
    for (std::size_t p = 0; p < s_.size(); ++p) {
      if (s_.word(p, "SELECT")) rename_in_block(read_block(p), edits, names);
    }
  }

 private:
  void rename_in_block(const Block& b, TokenEdits* edits, std::vector<std::string>* names) const {
    const std::size_t conditions = std::min({b.where, b.group, b.having});
    if (conditions == kNone) return;
    const Reads read = reads(conditions, b.end);
    std::size_t start = b.select + 1;
    if (s_.word(start, "DISTINCT") || s_.word(start, "UNIQUE") || s_.word(start, "ALL")) ++start;
    bool renamed = false;
    for (auto [from, to] : items(start, b.from != kNone ? b.from : b.end)) {
      auto [f, t] = without_alias(from, to);
      if (t == to) continue;
      const std::string alias = name_of(s_[to - 1]);
      const bool own_column = name_of(s_[t - 1]) == alias && (t - f == 1 || s_.punct(t - 2, "."));
      if (own_column ||
          std::find(read.columns.begin(), read.columns.end(), alias) == read.columns.end())
        continue;
      edits->replace(s_.index(to - 1), {word("OCISQLITE_ALIAS_" + std::to_string(names->size()))});
      names->push_back(alias);
      renamed = true;
    }
    if (renamed && b.order != kNone && b.order_end > b.order)
      edits->remove(s_.index(b.order), s_.index(b.order_end - 1) + 1);
  }

  // The block whose SELECT is at p: its clauses at its own level, up to a
  // closing parenthesis, a set operator or the end.
  Block read_block(std::size_t p) const {
    Block b;
    b.select = p;
    std::size_t k = p + 1;
    for (; k < s_.size(); ++k) {
      if (s_.punct(k, "(") && s_.partner(k) != kNone) {
        k = s_.partner(k);
        continue;
      }
      if (s_.punct(k, ")") || s_.punct(k, ";") || s_.word(k, "UNION") || s_.word(k, "INTERSECT") ||
          s_.word(k, "MINUS") || s_.word(k, "EXCEPT")) {
        break;
      }
      if (s_.word(k, "FROM") && b.from == kNone) b.from = k;
      if (s_.word(k, "WHERE") && b.where == kNone) b.where = k;
      if (s_.word(k, "GROUP") && s_.word(k + 1, "BY")) b.group = k;
      if (s_.word(k, "HAVING")) b.having = k;
      if (s_.word(k, "ORDER") && s_.word(k + 1, "BY")) {
        b.order = k;
        break;
      }
    }
    b.end = k;
    if (b.order != kNone) b.order_end = order_end(b.order + 2);
    return b;
  }

  // One past the ORDER BY items that start at p: the end of the level, or
  // the clause after them.
  std::size_t order_end(std::size_t p) const {
    for (; p < s_.size(); ++p) {
      if (s_.punct(p, "(") && s_.partner(p) != kNone) {
        p = s_.partner(p);
        continue;
      }
      if (s_.punct(p, ")") || s_.punct(p, ";") || s_.word(p, "FOR") || s_.word(p, "FETCH") ||
          s_.word(p, "OFFSET"))
        break;
    }
    return p;
  }

  // Whether the block follows a set operator: an ORDER BY after it sorts
  // the whole set operation, by the names of its first block.
  bool ends_set_operation(const Block& b) const {
    return b.select > 0 && (s_.word(b.select - 1, "UNION") || s_.word(b.select - 1, "ALL") ||
                            s_.word(b.select - 1, "INTERSECT") || s_.word(b.select - 1, "MINUS") ||
                            s_.word(b.select - 1, "EXCEPT"));
  }

  // Reads of the expression s[from, to).
  Reads reads(std::size_t from, std::size_t to) const {
    Reads r;
    read_into(from, to, false, &r);
    return r;
  }

  void read_into(std::size_t from, std::size_t to, bool in_aggregate, Reads* r) const {
    for (std::size_t p = from; p < to; ++p) {
      const Token& t = s_[p];
      if (s_.punct(p, "(")) {
        std::size_t close = s_.partner(p);
        if (close == kNone) return;
        if (!s_.word(p + 1, "SELECT") && !s_.word(p + 1, "WITH")) {
          read_into(p + 1, close, in_aggregate, r);  // bounded by the nesting bound
        }
        p = close;
        continue;
      }
      bool name = t.kind == Tok::Word || t.kind == Tok::Quoted;
      if (!name) continue;
      // IN (, EXISTS (, ANY (: the parenthesis is read on its own.
      if (t.kind == Tok::Word && (is_expression_word(t) || is_keyword_of_query(t))) continue;
      if (s_.punct(p + 1, "(") && s_.partner(p + 1) != kNone) {  // a call
        std::size_t close = s_.partner(p + 1);
        bool analytic = s_.word(close + 1, "OVER");
        if (analytic) {
          p = s_.partner(close + 2) != kNone ? s_.partner(close + 2) : close;
          continue;
        }
        if (is_aggregate_name(t)) {
          r->aggregate = true;
          if (in_aggregate) r->nested_aggregate = true;
          Reads inner;
          read_into(p + 2, close, true, &inner);
          r->nested_aggregate |= inner.nested_aggregate || inner.aggregate;
        } else {
          read_into(p + 2, close, in_aggregate, r);
        }
        p = close;
        continue;
      }
      if (s_.punct(p + 1, ".")) continue;  // a qualifier: the last part names the column
      if (p > from && s_.word(p - 1, "AS")) continue;  // a type of CAST
      if (!in_aggregate) r->columns.push_back(name_of(t));
    }
  }

  static bool is_keyword_of_query(const Token& t) {
    return word_in(t, {"SELECT", "WHERE", "GROUP", "BY", "HAVING", "ORDER", "ASC", "DESC", "NULLS",
                       "FIRST", "LAST", "UNIQUE", "OVER", "PARTITION", "ROWS", "RANGE"});
  }

  static std::string name_of(const Token& t) {
    if (t.kind == Tok::Quoted) return t.text.substr(1, t.text.size() - 2);
    return upper(t.text);
  }

  // The items of a comma list s[from, to) at its own level.
  std::vector<std::pair<std::size_t, std::size_t>> items(std::size_t from, std::size_t to) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t start = from;
    for (std::size_t p = from; p < to; ++p) {
      if (s_.punct(p, "(") && s_.partner(p) != kNone) {
        p = s_.partner(p);
        continue;
      }
      if (s_.punct(p, ",")) {
        out.emplace_back(start, p);
        start = p + 1;
      }
    }
    out.emplace_back(start, to);
    return out;
  }

  // Words after which an expression goes on.
  static bool expects_more(const Token& t) {
    return word_in(t, {"AND", "OR", "NOT", "IS", "IN", "LIKE", "ESCAPE", "BETWEEN", "CASE", "WHEN",
                       "THEN", "ELSE", "DISTINCT", "ALL", "UNIQUE", "AS", "SELECT", "PRIOR"});
  }

  // A select item without its alias ("expr alias", "expr AS alias").
  std::pair<std::size_t, std::size_t> without_alias(std::size_t from, std::size_t to) const {
    if (to - from < 2) return {from, to};
    const Token& last = s_[to - 1];
    if (last.kind != Tok::Word && last.kind != Tok::Quoted) return {from, to};
    if (s_.word(to - 2, "AS")) return {from, to - 2};
    if (expects_more(last) || word_is(last, "END") || word_is(last, "NULL")) return {from, to};
    const Token& before = s_[to - 2];
    bool operand_end = before.kind == Tok::Quoted || before.kind == Tok::Number ||
                       before.kind == Tok::String || before.kind == Tok::Placeholder ||
                       text_is(before, ")") || (before.kind == Tok::Word && !expects_more(before));
    return operand_end ? std::pair{from, to - 1} : std::pair{from, to};
  }

  int check_block(const Block& b, std::string* what) const {
    std::size_t list_end = b.from != kNone ? b.from : b.end;
    std::vector<Reads> selected;
    std::vector<std::string> aliases;
    bool aggregate = false, nested = false;
    std::size_t start = b.select + 1;
    const bool distinct = s_.word(start, "DISTINCT") || s_.word(start, "UNIQUE");
    if (distinct || s_.word(start, "ALL")) ++start;
    for (auto [from, to] : items(start, list_end)) {
      auto [f, t] = without_alias(from, to);
      if (t < to) aliases.push_back(name_of(s_[to - 1]));
      selected.push_back(reads(f, t));
      aggregate |= selected.back().aggregate;
      nested |= selected.back().nested_aggregate;
    }
    // The columns ORDER BY reads other than through the select list's aliases.
    std::vector<std::string> ordered;
    if (b.order != kNone && !ends_set_operation(b)) {
      const Reads order = reads(b.order + 2, b.order_end);
      for (const std::string& c : order.columns) {
        if (std::find(aliases.begin(), aliases.end(), c) == aliases.end()) ordered.push_back(c);
      }
    }
    Reads having;
    if (b.having != kNone) {
      having = reads(b.having + 1, b.end);
      aggregate |= having.aggregate;
      nested |= having.nested_aggregate;
    }
    if (nested) {
      if (b.group == kNone) return kOraNestedGroupFunction;
      *what = unimplemented_feature("nested group functions");
      return kOraUnimplemented;
    }
    if (b.group == kNone && !aggregate) {
      return distinct && !selects_all(start, list_end) && !all_in(ordered, selected)
                 ? kOraNotSelectedExpression
                 : 0;
    }
    std::vector<std::string> grouped;
    if (b.group != kNone) {
      std::size_t group_end = b.having != kNone && b.having > b.group ? b.having : b.end;
      grouped = reads(b.group + 2, group_end).columns;
    }
    auto all_grouped = [&](const Reads& r) {
      for (const std::string& c : r.columns) {
        bool found = false;
        for (const std::string& g : grouped) found |= g == c;
        if (!found) return false;
      }
      return true;
    };
    for (const Reads& r : selected) {
      if (!all_grouped(r)) return b.group != kNone ? kOraNotGroupByExpression : kOraNotSingleGroup;
    }
    if (!all_grouped(having) || !all_grouped(Reads{.columns = ordered}))
      return b.group != kNone ? kOraNotGroupByExpression : kOraNotSingleGroup;
    return 0;
  }

  // Whether every name of `names` is a column some select item reads.
  static bool all_in(const std::vector<std::string>& names, const std::vector<Reads>& selected) {
    for (const std::string& n : names) {
      bool found = false;
      for (const Reads& r : selected) {
        found |= std::find(r.columns.begin(), r.columns.end(), n) != r.columns.end();
      }
      if (!found) return false;
    }
    return true;
  }

  // Whether the select list s[from, to) has * or t.*.
  bool selects_all(std::size_t from, std::size_t to) const {
    for (std::size_t p = from; p < to; ++p) {
      if (s_.punct(p, "*") && (p == from || s_.punct(p - 1, ",") || s_.punct(p - 1, ".")))
        return true;
    }
    return false;
  }

  const Sig& s_;
};

}  // namespace

int unsupported_construct(const Tokens& t, std::string* what) {
  Sig s(t);
  const char* name = dml_shape(s);
  if (!name) name = alter_shape(s);
  if (!name) name = index_shape(s);
  for (std::size_t p = 0; p < s.size() && !name; ++p) name = construct_at(s, p);
  if (!name) return 0;
  *what = unimplemented_feature(name);
  return kOraUnimplemented;
}

namespace {

// The first code `error_at` gives a list of values "(a, b)" of the
// statement that stands where one value goes, or 0.
template <typename ErrorAt>
int first_list_error(const Tokens& t, ErrorAt error_at) {
  Sig s(t);
  if (!s.balanced()) return 0;
  for (std::size_t p = 0; p < s.size(); ++p) {
    if (!s.punct(p, "(") || s.partner(p) == kNone || is_subquery(s, p)) continue;
    if (items_in(s, p) < 2 || list_belongs_there(s, p)) continue;
    if (int code = error_at(s, p)) return code;
  }
  return 0;
}

}  // namespace

int misused_list_of_values(const Tokens& t) {
  return first_list_error(t, misused_list_error);
}

int list_comparison_error(const Tokens& t) {
  return first_list_error(t, compared_list_error);
}

int grouping_error(const Tokens& t, std::string* what) {
  Sig s(t);
  return GroupingCheck(s).run(what);
}

std::string aliases_renamed(const Tokens& t, std::vector<std::string>* aliases) {
  Sig s(t);
  TokenEdits edits(t.size());
  GroupingCheck(s).rename_read_aliases(&edits, aliases);
  if (edits.empty()) return {};
  Tokens renamed = t;
  edits.apply(&renamed);
  std::string text;
  for (const Token& tok : renamed) text += tok.text;
  return text;
}

}  // namespace vnh::ocisqlite
