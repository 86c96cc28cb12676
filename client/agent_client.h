// A client of the agent over RPC for tests, tools and benchmarks: one TCP
// connection to program 300272 version 2, typed calls through the
// protocol's own codecs (server/proto.h), the session and cursor calls a SQL
// client makes, and the text of fetched cells.
//
//   AgentClient client;
//   if (!client.Open("127.0.0.1", port)) ... client.error() ...
//   AgentSession session(&client);
//   int rc = session.Open("SYSTEM", "MANAGER", "db");   // initialise, driver name, connect
//   uint32_t cursor = 0;
//   rc = client.AllocCursor(session.conn(), &cursor);
//   rc = client.ExecDirect(cursor, "SELECT 1 FROM DUAL");
//   Rowset rows;
//   rc = client.Fetch(cursor, 100, &rows);
//   std::string text = CellText(rows.ds, 0, 0);
//
// Every call returns the agent's status; kRpcFailed when the call itself
// failed (error() says why). Header-only: library agent-client.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/clnt.h"
#include "runtime/ucs.h"
#include "server/dataset.h"
#include "server/dataset_xdr.h"
#include "server/dbsv_code.h"
#include "server/proto.h"
#include "server/wire.h"

namespace vnh::client {

// Status of a call that did not reach the agent or got no answer.
inline constexpr int kRpcFailed = -1000;

// Procedure numbers used here.
enum : uint32_t {
  kProcGetInfo = 1,
  kProcSetOption = 2,
  kProcGetErrors = 3,
  kProcInit = 4,
  kProcTerm = 5,
  kProcConnect = 6,
  kProcDisconnect = 7,
  kProcAllocCursor = 8,
  kProcFreeCursor = 9,
  kProcPrepare = 12,
  kProcBind = 13,
  kProcExecute = 14,
  kProcDescribeCols = 16,
  kProcDescribeParams = 17,
  kProcFetch = 20,
  kProcCloseCursor = 21,
  kProcCommit = 22,
  kProcMoreResults = 25,
  kProcGetData = 28,
  kProcPutData = 29,
  kProcParamData = 41,
  kProcExecDirect = 44,
  kProcColAttributes = 52,
  kProcXaClose = 56,
  kProcXaCommit = 57,
  kProcXaEnd = 59,
  kProcXaForget = 60,
  kProcXaOpen = 61,
  kProcXaPrepare = 62,
  kProcXaRecover = 63,
  kProcXaRollback = 64,
  kProcXaStart = 65,
};

// The get-info identifier of the driver's name; asking it is what a broker
// does first, and the agent allocates cursors only afterwards.
inline constexpr uint32_t kInfoDriverName = 0x11010000u;

// Input area of a TCP connection: a reply of rowsets arrives in a few reads
// rather than one per 4,000-byte fragment.
inline constexpr uint32_t kTcpReceiveBytes = 64 * 1024;

// How a client tag begins for a Unicode client (its texts go as wide text).
inline constexpr char kUnicodeClientTag[] =
    "W\x7F\x01\x01"
    "client";

// A decoded dataset, released with the XDR free pass.
struct Rowset {
  DAEDataset ds{};
  Rowset() = default;
  Rowset(const Rowset&) = delete;
  Rowset& operator=(const Rowset&) = delete;
  ~Rowset() { xdr_free(xdr_proc_of<xdr_DAEDataset>, &ds); }
};

// An XA branch identifier of format 7 from its two parts (each at most 64
// bytes).
inline XID MakeXid(const std::string& gtrid, const std::string& bqual = "b1") {
  XID x{};
  x.formatID = 7;
  x.gtrid_length = static_cast<long>(gtrid.size());
  x.bqual_length = static_cast<long>(bqual.size());
  std::memcpy(x.data, gtrid.data(), gtrid.size());
  std::memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
  return x;
}

// The text of a fetched cell as a SQL client prints it: NULL as "NULL",
// numbers in decimal, dates as "YYYY-MM-DD HH:MM:SS[.fraction]", binary as
// upper-case hexadecimal, wide text as UTF-8.
inline std::string CellText(const DAEDataset& ds, uint16_t col, uint32_t row) {
  const DAEDatasetCol& c = ds.cols[col];
  if (c.indicators[row] == kIndNull) return "NULL";
  if (c.indicators[row] == kIndNotFetched) return "<not fetched>";
  const uint8_t* cell = DAEDatasetCell(&c, row);
  char buffer[96];
  auto hex = [](const uint8_t* bytes, uint32_t n) {
    std::string out;
    char two[3];
    for (uint32_t i = 0; i < n; ++i) {
      std::snprintf(two, sizeof two, "%02X", bytes[i]);
      out += two;
    }
    return out;
  };
  auto load = [cell](auto value) {
    std::memcpy(&value, cell, sizeof value);
    return value;
  };
  switch (c.type) {
    case kCtFixedText:
      return std::string(reinterpret_cast<const char*>(cell),
                         strnlen(reinterpret_cast<const char*>(cell), c.width));
    case kCtUInt8:
    case kCtByte:
      return std::to_string(load(uint8_t{}));
    case kCtInt8:
      return std::to_string(load(int8_t{}));
    case kCtInt16:
      return std::to_string(load(int16_t{}));
    case kCtUInt16:
      return std::to_string(load(uint16_t{}));
    case kCtInt32:
      return std::to_string(load(int32_t{}));
    case kCtUInt32:
      return std::to_string(load(uint32_t{}));
    case kCtFloat:  // the shortest text that reads back as the same value
      return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, load(float{})).ptr);
    case kCtDouble:
      return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, load(double{})).ptr);
    case kCtDate: {
      const auto d = load(DAEDate{});
      std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", d.year, d.month, d.day);
      return buffer;
    }
    case kCtTime: {
      const auto t = load(DAETime{});
      std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", t.hour, t.minute, t.second);
      return buffer;
    }
    case kCtTimestamp: {
      const auto t = load(DAETimestamp{});
      int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month,
                            t.day, t.hour, t.minute, t.second);
      if (t.fraction != 0) {
        std::snprintf(buffer + n, sizeof buffer - static_cast<size_t>(n), ".%09" PRIu32,
                      t.fraction);
      }
      return buffer;
    }
    case kCtFixedBinary:
      return hex(cell, c.width);
    case kCtTextCell: {
      const auto v = load(DAEBytesCell{});
      return v.data != nullptr ? std::string(reinterpret_cast<const char*>(v.data), v.length) : "";
    }
    case kCtBinaryCell: {
      const auto v = load(DAEBytesCell{});
      return v.data != nullptr ? hex(v.data, v.length) : "";
    }
    case kCtCString:
      return std::string(reinterpret_cast<const char*>(cell),
                         strnlen(reinterpret_cast<const char*>(cell), c.width));
    case kCtText8:
    case kCtText16:
    case kCtText32:
    case kCtBinary8:
    case kCtBinary16:
    case kCtBinary32: {
      // A length prefix of 1, 2 or 4 bytes, then the bytes.
      const int kind = (c.type - kCtText8) % 3;
      const uint32_t prefix = kind == 0 ? 1 : kind == 1 ? 2 : 4;
      uint32_t n = prefix == 1   ? load(uint8_t{})
                   : prefix == 2 ? load(uint16_t{})
                                 : load(uint32_t{});
      if (n > c.width - prefix) n = c.width - prefix;
      if (c.type >= kCtBinary8) return hex(cell + prefix, n);
      return std::string(reinterpret_cast<const char*>(cell + prefix), n);
    }
    case kCtWide32:
    case kCtWideCString:
    case kCtFixedWide:
    case kCtWideCell: {
      const wchar_t* chars = reinterpret_cast<const wchar_t*>(cell);
      uint32_t n = c.width / 4;
      if (c.type == kCtWideCell) {
        const auto v = load(DAEWideCell{});
        chars = v.chars;
        n = v.chars != nullptr ? v.count : 0;
      } else if (c.type == kCtWide32) {  // a 4-byte count, then the characters
        chars = reinterpret_cast<const wchar_t*>(cell + 4);
        n = std::min(load(uint32_t{}), (c.width - 4) / 4);
      }
      uint32_t count = 0;
      while (count < n && chars[count] != L'\0') ++count;
      std::string out(wide_utf8_len(chars, static_cast<long>(count)), '\0');
      uint16_t consumed = 0;
      out.resize(wide_to_utf8_n(chars, out.data(), count, out.size(), &consumed));
      return out;
    }
    default:
      return "<type " + std::to_string(c.type) + ">";
  }
}

