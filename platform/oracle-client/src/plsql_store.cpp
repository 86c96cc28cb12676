// Stored programs in the catalog: CREATE and DROP, reading units back, and
// name resolution; see plsql.h.
//
// A unit's source (from PROCEDURE, FUNCTION or PACKAGE to the end) is kept
// in SYS.OCISQLITE_SOURCE and read again for every call that needs it;
// the arguments of procedures, functions and package declarations are
// kept in SYS.OCISQLITE_ARGUMENTS, as ALL_ARGUMENTS shows them (dictionary.h).
//
// Groups, in order: names, validation, argument rows, CREATE, DROP,
// reading units, resolution.
#include <sqlite3.h>

#include "connection.h"
#include "database.h"
#include "dictionary.h"
#include "plsql.h"

namespace vnh::ocisqlite {
namespace {

// PL/SQL error numbers used with pls_error for undeclared identifiers and for package subprograms
// missing from the body.
constexpr int kPlsUndeclared = 201;
constexpr int kPlsNotDefinedInBody = 323;

// ---- Names --------------------------------------------------------------------------

const char* type_text(PlUnitKind kind) {
  // These strings are the TYPE values stored in SYS.OCISQLITE_SOURCE; an unknown kind gives "".
  switch (kind) {
    case PlUnitKind::Procedure:
      return "PROCEDURE";
    case PlUnitKind::Function:
      return "FUNCTION";
    case PlUnitKind::Package:
      return "PACKAGE";
    case PlUnitKind::PackageBody:
      return "PACKAGE BODY";
  }
  return "";
}

ErrorRecord error_of(int code, std::string_view arg = {}) {
  return {code, ora_message(code, arg)};
}

bool fail(ErrorRecord* err, int code, std::string_view arg = {}) {
  *err = error_of(code, arg);
  return false;
}

// The schemas a name in a unit of `owner` is looked up in.
std::vector<std::string> lookup_owners(const Connection* conn, const std::string& owner) {
  // The unit's owner is searched first, then the session user if different, the same order as
  // PlRunner::owners.
  std::vector<std::string> owners = {owner};
  if (conn->user != owner) owners.push_back(conn->user);
  return owners;
}

// ---- Validation -----------------------------------------------------------------------

// Every type the unit writes, with the REF CURSOR types that are left to be
// looked up.
std::vector<const PlType*> unresolved_types(const PlUnit& unit) {
  // The pointers point into `unit` and stay valid only while it lives. Argument types, function
  // results and subprogram declarations are all scanned.
  std::vector<const PlType*> out;
  auto add = [&](const PlType& t) {
    if (t.unresolved) out.push_back(&t);
  };
  for (const PlSubprogram& sp : unit.subprograms) {
    for (const PlArg& a : sp.args) add(a.type);
    if (sp.is_function) add(sp.return_type);
    for (const PlDecl& d : sp.body.decls) add(d.type);
  }
  return out;
}

bool check_cursor_types(Connection* conn, const PlUnit& unit, const std::string& owner,
                        const std::vector<std::string>& header_types, ErrorRecord* err) {
  // For a package body, the declaration's cursor types are added to the unit's own.
  std::vector<std::string> local = unit.cursor_types;
  local.insert(local.end(), header_types.begin(), header_types.end());
  for (const PlType* t : unresolved_types(unit)) {
    if (!cursor_type_declared(conn, t->pls_name, local, lookup_owners(conn, owner))) {
      *err = pls_error(t->line, t->column, kPlsUndeclared,
                       "identifier '" + t->pls_name + "' must be declared");
      return false;
    }
  }
  return true;
}

bool same_type(const PlType& a, const PlType& b) {
  // Only kind and name are compared; precision and scale are not.
  return a.kind == b.kind && a.name == b.name;
}

bool same_heading(const PlSubprogram& a, const PlSubprogram& b) {
  // Arguments are compared pairwise in order by name, mode and type; defaults are not compared.
  if (a.is_function != b.is_function || a.args.size() != b.args.size()) return false;
  if (a.is_function && !same_type(a.return_type, b.return_type)) return false;
  for (std::size_t i = 0; i < a.args.size(); ++i) {
    const PlArg& x = a.args[i];
    const PlArg& y = b.args[i];
    if (x.name != y.name || x.mode != y.mode || !same_type(x.type, y.type)) return false;
  }
  return true;
}

// A package body defines every subprogram of its declaration, alike.
bool check_body_matches(const PlUnit& body, const PlUnit& header, ErrorRecord* err) {
  for (const PlSubprogram& declared : header.subprograms) {
    const PlSubprogram* defined = nullptr;
    for (const PlSubprogram& sp : body.subprograms) {
      if (sp.name == declared.name) defined = &sp;
    }
    if (!defined || !same_heading(*defined, declared)) {
      *err = pls_error(1, 1, kPlsNotDefinedInBody,
                       "subprogram or cursor '" + declared.name +
                           "' is declared in a package declaration and must be defined in "
                           "the package body");
      return false;
    }
  }
  return true;
}

// ---- Argument rows ---------------------------------------------------------------------

struct ArgumentRow {
  SqlParam name;
  // Position 0 is a function's result; arguments count from 1.
  int position = 0;
  int sequence = 0;
  SqlParam data_type;
  const char* in_out = "IN";
  SqlParam data_length, precision, scale, radix, pls_type;
  bool defaulted = false;
};

const char* in_out_text(PlMode mode) {
  // Any mode other than IN or OUT is written as IN/OUT.
  return mode == PlMode::In ? "IN" : mode == PlMode::Out ? "OUT" : "IN/OUT";
}

ArgumentRow row_of(const PlType& t) {
  ArgumentRow r;
  r.data_type = t.name;
  const bool numeric = t.kind == PlKind::Number || t.kind == PlKind::Integer;
  // NUMBER gets length 22, DATE 7 and TIMESTAMP 11. NUMBER and INTEGER get radix 10. Precision and
  // scale are written only for a NUMBER with a positive precision.
  if (t.kind == PlKind::Number) r.data_length = "22";
  if (t.kind == PlKind::Date) r.data_length = "7";
  if (t.kind == PlKind::Timestamp) r.data_length = "11";
  if (numeric) r.radix = "10";
  if (t.kind == PlKind::Number && t.precision > 0) {
    r.precision = std::to_string(t.precision);
    r.scale = std::to_string(t.scale);
  }
  if (t.kind != PlKind::Cursor) r.pls_type = t.pls_name;
  return r;
}

// The rows ALL_ARGUMENTS shows for `sp`: a function's result at position 0,
// the arguments from 1, one row without a name for a procedure without any.
std::vector<ArgumentRow> argument_rows(const PlSubprogram& sp) {
  // Sequence counts rows from 1. FUNCTION F(A IN NUMBER, B OUT DATE) gives: result at position 0,
  // sequence 1, OUT; A at 1, sequence 2, IN; B at 2, sequence 3, OUT. A procedure with no
  // arguments gets one row at position 1 with sequence 0.
  std::vector<ArgumentRow> rows;
  int sequence = 1;
  if (sp.is_function) {
    ArgumentRow r = row_of(sp.return_type);
    r.in_out = "OUT";
    r.sequence = sequence++;
    rows.push_back(r);
  } else if (sp.args.empty()) {
    ArgumentRow r;
    r.position = 1;
    rows.push_back(r);
  }
  for (std::size_t i = 0; i < sp.args.size(); ++i) {
    const PlArg& a = sp.args[i];
    ArgumentRow r = row_of(a.type);
    r.name = a.name;
    r.position = static_cast<int>(i + 1);
    r.sequence = sequence++;
    r.in_out = in_out_text(a.mode);
    r.defaulted = !a.default_expr.empty();
    rows.push_back(r);
  }
  return rows;
}

bool write_arguments(Connection* conn, const PlUnit& unit, const std::string& owner,
                     ErrorRecord* err) {
  // Standalone units store an empty package name, which the standalone delete matches with
  // PACKAGE_NAME = ''.
  const std::string package = unit.kind == PlUnitKind::Package ? unit.name : std::string();
  for (const PlSubprogram& sp : unit.subprograms) {
    for (const ArgumentRow& r : argument_rows(sp)) {
      if (!run_catalog_sql(
              conn,
              "INSERT INTO SYS.OCISQLITE_ARGUMENTS VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7,"
              " ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
              {owner, package, sp.name, r.name, std::to_string(r.position),
               std::to_string(r.sequence), r.data_type, std::string(r.in_out), r.data_length,
               r.precision, r.scale, r.radix, r.pls_type, std::string(r.defaulted ? "Y" : "N")},
              err)) {
        return false;
      }
    }
  }
  return true;
}

bool delete_arguments(Connection* conn, const std::string& owner, const std::string& name,
                      PlUnitKind kind, ErrorRecord* err) {
  // Package bodies have no argument rows, because store writes none for them.
  if (kind == PlUnitKind::PackageBody) return true;
  const char* sql =
      kind == PlUnitKind::Package
          ? "DELETE FROM SYS.OCISQLITE_ARGUMENTS WHERE OWNER = ?1 AND PACKAGE_NAME = ?2"
          : "DELETE FROM SYS.OCISQLITE_ARGUMENTS WHERE OWNER = ?1 AND PACKAGE_NAME = ''"
            " AND OBJECT_NAME = ?2";
  return run_catalog_sql(conn, sql, {owner, name}, err);
}

// ---- CREATE -----------------------------------------------------------------------------

// The name is free for a unit of `kind`: no table or view, no other kind of
// program (a package body goes with its package), and no unit of this kind
// unless it is replaced.
bool check_name(Connection* conn, const std::string& owner, const PlUnit& unit, bool replace,
                ErrorRecord* err) {
  // A table or view of the same name in the schema always blocks the name, even with OR REPLACE.
  if (catalog_exists(conn, "SELECT 1 FROM OCISQLITE_OBJECTS WHERE OWNER = ?1 AND NAME = ?2",
                     {owner, unit.name})) {
    return fail(err, kOraNameInUse);
  }
  std::optional<PlUnitKind> existing = program_kind(conn, owner, unit.name);
  // A body needs its package declaration. An existing body may be replaced only with OR REPLACE.
  if (unit.kind == PlUnitKind::PackageBody) {
    if (existing != PlUnitKind::Package)
      return fail(err, kOraNoSuchObject, owner + "." + unit.name);
    bool has_body = catalog_exists(conn,
                                   "SELECT 1 FROM SYS.OCISQLITE_SOURCE WHERE OWNER = ?1 AND NAME = "
                                   "?2 AND TYPE = 'PACKAGE BODY'",
                                   {owner, unit.name});
    return !has_body || replace || fail(err, kOraNameInUse);
  }
  if (!existing) return true;
  // A unit of another kind always blocks the name; one of the same kind blocks it unless OR
  // REPLACE was given.
  return (*existing == unit.kind && replace) || fail(err, kOraNameInUse);
}

bool validate(Connection* conn, const PlUnit& unit, const std::string& owner, ErrorRecord* err) {
  // Stored source must not contain bind variables.
  if (!check_no_binds(unit.source, err)) return false;
  if (unit.kind != PlUnitKind::PackageBody) return check_cursor_types(conn, unit, owner, {}, err);
  std::shared_ptr<const PlUnit> header;
  // For a body, the package declaration is loaded, and it must still parse, to supply its cursor
  // types and the headings the body must match.
  if (int rc = load_unit(conn, owner, unit.name, PlUnitKind::Package, &header))
    return fail(err, rc);
  return check_cursor_types(conn, unit, owner, header->cursor_types, err) &&
         check_body_matches(unit, *header, err);
}

// Runs `work` in one transaction of the catalog's dictionary tables.
template <class Work>
bool catalog_transaction(Connection* conn, ErrorRecord* err, Work work) {
  // DictionaryWrite is held for the whole transaction. When the work fails, its own error stays in
  // err and the rollback's result is dropped.
  DictionaryWrite write(conn);
  if (!run_catalog_sql(conn, "BEGIN", {}, err)) return false;
  if (work()) return run_catalog_sql(conn, "COMMIT", {}, err);
  ErrorRecord ignored;  // (void) below: the failure reported is the work's
  (void)run_catalog_sql(conn, "ROLLBACK", {}, &ignored);
  return false;
}

bool store(Connection* conn, const PlUnit& unit, const std::string& owner, ErrorRecord* err) {
  const std::string type = type_text(unit.kind);
  return catalog_transaction(conn, err, [&] {
    // The old source of the same type and its argument rows are deleted before the insert, so
    // CREATE OR REPLACE and a first CREATE take the same path. Replacing a package leaves its
    // body's source row in place.
    return run_catalog_sql(
               conn,
               "DELETE FROM SYS.OCISQLITE_SOURCE WHERE OWNER = ?1 AND NAME = ?2 AND TYPE = ?3",
               {owner, unit.name, type}, err) &&
           delete_arguments(conn, owner, unit.name, unit.kind, err) &&
           run_catalog_sql(conn, "INSERT INTO SYS.OCISQLITE_SOURCE VALUES (?1, ?2, ?3, ?4)",
                           {owner, unit.name, type, unit.source}, err) &&
           (unit.kind == PlUnitKind::PackageBody || write_arguments(conn, unit, owner, err));
  });
}

bool create_unit(Connection* conn, std::string_view text, ErrorRecord* err) {
  PlUnit unit;
  bool replace = false;
  if (!parse_create_unit(text, &unit, &replace, err)) return false;
  // Without a schema the unit goes to the session user. Only SYSTEM may create in another schema,
  // and that schema must exist.
  const std::string owner = unit.owner.empty() ? conn->user : unit.owner;
  if (owner != conn->user && conn->user != "SYSTEM") return fail(err, kOraNoPrivilege);
  if (!user_exists(conn, owner)) return fail(err, kOraUserMissing, owner);
  // Checks run in order (name, then validation) before anything is written.
  return check_name(conn, owner, unit, replace, err) && validate(conn, unit, owner, err) &&
         store(conn, unit, owner, err);
}

// ---- DROP -------------------------------------------------------------------------------

// DROP PROCEDURE|FUNCTION|PACKAGE [BODY] [owner.]name
bool drop_unit(Connection* conn, const std::vector<Token>& tokens, ErrorRecord* err) {
  std::vector<std::string> w;
  for (const Token& t : tokens) {
    if (t.kind == Tok::Space || t.kind == Tok::Comment || t.text == ";") continue;
    // Quoted identifiers lose their quotes and keep their case; everything else is upper-cased.
    w.push_back(t.kind == Tok::Quoted ? t.text.substr(1, t.text.size() - 2) : upper(t.text));
  }
  std::size_t k = 2;
  // Any word after DROP other than PROCEDURE or FUNCTION is taken as PACKAGE. For DROP PACKAGE
  // BODY app.pkg; the words are DROP PACKAGE BODY APP . PKG, which gives a package body named PKG
  // owned by APP.
  PlUnitKind kind = w[1] == "PROCEDURE"  ? PlUnitKind::Procedure
                    : w[1] == "FUNCTION" ? PlUnitKind::Function
                                         : PlUnitKind::Package;
  if (kind == PlUnitKind::Package && k < w.size() && w[k] == "BODY") {
    kind = PlUnitKind::PackageBody;
    ++k;
  }
  std::string owner = conn->user, name;
  // An owner is taken only when a name follows the dot.
  if (k + 2 < w.size() && w[k + 1] == ".") {
    owner = w[k];
    k += 2;
  }
  if (k >= w.size()) return fail(err, kOraMissingOption);
  name = w[k];
  // Any word after the name fails as not properly ended.
  if (k + 1 != w.size()) return fail(err, kOraNotProperlyEnded);
  if (owner != conn->user && conn->user != "SYSTEM") return fail(err, kOraNoPrivilege);
  const std::string type = type_text(kind);
  // A unit of exactly this type must exist.
  if (!catalog_exists(
          conn, "SELECT 1 FROM SYS.OCISQLITE_SOURCE WHERE OWNER = ?1 AND NAME = ?2 AND TYPE = ?3",
          {owner, name, type})) {
    return fail(err, kOraNoSuchObject, owner + "." + name);
  }
  return catalog_transaction(conn, err, [&] {
    // Dropping a package deletes every source row of that name, its body included. Dropping a body
    // deletes only the body row.
    bool ok =
        kind == PlUnitKind::Package
            ? run_catalog_sql(conn,
                              "DELETE FROM SYS.OCISQLITE_SOURCE WHERE OWNER = ?1 AND NAME = ?2",
                              {owner, name}, err)
            : run_catalog_sql(conn,
                              "DELETE FROM SYS.OCISQLITE_SOURCE WHERE OWNER = ?1 AND NAME = ?2"
                              " AND TYPE = ?3",
                              {owner, name, type}, err);
    return ok && delete_arguments(conn, owner, name, kind, err);
  });
}

// ---- Resolution -------------------------------------------------------------------------

const PlSubprogram* subprogram_named(const PlUnit& unit, const std::string& name) {
  // The first subprogram with the name is returned.
  for (const PlSubprogram& sp : unit.subprograms) {
    if (sp.name == name) return &sp;
  }
  return nullptr;
}

// A standalone procedure or function OWNER.NAME; 0 or an Oracle error.
int standalone_target(Connection* conn, const std::string& owner, const std::string& name,
                      PlTarget* out) {
  std::optional<PlUnitKind> kind = program_kind(conn, owner, name);
  // Packages are not standalone targets. Header and body are the same unit, and the first
  // subprogram of the unit is called.
  if (!kind || *kind == PlUnitKind::Package) return kOraNoSuchObject;
  if (int rc = load_unit(conn, owner, name, *kind, &out->header)) return rc;
  out->owner = owner;
  out->body = out->header;
  out->subprogram = &out->header->subprograms.front();
  return 0;
}

// Subprogram NAME of the package OWNER.PACKAGE; 0 or an Oracle error.
int packaged_target(Connection* conn, const std::string& owner, const std::string& package,
                    const std::string& name, PlTarget* out) {
  if (program_kind(conn, owner, package) != PlUnitKind::Package) return kOraNoSuchObject;
  if (int rc = load_unit(conn, owner, package, PlUnitKind::Package, &out->header)) return rc;
  const PlSubprogram* declared = subprogram_named(*out->header, name);
  // The name must be declared in the package declaration, so subprograms defined only in the body
  // are not reachable this way.
  if (!declared) return kOraNoSuchObject;
  int rc = load_unit(conn, owner, package, PlUnitKind::PackageBody, &out->body);
  // A missing body is not an error; the target then falls back to the declared heading.
  if (rc && rc != kOraNoSuchObject) return rc;
  const PlSubprogram* defined = out->body ? subprogram_named(*out->body, name) : nullptr;
  out->owner = owner;
  out->subprogram = defined ? defined : declared;
  return 0;
}

}  // namespace

bool run_program_statement(Connection* conn, std::string_view text,
                           const std::vector<Token>& tokens, ErrorRecord* err) {
  for (const Token& t : tokens) {
    if (t.kind == Tok::Space || t.kind == Tok::Comment) continue;
    // The first word that is not a space or comment decides between DROP and CREATE; a statement
    // with no such word is invalid SQL.
    return upper(t.text) == "DROP" ? drop_unit(conn, tokens, err) : create_unit(conn, text, err);
  }
  return fail(err, kOraInvalidSql);
}

std::optional<PlUnitKind> program_kind(Connection* conn, const std::string& owner,
                                       const std::string& name) {
  // Procedure, function and package are tried in that order, and the first kind found is returned.
  // Package bodies are never reported.
  static constexpr PlUnitKind kKinds[] = {PlUnitKind::Procedure, PlUnitKind::Function,
                                          PlUnitKind::Package};
  for (PlUnitKind kind : kKinds) {
    if (catalog_exists(
            conn, "SELECT 1 FROM SYS.OCISQLITE_SOURCE WHERE OWNER = ?1 AND NAME = ?2 AND TYPE = ?3",
            {owner, name, std::string(type_text(kind))})) {
      return kind;
    }
  }
  return std::nullopt;
}

int load_unit(Connection* conn, const std::string& owner, const std::string& name, PlUnitKind kind,
              std::shared_ptr<const PlUnit>* out) {
  // The source is read and parsed again on every call.
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(
      conn->db,
      "SELECT TEXT FROM SYS.OCISQLITE_SOURCE WHERE OWNER = ?1 AND NAME = ?2 AND TYPE = ?3", -1, &st,
      nullptr);
  std::string source;
  bool found = false;
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(st, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, type_text(kind), -1, SQLITE_STATIC);
    found = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0);
    if (found) source = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  // A failed prepare, no row, or NULL text all read as no such object.
  if (!found) return kOraNoSuchObject;
  auto unit = std::make_shared<PlUnit>();
  ErrorRecord ignored;  // a source that no longer reads: the program is missing
  if (!parse_unit_source(source, unit.get(), &ignored)) return kOraProgramMissing;
  unit->owner = owner;
  // A body gets the declaration's cursor types appended when the declaration loads; a declaration
  // that is missing or does not parse is skipped.
  if (kind == PlUnitKind::PackageBody) {
    std::shared_ptr<const PlUnit> header;
    if (load_unit(conn, owner, name, PlUnitKind::Package, &header) == 0) {
      unit->cursor_types.insert(unit->cursor_types.end(), header->cursor_types.begin(),
                                header->cursor_types.end());
    }
  }
  *out = std::move(unit);
  return 0;
}

