// Handlers of the cursor procedures: prepare, bind, execute, describe,
// fetch in every form, positioned and bulk operations, get and put data,
// the combined operations, and the catalog functions (30 to 40).
//
// Groups, in order: helpers and argument checks; simple statement handlers; fetches
// and data; positioned and bulk operations; combined operations; catalog.
#include <cstdint>

#include "server/dae_errors.h"
#include "server/dbsv_handlers.h"

namespace vnh {
namespace {

// ---- Helpers and argument checks ------------------------------------------------

// A column-number list must stand for the value dataset's columns: one
// strictly ascending number per column. An empty list asks nothing.
bool ColumnListFitsValues(const uint16_t* columns, uint32_t count, const DAEDataset* values) {
  // An empty list is accepted whatever values holds, even null, so count 0 with values null
  // returns true.
  if (count == 0) return true;
  // A non-empty list needs a dataset whose col_count equals count: three column numbers need a
  // three-column dataset, and a null dataset is refused.
  if (values == nullptr || values->col_count != count) return false;
  // The loop starts at 1 so each number is compared with the one before it. Equal neighbours fail
  // too, so [2,5,5] is refused and [2,5,7] passes.
  for (uint32_t i = 1; i < count; ++i) {
    if (columns[i] <= columns[i - 1]) return false;
  }
  return true;
}

// Puts an array a slot handed out into a result: no elements means count 0.
template <typename T, typename Count>
void KeepArray(T* elements, Count count, T** out_elements, uint32_t* out_count) {
  *out_elements = elements;
  *out_count = elements != nullptr ? uint32_t{count} : 0;
}

// Counts that reach a slot as u16: decoding already refused larger ones.
inline uint16_t SlotCount(uint32_t count) {
  // The cast truncates without a check, so it depends on the decoder's limit: 70000 would
  // otherwise reach the slot as 4464.
  return static_cast<uint16_t>(count);
}

}  // namespace

// ---- Simple statement handlers -------------------------------------------------------

void dbsv_Prepare_2(svc_req*, HandleTextArgs* args, StatusRes* res) {
  // The text is not cleared, so it stays owned by the args record and the free pass after the
  // reply releases it.
  res->status = DrvTop().Prepare(args->handle, args->text);
}

void dbsv_BindParams_2(svc_req*, BindParamsArgs* args, StatusRes* res) {
  // Ownership of the params list passes to the BindParams slot whatever status it returns.
  res->status = DrvTop().BindParams(args->cursor, args->params);
  // Clearing the pointer keeps the free pass from releasing the list a second time.
  args->params = nullptr;
}

void dbsv_Execute_2(svc_req*, HandleArgs* args, StatusRes* res) {
  // The status is the only output; the handle's state changes inside the slot.
  res->status = DrvTop().Execute(args->handle);
}

void dbsv_NotCapable_2(svc_req*, NotCapableArgs* args, NotCapableRes* res) {
  // The slot writes its answer straight into res->value, so the status and the value travel in one
  // reply.
  res->status = DrvTop().NotCapable(args->handle, args->a, args->b, &res->value);
}

void dbsv_DescribeCols_2(svc_req*, HandleArgs* args, DescribeRes* res) {
  uint16_t count = 0;
  DAEColDesc* descs = nullptr;
  // The slot reports a u16 count and an array it allocated. If it leaves descs null, for example
  // on failure, KeepArray sends count 0 even though the slot set count.
  res->status = DrvTop().DescribeCols(args->handle, &count, &descs);
  KeepArray(descs, count, &res->descs, &res->count);
}

void dbsv_DescribeParams_2(svc_req*, HandleArgs* args, DescribeRes* res) {
  uint16_t count = 0;
  DAEColDesc* descs = nullptr;
  // This follows the same route as DescribeCols, but it describes the parameters rather than the
  // result columns.
  res->status = DrvTop().DescribeParams(args->handle, &count, &descs);
  KeepArray(descs, count, &res->descs, &res->count);
}

void dbsv_SetRowArray_2(svc_req*, RowArrayArgs* args, StatusRes* res) {
  // The entries array is not cleared, so it stays with the args record. Only its count is narrowed
  // to u16 for the slot.
  res->status = DrvTop().SetRowArray(args->cursor, SlotCount(args->entry_count), args->entries);
}

void dbsv_SetRowArray24_2(svc_req*, RowArray24Args* args, StatusRes* res) {
  // This is the same route as SetRowArray, with the other entry record type and its own slot.
  res->status = DrvTop().SetRowArray24(args->cursor, SlotCount(args->entry_count), args->entries);
}

void dbsv_CloseCursor_2(svc_req*, HandleArgs* args, StatusRes* res) {
  // Like Execute, this handler returns only the slot's status.
  res->status = DrvTop().CloseCursor(args->handle);
}

void dbsv_MoreResults_2(svc_req*, HandleArgs* args, StatusRes* res) {
  res->status = DrvTop().MoreResults(args->handle);
}

// ---- Fetches and data ----------------------------------------------------------------

void dbsv_Fetch_2(svc_req*, FetchArgs* args, FetchRes* res) {
  // The slot fills res->rows directly. args->row_count is the number of rows asked for, and the
  // check below compares the two.
  res->status = DrvTop().Fetch(args->cursor, args->row_count, &res->rows);
  // A full rowset: the client most likely asks for the next one next. (A
  // fetch of one row is most often a lookup's, whose result ends there.)
  if (res->status == kDaeOk && args->row_count > 1 && res->rows.row_count == args->row_count) {
    // The read-ahead is scheduled only on success, only for more than one row, and only when
    // exactly as many rows came back as were asked for. For example, asking for 50 and getting 50
    // schedules the next 50, while getting 37 means the result ran out.
    dbsv_ReadAheadDue(args->cursor, args->row_count);
  }
}

void dbsv_FetchRowset_2(svc_req*, RowsetFetchArgs* args, RowsetRes* res) {
  // args->value is narrowed to u32 as the slot's third argument. The slot writes set, rows and
  // limit into the result.
  res->status = DrvTop().FetchRowset(args->cursor, &res->set, static_cast<uint32_t>(args->value),
                                     &res->rows, &res->limit);
}

void dbsv_ScrollFetch_2(svc_req*, ScrollFetchArgs* args, RowsetRes* res) {
  // The orientation and the offset pass through unchanged. The offset goes last in the slot's
  // argument order.
  res->status = DrvTop().ScrollFetch(args->cursor, &res->set, args->orientation, &res->rows,
                                     &res->limit, args->offset);
}

void dbsv_FetchKeepLong_2(svc_req*, ScrollFetchArgs* args, RowsetRes* res) {
  // The arguments and the result are the same as for ScrollFetch, but this handler calls a slot of
  // its own.
  res->status = DrvTop().FetchKeepLong(args->cursor, &res->set, args->orientation, &res->rows,
                                       &res->limit, args->offset);
}

void dbsv_GetData_2(svc_req*, GetDataArgs* args, GetDataRes* res) {
  // max_length is cast to int32 for the slot, which fills the data pointer, data_length, c_type
  // and length.
  res->status = DrvTop().GetData(args->cursor, args->column, args->row,
                                 static_cast<int32_t>(args->max_length), &res->data,
                                 &res->data_length, &res->c_type, &res->length);
  // A null buffer forces data_length to 0. For example, a slot that set 40 but returned no data
  // sends 0.
  if (res->data == nullptr) res->data_length = 0;
}

void dbsv_GetLongData_2(svc_req*, GetDataArgs* args, GetDataRes* res) {
  res->status = DrvTop().GetLongData(args->cursor, args->column, args->row,
                                     static_cast<int32_t>(args->max_length), &res->data,
                                     &res->data_length, &res->c_type, &res->length);
  // The same rule applies here as for GetData.
  if (res->data == nullptr) res->data_length = 0;
}

void dbsv_PutData_2(svc_req*, PutDataArgs* args, StatusRes* res) {
  // args->data is not cleared, so it stays owned by the args record and is freed after the reply.
  res->status = DrvTop().PutData(args->cursor, args->c_type, args->value, args->data, args->length);
}

void dbsv_ParamData_2(svc_req*, HandleArgs* args, ParamDataRes* res) {
  uint16_t* array = nullptr;
  uint32_t count = 0;
  // a and b are written straight into the result. The u16 array goes through KeepArray, so a null
  // array sends count 0.
  res->status = DrvTop().ParamData(args->handle, &res->a, &res->b, &array, &count);
  KeepArray(array, count, &res->array, &res->count);
}

void dbsv_DescribeColsW_2(svc_req*, HandleArgs* args, DescribeWideRes* res) {
  uint16_t count = 0;
  DAEColDesc* cols = nullptr;
  // Unlike DescribeCols, the slot here also writes res->rows directly.
  res->status = DrvTop().DescribeColsW(args->handle, &count, &cols, &res->rows);
  KeepArray(cols, count, &res->cols, &res->count);
}

// ---- Positioned and bulk operations ------------------------------------------------------

void dbsv_SetPos_2(svc_req*, SetPosArgs* args, SetPosRes* res) {
  // The check runs before the slot sees anything. A mismatch returns kDaeInvalidArgument without
  // calling the slot, so values and columns stay with the args record.
  if (!ColumnListFitsValues(args->columns, args->column_count, args->values)) {
    res->status = kDaeInvalidArgument;
    return;
  }
  uint16_t* statuses = nullptr;
  uint32_t count = 0;
  res->status =
      DrvTop().SetPos(args->cursor, args->row, args->operation, args->lock_type, &statuses, &count,
                      args->values, args->columns, SlotCount(args->column_count));
  // The values and columns passed to the slot, so both are cleared on any status. The count is
  // zeroed so the record no longer describes a list.
  args->values = nullptr;
  args->columns = nullptr;
  args->column_count = 0;
  // The slot's own count sizes the statuses array.
  KeepArray(statuses, count, &res->statuses, &res->count);
}

void dbsv_BulkOperations_2(svc_req*, BulkArgs* args, BulkRes* res) {
  // Three checks run here. row_count may not exceed bookmark_count, so 5 rows with 4 bookmarks is
  // refused. columns_declared must equal column_count. The column list must fit the values, as in
  // SetPos.
  if (args->row_count > args->bookmark_count || args->columns_declared != args->column_count ||
      !ColumnListFitsValues(args->columns, args->column_count, args->values)) {
    res->status = kDaeInvalidArgument;
    return;
  }
  uint16_t* statuses = nullptr;
  // Once the check has passed, columns_declared equals column_count, so it serves as the list
  // length for the slot.
  res->status = DrvTop().BulkOperations(
      args->cursor, args->operation, args->bookmarks, args->row_count, args->values, args->columns,
      args->columns_declared, &statuses, &res->row_count, &res->set);
  // These clears follow the same ownership rule as in SetPos. Note that the statuses that follow
  // are counted by the requested args->row_count, not by the res->row_count the slot wrote.
  args->values = nullptr;
  args->columns = nullptr;
  args->column_count = 0;
  // One status per bookmark used.
  KeepArray(statuses, args->row_count, &res->statuses, &res->count);
}

// ---- Combined operations ---------------------------------------------------------------

void dbsv_ExecDirect_2(svc_req*, PrepExecArgs* args, StatusRes* res) {
  // This calls the PrepareExecute slot. Ownership of params passes to the slot, while the entries
  // array stays with the args record.
  res->status = DrvTop().PrepareExecute(args->cursor, args->sql, args->params,
                                        SlotCount(args->entry_count), args->entries);
  args->params = nullptr;
}

void dbsv_PrepExecRowArray_2(svc_req*, PrepExecRowArrayArgs* args, StatusRes* res) {
  // This follows the same pattern as ExecDirect, with its own slot and argument record.
  res->status = DrvTop().PrepExecRowArray(args->cursor, args->sql, args->params,
                                          SlotCount(args->entry_count), args->entries);
  args->params = nullptr;
}

void dbsv_PrepBindExec_2(svc_req*, PrepBindExecArgs* args, PrepBindExecRes* res) {
  uint16_t col_count = 0, param_count = 0;
  DAEColDesc* cols = nullptr;
  DAEColDesc* params = nullptr;
  // args->value is passed by address: the slot may rewrite it in place, and the handler then
  // copies it into res->value.
  res->status = DrvTop().PrepBindExec(args->cursor, args->sql, args->params,
                                      SlotCount(args->entry_count), args->entries, &args->value,
                                      &col_count, &cols, &param_count, &params, &res->last);
  args->params = nullptr;
  res->value = args->value;
  KeepArray(cols, col_count, &res->cols, &res->col_count);
  KeepArray(params, param_count, &res->params, &res->param_count);
}

void dbsv_PrepBindExec2_2(svc_req*, PrepBindExecArgs* args, PrepBindExecAttrRes* res) {
  uint16_t col_count = 0, param_count = 0;
  DAEColDesc* cols = nullptr;
  DAEColDesc* params = nullptr;
  ATTR_Entry* attrs = nullptr;
  // This works like PrepBindExec, and also returns attributes. The slot writes res->attr_count
  // directly.
  res->status = DrvTop().PrepBindExec2(
      args->cursor, args->sql, args->params, SlotCount(args->entry_count), args->entries,
      &args->value, &col_count, &cols, &param_count, &params, &res->attr_count, &attrs, &res->last);
  args->params = nullptr;
  res->value = args->value;
  KeepArray(cols, col_count, &res->cols, &res->col_count);
  KeepArray(params, param_count, &res->params, &res->param_count);
  // The attribute count is copied into n_attrs. If attrs is null, n_attrs is 0 while attr_count
  // keeps the slot's value.
  KeepArray(attrs, res->attr_count, &res->attrs, &res->n_attrs);
}

void dbsv_ConnPrepare_2(svc_req*, ConnPrepareArgs* args, StatusHandleRes* res) {
  // The slot writes the new statement handle straight into res->handle.
  res->status = DrvTop().ConnPrepare(args->conn, args->sql, args->a, args->b, &res->handle);
}

void dbsv_ExecBatch_2(svc_req*, BatchArgs* args, BatchRes* res) {
  uint16_t count = 0;
  int32_t* results = nullptr;
  res->status = DrvTop().ExecBatch(args->cursor, SlotCount(args->entry_count), args->entries,
                                   &count, &results);
  // Every entry's params passed to the slot, so each one is cleared. The loop uses the full
  // entry_count, which equals the narrowed count given to the slot because the decoder refused
  // larger counts.
  for (uint32_t i = 0; i < args->entry_count; ++i) args->entries[i].params = nullptr;
  // The slot's count sizes the results array, not entry_count.
  KeepArray(results, count, &res->results, &res->count);
}

void dbsv_ColAttributes_2(svc_req*, HandleArgs* args, ColAttributesRes* res) {
  DAEColDesc* cols = nullptr;
  ATTR_Entry* attrs = nullptr;
  // The slot writes both counts into res directly. KeepArray copies them into n_cols and n_attrs,
  // or 0 where an array is null.
  res->status =
      DrvTop().ColAttributes(args->handle, &res->col_count, &res->attr_count, &cols, &attrs);
  KeepArray(cols, res->col_count, &res->cols, &res->n_cols);
  KeepArray(attrs, res->attr_count, &res->attrs, &res->n_attrs);
}

// ---- Catalog functions -------------------------------------------------------------------

void dbsv_ColumnPrivileges_2(svc_req*, CatalogArgs<CatArgs4S>* args, StatusRes* res) {
  // Each catalog handler hands the cursor and its decoded argument record, unchanged, to one DD
  // slot and returns only the status.
  res->status = DrvTop().DDColumnPrivileges(args->cursor, args->args);
}

void dbsv_Columns_2(svc_req*, CatalogArgs<CatArgs4S>* args, StatusRes* res) {
  res->status = DrvTop().DDColumns(args->cursor, args->args);
}

void dbsv_ForeignKeys_2(svc_req*, CatalogArgs<CatArgs6S>* args, StatusRes* res) {
  res->status = DrvTop().DDForeignKeys(args->cursor, args->args);
}

void dbsv_PrimaryKeys_2(svc_req*, CatalogArgs<CatArgs3S>* args, StatusRes* res) {
  res->status = DrvTop().DDPrimaryKeys(args->cursor, args->args);
}

void dbsv_ProcedureColumns_2(svc_req*, CatalogArgs<CatArgs4S>* args, StatusRes* res) {
  res->status = DrvTop().DDProcedureColumns(args->cursor, args->args);
}

void dbsv_Procedures_2(svc_req*, CatalogArgs<CatArgs3S>* args, StatusRes* res) {
  res->status = DrvTop().DDProcedures(args->cursor, args->args);
}

void dbsv_SpecialColumns_2(svc_req*, CatalogArgs<CatArgs3S3U>* args, StatusRes* res) {
  res->status = DrvTop().DDSpecialColumns(args->cursor, args->args);
}

void dbsv_Statistics_2(svc_req*, CatalogArgs<CatArgs3S2U>* args, StatusRes* res) {
  res->status = DrvTop().DDStatistics(args->cursor, args->args);
}

void dbsv_TablePrivileges_2(svc_req*, CatalogArgs<CatArgs3S>* args, StatusRes* res) {
  res->status = DrvTop().DDTablePrivileges(args->cursor, args->args);
}

void dbsv_Tables_2(svc_req*, CatalogArgs<CatArgs4S>* args, StatusRes* res) {
  res->status = DrvTop().DDTables(args->cursor, args->args);
}

void dbsv_GetTypeInfo_2(svc_req*, TypeInfoArgs* args, StatusRes* res) {
  // Unlike the other catalog handlers, this one passes a single sql_type rather than an argument
  // record.
  res->status = DrvTop().DDTypeInfo(args->cursor, args->sql_type);
}

}  // namespace vnh
