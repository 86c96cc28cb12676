// Transparent application failover (see o-taf.h).
//
// Groups, in order: the callback's steps; reporting a failover after an
// operation; the callback and the completion check; the 35 wrappers; their
// installation.
#include "oracle/o-taf.h"

#include <chrono>
#include <thread>

#include "oracle/o-catalog.h"
#include "oracle/o-conn.h"
#include "oracle/o-desc.h"
#include "oracle/o-exec.h"
#include "oracle/o-info.h"
#include "oracle/o-option.h"
#include "oracle/o-param.h"
#include "oracle/oci/db-private.h"
#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// ---- The callback's steps -------------------------------------------------------

// States in which the failing call's thread holds failover_mutex.
bool Holding(uint32_t state) {
  // BEGIN, ERROR and REAUTH lie between a failover's first event and its END or ABORT, the span in
  // which the mutex is held. Hold and Finish use this test on the current state to know whether
  // the running failover already holds the mutex.
  return state == OCI_FO_BEGIN || state == OCI_FO_ERROR || state == OCI_FO_REAUTH;
}

// Takes failover_mutex unless this failover holds it already. The state is
// read without it: only the thread of the failing call writes it outside
// the mutex, and it holds the connection's request mutex, as does every
// reader.
void Hold(DB_Conn* conn) {
  // BEGIN arriving with the state at none takes the lock; ERROR arriving with the state at BEGIN
  // does not lock again.
  if (!Holding(conn->failover_state)) pthread_mutex_lock(&conn->failover_mutex);
}

// Ends a failover: END or ABORT, and the mutex given back.
void Finish(DB_Conn* conn, uint32_t state, const char* message) {
  // Read before the state is overwritten: once it is END or ABORT, Holding would answer false and
  // the mutex would never be given back. An END with no BEGIN before it finds nothing held and
  // unlocks nothing.
  const bool held = Holding(conn->failover_state);
  conn->failover_state = state;
  VNH_LOG(kLogInfo, "%s", message);
  if (held) pthread_mutex_unlock(&conn->failover_mutex);
}

// The lock is taken before the state moves to BEGIN, since Hold decides from the old state; the
// retry count restarts at 1 for each failover.
int32_t OnBegin(DB_Conn* conn, uint32_t fo_type) {
  Hold(conn);
  conn->failover_state = OCI_FO_BEGIN;
  conn->failover_retries = 1;
  VNH_LOG(kLogInfo, "Failover OCI_FO_BEGIN event. [Type = %s]", ORA_p_FailoverTypeName(fo_type));
  return 0;
}

// A reconnection attempt failed: another one after the retry interval while
// the retries last, else the failover is given up.
int32_t OnError(DB_Conn* conn) {
  Hold(conn);
  conn->failover_state = OCI_FO_ERROR;
  VNH_LOG(kLogInfo, "Failover OCI_FO_ERROR event.");
  const DB_ConnConfig& config = conn->config;
  // The post-increment compares the count before this attempt. With taf_max_retries at 3, the
  // ERROR events seen at counts 1, 2 and 3 ask for a retry and the fourth aborts; with 0, the
  // first ERROR aborts.
  if (conn->failover_retries++ <= config.taf_max_retries) {
    // The sleep runs on the callback's thread with failover_mutex still held, so a
    // TakeFailoverState on this connection also waits through it.
    std::this_thread::sleep_for(std::chrono::seconds(config.taf_retry_interval));
    // OCI_FO_RETRY asks OCI to attempt the reconnection again.
    return OCI_FO_RETRY;
  }
  // The state is still ERROR here, so Finish treats the mutex as held and releases it after
  // setting the state to ABORT.
  Finish(conn, OCI_FO_ABORT, "Failover - max. number of tries exceeded.");
  return 0;
}

// ---- Reporting a failover after an operation ----------------------------------------

// The code a finished failover is reported with.
int CompletionCode(uint32_t state) {
  // Only END and ABORT mark a finished failover and map to a failover code; a state still in
  // progress, or an unknown one, is logged and turned into a general error.
  switch (state) {
    case OCI_FO_END:
      return kDaeFailoverCompleted;
    case OCI_FO_ABORT:
      return kDaeFailoverAborted;
    case OCI_FO_REAUTH:
    case OCI_FO_BEGIN:
    case OCI_FO_ERROR:
      VNH_LOG(kLogError, "TAF_GetCompletionState: Unexpected failover state.");
      return kDaeGeneralError;
    default:
      VNH_LOG(kLogError, "db_TAF_CheckCompletionState: Unknown failover state.");
      return kDaeGeneralError;
  }
}

