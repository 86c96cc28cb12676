// Function registration, the helpers of sqlfunc.h, and the functions that
// are about NULL, pseudo-columns or the library itself.
//
// Groups, in order: helpers, conditional functions, pseudo-columns and
// ROWIDs, the library's own functions, registration.
#include "sqlfunc.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>

#include "error.h"
#include "store_rules.h"

namespace vnh::ocisqlite {

// ---- Helpers ----------------------------------------------------------------

bool is_null_value(sqlite3_value* v) {
  int type = sqlite3_value_type(v);
  return type == SQLITE_NULL || (type == SQLITE_TEXT && sqlite3_value_bytes(v) == 0);
}

std::string value_text(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return format_number(sqlite3_value_double(v));
    case SQLITE_BLOB: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(v));
      int n = sqlite3_value_bytes(v);
      std::string out;
      for (int i = 0; i < n; ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
      }
      return out;
    }
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                         static_cast<std::size_t>(sqlite3_value_bytes(v)));
    default:
      return {};
  }
}

bool value_decimal(sqlite3_value* v, Decimal* out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      *out = decimal_from_int64(sqlite3_value_int64(v));
      return true;
    case SQLITE_FLOAT: {
      double d = sqlite3_value_double(v);
      return std::isfinite(d) && parse_decimal(format_number(d), out);
    }
    case SQLITE_TEXT:
      return parse_decimal(value_text(v), out);
    default:
      return false;
  }
}

bool value_integer(sqlite3_value* v, std::int64_t* out) {
  constexpr std::int64_t kLimit = std::int64_t{1} << 62;
  Decimal d;
  if (!value_decimal(v, &d)) return false;
  d = truncate_decimal(d, 0);
  if (!decimal_to_int64(d, out) || *out > kLimit || *out < -kLimit) {
    *out = d.negative ? -kLimit : kLimit;
  }
  return true;
}

bool value_date(sqlite3_value* v, DateParts* out) {
  constexpr std::size_t kStoredLength = 19;  // "YYYY-MM-DD HH24:MI:SS"
  if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
  std::string text = value_text(v);
  return text.size() >= kStoredLength && text[4] == '-' && text[10] == ' ' &&
         parse_date_text(text, out) == 0;
}

void result_error(sqlite3_context* ctx, int code, std::string_view arg) {
  std::string msg = function_error_message(code, arg);
  sqlite3_result_error(ctx, msg.c_str(), static_cast<int>(msg.size()));
}

std::uint64_t value_size(sqlite3_value* v) {
  constexpr std::uint64_t kNumberText = 64;  // longer than any number's text
  switch (sqlite3_value_type(v)) {
    case SQLITE_TEXT:
      return static_cast<std::uint64_t>(sqlite3_value_bytes(v));
    case SQLITE_BLOB:
      return 2 * static_cast<std::uint64_t>(sqlite3_value_bytes(v));
    case SQLITE_NULL:
      return 0;
    default:
      return kNumberText;
  }
}

bool result_fits(sqlite3_context* ctx, std::uint64_t bytes) {
  // Far above VARCHAR2, enough for text of LOB size; a client cannot make
  // one call build gigabytes.
  constexpr std::uint64_t kMaxTextResult = std::uint64_t{16} << 20;
  int limit = sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1);
  if (bytes <= kMaxTextResult && bytes <= static_cast<std::uint64_t>(limit)) return true;
  result_error(ctx, kOraStringTooLong);
  return false;
}

