// Statement preparation, compilation and execution; see statement.h. The
// fetch is in fetch.cpp, RETURNING ... INTO in returning.cpp.
//
// Groups, in order: compiled state, compilation and describe, binds,
// statements the library runs itself (transactions, users), execution.
#include "statement.h"

#include <sqlite3.h>

#include <cstring>

#include "config.h"
#include "database.h"
#include "dictionary.h"
#include "number_operands.h"
#include "rewrite.h"
#include "statement_int.h"
#include "store_rules.h"
#include "stored_views.h"
#include "surface.h"

namespace vnh::ocisqlite {
namespace {

ErrorRecord record(int code, std::string_view arg = {}) {
  return {code, ora_message(code, arg)};
}

// ---- Compiled state ---------------------------------------------------------

void free_children(Statement* s) {
  std::vector<Handle*> kids;
  {
    std::lock_guard lock(registry_mutex());
    kids = s->children;
  }
  for (Handle* k : kids) free_handle(k);
  s->binds.assign(s->tr.placeholders.size(), nullptr);
  s->defines.clear();
  s->params.clear();
  s->pieces = PieceFetch{};  // it names defines
}

// ---- Compilation and describe -------------------------------------------------

constexpr std::string_view kNoSuchTable = "no such table: ";
constexpr int kMaxStoredViewsReached = 16;  // views over the dictionary one statement names

// The declared type of `expr` evaluated over the query's FROM clause.
std::string probe_decl(Connection* conn, std::string_view from_clause, std::string_view expr) {
  return declared_type(conn->db, "", from_clause, expr);
}

// Compiles SQLite text; an INSERT's or UPDATE's values go through the
// store rules of the columns they reach (store_rules.h), those of bound
// placeholders through `param_rules` when given. *conversion_error (when
// given) gets the Oracle error of a text compared with a date that names
// none, which the statement fails with.
int prepare_stored(Connection* conn, const std::string& sql, sqlite3_stmt** out,
                   std::vector<StoreRule>* param_rules, int* conversion_error) {
  std::string numbers;
  const std::string& query =
      number_operands_on(conn->db, sql, &numbers, conversion_error) ? numbers : sql;
  std::string stored;
  const std::string& text =
      store_rules_sql(conn->db, &conn->store_rules, query, &stored, param_rules) ? stored : query;
  return prepare_checked(conn, text, out);
}

int prepare_resolved(Connection* conn, const std::string& sql, sqlite3_stmt** out,
                     std::vector<StoreRule>* param_rules, int* conversion_error) {
  int rc = prepare_stored(conn, sql, out, param_rules, conversion_error);
  if (rc == SQLITE_OK) return rc;
  // Another user's schema created after this session began: attach and
  // retry. Looking the user up runs statements of the library's own on the
  // connection, which replace SQLite's message of this one: a name that is
  // no user's is compiled again too, so the failure reported is its own.
  std::string schema = missing_schema(sqlite3_errmsg(conn->db));
  if (!schema.empty() && !in_transaction(conn)) {
    (void)attach_schema_on_demand(conn, schema);  // (void): the retry tells
    rc = prepare_stored(conn, sql, out, param_rules, conversion_error);
  }
  // A stored view named OWNER.NAME, or by a public synonym, is read through
  // its temporary view: one missing name after the other. The look-ups run
  // SQL of their own: compiled again, a statement that still fails fails
  // with its own error.
  std::string text = sql;
  for (int views = 0; views < kMaxStoredViewsReached && rc != SQLITE_OK; ++views) {
    std::string_view msg = sqlite3_errmsg(conn->db);
    if (!msg.starts_with(kNoSuchTable)) break;
    std::string reached;
    const bool rewritten =
        reach_stored_views(conn, text, std::string(msg.substr(kNoSuchTable.size())), &reached);
    if (rewritten) text = std::move(reached);
    rc = prepare_stored(conn, text, out, param_rules, conversion_error);
    if (!rewritten) break;
  }
  return rc;
}

// Compiles a client's statement: its names without a schema resolve as
// Oracle resolves them (privilege.h, rule 5).
int prepare_vm(Connection* conn, const std::string& sql, sqlite3_stmt** out,
               std::vector<StoreRule>* param_rules = nullptr, int* conversion_error = nullptr) {
  NameResolution names(conn, sql);
  const int rc = prepare_resolved(conn, sql, out, param_rules, conversion_error);
  if (rc != SQLITE_OK || names.rowless_reads_resolved()) return rc;
  sqlite3_finalize(*out);
  *out = nullptr;
  conn->refusal = record(kOraNoSuchTable);
  return SQLITE_AUTH;
}

// The CHECK and virtual column expressions of an ALTER TABLE ... ADD,
// which SQLite reads without the authorizer, go before it first
// (surface.h); false with `err` filled when it refuses a function there.
bool added_columns_allowed(Connection* conn, const std::string& sqlite_text, ErrorRecord* err) {
  for (const std::string& probe : added_column_probes(sqlite_text)) {
    conn->refusal = {};
    sqlite3_stmt* vm = nullptr;
    (void)prepare_checked(conn, probe, &vm);  // (void): the new column is missing there
    sqlite3_finalize(vm);
    if (conn->refusal.code == kOraInvalidIdentifier) {
      *err = conn->refusal;
      return false;
    }
  }
  return true;
}

// "NAME", "T.NAME", "S.T.NAME" or quoted parts.
bool is_column_reference(std::string_view expr) {
  bool want_name = true;
  for (const Token& t : tokenize(expr)) {
    bool name = t.kind == Tok::Word || t.kind == Tok::Quoted;
    if (want_name ? !name : t.text != ".") return false;
    want_name = !want_name;
  }
  return !want_name;
}

// The name Oracle gives an expression: its text without blanks, unquoted
// words upper-cased.
std::string expression_name(std::string_view oracle_expr) {
  std::string out;
  for (const Token& t : tokenize(oracle_expr)) {
    if (t.kind == Tok::Space || t.kind == Tok::Comment) continue;
    out += t.kind == Tok::Word ? upper(t.text) : t.text;
  }
  return out;
}

// The family of values a select item surely gives, for the check that the
// blocks of a compound query agree (Oracle: ORA-01790): that of a column of
// a declared type, a literal, or an expression the typing rule gives a
// number, a date or text of a known size (`written` is the item as
// written, `from` the block's FROM clause); else Unknown.
enum class Family { Unknown, Number, Character, Date };

constexpr ub2 kUnknownExpressionSize = 4000;

Family family_of_type(const ColumnInfo& c) {
  if (c.data_type == SQLT_NUM) return Family::Number;
  if (c.data_type == SQLT_CHR || c.data_type == SQLT_AFC) return Family::Character;
  if (c.data_type == SQLT_DAT || c.data_type == SQLT_TIMESTAMP) return Family::Date;
  return Family::Unknown;
}

Family family_of(Statement* s, const char* decl, std::string_view written, std::string_view from) {
  if (decl) return family_of_type(type_from_decl(decl));
  std::vector<Token> t;
  for (Token& tok : tokenize(written)) {
    if (tok.kind != Tok::Space && tok.kind != Tok::Comment) t.push_back(std::move(tok));
  }
  if (t.size() == 2 && t[0].kind == Tok::Punct && (t[0].text == "-" || t[0].text == "+")) {
    t.erase(t.begin());
  }
  if (t.size() == 1 && t[0].kind == Tok::Number) return Family::Number;
  if (t.size() == 1 && t[0].kind == Tok::String) return Family::Character;
  if (t.empty()) return Family::Unknown;
  ColumnInfo c = type_of_expression(written, [&](std::string_view e, std::string_view in) {
    return probe_decl(s->conn, in.empty() ? from : in, e);
  });
  // VARCHAR2(4000) is also what the rule gives an expression it does not
  // know, VARCHAR2(0) a NULL, which fits any column.
  if (c.data_type == SQLT_CHR && (c.data_size == kUnknownExpressionSize || c.data_size == 0)) {
    return Family::Unknown;
  }
  return family_of_type(c);
}

// The items of the compound query block at `offset` of `text`, and where
// the next block starts (npos at the last or when `offset` is npos).
SelectList block_at(std::string_view text, std::size_t* offset) {
  if (*offset >= text.size()) return {};
  SelectList block = parse_select_list(text.substr(*offset));
  *offset = block.next_block == std::string::npos ? std::string::npos : *offset + block.next_block;
  return block;
}

// The columns of a compound query (first block described) widened by every
// later block; `next_block` is where the second block starts in the SQLite
// text, `written_next` in the statement as written, `families` what the
// first block's items surely give. Each block is prepared once for the
// declared types of its items. 0, or ORA-01790 when two blocks surely give
// values of different families for one column.
int widen_compound_columns(Statement* s, std::size_t next_block, std::size_t written_next,
                           std::vector<Family> families) {
  std::string_view text = s->tr.sqlite_text;
  while (next_block < text.size()) {
    SelectList block = block_at(text, &next_block);
    SelectList written = block_at(s->text, &written_next);
    if (block.items.size() != s->columns.size()) return 0;
    const bool matched = written.items.size() == block.items.size();
    std::string sql = "SELECT ";
    for (const SelectItem& item : block.items) {
      if (item.star) return 0;
      sql += (&item == &block.items.front() ? "" : ", ") + item.expr;
    }
    sql += block.from_clause;
    sqlite3_stmt* vm = nullptr;
    if (sqlite3_prepare_v2(s->conn->db, sql.c_str(), -1, &vm, nullptr) != SQLITE_OK) vm = nullptr;
    int rc = 0;
    for (std::size_t i = 0; i < block.items.size(); ++i) {
      const char* decl = vm ? sqlite3_column_decltype(vm, static_cast<int>(i)) : nullptr;
      ColumnInfo t =
          decl ? type_from_decl(decl)
               : type_of_expression(
                     block.items[i].expr, [&](std::string_view e, std::string_view from) {
                       return probe_decl(s->conn, from.empty() ? block.from_clause : from, e);
                     });
      widen_type(&s->columns[i], t);  // as Oracle types set operations; names stay the first's
      Family f = family_of(s, decl, matched ? written.items[i].expr : "", block.from_clause);
      if (f != Family::Unknown && families[i] != Family::Unknown && f != families[i]) {
        rc = kOraSetTypeMismatch;
      }
      if (families[i] == Family::Unknown) families[i] = f;
    }
    sqlite3_finalize(vm);
    if (rc || next_block == std::string::npos) return rc;
  }
  return 0;
}

// Describes column i. `list` is the select list of the SQLite text, which
// the query runs; `oracle_list` that of the statement as written, which
// names and types expressions as Oracle does (the dialect rewrites
// expressions, never the number of select-list items).
ColumnInfo describe_column(Statement* s, int i, const SelectList& list,
                           const SelectList& oracle_list) {
  sqlite3_stmt* vm = s->vm;
  const char* decl = sqlite3_column_decltype(vm, i);
  const std::size_t count = static_cast<std::size_t>(sqlite3_column_count(vm));
  bool star = false;
  for (const SelectItem& item : list.items) star |= item.star;
  const bool matched = list.items.size() == count && !star;
  const SelectItem* item = matched ? &list.items[static_cast<std::size_t>(i)] : nullptr;
  const SelectItem* written = matched && oracle_list.items.size() == count
                                  ? &oracle_list.items[static_cast<std::size_t>(i)]
                                  : item;
  const char* raw_name = sqlite3_column_name(vm, i);
  std::string name = raw_name ? raw_name : "";
  ColumnInfo c;
  if (decl) {
    c = type_from_decl(decl);
  } else {
    std::string expr = written ? written->expr : name;
    c = type_of_expression(expr, [&](std::string_view e, std::string_view from) {
      return probe_decl(s->conn, from.empty() ? list.from_clause : from, e);
    });
  }
  // Oracle names an expression by its text without blanks, a column by its name.
  bool aliased = item && item->aliased;
  bool rewritten =
      item && written != item && !is_column_reference(item->expr);  // SYSDATE -> SYSDATE()
  if (!aliased && written && (rewritten || !is_column_reference(written->expr))) {
    name = expression_name(written->expr);
  } else if (!aliased && !decl) {
    name = squeeze_expression(name);
  }
  c.name = name;
  const char* db = sqlite3_column_database_name(vm, i);
  const char* table = sqlite3_column_table_name(vm, i);
  const char* origin = sqlite3_column_origin_name(vm, i);
  if (db && table && origin) {
    int not_null = 0, primary = 0;
    if (sqlite3_table_column_metadata(s->conn->db, db, table, origin, nullptr, nullptr, &not_null,
                                      &primary, nullptr) == SQLITE_OK) {
      c.nullable = (not_null || primary) ? 0 : 1;
    }
    c.schema = std::string_view(db) == "main" ? s->conn->user : db;
  }
  return c;
}

// 0, or ORA-01790 for blocks of a compound query that do not agree.
int describe_columns(Statement* s) {
  s->columns.clear();
  int n = sqlite3_column_count(s->vm);
  if (n == 0) return 0;
  SelectList list = parse_select_list(s->tr.sqlite_text);
  SelectList oracle_list = parse_select_list(s->text);
  for (int i = 0; i < n; ++i) s->columns.push_back(describe_column(s, i, list, oracle_list));
  if (list.next_block == std::string::npos) return 0;
  std::vector<Family> families(static_cast<std::size_t>(n), Family::Unknown);
  const bool matched = oracle_list.items.size() == families.size();
  for (std::size_t i = 0; i < families.size() && list.items.size() == families.size(); ++i) {
    if (list.items[i].star) break;
    families[i] = family_of(s, sqlite3_column_decltype(s->vm, static_cast<int>(i)),
                            matched ? oracle_list.items[i].expr : "", list.from_clause);
  }
  return widen_compound_columns(s, list.next_block, oracle_list.next_block, std::move(families));
}

// A select-list alias read in its block's WHERE, GROUP BY or HAVING:
// SQLite takes the item's value for it where no column has its name,
// Oracle reads only columns there. The statement with those aliases
// renamed fails to compile naming one that no column answers: ORA-00904.
// 0 or that error.
[[nodiscard]] int check_alias_reads(Connection* conn, const Translation& tr, ErrorRecord* err) {
  if (tr.alias_probe.empty()) return 0;
  Translation renamed;
  if (translate_sql(tr.alias_probe, &renamed) != 0) return 0;
  sqlite3_stmt* vm = nullptr;
  const int rc = prepare_vm(conn, renamed.sqlite_text, &vm);
  sqlite3_finalize(vm);
  constexpr std::string_view kNoSuchColumn = "no such column: ";
  const std::string_view msg = sqlite3_errmsg(conn->db);
  if (rc == SQLITE_OK || !msg.starts_with(kNoSuchColumn)) return 0;
  const std::string name = upper(msg.substr(kNoSuchColumn.size()));
  for (const std::string& alias : tr.read_aliases) {
    if (upper(alias) != name) continue;
    *err = record(kOraInvalidIdentifier, "\"" + alias + "\"");
    return kOraInvalidIdentifier;
  }
  return 0;
}

// EXTRACT of HOUR, MINUTE or SECOND wants a TIMESTAMP: Oracle refuses it
// from a DATE when it compiles the statement (ORA-30076). A DATE here is a
// column declared DATE (read through the query's FROM clause) or a call of
// a function that gives one; 0 or ORA-30076.
int check_extract_sources(Connection* conn, const std::string& sqlite_text) {
  if (sqlite_text.find("OCISQLITE_EXTRACT") == std::string::npos) return 0;
  static constexpr const char* kDateFunctions[] = {"SYSDATE", "TO_DATE", "ADD_MONTHS", "LAST_DAY",
                                                   "NEXT_DAY"};
  std::vector<Token> t;
  for (Token& tok : tokenize(sqlite_text)) {
    if (tok.kind != Tok::Space && tok.kind != Tok::Comment) t.push_back(std::move(tok));
  }
  std::string from_clause;
  bool from_read = false;
  for (std::size_t i = 0; i + 4 < t.size(); ++i) {
    if (upper(t[i].text) != "OCISQLITE_EXTRACT" || t[i + 1].text != "(" || t[i + 3].text != ",") {
      continue;
    }
    const std::string field = t[i + 2].text;
    if (field != "'HOUR'" && field != "'MINUTE'" && field != "'SECOND'") continue;
    std::string source;
    for (std::size_t k = i + 4, depth = 0; k < t.size(); ++k) {
      if (t[k].text == "(") ++depth;
      if (t[k].text == ")" && depth-- == 0) break;
      source += t[k].text;
    }
    std::string head = upper(source.substr(0, source.find('(')));
    bool is_date = false;
    for (const char* f : kDateFunctions)
      is_date |= head == f && source.find('(') != std::string::npos;
    if (!is_date && is_column_reference(source)) {
      if (!from_read) from_clause = parse_select_list(sqlite_text).from_clause;
      from_read = true;
      is_date = upper(probe_decl(conn, from_clause, source)).rfind("DATE", 0) == 0;
    }
    if (is_date) return kOraBadExtractField;
  }
  return 0;
}

// "A.F(": SQLite has no qualified functions, Oracle takes A for a schema
// or package and answers ORA-00904 naming "A"."F" when it finds neither
// (the dialect has rewritten the package calls it runs). True when the
// text holds such a call, SQLite's syntax error then; `err` gets Oracle's.
// A qualified table with its column list ("INTO S.T (", "ON S.T (") is
// none.
bool qualified_call(const std::vector<Token>& tokens, ErrorRecord* err) {
  static constexpr const char* kBeforeTables[] = {"INTO",       "TABLE", "ON",
                                                  "REFERENCES", "VIEW",  "INDEX"};
  auto is_name = [](const Token* t) {
    return t && (t->kind == Tok::Word || t->kind == Tok::Quoted);
  };
  auto names_table = [](const Token* t) {
    for (const char* w : kBeforeTables) {
      if (t && upper(t->text) == w) return true;
    }
    return false;
  };
  // Words of the SQLite text are upper case already.
  auto quoted = [](const Token* t) {
    return t->kind == Tok::Quoted ? t->text : quote_identifier(t->text);
  };
  const Token* last[4] = {};  // the four significant tokens before `t`
  for (const Token& t : tokens) {
    if (t.kind == Tok::Space || t.kind == Tok::Comment) continue;
    if (t.text == "(" && is_name(last[1]) && last[2] && last[2]->text == "." && is_name(last[3]) &&
        !names_table(last[0])) {
      *err = record(kOraInvalidIdentifier, quoted(last[1]) + "." + quoted(last[3]));
      return true;
    }
    std::copy(last + 1, last + 4, last);
    last[3] = &t;
  }
  return false;
}

// Oracle tells "missing expression" (ORA-00936) from other syntax errors:
// SQLite's 'near "X": syntax error' where X follows an operator, a comma,
// "(" or a keyword that wants an expression.
void refine_syntax_error(const std::string& sqlite_text, std::string_view msg, ErrorRecord* err) {
  constexpr std::string_view kNear = "near \"";
  if (err->code != kOraNotProperlyEnded || msg.substr(0, kNear.size()) != kNear) return;
  std::size_t end = msg.find('"', kNear.size());
  if (end == std::string_view::npos) return;
  std::string near = upper(msg.substr(kNear.size(), end - kNear.size()));
  std::vector<Token> tokens = tokenize(sqlite_text);
  if (near == "(" && qualified_call(tokens, err)) return;
  static constexpr const char* kWantsExpression[] = {
      ",",   "(",   "=",  "<",    ">",    "<=",     ">=",    "!=",    "<>",
      "+",   "-",   "*",  "/",    "||",   "SELECT", "WHERE", "AND",   "OR",
      "NOT", "SET", "BY", "THEN", "ELSE", "WHEN",   "ON",    "HAVING"};
  const Token* before = nullptr;
  for (const Token& t : tokens) {
    if (t.kind == Tok::Space || t.kind == Tok::Comment) continue;
    if (upper(t.text) == near) break;
    before = &t;
  }
  if (!before) return;
  for (const char* w : kWantsExpression) {
    if (upper(before->text) == w) {
      *err = record(kOraMissingExpression);
      return;
    }
  }
}

// SQLite's "row value misused": Oracle's error for the place of the list
// of values in the statement as written.
void refine_list_of_values_error(const std::vector<Token>& oracle_tokens, std::string_view msg,
                                 ErrorRecord* err) {
  if (msg != kRowValueMisused) return;
  if (const int code = misused_list_of_values(oracle_tokens)) *err = record(code);
}

// Whether the table an UPDATE changes ([schema.]table after UPDATE) has no
// foreign key of its own, as ALL_CONSTRAINTS tells; false when unknown.
bool updates_table_without_foreign_key(Connection* conn, const std::vector<Token>& t) {
  std::size_t p = next_sig(t, next_sig(t, 0) + 1);
  if (p >= t.size()) return false;
  std::string owner, table = identifier(t[p]);
  const std::size_t dot = next_sig(t, p + 1);
  if (dot < t.size() && text_is(t[dot], ".") && next_sig(t, dot + 1) < t.size()) {
    owner = table;
    table = identifier(t[next_sig(t, dot + 1)]);
  }
  sqlite3_stmt* vm = nullptr;
  const char* sql =
      "SELECT COUNT(*) FROM ALL_CONSTRAINTS WHERE TABLE_NAME = ?1 AND CONSTRAINT_TYPE = 'R'"
      " AND (?2 = '' OR OWNER = ?2)";
  bool none = false;
  if (!table.empty() && sqlite3_prepare_v2(conn->db, sql, -1, &vm, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(vm, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(vm, 2, owner.c_str(), -1, SQLITE_TRANSIENT);
    none = sqlite3_step(vm) == SQLITE_ROW && sqlite3_column_int64(vm, 0) == 0;
  }
  sqlite3_finalize(vm);
  return none;
}

// Errors whose Oracle number depends on the statement: a duplicate column
// of ALTER TABLE ... ADD is ORA-01430; a foreign key failing a DELETE, or
// an UPDATE of a table that has none of its own, means a child row exists
// (ORA-02292); a NULL refused by an UPDATE is ORA-01407, naming the same
// column.
ErrorRecord refine_error(const Statement* s, const ErrorRecord& e) {
  if (e.code == kOraDuplicateColumn && s->tr.stmt_type == OCI_STMT_ALTER)
    return record(kOraColumnExists);
  if (e.code == kOraParentKeyMissing &&
      (s->tr.stmt_type == OCI_STMT_DELETE ||
       (s->tr.stmt_type == OCI_STMT_UPDATE &&
        updates_table_without_foreign_key(s->conn, s->tr.tokens)))) {
    return record(kOraChildRecordFound);
  }
  if (e.code == kOraCannotInsertNull && s->tr.stmt_type == OCI_STMT_UPDATE) {
    const std::size_t open = e.message.find('('), close = e.message.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      return record(kOraCannotUpdateToNull, e.message.substr(open + 1, close - open - 1));
    }
  }
  return e;
}

// The table column behind each of the first `count` columns of `vm` that
// lives in the table of the ROWID at column `rowid_column`; others empty.
std::vector<LobRow> lob_rows_of(sqlite3_stmt* vm, int count, int rowid_column) {
  std::vector<LobRow> rows(static_cast<std::size_t>(count));
  const char* rowid_db = sqlite3_column_database_name(vm, rowid_column);
  const char* rowid_table = sqlite3_column_table_name(vm, rowid_column);
  if (!rowid_db || !rowid_table) return rows;
  for (int i = 0; i < count; ++i) {
    const char* db = sqlite3_column_database_name(vm, i);
    const char* table = sqlite3_column_table_name(vm, i);
    const char* origin = sqlite3_column_origin_name(vm, i);
    if (!db || !table || !origin || std::strcmp(db, rowid_db) || std::strcmp(table, rowid_table)) {
      continue;
    }
    LobRow& r = rows[static_cast<std::size_t>(i)];
    r.schema = db;
    r.table = table;
    r.column = origin;
  }
  return rows;
}

bool has_lob_column(const std::vector<ColumnInfo>& columns) {
  for (const ColumnInfo& c : columns) {
    if (is_lob_type(c.data_type)) return true;
  }
  return false;
}

// A query FOR UPDATE with LOB columns reads the ROWID too, hidden after the
// select list, so that its locators can be written. A query where that
// does not compile or names no single table keeps read-only locators.
void add_hidden_rowid(Statement* s, Connection* conn) {
  const std::string& text = s->tr.sqlite_text;
  std::size_t from = parse_select_list(text).from_offset;
  if (from == std::string::npos) return;
  std::string with_rowid = text.substr(0, from) + ", ROWID " + text.substr(from);
  sqlite3_stmt* vm = nullptr;
  const int count = static_cast<int>(s->columns.size());
  if (prepare_vm(conn, with_rowid, &vm) != SQLITE_OK || !vm ||
      sqlite3_column_count(vm) != count + 1 || !sqlite3_column_table_name(vm, count)) {
    sqlite3_finalize(vm);
    return;
  }
  sqlite3_finalize(s->vm);
  s->vm = vm;
  s->rowid_column = count;
  s->lob_rows = lob_rows_of(vm, count, count);
}

// Describes what the compiled statement returns: the select list, and the
// rows LOB locators may write; 0 or an Oracle error number.
int describe_results(Statement* s, Connection* conn) {
  if (s->tr.cls == StmtClass::Query) {
    if (int rc = describe_columns(s)) return rc;
    if (s->tr.lock.for_update && has_lob_column(s->columns)) add_hidden_rowid(s, conn);
  }
  if (s->tr.into_count == 0) return 0;
  if (int rc = describe_returning(s)) return rc;
  s->lob_rows = lob_rows_of(s->vm, static_cast<int>(s->returned.size()), s->rowid_column);
  return 0;
}

// Compiles the statement on `conn` unless it already is.
bool compile(Statement* s, const std::shared_ptr<Connection>& connp, ErrorRecord* err) {
  Connection* conn = connp.get();
  ensure_dictionary_views(conn);
  if (s->text_error) {
    *err = record(s->text_error, s->tr.error_arg);
    return false;
  }
  if (s->compiled && s->conn == conn) return true;
  if (s->conn && s->conn != conn) {
    // Compiled on another session: that session's lock guards its list.
    if (auto other = statement_connection(s)) {
      if (other.get() != conn) {
        std::lock_guard other_lock(other->call_mutex);
        detach_statement(s);
      }
    }
  }
  if (!s->conn) attach_statement(s, connp);
  switch (s->tr.cls) {
    case StmtClass::Unknown:
      *err = record(kOraInvalidSql);
      return false;
    case StmtClass::PlSql:
      if (!s->block) {
        auto block = std::make_shared<PlBlock>();
        if (!parse_anonymous_block(s->text, block.get(), err)) return false;
        s->block = std::move(block);
      }
      s->compiled = true;
      return true;
    case StmtClass::Program:
    case StmtClass::Commit:
    case StmtClass::Rollback:
    case StmtClass::Savepoint:
    case StmtClass::UserAdmin:
    case StmtClass::Dictionary:
    case StmtClass::CreateAs:
      s->compiled = true;  // run by the library, no SQLite statement
      return true;
    default:
      break;
  }
  s->lock_tables.clear();
  s->rowid_column = -1;
  s->lob_rows.clear();
  s->returned.clear();
  if (s->tr.stmt_type == OCI_STMT_ALTER && !added_columns_allowed(conn, s->tr.sqlite_text, err)) {
    return false;
  }
  if (s->tr.lock.for_update) conn->read_log = &s->lock_tables;
  int conversion_error = 0;
  int rc = prepare_vm(conn, s->tr.sqlite_text, &s->vm, &s->param_rules, &conversion_error);
  conn->read_log = nullptr;
  if (rc != SQLITE_OK) {
    *err = sqlite_error(conn, rc);
    refine_syntax_error(s->tr.sqlite_text, sqlite3_errmsg(conn->db), err);
    refine_list_of_values_error(s->tr.tokens, sqlite3_errmsg(conn->db), err);
    sqlite3_finalize(s->vm);
    s->vm = nullptr;
    return false;
  }
  if (!s->vm) {
    *err = record(kOraInvalidSql);  // only blanks or comments
    return false;
  }
  if (check_alias_reads(conn, s->tr, err)) {
    sqlite3_finalize(s->vm);
    s->vm = nullptr;
    return false;
  }
  if (s->tr.compiled_error || conversion_error) {
    *err = record(s->tr.compiled_error ? s->tr.compiled_error : conversion_error);
    sqlite3_finalize(s->vm);
    s->vm = nullptr;
    return false;
  }
  if (int rc = check_extract_sources(conn, s->tr.sqlite_text)) {
    *err = record(rc);
    sqlite3_finalize(s->vm);
    s->vm = nullptr;
    return false;
  }
  if (int rc = describe_results(s, conn)) {
    *err = record(rc);
    sqlite3_finalize(s->vm);
    s->vm = nullptr;
    return false;
  }
  s->compiled = true;
  return true;
}

// ---- Binds ------------------------------------------------------------------

// Input of `b` for iteration `iter`; pieces from a dynamic bind go to `scratch`.
bool bind_input(Bind* b, ub4 iter, std::string* scratch, InSlot* in, bool* is_null,
                ErrorRecord* err) {
  in->dty = b->dty;
  in->utf16 = b->charset_id == OCI_UTF16ID;
  *is_null = false;
  if (b->mode & OCI_DATA_AT_EXEC) {
    if (!b->in_cb) {
      *err = record(kOraUnimplemented);  // piecewise input is not available
      return false;
    }
    scratch->clear();
    ub1 piece = OCI_ONE_PIECE;
    for (int pieces = 0;; ++pieces) {
      void* buf = nullptr;
      ub4 len = 0;
      void* ind = nullptr;
      piece = OCI_ONE_PIECE;
      if (b->in_cb(b->in_ctx, reinterpret_cast<OCIBind*>(static_cast<Handle*>(b)), iter, 0, &buf,
                   &len, &piece, &ind) != OCI_CONTINUE) {
        *err = record(kOraCancelled);
        return false;
      }
      if (ind && *static_cast<sb2*>(ind) == -1) *is_null = true;
      if (buf && len) scratch->append(static_cast<const char*>(buf), len);
      if (piece == OCI_ONE_PIECE || piece == OCI_LAST_PIECE || pieces > 1000000) break;
    }
    in->value = *is_null ? nullptr : scratch->data();
    in->len = static_cast<ub4>(scratch->size());
    if (!*is_null && scratch->empty()) in->value = nullptr;
    return true;
  }
  if (b->ind && b->ind[iter] == -1) {
    *is_null = true;
    in->value = nullptr;
    return true;
  }
  in->value =
      b->value ? static_cast<const char*>(b->value) + static_cast<std::size_t>(b->value_sz) * iter
               : nullptr;
  in->len = b->alen ? b->alen[iter] : static_cast<ub4>(b->value_sz);
  return true;
}

// Binds row `iter` of the input placeholders into `s->vm`, reading each
// bind once into `inputs`; the INTO targets of a RETURNING clause must be
// bound too, but are not SQLite parameters.
bool bind_row(Statement* s, ub4 iter, std::vector<RowInput>* inputs, ErrorRecord* err) {
  const std::size_t inputs_end = s->binds.size() - s->tr.into_count;
  for (std::size_t k = 0; k < s->binds.size(); ++k) {
    Bind* b = s->binds[k];
    if (!b) {
      *err = record(kOraNotAllBound);
      return false;
    }
    if (k >= inputs_end) continue;
    RowInput* input = nullptr;
    for (RowInput& seen : *inputs) {
      if (seen.bind == b) input = &seen;
    }
    if (!input) {
      input = &inputs->emplace_back();
      input->bind = b;
      if (!bind_input(b, iter, &input->scratch, &input->in, &input->is_null, err)) return false;
      if (b->rcode) b->rcode[iter] = 0;
    }
    int index = static_cast<int>(k + 1);
    const StoreRule* rule = k < s->param_rules.size() ? &s->param_rules[k] : nullptr;
    int rc = input->is_null ? (sqlite3_bind_null(s->vm, index), 0)
                            : bind_cell(s->vm, index, input->in, rule);
    if (rc) {
      *err = record(rc);
      return false;
    }
  }
  return true;
}

// Binds row `iter` of the input placeholders, in the statement's scratch.
bool apply_binds(Statement* s, ub4 iter, ErrorRecord* err) {
  sqlite3_reset(s->vm);
  sqlite3_clear_bindings(s->vm);
  std::vector<RowInput>& inputs = s->row_inputs;
  inputs.reserve(s->binds.size());  // no reallocation: `in.value` may point into `scratch`
  const bool bound = bind_row(s, iter, &inputs, err);
  inputs.clear();  // SQLite copied every value: a dynamic bind's pieces go now
  return bound;
}

// ---- Statements the library runs itself ---------------------------------------

// CREATE USER u IDENTIFIED BY p, ALTER USER u [IDENTIFIED BY p] [ACCOUNT UNLOCK],
// DROP USER u [CASCADE].
bool run_user_admin(Statement* s, Connection* conn, ErrorRecord* err) {
  std::vector<const Token*> w;
  for (const Token& t : s->tr.tokens) {
    if (t.kind != Tok::Space && t.kind != Tok::Comment && t.text != ";") w.push_back(&t);
  }
  auto name_of = [](const Token* t) {
    if (t->kind == Tok::Quoted) return t->text.substr(1, t->text.size() - 2);
    return t->kind == Tok::Word ? upper(t->text) : std::string();
  };
  auto secret_of = [](const Token* t) {
    if (t->kind == Tok::Quoted) return t->text.substr(1, t->text.size() - 2);
    return t->kind == Tok::Word ? t->text : std::string();  // case kept
  };
  if (conn->user != "SYSTEM") {
    *err = record(kOraNoPrivilege);
    return false;
  }
  std::string verb = upper(w[0]->text);
  std::string user = w.size() > 2 ? name_of(w[2]) : std::string();
  const std::size_t n = w.size();
  const bool unlock = verb == "ALTER" && n >= 5 && upper(w[n - 2]->text) == "ACCOUNT" &&
                      upper(w[n - 1]->text) == "UNLOCK";
  const std::size_t rest = unlock ? n - 2 : n;  // the words before ACCOUNT UNLOCK
  int rc = kOraMissingOption;
  const bool cascade = n > 3 && upper(w[3]->text) == "CASCADE";
  if (verb == "DROP" && n > 2) {
    rc = n == 3 || (n == 4 && cascade) ? drop_user(conn->db_path, user, cascade)
                                       : kOraNotProperlyEnded;
  } else if (verb != "DROP" && rest == 6 && upper(w[3]->text) == "IDENTIFIED" &&
             upper(w[4]->text) == "BY") {
    std::string password = secret_of(w[5]);
    rc = verb == "CREATE" ? create_user(conn->db_path, user, password)
                          : alter_user(conn->db_path, user, password);
  } else if (rest == 3 && unlock) {
    rc = 0;
  }
  if (rc == 0 && unlock) rc = unlock_user(conn->db_path, user);
  if (rc) {
    *err = record(rc, user);
    return false;
  }
  // (void): a schema not attached now is attached when a statement names it.
  if (verb == "CREATE") (void)attach_schema_on_demand(conn, user);
  return true;
}

bool run_library_statement(Statement* s, Connection* conn, ErrorRecord* err) {
  switch (s->tr.cls) {
    case StmtClass::Commit:
    case StmtClass::Rollback:
    case StmtClass::Savepoint:
      return run_transaction_statement(conn, s->tr, err);
    case StmtClass::UserAdmin:
      return commit_transaction(conn, err) && run_user_admin(s, conn, err);
    case StmtClass::Dictionary:
      return commit_transaction(conn, err) && run_dictionary_statement(conn, s->tr.tokens, err);
    case StmtClass::Program:
      return commit_transaction(conn, err) &&
             run_program_statement(conn, s->text, s->tr.tokens, err);
    default:
      return false;
  }
}

// ---- Execution --------------------------------------------------------------

// Steps a non-query to its end; the rows an INSERT, UPDATE or DELETE
// changed are added to the row count (SQLite's count stays that of the
// last such statement after any other, DDL among them).
bool run_to_end(Statement* s, Connection* conn, ErrorRecord* err) {
  int rc;
  while ((rc = sqlite3_step(s->vm)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    *err = sqlite_error(conn, rc);
    sqlite3_reset(s->vm);
    return false;
  }
  if (s->tr.cls == StmtClass::Dml) {
    s->row_count += static_cast<std::uint64_t>(sqlite3_changes(conn->db));
  }
  sqlite3_reset(s->vm);
  return true;
}

bool execute_dml(Statement* s, Connection* conn, ub4 iters, ub4 rowoff, ErrorRecord* err) {
  const bool returning = s->tr.into_count > 0;
  if (returning && !returning_binds_ready(s, err)) return false;
  if (!begin_transaction(conn, err)) return false;
  for (ub4 i = 0; i < iters; ++i) {
    if (!apply_binds(s, rowoff + i, err)) return false;
    bool ok = returning ? run_returning(s, conn, rowoff + i, err) : run_to_end(s, conn, err);
    if (!ok) return false;
  }
  return true;
}

// An ALTER TABLE ... ADD whose check of the table's rows failed without
// Oracle's words for it: the first CHECK of the new column that refuses a
// row (ORA-02293 naming it), or that check's own error (ORA-12899,
// ORA-01438); `e` when none does.
ErrorRecord added_column_row_error(Connection* conn, const std::string& sqlite_text,
                                   const ErrorRecord& e) {
  for (const RowCheck& check : added_column_row_checks(sqlite_text)) {
    sqlite3_stmt* vm = nullptr;
    int rc = prepare_checked(conn, check.probe, &vm);
    if (rc == SQLITE_OK) rc = sqlite3_step(vm);
    const ErrorRecord found = rc == SQLITE_ROW ? record(kOraCannotValidateCheck, check.name)
                                               : from_sqlite_db(conn->db, rc);
    sqlite3_finalize(vm);
    if (rc != SQLITE_DONE) return found;
  }
  return e;
}

bool execute_ddl(Statement* s, Connection* conn, ErrorRecord* err) {
  if (!commit_transaction(conn, err)) return false;
  if (apply_binds(s, 0, err) && run_to_end(s, conn, err)) return true;
  if (s->tr.stmt_type == OCI_STMT_ALTER && err->code == kOraInternal) {
    *err = added_column_row_error(conn, s->tr.sqlite_text, *err);
  }
  return false;
}

// A statement of the library's own on the session, gone with the call.
struct OwnStatement {
  Statement s;
  OwnStatement() = default;
  OwnStatement(const OwnStatement&) = delete;
  OwnStatement& operator=(const OwnStatement&) = delete;
  ~OwnStatement() { detach_statement(&s); }
};

// Runs the Oracle text `text`, which binds nothing, on the session; the
// rows it changed are added to `*rows` when given.
bool run_own_statement(const std::shared_ptr<Connection>& connp, const std::string& text,
                       std::uint64_t* rows, ErrorRecord* err) {
  OwnStatement own;
  prepare_statement(&own.s, text);
  if (!compile(&own.s, connp, err) || !run_to_end(&own.s, connp.get(), err)) return false;
  if (rows) *rows += own.s.row_count;
  return true;
}

// Whether every item of the query's select list has a name: a column, or
// an expression with an alias (Oracle: ORA-00998). `q` is compiled.
bool names_every_column(const Statement& q) {
  const SelectList written = parse_select_list(q.text);
  const SelectList run = parse_select_list(q.tr.sqlite_text);
  for (std::size_t i = 0; i < written.items.size(); ++i) {
    const SelectItem& w = written.items[i];
    const bool rewritten = i < run.items.size() && !is_column_reference(run.items[i].expr);
    if (!w.aliased && !w.star && (rewritten || !is_column_reference(w.expr))) return false;
  }
  return true;
}

// Whether a column of the query may be NULL where its source column is
// NOT NULL: the query has an outer join, or blocks of a set operation.
bool may_add_nulls(const Tokens& query) {
  for (const Token& t : query) {
    if (word_in(t, {"LEFT", "RIGHT", "FULL", "OUTER", "UNION", "INTERSECT", "MINUS", "EXCEPT"})) {
      return true;
    }
  }
  return false;
}

// The Oracle type of column `i` of the compiled query `q`: its described
// type, and a length in characters where the column it reads has one.
std::string column_type_text(const Statement& q, int i) {
  const ColumnInfo& c = q.columns[static_cast<std::size_t>(i)];
  std::string type = oracle_type_text(c);
  const bool text = c.data_type == SQLT_CHR || c.data_type == SQLT_AFC;
  if (type.empty() || !text || c.charset_form == SQLCS_NCHAR) return type;
  const char* db = sqlite3_column_database_name(q.vm, i);
  const char* table = sqlite3_column_table_name(q.vm, i);
  const char* origin = sqlite3_column_origin_name(q.vm, i);
  if (db && table && origin &&
      length_in_characters(q.conn->db, &q.conn->store_rules, db, table, origin)) {
    type.insert(type.size() - 1, " CHAR");
  }
  return type;
}

// The columns of CREATE TABLE ... AS as Oracle makes them: named by the
// column list or the query's select list, typed as the query describes
// them, NOT NULL where a plain column of the query is. "name type [NOT
// NULL], ..." into `*out`; false with `err` filled.
bool create_as_columns(const std::shared_ptr<Connection>& connp, const CreateAs& parts,
                       std::string* out, ErrorRecord* err) {
  OwnStatement q;
  prepare_statement(&q.s, parts.query);
  if (q.s.tr.cls != StmtClass::Query) {
    *err = record(kOraMissingExpression);
    return false;
  }
  if (!compile(&q.s, connp, err)) return false;
  const std::vector<ColumnInfo>& columns = q.s.columns;
  const bool listed = !parts.columns.empty();
  if (listed && parts.columns.size() != columns.size()) {
    *err = record(kOraColumnNameCount);
    return false;
  }
  if (!listed && !names_every_column(q.s)) {
    *err = record(kOraUnnamedExpression);
    return false;
  }
  const bool copies_not_null = !may_add_nulls(q.s.tr.tokens);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnInfo& c = columns[i];
    const std::string type = column_type_text(q.s, static_cast<int>(i));
    if (type.empty()) {
      *err = record(kOraZeroLengthColumn);
      return false;
    }
    const bool not_null = copies_not_null && !c.nullable && !c.schema.empty();
    *out += (i ? ", " : "") + quote_identifier(listed ? parts.columns[i] : c.name) + " " + type +
            (not_null ? " NOT NULL" : "");
  }
  return true;
}

// CREATE TABLE name [(column names)] AS query: the table typed by the
// query's columns (rewrite_ddl.cpp makes its columns' rules), then filled
// with its rows, in one transaction: a failure leaves no table. Commits
// after, as DDL does.
bool run_create_as(Statement* s, const std::shared_ptr<Connection>& connp, ErrorRecord* err) {
  Connection* conn = connp.get();
  CreateAs parts;
  (void)split_create_as(s->tr.tokens, &parts);  // (void): the statement was classified by it
  std::string columns;
  if (!create_as_columns(connp, parts, &columns, err)) return false;
  if (!begin_transaction(conn, err)) return false;
  const std::string table = "CREATE TABLE " + parts.table + " (" + columns + ")";
  if (run_own_statement(connp, table, nullptr, err) &&
      run_own_statement(connp, "INSERT INTO " + parts.table + " " + parts.query, &s->row_count,
                        err) &&
      commit_transaction(conn, err)) {
    return true;
  }
  ErrorRecord ignored;
  (void)rollback_transaction(conn, &ignored);  // (void): the statement's failure is reported
  s->row_count = 0;
  return false;
}

// FOR UPDATE: a transaction that holds the write lock of every schema the
// query reads (a writer locks a whole schema file until commit). A
// statement that changes nothing ("DELETE ... WHERE 0") takes the lock.
bool lock_tables(Statement* s, Connection* conn, ErrorRecord* err) {
  if (!begin_transaction(conn, err)) return false;
  const int saved_timeout = conn->busy_timeout_ms;
  if (s->tr.lock.nowait) conn->busy_timeout_ms = 0;
  std::vector<std::string> locked;
  bool ok = true;
  for (const auto& [schema, table] : s->lock_tables) {
    if (schema == "temp" || schema == "SYS") continue;
    bool seen = false;
    for (const std::string& l : locked) seen |= l == schema;
    if (seen) continue;
    locked.push_back(schema);
    sqlite3_stmt* lock = nullptr;
    conn->locking = true;
    int rc = prepare_checked(
        conn,
        "DELETE FROM " + quote_identifier(schema) + "." + quote_identifier(table) + " WHERE 0",
        &lock);
    conn->locking = false;
    if (rc == SQLITE_OK) rc = sqlite3_step(lock);
    sqlite3_finalize(lock);
    ok = rc == SQLITE_DONE;
    if (!ok) *err = sqlite_error(conn, rc);
    if (!ok) break;
  }
  conn->busy_timeout_ms = saved_timeout;
  return ok;
}

// Steps the bound query to its first row: the cursor is then open.
bool open_rows(Statement* s, Connection* conn, ErrorRecord* err) {
  int rc = sqlite3_step(s->vm);
  if (rc == SQLITE_ROW) {
    s->cursor = CursorState::Live;
    s->row_pending = true;
    return true;
  }
  sqlite3_reset(s->vm);
  if (rc != SQLITE_DONE) {
    *err = sqlite_error(conn, rc);
    return false;
  }
  s->cursor = CursorState::Buffered;  // empty result
  return true;
}

// Takes the locks a FOR UPDATE query asks for.
bool lock_for_query(Statement* s, Connection* conn, ErrorRecord* err) {
  if (s->tr.lock.for_update && !lock_tables(s, conn, err)) return false;
  s->lock_transaction = conn->transaction_serial;
  return true;
}

bool open_query(Statement* s, Connection* conn, ub4 rowoff, ErrorRecord* err) {
  return lock_for_query(s, conn, err) && apply_binds(s, rowoff, err) && open_rows(s, conn, err);
}

bool run_statement(Statement* s, Connection* conn, ub4 iters, ub4 rowoff, ErrorRecord* err) {
  switch (s->tr.cls) {
    case StmtClass::Query:
      return open_query(s, conn, rowoff, err);
    case StmtClass::Dml:
      return execute_dml(s, conn, iters, rowoff, err);
    case StmtClass::Ddl:
      return execute_ddl(s, conn, err);
    case StmtClass::CreateAs:
      return commit_transaction(conn, err) && run_create_as(s, statement_connection(s), err);
    case StmtClass::Other:
      return apply_binds(s, rowoff, err) && run_to_end(s, conn, err);
    case StmtClass::PlSql:
      return run_plsql_block(s, statement_connection(s), iters, rowoff, err);
    default:
      return run_library_statement(s, conn, err);
  }
}

}  // namespace

// ---- Public -----------------------------------------------------------------

void Statement::close() {
  std::shared_ptr<Connection> c = statement_connection(this);
  if (!c) return;
  if (c->async.stmt == this) reset_async(c.get());
  std::lock_guard lock(c->call_mutex);
  if (conn == c.get()) detach_statement(this);
}

void attach_statement(Statement* s, const std::shared_ptr<Connection>& conn) {
  {
    std::lock_guard lock(s->conn_ref_mutex);
    s->conn_ref = conn;
  }
  s->conn = conn.get();
  conn->statements.push_back(s);
}

std::shared_ptr<Connection> statement_connection(Statement* s) {
  std::lock_guard lock(s->conn_ref_mutex);
  return s->conn_ref.lock();
}

void detach_statement(Statement* s) {
  if (!s->conn) return;
  auto& list = s->conn->statements;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == s) {
      list.erase(it);
      break;
    }
  }
  sqlite3_finalize(s->vm);
  s->vm = nullptr;
  s->conn = nullptr;
  s->compiled = false;
  s->cursor = CursorState::Closed;
  s->row_pending = false;
  s->ahead = ReadAhead{};
  s->pieces = PieceFetch{};
  // Last: once the statement names no connection, a thread freeing it no
  // longer waits for the connection's call mutex (Statement::close), so
  // nothing here may touch the statement after that.
  std::lock_guard lock(s->conn_ref_mutex);
  s->conn_ref.reset();
}

