// The scrollable-cursor layer's installation, its method table, and the
// overrides of get-info, allocate and free cursor, bind, set row array,
// fetch and close.
//
// Groups, in order: the table (one line per slot the layer writes, saying
// what it adds); installation; get-info; cursors; parameters; fetch and close.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "oracle/o-desc.h"
#include "oracle/o-handle.h"
#include "oracle/o-option.h"
#include "oracle/o-param.h"
#include "runtime/log.h"
#include "server/dae_errors.h"
#include "server/strcopy.h"

namespace vnh {
namespace {

// ---- The table ----------------------------------------------------------------------

// The layer: its table and the descriptor it found. Process-wide, written
// once at start-up, read-only afterwards.
DRV_Layer layer;

// Every slot the layer writes (37). Slots it does not write keep the lower
// table's operation, copied by DRV_InstallLayer.
void Override(DRV_MethodTable* t) {
  t->GetInfo = scs_GetInfo;          // answers the scroll capabilities and row count
  t->Connect = scs_Connect;          // keeps the connect request and a key-column cache
  t->Disconnect = scs_Disconnect;    // frees them and the scroll states of its cursors
  t->AllocCursor = scs_AllocCursor;  // adds the scroll state
  t->FreeCursor = scs_FreeCursor;    // ends its locks, frees the scroll state first
  t->Prepare = scs_Prepare;          // analyses the statement after the lower prepare
  t->BindParams = scs_BindParams;    // keeps a copy of the values
  t->Execute = scs_Execute;          // reads the static result
  t->SetRowArray = scs_SetRowArray;  // keeps a copy of the entries
  t->Fetch = scs_Fetch;              // serves static results from the store
  t->ReadAhead = scs_ReadAhead;      // forward-only cursors only
  t->CloseCursor = scs_CloseCursor;  // marks the result closed, ends its locks
  t->MoreResults = scs_MoreResults;  // only where the result allows it
  t->DDColumnPrivileges = scs_DDColumnPrivileges;  // catalog results: static, read-only
  t->DDColumns = scs_DDColumns;
  t->DDForeignKeys = scs_DDForeignKeys;
  t->DDPrimaryKeys = scs_DDPrimaryKeys;
  t->DDProcedureColumns = scs_DDProcedureColumns;
  t->DDProcedures = scs_DDProcedures;
  t->DDSpecialColumns = scs_DDSpecialColumns;
  t->DDStatistics = scs_DDStatistics;
  t->DDTablePrivileges = scs_DDTablePrivileges;
  t->DDTables = scs_DDTables;
  t->DDTypeInfo = scs_DDTypeInfo;
  t->FetchRowset = scs_FetchRowset;            // empty below: the rowset engines
  t->SetPos = scs_SetPos;                      // empty below
  t->ScrollFetch = scs_ScrollFetch;            // empty below
  t->BulkOperations = scs_BulkOperations;      // empty below
  t->PrepareExecute = scs_PrepareExecute;      // prepare-and-analyse, keep, execute
  t->PrepBindExec = scs_PrepBindExec;          // empty below
  t->ConnPrepare = scs_ConnPrepare;            // empty below
  t->DescribeColsW = scs_DescribeColsW;        // empty below
  t->FetchKeepLong = scs_FetchKeepLong;        // empty below
  t->GetLongData = scs_GetLongData;            // empty below
  t->ExecBatch = scs_ExecBatch;                // empty below
  t->PrepBindExec2 = scs_PrepBindExec2;        // empty below
  t->PrepExecRowArray = scs_PrepExecRowArray;  // empty below
  t->SetRowArray24 = scs_SetRowArray24;        // empty below
}

// ---- Get-info helpers ------------------------------------------------------------------

// The lower information item of digit 7 of the scroll-capability answer.
constexpr uint32_t kInfoDigit7 = InfoConnectionItem(kInfoTypeNumber, 23);

// One lower 4-byte answer; fallback when it fails.
int32_t LowerValue(uint32_t conn, uint32_t code, int32_t fallback) {
  int32_t value = 0;
  uint16_t length = 0;
  return ScsDown().GetInfo(conn, code, &value, sizeof value, &length) == kDaeOk ? value : fallback;
}

int32_t LowerFlag(uint32_t conn, uint32_t code) {
  return LowerValue(conn, code, 0) != 0 ? 1 : 0;
}

// The scroll-capability text: "001.005:" and twelve digits.
void ScrollCapabilities(uint32_t conn, char* text, size_t size) {
  uint32_t type_mapping = 3;
  (void)ScsDown().SetOption(conn, kInfoAttrTypeMapping, &type_mapping);  // (void): best effort
  (void)LowerValue(conn, kInfoAttrWideNumbers,
                   0);  // (void): asked for its effect on the connection
  int32_t digits[12] = {};
  int32_t mask = 0;
  uint16_t length = 0;
  if (ScsDown().GetInfo(conn, kInfoAttrScrollOptions, &mask, sizeof mask, &length) == kDaeOk) {
    constexpr int kBits[5] = {3, 7, 2, 4, 6};
    for (int i = 0; i < 5; ++i) digits[i] = (mask >> kBits[i]) & 1;
    digits[9] = (mask >> 10) & 1;
    digits[10] = (mask >> 13) & 1;
    digits[11] = (mask >> 14) & 1;
  } else {
    constexpr uint32_t kItems[5] = {kInfoAttrCapsDigit1, kInfoAttrCapsDigit2, kInfoAttrTerminators,
                                    kInfoAttrDynamicCursors, kInfoAttrCapsDigit5};
    for (int i = 0; i < 5; ++i) digits[i] = LowerFlag(conn, kItems[i]);
  }
  digits[5] = 1;
  digits[6] = LowerValue(conn, kInfoDigit7, 0);
  digits[7] = LowerFlag(conn, kInfoAttrCapsDigit8);
  digits[8] = LowerFlag(conn, kInfoAttrCapsDigit9);
  std::snprintf(text, size, "%.3d.%.3d:%d%d%d%d%d%d%d%d%d%d%d%d", 1, 5, digits[0], digits[1],
                digits[2], digits[3], digits[4], digits[5], digits[6], digits[7], digits[8],
                digits[9], digits[10], digits[11]);
}

uint16_t BufferSize(int32_t size) {
  return static_cast<uint16_t>(std::clamp<int32_t>(size, 0, 0xFFFF));
}

int ConnectionInfo(uint32_t conn, uint32_t code, void* buffer, int32_t size, uint16_t* out_length) {
  ORA_Ref<ORA_Handle> record(ORA_p_Pin(&ora_conn_table, conn));
  if (!record) return kDaeInvalidArgument;
  if (code != kInfoAttrScrollCaps) return ScsDown().GetInfo(conn, code, buffer, size, out_length);
  char text[64];
  ScrollCapabilities(conn, text, sizeof text);
  // (void): a cut text is still the answer; the caller sees the full length.
  (void)StrCopyOut(text, static_cast<char*>(buffer), BufferSize(size), out_length);
  return kDaeOk;
}

int StatementInfo(uint32_t cursor, uint32_t code, void* buffer, int32_t size,
                  uint16_t* out_length) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  scs_p_State* s = hold.state();
  if (code != kInfoStmtRowCount || s->cursor_type == kCursorForwardOnly || !scs_p_IsQuery(s)) {
    return ScsDown().GetInfo(cursor, code, buffer, size, out_length);
  }
  if (buffer == nullptr || size < 4) return kDaeInvalidArgument;
  const int32_t value = s->row_count != -1 ? s->row_count : s->row_limit;
  std::memcpy(buffer, &value, sizeof value);
  if (out_length != nullptr) *out_length = 4;
  return kDaeOk;
}

}  // namespace

