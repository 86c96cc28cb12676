// How values are stored, as Oracle stores them: the store rules.
//
// A value is kept in the form Oracle would keep: a NUMBER(p,s) rounded to
// its scale (every number to 40 significant digits, FLOAT(b) to its binary
// precision) as canonical decimal text; a DATE or TIMESTAMP as the
// library's date text, converted from Oracle's default formats
// ("DD-MON-RR"; "DD-MON-RR HH.MI.SSXFF AM") or refused with Oracle's error;
// a CHAR(n) padded with blanks to n bytes (n characters for "n CHAR" and
// NCHAR). The columns and their rules are read from the table's definition
// as the dialect wrote it (rewrite_ddl.cpp): "NUMBER TEXT" and "FLOAT TEXT"
// types, DATE and TIMESTAMP, and CHAR columns with COLLATE OCISQLITE_CHAR
// (the length CHECK gives the unit).
//
// The rules apply where a value reaches a column: an INSERT's values, or
// the rows of its query, and an UPDATE's assignments pass through
// OCISQLITE_STORE(value, kind, a, b) when the statement is compiled
// (store_rules_sql); a column's DEFAULT does too (rewrite_ddl.cpp). A
// value already in its stored form passes unchanged at the cost of one
// function call, so plain inserts stay cheap.
//
// The collations compare as Oracle does against text: OCISQLITE_DATE and
// OCISQLITE_TIMESTAMP read text in the default format as the date it
// names (so a DATE column equals '17-DEC-80'), OCISQLITE_CHAR ignores
// trailing blanks (blank-padded comparison).
#ifndef OCISQLITE_STORE_RULES_H
#define OCISQLITE_STORE_RULES_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sqlfunc.h"
#include "sqltext.h"

struct sqlite3;

namespace vnh::ocisqlite {

// Registers OCISQLITE_STORE, OCISQLITE_NUMBER_CHECK, OCISQLITE_CAST (a CAST
// to a number type: the value as a column of that type stores it, or
// Oracle's error) and the collations on
// `db`; 0 or a SQLite result code.
[[nodiscard]] int install_store_functions(sqlite3* db);
// OCISQLITE_STORE and OCISQLITE_NUMBER_CHECK.
std::span<const FunctionDef> store_functions();

// The store rule of a column: kind 'N' NUMBER (a = precision, 0 for none;
// b = scale), 'F' FLOAT (a = binary precision), 'D' DATE, 'T' TIMESTAMP
// (a = fraction digits), 'C' CHAR (a = length; b = 1 when it counts
// characters); kind 0: values are stored as given.
struct StoreRule {
  char kind = 0;
  int a = 0, b = 0;
};

// `sqlite_text` with the values of an INSERT or UPDATE passed through the
// store rules of the target table's columns (read from `db` through
// `cache`); false, with
// *out untouched, when the text needs no change (not an INSERT or UPDATE,
// no rule, or a form the rules are not applied to). With `params`, a value
// that is a placeholder alone is not wrapped: (*params)[n - 1] gets the
// rule for "?n", which its bind applies (stored_text), so that bound
// values pass no SQL function.
// What the store rules have read of one connection's tables, kept while
// each schema's version stays (compiled lookups and the columns' rules).
// clear() before the connection closes.
class StoreRulesCache {
 public:
  StoreRulesCache();
  ~StoreRulesCache();
  StoreRulesCache(const StoreRulesCache&) = delete;
  StoreRulesCache& operator=(const StoreRulesCache&) = delete;

  // Finalizes the lookups and forgets what was read.
  void clear();

  struct Impl;  // store_rules.cpp
  Impl* impl() { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

[[nodiscard]] bool store_rules_sql(sqlite3* db, StoreRulesCache* cache,
                                   const std::string& sqlite_text, std::string* out,
                                   std::vector<StoreRule>* params = nullptr);

// Whether the declared length of `column` of the table `table` in the
// attached database `schema` counts characters ("n CHAR", NCHAR,
// NVARCHAR2), not bytes: its length CHECK says so.
[[nodiscard]] bool length_in_characters(sqlite3* db, StoreRulesCache* cache,
                                        const std::string& schema, const std::string& table,
                                        const std::string& column);

// The stored form of `text` under the rule: -1 when it is stored as it is,
// 0 with *out set, or Oracle's error (a date it cannot read, ORA-01426).
// Text that is no number is kept for a NUMBER column (its CHECK refuses it).
[[nodiscard]] int stored_text(const StoreRule& rule, std::string_view text, std::string* out);

// The column definition t[from, to), as the dialect writes it, with its
// DEFAULT expression passed through the column's store rule.
void default_through_rule(std::vector<Token>* t, std::size_t from, std::size_t to);

}  // namespace vnh::ocisqlite

#endif