void destroy_parked_statement(Statement* s) {
  detach_statement(s);
  delete s;
}

void clear_for_cache(Statement* s) {
  close_cursor(s);
  free_children(s);
  s->executed = false;
  s->row_count = 0;
  s->rows_fetched = 0;
}

void prepare_statement(Statement* s, std::string_view text) {
  s->close();
  release_block_cursors(s);
  s->block.reset();
  free_children(s);
  s->executed = false;
  s->cursor_lost = false;
  s->row_count = 0;
  s->rows_fetched = 0;
  s->columns.clear();
  s->text = std::string(text);
  // A text that cannot be translated fails where Oracle parses it: at execute.
  s->text_error = translate_sql(text, &s->tr);
  s->binds.assign(s->tr.placeholders.size(), nullptr);
  s->prepared = true;
}

void move_statement(Statement* s, const std::shared_ptr<Connection>& to, bool keep_rows) {
  if (keep_rows) {
    drain_statement(s);
  } else if (s->cursor != CursorState::Closed) {
    close_cursor(s);
    s->cursor_lost = true;
  }
  sqlite3_finalize(s->vm);
  s->vm = nullptr;
  s->compiled = false;
  attach_statement(s, to);
}

void release_block_cursors(Statement* s) {
  std::vector<Handle*> owned = std::move(s->owned_cursors);
  s->owned_cursors.clear();
  s->implicit_results.clear();
  s->next_result = 0;
  for (Handle* h : owned) {
    if (Handle* live = find_handle(h, {OCI_HTYPE_STMT})) free_handle(live);
  }
}

