// Values of PL/SQL variables: conversion to declared types, and the way to
// and from SQLite; see plsql.h.
//
// A value keeps its text: decimal text for numbers (exact, as NUMBER
// columns keep it), "YYYY-MM-DD HH24:MI:SS[.f]" for dates, bytes for RAW,
// "1" or "0" for BOOLEAN.
#include <sqlite3.h>

#include <cmath>

#include "decimal.h"
#include "plsql.h"
#include "sqlfunc.h"

namespace vnh::ocisqlite {
namespace {

// Detail texts that value_error stores beside kOraValueError, so a caller gets both the code and
// the reason.
constexpr const char* kBufferTooSmall = ": character string buffer too small";
constexpr const char* kNotANumber = ": character to number conversion error";
constexpr const char* kPrecisionTooLarge = ": number precision too large";
constexpr const char* kHexToRaw = ": hex to raw conversion error";
constexpr const char* kWrongType = ": wrong type of value";
// to_number accepts a rounded integer only within plus or minus this value, so -2147483648 is
// refused as well.
constexpr std::int64_t kIntegerLimit = 2147483647;  // PLS_INTEGER

// Stores the detail and returns the code, so each failing check is a single `return
// value_error(...)`.
int value_error(std::string* detail, const char* what) {
  *detail = what;
  return kOraValueError;
}

// Two upper-case hex digits per byte, high nibble first: bytes 0x0A 0xFF give "0AFF", and no bytes
// give "".
std::string hex_text(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The value as text: numbers canonical, raw as hex digits.
int as_text(const PlValue& in, std::string* out, std::string* detail) {
  // Numbers, dates and text are already kept as text, so only RAW needs rewriting; BOOLEAN and
  // cursors have no text form here.
  switch (in.kind) {
    case PlKind::Raw:
      *out = hex_text(in.text);
      return 0;
    case PlKind::Boolean:
    case PlKind::Cursor:
      return value_error(detail, kWrongType);
    default:
      *out = in.text;
      return 0;
  }
}

int as_decimal(const PlValue& in, Decimal* out, std::string* detail) {
  if (in.kind == PlKind::Cursor || in.kind == PlKind::Raw || in.kind == PlKind::Date ||
      in.kind == PlKind::Timestamp) {
    return value_error(detail, kWrongType);
  }
  if (!parse_decimal(in.text, out)) return value_error(detail, kNotANumber);
  return 0;
}

// type.char_length chooses characters, counted by char_count, or bytes as the unit of a declared
// length.
std::size_t length_of(std::string_view text, bool characters) {
  return characters ? char_count(text) : text.size();
}

// A length of zero or less means no limit. Text that is too long fails rather than being cut. CHAR
// pads with spaces to the exact length: CHAR(5) takes "ab" as "ab   ", VARCHAR2(5) keeps "ab", and
// "abcdef" fails either way.
int to_text(const PlValue& in, const PlType& type, PlValue* out, std::string* detail) {
  if (int rc = as_text(in, &out->text, detail)) return rc;
  if (type.length > 0) {
    std::size_t n = length_of(out->text, type.char_length);
    auto want = static_cast<std::size_t>(type.length);
    if (n > want) return value_error(detail, kBufferTooSmall);
    if (type.kind == PlKind::Char) out->text.append(want - n, ' ');
  }
  return 0;
}

// Integer targets round to a whole number and then check its range. Scaled types round to the
// scale and then check d.point against the precision. Plain NUMBER is only rewritten into
// canonical decimal text.
int to_number(const PlValue& in, const PlType& type, PlValue* out, std::string* detail) {
  Decimal d;
  if (in.kind == PlKind::Boolean) return value_error(detail, kWrongType);
  if (int rc = as_decimal(in, &d, detail)) return rc;
  if (type.kind == PlKind::Integer) {
    d = round_decimal(d, 0);
    std::int64_t i = 0;
    if (!decimal_to_int64(d, &i) || i > kIntegerLimit || i < -kIntegerLimit) {
      return value_error(detail, kPrecisionTooLarge);
    }
  } else if (type.has_scale) {
    d = round_decimal(d, type.scale);
    // A decimal with no digits skips the precision check, so it never counts as too large.
    if (type.precision > 0 && !d.digits.empty() && d.point + type.scale > type.precision) {
      return value_error(detail, kPrecisionTooLarge);
    }
  }
  out->text = format_decimal(d);
  return 0;
}

// Trailing spaces are cut so that CHAR-padded text parses. parse_date_text's code is returned as
// it stands, without a detail from here. DATE drops fractional seconds and TIMESTAMP keeps them.
int to_date(const PlValue& in, const PlType& type, PlValue* out, std::string* detail) {
  if (in.kind != PlKind::Text && in.kind != PlKind::Char && in.kind != PlKind::Date &&
      in.kind != PlKind::Timestamp) {
    return value_error(detail, kWrongType);
  }
  DateParts parts;
  std::string text = in.text;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (int rc = parse_date_text(text, &parts)) return rc;
  if (type.kind == PlKind::Date) parts.fraction_ns = 0;
  out->text = date_text(parts);
  return 0;
}

// RAW is copied. Text is read as hex digits through cell_bytes on a text Cell. The declared length
// limits bytes and nothing is padded.
int to_raw(const PlValue& in, const PlType& type, PlValue* out, std::string* detail) {
  if (in.kind == PlKind::Raw) {
    out->text = in.text;
  } else if (in.kind == PlKind::Text || in.kind == PlKind::Char) {
    Cell c;
    c.type = SQLITE_TEXT;
    c.p = reinterpret_cast<const unsigned char*>(in.text.data());
    c.n = static_cast<int>(in.text.size());
    if (cell_bytes(c, &out->text)) return value_error(detail, kHexToRaw);
  } else {
    return value_error(detail, kWrongType);
  }
  if (type.length > 0 && out->text.size() > static_cast<std::size_t>(type.length)) {
    return value_error(detail, kBufferTooSmall);
  }
  return 0;
}

// BOOLEAN is copied. A number gives "0" when its decimal has no digits and "1" otherwise. Text and
// other kinds are refused.
int to_boolean(const PlValue& in, PlValue* out, std::string* detail) {
  Decimal d;
  if (in.kind == PlKind::Boolean) {
    out->text = in.text;
    return 0;
  }
  if (in.kind != PlKind::Number && in.kind != PlKind::Integer)
    return value_error(detail, kWrongType);
  if (!parse_decimal(in.text, &d)) return value_error(detail, kWrongType);
  out->text = d.digits.empty() ? "0" : "1";
  return 0;
}

}  // namespace

// The value is left as PlValue builds it by default, which is used as the null. Callers that fill
// it set is_null to false themselves.
PlValue null_value(PlKind kind) {
  PlValue v;
  v.kind = kind;
  return v;
}

PlValue number_value(std::string decimal_text) {
  PlValue v;
  v.kind = PlKind::Number;
  v.is_null = false;
  v.text = std::move(decimal_text);
  return v;
}

// The result is built in v and written to *out only on success, so a failed conversion leaves *out
// untouched. Because in is fully read first, in and *out may be the same object. A null of any
// kind becomes a null of the target kind without checks.
int convert_value(const PlValue& in, const PlType& type, PlValue* out, std::string* detail) {
  PlValue v = null_value(type.kind);
  if (type.kind == PlKind::Cursor) {
    if (in.kind != PlKind::Cursor && !in.is_null) return value_error(detail, kWrongType);
    v.cursor = in.cursor;
    // A cursor target accepts a cursor or any null. The result is null only when the input was
    // null and carries no cursor.
    v.is_null = in.is_null && !in.cursor;
    *out = v;
    return 0;
  }
  if (in.is_null) {
    *out = v;
    return 0;
  }
  v.is_null = false;
  int rc = 0;
  switch (type.kind) {
    case PlKind::Text:
    case PlKind::Char:
      rc = to_text(in, type, &v, detail);
      break;
    case PlKind::Number:
    case PlKind::Integer:
      rc = to_number(in, type, &v, detail);
      break;
    case PlKind::Date:
    case PlKind::Timestamp:
      rc = to_date(in, type, &v, detail);
      break;
    case PlKind::Raw:
      rc = to_raw(in, type, &v, detail);
      break;
    case PlKind::Boolean:
      rc = to_boolean(in, &v, detail);
      break;
    // Cursor targets return above; this case only completes the switch.
    case PlKind::Cursor:
      break;
  }
  if (rc) return rc;
  *out = std::move(v);
  return 0;
}

// Numeric kinds, BOOLEAN included, bind as int64 when exact. A value with at most 15 significant
// digits and a point under 300 binds as double, since 15 digits survive a double. Anything else
// binds as text so no digit is lost: "12" becomes int64, "0.1" becomes double, and a 20-digit
// fraction stays text. Every SQLite failure maps to kOraBadVariable.
int bind_value(sqlite3_stmt* vm, int index, const PlValue& v) {
  int rc;
  if (v.is_null) {
    rc = sqlite3_bind_null(vm, index);
  } else if (v.kind == PlKind::Cursor) {
    return kOraInconsistentTypes;
  } else if (v.kind == PlKind::Raw) {
    rc = sqlite3_bind_blob(vm, index, v.text.data(), static_cast<int>(v.text.size()),
                           SQLITE_TRANSIENT);
  } else if (v.kind == PlKind::Number || v.kind == PlKind::Integer || v.kind == PlKind::Boolean) {
    constexpr std::size_t kDoubleDigits = 15;
    Decimal d;
    std::int64_t i = 0;
    // Number text that does not parse is bound unchanged as text.
    if (!parse_decimal(v.text, &d)) {
      rc = sqlite3_bind_text(vm, index, v.text.c_str(), -1, SQLITE_TRANSIENT);
    } else if (decimal_to_int64(d, &i)) {
      rc = sqlite3_bind_int64(vm, index, i);
    } else if (d.digits.size() <= kDoubleDigits && std::abs(d.point) < 300) {
      rc = sqlite3_bind_double(vm, index, decimal_to_double(d));
    } else {
      rc = sqlite3_bind_text(vm, index, v.text.c_str(), -1, SQLITE_TRANSIENT);
    }
  } else {
    rc = sqlite3_bind_text(vm, index, v.text.data(), static_cast<int>(v.text.size()),
                           SQLITE_TRANSIENT);
  }
  return rc == SQLITE_OK ? 0 : kOraBadVariable;
}

// SQLite's storage class decides before `kind` does. Integers and floats always become Number, and
// blobs always become Raw. Only text columns take the requested kind.
PlValue column_value(sqlite3_stmt* vm, int i, PlKind kind) {
  switch (sqlite3_column_type(vm, i)) {
    case SQLITE_NULL:
      return null_value(kind);
    case SQLITE_INTEGER:
      return number_value(std::to_string(sqlite3_column_int64(vm, i)));
    case SQLITE_FLOAT:
      return number_value(format_number(sqlite3_column_double(vm, i)));
    case SQLITE_BLOB: {
      PlValue v;
      v.kind = PlKind::Raw;
      v.is_null = false;
      const auto* p = static_cast<const char*>(sqlite3_column_blob(vm, i));
      // A zero-length blob may come back as a null pointer, so "" stands in with a length of 0.
      v.text.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(vm, i)));
      return v;
    }
    default: {
      PlValue v;
      // A text column cannot hold raw bytes or a cursor, so those requests get Text; convert_value
      // can turn hex text into RAW later.
      v.kind = kind == PlKind::Raw || kind == PlKind::Cursor ? PlKind::Text : kind;
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(vm, i));
      v.text.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(vm, i)));
      v.is_null = v.text.empty();  // Oracle has no empty strings
      // Text in a Number column is made canonical when it parses; otherwise it is kept as Text
      // rather than failing.
      if (v.kind == PlKind::Number) {
        Decimal d;
        if (parse_decimal(v.text, &d)) {
          v.text = format_decimal(d);
        } else {
          v.kind = PlKind::Text;
        }
      }
      return v;
    }
  }
}

