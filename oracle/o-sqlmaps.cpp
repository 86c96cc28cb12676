// The translator's two maps, scalar functions and conversions, and their
// case-blind binary search. The order of the rows is checked at compile
// time, so a row added out of place fails the build instead of silently
// hiding its neighbours from the search.

#include "oracle/o-sql.h"

namespace vnh {
namespace {

// Only 'A' to 'Z' change; every other byte, '_' and digits included, is returned as it is, so
// compare_names places '_' (95) before the lower-case letters (97 and up).
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// <0, 0, >0 as a sorts before, with or after b, letters compared as lower
// case: the order the map rows are written in ('_' sorts before letters).
constexpr int compare_names(std::string_view a, std::string_view b) {
  // Compares the common prefix byte by byte as unsigned values after lowering; for "char_length"
  // against "character_length" the fifth bytes '_' and 'a' decide, so "char_length" sorts first.
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
    const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one name is a prefix of the other, the shorter comes first: "atan" before "atan2", "log"
  // before "log10".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Checks rows 0 to N-2 pairwise and requires each to sort strictly after the one before, so a
// duplicate name also fails; the last row is never compared by name, only required to be the null
// pair.
template <size_t N>
constexpr bool rows_sorted_and_ended(const std::array<ORA_MapRow, N>& rows) {
  for (size_t i = 1; i + 1 < N; ++i) {
    if (compare_names(rows[i - 1].name, rows[i].name) >= 0) return false;
  }
  return rows[N - 1].name == nullptr && rows[N - 1].tmpl == nullptr;
}

}  // namespace

// Holds kOraFuncCount rows plus the null pair. A new row goes where compare_names puts it, or the
// static_assert below fails the build. Matching is case-blind, so a call written "CEILING" finds
// the "ceiling" row.
constexpr std::array<ORA_MapRow, kOraFuncCount + 1> ORA_FuncMap = {{
    {"abs", "abs%"},
    {"acos", "acos%"},
    {"ascii", "ascii%"},
    {"asin", "asin%"},
    {"atan", "atan%"},
    {"atan2", "atan2%"},
    {"bit_length", "lengthb(%)*8"},
    {"ceiling", "ceil%"},
    {"char", "chr%"},
    {"char_length", "length%"},
    {"character_length", "length%"},
    {"concat", "concat%"},
    {"cos", "cos%"},
    {"cot", "VNHORA7.COT%"},
    {"curdate", "to_date(to_char(sysdate,'YYYY-MM-DD'),'YYYY-MM-DD')"},
    {"current_date", "to_date(to_char(sysdate,'YYYY-MM-DD'),'YYYY-MM-DD')"},
    {"current_time", "to_char(sysdate,'HH24:MI:SS')"},
    {"current_timestamp",
     "to_date(to_char(sysdate,'YYYY-MM-DD HH24:MI:SS'),'YYYY-MM-DD HH24:MI:SS')"},
    {"curtime", "to_char(sysdate,'HH24:MI:SS')"},
    {"dayname", "rtrim(to_char(%,'Day'))"},
    {"dayofmonth", "to_number(to_char(%,'DD'))"},
    {"dayofweek", "to_number(to_char(%,'D'))"},
    {"dayofyear", "to_number(to_char(%,'DDD'))"},
    {"degrees", "VNHORA7.DEGREES%"},
    {"exp", "exp%"},
    {"extract", "extract%"},
    {"floor", "floor%"},
    {"hour", "to_number(to_char(%,'HH24'))"},
    {"ifnull", "nvl%"},
    {"insert", "VNHORA7.INSERT_STRING%"},
    {"lcase", "nls_lower%"},
    {"left", "VNHORA7.LEFT%"},
    {"length", "length(rtrim(%))"},
    {"locate", "VNHORA7.LOCATE%"},
    {"log", "ln%"},
    {"log10", "log(10,%)"},
    {"ltrim", "ltrim%"},
    {"minute", "to_number(to_char(%,'MI'))"},
    {"mod", "mod%"},
    {"month", "to_number(to_char(%,'MM'))"},
    {"monthname", "rtrim(to_char(%,'Month'))"},
    {"now", "sysdate"},
    {"octet_length", "lengthb%"},
    {"pi", "3.14159265358979"},
    {"power", "power%"},
    {"quarter", "to_number(to_char(%,'Q'))"},
    {"radians", "VNHORA7.RADIANS%"},
    {"repeat", "VNHORA7.REPEAT%"},
    {"replace", "replace%"},
    {"right", "VNHORA7.RIGHT%"},
    {"round", "round%"},
    {"rtrim", "rtrim%"},
    {"second", "to_number(to_char(%,'SS'))"},
    {"sign", "sign%"},
    {"sin", "sin%"},
    {"soundex", "soundex%"},
    {"space", "VNHORA7.REPEAT(' ',%)"},
    {"sqrt", "sqrt%"},
    {"substring", "substr%"},
    {"tan", "tan%"},
    {"timestampadd", "VNHORA7.TIMESTAMPADD%"},
    {"timestampdiff", "VNHORA7.TIMESTAMPDIFF%"},
    {"truncate", "trunc%"},
    {"ucase", "nls_upper%"},
    {"user", "user"},
    {"week", "to_number(to_char(%,'WW'))"},
    {"year", "to_number(to_char(%,'YYYY'))"},
    {nullptr, nullptr},
}};
static_assert(rows_sorted_and_ended(ORA_FuncMap), "function map out of order");

// Sorted the same way: "SQL_LONGVARBINARY" precedes "SQL_LONGVARCHAR" ('b' before 'c'), and
// "SQL_TIME" precedes "SQL_TIMESTAMP" as its prefix. Rows with a null template are still found by
// ORA_p_MapLookup, which returns the row whatever its template holds.
constexpr std::array<ORA_MapRow, kOraConvertCount + 1> ORA_ConvertMap = {{
    {"SQL_BIGINT", "to_number(%)"},
    {"SQL_BINARY", nullptr},
    {"SQL_BIT", nullptr},
    {"SQL_CHAR", "to_char(%)"},
    {"SQL_DATE", "to_date(%,'YYYY-MM-DD')"},
    {"SQL_DECIMAL", "to_number(%)"},
    {"SQL_DOUBLE", "to_number(%)"},
    {"SQL_FLOAT", "to_number(%)"},
    {"SQL_INTEGER", "trunc(to_number(%))"},
    {"SQL_LONGVARBINARY", nullptr},
    {"SQL_LONGVARCHAR", "to_char(%)"},
    {"SQL_NUMERIC", "to_number(%)"},
    {"SQL_REAL", "to_number(%)"},
    {"SQL_SMALLINT", "trunc(to_number(%))"},
    {"SQL_TIME", "to_date(%,'HH24:MI:SS')"},
    {"SQL_TIMESTAMP", "to_date(%,'YYYY-MM-DD HH24:MI:SS')"},
    {"SQL_TINYINT", "trunc(to_number(%))"},
    {"SQL_VARBINARY", nullptr},
    {"SQL_VARCHAR", "to_char(%)"},
    {nullptr, nullptr},
}};
static_assert(rows_sorted_and_ended(ORA_ConvertMap), "conversion map out of order");

// Binary search over the half-open range [low, high), using the same compare_names that orders the
// rows, so search and sort agree. With 5 rows, mid is 2; a name before row 2 narrows the range to
// [0, 2) with mid 1, and a name after it to [3, 5) with mid 4. Returns a pointer into rows, or
// nullptr once the range is empty.
const ORA_MapRow* ORA_p_MapLookup(std::span<const ORA_MapRow> rows, std::string_view name) {
  size_t low = 0;
  size_t high = rows.size();
  while (low < high) {
    // Written as low plus half the distance, so low + high is never formed and cannot overflow.
    const size_t mid = low + (high - low) / 2;
    const int order = compare_names(name, rows[mid].name);
    if (order == 0) return &rows[mid];
    if (order < 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return nullptr;
}

}  // namespace vnh
