// Row versions in the VNHRVC table (see rv.h).
//
// Groups, in order: digests; parameters; the side connection; the
// statements on VNHRVC.
#include "cursors/rv.h"

#include <sys/random.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <new>

#include "cursors/ks.h"
#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "runtime/md5.h"
#include "server/dae_errors.h"

namespace vnh {

// ---- Digests -----------------------------------------------------------------------------

int RV_RowDigest(const DAEDataset* ds, uint32_t row, uint8_t out_digest[kRvDigestBytes]) {
  if (ds == nullptr || row >= ds->row_count) return kDaeGeneralError;
  MD5_CTX context;
  MD5Init(&context);
  for (uint16_t c = 0; c < ds->col_count; ++c) {
    // Each value with a mark and its length, so that no two rows of other
    // values digest alike: ('ab', 'c') is not ('a', 'bc'), NULL is not 0.
    const DAEDatasetCol& col = ds->cols[c];
    CellValue value;
    const bool present = col.indicators[row] == kIndValue && DAECellValue(&col, row, &value);
    const uint8_t mark = present ? 1 : 0;
    const uint64_t length = present ? value.bytes : 0;
    MD5Update(&context, &mark, sizeof mark);
    MD5Update(&context, &length, sizeof length);
    for (uint64_t at = 0; at < length;) {
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(length - at, UINT32_MAX));
      MD5Update(&context, value.data + at, n);
      at += n;
    }
  }
  MD5Final(out_digest, &context);
  return kDaeOk;
}

void RV_DigestToHex(const uint8_t digest[kRvDigestBytes], char out_hex[kRvHexBytes]) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < kRvDigestBytes; ++i) {
    out_hex[2 * i] = kDigits[digest[i] >> 4];
    out_hex[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  out_hex[2 * kRvDigestBytes] = '\0';
}

namespace {

// ---- Parameters ------------------------------------------------------------------------------

constexpr uint32_t kHexCellWidth = 36;  // u16 count and 32 digits, rounded up

// A one-row dataset of the digests as hex texts (type 19) and, with row
// arrays, an entry each: CHAR(32) parameters.
int HexParams(const RowVerCtx* context, const uint8_t* const* digests, uint16_t n,
              DAEDataset** out) {
  *out = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  if (*out == nullptr) return kDaeNoMemory;
  int rc = DAEDatasetInit(*out, n);
  for (uint16_t j = 0; rc == kDaeOk && j < n; ++j) {
    DAEDatasetCol& col = (*out)->cols[j];
    col.type = kCtText16;
    col.width = kHexCellWidth;
    (*out)->col_count = static_cast<uint16_t>(j + 1);
    rc = DAEDatasetColAlloc(&col, 1);
    if (rc != kDaeOk) break;
    char hex[kRvHexBytes];
    RV_DigestToHex(digests[j], hex);
    const uint16_t length = 2 * kRvDigestBytes;
    std::memcpy(DAEDatasetCell(&col, 0), &length, sizeof length);
    std::memcpy(DAEDatasetCell(&col, 0) + 2, hex, length);
    col.indicators[0] = kIndValue;
  }
  if (rc != kDaeOk) {
    DAEDatasetFree(out);
    return rc;
  }
  (*out)->row_capacity = (*out)->row_count = 1;
  (void)context;
  return kDaeOk;
}

const DRV_MethodTable& Down(const RowVerCtx* context) {
  return *context->lower->table;
}

// Binds the digests on the side cursor (with their entries when the
// lower layer wants row arrays).
int BindDigests(const RowVerCtx* context, const uint8_t* const* digests, uint16_t n) {
  DAEDataset* params = nullptr;
  int rc = HexParams(context, digests, n, &params);
  if (rc == kDaeOk) rc = Down(context).BindParams(context->side_cursor, params);
  if (rc != kDaeOk || context->row_arrays == 0) return rc;
  const RowArrayEntry entry{1, 1, 2 * kRvDigestBytes, 0, 1};
  const RowArrayEntry entries[2] = {entry, entry};
  return Down(context).SetRowArray(context->side_cursor, n, entries);
}

// Runs text on the side cursor (prepared each time: the side cursor
// serves one statement after the other).
int PrepareSide(const RowVerCtx* context, const char* text) {
  return Down(context).Prepare(context->side_cursor, text);
}

// The cursor's own condition: HCONN and HCURS.
void OwnCondition(const RowVerCtx* context, char* out, size_t size) {
  std::snprintf(out, size, "HCONN = '%08X' AND HCURS = '%08X'", context->hconn, context->hcurs);
}

}  // namespace

// ---- The side connection ---------------------------------------------------------------------

namespace {

// A token no other opening draws, in this process or any other on any
// host: the kernel's random bytes, with the host name, the process id, the
// clock and this process's count of openings for when they run short.
void DrawOwnerToken(uint32_t* out_high, uint32_t* out_low) {
  static std::atomic<uint64_t> openings{0};
  struct {
    uint8_t random[16];
    char host[64];
    pid_t pid;
    timespec now;
    uint64_t opening;
  } seed{};
  (void)getrandom(seed.random, sizeof seed.random, GRND_NONBLOCK);  // (void): mixed, not relied on
  (void)gethostname(seed.host, sizeof seed.host - 1);
  seed.pid = getpid();
  (void)clock_gettime(CLOCK_REALTIME, &seed.now);
  seed.opening = openings.fetch_add(1) + 1;
  uint8_t digest[kRvDigestBytes];
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, &seed, sizeof seed);
  MD5Final(digest, &context);
  std::memcpy(out_high, digest, sizeof *out_high);
  std::memcpy(out_low, digest + 4, sizeof *out_low);
}

}  // namespace

