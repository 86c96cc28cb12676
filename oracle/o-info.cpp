// Get-info and the type map (see o-info.h).
//
// Groups, in order: the constant answers (information items, reserved
// words, the type map); delivering an answer into the caller's buffer; the
// answers by class (driver, connection, statement); the slots.
#include "oracle/o-info.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oracle/o-conn.h"
#include "oracle/o-exec.h"
#include "oracle/oci/db-conn.h"
#include "oracle/oci/db-curs.h"
#include "runtime/options.h"
#include "runtime/strutil.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// ---- Constant answers ---------------------------------------------------------------

constexpr char kReservedWords[] =
    "ACCESS,ADMIN,AFTER,ANALYSE,ARCHIVE,ARCHIVELOG,AUDIT,BACKUP,BECOME,BEFORE,BLOCK,BODY,CACHE,"
    "CANCEL,CHANGE,CHECKPOINT,CLUSTER,COLUMN,COMMENT,COMPILE,COMPRESS,CONTENTS,CONTROLFILE,CURSOR,"
    "CYCLE,DATABASE,DATAFILE,DBA,DISABLE,DISMOUNT,DUMP,EACH,ENABLE,EVENTS,EXCEPTIONS,EXCLUSIVE,"
    "EXPLAIN,EXTENT,EXTERNALLY,FILE,FLUSH,FORCE,FREELIST,FREELISTS,FUNCTION,GROUPS,IDENTIFIED,"
    "INCLUDING,INCREMENT,INFILE,INITIAL,INITRANS,INSTANCE,INT,LAYER,LINK,LISTS,LOCK,LOGFILE,LONG,"
    "MANAGE,MANUAL,MAXDATAFILES,MAXEXTENTS,MAXINSTANCES,MAXLOGFILES,MAXLOGHISTORY,MAXLOGMEMBERS,"
    "MAXTRANS,MAXVALUE,MINEXTENTS,MINUS,MINVALUE,MLSLABEL,MOD,MODE,MODIFY,MODULE,MOUNT,NEW,NEXTVAL,"
    "NOARCHIVELOG,NOAUDIT,NOCACHE,NOCOMPRESS,NOCYCLE,NOMAXVALUE,NOMINVALUE,NONE,NOORDER,"
    "NORESETLOGS,NORMAL,NOSORT,NOWAIT,NUMBER,OFF,OFFLINE,OLD,ONLINE,OTHERS,OUT,OWN,PACKAGE,"
    "PARALLEL,PARTITION,PCTFREE,PCTINCREASE,PCTUSED,PLAN,POSITIVE,PRAGMA,PRIVATE,PROFILE,QUOTA,RAW,"
    "RAW MLSLABEL,READ,REAL,RECOVER,REFERENCING,REM,RENAME,RESETLOGS,RESOURCE,RESTRICTED,RETURN,"
    "REUSE,ROLE,ROLES,ROW,ROWID,ROWLABEL,ROWNUM,SAVEPOINT,SCN,SEGMENT,SEPARATE,SHARE,SHARED,"
    "SNAPSHOT,SORT,SQLERRM,START,STATEMENT,STATEMENT_ID,STATISTICS,STDDEV,STOP,STORAGE,SUBTYPE,"
    "SUCCESSFUL,SWITCH,SYNONYM,SYSDATE,SYSTEM,TABAUTH,TABLES,TABLESPACE,TASK,TERMINATE,THIS,"
    "THREAD,TRACING,TRIGGER,TRIGGERS,TRUNCATE,TYPE,UID,UNDER,UNLIMITED,UNTIL,UPDATE,USE,VALIDATE,"
    "VARCHAR2,WHILE,WRITE";

// One answer: a text or a number.
struct Answer {
  // Callers look at text first, so it decides which field holds the answer; number is read only
  // when text is null.
  const char* text = nullptr;  // null for a number
  uint32_t number = 0;
};

// Both helpers are constexpr, so kItems is built at compile time and ItemsSorted can check it in
// the static_assert below; Text leaves number at 0.
constexpr Answer Text(const char* text) {
  return Answer{text, 0};
}
constexpr Answer Number(uint32_t number) {
  return Answer{nullptr, number};
}

