// Logging engine: format preprocessing, prefixes, the destination list.
//
// Read vlogit first. A call formats in two stack buffers of its own (the
// preprocessed format and the line) and hands each destination one finished
// line; the destination list is fixed after start-up, so no lock is taken
// except around the per-day header bookkeeping.
#include "runtime/log.h"

#include <libintl.h>
#include <pthread.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <type_traits>

#include "runtime/options.h"
#include "runtime/strutil.h"

namespace vnh {
namespace {

constexpr const char* kLevelNames[kLogLevels] = {"EMERG",   "ALERT",  "CRIT", "ERROR",
                                                 "WARNING", "NOTICE", "INFO", "DEBUG"};

// The list head. Its links stay null until the first destination is opened;
// until then messages go unprefixed to standard error.
LogDest log_dest_list;
static_assert(std::is_trivially_destructible_v<LogDest>);  // threads may log during exit

// Guards the date of the last header of every destination, so that two
// threads crossing midnight write one header, not two.
pthread_mutex_t header_mutex = PTHREAD_MUTEX_INITIALIZER;

int clamp_level(int level) {
  if (level < 0) return 0;
  if (level >= kLogLevels) return kLogLevels - 1;
  return level;
}

bool list_opened() {
  return log_dest_list.next != nullptr;
}

// Appends text to out[*pos..size-1), keeping room for nothing else; a '%' in
// the text is doubled because the result is used as a printf format. Returns
// false when the text did not fit whole.
bool append_literal(char* out, size_t* pos, size_t room_end, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    size_t need = (*p == '%') ? 2 : 1;
    if (*pos + need > room_end) return false;
    out[(*pos)++] = *p;
    if (*p == '%') out[(*pos)++] = '%';
  }
  return true;
}

struct Clock {
  unsigned month, day, year, hours, minutes, seconds;
  struct tm tm;
};

Clock read_clock() {
  Clock c{};
  time_t now = time(nullptr);
  localtime_r(&now, &c.tm);
  c.month = static_cast<unsigned>(c.tm.tm_mon + 1);
  c.day = static_cast<unsigned>(c.tm.tm_mday);
  c.year = static_cast<unsigned>(c.tm.tm_year + 1900);
  c.hours = static_cast<unsigned>(c.tm.tm_hour);
  c.minutes = static_cast<unsigned>(c.tm.tm_min);
  c.seconds = static_cast<unsigned>(c.tm.tm_sec);
  return c;
}

// True when this call is the one that must write the day header.
bool take_day_header(LogDest* dest, const Clock& c) {
  pthread_mutex_lock(&header_mutex);
  bool changed = dest->day != c.day || dest->month != c.month || dest->year != c.year;
  if (changed) {
    dest->day = c.day;
    dest->month = c.month;
    dest->year = c.year;
  }
  pthread_mutex_unlock(&header_mutex);
  return changed;
}

void emit_line(LogDest* dest, int level, const char* text) {
  if (dest->emit != nullptr) dest->emit(dest, level, text);
}

// snprintf into line[*pos..], never past the buffer.
void put_prefix(char* line, size_t* pos, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void put_prefix(char* line, size_t* pos, const char* format, ...) {
  if (*pos >= kLogBufferSize - 1) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line + *pos, kLogBufferSize - *pos, format, args);
  va_end(args);
  if (n > 0) *pos += std::min(static_cast<size_t>(n), kLogBufferSize - 1 - *pos);
}

// Builds the destination's prefix; returns its length.
size_t build_prefix(const LogDest* dest, int level, const char* file, int line_no, const Clock& c,
                    char* line) {
  size_t pos = 0;
  uint32_t f = dest->flags;
  if (f & kLogTimeStamp) {
    if (f & kLogDateHeader) {
      put_prefix(line, &pos, "%02u:%02u:%02u ", c.hours, c.minutes, c.seconds);
    } else {
      put_prefix(line, &pos, "%02u/%02u/%04u %02u:%02u:%02u ", c.month, c.day, c.year, c.hours,
                 c.minutes, c.seconds);
    }
  }
  if (f & kLogLevelName) put_prefix(line, &pos, "%s ", kLevelNames[level]);
  if (f & kLogProgName) put_prefix(line, &pos, "%s ", prog_name != nullptr ? prog_name : "");
  if ((f & kLogSourcePos) && file != nullptr) put_prefix(line, &pos, "(%s:%d) ", file, line_no);
  // "NAME prog (file:line): text": the last blank becomes a colon.
  if (pos > 0 && (f & (kLogLevelName | kLogProgName | kLogSourcePos)) && line[pos - 1] == ' ' &&
      pos + 1 < kLogBufferSize) {
    line[pos - 1] = ':';
    line[pos++] = ' ';
    line[pos] = '\0';
  }
  return pos;
}

// Writes `text` into line[*pos..end) with every control character
// escaped ("\n", "\r", "\t", else "\xHH"), an escape whole or not at all;
// stops at the first that does not fit.
void put_escaped(char* line, size_t* pos, size_t end, const char* text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    char escape[4] = {*p};
    size_t len = 1;
    if (c == '\n' || c == '\r' || c == '\t') {
      escape[0] = '\\';
      escape[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
      len = 2;
    } else if (c < 0x20 || c == 0x7F) {
      escape[0] = '\\';
      escape[1] = 'x';
      escape[2] = kHex[c >> 4];
      escape[3] = kHex[c & 15];
      len = 4;
    }
    if (*pos + len > end) return;
    std::memcpy(line + *pos, escape, len);
    *pos += len;
  }
}

// Formats the message behind the prefix, as one line: the arguments carry
// clients' text (SQL, names, escape clauses), whose control characters
// would otherwise start lines of their own in the log. A line cut at the
// buffer's end still ends with a newline.
void format_body(char* line, size_t pos, const char* format, va_list args) {
  char text[kLogBufferSize];
  int n = log_vsnprintf(text, sizeof text, format, args);
  if (n < 0) {
    line[pos] = '\0';
    return;
  }
  // The preprocessed format ends the line with its only newline.
  size_t len = std::min(static_cast<size_t>(n), sizeof text - 1);
  if (len > 0 && text[len - 1] == '\n') text[--len] = '\0';
  put_escaped(line, &pos, kLogBufferSize - 2, text);
  line[pos++] = '\n';
  line[pos] = '\0';
}

// Messages before the first destination: unprefixed, any level, stderr.
void log_to_stderr(const char* file, int line_no, int saved_errno, const char* format,
                   va_list args) {
  char fmt[kLogBufferSize];
  char line[kLogBufferSize];
  log_format_message(format, fmt, saved_errno, file, line_no);
  format_body(line, 0, fmt, args);
  fputs(line, stderr);
}

void link_dest(LogDest* dest) {
  if (!list_opened()) {
    log_dest_list.next = &log_dest_list;
    log_dest_list.prev = &log_dest_list;
  }
  dest->prev = &log_dest_list;
  dest->next = log_dest_list.next;
  log_dest_list.next->prev = dest;
  log_dest_list.next = dest;
}

LogDest* open_dest(LogEmitFn emit, LogCloseFn close, FILE* stream, void* user, int level,
                   uint32_t selection, uint32_t flags) {
  LogDest* dest = new (std::nothrow) LogDest{};
  if (dest == nullptr) return nullptr;
  dest->emit = emit;
  dest->close = close;
  dest->stream = stream;
  dest->user = user;
  dest->flags = flags;
  log_set_level(dest, level, selection);
  link_dest(dest);
  return dest;
}

void syslog_emit(LogDest* /*dest*/, int level, const char* text) {
  syslog(level, "%s", text);
}
void syslog_close(LogDest* /*dest*/) {
  closelog();
}

int log_at(int level, const char* format, va_list args) {
  return vlogit(level, nullptr, 0, kLogSelectDefault, format, args);
}

}  // namespace

