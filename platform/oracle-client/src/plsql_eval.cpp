// The interpreter's SQL: expressions, conditions and the SQL statements of
// a block, run on the session with the block's variables as parameters;
// see plsql_run.h.
//
// Names in SQL resolve as Oracle resolves them: a column of the tables
// the statement reads first, then a variable. The statement is compiled
// as written; each name SQLite reports as an unknown column that is a
// variable in scope is then written as the parameter ":$NAME" and the
// statement compiled again.
#include <cstring>

#include "connection.h"
#include "decimal.h"
#include "plsql_run.h"

namespace vnh::ocisqlite {
namespace {

// The name of "no such column: NAME"; empty for other messages and
// qualified names.
std::string missing_column(std::string_view message) {
  // Only this exact SQLite message yields a name. For a qualified name such as "T.X" it returns
  // empty, so prepare reports the SQLite error instead.
  constexpr std::string_view kPrefix = "no such column: ";
  if (message.substr(0, kPrefix.size()) != kPrefix) return {};
  std::string_view name = message.substr(kPrefix.size());
  if (name.find('.') != std::string_view::npos) return {};
  return std::string(name);
}

bool is_sig(const Token& t) {
  return t.kind != Tok::Space && t.kind != Tok::Comment;
}

// The text of `tokens` with the words in `names` written as parameters,
// except where they are qualified ("X.NAME"), qualify ("NAME.X") or call.
std::string with_variables(const std::vector<Token>& tokens,
                           const std::vector<std::string>& names) {
  // previous tracks the last significant token, so a word after "." with spaces between still
  // counts as qualified. With names {"N"}, "SELECT n, t.n, n.x, n(1)" becomes "SELECT :$N, t.n,
  // n.x, n(1)".
  std::string out;
  const Token* previous = nullptr;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    bool replace = false;
    if (t.kind == Tok::Word && !(previous && previous->text == ".")) {
      const std::string name = upper(t.text);
      for (const std::string& n : names) replace |= n == name;
      // Looks past spaces and comments to the next significant token, to see whether the word
      // calls or qualifies.
      std::size_t k = i + 1;
      while (k < tokens.size() && !is_sig(tokens[k])) ++k;
      if (k < tokens.size() && (tokens[k].text == "(" || tokens[k].text == ".")) replace = false;
    }
    out += replace ? ":$" + upper(t.text) : t.text;
    if (is_sig(t)) previous = &t;
  }
  return out;
}

// The query that gives the value of a PL/SQL expression: its boolean
// literals as the numbers the interpreter's truth reads (SQL has no TRUE or
// FALSE: there they are names), selected from DUAL.
std::string expression_query(const std::string& expr) {
  // "flag = TRUE" becomes "SELECT flag = 1 FROM DUAL". A qualified "pkg.TRUE" stays as written.
  std::string out = "SELECT ";
  const Token* previous = nullptr;
  for (const Token& t : tokenize(expr)) {
    const bool qualified = previous && previous->text == ".";
    const bool literal =
        t.kind == Tok::Word && !qualified && (upper(t.text) == "TRUE" || upper(t.text) == "FALSE");
    out += literal ? (upper(t.text) == "TRUE" ? "1" : "0") : t.text;
    if (is_sig(t)) previous = &t;
  }
  return out + " FROM DUAL";
}

// The kind of value a bind's external type holds.
PlKind kind_of_external(ub2 dty) {
  // Character types and any type not listed fall to Text.
  switch (dty) {
    case SQLT_INT:
    case SQLT_UIN:
    case SQLT_FLT:
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE:
    case SQLT_IBFLOAT:
    case SQLT_IBDOUBLE:
    case SQLT_NUM:
    case SQLT_VNU:
      return PlKind::Number;
    case SQLT_DAT:
    case SQLT_ODT:
    case SQLT_DATE:
      return PlKind::Date;
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ:
      return PlKind::Timestamp;
    case SQLT_BIN:
    case SQLT_VBI:
    case SQLT_LBI:
    case SQLT_LVB:
      return PlKind::Raw;
    default:
      return PlKind::Text;
  }
}

// A declared type standing for a variable's kind, for the typing rule.
const char* declared_type(PlKind kind) {
  // Boolean maps to NUMBER because booleans are carried as the numbers 1 and 0.
  switch (kind) {
    case PlKind::Number:
    case PlKind::Integer:
    case PlKind::Boolean:
      return "NUMBER";
    case PlKind::Date:
      return "DATE";
    case PlKind::Timestamp:
      return "TIMESTAMP";
    case PlKind::Raw:
      return "RAW";
    case PlKind::Char:
      return "CHAR";
    default:
      return "VARCHAR2";
  }
}

// NULL is false. A decimal is true when parse_decimal leaves it any digits. Other text is true
// unless it is exactly "0".
bool truth(const PlValue& v) {
  if (v.is_null) return false;
  Decimal d;
  if (parse_decimal(v.text, &d)) return !d.digits.empty();
  return v.text != "0";
}

}  // namespace