// An information item with a constant answer.
struct ItemRow {
  // Compared with the value InfoItemOf extracts from the request code; uint16_t is wide enough for
  // the 10000-range items at the end of the table.
  uint16_t item;
  Answer answer;
};

// Sorted by item (checked below).
constexpr ItemRow kItems[] = {
    {0, Number(0)},
    {1, Number(0)},
    {2, Text(" ")},
    {3, Number(0)},
    {4, Number(0)},
    {5, Number(0)},
    {7, Text("1.00.0000")},
    {8, Number(191)},
    {9, Number(1)},
    {10, Text("03.50.0000")},
    {11, Text("N")},
    {12, Number(1)},
    {13, Text("Oracle 10.0")},
    {14, Text("\\")},
    {15, Number(1)},
    {16, Number(0)},
    {19, Text("Y")},
    {20, Text("Y")},
    {21, Text("Y")},
    {22, Number(1)},
    {23, Number(2)},
    {24, Number(2)},
    {26, Number(2)},
    {27, Text("Y")},
    {28, Number(1)},
    {29, Text("\"")},
    {30, Number(30)},
    {31, Number(30)},
    {32, Number(30)},
    {33, Number(92)},
    {34, Number(0)},
    {35, Number(30)},
    {36, Text("N")},
    {37, Text("Y")},
    {38, Text("Y")},
    {39, Text("Owner")},
    {40, Text("Stored Procedure")},
    {41, Text("@")},
    {42, Text("Database Link")},
    {43, Number(11)},
    {45, Text("Table")},
    {46, Number(3)},
    {48, Number(1)},
    {49, Number(0xFDFFFF)},
    {50, Number(0x7F7FFF)},
    {51, Number(5)},
    {52, Number(0x1FFFFF)},
    {53, Number(0x71FF)},
    {54, Number(0)},
    {55, Number(0x31FF)},
    {56, Number(0x2F1FF)},
    {57, Number(0x28101)},
    {58, Number(0x71FF)},
    {59, Number(0x71FF)},
    {60, Number(0x71FF)},
    {61, Number(0x71FF)},
    {62, Number(0)},
    {63, Number(0x71FF)},
    {64, Number(0x71FF)},
    {65, Number(0x71FF)},
    {66, Number(0)},
    {67, Number(0x28101)},
    {68, Number(0x71FF)},
    {69, Number(0)},
    {70, Number(0x2F1FF)},
    {71, Number(0)},
    {72, Number(10)},
    {73, Text("N")},
    {74, Number(2)},
    {75, Number(1)},
    {76, Number(0)},
    {77, Text("03.50")},
    {78, Number(1)},
    {79, Number(31)},
    {80, Number(0)},
    {81, Number(15)},
    {82, Number(74)},
    {83, Number(0)},
    {84, Number(0)},
    {85, Number(1)},
    {86, Number(0xFB049)},
    {87, Text("Y")},
    {88, Number(2)},
    {89, Text(kReservedWords)},
    {90, Text("N")},
    {91, Number(31)},
    {92, Number(3)},
    {93, Number(3)},
    {94, Text("$#")},
    {95, Number(31)},
    {96, Number(3)},
    {97, Number(0)},
    {98, Number(0)},
    {99, Number(0)},
    {100, Number(1000)},
    {101, Number(0x3E8)},
    {102, Number(2000)},
    {103, Text("N")},
    {104, Number(0)},
    {105, Number(0)},
    {106, Number(0)},
    {107, Number(30)},
    {108, Number(0)},
    {109, Number(0x1FF)},
    {110, Number(0x1FF)},
    {111, Text("N")},
    {112, Number(0)},
    {113, Text("Y")},
    {114, Number(2)},
    {115, Number(123)},
    {116, Number(1)},
    {117, Number(0)},
    {118, Number(1)},
    {119, Number(0)},
    {120, Number(0)},
    {121, Number(0)},
    {122, Number(0)},
    {123, Number(0)},
    {124, Number(0)},
    {125, Number(0)},
    {126, Number(0)},
    {127, Number(0)},
    {128, Number(0)},
    {129, Number(0)},
    {130, Number(0)},
    {131, Number(3)},
    {132, Number(0x37FF)},
    {133, Number(0)},
    {134, Number(3)},
    {135, Number(0)},
    {136, Number(0)},
    {137, Number(0)},
    {138, Number(0)},
    {139, Number(0)},
    {140, Number(0)},
    {141, Number(5)},
    {142, Number(0)},
    {143, Number(1)},
    {144, Number(0x1E45)},
    {145, Number(0x60FB)},
    {146, Number(0x1E41)},
    {147, Number(0x5083)},
    {148, Number(3)},
    {149, Number(0x10020)},
    {150, Number(0x1E4F)},
    {151, Number(0x50EB)},
    {152, Number(1)},
    {153, Number(2)},
    {154, Number(1)},
    {155, Number(7)},
    {156, Number(9)},
    {157, Number(0)},
    {158, Number(0x1FF0)},
    {159, Number(0)},
    {160, Number(0x1E07)},
    {161, Number(0)},
    {162, Number(0x35A0)},
    {163, Number(9)},
    {164, Number(230)},
    {165, Number(2)},
    {166, Number(3)},
    {167, Number(0x64F)},
    {168, Number(0x508B)},
    {169, Number(64)},
    {170, Number(3)},
    {172, Number(3)},
    {10000, Text("1995")},
    {10001, Number(1)},
    {10002, Text("Y")},
    {10003, Text("N")},
    {10004, Number(0)},
    {10005, Number(30)},
    {10021, Number(2)},
    {10022, Number(0)},
};

