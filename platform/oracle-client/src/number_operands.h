// Number values that reach a set operation, DISTINCT, GROUP BY or a
// comparison as text with the number collation, so that a NUMBER column's
// decimal text and an integer of the same value are one value
// (number_operands.cpp).
#ifndef OCISQLITE_NUMBER_OPERANDS_H
#define OCISQLITE_NUMBER_OPERANDS_H

#include <functional>
#include <string>
#include <string_view>

struct sqlite3;

namespace vnh::ocisqlite {

// The declared type of `expr` over `from_clause` (" FROM ..."), whose
// tables `with_clause` ("WITH ... " or "") may name, or "".
using NumberProbe = std::function<std::string(std::string_view with_clause, std::string_view expr,
                                              std::string_view from_clause)>;

// `sqlite_text` with the select items of set operations, of WITH clauses
// and of subqueries in FROM, the NVL, NVL2,
// COALESCE, DECODE and CASE expressions, the calls of numeric functions,
// MIN, MAX, GREATEST, LEAST and NULLIF (and NULLIF's arguments beside a
// number), the compared subqueries and the values on the left of IN that
// the typing rule gives a NUMBER cast to text with the collation
// OCISQLITE_NUMBER, DECODE's key and search values of a number in their
// stored form, the text literals compared with a DATE or TIMESTAMP column
// read as dates (OCISQLITE_STORE), the DATEs read as text (arguments of
// || and character functions, the column before LIKE) as TO_CHAR of
// them, the text columns compared with a number literal as TO_NUMBER of
// them, and the comparisons of CHAR columns
// with the collation Oracle's padding rule gives them; false, with *out
// untouched, when nothing changes. *conversion_error (when given) gets
// Oracle's error for a text compared with a date that names none (the
// statement fails with it), else 0.
[[nodiscard]] bool number_operands_sql(const std::string& sqlite_text, const NumberProbe& probe,
                                       std::string* out, int* conversion_error = nullptr);

// The declared type SQLite gives `expr` over `from_clause`, under
// `with_clause`, on `db`, or "".
std::string declared_type(sqlite3* db, std::string_view with_clause, std::string_view from_clause,
                          std::string_view expr);

// number_operands_sql with names typed on `db` (declared_type): what every
// query, and the body of every view, goes through when compiled.
[[nodiscard]] bool number_operands_on(sqlite3* db, const std::string& sqlite_text, std::string* out,
                                      int* conversion_error = nullptr);

}  // namespace vnh::ocisqlite

#endif