// ---- Compiling with variables ----------------------------------------------------------

bool PlRunner::prepare(std::string_view oracle_sql, PlFrame& f, PreparedSql* out) {
  // Each retry adds one new variable name, and a name already substituted stops the loop. So it
  // compiles at most one more time than the frame has variables, and going past that gives
  // kOraInvalidSql.
  const std::vector<Token> tokens = tokenize(oracle_sql);
  std::vector<std::string> names;
  for (std::size_t attempt = 0; attempt <= f.variables.size(); ++attempt) {
    out->oracle_text = with_variables(tokens, names);
    if (int rc = translate_sql(out->oracle_text, &out->tr)) return fail(rc, out->tr.error_arg);
    // Drops the statement of the previous attempt, or whatever out held on entry; finalizing a
    // null handle is a no-op in SQLite.
    sqlite3_finalize(out->vm);
    out->vm = nullptr;
    int rc = compile_sql(conn_.get(), out->tr.sqlite_text, &out->vm);
    if (rc == SQLITE_OK) {
      // SQLite returns OK with no statement for text holding no SQL, such as only a comment.
      if (!out->vm) return fail(kOraInvalidSql);
      if (out->tr.compiled_error) return fail(out->tr.compiled_error);
      return bind_parameters(out->tr, out->vm, f);
    }
    // Retrying is only worth it for an unqualified missing column that names a variable not yet
    // substituted; anything else is the statement's own error.
    std::string name = missing_column(sqlite3_errmsg(conn_->db));
    bool known = false;
    for (const std::string& n : names) known |= n == name;
    if (name.empty() || known || !find_variable(f, name)) {
      error = sqlite_error(conn_.get(), rc);
      return false;
    }
    names.push_back(name);
  }
  return fail(kOraInvalidSql);
}

// Placeholders come in parameter order, so k+1 is SQLite's 1-based index. "$NAME" came from
// with_variables and names a variable. Any other placeholder is the caller's bind, looked up as
// ":NAME".
bool PlRunner::bind_parameters(const Translation& tr, sqlite3_stmt* vm, PlFrame& f) {
  for (std::size_t k = 0; k < tr.placeholders.size(); ++k) {
    const std::string& p = tr.placeholders[k];
    const std::string name = p[0] == '$' ? p.substr(1) : ":" + p;
    if (!find_variable(f, name)) return fail(kOraNotAllBound);
    PlValue v;
    if (!read_variable(f, name, &v)) return false;
    if (int rc = bind_value(vm, static_cast<int>(k + 1), v)) return fail(rc);
  }
  return true;
}

// A REF CURSOR bind holds an array of statement handles, one per row. The element is at stride *
// iteration_, so with value_sz 0 and iteration 2 on a 64-bit build it is read at offset 16. A
// pointer find_handle does not know becomes a null cursor.
bool PlRunner::load_bind(PlVariable* v) {
  Bind* b = v->bind;
  v->loaded = true;
  if (b->dty == SQLT_RSET) {
    const std::size_t stride =
        b->value_sz > 0 ? static_cast<std::size_t>(b->value_sz) : sizeof(void*);
    void* handle = nullptr;
    if (b->value)
      std::memcpy(&handle, static_cast<char*>(b->value) + stride * iteration_, sizeof handle);
    v->value = null_value(PlKind::Cursor);
    v->value.cursor = find_handle(handle, {OCI_HTYPE_STMT});
    v->value.is_null = v->value.cursor == nullptr;
    return true;
  }
  InSlot in;
  bool is_null = false;
  std::string scratch;
  const PlKind kind = kind_of_external(b->dty);
  if (!read_bind_input(b, iteration_, &scratch, &in, &is_null, &error)) return false;
  if (is_null || !in.value) {
    v->value = null_value(kind);
    return true;
  }
  // SQLite converts the caller's value as it converts any bind.
  if (!converter_ &&
      sqlite3_prepare_v2(conn_->db, "SELECT ?1", -1, &converter_, nullptr) != SQLITE_OK) {
    return fail(kOraInternal, "bind conversion");
  }
  sqlite3_reset(converter_);
  if (int rc = bind_cell(converter_, 1, in)) return fail(rc);
  if (sqlite3_step(converter_) != SQLITE_ROW) return fail(kOraInternal, "bind conversion");
  v->value = column_value(converter_, 0, kind);
  sqlite3_reset(converter_);
  sqlite3_clear_bindings(converter_);
  return true;
}

