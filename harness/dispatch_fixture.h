// Fixtures for dispatcher tests and fuzz targets (library `dispatch-fixture`):
// a transport in memory and a probe method table.
//
// FakeTransport serves one call: its get-arguments operation decodes the
// bytes a test put in `args`, its reply operation encodes the result into
// `reply` (or notes the RPC error), its control operation answers as
// scripted. Probe slots note every call they get, in slot order, as text
// ("Prepare(5,select 1)") in ProbeLog(), return 100 + their slot number (XA
// slots: minus the slot number) and hand out small canned outputs; the
// datasets and arrays that pass to them are freed, as a driver would.
#pragma once

#include <openssl/types.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "harness/xdr_fixture.h"
#include "rpc/svc.h"
#include "server/dbsv_code.h"
#include "server/dbsv_main.h"
#include "server/drv.h"
#include "server/proto.h"
#include "server/wire_alloc.h"

namespace vnh::testing {

// ---- The transport ------------------------------------------------------------------

struct FakeTransport {
  // Encoding of a SUCCESS reply is limited to this many bytes, so a result that encodes larger
  // leaves encode_failed set and Reply returns false.
  static constexpr size_t kReplyRoom = 64 * 1024;  // larger than any reply the tests expect

  SVCXPRT xprt;
  Bytes args;                  // the call's encoded arguments
  // Call resets this to ~0u first, so after a call ~0u means the dispatcher never reached the
  // reply operation, and any other value is the accept_stat it sent.
  uint32_t reply_stat = ~0u;   // accept_stat of the reply; ~0u: none sent
  // Left empty by Call and filled only when reply_stat is SUCCESS; replies with any other status
  // never touch it.
  Bytes reply;                 // the encoded results of a SUCCESS reply
  bool encode_failed = false;  // the results did not encode
  // Scripted control answers.
  bool ssl_capable = true;     // SVCCTL_SSL_CAPABLE
  // When false, SVCCTL_SET_SSL_CTX is refused and ssl_ctx_set stays as it was.
  bool accept_ssl_ctx = true;  // SVCCTL_SET_SSL_CTX
  // The last context the dispatcher passed through SVCCTL_SET_SSL_CTX; it is only stored here and
  // never freed by this struct.
  SSL_CTX* ssl_ctx_set = nullptr;

  // All instances share one static operations table; the instance is found again through xp_p1,
  // which each static callback reads back in Of.
  FakeTransport() {
    static const svc_xprt_ops kOps = {
        .xp_recv = nullptr,
        .xp_stat = nullptr,
        .xp_getargs = GetArgs,
        .xp_reply = Reply,
        .xp_freeargs = FreeArgs,
        .xp_destroy = nullptr,
        .xp_control = Control,
    };
    // The remaining operations are null, so only the get-arguments, reply, free-arguments and
    // control paths can be exercised through this transport.
    xprt.xp_ops = &kOps;
    xprt.xp_p1 = this;
  }
  // Copying is deleted because a copy's xprt.xp_p1 would still point at the original, and its
  // callbacks would write into the wrong object.
  FakeTransport(const FakeTransport&) = delete;
  FakeTransport& operator=(const FakeTransport&) = delete;

  // Runs procedure `proc` of the agent's program with args.
  void Call(uint32_t proc, const Bytes& call_args) {
    // Every field a previous call may have set is reset before dispatching, so a second Call on
    // the same transport never reports the first call's reply or failure.
    args = call_args;
    reply_stat = ~0u;
    reply.clear();
    encode_failed = false;
    svc_req request;
    request.rq_prog = kDbsvProgram;
    request.rq_vers = kDbsvVersion;
    request.rq_proc = proc;
    request.rq_xprt = &xprt;
    // The dispatcher drives the rest of the call through the callbacks below: GetArgs decodes from
    // args, Reply fills reply_stat and reply, and FreeArgs releases the decoded record.
    dbsv_dispatch_2(&request, &xprt);
  }

 private:
  static FakeTransport* Of(SVCXPRT* x) { return static_cast<FakeTransport*>(x->xp_p1); }

  // Decodes from a fresh memory stream over the stored args on every call, so the dispatcher can
  // ask for the arguments more than once and get the same result; kXdrNoBound is passed through as
  // the proc's third argument.
  static bool_t GetArgs(SVCXPRT* x, xdrproc_t proc, void* record) {
    Bytes& bytes = Of(x)->args;
    XDR xdrs;
    xdrmem_create(&xdrs, bytes.data(), static_cast<uint32_t>(bytes.size()), XDR_DECODE);
    return proc(&xdrs, record, kXdrNoBound);
  }