void result_text(sqlite3_context* ctx, std::string_view text) {
  if (text.empty()) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void result_decimal(sqlite3_context* ctx, const Decimal& d) {
  std::int64_t i = 0;
  if (decimal_to_int64(d, &i)) {
    sqlite3_result_int64(ctx, i);
  } else {
    result_text(ctx, format_decimal(d));
  }
}

void result_date(sqlite3_context* ctx, const DateParts& d) {
  if (int rc = check_date(d)) {
    result_error(ctx, rc);
    return;
  }
  result_text(ctx, date_text(d));
}

std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  }
  out.push_back(s.size());
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for (char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

namespace {

// ---- Conditional functions --------------------------------------------------

// Equality as DECODE sees it: NULL matches NULL; a number matches a text
// that reads as the same number.
bool decode_equal(sqlite3_value* a, sqlite3_value* b) {
  bool a_null = is_null_value(a), b_null = is_null_value(b);
  if (a_null || b_null) return a_null && b_null;
  int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
  bool numeric =
      ta == SQLITE_INTEGER || ta == SQLITE_FLOAT || tb == SQLITE_INTEGER || tb == SQLITE_FLOAT;
  if (numeric) {
    Decimal da, db;
    return value_decimal(a, &da) && value_decimal(b, &db) && compare_decimal(da, db) == 0;
  }
  return value_text(a) == value_text(b);
}

// DECODE(expr, search1, result1, ..., [default])
void fn_decode(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 3) {
    result_error(ctx, kOraIllegalArgument);
    return;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (decode_equal(argv[0], argv[i])) {
      sqlite3_result_value(ctx, argv[i + 1]);
      return;
    }
  }
  if (argc % 2 == 0) {
    sqlite3_result_value(ctx, argv[argc - 1]);
  } else {
    sqlite3_result_null(ctx);
  }
}

void fn_nvl(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_value(ctx, is_null_value(argv[0]) ? argv[1] : argv[0]);
}

void fn_nvl2(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_value(ctx, is_null_value(argv[0]) ? argv[2] : argv[1]);
}

// ---- Pseudo-columns and ROWIDs ----------------------------------------------

// The session user: the name the session's own schema is attached under.
void fn_user(sqlite3_context* ctx, int, sqlite3_value**) {
  const char* name = sqlite3_db_name(sqlite3_context_db_handle(ctx), 0);
  result_text(ctx, name ? name : "");
}

// A ROWID as 18 digits, so that the texts sort as the ROWIDs do and compare
// equal to the ROWID itself (SQLite reads the digits back as the number).
void fn_rowidtochar(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (is_null_value(argv[0])) {
    sqlite3_result_null(ctx);
    return;
  }
  if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER) {
    result_text(ctx, value_text(argv[0]));
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%018lld", static_cast<long long>(sqlite3_value_int64(argv[0])));
  result_text(ctx, buf);
}

void fn_chartorowid(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (is_null_value(argv[0])) {
    sqlite3_result_null(ctx);
    return;
  }
  Decimal d;
  std::int64_t rowid = 0;
  if (!value_decimal(argv[0], &d) || !decimal_to_int64(d, &rowid)) {
    result_error(ctx, kOraInvalidRowid);
    return;
  }
  sqlite3_result_int64(ctx, rowid);
}

// An empty LOB is a value, not NULL: the one empty text the library makes.
void fn_empty_clob(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
}

void fn_empty_blob(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_zeroblob(ctx, 0);
}

// ---- The library's own functions --------------------------------------------

// a || b || ... with Oracle's rule: NULL operands count as empty.
void fn_concat_all(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::uint64_t total = 0;
  for (int i = 0; i < argc; ++i) total += value_size(argv[i]);
  if (!result_fits(ctx, total)) return;
  std::string out;
  for (int i = 0; i < argc; ++i) {
    if (!is_null_value(argv[i])) out += value_text(argv[i]);
  }
  result_text(ctx, out);
}

// The right operand of "/": a REAL, so that 7 / 2 is 3.5; zero fails.
void fn_divisor(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (is_null_value(argv[0])) {
    sqlite3_result_null(ctx);
    return;
  }
  Decimal d;
  if (!value_decimal(argv[0], &d)) {
    result_error(ctx, kOraInvalidNumber);
    return;
  }
  if (d.digits.empty()) {
    result_error(ctx, kOraDivisorIsZero);
    return;
  }
  sqlite3_result_double(ctx, decimal_to_double(d));
}

// Length of a value in `unit`: 'B' bytes, 'C' characters of UTF-8 text,
// 'X' bytes of a binary value (hex text counts one per two digits).
std::int64_t value_length(sqlite3_value* v, char unit) {
  const int type = sqlite3_value_type(v);
  if (unit == 'X' && type == SQLITE_BLOB) return sqlite3_value_bytes(v);
  // Text is measured where SQLite holds it; other values by their text.
  std::string converted;
  std::string_view text;
  if (type == SQLITE_TEXT) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
    text = std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(v)));
  } else {
    converted = value_text(v);
    text = converted;
  }
  if (unit == 'X') return static_cast<std::int64_t>((text.size() + 1) / 2);
  if (unit == 'C') return static_cast<std::int64_t>(char_count(text));
  return static_cast<std::int64_t>(text.size());
}

