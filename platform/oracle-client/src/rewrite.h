// The rewrites of Oracle statement text into SQLite text, on the token list
// of sqltext.h, and the token helpers they share. dialect.cpp runs the
// passes in order; each pass leaves string literals, quoted names and
// comments alone (they are single tokens) and works only on the tokens
// that are neither blanks nor comments ("significant" tokens).
//
// Expression passes (rewrite_expr.cpp), in the order they run:
//  1. FOR UPDATE [OF ...] [NOWAIT | WAIT n | SKIP LOCKED] at the end of a
//     query is removed and reported as a lock request.
//  2. '' becomes NULL.
//  3. Bare SYSDATE, SYSTIMESTAMP and USER become calls.
//  4. PACKAGE.FUNCTION( of a known package becomes PACKAGE$FUNCTION(.
//  5. EXTRACT(field FROM x) becomes OCISQLITE_EXTRACT('FIELD', x).
//  6. = ANY ( and = SOME ( become IN (; != ALL ( (also <>, ^=) NOT IN (.
//  7. MINUS becomes EXCEPT.
//  8. a || b becomes OCISQLITE_CONCAT(a, b) (NULL counts as empty).
//  9. a / b becomes a / OCISQLITE_DIVISOR(b) (real division, ORA-01476).
// 10. Every ORDER BY item without NULLS FIRST/LAST gets Oracle's order:
//     NULLS LAST ascending, NULLS FIRST descending.
// 11. Two text literals compared ('a' = 'a  ') compare blank-padded, as
//     CHAR values do: COLLATE OCISQLITE_CHAR follows the right one.
// Definition pass (rewrite_ddl.cpp), last: column types of CREATE TABLE and
// ALTER TABLE ... ADD (numbers as exact decimal text, LONG as text, BYTE and
// CHAR length semantics dropped) and DEFAULT expressions in parentheses.
#ifndef OCISQLITE_REWRITE_H
#define OCISQLITE_REWRITE_H

#include <cstddef>
#include <string>
#include <vector>

#include "sqltext.h"

namespace vnh::ocisqlite {

using Tokens = std::vector<Token>;

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// ---- Passes -----------------------------------------------------------------

void remove_for_update(Tokens* t, LockRequest* lock);
void empty_literals_to_null(Tokens* t);
void pseudo_columns_to_calls(Tokens* t);
void package_calls(Tokens* t);
void extract_calls(Tokens* t);
void quantified_comparisons(Tokens* t);
void minus_to_except(Tokens* t);
void concatenation(Tokens* t);
void division(Tokens* t);
void null_ordering(Tokens* t);
void blank_padded_literals(Tokens* t);
void column_definitions(Tokens* t);

// ---- Token helpers ----------------------------------------------------------

bool is_significant(const Token& t);
// The first significant token at or after i (t.size() when none).
std::size_t next_sig(const Tokens& t, std::size_t i);
// The last significant token before i (kNone when none).
std::size_t prev_sig(const Tokens& t, std::size_t i);
// The ")" that closes the "(" at i, or the "(" that opens the ")" at i;
// kNone when unbalanced.
std::size_t matching_close(const Tokens& t, std::size_t open);
std::size_t matching_open(const Tokens& t, std::size_t close);

bool word_is(const Token& t, const char* upper_word);
bool text_is(const Token& t, const char* text);

Token word(std::string text);
Token punct(std::string text);
Token blank();
Token string_literal(std::string unquoted);

// Extent of the operand that starts at significant token i: one past its
// last token, kNone when it is not an operand this scanner knows (the
// caller then leaves the text alone). An operand is a literal, a marker, a
// dotted name, a call, a parenthesised expression or CASE ... END, with
// unary signs in front and COLLATE behind.
std::size_t operand_end(const Tokens& t, std::size_t i);
// Start of the operand that ends with significant token i, or kNone.
std::size_t operand_start(const Tokens& t, std::size_t i);

}  // namespace vnh::ocisqlite

#endif
