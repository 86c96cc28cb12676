// The definition pass of the dialect: column types and defaults of
// CREATE TABLE and ALTER TABLE ... ADD, and the casts to number types,
// which convert as those columns store. See rewrite.h and, for why numbers
// are stored as text, the README ("Numbers").
//
// Declared types written for SQLite, and what they read back as (coltype.h):
//   NUMBER[(p[,s])], NUMERIC, DECIMAL, DEC   -> NUMBER TEXT[(p[,s])]
//   INTEGER, INT, SMALLINT                   -> NUMBER TEXT(38,0)
//   FLOAT[(b)], REAL, DOUBLE PRECISION       -> FLOAT TEXT(b), (63), (126)
//   LONG                                     -> LONG TEXT
//   RAW(n), LONG RAW                         -> RAW BLOB(n), LONG RAW BLOB
// The word TEXT gives the column SQLite's text affinity, so a value is kept
// as it was given (BLOB does the same for binary columns: without it hex
// text of digits only, '0102', would turn into the number 102); numeric
// columns also get COLLATE OCISQLITE_NUMBER (order
// and equality by value) and CHECK (OCISQLITE_NUMBER_CHECK(col, p, s))
// (ORA-01722 for text that is not a number, ORA-01438 when too large).
// Columns of a declared length (VARCHAR2(n), VARCHAR(n), NVARCHAR2(n),
// CHAR(n), NCHAR(n), RAW(n)) get CHECK (OCISQLITE_LENGTH_CHECK(col, n, unit,
// name)): ORA-12899 for a longer value. The unit is 'B' (bytes of UTF-8;
// VARCHAR2 and CHAR), 'C' (characters; NVARCHAR2, NCHAR and "n CHAR") or
// 'X' (bytes of a RAW value, hex text counting one per two digits).
// DATE and TIMESTAMP columns get COLLATE OCISQLITE_DATE or
// OCISQLITE_TIMESTAMP, CHAR and NCHAR columns COLLATE OCISQLITE_CHAR; with
// the number types these are the columns the store rules keep in Oracle's
// form (store_rules.h), and a DEFAULT of theirs in CREATE TABLE passes
// through the rule. A column of the primary key gets NOT NULL, as a NULL
// key is refused (SQLite would take it).
#include <cstdlib>

#include "error.h"
#include "rewrite.h"
#include "store_rules.h"

