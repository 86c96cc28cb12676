// The catalog operations of the Oracle driver: the ten catalog functions,
// answered with ordinary result sets on the client's cursor, and the type
// information, produced in memory.
//
// Start with ORA_DDTables in o-catalog.cpp. Each function expands a catalog
// query template (o-cattmpl.h) with the client's pattern arguments and flags
// from the connection's settings, then prepares and executes the text on the
// cursor like any statement (read-only rule and diagnostics included). After
// the execute some result columns get fixed SQL types, and the columns and
// special-columns results get a post-fetch hook that reworks every fetched
// rowset. The type information (o-typeinfo.cpp) keeps the cursor in the
// in-memory mode, whose fetch is ORA_p_TypeInfoFetch.
//
// The client's texts go into the query only inside quoted literals (the
// expander doubles their quotes), or, for the table types, as a list of
// quoted literals this module builds; the query is prepared as given, so
// no escape rule of the translator can move a quote.
//
// Every function holds the connection's request mutex for its whole run;
// nothing here keeps state outside the cursor record.
#pragma once

#include <cstdint>

#include "oracle/o-exec.h"
#include "server/dataset.h"
#include "server/wire.h"

namespace vnh {

// ---- Method-table operations (slots 25 to 35) ---------------------------------------

// Each takes the cursor and the client's arguments (texts may be null: not
// given; a null record gives every argument absent) and returns the code of
// the prepare or execute it ran: 0, 21 (unknown cursor), or the statement's
// code with its diagnostics on the cursor.
[[nodiscard]] int ORA_DDColumnPrivileges(uint32_t cursor, CatArgs4S* args);
[[nodiscard]] int ORA_DDColumns(uint32_t cursor, CatArgs4S* args);
[[nodiscard]] int ORA_DDForeignKeys(uint32_t cursor, CatArgs6S* args);
[[nodiscard]] int ORA_DDPrimaryKeys(uint32_t cursor, CatArgs3S* args);
// Arguments: catalog, schema, procedure, column. Without ODBC_CATALOGS a
// procedure "PKG.PROC" is searched as procedure PROC of package PKG.
[[nodiscard]] int ORA_DDProcedureColumns(uint32_t cursor, CatArgs4S* args);
[[nodiscard]] int ORA_DDProcedures(uint32_t cursor, CatArgs3S* args);
// Flags: identifier type (1: best row identifier; anything else has no
// rows), scope, nullable. Only the first unique index reaches the client.
[[nodiscard]] int ORA_DDSpecialColumns(uint32_t cursor, CatArgs3S3U* args);
// Flags: unique (0: unique indexes only), accuracy.
[[nodiscard]] int ORA_DDStatistics(uint32_t cursor, CatArgs3S2U* args);
[[nodiscard]] int ORA_DDTablePrivileges(uint32_t cursor, CatArgs3S* args);
// Arguments: catalog, schema, table, table types (a comma-separated list,
// each type bare or single-quoted). Catalog "%" alone asks for the list of
// catalogs: 43. Schema "%" alone gives the list of schemas, table types
// "%" alone the list of table types.
[[nodiscard]] int ORA_DDTables(uint32_t cursor, CatArgs4S* args);
// The type information for one SQL type (0: every type): 19 fixed columns
// whose rows are made at fetch. 0, 21 or 16.
[[nodiscard]] int ORA_DDTypeInfo(uint32_t cursor, int32_t sql_type);

// ---- Inside the driver --------------------------------------------------------------

// The fetch of the in-memory mode: up to `rows` rows of type information
// into out_rows (nothing for 0 rows or when every row was given). 0 or 16.
[[nodiscard]] int ORA_p_TypeInfoFetch(ORA_Cursor* cursor, uint16_t rows, DAEDataset* out_rows);

// Post-fetch hooks: the columns result's type names read again into their
// ODBC types and sizes; the special-columns result's rows reworked alike
// and cut after the first unique index.
int ORA_p_ColumnsHook(ORA_Cursor* cursor, DAEDataset* rows);
int ORA_p_SpecialColumnsHook(ORA_Cursor* cursor, DAEDataset* rows);

}  // namespace vnh
