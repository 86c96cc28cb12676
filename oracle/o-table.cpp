// The Oracle driver's method table (see o-table.h). Each member set here
// names the Oracle operation that fills the slot.
#include "oracle/o-table.h"

#include "oracle/o-conn.h"
#include "oracle/o-desc.h"
#include "oracle/o-errors.h"
#include "oracle/o-exec.h"
#include "oracle/o-info.h"

namespace vnh {
namespace {

DRV_MethodTable MakeBaseTable() {
  DRV_MethodTable table = DRV_NullTable();
  table.GetErrors = ORA_GetErrors;
  table.Init = ORA_Init;
  table.Term = ORA_Term;
  table.Connect = ORA_Connect;
  table.Disconnect = ORA_Disconnect;
  table.Commit = ORA_Commit;
  table.Rollback = ORA_Rollback;
  table.Savepoint = ORA_Savepoint;
  // Cursors:
  table.GetInfo = ORA_GetInfo;
  table.AllocCursor = ORA_AllocCursor;
  table.FreeCursor = ORA_FreeCursor;
  table.GetCursorName = ORA_GetCursorName;
  table.SetCursorName = ORA_SetCursorName;
  table.Prepare = ORA_Prepare;
  table.BindParams = ORA_BindParams;
  table.Execute = ORA_Execute;
  table.NotCapable = ORA_NotCapable;
  table.DescribeCols = ORA_DescribeCols;
  table.DescribeParams = ORA_DescribeParams;
  table.SetRowArray = ORA_SetRowArray;
  table.Fetch = ORA_Fetch;
  table.CloseCursor = ORA_CloseCursor;
  table.MoreResults = ORA_MoreResults;
  table.GetData = ORA_GetData;
  table.PrepareExecute = ORA_PrepareExecute;
  table.ColAttributes = ORA_ColAttributes;
  table.Cancel = ORA_Cancel;
  return table;
}

}  // namespace

DRV_MethodTable* ORA_BaseTable() {
  static DRV_MethodTable table = MakeBaseTable();
  return &table;
}

}  // namespace vnh