int compile_sql(Connection* conn, const std::string& sqlite_text, sqlite3_stmt** out) {
  return prepare_vm(conn, sqlite_text, out);
}

bool run_transaction_statement(Connection* conn, const Translation& tr, ErrorRecord* err) {
  const bool ends_transaction =
      tr.cls == StmtClass::Commit || (tr.cls == StmtClass::Rollback && tr.savepoint.empty());
  if (ends_transaction && conn->global_transaction) {
    *err = record(kOraCommitInGlobal);
    return false;
  }
  switch (tr.cls) {
    case StmtClass::Commit:
      return commit_transaction(conn, err);
    case StmtClass::Rollback:
      if (tr.savepoint.empty()) return rollback_transaction(conn, err);
      if (!in_transaction(conn)) {
        *err = record(kOraNoSavepoint, tr.savepoint);
        return false;
      }
      drain_cursors(conn, nullptr);
      if (exec_sql(conn, "ROLLBACK TO SAVEPOINT " + quote_identifier(tr.savepoint), err))
        return true;
      if (err->code == kOraNoSavepoint) *err = record(kOraNoSavepoint, tr.savepoint);
      return false;
    case StmtClass::Savepoint:
      return begin_transaction(conn, err) &&
             exec_sql(conn, "SAVEPOINT " + quote_identifier(tr.savepoint), err);
    default:
      *err = record(kOraInvalidSql);
      return false;
  }
}

