// The interpreter: blocks, statements, variables and calls; see plsql_run.h.
//
// Groups, in order: the runner, variables, binds, declarations,
// statements, calls, the top-level entry point.
#include "plsql_run.h"

#include <cstdlib>
#include <new>

#include "connection.h"

namespace vnh::ocisqlite {
namespace {

// Each invoke raises the call depth before checking it against this limit. Fifty nested calls run,
// and the fifty-first fails with the recursion error. The top-level block itself does not count.
constexpr int kMaxCallDepth = 50;
// RAISE_APPLICATION_ERROR cuts its message to this many bytes before it becomes the run's error.
constexpr std::size_t kMaxApplicationMessage = 2048;
// run_plsql_block sets this savepoint before each row's run when a transaction is already open,
// and undo_block rolls back to it.
constexpr const char* kBlockSavepoint = "OCISQLITE_BLOCK";

// Names of variables as the frame keeps them: ":NAME" for binds.
std::string variable_name(std::string_view written) {
  // Blanks around the name are trimmed. A name that is all blanks gives an empty string, which
  // find_variable never matches.
  std::size_t b = written.find_first_not_of(" \t\r\n");
  std::size_t e = written.find_last_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  std::string_view w = written.substr(b, e - b + 1);
  // A double-quoted name with at least one character inside keeps its case and loses its quotes,
  // so "x" in quotes gives x. Any other name is upper-cased, so ":b1" gives ":B1".
  if (w.size() > 2 && w.front() == '"' && w.back() == '"') {
    return std::string(w.substr(1, w.size() - 2));
  }
  return upper(w);
}

// Dots go only between parts: {"PKG", "PROC"} gives "PKG.PROC", and an empty list gives "".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ".") + p;
  return out;
}

// The constructor raises the counter and the destructor lowers it, so every exit from invoke
// restores the depth, including early failure returns. Copying is deleted so that no count is
// lowered twice.
class DepthGuard {
 public:
  explicit DepthGuard(int* depth) : depth_(depth) { ++*depth_; }
  ~DepthGuard() { --*depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int* depth_;
};

}  // namespace

// ---- The runner ----------------------------------------------------------------------

PlRunner::PlRunner(Statement* top, std::shared_ptr<Connection> conn, ub4 iteration)
    : top_(top), conn_(std::move(conn)), iteration_(iteration) {}

// converter_ may still be null here; sqlite3_finalize on a null pointer does nothing.
PlRunner::~PlRunner() {
  sqlite3_finalize(converter_);
}

// Records an ORA error in `error` and returns false, so callers can write `return fail(...)`.
bool PlRunner::fail(int code, std::string_view arg) {
  error = {code, ora_message(code, arg)};
  return false;
}

bool PlRunner::fail_pls(int pls, std::string_view text) {
  error = pls_error(current_ ? current_->line : 1, current_ ? current_->column : 1, pls, text);
  return false;
}

// The frame's owner comes first, then the session user if that is a different schema. For a unit
// of APP run by SCOTT this gives {APP, SCOTT}, the order in which names are looked up.
std::vector<std::string> PlRunner::owners(const PlFrame& f) const {
  std::vector<std::string> out = {f.owner};
  if (conn_->user != f.owner) out.push_back(conn_->user);
  return out;
}

// Binds are added before the declarations, so initial values can read them. A RETURN in the block
// ends it normally. Binds are written back only when the whole body succeeds, so a failed run
// leaves the caller's buffers untouched.
bool PlRunner::run_top(const PlBlock& block) {
  PlFrame f;
  f.top = true;
  f.owner = conn_->user;
  if (!bind_frame(f) || !declare(block, f)) return false;
  if (run_statements(block.body, f) == Flow::Fail) return false;
  return write_binds(f);
}

// ---- Variables ---------------------------------------------------------------------------

PlVariable* PlRunner::find_variable(PlFrame& f, const std::string& name) {
  // A bind name (leading ':') resolves only in the top frame, so called subprograms never see the
  // caller's binds. The search runs from the back, so the variable pushed last under a name wins.
  if (name.empty() || (name[0] == ':' && !f.top)) return nullptr;
  for (auto it = f.variables.rbegin(); it != f.variables.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

bool PlRunner::read_variable(PlFrame& f, const std::string& name, PlValue* out) {
  PlVariable* v = find_variable(f, name);
  if (!v) return fail_pls(201, "identifier '" + name + "' must be declared");
  // A bind is read from the caller's buffer only on its first use in the run.
  if (v->bind && !v->loaded && !load_bind(v)) return false;
  *out = v->value;
  return true;
}

bool PlRunner::assign(PlFrame& f, const std::string& name, const PlValue& value) {
  PlVariable* v = find_variable(f, name);
  if (!v) return fail_pls(201, "identifier '" + name + "' must be declared");
  if (v->read_only)
    return fail_pls(363, "expression '" + name + "' cannot be used as an assignment target");
  PlValue converted = value;
  std::string detail;
  // Binds are untyped: the value keeps its own kind and is not converted.
  if (v->typed) {
    if (int rc = convert_value(value, v->type, &converted, &detail)) return fail(rc, detail);
  }
  // A bind takes a cursor when it is a REF CURSOR bind, and only then.
  const bool cursor_bind = v->bind && v->bind->dty == SQLT_RSET;
  // A REF CURSOR bind accepts only cursor values and any other bind accepts only non-cursor
  // values; a NULL passes either way.
  if (v->bind && cursor_bind != (value.kind == PlKind::Cursor) && !value.is_null) {
    return fail_pls(382, "expression is of wrong type");
  }
  // For a cursor bind the caller's statement is loaded first. Any value that is not that same
  // handle is refused, so the bind always keeps the caller's cursor.
  if (cursor_bind) {
    if (!v->loaded && !load_bind(v)) return false;
    if (converted.cursor != v->value.cursor) {
      return fail_pls(999,
                      "implementation restriction (may be temporary) "
                      "another cursor assigned to a cursor bind");
    }
  }
  v->value = std::move(converted);
  // assigned marks the bind for write_binds. loaded stops a later read from reloading the caller's
  // buffer over the new value.
  v->assigned = true;
  v->loaded = true;
  return true;
}

// ---- Binds --------------------------------------------------------------------------------

bool PlRunner::bind_frame(PlFrame& f) {
  // Placeholder k pairs with top_->binds[k]. A placeholder whose bind entry is missing or null
  // fails with not-all-bound. Values are not read here; read_variable loads them on first use.
  const std::vector<std::string>& names = top_->tr.placeholders;
  for (std::size_t k = 0; k < names.size(); ++k) {
    Bind* b = k < top_->binds.size() ? top_->binds[k] : nullptr;
    if (!b) return fail(kOraNotAllBound);
    PlVariable v;
    v.name = ":" + names[k];
    v.typed = false;
    v.bind = b;
    f.variables.push_back(std::move(v));
  }
  return true;
}

bool PlRunner::write_binds(PlFrame& f) {
  for (const PlVariable& v : f.variables) {
    // Only binds assigned during this run are written. The first failure stops the loop, and binds
    // already written stay written.
    if (v.bind && v.assigned && !write_bind(v)) return false;
  }
  return true;
}

// Writes an assigned bind into the caller's buffer for this run's row (or
// into the buffer its out-callback hands back).
bool PlRunner::write_bind(const PlVariable& v) {
  Bind* b = v.bind;
  if (b->dty == SQLT_RSET) return true;  // OPEN opened the caller's statement itself
  // A cursor value cannot go into a bind that is not a REF CURSOR bind.
  if (v.value.kind == PlKind::Cursor) return fail(kOraInconsistentTypes, "CURSOR");
  OutSlot out;
  out.dty = b->dty;
  out.value_sz = b->value_sz;
  out.utf16 = b->charset_id == OCI_UTF16ID;
  ub2 rlen = 0;
  ub4* callback_len = nullptr;
  // With an out-callback, the callback supplies the buffer, length, indicator and return code for
  // this iteration. Its length replaces the bind's size only when it lies between 1 and SB4MAXVAL.
  // The written length is collected in rlen and then stored through the callback's length pointer.
  if (b->out_cb) {
    ub1 piece = OCI_ONE_PIECE;
    void* ind = nullptr;
    if (b->out_cb(b->out_ctx, reinterpret_cast<OCIBind*>(static_cast<Handle*>(b)), iteration_, 0,
                  &out.value, &callback_len, &piece, &ind, &out.rcode) != OCI_CONTINUE) {
      return fail(kOraCallbackError);
    }
    if (callback_len && *callback_len > 0 && *callback_len <= SB4MAXVAL) {
      out.value_sz = static_cast<sb4>(*callback_len);
    }
    out.ind = static_cast<sb2*>(ind);
    out.rlen = &rlen;
  } else {
    // Without a callback, row iteration_ is addressed inside the caller's arrays. With value_sz 20
    // and row 3, the value starts at byte 60. Indicator, length and return-code arrays are indexed
    // by the same row, and a missing length array falls back to the local rlen.
    const std::size_t row = iteration_;
    out.value = b->value
                    ? static_cast<char*>(b->value) + static_cast<std::size_t>(b->value_sz) * row
                    : nullptr;
    out.ind = b->ind ? b->ind + row : nullptr;
    out.rlen = b->alen ? b->alen + row : &rlen;
    out.rcode = b->rcode ? b->rcode + row : nullptr;
  }
  // A missing buffer is accepted only for a NULL value.
  if (!out.value && !v.value.is_null) return fail(kOraBadVariable);
  int rc = write_cell(value_cell(v.value), value_column(v.value), out);
  if (callback_len) *callback_len = rlen;
  // A value too long for the buffer is reported as a value error with the PL/SQL text.
  if (rc == kOraTruncated) return fail(kOraValueError, ": character string buffer too small");
  return rc == 0 || fail(rc);
}

// ---- Declarations ----------------------------------------------------------------------------

bool PlRunner::declare(const PlBlock& block, PlFrame& f) {
  // Declarations are pushed in order, so an initial value can read any earlier declaration. The
  // first failure stops the block.
  for (const PlDecl& d : block.decls) {
    if (!declare_variable(d, f)) return false;
  }
  return true;
}

bool PlRunner::declare_variable(const PlDecl& d, PlFrame& f) {
  // A temporary statement carries the declaration's position, so errors point at the declaration.
  // current_ is restored after the lambda on every path.
  PlStmt at;
  at.line = d.line;
  at.column = d.column;
  const PlStmt* saved = current_;
  current_ = &at;
  bool ok = [&] {
    // A REF CURSOR type name left unresolved by the parser must be one of the frame's cursor types
    // or a type of a package of one of the frame's owners.
    if (d.type.unresolved &&
        !cursor_type_declared(conn_.get(), d.type.pls_name, f.cursor_types, owners(f))) {
      return fail_pls(201, "identifier '" + d.type.pls_name + "' must be declared");
    }
    PlVariable v;
    v.name = d.name;
    v.type = d.type;
    // The variable starts as NULL of its kind; an initial value is converted to the declared type.
    v.value = null_value(d.type.kind);
    if (!d.init.empty()) {
      PlValue init;
      std::string detail;
      if (!evaluate(d.init, f, &init)) return false;
      if (int rc = convert_value(init, d.type, &v.value, &detail)) return fail(rc, detail);
    }
    // NOT NULL with no initial value, or with one that evaluates to NULL, fails as a value error.
    if (d.not_null && v.value.is_null) return fail(kOraValueError, "");
    v.read_only = d.constant;
    f.variables.push_back(std::move(v));
    return true;
  }();
  current_ = saved;
  return ok;
}

// ---- Statements -------------------------------------------------------------------------------

PlRunner::Flow PlRunner::run_statements(const std::vector<PlStmt>& list, PlFrame& f) {
  // The first Next-breaking flow stops the list, so a RETURN inside nested IF bodies ends the
  // whole unit and a failure is not followed by later statements.
  for (const PlStmt& s : list) {
    Flow flow = run_statement(s, f);
    if (flow != Flow::Next) return flow;
  }
  return Flow::Next;
}

PlRunner::Flow PlRunner::run_statement(const PlStmt& s, PlFrame& f) {
  // current_ is saved and restored, so a nested statement reports its own position and the outer
  // one gets its position back afterwards.
  const PlStmt* saved = current_;
  current_ = &s;
  bool ok = true;
  Flow flow = Flow::Next;
  switch (s.kind) {
    case PlStmt::Kind::Null:
      break;
    case PlStmt::Kind::Assign: {
      PlValue v;
      ok = evaluate(s.text, f, &v) && assign(f, s.target, v);
      break;
    }
    case PlStmt::Kind::Sql:
      ok = run_sql(s, f);
      break;
    case PlStmt::Kind::SelectInto:
      ok = select_into(s, f);
      break;
    case PlStmt::Kind::If:
      flow = run_if(s, f);
      break;
    case PlStmt::Kind::Return:
      flow = run_return(s, f);
      break;
    case PlStmt::Kind::Open:
      ok = open_cursor(s, f);
      break;
    case PlStmt::Kind::Call:
      ok = run_call(s, f);
      break;
  }
  current_ = saved;
  // A handler returning false becomes Flow::Fail; IF and RETURN hand back their own flow.
  return ok ? flow : Flow::Fail;
}

PlRunner::Flow PlRunner::run_if(const PlStmt& s, PlFrame& f) {
  // Branches are tried in order, and a branch with an empty condition (ELSE) is always taken. Only
  // the first taken branch runs. When none is taken, execution continues with the next statement.
  for (const PlBranch& b : s.branches) {
    bool taken = true;
    if (!b.condition.empty() && !condition(b.condition, f, &taken)) return Flow::Fail;
    if (taken) return run_statements(b.body, f);
  }
  return Flow::Next;
}

PlRunner::Flow PlRunner::run_return(const PlStmt& s, PlFrame& f) {
  // Procedures and the top-level block accept only a bare RETURN.
  if (!f.is_function) {
    if (s.text.empty()) return Flow::Return;
    (void)fail_pls(372, "In a procedure, RETURN statement cannot contain an expression");
    return Flow::Fail;  // (void) above: the error is recorded, the flow carries the failure
  }
  if (s.text.empty()) {
    (void)fail_pls(503, "RETURN <expression> statement required for this return from function");
    return Flow::Fail;  // (void) above: the error is recorded, the flow carries the failure
  }
  PlValue v;
  std::string detail;
  if (!evaluate(s.text, f, &v)) return Flow::Fail;
  // The result is converted to the declared return type; invoke checks returned afterwards.
  if (int rc = convert_value(v, f.return_type, &f.result, &detail)) {
    (void)fail(rc, detail);
    return Flow::Fail;  // (void) above: the error is recorded, the flow carries the failure
  }
  f.returned = true;
  return Flow::Return;
}

// ---- Calls
// ----------------------------------------------------------------------------------------

// DBMS_SQL.RETURN_RESULT(cursor [, to_client]) and
// RAISE_APPLICATION_ERROR(number, message [, keep]).
bool PlRunner::run_builtin(const PlStmt& s, PlFrame& f, bool* handled) {
  // A leading SYS. is dropped, so SYS.DBMS_SQL.RETURN_RESULT matches too. Any other name leaves
  // handled false and returns success, so run_call resolves it as a stored program.
  std::string name = joined(s.name);
  if (name.rfind("SYS.", 0) == 0) name.erase(0, 4);
  const bool raise = name == "RAISE_APPLICATION_ERROR";
  *handled = raise || name == "DBMS_SQL.RETURN_RESULT";
  if (!*handled) return true;
  // RAISE_APPLICATION_ERROR takes 2 or 3 arguments and RETURN_RESULT takes 1 or 2. The optional
  // last argument is never evaluated.
  const std::size_t least = raise ? 2 : 1;
  if (s.args.size() < least || s.args.size() > least + 1) {
    return fail_pls(306, "wrong number or types of arguments in call to '" + name + "'");
  }
  if (name == "DBMS_SQL.RETURN_RESULT") {
    PlValue cursor;
    // The cursor argument must be a variable or bind name, not an expression.
    if (!read_variable(f, variable_name(s.args[0]), &cursor)) return false;
    auto* st = static_cast<Statement*>(find_handle(cursor.cursor, {OCI_HTYPE_STMT}));
    // Only an executed statement handle can be handed back as an implicit result.
    if (cursor.kind != PlKind::Cursor || !st || !st->executed) return fail(kOraInvalidCursor);
    top_->implicit_results.push_back(st);
    // The result now belongs to the caller: the variable opens a new cursor next.
    PlVariable* v = find_variable(f, variable_name(s.args[0]));
    // v exists, because read_variable just found the same name. A bind keeps its handle; a local
    // variable is reset to a NULL cursor.
    if (!v->bind) v->value = null_value(PlKind::Cursor);
    return true;
  }
  PlValue number, message;
  if (!evaluate(s.args[0], f, &number) || !evaluate(s.args[1], f, &message)) return false;
  PlType integer;
  integer.kind = PlKind::Integer;
  PlValue code;
  std::string detail;
  // The number goes through INTEGER conversion; a NULL number fails as a value error.
  if (convert_value(number, integer, &code, &detail) || code.is_null)
    return fail(kOraValueError, detail);
  long n = std::strtol(code.text.c_str(), nullptr, 10);
  // Valid codes run from -20999 to -20000. For example, -20001 becomes error 20001 with the
  // message as given, and -19999 fails with the range error.
  if (n > -20000 || n < -20999) return fail(kOraApplicationErrorRange, code.text);
  std::string text = message.is_null ? std::string() : message.text;
  if (text.size() > kMaxApplicationMessage) text.resize(kMaxApplicationMessage);
  error = {static_cast<int>(-n), text};
  // The raise always returns false, so the error travels up like any other failure.
  return false;
}

bool PlRunner::resolve(const std::vector<std::string>& parts, PlFrame& f, PlTarget* out) {
  // Errors other than not-found, such as a source that no longer parses, pass through fail
  // unchanged.
  int rc = find_subprogram(conn_.get(), parts, f.package, owners(f), out);
  // Another user's program runs with EXECUTE on it, unless a program of its
  // own owner calls it; without, it is as unknown as one that does not exist.
  if (rc == 0 && out->owner != f.owner &&
      !has_object_privilege(conn_.get(), out->owner, out->header->name, "EXECUTE")) {
    rc = kOraNoSuchObject;
  }
  if (rc == kOraNoSuchObject)
    return fail_pls(201, "identifier '" + joined(parts) + "' must be declared");
  return rc == 0 || fail(rc);
}

bool PlRunner::run_call(const PlStmt& s, PlFrame& f) {
  bool handled = false;
  const bool ok = run_builtin(s, f, &handled);
  if (handled || !ok) return ok;
  PlTarget t;
  if (!resolve(s.name, f, &t)) return false;
  // A function cannot be called as a statement; it is reported as PLS-00221.
  if (t.subprogram->is_function) {
    return fail_pls(221, "'" + joined(s.name) + "' is not a procedure or is undefined");
  }
  return invoke(t, s.args, f, nullptr);
}

bool PlRunner::names_function(const std::vector<std::string>& parts, PlFrame& f) {
  // A single-part name that is a variable of the frame is never taken as a function. Unlike
  // resolve, this check does not look at EXECUTE privilege.
  if (parts.size() == 1 && find_variable(f, parts[0])) return false;
  PlTarget t;
  return find_subprogram(conn_.get(), parts, f.package, owners(f), &t) == 0 &&
         t.subprogram->is_function;
}

bool PlRunner::call_function(const std::vector<std::string>& parts,
                             const std::vector<std::string>& args, PlFrame& caller, PlValue* out) {
  PlTarget t;
  // resolve applies the privilege check before invoke runs the body and fills `out`.
  return resolve(parts, caller, &t) && invoke(t, args, caller, out);
}

bool PlRunner::invoke(const PlTarget& t, const std::vector<std::string>& args, PlFrame& caller,
                      PlValue* result) {
  DepthGuard guard(&depth_);
  // With the guard counting this call first, 50 nested calls pass and the 51st fails.
  if (depth_ > kMaxCallDepth) return fail(kOraRecursionTooDeep, std::to_string(kMaxCallDepth));
  const PlSubprogram& sp = *t.subprogram;
  // A subprogram that has no body to run fails as a missing program.
  if (!sp.has_body) return fail(kOraProgramMissing);
  PlFrame callee;
  callee.owner = t.owner;
  // Only a package body becomes the callee's package, so unqualified calls inside it find the
  // body's own subprograms first.
  const bool packaged = t.body && t.body->kind == PlUnitKind::PackageBody;
  callee.package = packaged ? t.body : nullptr;
  // For a package body, load_unit has already added the package declaration's cursor types.
  callee.cursor_types = t.body ? t.body->cursor_types : t.header->cursor_types;
  callee.is_function = sp.is_function;
  callee.return_type = sp.return_type;
  // Arguments are pushed before the declarations, so callee.variables[i] is formal i (copy_back
  // relies on this) and initial values can read arguments.
  if (!pass_arguments(t, args, caller, callee) || !declare(sp.body, callee)) return false;
  if (run_statements(sp.body.body, callee) == Flow::Fail) return false;
  // A function that ends without RETURN fails.
  if (sp.is_function && !callee.returned) return fail(kOraFunctionNoValue);
  // Values are copied back only after a normal end, so a failure in the callee leaves the caller's
  // variables as they were.
  if (!copy_back(t, args, caller, callee)) return false;
  if (result) *result = std::move(callee.result);
  return true;
}

bool PlRunner::pass_arguments(const PlTarget& t, const std::vector<std::string>& args,
                              PlFrame& caller, PlFrame& callee) {
  const PlSubprogram& sp = *t.subprogram;
  // Arguments are positional only; more actuals than formals fails with PLS-00306.
  if (args.size() > sp.args.size()) {
    return fail_pls(306, "wrong number or types of arguments in call to '" + sp.name + "'");
  }
  for (std::size_t i = 0; i < sp.args.size(); ++i) {
    const PlArg& formal = sp.args[i];
    PlVariable v;
    v.name = formal.name;
    v.type = formal.type;
    v.read_only = formal.mode == PlMode::In;
    v.value = null_value(formal.type.kind);
    PlValue in;
    std::string detail;
    // A missing trailing argument needs a default. The default is evaluated in the callee frame,
    // so earlier arguments are visible to it.
    if (i >= args.size()) {
      if (formal.default_expr.empty()) {
        return fail_pls(306, "wrong number or types of arguments in call to '" + sp.name + "'");
      }
      if (!evaluate(formal.default_expr, callee, &in)) return false;
    } else if (formal.mode == PlMode::In) {
      // An IN argument may be any expression and is evaluated in the caller's frame.
      if (!evaluate(args[i], caller, &in)) return false;
    } else {
      const std::string actual = variable_name(args[i]);
      PlVariable* target = find_variable(caller, actual);
      // An OUT or IN OUT actual must be a writable variable of the caller; constants and IN
      // arguments are refused.
      if (!target || target->read_only) {
        return fail_pls(363, "expression '" + actual + "' cannot be used as an assignment target");
      }
      if (!read_variable(caller, actual, &in)) return false;
      // An OUT argument starts NULL, but a cursor passes its statement.
      if (formal.mode == PlMode::Out && formal.type.kind != PlKind::Cursor)
        in = null_value(formal.type.kind);
    }
    // Each value is converted to the formal's type; a failed conversion stops the call.
    if (int rc = convert_value(in, formal.type, &v.value, &detail)) return fail(rc, detail);
    callee.variables.push_back(std::move(v));
  }
  return true;
}

bool PlRunner::copy_back(const PlTarget& t, const std::vector<std::string>& args, PlFrame& caller,
                         PlFrame& callee) {
  const PlSubprogram& sp = *t.subprogram;
  // Only positions that have an actual are copied back, so defaulted formals copy nothing. assign
  // applies conversion and the read-only and cursor-bind checks. The first failure stops the loop,
  // and earlier copies remain.
  for (std::size_t i = 0; i < args.size() && i < sp.args.size(); ++i) {
    if (sp.args[i].mode == PlMode::In) continue;
    if (!assign(caller, variable_name(args[i]), callee.variables[i].value)) return false;
  }
  return true;
}

Statement* PlRunner::new_owned_cursor() {
  // Allocation failure is reported as an internal error and gives a null result. Type and
  // environment are set before the handle is adopted by the top statement and listed in its owned
  // cursors.
  auto* st = new (std::nothrow) Statement();
  if (!st) {
    (void)fail(kOraInternal, "out of memory");
    return nullptr;  // (void) above: the error is recorded, the null result carries the failure
  }
  st->type = OCI_HTYPE_STMT;
  st->env = top_->env;
  adopt_handle(top_, st);
  top_->owned_cursors.push_back(st);
  return st;
}

// ---- The top-level entry point ------------------------------------------------------------------

namespace {

// Undoes what a failed run of a block changed: back to the savepoint taken
// before it, or the whole transaction it began.
void undo_block(Connection* conn, bool had_savepoint) {
  // (void) below: the error reported is the block's own.
  ErrorRecord ignored;
  // When rollback to the savepoint succeeds, the savepoint is released as well. When there is no
  // savepoint or the rollback fails, any open transaction is rolled back entirely.
  if (had_savepoint && exec_sql(conn, std::string("ROLLBACK TO ") + kBlockSavepoint, &ignored)) {
    (void)exec_sql(conn, std::string("RELEASE ") + kBlockSavepoint, &ignored);
    return;
  }
  if (in_transaction(conn)) (void)rollback_transaction(conn, &ignored);
}

}  // namespace

bool run_plsql_block(Statement* s, const std::shared_ptr<Connection>& conn, ub4 iters, ub4 rowoff,
                     ErrorRecord* err) {
  // The block is parsed at prepare time; a statement without one fails as not prepared.
  const std::shared_ptr<const PlBlock> block = s->block;
  if (!block) {
    *err = {kOraNotPrepared, ora_message(kOraNotPrepared, {})};
    return false;
  }
  // Each of the iters rows gets a fresh runner, so frames and call depth start anew. Row i reads
  // and writes bind row rowoff + i. A failure stops the remaining rows, and rows already run keep
  // their effects.
  for (ub4 i = 0; i < iters; ++i) {
    // A savepoint is taken only inside a running transaction. Otherwise undo_block rolls back any
    // transaction the failed block began.
    const bool savepoint = in_transaction(conn.get());
    if (savepoint && !exec_sql(conn.get(), std::string("SAVEPOINT ") + kBlockSavepoint, err)) {
      return false;
    }
    PlRunner runner(s, conn, rowoff + i);
    if (!runner.run_top(*block)) {
      undo_block(conn.get(), savepoint);
      *err = runner.error;
      return false;
    }
    // (void): a COMMIT in the block has already released it.
    ErrorRecord ignored;
    if (savepoint) (void)exec_sql(conn.get(), std::string("RELEASE ") + kBlockSavepoint, &ignored);
  }
  return true;
}

}  // namespace vnh::ocisqlite
