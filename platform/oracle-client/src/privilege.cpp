// What a session may do in other users' schemas; see privilege.h.
//
// Groups, in order: the copy of the grants, the authorizer's rules,
// compiling with a fresh copy, the catalog's answers.
#include "privilege.h"

#include <sqlite3.h>

#include <string_view>

#include "connection.h"
#include "dictionary.h"
#include "rewrite.h"

namespace vnh::ocisqlite {
namespace {

constexpr const char* kAdministrator = "SYSTEM";
constexpr std::string_view kCatalogSchema = "SYS";
constexpr char kSep = '\x1f';

std::string key(std::string_view a, std::string_view b) {
  std::string k(a);
  k += kSep;
  k += b;
  return k;
}

std::string grant_key(std::string_view owner, std::string_view object, std::string_view privilege,
                      std::string_view column) {
  return key(key(owner, object), key(privilege, column));
}

std::string text_at(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

// ---- The copy of the grants -------------------------------------------------------

// Runs `sql` (one text parameter, or none) and hands each row to `row`.
template <typename Row>
void each_row(sqlite3* db, const std::string& sql, const std::string* param, Row row) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    if (param) sqlite3_bind_text(st, 1, param->c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) row(st);
  }
  sqlite3_finalize(st);
}

// Reads the grants of the session's user and PUBLIC, the views and
// triggers of the other attached schemas and the session's temporary views.
void load_privileges(Connection* conn) {
  SessionPrivileges p;
  each_row(
      conn->db,
      "SELECT TABLE_SCHEMA, TABLE_NAME, PRIVILEGE, COLUMN_NAME FROM SYS.OCISQLITE_GRANTS"
      " WHERE GRANTEE IN (?1, 'PUBLIC')",
      &conn->user, [&](sqlite3_stmt* st) {
        p.grants.insert(grant_key(text_at(st, 0), text_at(st, 1), text_at(st, 2), text_at(st, 3)));
      });
  for (int i = 0;; ++i) {
    const char* name = sqlite3_db_name(conn->db, i);
    if (!name) break;
    std::string schema = name;
    if (!is_other_users_schema(conn, schema)) continue;
    each_row(conn->db,
             "SELECT name FROM " + quote_identifier(schema) +
                 ".sqlite_master WHERE type IN ('view', 'trigger')",
             nullptr, [&](sqlite3_stmt* st) { p.definers.insert(key(schema, text_at(st, 0))); });
  }
  each_row(conn->db, "SELECT name FROM temp.sqlite_master WHERE type = 'view'", nullptr,
           [&](sqlite3_stmt* st) { p.temp_views.insert(text_at(st, 0)); });
  each_row(conn->db,
           "SELECT TABLE_OWNER, TABLE_NAME FROM SYS.OCISQLITE_SYNONYMS WHERE OWNER = 'PUBLIC'"
           " AND SYNONYM_NAME = TABLE_NAME AND DB_LINK IS NULL AND TABLE_OWNER IS NOT NULL",
           nullptr, [&](sqlite3_stmt* st) {
             p.public_synonyms.insert(key(upper(text_at(st, 0)), upper(text_at(st, 1))));
           });
  conn->privileges = std::move(p);
}

// ---- The names a statement writes -----------------------------------------------------

bool is_name(const Token& t) {
  return t.kind == Tok::Word || t.kind == Tok::Quoted;
}

// CREATE [UNIQUE] INDEX S.I ON T: SQLite finds T in the index's schema S.
void read_index_table(const Tokens& t, WrittenNames* out) {
  std::size_t i = next_sig(t, 0);
  if (i >= t.size() || !word_is(t[i], "CREATE")) return;
  i = next_sig(t, i + 1);
  if (i < t.size() && word_is(t[i], "UNIQUE")) i = next_sig(t, i + 1);
  if (i >= t.size() || !word_is(t[i], "INDEX")) return;
  std::vector<std::size_t> at;  // the significant tokens up to ON and the table after it
  for (i = next_sig(t, i + 1); i < t.size() && at.size() < 5; i = next_sig(t, i + 1))
    at.push_back(i);
  if (at.size() == 5 && is_name(t[at[0]]) && text_is(t[at[1]], ".") && word_is(t[at[3]], "ON") &&
      is_name(t[at[4]])) {
    out->qualified.insert(key(upper(identifier(t[at[0]])), upper(identifier(t[at[4]]))));
  }
}

// Every name of the text, sorted by whether a schema is written before it
// ("A.B": A qualifies B; in "A.B.C" B qualifies C as well, harmlessly).
void read_written_names(const std::string& sqlite_text, WrittenNames* out) {
  const Tokens t = tokenize(sqlite_text);
  read_index_table(t, out);
  for (std::size_t i = next_sig(t, 0); i < t.size(); i = next_sig(t, i + 1)) {
    if (!is_name(t[i])) continue;
    const std::size_t dot = next_sig(t, i + 1);
    const std::size_t part = dot < t.size() ? next_sig(t, dot + 1) : t.size();
    const bool qualifies = part < t.size() && text_is(t[dot], ".") && is_name(t[part]);
    const std::size_t before = prev_sig(t, i);
    const bool qualified = before != kNone && text_is(t[before], ".");
    if (qualifies) out->qualified.insert(key(upper(identifier(t[i])), upper(identifier(t[part]))));
    if (!qualifies && !qualified) out->unqualified.insert(upper(identifier(t[i])));
  }
}

// The schema an unqualified `name` leads to, searched as SQLite searches:
// the temporary schema, the session's own, then the attached ones in order;
// "" when none has it.
std::string schema_found(Connection* conn, const std::string& name) {
  for (int n = 0;; ++n) {
    const int i = n < 2 ? n ^ 1 : n;  // temp (1) before main (0)
    const char* schema = sqlite3_db_name(conn->db, i);
    if (!schema) return {};
    const std::string sql = "SELECT 1 FROM " + quote_identifier(schema) +
                            ".sqlite_master WHERE type IN ('table', 'view') AND name = ?1"
                            " COLLATE NOCASE";
    if (catalog_exists(conn, sql, {name})) return schema;
  }
}

bool is_public_synonym(const SessionPrivileges& p, std::string_view schema,
                       std::string_view object) {
  return p.public_synonyms.count(key(upper(schema), upper(object))) > 0;
}

// ---- The authorizer's rules -------------------------------------------------------------

// SQLite's own tables: definitions and counters, no user data. SQLite lets
// only DDL write the schema table, and checks that DDL by its own action.
bool is_internal_table(std::string_view table) {
  return table.substr(0, 7) == "sqlite_";
}
bool is_schema_table(std::string_view table) {
  return table == "sqlite_master" || table == "sqlite_schema" || table == "sqlite_temp_master" ||
         table == "sqlite_temp_schema";
}

bool granted(const SessionPrivileges& p, std::string_view schema, std::string_view object,
             std::string_view privilege, std::string_view column = {}) {
  return p.grants.count(grant_key(schema, object, privilege, column)) > 0;
}

// Rule 3: a view or trigger of `schema` itself acts (not a temporary view).
bool acts_for_schema(const SessionPrivileges& p, std::string_view schema, const char* via) {
  return via && p.temp_views.count(via) == 0 && p.definers.count(key(schema, via)) > 0;
}

}  // namespace