bool read_bind_input(Bind* b, ub4 iter, std::string* scratch, InSlot* in, bool* is_null,
                     ErrorRecord* err) {
  return bind_input(b, iter, scratch, in, is_null, err);
}

bool prepare_cursor(Statement* s, const std::shared_ptr<Connection>& conn,
                    std::string_view oracle_query, ErrorRecord* err) {
  // A statement of another session, or one that runs PL/SQL itself, cannot
  // become this session's cursor.
  if ((s->conn && s->conn != conn.get()) || s->block || !s->owned_cursors.empty() ||
      conn->async.stmt == s) {
    *err = record(kOraInvalidCursor);
    return false;
  }
  if (s->conn) detach_statement(s);
  prepare_statement(s, oracle_query);
  if (s->tr.cls != StmtClass::Query) {
    *err = record(kOraInvalidCursor);
    return false;
  }
  if (!compile(s, conn, err)) return false;
  sqlite3_reset(s->vm);
  sqlite3_clear_bindings(s->vm);
  return true;
}

bool open_bound_cursor(Statement* s, Connection* conn, ErrorRecord* err) {
  close_cursor(s);
  s->executed = true;
  s->row_count = 0;
  s->rows_fetched = 0;
  return lock_for_query(s, conn, err) && open_rows(s, conn, err);
}

