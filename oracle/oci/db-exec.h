// Statement execution through OCI: prepare, bind, execute (with query
// time-out and cancel), describe, fetch and post-processing of fetched
// values.
//
// The driver's cursor operations call these on the DB_Curs of a cursor
// (db-curs.h). Results are agent error codes; the OCI errors of a failed call
// are already on the driver cursor's diagnostics (shared->diag) when a
// function returns, and its failure is logged where it happened.
//
// The road of a query:
//   DB_Prepare -> DB_InitParamDescs -> DB_Execute (binds, executes)
//   -> DB_DescribeOutput (col_info) -> [rowset built from col_info]
//   -> DB_Fetch -> DB_PostProcess -> ... until end of data.
// Any other statement: DB_Prepare -> DB_Execute (with the commit flag under
// autocommit).
//
// OCI statuses: only OCI_SUCCESS passes a step, except where a function says
// otherwise (a fetch passes OCI_SUCCESS_WITH_INFO, the warning of truncated
// values, and OCI_NO_DATA; an execution polls OCI_STILL_EXECUTING).
#pragma once

#include <cstdint>

#include "oracle/oci/db-curs.h"

namespace vnh {

// Prepares text, a statement of `kind` (kDbKind*) with n_markers markers,
// on the cursor's statement (cached statements are released and prepared
// again; the first cached prepare sets prefetching): the text and its
// marker count become shared->sql and shared->n_markers. Clears the
// executed and described marks and sets the kind. An INSERT or UPDATE with
// markers that assign LOB columns is rewritten first (db-lobdml.h; the new
// text replaces shared->sql). 0, kDaeSyntaxError when OCI refuses the text
// ("DB_Prepare: %s() failed") or there is none, kDaeNoMemory, or the
// rewrite's kDaeGeneralError.
[[nodiscard]] int DB_Prepare(DB_Curs* curs, const char* text, uint16_t n_markers, uint16_t kind);

// Prepares text on the cursor's statement, as DB_Prepare does (statement
// cache or not), and clears the described mark; a failure is logged as
// "<function>: <OCI call>() failed". 0 or kDaeSyntaxError.
[[nodiscard]] int db_PrepareText(DB_Curs* curs, const char* text, const char* function);

// Default parameter descriptions, one per marker (db_ParamInfoAlloc).
// 0 or kDaeNoMemory.
[[nodiscard]] int DB_InitParamDescs(DB_Curs* curs);

// Binds shared->params: every row (one row, shared->param_row, for a query),
// one column per marker. 0; kDaeParamsNotSet when no parameter dataset is
// set ("execute without prior parameters set"), when it has fewer columns
// than the statement has markers, or when param_row is beyond its rows;
// kDaeParamTypeUnsupported for a client type that cannot be bound (12, 18,
// 21); kDaeNotCapable for a multi-row bind of a value longer than 65535
// bytes (array binds carry 16-bit lengths) or against a LOB column;
// kDaeGeneralError (OCI) or kDaeNoMemory. Parameters that assign LOB
// columns of a rewritten statement are not bound: the RETURNING
// placeholders are, after the others.
[[nodiscard]] int DB_Bind(DB_Curs* curs);

// The bind state of `rows` rows of n_params parameters: the (rows x
// parameters) length, indicator and return-code arrays, one parameter
// descriptor each, and the bind-handle array (kept while the count stays).
// 0 or kDaeNoMemory; db_BindStateFree undoes it (the handles stay).
[[nodiscard]] int db_BindStateAlloc(DB_Curs* curs, uint32_t rows, uint16_t n_params);
void db_BindStateFree(DB_Curs* curs);

// Executes the prepared statement: binds first when it has markers; a query
// runs with 0 iterations, anything else once per parameter row (at least
// once). commit: OCI_COMMIT_ON_SUCCESS. Before the statement runs, a
// connection with serializable isolation and autocommit off, outside a
// global transaction, begins its serializable transaction (whatever the
// statement). With shared->query_timeout, the execution polls in
// non-blocking mode and is broken off at the deadline.
// 0; kDaeTimeout (45) at the deadline; kDaeCancelled (20) when DB_Cancel
// stopped it; kDaeGeneralError (OCI errors drained); or a DB_Bind code.
// Sets shared->row_count and the executed mark. With RETURNING binds the
// LOB parameter values are written through the returned locators before
// the commit; a failed write (or commit) undoes the statement under either
// commit mode, back to a savepoint taken before it outside autocommit.
[[nodiscard]] int DB_Execute(DB_Curs* curs, bool commit);

// The execution step of DB_Execute once the binds are made: the
// serializable begin, OCIStmtExecute with `iters` iterations (commit:
// OCI_COMMIT_ON_SUCCESS) polled under the query time-out and cancel, and
// the row count. 0, kDaeTimeout, kDaeCancelled, or kDaeGeneralError
// ("<function>: OCIStmtExecute() failed", OCI errors drained).
[[nodiscard]] int db_ExecuteStatement(DB_Curs* curs, uint32_t iters, bool commit,
                                      const char* function);

// Describes the result columns once per prepare: when not executed, a
// describe-only execution first (its failure gives no columns and 0). With
// build_client_descs the client descriptions (shared->col_info) are made.
// 0, kDaeGeneralError or kDaeNoMemory.
[[nodiscard]] int DB_DescribeOutput(DB_Curs* curs, bool build_client_descs);

// Fetches the next rows into rowset, which the caller built from col_info
// for row_capacity rows; rowset->row_count becomes the rows fetched.
// *out_end is set at the end of the result. read_lobs: LOB values are read
// into the rows (else they stay to be read with get-data, DB_LOBGetData);
// LONG values arrive in pieces either way (db-lob.h). Truncated values
// (OCI_SUCCESS_WITH_INFO) are no failure. 0, kDaeGeneralError (0 rows) or
// kDaeNoMemory. Call DB_PostProcess after it.
[[nodiscard]] int DB_Fetch(DB_Curs* curs, DAEDataset* rowset, bool read_lobs, bool* out_end);

// Turns what OCI wrote into client values: indicators (NULL 0xFFFF,
// truncated 1) and the converted types (dates, timestamps, UTF-16 text).
// params selects the output parameters of a procedure call instead of the
// result columns. Frees the per-fetch arrays in every case. 0 or
// kDaeGeneralError.
[[nodiscard]] int DB_PostProcess(DB_Curs* curs, DAEDataset* dataset, bool params);

// Asks a running execution of curs to stop (any thread; the caller does not
// hold the request mutex). Nothing when no execution is running. In
// blocking mode the call is broken at once (db_BreakCall; also when its
// OCI call has not begun yet), and the execution resets the session when it
// ends; in non-blocking mode the polling execution sees the request. Either
// way the execution ends with kDaeCancelled. 0 or kDaeGeneralError.
[[nodiscard]] int DB_Cancel(DB_Curs* curs);

}  // namespace vnh
