// The store rules of tables and the collations of dates and CHAR; see
// store_rules.h.
//
// Groups, in order: stored forms, the rules' SQL functions, the
// collations, the rules of a table, statements through the rules.
#include "store_rules.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <map>

#include "datefmt.h"
#include "decimal.h"
#include "error.h"
#include "rewrite.h"
#include "sqlfunc.h"

namespace vnh::ocisqlite {
namespace {

constexpr std::size_t kStoredDateLength = 19;  // "YYYY-MM-DD HH24:MI:SS"
constexpr std::size_t kFastNumberDigits = 38;  // a NUMBER always holds this many
constexpr int kFractionDigits = 9;
constexpr long kMaxParameters = 65535;                   // beyond any SQLite parameter number
constexpr const char* kRowsName = "\"OCISQLITE$ROWS\"";  // the CTE an INSERT ... SELECT reads

// The kinds of rule (StoreRule::kind, and the second argument of
// OCISQLITE_STORE).
enum class Kind : char {
  Number = 'N',     // a = precision (0: none), b = scale
  Float = 'F',      // a = binary precision
  Date = 'D',       //
  Timestamp = 'T',  // a = fraction digits
  Char = 'C',       // a = length, b = 1 when it counts characters
};

// ---- Stored forms -----------------------------------------------------------------

bool digits_at(std::string_view s, std::size_t from, std::size_t n, int* out) {
  int v = 0;
  for (std::size_t k = from; k < from + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  *out = v;
  return true;
}

// Text in the form date_text writes: "YYYY-MM-DD HH24:MI:SS" of a valid
// date, then at most `fraction_digits` fraction digits, the last not 0.
bool is_stored_date(std::string_view s, int fraction_digits) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (s.size() < kStoredDateLength || !digits_at(s, 0, 4, &y) || s[4] != '-' ||
      !digits_at(s, 5, 2, &mo) || s[7] != '-' || !digits_at(s, 8, 2, &d) || s[10] != ' ' ||
      !digits_at(s, 11, 2, &h) || s[13] != ':' || !digits_at(s, 14, 2, &mi) || s[16] != ':' ||
      !digits_at(s, 17, 2, &se)) {
    return false;
  }
  if (y == 0 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 ||
      se > 59) {
    return false;
  }
  if (s.size() == kStoredDateLength) return true;
  const std::size_t n = s.size() - kStoredDateLength - 1;
  int ignored = 0;
  return s[kStoredDateLength] == '.' && n >= 1 && n <= static_cast<std::size_t>(fraction_digits) &&
         s.back() != '0' && n <= 9 && digits_at(s, kStoredDateLength + 1, n, &ignored);
}

// Canonical decimal text ("-12", ".5", "3.25") that NUMBER(precision,
// scale) keeps as it is; false sends the value to the exact check.
bool is_stored_number(std::string_view s, int precision, int scale) {
  const std::size_t sign = !s.empty() && s[0] == '-' ? 1 : 0;
  const std::size_t dot = s.find('.');
  const std::string_view whole =
      s.substr(sign, dot == std::string_view::npos ? s.npos : dot - sign);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return false;
  if (dot != std::string_view::npos && (fraction.empty() || fraction.back() == '0')) return false;
  // A leading zero only as the number 0 itself ("0", never "-0" or "0.5").
  if (!whole.empty() && whole[0] == '0' && (whole.size() > 1 || sign || !fraction.empty())) {
    return false;
  }
  if (whole.size() + fraction.size() > kFastNumberDigits) return false;
  for (char c : whole) {
    if (c < '0' || c > '9') return false;
  }
  for (char c : fraction) {
    if (c < '0' || c > '9') return false;
  }
  return precision == 0 || (scale >= 0 && fraction.size() <= static_cast<std::size_t>(scale));
}

// The stored text of a number; 0, -1 when the text is no number (the
// column's CHECK refuses it), or ORA-01426.
int stored_number(std::string_view text, Kind kind, int a, int b, std::string* out) {
  Decimal d;
  if (!parse_decimal(text, &d)) return -1;
  if (kind == Kind::Float) {
    const int digits = (a * 30103 + 99999) / 100000;  // ceil(a * log10(2))
    d = round_decimal(d, digits - d.point);
  } else if (a > 0) {
    d = round_decimal(d, b);
  }
  if (!round_to_number(&d)) return kOraNumericOverflow;
  *out = format_decimal(d);
  return 0;
}

// `d` with its fraction rounded to `digits` digits (the carry may reach
// the seconds and beyond).
DateParts round_fraction(DateParts d, int digits) {
  std::uint64_t unit = 1;
  for (int i = digits; i < kFractionDigits; ++i) unit *= 10;
  std::uint64_t ns = (d.fraction_ns + unit / 2) / unit * unit;
  if (ns < 1000000000) {
    d.fraction_ns = static_cast<ub4>(ns);
    return d;
  }
  DateParts next = date_from_seconds(date_seconds(d) + 1);
  next.fraction_ns = 0;
  return next;
}

// The stored text of a date: a date's text as it is, or text in Oracle's
// default format; 0 or Oracle's error.
int stored_date(std::string_view text, Kind kind, int fraction_digits, std::string* out) {
  DateParts d;
  const bool date_text_form =
      text.size() >= 10 && std::isdigit(static_cast<unsigned char>(text[0])) && text[4] == '-';
  if (date_text_form) {
    if (int rc = parse_date_text(text, &d)) return rc;
  } else if (int rc = parse_date(
                 text, kind == Kind::Date ? kDefaultDateMask : kDefaultTimestampMask, &d)) {
    return rc;
  }
  // A DATE has no fraction of a second; a TIMESTAMP rounds to its digits.
  if (kind == Kind::Date) {
    d.fraction_ns = 0;
  } else {
    d = round_fraction(d, fraction_digits);
  }
  if (int rc = check_date(d)) return rc;
  *out = date_text(d);
  return 0;
}

std::size_t length_in(std::string_view s, bool characters) {
  if (!characters) return s.size();
  return char_starts(s).size() - 1;
}

Kind kind_of(const StoreRule& r) {
  return static_cast<Kind>(r.kind);
}

// ---- The rules' SQL functions -------------------------------------------------------

StoreRule rule_args(sqlite3_value** rule) {
  const unsigned char* k = sqlite3_value_text(rule[1]);
  return {static_cast<char>(k ? k[0] : 0), sqlite3_value_int(rule[2]), sqlite3_value_int(rule[3])};
}

// OCISQLITE_STORE(value, kind, a, b): the value as Oracle stores it, or
// Oracle's error for a value the column cannot hold. A value already in
// its stored form is returned as it is.
void fn_store(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const StoreRule r = rule_args(argv);
  const int type = sqlite3_value_type(argv[0]);
  // Whole numbers are canonical, unless a negative scale or a binary
  // precision rounds them.
  const bool whole = type == SQLITE_INTEGER && kind_of(r) == Kind::Number && r.b >= 0;
  if (type == SQLITE_NULL || whole) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  if (type == SQLITE_BLOB && kind_of(r) != Kind::Char) {
    result_error(ctx, kOraInconsistentTypes);
    return;
  }
  // A number is no date: Oracle converts only text to one.
  const bool date = kind_of(r) == Kind::Date || kind_of(r) == Kind::Timestamp;
  if (date && (type == SQLITE_INTEGER || type == SQLITE_FLOAT)) {
    result_error(
        ctx, kOraInconsistentTypes,
        kind_of(r) == Kind::Date ? "expected DATE got NUMBER" : "expected TIMESTAMP got NUMBER");
    return;
  }
  std::string form;
  const std::string text = value_text(argv[0]);
  const int rc = stored_text(r, text, &form);
  if (rc == -1 && type == SQLITE_FLOAT) {
    // Its text is the stored form; SQLite's own text of the double ("0.5")
    // is not, and the column would keep that.
    sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  } else if (rc == -1) {
    sqlite3_result_value(ctx, argv[0]);
  } else if (rc) {
    result_error(ctx, rc);
  } else {
    sqlite3_result_text(ctx, form.data(), static_cast<int>(form.size()), SQLITE_TRANSIENT);
  }
}

// Whether `d` has more than `precision` digits from the first significant
// one down to the scale's place, once rounded to the scale (NUMBER(2,5)
// holds .00099); a precision of 0 holds any number.
bool exceeds_precision(const Decimal& d, std::int64_t precision, std::int64_t scale) {
  const Decimal rounded = round_decimal(d, static_cast<int>(scale));
  return precision > 0 && !rounded.digits.empty() && rounded.point + scale > precision;
}

// OCISQLITE_NUMBER_CHECK(value, p, s), the CHECK of a NUMBER(p, s) column:
// a number that fits (p = 0: any number), else ORA-01722 or ORA-01438.
// Canonical text is judged without reading it as a Decimal.
void fn_number_check(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (is_null_value(argv[0])) {
    sqlite3_result_int(ctx, 1);
    return;
  }
  const std::int64_t precision = sqlite3_value_int64(argv[1]);
  const std::int64_t scale = sqlite3_value_int64(argv[2]);
  if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER && scale >= 0) {
    // A whole number, which a scale of 0 or more does not round: its digits
    // and the scale's places must fit the precision.
    const std::int64_t i = sqlite3_value_int64(argv[0]);
    const std::uint64_t magnitude =
        i < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
    std::int64_t digits = 1;
    for (std::uint64_t m = magnitude; m >= 10; m /= 10) ++digits;
    if (precision > 0 && i != 0 && digits + scale > precision) {
      result_error(ctx, kOraPrecisionExceeded);
    } else {
      sqlite3_result_int(ctx, 1);
    }
    return;
  }
  if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
    const std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                                static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    if (is_stored_number(text, static_cast<int>(precision), static_cast<int>(scale))) {
      const std::size_t sign = text[0] == '-' ? 1 : 0;
      std::size_t whole = std::min(text.find('.'), text.size()) - sign;
      if (text.compare(sign, whole, "0") == 0) whole = 0;
      if (precision == 0 || static_cast<std::int64_t>(whole) <= precision - scale) {
        sqlite3_result_int(ctx, 1);
        return;
      }
    }
  }
  Decimal d;
  if (!value_decimal(argv[0], &d)) {
    result_error(ctx, kOraInvalidNumber);
    return;
  }
  if (exceeds_precision(d, precision, scale)) {
    result_error(ctx, kOraPrecisionExceeded);
    return;
  }
  sqlite3_result_int(ctx, 1);
}

