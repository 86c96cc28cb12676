// The messages of program 300272 version 2: one argument record and one
// result record per procedure, and their XDR codecs.
//
// Start with the tables below; each record's fields are in wire order.
// Shared records inside the messages (datasets, row-status sets,
// descriptors, row-array entries, attributes, the connect information, the
// XID, the string list, the catalog records) are server/wire.h,
// server/dataset.h and server/rowstatus.h.
//
// Wire conventions (every unit 4 bytes, big-endian):
//   u32, i32, enum, bool      one unit
//   u16, i16                  one unit each (i16 sign-extended)
//   program string            u32 length + 1 (0: no text), bytes, padding
//   bounded string            u32 length, bytes, padding
//   optional X                bool; X follows when 1
//   array of X                u32 count, then the elements
// In memory every array is a u32 count followed by its element pointer.
//
// Every codec runs in the three XDR modes. Decoding allocates (malloc
// family) and checks each count and length against the limits below before
// it allocates; the free mode releases what decoding or a handler left in a
// record, also after a decode that failed half-way.
//
// Records hold no default member initialisers: the dispatcher zeroes the
// area each one lives in.
#pragma once

#include <cstdint>

#include "rpc/xdr.h"
#include "server/dataset.h"
#include "server/drv.h"
#include "server/rowstatus.h"
#include "server/wire.h"

