// Fuzz target: hostile call sequences through the dispatcher into the whole
// driver stack of the agent (XA thread layer, scrollable-cursor layer,
// failover wrappers, Oracle driver) on an embedded database.
//
// Every input gets a session of its own (environment, connection as
// SYSTEM, three cursors). Its first byte holds session flags (bit 0: cursor
// sensitivity "HIGH", which gives dynamic cursors row versions); the rest
// is read as a sequence of at most 64 calls, each
//
//   u8   procedure number (taken modulo 67)
//   u8   handle choice: 0xFF keeps the argument bytes as they are; any
//        other value picks a live handle (modulo their count), which is
//        written over the first argument word (Init has none)
//   u16  argument length, big-endian (cut to what is left)
//   ...  the argument bytes (XDR)
//
// Handles that calls hand out (environments, connections, cursors) join
// the live ones; at the end every live handle is released, cursors first,
// so nothing is carried from one input to the next but the database.
//
// The database lives in a temporary directory, which is also the working
// directory, made once per process with table T (N primary key, S, G),
// table D (N primary key, L LONG), table B (N primary key, C CLOB, R BLOB),
// procedure P and the row-version table VNHRVC.
#include <ocisqlite_hooks.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cursors/sc_s.h"
#include "harness/dispatch_fixture.h"
#include "oracle/o-table.h"
#include "oracle/o-taf.h"
#include "oracle/o-xathread.h"
#include "server/dbsv_main.h"
#include "server/drv.h"

namespace vnh {

// The stack of the agent executable (server/drv_engine.cpp).
int DB_EngineInit(DRV_Descriptor* descriptor) {
  descriptor->flags = kDrvThreaded;
  descriptor->table = ORA_BaseTable();
  TAF_InstallWrappers(ORA_BaseTable());
  SCS_InstallLayer(descriptor);
  (void)XT_Init(descriptor);
  return 0;
}

}  // namespace vnh

namespace {

using vnh::dbsv_descriptor;

constexpr uint32_t kProcCount = 67;
constexpr uint32_t kProcInit = 4;
constexpr uint32_t kProcConnect = 6;
constexpr uint32_t kProcAllocCursor = 8;
constexpr uint32_t kProcConnPrepare = 46;
constexpr size_t kMaxCalls = 64;
constexpr size_t kMaxHandles = 64;
constexpr uint8_t kKeepHandle = 0xFF;
constexpr uint8_t kFlagRowVersions = 0x01;
constexpr uint32_t kInfoDriverName = 0x11010000u;
constexpr uint32_t kAttrDynamicCursors = 0x22010008u;
constexpr const char* kDatabase = "fuzz";
constexpr const char* kUser = "SYSTEM";
constexpr const char* kPassword = "MANAGER";

const vnh::DRV_MethodTable& Top() {
  return *dbsv_descriptor.table;
}

enum class Kind { kEnv, kConn, kCursor };

struct Live {
  Kind kind;
  uint32_t handle;
};

// Environment, connection to the fuzz database, and the dynamic-cursor
// attribute a client asks before using them. 0 or the failing code.
int OpenSession(std::vector<Live>* live) {
  uint32_t env = 0;
  uint32_t conn = 0;
  int rc = Top().Init(nullptr, &env);
  if (rc != 0) return rc;
  live->push_back({Kind::kEnv, env});
  char name[32] = {};
  rc = Top().GetInfo(env, kInfoDriverName, name, sizeof name, nullptr);
  vnh::ConnectInfo info{};
  info.user = strdup(kUser);
  info.password = strdup(kPassword);
  info.connect_string = strdup(kDatabase);
  if (rc == 0) rc = Top().Connect(env, &info, &conn);
  std::free(info.user);
  std::free(info.password);
  std::free(info.connect_string);
  if (rc != 0) return rc;
  live->push_back({Kind::kConn, conn});
  int32_t dynamic = 0;
  return Top().GetInfo(conn, kAttrDynamicCursors, &dynamic, sizeof dynamic, nullptr);
}

uint32_t NewCursor(std::vector<Live>* live) {
  uint32_t cursor = 0;
  if (Top().AllocCursor(live->at(1).handle, &cursor) != 0) std::abort();
  live->push_back({Kind::kCursor, cursor});
  return cursor;
}

// Cursors, then connections, then environments; codes are ignored, as a
// client that goes away would.
void CloseAll(std::vector<Live>* live) {
  for (Kind kind : {Kind::kCursor, Kind::kConn, Kind::kEnv}) {
    for (auto it = live->rbegin(); it != live->rend(); ++it) {
      if (it->kind != kind) continue;
      if (kind == Kind::kCursor) (void)Top().FreeCursor(it->handle);
      if (kind == Kind::kConn) (void)Top().Disconnect(it->handle);
      if (kind == Kind::kEnv) (void)Top().Term(it->handle);
    }
  }
  live->clear();
}

// The scratch database, made once per process.
void MakeDatabase() {
  std::string dir = (std::filesystem::temp_directory_path() / "stackfuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  static const std::string kept_dir = dir;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(kept_dir, ignored);
  });
  setenv("OCISQLITE_DIR", dir.c_str(), 1);
  // Anything a call names relative to the working directory stays inside.
  if (chdir(dir.c_str()) != 0) std::abort();
  // Lock waits between the input's own sessions end quickly.
  vnh::ocisqlite::set_busy_timeout_ms(50);
  if (vnh::ocisqlite::create_database(kDatabase) != 0) std::abort();
  std::vector<Live> live;
  if (OpenSession(&live) != 0) std::abort();
  const uint32_t cursor = NewCursor(&live);
  static const char* const kSetUp[] = {
      "CREATE TABLE T (N NUMBER(6) PRIMARY KEY, S VARCHAR2(12), G NUMBER(6))",
      "INSERT INTO T VALUES (1, 'r1', 0)",
      "INSERT INTO T VALUES (2, 'r2', 0)",
      "INSERT INTO T VALUES (3, 'r3', 1)",
      "INSERT INTO T VALUES (4, 'r4', NULL)",
      "INSERT INTO T VALUES (5, 'r5', 1)",
      "INSERT INTO T VALUES (6, NULL, 2)",
      "CREATE TABLE D (N NUMBER(6) PRIMARY KEY, L LONG)",
      "INSERT INTO D VALUES (1, 'long one')",
      "INSERT INTO D VALUES (2, 'long two')",
      "CREATE TABLE B (N NUMBER(6) PRIMARY KEY, C CLOB, R BLOB)",
      "INSERT INTO B VALUES (1, 'clob one', '0102030405')",
      "INSERT INTO B VALUES (2, EMPTY_CLOB(), NULL)",
      ("CREATE OR REPLACE PROCEDURE P (A IN NUMBER, B OUT VARCHAR2, C IN OUT NUMBER) IS\n"
       "BEGIN\n  SELECT S INTO B FROM T WHERE N = A;\n  C := C + A;\nEND P;"),
      ("CREATE TABLE VNHRVC (HCONN VARCHAR2(8) NOT NULL, HCURS VARCHAR2(8) NOT NULL,"
       " KEYVER VARCHAR2(32) NOT NULL, ROWVER VARCHAR2(32),"
       " CONSTRAINT PK_VNHRVC PRIMARY KEY (HCONN, HCURS, KEYVER))"),
      "COMMIT",
  };
  for (const char* sql : kSetUp) {
    if (Top().PrepareExecute(cursor, sql, nullptr, 0, nullptr) != 0) std::abort();
  }
  CloseAll(&live);
}

