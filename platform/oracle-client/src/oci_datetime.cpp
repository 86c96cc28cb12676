// OCI entry points for date-time descriptors and character-set conversion.
// The environment character set is UTF-8; "Unicode" is UTF-16.
#include <cstring>

#include "convert.h"
#include "records.h"

using namespace vnh::ocisqlite;

namespace {

// Upper bound on `srclen` for both conversions below: 2^28 = 268,435,456 units. Longer input
// returns OCI_ERROR before anything is allocated or copied, and it keeps `srclen * 2` in
// OCIUnicodeToCharSet within range.
constexpr size_t kMaxConvertedUnits = size_t{1} << 28;  // longest text converted at once

// Accepts any of the five date-time descriptor types, so one DateTimeDesc layout serves DATE, TIME
// and all TIMESTAMP kinds; any other pointer yields null.
DateTimeDesc* datetime_of(const void* p) {
  return static_cast<DateTimeDesc*>(
      find_handle(p, {OCI_DTYPE_TIMESTAMP, OCI_DTYPE_TIMESTAMP_TZ, OCI_DTYPE_TIMESTAMP_LTZ,
                      OCI_DTYPE_DATE, OCI_DTYPE_TIME}));
}

bool valid_context(const void* hndl) {
  return find_handle(hndl, {OCI_HTYPE_ENV, OCI_HTYPE_SESSION}) != nullptr;
}

}  // namespace

extern "C" {

// The zone arguments are ignored, so TIMESTAMP_TZ and TIMESTAMP_LTZ descriptors store the same
// fields as plain TIMESTAMP.
sword OCIDateTimeConstruct(void* hndl, OCIError* err, OCIDateTime* datetime, sb2 yr, ub1 mnth,
                           ub1 dy, ub1 hr, ub1 mm, ub1 ss, ub4 fsec, OraText* timezone,
                           size_t timezone_length) {
  (void)timezone, (void)timezone_length;  // times are kept without a zone
  auto* e = find_as<ErrorHandle>(err, OCI_HTYPE_ERROR);
  DateTimeDesc* dt = datetime_of(datetime);
  if (!valid_context(hndl) || !dt) return OCI_INVALID_HANDLE;
  DateParts d{yr, mnth, dy, hr, mm, ss, fsec};
  // Validation runs before any field is written, so a rejected date leaves the descriptor exactly
  // as it was.
  if (int rc = check_date(d)) return set_error(e, rc);
  dt->year = yr;
  dt->month = mnth;
  dt->day = dy;
  dt->hour = hr;
  dt->minute = mm;
  dt->second = ss;
  dt->fraction_ns = fsec;
  return OCI_SUCCESS;
}

sword OCIDateTimeGetDate(void* hndl, OCIError* err, const OCIDateTime* date, sb2* yr, ub1* mnth,
                         ub1* dy) {
  (void)err;
  DateTimeDesc* dt = datetime_of(date);
  // Any null output pointer fails the whole call before anything is written.
  if (!valid_context(hndl) || !dt || !yr || !mnth || !dy) return OCI_INVALID_HANDLE;
  *yr = dt->year;
  *mnth = dt->month;
  *dy = dt->day;
  return OCI_SUCCESS;
}

sword OCIDateTimeGetTime(void* hndl, OCIError* err, OCIDateTime* datetime, ub1* hr, ub1* mm,
                         ub1* ss, ub4* fsec) {
  (void)err;
  DateTimeDesc* dt = datetime_of(datetime);
  if (!valid_context(hndl) || !dt || !hr || !mm || !ss || !fsec) return OCI_INVALID_HANDLE;
  *hr = dt->hour;
  *mm = dt->minute;
  *ss = dt->second;
  *fsec = dt->fraction_ns;
  return OCI_SUCCESS;
}

size_t OCIMultiByteStrlen(void* envhp, const OraText* str) {
  // Returns 0 both for a bad handle or null string and for an empty string; callers cannot tell
  // these apart.
  if (!find_handle(envhp, {OCI_HTYPE_ENV}) || !str) return 0;
  return utf8_length(reinterpret_cast<const char*>(str));
}

sword OCICharSetToUnicode(void* envhp, ub2* dst, size_t dstlen, const OraText* src, size_t srclen,
                          size_t* rsize) {
  // `dstlen` and `*rsize` count UTF-16 units, not bytes.
  if (!find_handle(envhp, {OCI_HTYPE_ENV}) || !src || !rsize) return OCI_INVALID_HANDLE;
  if (srclen > kMaxConvertedUnits) return OCI_ERROR;
  std::u16string wide = utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(src), srclen));
  *rsize = wide.size();
  // With a null `dst`, `*rsize` is the full converted length, so callers can size the buffer
  // first.
  if (!dst) return OCI_SUCCESS;  // a size query
  std::size_t n = std::min(wide.size(), dstlen);
  std::memcpy(dst, wide.data(), n * 2);
  *rsize = n;
  // Truncation still copies what fits. For example, 10 converted units with `dstlen` 4 copy 8
  // bytes, set `*rsize` to 4 and return OCI_ERROR. No terminator is written.
  return n < wide.size() ? OCI_ERROR : OCI_SUCCESS;
}

sword OCIUnicodeToCharSet(void* envhp, OraText* dst, size_t dstlen, const ub2* src, size_t srclen,
                          size_t* rsize) {
  if (!find_handle(envhp, {OCI_HTYPE_ENV}) || !src || !rsize) return OCI_INVALID_HANDLE;
  if (srclen > kMaxConvertedUnits) return OCI_ERROR;
  // Copies the `ub2` input into a `char16_t` buffer so utf16_to_utf8 reads its own element type.
  std::u16string wide(srclen, u'\0');
  std::memcpy(wide.data(), src, srclen * 2);
  std::string text = utf16_to_utf8(wide.data(), wide.size());
  *rsize = text.size();
  if (!dst) return OCI_SUCCESS;
  // Here `dstlen` and `*rsize` count UTF-8 bytes. As above, a short buffer gets a prefix, its
  // length and OCI_ERROR.
  std::size_t n = std::min(text.size(), dstlen);
  std::memcpy(dst, text.data(), n);
  *rsize = n;
  return n < text.size() ? OCI_ERROR : OCI_SUCCESS;
}

}  // extern "C"
