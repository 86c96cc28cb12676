// XDR codecs of every result message.
//
// Groups, in order: helpers; results by procedure. The agent only encodes
// and frees results; decoding serves clients (tests, tools) and checks
// counts against the limits in server/proto.h.
#include <cstdlib>

#include "server/dataset_xdr.h"
#include "server/proto.h"
#include "server/wire_alloc.h"
#include "server/wire_xdr.h"

namespace vnh {
namespace {

// ---- Helpers ---------------------------------------------------------------

bool_t BoundedText(XDR* xdrs, char** text) {
  // Decoding fails when the announced length exceeds kWireMaxTextBytes, and encoding fails for a
  // longer string. This copy sits in this file's anonymous namespace, so it does not clash with
  // the one in the argument codecs.
  return xdr_string(xdrs, text, kWireMaxTextBytes);
}

bool_t ColDescs(XDR* xdrs, DAEColDesc** descs, uint32_t* count) {
  // Column descriptions are capped at kProtoMaxU16Count elements. On decode, xdr_array allocates
  // the array when *descs is null; in free mode it releases each element and then the array.
  return xdr_array(xdrs, descs, count, kProtoMaxU16Count, xdr_proc_of<xdr_DAEColDesc>);
}

bool_t Attrs(XDR* xdrs, ATTR_Entry** attrs, uint32_t* count) {
  return xdr_array(xdrs, attrs, count, kProtoMaxU16Count, xdr_proc_of<xdr_AttrEntry>);
}

// Status arrays are capped by kProtoMaxStatuses, not by the u16 bound the other arrays here use.
bool_t Statuses(XDR* xdrs, uint16_t** statuses, uint32_t* count) {
  return xdr_array(xdrs, statuses, count, kProtoMaxStatuses, xdr_proc_of<xdr_u_short>);
}

// A presence flag comes first and then the set. A null pointer is encoded as absent, and an absent
// set decodes back to null.
bool_t OptionalRowStatusSet(XDR* xdrs, RowStatusSet** set) {
  return xdr_pointer(xdrs, set, xdr_proc_of<xdr_RowStatusSet>);
}

// Each row is three 4-byte units, in a fixed order: sql_type, flag, conversion_mask.
bool_t TypeMapRow(XDR* xdrs, DRV_TypeMapRow* row) {
  return xdr_enum(xdrs, &row->sql_type) && xdr_u_int(xdrs, &row->flag) &&
         xdr_u_int(xdrs, &row->conversion_mask);
}

// Turns received UTF-8 bytes into wide characters once the client type says
// so, by decoding them again as the wide chunk they were sent as.
bool_t WidenReceivedChunk(uint8_t** data, uint32_t* length) {
  // The buffer holds one unit for the length word plus the data rounded up to whole units. For
  // example, 5 bytes round to xdr_rndup(5) = 8, so size is kXdrUnit + 8. The sum is taken in 64
  // bits so that a length near the u32 limit cannot wrap before the bound check below.
  uint64_t size = uint64_t{kXdrUnit} + xdr_rndup(*length);
  if (size > kWireMaxValueBytes + uint64_t{2} * kXdrUnit) return kFalse;
  // wire_calloc zeroes the buffer, so the padding bytes after the data are zero when they are
  // decoded again.
  auto* buffer = static_cast<char*>(wire_calloc(1, size));
  if (buffer == nullptr) return kFalse;
  XDR xdrs;
  // The bytes are first written back out exactly as they were read: as an untyped chunk with a
  // length prefix.
  xdrmem_create(&xdrs, buffer, static_cast<uint32_t>(size), XDR_ENCODE);
  bool_t ok = xdr_DataChunk(&xdrs, kCtNone, data, length);
  // The old bytes are released whether or not the encode worked. On any failure the caller
  // therefore holds data null and length 0 rather than a half-converted value.
  std::free(*data);
  *data = nullptr;
  *length = 0;
  // Recreating the memory stream rewinds it to the start of the same buffer for reading.
  xdrmem_create(&xdrs, buffer, static_cast<uint32_t>(size), XDR_DECODE);
  // This is skipped when the encode failed. Otherwise it allocates a new *data holding the bytes
  // read as a wide chunk.
  ok = ok && xdr_DataChunk(&xdrs, kCtFixedWide, data, length);
  std::free(buffer);
  return ok;
}

// This is the common prefix of the p45 and p53 results, in the order status, value, column
// descriptions, parameter descriptions, last. Reordering it changes the wire format of both
// results.
bool_t PrepBindExecHead(XDR* xdrs, int32_t* status, int32_t* value, uint32_t* col_count,
                        DAEColDesc** cols, uint32_t* param_count, DAEColDesc** params,
                        int32_t* last) {
  return xdr_enum(xdrs, status) && xdr_int(xdrs, value) && ColDescs(xdrs, cols, col_count) &&
         ColDescs(xdrs, params, param_count) && xdr_int(xdrs, last);
}

}  // namespace

// ---- Results -----------------------------------------------------------------

bool_t xdr_p1_res(XDR* xdrs, GetInfoRes* r) {
  // kind is coded before the value, so on decode it is already known when xdr_ValueByKind picks
  // between text and number.
  return xdr_enum(xdrs, &r->status) && xdr_short(xdrs, &r->kind) &&
         xdr_ValueByKind(xdrs, r->kind, &r->text, &r->number);
}

bool_t xdr_p3_res(XDR* xdrs, GetErrorsRes* r) {
  return xdr_enum(xdrs, &r->status) && xdr_StrList(xdrs, &r->list);
}

bool_t xdr_p6_res(XDR* xdrs, ConnectRes* r) {
  return xdr_enum(xdrs, &r->status) && xdr_u_int(xdrs, &r->conn) &&
         xdr_ProgString(xdrs, &r->message);
}

bool_t xdr_p10_res(XDR* xdrs, StatusTextRes* r) {
  return xdr_enum(xdrs, &r->status) && BoundedText(xdrs, &r->text);
}

bool_t xdr_p15_res(XDR* xdrs, NotCapableRes* r) {
  return xdr_enum(xdrs, &r->status) && xdr_u_short(xdrs, &r->value);
}

bool_t xdr_p16_res(XDR* xdrs, DescribeRes* r) {
  return xdr_enum(xdrs, &r->status) && ColDescs(xdrs, &r->descs, &r->count);
}

// p18 has exactly the same layout as p10.
bool_t xdr_p18_res(XDR* xdrs, StatusTextRes* r) {
  return xdr_p10_res(xdrs, r);
}

bool_t xdr_p20_res(XDR* xdrs, FetchRes* r) {
  return xdr_enum(xdrs, &r->status) && xdr_DAEDataset(xdrs, &r->rows);
}

// u16 kind; kind 1: the rows. The free mode releases rows of any kind.
bool_t xdr_TypeMap(XDR* xdrs, DRV_TypeMap* map) {
  if (!xdr_u_short(xdrs, &map->kind)) return kFalse;
  // Only kind 1 is accepted on encode and decode. Free mode skips the check, so a map decoded with
  // a bad kind still has its rows released.
  if (xdrs->x_op != XDR_FREE && map->kind != 1) return kFalse;
  return xdr_array(xdrs, &map->rows, &map->count, kProtoMaxTypeMapRows, xdr_proc_of<TypeMapRow>);
}

bool_t xdr_p24_res(XDR* xdrs, TypeMapRes* r) {
  // A null map is sent as an absent pointer, and a received absent map stays null.
  return xdr_enum(xdrs, &r->status) && xdr_pointer(xdrs, &r->map, xdr_proc_of<xdr_TypeMap>);
}

// The optional row-status set comes first, before the row count and the limit.
bool_t xdr_p26_res(XDR* xdrs, RowsetRes* r) {
  return xdr_enum(xdrs, &r->status) && OptionalRowStatusSet(xdrs, &r->set) &&
         xdr_u_int(xdrs, &r->rows) && xdr_int(xdrs, &r->limit);
}

bool_t xdr_p27_res(XDR* xdrs, SetPosRes* r) {
  return xdr_enum(xdrs, &r->status) && Statuses(xdrs, &r->statuses, &r->count);
}

bool_t xdr_GetDataRes(XDR* xdrs, GetDataRes* r) {
  if (!xdr_enum(xdrs, &r->status)) return kFalse;
  // Sent by its own type; received as plain bytes until the type has come.
  uint32_t type_of_data =
      xdrs->x_op == XDR_ENCODE ? static_cast<uint32_t>(r->c_type) : uint32_t{kCtNone};
  // c_type is decoded here, after the data, so xdr_DataLength already sees the received type.
  if (!xdr_DataChunk(xdrs, type_of_data, &r->data, &r->data_length) ||
      !xdr_enum(xdrs, &r->c_type) ||
      !xdr_DataLength(xdrs, static_cast<uint32_t>(r->c_type), &r->length)) {
    return kFalse;
  }
  // This applies only to a decoded fixed-wide chunk that actually carried bytes; a null chunk is
  // left as it is. For example, a sender with c_type kCtFixedWide writes a wide chunk, the
  // receiver first reads it as plain bytes, and then it is widened here.
  if (xdrs->x_op == XDR_DECODE && r->c_type == static_cast<int32_t>(kCtFixedWide) &&
      r->data != nullptr) {
    return WidenReceivedChunk(&r->data, &r->data_length);
  }
  return kTrue;
}

bool_t xdr_p41_res(XDR* xdrs, ParamDataRes* r) {
  return xdr_enum(xdrs, &r->status) && xdr_int(xdrs, &r->a) && xdr_int(xdrs, &r->b) &&
         Statuses(xdrs, &r->array, &r->count);
}

// The order is statuses, then row_count, then the optional set last. This differs from p26, where
// the set comes first.
bool_t xdr_p43_res(XDR* xdrs, BulkRes* r) {
  return xdr_enum(xdrs, &r->status) && Statuses(xdrs, &r->statuses, &r->count) &&
         xdr_u_short(xdrs, &r->row_count) && OptionalRowStatusSet(xdrs, &r->set);
}

bool_t xdr_p45_res(XDR* xdrs, PrepBindExecRes* r) {
  return PrepBindExecHead(xdrs, &r->status, &r->value, &r->col_count, &r->cols, &r->param_count,
                          &r->params, &r->last);
}

// It reuses the shared status-plus-handle record unchanged.
bool_t xdr_p46_res(XDR* xdrs, StatusHandleRes* r) {
  return xdr_StatusHandle(xdrs, r);
}

bool_t xdr_p47_res(XDR* xdrs, DescribeWideRes* r) {
  return xdr_enum(xdrs, &r->status) && ColDescs(xdrs, &r->cols, &r->count) &&
         xdr_DAEDataset(xdrs, &r->rows);
}

bool_t xdr_p50_res(XDR* xdrs, BatchRes* r) {
  return xdr_enum(xdrs, &r->status) &&
         xdr_array(xdrs, &r->results, &r->count, kProtoMaxU16Count, xdr_proc_of<xdr_int>);
}

// col_count and attr_count are sent as their own u16 fields. Nothing here compares them with
// n_cols and n_attrs, the lengths of the arrays that follow.
bool_t xdr_p52_res(XDR* xdrs, ColAttributesRes* r) {
  return xdr_enum(xdrs, &r->status) && xdr_u_short(xdrs, &r->col_count) &&
         xdr_u_short(xdrs, &r->attr_count) && ColDescs(xdrs, &r->cols, &r->n_cols) &&
         Attrs(xdrs, &r->attrs, &r->n_attrs);
}

// This is the p45 result followed by an attribute count and the attribute array.
bool_t xdr_p53_res(XDR* xdrs, PrepBindExecAttrRes* r) {
  return PrepBindExecHead(xdrs, &r->status, &r->value, &r->col_count, &r->cols, &r->param_count,
                          &r->params, &r->last) &&
         xdr_u_short(xdrs, &r->attr_count) && Attrs(xdrs, &r->attrs, &r->n_attrs);
}

// This result has no status enum; the int code is the first field.
bool_t xdr_p58_res(XDR* xdrs, XaCompleteRes* r) {
  return xdr_int(xdrs, &r->code) && xdr_int(xdrs, &r->value);
}

bool_t xdr_p63_res(XDR* xdrs, XaRecoverRes* r) {
  // count is a separate int and is not checked against n_xids, the length of the array. The array
  // is capped by kProtoMaxRecoverXids.
  return xdr_int(xdrs, &r->count) &&
         xdr_array(xdrs, &r->xids, &r->n_xids, kProtoMaxRecoverXids, xdr_proc_of<xdr_XID>);
}

}  // namespace vnh