int find_subprogram(Connection* conn, const std::vector<std::string>& parts,
                    const std::shared_ptr<const PlUnit>& package,
                    const std::vector<std::string>& owners, PlTarget* out) {
  *out = PlTarget{};
  int rc = kOraNoSuchObject;
  // Inside a package, a single-part name first matches the running package's own subprograms, even
  // ones it does not declare.
  if (parts.size() == 1 && package) {
    if (const PlSubprogram* sp = subprogram_named(*package, parts[0])) {
      out->owner = package->owner;
      out->header = package;
      out->body = package;
      out->subprogram = sp;
      return 0;
    }
  }
  // Each owner is tried in order; one part means a standalone unit, two mean PACKAGE.NAME. Any
  // result other than not-found ends the search, errors included.
  for (const std::string& owner : owners) {
    if (parts.size() == 1) rc = standalone_target(conn, owner, parts[0], out);
    if (parts.size() == 2) rc = packaged_target(conn, owner, parts[0], parts[1], out);
    if (rc != kOraNoSuchObject) return rc;
  }
  // After the owners, two parts may be OWNER.NAME and three OWNER.PACKAGE.NAME. For PKG.P with
  // owners {APP, SCOTT}, the tries are APP.PKG.P, SCOTT.PKG.P, then the standalone P of schema
  // PKG. Four or more parts stay not found.
  if (parts.size() == 2) return standalone_target(conn, parts[0], parts[1], out);
  if (parts.size() == 3) return packaged_target(conn, parts[0], parts[1], parts[2], out);
  return rc;
}

bool cursor_type_declared(Connection* conn, const std::string& name,
                          const std::vector<std::string>& local,
                          const std::vector<std::string>& owners) {
  // An unqualified type is looked up only in `local`. PKG.TYPE is looked up in the declaration of
  // package PKG of each owner in turn, and declarations that fail to load are skipped.
  std::size_t dot = name.find('.');
  if (dot == std::string::npos) {
    for (const std::string& t : local) {
      if (t == name) return true;
    }
    return false;
  }
  const std::string package = name.substr(0, dot);
  const std::string type = name.substr(dot + 1);
  for (const std::string& owner : owners) {
    std::shared_ptr<const PlUnit> header;
    if (load_unit(conn, owner, package, PlUnitKind::Package, &header) != 0) continue;
    for (const std::string& t : header->cursor_types) {
      if (t == type) return true;
    }
  }
  return false;
}

}  // namespace vnh::ocisqlite
