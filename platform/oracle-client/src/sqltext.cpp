// Scanner, translation, statement classes and select lists; see sqltext.h.
//
// Groups, in order: character classes, the scanner, classification, the
// translation, the select list.
#include "sqltext.h"

#include <cctype>
#include <cstring>

#include "dialect.h"
#include "dictionary.h"
#include "error.h"
#include "plsql.h"
#include "rewrite.h"

namespace vnh::ocisqlite {
namespace {

// ---- Character classes ------------------------------------------------------

bool is_word_start(unsigned char c) {
  return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool is_word_char(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

// ---- Scanner ----------------------------------------------------------------

// Length of the literal or quoted name starting at s[0] (the quote char), with
// doubled quotes inside; an unterminated one runs to the end.
std::size_t quoted_length(std::string_view s) {
  char q = s[0];
  std::size_t i = 1;
  while (i < s.size()) {
    if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

std::size_t number_length(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      i = j;
    }
  }
  return i;
}

// Kind and length of the token at the start of `s` (not empty).
std::pair<Tok, std::size_t> next_token(std::string_view s) {
  unsigned char c = s[0];
  auto run = [&](std::size_t from, bool (*pred)(unsigned char)) {
    std::size_t i = from;
    while (i < s.size() && pred(static_cast<unsigned char>(s[i]))) ++i;
    return i;
  };
  if (std::isspace(c)) {
    return {Tok::Space, run(1, [](unsigned char x) { return std::isspace(x) != 0; })};
  }
  if (s.substr(0, 2) == "--") {
    std::size_t nl = s.find('\n');
    return {Tok::Comment, nl == std::string_view::npos ? s.size() : nl};
  }
  if (s.substr(0, 2) == "/*") {
    std::size_t end = s.find("*/", 2);
    return {Tok::Comment, end == std::string_view::npos ? s.size() : end + 2};
  }
  if (c == '\'') return {Tok::String, quoted_length(s)};
  if ((c == 'n' || c == 'N') && s.size() > 1 && s[1] == '\'') {
    return {Tok::String, 1 + quoted_length(s.substr(1))};
  }
  if (c == '"') return {Tok::Quoted, quoted_length(s)};
  if (std::isdigit(c) ||
      (c == '.' && s.size() > 1 && std::isdigit(static_cast<unsigned char>(s[1])))) {
    return {Tok::Number, number_length(s)};
  }
  if (c == ':' && s.size() > 1 && is_word_char(static_cast<unsigned char>(s[1]))) {
    return {Tok::Placeholder, run(1, is_word_char)};
  }
  if (is_word_start(c)) return {Tok::Word, run(1, is_word_char)};
  static constexpr const char* kOperators[] = {"||", "<=", ">=", "<>", "!=", "^="};
  for (const char* op : kOperators) {
    if (s.substr(0, 2) == op) return {Tok::Punct, 2};
  }
  return {Tok::Punct, 1};
}

bool is_word(const Token& t, const char* word) {
  return t.kind == Tok::Word && t.text.size() == std::strlen(word) && upper(t.text) == word;
}

// Indexes of the tokens that are neither space nor comment.
std::vector<std::size_t> significant(const std::vector<Token>& tokens) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != Tok::Space && tokens[i].kind != Tok::Comment) out.push_back(i);
  }
  return out;
}

// ---- Classification ---------------------------------------------------------

struct ClassRow {
  const char* word;
  StmtClass cls;
  ub2 stmt_type;
};

constexpr ClassRow kClasses[] = {
    {"SELECT", StmtClass::Query, OCI_STMT_SELECT},
    {"WITH", StmtClass::Query, OCI_STMT_SELECT},
    {"INSERT", StmtClass::Dml, OCI_STMT_INSERT},
    {"UPDATE", StmtClass::Dml, OCI_STMT_UPDATE},
    {"DELETE", StmtClass::Dml, OCI_STMT_DELETE},
    {"MERGE", StmtClass::Dml, OCI_STMT_MERGE},
    {"CREATE", StmtClass::Ddl, OCI_STMT_CREATE},
    {"DROP", StmtClass::Ddl, OCI_STMT_DROP},
    {"ALTER", StmtClass::Ddl, OCI_STMT_ALTER},
    {"TRUNCATE", StmtClass::Ddl, OCI_STMT_UNKNOWN},
    {"COMMENT", StmtClass::Ddl, OCI_STMT_UNKNOWN},
    {"GRANT", StmtClass::Ddl, OCI_STMT_UNKNOWN},
    {"REVOKE", StmtClass::Ddl, OCI_STMT_UNKNOWN},
    {"RENAME", StmtClass::Ddl, OCI_STMT_UNKNOWN},
    {"ANALYZE", StmtClass::Ddl, OCI_STMT_UNKNOWN},
    {"COMMIT", StmtClass::Commit, OCI_STMT_UNKNOWN},
    {"ROLLBACK", StmtClass::Rollback, OCI_STMT_UNKNOWN},
    {"SAVEPOINT", StmtClass::Savepoint, OCI_STMT_UNKNOWN},
    {"BEGIN", StmtClass::PlSql, OCI_STMT_BEGIN},
    {"DECLARE", StmtClass::PlSql, OCI_STMT_DECLARE},
    {"CALL", StmtClass::PlSql, OCI_STMT_CALL},
    {"SET", StmtClass::Other, OCI_STMT_UNKNOWN},
    {"LOCK", StmtClass::Other, OCI_STMT_UNKNOWN},
    {"EXPLAIN", StmtClass::Other, OCI_STMT_UNKNOWN},
};

// Sets cls, stmt_type and savepoint from the leading words.
void classify(Translation* t) {
  const std::vector<Token>& tok = t->tokens;
  std::vector<std::size_t> sig = significant(tok);
  std::size_t k = 0;
  while (k < sig.size() && tok[sig[k]].text == "(") ++k;  // "(SELECT ...) UNION ..."
  if (k == sig.size()) return;
  const Token& first = tok[sig[k]];
  for (const ClassRow& row : kClasses) {
    if (!is_word(first, row.word)) continue;
    t->cls = row.cls;
    t->stmt_type = row.stmt_type;
    break;
  }
  auto word_at = [&](std::size_t n, const char* w) {
    return k + n < sig.size() && is_word(tok[sig[k + n]], w);
  };
  auto name_at = [&](std::size_t n) -> std::string {
    if (k + n >= sig.size()) return {};
    const Token& name = tok[sig[k + n]];
    if (name.kind == Tok::Quoted) return name.text.substr(1, name.text.size() - 2);
    return name.kind == Tok::Word ? upper(name.text) : std::string();
  };
  if (t->cls == StmtClass::Ddl && word_at(1, "USER")) t->cls = StmtClass::UserAdmin;
  if (t->cls == StmtClass::Ddl && is_program_statement(tok)) t->cls = StmtClass::Program;
  if (t->cls == StmtClass::Ddl && is_dictionary_statement(tok)) t->cls = StmtClass::Dictionary;
  CreateAs parts;
  if (t->cls == StmtClass::Ddl && split_create_as(tok, &parts)) t->cls = StmtClass::CreateAs;
  if (t->cls == StmtClass::Savepoint) t->savepoint = name_at(1);
  if (t->cls == StmtClass::Rollback) {
    std::size_t n = word_at(1, "WORK") ? 2 : 1;
    if (word_at(n, "TO")) {
      n += word_at(n + 1, "SAVEPOINT") ? 2 : 1;
      t->savepoint = name_at(n);
      if (t->savepoint.empty()) t->cls = StmtClass::Unknown;
    }
  }
}

// What may follow COMMIT, ROLLBACK and SAVEPOINT: COMMIT [WORK] [COMMENT
// 'text'] [WRITE ...], ROLLBACK [WORK] [TO [SAVEPOINT] name], SAVEPOINT
// name. 0 or Oracle's error for anything else.
int transaction_statement_shape(const Translation& t) {
  std::vector<std::size_t> sig = significant(t.tokens);
  if (!sig.empty() && t.tokens[sig.back()].text == ";") sig.pop_back();
  auto word_at = [&](std::size_t k, const char* w) {
    return k < sig.size() && is_word(t.tokens[sig[k]], w);
  };
  std::size_t k = word_at(1, "WORK") ? 2 : 1;
  switch (t.cls) {
    case StmtClass::Commit:
      if (word_at(k, "COMMENT") && k + 1 < sig.size() && t.tokens[sig[k + 1]].kind == Tok::String)
        k += 2;
      if (word_at(k, "WRITE")) return 0;  // how the redo is written: nothing here
      if (k == sig.size()) return 0;
      return k == 1 ? kOraCommitOption : kOraNotProperlyEnded;
    case StmtClass::Rollback:
      if (word_at(k, "TO")) k += word_at(k + 1, "SAVEPOINT") ? 3 : 2;
      if (k >= sig.size()) return 0;
      return k <= 2 ? kOraRollbackOption : kOraNotProperlyEnded;
    case StmtClass::Savepoint:
      return sig.size() > 2 ? kOraNotProperlyEnded : 0;
    default:
      return 0;
  }
}

// ---- Translation ------------------------------------------------------------

// Anything after the statement but a final ";" is an error, as with Oracle
// (which rejects the ";" too; it is allowed here for SQL files).
int check_single_statement(const std::vector<Token>& tokens) {
  std::vector<std::size_t> sig = significant(tokens);
  for (std::size_t k = 0; k < sig.size(); ++k) {
    if (tokens[sig[k]].text != ";") continue;
    if (k + 1 != sig.size()) return kOraInvalidCharacter;
  }
  return 0;
}

// Whether the statement stays within kMaxNesting: open parentheses and
// CASEs, plus the COLLATE clauses chained on one operand, at every point.
bool nesting_in_bounds(const std::vector<Token>& tokens) {
  int depth = 0, collates = 0;
  bool after_collate = false;  // the name after COLLATE continues the chain
  for (const Token& t : tokens) {
    if (t.kind == Tok::Space || t.kind == Tok::Comment) continue;
    if (t.text == "(" || is_word(t, "CASE")) ++depth;
    if ((t.text == ")" || is_word(t, "END")) && depth > 0) --depth;
    bool collate = is_word(t, "COLLATE");
    if (collate) {
      ++collates;
    } else if (!after_collate) {
      collates = 0;
    }
    after_collate = collate;
    if (depth + collates > kMaxNesting) return false;
  }
  return true;
}

// RETURNING (or RETURN) exprs INTO :a, :b at the end of INSERT, UPDATE or
// DELETE: the INTO list leaves the tokens for `into` and ", ROWID" ends
// the RETURNING list. 0 or an Oracle error number.
int split_returning(std::vector<Token>* tokens, const Translation& t, std::vector<Token>* into) {
  bool dml = t.stmt_type == OCI_STMT_INSERT || t.stmt_type == OCI_STMT_UPDATE ||
             t.stmt_type == OCI_STMT_DELETE;
  if (!dml) return 0;
  std::vector<Token>& tok = *tokens;
  std::size_t returning = tok.size(), into_at = tok.size();
  int depth = 0;
  for (std::size_t i = 0; i < tok.size(); ++i) {
    if (tok[i].text == "(") ++depth;
    if (tok[i].text == ")") --depth;
    if (depth != 0) continue;
    if (returning == tok.size() && (is_word(tok[i], "RETURNING") || is_word(tok[i], "RETURN"))) {
      returning = i;
    } else if (returning < i && is_word(tok[i], "INTO")) {
      into_at = i;
      break;
    }
  }
  if (returning == tok.size()) return 0;
  if (into_at == tok.size()) return kOraMissingInto;
  bool want_target = true;
  for (std::size_t i : significant(tok)) {
    if (i <= into_at) continue;
    const Token& x = tok[i];
    if (want_target && x.kind == Tok::Placeholder) {
      into->push_back(x);
    } else if (want_target || (x.text != "," && x.text != ";")) {
      return want_target ? kOraMissingExpression : kOraNotProperlyEnded;
    }
    want_target = x.text == ",";
  }
  if (want_target) return kOraMissingExpression;
  tok[returning].text = "RETURNING";
  tok.erase(tok.begin() + static_cast<std::ptrdiff_t>(into_at), tok.end());
  while (!tok.empty() && tok.back().kind == Tok::Space) tok.pop_back();
  tok.push_back({Tok::Punct, ","});
  tok.push_back({Tok::Space, " "});
  tok.push_back({Tok::Word, "ROWID"});
  return 0;
}

// A word as SQLite is to read it: Oracle's name. TRUE and FALSE are names
// to Oracle's SQL (of a column, an alias), values to SQLite's, so they go
// quoted; a word right after a number ("0x10": 0 and the alias X10) is
// set apart from it, which SQLite would read as one literal.
void render_word(const Token& tok, const Token* before, std::string* out) {
  const std::string name = upper(tok.text);
  if (before && before->kind == Tok::Number) *out += ' ';
  if (name == "TRUE" || name == "FALSE") {
    *out += '"' + name + '"';
  } else {
    *out += name;
  }
}

void render(const std::vector<Token>& tokens, Translation* t) {
  std::string& out = t->sqlite_text;
  const Token* before = nullptr;
  for (const Token& tok : tokens) {
    const Token* const previous = before;
    before = &tok;
    switch (tok.kind) {
      case Tok::Word:
        render_word(tok, previous, &out);
        break;
      case Tok::Placeholder:
        t->placeholders.push_back(upper(tok.text.substr(1)));
        out += '?';
        out += std::to_string(t->placeholders.size());
        break;
      case Tok::String:
        // N'...' is a national literal: the same text here.
        out += (tok.text[0] == '\'') ? tok.text : tok.text.substr(1);
        break;
      case Tok::Punct:
        out += tok.text == "^=" ? std::string("!=") : tok.text;
        break;
      default:
        out += tok.text;
        break;
    }
  }
}

// ---- Select list ------------------------------------------------------------

bool is_set_operator(const Token& t) {
  return is_word(t, "UNION") || is_word(t, "INTERSECT") || is_word(t, "MINUS") ||
         is_word(t, "EXCEPT") || is_word(t, "ORDER");
}

std::string join_tokens(const std::vector<Token>& tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += tokens[i].text;
  std::size_t b = out.find_first_not_of(" \t\r\n");
  std::size_t e = out.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

// Words that end an expression and so are never an alias.
bool is_reserved_tail(const Token& t) {
  static constexpr const char* kWords[] = {"END", "NULL", "AND", "OR", "NOT", "IS", "IN"};
  for (const char* w : kWords) {
    if (is_word(t, w)) return true;
  }
  return false;
}

SelectItem make_item(const std::vector<Token>& tok, std::size_t from, std::size_t to) {
  std::vector<std::size_t> sig;
  for (std::size_t i = from; i < to; ++i) {
    if (tok[i].kind != Tok::Space && tok[i].kind != Tok::Comment) sig.push_back(i);
  }
  SelectItem item;
  if (sig.empty()) return item;
  std::size_t last = sig.back();
  item.star = tok[last].text == "*" && (sig.size() == 1 || tok[sig[sig.size() - 2]].text == ".");
  std::size_t expr_end = to;
  if (sig.size() >= 2 && (tok[last].kind == Tok::Quoted || tok[last].kind == Tok::Word) &&
      !is_reserved_tail(tok[last])) {
    const Token& before = tok[sig[sig.size() - 2]];
    bool operand_before = before.kind == Tok::Word || before.kind == Tok::Quoted ||
                          before.kind == Tok::Number || before.kind == Tok::String ||
                          before.kind == Tok::Placeholder || before.text == ")";
    if (is_word(before, "COLLATE")) {
      // "x COLLATE name": a collation, not an alias
    } else if (is_word(before, "AS")) {
      item.aliased = true;
      expr_end = sig[sig.size() - 2];
    } else if (operand_before && before.text != ".") {
      item.aliased = true;
      expr_end = last;
    }
  }
  item.expr = join_tokens(tok, from, expr_end);
  return item;
}

}  // namespace

std::vector<Token> tokenize(std::string_view sql) {
  std::vector<Token> out;
  while (!sql.empty()) {
    auto [kind, len] = next_token(sql);
    out.push_back({kind, std::string(sql.substr(0, len))});
    sql.remove_prefix(len);
  }
  return out;
}

namespace {

// CREATE TABLE ... AS query names its columns and binds nothing: 0, or
// ORA-01773 for a column list with more than names, ORA-01027 for a
// placeholder.
int create_as_shape(const Translation& t) {
  if (t.cls != StmtClass::CreateAs) return 0;
  CreateAs parts;
  if (split_create_as(t.tokens, &parts) && !parts.names_only) return kOraDatatypesNotAllowed;
  return t.placeholders.empty() ? 0 : kOraBindsInDdl;
}

}  // namespace

int translate_sql(std::string_view oracle_text, Translation* out) {
  *out = Translation{};
  if (oracle_text.size() > kMaxStatementBytes) return kOraBadStatementLength;
  out->tokens = tokenize(oracle_text);
  if (!nesting_in_bounds(out->tokens)) {
    out->error_arg = unimplemented_feature("expressions nested more than " +
                                           std::to_string(kMaxNesting) + " levels deep");
    return kOraUnimplemented;
  }
  classify(out);
  if (int rc = transaction_statement_shape(*out)) return rc;
  // PL/SQL is read by the interpreter, not by SQLite: its placeholders name
  // each bind once, in order of first use.
  if (out->cls == StmtClass::PlSql || out->cls == StmtClass::Program) {
    if (out->cls == StmtClass::PlSql) out->placeholders = plsql_placeholders(out->tokens);
    return 0;
  }
  if (int rc = dialect_check(out->tokens, &out->error_arg, &out->compiled_error)) return rc;
  out->alias_probe = aliases_renamed(out->tokens, &out->read_aliases);
  if (int rc = check_single_statement(out->tokens)) return rc;
  std::vector<Token> rewritten = out->tokens;
  if (int rc = dialect_rewrite(&rewritten, &out->lock)) return rc;
  std::vector<Token> into;
  if (int rc = split_returning(&rewritten, *out, &into)) return rc;
  render(rewritten, out);
  if (out->sqlite_text.size() > kMaxTranslatedBytes) return kOraBadStatementLength;
  for (const Token& target : into) out->placeholders.push_back(upper(target.text.substr(1)));
  out->into_count = into.size();
  return create_as_shape(*out);
}

SelectList parse_select_list(std::string_view sqlite_text) {
  SelectList out;
  std::vector<Token> tok = tokenize(sqlite_text);
  // The first query block: after a WITH clause the first SELECT at depth 0,
  // else the first SELECT ("(SELECT ...) UNION ..." has it inside parentheses).
  std::vector<std::size_t> sig = significant(tok);
  bool with_clause = !sig.empty() && is_word(tok[sig[0]], "WITH");
  int depth = 0;
  std::size_t start = tok.size();
  int list_depth = 0;
  for (std::size_t i = 0; i < tok.size(); ++i) {
    if (tok[i].text == "(") ++depth;
    if (tok[i].text == ")") --depth;
    if (is_word(tok[i], "SELECT") && (depth == 0 || !with_clause)) {
      start = i + 1;
      list_depth = depth;
      break;
    }
  }
  if (start >= tok.size()) return out;
  depth = list_depth;
  std::size_t item_start = start;
  for (std::size_t i = start; i < tok.size(); ++i) {
    const Token& t = tok[i];
    if (depth == list_depth && t.kind == Tok::Word && item_start == start &&
        (is_word(t, "DISTINCT") || is_word(t, "ALL") || is_word(t, "UNIQUE")) &&
        join_tokens(tok, start, i).empty()) {
      item_start = i + 1;
      continue;
    }
    if (t.text == "(") ++depth;
    if (t.text == ")") {
      if (depth == list_depth) {  // end of "(SELECT ...)" without FROM
        out.items.push_back(make_item(tok, item_start, i));
        return out;
      }
      --depth;
    }
    if (depth != list_depth) continue;
    if (t.text == ",") {
      out.items.push_back(make_item(tok, item_start, i));
      item_start = i + 1;
    } else if (is_word(t, "FROM")) {
      out.items.push_back(make_item(tok, item_start, i));
      out.from_offset = 0;
      for (std::size_t k = 0; k < i; ++k) out.from_offset += tok[k].text.size();
      std::size_t end = i;
      int d = depth;
      for (; end < tok.size(); ++end) {
        if (tok[end].text == "(") ++d;
        if (tok[end].text == ")") {
          if (d == list_depth) break;
          --d;
        }
        if (d == list_depth && is_set_operator(tok[end])) break;
      }
      out.from_clause = " " + join_tokens(tok, i, end);
      if (end < tok.size() && !is_word(tok[end], "ORDER")) {
        out.next_block = 0;
        for (std::size_t k = 0; k <= end; ++k) out.next_block += tok[k].text.size();
      }
      return out;
    }
  }
  out.items.push_back(make_item(tok, item_start, tok.size()));
  return out;
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string squeeze_expression(std::string_view expr) {
  std::string out;
  for (const Token& t : tokenize(expr)) {
    if (t.kind != Tok::Space && t.kind != Tok::Comment) out += t.text;
  }
  return out;
}

}  // namespace vnh::ocisqlite
