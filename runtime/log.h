// Logging: one call for the whole agent, written to a list of destinations.
//
// Start with `logit` / VNH_LOG. Every message is one line. Each destination
// (a stream, syslog or a callback) has a per-level selection mask and its own
// prefix flags. Until the first destination is opened every message, of any
// level, goes unprefixed to standard error.
//
// Formats pass through the message catalogue and are cut at their first
// newline; control characters the arguments bring (a client's text) are
// escaped as \n, \r, \t or \xHH, so a message never spans lines. Besides
// the printf conversions formats may use:
//   %m  the text of the errno value at the moment of the call
//   %L  the caller's line number        %F  the caller's source file name
// (%L and %F defeat the compiler's format check; the "(file:line)" prefix is
// usually the better way to show the position.)
//
// Destinations are opened at start-up, before other threads run; the list is
// not changed afterwards, so log calls take no lock. Each call formats in
// buffers of its own and hands every destination one whole line.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace vnh {

// Levels, numbered as syslog priorities. Below 0 counts as 0, above 7 as 7.
inline constexpr int kLogEmerg = 0;
inline constexpr int kLogAlert = 1;
inline constexpr int kLogCrit = 2;
inline constexpr int kLogError = 3;
inline constexpr int kLogWarning = 4;
inline constexpr int kLogNotice = 5;
inline constexpr int kLogInfo = 6;
inline constexpr int kLogDebug = 7;
inline constexpr int kLogLevels = 8;

// Prefix flags of a destination.
inline constexpr uint32_t kLogDateHeader = 1;  // a header line per day; time stamp without date
inline constexpr uint32_t kLogTimeStamp = 2;   // time stamp (with the date unless kLogDateHeader)
inline constexpr uint32_t kLogLevelName = 4;   // "ERROR", "DEBUG", ...
inline constexpr uint32_t kLogProgName = 8;    // the program name (prog_name)
inline constexpr uint32_t kLogSourcePos = 16;  // "(file:line) "

// Selection bits: a message of level L with selection S reaches a destination
// when mask[L] & S is non-zero. logit uses kLogSelectDefault; a selection of 0
// reaches every destination whatever its mask.
inline constexpr uint32_t kLogSelectDefault = 1;
inline constexpr uint32_t kLogSelectAll = 0xFFFFFFFFu;

// Size of the line buffer and of the preprocessed-format buffer of each call.
inline constexpr size_t kLogBufferSize = 8192;

struct LogDest;
using LogEmitFn = void (*)(LogDest* dest, int level, const char* text);
using LogCloseFn = void (*)(LogDest* dest);

// One destination. Allocated zeroed by the opener, linked into a circular
// list behind one static head; a message visits the newest destination first.
struct LogDest {
  LogDest* next = nullptr;  // list links (the head's are null until the first open)
  LogDest* prev = nullptr;
  uint32_t mask[kLogLevels] = {};  // selection bits admitted per level
  uint32_t flags = 0;              // kLogDateHeader ... kLogSourcePos
  uint32_t month = 0;              // date of the last day header written (0: none yet)
  uint32_t day = 0;
  uint32_t year = 0;
  LogEmitFn emit = nullptr;    // writes one finished line; null drops it
  LogCloseFn close = nullptr;  // releases the resource; may be null
  FILE* stream = nullptr;      // stream destinations: the stream (owned unless noclose)
  void* user = nullptr;        // callback destinations: the caller's context
};

// The engine. Saves errno on entry and restores it on return. Returns 0.
int vlogit(int level, const char* file, int line, uint32_t selection, const char* format,
           va_list args);
int logit(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int logit_mask(int level, const char* file, int line, uint32_t selection, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Without a source position: no "(file:line) " prefix, %F expands to "" and %L to 0.
int vlog(int level, const char* format, va_list args);
int log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opening destinations. Each returns the new destination, or null when the
// record cannot be allocated (nothing is linked then). Level is clamped to
// 0..7: mask[0..level] get the selection bits, mask[level+1..7] lose them.
LogDest* log_open_fp(FILE* stream, int level, uint32_t selection, uint32_t flags);
LogDest* log_open_fp_noclose(FILE* stream, int level, uint32_t selection, uint32_t flags);
LogDest* log_open_file(const char* path, int level, uint32_t selection, uint32_t flags);
LogDest* log_open_callback(LogEmitFn emit, LogCloseFn close, void* user, int level,
                           uint32_t selection, uint32_t flags);
LogDest* log_open_syslog(const char* ident, int option, int facility, int level, uint32_t selection,
                         uint32_t flags);

void log_set_level(LogDest* dest, int level, uint32_t selection);
void log_set_level_all(LogDest* dest, int level);

// Closing: call the close callback, unlink and free. Not while other threads log.
void log_close(LogDest* dest);
void log_close_all();

// Flushes every stream destination (and standard error). The exit path calls it.
void log_flush_all();

// OR of the bits of the comma-separated names, looked up in a table ended by
// a null name; -1 for an unknown name.
struct LogMaskName {
  const char* name;
  uint32_t bits;
};
[[nodiscard]] long log_parse_mask(const char* names, const LogMaskName* table);

// Stream destination callbacks: one fputs and one fflush per line; close.
void log_fp_emit(LogDest* dest, int level, const char* text);
void log_fp_close(LogDest* dest);

// Format preprocessing: translate, cut at the first newline, expand %m, %L
// and %F, end with a newline. `out` holds kLogBufferSize bytes.
void log_format_message(const char* format, char* out, int saved_errno, const char* file, int line);

// vsnprintf from a copy of `args`, so one list can be formatted for several
// destinations. Returns what vsnprintf returns.
int log_vsnprintf(char* out, size_t size, const char* format, va_list args);

// The last path component of a source path; usable at compile time.
constexpr const char* log_basename(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

}  // namespace vnh

// The log call of the agent: adds the source file's base name and the line.
#define VNH_LOG(level, format, ...) \
  ::vnh::logit((level), ::vnh::log_basename(__FILE__), __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
