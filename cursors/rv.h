// Row versions of dynamic cursors: digests of the rows a dynamic cursor has
// shown, kept in the VNHRVC table through a side connection, so that a later
// fetch can tell which rows other users changed.
//
// Start with scs_p_RowVerCheck, which every dynamic fetch with row versions
// runs: for each row it looks up the digest of the row's values stored
// under the digest of its keys; a different digest marks the row changed
// (2) and replaces the stored one, a missing one stores it (the row is new
// to this cursor; reported as 0 once stored). The statements run on a side
// connection of the cursor's own, logged on with the connect request of
// the cursor's connection, so that they never mix with the client's
// statements and transactions (the side connection commits each one).
//
// Row versions are kept only for dynamic cursors whose connection asks for
// them (the lower layer's row-version switch); a record that was never
// opened deletes and closes as a no-op, so no statement on VNHRVC is sent.
//
// Table VNHRVC (not created by the agent; it must exist):
//
//   column   content
//   HCONN    high half of the record's owner token, 8 upper-case hex digits
//   HCURS    low half of the record's owner token, 8 upper-case hex digits
//   KEYVER   MD5 of the row's key values, 32 upper-case hex digits
//   ROWVER   MD5 of the row's values, 32 upper-case hex digits
//
// Many agent processes, on many hosts, share one database and hand out
// the same connection and cursor handles: the rows of a record are keyed
// by a 64-bit owner token drawn when the record opens (random bytes of
// the kernel, host name, process id, clock and a count of the process's
// openings, through MD5), and every statement touches only the rows of
// its own token.
//
// A record belongs to one scroll state and is used under its connection's
// layer lock; the side connection is used by nothing else.
#pragma once

#include <cstdint>

#include "server/dataset.h"
#include "server/drv.h"

namespace vnh {

struct KSD;

inline constexpr int kRvDigestBytes = 16;
inline constexpr int kRvHexBytes = 2 * kRvDigestBytes + 1;  // 32 digits and a NUL

// The side connection of one record (owned by it).
struct RV_SideConn {
  uint32_t conn = 0;    // side connection (lower layer)
  uint32_t cursor = 0;  // cursor on it
};

struct RowVerCtx {
  RV_SideConn* side = nullptr;            // none until opened; owned
  const DRV_Descriptor* lower = nullptr;  // where the side connection lives
  uint32_t hconn = 0;                     // HCONN of the record's rows: high half of its token
  uint32_t hcurs = 0;                     // HCURS of the record's rows: low half of its token
  uint32_t cursor = 0;                    // the client cursor (for its diagnostics)
  uint32_t side_cursor = 0;               // cursor on the side connection; 0 until opened
  uint32_t row_arrays = 0;                // the lower layer wants row-array entries
};

// Digest of row `row` of ds: MD5 over every column's value in order, each
// as a mark byte (1 value, 0 NULL), its byte length (u64) and its bytes
// (fixed-width values whole, counted and terminated texts without count or
// terminator, the buffers of the cell types included). 0, or 15 (no such
// row).
[[nodiscard]] int RV_RowDigest(const DAEDataset* ds, uint32_t row,
                               uint8_t out_digest[kRvDigestBytes]);

// 32 upper-case hex digits (high nibble first) and a NUL.
void RV_DigestToHex(const uint8_t digest[kRvDigestBytes], char out_hex[kRvHexBytes]);

// Opens the side connection (lower connect with the connect request kept
// for conn) and its cursor, and draws the record's owner token. 0; 15
// without a kept request; the lower layer's code (nothing kept).
[[nodiscard]] int scs_p_RowVerOpen(RowVerCtx* context, const DRV_Descriptor* lower, uint32_t conn,
                                   uint32_t cursor, uint32_t row_array_flag);

// Removes the cursor's rows from VNHRVC: 0 when the record was never
// opened. A failure leaves the side diagnostics and 151 ("Check that the
// table VNHRVC exists") on the cursor and returns the lower code.
[[nodiscard]] int scs_p_RowVerDelete(RowVerCtx* context);

// Compares and records the versions of the rows of values (keys in the
// keyset's key rowset, row for row): statuses[i] becomes 0 (unchanged, or
// new and recorded), 2 (changed by another user; recorded anew), 4 (new,
// not recorded after a failure) or 5 (its record failed). 0, 15 (two
// records of one key), or the failing statement's code (side diagnostics
// moved to the cursor).
[[nodiscard]] int scs_p_RowVerCheck(RowVerCtx* context, const KSD* keyset, const DAEDataset* values,
                                    uint16_t* statuses);

// Stores new row versions of the rows with status 2: a row none of whose
// records changed gets status 5. The code of the last statement run.
[[nodiscard]] int scs_p_RowVerUpdate(RowVerCtx* context,
                                     const uint8_t (*key_digests)[kRvDigestBytes],
                                     const uint8_t (*row_digests)[kRvDigestBytes],
                                     uint16_t* statuses, uint32_t n);

// Closes the side cursor and connection: always 0.
int scs_p_RowVerClose(RowVerCtx* context);

// Appends the side cursor's and the side connection's diagnostics to the
// cursor's list.
void RV_MoveDiagnostics(const RowVerCtx* context);

}  // namespace vnh