// CHECK of a column of a declared length: OCISQLITE_LENGTH_CHECK(value,
// length, unit, label); ORA-12899 naming the column when the value is longer.
void fn_length_check(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (is_null_value(argv[0])) {
    sqlite3_result_int(ctx, 1);
    return;
  }
  const auto* unit = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
  std::int64_t max = sqlite3_value_int64(argv[1]);
  std::int64_t actual = value_length(argv[0], unit == nullptr || unit[0] == 0 ? 'B' : unit[0]);
  if (actual > max) {
    result_error(ctx, kOraValueTooLarge,
                 value_text(argv[3]) + " (actual: " + std::to_string(actual) +
                     ", maximum: " + std::to_string(max) + ")");
    return;
  }
  sqlite3_result_int(ctx, 1);
}

constexpr FunctionDef kMiscFunctions[] = {
    {"DECODE", -1, true, fn_decode},
    {"NVL", 2, true, fn_nvl},
    {"NVL2", 3, true, fn_nvl2},
    {"USER", 0, false, fn_user},
    {"ROWIDTOCHAR", 1, true, fn_rowidtochar},
    {"CHARTOROWID", 1, true, fn_chartorowid},
    {"EMPTY_CLOB", 0, true, fn_empty_clob},
    {"EMPTY_BLOB", 0, true, fn_empty_blob},
    {"OCISQLITE_CONCAT", -1, true, fn_concat_all},
    {"OCISQLITE_DIVISOR", 1, true, fn_divisor},
    {"OCISQLITE_LENGTH_CHECK", 4, true, fn_length_check},
};

// ---- Registration -------------------------------------------------------------

int compare_numbers(void*, int n1, const void* p1, int n2, const void* p2) {
  return compare_number_texts(
      std::string_view(static_cast<const char*>(p1), static_cast<std::size_t>(n1)),
      std::string_view(static_cast<const char*>(p2), static_cast<std::size_t>(n2)));
}

}  // namespace

std::span<const FunctionDef> misc_functions() {
  return kMiscFunctions;
}

int register_functions(sqlite3* db, std::span<const FunctionDef> defs, FunctionUse use,
                       void* user_data) {
  const int use_flag = use == FunctionUse::kAnywhere ? SQLITE_INNOCUOUS : SQLITE_DIRECTONLY;
  for (const FunctionDef& f : defs) {
    int flags = SQLITE_UTF8 | use_flag | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    int rc = sqlite3_create_function_v2(db, f.name, f.n_args, flags, user_data, f.fn, nullptr,
                                        nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int install_functions(sqlite3* db) {
  int rc = sqlite3_create_collation_v2(db, "OCISQLITE_NUMBER", SQLITE_UTF8, nullptr,
                                       compare_numbers, nullptr);
  for (auto defs : {misc_functions(), text_functions(), number_functions(), date_functions(),
                    operator_functions()}) {
    if (rc == SQLITE_OK) rc = register_functions(db, defs);
  }
  if (rc == SQLITE_OK) rc = install_aggregates(db);
  if (rc == SQLITE_OK) rc = install_store_functions(db);
  return rc;
}

}  // namespace vnh::ocisqlite
