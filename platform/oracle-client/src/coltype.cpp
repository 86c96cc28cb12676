// Declared types and the expression typing rule; see coltype.h.
#include "coltype.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "sqltext.h"

namespace vnh::ocisqlite {
namespace {

enum class Family {
  Varchar,
  NVarchar,
  Char,
  NChar,
  Number,
  Integer,
  Float,
  Real,
  Double,
  BFloat,
  BDouble,
  Date,
  Timestamp,
  Raw,
  LongRaw,
  Long,
  Clob,
  NClob,
  Blob,
  Bfile,
  Rowid
};

struct DeclRow {
  const char* name;  // upper case, words joined by one blank
  Family family;
};

constexpr DeclRow kDecls[] = {
    {"VARCHAR2", Family::Varchar},
    // How the dialect stores numbers, LONG and RAW (rewrite_ddl.cpp).
    {"NUMBER TEXT", Family::Number},
    {"FLOAT TEXT", Family::Float},
    {"LONG TEXT", Family::Long},
    {"RAW BLOB", Family::Raw},
    {"LONG RAW BLOB", Family::LongRaw},
    {"VARCHAR", Family::Varchar},
    {"NVARCHAR2", Family::NVarchar},
    {"CHARACTER VARYING", Family::Varchar},
    {"TEXT", Family::Varchar},
    {"CHAR", Family::Char},
    {"CHARACTER", Family::Char},
    {"NCHAR", Family::NChar},
    {"NUMBER", Family::Number},
    {"NUMERIC", Family::Integer},
    {"DECIMAL", Family::Integer},
    {"DEC", Family::Integer},
    {"INTEGER", Family::Integer},
    {"INT", Family::Integer},
    {"SMALLINT", Family::Integer},
    {"FLOAT", Family::Float},
    {"REAL", Family::Real},
    {"DOUBLE PRECISION", Family::Double},
    {"DOUBLE", Family::Double},
    {"BINARY_FLOAT", Family::BFloat},
    {"BINARY_DOUBLE", Family::BDouble},
    {"DATE", Family::Date},
    {"TIMESTAMP", Family::Timestamp},
    {"RAW", Family::Raw},
    {"LONG RAW", Family::LongRaw},
    {"LONG", Family::Long},
    {"CLOB", Family::Clob},
    {"NCLOB", Family::NClob},
    {"BLOB", Family::Blob},
    {"BFILE", Family::Bfile},
    {"ROWID", Family::Rowid},
    {"UROWID", Family::Rowid},
};

ColumnInfo make(ub2 type, ub2 size, const char* type_name) {
  ColumnInfo c;
  c.data_type = type;
  c.data_size = size;
  c.type_name = type_name;
  return c;
}

ColumnInfo number(sb2 precision, sb1 scale) {
  ColumnInfo c = make(SQLT_NUM, 22, "NUMBER");
  c.precision = precision;
  c.scale = scale;
  return c;
}

ColumnInfo varchar(ub2 size) {
  return make(SQLT_CHR, size, "VARCHAR2");
}

ColumnInfo from_family(Family f, const std::vector<long>& args) {
  auto arg = [&](std::size_t i, long dflt) { return i < args.size() ? args[i] : dflt; };
  auto size16 = [](long v) { return static_cast<ub2>(v < 0 ? 0 : v > 65535 ? 65535 : v); };
  ColumnInfo c;
  switch (f) {
    case Family::Varchar:
      return varchar(size16(arg(0, 4000)));
    case Family::NVarchar:
      c = make(SQLT_CHR, size16(arg(0, 4000)), "NVARCHAR2");
      c.charset_form = SQLCS_NCHAR;
      return c;
    case Family::Char:
      return make(SQLT_AFC, size16(arg(0, 1)), "CHAR");
    case Family::NChar:
      c = make(SQLT_AFC, size16(arg(0, 1)), "NCHAR");
      c.charset_form = SQLCS_NCHAR;
      return c;
    case Family::Number:
      if (args.empty()) return number(0, -127);
      return number(static_cast<sb2>(arg(0, 0)), static_cast<sb1>(arg(1, 0)));
    case Family::Integer:
      return number(static_cast<sb2>(arg(0, 38)), static_cast<sb1>(arg(1, 0)));
    case Family::Float:
      return number(static_cast<sb2>(arg(0, 126)), -127);
    case Family::Real:
      return number(63, -127);
    case Family::Double:
      return number(126, -127);
    case Family::BFloat:
      return make(SQLT_IBFLOAT, 4, "BINARY_FLOAT");
    case Family::BDouble:
      return make(SQLT_IBDOUBLE, 8, "BINARY_DOUBLE");
    case Family::Date:
      return make(SQLT_DAT, 7, "DATE");
    case Family::Timestamp:
      c = make(SQLT_TIMESTAMP, 11, "TIMESTAMP");
      c.scale = static_cast<sb1>(arg(0, 6));
      return c;
    case Family::Raw:
      return make(SQLT_BIN, size16(arg(0, 2000)), "RAW");
    case Family::LongRaw:
      return make(SQLT_LBI, 0, "LONG RAW");
    case Family::Long:
      return make(SQLT_LNG, 0, "LONG");
    case Family::Clob:
      return make(SQLT_CLOB, 4000, "CLOB");
    case Family::NClob:
      c = make(SQLT_CLOB, 4000, "NCLOB");
      c.charset_form = SQLCS_NCHAR;
      return c;
    case Family::Blob:
      return make(SQLT_BLOB, 4000, "BLOB");
    case Family::Bfile:
      return make(SQLT_BFILEE, 530, "BFILE");
    case Family::Rowid:
      return make(SQLT_RDD, 10, "ROWID");
  }
  return varchar(4000);
}

// Upper-cased type words before "(" joined by single blanks, and the numbers
// inside the parentheses.
void split_decl(std::string_view decl, std::string* name, std::vector<long>* args) {
  std::vector<Token> tokens = tokenize(decl);
  std::size_t i = 0;
  for (; i < tokens.size() && tokens[i].text != "("; ++i) {
    if (tokens[i].kind != Tok::Word) continue;
    std::string w = upper(tokens[i].text);
    if (w == "WITH" || w == "BYTE") break;
    if (!name->empty()) *name += ' ';
    *name += w;
  }
  for (; i < tokens.size() && tokens[i].text != ")"; ++i) {
    if (tokens[i].kind == Tok::Number)
      args->push_back(std::strtol(tokens[i].text.c_str(), nullptr, 10));
    if (tokens[i].kind == Tok::Punct && tokens[i].text == "-") args->push_back(0);
  }
}

// ---- Expressions ------------------------------------------------------------

std::vector<Token> significant_tokens(std::string_view expr) {
  std::vector<Token> out;
  for (Token& t : tokenize(expr)) {
    if (t.kind != Tok::Space && t.kind != Tok::Comment) out.push_back(std::move(t));
  }
  return out;
}

// Index of the ")" that closes the "(" at `open`, or tokens.size().
std::size_t closing_paren(const std::vector<Token>& t, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    if (t[i].text == "(") ++depth;
    if (t[i].text == ")" && --depth == 0) return i;
  }
  return t.size();
}

std::string join(const std::vector<Token>& t, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < t.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += t[i].text;
  }
  return out;
}