namespace vnh {

// ---- Limits of what decoding accepts --------------------------------------

// Arrays whose count a driver operation takes as a u16: a larger count
// fails to decode rather than wrap.
inline constexpr uint32_t kProtoMaxU16Count = 0xFFFF;
// Rows of a type map.
inline constexpr uint32_t kProtoMaxTypeMapRows = 1024;
// Transaction identifiers of one XA recover reply; a request for more is
// served with this many.
inline constexpr uint32_t kProtoMaxRecoverXids = 1024;
// Row statuses and other u32-counted arrays of a reply.
inline constexpr uint32_t kProtoMaxStatuses = 1u << 20;

// ---- Shared records ----------------------------------------------------------

struct HandleArgs {
  uint32_t handle;
};
struct StatusRes {
  int32_t status;  // agent error code
};
struct IntValRes {
  int32_t value;  // XA code
};
struct StatusHandleRes {
  int32_t status;
  uint32_t handle;
};
// A handle and a bounded string (cursor name, SQL text).
struct HandleTextArgs {
  uint32_t handle;
  char* text;  // owned
};
// A status and a bounded string (cursor name, translated SQL).
struct StatusTextRes {
  int32_t status;
  char* text;  // owned
};

[[nodiscard]] bool_t xdr_Handle(XDR* xdrs, HandleArgs* args);
[[nodiscard]] bool_t xdr_Status(XDR* xdrs, StatusRes* res);
[[nodiscard]] bool_t xdr_IntVal(XDR* xdrs, IntValRes* res);
[[nodiscard]] bool_t xdr_StatusHandle(XDR* xdrs, StatusHandleRes* res);
[[nodiscard]] bool_t xdr_StrPair(XDR* xdrs, StrPair* pair);

// ---- Value kinds of get-info and set-option -------------------------------

enum : int16_t {
  kValueNone = 0,
  kValueText = 1,
  kValueNumber = 2,
};

// The value of a kind: nothing, a program string or an i32; another kind
// fails. The free mode releases the text whatever the kind.
[[nodiscard]] bool_t xdr_ValueByKind(XDR* xdrs, int16_t kind, char** text, int32_t* number);

// ---- Argument records -----------------------------------------------------

struct GetInfoArgs {  // get-info
  uint32_t handle;
  uint32_t code;  // info or option code
};
struct SetOptionArgs {  // set-option
  uint32_t handle;
  uint32_t code;
  int16_t kind;    // kValueNone, kValueText, kValueNumber; others fail
  char* text;      // kind 1; owned
  int32_t number;  // kind 2
};
struct ConnectRequestArgs {  // connect
  uint32_t env;
  ConnectInfo* info;  // optional; owned
};
struct BindParamsArgs {  // bind parameters
  uint32_t cursor;
  DAEDataset* params;  // optional; owned until it passes to the driver
};
struct NotCapableArgs {
  uint32_t handle;
  uint16_t a;
  uint16_t b;
};
struct RowArrayArgs {  // set row array
  uint32_t cursor;
  uint32_t entry_count;  // at most kProtoMaxU16Count
  RowArrayEntry* entries;
};
struct FetchArgs {  // fetch
  uint32_t cursor;
  uint16_t row_count;
};
struct TypeMapArgs {  // type map
  uint32_t handle;
  uint16_t kind;
};
struct RowsetFetchArgs {  // rowset fetch
  uint32_t cursor;
  int32_t value;
};
struct SetPosArgs {  // set position
  uint32_t cursor;
  int32_t row;
  uint16_t operation;
  uint16_t lock_type;
  DAEDataset* values;     // optional; owned until it passes
  uint32_t column_count;  // at most kProtoMaxU16Count
  uint16_t* columns;      // ascending result-column numbers of the values' columns
};
struct GetDataArgs {  // get data, get long data
  uint32_t cursor;
  int32_t column;  // 1-based
  int32_t row;     // 1-based
  uint32_t max_length;
};
struct PutDataArgs {
  uint32_t cursor;
  int32_t c_type;  // client type (enum)
  int16_t value;
  uint8_t* data;    // owned; type 24 arrives as characters x 4 bytes
  uint32_t length;  // bytes of data
};
// Catalog functions 30 to 39.
template <typename Record>
struct CatalogArgs {
  uint32_t cursor;
  Record* args;  // optional; owned
};
struct TypeInfoArgs {  // type info
  uint32_t cursor;
  int16_t sql_type;
};
struct ScrollFetchArgs {  // scroll fetch, fetch keeping long values
  uint32_t cursor;
  int32_t orientation;
  int32_t offset;
};
struct BulkArgs {  // bulk operations
  uint32_t cursor;
  uint16_t operation;
  uint32_t bookmark_count;  // at most kProtoMaxU16Count
  uint32_t* bookmarks;
  uint16_t row_count;         // bookmarks to use
  DAEDataset* values;         // optional; owned until it passes
  uint32_t column_count;      // at most kProtoMaxU16Count
  uint16_t* columns;          // ascending result-column numbers of the values' columns
  uint16_t columns_declared;  // the client's count of columns
};
struct PrepExecArgs {  // prepare and execute
  uint32_t cursor;
  char* sql;             // program string
  DAEDataset* params;    // optional; owned until it passes
  uint32_t entry_count;  // at most kProtoMaxU16Count
  RowArrayEntry* entries;
};
struct PrepBindExecArgs {  // prepare, bind and execute (45 and 53)
  uint32_t cursor;
  char* sql;
  DAEDataset* params;
  uint32_t entry_count;
  RowArrayEntry* entries;
  int32_t value;  // in and out
};
struct ConnPrepareArgs {  // prepare on a connection
  uint32_t conn;
  char* sql;
  int32_t a;
  int32_t b;
};
struct BatchArgs {  // execute batch
  uint32_t cursor;
  uint32_t entry_count;  // at most kProtoMaxU16Count
  BatchEntry* entries;
};
struct SavepointArgs {  // savepoint
  uint32_t conn;
  int32_t operation;
  char* name;
};
struct PrepExecRowArrayArgs {  // prepare and execute with a row array
  uint32_t cursor;
  char* sql;
  DAEDataset* params;
  uint32_t entry_count;  // at most kProtoMaxU16Count
  RowArrayEntry24* entries;
};
struct XaCloseArgs {  // XA close
  uint32_t conn;
  char* info;
  int32_t rmid;
  int32_t flags;
};
struct XidArgs {  // XA commit, end, forget, prepare, rollback, start
  uint32_t conn;
  XID* xid;  // optional; owned
  int32_t rmid;
  int32_t flags;
};
struct XaCompleteArgs {  // XA complete
  uint32_t conn;
  int32_t* handle;  // optional; owned
  int32_t rmid;
  int32_t flags;
};
struct XaOpenArgs {  // XA open
  uint32_t conn;
  int32_t threads;  // bool: worker thread
  char* info;
  int32_t rmid;
  int32_t flags;
};
struct XaRecoverArgs {  // XA recover
  uint32_t conn;
  int32_t count;
  int32_t rmid;
  int32_t flags;
};
struct RowArray24Args {  // set row array with texts
  uint32_t cursor;
  uint32_t entry_count;  // at most kProtoMaxU16Count
  RowArrayEntry24* entries;
};

[[nodiscard]] bool_t xdr_p1_args(XDR* xdrs, GetInfoArgs* args);
[[nodiscard]] bool_t xdr_p2_args(XDR* xdrs, SetOptionArgs* args);
[[nodiscard]] bool_t xdr_p6_args(XDR* xdrs, ConnectRequestArgs* args);
[[nodiscard]] bool_t xdr_p11_args(XDR* xdrs, HandleTextArgs* args);
[[nodiscard]] bool_t xdr_p12_args(XDR* xdrs, HandleTextArgs* args);
[[nodiscard]] bool_t xdr_p13_args(XDR* xdrs, BindParamsArgs* args);
[[nodiscard]] bool_t xdr_p15_args(XDR* xdrs, NotCapableArgs* args);
[[nodiscard]] bool_t xdr_p18_args(XDR* xdrs, HandleTextArgs* args);
[[nodiscard]] bool_t xdr_p19_args(XDR* xdrs, RowArrayArgs* args);
[[nodiscard]] bool_t xdr_p20_args(XDR* xdrs, FetchArgs* args);
[[nodiscard]] bool_t xdr_p24_args(XDR* xdrs, TypeMapArgs* args);
[[nodiscard]] bool_t xdr_p26_args(XDR* xdrs, RowsetFetchArgs* args);
[[nodiscard]] bool_t xdr_p27_args(XDR* xdrs, SetPosArgs* args);
[[nodiscard]] bool_t xdr_p28_args(XDR* xdrs, GetDataArgs* args);
[[nodiscard]] bool_t xdr_PutDataArgs(XDR* xdrs, PutDataArgs* args);
[[nodiscard]] bool_t xdr_p30_args(XDR* xdrs, CatalogArgs<CatArgs4S>* args);
[[nodiscard]] bool_t xdr_p31_args(XDR* xdrs, CatalogArgs<CatArgs4S>* args);
[[nodiscard]] bool_t xdr_p32_args(XDR* xdrs, CatalogArgs<CatArgs6S>* args);
[[nodiscard]] bool_t xdr_p33_args(XDR* xdrs, CatalogArgs<CatArgs3S>* args);
[[nodiscard]] bool_t xdr_p34_args(XDR* xdrs, CatalogArgs<CatArgs4S>* args);
[[nodiscard]] bool_t xdr_p35_args(XDR* xdrs, CatalogArgs<CatArgs3S>* args);
[[nodiscard]] bool_t xdr_p36_args(XDR* xdrs, CatalogArgs<CatArgs3S3U>* args);
[[nodiscard]] bool_t xdr_p37_args(XDR* xdrs, CatalogArgs<CatArgs3S2U>* args);
[[nodiscard]] bool_t xdr_p38_args(XDR* xdrs, CatalogArgs<CatArgs3S>* args);
[[nodiscard]] bool_t xdr_p39_args(XDR* xdrs, CatalogArgs<CatArgs4S>* args);
[[nodiscard]] bool_t xdr_p40_args(XDR* xdrs, TypeInfoArgs* args);
[[nodiscard]] bool_t xdr_p42_args(XDR* xdrs, ScrollFetchArgs* args);
[[nodiscard]] bool_t xdr_p43_args(XDR* xdrs, BulkArgs* args);
[[nodiscard]] bool_t xdr_p44_args(XDR* xdrs, PrepExecArgs* args);
[[nodiscard]] bool_t xdr_p45_args(XDR* xdrs, PrepBindExecArgs* args);
[[nodiscard]] bool_t xdr_p46_args(XDR* xdrs, ConnPrepareArgs* args);
[[nodiscard]] bool_t xdr_BatchEntry(XDR* xdrs, BatchEntry* entry);
[[nodiscard]] bool_t xdr_p50_args(XDR* xdrs, BatchArgs* args);
[[nodiscard]] bool_t xdr_p51_args(XDR* xdrs, SavepointArgs* args);
[[nodiscard]] bool_t xdr_p53_args(XDR* xdrs, PrepBindExecArgs* args);
[[nodiscard]] bool_t xdr_p55_args(XDR* xdrs, PrepExecRowArrayArgs* args);
[[nodiscard]] bool_t xdr_p56_args(XDR* xdrs, XaCloseArgs* args);
[[nodiscard]] bool_t xdr_p57_args(XDR* xdrs, XidArgs* args);
[[nodiscard]] bool_t xdr_p58_args(XDR* xdrs, XaCompleteArgs* args);
[[nodiscard]] bool_t xdr_p59_args(XDR* xdrs, XidArgs* args);
[[nodiscard]] bool_t xdr_p60_args(XDR* xdrs, XidArgs* args);
[[nodiscard]] bool_t xdr_p61_args(XDR* xdrs, XaOpenArgs* args);
[[nodiscard]] bool_t xdr_p62_args(XDR* xdrs, XidArgs* args);
[[nodiscard]] bool_t xdr_p63_args(XDR* xdrs, XaRecoverArgs* args);
[[nodiscard]] bool_t xdr_p64_args(XDR* xdrs, XidArgs* args);
[[nodiscard]] bool_t xdr_p65_args(XDR* xdrs, XidArgs* args);
[[nodiscard]] bool_t xdr_p66_args(XDR* xdrs, RowArray24Args* args);

// ---- Result records --------------------------------------------------------

struct GetInfoRes {  // get-info
  int32_t status;
  int16_t kind;    // kValueNone, kValueText, kValueNumber; others fail
  char* text;      // kind 1; owned
  int32_t number;  // kind 2
};
struct GetErrorsRes {  // get-errors
  int32_t status;
  StrList list;  // at most kStrListMax texts
};
struct ConnectRes {  // connect
  int32_t status;
  uint32_t conn;
  char* message;  // program string: the joined diagnostics of a failed connect
};
struct NotCapableRes {
  int32_t status;
  uint16_t value;
};
struct DescribeRes {  // describe columns, describe parameters
  int32_t status;
  uint32_t count;
  DAEColDesc* descs;
};
struct FetchRes {  // fetch
  int32_t status;
  DAEDataset rows;  // always sent
};
struct TypeMapRes {  // type map
  int32_t status;
  DRV_TypeMap* map;  // optional; only kind 1 can be sent
};
struct RowsetRes {  // rowset fetch, scroll fetch, fetch keeping long values
  int32_t status;
  RowStatusSet* set;  // optional; owned
  uint32_t rows;      // rows in the rowset
  int32_t limit;      // the scroll state's row-limit value
};
struct SetPosRes {  // set position
  int32_t status;
  uint32_t count;
  uint16_t* statuses;
};
struct GetDataRes {  // get data, get long data
  int32_t status;
  uint8_t* data;         // type 24: characters x 4 bytes, sent as UTF-8
  uint32_t data_length;  // bytes of data
  int32_t c_type;        // client type (enum); sent after the data
  int32_t length;        // bytes; sent in characters for type 24
};
struct ParamDataRes {  // parameter data
  int32_t status;
  int32_t a;
  int32_t b;
  uint32_t count;
  uint16_t* array;
};
struct BulkRes {  // bulk operations
  int32_t status;
  uint32_t count;  // statuses: one per bookmark used
  uint16_t* statuses;
  uint16_t row_count;  // rows affected
  RowStatusSet* set;   // optional; fetch by bookmark
};
struct PrepBindExecRes {  // prepare, bind and execute
  int32_t status;
  int32_t value;
  uint32_t col_count;
  DAEColDesc* cols;
  uint32_t param_count;
  DAEColDesc* params;
  int32_t last;
};
struct DescribeWideRes {  // describe columns for wide clients
  int32_t status;
  uint32_t count;
  DAEColDesc* cols;
  DAEDataset rows;  // always sent
};
struct BatchRes {  // execute batch
  int32_t status;
  uint32_t count;
  int32_t* results;  // one per statement
};
struct ColAttributesRes {  // column attributes
  int32_t status;
  uint16_t col_count;
  uint16_t attr_count;
  uint32_t n_cols;
  DAEColDesc* cols;
  uint32_t n_attrs;
  ATTR_Entry* attrs;  // texts owned
};
struct PrepBindExecAttrRes {  // prepare, bind and execute with column attributes
  int32_t status;
  int32_t value;
  uint32_t col_count;
  DAEColDesc* cols;
  uint32_t param_count;
  DAEColDesc* params;
  int32_t last;
  uint16_t attr_count;
  uint32_t n_attrs;
  ATTR_Entry* attrs;
};
struct XaCompleteRes {  // XA complete
  int32_t code;
  int32_t value;
};
struct XaRecoverRes {  // XA recover
  int32_t count;       // identifiers found, or an XA code
  uint32_t n_xids;
  XID* xids;
};

[[nodiscard]] bool_t xdr_p1_res(XDR* xdrs, GetInfoRes* res);
[[nodiscard]] bool_t xdr_p3_res(XDR* xdrs, GetErrorsRes* res);
[[nodiscard]] bool_t xdr_p6_res(XDR* xdrs, ConnectRes* res);
[[nodiscard]] bool_t xdr_p10_res(XDR* xdrs, StatusTextRes* res);
[[nodiscard]] bool_t xdr_p15_res(XDR* xdrs, NotCapableRes* res);
[[nodiscard]] bool_t xdr_p16_res(XDR* xdrs, DescribeRes* res);
[[nodiscard]] bool_t xdr_p18_res(XDR* xdrs, StatusTextRes* res);
[[nodiscard]] bool_t xdr_p20_res(XDR* xdrs, FetchRes* res);
[[nodiscard]] bool_t xdr_TypeMap(XDR* xdrs, DRV_TypeMap* map);
[[nodiscard]] bool_t xdr_p24_res(XDR* xdrs, TypeMapRes* res);
[[nodiscard]] bool_t xdr_p26_res(XDR* xdrs, RowsetRes* res);
[[nodiscard]] bool_t xdr_p27_res(XDR* xdrs, SetPosRes* res);
// The data comes before its client type on the wire; decoding reads the
// bytes first and widens UTF-8 once the type is known.
[[nodiscard]] bool_t xdr_GetDataRes(XDR* xdrs, GetDataRes* res);
[[nodiscard]] bool_t xdr_p41_res(XDR* xdrs, ParamDataRes* res);
[[nodiscard]] bool_t xdr_p43_res(XDR* xdrs, BulkRes* res);
[[nodiscard]] bool_t xdr_p45_res(XDR* xdrs, PrepBindExecRes* res);
[[nodiscard]] bool_t xdr_p46_res(XDR* xdrs, StatusHandleRes* res);
[[nodiscard]] bool_t xdr_p47_res(XDR* xdrs, DescribeWideRes* res);
[[nodiscard]] bool_t xdr_p50_res(XDR* xdrs, BatchRes* res);
[[nodiscard]] bool_t xdr_p52_res(XDR* xdrs, ColAttributesRes* res);
[[nodiscard]] bool_t xdr_p53_res(XDR* xdrs, PrepBindExecAttrRes* res);
[[nodiscard]] bool_t xdr_p58_res(XDR* xdrs, XaCompleteRes* res);
[[nodiscard]] bool_t xdr_p63_res(XDR* xdrs, XaRecoverRes* res);

}  // namespace vnh