// The strict test (>=) also rejects a duplicate item, which lower_bound would otherwise resolve to
// whichever copy comes first.
constexpr bool ItemsSorted() {
  for (size_t i = 1; i < std::size(kItems); ++i) {
    if (kItems[i - 1].item >= kItems[i].item) return false;
  }
  return true;
}
// Breaking the order stops the build rather than making FindItem miss rows at run time.
static_assert(ItemsSorted(), "kItems must stay sorted by item for the binary search");

// lower_bound finds the first row whose item is not less than the one asked, and that row counts
// only if its item is equal. For example, item 171 lands on the row of 172 and gives null, so the
// request is answered kDaeNotSupported.
const ItemRow* FindItem(uint16_t item) {
  const ItemRow* end = std::end(kItems);
  const ItemRow* row = std::lower_bound(std::begin(kItems), end, item,
                                        [](const ItemRow& r, uint16_t i) { return r.item < i; });
  return row != end && row->item == item ? row : nullptr;
}

// Information items worked out at the call.
enum : uint16_t {
  // None of these numbers is in kItems. DeliverInformationItem answers them before it searches the
  // table, so adding one of them to kItems would have no effect.
  kItemProgramName = 6,
  kItemDbmsName = 17,
  kItemDbmsVersion = 18,
  kItemReadOnly = 25,
  kItemScrollOptions = 44,
  kItemUserName = 47,
};

// Used for item 17 only when settings.dbms_name is null; the trailing space is part of the answer.
constexpr char kDefaultDbmsName[] = "ORACLE ";

// Item 44 (scroll options): without row sensitivity only forward-only and
// static cursors.
constexpr uint32_t kScrollOptionsAll = 31;
// ComputedItem picks this value only when cursor_sensitivity is kOraSensitivityDisabled; every
// other setting gives kScrollOptionsAll.
constexpr uint32_t kScrollOptionsInsensitive = 17;

// The type map of slot 23 (kind 1): the record of zeros that ends it is not
// counted.
constexpr uint16_t kTypeMapKind = 1;
// ORA_GetTypeMap hands out a pointer to this array itself, with a count of std::size minus one.
// Here that is 10 entries and 9 rows, so the zero row stays just past the last counted row. Being
// constexpr at namespace scope, the array lives as long as the program.
constexpr DRV_TypeMapRow kTypeMap[] = {
    {1, 0xFFFD, 0x2A31FE}, {-7, 0, 0x2821FE}, {-6, 0, 0x2821FE}, {5, 0, 0x2821FE},
    {4, 0, 0x2821FE},      {7, 0, 0x2821FE},  {8, 0, 0x2821FE},  {-2, 0xFFFD, 0x2A3000},
    {11, 0, 0x800},        {0, 0, 0},
};

