// Statement analysis for scrollable cursors.
//
// SCR_AnalyseSQL parses a statement into an SCR_Analysis record and computes
// what the scrollable-cursor engine must know before it can scroll over it:
// the statement kind and flags for WHERE, ORDER BY, GROUP BY, UNION, several
// tables, aggregates, outer joins and SELECT DISTINCT. Further operations list the FROM-list
// tables, the select items and the ORDER BY items, and rewrite the tree: an
// edit marker where the engine inserts its own text (select list, WHERE,
// ORDER BY), a reversed ORDER BY, ORDER BY positions turned into names.
// After every rewrite the tree is regenerated, so the root's text is the
// current statement; the engine then puts its text in place of the marker
// with SCR_MarkerSplice.
//
// Clause searches ("the WHERE of the query", "the ORDER BY of the query")
// look at the query's own clauses: subqueries, derived tables and (except for
// ORDER BY) UNION parts are not entered, so their clauses are never taken for
// the query's.
//
// Results are agent error codes. A record belongs to one caller, and no
// lock is taken: analyses run in any number of threads at once.
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "sql/pt.h"

namespace vnh {

// Agent error codes of the analyses.
inline constexpr int kScrOk = 0;
inline constexpr int kScrMissingNode = 15;  // an expected node or list entry is missing
inline constexpr int kScrNoMemory = 16;
inline constexpr int kScrSyntaxError = 68;

// Flag bits of SCR_Analysis::flags.
inline constexpr uint16_t kScrHasWhere = 0x2;
inline constexpr uint16_t kScrHasOrderBy = 0x4;
inline constexpr uint16_t kScrHasGroupBy = 0x8;
inline constexpr uint16_t kScrHasUnion = 0x10;
inline constexpr uint16_t kScrManyTables = 0x20;
inline constexpr uint16_t kScrOrderByPosition = 0x40;
inline constexpr uint16_t kScrHasAggregate = 0x80;
inline constexpr uint16_t kScrOuterJoin = 0x100;
inline constexpr uint16_t kScrDistinct = 0x400;  // SELECT DISTINCT: rows are not table rows

// The edit marker that the rewrites plant and the engine replaces.
inline constexpr char kScrEditMarker[] = "\x01\x01\x01";

// Sizes of the fixed name fields, terminating NUL included.
inline constexpr size_t kScrNameBytes = 509;
inline constexpr size_t kScrOrderTextBytes = 2036;

// Select-item kinds.
inline constexpr uint32_t kItemAllColumns = 1;    // the select list is "*"
inline constexpr uint32_t kItemTableColumns = 2;  // name.*
inline constexpr uint32_t kItemExpression = 3;
inline constexpr uint32_t kItemColumn = 4;  // a plain column reference

struct SCR_Analysis {
  char* statement = nullptr;       // owned: the analysed text, leading white space removed
  char* error_position = nullptr;  // owned: statement as far as scanned + "^"; null without error
  char* error_message = nullptr;   // owned; null without error
  PT_Node* root = nullptr;         // owned parse tree
  int32_t kind = -1;   // root's PT_Kind; -1 when empty, 0 during and after a failed parse
  uint16_t flags = 0;  // kScr... bits
};

// One FROM-list table. Five strings from the malloc family, "" when absent;
// the caller frees them (SCR_TableNameFree).
struct SCR_TableName {
  char* qualifier = nullptr;  // catalog part
  char* owner = nullptr;
  char* table = nullptr;
  char* correlation = nullptr;
  char* link = nullptr;  // database link of a remote table ("t@lnk"), without the "@"
};

// A column descriptor: key columns, select items, table columns.
struct KS_KeyColDesc {
  char column_name[kScrNameBytes];  // as written into SQL
  char table_name[kScrNameBytes];
  char correlation_name[kScrNameBytes];  // the FROM item's correlation name, "" when none
  char owner_name[kScrNameBytes];
  char qualifier_name[kScrNameBytes];
  uint16_t sql_type;  // 0 until described
  uint32_t column_size;
  uint16_t decimal_digits;
  uint8_t order_by_marker;  // n when the column is the n-th ORDER BY item
  uint32_t item_kind;       // kItem...
};

// One ORDER BY item. The scrollable-cursor engine keeps these as the first
// member of a larger record: the operations below fill this prefix of each
// element of the caller's array (whose element size may be larger).
struct scs_OrderCol {
  char column_text[kScrOrderTextBytes];  // the reference as written (regenerated)
  char column_name[kScrNameBytes];
  char table_name[kScrNameBytes];
  char correlation_name[kScrNameBytes];  // left empty
  char owner_name[kScrNameBytes];
  char qualifier_name[kScrNameBytes];  // left empty
  uint32_t descending;                 // 1 when the direction says DESC
  uint32_t position;                   // the number of a positional item, else 0
};

void SCR_Init(SCR_Analysis* record);
void SCR_Free(SCR_Analysis* record);

// Parses text into the record (releasing what it held) and regenerates the
// tree. 0; 68 on a syntax error (message and position text in the record,
// no tree) or for a text holding the edit marker bytes; 16 when the tree
// cannot be regenerated.
[[nodiscard]] int SCR_Parse(SCR_Analysis* record, const char* text);

// SCR_Parse, then for a query (unless parse_only) the flags. 0, 15, 16 or 68.
[[nodiscard]] int SCR_AnalyseSQL(SCR_Analysis* record, const char* text, int parse_only,
                                 int keep_qualifier);

// Appends the query's FROM-list tables (SCR_TableName elements), references
// inside joins and derived tables included. 0 (also with no FROM list), 15
// for a broken query or a list without a table reference, 16.
[[nodiscard]] int SCR_TablesGet(SCR_Analysis* record, GA_Array* tables, int keep_qualifier);
// Frees the four strings of an SCR_TableName (a GA_ElementFn).
void SCR_TableNameFree(void* element);

// Rewrites; each regenerates the tree (16 when that fails).
[[nodiscard]] int SCR_SelectListToMarker(SCR_Analysis* record);
// The marker right after the query's select list, so that the engine's
// piece (which brings its own ", ") adds columns at its end. A select list
// of "*" cannot take more columns: it is written as "a.*, b.*" over the
// FROM items (correlation names, else the tables as written) first.
[[nodiscard]] int SCR_SelectListEndToMarker(SCR_Analysis* record);
[[nodiscard]] int SCR_WhereToMarker(SCR_Analysis* record);
[[nodiscard]] int SCR_OrderByToMarker(SCR_Analysis* record);
[[nodiscard]] int SCR_OrderByReverse(SCR_Analysis* record);
// Replaces ORDER BY positions by the column texts of the matching entries
// (scs_OrderCol prefixes) of orders.
[[nodiscard]] int SCR_OrderByNumbersToNames(SCR_Analysis* record, const GA_Array* orders);

// True when a parameter marker stands in the query before its WHERE clause
// (select head, select list or FROM list): statements that put their own
// predicates into the WHERE clause would bind them out of order.
[[nodiscard]] bool SCR_MarkersBeforeWhere(SCR_Analysis* record);

// Appends the ORDER BY items (scs_OrderCol prefixes of the array's elements).
[[nodiscard]] int SCR_OrderByColsGet(SCR_Analysis* record, GA_Array* orders);
// Appends the select list's own items (KS_KeyColDesc elements).
[[nodiscard]] int SCR_SelectColsGet(SCR_Analysis* record, GA_Array* columns);

// *out_text = a new string (malloc): text with piece in place of the first
// edit marker. Only the marker is replaced; nothing else of text or piece is
// interpreted. 15 when text has no marker, 16.
[[nodiscard]] int SCR_MarkerSplice(const char* text, const char* piece, char** out_text);

// The first node of the kind in from's subtree (from included) that belongs
// to from's own query: subqueries and derived tables are not entered. UNION
// parts are: the ORDER BY of a union hangs under its last SELECT core.
PT_Node* scr_FindInQuery(PT_Node* from, uint32_t kind);
// As scr_FindInQuery, but UNION parts are not entered either: the clauses of
// one SELECT core.
PT_Node* scr_FindInCore(PT_Node* from, uint32_t kind);
// Appends the select items (kind 75) of a select list itself to a GA_Array
// of node pointers, not the items of subqueries inside them. 0, or 16.
[[nodiscard]] int scr_SelectItemsOf(PT_Node* select_list, GA_Array* items);

}  // namespace vnh
