// The SQL translator of the Oracle driver: a client's statement text, with
// ODBC escape clauses in braces ({fn ucase(x)}) or in the comment form
// (--*(fn ucase(x))--*)) and "?" parameter markers, becomes Oracle SQL, and
// the statement is classified for the cursor operations.
//
// Start with ORA_p_TranslateSQL; the cursor operations call it at prepare
// (ORA_p_TranslateNoScan when the cursor's no-scan option is set), and the
// native-SQL operation through ORA_p_NativeSQL. The translator knows nothing
// of connection or cursor records: the caller hands in the statement info to
// fill and the connection's empty-string setting.
//
// What a translation does, in order:
//   1. leading white space is dropped; the rest is kept as the source text;
//   2. the scanner copies the text, numbering markers (:1, :2, ...), turning
//      CR and LF into LF and other control bytes into blanks outside quoted
//      strings, and translating every escape clause (nested ones first);
//   3. a ROWID item in the select list of a SELECT becomes
//      rowidtochar(ROWID) with an alias;
//   4. the statement is classified (SELECT, DML, other) and, for a SELECT,
//      its select-list columns are counted.
//
// Limits: escape clauses nest at most kOraMaxEscapeDepth deep and a
// statement holds at most 65535 markers; beyond either the translation fails
// with kDaeSyntaxError and nothing is half-written. Texts are built in memory
// pools, which end the process only when memory is exhausted; the input's
// size is bounded by the RPC layer before it gets here, and the output grows
// at most by a small constant factor (the longest template) over it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/mpl.h"
#include "server/dae_errors.h"