// ---- Delivering an answer -------------------------------------------------------------

struct Out {
  // The caller's destination, which may be null. CopyText then still reports the length, while
  // DeliverNumber refuses the request.
  void* buffer;
  // The size the caller gave, signed. A negative size is treated like no room: DeliverNumber fails
  // and CopyText writes nothing.
  int32_t size;
  // Optional. It gets the answer's length: 4 for a number, and for a text its full length capped
  // at 65535.
  uint16_t* length;
};

// A number needs at least four bytes. It is copied with memcpy in native byte order, so the buffer
// need not be aligned. On failure *length keeps the 0 that ORA_GetInfo set.
int DeliverNumber(uint32_t number, const Out& out) {
  if (out.buffer == nullptr || out.size < static_cast<int32_t>(sizeof number)) {
    return kDaeInvalidArgument;
  }
  std::memcpy(out.buffer, &number, sizeof number);
  if (out.length != nullptr) *out.length = sizeof number;
  return kDaeOk;
}

// Copies text, cut to the buffer and NUL-terminated; the full length goes out.
int CopyText(const char* text, const Out& out) {
  const size_t length = std::strlen(text);
  // This is the full length, not the count copied, so a caller can detect truncation by comparing
  // it with size.
  if (out.length != nullptr) *out.length = static_cast<uint16_t>(std::min<size_t>(length, 65535));
  // With no buffer or no room, only the length is delivered, which lets a caller ask for the size
  // first; this still counts as success.
  if (out.buffer == nullptr || out.size <= 0) return kDaeOk;
  // One byte is kept for the NUL. With size 4 and "Oracle 10.0" (11 characters), 3 characters are
  // copied, then the NUL, and *length is 11.
  const size_t copied = std::min(length, static_cast<size_t>(out.size) - 1);
  std::memcpy(out.buffer, text, copied);
  static_cast<char*>(out.buffer)[copied] = '\0';
  return kDaeOk;
}

// A Unicode client reads texts in UTF-8; the session's texts are in the
// character set of its OCI environment.
int DeliverText(const ORA_Conn* conn, const char* text, const Out& out) {
  // The text is copied as it stands when conn is null, when the client is not Unicode, when there
  // is no database session, or when the text is empty.
  if (conn == nullptr || conn->unicode_client == 0 || conn->db == nullptr || text[0] == '\0') {
    return CopyText(text, out);
  }
  // Room for four output bytes per input byte plus the NUL is given to db_CharSetToUtf8 as its
  // limit.
  const size_t room = std::strlen(text) * 4 + 1;
  char* converted = static_cast<char*>(std::malloc(room));
  size_t length = 0;
  const bool ok =
      converted != nullptr && db_CharSetToUtf8(conn->db->env, text, converted, room, &length) == 0;
  // A failed allocation and a failed conversion both give kDaeNoMemory. Nothing is written to the
  // caller's buffer or length then.
  const int rc = ok ? CopyText(converted, out) : kDaeNoMemory;
  std::free(converted);
  return rc;
}

// An information item in the value type asked: a text item asked as a
// number gives 0, a number item asked as text the empty text.
int DeliverItem(const ORA_Conn* conn, const Answer& answer, uint32_t value_type, const Out& out) {
  switch (value_type) {
    case kInfoTypeText:
      return DeliverText(conn, answer.text != nullptr ? answer.text : "", out);
    case kInfoTypeNumber:
      // A text row read as a number gives 0 here even though Text already stores 0, so the answer
      // does not depend on that detail of Text.
      return DeliverNumber(answer.text != nullptr ? 0 : answer.number, out);
    default:
      return kDaeNotSupported;
  }
}

