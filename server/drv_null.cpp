// The null driver: the base of the method table until a database driver is
// installed. It answers every database operation with "Driver does not
// support this function" (1) and every XA verb with XAER_RMERR (-3), and
// frees what passes to it, so that a client learns why and nothing leaks.
#include <cstdlib>

#include "server/dae_errors.h"
#include "server/drv.h"

namespace vnh {
namespace {

// Generic lambdas convert to every slot type of their arity.
constexpr auto kUnsupported = [](auto...) { return int{kDaeNotSupported}; };
// Answers every XA verb with kXaRmError, whatever its arguments, so the table needs no XA
// functions of its own.
constexpr auto kXaFailure = [](auto...) { return kXaRmError; };

// Answers kDaeNotCapable rather than kDaeNotSupported, and leaves the output value unwritten.
int NotCapable(uint32_t, uint16_t, uint16_t, uint16_t*) {
  return kDaeNotCapable;
}

// Reports success with an empty list (count 0, no texts) rather than an error, so a client asking
// after a refused call still gets a reply; a null out_list is skipped.
int GetErrors(uint32_t, StrList* out_list) {
  if (out_list != nullptr) *out_list = StrList{0, 0, nullptr};
  return kDaeOk;
}

// Takes ownership of the decoded dataset: DAEDatasetFree gets its address and frees it, then the
// answer is kDaeNotSupported. Every slot that receives a dataset routes through here, so nothing
// handed over leaks.
int TakeDataset(DAEDataset* params) {
  DAEDatasetFree(&params);
  return kDaeNotSupported;
}

int BindParams(uint32_t, DAEDataset* params) {
  return TakeDataset(params);
}

// Besides the values, frees the column-number array with std::free, matching the malloc-family
// allocation decoding uses. The status outputs are left unwritten.
int SetPos(uint32_t, int32_t, uint16_t, uint16_t, uint16_t**, uint32_t*, DAEDataset* values,
           uint16_t* columns, uint16_t) {
  std::free(columns);
  return TakeDataset(values);
}

// Frees the columns and values it was given; the bookmarks arrive const and stay with the caller.
int BulkOperations(uint32_t, uint16_t, const uint32_t*, uint16_t, DAEDataset* values,
                   uint16_t* columns, uint16_t, uint16_t**, uint16_t*, RowStatusSet**) {
  std::free(columns);
  return TakeDataset(values);
}

// The statement text is const and stays with the caller; only the parameters are freed.
int PrepareExecute(uint32_t, const char*, DAEDataset* params, uint16_t, const RowArrayEntry*) {
  return TakeDataset(params);
}

int PrepBindExec(uint32_t, const char*, DAEDataset* params, uint16_t, const RowArrayEntry*,
                 int32_t*, uint16_t*, DAEColDesc**, uint16_t*, DAEColDesc**, int32_t*) {
  return TakeDataset(params);
}

int PrepBindExec2(uint32_t, const char*, DAEDataset* params, uint16_t, const RowArrayEntry*,
                  int32_t*, uint16_t*, DAEColDesc**, uint16_t*, DAEColDesc**, uint16_t*,
                  ATTR_Entry**, int32_t*) {
  return TakeDataset(params);
}

int PrepExecRowArray(uint32_t, const char*, DAEDataset* params, uint16_t, const RowArrayEntry24*) {
  return TakeDataset(params);
}

// Frees the parameter dataset of each batch entry; a null entries pointer with a nonzero count
// stops the loop at once. The entries array itself stays with the caller.
int ExecBatch(uint32_t, uint16_t entry_count, BatchEntry* entries, uint16_t*, int32_t**) {
  for (uint16_t i = 0; entries != nullptr && i < entry_count; ++i) {
    DAEDatasetFree(&entries[i].params);
  }
  return kDaeNotSupported;
}

// Slots that receive ownership of a dataset or array get the named functions above; the rest take
// the generic lambdas. Designated initializers must follow DRV_MethodTable's declaration order, or
// the table does not compile.
constexpr DRV_MethodTable kNullTable = {
    .GetInfo = kUnsupported,
    .SetOption = kUnsupported,
    .GetErrors = GetErrors,
    .Init = kUnsupported,
    .Term = kUnsupported,
    .Connect = kUnsupported,
    .Disconnect = kUnsupported,
    .AllocCursor = kUnsupported,
    .FreeCursor = kUnsupported,
    .GetCursorName = kUnsupported,
    .SetCursorName = kUnsupported,
    .Prepare = kUnsupported,
    .BindParams = BindParams,
    .Execute = kUnsupported,
    .NotCapable = NotCapable,
    .DescribeCols = kUnsupported,
    .DescribeParams = kUnsupported,
    .NativeSQL = kUnsupported,
    .SetRowArray = kUnsupported,
    .Fetch = kUnsupported,
    .CloseCursor = kUnsupported,
    .Commit = kUnsupported,
    .Rollback = kUnsupported,
    .GetTypeMap = kUnsupported,
    .MoreResults = kUnsupported,
    .DDColumnPrivileges = kUnsupported,
    .DDColumns = kUnsupported,
    .DDForeignKeys = kUnsupported,
    .DDPrimaryKeys = kUnsupported,
    .DDProcedureColumns = kUnsupported,
    .DDProcedures = kUnsupported,
    .DDSpecialColumns = kUnsupported,
    .DDStatistics = kUnsupported,
    .DDTablePrivileges = kUnsupported,
    .DDTables = kUnsupported,
    .DDTypeInfo = kUnsupported,
    .FetchRowset = kUnsupported,
    .SetPos = SetPos,
    .ParamData = kUnsupported,
    .PutData = kUnsupported,
    .GetData = kUnsupported,
    .ScrollFetch = kUnsupported,
    .BulkOperations = BulkOperations,
    .PrepareExecute = PrepareExecute,
    .PrepBindExec = PrepBindExec,
    .ConnPrepare = kUnsupported,
    .DescribeColsW = kUnsupported,
    .FetchKeepLong = kUnsupported,
    .GetLongData = kUnsupported,
    .ExecBatch = ExecBatch,
    .Savepoint = kUnsupported,
    .ColAttributes = kUnsupported,
    .PrepBindExec2 = PrepBindExec2,
    .Cancel = kUnsupported,
    .PrepExecRowArray = PrepExecRowArray,
    .XaClose = kXaFailure,
    .XaCommit = kXaFailure,
    .XaComplete = kXaFailure,
    .XaEnd = kXaFailure,
    .XaForget = kXaFailure,
    .XaOpen = kXaFailure,
    .XaPrepare = kXaFailure,
    .XaRecover = kXaFailure,
    .XaRollback = kXaFailure,
    .XaStart = kXaFailure,
    .SetRowArray24 = kUnsupported,
    .ReadAhead = kUnsupported,
};

}  // namespace

// The table has static storage, so the reference stays valid; a layer installed on top copies it
// as its lower table.
const DRV_MethodTable& DRV_NullTable() {
  return kNullTable;
}

}  // namespace vnh
