// The PL/SQL interpreter: what plsql_run.cpp (blocks, statements, calls)
// and plsql_eval.cpp (expressions and SQL on the session) share, and no
// other file. Everything runs on the caller's thread with the session's
// call_mutex held.
//
// One run executes a top-level block for one row of its binds. Variables
// live in frames: the top frame holds the block's declarations and its
// binds (":NAME", read from the caller's buffers when first used and
// written back at the end when assigned); a call makes a frame of the
// callee's arguments and declarations. IN arguments are read-only; OUT and
// IN OUT arguments are copied back to the caller's variables when the
// callee ends normally. A REF CURSOR argument passes the statement handle
// itself, so OPEN in the callee opens the caller's cursor.
#ifndef OCISQLITE_PLSQL_RUN_H
#define OCISQLITE_PLSQL_RUN_H

#include <sqlite3.h>

#include <memory>

#include "plsql.h"
#include "statement.h"

namespace vnh::ocisqlite {

struct PlVariable {
  std::string name;  // upper case; ":NAME" for a bind of the top-level block
  PlType type;
  bool typed = true;       // false for binds: a value keeps its own kind
  bool read_only = false;  // IN arguments and constants
  PlValue value;
  Bind* bind = nullptr;   // a bind: where its value comes from and goes
  bool loaded = false;    // a bind's value has been read
  bool assigned = false;  // written since the run began
};

struct PlFrame {
  std::vector<PlVariable> variables;
  std::vector<std::string> cursor_types;  // REF CURSOR types in scope
  std::shared_ptr<const PlUnit> package;  // the package body the code belongs to, or null
  std::string owner;                      // the schema of the running unit
  bool top = false;                       // the top-level block: binds resolve here
  bool is_function = false;
  PlType return_type;
  bool returned = false;  // RETURN ran
  PlValue result;         // a function's result
};

// A statement compiled on the session with the frame's variables bound.
struct PreparedSql {
  Translation tr;
  std::string oracle_text;  // the text compiled: variables written as ":$NAME"
  sqlite3_stmt* vm = nullptr;
  PreparedSql() = default;
  PreparedSql(const PreparedSql&) = delete;
  PreparedSql& operator=(const PreparedSql&) = delete;
  ~PreparedSql() { sqlite3_finalize(vm); }
};

class PlRunner {
 public:
  PlRunner(Statement* top, std::shared_ptr<Connection> conn, ub4 iteration);
  PlRunner(const PlRunner&) = delete;
  PlRunner& operator=(const PlRunner&) = delete;
  ~PlRunner();

  // Runs the top-level block and writes the assigned binds back.
  [[nodiscard]] bool run_top(const PlBlock& block);

  ErrorRecord error;

  // ---- plsql_run.cpp ----
  [[nodiscard]] bool fail(int code, std::string_view arg = {});
  // ORA-06550 at the statement running.
  [[nodiscard]] bool fail_pls(int pls, std::string_view text);
  // The variable `name` ("X" or ":X") of `f` (binds in the top frame), or null.
  PlVariable* find_variable(PlFrame& f, const std::string& name);
  // Reads a variable's value (loading a bind); false with `error` set.
  [[nodiscard]] bool read_variable(PlFrame& f, const std::string& name, PlValue* out);
  // Calls the stored function `parts` with `args`.
  [[nodiscard]] bool call_function(const std::vector<std::string>& parts,
                                   const std::vector<std::string>& args, PlFrame& caller,
                                   PlValue* out);
  // Whether `parts` names a stored function (not a variable of `f`).
  [[nodiscard]] bool names_function(const std::vector<std::string>& parts, PlFrame& f);

  // ---- plsql_eval.cpp ----
  // Compiles `oracle_sql`; names SQLite reports as unknown columns that are
  // variables of `f` become parameters (a column wins over a variable).
  [[nodiscard]] bool prepare(std::string_view oracle_sql, PlFrame& f, PreparedSql* out);
  // Binds the parameters of `tr` on `vm` from `f`.
  [[nodiscard]] bool bind_parameters(const Translation& tr, sqlite3_stmt* vm, PlFrame& f);
  [[nodiscard]] bool evaluate(const std::string& expr, PlFrame& f, PlValue* out);
  [[nodiscard]] bool condition(const std::string& cond, PlFrame& f, bool* out);
  // A stored function call making up the whole expression: `*handled`
  // tells whether `expr` was one (or a variable or bind read directly).
  [[nodiscard]] bool direct_value(const std::string& expr, PlFrame& f, PlValue* out, bool* handled);
  [[nodiscard]] bool run_sql(const PlStmt& s, PlFrame& f);
  [[nodiscard]] bool select_into(const PlStmt& s, PlFrame& f);
  [[nodiscard]] bool open_cursor(const PlStmt& s, PlFrame& f);
  // A bind's value for this run's row.
  [[nodiscard]] bool load_bind(PlVariable* v);

 private:
  enum class Flow { Next, Return, Fail };

  Flow run_statements(const std::vector<PlStmt>& list, PlFrame& f);
  Flow run_statement(const PlStmt& s, PlFrame& f);
  Flow run_if(const PlStmt& s, PlFrame& f);
  Flow run_return(const PlStmt& s, PlFrame& f);
  [[nodiscard]] bool run_call(const PlStmt& s, PlFrame& f);
  [[nodiscard]] bool run_builtin(const PlStmt& s, PlFrame& f, bool* handled);
  [[nodiscard]] bool declare(const PlBlock& block, PlFrame& f);
  [[nodiscard]] bool declare_variable(const PlDecl& d, PlFrame& f);
  [[nodiscard]] bool assign(PlFrame& f, const std::string& name, const PlValue& value);
  [[nodiscard]] bool bind_frame(PlFrame& f);
  [[nodiscard]] bool write_binds(PlFrame& f);
  [[nodiscard]] bool write_bind(const PlVariable& v);
  [[nodiscard]] bool resolve(const std::vector<std::string>& parts, PlFrame& f, PlTarget* out);
  std::vector<std::string> owners(const PlFrame& f) const;
  Statement* new_owned_cursor();
  [[nodiscard]] bool invoke(const PlTarget& t, const std::vector<std::string>& args,
                            PlFrame& caller, PlValue* result);
  [[nodiscard]] bool pass_arguments(const PlTarget& t, const std::vector<std::string>& args,
                                    PlFrame& caller, PlFrame& callee);
  [[nodiscard]] bool copy_back(const PlTarget& t, const std::vector<std::string>& args,
                               PlFrame& caller, PlFrame& callee);

  Statement* top_;
  std::shared_ptr<Connection> conn_;
  ub4 iteration_;
  int depth_ = 0;
  const PlStmt* current_ = nullptr;    // the statement running, for error positions
  sqlite3_stmt* converter_ = nullptr;  // "SELECT ?1": bind values to SQLite values
};

}  // namespace vnh::ocisqlite

#endif