// An attribute, option or statement item: only in the value type listed.
int DeliverExact(const ORA_Conn* conn, const Answer& answer, const Out& out) {
  // Unlike DeliverItem, the answer's own kind decides the delivery, with no conversion. A number
  // asked into fewer than four bytes fails with kDaeInvalidArgument.
  return answer.text != nullptr ? DeliverText(conn, answer.text, out)
                                : DeliverNumber(answer.number, out);
}

// ---- Connection answers -----------------------------------------------------------------

// Item 47: the user part of the login text, upper-cased in a copy (the
// connection's login text keeps the password and database that a reconnect
// needs, in their own case).
int DeliverUserName(const ORA_Conn* conn, uint32_t value_type, const Out& out) {
  DB_Credentials credentials;
  // After a failed split the user is made empty, so the answer is the empty text.
  if (db_SplitLogin(conn->user, nullptr, nullptr, &credentials) != kDaeOk) {
    credentials.user[0] = '\0';
  }
  std::free(credentials.database);
  str_upper(credentials.user);
  // The Answer points into the local credentials, so it has to be delivered before this function
  // returns.
  return DeliverItem(conn, Text(credentials.user), value_type, out);
}

// Items worked out at the call; false for the items of the table.
bool ComputedItem(const ORA_Conn* conn, uint16_t item, Answer* answer) {
  // These answers read conn's current state at each call, so items 25 and 44 can differ between
  // calls as the connection's settings or read-only state change.
  switch (item) {
    case kItemProgramName:
      *answer = Text(prog_name != nullptr ? prog_name : "");
      return true;
    case kItemDbmsName:
      *answer =
          Text(conn->settings.dbms_name != nullptr ? conn->settings.dbms_name : kDefaultDbmsName);
      return true;
    case kItemDbmsVersion:
      *answer = Text(conn->dbms_version);
      return true;
    case kItemReadOnly:
      *answer = Text(conn->read_only != 0 ? "Y" : "N");
      return true;
    // For example, kOraSensitivityDisabled gives 17, and any other setting gives 31.
    case kItemScrollOptions:
      *answer = Number(conn->settings.cursor_sensitivity == kOraSensitivityDisabled
                           ? kScrollOptionsInsensitive
                           : kScrollOptionsAll);
      return true;
    default:
      return false;
  }
}

int DeliverInformationItem(const ORA_Conn* conn, uint32_t code, const Out& out) {
  // The value type is checked first, so every later path may assume text or number; any other type
  // gives kDaeNotSupported before any look-up.
  const uint32_t value_type = InfoValueTypeOf(code);
  if (value_type != kInfoTypeText && value_type != kInfoTypeNumber) return kDaeNotSupported;
  const uint16_t item = InfoItemOf(code);
  // Item 47 needs the login text split, so it goes past both ComputedItem and the table.
  if (item == kItemUserName) return DeliverUserName(conn, value_type, out);
  Answer answer;
  // Computed items are tried before the table. None of them is in kItems, so the order only saves
  // a search.
  if (ComputedItem(conn, item, &answer)) return DeliverItem(conn, answer, value_type, out);
  const ItemRow* row = FindItem(item);
  if (row == nullptr) return kDaeNotSupported;
  return DeliverItem(conn, row->answer, value_type, out);
}

