// XDR codecs of the shared protocol records and of every argument message.
//
// Groups, in order: helpers; shared records; arguments by procedure.
// Codecs are chains of field codecs joined by &&: decoding stops at the
// first field that fails and leaves the later fields zeroed, and the free
// mode (in which every field codec succeeds) walks the whole chain.
#include "server/proto.h"

#include "server/dataset_xdr.h"
#include "server/wire_xdr.h"

namespace vnh {
namespace {

// ---- Helpers ---------------------------------------------------------------

// A bounded string "without a maximum": the largest text decoding accepts.
bool_t BoundedText(XDR* xdrs, char** text) {
  return xdr_string(xdrs, text, kWireMaxTextBytes);
}

bool_t OptionalDataset(XDR* xdrs, DAEDataset** ds) {
  // An absent dataset decodes to a null pointer. In free mode a present dataset is released
  // through xdr_DAEDataset.
  return xdr_pointer(xdrs, ds, xdr_proc_of<xdr_DAEDataset>);
}

// An array whose count reaches a driver operation as a u16.
template <typename T>
bool_t U16CountArray(XDR* xdrs, T** elements, uint32_t* count, xdrproc_t codec) {
  // The codec passed in must code one T. xdr_array uses it for each element and uses sizeof(T)
  // implicitly through the pointer type only for allocation.
  return xdr_array(xdrs, elements, count, kProtoMaxU16Count, codec);
}

// A u16 count in its unit: a larger value fails rather than wrap.
bool_t U16Count(XDR* xdrs, uint16_t* count) {
  // The value travels as a full 32-bit unit and starts from *count, so encoding sends the current
  // value. For example, a decoded unit above kProtoMaxU16Count returns kFalse and leaves *count
  // untouched instead of storing a truncated value.
  uint32_t unit = *count;
  if (!xdr_u_int(xdrs, &unit) || unit > kProtoMaxU16Count) return kFalse;
  *count = static_cast<uint16_t>(unit);
  return kTrue;
}

template <typename Record, auto Codec>
bool_t Catalog(XDR* xdrs, CatalogArgs<Record>* a) {
  // The cursor comes first, then the optional record. The record codec is picked per procedure at
  // compile time, so procedures that share a record type can still code it differently.
  return xdr_u_int(xdrs, &a->cursor) && xdr_pointer(xdrs, &a->args, xdr_proc_of<Codec>);
}

bool_t XaXid(XDR* xdrs, XidArgs* a) {
  // This layout is shared by every XID procedure in this file: connection, optional XID, rmid,
  // flags.
  return xdr_u_int(xdrs, &a->conn) && xdr_pointer(xdrs, &a->xid, xdr_proc_of<xdr_XID>) &&
         xdr_int(xdrs, &a->rmid) && xdr_int(xdrs, &a->flags);
}

bool_t HandleText(XDR* xdrs, HandleTextArgs* a) {
  // Procedures p11, p12 and p18 share this layout: a handle and then text capped at
  // kWireMaxTextBytes.
  return xdr_u_int(xdrs, &a->handle) && BoundedText(xdrs, &a->text);
}

}  // namespace

// A value by its kind (get-info results, set-option arguments). The free
// mode releases a text whatever the kind says, so a decode that failed on
// the kind leaks nothing.
bool_t xdr_ValueByKind(XDR* xdrs, int16_t kind, char** text, int32_t* number) {
  // number is not touched in free mode; only the text pointer can own memory.
  if (xdrs->x_op == XDR_FREE) return xdr_ProgString(xdrs, text);
  // Only encode and decode reach the switch. An unknown kind fails in both directions, and callers
  // must already have coded kind.
  switch (kind) {
    case kValueNone:
      return kTrue;
    case kValueText:
      return xdr_ProgString(xdrs, text);
    case kValueNumber:
      return xdr_int(xdrs, number);
    default:
      return kFalse;
  }
}

// ---- Shared records ----------------------------------------------------------

bool_t xdr_Handle(XDR* xdrs, HandleArgs* a) {
  return xdr_u_int(xdrs, &a->handle);
}
bool_t xdr_Status(XDR* xdrs, StatusRes* r) {
  return xdr_enum(xdrs, &r->status);
}
bool_t xdr_IntVal(XDR* xdrs, IntValRes* r) {
  return xdr_int(xdrs, &r->value);
}

// The p46 result is coded through this record directly.
bool_t xdr_StatusHandle(XDR* xdrs, StatusHandleRes* r) {
  return xdr_enum(xdrs, &r->status) && xdr_u_int(xdrs, &r->handle);
}

// Both strings go through xdr_ProgString. If the first fails, the second is left unread.
bool_t xdr_StrPair(XDR* xdrs, StrPair* p) {
  return xdr_ProgString(xdrs, &p->first) && xdr_ProgString(xdrs, &p->second);
}

// ---- Arguments ---------------------------------------------------------------

bool_t xdr_p1_args(XDR* xdrs, GetInfoArgs* a) {
  return xdr_u_int(xdrs, &a->handle) && xdr_u_int(xdrs, &a->code);
}

bool_t xdr_p2_args(XDR* xdrs, SetOptionArgs* a) {
  // kind is coded immediately before the value it selects, the same way the get-info result does
  // it.
  return xdr_u_int(xdrs, &a->handle) && xdr_u_int(xdrs, &a->code) && xdr_short(xdrs, &a->kind) &&
         xdr_ValueByKind(xdrs, a->kind, &a->text, &a->number);
}

bool_t xdr_p6_args(XDR* xdrs, ConnectRequestArgs* a) {
  // The connect information is optional; an absent record decodes to null.
  return xdr_u_int(xdrs, &a->env) && xdr_pointer(xdrs, &a->info, xdr_proc_of<xdr_ConnectInfo>);
}

bool_t xdr_p11_args(XDR* xdrs, HandleTextArgs* a) {
  return HandleText(xdrs, a);
}
bool_t xdr_p12_args(XDR* xdrs, HandleTextArgs* a) {
  return HandleText(xdrs, a);
}

bool_t xdr_p13_args(XDR* xdrs, BindParamsArgs* a) {
  // The parameter dataset is optional, so binding can be sent with no parameters.
  return xdr_u_int(xdrs, &a->cursor) && OptionalDataset(xdrs, &a->params);
}

bool_t xdr_p15_args(XDR* xdrs, NotCapableArgs* a) {
  return xdr_u_int(xdrs, &a->handle) && xdr_u_short(xdrs, &a->a) && xdr_u_short(xdrs, &a->b);
}

bool_t xdr_p18_args(XDR* xdrs, HandleTextArgs* a) {
  return HandleText(xdrs, a);
}

bool_t xdr_p19_args(XDR* xdrs, RowArrayArgs* a) {
  return xdr_u_int(xdrs, &a->cursor) &&
         U16CountArray(xdrs, &a->entries, &a->entry_count, xdr_proc_of<xdr_RowArrayEntry>);
}

bool_t xdr_p20_args(XDR* xdrs, FetchArgs* a) {
  // The requested row count goes through U16Count, so an oversized request is rejected at decode
  // rather than narrowed.
  return xdr_u_int(xdrs, &a->cursor) && U16Count(xdrs, &a->row_count);
}

bool_t xdr_p24_args(XDR* xdrs, TypeMapArgs* a) {
  // The kind is passed through unchecked here. Only the result codec insists on kind 1.
  return xdr_u_int(xdrs, &a->handle) && xdr_u_short(xdrs, &a->kind);
}

bool_t xdr_p26_args(XDR* xdrs, RowsetFetchArgs* a) {
  return xdr_u_int(xdrs, &a->cursor) && xdr_int(xdrs, &a->value);
}

bool_t xdr_p27_args(XDR* xdrs, SetPosArgs* a) {
  // The order is row, operation, lock type, optional values, and then the column list.
  return xdr_u_int(xdrs, &a->cursor) && xdr_int(xdrs, &a->row) &&
         xdr_u_short(xdrs, &a->operation) && xdr_u_short(xdrs, &a->lock_type) &&
         OptionalDataset(xdrs, &a->values) &&
         U16CountArray(xdrs, &a->columns, &a->column_count, xdr_proc_of<xdr_u_short>);
}

bool_t xdr_p28_args(XDR* xdrs, GetDataArgs* a) {
  return xdr_u_int(xdrs, &a->cursor) && xdr_int(xdrs, &a->column) && xdr_int(xdrs, &a->row) &&
         xdr_u_int(xdrs, &a->max_length);
}

bool_t xdr_PutDataArgs(XDR* xdrs, PutDataArgs* a) {
  // c_type precedes the chunk, so unlike the get-data result the chunk is decoded by its own type
  // straight away.
  return xdr_u_int(xdrs, &a->cursor) && xdr_enum(xdrs, &a->c_type) && xdr_short(xdrs, &a->value) &&
         xdr_DataChunk(xdrs, static_cast<uint32_t>(a->c_type), &a->data, &a->length);
}

bool_t xdr_p30_args(XDR* xdrs, CatalogArgs<CatArgs4S>* a) {
  // The four-string procedures share CatArgs4S but each names its own record codec, so their field
  // rules can differ.
  return Catalog<CatArgs4S, xdr_CatArgs4S_30>(xdrs, a);
}
bool_t xdr_p31_args(XDR* xdrs, CatalogArgs<CatArgs4S>* a) {
  return Catalog<CatArgs4S, xdr_CatArgs4S_31>(xdrs, a);
}
bool_t xdr_p32_args(XDR* xdrs, CatalogArgs<CatArgs6S>* a) {
  return Catalog<CatArgs6S, xdr_CatArgs6S>(xdrs, a);
}
bool_t xdr_p33_args(XDR* xdrs, CatalogArgs<CatArgs3S>* a) {
  return Catalog<CatArgs3S, xdr_CatArgs3S_33>(xdrs, a);
}
bool_t xdr_p34_args(XDR* xdrs, CatalogArgs<CatArgs4S>* a) {
  return Catalog<CatArgs4S, xdr_CatArgs4S_34>(xdrs, a);
}
bool_t xdr_p35_args(XDR* xdrs, CatalogArgs<CatArgs3S>* a) {
  return Catalog<CatArgs3S, xdr_CatArgs3S_35>(xdrs, a);
}
bool_t xdr_p36_args(XDR* xdrs, CatalogArgs<CatArgs3S3U>* a) {
  return Catalog<CatArgs3S3U, xdr_CatArgs3S3U>(xdrs, a);
}
bool_t xdr_p37_args(XDR* xdrs, CatalogArgs<CatArgs3S2U>* a) {
  return Catalog<CatArgs3S2U, xdr_CatArgs3S2U>(xdrs, a);
}
bool_t xdr_p38_args(XDR* xdrs, CatalogArgs<CatArgs3S>* a) {
  return Catalog<CatArgs3S, xdr_CatArgs3S_38>(xdrs, a);
}
bool_t xdr_p39_args(XDR* xdrs, CatalogArgs<CatArgs4S>* a) {
  return Catalog<CatArgs4S, xdr_CatArgs4S_39>(xdrs, a);
}

bool_t xdr_p40_args(XDR* xdrs, TypeInfoArgs* a) {
  return xdr_u_int(xdrs, &a->cursor) && xdr_short(xdrs, &a->sql_type);
}

bool_t xdr_p42_args(XDR* xdrs, ScrollFetchArgs* a) {
  return xdr_u_int(xdrs, &a->cursor) && xdr_int(xdrs, &a->orientation) && xdr_int(xdrs, &a->offset);
}

bool_t xdr_p43_args(XDR* xdrs, BulkArgs* a) {
  // Two counts go through U16Count: row_count after the bookmarks and columns_declared at the very
  // end. columns_declared is separate from column_count, the length of the columns array.
  return xdr_u_int(xdrs, &a->cursor) && xdr_u_short(xdrs, &a->operation) &&
         U16CountArray(xdrs, &a->bookmarks, &a->bookmark_count, xdr_proc_of<xdr_u_int>) &&
         U16Count(xdrs, &a->row_count) && OptionalDataset(xdrs, &a->values) &&
         U16CountArray(xdrs, &a->columns, &a->column_count, xdr_proc_of<xdr_u_short>) &&
         U16Count(xdrs, &a->columns_declared);
}

bool_t xdr_p44_args(XDR* xdrs, PrepExecArgs* a) {
  // The parameters come before the row-array entries. BatchEntry uses the reverse order.
  return xdr_u_int(xdrs, &a->cursor) && xdr_ProgString(xdrs, &a->sql) &&
         OptionalDataset(xdrs, &a->params) &&
         U16CountArray(xdrs, &a->entries, &a->entry_count, xdr_proc_of<xdr_RowArrayEntry>);
}

bool_t xdr_p45_args(XDR* xdrs, PrepBindExecArgs* a) {
  // This is the p44 layout plus a trailing int. p53 reuses it as is.
  return xdr_u_int(xdrs, &a->cursor) && xdr_ProgString(xdrs, &a->sql) &&
         OptionalDataset(xdrs, &a->params) &&
         U16CountArray(xdrs, &a->entries, &a->entry_count, xdr_proc_of<xdr_RowArrayEntry>) &&
         xdr_int(xdrs, &a->value);
}

bool_t xdr_p46_args(XDR* xdrs, ConnPrepareArgs* a) {
  return xdr_u_int(xdrs, &a->conn) && xdr_ProgString(xdrs, &a->sql) && xdr_int(xdrs, &a->a) &&
         xdr_int(xdrs, &a->b);
}

bool_t xdr_BatchEntry(XDR* xdrs, BatchEntry* e) {
  // The order here is sql, entries, params. This differs from the p44 and p45 arguments, where
  // params precede entries.
  return xdr_ProgString(xdrs, &e->sql) &&
         U16CountArray(xdrs, &e->entries, &e->entry_count, xdr_proc_of<xdr_RowArrayEntry>) &&
         OptionalDataset(xdrs, &e->params);
}

bool_t xdr_p50_args(XDR* xdrs, BatchArgs* a) {
  // Arrays nest here: each batch entry can itself carry up to kProtoMaxU16Count row-array entries.
  return xdr_u_int(xdrs, &a->cursor) &&
         U16CountArray(xdrs, &a->entries, &a->entry_count, xdr_proc_of<xdr_BatchEntry>);
}

bool_t xdr_p51_args(XDR* xdrs, SavepointArgs* a) {
  return xdr_u_int(xdrs, &a->conn) && xdr_enum(xdrs, &a->operation) &&
         xdr_ProgString(xdrs, &a->name);
}

bool_t xdr_p53_args(XDR* xdrs, PrepBindExecArgs* a) {
  return xdr_p45_args(xdrs, a);
}

bool_t xdr_p55_args(XDR* xdrs, PrepExecRowArrayArgs* a) {
  // This matches p44 except that the entries use the RowArrayEntry24 codec.
  return xdr_u_int(xdrs, &a->cursor) && xdr_ProgString(xdrs, &a->sql) &&
         OptionalDataset(xdrs, &a->params) &&
         U16CountArray(xdrs, &a->entries, &a->entry_count, xdr_proc_of<xdr_RowArrayEntry24>);
}

bool_t xdr_p56_args(XDR* xdrs, XaCloseArgs* a) {
  return xdr_u_int(xdrs, &a->conn) && xdr_ProgString(xdrs, &a->info) && xdr_int(xdrs, &a->rmid) &&
         xdr_int(xdrs, &a->flags);
}

bool_t xdr_p57_args(XDR* xdrs, XidArgs* a) {
  return XaXid(xdrs, a);
}

bool_t xdr_p58_args(XDR* xdrs, XaCompleteArgs* a) {
  // The handle is an optional int pointer; when absent it decodes to null.
  return xdr_u_int(xdrs, &a->conn) && xdr_pointer(xdrs, &a->handle, xdr_proc_of<xdr_int>) &&
         xdr_int(xdrs, &a->rmid) && xdr_int(xdrs, &a->flags);
}

bool_t xdr_p59_args(XDR* xdrs, XidArgs* a) {
  return XaXid(xdrs, a);
}
bool_t xdr_p60_args(XDR* xdrs, XidArgs* a) {
  return XaXid(xdrs, a);
}

bool_t xdr_p61_args(XDR* xdrs, XaOpenArgs* a) {
  // threads is coded with xdr_bool, one full unit on the wire.
  return xdr_u_int(xdrs, &a->conn) && xdr_bool(xdrs, &a->threads) &&
         xdr_ProgString(xdrs, &a->info) && xdr_int(xdrs, &a->rmid) && xdr_int(xdrs, &a->flags);
}

bool_t xdr_p62_args(XDR* xdrs, XidArgs* a) {
  return XaXid(xdrs, a);
}

bool_t xdr_p63_args(XDR* xdrs, XaRecoverArgs* a) {
  // count here is a plain int request value. Only the result caps the returned XIDs.
  return xdr_u_int(xdrs, &a->conn) && xdr_int(xdrs, &a->count) && xdr_int(xdrs, &a->rmid) &&
         xdr_int(xdrs, &a->flags);
}

bool_t xdr_p64_args(XDR* xdrs, XidArgs* a) {
  return XaXid(xdrs, a);
}
bool_t xdr_p65_args(XDR* xdrs, XidArgs* a) {
  return XaXid(xdrs, a);
}

bool_t xdr_p66_args(XDR* xdrs, RowArray24Args* a) {
  // This is the p19 layout with RowArrayEntry24 entries.
  return xdr_u_int(xdrs, &a->cursor) &&
         U16CountArray(xdrs, &a->entries, &a->entry_count, xdr_proc_of<xdr_RowArrayEntry24>);
}

}  // namespace vnh