// OCISQLITE_CAST(value, kind, a, b): CAST to a number type, as storing in
// a column of that type converts: rounded to the scale (FLOAT to its
// binary precision), ORA-01438 past the precision, ORA-01722 for text
// that is no number.
void fn_cast_number(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (is_null_value(argv[0])) {
    sqlite3_result_null(ctx);
    return;
  }
  const StoreRule r = rule_args(argv);
  const std::string text = value_text(argv[0]);
  std::string form;
  const int rc = stored_text(r, text, &form);
  if (rc == -1) form = text;  // in its stored form already, or no number
  Decimal d;
  if (rc > 0) {
    result_error(ctx, rc);
  } else if (!parse_decimal(form, &d)) {
    result_error(ctx, kOraInvalidNumber);
  } else if (kind_of(r) == Kind::Number && exceeds_precision(d, r.a, r.b)) {
    result_error(ctx, kOraPrecisionExceeded);
  } else {
    sqlite3_result_text(ctx, form.data(), static_cast<int>(form.size()), SQLITE_TRANSIENT);
  }
}

// ---- Collations ---------------------------------------------------------------------

int compare_bytes(std::string_view a, std::string_view b) {
  int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool looks_stored(std::string_view s) {
  return s.size() >= 10 && s[0] >= '0' && s[0] <= '9' && s[4] == '-';
}

// What a date collation compares: a date's text as it is; text in the
// default format as the text of its date; false for other text. The last
// conversion is kept, as a comparison with a literal repeats it per row.
bool date_key(std::string_view s, const char* mask, std::string* key) {
  if (looks_stored(s)) {
    key->assign(s);
    return true;
  }
  thread_local std::string last_text, last_key, last_mask;
  thread_local bool last_ok = false;
  if (s != last_text || last_mask != mask) {
    DateParts d;
    last_ok = parse_date(s, mask, &d) == 0;
    last_key = last_ok ? date_text(d) : std::string();
    last_text.assign(s);
    last_mask = mask;
  }
  *key = last_key;
  return last_ok;
}

// Dates in order, then any other text byte by byte.
int compare_dates(void* mask, int n1, const void* p1, int n2, const void* p2) {
  std::string_view a(static_cast<const char*>(p1), static_cast<std::size_t>(n1));
  std::string_view b(static_cast<const char*>(p2), static_cast<std::size_t>(n2));
  if (looks_stored(a) && looks_stored(b)) return compare_bytes(a, b);
  std::string ka, kb;
  const bool da = date_key(a, static_cast<const char*>(mask), &ka);
  const bool db = date_key(b, static_cast<const char*>(mask), &kb);
  if (da != db) return da ? -1 : 1;
  return da ? compare_bytes(ka, kb) : compare_bytes(a, b);
}

// CHAR: trailing blanks do not count.
int compare_chars(void*, int n1, const void* p1, int n2, const void* p2) {
  std::string_view a(static_cast<const char*>(p1), static_cast<std::size_t>(n1));
  std::string_view b(static_cast<const char*>(p2), static_cast<std::size_t>(n2));
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  return compare_bytes(a, b);
}

constexpr FunctionDef kStoreFunctions[] = {
    {"OCISQLITE_STORE", 4, true, fn_store},
    {"OCISQLITE_NUMBER_CHECK", 3, true, fn_number_check},
    {"OCISQLITE_CAST", 4, true, fn_cast_number},
};

// ---- The rules of a table -----------------------------------------------------------

// A column of the table and its rule (kind 0: stored as given).
struct Column {
  std::string name;
  StoreRule rule;
  bool length_in_characters = false;  // its length CHECK counts characters
};

std::vector<Token> significant_tokens(std::string_view sql) {
  std::vector<Token> out;
  for (Token& t : tokenize(sql)) {
    if (is_significant(t)) out.push_back(std::move(t));
  }
  return out;
}

std::string unquoted(const Token& t) {
  if (t.kind != Tok::Quoted) return upper(t.text);
  std::string out;
  for (std::size_t k = 1; k + 1 < t.text.size(); ++k) {
    out += t.text[k];
    if (t.text[k] == '"') ++k;
  }
  return out;
}

bool starts_constraint(const Token& t) {
  for (const char* w : {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN", "NOT", "NULL",
                        "REFERENCES", "DEFAULT", "COLLATE", "GENERATED", "AS"}) {
    if (word_is(t, w)) return true;
  }
  return false;
}

// One column definition t[from, to) of the table's SQL text, as the
// dialect wrote it; false for a table constraint.
bool read_column(const std::vector<Token>& t, std::size_t from, std::size_t to, Column* out) {
  if (from >= to || (t[from].kind != Tok::Word && t[from].kind != Tok::Quoted)) return false;
  for (const char* w : {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"}) {
    if (t[from].kind == Tok::Word && word_is(t[from], w)) return false;
  }
  out->name = unquoted(t[from]);
  std::string type;
  std::size_t k = from + 1;
  for (; k < to && t[k].kind == Tok::Word && !starts_constraint(t[k]); ++k) {
    type += (type.empty() ? "" : " ") + upper(t[k].text);
  }
  std::vector<int> args;
  if (k < to && text_is(t[k], "(")) {
    for (++k; k < to && !text_is(t[k], ")"); ++k) {
      const bool negative = text_is(t[k], "-") && k + 1 < to;
      if (negative) ++k;
      if (t[k].kind == Tok::Number)
        args.push_back((negative ? -1 : 1) * std::atoi(t[k].text.c_str()));
    }
  }
  auto arg = [&](std::size_t i, int dflt) { return i < args.size() ? args[i] : dflt; };
  bool padded = false;
  char unit = type.rfind("NCHAR", 0) == 0 ? 'C' : 'B';
  for (; k < to; ++k) {
    if (word_is(t[k], "COLLATE") && k + 1 < to && word_is(t[k + 1], "OCISQLITE_CHAR"))
      padded = true;
    if (word_is(t[k], "OCISQLITE_LENGTH_CHECK") && k + 6 < to && t[k + 6].kind == Tok::String &&
        t[k + 6].text.size() >= 3) {
      unit = t[k + 6].text[1];
    }
  }
  out->length_in_characters = unit == 'C';
  const std::string first = type.substr(0, type.find(' '));
  auto rule = [](Kind k, int a, int b) { return StoreRule{static_cast<char>(k), a, b}; };
  if (type.rfind("NUMBER TEXT", 0) == 0) {
    out->rule = rule(Kind::Number, arg(0, 0), arg(1, 0));
  } else if (type.rfind("FLOAT TEXT", 0) == 0) {
    out->rule = rule(Kind::Float, arg(0, 126), 0);
  } else if (first == "DATE") {
    out->rule = rule(Kind::Date, 0, 0);
  } else if (first == "TIMESTAMP") {
    out->rule = rule(Kind::Timestamp, arg(0, 6), 0);
  } else if (padded) {
    out->rule = rule(Kind::Char, arg(0, 1), unit == 'C' ? 1 : 0);
  }
  return true;
}

// The columns of a table's definition (its CREATE TABLE text), in order.
std::vector<Column> columns_of(const std::string& definition) {
  std::vector<Column> columns;
  const std::vector<Token> t = significant_tokens(definition);
  std::size_t open = 0;
  while (open < t.size() && !text_is(t[open], "(")) ++open;
  if (open >= t.size()) return columns;
  const std::size_t close = matching_close(t, open);
  if (close == kNone) return columns;
  std::size_t from = open + 1;
  int depth = 0;
  for (std::size_t k = open + 1; k <= close; ++k) {
    if (text_is(t[k], "(")) ++depth;
    if (text_is(t[k], ")") && k != close) --depth;
    if (k == close || (depth == 0 && text_is(t[k], ","))) {
      Column c;
      if (read_column(t, from, k, &c)) columns.push_back(c);
      from = k + 1;
    }
  }
  return columns;
}

}  // namespace

// One connection's cache (store_rules.h): per schema, the compiled
// lookups of its version and of a table's definition, and the columns read
// at that version.
struct StoreRulesCache::Impl {
  struct Schema {
    sqlite3_stmt* version = nullptr;     // PRAGMA "S".schema_version
    sqlite3_stmt* definition = nullptr;  // the CREATE TABLE text of table ?1
    int read_at = -1;                    // the version `tables` were read at
    std::map<std::string, std::vector<Column>> tables;
  };
  sqlite3* db = nullptr;  // the connection the lookups are compiled on
  std::map<std::string, Schema> schemas;

  ~Impl() { forget(nullptr); }

  void forget(sqlite3* to) {
    for (auto& [name, schema] : schemas) {
      sqlite3_finalize(schema.version);
      sqlite3_finalize(schema.definition);
    }
    schemas.clear();
    db = to;
  }

  // The columns of the table, read again when its schema's version moved;
  // null when the schema cannot be read.
  const std::vector<Column>* columns(sqlite3* on, const std::string& schema_name,
                                     const std::string& table);
};

StoreRulesCache::StoreRulesCache() : impl_(std::make_unique<Impl>()) {}
StoreRulesCache::~StoreRulesCache() = default;

void StoreRulesCache::clear() {
  impl_->forget(nullptr);
}

namespace {

// One value of a compiled lookup, reset after; false when it has none.
bool step_once(sqlite3_stmt* st, const std::string* param, std::string* text, int* number) {
  if (param) sqlite3_bind_text(st, 1, param->c_str(), -1, SQLITE_TRANSIENT);
  const bool row = sqlite3_step(st) == SQLITE_ROW;
  if (row && text && sqlite3_column_text(st, 0)) {
    *text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  if (row && number) *number = sqlite3_column_int(st, 0);
  sqlite3_reset(st);
  return row;
}

}  // namespace

const std::vector<Column>* StoreRulesCache::Impl::columns(sqlite3* on,
                                                          const std::string& schema_name,
                                                          const std::string& table) {
  if (on != db) forget(on);
  auto found = schemas.find(schema_name);
  if (found == schemas.end()) {
    Schema schema;
    const std::string quoted = quote_identifier(schema_name);
    const std::string version = "PRAGMA " + quoted + ".schema_version";
    const std::string definition =
        "SELECT sql FROM " + quoted + ".sqlite_master WHERE type = 'table' AND name = ?1";
    if (sqlite3_prepare_v2(db, version.c_str(), -1, &schema.version, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, definition.c_str(), -1, &schema.definition, nullptr) != SQLITE_OK) {
      sqlite3_finalize(schema.version);
      sqlite3_finalize(schema.definition);
      return nullptr;
    }
    found = schemas.emplace(schema_name, schema).first;
  }
  Schema& schema = found->second;
  int version = 0;
  if (!step_once(schema.version, nullptr, nullptr, &version)) return nullptr;
  if (version != schema.read_at) {
    schema.tables.clear();
    schema.read_at = version;
  }
  auto known = schema.tables.find(table);
  if (known == schema.tables.end()) {
    std::string definition;
    step_once(schema.definition, &table, &definition, nullptr);
    known = schema.tables.emplace(table, columns_of(definition)).first;
  }
  return &known->second;
}

namespace {

// The columns of table `table` in schema `schema`, or looked up as SQLite
// looks up an unqualified name (the session's own schema, temp, the
// others); empty when the table is not found.
std::vector<Column> table_columns(sqlite3* db, StoreRulesCache* cache, const std::string& schema,
                                  const std::string& table) {
  std::string where = schema;
  for (int i = 0; where.empty(); ++i) {
    const char* name = sqlite3_db_name(db, i < 2 ? 1 - i : i);  // temp, main, the others
    if (!name) return {};
    if (sqlite3_table_column_metadata(db, name, table.c_str(), nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr) == SQLITE_OK) {
      where = name;
    }
  }
  const std::vector<Column>* columns = cache->impl()->columns(db, where, table);
  return columns ? *columns : std::vector<Column>{};
}

}  // namespace

bool length_in_characters(sqlite3* db, StoreRulesCache* cache, const std::string& schema,
                          const std::string& table, const std::string& column) {
  for (const Column& c : table_columns(db, cache, schema, table)) {
    if (c.name == column) return c.length_in_characters;
  }
  return false;
}

namespace {

// ---- Statements through the rules -----------------------------------------------------

// The arguments after the value of OCISQLITE_STORE(value, kind, a, b).
std::string rule_arguments(const StoreRule& r) {
  return ", '" + std::string(1, r.kind) + "', " + std::to_string(r.a) + ", " + std::to_string(r.b) +
         ")";
}

// `expr` through the column's rule.
std::string stored(const Column& c, const std::string& expr) {
  return "OCISQLITE_STORE(" + expr + rule_arguments(c.rule);
}

// The text of tokens [from, to).
std::string text_of(const std::vector<Token>& t, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t k = from; k < to && k < t.size(); ++k) out += t[k].text;
  return out;
}

const Column* rule_of(const std::vector<Column>& columns, const std::string& name) {
  for (const Column& c : columns) {
    if (c.name == name) return c.rule.kind ? &c : nullptr;
  }
  return nullptr;
}

// Where the comma-separated items of t[from, to) start and end, at the
// depth of `from`.
std::vector<std::pair<std::size_t, std::size_t>> items(const std::vector<Token>& t,
                                                       std::size_t from, std::size_t to) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  int depth = 0;
  std::size_t start = from;
  for (std::size_t k = from; k < to; ++k) {
    if (text_is(t[k], "(")) ++depth;
    if (text_is(t[k], ")")) --depth;
    if (depth == 0 && text_is(t[k], ",")) {
      out.emplace_back(start, k);
      start = k + 1;
    }
  }
  out.emplace_back(start, to);
  return out;
}

// The end of a statement's main part: RETURNING at depth 0, ";" or the end.
std::size_t main_part_end(const std::vector<Token>& t, std::size_t from) {
  int depth = 0;
  for (std::size_t k = from; k < t.size(); ++k) {
    if (text_is(t[k], "(")) ++depth;
    if (text_is(t[k], ")")) --depth;
    if (depth == 0 && (word_is(t[k], "RETURNING") || text_is(t[k], ";"))) return k;
  }
  return t.size();
}

// A table name at t[*k] ("T", "S.T", quoted parts); advances *k past it.
bool read_table_name(const std::vector<Token>& t, std::size_t* k, std::string* schema,
                     std::string* table) {
  auto is_name = [&](std::size_t i) {
    return i < t.size() && (t[i].kind == Tok::Word || t[i].kind == Tok::Quoted);
  };
  std::size_t i = next_sig(t, *k);
  if (!is_name(i)) return false;
  std::size_t dot = next_sig(t, i + 1);
  if (dot < t.size() && text_is(t[dot], ".") && is_name(next_sig(t, dot + 1))) {
    std::size_t second = next_sig(t, dot + 1);
    *schema = unquoted(t[i]);
    *table = unquoted(t[second]);
    *k = second + 1;
  } else {
    schema->clear();
    *table = unquoted(t[i]);
    *k = i + 1;
  }
  return true;
}

// Wraps t[from, to) (whole tokens) through the rule.
void wrap(std::vector<Token>* t, std::size_t from, std::size_t to, const Column& c) {
  t->insert(t->begin() + static_cast<std::ptrdiff_t>(to), {Tok::Punct, rule_arguments(c.rule)});
  t->insert(t->begin() + static_cast<std::ptrdiff_t>(from), {Tok::Word, "OCISQLITE_STORE("});
}

// A value t[from, to) that goes to column `c`: a placeholder alone is
// listed in `params` (its bind applies the rule), anything else wrapped.
// Returns whether the text changed.
bool through_rule(std::vector<Token>* t, std::size_t from, std::size_t to, const Column& c,
                  std::vector<StoreRule>* params) {
  // A placeholder of the SQLite text is "?" and its number.
  std::size_t value = next_sig(*t, from);
  const bool placeholder = value + 1 < to && text_is((*t)[value], "?") &&
                           (*t)[value + 1].kind == Tok::Number && prev_sig(*t, to) == value + 1;
  if (params && placeholder) {
    const long index = std::strtol((*t)[value + 1].text.c_str(), nullptr, 10);
    if (index >= 1 && index <= kMaxParameters) {
      if (params->size() < static_cast<std::size_t>(index)) params->resize(index);
      (*params)[static_cast<std::size_t>(index - 1)] = c.rule;
      return false;
    }
  }
  wrap(t, value, prev_sig(*t, to) + 1, c);  // around the value, not its blanks
  return true;
}

// INSERT INTO t [(columns)] VALUES (...) | query [RETURNING ...]. The
// values of a VALUES list are wrapped in place; a query becomes a common
// table expression whose columns the INSERT reads through the rules.
bool insert_through_rules(sqlite3* db, StoreRulesCache* cache, std::vector<Token>* tp,
                          std::vector<StoreRule>* params) {
  std::vector<Token>& t = *tp;
  std::size_t k = next_sig(t, next_sig(t, 0) + 1);
  if (k < t.size() && word_is(t[k], "OR")) k = next_sig(t, next_sig(t, k + 1) + 1);
  if (k >= t.size() || !word_is(t[k], "INTO")) return false;
  ++k;
  std::string schema, table;
  if (!read_table_name(t, &k, &schema, &table)) return false;
  const std::vector<Column> columns = table_columns(db, cache, schema, table);
  bool any_rule = false;
  for (const Column& c : columns) any_rule |= c.rule.kind != 0;
  if (!any_rule) return false;
  std::vector<std::string> targets;  // the columns the values go to, in order
  std::size_t body = next_sig(t, k);
  if (body < t.size() && text_is(t[body], "(")) {
    std::size_t first = next_sig(t, body + 1);
    if (first < t.size() && !word_is(t[first], "SELECT") && !word_is(t[first], "WITH")) {
      std::size_t close = matching_close(t, body);
      if (close == kNone) return false;
      for (auto [from, to] : items(t, body + 1, close)) {
        std::size_t name = next_sig(t, from);
        if (name >= to) return false;
        targets.push_back(unquoted(t[name]));
      }
      body = next_sig(t, close + 1);
    }
  }
  if (targets.empty()) {
    for (const Column& c : columns) targets.push_back(c.name);
  }
  if (body >= t.size()) return false;
  if (word_is(t[body], "VALUES")) {
    bool changed = false;
    for (std::size_t row = next_sig(t, body + 1); row < t.size() && text_is(t[row], "(");) {
      std::size_t close = matching_close(t, row);
      if (close == kNone) return changed;
      auto values = items(t, row + 1, close);
      // From the last value to the first, so that insertions keep positions.
      for (std::size_t i = std::min(values.size(), targets.size()); i-- > 0;) {
        if (const Column* c = rule_of(columns, targets[i])) {
          changed |= through_rule(tp, values[i].first, values[i].second, *c, params);
        }
      }
      std::size_t comma = next_sig(t, matching_close(t, row) + 1);
      row = comma < t.size() && text_is(t[comma], ",") ? next_sig(t, comma + 1) : t.size();
    }
    return changed;
  }
  if (!word_is(t[body], "SELECT") && !word_is(t[body], "WITH") && !text_is(t[body], "(")) {
    return false;
  }
  const std::size_t end = main_part_end(t, body);
  // A query of another number of columns is left to SQLite, which reports
  // it as Oracle does (ORA-00913, ORA-00947).
  const SelectList list = parse_select_list(text_of(t, body, end));
  bool star = false;
  for (const SelectItem& item : list.items) star |= item.star;
  if (!star && list.items.size() != targets.size()) return false;
  std::string names, reads;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string name = quote_identifier(std::to_string(i + 1));
    const Column* c = rule_of(columns, targets[i]);
    names += (i ? ", " : "") + name;
    reads += (i ? ", " : "") + (c ? stored(*c, name) : name);
  }
  std::string sql = "WITH " + std::string(kRowsName) + "(" + names + ") AS (" +
                    text_of(t, body, end) + ") " + text_of(t, 0, body) + "SELECT " + reads +
                    " FROM " + kRowsName + " " + text_of(t, end, t.size());
  *tp = tokenize(sql);
  return true;
}