bool in_list(const std::string& word, std::initializer_list<const char*> list) {
  for (const char* w : list) {
    if (word == w) return true;
  }
  return false;
}

bool is_word(const Token& t, const char* word) {
  return t.kind == Tok::Word && upper(t.text) == word;
}

// How a token changes the nesting of an expression: parentheses and
// CASE ... END both hold operators of their own (the || of a condition in
// `CASE WHEN v || 'z' <> c THEN ... END - n` is not the expression's).
int nesting_step(const Token& t) {
  if (t.text == "(" || is_word(t, "CASE")) return 1;
  if (t.text == ")" || is_word(t, "END")) return -1;
  return 0;
}

bool top_level(const std::vector<Token>& t, std::initializer_list<const char*> ops) {
  int depth = 0;
  for (const Token& tok : t) {
    depth += nesting_step(tok);
    if (depth == 0 && tok.kind == Tok::Punct && in_list(tok.text, ops)) return true;
  }
  return false;
}

// Whether t is one CASE ... END: its first CASE ends at its last token
// (not `CASE ... END + CASE ... END`).
bool is_one_case(const std::vector<Token>& t) {
  if (t.empty() || !is_word(t.front(), "CASE")) return false;
  int depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    depth += nesting_step(t[i]);
    if (depth == 0) return i + 1 == t.size() && is_word(t[i], "END");
  }
  return false;
}

ColumnInfo date_type() {
  return make(SQLT_DAT, 7, "DATE");
}
ColumnInfo timestamp_type() {
  ColumnInfo c = make(SQLT_TIMESTAMP, 11, "TIMESTAMP");
  c.scale = 6;
  return c;
}