  // Only the accept_stat is recorded for a non-SUCCESS reply, and true is returned without
  // encoding anything, so reply stays empty for error replies.
  static bool_t Reply(SVCXPRT* x, rpc_msg* msg) {
    FakeTransport* self = Of(x);
    self->reply_stat = msg->rm_reply.rp_acpt.ar_stat;
    if (self->reply_stat != SUCCESS) return kTrue;
    bool ok = false;
    // The results are encoded with the procedure and record the dispatcher put in the reply
    // message, into at most kReplyRoom bytes; ok tells whether that encoding succeeded.
    self->reply = Encode(
        [&](XDR* xdrs) {
          return msg->rm_reply.rp_acpt.ar_results.proc(xdrs, msg->rm_reply.rp_acpt.ar_results.where,
                                                       kXdrNoBound);
        },
        &ok, kReplyRoom);
    // The same outcome is both stored for the test and returned to the dispatcher, so a failed
    // encode is visible either way.
    self->encode_failed = !ok;
    return ok ? kTrue : kFalse;
  }

  // Releases whatever GetArgs decoded into the record, and always reports success.
  static bool_t FreeArgs(SVCXPRT*, xdrproc_t proc, void* record) {
    xdr_free(proc, record);
    return kTrue;
  }

  // Answers only the two SSL controls, as scripted by ssl_capable and accept_ssl_ctx; any other
  // code gets false, as if unsupported.
  static bool_t Control(SVCXPRT* x, uint32_t code, void* argument) {
    FakeTransport* self = Of(x);
    switch (code) {
      case SVCCTL_SSL_CAPABLE:
        // When capable, the answer 1 is written into the int32 the argument points to.
        if (!self->ssl_capable) return kFalse;
        *static_cast<int32_t*>(argument) = 1;
        return kTrue;
      case SVCCTL_SET_SSL_CTX:
        if (!self->accept_ssl_ctx) return kFalse;
        self->ssl_ctx_set = static_cast<SSL_CTX*>(argument);
        return kTrue;
      default:
        return kFalse;
    }
  }
};

// ---- The probe table -----------------------------------------------------------------

// What the probe slots were called with, one entry per call separated by
// blanks.
inline std::string& ProbeLog() {
  // A function-local static, so one log is shared by every probe slot and every test in the
  // process; UseTable clears it when it installs a table.
  static std::string log;
  return log;
}

// The texts the probe's GetErrors hands out (null entries allowed).
struct ProbeErrors {
  // GetErrors copies the first count entries of texts, so count must stay within 0 to 4, the size
  // of the array.
  int count = 3;
  // The null second entry lets a test see how a null message among real ones is handled.
  const char* texts[4] = {"first", nullptr, "third", nullptr};
};
inline ProbeErrors& ProbeErrorTexts() {
  static ProbeErrors errors;
  return errors;
}

namespace probe {

// Numbers appear in the log in plain decimal, so a handle of 0x205 is logged as 517.
inline std::string N(int64_t v) {
  return std::to_string(v);
}
// A null string is logged as the word null, so a null argument can be told apart from an empty
// one.
inline std::string T(const char* text) {
  return text == nullptr ? "null" : text;
}
// Logs a dataset by its shape only, for example a dataset with 2 columns and 3 rows gives ds2x3.
inline std::string Ds(const DAEDataset* ds) {
  return ds == nullptr ? "null" : "ds" + N(ds->col_count) + "x" + N(ds->row_count);
}
// Logs each entry's sql_type after the count, for example two entries with types 4 and -7 give
// 2:[4 -7].
template <typename Entry>
inline std::string Entries(uint16_t n, const Entry* e) {
  std::string out = N(n) + ":[";
  for (uint16_t i = 0; i < n; ++i) out += (i ? " " : "") + N(e[i].sql_type);
  return out + "]";
}
inline std::string Columns(uint16_t n, const uint16_t* columns) {
  std::string out = "[";
  for (uint16_t i = 0; i < n; ++i) out += (i ? " " : "") + N(columns[i]);
  return out + "]";
}
// The array size is deduced from the member's type, so each catalog argument struct logs all of
// its texts, comma-joined, with null entries written as null.
template <int kTexts>
inline std::string Texts(char* const (&texts)[kTexts]) {
  std::string out;
  for (int i = 0; i < kTexts; ++i) out += (i ? "," : "") + T(texts[i]);
  return out;
}
// A null argument block logs as a dash; when the block has a flags member, its values follow the
// texts, so texts a, null, t and flags 1, 2 give a,null,t,1,2.
template <typename Cat>
inline std::string Catalog(const Cat* args) {
  if (args == nullptr) return "-";
  std::string out = Texts(args->texts);
  if constexpr (requires { args->flags; }) {
    for (uint16_t f : args->flags) out += "," + N(f);
  }
  return out;
}

// Appends the call to the shared log, space-separated, and makes the slot's return code: slots 55
// to 64 return minus the slot (56 gives -56), all others 100 plus the slot (11 gives 111).
inline int Note(int slot, const std::string& call) {
  std::string& log = ProbeLog();
  log += (log.empty() ? "" : " ") + call;
  return slot >= 55 && slot <= 64 ? -slot : 100 + slot;
}

// Canned outputs.
inline DAEColDesc* TwoDescs(uint16_t* count) {
  // Two column descriptions named c1 and c2, with the count set to 2.
  DAEColDesc* descs = DAEColDescsAlloc(2);
  std::strcpy(descs[0].name, "c1");
  std::strcpy(descs[1].name, "c2");
  *count = 2;
  return descs;
}
// Two zeroed uint16 values with the second set to 1, so the caller receives {0, 1} in a heap array
// it is to free.
inline uint16_t* TwoStatuses() {
  auto* s = static_cast<uint16_t*>(std::calloc(2, sizeof(uint16_t)));
  s[1] = 1;
  return s;
}
// One i32 column, one row holding 42.
inline void FillOneCell(DAEDataset* ds) {
  DAEColDesc desc{};
  desc.c_type = 5;
  desc.length = 4;
  (void)DAEDatasetFromColDescs(&desc, 1, 1, ds);
  ds->row_count = 1;
  ds->cols[0].indicators[0] = 0;
  int32_t value = 42;
  std::memcpy(ds->cols[0].values, &value, sizeof value);
}
inline RowStatusSet* OneRowSet() {
  RowStatusSet* set = nullptr;
  (void)RowStatusSetCreate(&set, 1);
  return set;
}
// One heap attribute with id 5, kind kAttrInt32 and value 7, and the count set to 1.
inline ATTR_Entry* OneAttr(uint16_t* count) {
  auto* a = static_cast<ATTR_Entry*>(std::calloc(1, sizeof(ATTR_Entry)));
  a->id = 5;
  a->kind = kAttrInt32;
  a->value.i32 = 7;
  *count = 1;
  return a;
}
// The pointer is taken by value, so only this local copy can be cleared; the caller's pointer must
// not be used afterwards.
inline void FreeDs(DAEDataset* ds) {
  DAEDatasetFree(&ds);
}

// GetTypeMap points the map at this shared array instead of a heap copy, so every kind-1 request
// receives the same two rows.
inline DRV_TypeMapRow kTypeMapRows[2] = {{1, 0xFFFD, 0x2A31FE}, {-7, 0, 0x2821FE}};

// Bits 24 to 27 of the code choose the output: 1 writes the text probe-text, 2 writes four fixed
// bytes, any other value leaves the buffer untouched; len is logged as present or null but never
// written.
inline int GetInfo(uint32_t h, uint32_t code, void* buffer, int32_t size, uint16_t* len) {
  if (((code >> 24) & 0xF) == 1) std::strcpy(static_cast<char*>(buffer), "probe-text");
  if (((code >> 24) & 0xF) == 2) std::memcpy(buffer, "\x04\x03\x02\x01", 4);
  return Note(
      0, "GetInfo(" + N(h) + "," + N(code) + "," + N(size) + "," + (len ? "len" : "null") + ")");
}
// With bits 24 to 27 equal to 1 the value is read as a C string, otherwise as a uint32 logged with
// a # prefix; code 0x01000001 logs as 16777217 with the string.
inline int SetOption(uint32_t h, uint32_t code, void* value) {
  std::string v = ((code >> 24) & 0xF) == 1 ? T(static_cast<char*>(value))
                                            : "#" + N(*static_cast<uint32_t*>(value));
  return Note(1, "SetOption(" + N(h) + "," + N(code) + "," + v + ")");
}
// Returns 0 regardless of the logged slot code; the text array gets count plus one zeroed
// pointers, so it always ends in a null entry, and each non-null text is a strdup copy.
inline int GetErrors(uint32_t h, StrList* list) {
  const ProbeErrors& e = ProbeErrorTexts();
  list->native_error = 7;
  list->count = static_cast<uint32_t>(e.count);
  list->texts = static_cast<char**>(std::calloc(e.count + 1, sizeof(char*)));
  for (int i = 0; i < e.count; ++i) list->texts[i] = e.texts[i] ? strdup(e.texts[i]) : nullptr;
  Note(2, "GetErrors(" + N(h) + ")");
  return 0;
}
// Each slot that hands out a handle uses its own fixed value (0x203 here, 0x205, 0x207 and 0x22D
// elsewhere), so the log shows which handle later calls received.
inline int Init(StrPair* p, uint32_t* env) {
  *env = 0x203;
  return Note(3, "Init(" + T(p->first) + "," + T(p->second) + ")");
}
inline int Term(uint32_t h) {
  return Note(4, "Term(" + N(h) + ")");
}
// A null connect block logs as null in place of its four fields.
inline int Connect(uint32_t env, ConnectInfo* i, uint32_t* conn) {
  *conn = 0x205;
  return Note(5, "Connect(" + N(env) + "," +
                     (i ? T(i->oracle_sid) + "," + T(i->connect_string) + "," + T(i->user) + "," +
                              N(i->read_only)
                        : "null") +
                     ")");
}
inline int Disconnect(uint32_t h) {
  return Note(6, "Disconnect(" + N(h) + ")");
}
inline int AllocCursor(uint32_t h, uint32_t* c) {
  *c = 0x207;
  return Note(7, "AllocCursor(" + N(h) + ")");
}
inline int FreeCursor(uint32_t h) {
  return Note(8, "FreeCursor(" + N(h) + ")");
}
inline int GetCursorName(uint32_t h, char* buffer, int32_t size, uint16_t* len) {
  std::strcpy(buffer, "cur1");
  return Note(9, "GetCursorName(" + N(h) + "," + N(size) + "," + (len ? "len" : "null") + ")");
}
inline int SetCursorName(uint32_t h, const char* name) {
  return Note(10, "SetCursorName(" + N(h) + "," + T(name) + ")");
}
inline int Prepare(uint32_t h, const char* sql) {
  return Note(11, "Prepare(" + N(h) + "," + T(sql) + ")");
}
// The dataset is logged before it is freed, since Ds reads its counts; the same log-then-free
// order holds in every slot that frees an input.
inline int BindParams(uint32_t h, DAEDataset* ds) {
  int rc = Note(12, "BindParams(" + N(h) + "," + Ds(ds) + ")");
  FreeDs(ds);
  return rc;
}
inline int Execute(uint32_t h) {
  return Note(13, "Execute(" + N(h) + ")");
}
inline int NotCapable(uint32_t h, uint16_t a, uint16_t b, uint16_t* out) {
  *out = 2;
  return Note(14, "NotCapable(" + N(h) + "," + N(a) + "," + N(b) + ")");
}
inline int DescribeCols(uint32_t h, uint16_t* n, DAEColDesc** d) {
  *d = TwoDescs(n);
  return Note(15, "DescribeCols(" + N(h) + ")");
}
inline int DescribeParams(uint32_t h, uint16_t* n, DAEColDesc** d) {
  *d = TwoDescs(n);
  return Note(16, "DescribeParams(" + N(h) + ")");
}
inline int NativeSQL(uint32_t h, const char* sql, char* buffer, int32_t size, uint16_t* len) {
  std::strcpy(buffer, "native");
  return Note(
      17, "NativeSQL(" + N(h) + "," + T(sql) + "," + N(size) + "," + (len ? "len" : "null") + ")");
}
inline int SetRowArray(uint32_t h, uint16_t n, const RowArrayEntry* e) {
  return Note(18, "SetRowArray(" + N(h) + "," + Entries(n, e) + ")");
}
// Fills the caller's dataset with the one-cell output before logging; the dataset's earlier layout
// is replaced by FillOneCell.
inline int Fetch(uint32_t h, uint16_t rows, DAEDataset* out) {
  FillOneCell(out);
  return Note(19, "Fetch(" + N(h) + "," + N(rows) + ")");
}
inline int CloseCursor(uint32_t h) {
  return Note(20, "CloseCursor(" + N(h) + ")");
}
inline int Commit(uint32_t h) {
  return Note(21, "Commit(" + N(h) + ")");
}
inline int Rollback(uint32_t h) {
  return Note(22, "Rollback(" + N(h) + ")");
}
// Only kind 1 gets rows; for any other kind the map's count and rows are left as the caller set
// them.
inline int GetTypeMap(uint32_t h, DRV_TypeMap* map) {
  if (map->kind == 1) {
    map->count = 2;
    map->rows = kTypeMapRows;
  }
  return Note(23, "GetTypeMap(" + N(h) + "," + N(map->kind) + ")");
}
inline int MoreResults(uint32_t h) {
  return Note(24, "MoreResults(" + N(h) + ")");
}
// The slot number is a template argument so each catalog slot below is a one-line wrapper over the
// same logging.
template <int kSlot, typename Cat>
int CatalogSlot(const char* name, uint32_t h, Cat* args) {
  return Note(kSlot, std::string(name) + "(" + N(h) + "," + Catalog(args) + ")");
}
inline int DDTypeInfo(uint32_t h, int32_t type) {
  return Note(35, "DDTypeInfo(" + N(h) + "," + N(type) + ")");
}
// Hands out a one-row status set, 3 rows and a limit of -4 whatever the request; ScrollSlot gives
// the same outputs.
inline int FetchRowset(uint32_t h, RowStatusSet** set, uint32_t v, uint32_t* rows, int32_t* limit) {
  *set = OneRowSet();
  *rows = 3;
  *limit = -4;
  return Note(36, "FetchRowset(" + N(h) + "," + N(v) + ")");
}
// Statuses are set before logging; the values dataset and the columns array are both freed after
// the log entry is made.
inline int SetPos(uint32_t h, int32_t row, uint16_t op, uint16_t lock, uint16_t** statuses,
                  uint32_t* count, DAEDataset* values, uint16_t* columns, uint16_t ncols) {
  *statuses = TwoStatuses();
  *count = 2;
  int rc = Note(37, "SetPos(" + N(h) + "," + N(row) + "," + N(op) + "," + N(lock) + "," +
                        Ds(values) + "," + Columns(ncols, columns) + ")");
  FreeDs(values);
  std::free(columns);
  return rc;
}
inline int ParamData(uint32_t h, int32_t* a, int32_t* b, uint16_t** array, uint32_t* count) {
  *a = 1;
  *b = 2;
  *array = TwoStatuses();
  *count = 2;
  return Note(38, "ParamData(" + N(h) + ")");
}
// The data is logged as raw bytes of the given length, so embedded zero bytes stay in the log
// entry.
inline int PutData(uint32_t h, int32_t type, int32_t v, const uint8_t* data, uint32_t length) {
  std::string bytes(reinterpret_cast<const char*>(data), length);
  return Note(39, "PutData(" + N(h) + "," + N(type) + "," + N(v) + "," + bytes + ")");
}
// Hands out a heap copy of abc with data length 3, type 1 and length 3, whatever column, row or
// maximum was asked for.
inline int DataSlot(int slot, const char* name, uint32_t h, int32_t column, int32_t row,
                    int32_t max, uint8_t** data, uint32_t* data_length, int32_t* type,
                    int32_t* length) {
  *data = reinterpret_cast<uint8_t*>(strdup("abc"));
  *data_length = 3;
  *type = 1;
  *length = 3;
  return Note(slot,
              std::string(name) + "(" + N(h) + "," + N(column) + "," + N(row) + "," + N(max) + ")");
}
inline int ScrollSlot(int slot, const char* name, uint32_t h, RowStatusSet** set,
                      int32_t orientation, uint32_t* rows, int32_t* limit, int32_t offset) {
  *set = OneRowSet();
  *rows = 3;
  *limit = -4;
  return Note(slot, std::string(name) + "(" + N(h) + "," + N(orientation) + "," + N(offset) + ")");
}
// The last RowStatusSet parameter is never written; the bookmark list opened here is closed by the
// ] in the log text below.
inline int BulkOperations(uint32_t h, uint16_t op, const uint32_t* bookmarks, uint16_t rows,
                          DAEDataset* values, uint16_t* columns, uint16_t ncols,
                          uint16_t** statuses, uint16_t* row_count, RowStatusSet**) {
  std::string marks = "[";
  for (uint16_t i = 0; i < rows; ++i) marks += (i ? " " : "") + N(bookmarks[i]);
  *statuses = TwoStatuses();
  *row_count = 2;
  int rc = Note(42, "BulkOperations(" + N(h) + "," + N(op) + "," + marks + "]," + Ds(values) + "," +
                        Columns(ncols, columns) + ")");
  FreeDs(values);
  std::free(columns);
  return rc;
}
inline int PrepareExecute(uint32_t h, const char* sql, DAEDataset* ds, uint16_t n,
                          const RowArrayEntry* e) {
  int rc =
      Note(43, "PrepareExecute(" + N(h) + "," + T(sql) + "," + Ds(ds) + "," + Entries(n, e) + ")");
  FreeDs(ds);
  return rc;
}
// The value io points at is logged with a leading * before it is replaced by 10, so the log shows
// what came in and the caller sees 10 go out.
inline std::string BindExecNote(const char* name, uint32_t h, const char* sql, DAEDataset* ds,
                                uint16_t n, const RowArrayEntry* e, int32_t* io) {
  std::string call = std::string(name) + "(" + N(h) + "," + T(sql) + "," + Ds(ds) + "," +
                     Entries(n, e) + ",*" + N(*io) + ")";
  FreeDs(ds);
  *io = 10;
  return call;
}
// Outputs are written before the shared note, and last is always 11; PrepBindExec2 adds one
// attribute on top of the same outputs.
inline int PrepBindExec(uint32_t h, const char* sql, DAEDataset* ds, uint16_t n,
                        const RowArrayEntry* e, int32_t* io, uint16_t* ncols, DAEColDesc** cols,
                        uint16_t* nparams, DAEColDesc** params, int32_t* last) {
  *cols = TwoDescs(ncols);
  *params = TwoDescs(nparams);
  *last = 11;
  return Note(44, BindExecNote("PrepBindExec", h, sql, ds, n, e, io));
}
inline int ConnPrepare(uint32_t h, const char* sql, int32_t a, int32_t b, uint32_t* cursor) {
  *cursor = 0x22D;
  return Note(45, "ConnPrepare(" + N(h) + "," + T(sql) + "," + N(a) + "," + N(b) + ")");
}
inline int DescribeColsW(uint32_t h, uint16_t* n, DAEColDesc** cols, DAEDataset* rows) {
  *cols = TwoDescs(n);
  FillOneCell(rows);
  return Note(46, "DescribeColsW(" + N(h) + ")");
}
// Each entry's params dataset is logged and then freed inside the loop, so the entries hold no
// datasets afterwards; the results array {1, 2} is the caller's to free.
inline int ExecBatch(uint32_t h, uint16_t n, BatchEntry* entries, uint16_t* count,
                     int32_t** results) {
  std::string call = "ExecBatch(" + N(h) + "," + N(n) + ":[";
  for (uint16_t i = 0; i < n; ++i) {
    call += (i ? " " : "") + T(entries[i].sql) + "," + N(entries[i].entry_count) + "," +
            Ds(entries[i].params);
    DAEDatasetFree(&entries[i].params);
  }
  *results = static_cast<int32_t*>(std::calloc(2, sizeof(int32_t)));
  (*results)[0] = 1;
  (*results)[1] = 2;
  *count = 2;
  return Note(49, call + "])");
}
inline int Savepoint(uint32_t h, int32_t op, const char* name) {
  return Note(50, "Savepoint(" + N(h) + "," + N(op) + "," + T(name) + ")");
}
inline int ColAttributes(uint32_t h, uint16_t* ncols, uint16_t* nattrs, DAEColDesc** cols,
                         ATTR_Entry** attrs) {
  *cols = TwoDescs(ncols);
  *attrs = OneAttr(nattrs);
  return Note(51, "ColAttributes(" + N(h) + ")");
}
inline int PrepBindExec2(uint32_t h, const char* sql, DAEDataset* ds, uint16_t n,
                         const RowArrayEntry* e, int32_t* io, uint16_t* ncols, DAEColDesc** cols,
                         uint16_t* nparams, DAEColDesc** params, uint16_t* nattrs,
                         ATTR_Entry** attrs, int32_t* last) {
  *cols = TwoDescs(ncols);
  *params = TwoDescs(nparams);
  *attrs = OneAttr(nattrs);
  *last = 11;
  return Note(52, BindExecNote("PrepBindExec2", h, sql, ds, n, e, io));
}
inline int Cancel(uint32_t h) {
  return Note(53, "Cancel(" + N(h) + ")");
}
inline int PrepExecRowArray(uint32_t h, const char* sql, DAEDataset* ds, uint16_t n,
                            const RowArrayEntry24* e) {
  int rc = Note(
      54, "PrepExecRowArray(" + N(h) + "," + T(sql) + "," + Ds(ds) + "," + Entries(n, e) + ")");
  FreeDs(ds);
  return rc;
}
inline int XaClose(uint32_t h, const char* info, int32_t rmid, int32_t flags) {
  return Note(55, "XaClose(" + N(h) + "," + T(info) + "," + N(rmid) + "," + N(flags) + ")");
}
template <int kSlot>
int XaXid(const char* name, uint32_t h, XID* xid, int32_t rmid, int32_t flags) {
  return Note(kSlot, std::string(name) + "(" + N(h) + "," + (xid ? N(xid->formatID) : "null") +
                         "," + N(rmid) + "," + N(flags) + ")");
}
// handle may be null and is then logged as null; value is read into the log before it is set to
// 77, so it must point at an initialized int32.
inline int XaComplete(uint32_t h, int32_t* handle, int32_t* value, int32_t rmid, int32_t flags) {
  std::string call = "XaComplete(" + N(h) + "," + (handle ? "*" + N(*handle) : "null") + "," +
                     N(*value) + "," + N(rmid) + "," + N(flags) + ")";
  *value = 77;
  return Note(57, call);
}
inline int XaOpen(uint32_t h, int32_t threads, const char* info, int32_t rmid, int32_t flags) {
  return Note(60, "XaOpen(" + N(h) + "," + N(threads) + "," + T(info) + "," + N(rmid) + "," +
                      N(flags) + ")");
}
// The log's return code is dropped; the result is the number of XIDs filled, at most two, so size
// 5 fills two and returns 2, size 1 fills one and returns 1, and a size of 0 or less fills none
// and returns size.
inline int XaRecover(uint32_t h, XID* xids, int32_t size, int32_t rmid, int32_t flags) {
  std::string call = "XaRecover(" + N(h) + "," + N(size) + "," + N(rmid) + "," + N(flags) + ")";
  Note(62, call);
  for (int i = 0; i < 2 && i < size; ++i) {
    xids[i].formatID = i + 1;
    xids[i].gtrid_length = 1;
    xids[i].bqual_length = 1;
  }
  return size < 2 ? size : 2;
}
inline int SetRowArray24(uint32_t h, uint16_t n, const RowArrayEntry24* e) {
  return Note(65, "SetRowArray24(" + N(h) + "," + Entries(n, e) + ")");
}
inline int ReadAhead(uint32_t h, uint16_t n) {
  return Note(66, "ReadAhead(" + N(h) + "," + N(n) + ")");
}

// Slots that share a shape with others.
inline int DDColumnPrivileges(uint32_t h, CatArgs4S* a) {
  return CatalogSlot<25>("DDColumnPrivileges", h, a);
}
inline int DDColumns(uint32_t h, CatArgs4S* a) {
  return CatalogSlot<26>("DDColumns", h, a);
}
inline int DDForeignKeys(uint32_t h, CatArgs6S* a) {
  return CatalogSlot<27>("DDForeignKeys", h, a);
}
inline int DDPrimaryKeys(uint32_t h, CatArgs3S* a) {
  return CatalogSlot<28>("DDPrimaryKeys", h, a);
}
inline int DDProcedureColumns(uint32_t h, CatArgs4S* a) {
  return CatalogSlot<29>("DDProcedureColumns", h, a);
}
inline int DDProcedures(uint32_t h, CatArgs3S* a) {
  return CatalogSlot<30>("DDProcedures", h, a);
}
inline int DDSpecialColumns(uint32_t h, CatArgs3S3U* a) {
  return CatalogSlot<31>("DDSpecialColumns", h, a);
}
inline int DDStatistics(uint32_t h, CatArgs3S2U* a) {
  return CatalogSlot<32>("DDStatistics", h, a);
}
inline int DDTablePrivileges(uint32_t h, CatArgs3S* a) {
  return CatalogSlot<33>("DDTablePrivileges", h, a);
}
inline int DDTables(uint32_t h, CatArgs4S* a) {
  return CatalogSlot<34>("DDTables", h, a);
}
inline int GetData(uint32_t h, int32_t column, int32_t row, int32_t max, uint8_t** data,
                   uint32_t* data_length, int32_t* type, int32_t* length) {
  return DataSlot(40, "GetData", h, column, row, max, data, data_length, type, length);
}
inline int GetLongData(uint32_t h, int32_t column, int32_t row, int32_t max, uint8_t** data,
                       uint32_t* data_length, int32_t* type, int32_t* length) {
  return DataSlot(48, "GetLongData", h, column, row, max, data, data_length, type, length);
}
inline int ScrollFetch(uint32_t h, RowStatusSet** set, int32_t orientation, uint32_t* rows,
                       int32_t* limit, int32_t offset) {
  return ScrollSlot(41, "ScrollFetch", h, set, orientation, rows, limit, offset);
}
inline int FetchKeepLong(uint32_t h, RowStatusSet** set, int32_t orientation, uint32_t* rows,
                         int32_t* limit, int32_t offset) {
  return ScrollSlot(47, "FetchKeepLong", h, set, orientation, rows, limit, offset);
}
inline int XaCommit(uint32_t h, XID* x, int32_t rmid, int32_t flags) {
  return XaXid<56>("XaCommit", h, x, rmid, flags);
}
inline int XaEnd(uint32_t h, XID* x, int32_t rmid, int32_t flags) {
  return XaXid<58>("XaEnd", h, x, rmid, flags);
}
inline int XaForget(uint32_t h, XID* x, int32_t rmid, int32_t flags) {
  return XaXid<59>("XaForget", h, x, rmid, flags);
}
inline int XaPrepare(uint32_t h, XID* x, int32_t rmid, int32_t flags) {
  return XaXid<61>("XaPrepare", h, x, rmid, flags);
}
inline int XaRollback(uint32_t h, XID* x, int32_t rmid, int32_t flags) {
  return XaXid<63>("XaRollback", h, x, rmid, flags);
}
inline int XaStart(uint32_t h, XID* x, int32_t rmid, int32_t flags) {
  return XaXid<64>("XaStart", h, x, rmid, flags);
}

}  // namespace probe

// A single static table wires every probe slot by name; with designated initializers the entries
// must keep the declaration order of DRV_MethodTable or the code will not compile.
inline const DRV_MethodTable& ProbeTable() {
  using namespace probe;
  static const DRV_MethodTable table = {
      .GetInfo = GetInfo,
      .SetOption = SetOption,
      .GetErrors = GetErrors,
      .Init = Init,
      .Term = Term,
      .Connect = Connect,
      .Disconnect = Disconnect,
      .AllocCursor = AllocCursor,
      .FreeCursor = FreeCursor,
      .GetCursorName = GetCursorName,
      .SetCursorName = SetCursorName,
      .Prepare = Prepare,
      .BindParams = BindParams,
      .Execute = Execute,
      .NotCapable = NotCapable,
      .DescribeCols = DescribeCols,
      .DescribeParams = DescribeParams,
      .NativeSQL = NativeSQL,
      .SetRowArray = SetRowArray,
      .Fetch = Fetch,
      .CloseCursor = CloseCursor,
      .Commit = Commit,
      .Rollback = Rollback,
      .GetTypeMap = GetTypeMap,
      .MoreResults = MoreResults,
      .DDColumnPrivileges = DDColumnPrivileges,
      .DDColumns = DDColumns,
      .DDForeignKeys = DDForeignKeys,
      .DDPrimaryKeys = DDPrimaryKeys,
      .DDProcedureColumns = DDProcedureColumns,
      .DDProcedures = DDProcedures,
      .DDSpecialColumns = DDSpecialColumns,
      .DDStatistics = DDStatistics,
      .DDTablePrivileges = DDTablePrivileges,
      .DDTables = DDTables,
      .DDTypeInfo = DDTypeInfo,
      .FetchRowset = FetchRowset,
      .SetPos = SetPos,
      .ParamData = ParamData,
      .PutData = PutData,
      .GetData = GetData,
      .ScrollFetch = ScrollFetch,
      .BulkOperations = BulkOperations,
      .PrepareExecute = PrepareExecute,
      .PrepBindExec = PrepBindExec,
      .ConnPrepare = ConnPrepare,
      .DescribeColsW = DescribeColsW,
      .FetchKeepLong = FetchKeepLong,
      .GetLongData = GetLongData,
      .ExecBatch = ExecBatch,
      .Savepoint = Savepoint,
      .ColAttributes = ColAttributes,
      .PrepBindExec2 = PrepBindExec2,
      .Cancel = Cancel,
      .PrepExecRowArray = PrepExecRowArray,
      .XaClose = XaClose,
      .XaCommit = XaCommit,
      .XaComplete = XaComplete,
      .XaEnd = XaEnd,
      .XaForget = XaForget,
      .XaOpen = XaOpen,
      .XaPrepare = XaPrepare,
      .XaRecover = XaRecover,
      .XaRollback = XaRollback,
      .XaStart = XaStart,
      .SetRowArray24 = SetRowArray24,
      .ReadAhead = ReadAhead,
  };
  return table;
}

// Points the process's descriptor at a table for the length of a test.
class UseTable {
 public:
  // Remembers the descriptor's current table and installs the given one, then empties the probe
  // log so the test sees only calls made under this table.
  explicit UseTable(const DRV_MethodTable& table) : saved_(dbsv_descriptor.table) {
    dbsv_descriptor.table = &table;
    ProbeLog().clear();
  }
  // Restores the saved table, so nested UseTable objects unwind in reverse order back to the
  // original.
  ~UseTable() { dbsv_descriptor.table = saved_; }
  // Copying is deleted so the saved table is restored exactly once.
  UseTable(const UseTable&) = delete;
  UseTable& operator=(const UseTable&) = delete;

 private:
  const DRV_MethodTable* saved_;
};

}  // namespace vnh::testing
