// Stored-procedure calls of the Oracle driver (see o-proc.h). In order:
// prepare, execute, more results.
#include "oracle/o-proc.h"

#include <cstdlib>
#include <mutex>

#include "oracle/o-exec.h"
#include "oracle/oci/db-proc.h"
#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// The parameter dataset holds one column per marker of the call.
bool ParamsMatch(const ORA_Cursor* cursor) {
  const uint16_t expected = cursor->stmt.n_params;
  if (expected == 0) return true;
  const DAEDataset* params = cursor->db_shared.params;
  return params != nullptr && params->col_count == expected && params->row_count > 0;
}

// The output values of the call's own DB_Curs become the rows a fetch of 0
// rows hands out.
void KeepOutputs(ORA_Cursor* cursor, DB_Curs* call) {
  DAEDatasetFree(&cursor->first_rowset);
  cursor->first_rowset = call->proc.outputs;
  call->proc.outputs = nullptr;
}

// The result sets still waiting in the call's own DB_Curs.
bool HasPendingResultSets(const DB_Curs* call) {
  for (uint16_t k = call->proc.next_result_set; k < call->proc.n_result_sets; ++k) {
    if (call->proc.result_sets[k] != nullptr) return true;
  }
  return false;
}

// Keeps the call's DB_Curs as the saved one and makes a new one current
// for its result sets.
int StartResultSets(ORA_Cursor* cursor) {
  DB_Curs* results = nullptr;
  const int rc = DB_Curs_New(cursor->conn->db, &cursor->db_shared, &results);
  if (rc != kDaeOk) return ORA_p_CursorFail(cursor, rc);
  std::lock_guard lock(cursor->db_mutex);
  cursor->saved_db = cursor->db;
  cursor->db = results;
  return kDaeOk;
}

// Makes the next result set current. 0, 73 when none is left, or the
// describe's code.
int NextResultSet(ORA_Cursor* cursor) {
  cursor->state &= static_cast<uint16_t>(~(kCursEndOfData | kCursResultReady | kCursDescribed));
  cursor->rows_fetched = 0;
  const int rc = db_NextResultSet(cursor->db, cursor->saved_db);
  if (rc != kDaeOk) return rc;
  cursor->state |= kCursOpen | kCursDescribed | kCursResultReady;
  ++cursor->result_sets;
  return kDaeOk;
}

// After the last result set: the call's own statement is current again,
// with its output values as the last result.
int EndResultSets(ORA_Cursor* cursor) {
  ORA_p_RestoreSavedCurs(cursor);
  db_ColInfoFree(&cursor->db_shared);  // describe answers with the parameters again
  cursor->state |= kCursDescribed | kCursEndOfData;
  if (cursor->db->proc.outputs == nullptr) {
    cursor->state &= static_cast<uint16_t>(~kCursResultReady);
    return kOraNoMoreResults;
  }
  KeepOutputs(cursor, cursor->db);
  cursor->state |= kCursResultReady;
  return kOraOutputValues;
}

}  // namespace

// ---- Prepare ----------------------------------------------------------------------

int ORA_p_ProcPrepare(ORA_Cursor* cursor) {
  const int rc = DB_DescribeProc(cursor->db, cursor->stmt.translated, cursor->stmt.n_params);
  if (rc != kDaeOk) return rc;  // posted by the OCI layer
  cursor->state |= kCursPrepared | kCursProcCall | kCursDescribed;
  return kDaeOk;
}

// ---- Execute ----------------------------------------------------------------------

int ORA_p_ProcExecute(ORA_Cursor* cursor) {
  DB_Curs* call = cursor->db;
  int rc = DB_ProcPrepare(call);
  if (rc != kDaeOk) return rc;
  if (!ParamsMatch(cursor)) {
    VNH_LOG(kLogWarning, "execute without prior parameters set");
    (void)DB_Curs_Reset(call);  // always 0
    return ORA_p_CursorFail(cursor, kDaeParamsNotSet);
  }
  rc = DB_BindProcParam(call);
  if (rc != kDaeOk) {
    (void)DB_Curs_Reset(call);
    return rc;
  }
  rc = DB_ProcExecute(call, ORA_p_CommitsOnSuccess(cursor));
  if (rc != kDaeOk) return rc;
  cursor->state |= kCursOpen | kCursEndOfData;
  const uint16_t pending = db_ResultSetsCount(call);
  if (call->proc.outputs != nullptr || pending > 0) cursor->state |= kCursResultReady;
  if (pending == 0) {
    KeepOutputs(cursor, call);
    return kOraOutputValues;
  }
  rc = StartResultSets(cursor);
  if (rc == kDaeOk) rc = NextResultSet(cursor);
  return rc;
}

// ---- More results -------------------------------------------------------------------

int ORA_p_ProcMoreResults(ORA_Cursor* cursor) {
  if ((cursor->state & kCursOpen) == 0) return kOraNoMoreResults;
  if (cursor->saved_db == nullptr) {
    // No result set is current: only result sets left untaken start a walk.
    if (!HasPendingResultSets(cursor->db)) return kOraNoMoreResults;
    DAEDatasetFree(&cursor->first_rowset);  // the outputs come again after the walk
    if (int rc = StartResultSets(cursor); rc != kDaeOk) return rc;
  }
  const int rc = NextResultSet(cursor);
  if (rc == kOraNoMoreResults) return EndResultSets(cursor);
  return rc;
}

}  // namespace vnh