// One TCP connection to the agent.
class AgentClient {
 public:
  AgentClient() = default;
  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;
  ~AgentClient() { Drop(); }

  // Connects to host (a name or an IPv4 address) and port. False with error().
  bool Open(const std::string& host, int port) { return OpenFrom("", host, port); }

  // The same from a local IPv4 address of the caller's choice ("" any; on
  // loopback any 127.x.y.z), as clients on another host would.
  bool OpenFrom(const std::string& source, const std::string& host, int port) {
    sockaddr_in address{};
    if (!Resolve(host, port, &address)) return false;
    int sock = -1;
    if (!source.empty() && (sock = BoundSocket(source, SOCK_STREAM)) < 0) return false;
    if (sock >= 0 && connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      error_ = "cannot connect from " + source;
      close(sock);
      return false;
    }
    client_ = clnttcp_create(&address, kDbsvProgram, kDbsvVersion, &sock, 0, kTcpReceiveBytes);
    if (client_ == nullptr) {
      error_ = "cannot connect to " + host + ":" + std::to_string(port) + " (rpc status " +
               std::to_string(rpc_createerr.re_status) + ")";
      if (!source.empty()) close(sock);
      return false;
    }
    owned_socket_ = source.empty() ? -1 : sock;  // a socket given to the client stays ours
    return true;
  }