void log_format_message(const char* format, char* out, int saved_errno, const char* file,
                        int line) {
  // gettext of "" is the catalogue's header, so the empty format stays as it is.
  const char* text = format[0] != '\0' ? gettext(format) : format;
  // Room for the trailing newline and terminator is kept back throughout.
  const size_t room_end = kLogBufferSize - 2;
  size_t pos = 0;
  for (const char* p = text; *p != '\0' && *p != '\n'; ++p) {
    if (*p != '%') {
      if (pos + 1 > room_end) break;
      out[pos++] = *p;
      continue;
    }
    char conv = p[1];
    bool fits = true;
    if (conv == 'L') {
      char digits[16];
      snprintf(digits, sizeof digits, "%d", line);
      fits = append_literal(out, &pos, room_end, digits);
    } else if (conv == 'm') {
      fits = append_literal(out, &pos, room_end, str_error(saved_errno));
    } else if (conv == 'F') {
      fits = append_literal(out, &pos, room_end, file != nullptr ? file : "");
    } else if (conv == '\0' || conv == '\n') {
      // A lone '%' at the end prints as itself.
      fits = append_literal(out, &pos, room_end, "%");
      if (fits) break;
    } else {
      // Any other conversion is kept for printf; both characters or none.
      if (pos + 2 > room_end) break;
      out[pos++] = '%';
      out[pos++] = conv;
    }
    if (!fits) break;
    ++p;
  }
  out[pos++] = '\n';
  out[pos] = '\0';
}

int log_vsnprintf(char* out, size_t size, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(out, size, format, copy);
  va_end(copy);
  return n;
}