namespace vnh::ocisqlite {
namespace {

enum class Family {
  Other,
  Number,
  Integer,
  Float,
  Real,
  Double,
  Long,
  Raw,
  LongRaw,
  Text,
  NText,
  Date,
  Timestamp
};

constexpr int kMaxPrecision = 38;
constexpr int kFloatBits = 126;
constexpr int kRealBits = 63;

bool starts_table_constraint(const Token& t) {
  return word_in(t, {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"});
}

bool starts_column_constraint(const Token& t) {
  return word_in(t, {"NOT", "NULL", "CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "REFERENCES",
                     "DEFAULT", "COLLATE", "GENERATED", "AS"});
}

Family family_of(const Tokens& t, std::size_t type, std::size_t type_end) {
  const Token& w = t[type];
  if (word_in(w, {"NUMBER", "NUMERIC", "DECIMAL", "DEC"})) return Family::Number;
  if (word_in(w, {"INTEGER", "INT", "SMALLINT"})) return Family::Integer;
  if (word_is(w, "FLOAT")) return Family::Float;
  if (word_is(w, "REAL")) return Family::Real;
  if (word_is(w, "DOUBLE")) return Family::Double;
  std::size_t second = next_sig(t, type + 1);
  bool long_raw = second < type_end && word_is(t[second], "RAW");
  if (word_is(w, "LONG")) return long_raw ? Family::LongRaw : Family::Long;
  if (word_is(w, "RAW")) return Family::Raw;
  if (word_is(w, "DATE")) return Family::Date;
  if (word_is(w, "TIMESTAMP")) return Family::Timestamp;
  if (word_in(w, {"VARCHAR2", "VARCHAR", "CHAR", "CHARACTER"})) return Family::Text;
  if (word_in(w, {"NVARCHAR2", "NCHAR"})) return Family::NText;
  return Family::Other;
}

// CHAR, CHARACTER or NCHAR without VARYING: a blank-padded type.
bool is_blank_padded(const Tokens& t, std::size_t type, std::size_t type_end) {
  std::size_t second = next_sig(t, type + 1);
  bool varying = second < type_end && word_is(t[second], "VARYING");
  return !varying && word_in(t[type], {"CHAR", "CHARACTER", "NCHAR"});
}

// " COLLATE name"
Tokens collation(const char* name) {
  return {blank(), word("COLLATE"), blank(), word(name)};
}

// Whether the column definition t[from, to) says PRIMARY KEY, or NOT NULL.
bool has_words(const Tokens& t, std::size_t from, std::size_t to, const char* first,
               const char* second) {
  for (std::size_t i = from; i < to; ++i) {
    if (!word_is(t[i], first)) continue;
    std::size_t next = next_sig(t, i + 1);
    if (next < to && word_is(t[next], second)) return true;
  }
  return false;
}

// The numbers inside a type's parentheses; "*" reads as 38.
std::vector<int> type_arguments(const Tokens& t, std::size_t open, std::size_t close) {
  std::vector<int> out;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (t[i].kind == Tok::Number) out.push_back(std::atoi(t[i].text.c_str()));
    if (text_is(t[i], "*")) out.push_back(kMaxPrecision);
    if (text_is(t[i], "-") && i + 1 < close && t[i + 1].kind == Tok::Number) {
      out.push_back(-std::atoi(t[++i].text.c_str()));
    }
  }
  return out;
}

Tokens number_tokens(std::initializer_list<int> values) {
  Tokens out = {punct("(")};
  for (int v : values) {
    if (out.size() > 1) out.push_back(punct(","));
    out.push_back({Tok::Number, std::to_string(v)});
  }
  out.push_back(punct(")"));
  return out;
}

// The binary precision of a FLOAT, REAL or DOUBLE PRECISION.
int binary_precision(Family family, const std::vector<int>& args) {
  if (family == Family::Real) return kRealBits;
  return family == Family::Float && !args.empty() ? args[0] : kFloatBits;
}

// The SQLite type for a column of `family` with the given arguments.
Tokens stored_type(Family family, const std::vector<int>& args, int* precision, int* scale) {
  *precision = 0;
  *scale = 0;
  Tokens out;
  switch (family) {
    case Family::Number:
      out = {word("NUMBER"), blank(), word("TEXT")};
      if (!args.empty()) {
        *precision = args[0];
        *scale = args.size() > 1 ? args[1] : 0;
        Tokens n = args.size() > 1 ? number_tokens({args[0], args[1]}) : number_tokens({args[0]});
        out.insert(out.end(), n.begin(), n.end());
      }
      return out;
    case Family::Integer: {
      *precision = kMaxPrecision;
      out = {word("NUMBER"), blank(), word("TEXT")};
      Tokens n = number_tokens({kMaxPrecision, 0});
      out.insert(out.end(), n.begin(), n.end());
      return out;
    }
    case Family::Float:
    case Family::Real:
    case Family::Double: {
      out = {word("FLOAT"), blank(), word("TEXT")};
      Tokens n = number_tokens({binary_precision(family, args)});
      out.insert(out.end(), n.begin(), n.end());
      return out;
    }
    case Family::Long:
      return {word("LONG"), blank(), word("TEXT")};
    case Family::Raw:
      out = {word("RAW"), blank(), word("BLOB")};
      if (!args.empty()) {
        Tokens n = number_tokens({args[0]});
        out.insert(out.end(), n.begin(), n.end());
      }
      return out;
    case Family::LongRaw:
      return {word("LONG"), blank(), word("RAW"), blank(), word("BLOB")};
    case Family::Text:
    case Family::NText:
    case Family::Date:
    case Family::Timestamp:
    case Family::Other:
      break;
  }
  return out;
}

// " COLLATE OCISQLITE_NUMBER CHECK (OCISQLITE_NUMBER_CHECK(name, p, s))"
Tokens number_constraints(const Token& name, int precision, int scale) {
  Tokens out = {
      blank(),       word("COLLATE"), blank(),    word("OCISQLITE_NUMBER"),       blank(),
      word("CHECK"), blank(),         punct("("), word("OCISQLITE_NUMBER_CHECK"), punct("("),
      name,          punct(",")};
  out.push_back({Tok::Number, std::to_string(precision)});
  out.push_back(punct(","));
  if (scale < 0) out.push_back(punct("-"));
  out.push_back({Tok::Number, std::to_string(scale < 0 ? -scale : scale)});
  out.push_back(punct(")"));
  out.push_back(punct(")"));
  return out;
}

// " CHECK (OCISQLITE_LENGTH_CHECK(name, length, 'unit', 'label'))"; the
// label names the column in the message, "T"."C" or "S"."T"."C".
Tokens length_constraint(const Token& name, int length, char unit, const std::string& label) {
  Tokens out = {blank(),
                word("CHECK"),
                blank(),
                punct("("),
                word("OCISQLITE_LENGTH_CHECK"),
                punct("("),
                name,
                punct(","),
                {Tok::Number, std::to_string(length)},
                punct(","),
                string_literal(std::string(1, unit)),
                punct(","),
                string_literal(label),
                punct(")"),
                punct(")")};
  return out;
}

// The unit a declared length counts in.
char length_unit(Family family, bool char_semantics) {
  if (family == Family::Raw) return 'X';
  return family == Family::NText || char_semantics ? 'C' : 'B';
}

// DEFAULT expr -> DEFAULT (expr) unless expr is a literal, NULL or a number.
void wrap_default(Tokens* t, std::size_t from, std::size_t to) {
  std::size_t kw = kNone;
  for (std::size_t i = from; i < to; ++i) {
    if (word_is((*t)[i], "DEFAULT")) kw = i;
  }
  if (kw == kNone) return;
  std::size_t start = next_sig(*t, kw + 1);
  if (start >= to) return;
  std::size_t end = start + 1;
  int depth = text_is((*t)[start], "(") ? 1 : 0;
  for (; end < to; ++end) {
    const Token& tok = (*t)[end];
    if (text_is(tok, "(")) ++depth;
    if (text_is(tok, ")")) --depth;
    if (depth == 0 && starts_column_constraint(tok) && !word_is(tok, "NULL")) break;
  }
  std::size_t last = prev_sig(*t, end);
  bool signed_number = text_is((*t)[start], "-") && last == next_sig(*t, start + 1) &&
                       (*t)[last].kind == Tok::Number;
  bool single = start == last && ((*t)[start].kind == Tok::String ||
                                  (*t)[start].kind == Tok::Number || word_is((*t)[start], "NULL"));
  if (single || signed_number || text_is((*t)[start], "(")) return;
  t->insert(t->begin() + static_cast<std::ptrdiff_t>(last + 1), punct(")"));
  t->insert(t->begin() + static_cast<std::ptrdiff_t>(start), punct("("));
}

// Drops BYTE and CHAR inside a type's parentheses: VARCHAR2(30 CHAR).
// Returns the number of tokens removed; `*char_semantics` tells whether
// CHAR was one of them.
std::size_t drop_length_semantics(Tokens* t, std::size_t open, std::size_t* close,
                                  bool* char_semantics) {
  std::size_t removed = 0;
  for (std::size_t i = open + 1; i < *close;) {
    if (word_is((*t)[i], "CHAR")) *char_semantics = true;
    if (word_is((*t)[i], "BYTE") || word_is((*t)[i], "CHAR")) {
      t->erase(t->begin() + static_cast<std::ptrdiff_t>(i));
      --*close;
      ++removed;
    } else {
      ++i;
    }
  }
  return removed;
}

// A column's name as the table knows it: quoted as written, else upper case.
std::string column_name(const Token& name) {
  return name.kind == Tok::Quoted ? name.text.substr(1, name.text.size() - 2) : upper(name.text);
}

// The columns of the PRIMARY KEY ( ... ) table constraints among the
// elements t(commas[e], commas[e + 1]).
std::vector<std::string> key_columns_of(const Tokens& t, const std::vector<std::size_t>& commas) {
  std::vector<std::string> out;
  for (std::size_t e = 0; e + 1 < commas.size(); ++e) {
    std::size_t first = next_sig(t, commas[e] + 1);
    if (first >= commas[e + 1] || !starts_table_constraint(t[first])) continue;
    for (std::size_t i = first; i < commas[e + 1]; ++i) {
      std::size_t key = next_sig(t, i + 1);
      std::size_t open = key < commas[e + 1] ? next_sig(t, key + 1) : t.size();
      if (!word_is(t[i], "PRIMARY") || !word_is(t[key], "KEY") || open >= commas[e + 1] ||
          !text_is(t[open], "(")) {
        continue;
      }
      for (std::size_t k = open + 1; k < t.size() && !text_is(t[k], ")"); ++k) {
        if (t[k].kind == Tok::Word || t[k].kind == Tok::Quoted) out.push_back(column_name(t[k]));
      }
      break;
    }
  }
  return out;
}

// The column's label in messages: the table's `label` and the column name.
std::string column_label(const std::string& table_label, const Token& name) {
  std::string column = name.kind == Tok::Quoted ? name.text : quote_identifier(upper(name.text));
  return table_label + "." + column;
}

// One column definition t[from, to); its DEFAULT goes in parentheses.
// `table_label` names the table in length messages; `key_columns` are the
// columns a table constraint makes the primary key.
void rewrite_column_type(Tokens* t, std::size_t from, std::size_t to,
                         const std::string& table_label,
                         const std::vector<std::string>& key_columns) {
  std::size_t name = next_sig(*t, from);
  if (name >= to || starts_table_constraint((*t)[name])) return;
  // NOT NULL for a key column goes last; the edits below keep the distance
  // from the definition's end to the end of the text.
  bool key = has_words(*t, name, to, "PRIMARY", "KEY");
  for (const std::string& k : key_columns) key |= k == column_name((*t)[name]);
  if (key && !has_words(*t, name, to, "NOT", "NULL")) {
    Tokens not_null = {blank(), word("NOT"), blank(), word("NULL")};
    t->insert(t->begin() + static_cast<std::ptrdiff_t>(to), not_null.begin(), not_null.end());
  }
  std::size_t type = next_sig(*t, name + 1);
  if (type >= to || (*t)[type].kind != Tok::Word || starts_column_constraint((*t)[type])) return;
  std::size_t type_end = type + 1;
  for (std::size_t k = next_sig(*t, type_end);
       k < to && (*t)[k].kind == Tok::Word && !starts_column_constraint((*t)[k]);
       k = next_sig(*t, type_end)) {
    type_end = k + 1;
  }
  std::size_t open = next_sig(*t, type_end);
  std::size_t close = kNone;
  if (open < to && text_is((*t)[open], "(")) close = matching_close(*t, open);
  bool char_semantics = false;
  if (close != kNone && close < to) to -= drop_length_semantics(t, open, &close, &char_semantics);
  wrap_default(t, close != kNone ? close + 1 : type_end, to);
  Family family = family_of(*t, type, type_end);
  if (family == Family::Other) return;
  std::vector<int> args = close != kNone ? type_arguments(*t, open, close) : std::vector<int>{};
  std::size_t replace_end = close != kNone ? close + 1 : type_end;
  Tokens checks;
  bool sized = family == Family::Text || family == Family::NText || family == Family::Raw;
  if (sized && !args.empty() && args[0] > 0) {
    checks = length_constraint((*t)[name], args[0], length_unit(family, char_semantics),
                               column_label(table_label, (*t)[name]));
  }
  if (family == Family::Text || family == Family::NText) {
    if (is_blank_padded(*t, type, type_end)) {
      Tokens c = collation("OCISQLITE_CHAR");
      checks.insert(checks.begin(), c.begin(), c.end());
    }
    t->insert(t->begin() + static_cast<std::ptrdiff_t>(replace_end), checks.begin(), checks.end());
    return;
  }
  if (family == Family::Date || family == Family::Timestamp) {
    // After the whole type: TIMESTAMP(6) WITH [LOCAL] TIME ZONE.
    std::size_t end = replace_end;
    for (std::size_t k = next_sig(*t, end);
         k < to && (*t)[k].kind == Tok::Word && !starts_column_constraint((*t)[k]);
         k = next_sig(*t, end)) {
      end = k + 1;
    }
    Tokens c = collation(family == Family::Date ? "OCISQLITE_DATE" : "OCISQLITE_TIMESTAMP");
    t->insert(t->begin() + static_cast<std::ptrdiff_t>(end), c.begin(), c.end());
    return;
  }
  int precision = 0, scale = 0;
  Tokens with = stored_type(family, args, &precision, &scale);
  bool numeric = family != Family::Long && family != Family::Raw && family != Family::LongRaw;
  if (numeric) checks = number_constraints((*t)[name], precision, scale);
  with.insert(with.end(), checks.begin(), checks.end());
  t->erase(t->begin() + static_cast<std::ptrdiff_t>(type),
           t->begin() + static_cast<std::ptrdiff_t>(replace_end));
  t->insert(t->begin() + static_cast<std::ptrdiff_t>(type), with.begin(), with.end());
}

// `stored_default` is false for ALTER TABLE ... ADD: SQLite adds a column
// to a table with rows only with a constant DEFAULT, and the store rule's
// call is none.
void rewrite_column(Tokens* t, std::size_t from, std::size_t to, bool stored_default,
                    const std::string& table_label, const std::vector<std::string>& key_columns) {
  const std::size_t tail = t->size() - to;  // edits stay inside the definition
  rewrite_column_type(t, from, to, table_label, key_columns);
  if (stored_default) default_through_rule(t, from, t->size() - tail);
}

// The label of the table named at t[k] ("S.T" or "T"): "S"."T" or "T";
// `*after` gets the index after the name.
std::string table_label(const Tokens& t, std::size_t k, std::size_t* after) {
  std::string label;
  while (k < t.size() && (t[k].kind == Tok::Word || t[k].kind == Tok::Quoted)) {
    label += t[k].kind == Tok::Quoted ? t[k].text : quote_identifier(upper(t[k].text));
    std::size_t dot = next_sig(t, k + 1);
    if (dot >= t.size() || !text_is(t[dot], ".")) {
      k = dot;
      break;
    }
    label += ".";
    k = next_sig(t, dot + 1);
  }
  *after = k;
  return label;
}

// CREATE [GLOBAL TEMPORARY] TABLE name ( element, ... )
void create_table(Tokens* t, std::size_t create) {
  std::size_t k = next_sig(*t, create + 1);
  while (k < t->size() && (word_is((*t)[k], "GLOBAL") || word_is((*t)[k], "TEMPORARY"))) {
    k = next_sig(*t, k + 1);
  }
  if (k >= t->size() || !word_is((*t)[k], "TABLE")) return;
  std::size_t open = kNone;
  const std::string label = table_label(*t, next_sig(*t, k + 1), &open);
  while (open < t->size() && !text_is((*t)[open], "(") && !word_is((*t)[open], "AS")) {
    open = next_sig(*t, open + 1);
  }
  if (open >= t->size() || !text_is((*t)[open], "(")) return;
  std::size_t close = matching_close(*t, open);
  if (close == kNone) return;
  // Elements from the last to the first, so that edits keep earlier positions.
  std::vector<std::size_t> commas = {open};
  int depth = 0;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (text_is((*t)[i], "(")) ++depth;
    if (text_is((*t)[i], ")")) --depth;
    if (depth == 0 && text_is((*t)[i], ",")) commas.push_back(i);
  }
  commas.push_back(close);
  const std::vector<std::string> keys = key_columns_of(*t, commas);
  for (std::size_t e = commas.size() - 1; e-- > 0;) {
    rewrite_column(t, commas[e] + 1, commas[e + 1], true, label, keys);
  }
}

// ALTER TABLE name ADD [COLUMN] column | ADD ( column )
void alter_table_add(Tokens* t, std::size_t alter) {
  std::size_t k = next_sig(*t, alter + 1);
  if (k >= t->size() || !word_is((*t)[k], "TABLE")) return;
  std::size_t add = kNone;
  const std::string label = table_label(*t, next_sig(*t, k + 1), &add);
  while (add < t->size() && !word_is((*t)[add], "ADD")) add = next_sig(*t, add + 1);
  if (add >= t->size()) return;
  std::size_t start = next_sig(*t, add + 1);
  if (start < t->size() && word_is((*t)[start], "COLUMN")) start = next_sig(*t, start + 1);
  if (start < t->size() && text_is((*t)[start], "(")) {
    std::size_t close = matching_close(*t, start);
    if (close == kNone) return;
    int depth = 0;
    for (std::size_t i = start + 1; i < close; ++i) {
      if (text_is((*t)[i], "(")) ++depth;
      if (text_is((*t)[i], ")")) --depth;
      if (depth == 0 && text_is((*t)[i], ",")) return;  // several columns: not supported
    }
    (*t)[close] = blank();
    (*t)[start] = blank();
  }
  std::size_t end = start;
  while (end < t->size() && !text_is((*t)[end], ";")) ++end;
  rewrite_column(t, start > 0 ? start - 1 : 0, end, false, label, {});
}

// CREATE [UNIQUE] INDEX [S.]I ON S.T: SQLite writes the schema before the
// index (CREATE INDEX S.I ON T) and finds the table there. An index that
// names another schema than its table's is refused before (rewrite_checks).
void index_in_tables_schema(Tokens* t, std::size_t create) {
  std::size_t index = next_sig(*t, create + 1);
  if (index < t->size() && word_is((*t)[index], "UNIQUE")) index = next_sig(*t, index + 1);
  if (index >= t->size() || !word_is((*t)[index], "INDEX")) return;
  const std::size_t name = next_sig(*t, index + 1);
  std::size_t on = next_sig(*t, name + 1);
  const bool qualified_index = on < t->size() && text_is((*t)[on], ".");
  if (qualified_index) on = next_sig(*t, next_sig(*t, on + 1) + 1);
  const std::size_t schema = next_sig(*t, on + 1);
  const std::size_t dot = next_sig(*t, schema + 1);
  if (on >= t->size() || !word_is((*t)[on], "ON") || dot >= t->size() || !text_is((*t)[dot], ".")) {
    return;
  }
  const Token owner = (*t)[schema];
  t->erase(t->begin() + static_cast<std::ptrdiff_t>(schema),
           t->begin() + static_cast<std::ptrdiff_t>(dot + 1));
  if (!qualified_index) {
    const Tokens prefix = {owner, punct(".")};
    t->insert(t->begin() + static_cast<std::ptrdiff_t>(name), prefix.begin(), prefix.end());
  }
}

// The store rule's arguments of a number type: " , 'N' , p , s )" or
// " , 'F' , bits , 0 )", closing the OCISQLITE_CAST call.
Tokens cast_rule(Family family, const std::vector<int>& args, int precision, int scale) {
  const bool binary = family == Family::Float || family == Family::Real || family == Family::Double;
  Tokens out = {punct(","), string_literal(binary ? "F" : "N"), punct(",")};
  out.push_back({Tok::Number, std::to_string(binary ? binary_precision(family, args) : precision)});
  out.push_back(punct(","));
  out.push_back({Tok::Number, std::to_string(binary ? 0 : scale)});
  out.push_back(punct(")"));
  return out;
}

// A CAST to DATE or TIMESTAMP[(n)], its "(" at b.at[open], its AS at
// b.at[as] and its ")" at b.at[close]: the value as such a column stores
// it (its store rule, Oracle's error for text that names no date), kept as
// text and compared as a date: "CAST(OCISQLITE_STORE(x, 'D', 0, 0) AS
// TEXT) COLLATE OCISQLITE_DATE". SQLite's own CAST to DATE would read a
// number from the front of the date's text.
void date_cast(const Tokens& t, const Brackets& b, std::size_t open, std::size_t as,
               std::size_t close, Family family, TokenEdits* edits) {
  const bool timestamp = family == Family::Timestamp;
  int digits = 0;
  if (timestamp) {
    const bool sized =
        as + 2 < close && text_is(t[b.at[as + 2]], "(") && b.partner[as + 2] != kNone;
    const std::vector<int> args =
        sized ? type_arguments(t, b.at[as + 2], b.at[b.partner[as + 2]]) : std::vector<int>{};
    digits = args.empty() ? 6 : args[0];
  }
  edits->after(b.at[open]) = {word("OCISQLITE_STORE"), punct("(")};
  Tokens rule = {punct(","), string_literal(timestamp ? "T" : "D"),
                 punct(","), {Tok::Number, std::to_string(digits)},
                 punct(","), {Tok::Number, "0"},
                 punct(")"), blank(),
                 word("AS"), blank()};
  edits->replace(b.at[as], std::move(rule));
  edits->replace(b.at[as + 1], {word("TEXT")});
  edits->remove(b.at[as + 1] + 1, b.at[close]);
  edits->after(b.at[close]) = collation(timestamp ? "OCISQLITE_TIMESTAMP" : "OCISQLITE_DATE");
}

// The CAST whose "(" is the significant token p + 1 of `b`, when it casts
// to a number type (or to DATE or TIMESTAMP: date_cast).
void number_cast(const Tokens& t, const Brackets& b, std::size_t p, TokenEdits* edits) {
  const std::size_t open = p + 1, close = b.partner[open];
  std::size_t as = kNone;
  for (std::size_t q = open + 1; q < close; ++q) {
    if (word_is(t[b.at[q]], "AS")) as = q;
    if (b.partner[q] != kNone && b.partner[q] > q) q = b.partner[q];
  }
  if (as == kNone || as + 1 >= close) return;
  const std::size_t type = b.at[as + 1];
  const Family family = family_of(t, type, b.at[close]);
  if (family == Family::Date || family == Family::Timestamp) {
    date_cast(t, b, open, as, close, family, edits);
    return;
  }
  if (family == Family::Other || family == Family::Long || family == Family::Raw ||
      family == Family::LongRaw || family == Family::Text || family == Family::NText)
    return;
  const bool sized = as + 2 < close && text_is(t[b.at[as + 2]], "(") && b.partner[as + 2] != kNone;
  const std::vector<int> args =
      sized ? type_arguments(t, b.at[as + 2], b.at[b.partner[as + 2]]) : std::vector<int>{};
  int precision = 0, scale = 0;
  Tokens stored = stored_type(family, args, &precision, &scale);
  edits->after(b.at[open]) = {word("OCISQLITE_CAST"), punct("(")};
  Tokens rule = cast_rule(family, args, precision, scale);
  rule.push_back(blank());
  rule.push_back(word("AS"));
  rule.push_back(blank());
  edits->replace(b.at[as], std::move(rule));
  edits->replace(type, std::move(stored));
  edits->remove(type + 1, b.at[close]);
  edits->after(b.at[close]) = collation("OCISQLITE_NUMBER");
}

}  // namespace

void number_casts(Tokens* t) {
  const Brackets b = pair_brackets(*t, false);
  if (!b.balanced) return;  // SQLite reports it
  TokenEdits edits(t->size());
  for (std::size_t p = 0; p + 1 < b.at.size(); ++p) {
    if (word_is((*t)[b.at[p]], "CAST") && text_is((*t)[b.at[p + 1]], "(")) {
      number_cast(*t, b, p, &edits);
    }
  }
  edits.apply(t);
}

namespace {

// The names of the column list t(open, close) into `out`; false when an
// element is more than one name.
bool column_names(const Tokens& t, std::size_t open, std::size_t close, CreateAs* out) {
  bool want_name = true;
  for (std::size_t i = next_sig(t, open + 1); i < close; i = next_sig(t, i + 1)) {
    const bool name = t[i].kind == Tok::Word || t[i].kind == Tok::Quoted;
    if (want_name ? !name : !text_is(t[i], ",")) return false;
    if (name) out->columns.push_back(identifier(t[i]));
    want_name = !want_name;
  }
  return !want_name;
}

// The query t[from, end of statement), without a ";" after it and
// parentheses around the whole of it.
std::string query_text(const Tokens& t, std::size_t from) {
  std::size_t last = prev_sig(t, t.size());
  if (last != kNone && text_is(t[last], ";")) last = prev_sig(t, last);
  if (from < t.size() && text_is(t[from], "(") && matching_close(t, from) == last) {
    from = next_sig(t, from + 1);
    last = prev_sig(t, last);
  }
  std::string out;
  for (std::size_t i = from; last != kNone && i <= last; ++i) out += t[i].text;
  return out;
}

}  // namespace

bool split_create_as(const Tokens& t, CreateAs* out) {
  const std::size_t create = next_sig(t, 0);
  const std::size_t table = next_sig(t, create + 1);
  if (table >= t.size() || !word_is(t[create], "CREATE") || !word_is(t[table], "TABLE")) {
    return false;
  }
  const std::size_t name = next_sig(t, table + 1);
  std::size_t after = t.size();
  (void)table_label(t, name, &after);  // (void): the name is kept as written
  if (after == name || after >= t.size()) return false;
  *out = CreateAs{};
  for (std::size_t i = name; i < after; i = next_sig(t, i + 1)) out->table += t[i].text;
  std::size_t as = after;
  if (text_is(t[after], "(")) {
    const std::size_t close = matching_close(t, after);
    if (close == kNone) return false;
    out->names_only = column_names(t, after, close, out);
    as = next_sig(t, close + 1);
  }
  if (as >= t.size() || !word_is(t[as], "AS")) return false;
  out->query = query_text(t, next_sig(t, as + 1));
  return true;
}

namespace {

// The first words of Oracle's data types.
bool is_type_word(const Token& t) {
  return word_in(t,
                 {"VARCHAR2",      "VARCHAR",  "NVARCHAR2", "CHAR",     "CHARACTER", "NCHAR",
                  "NATIONAL",      "NUMBER",   "NUMERIC",   "DECIMAL",  "DEC",       "INTEGER",
                  "INT",           "SMALLINT", "FLOAT",     "REAL",     "DOUBLE",    "BINARY_FLOAT",
                  "BINARY_DOUBLE", "DATE",     "TIMESTAMP", "INTERVAL", "RAW",       "LONG",
                  "CLOB",          "NCLOB",    "BLOB",      "BFILE",    "ROWID",     "UROWID"});
}

// Where a statement writes data types: the column definitions of CREATE
// TABLE and ALTER TABLE ... ADD, and the target of each CAST.
class TypeCheck {
 public:
  explicit TypeCheck(const Tokens& t) : s_(t) {}

