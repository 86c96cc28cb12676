// Stored-procedure calls through OCI: the call text, the procedure's
// arguments from the data dictionary, the PL/SQL block that runs the call,
// its binds and execution, the output values and the result sets the call
// hands back.
//
// Start with DB_DescribeProc. A call text is what the driver's translator
// leaves of a call escape: "p(:1, :2)", ":1 := f(:2)", "s.pkg.p", each
// marker ":N" numbered in textual order. The road of a call:
//
//   prepare  DB_DescribeProc: return value, name, marker map, the
//            arguments (OCIDescribeAny), REF CURSOR renumbering, direction
//            counts, one parameter description per marker
//   execute  DB_ProcPrepare (the block) -> DB_BindProcParam -> DB_ProcExecute
//            (output values in proc.outputs, result sets pending)
//   results  db_NextResultSet moves the next result set into another
//            DB_Curs, until 73
//
// The marker map: entry i is the argument position of marker i + 1 (0 for
// the result of a function). A client passes no parameter for a REF CURSOR
// argument: the block gets a placeholder of its own for each, and the
// statement bound to it becomes a result set. Markers are bound by name, so
// a placeholder's place in the block never matters.
//
// Everything here runs under the connection's request mutex, on the DB_Curs
// of the calling driver cursor; OCI errors go to its diagnostics
// (shared->diag).
#pragma once

#include <cstdint>

#include "oracle/oci/db-curs.h"

