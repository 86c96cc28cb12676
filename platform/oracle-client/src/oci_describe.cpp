// OCIDescribeAny for tables and views: a root descriptor (OCI_PTYPE_TABLE or
// OCI_PTYPE_VIEW) with the column count and a column list whose entries are
// read with OCIParamGet. For procedures and functions (OCI_PTYPE_PROC,
// OCI_PTYPE_FUNC) a root with an argument list: a function's from position
// 0 (its result), a procedure's from 1. For a package (OCI_PTYPE_PKG) a root
// with a subprogram list from position 0, each entry a procedure or
// function as above. OCI_PTYPE_UNK describes whatever the name is.
#include <sqlite3.h>

#include <new>

#include "database.h"
#include "failover.h"
#include "plsql.h"
#include "records.h"
#include "statement.h"

using namespace vnh::ocisqlite;

namespace {

// Names longer than this many bytes are rejected by OCIDescribeAny as no such object.
constexpr ub4 kMaxObjectName = 4096;

// Splits "[SCHEMA.]NAME" (unquoted parts upper-cased); false when malformed.
bool split_name(std::string_view text, std::string* schema, std::string* name) {
  // Parts and dots must alternate, with spaces skipped anywhere. For example, `scott . "Emp"`
  // gives SCOTT and Emp, while `a.b.c`, `a.` and the empty string fail.
  std::vector<std::string> parts;
  bool want_part = true;
  for (const Token& t : tokenize(text)) {
    if (t.kind == Tok::Space) continue;
    if (want_part && t.kind == Tok::Word) {
      parts.push_back(upper(t.text));
    } else if (want_part && t.kind == Tok::Quoted) {
      parts.push_back(t.text.substr(1, t.text.size() - 2));
    } else if (want_part || t.text != ".") {
      return false;
    }
    want_part = !want_part;
  }
  if (want_part || parts.empty() || parts.size() > 2) return false;
  *name = parts.back();
  // A one-part name leaves `*schema` unchanged; OCIDescribeAny then fills in the session user.
  if (parts.size() == 2) *schema = parts[0];
  return true;
}

// The kind ("table" or "view") and columns of SCHEMA.NAME; 0 or an Oracle error.
int read_object(Connection* conn, const std::string& schema, const std::string& name,
                std::string* kind, std::vector<ColumnInfo>* columns) {
  sqlite3_stmt* st = nullptr;
  // The schema is quoted in as an attached database name and the object name is bound. NOCASE lets
  // an upper-cased unquoted name match a lower-case table.
  std::string sql = "SELECT type FROM " + quote_identifier(schema) +
                    ".sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE";
  // A prepare failure, such as a schema that is not attached, reports no such object rather than a
  // SQL error.
  if (sqlite3_prepare_v2(conn->db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return kOraNoSuchObject;
  }
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  bool found = sqlite3_step(st) == SQLITE_ROW;
  // The type text is copied before finalize because column text is invalid once the statement is
  // finalized.
  if (found) *kind = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  if (!found) return kOraNoSuchObject;
  // Columns of table_info used here are 1 (name), 2 (declared type), 3 (notnull) and 5
  // (primary-key position).
  sql = "PRAGMA " + quote_identifier(schema) + ".table_info(" + quote_identifier(name) + ")";
  if (sqlite3_prepare_v2(conn->db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return kOraNoSuchObject;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    const char* decl = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    // A column declared without a type has a NULL declared type, which is passed on as an empty
    // string.
    ColumnInfo c = type_from_decl(decl ? decl : "");
    c.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    // A column is non-nullable when declared NOT NULL or when it is part of the primary key (pk >
    // 0).
    c.nullable = (sqlite3_column_int(st, 3) || sqlite3_column_int(st, 5)) ? 0 : 1;
    c.schema = schema;
    columns->push_back(std::move(c));
  }
  sqlite3_finalize(st);
  return 0;
}

// Marked `explicit_describe`, unlike the statement column params built by OCIParamGet, and
// registered under `parent` with adopt_handle.
ParamHandle* new_param(Handle* parent, ub1 ptype) {
  auto* p = new (std::nothrow) ParamHandle();
  if (!p) return nullptr;
  p->type = OCI_DTYPE_PARAM;
  p->env = parent->env;
  p->ptype = ptype;
  p->explicit_describe = true;
  adopt_handle(parent, p);
  return p;
}

// ---- Programs ------------------------------------------------------------------------

// How an argument of type `t` describes: sizes and precision as for columns.
ColumnInfo argument_type(const PlType& t) {
  // Numbers report 22 bytes. FLOAT becomes precision 126, scale -127; NUMBER(10,2) keeps 10 and 2;
  // plain NUMBER has precision 0 and so scale -127. DATE reports 7, TIMESTAMP 11, and every other
  // kind 0.
  ColumnInfo c;
  c.data_type = t.oci_type;
  c.type_name = t.name;
  c.charset_form = t.national ? SQLCS_NCHAR : SQLCS_IMPLICIT;
  c.data_size = 0;
  if (t.kind == PlKind::Number) {
    c.data_size = 22;
    c.precision = static_cast<sb2>(t.name == "FLOAT" ? 126 : t.precision);
    c.scale = static_cast<sb1>(t.name == "FLOAT" || t.precision == 0 ? -127 : t.scale);
  }
  if (t.kind == PlKind::Date) c.data_size = 7;
  if (t.kind == PlKind::Timestamp) c.data_size = 11;
  return c;
}

ParamHandle* argument_param(Handle* list, const PlType& t, std::string name, ub2 position,
                            ub4 iomode, bool has_default) {
  ParamHandle* p = new_param(list, OCI_PTYPE_ARG);
  if (!p) return nullptr;
  p->column = argument_type(t);
  p->column.name = std::move(name);
  p->argument.position = position;
  p->argument.iomode = iomode;
  p->argument.has_default = has_default ? 1 : 0;
  // Radix 10 only for the numeric kinds; everything else reports 0.
  p->argument.radix = t.kind == PlKind::Number || t.kind == PlKind::Integer ? 10 : 0;
  return p;
}

// The argument list of `sp` under `p`; false when memory runs out.
bool describe_arguments(ParamHandle* p, const PlSubprogram& sp) {
  // `first_position` lets param_of_program_list map OCIParamGet positions to `elements`. For a
  // function with two arguments, `elements` is [result, a1, a2] from 0, so position 2 gives a2.
  // For a procedure, position 1 gives `elements[0]`.
  ParamHandle* list = new_param(p, OCI_PTYPE_LIST);
  if (!list) return false;
  list->program_list = true;
  list->first_position = sp.is_function ? 0 : 1;
  // Linked before the children are built, so a failure part way leaves a partial list reachable
  // from `p`.
  p->arguments = list;
  if (sp.is_function) {
    // The function result has no name, position 0 and mode OUT.
    ParamHandle* result = argument_param(list, sp.return_type, "", 0, OCI_TYPEPARAM_OUT, false);
    if (!result) return false;
    list->elements.push_back(result);
  }
  for (std::size_t i = 0; i < sp.args.size(); ++i) {
    const PlArg& a = sp.args[i];
    ParamHandle* arg = argument_param(list, a.type, a.name, static_cast<ub2>(i + 1),
                                      static_cast<ub4>(a.mode), !a.default_expr.empty());
    if (!arg) return false;
    list->elements.push_back(arg);
  }
  return true;
}

// Every kind other than Procedure and Function maps to OCI_PTYPE_PKG.
ub1 ptype_of(PlUnitKind kind) {
  return kind == PlUnitKind::Procedure  ? OCI_PTYPE_PROC
         : kind == PlUnitKind::Function ? OCI_PTYPE_FUNC
                                        : OCI_PTYPE_PKG;
}

// The descriptor tree of a program under `dsc`; false when memory runs out.
bool describe_unit(DescribeHandle* dsc, const PlUnit& unit, const std::string& owner) {
  ParamHandle* root = new_param(dsc, ptype_of(unit.kind));
  if (!root) return false;
  // The root is attached to the describe handle first, so a later out-of-memory leaves a partial
  // tree there.
  dsc->root = root;
  root->object_name = unit.name;
  root->object_schema = owner;
  // A procedure or function uses its first subprogram, so `subprograms` must not be empty for
  // these kinds.
  if (unit.kind != PlUnitKind::Package) return describe_arguments(root, unit.subprograms.front());
  ParamHandle* list = new_param(root, OCI_PTYPE_LIST);
  if (!list) return false;
  list->program_list = true;
  // Package subprograms are numbered from 0, and each entry carries its own argument list.
  list->first_position = 0;
  root->subprograms = list;
  for (const PlSubprogram& sp : unit.subprograms) {
    ParamHandle* entry = new_param(list, sp.is_function ? OCI_PTYPE_FUNC : OCI_PTYPE_PROC);
    if (!entry) return false;
    entry->object_name = sp.name;
    entry->object_schema = owner;
    list->elements.push_back(entry);
    if (!describe_arguments(entry, sp)) return false;
  }
  return true;
}

// Describes the program SCHEMA.NAME when it is one of the kind `objtyp`
// asks for; OCI_NO_DATA when there is no such program.
sword describe_program(Connection* conn, const std::string& schema, const std::string& name,
                       ub1 objtyp, DescribeHandle* dsc, ErrorHandle* err) {
  std::optional<PlUnitKind> kind = program_kind(conn, schema, name);
  // OCI_NO_DATA covers both "not a program" and "a program of another kind", which lets
  // OCIDescribeAny fall back to tables and views.
  if (!kind || (objtyp != OCI_PTYPE_UNK && ptype_of(*kind) != objtyp)) return OCI_NO_DATA;
  std::shared_ptr<const PlUnit> unit;
  if (int rc = load_unit(conn, schema, name, *kind, &unit)) return set_error(err, rc, name);
  if (!describe_unit(dsc, *unit, schema)) return set_error(err, kOraInternal, "out of memory");
  return OCI_SUCCESS;
}

}  // namespace

extern "C" {

sword OCIDescribeAny(OCISvcCtx* svchp, OCIError* errhp, void* objptr, ub4 objnm_len, ub1 objptr_typ,
                     ub1 info_level, ub1 objtyp, OCIDescribe* dschp) {
  (void)info_level;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* svc = find_as<SvcCtxHandle>(svchp, OCI_HTYPE_SVCCTX);
  auto* dsc = find_as<DescribeHandle>(dschp, OCI_HTYPE_DESCRIBE);
  if (!svc || !dsc || !objptr) return OCI_INVALID_HANDLE;
  // OCI_PTYPE_UNK sets both flags, so programs are tried first and tables and views second.
  bool table_like =
      objtyp == OCI_PTYPE_UNK || objtyp == OCI_PTYPE_TABLE || objtyp == OCI_PTYPE_VIEW;
  bool program = objtyp == OCI_PTYPE_UNK || objtyp == OCI_PTYPE_PROC || objtyp == OCI_PTYPE_FUNC ||
                 objtyp == OCI_PTYPE_PKG;
  if (objptr_typ != OCI_OTYPE_NAME || (!table_like && !program)) {
    return set_error(err, kOraUnimplemented);
  }
  // At most kMaxObjectName bytes are copied, so an over-long name is reported using its truncated
  // text.
  std::string text(static_cast<const char*>(objptr), std::min(objnm_len, kMaxObjectName));
  std::string schema, name;
  if (objnm_len > kMaxObjectName || !split_name(text, &schema, &name)) {
    return set_error(err, kOraNoSuchObject, text);
  }
  std::shared_ptr<Connection> conn = connection_of(svc, err);
  if (!conn) return OCI_ERROR;
  // A nonzero status from reach_server is returned unchanged.
  if (sword rc = reach_server(&conn, err, RoundTrip::Other)) return rc;
  CallScope scope(conn.get());
  if (scope.broken()) return set_error(err, kOraCancelled);
  if (conn->closed) return set_error(err, kOraNotLoggedOn);
  ensure_dictionary_views(conn.get());
  // An unqualified name is looked up in the session user's schema.
  if (schema.empty()) schema = conn->user;
  // (void): attached now or before, or no such user: the describe finds the object or says so.
  if (!in_transaction(conn.get())) (void)attach_schema_on_demand(conn.get(), schema);
  // Frees the tree left by an earlier describe on this handle, if it is still a param handle, and
  // clears the root so a failed describe leaves none.
  if (Handle* old = find_handle(dsc->root, {OCI_DTYPE_PARAM})) free_handle(old);
  dsc->root = nullptr;
  if (program) {
    sword rc = describe_program(conn.get(), schema, name, objtyp, dsc, err);
    // Success and real errors from the program path return directly. Only OCI_NO_DATA continues to
    // the table lookup, and only when tables and views were also asked for.
    if (rc != OCI_NO_DATA) return rc;
    if (!table_like) return set_error(err, kOraNoSuchObject, text);
  }
  std::string kind;
  std::vector<ColumnInfo> columns;
  if (read_object(conn.get(), schema, name, &kind, &columns)) {
    return set_error(err, kOraNoSuchObject, text);
  }
  ub1 ptype = kind == "view" ? OCI_PTYPE_VIEW : OCI_PTYPE_TABLE;
  // For example, asking for OCI_PTYPE_TABLE on a view fails here as no such object.
  if (objtyp != OCI_PTYPE_UNK && objtyp != ptype) return set_error(err, kOraNoSuchObject, text);
  ParamHandle* root = new_param(dsc, ptype);
  // The list is only attempted once the root exists; either failing reports out of memory.
  ParamHandle* list = root ? new_param(root, OCI_PTYPE_LIST) : nullptr;
  if (!list) return set_error(err, kOraInternal, "out of memory");
  root->object_name = name;
  root->object_schema = schema;
  // The root keeps a copy of the columns for its count. The list gets the originals that
  // OCIParamGet hands out.
  root->columns = columns;
  root->list = list;
  list->columns = std::move(columns);
  dsc->root = root;
  return OCI_SUCCESS;
}

}  // extern "C"