// Binary float and double map to Number, and any type code not listed maps to Text.
PlKind kind_of_column(const ColumnInfo& c) {
  switch (c.data_type) {
    case SQLT_NUM:
    case SQLT_IBFLOAT:
    case SQLT_IBDOUBLE:
      return PlKind::Number;
    case SQLT_DAT:
      return PlKind::Date;
    case SQLT_TIMESTAMP:
      return PlKind::Timestamp;
    case SQLT_BIN:
    case SQLT_LBI:
    case SQLT_BLOB:
      return PlKind::Raw;
    case SQLT_AFC:
      return PlKind::Char;
    default:
      return PlKind::Text;
  }
}

// BOOLEAN is described as NUMBER, matching bind_value, which binds it as a number. RAW and text
// take a length of 32767.
ColumnInfo value_column(const PlValue& v) {
  switch (v.kind) {
    case PlKind::Number:
    case PlKind::Integer:
    case PlKind::Boolean:
      return type_from_decl("NUMBER");
    case PlKind::Date:
      return type_from_decl("DATE");
    case PlKind::Timestamp:
      return type_from_decl("TIMESTAMP(9)");
    case PlKind::Raw:
      return type_from_decl("RAW(32767)");
    default:
      return type_from_decl("VARCHAR2(32767)");
  }
}

// The cell points into v.text, so it is valid only while v lives and its text is unchanged.
Cell value_cell(const PlValue& v) {
  Cell c;
  if (v.is_null || v.kind == PlKind::Cursor) return c;  // SQLITE_NULL
  c.type = v.kind == PlKind::Raw ? SQLITE_BLOB : SQLITE_TEXT;
  c.p = reinterpret_cast<const unsigned char*>(v.text.data());
  c.n = static_cast<int>(v.text.size());
  return c;
}

}  // namespace vnh::ocisqlite
