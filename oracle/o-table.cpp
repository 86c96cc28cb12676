// The Oracle driver's method table (see o-table.h). Each member set here
// names the Oracle operation that fills the slot.
#include "oracle/o-table.h"

#include "oracle/o-conn.h"
#include "oracle/o-errors.h"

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
  return table;
}

}  // namespace

DRV_MethodTable* ORA_BaseTable() {
  static DRV_MethodTable table = MakeBaseTable();
  return &table;
}

}  // namespace vnh