  // Calls go as datagrams to host and port, each sent once (a call that is
  // not answered within the time-out fails; nothing is sent again).
  bool OpenDatagrams(const std::string& host, int port) {
    sockaddr_in address{};
    if (!Resolve(host, port, &address)) return false;
    int sock = -1;
    client_ = clntudp_create(&address, kDbsvProgram, kDbsvVersion, timeout_, &sock);
    if (client_ == nullptr) {
      error_ = "cannot make a datagram client for " + host;
      return false;
    }
    return true;
  }

  // Drops the connection at once, as a client that vanishes does.
  void Drop() {
    if (client_ != nullptr) clnt_destroy(client_);
    client_ = nullptr;
    if (owned_socket_ >= 0) close(owned_socket_);
    owned_socket_ = -1;
  }

  const std::string& error() const { return error_; }

  // The socket of a client opened with a source address (-1 otherwise):
  // a test writes on it what no well-behaved client would.
  int raw_socket() const { return owned_socket_; }

  // One call: args encoded with ArgCodec, the result decoded into *res
  // (zeroed first; release it with Free<ResCodec>). False when the call
  // failed.
  template <auto ArgCodec, auto ResCodec, typename Args, typename Res>
  bool Call(uint32_t proc, Args* args, Res* res) {
    *res = Res{};
    if (client_ == nullptr) {
      error_ = "not connected";
      return false;
    }
    const clnt_stat st =
        clnt_call(client_, proc, xdr_proc_of<ArgCodec>, args, xdr_proc_of<ResCodec>, res, timeout_);
    if (st == RPC_SUCCESS) return true;
    error_ =
        "procedure " + std::to_string(proc) + " failed (rpc status " + std::to_string(st) + ")";
    return false;
  }
  template <auto ResCodec, typename Res>
  static void Free(Res* res) {
    xdr_free(xdr_proc_of<ResCodec>, res);
  }