bool is_text(const ColumnInfo& c) {
  return c.data_type == SQLT_CHR || c.data_type == SQLT_AFC;
}

// Bytes the text of a value of type t takes, when it joins character
// values (another result of a DECODE, say).
ub2 text_width(const ColumnInfo& t) {
  switch (t.data_type) {
    case SQLT_CHR:
    case SQLT_AFC:
      return t.data_size;
    case SQLT_NUM:
      return 40;  // the longest text of a NUMBER
    case SQLT_DAT:
      return 19;  // "YYYY-MM-DD HH24:MI:SS"
    case SQLT_TIMESTAMP:
      return 29;  // and nine digits of fraction
    case SQLT_BIN:
      return static_cast<ub2>(t.data_size > 32767 ? 65535 : 2 * t.data_size);  // hexadecimal
    default:
      return 4000;
  }
}

// The scope a select-list expression is typed in: how to learn declared
// types, and the FROM clause of its query block ("" for the statement's).
struct Scope {
  const DeclProbe& probe;
  std::string from;
};

ColumnInfo type_in(std::string_view expr, const Scope& scope);

bool is_date(const ColumnInfo& c) {
  return c.data_type == SQLT_DAT || c.data_type == SQLT_TIMESTAMP;
}

// The type of one argument or result: a bare column's declared type, else
// the typing rule.
ColumnInfo type_of_arg(const std::string& arg, const Scope& scope) {
  std::string decl = scope.probe ? scope.probe(arg, scope.from) : std::string();
  return decl.empty() ? type_in(arg, scope) : type_from_decl(decl);
}

// Token ranges [first, second) of the arguments of the call whose "(" is at
// `open` and whose ")" is at `close`, split at top-level commas.
std::vector<std::pair<std::size_t, std::size_t>> call_args(const std::vector<Token>& t,
                                                           std::size_t open, std::size_t close) {
  std::vector<std::pair<std::size_t, std::size_t>> args;
  if (close == open + 1) return args;
  int depth = 0;
  std::size_t from = open + 1;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (t[i].text == "(") ++depth;
    if (t[i].text == ")") --depth;
    if (depth == 0 && t[i].text == ",") {
      args.emplace_back(from, i);
      from = i + 1;
    }
  }
  args.emplace_back(from, close);
  return args;
}

// ":name" as written, or "?n" as SQLite reads it.
bool is_placeholder(const std::string& expr) {
  const std::vector<Token> t = significant_tokens(expr);
  return (t.size() == 1 && t[0].kind == Tok::Placeholder) ||
         (t.size() == 2 && t[0].text == "?" && t[1].kind == Tok::Number);
}

// The type of a value chosen among several results: as wide as the widest
// of them; a NULL result, and a bound value, take the others' type (all
// bound: unknown); character results read as VARCHAR2 (NVARCHAR2 in the
// national character set).
ColumnInfo type_of_results(const std::vector<std::string>& results, const Scope& scope) {
  ColumnInfo c = varchar(0);  // NULL's type, until a result is typed
  bool typed = false;
  for (const std::string& r : results) {
    if (is_placeholder(r)) continue;
    widen_type(&c, type_of_arg(r, scope));
    typed = true;
  }
  if (!typed && !results.empty()) c = varchar(4000);
  if (is_text(c)) {
    c.data_type = SQLT_CHR;
    c.type_name = c.charset_form == SQLCS_NCHAR ? "NVARCHAR2" : "VARCHAR2";
  }
  c.nullable = 1;
  return c;
}

// The results of "CASE ... WHEN c THEN r ... [ELSE e] END" (the whole of t):
// the expressions after THEN and ELSE of this CASE, not of one inside it.
std::vector<std::string> case_results(const std::vector<Token>& t) {
  std::vector<std::string> results;
  int depth = 0;          // parentheses and inner CASE ... END
  std::size_t start = 0;  // where the current result begins, 0 outside one
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    if (t[i].text == "(" || is_word(t[i], "CASE")) ++depth;
    if (t[i].text == ")" || is_word(t[i], "END")) --depth;
    if (depth != 0) continue;
    const bool then_or_else = is_word(t[i], "THEN") || is_word(t[i], "ELSE");
    if (start != 0 && (then_or_else || is_word(t[i], "WHEN"))) {
      results.push_back(join(t, start, i));
      start = 0;
    }
    if (then_or_else) start = i + 1;
  }
  if (start != 0) results.push_back(join(t, start, t.size() - 1));
  return results;
}