namespace vnh {

// Agent codes of a call's results (rows 73 and 80 of the error table).
inline constexpr int kDbNoMoreResults = 73;  // "No more results"
inline constexpr int kDbOutputValues = 80;   // "Agent has output parameter values"

// ---- Call text ------------------------------------------------------------------

// The non-empty arguments of a call text's argument list, as written.
struct DB_CallArgs {
  struct Span {
    uint32_t start = 0;   // offset in the call text
    uint32_t length = 0;  // without blanks around it
  };
  bool has_list = false;  // "(...)" follows the name (it may be empty)
  uint16_t count = 0;     // entries of `args`
  Span args[kDbProcMaxMarkers];
};

// Whether text begins (after blanks) with a return-value assignment: 0 no
// (the first character is not ":"), 1 yes (an "=" follows the colon), 68
// (kDaeSyntaxError) for a colon without "=".
[[nodiscard]] int db_ProcHasReturnValue(const char* text);

// Finds the name (after the assignment when there is one, up to the first
// blank or "(") and splits it into proc.schema, proc.package and proc.name:
// "p", "pkg.p", "s.pkg.p". 0, or kDaeSyntaxError for an empty name or a
// part too long for its field.
[[nodiscard]] int db_ProcGetName(DB_Curs* curs, const char* text);

// Splits the argument list that follows the name (which ends at name_end):
// quotes enclose literal text, parentheses nest. 0; kDaeNotCapable beyond
// kDbProcMaxMarkers arguments; kDaeSyntaxError for text after the name that
// is not an argument list, an unclosed list or text after it.
[[nodiscard]] int db_ProcSplitArgs(const char* text, uint32_t name_end, DB_CallArgs* out);

// Builds the marker map (curs->marker_map, proc.n_markers): the return
// value is position 0, an argument written as a marker ":N" its argument
// number. 0; kDaeGeneralError when the call's markers are not exactly the
// statement's n_params markers in order ("The stored procedure call is too
// complex"); kDaeNotCapable beyond 320 markers or arguments ("Internal
// table overflow"); kDaeSyntaxError. 15 and 43 are posted on the cursor.
[[nodiscard]] int db_ProcMapMarkers(DB_Curs* curs, const char* text, uint16_t n_params);

// ---- Arguments --------------------------------------------------------------------

// Describes the named procedure, function or packaged subprogram into
// curs->proc_params (indexed by position) and counts its REF CURSOR and
// result-set arguments. A name of two parts is a package and its
// subprogram, or, when there is no such package, a schema and a standalone
// program. 0, kDaeGeneralError or kDaeNoMemory.
[[nodiscard]] int db_GetProcArgDescs(DB_Curs* curs);

// Shifts the marker map past the REF CURSOR arguments, which the client
// does not pass: each entry becomes the argument's true position. Always 0.
int db_ProcRenumberMarkers(DB_Curs* curs);

// Counts the markers by their argument's direction into proc.n_out, n_in
// and n_inout; the assigned result of a call of a procedure counts as an
// output. Always 0.
int db_ProcCountParamDirs(DB_Curs* curs);

// True for the Oracle types handed back as result sets (REF CURSOR, 116).
[[nodiscard]] bool db_IsCursorType(uint16_t oracle_type);

// The argument a marker (from 0) stands for, or null for the assigned
// result of a call of a procedure.
[[nodiscard]] const OciColDesc* db_ProcMarkerArg(const DB_Curs* curs, uint16_t marker);

// ---- Prepare, bind, execute -------------------------------------------------------

// Describes the call call_text, with n_params markers, at prepare (the text
// becomes shared->sql): every step above, then one parameter description
// per marker (shared->param_info: "*I", "*O" or "*B" and the argument's
// type; character and RAW arguments sized kDbProcOutSize). 0, 15, 16, 43,
// 68.
[[nodiscard]] int DB_DescribeProc(DB_Curs* curs, const char* call_text, uint16_t n_params);

// Bytes an output character or RAW argument may take (Oracle reports no
// size for them).
inline constexpr uint32_t kDbProcOutSize = 32760;

// Builds the call's PL/SQL block ("begin\n...;\nend;", with a placeholder
// for each REF CURSOR argument and ":retval := " for a function whose
// result the call drops) and prepares it on the cursor's statement. 0,
// kDaeSyntaxError or kDaeNoMemory.
[[nodiscard]] int DB_ProcPrepare(DB_Curs* curs);

// Binds every marker by name: inputs from the parameter dataset, outputs
// into a new output dataset of their descriptions (proc.outputs), in/out
// values in the parameter dataset's own cells (widened first); a statement
// for each REF CURSOR argument. 0; kDaeParamsNotSet; kDaeParamTypeUnsupported;
// kDaeNotCapable for several parameter rows with REF CURSOR arguments;
// kDaeGeneralError; kDaeNoMemory.
[[nodiscard]] int DB_BindProcParam(DB_Curs* curs);

// Runs the block once per parameter row (commit: OCI_COMMIT_ON_SUCCESS),
// then gathers the output values into proc.outputs (one column per output
// and in/out marker, in marker order) and the REF CURSOR statements and
// implicit results into the pending result sets. 0; kDaeSyntaxError when
// the execution fails (OCI errors on the cursor); kDaeTimeout;
// kDaeCancelled; kDaeGeneralError; kDaeNoMemory.
[[nodiscard]] int DB_ProcExecute(DB_Curs* curs, bool commit);

// Frees what one execution left: REF CURSOR statements, the output values,
// the result sets not taken (DB_Curs_Reset calls it).
void db_ProcExecFree(DB_Curs* curs);
// Frees the call's description and block (DB_Curs_FreeDescs calls it).
void db_ProcDescFree(DB_Curs* curs);

// ---- Result sets ------------------------------------------------------------------

// Compacts the pending result sets (drops empty entries), starts their walk
// again and returns how many there are.
uint16_t db_ResultSetsCount(DB_Curs* curs);

// Makes source's next pending result set the statement of current (a
// DB_Curs of the same driver cursor), executed and described.
// kDbNoMoreResults when none is left; else DB_DescribeOutput's code.
[[nodiscard]] int db_NextResultSet(DB_Curs* current, DB_Curs* source);

// Frees every pending result set.
void db_ResultSetsFree(DB_Curs* curs);

// ---- The output row ----------------------------------------------------------------

// The output row of a call: one column per parameter described "*O" or
// "*B" (shared->param_info), in parameter order. An output column is moved
// out of `outputs` (the next one there; outputs gives up its buffers), an
// in/out column is copied from the parameter dataset at the parameter's
// position. *out_dataset is a new heap dataset with the parameter
// dataset's row count. 0, kDaeGeneralError (outputs do not match the
// descriptions) or kDaeNoMemory.
[[nodiscard]] int db_OutParamsDataset(const DB_CursShared* shared, DAEDataset* outputs,
                                      DAEDataset** out_dataset);

}  // namespace vnh