  // One call whose arguments are encoded already (whole units, as a hostile
  // client may send them): the RPC status; on success *out_units holds the
  // result message unit by unit.
  clnt_stat CallEncoded(uint32_t proc, std::vector<uint8_t> args,
                        std::vector<uint32_t>* out_units) {
    out_units->clear();
    if (client_ == nullptr) {
      error_ = "not connected";
      return RPC_FAILED;
    }
    return clnt_call(client_, proc, xdr_proc_of<PutEncoded>, &args, xdr_proc_of<TakeUnits>,
                     out_units, timeout_);
  }

  // CallEncoded for the reply's first word (the status of every procedure),
  // or kRpcFailed.
  int RawStatus(uint32_t proc, const std::vector<uint8_t>& args) {
    std::vector<uint32_t> units;
    clnt_stat st = CallEncoded(proc, args, &units);
    if (st == RPC_SUCCESS && !units.empty()) return static_cast<int32_t>(units[0]);
    if (client_ == nullptr) return kRpcFailed;
    if (st == RPC_SUCCESS) st = RPC_CANTDECODERES;  // a reply without a status
    error_ =
        "procedure " + std::to_string(proc) + " failed (rpc status " + std::to_string(st) + ")";
    return kRpcFailed;
  }

  // ---- Environment and connection ----

  int Init(uint32_t* out_env) {
    StrPair args{};
    StatusHandleRes res{};
    if (!Call<xdr_StrPair, xdr_StatusHandle>(kProcInit, &args, &res)) return kRpcFailed;
    *out_env = res.handle;
    return res.status;
  }
  int Term(uint32_t env) { return HandleCall(kProcTerm, env); }

  // Asks a text item of get-info.
  int GetInfoText(uint32_t handle, uint32_t code, std::string* out_text) {
    GetInfoArgs args{handle, code};
    GetInfoRes res{};
    if (!Call<xdr_p1_args, xdr_p1_res>(kProcGetInfo, &args, &res)) return kRpcFailed;
    if (out_text != nullptr) *out_text = res.text != nullptr ? res.text : "";
    Free<xdr_p1_res>(&res);
    return res.status;
  }

  int Connect(uint32_t env, const std::string& user, const std::string& password,
              const std::string& database, uint32_t* out_conn, std::string* out_message,
              bool unicode = false) {
    return Connect(env, {.user = user, .password = password, .database = database}, out_conn,
                   out_message, unicode);
  }
  // A connect request that may name an Oracle SID (sent when not empty).
  struct Login {
    std::string user = {};
    std::string password = {};
    std::string database = {};
    std::string sid = {};
  };
  int Connect(uint32_t env, const Login& login, uint32_t* out_conn, std::string* out_message,
              bool unicode = false) {
    ConnectInfo info{};
    std::string tag = unicode ? kUnicodeClientTag : "client";
    info.client_tag = tag.data();
    info.user = const_cast<char*>(login.user.c_str());
    info.password = const_cast<char*>(login.password.c_str());
    info.connect_string = const_cast<char*>(login.database.c_str());
    if (!login.sid.empty()) info.oracle_sid = const_cast<char*>(login.sid.c_str());
    ConnectRequestArgs args{env, &info};
    ConnectRes res{};
    if (!Call<xdr_p6_args, xdr_p6_res>(kProcConnect, &args, &res)) return kRpcFailed;
    *out_conn = res.conn;
    if (out_message != nullptr) *out_message = res.message != nullptr ? res.message : "";
    Free<xdr_p6_res>(&res);
    return res.status;
  }
  // Sets a connection or statement option to a number.
  int SetOption(uint32_t handle, uint32_t code, int32_t number) {
    SetOptionArgs args{handle, code, kValueNumber, nullptr, number};
    StatusRes res{};
    if (!Call<xdr_p2_args, xdr_Status>(kProcSetOption, &args, &res)) return kRpcFailed;
    return res.status;
  }
  int Disconnect(uint32_t conn) { return HandleCall(kProcDisconnect, conn); }
  int Commit(uint32_t conn) { return HandleCall(kProcCommit, conn); }

