// The rewrites of Oracle statement text into SQLite text, on the token list
// of sqltext.h, and the token helpers they share. dialect.cpp runs the
// passes in order; each pass leaves string literals, quoted names and
// comments alone (they are single tokens) and works only on the tokens
// that are neither blanks nor comments ("significant" tokens).
//
// Checks, first, on the statement as written: text SQLite reads with a
// meaning of its own but Oracle refuses (Oracle's syntax error;
// rewrite_syntax.cpp; WITH clauses, rewrite_with.cpp), Oracle SQL the library does not run
// (ORA-03001 naming it; rewrite_checks.cpp), and select lists, HAVING and
// ORDER BY that read columns neither grouped nor aggregated (ORA-00979,
// ORA-00937; nested group functions: ORA-00978; the ORDER BY of DISTINCT
// reading a column not selected: ORA-01791).
//
// Expression passes (rewrite_expr.cpp), in the order they run:
//  1. FOR UPDATE [OF ...] [NOWAIT | WAIT n | SKIP LOCKED] at the end of a
//     query is removed and reported as a lock request.
//  2. '' becomes NULL.
//  3. Bare SYSDATE, SYSTIMESTAMP and USER become calls.
//  4. PACKAGE.FUNCTION( of a known package becomes PACKAGE$FUNCTION(.
//  5. EXTRACT(field FROM x) becomes OCISQLITE_EXTRACT('FIELD', x).
//  6. = ANY ( and = SOME ( become IN (; != ALL ( (also <>, ^=) NOT IN (.
//  7. MINUS becomes EXCEPT, and a subquery that stands for one value
//     fails with ORA-01427 on a second row (rewrite_subquery.cpp).
//  8. Operators (rewrite_operators.cpp): || + - * / and unary minus
//     become calls of OCISQLITE_CONCAT, OCISQLITE_ARITH and OCISQLITE_NEG
//     by Oracle's precedence; the outermost arithmetic call is cast to
//     text with the number collation.
//  9. Every ORDER BY item without NULLS FIRST/LAST gets Oracle's order:
//     NULLS LAST ascending, NULLS FIRST descending.
// 10. A number alone as a GROUP BY item (GROUP BY 7) is a constant, one
//     group, as in Oracle: it becomes text ('7'), which SQLite does not
//     read as the position of a select-list item. A list in parentheses
//     as an item (GROUP BY (a, b), c) groups by its expressions, as in
//     Oracle: the parentheses go (SQLite refuses a list of values there).
// 11. A text literal compared with a number literal (1 = '1', also in
//     BETWEEN) is read as a number, as Oracle converts it: TO_NUMBER('1'),
//     so '9' is less than 10 and text that is no number fails (ORA-01722).
// 12. Two text literals compared ('a' = 'a  ') compare blank-padded, as
//     CHAR values do: COLLATE OCISQLITE_CHAR follows the right one.
// Casts (rewrite_ddl.cpp), before the operators: CAST(x AS a number type)
// becomes CAST(OCISQLITE_CAST(x, rule) AS the type a column of it is
// declared as) COLLATE OCISQLITE_NUMBER, rounded and checked as a column of
// that type stores a value (ORA-01438 past its precision).
// Definition pass (rewrite_ddl.cpp), last: column types of CREATE TABLE and
// ALTER TABLE ... ADD (numbers as exact decimal text, LONG as text, BYTE and
// CHAR length semantics dropped) and DEFAULT expressions in parentheses.
#ifndef OCISQLITE_REWRITE_H
#define OCISQLITE_REWRITE_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "sqltext.h"