// A scalar subquery "( SELECT item FROM ... )" (the whole of t) is typed as
// its first select-list item, in the subquery's own FROM clause (its
// tables only: a condition may name the outer query's columns).
ColumnInfo type_of_subquery(const std::vector<Token>& t, const Scope& scope) {
  SelectList list = parse_select_list(join(t, 1, t.size() - 1));
  if (list.items.empty() || list.items.front().star) return varchar(4000);
  std::string tables;
  int depth = 0;
  for (const Token& tok : tokenize(list.from_clause)) {
    if (tok.text == "(") ++depth;
    if (tok.text == ")") --depth;
    if (depth == 0 && tok.kind == Tok::Word &&
        in_list(upper(tok.text), {"WHERE", "GROUP", "HAVING", "CONNECT", "START", "ORDER"})) {
      break;
    }
    tables += tok.text;
  }
  ColumnInfo c = type_in(list.items.front().expr, Scope{scope.probe, tables});
  c.nullable = 1;  // no row gives NULL
  return c;
}

// Result types of VNHORA7's functions; the others give text.
struct PackageFunction {
  const char* name;
  ColumnInfo (*type)();
};
ColumnInfo plain_number() {
  return number(0, -127);
}
constexpr PackageFunction kVnhora7[] = {
    {"COT", plain_number},    {"DEGREES", plain_number},       {"RADIANS", plain_number},
    {"LOCATE", plain_number}, {"TIMESTAMPDIFF", plain_number}, {"TIMESTAMPADD", timestamp_type},
};

// "PACKAGE.NAME ( args )" spanning the whole expression.
bool type_of_package_call(const std::vector<Token>& t, ColumnInfo* out) {
  if (t.size() < 5 || t[0].kind != Tok::Word || t[1].text != "." || t[2].kind != Tok::Word ||
      t[3].text != "(" || closing_paren(t, 3) != t.size() - 1 || !is_word(t[0], "VNHORA7")) {
    return false;
  }
  const std::string fn = upper(t[2].text);
  *out = varchar(4000);
  for (const PackageFunction& f : kVnhora7) {
    if (fn == f.name) *out = f.type();
  }
  return true;
}

// Rules 4 to 8 for "NAME ( args )" spanning the whole expression.
bool type_of_call(const std::vector<Token>& t, const Scope& scope, ColumnInfo* out) {
  if (t.size() < 3 || t[0].kind != Tok::Word || t[1].text != "(" ||
      closing_paren(t, 1) != t.size() - 1) {
    return false;
  }
  std::string fn = upper(t[0].text);
  if (fn == "COUNT") {
    *out = number(0, 0);
    return true;
  }
  if (fn == "CAST") {  // the AS of this CAST, not of one inside it
    int depth = 0;
    for (std::size_t i = 2; i + 1 < t.size(); ++i) {
      if (t[i].text == "(") ++depth;
      if (t[i].text == ")") --depth;
      if (depth == 0 && is_word(t[i], "AS")) {
        *out = type_from_decl(join(t, i + 1, t.size() - 1));
        return true;
      }
    }
  }
  const auto args = call_args(t, 1, t.size() - 1);
  auto arg_text = [&](std::size_t k) {
    std::size_t from = args[k].first;
    if (from < args[k].second && is_word(t[from], "DISTINCT")) ++from;
    return join(t, from, args[k].second);
  };
  // A value chosen among several: every result counts.
  std::vector<std::size_t> results;
  if (fn == "NVL" || fn == "COALESCE") {
    for (std::size_t k = 0; k < args.size(); ++k) results.push_back(k);
  } else if (fn == "NVL2") {
    for (std::size_t k = 1; k < args.size() && k <= 2; ++k) results.push_back(k);
  } else if (fn == "DECODE") {
    for (std::size_t k = 2; k < args.size(); k += 2) results.push_back(k);
    if (args.size() >= 4 && args.size() % 2 == 0) results.push_back(args.size() - 1);  // default
  }
  if (!results.empty()) {
    std::vector<std::string> texts;
    for (std::size_t k : results) texts.push_back(arg_text(k));
    *out = type_of_results(texts, scope);
    return true;
  }
  // The type of the first argument: the value itself, or the one the
  // others are converted to.
  if (in_list(fn, {"MIN", "MAX", "GREATEST", "LEAST", "NULLIF"}) && !args.empty()) {
    *out = type_of_arg(arg_text(0), scope);
    return true;
  }
  // The dialect's operators (rewrite_operators.cpp): a chain of operands
  // and the operators between them, typed as the chain as written.
  if (fn == "OCISQLITE_ARITH") {
    std::string chain;
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string a = arg_text(k);
      chain += k % 2 ? " " + a.substr(1, a.size() - 2) + " " : a;
    }
    *out = type_in(chain, scope);
    return true;
  }
  if (fn == "OCISQLITE_NEG") {
    *out = plain_number();
    return true;
  }
  if (fn == "OCISQLITE_CONCAT") {
    *out = varchar(4000);
    return true;
  }
  if (fn == "ROWIDTOCHAR") {
    *out = varchar(18);
    return true;
  }
  if (fn == "EMPTY_CLOB" || fn == "EMPTY_BLOB") {
    *out = fn == "EMPTY_CLOB" ? make(SQLT_CLOB, 4000, "CLOB") : make(SQLT_BLOB, 4000, "BLOB");
    return true;
  }
  if (in_list(fn, {"TO_DATE", "ADD_MONTHS", "LAST_DAY", "NEXT_DAY", "TRUNC_DATE"})) {
    *out = date_type();
    return true;
  }
  // TRUNC and ROUND of a date (or a timestamp) give a DATE.
  if (in_list(fn, {"TRUNC", "ROUND"}) && !args.empty() &&
      is_date(type_of_arg(arg_text(0), scope))) {
    *out = date_type();
    return true;
  }
  if (in_list(fn, {"TO_TIMESTAMP", "CURRENT_TIMESTAMP", "LOCALTIMESTAMP", "SYSTIMESTAMP"})) {
    *out = timestamp_type();
    return true;
  }
  if (is_numeric_function(fn)) {
    *out = plain_number();
    return true;
  }
  return false;
}

