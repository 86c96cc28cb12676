// The dispatcher and its handlers, through an in-memory transport and a
// probe method table: every procedure reaches its slot with its arguments
// in order and answers with the slot's outputs; the handlers with logic of
// their own; refusals; and the ownership hand-overs (LeakSanitizer and
// AddressSanitizer catch a missed or doubled free).
#include "server/dbsv_code.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/dispatch_fixture.h"
#include "rpc/svc_ssl.h"
#include "runtime/log.h"
#include "server/dae_errors.h"
#include "server/vas.h"
#include "tests/server/proto_calls.h"

namespace vnh {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::FakeTransport;
using testing::kCursor;
using testing::OneCellDataset;
using testing::ProbeLog;
using testing::ProbeTable;
using testing::PStr;
using testing::RouteCase;
using testing::RouteCases;
using testing::RowEntry;
using testing::Str;
using testing::U;
using testing::Units;
using testing::UseTable;
using testing::XidBytes;

// The probe table logs each call it receives, so comparing that log with c.call shows that the
// procedure reached its slot with its arguments in order; the reply must be exactly the slot's
// outputs.
TEST(Dispatch, EveryProcedureReachesItsSlotAndAnswersWithItsOutputs) {
  UseTable probe(ProbeTable());
  std::vector<RouteCase> cases = RouteCases();
  // Pinning the count at 65 means a procedure added to the routes without a case here fails this
  // test.
  ASSERT_EQ(cases.size(), 65u);
  for (const RouteCase& c : cases) {
    SCOPED_TRACE("procedure " + std::to_string(c.proc));
    // ProbeLog is shared by all iterations; clearing it makes each comparison cover only this
    // call.
    ProbeLog().clear();
    FakeTransport transport;
    transport.Call(c.proc, c.args);
    EXPECT_EQ(ProbeLog(), c.call);
    EXPECT_EQ(transport.reply_stat, SUCCESS);
    EXPECT_EQ(transport.reply, c.reply);
  }
}

// The null driver answers every procedure, and whatever passes to it or
// stays in the records is freed (LeakSanitizer).
TEST(Dispatch, NullDriverAnswersEveryProcedure) {
  // Only the first unit of each reply is checked, the status: kDaeOk for procedure 3,
  // kDaeNotCapable for 15, kXaRmError for 56 through 65 and kDaeNotSupported for the rest.
  UseTable null_driver(DRV_NullTable());
  for (const RouteCase& c : RouteCases()) {
    SCOPED_TRACE("procedure " + std::to_string(c.proc));
    FakeTransport transport;
    transport.Call(c.proc, c.args);
    ASSERT_EQ(transport.reply_stat, SUCCESS);
    // The slice below reads four bytes, so the reply must hold at least that many.
    ASSERT_GE(transport.reply.size(), 4u);
    int32_t expected = kDaeNotSupported;
    if (c.proc == 3) expected = kDaeOk;
    if (c.proc == 15) expected = kDaeNotCapable;
    if (c.proc >= 56 && c.proc <= 65) expected = kXaRmError;
    EXPECT_EQ(Bytes(transport.reply.begin(), transport.reply.begin() + 4), Units({U(expected)}));
  }
}

// Unknown procedures answer PROC_UNAVAIL and undecodable arguments GARBAGE_ARGS; in every case the
// probe log stays empty, so no slot is reached.
TEST(Dispatch, RefusesUnknownProceduresAndUndecodableArguments) {
  UseTable probe(ProbeTable());
  struct Case {
    const char* name;
    uint32_t proc;
    Bytes args;
    uint32_t reply_stat;
  };
  // 65536 is one above the largest u16 count, 65535; the fetch and bulk cases use 65537 and 65538
  // in the same way.
  const Bytes too_many = Units({kCursor, 65536});
  const Case kCases[] = {
      {"no null procedure", 0, {}, PROC_UNAVAIL},
      {"54 has no handler", 54, Units({kCursor}), PROC_UNAVAIL},
      {"67", 67, Units({kCursor}), PROC_UNAVAIL},
      {"far above", 0xFFFFFFFF, Units({kCursor}), PROC_UNAVAIL},
      {"empty arguments", 12, {}, GARBAGE_ARGS},
      {"set-option value kind 3", 2, Units({kCursor, 0x22030000, 3, 1}), GARBAGE_ARGS},
      {"row array above a u16 count", 19, too_many, GARBAGE_ARGS},
      {"row array 24 above a u16 count", 66, too_many, GARBAGE_ARGS},
      {"batch above a u16 count", 50, too_many, GARBAGE_ARGS},
      {"bookmarks above a u16 count", 43, Units({kCursor, 5, 65536}), GARBAGE_ARGS},
      {"fetch row count above a u16", 20, Units({kCursor, 65537}), GARBAGE_ARGS},
      {"bulk row count above a u16", 43, Units({kCursor, 5, 0, 65538}), GARBAGE_ARGS},
      {"set-position columns above a u16 count", 27, Units({kCursor, 1, 2, 0, 0, 65536}),
       GARBAGE_ARGS},
      {"prepare-execute entries above a u16 count", 44,
       Concat({Units({kCursor}), PStr("s"), Units({0, 65536})}), GARBAGE_ARGS},
      // Fails after the text and the dataset were allocated: the free pass
      // releases them.
      {"truncated after a dataset", 45,
       Concat({Units({kCursor}), PStr("select"), Units({1}), OneCellDataset(9), Units({2}),
               RowEntry(1)}),
       GARBAGE_ARGS},
      {"truncated batch entry", 50,
       Concat({Units({kCursor, 2}), PStr("s"), Units({0, 1}), OneCellDataset(9), PStr("t")}),
       GARBAGE_ARGS},
      {"truncated connect information", 6, Concat({Units({kCursor, 1}), PStr("t1"), PStr("x")}),
       GARBAGE_ARGS},
      {"truncated XID", 57, Units({kCursor, 1, 1, 1, 1, 0, 0}), GARBAGE_ARGS},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProbeLog().clear();
    FakeTransport transport;
    transport.Call(c.proc, c.args);
    EXPECT_EQ(transport.reply_stat, c.reply_stat);
    EXPECT_EQ(ProbeLog(), "");
  }
}

// GetInfo (procedure 1) answers with the status, then a kind word (1 text followed by the string,
// 2 number followed by the value, 0 neither); the kind comes from the code and not from the
// driver.
TEST(Dispatch, GetInfoKindFollowsTheCodesValueType) {
  struct Case {
    const char* name;
    const DRV_MethodTable* table;
    uint32_t code;
    Bytes reply;
  };
  const Case kCases[] = {
      {"text", &ProbeTable(), 0x11010000, Concat({Units({100, 1}), PStr("probe-text")})},
      {"number", &ProbeTable(), 0x22010009, Units({100, 2, 0x01020304})},
      {"neither", &ProbeTable(), 0x10030002, Units({100, 0})},
      {"unknown text item", &DRV_NullTable(), 0x21040002, Units({1, 1, 1})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UseTable table(*c.table);
    FakeTransport transport;
    transport.Call(1, Units({kCursor, c.code}));
    EXPECT_EQ(transport.reply, c.reply);
  }
}

// SetOption (procedure 2) takes the cursor, the code, a value kind (1 text, 2 number) and the
// value; the probe logs the code in decimal (0x21030005 is 553844741) and marks a number with '#'.
TEST(Dispatch, DriverOptionValueMustMatchTheCodesValueType) {
  UseTable probe(ProbeTable());
  struct Case {
    const char* name;
    Bytes args;
    std::string call;
    int32_t status;
  };
  // Mismatched or missing values are refused with kDaeInvalidArgument before the driver is called,
  // while a code of another value type gives kDaeNotSupported.
  const Case kCases[] = {
      {"text", Concat({Units({kCursor, 0x21030005, 1}), PStr("abc")}), "SetOption(5,553844741,abc)",
       101},
      {"number", Units({kCursor, 0x22030000, 2, 7}), "SetOption(5,570621952,#7)", 101},
      {"text code, number value", Units({kCursor, 0x21030005, 2, 7}), "", kDaeInvalidArgument},
      {"text code, no text", Units({kCursor, 0x21030005, 1, 0}), "", kDaeInvalidArgument},
      {"number code, no value", Units({kCursor, 0x22030000, 0}), "", kDaeInvalidArgument},
      {"other value type", Units({kCursor, 0x23030000, 2, 7}), "", kDaeNotSupported},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProbeLog().clear();
    FakeTransport transport;
    transport.Call(2, c.args);
    EXPECT_EQ(ProbeLog(), c.call);
    EXPECT_EQ(transport.reply, Units({U(c.status)}));
  }
}

// ---- TLS requests -------------------------------------------------------------------

std::string captured_log;
// Appends every logged line to captured_log, which each step clears, so a step can search for a
// fragment that its request must have logged.
void CaptureLine(LogDest*, int, const char* text) {
  captured_log += text;
}

// One sequence: the server context is process-wide and, once made, stays.
TEST(Dispatch, TlsRequestsOfSetOption) {
  // The steps depend on their order: switching fails before a key file is set, the first valid key
  // file makes the context, and a second one then gives kDaeSequenceError.
  UseTable probe(ProbeTable());
  LogDest* capture = log_open_callback(CaptureLine, nullptr, nullptr, kLogDebug, kLogSelectAll, 0);
  const std::string data = std::string(VNH_SOURCE_DIR) + "/tests/rpc/data";
  const std::string pem = data + "/server.pem";
  // Key files come from the directories of the settings: the test data and a
  // scratch directory with a FIFO; a copy of the key file outside them.
  char scratch[] = "/tmp/vnh-keydirs-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so the name must be a writable array.
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const std::string allowed = std::string(scratch) + "/allowed";
  const std::string fifo = allowed + "/fifo.pem";
  const std::string outside = std::string(scratch) + "/server.pem";
  std::filesystem::create_directory(allowed);
  // The FIFO sits inside an allowed directory, so the directory check passes and the regular-file
  // check is what refuses it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A readable copy of the key outside the allowed directories shows that the refusal comes from
  // the directory check and not from the file itself.
  std::filesystem::copy_file(pem, outside);
  const std::string ini = std::string(scratch) + "/vnh.ini";
  // SSLKeyDirectories lists both allowed directories, separated by a colon.
  std::ofstream(ini) << "[Communications]\nSSLKeyDirectories=" << allowed << ":" << data << "\n";
  ASSERT_EQ(vas_load(ini.c_str()), 0);
  // Builds SetOption arguments with a text value (kind 1) holding the key file path.
  auto key_file = [](const char* path) {
    return Concat({Units({kCursor, 0x11030001, 1}), PStr(path)});
  };
  // Value kind 0 carries no value.
  const Bytes switch_to_tls = Units({kCursor, 0x10030002, 0});
  struct Step {
    const char* name;
    Bytes args;
    bool ssl_capable;
    bool accept_ctx;
    int32_t status;
    const char* logged;  // a line that must have been logged, or null
  };
  const Step kSteps[] = {
      {"switch before any key file", switch_to_tls, true, true, kDaeNotSupported, nullptr},
      {"empty key file", key_file(""), true, true, kDaeInvalidArgument, "no SSLKeyFile specified"},
      {"no key file text", Units({kCursor, 0x11030001, 0}), true, true, kDaeInvalidArgument,
       "no SSLKeyFile specified"},
      {"transport without TLS", key_file(pem.c_str()), false, true, kDaeNotSupported, nullptr},
      {"unreadable key file", key_file("/nonexistent/key.pem"), true, true, kDaeGeneralError,
       "unable to initialize SSL from '/nonexistent/key.pem'"},
      {"key file outside the directories", key_file(outside.c_str()), true, true, kDaeGeneralError,
       "is not in a directory of SSLKeyDirectories"},
      {"FIFO as key file", key_file(fifo.c_str()), true, true, kDaeGeneralError,
       "not a regular file"},
      {"key file", key_file(pem.c_str()), true, true, kDaeOk, nullptr},
      {"second key file", key_file(pem.c_str()), true, true, kDaeSequenceError, nullptr},
      {"switch refused by the transport", switch_to_tls, true, false, kDaeCommLinkFailure, nullptr},
      {"switch", switch_to_tls, true, true, kDaeOk, nullptr},
  };
  // If the context already existed, the first step would not be refused with kDaeNotSupported.
  ASSERT_EQ(svc_ssl_server_ctx(), nullptr) << "another test made the server context";
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    captured_log.clear();
    FakeTransport transport;
    // With ssl_capable false the key file is refused with kDaeNotSupported; with accept_ssl_ctx
    // false the switch fails with kDaeCommLinkFailure.
    transport.ssl_capable = s.ssl_capable;
    transport.accept_ssl_ctx = s.accept_ctx;
    transport.Call(2, s.args);
    EXPECT_EQ(transport.reply, Units({U(s.status)}));
    if (s.logged != nullptr) {
      EXPECT_NE(captured_log.find(s.logged), std::string::npos);
    }
    // A successful switch must hand the transport the process-wide server context.
    if (s.status == kDaeOk && s.args == switch_to_tls) {
      EXPECT_EQ(transport.ssl_ctx_set, svc_ssl_server_ctx());
    }
  }
  EXPECT_EQ(ProbeLog(), "");  // none of these reach the driver
  log_close(capture);
  (void)vas_load("/nonexistent/vnh.ini");  // back to the defaults
  std::filesystem::remove_all(scratch);
}

// ---- Handlers with logic of their own ---------------------------------------------------

TEST(Dispatch, FailedConnectJoinsTheEnvironmentsMessages) {
  // Procedure 6 answers with 105 and 0x205, then the environment's messages joined with newlines.
  // Null entries are skipped unless the first entry is null, which gives a null string; an empty
  // first text still leaves a leading newline.
  UseTable probe(ProbeTable());
  struct Case {
    const char* name;
    testing::ProbeErrors errors;
    Bytes message;
  };
  const Case kCases[] = {
      {"three", {3, {"a", "b", "c", nullptr}}, PStr("a\nb\nc")},
      {"one", {1, {"only", nullptr, nullptr, nullptr}}, PStr("only")},
      {"none", {0, {}}, PStr(nullptr)},
      {"null entries skipped", {4, {"a", nullptr, "c", nullptr}}, PStr("a\nc")},
      {"first entry null", {2, {nullptr, "b", nullptr, nullptr}}, PStr(nullptr)},
      {"empty first text", {2, {"", "b", nullptr, nullptr}}, PStr("\nb")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::ProbeErrorTexts() = c.errors;
    FakeTransport transport;
    transport.Call(6, Units({kCursor, 0}));
    EXPECT_EQ(transport.reply, Concat({Units({105, 0x205}), c.message}));
  }
  // ProbeErrorTexts is shared state, so it is reset so that later tests see no messages.
  testing::ProbeErrorTexts() = testing::ProbeErrors{};
}

TEST(Dispatch, TextBuffersAreCutAtTheirLastByte) {
  DRV_MethodTable table = ProbeTable();
  // The driver fills the whole buffer with no NUL; the handler cuts it at the last byte, so the 63
  // 'x' in the reply show a 64-byte buffer.
  table.GetCursorName = [](uint32_t, char* buffer, int32_t size, uint16_t*) {
    std::memset(buffer, 'x', static_cast<size_t>(size));  // no NUL
    return 0;
  };
  UseTable filled(table);
  FakeTransport transport;
  transport.Call(10, Units({kCursor}));
  EXPECT_EQ(transport.reply, Concat({Units({0}), Str(std::string(63, 'x').c_str())}));
}

// Procedure 24 with kind 2 sends back the probe's status 123 with a zero in place of a map.
TEST(Dispatch, TypeMapOfAnotherKindGoesBackAsNoMap) {
  UseTable probe(ProbeTable());
  FakeTransport transport;
  transport.Call(24, Units({kCursor, 2}));
  EXPECT_EQ(ProbeLog(), "GetTypeMap(5,2)");
  EXPECT_EQ(transport.reply, Units({123, 0}));
}

int recover_result = 0;
// Logs the array size it was given, sets formatID 1, 2, … on no more entries than both that size
// and recover_result allow, and returns recover_result unchanged.
int ScriptedRecover(uint32_t, XID* xids, int32_t size, int32_t, int32_t) {
  ProbeLog() = "size " + std::to_string(size);
  for (int32_t i = 0; i < size && i < recover_result; ++i) xids[i].formatID = i + 1;
  return recover_result;
}

// The requested count becomes the array size: 0 or a negative count gives room for one, and the
// size is capped at 1024. A result larger than the array still sends back only the entries the
// array holds.
TEST(Dispatch, XaRecoverArraySize) {
  DRV_MethodTable table = ProbeTable();
  table.XaRecover = ScriptedRecover;
  UseTable scripted(table);
  struct Case {
    const char* name;
    int32_t count;
    int result;
    const char* size;
    Bytes reply;
  };
  Bytes one_xid = testing::XidBytes(1);
  // ScriptedRecover sets only formatID, so both length fields of the expected XID are zero.
  std::fill(one_xid.begin() + 4, one_xid.begin() + 12, 0);  // lengths 0
  const Case kCases[] = {
      {"none found", 0, 0, "size 1", Units({0, 0})},
      {"count 0 gives room for one", 0, 1, "size 1", Concat({Units({1, 1}), one_xid})},
      {"negative count", -5, 1, "size 1", Concat({Units({1, 1}), one_xid})},
      {"error", 4, kXaRmError, "size 4", Units({U(kXaRmError), 0})},
      {"more than the array holds", 1, 3, "size 1", Concat({Units({1, 1}), one_xid})},
      {"capped at one reply", 0x7FFFFFFF, 0, "size 1024", Units({0, 0})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    recover_result = c.result;
    FakeTransport transport;
    transport.Call(63, Units({kCursor, U(c.count), 1, 2}));
    EXPECT_EQ(ProbeLog(), c.size);
    EXPECT_EQ(transport.reply, c.reply);
  }
}

TEST(Dispatch, ColumnListsAndBookmarkCountsAreChecked) {
  UseTable probe(ProbeTable());
  // A count of 2, followed by two column descriptions.
  const Bytes two_cols = Units({2, 1, 5, 4, 0, 1, 5, 4, 0, 2});
  struct Case {
    const char* name;
    uint32_t proc;
    Bytes args;
    bool reaches_slot;
  };
  // For procedure 27 the column list must be ascending with one number per column and no repeats;
  // for bulk (43) the rows may not exceed the bookmarks, and the list must agree with both the
  // column count and the values.
  const Case kCases[] = {
      {"ascending list, one per column", 27,
       Concat({Units({kCursor, 1, 2, 0, 1}), two_cols, Units({2, 1, 3})}), true},
      {"no list", 27, Concat({Units({kCursor, 1, 3, 0, 1}), two_cols, Units({0})}), true},
      {"repeated column", 27, Concat({Units({kCursor, 1, 2, 0, 1}), two_cols, Units({2, 3, 3})}),
       false},
      {"descending", 27, Concat({Units({kCursor, 1, 2, 0, 1}), two_cols, Units({2, 3, 1})}), false},
      {"fewer numbers than columns", 27,
       Concat({Units({kCursor, 1, 2, 0, 1}), two_cols, Units({1, 1})}), false},
      {"list without values", 27, Units({kCursor, 1, 2, 0, 0, 1, 1}), false},
      {"bulk: fits", 43,
       Concat({Units({kCursor, 5, 2, 7, 8, 2, 1}), two_cols, Units({2, 1, 2, 2})}), true},
      {"bulk: more rows than bookmarks", 43,
       Concat({Units({kCursor, 5, 2, 7, 8, 3, 1}), two_cols, Units({2, 1, 2, 2})}), false},
      {"bulk: column count differs from the list", 43,
       Concat({Units({kCursor, 5, 2, 7, 8, 2, 1}), two_cols, Units({2, 1, 2, 3})}), false},
      {"bulk: list differs from the values", 43,
       Concat({Units({kCursor, 5, 2, 7, 8, 2, 1}), two_cols, Units({1, 1, 1})}), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProbeLog().clear();
    FakeTransport transport;
    transport.Call(c.proc, c.args);
    ASSERT_EQ(transport.reply_stat, SUCCESS);
    // A slot that is reached leaves an entry in the probe log; a refused call leaves it empty.
    EXPECT_EQ(!ProbeLog().empty(), c.reaches_slot);
    if (!c.reaches_slot) {
      // The status, then empty outputs: no statuses (and for bulk no row
      // count and no row-status set).
      EXPECT_EQ(transport.reply, c.proc == 27 ? Units({U(kDaeInvalidArgument), 0})
                                              : Units({U(kDaeInvalidArgument), 0, 0, 0}));
    }
  }
}

}  // namespace
}  // namespace vnh
