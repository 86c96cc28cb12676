// Oracle's data dictionary on SQLite.
//
// Every session connection gets, as temporary views, DUAL and the ALL_*
// views below, computed on each use from SQLite's schema of every attached
// user schema (pragma table functions) and from four tables the catalog
// (schema SYS) keeps for what SQLite has no place for:
//
//   OCISQLITE_COMMENTS  OWNER, TABLE_NAME, COLUMN_NAME ('' for the table), COMMENTS
//   OCISQLITE_SYNONYMS  OWNER ('PUBLIC' for public), SYNONYM_NAME, TABLE_OWNER,
//                       TABLE_NAME, DB_LINK
//   OCISQLITE_GRANTS    GRANTOR, GRANTEE, TABLE_SCHEMA, TABLE_NAME,
//                       COLUMN_NAME ('' for the table), PRIVILEGE, GRANTABLE
//   OCISQLITE_VIEWS     OWNER, VIEW_NAME, COLUMN_LIST, TEXT: views over the
//                       dictionary (below)
//   OCISQLITE_SOURCE    OWNER, NAME, TYPE, TEXT: stored programs (plsql.h)
//   OCISQLITE_ARGUMENTS the arguments of stored procedures, functions and
//                       package subprograms, as ALL_ARGUMENTS shows them
//
// Views: DUAL, ALL_OBJECTS, ALL_TABLES, ALL_TAB_COLUMNS, ALL_TAB_COMMENTS,
// ALL_COL_COMMENTS, ALL_CONSTRAINTS (P, U, R), ALL_CONS_COLUMNS,
// ALL_INDEXES, ALL_IND_COLUMNS, ALL_SYNONYMS, ALL_ARGUMENTS (the package
// VNHORA7, owned by SYS, and the stored programs), ALL_TAB_PRIVS,
// ALL_COL_PRIVS_RECD. ALL_OBJECTS lists the stored programs too (types
// PROCEDURE, FUNCTION, PACKAGE, PACKAGE BODY). Owners are the
// schema names (user names, upper case); constraint names are the declared
// ones, else "SYS_C" and seven digits derived from the owner, table, kind
// and columns, so they are the same in every view and every session. A
// primary key's index has the constraint's name.
//
// A view over the dictionary (one that reads a dictionary view or another
// such view) cannot live in a user schema: CREATE VIEW keeps it in
// OCISQLITE_VIEWS instead, and sessions make it a temporary view by the rules
// of stored_views.h.
//
// The ALL_* views show the objects the session's user owns or holds a grant
// on (directly or through PUBLIC), public synonyms and VNHORA7; SYSTEM sees
// every object. The library's own look-ups read OCISQLITE_OBJECTS (tables
// and views) and OCISQLITE_ALL_OBJECTS (every object), which show them all.
//
// The library runs these statements itself (dictionary_ddl.cpp):
//   COMMENT ON TABLE|COLUMN name IS 'text'
//   GRANT privileges ON object TO users [WITH GRANT OPTION]: by the owner,
//     SYSTEM or a holder WITH GRANT OPTION; SELECT, INSERT, UPDATE [(columns)],
//     DELETE, ALTER, INDEX, REFERENCES [(columns)] or ALL on a table or view,
//     EXECUTE or ALL on a program (privilege.h says what each opens)
//   GRANT roles or system privileges TO users: by SYSTEM, and only those
//     every user holds (CONNECT, RESOURCE, CREATE SESSION, CREATE TABLE,
//     CREATE VIEW, CREATE SYNONYM, CREATE PROCEDURE, UNLIMITED TABLESPACE),
//     which changes nothing
//   Any other GRANT fails with ORA-03001.
//   CREATE [OR REPLACE] [PUBLIC] SYNONYM name FOR object[@link]
//   DROP [PUBLIC] SYNONYM name
//   CREATE [OR REPLACE] [[NO]FORCE] VIEW name [(columns)] AS query
//     [WITH READ ONLY | WITH CHECK OPTION]
//   DROP VIEW name
// Comments, private synonyms and views go only into the session user's
// schema, or any as SYSTEM (ORA-01031 otherwise); public synonyms are anyone's.
#ifndef OCISQLITE_DICTIONARY_H
#define OCISQLITE_DICTIONARY_H

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "sqlfunc.h"
#include "sqltext.h"

struct sqlite3;

namespace vnh::ocisqlite {

struct Connection;

// The catalog's dictionary tables, "CREATE TABLE IF NOT EXISTS ..." for
// each; run on the catalog file.
const char* dictionary_tables_sql();

// Creates the dictionary views' helper functions on a new session
// connection; 0 or a SQLite result code.
[[nodiscard]] int install_dictionary(sqlite3* db);
// Those functions (OCISQLITE_DECL, ...).
std::span<const FunctionDef> dictionary_functions();

// Creates the dictionary views on a session connection outside a
// transaction; 0 or a SQLite result code (then none is left). Parsed views
// take about 200 KB a session, so a session makes them when it first
// compiles a statement or describes an object (ensure_dictionary_views,
// connection.h), and its own stored views with them.
[[nodiscard]] int install_dictionary_views(sqlite3* db);

// Whether `name` (any case) is one of the dictionary views above.
[[nodiscard]] bool is_dictionary_view(std::string_view name);
// Whether `name` (any case) is one of the views the library makes in every
// session: the dictionary views and the helper views they read.
[[nodiscard]] bool is_library_view(std::string_view name);

// True for the statements the library runs itself (list above).
[[nodiscard]] bool is_dictionary_statement(const std::vector<Token>& tokens);

// Runs one; the caller has committed. True, or false with `err` filled.
[[nodiscard]] bool run_dictionary_statement(Connection* conn, const std::vector<Token>& tokens,
                                            ErrorRecord* err);

// ---- Reading and writing the catalog from the library's own statements ----

using SqlParam = std::optional<std::string>;

// Runs `sql` on the session with text parameters (nullopt binds NULL);
// true, or false with `err` filled. `out_row` (when given) tells whether a
// row came back, `out_changes` how many rows changed.
[[nodiscard]] bool run_catalog_sql(Connection* conn, const std::string& sql,
                                   std::initializer_list<SqlParam> params, ErrorRecord* err,
                                   bool* out_row = nullptr, int* out_changes = nullptr);

// Whether `sql` returns a row; a failing lookup finds nothing.
[[nodiscard]] bool catalog_exists(Connection* conn, const std::string& sql,
                                  std::initializer_list<SqlParam> params);

// Lets the library make or drop the session's temporary views for its
// lifetime; the authorizer's copy of the session's temporary views is
// forgotten then (privilege.h).
class TempViewsWrite {
 public:
  explicit TempViewsWrite(Connection* conn);
  ~TempViewsWrite();
  TempViewsWrite(const TempViewsWrite&) = delete;
  TempViewsWrite& operator=(const TempViewsWrite&) = delete;

 private:
  Connection* conn_;
  bool was_writing_;  // one inside another leaves the outer one's right
};

// Lets the session write the catalog's dictionary tables for its lifetime.
class DictionaryWrite {
 public:
  explicit DictionaryWrite(Connection* conn);
  ~DictionaryWrite();
  DictionaryWrite(const DictionaryWrite&) = delete;
  DictionaryWrite& operator=(const DictionaryWrite&) = delete;

 private:
  Connection* conn_;
};

}  // namespace vnh::ocisqlite

#endif