// Whether the token before a + or - ends an operand (the sign is then binary).
bool ends_operand(const Token& t) {
  if (t.kind == Tok::Punct) return t.text == ")";
  return t.kind != Tok::Word ||
         !in_list(upper(t.text), {"CASE", "WHEN", "THEN", "ELSE", "AND", "OR", "NOT"});
}

// Rule 11 for + and -: the terms from left to right, where DATE + n,
// n + DATE and DATE - n are dates and DATE - DATE a number of days. False
// when the expression has no top-level binary + or -.
bool type_of_sum(const std::vector<Token>& t, const Scope& scope, ColumnInfo* out) {
  std::vector<std::size_t> ops;
  int depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    depth += nesting_step(t[i]);
    bool sign = t[i].kind == Tok::Punct && (t[i].text == "+" || t[i].text == "-");
    if (depth == 0 && sign && i > 0 && ends_operand(t[i - 1])) ops.push_back(i);
  }
  if (ops.empty()) return false;
  bool date = false;
  std::size_t from = 0;
  for (std::size_t k = 0; k <= ops.size(); ++k) {
    std::size_t to = k < ops.size() ? ops[k] : t.size();
    bool term_date = is_date(type_of_arg(join(t, from, to), scope));
    bool minus = k > 0 && t[ops[k - 1]].text == "-";
    date = k == 0 ? term_date : minus ? date && !term_date : date || term_date;
    from = to + 1;
  }
  *out = date ? date_type() : plain_number();
  return true;
}

ColumnInfo type_in(std::string_view expr, const Scope& scope) {
  std::vector<Token> t = significant_tokens(expr);
  if (t.empty()) return varchar(4000);
  // x COLLATE name: the type of x; a value the dialect made text compared
  // by value (CAST(... AS TEXT) COLLATE OCISQLITE_NUMBER) is a number.
  if (t.size() > 2 && is_word(t[t.size() - 2], "COLLATE")) {
    const bool by_value = is_word(t.back(), "OCISQLITE_NUMBER");
    ColumnInfo c = type_in(join(t, 0, t.size() - 2), scope);
    const bool as_text = c.data_type == SQLT_CHR && c.data_size == 4000;
    return by_value && as_text ? plain_number() : c;
  }
  if (t.size() == 1) {
    const Token& only = t[0];
    if (is_word(only, "NULL")) return varchar(0);
    if (only.kind == Tok::String) {
      std::size_t quotes = 0;
      for (std::size_t i = 1; i + 1 < only.text.size(); ++i) quotes += only.text[i] == '\'';
      ColumnInfo c = make(SQLT_AFC, static_cast<ub2>(only.text.size() - 2 - quotes / 2), "CHAR");
      c.nullable = 0;
      return c;
    }
    if (only.kind == Tok::Number) return plain_number();
    if (only.kind == Tok::Word) {
      std::string w = upper(only.text);
      if (w == "SYSDATE" || w == "CURRENT_DATE") return date_type();
      if (in_list(w, {"SYSTIMESTAMP", "CURRENT_TIMESTAMP", "LOCALTIMESTAMP"})) {
        return timestamp_type();
      }
    }
  }
  ColumnInfo call;
  if (type_of_call(t, scope, &call) || type_of_package_call(t, &call)) return call;
  if (is_one_case(t)) return type_of_results(case_results(t), scope);
  if (top_level(t, {"||"})) return varchar(4000);
  ColumnInfo sum;
  if (type_of_sum(t, scope, &sum)) return sum;
  if (top_level(t, {"+", "-", "*", "/"})) return plain_number();
  if (t.front().text == "(" && closing_paren(t, 0) == t.size() - 1) {
    if (t.size() > 2 && (is_word(t[1], "SELECT") || is_word(t[1], "WITH"))) {
      return type_of_subquery(t, scope);
    }
    return type_in(join(t, 1, t.size() - 1), scope);
  }
  return varchar(4000);
}

}  // namespace