// Connection attributes and options. Asking the dynamic-cursor attributes
// marks the connection; asking for wide numbers turns them on for the
// statements prepared from then on.
bool ConnAttribute(ORA_Conn* conn, uint32_t code, Answer* answer) {
  // Some cases also change conn, so a plain query alters later behaviour. This is why conn is not
  // const here; the changes happen under the connection's mutex, which ConnectionInfo's guard
  // holds.
  switch (code) {
    case 0x22010001u:
      *answer = Number(0x2A39FF);
      return true;
    case kInfoAttrRowArrays:
    case 0x22010003u:
    case kInfoAttrTerminators:
    case kInfoAttrCapsDigit5:
    case kInfoAttrCapsDigit1:
    case 0x2201000Au:
    case kInfoAttrCapsDigit2:
    case kInfoAttrCapsDigit8:
    case kInfoAttrCapsDigit9:
      *answer = Number(1);
      return true;
    case kInfoAttrDynamicCursors:
      conn->dynamic_cursor_mark = 1;
      *answer = Number(1);
      return true;
    case kInfoAttrParamLimit:
      *answer = Number(255);
      return true;
    case kInfoAttrRowVersions:
      *answer = Number(conn->settings.cursor_sensitivity == kOraSensitivityHigh ? 1 : 0);
      return true;
    case kInfoAttrScrollOptions:
      conn->dynamic_cursor_mark = 1;
      *answer = Number(0x74FF | (conn->settings.noautocommit == 0 ? 0x100 : 0));
      return true;
    case kInfoAttrWideNumbers:
      conn->wide_numbers = 1;
      *answer = Number(1);
      return true;
    case kInfoAttrUtf8:
      *answer = Number(conn->unicode_client != 0 ? 1 : 0);
      return true;
    case kInfoAttrCursorCommitBehaviour:
    case kInfoAttrCursorRollbackBehaviour:
      *answer = Number(0);
      return true;
    case 0x2101000Du:
      *answer = Text("");
      return true;
    case kInfoOptAutocommit:
      *answer = Number(conn->autocommit);
      return true;
    case kInfoOptReadOnly:
      *answer = Number(conn->read_only_option != 0 ? 1 : 0);
      return true;
    case kInfoOptIsolation:
      *answer = Number(conn->isolation);
      return true;
    default:
      return false;
  }
}

// Acquire pins the connection and holds its mutex for the whole answer. An unknown, stale or
// foreign handle, or a connection retired while waiting, gives kDaeInvalidArgument.
int ConnectionInfo(uint32_t handle, uint32_t code, const Out& out) {
  ORA_ConnGuard conn;
  if (!conn.Acquire(&ora_conn_table, handle)) return kDaeInvalidArgument;
  // Items of the item group take the path that converts between value types; every other code must
  // match its listed type exactly.
  if (InfoGroupOf(code) == kInfoGroupItem) return DeliverInformationItem(conn.get(), code, out);
  Answer answer;
  if (!ConnAttribute(conn.get(), code, &answer)) return kDaeNotSupported;
  return DeliverExact(conn.get(), answer, out);
}

// ---- Statement answers ------------------------------------------------------------------

// Rows affected by the last DML statement, -1 for any other statement (and
// when the count is unknown).
uint32_t RowCount(const ORA_Cursor* cursor) {
  // The count comes from the cursor's db_shared state as the last execution left it.
  const int64_t rows = cursor->db_shared.row_count;
  if (cursor->stmt.kind != kStmtDml || rows < 0) return static_cast<uint32_t>(-1);
  // The count is capped at INT32_MAX, so a huge count never reads as -1 after the cast. For
  // example, 5000000000 rows gives 2147483647.
  return static_cast<uint32_t>(std::min<int64_t>(rows, INT32_MAX));
}

// The query time-out (0x32030000) is not readable.
bool StatementItem(const ORA_Cursor* cursor, uint32_t code, Answer* answer) {
  // Most answers widen the cursor's scroll options to uint32_t. They are read under the lock of
  // the cursor's serializer, which the guard holds.
  const ORA_ScrollOptions& scroll = cursor->scroll_options;
  switch (code) {
    case kInfoStmtRowCount:
      *answer = Number(RowCount(cursor));
      return true;
    case kInfoStmtMaxRows:
      *answer = Number(cursor->max_rows);
      return true;
    case kInfoStmtNoScan:
      *answer = Number(cursor->no_scan != 0 ? 1 : 0);
      return true;
    case kInfoStmtMaxLength:
      *answer = Number(cursor->max_length);
      return true;
    case kInfoStmtCursorType:
      *answer = Number(static_cast<uint32_t>(scroll.cursor_type));
      return true;
    case kInfoStmtConcurrency:
      *answer = Number(static_cast<uint32_t>(scroll.concurrency));
      return true;
    case kInfoStmtKeysetSize:
      *answer = Number(static_cast<uint32_t>(scroll.keyset_size));
      return true;
    case kInfoStmtRowsetSize:
      *answer = Number(static_cast<uint32_t>(scroll.rowset_size));
      return true;
    case kInfoStmtSimulateCursor:
      *answer = Number(static_cast<uint32_t>(scroll.simulate_cursor));
      return true;
    case kInfoStmtReturnRows:
      *answer = Number(static_cast<uint32_t>(scroll.return_rows));
      return true;
    case kInfoStmtUseBookmarks:
      *answer = Number(static_cast<uint32_t>(scroll.use_bookmarks));
      return true;
    // These two codes are answered 0 whatever the cursor's state.
    case 0x3203000Du:
    case 0x3203000Eu:
      *answer = Number(0);
      return true;
    case kInfoStmtSelectList:
      *answer = Number(static_cast<uint32_t>(scroll.select_list));
      return true;
    case kInfoStmtFwdAnalysis1:
      *answer = Number(cursor->scroll_fwd_options[0]);
      return true;
    case kInfoStmtFwdAnalysis2:
      *answer = Number(cursor->scroll_fwd_options[1]);
      return true;
    default:
      return false;
  }
}