// ---- Installation ---------------------------------------------------------------------------

const DRV_Descriptor* scs_p_Lower() {
  return &layer.lower;
}

const DRV_MethodTable* SCS_LayerTable() {
  return &layer.table;
}

void SCS_InstallLayer(DRV_Descriptor* descriptor) {
  DRV_InstallLayer(descriptor, &layer, Override);
  ORA_p_InstallColAttributesHook(scs_ColAttributesHook);
  ORA_p_InstallScrollInfo(scs_p_ScrollInfo);
  ORA_p_InstallSetPosResume(scs_p_ResumeSetPos);
}

// ---- Get-info -------------------------------------------------------------------------------

int scs_GetInfo(uint32_t handle, uint32_t code, void* buffer, int32_t size, uint16_t* out_length) {
  switch (InfoClassOf(code)) {
    case kInfoClassConnection:
      return ConnectionInfo(handle, code, buffer, size, out_length);
    case kInfoClassStatement:
      return StatementInfo(handle, code, buffer, size, out_length);
    default:
      return ScsDown().GetInfo(handle, code, buffer, size, out_length);
  }
}

// ---- Cursors ----------------------------------------------------------------------------------

int scs_AllocCursor(uint32_t conn, uint32_t* out_cursor) {
  ScsConnLock lock(conn);
  int rc = ScsDown().AllocCursor(conn, out_cursor);
  if (rc != kDaeOk) return rc;
  scs_p_State* state = nullptr;
  rc = scs_p_AttachState(conn, *out_cursor, &state);
  if (rc != kDaeOk) {
    // A client told of a failure gets no handle: the lower cursor goes too.
    (void)ScsDown().FreeCursor(*out_cursor);  // (void): the failure reported is rc
    *out_cursor = 0;
  }
  return rc;
}