// (c1, ..., cn) = (SELECT e1, ..., en FROM ...) in t[from, to) becomes
// c1 = (SELECT e1 FROM ...), ..., each through its column's rule, when the
// query is one plain block (no DISTINCT, no set operator) of n items; else
// it is left as it is. Returns whether it changed.
bool split_row_assignment(std::vector<Token>* tp, std::size_t from, std::size_t to,
                          const std::vector<Column>& columns) {
  const std::vector<Token>& t = *tp;
  const std::size_t targets_end = matching_close(t, from);
  if (targets_end == kNone || targets_end >= to) return false;
  std::size_t equals = next_sig(t, targets_end + 1);
  std::size_t open = equals < to ? next_sig(t, equals + 1) : to;
  std::size_t select = open < to ? next_sig(t, open + 1) : to;
  if (open >= to || !text_is(t[equals], "=") || !text_is(t[open], "(") || select >= to ||
      !word_is(t[select], "SELECT") || matching_close(t, open) != prev_sig(t, to)) {
    return false;
  }
  const std::size_t close = matching_close(t, open);
  std::size_t after_select = next_sig(t, select + 1);
  if (after_select >= close || word_is(t[after_select], "DISTINCT") ||
      word_is(t[after_select], "UNIQUE") || word_is(t[after_select], "ALL")) {
    return false;
  }
  std::size_t from_word = close;
  int depth = 0;
  for (std::size_t k = select + 1; k < close; ++k) {
    if (text_is(t[k], "(")) ++depth;
    if (text_is(t[k], ")")) --depth;
    if (depth != 0) continue;
    for (const char* w : {"UNION", "INTERSECT", "EXCEPT", "MINUS"}) {
      if (word_is(t[k], w)) return false;
    }
    if (from_word == close && word_is(t[k], "FROM")) from_word = k;
  }
  const auto targets = items(t, from + 1, targets_end);
  const auto values = items(t, select + 1, from_word);
  if (targets.size() != values.size()) return false;
  bool any_rule = false;
  std::string sql;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::size_t name = next_sig(t, targets[i].first);
    if (name >= targets[i].second) return false;
    const Column* c = rule_of(columns, unquoted(t[name]));
    any_rule |= c != nullptr;
    const std::string query = "(SELECT " + text_of(t, values[i].first, values[i].second) + " " +
                              text_of(t, from_word, close) + ")";
    sql += (i ? ", " : "") + t[name].text + " = " + (c ? stored(*c, query) : query);
  }
  if (!any_rule) return false;
  std::vector<Token> replacement = tokenize(sql);
  tp->erase(tp->begin() + static_cast<std::ptrdiff_t>(from),
            tp->begin() + static_cast<std::ptrdiff_t>(to));
  tp->insert(tp->begin() + static_cast<std::ptrdiff_t>(from), replacement.begin(),
             replacement.end());
  return true;
}

