// Conversions between SQLite values and OCI external data types.
//
// Storage on SQLite: NUMBER columns keep decimal text (see decimal.h and
// the README, "Numbers"), other numbers are INTEGER or REAL, character data as UTF-8
// TEXT, DATE as TEXT "YYYY-MM-DD HH24:MI:SS", TIMESTAMP the same with up to
// nine fraction digits, RAW and LONG RAW as BLOB. Dates so stored compare and
// sort correctly. Text read back from a number is formatted as Oracle does
// (no exponent for ordinary magnitudes, ".5" for one half); text of binary
// data is upper-case hex; a CHAR(n) column reads back padded to n.
//
// Output rules (one define slot of one row):
//  - NULL (or an empty text outside a LOB): indicator -1, length 0;
//    without an indicator ORA-01405.
//  - a NUMBER held as text reads back exactly: canonical text, or the
//    integer or double it is; rounded to the column's scale.
//  - too long for the buffer: the part that fits, indicator = full length
//    (-2 when above 32767), return code 1406; the fetch then reports
//    OCI_SUCCESS_WITH_INFO.
//  - otherwise indicator 0, return code 0, length = bytes delivered.
// Input rules: an empty string or empty binary value is NULL, as in Oracle.
// With OCI_UTF16ID text is UTF-16 in native byte order on both sides.
#ifndef OCISQLITE_CONVERT_H
#define OCISQLITE_CONVERT_H

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "coltype.h"
#include "oci.h"

namespace vnh::ocisqlite {

// A value of a result row: SQLite storage class and contents (borrowed).
struct Cell {
  int type = 5;  // SQLITE_INTEGER..SQLITE_NULL
  std::int64_t i = 0;
  double d = 0;
  const unsigned char* p = nullptr;  // TEXT (UTF-8) or BLOB bytes
  int n = 0;                         // byte count of p
};

// Where one row of a define goes.
struct OutSlot {
  ub2 dty = SQLT_CHR;
  void* value = nullptr;
  sb4 value_sz = 0;
  sb2* ind = nullptr;
  ub2* rlen = nullptr;
  ub2* rcode = nullptr;
  bool utf16 = false;
};

// Writes `cell` (from a column of type `col`) into `out`. Returns 0,
// kOraTruncated, kOraFetchedNull, or another Oracle error number.
[[nodiscard]] int write_cell(const Cell& cell, const ColumnInfo& col, const OutSlot& out);

// Whether `cell` reads as NULL: Oracle has no empty strings, so an
// expression that made one made NULL; an empty LOB (EMPTY_CLOB()) is a value.
[[nodiscard]] inline bool reads_as_null(const Cell& cell, const ColumnInfo& col) {
  return cell.type == SQLITE_NULL || (cell.type == SQLITE_TEXT && cell.n == 0 &&
                                      col.data_type != SQLT_CLOB && col.data_type != SQLT_BLOB);
}

// NULL into `out`: indicator -1, length 0; ORA-01405 without an indicator.
[[nodiscard]] int write_null(const OutSlot& out);

// What write_cell does with a value that is not NULL, for one define type:
// a fetch picks the writer of each define once (cell_writer of its type)
// and gives it to write_cell with every row, which then does not tell the
// type apart again (inline: every value of a fetch passes here).
using CellWriter = int (*)(const Cell& cell, const ColumnInfo& col, const OutSlot& out);
[[nodiscard]] CellWriter cell_writer(ub2 dty);
[[nodiscard]] inline int write_cell(const Cell& cell, const ColumnInfo& col, const OutSlot& out,
                                    CellWriter writer) {
  return reads_as_null(cell, col) ? write_null(out) : writer(cell, col, out);
}

// One row's input value: `len` is the byte count the caller gave.
struct InSlot {
  ub2 dty = SQLT_CHR;
  const void* value = nullptr;
  ub4 len = 0;
  bool utf16 = false;
};

// Binds `in` to parameter `index` of `vm`; 0 or an Oracle error number.
// With `rule`, the value binds in the stored form of the column it goes to
// (store_rules.h): Oracle's error for a value the column cannot take.
struct StoreRule;
[[nodiscard]] int bind_cell(sqlite3_stmt* vm, int index, const InSlot& in,
                            const StoreRule* rule = nullptr);

// The whole value of `cell`, with no buffer limit: as text in UTF-8 (what
// a character define reads), or as bytes (binary data; text is read as hex
// digits, ORA-01465 when it is none).
std::string cell_text(const Cell& c, const ColumnInfo& col);
[[nodiscard]] int cell_bytes(const Cell& c, std::string* out);

// The whole value as a define of `dty` (a character or binary type) reads
// it in pieces: text in UTF-8, or UTF-16 with `utf16`; `*is_null` for NULL
// and for an empty text outside a LOB. 0 or an Oracle error number.
[[nodiscard]] int piece_value(const Cell& c, const ColumnInfo& col, ub2 dty, bool utf16,
                              std::string* out, bool* is_null);

// SQLT_CLOB and SQLT_BLOB: the buffer holds LOB locator pointers.
[[nodiscard]] bool is_lob_type(ub2 dty);
// The types a define can fetch in pieces (OCI_DYNAMIC_FETCH): character and binary.
[[nodiscard]] bool is_piece_type(ub2 dty);

// Whether `size` is a valid buffer size for `dty`; 0 or an Oracle error number.
[[nodiscard]] int check_external_type(ub2 dty, sb4 size);
// The same for an output buffer, which must also hold a length prefix or a
// terminator where the type has one.
[[nodiscard]] int check_output_type(ub2 dty, sb4 size);

// Date and time parts of a stored date.
struct DateParts {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  ub4 fraction_ns = 0;
};

[[nodiscard]] int parse_date_text(std::string_view text, DateParts* out);
[[nodiscard]] int check_date(const DateParts& d);
// Days in `month` (1..12) of `year` (Gregorian leap years).
[[nodiscard]] int days_in_month(int year, int month);
std::string date_text(const DateParts& d);

std::string format_number(double v);

std::string utf16_to_utf8(const char16_t* s, std::size_t units);
std::u16string utf8_to_utf16(std::string_view s);
std::size_t utf8_length(std::string_view s);

}  // namespace vnh::ocisqlite

#endif