namespace vnh::ocisqlite {

using Tokens = std::vector<Token>;

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// ---- Checks and passes --------------------------------------------------------

// 0, or Oracle's syntax error for text Oracle refuses and SQLite reads.
[[nodiscard]] int sqlite_only_syntax(const Tokens& t);
// 0, or Oracle's error for a WITH clause it refuses and SQLite runs (WITH
// RECURSIVE, a query that reads itself without a column list or with
// members joined other than by UNION ALL).
[[nodiscard]] int with_clause_error(const Tokens& t);
// 0, or ORA-00920 for a term of WHERE, HAVING or a join's ON that is a
// value, not a relation (WHERE 1, AND deptno), which SQLite takes for its
// truth.
[[nodiscard]] int bare_value_condition(const Tokens& t);
// 0, or ORA-00902 for a data type that is not Oracle's in a column
// definition or a CAST (a name SQLite would take for any type).
[[nodiscard]] int invalid_datatype(const Tokens& t);
// 0, or ORA-25154 for a column of a join's USING list that its query block
// qualifies (e.DEPTNO ... USING (DEPTNO)).
[[nodiscard]] int qualified_using_column(const Tokens& t);
// 0, or ORA-00932 (its message argument in `*what`) for a simple CASE that
// compares a number literal with a text literal (CASE 1 WHEN '1').
[[nodiscard]] int case_comparand_error(const Tokens& t, std::string* what);
// 0, or an Oracle error number with its message argument in `*what`.
[[nodiscard]] int unsupported_construct(const Tokens& t, std::string* what);
[[nodiscard]] int grouping_error(const Tokens& t, std::string* what);
// The statement with each select-list alias that its own block's WHERE,
// GROUP BY or HAVING reads renamed, and the ORDER BY of those blocks left
// out; "" when no block reads an alias there. `aliases` gets the names.
// Oracle reads only columns there, SQLite an alias where no column has its
// name: compiled, this text fails naming such an alias.
std::string aliases_renamed(const Tokens& t, std::vector<std::string>* aliases);
// Oracle's error for the first list of values "(a, b)" of the statement that
// stands where one value goes: ORA-00920 before an operator other than = or
// IN, ORA-01797 after a comparison with one value, ORA-00947 or ORA-00913
// compared with a subquery of fewer or more columns, ORA-00907 anywhere
// else (a select item, an argument, ORDER BY); 0 when there is none.
[[nodiscard]] int misused_list_of_values(const Tokens& t);
// Oracle's error for the first list of values "(a, b)" of the statement
// compared in a way SQLite runs (row values) but Oracle refuses: ORA-01796
// before <, >, <=, >=, BETWEEN or LIKE, ORA-00920 before = or <> with a
// bare list on the right; 0 when there is none. Oracle compares a list only
// with a list of lists "((1, 2))", a subquery, or by IN.
[[nodiscard]] int list_comparison_error(const Tokens& t);

void remove_for_update(Tokens* t, LockRequest* lock);
void empty_literals_to_null(Tokens* t);
void pseudo_columns_to_calls(Tokens* t);
void package_calls(Tokens* t);
void extract_calls(Tokens* t);
void quantified_comparisons(Tokens* t);
void minus_to_except(Tokens* t);
void single_row_subqueries(Tokens* t);
void operators(Tokens* t);
void null_ordering(Tokens* t);
void composite_group_keys(Tokens* t);
void constant_group_keys(Tokens* t);
void text_literals_beside_numbers(Tokens* t);
void blank_padded_literals(Tokens* t);
void number_casts(Tokens* t);
void column_definitions(Tokens* t);

// CREATE TABLE name [(column names)] AS query, in the parts the library
// runs it by (statement.cpp): the table made from the query's columns,
// then filled with its rows.
struct CreateAs {
  std::string table;                 // the name as written ("S.T", quoted parts kept)
  std::vector<std::string> columns;  // the names of the column list (as stored), or none
  bool names_only = true;            // the column list holds nothing but names
  std::string query;                 // the query as written, without parentheses around it
};
// Whether `t` is such a statement; `out` gets its parts.
[[nodiscard]] bool split_create_as(const Tokens& t, CreateAs* out);

// ---- Edits --------------------------------------------------------------------

// Changes a pass gathers while it reads and applies in one go at its end,
// so that the pass stays linear however many places it changes: tokens
// inserted before and after a token, and a token replaced (by nothing, one
// or several tokens). Positions are those of the list as it was read.
class TokenEdits {
 public:
  explicit TokenEdits(std::size_t size) : slot_(size, -1) {}
  // What goes before and after the token at i (in this order).
  Tokens& before(std::size_t i) { return at(i).before; }
  Tokens& after(std::size_t i) { return at(i).after; }
  void replace(std::size_t i, Tokens with);
  void remove(std::size_t from, std::size_t to);  // the tokens [from, to)
  [[nodiscard]] bool empty() const { return edits_.empty(); }
  // Writes the list with every change into *t.
  void apply(Tokens* t);