// ---- Expressions ---------------------------------------------------------------------------

bool PlRunner::direct_value(const std::string& expr, PlFrame& f, PlValue* out, bool* handled) {
  *handled = false;
  std::vector<Token> sig;
  for (Token& t : tokenize(expr)) {
    if (is_sig(t)) sig.push_back(std::move(t));
  }
  if (sig.size() == 1 && sig[0].kind == Tok::Placeholder) {
    *handled = true;
    return read_variable(f, ":" + upper(sig[0].text.substr(1)), out);
  }
  if (sig.size() == 1 && sig[0].kind == Tok::Word && find_variable(f, upper(sig[0].text))) {
    *handled = true;
    return read_variable(f, upper(sig[0].text), out);
  }
  std::vector<std::string> parts, args;
  if (!split_call(expr, &parts, &args) || !names_function(parts, f)) return true;
  *handled = true;
  return call_function(parts, args, f, out);
}

// The result's kind comes from type_of_expression. The probe answers variable names with a
// declared type; a bind variable reports the kind of the value it holds, a declared variable its
// declared kind.
bool PlRunner::evaluate(const std::string& expr, PlFrame& f, PlValue* out) {
  bool handled = false;
  if (!direct_value(expr, f, out, &handled)) return false;
  if (handled) return true;
  PreparedSql p;
  if (!prepare(expression_query(expr), f, &p)) return false;
  int rc = sqlite3_step(p.vm);
  if (rc != SQLITE_ROW) {
    error = sqlite_error(conn_.get(), rc);
    return false;
  }
  DeclProbe probe = [&](std::string_view name, std::string_view /*from_clause*/) -> std::string {
    PlVariable* v = find_variable(f, upper(name));
    return v ? declared_type(v->bind ? v->value.kind : v->type.kind) : std::string();
  };
  *out = column_value(p.vm, 0, kind_of_column(type_of_expression(expr, probe)));
  return true;
}

// The CASE gives 1, 0, or NULL when the condition is unknown, and truth reads NULL as false. The
// condition text is evaluated twice within that one query.
bool PlRunner::condition(const std::string& cond, PlFrame& f, bool* out) {
  PlValue v;
  bool handled = false;
  if (!direct_value(cond, f, &v, &handled)) return false;
  if (!handled &&
      !evaluate("CASE WHEN (" + cond + ") THEN 1 WHEN NOT (" + cond + ") THEN 0 END", f, &v)) {
    return false;
  }
  *out = truth(v);
  return true;
}

// ---- SQL statements -------------------------------------------------------------------------

