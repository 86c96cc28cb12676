// SQL text: the scanner, the translation of Oracle statement text into the
// SQLite text that runs it, the statement classes, and the select list.
//
// Translation keeps string literals, quoted identifiers and comments as they
// are; it upper-cases every other word (Oracle folds unquoted names to upper
// case, so "create table t (a int)" makes T with column A) and numbers the
// placeholders (":1", ":name") by occurrence as ?1, ?2, ... so that binding
// by position counts every occurrence, as Oracle does for SQL. The dialect
// hook (dialect.h) may rewrite the token list between the two steps.
#ifndef OCISQLITE_SQLTEXT_H
#define OCISQLITE_SQLTEXT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "oci.h"

namespace vnh::ocisqlite {

// Bounds of one statement, kept by the library's readers and set as
// SQLite's limits on every connection (surface.cpp): the text as the
// client gives it, the text SQLite compiles (the rewrites add words), and
// the nesting of parentheses, CASE ... END and COLLATE clauses (each
// level of an expression is a level of recursion in some reader).
inline constexpr std::size_t kMaxStatementBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxTranslatedBytes = std::size_t{4} << 20;
inline constexpr int kMaxNesting = 1000;

enum class Tok { Space, Comment, Word, Quoted, String, Number, Placeholder, Punct };

struct Token {
  Tok kind = Tok::Space;
  std::string text;  // as written (a rewriter may replace it)
};

// Splits `sql` into tokens; never fails (an unterminated literal runs to the end).
std::vector<Token> tokenize(std::string_view sql);

// What executing a statement means for the transaction.
enum class StmtClass {
  Query,       // SELECT, WITH
  Dml,         // INSERT, UPDATE, DELETE, MERGE: begins a transaction
  Ddl,         // CREATE, DROP, ALTER, ...: commits before it runs
  CreateAs,    // CREATE TABLE ... AS query: run by the library (statement.cpp), commits
  UserAdmin,   // CREATE/ALTER/DROP USER: handled by the library, commits
  Commit,      // COMMIT [WORK]
  Rollback,    // ROLLBACK [WORK] [TO [SAVEPOINT] name]
  Savepoint,   // SAVEPOINT name
  Dictionary,  // COMMENT, GRANT, SYNONYM and VIEW DDL: run by the library (dictionary.h)
  PlSql,       // BEGIN, DECLARE, CALL: an anonymous block run by the library (plsql.h)
  Program,     // CREATE/DROP PROCEDURE, FUNCTION, PACKAGE: run by the library (plsql.h)
  Other,       // passed to SQLite as it is
  Unknown,     // not a statement Oracle knows: ORA-00900
};

// What a query asks of the lock manager (FOR UPDATE [NOWAIT]).
struct LockRequest {
  bool for_update = false;  // take the write lock of the tables read
  bool nowait = false;      // fail at once (ORA-00054) when another session holds it
};

struct Translation {
  std::string sqlite_text;                // what SQLite compiles
  std::vector<std::string> placeholders;  // upper-cased names without ':', by occurrence
  StmtClass cls = StmtClass::Unknown;
  ub2 stmt_type = OCI_STMT_UNKNOWN;  // OCI_ATTR_STMT_TYPE
  std::string savepoint;             // savepoint name for Savepoint and Rollback-to
  std::vector<Token> tokens;         // the Oracle text's tokens (library statements read them)
  LockRequest lock;                  // FOR UPDATE of a query
  // What an error of the translation names (the construct of ORA-03001).
  std::string error_arg;
  // ORA-00979 or ORA-00937 for a select list that reads ungrouped columns,
  // raised once SQLite has compiled the text: every name in it is then a
  // column (in PL/SQL it may be a variable, which becomes a bind).
  int compiled_error = 0;
  // The statement with the select-list aliases its WHERE, GROUP BY or
  // HAVING reads renamed (aliases_renamed of rewrite.h), and those
  // aliases; compiled once the statement has compiled, it fails naming an
  // alias that no column answers (ORA-00904).
  std::string alias_probe;
  std::vector<std::string> read_aliases;
  // INSERT, UPDATE or DELETE ... RETURNING exprs INTO :a, :b: the last
  // `into_count` placeholders are the INTO targets, which are not in the
  // SQLite text; it ends "RETURNING exprs, ROWID" instead (the row of each
  // returned value, for LOB locators).
  std::size_t into_count = 0;
};

// Translates Oracle text; returns 0 or an Oracle error number (its
// argument in out->error_arg).
[[nodiscard]] int translate_sql(std::string_view oracle_text, Translation* out);

// One item of a query's select list, in the SQLite text.
struct SelectItem {
  std::string expr;      // the expression, alias removed
  bool aliased = false;  // an alias names the column
  bool star = false;     // "*" or "T.*": columns cannot be matched to items
};

struct SelectList {
  std::vector<SelectItem> items;
  std::string from_clause;  // " FROM ..." up to a set operator or ORDER BY; may be empty
  std::size_t from_offset = std::string::npos;  // byte offset of that FROM in the text
  // Byte offset just past the UNION, INTERSECT, MINUS or EXCEPT that ends this
  // query block (the next block's text starts there), or npos.
  std::size_t next_block = std::string::npos;
};

// The select list of the first query block of `sqlite_text`.
SelectList parse_select_list(std::string_view sqlite_text);

// `name` in double quotes, inner double quotes doubled.
std::string quote_identifier(std::string_view name);

// `s` with ASCII letters upper-cased.
std::string upper(std::string_view s);
// `s` with ASCII letters lower-cased.
std::string lower(std::string_view s);

// Removes white space outside quotes and literals ("A + 1" -> "A+1").
std::string squeeze_expression(std::string_view expr);

}  // namespace vnh::ocisqlite

#endif
