// The procedure handlers of program 300272 version 2 and the helpers they
// share. Private to the dbsv_code*.cpp files; everything else goes through
// dbsv_dispatch_2 (server/dbsv_code.h).
//
// A handler takes the handle and the other argument fields, calls one slot
// of the top method table with them in slot order, stores the returned code
// in the result's first word and the slot's outputs in the result. Rules
// every handler keeps:
//  1. Result records hold only heap memory of their own (malloc family):
//     the free pass after the reply releases it.
//  2. An argument pointer whose ownership passed to the slot is cleared
//     right after the call, so the free pass does not free it again.
//  3. Records live on the dispatcher's stack: nothing is static, because
//     handlers run on every connection thread at once.
#pragma once

#include <cstdint>

#include "rpc/svc.h"
#include "server/dbsv_main.h"
#include "server/drv.h"
#include "server/proto.h"

namespace vnh {

// ---- Shared helper ------------------------------------------------------------

// The top table of the process's method-table stack.
inline const DRV_MethodTable& DrvTop() {
  return *dbsv_descriptor.table;
}

// Asks the dispatcher to read ahead, once this call's reply is sent, the
// next row_count rows of cursor (the driver's ReadAhead slot) for the
// same thread's next request (dbsv_code.cpp).
void dbsv_ReadAheadDue(uint32_t cursor, uint16_t row_count);

// ---- Connections, information and options (dbsv_code_conn.cpp) ---------------

void dbsv_GetInfo_2(svc_req* request, GetInfoArgs* args, GetInfoRes* res);
void dbsv_SetOption_2(svc_req* request, SetOptionArgs* args, StatusRes* res);
void dbsv_GetErrors_2(svc_req* request, HandleArgs* args, GetErrorsRes* res);
void dbsv_Init_2(svc_req* request, StrPair* args, StatusHandleRes* res);
void dbsv_Term_2(svc_req* request, HandleArgs* args, StatusRes* res);
void dbsv_Connect_2(svc_req* request, ConnectRequestArgs* args, ConnectRes* res);
void dbsv_Disconnect_2(svc_req* request, HandleArgs* args, StatusRes* res);
void dbsv_AllocCursor_2(svc_req* request, HandleArgs* args, StatusHandleRes* res);
void dbsv_FreeCursor_2(svc_req* request, HandleArgs* args, StatusRes* res);
void dbsv_GetCursorName_2(svc_req* request, HandleArgs* args, StatusTextRes* res);
void dbsv_SetCursorName_2(svc_req* request, HandleTextArgs* args, StatusRes* res);
void dbsv_NativeSQL_2(svc_req* request, HandleTextArgs* args, StatusTextRes* res);
void dbsv_Commit_2(svc_req* request, HandleArgs* args, StatusRes* res);
void dbsv_Rollback_2(svc_req* request, HandleArgs* args, StatusRes* res);
void dbsv_GetTypeMap_2(svc_req* request, TypeMapArgs* args, TypeMapRes* res);
void dbsv_Savepoint_2(svc_req* request, SavepointArgs* args, StatusRes* res);

// ---- Statements (dbsv_code_stmt.cpp) ------------------------------------------

void dbsv_Prepare_2(svc_req* request, HandleTextArgs* args, StatusRes* res);
void dbsv_BindParams_2(svc_req* request, BindParamsArgs* args, StatusRes* res);
void dbsv_Execute_2(svc_req* request, HandleArgs* args, StatusRes* res);
void dbsv_NotCapable_2(svc_req* request, NotCapableArgs* args, NotCapableRes* res);
void dbsv_DescribeCols_2(svc_req* request, HandleArgs* args, DescribeRes* res);
void dbsv_DescribeParams_2(svc_req* request, HandleArgs* args, DescribeRes* res);
void dbsv_SetRowArray_2(svc_req* request, RowArrayArgs* args, StatusRes* res);
void dbsv_Fetch_2(svc_req* request, FetchArgs* args, FetchRes* res);
void dbsv_CloseCursor_2(svc_req* request, HandleArgs* args, StatusRes* res);
void dbsv_MoreResults_2(svc_req* request, HandleArgs* args, StatusRes* res);
void dbsv_FetchRowset_2(svc_req* request, RowsetFetchArgs* args, RowsetRes* res);
void dbsv_SetPos_2(svc_req* request, SetPosArgs* args, SetPosRes* res);
void dbsv_GetData_2(svc_req* request, GetDataArgs* args, GetDataRes* res);
void dbsv_PutData_2(svc_req* request, PutDataArgs* args, StatusRes* res);
void dbsv_ParamData_2(svc_req* request, HandleArgs* args, ParamDataRes* res);
void dbsv_ScrollFetch_2(svc_req* request, ScrollFetchArgs* args, RowsetRes* res);
void dbsv_BulkOperations_2(svc_req* request, BulkArgs* args, BulkRes* res);
void dbsv_ExecDirect_2(svc_req* request, PrepExecArgs* args, StatusRes* res);
void dbsv_PrepBindExec_2(svc_req* request, PrepBindExecArgs* args, PrepBindExecRes* res);
void dbsv_ConnPrepare_2(svc_req* request, ConnPrepareArgs* args, StatusHandleRes* res);
void dbsv_DescribeColsW_2(svc_req* request, HandleArgs* args, DescribeWideRes* res);
void dbsv_FetchKeepLong_2(svc_req* request, ScrollFetchArgs* args, RowsetRes* res);
void dbsv_GetLongData_2(svc_req* request, GetDataArgs* args, GetDataRes* res);
void dbsv_ExecBatch_2(svc_req* request, BatchArgs* args, BatchRes* res);
void dbsv_ColAttributes_2(svc_req* request, HandleArgs* args, ColAttributesRes* res);
void dbsv_PrepBindExec2_2(svc_req* request, PrepBindExecArgs* args, PrepBindExecAttrRes* res);
void dbsv_PrepExecRowArray_2(svc_req* request, PrepExecRowArrayArgs* args, StatusRes* res);
void dbsv_SetRowArray24_2(svc_req* request, RowArray24Args* args, StatusRes* res);

// ---- Catalog functions (dbsv_code_stmt.cpp) -----------------------------------

void dbsv_ColumnPrivileges_2(svc_req* request, CatalogArgs<CatArgs4S>* args, StatusRes* res);
void dbsv_Columns_2(svc_req* request, CatalogArgs<CatArgs4S>* args, StatusRes* res);
void dbsv_ForeignKeys_2(svc_req* request, CatalogArgs<CatArgs6S>* args, StatusRes* res);
void dbsv_PrimaryKeys_2(svc_req* request, CatalogArgs<CatArgs3S>* args, StatusRes* res);
void dbsv_ProcedureColumns_2(svc_req* request, CatalogArgs<CatArgs4S>* args, StatusRes* res);
void dbsv_Procedures_2(svc_req* request, CatalogArgs<CatArgs3S>* args, StatusRes* res);
void dbsv_SpecialColumns_2(svc_req* request, CatalogArgs<CatArgs3S3U>* args, StatusRes* res);
void dbsv_Statistics_2(svc_req* request, CatalogArgs<CatArgs3S2U>* args, StatusRes* res);
void dbsv_TablePrivileges_2(svc_req* request, CatalogArgs<CatArgs3S>* args, StatusRes* res);
void dbsv_Tables_2(svc_req* request, CatalogArgs<CatArgs4S>* args, StatusRes* res);
void dbsv_GetTypeInfo_2(svc_req* request, TypeInfoArgs* args, StatusRes* res);

// ---- XA verbs (dbsv_code_xa.cpp) ----------------------------------------------

void dbsv_XaClose_2(svc_req* request, XaCloseArgs* args, IntValRes* res);
void dbsv_XaCommit_2(svc_req* request, XidArgs* args, IntValRes* res);
void dbsv_XaComplete_2(svc_req* request, XaCompleteArgs* args, XaCompleteRes* res);
void dbsv_XaEnd_2(svc_req* request, XidArgs* args, IntValRes* res);
void dbsv_XaForget_2(svc_req* request, XidArgs* args, IntValRes* res);
void dbsv_XaOpen_2(svc_req* request, XaOpenArgs* args, IntValRes* res);
void dbsv_XaPrepare_2(svc_req* request, XidArgs* args, IntValRes* res);
void dbsv_XaRecover_2(svc_req* request, XaRecoverArgs* args, XaRecoverRes* res);
void dbsv_XaRollback_2(svc_req* request, XidArgs* args, IntValRes* res);
void dbsv_XaStart_2(svc_req* request, XidArgs* args, IntValRes* res);

}  // namespace vnh