  int run() const {
    if (!s_.balanced()) return 0;  // SQLite reports it
    const bool create = s_.word(0, "CREATE"), alter = s_.word(0, "ALTER") && s_.word(1, "TABLE");
    for (std::size_t p = 0; p < s_.size(); ++p) {
      if (s_.word(p, "CAST") && s_.punct(p + 1, "(") && !cast_type_known(p + 1))
        return kOraInvalidDatatype;
      if (create && s_.word(p, "TABLE") && !definitions_known(p)) return kOraInvalidDatatype;
      if (alter && s_.word(p, "ADD") && !added_column_known(p)) return kOraInvalidDatatype;
    }
    return 0;
  }

 private:
  // CAST ( value AS type ): the type after the AS of its level.
  bool cast_type_known(std::size_t open) const {
    for (std::size_t q = open + 1; q < s_.partner(open); ++q) {
      if (s_.opens(q)) {
        q = s_.partner(q);
      } else if (s_.word(q, "AS")) {
        return is_type_word(s_[q + 1]);
      }
    }
    return true;
  }

  // TABLE name ( element, ... ): each column's type.
  bool definitions_known(std::size_t table) const {
    std::size_t open = table + 1;
    while (open < s_.size() && !s_.punct(open, "(") && !s_.word(open, "AS")) ++open;
    if (!s_.punct(open, "(")) return true;
    for (std::size_t p = open; p < s_.partner(open); p = next_element(p)) {
      if (!column_type_known(p + 1)) return false;
    }
    return true;
  }

