// Stored programs and PL/SQL blocks: the subset of PL/SQL the library runs.
//
// Units (CREATE [OR REPLACE] ... ; DROP PROCEDURE|FUNCTION|PACKAGE [BODY]):
//   PROCEDURE name [(args)] IS|AS block
//   FUNCTION name [(args)] RETURN type IS|AS block
//   PACKAGE name IS|AS {PROCEDURE heading; | FUNCTION heading; | TYPE t IS REF CURSOR;} END [name];
//   PACKAGE BODY name IS|AS {PROCEDURE ... IS block | FUNCTION ... IS block | TYPE ...} END [name];
// An argument is "name [IN | OUT | IN OUT] [NOCOPY] type [:= | DEFAULT expr]"
// with an unconstrained type: VARCHAR2, VARCHAR, NVARCHAR2, CHAR, NCHAR,
// NUMBER, INTEGER, FLOAT, PLS_INTEGER, BINARY_INTEGER, DATE, TIMESTAMP, RAW,
// BOOLEAN, SYS_REFCURSOR or a REF CURSOR type of a package ("T", "PKG.T").
//
// A block is "[declarations] BEGIN statements END [name];" (an anonymous
// block starts with DECLARE when it declares anything; "CALL name(args)
// [INTO :x]" is a block of one call). Declarations: "name [CONSTANT] type
// [NOT NULL] [:= | DEFAULT expr];" (types may be constrained here:
// VARCHAR2(n), NUMBER(p,s), ...) and "TYPE t IS REF CURSOR;". Statements:
//   NULL;
//   target := expr;                         target: a variable, OUT argument or :bind
//   IF cond THEN ... {ELSIF cond THEN ...} [ELSE ...] END IF;
//   RETURN [expr];
//   SELECT ... INTO targets FROM ...;       exactly one row (ORA-01403, ORA-01422)
//   INSERT, UPDATE, DELETE, MERGE, COMMIT, ROLLBACK, SAVEPOINT ...;
//   OPEN cursor FOR select;
//   name[(args)];                          a procedure, positional arguments
//   DBMS_SQL.RETURN_RESULT(cursor);        an implicit result of the top-level call
//   RAISE_APPLICATION_ERROR(-20nnn, text);
// Expressions are Oracle SQL expressions (evaluated by the session's SQL
// engine), or a call of a stored function as a whole. Anything else (loops,
// exception handlers, cursors declared with CURSOR, %TYPE, named notation,
// overloading, package variables, RETURNING ... INTO) is refused when the
// text is compiled: ORA-06550 with "PLS-00999: implementation restriction
// (may be temporary)" and what was met.
#ifndef OCISQLITE_PLSQL_H
#define OCISQLITE_PLSQL_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coltype.h"
#include "convert.h"
#include "error.h"
#include "sqltext.h"

struct sqlite3_stmt;

namespace vnh::ocisqlite {
struct Connection;
}

