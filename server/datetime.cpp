// Date, time and timestamp literal parsers.
#include "server/datetime.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vnh {
namespace {

// Base-10 conversion as strtol does it (leading blanks, a sign, digits up
// to the first non-digit), refusing values outside 0..max.
bool ReadDecimal(std::string_view field, uint64_t max, uint64_t* out) {
  size_t i = 0;
  while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  uint64_t value = 0;
  for (; i < field.size() && std::isdigit(static_cast<unsigned char>(field[i])); ++i) {
    value = value * 10 + static_cast<uint64_t>(field[i] - '0');
    if (value > max) return false;
  }
  if (negative && value != 0) return false;
  *out = value;
  return true;
}

// Walks a literal field by field; each field has its own separator set.
class FieldReader {
 public:
  explicit FieldReader(const char* text) : rest_(text == nullptr ? "" : text) {
    if (!rest_.empty() && rest_.front() == '\'') rest_.remove_prefix(1);
  }

  // Reads the next field into out (which keeps its 0 when the field is
  // missing). False when the field is present but out of range; a missing
  // field ends the walk: every later call finds nothing.
  template <typename T>
  bool Next(std::string_view separators, T* out) {
    if (ended_) return true;
    size_t start = rest_.find_first_not_of(separators);
    if (start == std::string_view::npos) {
      ended_ = true;
      return true;
    }
    rest_.remove_prefix(start);
    size_t end = std::min(rest_.find_first_of(separators), rest_.size());
    std::string_view field = rest_.substr(0, end);
    rest_.remove_prefix(end);
    uint64_t value = 0;
    if (!ReadDecimal(field, T(~T(0)), &value)) return false;
    *out = static_cast<T>(value);
    return true;
  }

 private:
  std::string_view rest_;
  bool ended_ = false;
};

constexpr int kParseOk = 0;
constexpr int kParseOutOfRange = -1;

}  // namespace

int ParseDateLiteral(uint16_t* out_year, uint16_t* out_month, uint16_t* out_day, const char* text) {
  *out_year = *out_month = *out_day = 0;
  FieldReader fields(text);
  bool ok =
      fields.Next("-/", out_year) && fields.Next("-/", out_month) && fields.Next("-/", out_day);
  return ok ? kParseOk : kParseOutOfRange;
}

int ParseTimeLiteral(uint16_t* out_hour, uint16_t* out_minute, uint16_t* out_second,
                     const char* text) {
  *out_hour = *out_minute = *out_second = 0;
  FieldReader fields(text);
  bool ok =
      fields.Next(":", out_hour) && fields.Next(":", out_minute) && fields.Next(":", out_second);
  return ok ? kParseOk : kParseOutOfRange;
}

int ParseTimestampLiteral(TimestampLiteral* out, const char* text) {
  *out = TimestampLiteral{};
  FieldReader fields(text);
  bool ok = fields.Next("-/", &out->year) && fields.Next("-/", &out->month) &&
            fields.Next("-/ ", &out->day) && fields.Next(":", &out->hour) &&
            fields.Next(":", &out->minute) && fields.Next(":.", &out->second) &&
            fields.Next(".", &out->fraction);
  return ok ? kParseOk : kParseOutOfRange;
}

}  // namespace vnh