int scs_p_RowVerOpen(RowVerCtx* context, const DRV_Descriptor* lower, uint32_t conn,
                     uint32_t cursor, uint32_t row_array_flag) {
  if (context == nullptr || lower == nullptr) return kDaeGeneralError;
  if (context->side != nullptr) {       // a record opened before leaves no rows behind
    (void)scs_p_RowVerDelete(context);  // (void): its diagnostics are on the cursor
    (void)scs_p_RowVerClose(context);   // (void): always 0
  }
  ConnectInfo request{};
  uint32_t env = 0;
  if (!scs_p_CopyConnectRequest(conn, &request, &env)) return kDaeGeneralError;
  auto* side = new (std::nothrow) RV_SideConn;
  int rc = side != nullptr ? kDaeOk : kDaeNoMemory;
  if (rc == kDaeOk) rc = lower->table->Connect(env, &request, &side->conn);
  if (rc == kDaeOk) {
    rc = lower->table->AllocCursor(side->conn, &side->cursor);
    if (rc != kDaeOk) (void)lower->table->Disconnect(side->conn);  // (void): rc is reported
  }
  scs_p_FreeConnectRequest(&request);
  if (rc != kDaeOk) {
    delete side;
    return rc;
  }
  *context = RowVerCtx{side, lower, 0, 0, cursor, side->cursor, row_array_flag};
  DrawOwnerToken(&context->hconn, &context->hcurs);
  return kDaeOk;
}

int scs_p_RowVerClose(RowVerCtx* context) {
  if (context == nullptr) return kDaeOk;
  if (context->side != nullptr) {
    // (void): a side connection the shutdown already ended answers 21.
    (void)Down(context).FreeCursor(context->side->cursor);
    (void)Down(context).Disconnect(context->side->conn);
    delete context->side;
  }
  *context = RowVerCtx{};
  return kDaeOk;
}

void RV_MoveDiagnostics(const RowVerCtx* context) {
  if (context == nullptr || context->side == nullptr) return;
  scs_p_MoveForeignDiagnostics(context->cursor, context->side->cursor, context->side->conn);
}

// ---- The statements on VNHRVC --------------------------------------------------------------

int scs_p_RowVerDelete(RowVerCtx* context) {
  if (context == nullptr || context->side_cursor == 0) return kDaeOk;
  char condition[64];
  OwnCondition(context, condition, sizeof condition);
  char text[128];
  std::snprintf(text, sizeof text, "DELETE FROM VNHRVC WHERE %s", condition);
  int rc = PrepareSide(context, text);
  if (rc == kDaeOk) rc = Down(context).Execute(context->side_cursor);
  if (rc == kDaeOk) return kDaeOk;
  (void)scs_p_SetDiagKeep(context->cursor, 1);  // (void): the cursor exists while its state does
  RV_MoveDiagnostics(context);
  scs_p_PostCode(context->cursor, kScsNoRowVersions);
  (void)scs_p_SetDiagKeep(context->cursor, 0);  // (void): as above
  return rc;
}

int scs_p_RowVerUpdate(RowVerCtx* context, const uint8_t (*key_digests)[kRvDigestBytes],
                       const uint8_t (*row_digests)[kRvDigestBytes], uint16_t* statuses,
                       uint32_t n) {
  if (context == nullptr || context->side_cursor == 0) return kDaeGeneralError;
  char condition[64];
  OwnCondition(context, condition, sizeof condition);
  char text[160];
  std::snprintf(text, sizeof text, "UPDATE VNHRVC SET ROWVER = ? WHERE %s AND KEYVER = ?",
                condition);
  int rc = PrepareSide(context, text);
  if (rc != kDaeOk) return rc;
  for (uint32_t i = 0; i < n; ++i) {
    if (statuses[i] != kRowUpdated) continue;
    const uint8_t* digests[2] = {row_digests[i], key_digests[i]};
    rc = BindDigests(context, digests, 2);
    if (rc == kDaeOk) rc = Down(context).Execute(context->side_cursor);
    int32_t count = 0;
    uint16_t length = 0;
    if (rc == kDaeOk) {
      rc = Down(context).GetInfo(context->side_cursor, kInfoStmtRowCount, &count, sizeof count,
                                 &length);
    }
    if (rc != kDaeOk || count < 1) statuses[i] = kRowError;
  }
  return rc;
}