// UPDATE t [[AS] alias] SET column = expr, ... : each expr of a column
// with a rule passes through it; (c1, c2) = (query) is split (above).
bool update_through_rules(sqlite3* db, StoreRulesCache* cache, std::vector<Token>* tp,
                          std::vector<StoreRule>* params) {
  std::vector<Token>& t = *tp;
  std::size_t k = next_sig(t, 0) + 1;
  std::size_t first = next_sig(t, k);
  if (first < t.size() && word_is(t[first], "OR")) k = next_sig(t, first + 1) + 1;
  std::string schema, table;
  if (!read_table_name(t, &k, &schema, &table)) return false;
  std::size_t set = next_sig(t, k);
  while (set < t.size() && !word_is(t[set], "SET")) set = next_sig(t, set + 1);  // alias
  if (set >= t.size()) return false;
  const std::vector<Column> columns = table_columns(db, cache, schema, table);
  std::size_t end = set + 1;
  for (int depth = 0; end < t.size(); ++end) {
    if (text_is(t[end], "(")) ++depth;
    if (text_is(t[end], ")")) --depth;
    if (depth == 0 &&
        (word_is(t[end], "WHERE") || word_is(t[end], "FROM") || word_is(t[end], "RETURNING") ||
         word_is(t[end], "ORDER") || word_is(t[end], "LIMIT") || text_is(t[end], ";"))) {
      break;
    }
  }
  bool changed = false;
  auto assignments = items(t, set + 1, end);
  for (std::size_t i = assignments.size(); i-- > 0;) {
    auto [from, to] = assignments[i];
    std::size_t name = next_sig(t, from);
    if (name < to && text_is(t[name], "(")) {
      changed |= split_row_assignment(tp, name, to, columns);
      continue;
    }
    std::size_t equals = name < to ? next_sig(t, name + 1) : to;
    if (equals >= to || !text_is(t[equals], "=")) continue;
    const Column* c = rule_of(columns, unquoted(t[name]));
    std::size_t value = next_sig(t, equals + 1);
    if (!c || value >= to) continue;
    changed |= through_rule(tp, value, to, *c, params);
  }
  return changed;
}

}  // namespace