  // The handle's diagnostics, as texts.
  std::vector<std::string> Errors(uint32_t handle) {
    HandleArgs args{handle};
    GetErrorsRes res{};
    std::vector<std::string> texts;
    if (!Call<xdr_Handle, xdr_p3_res>(kProcGetErrors, &args, &res)) return texts;
    for (uint32_t i = 0; i < res.list.count; ++i) {
      texts.emplace_back(res.list.texts[i] != nullptr ? res.list.texts[i] : "");
    }
    Free<xdr_p3_res>(&res);
    return texts;
  }

  // ---- Cursors ----

  int AllocCursor(uint32_t conn, uint32_t* out_cursor) {
    HandleArgs args{conn};
    StatusHandleRes res{};
    if (!Call<xdr_Handle, xdr_StatusHandle>(kProcAllocCursor, &args, &res)) return kRpcFailed;
    *out_cursor = res.handle;
    return res.status;
  }
  int FreeCursor(uint32_t cursor) { return HandleCall(kProcFreeCursor, cursor); }
  int CloseCursor(uint32_t cursor) { return HandleCall(kProcCloseCursor, cursor); }
  int Execute(uint32_t cursor) { return HandleCall(kProcExecute, cursor); }
  int MoreResults(uint32_t cursor) { return HandleCall(kProcMoreResults, cursor); }

  int Prepare(uint32_t cursor, const std::string& sql) {
    HandleTextArgs args{cursor, const_cast<char*>(sql.c_str())};
    StatusRes res{};
    if (!Call<xdr_p12_args, xdr_Status>(kProcPrepare, &args, &res)) return kRpcFailed;
    return res.status;
  }
  // Sends params (the caller keeps it).
  int Bind(uint32_t cursor, DAEDataset* params) {
    BindParamsArgs args{cursor, params};
    StatusRes res{};
    if (!Call<xdr_p13_args, xdr_Status>(kProcBind, &args, &res)) return kRpcFailed;
    return res.status;
  }
  // Prepare and execute in one call, with optional parameters (kept by the caller).
  int ExecDirect(uint32_t cursor, const std::string& sql, DAEDataset* params = nullptr) {
    PrepExecArgs args{cursor, const_cast<char*>(sql.c_str()), params, 0, nullptr};
    StatusRes res{};
    if (!Call<xdr_p44_args, xdr_Status>(kProcExecDirect, &args, &res)) return kRpcFailed;
    return res.status;
  }

  // Result-column (or parameter) descriptions.
  int DescribeCols(uint32_t cursor, std::vector<DAEColDesc>* out_cols) {
    return Describe(kProcDescribeCols, cursor, out_cols);
  }
  int DescribeParams(uint32_t cursor, std::vector<DAEColDesc>* out_params) {
    return Describe(kProcDescribeParams, cursor, out_params);
  }

  // The next rows of the result, at most row_count of them.
  int Fetch(uint32_t cursor, uint16_t row_count, Rowset* out_rows) {
    FetchArgs args{cursor, row_count};
    FetchRes res{};
    if (!Call<xdr_p20_args, xdr_p20_res>(kProcFetch, &args, &res)) return kRpcFailed;
    xdr_free(xdr_proc_of<xdr_DAEDataset>, &out_rows->ds);
    out_rows->ds = res.rows;
    return res.status;
  }