bool PlRunner::run_sql(const PlStmt& s, PlFrame& f) {
  // Open cursors are drained before anything runs. COMMIT, ROLLBACK and SAVEPOINT go to the
  // transaction code without variables, and any other class but DML is refused.
  Translation tr;
  if (int rc = translate_sql(s.text, &tr)) return fail(rc, tr.error_arg);
  drain_cursors(conn_.get(), nullptr);
  if (tr.cls == StmtClass::Commit || tr.cls == StmtClass::Rollback ||
      tr.cls == StmtClass::Savepoint) {
    return run_transaction_statement(conn_.get(), tr, &error);
  }
  if (tr.cls != StmtClass::Dml) return fail(kOraInvalidSql);
  if (!begin_transaction(conn_.get(), &error)) return false;
  PreparedSql p;
  if (!prepare(s.text, f, &p)) return false;
  int rc;
  // Rows a DML statement might return are stepped through and discarded until SQLITE_DONE.
  while ((rc = sqlite3_step(p.vm)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    error = sqlite_error(conn_.get(), rc);
    return false;
  }
  return true;
}

// Targets are checked before the query runs, so an undeclared or constant target fails with
// nothing executed.
bool PlRunner::select_into(const PlStmt& s, PlFrame& f) {
  for (const std::string& target : s.into) {
    PlVariable* v = find_variable(f, target);
    if (!v) return fail_pls(201, "identifier '" + target + "' must be declared");
    if (v->read_only) {
      return fail_pls(363, "expression '" + target + "' cannot be used as an assignment target");
    }
  }
  drain_cursors(conn_.get(), nullptr);
  PreparedSql p;
  if (!prepare(s.text, f, &p)) return false;
  const auto columns = static_cast<std::size_t>(sqlite3_column_count(p.vm));
  if (columns != s.into.size()) {
    return fail(columns < s.into.size() ? kOraNotEnoughValues : kOraTooManyValues);
  }
  int rc = sqlite3_step(p.vm);
  if (rc == SQLITE_DONE) return fail(kOraNoDataFound);
  if (rc != SQLITE_ROW) {
    error = sqlite_error(conn_.get(), rc);
    return false;
  }
  // Values are collected and assigned only after a second step proves there is one row. ORA-01422
  // therefore leaves every target as it was.
  std::vector<PlValue> values;
  for (std::size_t i = 0; i < columns; ++i) {
    // An expression column has no declared type and is read as Text.
    const char* decl = sqlite3_column_decltype(p.vm, static_cast<int>(i));
    PlKind kind = decl ? kind_of_column(type_from_decl(decl)) : PlKind::Text;
    values.push_back(column_value(p.vm, static_cast<int>(i), kind));
  }
  rc = sqlite3_step(p.vm);
  if (rc == SQLITE_ROW) return fail(kOraExactFetch);
  if (rc != SQLITE_DONE) {
    error = sqlite_error(conn_.get(), rc);
    return false;
  }
  for (std::size_t i = 0; i < columns; ++i) {
    if (!assign(f, s.into[i], values[i])) return false;
  }
  return true;
}

// A bound variable must be a REF CURSOR bind (SQLT_RSET) and a declared one must be of cursor
// kind. An already open statement is reused. A bind without a known statement, or the statement
// running this block, is an invalid cursor.
bool PlRunner::open_cursor(const PlStmt& s, PlFrame& f) {
  PlVariable* v = find_variable(f, s.target);
  if (!v) return fail_pls(201, "identifier '" + s.target + "' must be declared");
  const bool cursor = v->bind ? v->bind->dty == SQLT_RSET : v->type.kind == PlKind::Cursor;
  if (!cursor) return fail_pls(382, "expression is of wrong type");
  if (v->read_only) {
    return fail_pls(363, "expression '" + s.target + "' cannot be used as an assignment target");
  }
  PlValue current;
  if (!read_variable(f, s.target, &current)) return false;
  auto* st = static_cast<Statement*>(find_handle(current.cursor, {OCI_HTYPE_STMT}));
  if (!st && v->bind) return fail(kOraInvalidCursor);
  if (st == top_) return fail(kOraInvalidCursor);
  drain_cursors(conn_.get(), nullptr);
  PreparedSql p;  // finds the variables the query uses
  // Compiling here learns which names are variables. The rewritten text, with its ":$NAME"
  // parameters, is then what the cursor statement prepares and binds.
  if (!prepare(s.text, f, &p)) return false;
  // A declared variable that holds no statement gets a new one owned by the runner.
  if (!st && !(st = new_owned_cursor())) return false;
  if (!prepare_cursor(st, conn_, p.oracle_text, &error) || !bind_parameters(st->tr, st->vm, f) ||
      !open_bound_cursor(st, conn_.get(), &error)) {
    return false;
  }
  PlValue opened = null_value(PlKind::Cursor);
  opened.cursor = st;
  opened.is_null = false;
  v = find_variable(f, s.target);
  v->value = opened;
  v->assigned = true;
  v->loaded = true;
  return true;
}

}  // namespace vnh::ocisqlite
