// What a session may do in other users' schemas; see privilege.h.
//
// Groups, in order: the copy of the grants, the authorizer's rules,
// compiling with a fresh copy, the catalog's answers.
#include "privilege.h"

#include <sqlite3.h>

#include <string_view>

#include "connection.h"
#include "dictionary.h"

namespace vnh::ocisqlite {
namespace {

constexpr const char* kAdministrator = "SYSTEM";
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
    if (schema == "temp" || schema == "SYS" || schema == "main" || schema == conn->user) continue;
    each_row(conn->db,
             "SELECT name FROM " + quote_identifier(schema) +
                 ".sqlite_master WHERE type IN ('view', 'trigger')",
             nullptr, [&](sqlite3_stmt* st) { p.definers.insert(key(schema, text_at(st, 0))); });
  }
  each_row(conn->db, "SELECT name FROM temp.sqlite_master WHERE type = 'view'", nullptr,
           [&](sqlite3_stmt* st) { p.temp_views.insert(text_at(st, 0)); });
  conn->privileges = std::move(p);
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

void forget_privileges(Connection* conn) {
  conn->privileges = SessionPrivileges{};
}

// ---- Compiling with a fresh copy ---------------------------------------------------

int prepare_checked(Connection* conn, const std::string& sql, sqlite3_stmt** out) {
  conn->privilege_denied = false;
  conn->engine_alter = false;
  int rc = sqlite3_prepare_v2(conn->db, sql.c_str(), static_cast<int>(sql.size()), out, nullptr);
  if (rc != SQLITE_AUTH || !conn->privilege_denied) return rc;
  load_privileges(conn);
  conn->privilege_denied = false;
  return sqlite3_prepare_v2(conn->db, sql.c_str(), static_cast<int>(sql.size()), out, nullptr);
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