  // ADD [COLUMN] [(] column.
  bool added_column_known(std::size_t add) const {
    std::size_t p = s_.word(add + 1, "COLUMN") ? add + 2 : add + 1;
    if (s_.punct(p, "(")) ++p;
    return column_type_known(p);
  }

  // The "," or ")" that ends the element after the "(" or "," at p.
  std::size_t next_element(std::size_t p) const {
    for (++p; p < s_.size(); ++p) {
      if (s_.opens(p)) {
        p = s_.partner(p);
      } else if (s_.punct(p, ",") || s_.punct(p, ")")) {
        return p;
      }
    }
    return p;
  }

  // A column definition "name type ..." at p: its type, when it has one,
  // is Oracle's. A table constraint or a bare name has none.
  bool column_type_known(std::size_t p) const {
    if (p + 1 >= s_.size() || starts_table_constraint(s_[p])) return true;
    const Token& type = s_[p + 1];
    if (type.kind != Tok::Word || starts_column_constraint(type)) return true;
    return is_type_word(type);
  }

  SignificantTokens s_;
};

}  // namespace

int invalid_datatype(const Tokens& t) {
  return TypeCheck(t).run();
}

void column_definitions(Tokens* t) {
  std::size_t first = next_sig(*t, 0);
  if (first >= t->size()) return;
  if (word_is((*t)[first], "CREATE")) {
    create_table(t, first);
    index_in_tables_schema(t, first);
  }
  if (word_is((*t)[first], "ALTER")) alter_table_add(t, first);
}

}  // namespace vnh::ocisqlite