 private:
  struct Edit {
    Tokens before, after;
    bool replaced = false;
    Tokens replacement;
  };
  Edit& at(std::size_t i);

  std::vector<int> slot_;  // per token: its index in edits_, or -1
  std::vector<Edit> edits_;
};

// ---- Token helpers ----------------------------------------------------------

[[nodiscard]] bool is_significant(const Token& t);
// The first significant token at or after i (t.size() when none).
std::size_t next_sig(const Tokens& t, std::size_t i);
// The last significant token before i (kNone when none).
std::size_t prev_sig(const Tokens& t, std::size_t i);
// The ")" that closes the "(" at i, or the "(" that opens the ")" at i;
// kNone when unbalanced.
std::size_t matching_close(const Tokens& t, std::size_t open);
std::size_t matching_open(const Tokens& t, std::size_t close);

[[nodiscard]] bool word_is(const Token& t, const char* upper_word);
[[nodiscard]] bool word_in(const Token& t, std::initializer_list<const char*> upper_words);
[[nodiscard]] bool text_is(const Token& t, const char* text);
// AVG, COUNT, MAX, MIN, SUM and Oracle's other group functions.
[[nodiscard]] bool is_aggregate_name(const Token& t);

// The significant tokens of a list with their brackets paired.
struct Brackets {
  std::vector<std::size_t> at;       // index in the list of each significant token
  std::vector<std::size_t> partner;  // per significant token: its bracket's partner, or kNone
  bool balanced = true;              // every parenthesis has its partner
};
// Pairs "(" with ")", and CASE with END when `case_end` (an END that
// closes no CASE stays unpaired).
Brackets pair_brackets(const Tokens& t, bool case_end);

// The significant tokens of a statement with their brackets paired, by
// position (CASE with END too when `case_end`).
class SignificantTokens {
 public:
  explicit SignificantTokens(const Tokens& t, bool case_end = false)
      : t_(t), b_(pair_brackets(t, case_end)) {}

  std::size_t size() const { return b_.at.size(); }
  const Token& operator[](std::size_t p) const { return t_[b_.at[p]]; }
  [[nodiscard]] bool word(std::size_t p, const char* w) const {
    return p < size() && word_is((*this)[p], w);
  }
  [[nodiscard]] bool punct(std::size_t p, const char* s) const {
    return p < size() && text_is((*this)[p], s);
  }
  // The partner of the bracket at p, or kNone.
  std::size_t partner(std::size_t p) const { return b_.partner[p]; }
  // Whether the bracket at p opens a pair.
  [[nodiscard]] bool opens(std::size_t p) const {
    return b_.partner[p] != kNone && b_.partner[p] > p;
  }
  // Whether every parenthesis has its partner (else SQLite refuses the text).
  [[nodiscard]] bool balanced() const { return b_.balanced; }
  // The index in the token list of the significant token at p.
  std::size_t index(std::size_t p) const { return b_.at[p]; }

 private:
  const Tokens& t_;
  Brackets b_;
};

Token word(std::string text);
Token punct(std::string text);
Token blank();
Token string_literal(std::string unquoted);
// The text of a string literal token ('it''s' -> it's, N'x' -> x).
std::string literal_text(const Token& t);
// The name a word or quoted name stands for as Oracle stores it (unquoted
// words upper-cased, "a""b" -> a"b); "" for any other token.
std::string identifier(const Token& t);

}  // namespace vnh::ocisqlite

#endif
