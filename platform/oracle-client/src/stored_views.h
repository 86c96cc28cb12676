// Views over the dictionary ("stored views"): views whose query reads DUAL,
// an ALL_* view or another stored view. SQLite lets a view of a schema read
// only that schema, so such a view cannot live in its owner's schema file:
// the catalog keeps its text (OCISQLITE_VIEWS) and sessions make it a
// temporary view. Rules:
//  1. A stored view is its owner's object. The owner's sessions make their
//     own stored views, under their names, with the dictionary views (at the
//     first call), so the owner finds one by its name as any of its objects.
//     No other session has it under its name: it shadows nothing of theirs,
//     and opening a session costs nothing for other users' views.
//  2. Another session names it OWNER.NAME in a FROM clause (or a join), or
//     by a public synonym for it where the name finds no table, and needs
//     SELECT on it (SYSTEM, the administrator, does not). The first
//     statement that does makes the temporary view "OWNER.NAME" and reads it
//     through that name, under the name written as the alias; without the
//     grant the name stays unknown (ORA-00942).
//  3. The unqualified tables of a stored view's query are its owner's (the
//     query is qualified when the view is made), so it reads the same
//     tables in every session; it reads them with the rights of the session
//     that reads it.
// View names are unique across owners: the catalog's key is the name.
#ifndef OCISQLITE_STORED_VIEWS_H
#define OCISQLITE_STORED_VIEWS_H

#include <string>

namespace vnh::ocisqlite {

struct Connection;

// Makes the session user's stored views temporary views of its session;
// one that no longer compiles is left out. Outside a transaction.
void install_own_stored_views(Connection* conn);

// Makes OWNER's stored view `name` (with its column list, "(A, B)" or "")
// a temporary view of the session, from its Oracle query text (rule 3), and
// replaces one made before; 0 or an Oracle error number. `out_temp_name`
// (when given) gets the name it has in the session's temp schema.
[[nodiscard]] int create_stored_view(Connection* conn, const std::string& owner,
                                     const std::string& name, const std::string& columns,
                                     const std::string& oracle_query,
                                     std::string* out_temp_name = nullptr);

// The name OWNER's stored view `name` has in the session's temp schema.
std::string stored_view_temp_name(const Connection* conn, const std::string& owner,
                                  const std::string& name);

// For the SQLite text `sql` of a statement that failed for the missing
// table `missing` ("NAME" or "OWNER.NAME", as SQLite names it): rewrites its
// FROM items of that name that stand for a stored view the session may read
// (as OWNER.NAME, or by a public synonym) into reads of its temporary view
// (rule 2), making the view when the session has none. True when something
// was rewritten (the text in `out_sql`).
[[nodiscard]] bool reach_stored_views(Connection* conn, const std::string& sql,
                                      const std::string& missing, std::string* out_sql);

}  // namespace vnh::ocisqlite

#endif
