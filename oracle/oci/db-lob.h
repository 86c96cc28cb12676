// LOB and piecewise LONG access: large values between OCI and the client's
// rowsets.
//
//   after a fetch      db_LOBColsGet reads every LOB value of the fetched
//                      rows whole into its cell (types 15, 16, 26);
//   during a fetch     db_ColsGetPieces collects LONG and LONG RAW values
//                      that the fetch returns in pieces (OCI_NEED_DATA);
//   get-data           DB_LOBGetData hands out a LOB value left in the
//                      server (indicator 0xFFFD) in consecutive pieces;
//   after an execution db_LOBColsPut writes LOB parameter values through
//                      the locators a rewritten INSERT or UPDATE returned
//                      (db-lobdml.h).
//
// Reading a locator: the first read asks for the whole value (amount 0,
// offset 1) and every further read continues it while OCILobRead answers
// OCI_NEED_DATA; OCI_SUCCESS ends the value. The locator itself keeps the
// position, so offsets are never computed here: narrow CLOB reads deliver
// bytes of whole characters while the value's length counts characters,
// and adding the one to the other would skip or repeat text. A read that is
// given up before its end is read out (drained) first, so that a later read
// of the same locator starts at the beginning again.
//
// Pieces of whole-value reads and LONG fetches are 4096 bytes and collect in
// an exact-size chunk buffer (runtime/mpl.h db_ChunkBuf*), copied out into
// one allocation of the total size at the end. A value longer than
// kDbMaxRowValueBytes is not put into a row (a client could not decode the
// rowset): the fetch fails with kDaeGeneralError and says so in the log.
//
// Everything here runs under the connection's request mutex.
#pragma once

#include <oci.h>

#include <cstdint>

#include "oracle/oci/db-curs.h"
#include "server/dataset.h"

namespace vnh {

inline constexpr uint32_t kDbLobPiece = 4096;              // whole-value reads, LONG pieces
inline constexpr uint32_t kDbLobCarrySize = 32768;         // get-data reads
inline constexpr uint32_t kDbMaxGetDataPiece = 16u << 20;  // bytes of one get-data piece
inline constexpr uint64_t kDbMaxRowValueBytes = uint64_t{128} << 20;

// The status of a get-data piece whose value goes on: the total is not known.
inline constexpr int32_t kDbNoTotal = -4;
// The status of a NULL value.
inline constexpr int32_t kDbNullData = -1;

// How a locator is read: wide reads UTF-16 (OCI_UTF16ID), narrow the
// session's character set; form is the CLOB's character-set form (1 for a
// BLOB).
struct DB_LobReadMode {
  bool wide = false;
  ub1 form = SQLCS_IMPLICIT;
};

// The read mode of a LOB column's locator (OCILobCharSetForm for a CLOB).
// 0 or kDaeGeneralError ("db_LOBGetChunk: OCILobCharSetForm() failed").
[[nodiscard]] int db_LOBReadMode(DB_Curs* curs, const OciColDesc* desc, OCILobLocator* locator,
                                 DB_LobReadMode* out_mode);

// One read of a locator into buffer (size bytes): the first piece of the
// value, or the next one while a read is under way. *out_bytes: bytes
// delivered; *out_more: the value goes on. 0, or kDaeGeneralError
// ("db_LOBGetChunk: OCILobRead() failed", OCI errors on the cursor).
[[nodiscard]] int db_LOBRead(DB_Curs* curs, OCILobLocator* locator, DB_LobReadMode mode,
                             uint8_t* buffer, uint32_t size, uint32_t* out_bytes, bool* out_more);

// After a fetch of `rows` rows into rowset: every non-NULL value of every
// LOB column read whole into its cell. 0, kDaeGeneralError or kDaeNoMemory.
[[nodiscard]] int db_LOBColsGet(DB_Curs* curs, DAEDataset* rowset, uint32_t rows);

// The fetch answered OCI_NEED_DATA: collects the LONG and LONG RAW pieces
// into the rowset's cells, fetching on while OCI asks for buffers.
// *io_status: the fetch's status in, the status of its last call out.
// 0, kDaeGeneralError or kDaeNoMemory.
[[nodiscard]] int db_ColsGetPieces(DB_Curs* curs, DAEDataset* rowset, sword* io_status);

// Before a fetch: the LOB state of the last one is forgotten (its
// locators go with the fetch's new buffers).
void db_LOBFetchReset(DB_Curs* curs);

// After a fetch of `rows` rows: keeps their LOB indicators for get-data.
// 0 or kDaeNoMemory.
[[nodiscard]] int db_LOBKeepRows(DB_Curs* curs, uint32_t rows);

// Frees the LOB state: kept indicators and the carry-over.
void db_LOBStateFree(DB_Curs* curs);

// Get-data on a LOB column (column and row from 0): the next piece of at
// most `size` bytes (characters for a wide CLOB, which arrives as client
// type 24 in 4-byte characters) in *out_value (malloc; the caller frees),
// *out_length bytes. *out_c_type: 24 wide CLOB, 1 narrow CLOB, 14 BLOB.
// *out_status: kDbNoTotal while the value goes on, the piece's length for
// its last piece, 0 for an empty value or once the value was read out (no
// data), kDbNullData for NULL (and, with EMPTY_STRING_ISNT_NULL, for a CLOB
// that is one blank). Another row or column than the previous request
// starts that value from its beginning.
// 0; kDaeGeneralError (not a LOB column, or OCI; the pieces already
// delivered stay delivered and the next request starts the value again);
// kDaeInvalidArgument (a row the last fetch did not deliver); kDaeNoMemory.
[[nodiscard]] int DB_LOBGetData(DB_Curs* curs, uint16_t column, uint32_t row, uint32_t size,
                                uint8_t** out_value, uint32_t* out_length, int32_t* out_c_type,
                                int32_t* out_status);

// Writes the value of parameter cell (col, row) of client type c_type into
// the LOB behind locator (desc: the LOB column). Empty values write
// nothing. 0, kDaeGeneralError ("db_LOBDataCellPut: ...") or kDaeNoMemory.
[[nodiscard]] int db_LOBDataCellPut(DB_Curs* curs, const OciColDesc* desc, OCILobLocator* locator,
                                    const DAEDatasetCol* col, uint32_t row);

// After an execution with RETURNING binds: every non-NULL LOB parameter
// value written through each locator its parameter row returned. 0,
// kDaeGeneralError or kDaeNoMemory.
[[nodiscard]] int db_LOBColsPut(DB_Curs* curs);

}  // namespace vnh