int StatementInfo(uint32_t handle, uint32_t code, const Out& out) {
  ORA_CursorGuard cursor;
  // Failing to resolve the handle gives kDaeInvalidArgument, and so does a cursor, or its
  // connection, retired while the guard waited for the lock.
  if (!cursor.Acquire(&ora_cursor_table, handle)) return kDaeInvalidArgument;
  Answer answer;
  if (!StatementItem(cursor.get(), code, &answer)) return kDaeNotSupported;
  // The answer goes out through the cursor's conn, so a text answer follows that connection's
  // Unicode setting.
  return DeliverExact(cursor->conn, answer, out);
}

// ---- Driver answers ---------------------------------------------------------------------

int DriverInfo(uint32_t handle, uint32_t code, const Out& out) {
  ORA_RecordGuard<ORA_Env> env;
  if (!env.Acquire(&ora_env_table, handle)) return kDaeInvalidArgument;
  // Only the driver name is answered at this class. It is copied without charset conversion, since
  // no connection is involved.
  if (code != kInfoDriverName) return kDaeNotSupported;
  const int rc = CopyText(kOraDriverName, out);
  // The note is made on every successful copy, even when only the length was delivered or the text
  // was cut; the environment is still pinned and locked at this point.
  ORA_p_NoteDriverNameAsked();
  return rc;
}

}  // namespace

// ---- Method-table operations --------------------------------------------------------------

int ORA_GetInfo(uint32_t handle, uint32_t code, void* buffer, int32_t size, uint16_t* out_length) {
  // The length is zeroed first, so paths that fail before delivering anything leave it at 0.
  if (out_length != nullptr) *out_length = 0;
  const Out out{buffer, size, out_length};
  // The class of the code decides which table the handle is resolved in; the handle is looked up
  // only in that table.
  switch (InfoClassOf(code)) {
    case kInfoClassDriver:
      return DriverInfo(handle, code, out);
    case kInfoClassConnection:
      return ConnectionInfo(handle, code, out);
    case kInfoClassStatement:
      return StatementInfo(handle, code, out);
    default:
      return kDaeNotSupported;
  }
}

// Count and rows are cleared before anything else, so every failure after the null check leaves
// the caller an empty map.
int ORA_GetTypeMap(uint32_t conn_id, DRV_TypeMap* map) {
  if (map == nullptr) return kDaeInvalidArgument;
  map->count = 0;
  map->rows = nullptr;
  ORA_ConnGuard conn;
  if (!conn.Acquire(&ora_conn_table, conn_id)) return kDaeInvalidArgument;
  // The kind is checked only after the connection is resolved. A bad handle therefore gives
  // kDaeInvalidArgument even when the kind is unsupported.
  if (map->kind != kTypeMapKind) return kDaeNotCapable;
  map->count = static_cast<uint32_t>(std::size(kTypeMap) - 1);
  // rows points at the shared constant array. The const_cast only fits the struct's field type,
  // and writing through it would modify a constexpr object, which is undefined behaviour.
  map->rows = const_cast<DRV_TypeMapRow*>(kTypeMap);
  return kDaeOk;
}

}  // namespace vnh
