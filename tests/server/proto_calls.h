// Valid calls of every procedure of program 300272 version 2 (1 to 66 but
// 54): the argument bytes, what the probe method table of
// dispatch_fixture.h notes for the call, and the result bytes it answers
// with. The dispatcher test checks all three; process-level tests send the
// arguments to a running agent.
//
// Header-only; needs nothing but the XDR memory stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "harness/xdr_fixture.h"

namespace vnh::testing {

// ---- Wire builders -------------------------------------------------------------

// Program string: length + 1, bytes, padding; 0 for no text.
inline Bytes PStr(const char* text) {
  // A null text is a single 0 unit, unlike the empty text, whose length unit is 1.
  if (text == nullptr) return Units({0});
  // The length counts a terminator, but only the strlen bytes go on the wire: "q" gives unit 2,
  // then 'q' and 3 pad bytes, 8 bytes in all.
  Bytes out = Units({static_cast<uint32_t>(std::strlen(text) + 1)});
  out.insert(out.end(), text, text + std::strlen(text));
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

// Bounded string: length, bytes, padding.
inline Bytes Str(const char* text) {
  // The length here has no +1: "cur1" gives unit 4 followed by 4 bytes and no padding.
  Bytes out = Units({static_cast<uint32_t>(std::strlen(text))});
  out.insert(out.end(), text, text + std::strlen(text));
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

// A dataset of one i32 column (width 4) and one row holding value.
inline Bytes OneCellDataset(uint32_t value) {
  // The probe notes this value as "ds1x1" in the call text.
  return Units({1, 1, 5, 4, 0, value});
}

// A row-array entry {sql type, client type 5, size 10, digits 0, direction 1}.
inline Bytes RowEntry(int32_t sql_type) {
  // The probe lists only the SQL types of the entries, as in "SetRowArray(5,2:[12 4])".
  return Units({static_cast<uint32_t>(sql_type), 5, 10, 0, 1});
}

// An XID with the given format and empty data.
inline Bytes XidBytes(uint32_t format_id) {
  // The data is 128 zero units, so an XID is 3 + 128 units (524 bytes); the probe notes only the
  // format, as in "XaForget(5,3,1,2)" for XidBytes(3).
  Bytes out = Units({format_id, 1, 1});
  out.resize(out.size() + 128 * 4, 0);
  return out;
}

// A descriptor named `name`, every other field 0.
inline Bytes DescBytes(const char* name) {
  // For example, "c1" takes 8 bytes (length unit plus 2 bytes and padding), followed by 48 bytes
  // of zero units.
  return Concat({Str(name), Units({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})});
}

// The first argument of every case, so each probe note begins with 5.
inline constexpr uint32_t kCursor = 5;

// Reinterprets a negative as its unsigned unit, e.g. U(-1) is 0xFFFFFFFF and U(-4) is 0xFFFFFFFC.
inline uint32_t U(int32_t v) {
  return static_cast<uint32_t>(v);
}

inline Bytes TwoDescBytes() {
  // A count unit of 2 followed by two descriptors; several replies (16, 17, 45, 47, 52, 53) embed
  // this list.
  return Concat({Units({2}), DescBytes("c1"), DescBytes("c2")});
}
// A present row-status set of one row (status 3, no columns), 3 rows in
// the rowset, row limit -4.
inline Bytes FetchReply(int32_t status) {
  return Units({U(status), 1, 1, 0, 0, 3, 3, U(-4)});
}
inline Bytes CatalogArgs4(uint32_t cursor) {
  // The final 0 unit is an absent text, which the probe notes as "null" in the fifth place.
  return Concat({Units({cursor, 1}), PStr("q"), PStr("o"), PStr("t"), Units({0})});
}
inline Bytes Entry24(int32_t sql_type) {
  // Procedures 55 and 66 use this entry shape; the probe still notes only the SQL type.
  return Concat({RowEntry(sql_type), PStr("t")});
}
inline Bytes ConnectInfoBytes() {
  // The probe's Connect note shows sid, db and user but not t1, tag or pw.
  return Concat({PStr("t1"), PStr("tag"), Units({0}), PStr("sid"), Units({0}), PStr("db"),
                 Units({1}), PStr("user"), PStr("pw"), Units({0, 0, 0})});
}

struct RouteCase {
  // Procedure number of the call.
  uint32_t proc;
  // Encoded arguments exactly as the client sends them.
  Bytes args;
  // Values the probe notes but that are absent from args (such as 4096 and null for GetInfo) come
  // from the dispatcher itself.
  std::string call;  // what the probe noted
  Bytes reply;       // the result message
};

// Builds a fresh vector on each call, ordered by procedure number, with no procedure appearing
// twice.
inline std::vector<RouteCase> RouteCases() {
  // Already padded to four bytes, so the GetData and GetLongData replies place it directly between
  // the length unit 3 and the trailing units.
  const Bytes abc = {'a', 'b', 'c', 0};
  // Notes print numbers in decimal, so 0x11010000 appears as 285278208. Case 6's reply joins the
  // texts that GetErrors returned as "first", null and "third" into "first\nthird", skipping the
  // null. In cases 56 to 65, except 63, the reply is the single code -(proc - 1), e.g. -55 for
  // procedure 56. An argument of 0 in a pointer place is noted as "null" or, in DDColumns, as "-".
  return {
      {1, Units({kCursor, 0x11010000}), "GetInfo(5,285278208,4096,null)",
       Concat({Units({100, 1}), PStr("probe-text")})},
      {2, Units({kCursor, 0x22030000, 2, 1}), "SetOption(5,570621952,#1)", Units({101})},
      {3, Units({kCursor}), "GetErrors(5)",
       Concat({Units({0, 7, 3}), PStr("first"), Units({0}), PStr("third")})},
      {4, Concat({PStr("a"), PStr("b")}), "Init(a,b)", Units({103, 0x203})},
      {5, Units({kCursor}), "Term(5)", Units({104})},
      {6, Concat({Units({kCursor, 1}), ConnectInfoBytes()}),
       "Connect(5,sid,db,user,1) GetErrors(5)",
       Concat({Units({105, 0x205}), PStr("first\nthird")})},
      {7, Units({kCursor}), "Disconnect(5)", Units({106})},
      {8, Units({kCursor}), "AllocCursor(5)", Units({107, 0x207})},
      {9, Units({kCursor}), "FreeCursor(5)", Units({108})},
      {10, Units({kCursor}), "GetCursorName(5,64,null)", Concat({Units({109}), Str("cur1")})},
      {11, Concat({Units({kCursor}), Str("name")}), "SetCursorName(5,name)", Units({110})},
      {12, Concat({Units({kCursor}), Str("select 1")}), "Prepare(5,select 1)", Units({111})},
      {13, Concat({Units({kCursor, 1}), OneCellDataset(9)}), "BindParams(5,ds1x1)", Units({112})},
      {14, Units({kCursor}), "Execute(5)", Units({113})},
      {15, Units({kCursor, 3, 4}), "NotCapable(5,3,4)", Units({114, 2})},
      {16, Units({kCursor}), "DescribeCols(5)", Concat({Units({115}), TwoDescBytes()})},
      {17, Units({kCursor}), "DescribeParams(5)", Concat({Units({116}), TwoDescBytes()})},
      {18, Concat({Units({kCursor}), Str("sql")}), "NativeSQL(5,sql,4096,null)",
       Concat({Units({117}), Str("native")})},
      {19, Concat({Units({kCursor, 2}), RowEntry(12), RowEntry(4)}), "SetRowArray(5,2:[12 4])",
       Units({118})},
      {20, Units({kCursor, 10}), "Fetch(5,10)", Concat({Units({119}), OneCellDataset(42)})},
      {21, Units({kCursor}), "CloseCursor(5)", Units({120})},
      {22, Units({kCursor}), "Commit(5)", Units({121})},
      {23, Units({kCursor}), "Rollback(5)", Units({122})},
      {24, Units({kCursor, 1}), "GetTypeMap(5,1)",
       Units({123, 1, 1, 2, 1, 0xFFFD, 0x2A31FE, U(-7), 0, 0x2821FE})},
      {25, Units({kCursor}), "MoreResults(5)", Units({124})},
      {26, Units({kCursor, 9}), "FetchRowset(5,9)", FetchReply(136)},
      {27, Concat({Units({kCursor, 2, 2, 0, 1}), OneCellDataset(9), Units({1, 3})}),
       "SetPos(5,2,2,0,ds1x1,[3])", Units({137, 2, 0, 1})},
      {28, Units({kCursor, 2, 3, 100}), "GetData(5,2,3,100)",
       Concat({Units({140, 3}), abc, Units({1, 3})})},
      {29, Concat({Units({kCursor, 1, U(-1), 2}), Bytes{'h', 'i', 0, 0}}), "PutData(5,1,-1,hi)",
       Units({139})},
      {30, CatalogArgs4(kCursor), "DDColumnPrivileges(5,q,o,t,null)", Units({125})},
      {31, Units({kCursor, 0}), "DDColumns(5,-)", Units({126})},
      {32,
       Concat(
           {Units({kCursor, 1}), PStr("a"), PStr("b"), PStr("c"), PStr("d"), PStr("e"), PStr("f")}),
       "DDForeignKeys(5,a,b,c,d,e,f)", Units({127})},
      {33, Concat({Units({kCursor, 1}), PStr("q"), PStr("o"), PStr("t")}), "DDPrimaryKeys(5,q,o,t)",
       Units({128})},
      {34, CatalogArgs4(kCursor), "DDProcedureColumns(5,q,o,t,null)", Units({129})},
      {35, Concat({Units({kCursor, 1}), PStr("q"), PStr("o"), PStr("p")}), "DDProcedures(5,q,o,p)",
       Units({130})},
      {36, Concat({Units({kCursor, 1}), PStr("q"), PStr("o"), PStr("t"), Units({1, 2, 3})}),
       "DDSpecialColumns(5,q,o,t,1,2,3)", Units({131})},
      {37, Concat({Units({kCursor, 1}), PStr("q"), PStr("o"), PStr("t"), Units({4, 5})}),
       "DDStatistics(5,q,o,t,4,5)", Units({132})},
      {38, Concat({Units({kCursor, 1}), PStr("q"), PStr("o"), PStr("t")}),
       "DDTablePrivileges(5,q,o,t)", Units({133})},
      {39, CatalogArgs4(kCursor), "DDTables(5,q,o,t,null)", Units({134})},
      {40, Units({kCursor, U(-1)}), "DDTypeInfo(5,-1)", Units({135})},
      {41, Units({kCursor}), "ParamData(5)", Units({138, 1, 2, 2, 0, 1})},
      {42, Units({kCursor, 1, U(-3)}), "ScrollFetch(5,1,-3)", FetchReply(141)},
      {43, Concat({Units({kCursor, 5, 2, 10, 11, 2, 1}), OneCellDataset(9), Units({1, 4, 1})}),
       "BulkOperations(5,5,[10 11],ds1x1,[4])", Units({142, 2, 0, 1, 2, 0})},
      {44,
       Concat({Units({kCursor}), PStr("sql"), Units({1}), OneCellDataset(9), Units({1}),
               RowEntry(12)}),
       "PrepareExecute(5,sql,ds1x1,1:[12])", Units({143})},
      {45, Concat({Units({kCursor}), PStr("sql"), Units({0, 0, 9})}),
       "PrepBindExec(5,sql,null,0:[],*9)",
       Concat({Units({144, 10}), TwoDescBytes(), TwoDescBytes(), Units({11})})},
      {46, Concat({Units({kCursor}), PStr("sql"), Units({1, 2})}), "ConnPrepare(5,sql,1,2)",
       Units({145, 0x22D})},
      {47, Units({kCursor}), "DescribeColsW(5)",
       Concat({Units({146}), TwoDescBytes(), OneCellDataset(42)})},
      {48, Units({kCursor, 1, U(-3)}), "FetchKeepLong(5,1,-3)", FetchReply(147)},
      {49, Units({kCursor, 2, 3, 100}), "GetLongData(5,2,3,100)",
       Concat({Units({148, 3}), abc, Units({1, 3})})},
      {50, Concat({Units({kCursor, 1}), PStr("s"), Units({0, 1}), OneCellDataset(9)}),
       "ExecBatch(5,1:[s,0,ds1x1])", Units({149, 2, 1, 2})},
      {51, Concat({Units({kCursor, 1}), PStr("sp")}), "Savepoint(5,1,sp)", Units({150})},
      {52, Units({kCursor}), "ColAttributes(5)",
       Concat({Units({151, 2, 1}), TwoDescBytes(), Units({1, 0, 5, 1, 7})})},
      {53, Concat({Units({kCursor}), PStr("sql"), Units({0, 1}), RowEntry(4), Units({9})}),
       "PrepBindExec2(5,sql,null,1:[4],*9)",
       Concat({Units({152, 10}), TwoDescBytes(), TwoDescBytes(), Units({11, 1, 1, 0, 5, 1, 7})})},
      {55, Concat({Units({kCursor}), PStr("sql"), Units({0, 1}), Entry24(12)}),
       "PrepExecRowArray(5,sql,null,1:[12])", Units({154})},
      {56, Concat({Units({kCursor}), PStr("info"), Units({1, 2})}), "XaClose(5,info,1,2)",
       Units({U(-55)})},
      {57, Concat({Units({kCursor, 1}), XidBytes(1), Units({1, 2})}), "XaCommit(5,1,1,2)",
       Units({U(-56)})},
      {58, Units({kCursor, 1, 44, 1, 2}), "XaComplete(5,*44,0,1,2)", Units({U(-57), 77})},
      {59, Units({kCursor, 0, 1, 2}), "XaEnd(5,null,1,2)", Units({U(-58)})},
      {60, Concat({Units({kCursor, 1}), XidBytes(3), Units({1, 2})}), "XaForget(5,3,1,2)",
       Units({U(-59)})},
      {61, Concat({Units({kCursor, 1}), PStr("info"), Units({1, 2})}), "XaOpen(5,1,info,1,2)",
       Units({U(-60)})},
      {62, Units({kCursor, 0, 1, 2}), "XaPrepare(5,null,1,2)", Units({U(-61)})},
      {63, Units({kCursor, 4, 1, 2}), "XaRecover(5,4,1,2)",
       Concat({Units({2, 2}), XidBytes(1), XidBytes(2)})},
      {64, Units({kCursor, 0, 1, 2}), "XaRollback(5,null,1,2)", Units({U(-63)})},
      {65, Units({kCursor, 0, 1, 2}), "XaStart(5,null,1,2)", Units({U(-64)})},
      {66, Concat({Units({kCursor, 1}), Entry24(12)}), "SetRowArray24(5,1:[12])", Units({165})},
  };
}

}  // namespace vnh::testing