int stored_text(const StoreRule& r, std::string_view text, std::string* out) {
  switch (kind_of(r)) {
    case Kind::Number:
      if (is_stored_number(text, r.a, r.b)) return -1;
      return stored_number(text, Kind::Number, r.a, r.b, out);
    case Kind::Float: {
      const int rc = stored_number(text, Kind::Float, r.a, r.b, out);
      return rc == 0 && *out == text ? -1 : rc;
    }
    case Kind::Date:
      if (is_stored_date(text, 0)) return -1;
      return stored_date(text, Kind::Date, 0, out);
    case Kind::Timestamp:
      if (is_stored_date(text, r.a)) return -1;
      return stored_date(text, Kind::Timestamp, r.a, out);
    case Kind::Char: {
      const std::size_t have = length_in(text, r.b == 1);
      if (have >= static_cast<std::size_t>(r.a)) return -1;
      out->assign(text);
      out->append(static_cast<std::size_t>(r.a) - have, ' ');
      return 0;
    }
  }
  return -1;
}

std::span<const FunctionDef> store_functions() {
  return kStoreFunctions;
}

int install_store_functions(sqlite3* db) {
  int rc = register_functions(db, kStoreFunctions);
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_collation_v2(db, "OCISQLITE_DATE", SQLITE_UTF8,
                                     const_cast<char*>(kDefaultDateMask), compare_dates, nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_collation_v2(db, "OCISQLITE_TIMESTAMP", SQLITE_UTF8,
                                     const_cast<char*>(kDefaultTimestampMask), compare_dates,
                                     nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_create_collation_v2(db, "OCISQLITE_CHAR", SQLITE_UTF8, nullptr, compare_chars,
                                     nullptr);
  }
  return rc;
}

void default_through_rule(std::vector<Token>* t, std::size_t from, std::size_t to) {
  std::vector<Token> definition;
  for (std::size_t k = from; k < to; ++k) {
    if (is_significant((*t)[k])) definition.push_back((*t)[k]);
  }
  Column c;
  if (!read_column(definition, 0, definition.size(), &c) || !c.rule.kind) return;
  std::size_t start = kNone;
  for (std::size_t k = from; k < to; ++k) {
    if (word_is((*t)[k], "DEFAULT")) start = next_sig(*t, k + 1);
  }
  if (start >= to || word_is((*t)[start], "NULL")) return;
  // The dialect leaves a literal, a signed number or a parenthesised expression.
  std::size_t end = start + 1;
  if (text_is((*t)[start], "(")) {
    end = matching_close(*t, start) + 1;
  } else if (text_is((*t)[start], "-")) {
    end = next_sig(*t, start + 1) + 1;
  }
  if (end == kNone + 1 || end > to) return;
  wrap(t, start, end, c);
  t->insert(t->begin() + static_cast<std::ptrdiff_t>(end + 2), punct(")"));
  t->insert(t->begin() + static_cast<std::ptrdiff_t>(start), punct("("));
}

bool store_rules_sql(sqlite3* db, StoreRulesCache* cache, const std::string& sqlite_text,
                     std::string* out, std::vector<StoreRule>* params) {
  if (params) params->clear();
  std::size_t start = sqlite_text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return false;
  const bool insert = sqlite_text.compare(start, 6, "INSERT") == 0;
  if (!insert && sqlite_text.compare(start, 6, "UPDATE") != 0) return false;
  std::vector<Token> t = tokenize(sqlite_text);
  const bool changed = insert ? insert_through_rules(db, cache, &t, params)
                              : update_through_rules(db, cache, &t, params);
  if (!changed) return false;
  out->clear();
  for (const Token& tok : t) out->append(tok.text);
  return true;
}

}  // namespace vnh::ocisqlite