  // One piece of a value left in the server; *out_bytes the piece.
  int GetData(uint32_t cursor, int32_t column, int32_t row, uint32_t max_length,
              std::string* out_bytes) {
    GetDataArgs args{cursor, column, row, max_length};
    GetDataRes res{};
    if (!Call<xdr_p28_args, xdr_GetDataRes>(kProcGetData, &args, &res)) return kRpcFailed;
    if (out_bytes != nullptr && res.data != nullptr) {
      out_bytes->assign(reinterpret_cast<const char*>(res.data), res.data_length);
    }
    Free<xdr_GetDataRes>(&res);
    return res.status;
  }

  // Data at execution: the cell the agent asks for next (*out_column,
  // *out_row; -2 once all came), and one piece of its value (NULL with
  // kIndNull as the indicator).
  int ParamData(uint32_t cursor, int32_t* out_column, int32_t* out_row) {
    HandleArgs args{cursor};
    ParamDataRes res{};
    if (!Call<xdr_Handle, xdr_p41_res>(kProcParamData, &args, &res)) return kRpcFailed;
    if (out_column != nullptr) *out_column = res.a;
    if (out_row != nullptr) *out_row = res.b;
    Free<xdr_p41_res>(&res);
    return res.status;
  }
  int PutData(uint32_t cursor, uint32_t c_type, const std::string& bytes, int16_t indicator = 0) {
    PutDataArgs args{cursor, static_cast<int32_t>(c_type), indicator,
                     reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                     static_cast<uint32_t>(bytes.size())};
    StatusRes res{};
    if (!Call<xdr_PutDataArgs, xdr_Status>(kProcPutData, &args, &res)) return kRpcFailed;
    return res.status;
  }

  // ---- XA ----

  int XaOpen(uint32_t conn, bool worker_thread, const std::string& info, int32_t rmid) {
    XaOpenArgs args{conn, worker_thread ? 1 : 0, const_cast<char*>(info.c_str()), rmid, 0};
    return XaResult<xdr_p61_args>(kProcXaOpen, &args);
  }
  int XaClose(uint32_t conn, const std::string& info, int32_t rmid) {
    XaCloseArgs args{conn, const_cast<char*>(info.c_str()), rmid, 0};
    return XaResult<xdr_p56_args>(kProcXaClose, &args);
  }
  // The verbs on one branch; xid may be null (the wire's optional identifier).
  int XaStart(uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
    return XaBranch<xdr_p65_args>(kProcXaStart, conn, xid, rmid, flags);
  }
  int XaEnd(uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
    return XaBranch<xdr_p59_args>(kProcXaEnd, conn, xid, rmid, flags);
  }
  int XaPrepare(uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
    return XaBranch<xdr_p62_args>(kProcXaPrepare, conn, xid, rmid, flags);
  }
  int XaCommit(uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
    return XaBranch<xdr_p57_args>(kProcXaCommit, conn, xid, rmid, flags);
  }
  int XaRollback(uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
    return XaBranch<xdr_p64_args>(kProcXaRollback, conn, xid, rmid, flags);
  }
  int XaForget(uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
    return XaBranch<xdr_p60_args>(kProcXaForget, conn, xid, rmid, flags);
  }

  // Up to `count` prepared branches into *out_xids; their number or an XA code.
  int XaRecover(uint32_t conn, int32_t count, int32_t rmid, int32_t flags,
                std::vector<XID>* out_xids) {
    XaRecoverArgs args{conn, count, rmid, flags};
    XaRecoverRes res{};
    if (!Call<xdr_p63_args, xdr_p63_res>(kProcXaRecover, &args, &res)) return kRpcFailed;
    out_xids->assign(res.xids, res.xids + res.n_xids);
    Free<xdr_p63_res>(&res);
    return res.count;
  }

  // The call time-out (default 60 s).
  void SetTimeout(timeval timeout) { timeout_ = timeout; }

