// The driver method table and the driver descriptor: the one road every
// database operation of the agent takes.
//
// Start here: DRV_MethodTable has one typed member per operation slot, in
// slot order (slot numbers in the comments). The RPC handlers call the
// table the process-wide descriptor points at (the top layer). The base
// table is a driver's; layers stack on it with DRV_InstallLayer: a layer
// copies the table below, keeps the descriptor it found (its lower
// descriptor, through which it calls down), overrides members, and becomes
// the top.
//
// Every operation returns an agent error code (server/dae_errors.h), except
// the XA slots, which return X/Open XA codes (XaRecover: the number of
// identifiers found, or an XA code).
//
// Argument conventions:
//   out_...   the operation stores a result there; arrays it hands out are
//             malloc'd and become the caller's (released with free or the
//             XDR free pass)
//   passes    ownership of a heap dataset (DAEDatasetFree) or of a malloc'd
//             array goes to the operation, on every path, success or not
//   other pointers are borrowed for the call; texts may be null where the
//   protocol lets a client leave them out
//
// Invariants:
//  1. Once start-up has finished, every member of the top table is set and
//     the tables and the descriptor are only read (no lock).
//  2. A layer calls down through its own saved lower table, never through
//     the descriptor's current table.
#pragma once

#include <cstdint>

#include "server/dataset.h"
#include "server/rowstatus.h"
#include "server/wire.h"