namespace {

// The versions of the n rows of values: hex of the keys' and the rows' digests.
struct Versions {
  uint8_t (*keys)[kRvDigestBytes] = nullptr;
  uint8_t (*rows)[kRvDigestBytes] = nullptr;
  ~Versions() {
    std::free(keys);
    std::free(rows);
  }
};

int Digests(const KSD* keyset, const DAEDataset* values, uint32_t n, Versions* out) {
  out->keys = static_cast<uint8_t(*)[kRvDigestBytes]>(std::malloc(n * kRvDigestBytes));
  out->rows = static_cast<uint8_t(*)[kRvDigestBytes]>(std::malloc(n * kRvDigestBytes));
  if (out->keys == nullptr || out->rows == nullptr) return kDaeNoMemory;
  for (uint32_t i = 0; i < n; ++i) {
    int rc = RV_RowDigest(&keyset->keys, i, out->keys[i]);
    if (rc == kDaeOk) rc = RV_RowDigest(values, i, out->rows[i]);
    if (rc != kDaeOk) return rc;
  }
  return kDaeOk;
}

// Status of row i from its stored version: 0 equal, 2 changed, 4 none.
int LookUp(RowVerCtx* context, const Versions& v, uint32_t i, uint16_t* out_status) {
  const uint8_t* key[1] = {v.keys[i]};
  int rc = BindDigests(context, key, 1);
  if (rc == kDaeOk) rc = Down(context).Execute(context->side_cursor);
  DAEDataset found{};
  if (rc == kDaeOk) rc = Down(context).Fetch(context->side_cursor, 2, &found);
  if (rc == kDaeOk && found.row_count > 1) rc = kDaeGeneralError;
  if (rc == kDaeOk && found.row_count == 0) *out_status = kRowAdded;
  if (rc == kDaeOk && found.row_count == 1) {
    char stored[kRvHexBytes + 1] = {};
    char fresh[kRvHexBytes];
    RV_DigestToHex(v.rows[i], fresh);
    const bool text = scs_p_CellText(&found, 0, 0, 0, stored, sizeof stored);
    *out_status =
        text && std::strncmp(stored, fresh, 2 * kRvDigestBytes) == 0 ? kRowSuccess : kRowUpdated;
  }
  DAEDatasetClear(&found);
  return rc;
}

// Stores the versions of the rows new to the cursor (status 4 -> 0).
int Record(RowVerCtx* context, const Versions& v, uint16_t* statuses, uint32_t n) {
  char text[128];
  std::snprintf(text, sizeof text, "INSERT INTO VNHRVC VALUES ( '%08X', '%08X', ?, ?)",
                context->hconn, context->hcurs);
  int rc = PrepareSide(context, text);
  for (uint32_t i = 0; rc == kDaeOk && i < n; ++i) {
    if (statuses[i] != kRowAdded) continue;
    statuses[i] = kRowError;
    const uint8_t* digests[2] = {v.keys[i], v.rows[i]};
    rc = BindDigests(context, digests, 2);
    if (rc == kDaeOk) rc = Down(context).Execute(context->side_cursor);
    if (rc == kDaeOk) statuses[i] = kRowSuccess;
  }
  return rc;
}

}  // namespace

int scs_p_RowVerCheck(RowVerCtx* context, const KSD* keyset, const DAEDataset* values,
                      uint16_t* statuses) {
  if (context == nullptr || context->side_cursor == 0 || keyset == nullptr) {
    return kDaeGeneralError;
  }
  const uint32_t n = values != nullptr ? std::min(values->row_count, keyset->keys.row_count) : 0;
  if (n == 0) return kDaeOk;
  Versions v;
  int rc = Digests(keyset, values, n, &v);
  char condition[64];
  OwnCondition(context, condition, sizeof condition);
  char text[160];
  std::snprintf(text, sizeof text, "SELECT ROWVER FROM VNHRVC WHERE %s AND KEYVER = ?", condition);
  if (rc == kDaeOk) rc = PrepareSide(context, text);
  bool changed = false;
  bool added = false;
  for (uint32_t i = 0; rc == kDaeOk && i < n; ++i) {
    rc = LookUp(context, v, i, &statuses[i]);
    changed |= statuses[i] == kRowUpdated;
    added |= statuses[i] == kRowAdded;
  }
  (void)Down(context).CloseCursor(context->side_cursor);  // (void): the look-ups are done
  if (rc == kDaeOk && changed) rc = scs_p_RowVerUpdate(context, v.keys, v.rows, statuses, n);
  if (rc == kDaeOk && added) rc = Record(context, v, statuses, n);
  if (rc != kDaeOk) RV_MoveDiagnostics(context);
  return rc;
}

}  // namespace vnh
