// INSERT and UPDATE statements whose parameters assign LOB columns.
//
// A client value cannot be bound to a LOB column directly. At prepare the
// target table is described (db_Check4LOBParams); each marker that assigns
// a CLOB or BLOB column becomes an empty LOB when its value is not NULL
// (the marker stays, bound only to tell NULL from a value, so a NULL stays
// NULL), and a RETURNING clause hands the new locators back into output
// binds placed after the markers:
//
//   INSERT INTO T (A, DOC, B) VALUES (:1, :2, :3)          DOC a CLOB
//   INSERT INTO T (A, DOC, B) VALUES (:1,
//       CASE WHEN :2 IS NOT NULL THEN EMPTY_CLOB() END, :3) RETURNING DOC INTO :4
//
// Comments and literals are skipped when markers and the target are
// looked for, and the clause goes before a comment that ends the text. A
// statement whose target cannot be read (or described) goes as written.
// At execution DB_Bind binds a LOB parameter as a presence indicator and
// binds the RETURNING placeholders (db_BindReturningLobs) with an
// out-callback (cbf_get_data) that takes one new locator per returned row
// into a chunk list; a locator that cannot be made fails the execution.
// After a successful execution db_LOBColsPut (db-lob.h) writes each
// parameter row's value through every locator that row returned (an
// UPDATE may change many rows), and only then is the statement committed.
//
// The LOB columns the markers assign are DB_Curs::lob_cols, in LOB order
// (the order of their RETURNING binds). The RETURNING contexts and their
// locators live from the bind to the cursor's next reset.
#pragma once

#include <oci.h>

#include <cstdint>

#include "oracle/oci/db-curs.h"

namespace vnh {

inline constexpr uint32_t kDbRetChunkRows = 20;

// One link of a chunk list: the returned values of up to 20 rows.
struct DB_RetChunk {
  DB_RetChunk* next = nullptr;
  uint32_t free_rows = kDbRetChunkRows;  // rows not yet used (they are used from 0 on)
  void* data = nullptr;  // kDbRetChunkRows elements (malloc); locator pointers for LOBs
  ub4 lengths[kDbRetChunkRows] = {};
  sb2 indicators[kDbRetChunkRows] = {};
  ub2 rcodes[kDbRetChunkRows] = {};
  ub4 iterations[kDbRetChunkRows] = {};  // the execution iteration (parameter row) of each row
};

// The context of one RETURNING bind.
struct DB_RetContext {
  DB_Curs* curs = nullptr;      // the cursor whose environment gives the locators (borrowed)
  uint16_t oracle_type = 0;     // the LOB column's type (112 CLOB, 113 BLOB)
  DB_RetChunk* head = nullptr;  // owned
};

// A new chunk for values of an Oracle type (element size: 4096 for LONG and
// LONG RAW, 7 for DATE, 8 for LOB locators and TIMESTAMP, else 0), or null
// when memory runs out.
[[nodiscard]] DB_RetChunk* db_RetChunkNew(uint16_t oracle_type, uint32_t* out_elem_size);

// Frees the context's chunk list and the locators in it.
void db_RetChunksFree(DB_RetContext* ctx);

// Frees the locators (and the other values) the cursor's RETURNING binds
// received; the binds and their contexts stay for the next execution.
void db_RetValuesFree(DB_Curs* curs);

// Frees the cursor's RETURNING binds and contexts.
void db_RetContextsFree(DB_Curs* curs);

// Frees the cursor's LOB-column descriptors.
void db_LobColsFree(DB_Curs* curs);

// At prepare of an INSERT or UPDATE with markers: describes the target
// table (or view) and rewrites *io_text (malloc; replaced by a new malloc'ed
// text) when markers assign LOB columns. A target that cannot be read or
// described leaves the text alone: its own prepare or execution reports
// why. 0, kDaeGeneralError (OCI errors on the cursor) or kDaeNoMemory.
[[nodiscard]] int db_Check4LOBParams(DB_Curs* curs, char** io_text);

// The descriptor (from 0) of the LOB column that marker number `marker`
// assigns; marker_at points at its ':' in text. -1 when it assigns none.
// *out_quoted is set when the statement names the column in double quotes.
[[nodiscard]] int db_ParamToColumn(const char* text, uint32_t marker, const char* marker_at,
                                   const OciColDesc* lobs, uint16_t count, bool* out_quoted);

// The rewrite of text, whose markers are :1 to :n_markers, for the LOB
// columns lobs[0 .. *io_count): *out_text (malloc) is the new text, or null
// when no marker assigns a LOB column. The descriptors keep only the
// assigned columns, in LOB order, with their marker numbers. 0,
// kDaeGeneralError or kDaeNoMemory.
[[nodiscard]] int db_RebuildDMLText(const char* text, uint32_t n_markers, OciColDesc* lobs,
                                    uint16_t* io_count, char** out_text);

// Binds the RETURNING placeholders after the n_params markers. 0,
// kDaeGeneralError or kDaeNoMemory.
[[nodiscard]] int db_BindReturningLobs(DB_Curs* curs, uint16_t n_params);

// The LOB-column descriptor (from 0) that parameter `param` (from 0)
// assigns, or -1.
[[nodiscard]] int db_LobColOfParam(const DB_Curs* curs, uint16_t param);

// The in-callback of binds whose value is NULL (the RETURNING
// placeholders): no buffer, length 0, one piece, indicator -1.
sb4 ORA_p_BindNullCB(void* ictxp, OCIBind* bindp, ub4 iter, ub4 index, void** bufpp, ub4* alenp,
                     ub1* piecep, void** indp);

// The out-callback of a RETURNING bind: one new locator per returned row;
// OCI_ERROR (the execution fails) when none can be made.
sb4 cbf_get_data(void* octxp, OCIBind* bindp, ub4 iter, ub4 index, void** bufpp, ub4** alenpp,
                 ub1* piecep, void** indpp, ub2** rcodepp);

}  // namespace vnh