int authorize_in_schema(Connection* conn, int action, const char* arg3, const char* arg4,
                        const char* schema, const char* via) {
  if (conn->user == kAdministrator) return SQLITE_OK;
  const SessionPrivileges& p = conn->privileges;
  const std::string_view table = arg3 ? arg3 : "";
  bool allowed = false;
  switch (action) {
    case SQLITE_READ:
      allowed = is_internal_table(table) || acts_for_schema(p, schema, via) ||
                granted(p, schema, table, "SELECT");
      break;
    case SQLITE_INSERT:
    case SQLITE_DELETE: {
      const char* privilege = action == SQLITE_INSERT ? "INSERT" : "DELETE";
      // The library locks a schema for SELECT ... FOR UPDATE with a DELETE
      // that deletes nothing: UPDATE on the table allows that as well.
      bool locks = action == SQLITE_DELETE && conn->locking && granted(p, schema, table, "UPDATE");
      allowed = is_schema_table(table) || acts_for_schema(p, schema, via) ||
                granted(p, schema, table, privilege) || locks;
      break;
    }
    case SQLITE_UPDATE:
      allowed = is_schema_table(table) || acts_for_schema(p, schema, via) ||
                granted(p, schema, table, "UPDATE") ||
                granted(p, schema, table, "UPDATE", arg4 ? arg4 : "");
      break;
    case SQLITE_ALTER_TABLE:  // arg3 is the schema, arg4 the table
      allowed = arg4 && granted(p, schema, arg4, "ALTER");
      break;
    case SQLITE_CREATE_INDEX:  // arg3 is the index, arg4 the table
      allowed = arg4 && granted(p, schema, arg4, "INDEX");
      break;
    case SQLITE_REINDEX:  // part of CREATE INDEX; no session statement reindexes
    case SQLITE_PRAGMA:   // only the library's own pragmas get here
      allowed = true;
      break;
    default:  // creating, dropping, analyzing another user's objects
      allowed = false;
      break;
  }
  if (allowed) return SQLITE_OK;
  conn->privilege_denied = true;
  return SQLITE_DENY;
}

