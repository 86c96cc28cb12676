// OCIDescribeAny for tables and views: a root descriptor (OCI_PTYPE_TABLE or
// OCI_PTYPE_VIEW) with the column count and a column list whose entries are
// read with OCIParamGet. Procedures and packages are not described yet.
#include <sqlite3.h>

#include <new>

#include "database.h"
#include "records.h"
#include "statement.h"

using namespace vnh::ocisqlite;

namespace {

constexpr ub4 kMaxObjectName = 4096;

// Splits "[SCHEMA.]NAME" (unquoted parts upper-cased); false when malformed.
bool split_name(std::string_view text, std::string* schema, std::string* name) {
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
  if (parts.size() == 2) *schema = parts[0];
  return true;
}

// The kind ("table" or "view") and columns of SCHEMA.NAME; 0 or an Oracle error.
int read_object(Connection* conn, const std::string& schema, const std::string& name,
                std::string* kind, std::vector<ColumnInfo>* columns) {
  sqlite3_stmt* st = nullptr;
  std::string sql = "SELECT type FROM " + quote_identifier(schema) +
                    ".sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE";
  if (sqlite3_prepare_v2(conn->db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return kOraNoSuchObject;
  }
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  bool found = sqlite3_step(st) == SQLITE_ROW;
  if (found) *kind = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  if (!found) return kOraNoSuchObject;
  sql = "PRAGMA " + quote_identifier(schema) + ".table_info(" + quote_identifier(name) + ")";
  if (sqlite3_prepare_v2(conn->db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return kOraNoSuchObject;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    const char* decl = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    ColumnInfo c = type_from_decl(decl ? decl : "");
    c.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    c.nullable = (sqlite3_column_int(st, 3) || sqlite3_column_int(st, 5)) ? 0 : 1;
    c.schema = schema;
    columns->push_back(std::move(c));
  }
  sqlite3_finalize(st);
  return 0;
}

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

}  // namespace

extern "C" {

sword OCIDescribeAny(OCISvcCtx* svchp, OCIError* errhp, void* objptr, ub4 objnm_len, ub1 objptr_typ,
                     ub1 info_level, ub1 objtyp, OCIDescribe* dschp) {
  (void)info_level;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* svc = find_as<SvcCtxHandle>(svchp, OCI_HTYPE_SVCCTX);
  auto* dsc = find_as<DescribeHandle>(dschp, OCI_HTYPE_DESCRIBE);
  if (!svc || !dsc || !objptr) return OCI_INVALID_HANDLE;
  bool table_like =
      objtyp == OCI_PTYPE_UNK || objtyp == OCI_PTYPE_TABLE || objtyp == OCI_PTYPE_VIEW;
  if (objptr_typ != OCI_OTYPE_NAME || !table_like) return set_error(err, kOraUnimplemented);
  std::string text(static_cast<const char*>(objptr), std::min(objnm_len, kMaxObjectName));
  std::string schema, name;
  if (objnm_len > kMaxObjectName || !split_name(text, &schema, &name)) {
    return set_error(err, kOraNoSuchObject, text);
  }
  std::shared_ptr<Connection> conn = connection_of(svc, err);
  if (!conn) return OCI_ERROR;
  CallScope scope(conn.get());
  if (conn->closed) return set_error(err, kOraNotLoggedOn);
  if (schema.empty()) schema = conn->user;
  if (!in_transaction(conn.get())) attach_schema_on_demand(conn->db, conn->db_path, schema);
  std::string kind;
  std::vector<ColumnInfo> columns;
  if (read_object(conn.get(), schema, name, &kind, &columns)) {
    return set_error(err, kOraNoSuchObject, text);
  }
  ub1 ptype = kind == "view" ? OCI_PTYPE_VIEW : OCI_PTYPE_TABLE;
  if (objtyp != OCI_PTYPE_UNK && objtyp != ptype) return set_error(err, kOraNoSuchObject, text);
  if (Handle* old = find_handle(dsc->root, {OCI_DTYPE_PARAM})) free_handle(old);
  ParamHandle* root = new_param(dsc, ptype);
  ParamHandle* list = root ? new_param(root, OCI_PTYPE_LIST) : nullptr;
  if (!list) return set_error(err, kOraInternal, "out of memory");
  root->object_name = name;
  root->object_schema = schema;
  root->columns = columns;
  root->list = list;
  list->columns = std::move(columns);
  dsc->root = root;
  return OCI_SUCCESS;
}

}  // extern "C"
