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
//  5. A name without a schema in a client's statement is the session
//     user's own object (or a temporary one), or another schema's object
//     that a public synonym of the same name stands for; never any other
//     object of another schema, grant or not: such a name is not found
//     (ORA-00942), as Oracle says of a name it cannot resolve. SQLite looks
//     an unqualified name up in every attached schema after the session's
//     own, so the statement's text tells which names were written with a
//     schema (NameResolution); the library's own statements and views
//     keep SQLite's look-up.
//
// The authorizer cannot run SQL, so it decides from a copy of the session's
// grants and of the other schemas' views and triggers, which starts empty.
// A statement it refuses is compiled once more after the copy is read again
// (prepare_checked): a stale copy can only refuse, never open.
#ifndef OCISQLITE_PRIVILEGE_H
#define OCISQLITE_PRIVILEGE_H

#include <set>
#include <string>
#include <string_view>
#include <vector>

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
  // "OWNER\x1fNAME" of the objects a public synonym of the same name stands for
  std::set<std::string> public_synonyms;
};

// Rule 5 for one client statement while it compiles: its names, from its
// SQLite text, upper case.
struct WrittenNames {
  std::set<std::string> qualified;    // "SCHEMA\x1fNAME" written as SCHEMA.NAME
  std::set<std::string> unqualified;  // names written without a schema
  // Tables read without a column (COUNT(*), SELECT 1) and named without a
  // schema: SQLite tells the authorizer no schema for those, so where the
  // name led is looked up once the statement has compiled.
  std::vector<std::string> rowless_reads;
};

// Rule 5 while a client statement compiles on the session: the names of its
// text are the authorizer's (conn->written_names) for the object's life.
class NameResolution {
 public:
  NameResolution(Connection* conn, const std::string& sqlite_text);
  ~NameResolution();
  NameResolution(const NameResolution&) = delete;
  NameResolution& operator=(const NameResolution&) = delete;

  // Once the statement has compiled: false when a table it reads without a
  // column was found in another user's schema under a name written without
  // one (the authorizer refuses every other such name itself).
  [[nodiscard]] bool rowless_reads_resolved();

 private:
  Connection* conn_;
  WrittenNames names_;
};

// Whether an action on `object` of `schema`, another user's schema, comes
// from a client statement's name written without a schema (rule 5), not
// from a view or trigger (`via`). Not for a read without a column, whose
// schema SQLite gives as written (NameResolution looks it up).
[[nodiscard]] bool reached_by_unqualified_name(const Connection* conn, const char* schema,
                                               const char* object, const char* via);

// The authorizer's answer (SQLITE_OK or SQLITE_DENY) for an action in
// `schema`, a schema of another user; `via` is the view or trigger that
// acts, or null. A refusal sets conn->privilege_denied.
[[nodiscard]] int authorize_in_schema(Connection* conn, int action, const char* arg3,
                                      const char* arg4, const char* schema, const char* via);

// Whether `schema` (an attached schema's name) is another user's: not the
// session's own, its temporary one or the catalog.
[[nodiscard]] bool is_other_users_schema(const Connection* conn, std::string_view schema);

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