// The failover state last seen on db, reset; waits while a failover is in
// progress (its thread holds the mutex from BEGIN to END or ABORT).
uint32_t TakeFailoverState(DB_Conn* db) {
  // With no database connection there is nothing to report.
  if (db == nullptr) return kDbFailoverNone;
  // Read and reset both happen while DB_FailoverLock is held, so the callback cannot change the
  // state between them.
  DB_FailoverLock lock(db);
  const uint32_t state = db->failover_state;
  // Resetting to none means each failover is reported by one operation only; the next call sees
  // none and passes its result through.
  db->failover_state = kDbFailoverNone;
  return state;
}

// Adds code after the operation's own diagnostics.
void AppendKeeping(ORA_DiagList* diag, int code) {
  // The old keep value is restored after the push, so keep is 1 for this code alone and the list's
  // setting for later pushes is unchanged.
  const uint32_t keep = diag->keep;
  diag->keep = 1;
  DIAG_PushCode(diag, code);
  diag->keep = keep;
}

// The operation's result after an operation on handle (a record of table):
// a failover its connection went through is reported once.
int Reported(HandleTable* table, uint32_t handle, int result) {
  ORA_RecordGuard<ORA_Handle> record;
  if (!record.Acquire(table, handle)) return result;  // no connection (a cursor just freed)
  // For a cursor record as well as a connection record, serializer is taken as the ORA_Conn whose
  // settings and database connection are checked.
  auto* conn = static_cast<ORA_Conn*>(record->serializer);
  // With TAF off, or the connection's failover option at 0, the state is neither read nor reset.
  if (conn->settings.taf_enabled == 0 || conn->failover_option == 0) return result;
  // Diagnostics go to the handle's own record, so a cursor operation reports the failover on that
  // cursor.
  return db_TAF_CheckCompletionState(conn, &record->diag, result);
}

// Operations that name a connection look it up in ora_conn_table; OnCursor does the same with
// ora_cursor_table.
int OnConn(uint32_t conn, int result) {
  return Reported(&ora_conn_table, conn, result);
}

int OnCursor(uint32_t cursor, int result) {
  return Reported(&ora_cursor_table, cursor, result);
}

// Get-info and set-option name a connection (class 2) or a cursor (class 3).
int OnInfoHandle(uint32_t handle, uint32_t code, int result) {
  // A code of any other class passes the result through without a failover check.
  switch (InfoClassOf(code)) {
    case kInfoClassConnection:
      return OnConn(handle, result);
    case kInfoClassStatement:
      return OnCursor(handle, result);
    default:
      return result;
  }
}

}  // namespace

// ---- The callback and the completion check --------------------------------------------

const char* ORA_p_FailoverTypeName(uint32_t fo_type) {
  // Gives the text for the BEGIN log line; a type other than the four named gives "UNKNOWN".
  switch (fo_type) {
    case OCI_FO_NONE:
      return "NONE";
    case OCI_FO_SESSION:
      return "SESSION";
    case OCI_FO_SELECT:
      return "SELECT";
    case OCI_FO_TXNAL:
      return "TRANSACTION";
    default:
      return "UNKNOWN";
  }
}

// fo_ctx is used as the DB_Conn the event belongs to. If any of the three pointers is null,
// nothing is changed and 0 is returned. Only an ERROR event can answer OCI_FO_RETRY; every other
// path returns 0.
int32_t ORA_p_FailoverCallback(void* svcctx, void* envctx, void* fo_ctx, uint32_t fo_type,
                               uint32_t fo_event) {
  if (svcctx == nullptr || envctx == nullptr || fo_ctx == nullptr) {
    VNH_LOG(kLogError, "Failover callback: NULL pointer received.");
    return 0;
  }
  auto* conn = static_cast<DB_Conn*>(fo_ctx);
  switch (fo_event) {
    case OCI_FO_BEGIN:
      return OnBegin(conn, fo_type);
    case OCI_FO_ERROR:
      return OnError(conn);
    case OCI_FO_END:
      Finish(conn, OCI_FO_END, "Failover OCI_FO_END event.");
      return 0;
    case OCI_FO_ABORT:
      Finish(conn, OCI_FO_ABORT, "Failover OCI_FO_ABORT event.");
      return 0;
    // REAUTH takes the mutex if it is not already held and leaves it held; REAUTH counts as
    // holding, so a later END or ABORT releases it.
    case OCI_FO_REAUTH:
      Hold(conn);
      conn->failover_state = OCI_FO_REAUTH;
      VNH_LOG(kLogInfo, "Failover OCI_FO_REAUTH event.");
      return 0;
    // An unknown event leaves the state and the mutex as they were.
    default:
      VNH_LOG(kLogWarning, "Unknown failover event, %d", static_cast<int>(fo_event));
      return 0;
  }
}