ColumnInfo type_from_decl(std::string_view decl) {
  std::string name;
  std::vector<long> args;
  split_decl(decl, &name, &args);
  for (const DeclRow& row : kDecls) {
    if (name == row.name) return from_family(row.family, args);
  }
  if (name.rfind("TIMESTAMP", 0) == 0) return from_family(Family::Timestamp, args);
  return varchar(4000);
}

std::string oracle_type_text(const ColumnInfo& c) {
  auto sized = [&](int n) { return c.type_name + "(" + std::to_string(n) + ")"; };
  switch (c.data_type) {
    case SQLT_NUM:
      if (c.precision == 0) return "NUMBER";
      if (c.scale == -127) return "FLOAT(" + std::to_string(c.precision) + ")";
      return "NUMBER(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
    case SQLT_CHR:
    case SQLT_AFC:
      return c.data_size == 0 ? std::string() : sized(c.data_size);
    case SQLT_BIN:
      return sized(c.data_size);
    case SQLT_TIMESTAMP:
      return sized(c.scale);
    default:
      return c.type_name;
  }
}

ColumnInfo type_of_expression(std::string_view expr, const DeclProbe& probe) {
  return type_in(expr, Scope{probe, std::string()});
}

void widen_type(ColumnInfo* c, const ColumnInfo& t) {
  const bool t_null = t.data_type == SQLT_CHR && t.data_size == 0;
  if (t_null) return;
  if (c->data_type == SQLT_CHR && c->data_size == 0) {  // NULL so far: the other's type
    ColumnInfo named = t;
    named.name = c->name;
    named.schema = c->schema;
    named.nullable = 1;
    *c = named;
    return;
  }
  if (is_text(*c)) {
    if (is_text(t) && c->data_type != t.data_type) {
      c->data_type = SQLT_CHR;
      c->type_name = c->charset_form == SQLCS_NCHAR ? "NVARCHAR2" : "VARCHAR2";
    }
    c->data_size = std::max(c->data_size, text_width(t));
  } else if (c->data_type == SQLT_BIN && t.data_type == SQLT_BIN) {
    c->data_size = std::max(c->data_size, t.data_size);
  } else if (c->data_type == SQLT_NUM &&
             (t.data_type != SQLT_NUM || c->precision != t.precision || c->scale != t.scale)) {
    // Another type here is one the typing rule does not know (a column of a
    // subquery in FROM): its numbers need not fit c's scale, which a fetch
    // would round them to.
    c->precision = 0;
    c->scale = -127;
  }
}

bool is_numeric_function(std::string_view upper_name) {
  static constexpr std::string_view kNames[] = {
      "ABS",    "ACOS",      "ASCII",   "ASIN", "ATAN",      "ATAN2",   "AVG",
      "BITAND", "CEIL",      "COS",     "COSH", "EXP",       "EXTRACT", "FLOOR",
      "INSTR",  "LENGTH",    "LENGTHB", "LN",   "LOG",       "MOD",     "MONTHS_BETWEEN",
      "POWER",  "REMAINDER", "ROUND",   "SIGN", "SIN",       "SINH",    "SQRT",
      "STDDEV", "SUM",       "TAN",     "TANH", "TO_NUMBER", "TRUNC",   "VARIANCE",
  };
  return std::ranges::find(kNames, upper_name) != std::end(kNames);
}

}  // namespace vnh::ocisqlite
