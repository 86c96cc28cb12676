// The dispatcher of program 300272 version 2 and its procedure table.
//
// Groups, in order: the procedure table (codecs and handler per number);
// dbsv_dispatch_2, numbered as it runs. The clients the dispatcher acts for
// are made and ended by dbsv_client.cpp. The handlers are in
// dbsv_code_conn.cpp, dbsv_code_stmt.cpp and dbsv_code_xa.cpp.
#include "server/dbsv_code.h"

#include <poll.h>

#include <cstddef>
#include <type_traits>
#include <utility>

#include "runtime/log.h"
#include "server/dbsv_handlers.h"
#include "server/drv_client.h"
#include "server/drv_memory.h"
#include "server/wire_xdr.h"

namespace vnh {
namespace {

// ---- Reading ahead ---------------------------------------------------------------

// The read-ahead the call being served asked for (dbsv_ReadAheadDue): one
// per thread, as each thread serves one transport's calls in turn.
struct DueReadAhead {
  uint32_t cursor = 0;
  uint16_t row_count = 0;  // 0: none
};
thread_local DueReadAhead due_read_ahead;

// True when the connection has a request waiting, buffered or not yet read.
bool RequestWaiting(SVCXPRT* xprt) {
  if (SVC_STAT(xprt) != XPRT_IDLE) return true;
  pollfd p{xprt->xp_sock, POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

// Runs the read-ahead the call asked for, on a TCP connection (no bound
// port) of a client, unless its next request is already there: the client
// is then not waiting for this one's rows, and serving it comes first.
void ReadAheadWhileIdle(SVCXPRT* xprt, DRV_Client* client) {
  const DueReadAhead due = std::exchange(due_read_ahead, DueReadAhead{});
  if (due.row_count == 0 || client == nullptr || xprt->xp_port != 0 || RequestWaiting(xprt)) {
    return;
  }
  DRV_ClientScope scope(client);
  (void)DrvTop().ReadAhead(due.cursor, due.row_count);  // it keeps its own failure
}

// ---- The procedure table -------------------------------------------------------

using UntypedHandler = void (*)(svc_req* request, void* args, void* results);

struct Procedure {
  xdrproc_t args = nullptr;     // argument codec; null: no such procedure
  xdrproc_t results = nullptr;  // result codec
  UntypedHandler handle = nullptr;
};

// Bytes of the argument area and of the result area: room for the largest
// record of either kind (checked for every procedure below).
constexpr size_t kRecordBytes = 256;

template <typename F>
struct handler_traits;
template <typename A, typename R>
struct handler_traits<void (*)(svc_req*, A*, R*)> {
  using Args = A;
  using Results = R;
};

template <auto Handler>
void Untyped(svc_req* request, void* args, void* results) {
  using T = handler_traits<decltype(Handler)>;
  Handler(request, static_cast<typename T::Args*>(args),
          static_cast<typename T::Results*>(results));
}

// A table row; the compiler checks that the codecs fit the handler's
// records and that the records fit the areas.
template <auto ArgCodec, auto ResultCodec, auto Handler>
constexpr Procedure Proc() {
  using T = handler_traits<decltype(Handler)>;
  using ArgRecord = typename xdr_codec_traits<decltype(ArgCodec)>::object_type;
  using ResultRecord = typename xdr_codec_traits<decltype(ResultCodec)>::object_type;
  static_assert(std::is_same_v<ArgRecord, typename T::Args>);
  static_assert(std::is_same_v<ResultRecord, typename T::Results>);
  static_assert(sizeof(ArgRecord) <= kRecordBytes && sizeof(ResultRecord) <= kRecordBytes);
  static_assert(alignof(ArgRecord) <= alignof(std::max_align_t) &&
                alignof(ResultRecord) <= alignof(std::max_align_t));
  static_assert(std::is_trivially_destructible_v<ArgRecord> &&
                std::is_trivially_destructible_v<ResultRecord>);
  return {xdr_proc_of<ArgCodec>, xdr_proc_of<ResultCodec>, Untyped<Handler>};
}

constexpr Procedure kProcedures[kDbsvLastProcedure + 1] = {
    /* 0: none */ {},
    Proc<xdr_p1_args, xdr_p1_res, dbsv_GetInfo_2>(),
    Proc<xdr_p2_args, xdr_Status, dbsv_SetOption_2>(),
    Proc<xdr_Handle, xdr_p3_res, dbsv_GetErrors_2>(),
    Proc<xdr_StrPair, xdr_StatusHandle, dbsv_Init_2>(),
    Proc<xdr_Handle, xdr_Status, dbsv_Term_2>(),
    Proc<xdr_p6_args, xdr_p6_res, dbsv_Connect_2>(),
    Proc<xdr_Handle, xdr_Status, dbsv_Disconnect_2>(),
    Proc<xdr_Handle, xdr_StatusHandle, dbsv_AllocCursor_2>(),
    Proc<xdr_Handle, xdr_Status, dbsv_FreeCursor_2>(),
    /* 10 */ Proc<xdr_Handle, xdr_p10_res, dbsv_GetCursorName_2>(),
    Proc<xdr_p11_args, xdr_Status, dbsv_SetCursorName_2>(),
    Proc<xdr_p12_args, xdr_Status, dbsv_Prepare_2>(),
    Proc<xdr_p13_args, xdr_Status, dbsv_BindParams_2>(),
    Proc<xdr_Handle, xdr_Status, dbsv_Execute_2>(),
    Proc<xdr_p15_args, xdr_p15_res, dbsv_NotCapable_2>(),
    Proc<xdr_Handle, xdr_p16_res, dbsv_DescribeCols_2>(),
    Proc<xdr_Handle, xdr_p16_res, dbsv_DescribeParams_2>(),
    Proc<xdr_p18_args, xdr_p18_res, dbsv_NativeSQL_2>(),
    Proc<xdr_p19_args, xdr_Status, dbsv_SetRowArray_2>(),
    /* 20 */ Proc<xdr_p20_args, xdr_p20_res, dbsv_Fetch_2>(),
    Proc<xdr_Handle, xdr_Status, dbsv_CloseCursor_2>(),
    Proc<xdr_Handle, xdr_Status, dbsv_Commit_2>(),
    Proc<xdr_Handle, xdr_Status, dbsv_Rollback_2>(),
    Proc<xdr_p24_args, xdr_p24_res, dbsv_GetTypeMap_2>(),
    Proc<xdr_Handle, xdr_Status, dbsv_MoreResults_2>(),
    Proc<xdr_p26_args, xdr_p26_res, dbsv_FetchRowset_2>(),
    Proc<xdr_p27_args, xdr_p27_res, dbsv_SetPos_2>(),
    Proc<xdr_p28_args, xdr_GetDataRes, dbsv_GetData_2>(),
    Proc<xdr_PutDataArgs, xdr_Status, dbsv_PutData_2>(),
    /* 30 */ Proc<xdr_p30_args, xdr_Status, dbsv_ColumnPrivileges_2>(),
    Proc<xdr_p31_args, xdr_Status, dbsv_Columns_2>(),
    Proc<xdr_p32_args, xdr_Status, dbsv_ForeignKeys_2>(),
    Proc<xdr_p33_args, xdr_Status, dbsv_PrimaryKeys_2>(),
    Proc<xdr_p34_args, xdr_Status, dbsv_ProcedureColumns_2>(),
    Proc<xdr_p35_args, xdr_Status, dbsv_Procedures_2>(),
    Proc<xdr_p36_args, xdr_Status, dbsv_SpecialColumns_2>(),
    Proc<xdr_p37_args, xdr_Status, dbsv_Statistics_2>(),
    Proc<xdr_p38_args, xdr_Status, dbsv_TablePrivileges_2>(),
    Proc<xdr_p39_args, xdr_Status, dbsv_Tables_2>(),
    /* 40 */ Proc<xdr_p40_args, xdr_Status, dbsv_GetTypeInfo_2>(),
    Proc<xdr_Handle, xdr_p41_res, dbsv_ParamData_2>(),
    Proc<xdr_p42_args, xdr_p26_res, dbsv_ScrollFetch_2>(),
    Proc<xdr_p43_args, xdr_p43_res, dbsv_BulkOperations_2>(),
    Proc<xdr_p44_args, xdr_Status, dbsv_ExecDirect_2>(),
    Proc<xdr_p45_args, xdr_p45_res, dbsv_PrepBindExec_2>(),
    Proc<xdr_p46_args, xdr_p46_res, dbsv_ConnPrepare_2>(),
    Proc<xdr_Handle, xdr_p47_res, dbsv_DescribeColsW_2>(),
    Proc<xdr_p42_args, xdr_p26_res, dbsv_FetchKeepLong_2>(),
    Proc<xdr_p28_args, xdr_GetDataRes, dbsv_GetLongData_2>(),
    /* 50 */ Proc<xdr_p50_args, xdr_p50_res, dbsv_ExecBatch_2>(),
    Proc<xdr_p51_args, xdr_Status, dbsv_Savepoint_2>(),
    Proc<xdr_Handle, xdr_p52_res, dbsv_ColAttributes_2>(),
    Proc<xdr_p53_args, xdr_p53_res, dbsv_PrepBindExec2_2>(),
    /* 54: none */ {},
    Proc<xdr_p55_args, xdr_Status, dbsv_PrepExecRowArray_2>(),
    Proc<xdr_p56_args, xdr_IntVal, dbsv_XaClose_2>(),
    Proc<xdr_p57_args, xdr_IntVal, dbsv_XaCommit_2>(),
    Proc<xdr_p58_args, xdr_p58_res, dbsv_XaComplete_2>(),
    Proc<xdr_p59_args, xdr_IntVal, dbsv_XaEnd_2>(),
    /* 60 */ Proc<xdr_p60_args, xdr_IntVal, dbsv_XaForget_2>(),
    Proc<xdr_p61_args, xdr_IntVal, dbsv_XaOpen_2>(),
    Proc<xdr_p62_args, xdr_IntVal, dbsv_XaPrepare_2>(),
    Proc<xdr_p63_args, xdr_p63_res, dbsv_XaRecover_2>(),
    Proc<xdr_p64_args, xdr_IntVal, dbsv_XaRollback_2>(),
    Proc<xdr_p65_args, xdr_IntVal, dbsv_XaStart_2>(),
    Proc<xdr_p66_args, xdr_Status, dbsv_SetRowArray24_2>(),
};

// Decoding of a call's arguments under the request's budget, which the
// codecs find through the stream (server/wire_xdr.h).
struct BudgetedArgs {
  xdrproc_t codec;
  void* record;
  WireBudget budget;
};

bool_t DecodeWithBudget(XDR* xdrs, void* object, uint32_t bound) {
  auto* args = static_cast<BudgetedArgs*>(object);
  RequestBudgetScope scope(xdrs, &args->budget);
  return args->codec(xdrs, args->record, bound);
}

// The procedure's row, or null when the number has no handler.
const Procedure* Lookup(uint32_t number) {
  if (number > kDbsvLastProcedure) return nullptr;
  const Procedure* procedure = &kProcedures[number];
  return procedure->handle != nullptr ? procedure : nullptr;
}

}  // namespace

uint32_t dbsv_request_max_bytes = kDbsvRequestMaxBytes;

// ---- The dispatcher --------------------------------------------------------------

void dbsv_dispatch_2(svc_req* request, SVCXPRT* xprt) {
  // 1. Numbers without a handler (0, 54, above 66). The reply's outcome is
  // the transport's business: a connection that failed to write is dead.
  const Procedure* procedure = Lookup(request->rq_proc);
  if (procedure == nullptr) {
    (void)svcerr_noproc(xprt);
    return;
  }
  // 2. Zeroed records on this thread's stack.
  alignas(std::max_align_t) unsigned char args[kRecordBytes] = {};
  alignas(std::max_align_t) unsigned char results[kRecordBytes] = {};
  // 3. Arguments, under the request bound. A decode that failed half-way
  // leaves what it allocated in the record: the free pass releases it.
  const uint64_t bound = dbsv_request_max_bytes != 0 ? dbsv_request_max_bytes : UINT64_MAX;
  BudgetedArgs budgeted{procedure->args, args, WireBudget{bound}};
  if (!SVC_GETARGS(xprt, DecodeWithBudget, &budgeted)) {
    if (budgeted.budget.refused) {
      VNH_LOG(kLogWarning, "arguments of procedure %u refused: over %u bytes (MaxRequestBytes)",
              request->rq_proc, dbsv_request_max_bytes);
    }
    (void)svcerr_decode(xprt);
    (void)SVC_FREEARGS(xprt, procedure->args, args);
    return;
  }
  // 4. The handler, acting for the transport's client: the driver resolves
  // and publishes handles as that client's (server/drv_client.h).
  auto* client = static_cast<DRV_Client*>(xprt->xp_client);
  {
    DRV_ClientScope scope(client);
    procedure->handle(request, args, results);
  }
  // 5. The reply; one that cannot be encoded is not sent.
  (void)svc_sendreply(xprt, procedure->results, results);
  // 6. The free pass over both records; the rowsets of the reply no longer
  // count against the client's memory.
  (void)SVC_FREEARGS(xprt, procedure->args, args);
  (void)SVC_FREEARGS(xprt, procedure->results, results);
  DRV_MemoryReplySent(client);
  // 7. A connection that holds a session may stay idle between requests;
  // one without is closed after the idle limit.
  if (client != nullptr) svc_set_idle_exempt(xprt, client->sessions.load() > 0);
  // 8. While the client reads a full rowset, the next one is read.
  ReadAheadWhileIdle(xprt, client);
}

void dbsv_ReadAheadDue(uint32_t cursor, uint16_t row_count) {
  due_read_ahead = {cursor, row_count};
}

}  // namespace vnh