namespace vnh::ocisqlite {

// ---- Types and values --------------------------------------------------------

enum class PlKind { Text, Char, Number, Integer, Date, Timestamp, Raw, Boolean, Cursor };

struct PlType {
  PlKind kind = PlKind::Text;
  std::string name;          // as the dictionary shows it: "VARCHAR2", "NUMBER", "REF CURSOR", ...
  std::string pls_name;      // as written: "PLS_INTEGER", "SYS_REFCURSOR", ...
  ub2 oci_type = SQLT_CHR;   // OCI_ATTR_DATA_TYPE of an argument of this type
  bool national = false;     // NVARCHAR2, NCHAR
  int length = 0;            // VARCHAR2(n), CHAR(n), RAW(n) of a variable; 0: unconstrained
  bool char_length = false;  // the length counts characters
  int precision = 0;         // NUMBER(p[, s]) of a variable; 0: unconstrained
  int scale = 0;
  bool has_scale = false;
  bool unresolved = false;  // a REF CURSOR type named by `pls_name`, to be looked up
  int line = 0;             // where the type was written
  int column = 0;
};

// A value: text (or decimal text, date text, raw bytes), or a cursor's
// statement handle (looked up in the registry before use).
struct PlValue {
  PlKind kind = PlKind::Text;
  bool is_null = true;
  std::string text;
  Handle* cursor = nullptr;
};

// ---- Values (plsql_value.cpp) ---------------------------------------------------

// `in` converted to a variable or argument of `type` (lengths, precision
// and scale checked); 0 or an Oracle error number with `*detail` the text
// of its message argument (ORA-06502 ": character string buffer too small").
[[nodiscard]] int convert_value(const PlValue& in, const PlType& type, PlValue* out,
                                std::string* detail);

// Binds `v` to parameter `index` of `vm`: numbers as integers or doubles
// when exact, else as decimal text; dates as their text; raw as bytes.
[[nodiscard]] int bind_value(sqlite3_stmt* vm, int index, const PlValue& v);

// Column `i` of the row `vm` is on, a value of `kind` (what the column or
// expression is declared as); integers and reals are numbers whatever the kind.
PlValue column_value(sqlite3_stmt* vm, int i, PlKind kind);

// The kind of values a described column or expression holds.
PlKind kind_of_column(const ColumnInfo& c);

// How write_cell sees `v`: the column type and the cell (borrowing `v`).
ColumnInfo value_column(const PlValue& v);
Cell value_cell(const PlValue& v);

// A value read from SQLite (the conversions of a "SELECT ?1").
PlValue number_value(std::string decimal_text);
PlValue null_value(PlKind kind);

// ---- Programs ------------------------------------------------------------------

enum class PlMode : ub4 { In = 0, Out = 1, InOut = 2 };  // OCI_TYPEPARAM_IN, OUT, INOUT

struct PlArg {
  std::string name;
  PlType type;
  PlMode mode = PlMode::In;
  std::string default_expr;  // empty: no default
};

struct PlStmt;

struct PlBranch {
  std::string condition;  // empty for ELSE
  std::vector<PlStmt> body;
};

struct PlStmt {
  enum class Kind { Null, Assign, Sql, SelectInto, If, Return, Open, Call };
  Kind kind = Kind::Null;
  int line = 0;
  int column = 0;
  std::string target;              // Assign, Open: a name or ":bind"
  std::string text;                // Assign, Return: expression; Sql, SelectInto, Open: SQL
  std::vector<std::string> into;   // SelectInto: targets
  std::vector<std::string> name;   // Call: name parts
  std::vector<std::string> args;   // Call: argument expressions
  std::vector<PlBranch> branches;  // If
};

struct PlDecl {
  std::string name;
  PlType type;
  std::string init;  // empty: NULL
  bool constant = false;
  bool not_null = false;
  int line = 0;
  int column = 0;
};

struct PlBlock {
  std::vector<PlDecl> decls;
  std::vector<PlStmt> body;
};

struct PlSubprogram {
  std::string name;
  bool is_function = false;
  PlType return_type;
  std::vector<PlArg> args;
  bool has_body = false;
  PlBlock body;
};

enum class PlUnitKind { Procedure, Function, Package, PackageBody };

struct PlUnit {
  PlUnitKind kind = PlUnitKind::Procedure;
  std::string owner;  // as written before the name; empty: the session user
  std::string name;
  std::vector<PlSubprogram> subprograms;  // one for a procedure or function
  std::vector<std::string> cursor_types;  // REF CURSOR types the unit declares
  std::string source;                     // from PROCEDURE, FUNCTION or PACKAGE to the end
};

// ---- Parsing (plsql_parse.cpp) ----------------------------------------------------

// CREATE [OR REPLACE] PROCEDURE|FUNCTION|PACKAGE [BODY] ...: reads the
// unit; `*replace` tells whether OR REPLACE was given. False with `err`
// (ORA-06550) when the text is not in the subset.
[[nodiscard]] bool parse_create_unit(std::string_view text, PlUnit* out, bool* replace,
                                     ErrorRecord* err);
// A unit's stored source (PROCEDURE ...), as parse_create_unit keeps it.
[[nodiscard]] bool parse_unit_source(std::string_view source, PlUnit* out, ErrorRecord* err);
// An anonymous block ([DECLARE ...] BEGIN ... END;) or CALL statement.
[[nodiscard]] bool parse_anonymous_block(std::string_view text, PlBlock* out, ErrorRecord* err);

// Whether the tokens are CREATE [OR REPLACE] PROCEDURE|FUNCTION|PACKAGE or
// DROP PROCEDURE|FUNCTION|PACKAGE.
[[nodiscard]] bool is_program_statement(const std::vector<Token>& tokens);

// Splits an expression that is a call as a whole ("A.B(x, y)", "F") into
// the name parts and argument texts; false when it is something else.
[[nodiscard]] bool split_call(std::string_view expr, std::vector<std::string>* parts,
                              std::vector<std::string>* args);

// Refuses bind variables (":x") in a stored unit's source (PLS-00049).
[[nodiscard]] bool check_no_binds(std::string_view source, ErrorRecord* err);

// The placeholders of a PL/SQL text, each name once, in order of first use.
std::vector<std::string> plsql_placeholders(const std::vector<Token>& tokens);

// The type a declaration names ("VARCHAR2", "NUMBER(5,2)", "PKG.T"); false
// for a name the subset does not know. `cursor_types` are the REF CURSOR
// types in scope, upper case ("T" and "PKG.T").
[[nodiscard]] bool type_from_name(const std::vector<std::string>& words,
                                  const std::vector<int>& args, bool char_length, PlType* out);
PlType cursor_type(std::string pls_name);

// ORA-06550 "line L, column C:\nPLS-nnnnn: text".
ErrorRecord pls_error(int line, int column, int pls, std::string_view text);

// ---- Running (plsql_run.cpp) ------------------------------------------------------

struct Statement;

// Runs the anonymous block of `s` (compiled: s->block) for rows `rowoff`
// to `rowoff + iters - 1` of its binds; the caller holds the session's
// call_mutex. Each row is atomic: a failing one leaves no change behind.
// True, or false with `err`.
[[nodiscard]] bool run_plsql_block(Statement* s, const std::shared_ptr<Connection>& conn, ub4 iters,
                                   ub4 rowoff, ErrorRecord* err);

// ---- The catalog (plsql_store.cpp) ------------------------------------------------

// CREATE [OR REPLACE] PROCEDURE|FUNCTION|PACKAGE [BODY] ... or DROP
// PROCEDURE|FUNCTION|PACKAGE [BODY] name, on the session; the caller has
// committed. True, or false with `err`.
[[nodiscard]] bool run_program_statement(Connection* conn, std::string_view text,
                                         const std::vector<Token>& tokens, ErrorRecord* err);

// The unit OWNER.NAME of `kind`; a package body also gets the REF CURSOR
// types of its package declaration. 0, kOraNoSuchObject, or the error of a source
// that no longer reads.
[[nodiscard]] int load_unit(Connection* conn, const std::string& owner, const std::string& name,
                            PlUnitKind kind, std::shared_ptr<const PlUnit>* out);

// What OWNER.NAME is among the programs: its kind, or none.
std::optional<PlUnitKind> program_kind(Connection* conn, const std::string& owner,
                                       const std::string& name);

// A subprogram a call names.
struct PlTarget {
  std::string owner;
  std::shared_ptr<const PlUnit> header;      // the standalone unit or the package declaration
  std::shared_ptr<const PlUnit> body;        // the standalone unit or the package body; may be null
  const PlSubprogram* subprogram = nullptr;  // in `body` when it defines it, else in `header`
};

// Finds what `parts` names ("P", "PKG.P", "S.P", "S.PKG.P"): an unqualified
// name in `package` (a package body) first, then in the schemas `owners`.
// 0, kOraNoSuchObject, or the error of a source that no longer reads.
[[nodiscard]] int find_subprogram(Connection* conn, const std::vector<std::string>& parts,
                                  const std::shared_ptr<const PlUnit>& package,
                                  const std::vector<std::string>& owners, PlTarget* out);

// Whether the REF CURSOR type `name` ("T" or "PKG.T") is declared: "T" in
// `local` (REF CURSOR types in scope), "PKG.T" in a package of `owners`.
[[nodiscard]] bool cursor_type_declared(Connection* conn, const std::string& name,
                                        const std::vector<std::string>& local,
                                        const std::vector<std::string>& owners);

}  // namespace vnh::ocisqlite

#endif
