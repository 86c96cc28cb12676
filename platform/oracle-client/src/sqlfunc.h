// Oracle's SQL functions on SQLite: what every session connection gets.
//
// install_functions registers, on one connection, the functions of the
// five tables below (sqlfunc.cpp: conditional and conversion helpers,
// pseudo-columns and the library's own helpers; sqlfunc_text.cpp;
// sqlfunc_number.cpp; sqlfunc_date.cpp; sqlfunc_operator.cpp: the
// arithmetic operators) and the aggregates SUM and AVG
// (sqlfunc_aggregate.cpp). Functions of the package VNHORA7
// are registered as "VNHORA7$NAME": the dialect rewrites "VNHORA7.NAME(".
//
// Rules every function here keeps, as Oracle does:
//  1. NULL in, NULL out, unless the function is about NULL (NVL, DECODE,
//     CONCAT); an empty text counts as NULL, and no function returns one.
//  2. A number arrives as INTEGER, REAL or decimal text (a NUMBER column)
//     and is read exactly (decimal.h); a date arrives as its stored text.
//  3. A bad argument fails the statement with "ORA-nnnnn: text", which the
//     error mapping turns back into that Oracle error.
#ifndef OCISQLITE_SQLFUNC_H
#define OCISQLITE_SQLFUNC_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "convert.h"
#include "decimal.h"

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

namespace vnh::ocisqlite {

// Registers every function on `db`; 0 or a SQLite result code.
[[nodiscard]] int install_functions(sqlite3* db);

// ---- For the function tables ------------------------------------------------

using SqlFunction = void (*)(sqlite3_context*, int, sqlite3_value**);

struct FunctionDef {
  const char* name;
  int n_args;  // -1: any number (the function checks)
  bool deterministic;
  SqlFunction fn;
};

std::span<const FunctionDef> misc_functions();
std::span<const FunctionDef> text_functions();
std::span<const FunctionDef> number_functions();
std::span<const FunctionDef> date_functions();
std::span<const FunctionDef> operator_functions();
// SUM and AVG as aggregate and window functions (sqlfunc_aggregate.cpp).
[[nodiscard]] int install_aggregates(sqlite3* db);
// Whether `name` (any case) is one of the aggregates install_aggregates makes.
[[nodiscard]] bool is_aggregate_function(std::string_view name);

// Where a function may be called. The library's functions are innocuous
// (no side effect, nothing read but their arguments and the session), so a
// view or CHECK of a schema file may call them while the schema is
// untrusted (surface.h); the test functions act, so only statements do.
enum class FunctionUse { kAnywhere, kStatementsOnly };

// Registers the functions of `defs` on `db`, each called with `user_data`;
// 0 or a SQLite result code.
[[nodiscard]] int register_functions(sqlite3* db, std::span<const FunctionDef> defs,
                                     FunctionUse use = FunctionUse::kAnywhere,
                                     void* user_data = nullptr);

// NULL, or a text of no bytes (Oracle has no empty strings).
[[nodiscard]] bool is_null_value(sqlite3_value* v);
// The value as Oracle shows it in text: numbers in canonical form, binary
// data in hex, text as it is.
std::string value_text(sqlite3_value* v);
// The value as an exact number; false when it is not one.
[[nodiscard]] bool value_decimal(sqlite3_value* v, Decimal* out);
// The value as a whole number, truncated toward zero and clamped to
// +-2^62; false when it is not a number.
[[nodiscard]] bool value_integer(sqlite3_value* v, std::int64_t* out);
// A stored date ("YYYY-MM-DD HH24:MI:SS[.f]", as the library writes
// every date); false for anything else, a text of another date form too.
[[nodiscard]] bool value_date(sqlite3_value* v, DateParts* out);

// Fails the statement with ORA-`code`.
void result_error(sqlite3_context* ctx, int code, std::string_view arg = {});
// The size of value_text(v) without making it: exact for text, twice the
// bytes for binary data, a bound for numbers.
std::uint64_t value_size(sqlite3_value* v);
// Whether a text of `bytes` may be built for the result; when not (above
// 16 MiB or SQLite's length limit), fails the statement with ORA-01489.
[[nodiscard]] bool result_fits(sqlite3_context* ctx, std::uint64_t bytes);
// A text result; an empty one is NULL.
void result_text(sqlite3_context* ctx, std::string_view text);
// A number result: INTEGER when whole and in range, else its canonical
// decimal text (as arithmetic gives it), which the dialect's cast to text
// keeps as it is.
void result_decimal(sqlite3_context* ctx, const Decimal& d);
void result_date(sqlite3_context* ctx, const DateParts& d);

// Byte offsets of the characters of UTF-8 `s`, and s.size() at the end.
std::vector<std::size_t> char_starts(std::string_view s);
// Characters of UTF-8 `s` (the bytes that start one).
std::size_t char_count(std::string_view s);

}  // namespace vnh::ocisqlite

#endif