// A failover seen since the last check changes the outcome in one of two ways. A failed operation
// keeps its own result, and the failover code is appended after its diagnostics. A successful one
// returns the failover code instead: an Execute returning kDaeOk after an END yields
// kDaeFailoverCompleted, with that code pushed.
int db_TAF_CheckCompletionState(ORA_Conn* conn, ORA_DiagList* diag, int result) {
  const uint32_t state = TakeFailoverState(conn->db);
  if (state == kDbFailoverNone) return result;
  const int code = CompletionCode(state);
  if (result != kDaeOk) {
    AppendKeeping(diag, code);
    return result;
  }
  DIAG_PushCode(diag, code);
  return code;
}

// ---- The wrappers ---------------------------------------------------------------------

namespace {

// The ORA_ operation runs to completion first, so a failover that happened during it is already
// recorded when the state is taken; the info code's class chooses the handle table.
int TAF_GetInfo(uint32_t handle, uint32_t code, void* buffer, int32_t size, uint16_t* out_length) {
  return OnInfoHandle(handle, code, ORA_GetInfo(handle, code, buffer, size, out_length));
}
int TAF_SetOption(uint32_t handle, uint32_t code, void* value) {
  return OnInfoHandle(handle, code, ORA_SetOption(handle, code, value));
}
// Reported on the connection, since the cursor is only an output here.
int TAF_AllocCursor(uint32_t conn, uint32_t* out_cursor) {
  return OnConn(conn, ORA_AllocCursor(conn, out_cursor));
}
int TAF_FreeCursor(uint32_t cursor) {
  return OnCursor(cursor, ORA_FreeCursor(cursor));  // freed: the result passes as it is
}
int TAF_GetCursorName(uint32_t cursor, char* buffer, int32_t size, uint16_t* out_length) {
  return OnCursor(cursor, ORA_GetCursorName(cursor, buffer, size, out_length));
}
int TAF_SetCursorName(uint32_t cursor, const char* name) {
  return OnCursor(cursor, ORA_SetCursorName(cursor, name));
}
int TAF_Prepare(uint32_t cursor, const char* sql) {
  return OnCursor(cursor, ORA_Prepare(cursor, sql));
}
int TAF_BindParams(uint32_t cursor, DAEDataset* params) {
  return OnCursor(cursor, ORA_BindParams(cursor, params));
}
int TAF_Execute(uint32_t cursor) {
  return OnCursor(cursor, ORA_Execute(cursor));
}
int TAF_DescribeCols(uint32_t cursor, uint16_t* out_count, DAEColDesc** out_descs) {
  return OnCursor(cursor, ORA_DescribeCols(cursor, out_count, out_descs));
}
int TAF_DescribeParams(uint32_t cursor, uint16_t* out_count, DAEColDesc** out_descs) {
  return OnCursor(cursor, ORA_DescribeParams(cursor, out_count, out_descs));
}
// NativeSQL, Commit and Rollback name a connection, so they report through OnConn.
int TAF_NativeSQL(uint32_t conn, const char* sql, char* buffer, int32_t size,
                  uint16_t* out_length) {
  return OnConn(conn, ORA_NativeSQL(conn, sql, buffer, size, out_length));
}
int TAF_SetRowArray(uint32_t cursor, uint16_t count, const RowArrayEntry* entries) {
  return OnCursor(cursor, ORA_SetRowArray(cursor, count, entries));
}
int TAF_Fetch(uint32_t cursor, uint16_t row_count, DAEDataset* out_rows) {
  return OnCursor(cursor, ORA_Fetch(cursor, row_count, out_rows));
}
int TAF_CloseCursor(uint32_t cursor) {
  return OnCursor(cursor, ORA_CloseCursor(cursor));
}
int TAF_Commit(uint32_t conn) {
  return OnConn(conn, ORA_Commit(conn));
}
int TAF_Rollback(uint32_t conn) {
  return OnConn(conn, ORA_Rollback(conn));
}
int TAF_MoreResults(uint32_t cursor) {
  return OnCursor(cursor, ORA_MoreResults(cursor));
}
int TAF_DDColumnPrivileges(uint32_t cursor, CatArgs4S* args) {
  return OnCursor(cursor, ORA_DDColumnPrivileges(cursor, args));
}
int TAF_DDColumns(uint32_t cursor, CatArgs4S* args) {
  return OnCursor(cursor, ORA_DDColumns(cursor, args));
}
int TAF_DDForeignKeys(uint32_t cursor, CatArgs6S* args) {
  return OnCursor(cursor, ORA_DDForeignKeys(cursor, args));
}
int TAF_DDPrimaryKeys(uint32_t cursor, CatArgs3S* args) {
  return OnCursor(cursor, ORA_DDPrimaryKeys(cursor, args));
}
int TAF_DDProcedureColumns(uint32_t cursor, CatArgs4S* args) {
  return OnCursor(cursor, ORA_DDProcedureColumns(cursor, args));
}
int TAF_DDProcedures(uint32_t cursor, CatArgs3S* args) {
  return OnCursor(cursor, ORA_DDProcedures(cursor, args));
}
int TAF_DDSpecialColumns(uint32_t cursor, CatArgs3S3U* args) {
  return OnCursor(cursor, ORA_DDSpecialColumns(cursor, args));
}
int TAF_DDStatistics(uint32_t cursor, CatArgs3S2U* args) {
  return OnCursor(cursor, ORA_DDStatistics(cursor, args));
}
int TAF_DDTablePrivileges(uint32_t cursor, CatArgs3S* args) {
  return OnCursor(cursor, ORA_DDTablePrivileges(cursor, args));
}
int TAF_DDTables(uint32_t cursor, CatArgs4S* args) {
  return OnCursor(cursor, ORA_DDTables(cursor, args));
}
int TAF_DDTypeInfo(uint32_t cursor, int32_t sql_type) {
  return OnCursor(cursor, ORA_DDTypeInfo(cursor, sql_type));
}
int TAF_ParamData(uint32_t cursor, int32_t* out_column, int32_t* out_row, uint16_t** out_array,
                  uint32_t* out_array_count) {
  return OnCursor(cursor, ORA_ParamData(cursor, out_column, out_row, out_array, out_array_count));
}
int TAF_PutData(uint32_t cursor, int32_t c_type, int32_t value, const uint8_t* data,
                uint32_t length) {
  return OnCursor(cursor, ORA_PutData(cursor, c_type, value, data, length));
}
int TAF_GetData(uint32_t cursor, int32_t column, int32_t row, int32_t max_length,
                uint8_t** out_data, uint32_t* out_data_length, int32_t* out_c_type,
                int32_t* out_length) {
  return OnCursor(cursor, ORA_GetData(cursor, column, row, max_length, out_data, out_data_length,
                                      out_c_type, out_length));
}
int TAF_PrepareExecute(uint32_t cursor, const char* sql, DAEDataset* params, uint16_t entry_count,
                       const RowArrayEntry* entries) {
  return OnCursor(cursor, ORA_PrepareExecute(cursor, sql, params, entry_count, entries));
}
int TAF_ColAttributes(uint32_t cursor, uint16_t* out_col_count, uint16_t* out_attr_count,
                      DAEColDesc** out_cols, ATTR_Entry** out_attrs) {
  return OnCursor(cursor,
                  ORA_ColAttributes(cursor, out_col_count, out_attr_count, out_cols, out_attrs));
}
int TAF_Cancel(uint32_t cursor) {
  return OnCursor(cursor, ORA_Cancel(cursor));
}

}  // namespace

