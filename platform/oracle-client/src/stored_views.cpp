// Views over the dictionary as temporary views of a session; see
// stored_views.h.
//
// Groups, in order: the tables a FROM clause names, the catalog's stored
// views, naming a temporary view in a statement, entry points.
#include "stored_views.h"

#include <sqlite3.h>

#include <initializer_list>
#include <set>
#include <vector>

#include "connection.h"
#include "dictionary.h"
#include "number_operands.h"
#include "privilege.h"
#include "rewrite.h"

namespace vnh::ocisqlite {
namespace {

constexpr int kMaxViewDepth = 16;  // stored views over stored views, made one inside the other

// ---- The tables a FROM clause names ---------------------------------------------

// Words that end the table list of a FROM clause.
bool ends_from_list(const Token& t) {
  return word_in(t, {"WHERE", "GROUP", "HAVING", "ORDER", "UNION", "INTERSECT", "EXCEPT", "LIMIT",
                     "WINDOW", "RETURNING", "SET", "VALUES"});
}

// Words that may follow a table name in a FROM clause without being its alias.
bool follows_unaliased_name(const Token& t) {
  return ends_from_list(t) || word_in(t, {"ON", "USING", "JOIN", "INNER", "LEFT", "RIGHT", "FULL",
                                          "CROSS", "NATURAL", "OUTER", "INDEXED", "NOT"});
}

// One table named in a FROM clause or a join: tokens [first, last].
struct FromItem {
  std::size_t first = 0;
  std::size_t last = 0;
  std::string owner;  // "" when the name is not qualified
  std::string name;
  bool aliased = false;
};

bool is_name(const Token& t) {
  return t.kind == Tok::Word || t.kind == Tok::Quoted;
}

// The table named at t[i]: NAME or OWNER.NAME; false for a table-valued
// function (a name followed by "(").
bool read_item(const Tokens& t, std::size_t i, FromItem* out) {
  out->first = out->last = i;
  out->name = identifier(t[i]);
  std::size_t dot = next_sig(t, i + 1);
  std::size_t part = dot < t.size() ? next_sig(t, dot + 1) : t.size();
  if (dot < t.size() && text_is(t[dot], ".") && part < t.size() && is_name(t[part])) {
    out->owner = out->name;
    out->name = identifier(t[part]);
    out->last = part;
  }
  std::size_t after = next_sig(t, out->last + 1);
  if (after < t.size() && text_is(t[after], "(")) return false;
  out->aliased =
      after < t.size() && (word_is(t[after], "AS") || t[after].kind == Tok::Quoted ||
                           (t[after].kind == Tok::Word && !follows_unaliased_name(t[after])));
  return true;
}

// Every table the FROM clauses and joins of `t` name, subqueries' included
// (a parenthesis opens a level of its own).
std::vector<FromItem> from_items(const Tokens& t) {
  std::vector<FromItem> out;
  std::vector<bool> in_from{false};  // per level of parentheses
  bool expect_table = false;
  for (std::size_t i = next_sig(t, 0); i < t.size(); i = next_sig(t, i + 1)) {
    const Token& tok = t[i];
    if (text_is(tok, "(") || text_is(tok, ")")) {
      if (text_is(tok, "(")) in_from.push_back(false);
      if (text_is(tok, ")") && in_from.size() > 1) in_from.pop_back();
      expect_table = false;
    } else if (word_is(tok, "FROM") || (in_from.back() && word_is(tok, "JOIN"))) {
      in_from.back() = expect_table = true;
    } else if (in_from.back() && (text_is(tok, ",") || ends_from_list(tok))) {
      expect_table = text_is(tok, ",");
      in_from.back() = expect_table;
    } else {
      FromItem item;
      if (expect_table && is_name(tok) && read_item(t, i, &item)) {
        out.push_back(item);
        i = item.last;
      }
      expect_table = false;
    }
  }
  return out;
}

// The names a WITH clause of `t` gives its queries ("N AS (" or "N (A, B) AS (").
std::set<std::string> with_names(const Tokens& t) {
  std::set<std::string> out;
  for (std::size_t i = next_sig(t, 0); i < t.size(); i = next_sig(t, i + 1)) {
    if (!is_name(t[i])) continue;
    std::size_t k = next_sig(t, i + 1);
    if (k < t.size() && text_is(t[k], "(")) {
      std::size_t close = matching_close(t, k);
      k = close == kNone ? t.size() : next_sig(t, close + 1);
    }
    std::size_t open = k < t.size() ? next_sig(t, k + 1) : t.size();
    if (k < t.size() && word_is(t[k], "AS") && open < t.size() && text_is(t[open], "(")) {
      out.insert(identifier(t[i]));
    }
  }
  return out;
}

// ---- The catalog's stored views -----------------------------------------------------

struct StoredView {
  std::string columns;  // "(A, B)" or ""
  std::string query;    // Oracle text
};

// The texts of the first row `sql` gives with the text parameters `params`
// (NULL as ""); false when it gives none.
bool first_row(Connection* conn, const char* sql, std::initializer_list<std::string> params,
               std::vector<std::string>* out) {
  sqlite3_stmt* st = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(conn->db, sql, -1, &st, nullptr) == SQLITE_OK) {
    int index = 1;
    for (const std::string& p : params) {
      sqlite3_bind_text(st, index++, p.c_str(), -1, SQLITE_TRANSIENT);
    }
    found = sqlite3_step(st) == SQLITE_ROW;
    for (int i = 0; found && i < sqlite3_column_count(st); ++i) {
      const unsigned char* text = sqlite3_column_text(st, i);
      out->emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  sqlite3_finalize(st);
  return found;
}

// OWNER.NAME from the catalog; false when it is no stored view.
bool read_stored_view(Connection* conn, const std::string& owner, const std::string& name,
                      StoredView* out) {
  std::vector<std::string> row;
  if (!first_row(conn,
                 "SELECT COLUMN_LIST, TEXT FROM SYS.OCISQLITE_VIEWS WHERE OWNER = ?1"
                 " AND VIEW_NAME = ?2",
                 {owner, name}, &row)) {
    return false;
  }
  *out = {row[0], row[1]};
  return true;
}

// The object the public synonym `name` stands for; false when there is none.
bool read_public_synonym(Connection* conn, const std::string& name, std::string* out_owner,
                         std::string* out_name) {
  std::vector<std::string> row;
  if (!first_row(conn,
                 "SELECT TABLE_OWNER, TABLE_NAME FROM SYS.OCISQLITE_SYNONYMS"
                 " WHERE OWNER = 'PUBLIC' AND SYNONYM_NAME = ?1 AND DB_LINK IS NULL"
                 " AND TABLE_OWNER IS NOT NULL",
                 {name}, &row)) {
    return false;
  }
  *out_owner = row[0];
  *out_name = row[1];
  return true;
}

bool has_temp_view(Connection* conn, const std::string& temp_name) {
  return catalog_exists(conn, "SELECT 1 FROM temp.sqlite_master WHERE type = 'view' AND name = ?1",
                        {temp_name});
}

int make_view(Connection* conn, const std::string& owner, const std::string& name,
              const StoredView& view, int depth, std::string* out_temp_name);

// The temporary view of OWNER's stored view `name` in the session, made
// when it has none; "" when it does not compile.
std::string reach_view(Connection* conn, const std::string& owner, const std::string& name,
                       const StoredView& view, int depth) {
  std::string temp_name = stored_view_temp_name(conn, owner, name);
  if (has_temp_view(conn, temp_name)) return temp_name;
  if (depth > kMaxViewDepth) return {};
  return make_view(conn, owner, name, view, depth, nullptr) == 0 ? temp_name : std::string();
}

// ---- Naming a temporary view in a statement -------------------------------------------

// The item reads the temporary view `temp_name` instead, under its own name.
void read_temp_view(const FromItem& item, const std::string& temp_name, TokenEdits* edits) {
  edits->replace(item.first,
                 {word("temp"), punct("."), Token{Tok::Quoted, quote_identifier(temp_name)}});
  edits->remove(item.first + 1, item.last + 1);
  if (!item.aliased) {
    edits->after(item.last) = {blank(), word("AS"), blank(),
                               Token{Tok::Quoted, quote_identifier(item.name)}};
  }
}

// How a FROM item is written: "NAME" or "OWNER.NAME", as SQLite names a
// missing table.
std::string written_name(const FromItem& item) {
  return item.owner.empty() ? item.name : item.owner + "." + item.name;
}

// Points the FROM items of `t` that name stored views at their temporary
// views. With `owner`, `t` is OWNER's stored view's query: its unqualified
// tables become OWNER's. Else it is a statement that failed for the missing
// table `missing`, which only the items of that name may stand for, and a
// stored view of another user needs SELECT on it. True when something
// changed.
bool name_stored_views(Connection* conn, Tokens* t, const std::string& owner,
                       const std::string& missing, int depth) {
  const bool in_view = !owner.empty();
  const std::set<std::string> with = in_view ? with_names(*t) : std::set<std::string>{};
  TokenEdits edits(t->size());
  for (const FromItem& item : from_items(*t)) {
    const bool qualified = !item.owner.empty();
    if (!in_view && upper(written_name(item)) != upper(missing)) continue;
    if (!qualified && (with.count(item.name) || is_dictionary_view(item.name) ||
                       item.name.rfind("OCISQLITE_", 0) == 0)) {
      continue;
    }
    // Unqualified in a statement, the name is no object of any schema the
    // session reached: a public synonym may stand for a stored view.
    std::string view_owner = qualified ? item.owner : owner;
    std::string view_name = item.name;
    if (!qualified && !in_view && !read_public_synonym(conn, item.name, &view_owner, &view_name)) {
      continue;
    }
    StoredView view;
    std::string temp_name;
    if (read_stored_view(conn, view_owner, view_name, &view) &&
        (in_view || has_object_privilege(conn, view_owner, view_name, "SELECT"))) {
      temp_name = reach_view(conn, view_owner, view_name, view, depth + 1);
    }
    if (!temp_name.empty()) {
      read_temp_view(item, temp_name, &edits);
    } else if (!qualified && in_view) {
      edits.before(item.first) = {Token{Tok::Quoted, quote_identifier(owner)}, punct(".")};
    }
  }
  if (edits.empty()) return false;
  edits.apply(t);
  return true;
}

std::string joined(const Tokens& t) {
  std::string out;
  for (const Token& tok : t) out += tok.text;
  return out;
}

int make_view(Connection* conn, const std::string& owner, const std::string& name,
              const StoredView& view, int depth, std::string* out_temp_name) {
  Translation tr;
  if (int rc = translate_sql(view.query, &tr)) return rc;
  Tokens query = tokenize(tr.sqlite_text);
  (void)name_stored_views(conn, &query, owner, "", depth);  // (void): unchanged is fine
  const std::string text = joined(query);
  std::string typed;
  int conversion_error = 0;
  const std::string& body =
      number_operands_on(conn->db, text, &typed, &conversion_error) ? typed : text;
  if (conversion_error) return conversion_error;
  const std::string temp_name = stored_view_temp_name(conn, owner, name);
  TempViewsWrite temp_views(conn);
  std::string sql = "DROP VIEW IF EXISTS temp." + quote_identifier(temp_name) +
                    "; CREATE TEMP VIEW " + quote_identifier(temp_name) + " " + view.columns +
                    " AS " + body;
  int rc = sqlite3_exec(conn->db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return from_sqlite_db(conn->db, rc).code;
  if (out_temp_name) *out_temp_name = temp_name;
  return 0;
}

}  // namespace

std::string stored_view_temp_name(const Connection* conn, const std::string& owner,
                                  const std::string& name) {
  return owner == conn->user ? name : owner + "." + name;
}

void install_own_stored_views(Connection* conn) {
  std::vector<std::pair<std::string, StoredView>> own;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(conn->db,
                         "SELECT VIEW_NAME, COLUMN_LIST, TEXT FROM SYS.OCISQLITE_VIEWS"
                         " WHERE OWNER = ?1 ORDER BY rowid",
                         -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, conn->user.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto text_at = [&](int i) {
        const unsigned char* p = sqlite3_column_text(st, i);
        return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
      };
      own.push_back({text_at(0), {text_at(1), text_at(2)}});
    }
  }
  sqlite3_finalize(st);
  for (const auto& [name, view] : own) {
    if (!has_temp_view(conn, name)) {
      (void)make_view(conn, conn->user, name, view, 0, nullptr);  // a broken one is left out
    }
  }
}

int create_stored_view(Connection* conn, const std::string& owner, const std::string& name,
                       const std::string& columns, const std::string& oracle_query,
                       std::string* out_temp_name) {
  return make_view(conn, owner, name, {columns, oracle_query}, 0, out_temp_name);
}

bool reach_stored_views(Connection* conn, const std::string& sql, const std::string& missing,
                        std::string* out_sql) {
  Tokens t = tokenize(sql);
  if (!name_stored_views(conn, &t, "", missing, 0)) return false;
  *out_sql = joined(t);
  return true;
}

}  // namespace vnh::ocisqlite
