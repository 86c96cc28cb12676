// SQLite as the library sets it up, and the engine rules of the session
// authorizer; see surface.h.
//
// Groups, in order: set-up and hardening, the names a statement may reach,
// the authorizer's engine rules, the text of a statement (the names it
// writes, the expressions of a column it adds); then the entry points.
#include "surface.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <span>
#include <string>

#include "connection.h"
#include "database.h"
#include "dictionary.h"
#include "error.h"
#include "rewrite.h"
#include "sqlfunc.h"
#include "store_rules.h"
#include "temp_files.h"

namespace vnh::ocisqlite {
namespace {

// ---- Set-up and hardening -----------------------------------------------------

// SQLite's limits on what one statement may ask of its compiler, and on
// the length of a value: past them SQLite refuses instead of recursing or
// allocating without bound (the library's own readers keep the same
// nesting bound, sqltext.h).
int limit_statements(sqlite3* db) {
  struct Limit {
    int id;
    int value;
  };
  static constexpr Limit kLimits[] = {
      {SQLITE_LIMIT_LENGTH, kMaxValueBytes},
      {SQLITE_LIMIT_SQL_LENGTH, static_cast<int>(kMaxTranslatedBytes)},
      {SQLITE_LIMIT_EXPR_DEPTH, kMaxNesting},
      {SQLITE_LIMIT_COMPOUND_SELECT, 500},
      {SQLITE_LIMIT_FUNCTION_ARG, 127},
      {SQLITE_LIMIT_TRIGGER_DEPTH, 100},
      {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50000},
      {SQLITE_LIMIT_VDBE_OP, 25000000},
  };
  for (const Limit& l : kLimits) {
    sqlite3_limit(db, l.id, l.value);
    // A build of SQLite whose own maximum is lower keeps that one; a higher
    // value would mean the limit did not take.
    if (sqlite3_limit(db, l.id, -1) > l.value) return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

// The connection options of rule 1, each with the value it must have.
int configure_connection(sqlite3* db) {
  struct Option {
    int op;
    int value;
  };
  static constexpr Option kOptions[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
      {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
  };
  for (const Option& o : kOptions) {
    int now = -1;
    int rc = sqlite3_db_config(db, o.op, o.value, &now);
    if (rc != SQLITE_OK) return rc;
    if (now != o.value) return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

// ---- The names a statement may reach ------------------------------------------

// SQLite's functions that Oracle has under the same name and meaning (the
// library implements the others it offers); "like" is the LIKE operator.
constexpr std::string_view kOracleBuiltins[] = {
    "COALESCE",   "COUNT", "CUME_DIST", "DENSE_RANK",   "FIRST_VALUE", "LAG",
    "LAST_VALUE", "LEAD",  "LENGTH",    "LIKE",         "MAX",         "MIN",
    "NTH_VALUE",  "NTILE", "NULLIF",    "PERCENT_RANK", "RANK",        "ROW_NUMBER",
};

// SQLite's functions the library's dictionary views call, which a
// statement of its own may not.
constexpr std::string_view kDictionaryBuiltins[] = {"GROUP_CONCAT"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The names of the functions the library registers on a session, in upper
// case as every name here, sorted; made once, never freed.
const std::vector<std::string>& library_function_names() {
  static const std::vector<std::string>* const names = [] {
    auto* out = new std::vector<std::string>;
    for (auto defs :
         {misc_functions(), text_functions(), number_functions(), date_functions(),
          operator_functions(), store_functions(), dictionary_functions(), test_functions()}) {
      for (const FunctionDef& f : defs) out->push_back(upper(f.name));
    }
    std::sort(out->begin(), out->end());
    return out;
  }();
  return *names;
}

bool is_library_function(std::string_view name) {
  const std::vector<std::string>& names = library_function_names();
  return std::binary_search(names.begin(), names.end(), name) || is_aggregate_function(name);
}

// Whether the action comes from inside one of the library's own views.
bool from_library_view(const char* via) {
  return via != nullptr && is_library_view(via);
}

bool may_call(std::string_view name, const char* via) {
  return is_library_function(name) || listed(kOracleBuiltins, name) ||
         (from_library_view(via) && listed(kDictionaryBuiltins, name));
}

// The pragmas the library runs: the dictionary views' table-valued ones
// and describe's, all of them reading, and the schema version its store
// rules compare.
constexpr std::string_view kLibraryPragmas[] = {
    "FOREIGN_KEY_LIST", "INDEX_INFO", "INDEX_LIST",     "INDEX_XINFO",
    "TABLE_INFO",       "TABLE_LIST", "SCHEMA_VERSION",
};

// What SQLite's ALTER TABLE runs besides: the check that the rows of a
// table keep the constraints of a column it adds.
constexpr std::string_view kAlterPragmas[] = {"QUICK_CHECK"};

bool may_run_pragma(std::string_view name, bool altering) {
  return listed(kLibraryPragmas, name) || (altering && listed(kAlterPragmas, name));
}

// SQLite's name of the table-valued form of pragma P: "pragma_P", any case.
constexpr std::string_view kPragmaTablePrefix = "PRAGMA_";

bool is_pragma_table(std::string_view table) {
  return table.size() > kPragmaTablePrefix.size() &&
         strncasecmp(table.data(), kPragmaTablePrefix.data(), kPragmaTablePrefix.size()) == 0;
}

// ---- The authorizer's engine rules ---------------------------------------------

int refuse(Connection* conn, int code, std::string_view arg = {}) {
  conn->refusal = {code, ora_message(code, arg)};
  return SQLITE_DENY;
}

int authorize_call(Connection* conn, const char* name, const char* via) {
  if (name == nullptr || conn->engine_alter || may_call(upper(name), via)) return SQLITE_OK;
  return refuse(conn, kOraInvalidIdentifier, "\"" + upper(name) + "\"");
}

int authorize_pragma(Connection* conn, const char* name) {
  if (name != nullptr && may_run_pragma(upper(name), conn->engine_alter)) return SQLITE_OK;
  return refuse(conn, kOraInvalidSql);
}

// A read of `column` ("" when none is read) of `table`.
int authorize_read(Connection* conn, const char* table, const char* column, const char* via) {
  if (table == nullptr || !is_pragma_table(table) || conn->engine_alter) return SQLITE_OK;
  // A flattened dictionary view reads a pragma table of its own without a
  // column and outside the view's context; the text of a statement never
  // names one (check_engine_names).
  if ((column != nullptr && *column == '\0') || from_library_view(via)) return SQLITE_OK;
  return refuse(conn, kOraNoSuchTable);
}

// ---- The text of a statement ------------------------------------------------

// The names of SQLite's pragmas, in upper case, sorted: each "PRAGMA_NAME"
// may name a table-valued function. Asked of SQLite once, never freed.
const std::vector<std::string>& pragma_names() {
  static const std::vector<std::string>* const names = [] {
    auto* out = new std::vector<std::string>;
    configure_sqlite_once();
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) ==
            SQLITE_OK &&
        harden_connection(db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA pragma_list", -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        out->push_back(upper(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
      }
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    std::sort(out->begin(), out->end());
    return out;
  }();
  return *names;
}

// The name a token stands for: a word as it is, a quoted name or string
// without its quotes (doubled quotes inside count once for this purpose:
// the name of a pragma has none).
std::string_view token_name(const Token& t) {
  if (t.kind == Tok::Word) return t.text;
  if ((t.kind == Tok::Quoted || t.kind == Tok::String) && t.text.size() >= 2 &&
      t.text.front() == t.text.back()) {
    return std::string_view(t.text).substr(1, t.text.size() - 2);
  }
  return {};
}

bool names_pragma_table(const Token& t) {
  std::string_view name = token_name(t);
  if (!is_pragma_table(name)) return false;
  const std::vector<std::string>& names = pragma_names();
  return std::binary_search(names.begin(), names.end(),
                            upper(name.substr(kPragmaTablePrefix.size())));
}

// SQLite's own tables, which every schema file holds: the schema's
// definitions (other users' among them) and the engine's statistics. The
// dictionary views are the Oracle way to read what they hold.
constexpr std::string_view kEngineTables[] = {
    "SQLITE_MASTER", "SQLITE_SCHEMA", "SQLITE_SEQUENCE",    "SQLITE_STAT1",       "SQLITE_STAT2",
    "SQLITE_STAT3",  "SQLITE_STAT4",  "SQLITE_TEMP_MASTER", "SQLITE_TEMP_SCHEMA",
};

bool names_engine_table(const Token& t) {
  std::string_view name = token_name(t);
  return !name.empty() && listed(kEngineTables, upper(name));
}

// The text of tokens [from, to).
std::string text_of(const std::vector<Token>& tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += tokens[i].text;
  return out;
}

}  // namespace

void configure_sqlite_once() {
  // SQLite's memory statistics take one process-wide mutex on every
  // allocation of every session, and nothing here reads them.
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;  // SQLITE_MISUSE when the process initialised SQLite first: harmless
  // SQLite refuses a VFS only when out of memory; the files then go uncounted.
  static const bool counted = install_temp_files_vfs();
  (void)counted;
}

int harden_connection(sqlite3* db) {
  int rc = configure_connection(db);
  if (rc == SQLITE_OK) rc = sqlite3_drop_modules(db, nullptr);
  if (rc == SQLITE_OK) rc = limit_statements(db);
  return rc;
}

int authorize_engine(Connection* conn, int action, const char* arg3, const char* arg4,
                     const char* via) {
  if (conn == nullptr) return SQLITE_OK;
  if (action == SQLITE_ALTER_TABLE) conn->engine_alter = true;
  switch (action) {
    case SQLITE_FUNCTION:
      return authorize_call(conn, arg4, via);
    case SQLITE_CREATE_VTABLE:
      return refuse(conn, kOraInvalidCreate);
    case SQLITE_DROP_VTABLE:
      return refuse(conn, kOraNoSuchTable);
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return conn->schema_attach ? SQLITE_OK : refuse(conn, kOraInvalidSql);
    case SQLITE_PRAGMA:
      return authorize_pragma(conn, arg3);
    case SQLITE_READ:
      return authorize_read(conn, arg3, arg4, via);
    default:
      return SQLITE_OK;
  }
}

int check_engine_names(const std::vector<Token>& tokens) {
  for (const Token& t : tokens) {
    if (names_pragma_table(t) || names_engine_table(t)) return kOraNoSuchTable;
  }
  return 0;
}

namespace {

// The column an ALTER TABLE ... ADD brings, in its SQLite text: the table's
// text, the column's name and where its definition starts; false for any
// other statement.
struct AddedColumn {
  std::string table;   // as written
  std::string column;  // the name's token as written
  std::size_t definition = 0;
};

bool read_added_column(const std::vector<Token>& t, AddedColumn* out) {
  auto word_at = [&](std::size_t i, const char* w) { return i < t.size() && word_is(t[i], w); };
  const std::size_t alter = next_sig(t, 0), keyword = next_sig(t, alter + 1);
  if (!word_at(alter, "ALTER") || !word_at(keyword, "TABLE")) return false;
  const std::size_t table = next_sig(t, keyword + 1);
  std::size_t add = table;
  while (add < t.size() && !word_is(t[add], "ADD")) ++add;
  std::size_t column = next_sig(t, add + 1);
  if (word_at(column, "COLUMN")) column = next_sig(t, column + 1);
  if (column >= t.size()) return false;
  *out = {text_of(t, table, add), t[column].text, column + 1};
  return true;
}

// The "(...)" expression after the word at i, as text; "" when none follows.
std::string parenthesized_after(const std::vector<Token>& t, std::size_t i, std::size_t* close) {
  const std::size_t open = next_sig(t, i + 1);
  if (open >= t.size() || t[open].text != "(") return {};
  *close = matching_close(t, open);
  return *close == kNone ? std::string() : text_of(t, open, *close + 1);
}

// The DEFAULT of the definition: a parenthesized expression, a signed
// number or one token; "NULL" without one.
std::string default_of(const std::vector<Token>& t, std::size_t from) {
  for (std::size_t i = from; i < t.size(); ++i) {
    if (!word_is(t[i], "DEFAULT")) continue;
    std::size_t close = kNone;
    const std::string expr = parenthesized_after(t, i, &close);
    if (!expr.empty()) return expr;
    const std::size_t value = next_sig(t, i + 1);
    if (value >= t.size()) break;
    const bool sign = t[value].text == "-" || t[value].text == "+";
    const std::size_t last = sign ? next_sig(t, value + 1) : value;
    return last < t.size() ? text_of(t, value, last + 1) : std::string("NULL");
  }
  return "NULL";
}

}  // namespace

std::vector<std::string> added_column_probes(std::string_view sqlite_text) {
  const std::vector<Token> t = tokenize(sqlite_text);
  AddedColumn added;
  if (!read_added_column(t, &added)) return {};
  // The expressions may read the new column: the probe's rows have it.
  const std::string from =
      " FROM (SELECT *, NULL AS " + added.column + " FROM " + added.table + ")";
  std::vector<std::string> probes;
  for (std::size_t i = added.definition; i < t.size(); ++i) {
    if (!word_is(t[i], "CHECK") && !word_is(t[i], "AS")) continue;
    std::size_t close = kNone;
    const std::string expr = parenthesized_after(t, i, &close);
    if (close == kNone) continue;
    probes.push_back("SELECT " + expr + from);
    i = close;
  }
  return probes;
}

std::vector<RowCheck> added_column_row_checks(std::string_view sqlite_text) {
  const std::vector<Token> t = tokenize(sqlite_text);
  AddedColumn added;
  if (!read_added_column(t, &added)) return {};
  // The table's rows as the new column's DEFAULT fills them.
  const std::string from = " FROM (SELECT *, " + default_of(t, added.definition) + " AS " +
                           added.column + " FROM " + added.table + ")";
  std::vector<RowCheck> checks;
  for (std::size_t i = added.definition; i < t.size(); ++i) {
    if (!word_is(t[i], "CHECK")) continue;
    std::size_t close = kNone;
    const std::string expr = parenthesized_after(t, i, &close);
    if (close == kNone) continue;
    const std::size_t name = prev_sig(t, i), keyword = name == kNone ? kNone : prev_sig(t, name);
    const bool named = keyword != kNone && word_is(t[keyword], "CONSTRAINT");
    const std::string condition = expr.substr(1, expr.size() - 2);  // as SQLite names it
    checks.push_back({named ? identifier(t[name]) : condition,
                      "SELECT 1" + from + " WHERE NOT " + expr + " LIMIT 1"});
    i = close;
  }
  return checks;
}

}  // namespace vnh::ocisqlite