sword execute_statement(Statement* s, const std::shared_ptr<Connection>& connp, ErrorHandle* err,
                        ub4 iters, ub4 rowoff, ub4 mode) {
  Connection* conn = connp.get();
  CallScope scope(conn);
  if (scope.broken()) return set_error(err, kOraCancelled);
  if (conn->closed) return set_error(err, kOraNotLoggedOn);
  log_sql(conn, s->text);
  ErrorRecord e;
  // DDL commits before it runs, even when it then fails (SQLite reports
  // "already exists" while compiling).
  bool is_ddl = s->tr.cls == StmtClass::Ddl || s->tr.cls == StmtClass::UserAdmin ||
                s->tr.cls == StmtClass::Dictionary || s->tr.cls == StmtClass::Program ||
                s->tr.cls == StmtClass::CreateAs;
  // In an XA branch nothing commits but the transaction manager.
  if (conn->global_transaction && !(mode & OCI_DESCRIBE_ONLY) &&
      (is_ddl || (mode & OCI_COMMIT_ON_SUCCESS))) {
    return set_error(err, kOraCommitInGlobal);
  }
  if (is_ddl && !(mode & OCI_DESCRIBE_ONLY) && !s->text_error) {
    drain_cursors(conn, nullptr);
    if (!commit_transaction(conn, &e)) return set_record(err, e);
  }
  if (conn->snapshot_lost && !(mode & OCI_DESCRIBE_ONLY)) {
    return set_error(err, kOraSnapshotTooOld);  // log_bound.h
  }
  if (!compile(s, connp, &e)) return set_record(err, refine_error(s, e));
  if (mode & OCI_DESCRIBE_ONLY) return OCI_SUCCESS;
  bool is_query = s->tr.cls == StmtClass::Query;
  if (!is_query && iters == 0) return set_error(err, kOraZeroIterations);
  close_cursor(s);
  drain_cursors(conn, s);
  s->executed = true;
  s->cursor_lost = false;
  s->row_count = 0;
  s->rows_fetched = 0;
  const bool had_transaction = in_transaction(conn);
  if (!run_statement(s, conn, iters == 0 ? 1 : iters, rowoff, &e)) {
    // A transaction that held nothing but this statement's work loses
    // nothing else if SQLite rolled it back (connection.h).
    if (!had_transaction && s->row_count == 0) forget_own_transaction(conn);
    return set_record(err, refine_error(s, e));
  }
  if ((mode & OCI_COMMIT_ON_SUCCESS) && !commit_transaction(conn, &e)) return set_record(err, e);
  // A query executed with iterations also fetches that many rows.
  if (is_query && iters > 0) return fetch_rows(s, err, iters);
  return OCI_SUCCESS;
}

}  // namespace vnh::ocisqlite