 private:
  template <auto Codec>
  int XaBranch(uint32_t proc, uint32_t conn, XID* xid, int32_t rmid, int32_t flags) {
    XidArgs args{conn, xid, rmid, flags};
    return XaResult<Codec>(proc, &args);
  }
  template <auto Codec, typename Args>
  int XaResult(uint32_t proc, Args* args) {
    IntValRes res{};
    if (!Call<Codec, xdr_IntVal>(proc, args, &res)) return kRpcFailed;
    return res.value;
  }

  int HandleCall(uint32_t proc, uint32_t handle) {
    HandleArgs args{handle};
    StatusRes res{};
    if (!Call<xdr_Handle, xdr_Status>(proc, &args, &res)) return kRpcFailed;
    return res.status;
  }

  static bool_t PutEncoded(XDR* xdrs, std::vector<uint8_t>* bytes) {
    return xdr_opaque(xdrs, bytes->data(), static_cast<uint32_t>(bytes->size()));
  }
  static bool_t TakeUnits(XDR* xdrs, std::vector<uint32_t>* units) {
    uint32_t unit = 0;
    while (xdr_u_int(xdrs, &unit)) units->push_back(unit);
    return kTrue;
  }

  int Describe(uint32_t proc, uint32_t cursor, std::vector<DAEColDesc>* out) {
    HandleArgs args{cursor};
    DescribeRes res{};
    if (!Call<xdr_Handle, xdr_p16_res>(proc, &args, &res)) return kRpcFailed;
    out->clear();
    for (uint32_t i = 0; i < res.count; ++i) {
      DAEColDesc d = res.descs[i];
      d.table_name = d.owner_name = d.qualifier_name = d.label = nullptr;  // texts stay in res
      out->push_back(d);
    }
    Free<xdr_p16_res>(&res);
    return res.status;
  }

  bool Resolve(const std::string& host, int port, sockaddr_in* address) {
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address->sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      error_ = "unknown host " + host;
      return false;
    }
    address->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
  }

  // A socket bound to the local address source (any port), or -1.
  int BoundSocket(const std::string& source, int type) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    int sock =
        inet_pton(AF_INET, source.c_str(), &local.sin_addr) == 1 ? socket(AF_INET, type, 0) : -1;
    if (sock >= 0 && bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0)
      return sock;
    if (sock >= 0) close(sock);
    error_ = "cannot bind to " + source;
    return -1;
  }

  CLIENT* client_ = nullptr;
  int owned_socket_ = -1;  // a socket this client bound itself (the RPC client does not close it)
  std::string error_;
  timeval timeout_{60, 0};
};

// The calls that open a session: initialise, ask the driver's name,
// connect; and the ones that close it.
class AgentSession {
 public:
  explicit AgentSession(AgentClient* client) : client_(client) {}
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;
  ~AgentSession() { Close(); }

  // 0, or the failing call's status with message() set. A Unicode client
  // sends and receives texts as wide text.
  int Open(const std::string& user, const std::string& password, const std::string& database,
           bool unicode = false) {
    int rc = client_->Init(&env_);
    if (rc != 0) return Failed("initialise", rc);
    std::string name;
    rc = client_->GetInfoText(env_, kInfoDriverName, &name);
    if (rc != 0) return Failed("get-info", rc);
    rc = client_->Connect(env_, user, password, database, &conn_, &message_, unicode);
    if (rc != 0) {
      conn_ = 0;
      return Failed("connect", rc);
    }
    return 0;
  }
  void Close() {
    if (conn_ != 0) (void)client_->Disconnect(conn_);
    if (env_ != 0) (void)client_->Term(env_);
    conn_ = env_ = 0;
  }

  uint32_t env() const { return env_; }
  uint32_t conn() const { return conn_; }
  const std::string& message() const { return message_; }

 private:
  int Failed(const char* what, int rc) {
    if (message_.empty()) message_ = std::string(what) + " failed: " + std::to_string(rc);
    return rc;
  }

  AgentClient* client_;
  uint32_t env_ = 0;
  uint32_t conn_ = 0;
  std::string message_;
};

}  // namespace vnh::client
