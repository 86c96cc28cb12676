// What a session may do in the schemas of other users, and the grants that
// open them.
//
// Rules (the session authorizer of database.cpp applies them to every
// statement the session compiles; the catalog SYS has rules of its own
// there):
//  1. A session does anything in its own schema and in its temporary one,
//     but makes no temporary views or triggers (the library's dictionary
//     views are the only ones). SYSTEM, the administrator, does anything in
//     every user schema.
//  2. Another user's table or view is reached only through the grants
//     recorded in OCISQLITE_GRANTS to the session's user or to PUBLIC:
//     SELECT reads it; INSERT and DELETE change it; UPDATE changes every
//     column, or the columns granted; ALTER alters it; INDEX indexes it
//     (SQLite reads the columns it indexes: SELECT as well). Reading a
//     column an UPDATE or DELETE tests needs SELECT; SELECT ... FOR UPDATE
//     needs UPDATE or DELETE besides (it locks the schema).
//     Nothing creates, drops or analyzes objects there.
//  3. What a view or trigger of that schema reads or changes in its own
//     schema is the view's or trigger's doing: the grant on the view is what
//     counts (neither can reach beyond its own schema). A temporary view
//     reads with the rights of the session that reads it.
//  4. A stored program of another user runs only with EXECUTE on it
//     (PlRunner), unless it is called by a program of its own owner.
//
// The authorizer cannot run SQL, so it decides from a copy of the session's
// grants and of the other schemas' views and triggers, which starts empty.
// A statement it refuses is compiled once more after the copy is read again
// (prepare_checked): a stale copy can only refuse, never open.
#ifndef OCISQLITE_PRIVILEGE_H
#define OCISQLITE_PRIVILEGE_H

#include <set>
#include <string>

struct sqlite3_stmt;

namespace vnh::ocisqlite {

struct Connection;

// The copy the authorizer decides from (guarded by the session's call_mutex).
struct SessionPrivileges {
  // "OWNER\x1fOBJECT\x1fPRIVILEGE\x1fCOLUMN" ("" column: the whole object)
  std::set<std::string> grants;
  // "SCHEMA\x1fNAME" of the views and triggers of the other schemas
  std::set<std::string> definers;
  // names of the session's temporary views (the library's)
  std::set<std::string> temp_views;
};

// The authorizer's answer (SQLITE_OK or SQLITE_DENY) for an action in
// `schema`, a schema of another user; `via` is the view or trigger that
// acts, or null. A refusal sets conn->privilege_denied.
[[nodiscard]] int authorize_in_schema(Connection* conn, int action, const char* arg3,
                                      const char* arg4, const char* schema, const char* via);

// Forgets the copy: the next statement that needs it reads it again.
void forget_privileges(Connection* conn);

// Compiles `sql` on the session; a statement refused for want of a privilege
// is compiled again after the session's grants were read anew. SQLite's
// result code.
[[nodiscard]] int prepare_checked(Connection* conn, const std::string& sql, sqlite3_stmt** out);

// Whether the session's user holds `privilege` on OWNER.OBJECT for the whole
// object (directly or through PUBLIC); with `grantable`, WITH GRANT OPTION.
// SYSTEM and the owner hold every privilege. Read from the catalog.
[[nodiscard]] bool has_object_privilege(Connection* conn, const std::string& owner,
                                        const std::string& object, const std::string& privilege,
                                        bool grantable = false);

// Whether the session's user may change the objects and dictionary entries
// of `owner` (its own, or any as SYSTEM).
[[nodiscard]] bool may_change_schema(const Connection* conn, const std::string& owner);

}  // namespace vnh::ocisqlite

#endif