// ---- Installation -------------------------------------------------------------------------

void TAF_InstallWrappers(DRV_MethodTable* t) {
  // Writes the 35 wrapper pointers into t in place; any slot not written keeps what t already
  // held. It must run on the base table before other layers copy it, or the copies keep the
  // unwrapped functions.
  t->GetInfo = TAF_GetInfo;
  t->SetOption = TAF_SetOption;
  t->AllocCursor = TAF_AllocCursor;
  t->FreeCursor = TAF_FreeCursor;
  t->GetCursorName = TAF_GetCursorName;
  t->SetCursorName = TAF_SetCursorName;
  t->Prepare = TAF_Prepare;
  t->BindParams = TAF_BindParams;
  t->Execute = TAF_Execute;
  t->DescribeCols = TAF_DescribeCols;
  t->DescribeParams = TAF_DescribeParams;
  t->NativeSQL = TAF_NativeSQL;
  t->SetRowArray = TAF_SetRowArray;
  t->Fetch = TAF_Fetch;
  t->CloseCursor = TAF_CloseCursor;
  t->Commit = TAF_Commit;
  t->Rollback = TAF_Rollback;
  t->MoreResults = TAF_MoreResults;
  t->DDColumnPrivileges = TAF_DDColumnPrivileges;
  t->DDColumns = TAF_DDColumns;
  t->DDForeignKeys = TAF_DDForeignKeys;
  t->DDPrimaryKeys = TAF_DDPrimaryKeys;
  t->DDProcedureColumns = TAF_DDProcedureColumns;
  t->DDProcedures = TAF_DDProcedures;
  t->DDSpecialColumns = TAF_DDSpecialColumns;
  t->DDStatistics = TAF_DDStatistics;
  t->DDTablePrivileges = TAF_DDTablePrivileges;
  t->DDTables = TAF_DDTables;
  t->DDTypeInfo = TAF_DDTypeInfo;
  t->ParamData = TAF_ParamData;
  t->PutData = TAF_PutData;
  t->GetData = TAF_GetData;
  t->PrepareExecute = TAF_PrepareExecute;
  t->ColAttributes = TAF_ColAttributes;
  t->Cancel = TAF_Cancel;
}

}  // namespace vnh