int vlogit(int level, const char* file, int line, uint32_t selection, const char* format,
           va_list args) {
  const int saved_errno = errno;
  if (!list_opened()) {
    log_to_stderr(file, line, saved_errno, format, args);
    errno = saved_errno;
    return 0;
  }
  level = clamp_level(level);
  const Clock clock = read_clock();
  char fmt[kLogBufferSize];
  char text[kLogBufferSize];
  bool formatted = false;
  for (LogDest* d = log_dest_list.next; d != &log_dest_list; d = d->next) {
    if (selection != 0 && (d->mask[level] & selection) == 0) continue;
    if ((d->flags & kLogDateHeader) && take_day_header(d, clock)) {
      strftime(text, sizeof text, "\n\t\t%a %b %d %Y\n", &clock.tm);
      emit_line(d, level, text);
    }
    // The format is preprocessed once, for whichever destination comes first.
    if (!formatted) {
      log_format_message(format, fmt, saved_errno, file, line);
      formatted = true;
    }
    size_t pos = build_prefix(d, level, file, line, clock, text);
    format_body(text, pos, fmt, args);
    emit_line(d, level, text);
  }
  errno = saved_errno;
  return 0;
}

int logit(int level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogit(level, file, line, kLogSelectDefault, format, args);
  va_end(args);
  return 0;
}

int logit_mask(int level, const char* file, int line, uint32_t selection, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogit(level, file, line, selection, format, args);
  va_end(args);
  return 0;
}

int vlog(int level, const char* format, va_list args) {
  return log_at(level, format, args);
}

#define VNH_LOG_AT_LEVEL(fn, level) \
  int fn(const char* format, ...) { \
    va_list args;                   \
    va_start(args, format);         \
    log_at(level, format, args);    \
    va_end(args);                   \
    return 0;                       \
  }
VNH_LOG_AT_LEVEL(log_error, kLogError)
VNH_LOG_AT_LEVEL(log_warning, kLogWarning)
VNH_LOG_AT_LEVEL(log_info, kLogInfo)
VNH_LOG_AT_LEVEL(log_debug, kLogDebug)
#undef VNH_LOG_AT_LEVEL

void log_set_level(LogDest* dest, int level, uint32_t selection) {
  level = clamp_level(level);
  for (int i = 0; i < kLogLevels; ++i) {
    if (i <= level) {
      dest->mask[i] |= selection;
    } else {
      dest->mask[i] &= ~selection;
    }
  }
}

void log_set_level_all(LogDest* dest, int level) {
  level = clamp_level(level);
  for (int i = 0; i < kLogLevels; ++i) dest->mask[i] = (i <= level) ? kLogSelectAll : 0;
}

void log_fp_emit(LogDest* dest, int /*level*/, const char* text) {
  if (dest->stream == nullptr) return;
  fputs(text, dest->stream);
  fflush(dest->stream);
}

void log_fp_close(LogDest* dest) {
  if (dest->stream != nullptr) fclose(dest->stream);
  dest->stream = nullptr;
}

LogDest* log_open_fp(FILE* stream, int level, uint32_t selection, uint32_t flags) {
  return open_dest(log_fp_emit, log_fp_close, stream, nullptr, level, selection, flags);
}

LogDest* log_open_fp_noclose(FILE* stream, int level, uint32_t selection, uint32_t flags) {
  return open_dest(log_fp_emit, nullptr, stream, nullptr, level, selection, flags);
}

LogDest* log_open_file(const char* path, int level, uint32_t selection, uint32_t flags) {
  FILE* stream = fopen(path, "a");
  if (stream == nullptr) return nullptr;
  LogDest* dest = log_open_fp(stream, level, selection, flags);
  if (dest == nullptr) fclose(stream);
  return dest;
}

LogDest* log_open_callback(LogEmitFn emit, LogCloseFn close, void* user, int level,
                           uint32_t selection, uint32_t flags) {
  return open_dest(emit, close, nullptr, user, level, selection, flags);
}

LogDest* log_open_syslog(const char* ident, int option, int facility, int level, uint32_t selection,
                         uint32_t flags) {
  openlog(ident, option, facility);
  return open_dest(syslog_emit, syslog_close, nullptr, nullptr, level, selection, flags);
}

void log_close(LogDest* dest) {
  if (dest == nullptr) return;
  if (dest->close != nullptr) dest->close(dest);
  dest->prev->next = dest->next;
  dest->next->prev = dest->prev;
  delete dest;
}

void log_close_all() {
  if (!list_opened()) return;
  while (log_dest_list.next != &log_dest_list) log_close(log_dest_list.next);
  // With no destination left the log is as it was before the first open:
  // messages go to standard error rather than nowhere.
  log_dest_list.next = nullptr;
  log_dest_list.prev = nullptr;
}

void log_flush_all() {
  if (list_opened()) {
    for (LogDest* d = log_dest_list.next; d != &log_dest_list; d = d->next) {
      if (d->stream != nullptr) fflush(d->stream);
    }
  }
  fflush(stderr);
}

long log_parse_mask(const char* names, const LogMaskName* table) {
  long bits = 0;
  const char* p = names;
  while (*p != '\0') {
    const char* end = strchr(p, ',');
    size_t len = (end != nullptr) ? static_cast<size_t>(end - p) : strlen(p);
    const LogMaskName* row = table;
    while (row->name != nullptr && !(strlen(row->name) == len && strncmp(row->name, p, len) == 0))
      ++row;
    if (row->name == nullptr) return -1;
    bits |= row->bits;
    p += len;
    if (*p == ',') ++p;
  }
  return bits;
}

}  // namespace vnh