namespace vnh {

// ---- Records only the slots and the protocol share -------------------------

// One row of the type map: which client types a SQL type converts to.
struct DRV_TypeMapRow {
  int32_t sql_type;
  uint32_t flag;  // 0 or 0xFFFD
  uint32_t conversion_mask;
};

// The type-map request: kind in; count and rows out.
struct DRV_TypeMap {
  uint16_t kind;
  uint32_t count;
  DRV_TypeMapRow* rows;  // from the operation: its own static rows, never freed;
                         // in a reply: a malloc'd copy, owned
};

// One statement of an execute-batch request.
struct BatchEntry {
  char* sql;               // owned
  uint32_t entry_count;    // row-array entries
  RowArrayEntry* entries;  // owned
  DAEDataset* params;      // owned heap dataset, or null; passes to ExecBatch
};

// ---- The method table -------------------------------------------------------

struct DRV_MethodTable {
  // 0. A value of an information item, attribute or option; a text or a
  // u32 in buffer (size bytes), its length in *out_length when given.
  int (*GetInfo)(uint32_t handle, uint32_t code, void* buffer, int32_t size, uint16_t* out_length);
  // 1. Sets an option: value points at a text (value type 1) or a u32
  // (value type 2), which negotiation may overwrite with the value chosen.
  int (*SetOption)(uint32_t handle, uint32_t code, void* value);
  // 2. Hands out and clears the handle's diagnostics.
  int (*GetErrors)(uint32_t handle, StrList* out_list);
  // 3. Creates or shares the environment.
  int (*Init)(StrPair* texts, uint32_t* out_env);
  // 4.
  int (*Term)(uint32_t env);
  // 5. info may be null.
  int (*Connect)(uint32_t env, ConnectInfo* info, uint32_t* out_conn);
  // 6.
  int (*Disconnect)(uint32_t conn);
  // 7.
  int (*AllocCursor)(uint32_t conn, uint32_t* out_cursor);
  // 8.
  int (*FreeCursor)(uint32_t cursor);
  // 9. The name into buffer (size bytes).
  int (*GetCursorName)(uint32_t cursor, char* buffer, int32_t size, uint16_t* out_length);
  // 10.
  int (*SetCursorName)(uint32_t cursor, const char* name);
  // 11.
  int (*Prepare)(uint32_t cursor, const char* sql);
  // 12. params passes (may be null).
  int (*BindParams)(uint32_t cursor, DAEDataset* params);
  // 13.
  int (*Execute)(uint32_t cursor);
  // 14. Every layer answers 43.
  int (*NotCapable)(uint32_t handle, uint16_t a, uint16_t b, uint16_t* out_value);
  // 15, 16. Descriptors of the result columns / the parameters.
  int (*DescribeCols)(uint32_t cursor, uint16_t* out_count, DAEColDesc** out_descs);
  int (*DescribeParams)(uint32_t cursor, uint16_t* out_count, DAEColDesc** out_descs);
  // 17. The SQL as the database sees it, into buffer (size bytes).
  int (*NativeSQL)(uint32_t conn, const char* sql, char* buffer, int32_t size,
                   uint16_t* out_length);
  // 18. The driver keeps a copy of the entries.
  int (*SetRowArray)(uint32_t cursor, uint16_t count, const RowArrayEntry* entries);
  // 19. Fills rows in place (the caller's zeroed dataset).
  int (*Fetch)(uint32_t cursor, uint16_t row_count, DAEDataset* out_rows);
  // 20 to 22.
  int (*CloseCursor)(uint32_t cursor);
  int (*Commit)(uint32_t conn);
  int (*Rollback)(uint32_t conn);
  // 23. Fills count and rows of map for map->kind.
  int (*GetTypeMap)(uint32_t handle, DRV_TypeMap* map);
  // 24.
  int (*MoreResults)(uint32_t cursor);
  // 25 to 34. Catalog functions; args may be null.
  int (*DDColumnPrivileges)(uint32_t cursor, CatArgs4S* args);
  int (*DDColumns)(uint32_t cursor, CatArgs4S* args);
  int (*DDForeignKeys)(uint32_t cursor, CatArgs6S* args);
  int (*DDPrimaryKeys)(uint32_t cursor, CatArgs3S* args);
  int (*DDProcedureColumns)(uint32_t cursor, CatArgs4S* args);
  int (*DDProcedures)(uint32_t cursor, CatArgs3S* args);
  int (*DDSpecialColumns)(uint32_t cursor, CatArgs3S3U* args);
  int (*DDStatistics)(uint32_t cursor, CatArgs3S2U* args);
  int (*DDTablePrivileges)(uint32_t cursor, CatArgs3S* args);
  int (*DDTables)(uint32_t cursor, CatArgs4S* args);
  // 35.
  int (*DDTypeInfo)(uint32_t cursor, int32_t sql_type);
  // 36. A rowset; value goes to the fetch engine; *out_limit is the scroll
  // state's row-limit value.
  int (*FetchRowset)(uint32_t cursor, RowStatusSet** out_set, uint32_t value, uint32_t* out_rows,
                     int32_t* out_limit);
  // 37. values and columns pass; columns are the ascending result-column
  // numbers that the value dataset's columns stand for.
  int (*SetPos)(uint32_t cursor, int32_t row, uint16_t operation, uint16_t lock_type,
                uint16_t** out_statuses, uint32_t* out_status_count, DAEDataset* values,
                uint16_t* columns, uint16_t column_count);
  // 38. Data at execution: which parameter needs data next.
  int (*ParamData)(uint32_t cursor, int32_t* out_column, int32_t* out_row, uint16_t** out_array,
                   uint32_t* out_array_count);
  // 39. One piece of a parameter's data (borrowed).
  int (*PutData)(uint32_t cursor, int32_t c_type, int32_t value, const uint8_t* data,
                 uint32_t length);
  // 40. One piece of a column's value (1-based column and row).
  int (*GetData)(uint32_t cursor, int32_t column, int32_t row, int32_t max_length,
                 uint8_t** out_data, uint32_t* out_data_length, int32_t* out_c_type,
                 int32_t* out_length);
  // 41.
  int (*ScrollFetch)(uint32_t cursor, RowStatusSet** out_set, int32_t orientation,
                     uint32_t* out_rows, int32_t* out_limit, int32_t offset);
  // 42. values and columns pass; one status per bookmark in *out_statuses;
  // *out_row_count rows affected.
  int (*BulkOperations)(uint32_t cursor, uint16_t operation, const uint32_t* bookmarks,
                        uint16_t row_count, DAEDataset* values, uint16_t* columns,
                        uint16_t column_count, uint16_t** out_statuses, uint16_t* out_row_count,
                        RowStatusSet** out_set);
  // 43. params passes.
  int (*PrepareExecute)(uint32_t cursor, const char* sql, DAEDataset* params, uint16_t entry_count,
                        const RowArrayEntry* entries);
  // 44. params passes; *io_value in and out.
  int (*PrepBindExec)(uint32_t cursor, const char* sql, DAEDataset* params, uint16_t entry_count,
                      const RowArrayEntry* entries, int32_t* io_value, uint16_t* out_col_count,
                      DAEColDesc** out_cols, uint16_t* out_param_count, DAEColDesc** out_params,
                      int32_t* out_last);
  // 45. A new cursor on conn, prepared.
  int (*ConnPrepare)(uint32_t conn, const char* sql, int32_t a, int32_t b, uint32_t* out_cursor);
  // 46. Descriptors, and out_rows filled in place.
  int (*DescribeColsW)(uint32_t cursor, uint16_t* out_count, DAEColDesc** out_cols,
                       DAEDataset* out_rows);
  // 47. As ScrollFetch.
  int (*FetchKeepLong)(uint32_t cursor, RowStatusSet** out_set, int32_t orientation,
                       uint32_t* out_rows, int32_t* out_limit, int32_t offset);
  // 48. As GetData.
  int (*GetLongData)(uint32_t cursor, int32_t column, int32_t row, int32_t max_length,
                     uint8_t** out_data, uint32_t* out_data_length, int32_t* out_c_type,
                     int32_t* out_length);
  // 49. The entries' datasets pass; one result per statement.
  int (*ExecBatch)(uint32_t cursor, uint16_t entry_count, BatchEntry* entries,
                   uint16_t* out_result_count, int32_t** out_results);
  // 50.
  int (*Savepoint)(uint32_t conn, int32_t operation, const char* name);
  // 51.
  int (*ColAttributes)(uint32_t cursor, uint16_t* out_col_count, uint16_t* out_attr_count,
                       DAEColDesc** out_cols, ATTR_Entry** out_attrs);
  // 52. As PrepBindExec, with the column attributes.
  int (*PrepBindExec2)(uint32_t cursor, const char* sql, DAEDataset* params, uint16_t entry_count,
                       const RowArrayEntry* entries, int32_t* io_value, uint16_t* out_col_count,
                       DAEColDesc** out_cols, uint16_t* out_param_count, DAEColDesc** out_params,
                       uint16_t* out_attr_count, ATTR_Entry** out_attrs, int32_t* out_last);
  // 53. No procedure calls it.
  int (*Cancel)(uint32_t cursor);
  // 54. params passes.
  int (*PrepExecRowArray)(uint32_t cursor, const char* sql, DAEDataset* params,
                          uint16_t entry_count, const RowArrayEntry24* entries);
  // 55 to 64: XA verbs, returning XA codes. xid may be null.
  int (*XaClose)(uint32_t conn, const char* info, int32_t rmid, int32_t flags);
  int (*XaCommit)(uint32_t conn, XID* xid, int32_t rmid, int32_t flags);
  int (*XaComplete)(uint32_t conn, int32_t* handle, int32_t* out_value, int32_t rmid,
                    int32_t flags);
  int (*XaEnd)(uint32_t conn, XID* xid, int32_t rmid, int32_t flags);
  int (*XaForget)(uint32_t conn, XID* xid, int32_t rmid, int32_t flags);
  int (*XaOpen)(uint32_t conn, int32_t threads, const char* info, int32_t rmid, int32_t flags);
  int (*XaPrepare)(uint32_t conn, XID* xid, int32_t rmid, int32_t flags);
  // Fills up to size identifiers of the caller's array; returns how many.
  int (*XaRecover)(uint32_t conn, XID* xids, int32_t size, int32_t rmid, int32_t flags);
  int (*XaRollback)(uint32_t conn, XID* xid, int32_t rmid, int32_t flags);
  int (*XaStart)(uint32_t conn, XID* xid, int32_t rmid, int32_t flags);
  // 65. The driver keeps a copy of the entries.
  int (*SetRowArray24)(uint32_t cursor, uint16_t count, const RowArrayEntry24* entries);
  // No wire slot: reads the rows the next forward fetch of row_count rows
  // would deliver, while the connection waits for the client's next
  // request (server/dbsv_code.cpp); that fetch, of any size, delivers them
  // first. A driver may decline (0 either way: a failure is kept for that
  // fetch).
  int (*ReadAhead)(uint32_t cursor, uint16_t row_count);
};

inline constexpr int kDrvSlotCount = 67;  // the 66 slots of the wire and ReadAhead
static_assert(sizeof(DRV_MethodTable) == kDrvSlotCount * sizeof(void (*)()),
              "one member per slot, nothing else");

// X/Open XA return codes the agent produces itself.
inline constexpr int kXaRmError = -3;  // XAER_RMERR

// ---- The descriptor and layers ----------------------------------------------

// Flag of DRV_Descriptor::flags: TCP transports serve each accepted
// connection on a thread of its own.
inline constexpr uint32_t kDrvThreaded = 2;

struct DRV_Client;  // server/drv_client.h

// What the driver does for a client as a whole, beside the requests it
// serves (server/drv_client.h).
struct DRV_ClientOps {
  // The client's connection has ended: everything it still owns is
  // released through `top` (the top table, so that every layer releases its
  // part), as its disconnect and terminate requests would.
  void (*End)(DRV_Client* client, const DRV_MethodTable* top);
  // The client has gone while a request of it runs: breaks the call in
  // progress on each of its connections. Any thread.
  void (*Break)(DRV_Client* client);
};

struct DRV_Descriptor {
  uint32_t flags = 0;                      // kDrvThreaded ...
  const DRV_MethodTable* table = nullptr;  // the top layer's table
  const DRV_ClientOps* clients = nullptr;  // the driver's; null: nothing to release or break
};

// What a layer keeps: its own table and the descriptor it found. Lives in
// process-wide storage and is never destroyed.
struct DRV_Layer {
  DRV_MethodTable table{};  // the layer's table: the lower one copied, then overridden
  DRV_Descriptor lower;     // the descriptor as found; table null until installed
};

// Stacks a layer on the descriptor: copies the current table into the
// layer, saves the descriptor as its lower one, lets override write the
// layer's own members, and points the descriptor at the layer's table. A
// layer already installed only gets the descriptor pointed at it again.
void DRV_InstallLayer(DRV_Descriptor* descriptor, DRV_Layer* layer,
                      void (*override)(DRV_MethodTable* table));

// Every member set?
[[nodiscard]] bool DRV_TableComplete(const DRV_MethodTable& table);

// The table of the null driver, which stands at the base until a database
// driver exists: database operations answer 1, NotCapable 43, the XA verbs
// -3 (XaRecover -3 as well), GetErrors 0 with an empty list. Datasets and
// arrays that pass to it are freed.
[[nodiscard]] const DRV_MethodTable& DRV_NullTable();

// Builds the method-table stack into the descriptor: the threaded flag and
// the base table. Cannot fail; returns 0.
[[nodiscard]] int DB_EngineInit(DRV_Descriptor* descriptor);

}  // namespace vnh
