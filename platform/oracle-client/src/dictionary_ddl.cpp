// The dictionary statements the library runs itself: COMMENT, GRANT,
// CREATE/DROP SYNONYM, CREATE/DROP VIEW. See dictionary.h for the forms.
//
// Groups, in order: reading the statement, one function per statement,
// dispatch, the catalog helpers of dictionary.h.
#include <sqlite3.h>

#include <optional>

#include "connection.h"
#include "database.h"
#include "dictionary.h"
#include "number_operands.h"
#include "plsql.h"
#include "privilege.h"
#include "rewrite.h"
#include "stored_views.h"

namespace vnh::ocisqlite {
namespace {

// ---- Reading the statement -----------------------------------------------------

// The significant tokens, a final ";" left out.
using Sig = std::vector<const Token*>;

// Collects pointers into `tokens`, so a Sig is only valid while that vector lives. Dropping a
// final ";" lets every reader below test `k == s.size()` for the end of the statement.
Sig significant_of(const Tokens& tokens) {
  Sig out;
  for (const Token& t : tokens) {
    if (is_significant(t)) out.push_back(&t);
  }
  if (!out.empty() && text_is(*out.back(), ";")) out.pop_back();
  return out;
}

// The bounds test makes a probe past the end return false, so the readers can look for optional
// words without checking the size first.
bool word_at(const Sig& s, std::size_t k, const char* w) {
  return k < s.size() && word_is(*s[k], w);
}

bool punct_at(const Sig& s, std::size_t k, const char* p) {
  return k < s.size() && text_is(*s[k], p);
}

// Reads "a[.b[.c]]" at s[*k], at most `max_parts` parts; empty when malformed.
std::vector<std::string> read_dotted(const Sig& s, std::size_t* k, std::size_t max_parts) {
  // Reads one identifier, then continues only while a "." follows. Example: "SYS.T.C" with
  // max_parts 3 gives {"SYS", "T", "C"} and leaves *k just past C. A token that identifier()
  // cannot read as a name gives an empty part, and that fails the whole read.
  std::vector<std::string> parts;
  while (*k < s.size()) {
    std::string part = identifier(*s[*k]);
    if (part.empty()) return {};
    parts.push_back(part);
    ++*k;
    if (!punct_at(s, *k, ".")) break;
    ++*k;
  }
  // Too many parts are found only after all of them are read: "A.B.C" with max_parts 2 consumes
  // three names and then returns empty.
  if (parts.size() > max_parts) return {};
  return parts;
}

struct ObjectName {
  std::string owner;
  std::string name;
};

// Reads "[owner.]name", the owner defaulting to `default_owner`.
bool read_object(const Sig& s, std::size_t* k, const std::string& default_owner, ObjectName* out) {
  // One part takes `default_owner`: "T" read for session user SCOTT gives {SCOTT, T}. Two parts
  // give {A, B} for "A.B".
  std::vector<std::string> parts = read_dotted(s, k, 2);
  if (parts.empty()) return false;
  out->name = parts.back();
  out->owner = parts.size() == 2 ? parts[0] : default_owner;
  return true;
}

// Builds the record from the Oracle code, and the message from ora_message with the optional
// argument.
ErrorRecord error_of(int code, std::string_view arg = {}) {
  return {code, ora_message(code, arg)};
}

// Always returns false, so callers can write `return fail(...)` or `ok || fail(...)`.
bool fail(ErrorRecord* err, int code, std::string_view arg = {}) {
  *err = error_of(code, arg);
  return false;
}

// Reads OCISQLITE_ALL_OBJECTS, which lists every object whatever the session's grants are. Whether
// the session may act on the object is decided afterwards.
bool object_exists(Connection* conn, const ObjectName& o) {
  return catalog_exists(conn,
                        "SELECT 1 FROM OCISQLITE_ALL_OBJECTS WHERE OWNER = ?1 AND OBJECT_NAME = ?2",
                        {o.owner, o.name});
}

// Whether the session may make an object of `owner`: in its own schema,
// or as SYSTEM in an existing user's; false with `err` filled.
bool may_create_in(Connection* conn, const std::string& owner, ErrorRecord* err) {
  // The privilege check comes first. A user naming another schema gets ORA-01031 before the code
  // asks whether that user exists.
  if (!may_change_schema(conn, owner)) return fail(err, kOraNoPrivilege);
  return user_exists(conn, owner) || fail(err, kOraUserMissing, owner);
}

// ALL_TAB_COLUMNS shows only the objects the session user owns or holds a grant on, so a column of
// a table the session cannot see is reported as missing.
bool column_exists(Connection* conn, const ObjectName& table, const std::string& column) {
  return catalog_exists(
      conn,
      "SELECT 1 FROM ALL_TAB_COLUMNS WHERE OWNER = ?1 AND TABLE_NAME = ?2 AND COLUMN_NAME = ?3",
      {table.owner, table.name, column});
}

// ---- COMMENT ON TABLE|COLUMN name IS 'text' ------------------------------------------------

bool comment_on(Connection* conn, const Sig& s, ErrorRecord* err) {
  // s[0] and s[1] are COMMENT ON, which kind_of has already checked. s[2] chooses the form, and
  // the name starts at s[3].
  bool on_column = word_at(s, 2, "COLUMN");
  if (!on_column && !word_at(s, 2, "TABLE")) return fail(err, kOraMissingOption);
  std::size_t k = 3;
  // The column form allows owner.table.column (three parts), the table form owner.table (two
  // parts).
  std::vector<std::string> parts = read_dotted(s, &k, on_column ? 3 : 2);
  bool shaped = on_column ? parts.size() >= 2 : !parts.empty();
  // The checks stop at the first one that fails, so `s[k + 1]` is read only after `k + 2 <=
  // s.size()` proves it exists.
  if (!shaped || !word_at(s, k, "IS") || k + 2 > s.size() || s[k + 1]->kind != Tok::String) {
    return fail(err, kOraMissingOption);
  }
  // Example: "COMMENT ON TABLE T IS 'x'" has six significant tokens and leaves k at 4, so k + 2 ==
  // 6 and the statement ends properly. Any token after the literal fails here.
  if (k + 2 != s.size()) return fail(err, kOraNotProperlyEnded);
  // For a column comment the last part is the column and the rest name the table. For a table
  // comment the column is '', which is how the catalog marks a table comment.
  std::string column = on_column ? parts.back() : std::string();
  if (on_column) parts.pop_back();
  ObjectName table{parts.size() == 2 ? parts[0] : conn->user, parts.back()};
  // OCISQLITE_OBJECTS holds tables and views only, so a comment on a synonym or a program fails
  // with the no-such-table error.
  if (!catalog_exists(conn, "SELECT 1 FROM OCISQLITE_OBJECTS WHERE OWNER = ?1 AND NAME = ?2",
                      {table.owner, table.name})) {
    return fail(err, kOraNoSuchTable);
  }
  if (!may_change_schema(conn, table.owner)) return fail(err, kOraNoPrivilege);
  if (on_column && !column_exists(conn, table, column))
    return fail(err, kOraInvalidIdentifier, column);
  std::string text = literal_text(*s[k + 1]);
  // The guard lets either statement below write the SYS tables. Its destructor clears the flag on
  // both return paths.
  DictionaryWrite write(conn);
  // An empty literal removes the stored comment instead of saving ''.
  if (text.empty()) {
    return run_catalog_sql(conn,
                           "DELETE FROM SYS.OCISQLITE_COMMENTS WHERE OWNER = ?1 AND TABLE_NAME = ?2"
                           " AND COLUMN_NAME = ?3",
                           {table.owner, table.name, column}, err);
  }
  return run_catalog_sql(conn,
                         "INSERT OR REPLACE INTO SYS.OCISQLITE_COMMENTS VALUES (?1, ?2, ?3, ?4)",
                         {table.owner, table.name, column, text}, err);
}

// ---- GRANT privileges ON object TO users [WITH GRANT OPTION] ---------------------------------
// ---- GRANT roles and system privileges TO users --------------------------------------------

struct Privilege {
  std::string name;
  std::vector<std::string> columns;  // empty: the whole table
};

// Table privileges ALL stands for.
constexpr const char* kAllPrivileges[] = {"ALTER",      "DELETE", "INDEX", "INSERT",
                                          "REFERENCES", "SELECT", "UPDATE"};

// The object privileges the library implements (privilege.h), and the
// ones of them that may name columns. REFERENCES is recorded only: no
// foreign key reaches another schema.
bool is_table_privilege(const std::string& name) {
  // Exact match on upper-case names, as read_privileges builds them.
  for (const char* p : kAllPrivileges) {
    if (name == p) return true;
  }
  return false;
}
bool takes_columns(const std::string& name) {
  return name == "UPDATE" || name == "REFERENCES";
}

// The roles and system privileges every user holds already (a user logs
// on and creates objects in its own schema): granting them changes nothing.
// Any other (DBA, SELECT ANY TABLE, ...) is not implemented.
bool held_by_every_user(const std::string& name) {
  // Names of several words match because read_privileges joins them with single spaces, e.g.
  // "CREATE TABLE".
  static constexpr const char* kHeld[] = {
      "CONNECT",     "RESOURCE",       "CREATE SESSION",   "CREATE TABLE",
      "CREATE VIEW", "CREATE SYNONYM", "CREATE PROCEDURE", "UNLIMITED TABLESPACE"};
  for (const char* h : kHeld) {
    if (name == h) return true;
  }
  return false;
}

// The privilege list s[1, on); false when malformed.
bool read_privileges(const Sig& s, std::size_t on, std::vector<Privilege>* out) {
  // Reaching k == on is treated like a comma, so the last privilege is pushed. Example: "GRANT
  // SELECT, UPDATE (A, B) ON T" gives {SELECT} and {UPDATE, [A, B]}. The inner loop stops on ")",
  // and the outer ++k then steps past it.
  Privilege p;
  for (std::size_t k = 1; k <= on; ++k) {
    if (k == on || punct_at(s, k, ",")) {
      // A privilege with no words fails: a leading comma, ",,", or a column list with no name
      // before it.
      if (p.name.empty()) return false;
      out->push_back(p);
      p = Privilege{};
    } else if (punct_at(s, k, "(")) {
      for (++k; k < on && !punct_at(s, k, ")"); ++k) {
        if (!punct_at(s, k, ",")) p.columns.push_back(identifier(*s[k]));
      }
    } else if (s[k]->kind == Tok::Word) {
      // Words are upper-cased and joined with one space, so "all privileges" becomes "ALL
      // PRIVILEGES".
      p.name += (p.name.empty() ? "" : " ") + upper(s[k]->text);
    } else {
      // Any other token (a string, a number, other punctuation) makes the list malformed.
      return false;
    }
  }
  return true;
}

// ALL expands to the privileges of the object's kind; a privilege the
// library does not implement for that kind fails the statement (ORA-03001).
bool expand_privileges(const std::vector<Privilege>& asked, bool program,
                       std::vector<Privilege>* out, ErrorRecord* err) {
  for (const Privilege& p : asked) {
    bool all = p.name == "ALL" || p.name == "ALL PRIVILEGES";
    // ALL with a column list is not expanded. It falls through to the check below, where "ALL" is
    // no table privilege and the statement fails with ORA-03001.
    if (all && p.columns.empty()) {
      // A program gets EXECUTE alone; a table or view gets all seven privileges of kAllPrivileges.
      // For a program the loop runs but pushes nothing.
      if (program) out->push_back({"EXECUTE", {}});
      for (const char* a : kAllPrivileges) {
        if (!program) out->push_back({a, {}});
      }
      continue;
    }
    // Example: "UPDATE (A)" on a table passes, "SELECT (A)" does not, and anything except a plain
    // EXECUTE fails on a program.
    bool implemented =
        program ? p.name == "EXECUTE" && p.columns.empty()
                : is_table_privilege(p.name) && (p.columns.empty() || takes_columns(p.name));
    if (!implemented) return fail(err, kOraUnimplemented);
    out->push_back(p);
  }
  return true;
}

// The grantees s[k, end): users or PUBLIC, separated by commas; false
// with `err` filled.
bool read_grantees(Connection* conn, const Sig& s, std::size_t k, std::size_t end,
                   std::vector<std::string>* out, ErrorRecord* err) {
  // Names sit at k, k+2, ...; the commas sit between them. Example: "TO A, B" reads A, checks the
  // comma, then reads B.
  for (; k < end; k += 2) {
    out->push_back(identifier(*s[k]));
    if (k + 1 < end && !punct_at(s, k + 1, ",")) return fail(err, kOraNotProperlyEnded);
  }
  // A TO with nothing after it fails.
  if (out->empty()) return fail(err, kOraMissingOption);
  // Every grantee is checked before the caller writes anything. PUBLIC needs no user.
  for (const std::string& g : *out) {
    if (g != "PUBLIC" && !user_exists(conn, g)) return fail(err, kOraNoSuchGrantee, g);
  }
  return true;
}

// GRANT of roles and system privileges: only those every user holds, by the
// administrator (the grant changes nothing).
bool grant_system(Connection* conn, const Sig& s, ErrorRecord* err) {
  // Everything between GRANT and TO is the privilege list.
  std::size_t to = 1;
  while (to < s.size() && !word_at(s, to, "TO")) ++to;
  std::vector<Privilege> privileges;
  if (to == s.size() || !read_privileges(s, to, &privileges)) return fail(err, kOraMissingOption);
  std::size_t end = to + 1;
  while (end < s.size() && !word_at(s, end, "WITH")) ++end;
  for (const Privilege& p : privileges) {
    if (!held_by_every_user(p.name) || !p.columns.empty()) return fail(err, kOraUnimplemented);
  }
  if (end != s.size()) return fail(err, kOraUnimplemented);  // WITH ADMIN OPTION
  // The session must be allowed to change SYSTEM's schema, which by the rules of dictionary.h
  // means the session is SYSTEM.
  if (!may_change_schema(conn, "SYSTEM")) return fail(err, kOraNoPrivilege);
  std::vector<std::string> grantees;
  // Nothing is recorded, because every user already holds these. Checking the grantees is all that
  // is left.
  return read_grantees(conn, s, to + 1, end, &grantees, err);
}

bool grant(Connection* conn, const Sig& s, ErrorRecord* err) {
  // A statement without ON grants roles or system privileges.
  std::size_t on = 1;
  while (on < s.size() && !word_at(s, on, "ON")) ++on;
  if (on == s.size()) return grant_system(conn, s, err);
  std::vector<Privilege> asked;
  ObjectName object;
  std::size_t k = on + 1;
  if (!read_privileges(s, on, &asked) || !read_object(s, &k, conn->user, &object) ||
      !word_at(s, k, "TO")) {
    return fail(err, kOraMissingOption);
  }
  std::size_t end = k + 1;
  while (end < s.size() && !word_at(s, end, "WITH")) ++end;
  // The only tail allowed is exactly WITH GRANT OPTION at the end of the statement.
  const bool with_grant_option = word_at(s, end, "WITH") && word_at(s, end + 1, "GRANT") &&
                                 word_at(s, end + 2, "OPTION") && end + 3 == s.size();
  if (end != s.size() && !with_grant_option) return fail(err, kOraMissingOption);
  std::vector<std::string> grantees;
  // Grantees are checked before the object, so a bad grantee is reported even when the object is
  // missing.
  if (!read_grantees(conn, s, k + 1, end, &grantees, err)) return false;
  if (!object_exists(conn, object)) return fail(err, kOraNoSuchTable);
  std::vector<Privilege> privileges;
  // program_kind has a value when the object is a stored program, and that decides between EXECUTE
  // and the table privileges.
  if (!expand_privileges(asked, program_kind(conn, object.owner, object.name).has_value(),
                         &privileges, err)) {
    return false;
  }
  // Every privilege and column is checked before the first row is written, so a refused privilege
  // or a bad column records nothing.
  for (const Privilege& p : privileges) {
    // The owner grants, or who holds the privilege WITH GRANT OPTION.
    if (!has_object_privilege(conn, object.owner, object.name, p.name, true)) {
      return fail(err, kOraNoPrivilege);
    }
    for (const std::string& c : p.columns) {
      if (!column_exists(conn, object, c)) return fail(err, kOraInvalidIdentifier, c);
    }
  }
  std::string grantable = with_grant_option ? "YES" : "NO";
  DictionaryWrite write(conn);
  for (const std::string& g : grantees) {
    for (const Privilege& p : privileges) {
      // A grant on the whole table is one row with COLUMN_NAME ''. A column grant writes one row
      // per column. Example: UPDATE (A, B) to X and Y writes four rows, each with the session user
      // as grantor.
      std::vector<std::string> columns =
          p.columns.empty() ? std::vector<std::string>{""} : p.columns;
      for (const std::string& c : columns) {
        if (!run_catalog_sql(
                conn,
                "INSERT OR REPLACE INTO SYS.OCISQLITE_GRANTS VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                {conn->user, g, object.owner, object.name, c, p.name, grantable}, err)) {
          return false;
        }
      }
    }
  }
  return true;
}

// ---- CREATE [OR REPLACE] [PUBLIC] SYNONYM name FOR object[@link] ------------------------

bool create_synonym(Connection* conn, const Sig& s, ErrorRecord* err) {
  // s[0] is CREATE. The optional words are skipped in the same order kind_of accepts them.
  std::size_t k = 1;
  bool replace = word_at(s, k, "OR") && word_at(s, k + 1, "REPLACE");
  if (replace) k += 2;
  bool is_public = word_at(s, k, "PUBLIC");
  if (is_public) ++k;
  ObjectName synonym, target;
  // kind_of has already found SYNONYM at this position.
  ++k;  // SYNONYM
  // A public synonym's owner is "PUBLIC"; a private one defaults to the session user.
  if (!read_object(s, &k, is_public ? "PUBLIC" : conn->user, &synonym) || !word_at(s, k, "FOR")) {
    return fail(err, kOraMissingOption);
  }
  ++k;
  // The target's owner defaults to the session user. The target need not exist.
  if (!read_object(s, &k, conn->user, &target)) return fail(err, kOraMissingOption);
  SqlParam link;
  // The link may have up to eight dotted parts, rejoined with ".": "@A.B" is stored as "A.B".
  // Without "@" the link stays nullopt and DB_LINK is stored as NULL.
  if (punct_at(s, k, "@")) {
    ++k;
    std::vector<std::string> parts = read_dotted(s, &k, 8);
    if (parts.empty()) return fail(err, kOraMissingOption);
    std::string joined;
    for (const std::string& p : parts) joined += (joined.empty() ? "" : ".") + p;
    link = joined;
  }
  if (k != s.size()) return fail(err, kOraNotProperlyEnded);
  // Public synonyms skip the schema check, since anyone may make them.
  if (!is_public && !may_create_in(conn, synonym.owner, err)) return false;
  bool taken = catalog_exists(
      conn, "SELECT 1 FROM SYS.OCISQLITE_SYNONYMS WHERE OWNER = ?1 AND SYNONYM_NAME = ?2",
      {synonym.owner, synonym.name});
  // OR REPLACE covers only an existing synonym. A table or view of the same owner and name fails
  // even with OR REPLACE.
  if ((taken && !replace) ||
      catalog_exists(conn, "SELECT 1 FROM OCISQLITE_OBJECTS WHERE OWNER = ?1 AND NAME = ?2",
                     {synonym.owner, synonym.name})) {
    return fail(err, kOraNameInUse);
  }
  DictionaryWrite write(conn);
  return run_catalog_sql(
      conn, "INSERT OR REPLACE INTO SYS.OCISQLITE_SYNONYMS VALUES (?1, ?2, ?3, ?4, ?5)",
      {synonym.owner, synonym.name, target.owner, target.name, link}, err);
}

// ---- DROP [PUBLIC] SYNONYM name [FORCE] ----------------------------------------------------

bool drop_synonym(Connection* conn, const Sig& s, ErrorRecord* err) {
  std::size_t k = 1;
  bool is_public = word_at(s, k, "PUBLIC");
  if (is_public) ++k;
  ++k;  // SYNONYM
  ObjectName synonym;
  if (!read_object(s, &k, is_public ? "PUBLIC" : conn->user, &synonym)) {
    return fail(err, kOraMissingOption);
  }
  // FORCE is accepted and changes nothing.
  if (word_at(s, k, "FORCE")) ++k;
  if (k != s.size()) return fail(err, kOraNotProperlyEnded);
  if (!is_public && !may_change_schema(conn, synonym.owner)) return fail(err, kOraNoPrivilege);
  DictionaryWrite write(conn);
  int changes = 0;
  if (!run_catalog_sql(conn,
                       "DELETE FROM SYS.OCISQLITE_SYNONYMS WHERE OWNER = ?1 AND SYNONYM_NAME = ?2",
                       {synonym.owner, synonym.name}, err, nullptr, &changes)) {
    return false;
  }
  // The DELETE's change count tells a missing synonym apart, and public and private ones get
  // different errors.
  if (changes == 0) return fail(err, is_public ? kOraPublicSynonymMissing : kOraSynonymMissing);
  return true;
}

// ---- CREATE [OR REPLACE] [[NO]FORCE] VIEW name [(columns)] AS query ----------------------

struct ViewDefinition {
  bool replace = false;
  ObjectName name;
  std::string columns;  // "(A, B)" as SQLite reads it, or ""
  std::string query;    // Oracle text of the query
};

// Matches the name under any owner.
bool is_stored_view(Connection* conn, const std::string& name) {
  return catalog_exists(conn, "SELECT 1 FROM SYS.OCISQLITE_VIEWS WHERE VIEW_NAME = ?1", {name});
}

// Whether the query reads a dictionary view or a stored view over it.
bool reads_dictionary(Connection* conn, const Tokens& query) {
  // Every word or quoted token counts, not only table names. A column or alias spelled like a
  // dictionary view also sends the view down the stored path. Each such token costs one catalog
  // query.
  for (const Token& t : query) {
    if (t.kind != Tok::Word && t.kind != Tok::Quoted) continue;
    std::string name = identifier(t);
    if (is_dictionary_view(name) || is_stored_view(conn, name)) return true;
  }
  return false;
}

// The query's tokens: from behind AS up to a final WITH READ ONLY / WITH
// CHECK OPTION or ";".
std::string query_text(const Tokens& tokens, const Token* as) {
  // `as` points into `tokens` itself (Sig holds pointers into that vector), so the subtraction
  // gives its index.
  std::size_t from = static_cast<std::size_t>(as - tokens.data()) + 1;
  std::size_t to = tokens.size();
  std::size_t last = prev_sig(tokens, to);
  if (last != kNone && text_is(tokens[last], ";")) to = last;
  // A WITH counts only when READ ONLY or CHECK OPTION follows it as the last significant tokens. A
  // WITH that opens a subquery factoring clause stays in the query.
  for (std::size_t i = from; i < to; ++i) {
    if (!word_is(tokens[i], "WITH")) continue;
    std::size_t a = next_sig(tokens, i + 1);
    // If `a` is already at the end, `b` is set to `to` so that the test below fails instead of
    // reading past the query.
    std::size_t b = a < to ? next_sig(tokens, a + 1) : to;
    bool tail =
        (a < to && b < to) && ((word_is(tokens[a], "READ") && word_is(tokens[b], "ONLY")) ||
                               (word_is(tokens[a], "CHECK") && word_is(tokens[b], "OPTION")));
    if (tail && next_sig(tokens, b + 1) >= to) to = i;
  }
  std::string out;
  // Concatenates every token, whitespace and comments included, so the stored query keeps the
  // user's own text.
  for (std::size_t i = from; i < to; ++i) out += tokens[i].text;
  return out;
}

bool read_view(Connection* conn, const Tokens& tokens, const Sig& s, ViewDefinition* out) {
  std::size_t k = 1;
  out->replace = word_at(s, k, "OR") && word_at(s, k + 1, "REPLACE");
  if (out->replace) k += 2;
  // "NO FORCE" written as two words is skipped one word at a time.
  if (word_at(s, k, "NO")) ++k;
  if (word_at(s, k, "FORCE") || word_at(s, k, "NOFORCE")) ++k;
  ++k;  // VIEW
  if (!read_object(s, &k, conn->user, &out->name)) return false;
  // Each name is re-quoted and the commas become ", ", giving SQLite's form of the list. If ")"
  // never comes, k runs to the end and the AS check fails.
  if (punct_at(s, k, "(")) {
    out->columns = "(";
    for (++k; k < s.size() && !punct_at(s, k, ")"); ++k) {
      out->columns += punct_at(s, k, ",") ? ", " : quote_identifier(identifier(*s[k]));
    }
    out->columns += ")";
    ++k;
  }
  if (!word_at(s, k, "AS")) return false;
  out->query = query_text(tokens, s[k]);
  return true;
}

// A view over the dictionary: kept in the catalog, a temporary view here.
bool create_stored(Connection* conn, const ViewDefinition& v, ErrorRecord* err) {
  if (!may_create_in(conn, v.name.owner, err)) return false;
  // Held for the whole function so that create_stored_view and the cleanup drop may change
  // temporary views. Its destructor makes the authorizer reread them.
  TempViewsWrite temp_views(conn);
  bool mine =
      catalog_exists(conn, "SELECT 1 FROM SYS.OCISQLITE_VIEWS WHERE OWNER = ?1 AND VIEW_NAME = ?2",
                     {v.name.owner, v.name.name});
  // The name is taken if another owner's stored view has it (stored names are looked up without an
  // owner), if this owner's exists without OR REPLACE, or if a table or view outside the temp
  // database has this owner and name.
  bool taken =
      (is_stored_view(conn, v.name.name) && !mine) || (mine && !v.replace) ||
      catalog_exists(
          conn, "SELECT 1 FROM OCISQLITE_OBJECTS WHERE OWNER = ?1 AND NAME = ?2 AND DB <> 'temp'",
          {v.name.owner, v.name.name});
  if (taken) return fail(err, kOraNameInUse);
  const std::string temp_view =
      "temp." + quote_identifier(stored_view_temp_name(conn, v.name.owner, v.name.name));
  const std::string drop = "DROP VIEW IF EXISTS " + temp_view;
  // A nonzero rc from create_stored_view is reported as the statement's error.
  int rc = create_stored_view(conn, v.name.owner, v.name.name, v.columns, v.query);
  bool ok = rc == 0 || fail(err, rc);
  // LIMIT 0 makes SQLite compile the new view, so missing tables or columns fail here, before
  // anything is written to the catalog.
  ok = ok && run_catalog_sql(conn, "SELECT * FROM " + temp_view + " LIMIT 0", {}, err);
  // Without this drop the session would keep a temporary view that has no catalog row.
  if (!ok) {
    ErrorRecord ignored;
    (void)run_catalog_sql(conn, drop, {}, &ignored);  // (void): the failure reported is the view's
    return false;
  }
  // The catalog row is written last, only after the view has compiled.
  DictionaryWrite write(conn);
  return run_catalog_sql(conn, "INSERT OR REPLACE INTO SYS.OCISQLITE_VIEWS VALUES (?1, ?2, ?3, ?4)",
                         {v.name.owner, v.name.name, v.columns, v.query}, err);
}

bool create_view(Connection* conn, const Tokens& tokens, const Sig& s, ErrorRecord* err) {
  ViewDefinition v;
  if (!read_view(conn, tokens, s, &v)) return fail(err, kOraMissingOption);
  // Views that read the dictionary go to the catalog. Any other view becomes a real SQLite view in
  // the owner's schema, built from translated text.
  if (reads_dictionary(conn, tokenize(v.query))) return create_stored(conn, v, err);
  Translation tr;
  if (int rc = translate_sql(v.query, &tr)) return fail(err, rc, tr.error_arg);
  if (tr.compiled_error) return fail(err, tr.compiled_error);
  std::string typed;
  int conversion_error = 0;
  // When number_operands_on returns true its rewrite in `typed` is used; otherwise the translated
  // text is used unchanged. A conversion error still fails the statement.
  const std::string& body = number_operands_on(conn->db, tr.sqlite_text, &typed, &conversion_error)
                                ? typed
                                : tr.sqlite_text;
  if (conversion_error) return fail(err, conversion_error);
  std::string qualified = quote_identifier(v.name.owner) + "." + quote_identifier(v.name.name);
  // Only OR REPLACE drops the old view. Without it, an existing name makes SQLite's CREATE VIEW
  // fail.
  if (v.replace && !run_catalog_sql(conn, "DROP VIEW IF EXISTS " + qualified, {}, err))
    return false;
  return run_catalog_sql(conn, "CREATE VIEW " + qualified + " " + v.columns + " AS " + body, {},
                         err);
}

// ---- DROP VIEW name [CASCADE CONSTRAINTS] ---------------------------------------------------

bool drop_view(Connection* conn, const Sig& s, ErrorRecord* err) {
  // s[0] and s[1] are DROP VIEW.
  std::size_t k = 2;
  ObjectName view;
  if (!read_object(s, &k, conn->user, &view)) return fail(err, kOraMissingOption);
  // CASCADE CONSTRAINTS is accepted and changes nothing.
  if (word_at(s, k, "CASCADE") && word_at(s, k + 1, "CONSTRAINTS")) k += 2;
  if (k != s.size()) return fail(err, kOraNotProperlyEnded);
  bool stored =
      catalog_exists(conn, "SELECT 1 FROM SYS.OCISQLITE_VIEWS WHERE OWNER = ?1 AND VIEW_NAME = ?2",
                     {view.owner, view.name});
  // A view not kept in the catalog is an ordinary view in the owner's schema, and SQLite's DROP
  // VIEW reports any error.
  if (!stored) {
    std::string sql =
        "DROP VIEW " + quote_identifier(view.owner) + "." + quote_identifier(view.name);
    return run_catalog_sql(conn, sql, {}, err);
  }
  if (!may_change_schema(conn, view.owner)) return fail(err, kOraNoPrivilege);
  TempViewsWrite temp_views(conn);
  DictionaryWrite write(conn);
  // The catalog row goes first, and the temporary view is dropped only if that delete succeeded.
  return run_catalog_sql(conn,
                         "DELETE FROM SYS.OCISQLITE_VIEWS WHERE OWNER = ?1 AND VIEW_NAME = ?2",
                         {view.owner, view.name}, err) &&
         run_catalog_sql(conn,
                         "DROP VIEW IF EXISTS temp." +
                             quote_identifier(stored_view_temp_name(conn, view.owner, view.name)),
                         {}, err);
}

// ---- Dispatch -------------------------------------------------------------------------------

enum class Kind { None, Comment, Grant, CreateSynonym, DropSynonym, CreateView, DropView };

// Looks only at the leading words. The statement functions read the same positions again when they
// parse.
Kind kind_of(const Sig& s) {
  if (word_at(s, 0, "COMMENT") && word_at(s, 1, "ON")) return Kind::Comment;
  if (word_at(s, 0, "GRANT")) return Kind::Grant;
  bool create = word_at(s, 0, "CREATE"), drop = word_at(s, 0, "DROP");
  if (!create && !drop) return Kind::None;
  std::size_t k = 1;
  if (create && word_at(s, k, "OR") && word_at(s, k + 1, "REPLACE")) k += 2;
  if (word_at(s, k, "PUBLIC")) ++k;
  if (word_at(s, k, "SYNONYM")) return create ? Kind::CreateSynonym : Kind::DropSynonym;
  // Any other DROP is not a dictionary statement and is left to SQLite.
  if (drop) return word_at(s, k, "VIEW") ? Kind::DropView : Kind::None;
  if (word_at(s, k, "NO")) ++k;
  if (word_at(s, k, "FORCE") || word_at(s, k, "NOFORCE")) ++k;
  return word_at(s, k, "VIEW") ? Kind::CreateView : Kind::None;
}

}  // namespace

// Steps the statement once. That completes an INSERT or DELETE, and for a SELECT it shows whether
// at least one row exists. Parameters bind from index 1; binding stops at the first failure, and
// then no step runs.
bool run_catalog_sql(Connection* conn, const std::string& sql,
                     std::initializer_list<SqlParam> params, ErrorRecord* err, bool* out_row,
                     int* out_changes) {
  sqlite3_stmt* st = nullptr;
  int rc = prepare_checked(conn, sql, &st);
  int index = 1;
  for (const SqlParam& p : params) {
    if (rc != SQLITE_OK) break;
    rc = p ? sqlite3_bind_text(st, index, p->c_str(), -1, SQLITE_TRANSIENT)
           : sqlite3_bind_null(st, index);
    ++index;
  }
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
  if (!ok) *err = from_sqlite_db(conn->db, rc);
  if (out_row) *out_row = rc == SQLITE_ROW;
  // sqlite3_changes counts the last completed INSERT, UPDATE or DELETE on this connection, so the
  // count is meaningful only after such a statement.
  if (out_changes) *out_changes = sqlite3_changes(conn->db);
  // `st` starts null, and sqlite3_finalize(NULL) does nothing, so every path finalizes.
  sqlite3_finalize(st);
  return ok;
}

bool catalog_exists(Connection* conn, const std::string& sql,
                    std::initializer_list<SqlParam> params) {
  bool row = false;
  ErrorRecord ignored;  // a failing lookup finds nothing
  return run_catalog_sql(conn, sql, params, &ignored, &row) && row;
}

// The destructor clears the flag outright instead of restoring an earlier value, so each function
// above holds only one of these at a time.
DictionaryWrite::DictionaryWrite(Connection* conn) : conn_(conn) {
  conn_->dictionary_write = true;
}

DictionaryWrite::~DictionaryWrite() {
  conn_->dictionary_write = false;
}

// Saves the earlier value so that a nested guard gives the outer one its right back.
TempViewsWrite::TempViewsWrite(Connection* conn)
    : conn_(conn), was_writing_(conn->temp_views_write) {
  conn_->temp_views_write = true;
}

TempViewsWrite::~TempViewsWrite() {
  conn_->temp_views_write = was_writing_;
  // Drops the authorizer's copy of the temporary views, so the next check reads them afresh.
  forget_privileges(conn_);
}

bool is_dictionary_statement(const std::vector<Token>& tokens) {
  return kind_of(significant_of(tokens)) != Kind::None;
}

// CREATE VIEW also gets the raw tokens, since query_text keeps whitespace and comments that the
// Sig leaves out.
bool run_dictionary_statement(Connection* conn, const std::vector<Token>& tokens,
                              ErrorRecord* err) {
  Sig s = significant_of(tokens);
  switch (kind_of(s)) {
    case Kind::Comment:
      return comment_on(conn, s, err);
    case Kind::Grant:
      return grant(conn, s, err);
    case Kind::CreateSynonym:
      return create_synonym(conn, s, err);
    case Kind::DropSynonym:
      return drop_synonym(conn, s, err);
    case Kind::CreateView:
      return create_view(conn, tokens, s, err);
    case Kind::DropView:
      return drop_view(conn, s, err);
    case Kind::None:
      break;
  }
  // Reached only for a statement kind_of does not recognize. A caller that asked
  // is_dictionary_statement first never gets here.
  return fail(err, kOraInvalidSql);
}

}  // namespace vnh::ocisqlite
