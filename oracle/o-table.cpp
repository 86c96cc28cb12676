// The Oracle driver's method table (see o-table.h). Each member set here
// names the Oracle operation that fills the slot.
#include "oracle/o-table.h"

#include "oracle/o-catalog.h"
#include "oracle/o-conn.h"
#include "oracle/o-desc.h"
#include "oracle/o-errors.h"
#include "oracle/o-exec.h"
#include "oracle/o-info.h"
#include "oracle/o-option.h"
#include "oracle/o-param.h"
#include "oracle/o-xa.h"

namespace vnh {
namespace {

// Starts from DRV_NullTable, so every slot not assigned below keeps the null driver's answer; each
// assignment then puts the Oracle operation in its slot.
DRV_MethodTable MakeBaseTable() {
  DRV_MethodTable table = DRV_NullTable();
  // GetErrors, Init, Term, Connect, Disconnect and Savepoint are not among the slots
  // TAF_InstallWrappers replaces, so they stay these ORA_ functions.
  table.GetErrors = ORA_GetErrors;
  table.Init = ORA_Init;
  table.Term = ORA_Term;
  table.Connect = ORA_Connect;
  table.Disconnect = ORA_Disconnect;
  table.Commit = ORA_Commit;
  table.Rollback = ORA_Rollback;
  table.Savepoint = ORA_Savepoint;
  table.NativeSQL = ORA_NativeSQL;
  // Cursors:
  table.GetInfo = ORA_GetInfo;
  table.AllocCursor = ORA_AllocCursor;
  table.FreeCursor = ORA_FreeCursor;
  table.GetCursorName = ORA_GetCursorName;
  table.SetCursorName = ORA_SetCursorName;
  table.Prepare = ORA_Prepare;
  table.BindParams = ORA_BindParams;
  table.Execute = ORA_Execute;
  // NotCapable and ReadAhead, like GetTypeMap and the XA slots below, are also left unwrapped by
  // TAF_InstallWrappers.
  table.NotCapable = ORA_NotCapable;
  table.DescribeCols = ORA_DescribeCols;
  table.DescribeParams = ORA_DescribeParams;
  table.SetRowArray = ORA_SetRowArray;
  table.Fetch = ORA_Fetch;
  table.ReadAhead = ORA_ReadAhead;
  table.CloseCursor = ORA_CloseCursor;
  table.MoreResults = ORA_MoreResults;
  table.GetData = ORA_GetData;
  table.ParamData = ORA_ParamData;
  table.PutData = ORA_PutData;
  table.PrepareExecute = ORA_PrepareExecute;
  table.ColAttributes = ORA_ColAttributes;
  table.Cancel = ORA_Cancel;
  // Options and the catalog:
  table.SetOption = ORA_SetOption;
  table.GetTypeMap = ORA_GetTypeMap;
  table.DDColumnPrivileges = ORA_DDColumnPrivileges;
  table.DDColumns = ORA_DDColumns;
  table.DDForeignKeys = ORA_DDForeignKeys;
  table.DDPrimaryKeys = ORA_DDPrimaryKeys;
  table.DDProcedureColumns = ORA_DDProcedureColumns;
  table.DDProcedures = ORA_DDProcedures;
  table.DDSpecialColumns = ORA_DDSpecialColumns;
  table.DDStatistics = ORA_DDStatistics;
  table.DDTablePrivileges = ORA_DDTablePrivileges;
  table.DDTables = ORA_DDTables;
  table.DDTypeInfo = ORA_DDTypeInfo;
  // XA:
  table.XaClose = ORA_XaClose;
  table.XaCommit = ORA_XaCommit;
  table.XaComplete = ORA_XaComplete;
  table.XaEnd = ORA_XaEnd;
  table.XaForget = ORA_XaForget;
  table.XaOpen = ORA_XaOpen;
  table.XaPrepare = ORA_XaPrepare;
  table.XaRecover = ORA_XaRecover;
  table.XaRollback = ORA_XaRollback;
  table.XaStart = ORA_XaStart;
  return table;
}

}  // namespace

// The table is a function-local static, built by MakeBaseTable once on the first call (C++ makes
// that initialisation thread-safe). Every call returns the same address, so slots written through
// it, as TAF_InstallWrappers does, are seen by every later caller.
DRV_MethodTable* ORA_BaseTable() {
  static DRV_MethodTable table = MakeBaseTable();
  return &table;
}

}  // namespace vnh