int scs_FreeCursor(uint32_t cursor) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  const int locks_rc = scs_p_EndLocks(hold.state());
  hold.DropState();
  const int rc = ScsDown().FreeCursor(cursor);
  return rc != kDaeOk ? rc : locks_rc;
}

// ---- Parameters ---------------------------------------------------------------------------------

int scs_p_KeepRowArray(scs_p_State* s, uint16_t count, const RowArrayEntry* entries) {
  std::free(s->param_entries);
  s->param_entries = nullptr;
  s->n_param_entries = 0;
  if (count == 0) return kDaeOk;
  if (entries == nullptr) return kDaeInvalidArgument;
  s->param_entries = static_cast<RowArrayEntry*>(std::malloc(count * sizeof(RowArrayEntry)));
  if (s->param_entries == nullptr) return kDaeNoMemory;
  std::memcpy(s->param_entries, entries, count * sizeof(RowArrayEntry));
  s->n_param_entries = count;
  return kDaeOk;
}

int scs_p_BindAndKeep(scs_p_State* s, DAEDataset* params) {
  if (s->cursor_type != kCursorForwardOnly && params != nullptr) {
    DAEDataset* copy = nullptr;
    const int rc = DAEDatasetClone(&copy, params);
    if (rc != kDaeOk) {
      DAEDatasetFree(&params);  // it passed to this operation
      return rc;
    }
    DAEDatasetFree(&s->saved_params);
    s->saved_params = copy;
    s->flags |= kScsParamsSaved;
  }
  return ScsDown().BindParams(s->cursor, params);
}

int scs_BindParams(uint32_t cursor, DAEDataset* params) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) {
    DAEDatasetFree(&params);
    return kDaeInvalidArgument;
  }
  return scs_p_BindAndKeep(hold.state(), params);
}

int scs_SetRowArray(uint32_t cursor, uint16_t count, const RowArrayEntry* entries) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  const int rc = scs_p_KeepRowArray(hold.state(), count, entries);
  if (rc != kDaeOk) return rc;
  return ScsDown().SetRowArray(cursor, count, entries);
}

// ---- Fetch and close
// ------------------------------------------------------------------------------

namespace {

// The next rows of a static result, into the caller's dataset; the whole
// result is read first when it was not (a catalog result, say), and the
// lower cursor closed unless rows stay locked.
int FetchStatic(scs_p_State* s, uint16_t row_count, DAEDataset* out_rows) {
  if ((s->flags & kScsStaticFilled) == 0) {
    const int rc = scs_p_FillStaticResult(s);
    if (rc != kDaeOk) return rc;
  }
  DAEDataset* rows = nullptr;
  const int rc = SS_GetRows(s->result, kSsContinue, row_count, &rows);
  if (rc != kDaeOk) return rc;
  DAEDatasetClear(out_rows);
  *out_rows = *rows;  // the caller's record takes the buffers
  std::free(rows);
  return kDaeOk;
}

}  // namespace

int scs_Fetch(uint32_t cursor, uint16_t row_count, DAEDataset* out_rows) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  scs_p_State* s = hold.state();
  if (out_rows == nullptr) return kDaeInvalidArgument;
  int rc = s->cursor_type == kCursorStatic && row_count != 0
               ? FetchStatic(s, row_count, out_rows)
               : ScsDown().Fetch(cursor, row_count, out_rows);
  if (rc != kDaeOk) {
    scs_p_MoveAuxDiagnostics(s);
    return rc;
  }
  ScsDriverView driver;
  if (scs_p_ReadDriverCursor(cursor, &driver) && driver.max_length != 0) {
    rc = DAEDatasetTruncate(out_rows, driver.max_length);
  }
  return rc;
}

// Only a forward-only cursor's rows go to the client as the driver fetches
// them; the others' fetches serve the layer's own stores.
int scs_ReadAhead(uint32_t cursor, uint16_t row_count) {
  ScsHold hold;
  if (!hold.Acquire(cursor) || hold.state()->cursor_type != kCursorForwardOnly) return kDaeOk;
  return ScsDown().ReadAhead(cursor, row_count);
}

int scs_CloseCursor(uint32_t cursor) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  scs_p_State* s = hold.state();
  // A closed result is never served again: its rows and their files go now,
  // not at the next execution.
  scs_p_DropResultRows(s);
  s->flags = static_cast<uint16_t>((s->flags & ~kScsPreparedHere) | kScsClosed);
  int rc = ScsDown().CloseCursor(cursor);
  const int locks_rc = scs_p_EndLocks(s);
  if (rc == kDaeOk) rc = locks_rc;
  if (rc != kDaeOk) scs_p_MoveAuxDiagnostics(s);
  return rc;
}

}  // namespace vnh