// The index'th big-endian word of the bytes (which hold it).
uint32_t Word(const std::vector<uint8_t>& bytes, size_t index) {
  const uint8_t* p = bytes.data() + 4 * index;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A successful call that hands out a handle adds it to the live ones.
void NoteNewHandle(uint32_t proc, const vnh::testing::FakeTransport& transport,
                   std::vector<Live>* live) {
  Kind kind;
  switch (proc) {
    case kProcInit:
      kind = Kind::kEnv;
      break;
    case kProcConnect:
      kind = Kind::kConn;
      break;
    case kProcAllocCursor:
    case kProcConnPrepare:
      kind = Kind::kCursor;
      break;
    default:
      return;
  }
  const std::vector<uint8_t>& reply = transport.reply;
  // The result starts with the code (0 or 1: success) and the handle.
  if (transport.reply_stat != 0 || reply.size() < 8 || Word(reply, 0) > 1) return;
  if (Word(reply, 1) != 0) live->push_back({kind, Word(reply, 1)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int ready = [] {
    (void)vnh::DB_EngineInit(&dbsv_descriptor);
    MakeDatabase();
    return 0;
  }();
  (void)ready;
  if (size == 0) return 0;
  // The driver reads its settings from the environment at initialise.
  if ((data[0] & kFlagRowVersions) != 0) setenv("CURSOR_SENSITIVITY", "HIGH", 1);
  std::vector<Live> live;
  if (OpenSession(&live) != 0) std::abort();
  unsetenv("CURSOR_SENSITIVITY");
  for (int i = 0; i < 3; ++i) (void)NewCursor(&live);
  vnh::testing::FakeTransport transport;
  size_t at = 1;
  for (size_t calls = 0; calls < kMaxCalls && at + 4 <= size; ++calls) {
    const uint32_t proc = data[at] % kProcCount;
    const uint8_t choice = data[at + 1];
    const size_t declared = (size_t{data[at + 2]} << 8) | data[at + 3];
    at += 4;
    const size_t length = std::min(declared, size - at);
    vnh::testing::Bytes args(data + at, data + at + length);
    at += length;
    if (choice != kKeepHandle && proc != kProcInit && args.size() >= 4) {
      const uint32_t handle = live[choice % live.size()].handle;
      for (int b = 0; b < 4; ++b) args[b] = static_cast<uint8_t>(handle >> (24 - 8 * b));
    }
    transport.Call(proc, args);
    if (transport.reply_stat == ~0u) std::abort();  // every call gets a reply
    if (transport.encode_failed) std::abort();      // and every result encodes
    if (live.size() < kMaxHandles) NoteNewHandle(proc, transport, &live);
  }
  CloseAll(&live);
  return 0;
}
