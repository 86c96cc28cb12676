// Declared types and the expression typing rule; see coltype.h.
#include "coltype.h"

#include <cstdlib>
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

bool top_level(const std::vector<Token>& t, std::initializer_list<const char*> ops) {
  int depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].text == "(") ++depth;
    if (t[i].text == ")") --depth;
    if (depth == 0 && t[i].kind == Tok::Punct && in_list(t[i].text, ops)) return true;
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

constexpr std::size_t kNoArg = static_cast<std::size_t>(-1);

// Rules 4 to 8 for "NAME ( args )" spanning the whole expression.
bool type_of_call(const std::vector<Token>& t, const DeclProbe& probe, ColumnInfo* out) {
  if (t.size() < 3 || t[0].kind != Tok::Word || t[1].text != "(" ||
      closing_paren(t, 1) != t.size() - 1) {
    return false;
  }
  std::string fn = upper(t[0].text);
  if (fn == "COUNT") {
    *out = number(0, 0);
    return true;
  }
  if (fn == "CAST") {
    for (std::size_t i = 2; i + 1 < t.size(); ++i) {
      if (t[i].kind == Tok::Word && upper(t[i].text) == "AS") {
        *out = type_from_decl(join(t, i + 1, t.size() - 1));
        return true;
      }
    }
  }
  // The type of one argument: the first for MIN, MAX, NVL and the like,
  // the first result for DECODE, the value when not null for NVL2.
  std::size_t typed_arg = in_list(fn, {"MIN", "MAX", "NVL", "COALESCE", "GREATEST", "LEAST"}) ? 0
                          : fn == "DECODE"                                                    ? 2
                          : fn == "NVL2"                                                      ? 1
                                         : kNoArg;
  if (typed_arg != kNoArg) {
    std::size_t from = 2, end = 2;
    for (std::size_t arg = 0;; ++arg) {
      int depth = 0;
      for (end = from; end < t.size() - 1; ++end) {
        if (t[end].text == "(") ++depth;
        if (t[end].text == ")") --depth;
        if (depth == 0 && t[end].text == ",") break;
      }
      if (arg == typed_arg || end >= t.size() - 1) break;
      from = end + 1;
    }
    if (from < end && t[from].kind == Tok::Word && upper(t[from].text) == "DISTINCT") ++from;
    std::string arg = join(t, from, end);
    std::string decl = probe ? probe(arg) : std::string();
    *out = decl.empty() ? type_of_expression(arg, probe) : type_from_decl(decl);
    // DECODE gives character results as VARCHAR2, a NULL first result too.
    if (fn == "DECODE" && (out->data_type == SQLT_AFC || out->data_size == 0)) {
      *out = varchar(out->data_size ? out->data_size : 4000);
    }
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
  if (in_list(fn, {"TO_TIMESTAMP", "CURRENT_TIMESTAMP", "LOCALTIMESTAMP", "SYSTIMESTAMP"})) {
    *out = timestamp_type();
    return true;
  }
  if (in_list(fn, {"ABS",     "ACOS",      "ASIN",  "ATAN",     "ATAN2",  "AVG",           "BITAND",
                   "CEIL",    "COS",       "COSH",  "EXP",      "FLOOR",  "INSTR",         "LENGTH",
                   "LENGTHB", "LN",        "LOG",   "MOD",      "POWER",  "REMAINDER",     "ROUND",
                   "SIGN",    "SIN",       "SINH",  "SQRT",     "STDDEV", "SUM",           "TAN",
                   "TANH",    "TO_NUMBER", "TRUNC", "VARIANCE", "ASCII",  "MONTHS_BETWEEN"})) {
    *out = number(0, -127);
    return true;
  }
  return false;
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

ColumnInfo type_of_expression(std::string_view expr, const DeclProbe& probe) {
  std::vector<Token> t = significant_tokens(expr);
  if (t.empty()) return varchar(4000);
  if (t.size() == 1) {
    const Token& only = t[0];
    if (only.kind == Tok::Word && upper(only.text) == "NULL") return varchar(0);
    if (only.kind == Tok::String) {
      std::size_t quotes = 0;
      for (std::size_t i = 1; i + 1 < only.text.size(); ++i) quotes += only.text[i] == '\'';
      ColumnInfo c = make(SQLT_AFC, static_cast<ub2>(only.text.size() - 2 - quotes / 2), "CHAR");
      c.nullable = 0;
      return c;
    }
    if (only.kind == Tok::Number) return number(0, -127);
    if (only.kind == Tok::Word) {
      std::string w = upper(only.text);
      if (w == "SYSDATE") return date_type();
      if (in_list(w, {"SYSTIMESTAMP", "CURRENT_TIMESTAMP", "LOCALTIMESTAMP"})) {
        return timestamp_type();
      }
    }
  }
  ColumnInfo call;
  if (type_of_call(t, probe, &call)) return call;
  if (top_level(t, {"||"})) return varchar(4000);
  if (top_level(t, {"+", "-", "*", "/"})) return number(0, -127);
  if (t.front().text == "(" && closing_paren(t, 0) == t.size() - 1) {
    return type_of_expression(join(t, 1, t.size() - 1), probe);
  }
  return varchar(4000);
}

}  // namespace vnh::ocisqlite