namespace vnh {

// ---- statement info ----------------------------------------------------------

// Statement kinds.
inline constexpr uint16_t kStmtSelect = 1;
inline constexpr uint16_t kStmtDml = 2;    // INSERT, DELETE or UPDATE
inline constexpr uint16_t kStmtOther = 3;  // anything else (blocks, DDL, calls, MERGE ...)

// The verb of a kStmtDml statement.
inline constexpr uint16_t kDmlInsert = 1;
inline constexpr uint16_t kDmlUpdate = 2;
inline constexpr uint16_t kDmlDelete = 3;

// Statement flags.
inline constexpr uint16_t kStmtHasStar = 1;    // a "*" stands in the select list
inline constexpr uint16_t kStmtHasParams = 2;  // at least one "?" marker was numbered
inline constexpr uint16_t kStmtProcCall = 4;   // a call escape: the text is a bare call
inline constexpr uint16_t kStmtLocksRows = 8;  // a query ending in FOR UPDATE: it locks its rows

// What the translation learnt about one statement; kept in every cursor.
// A zeroed record holds no statement. Both texts are owned (malloc) and
// freed together by ORA_p_FreeStmtTexts when the cursor's statement is reset.
struct ORA_StmtInfo {
  char* source = nullptr;      // client text without leading white space (owned)
  char* translated = nullptr;  // Oracle SQL (owned)
  uint16_t n_select_cols = 0;  // select-list entries of a SELECT (at most 65535)
  uint16_t n_params = 0;       // "?" markers numbered, = the highest :N written
  uint16_t kind = 0;           // kStmtSelect, kStmtDml or kStmtOther; 0 before translation
  uint16_t dml = 0;            // kDmlInsert, kDmlUpdate or kDmlDelete for kStmtDml, else 0
  uint16_t flags = 0;          // kStmtHasStar | kStmtHasParams | kStmtProcCall | kStmtLocksRows
};

// Frees both texts and zeroes the record.
void ORA_p_FreeStmtTexts(ORA_StmtInfo* info);

// ---- translation -------------------------------------------------------------

// Scan flag: the connection treats '' as an empty string, not NULL, so an
// empty literal is sent as ' ' (the fetch turns one blank back into "").
inline constexpr uint32_t kScanEmptyStringIsntNull = 8;

// Escape clauses nested deeper than this fail the translation.
inline constexpr int kOraMaxEscapeDepth = 128;

// Agent code of a native-SQL text cut to the caller's buffer
// (row 109 of the error table, "String data, right truncated").
inline constexpr int kNativeSqlTruncated = kDaeStringTruncated;

// Fills info from text (any texts info held are freed first). Returns 0,
// kDaeSyntaxError (a SELECT without FROM, escapes nested too deep, too many
// markers), kDaeNoMemory, or kDaeInvalidArgument for a null text or info.
// On failure the record may hold the source text; ORA_p_FreeStmtTexts frees it.
[[nodiscard]] int ORA_p_TranslateSQL(ORA_StmtInfo* info, const char* text,
                                     bool empty_string_isnt_null);

// The no-scan form: both texts are the input without leading white space,
// unchanged; then the classification. Same results as ORA_p_TranslateSQL.
[[nodiscard]] int ORA_p_TranslateNoScan(ORA_StmtInfo* info, const char* text);

// The scanner: appends the translation of text to the growing object of out
// (no terminating NUL), numbering markers in info. Recursive through
// ORA_p_TranslateEscape. Returns 0 or kDaeSyntaxError.
[[nodiscard]] int ORA_p_ScanSQL(MemPool* out, const char* text, ORA_StmtInfo* info,
                                uint32_t scan_flags);

// Translates one escape clause whose text (without its delimiters) is the
// growing object of escape, appending the result to out, and destroys the
// escape pool. An unknown or malformed escape is logged and writes nothing.
// Returns 0 or the scanner's code for the escape's own text.
[[nodiscard]] int ORA_p_TranslateEscape(MemPool* out, MemPool* escape, uint32_t scan_flags,
                                        ORA_StmtInfo* info);

// Sets kind, the DML verb, the select-list column count and the "*" flag
// from the translated text, reading through leading comments. Returns 0,
// kDaeSyntaxError for a SELECT without FROM, or kDaeInvalidArgument when
// there is no translated text.
// Writes one byte: the byte before a SELECT's FROM becomes a blank (unless
// it is the line end of a "--" comment).
[[nodiscard]] int ORA_p_ClassifySQL(ORA_StmtInfo* info);

// The work of the native-SQL operation once its connection is resolved: the
// translation of text copied into buffer (size bytes, NUL-terminated when
// size > 0; a null buffer counts as size 0). *out_length is 0 first, then the
// full length of the translation (65535 when longer). Returns 0,
// kNativeSqlTruncated when the text and its NUL do not fit (the buffer holds
// the cut text), a translation failure's code, or kDaeInvalidArgument for a
// null text or out_length.
[[nodiscard]] int ORA_p_NativeSQL(const char* text, bool empty_string_isnt_null, char* buffer,
                                  uint16_t size, uint16_t* out_length);

// ---- maps ----------------------------------------------------------------------

// One row of a translation map. In a template "%" stands for the argument
// text; tmpl is null in a conversion row without a template.
struct ORA_MapRow {
  const char* name;
  const char* tmpl;
};

inline constexpr size_t kOraFuncCount = 67;
inline constexpr size_t kOraConvertCount = 19;

// Scalar functions by ODBC name ("%": the call's arguments with their
// parentheses) and conversions by SQL type name ("%": the value expression).
// Sorted by name (compared case-blind, as lower case); each ends with a row of
// two nulls.
extern const std::array<ORA_MapRow, kOraFuncCount + 1> ORA_FuncMap;
extern const std::array<ORA_MapRow, kOraConvertCount + 1> ORA_ConvertMap;

// Binary search of rows (without the end row) for name, case-blind.
[[nodiscard]] const ORA_MapRow* ORA_p_MapLookup(std::span<const ORA_MapRow> rows,
                                                std::string_view name);

// Test hook: the HANDLE_ESC_QUOTE switch, read from the environment at the
// first translation of the process. -1 makes the next translation read it
// again; 0 and 1 set it off and on.
void TEST_ORA_SetHandleEscQuote(int state);

}  // namespace vnh
