// Stored-procedure calls of the Oracle driver: the road a statement that
// the translator marks as a call (kStmtProcCall) takes through prepare,
// execute and more results. The OCI side of every step is in
// oci/db-proc.h.
//
// Start with ORA_p_ProcExecute. What a call gives back:
//
//   execute   80 ("Agent has output parameter values") when the call opens
//             no result set: a fetch of 0 rows then hands out the output
//             row (one column per output and in/out parameter);
//             0 with the first result set current when it opens some
//   more      the next result set (0); after the last one the call's own
//   results   statement is current again and the answer is 80 when there
//             are output values, else 73; then 73
//
// While a result set is current, cursor->db holds it and cursor->saved_db
// the call's own DB_Curs, which keeps the output values and the result
// sets not yet taken.
#pragma once

#include "oracle/oci/db-curs.h"
#include "server/dataset.h"

namespace vnh {

struct ORA_Cursor;

inline constexpr int kOraOutputValues = 80;  // "Agent has output parameter values"

// Prepare of a call: describes the procedure's arguments and maps the
// call's markers onto them (DB_DescribeProc); marks the cursor prepared,
// a procedure call and described. 0 or the OCI layer's code (posted).
[[nodiscard]] int ORA_p_ProcPrepare(ORA_Cursor* cursor);

// Execute of a prepared call (also after data at execution): builds and
// prepares the block, checks the parameter dataset (48 "execute without
// prior parameters set"), binds and runs it. 80, 0, or the OCI layer's
// code.
[[nodiscard]] int ORA_p_ProcExecute(ORA_Cursor* cursor);

// More results on a call: the next result set (0), then 80 with the output
// values or 73.
[[nodiscard]] int ORA_p_ProcMoreResults(ORA_Cursor* cursor);

}  // namespace vnh