bool is_other_users_schema(const Connection* conn, std::string_view schema) {
  return schema != "temp" && schema != "main" && schema != kCatalogSchema && schema != conn->user;
}

void forget_privileges(Connection* conn) {
  conn->privileges = SessionPrivileges{};
}

bool reached_by_unqualified_name(const Connection* conn, const char* schema, const char* object,
                                 const char* via) {
  const WrittenNames* names = conn->written_names;
  // SQLite's own tables: what DDL writes besides the object it names.
  if (!names || via || !object || is_internal_table(object)) return false;
  return names->qualified.count(key(upper(schema), upper(object))) == 0 &&
         !is_public_synonym(conn->privileges, schema, object);
}

// ---- Names without a schema ------------------------------------------------------------

NameResolution::NameResolution(Connection* conn, const std::string& sqlite_text) : conn_(conn) {
  read_written_names(sqlite_text, &names_);
  conn_->statement_names = &names_;
}

NameResolution::~NameResolution() {
  conn_->statement_names = nullptr;
}

bool NameResolution::rowless_reads_resolved() {
  for (const std::string& name : names_.rowless_reads) {
    // A name the statement does not write is read by a view it names; the
    // dictionary views (DUAL among them) are the session's temporary ones.
    if (names_.unqualified.count(upper(name)) == 0 || is_dictionary_view(name)) continue;
    const std::string schema = schema_found(conn_, name);
    if (schema.empty() || !is_other_users_schema(conn_, schema)) continue;
    if (!is_public_synonym(conn_->privileges, schema, name)) load_privileges(conn_);
    if (!is_public_synonym(conn_->privileges, schema, name)) return false;
  }
  return true;
}

// ---- Compiling with a fresh copy ---------------------------------------------------

namespace {

// SQLite compiles `sql`; a client statement's written names are in force
// meanwhile (rule 5).
int compile_with_names(Connection* conn, const std::string& sql, sqlite3_stmt** out) {
  conn->written_names = conn->statement_names;
  const int rc =
      sqlite3_prepare_v2(conn->db, sql.c_str(), static_cast<int>(sql.size()), out, nullptr);
  conn->written_names = nullptr;
  return rc;
}

}  // namespace

int prepare_checked(Connection* conn, const std::string& sql, sqlite3_stmt** out) {
  conn->privilege_denied = false;
  conn->engine_alter = false;
  int rc = compile_with_names(conn, sql, out);
  if (rc != SQLITE_AUTH || !conn->privilege_denied) return rc;
  load_privileges(conn);
  conn->privilege_denied = false;
  return compile_with_names(conn, sql, out);
}

// ---- The catalog's answers -------------------------------------------------------------

bool has_object_privilege(Connection* conn, const std::string& owner, const std::string& object,
                          const std::string& privilege, bool grantable) {
  if (conn->user == kAdministrator || conn->user == owner) return true;
  std::string sql =
      "SELECT 1 FROM SYS.OCISQLITE_GRANTS WHERE GRANTEE IN (?1, 'PUBLIC') AND TABLE_SCHEMA = ?2"
      " AND TABLE_NAME = ?3 AND PRIVILEGE = ?4 AND COLUMN_NAME = ''";
  if (grantable) sql += " AND GRANTABLE = 'YES'";
  return catalog_exists(conn, sql, {conn->user, owner, object, privilege});
}

bool may_change_schema(const Connection* conn, const std::string& owner) {
  return conn->user == owner || conn->user == kAdministrator;
}

}  // namespace vnh::ocisqlite
