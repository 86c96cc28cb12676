// Get-info, set-option and the type map of the Oracle driver, called
// through its method table on a scratch database: information items of
// each kind, attributes that mark the connection, statement options set and
// read back with their limits, and the negotiation of cursor type and
// concurrency through the scrollable layer's seam.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "oracle-client/oci_fixture.h"
#include "oracle/driver_session.h"
#include "oracle/o-exec.h"
#include "oracle/o-option.h"
#include "runtime/options.h"

namespace vnh {
namespace {

using oratest::DriverSession;
using oratest::InfoNumber;
using oratest::InfoText;
using oratest::T;

// A get-info answer as text: the text of a text identifier, the decimal
// number of a number identifier, "<code>" when it fails.
std::string Info(uint32_t handle, uint32_t code) {
  if (InfoValueTypeOf(code) == kInfoTypeText) return InfoText(handle, code);
  const int64_t n = InfoNumber(handle, code);
  return n < 0 ? "<" + std::to_string(-n) + ">" : std::to_string(n);
}

// Sets a number option; *value is what the driver left in it.
int Set(uint32_t handle, uint32_t code, uint32_t value, uint32_t* out_value = nullptr) {
  const int rc = T().SetOption(handle, code, &value);
  if (out_value != nullptr) *out_value = value;
  return rc;
}

class OraInfo : public ocitest::OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    saved_options_ = dbsv_options;
    logon(observer_);
    observer_.ok("CREATE TABLE T (N NUMBER(10), S VARCHAR2(20))");
    observer_.ok("INSERT INTO T VALUES (1, 'a')");
    observer_.ok("INSERT INTO T VALUES (2, 'b')");
    observer_.ok("INSERT INTO T VALUES (3, 'c')");
    observer_.ok("COMMIT");
  }
  void TearDown() override {
    session_.Close();
    dbsv_options = saved_options_;
    OciTest::TearDown();
  }

  void Open(const oratest::Variables& variables = {}, bool read_only = false,
            const char* user = "SYSTEM") {
    ASSERT_EQ(session_.Open(db_, user, "MANAGER", variables, read_only), kDaeOk);
    cursor_ = session_.Cursor();
  }

  ocitest::Session observer_;
  DbsvOptions saved_options_;
  DriverSession session_;
  uint32_t cursor_ = 0;
};

// ---- Get-info ------------------------------------------------------------------------

TEST_F(OraInfo, ConnectionItemsOfEachKind) {
  const char* saved_prog_name = prog_name;
  prog_name = "vnhagent";
  Open();
  struct Case {
    uint32_t code;
    const char* expected;
  };
  const Case cases[] = {
      // Information items: texts, numbers, each also asked in the other type.
      {0x21040007u, "1.00.0000"},
      {0x2104000Du, "Oracle 10.0"},
      {0x2104001Du, "\""},
      {0x22040007u, "0"},  // a text item asked as a number
      {0x22040008u, "191"},
      {0x21040008u, ""},  // a number item asked as text
      {0x22040031u, "16646143"},
      {0x220400ACu, "3"},
      {0x22042711u, "1"},
      {0x21042710u, "1995"},
      // Worked out at the call.
      {0x21040006u, "vnhagent"},
      {0x21040011u, "ORACLE "},
      {0x21040019u, "N"},
      {0x2204002Cu, "31"},
      {0x2104002Fu, "SYSTEM"},
      // Not answered: an unknown item, a value type other than text or number.
      {0x220400ABu, "<1>"},
      {0x2204FFFFu, "<1>"},
      {0x23040007u, "<1>"},
      // Attributes and options.
      {0x22010001u, "2767359"},
      {0x22010009u, "255"},
      {0x2201000Bu, "0"},
      {0x22010011u, "30207"},  // 0x74FF, plus 0x100 without noautocommit
      {0x22010013u, "0"},
      {0x22010018u, "0"},
      {0x2101000Du, ""},
      {0x21010001u, "<1>"},  // a number attribute asked as text
      {0x22010016u, "<1>"},
      {kInfoOptAutocommit, "1"},
      {kInfoOptReadOnly, "0"},
      {kInfoOptIsolation, "2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Info(session_.conn(), c.code), c.expected) << std::hex << c.code;
  }
  const std::string words = InfoText(session_.conn(), 0x21040059u);
  EXPECT_EQ(words.rfind("ACCESS,ADMIN,AFTER,", 0), 0u);
  EXPECT_NE(words.find(",RAW MLSLABEL,"), std::string::npos);
  const std::string last = ",VARCHAR2,WHILE,WRITE";
  ASSERT_GT(words.size(), last.size());
  EXPECT_EQ(words.substr(words.size() - last.size()), last);
  EXPECT_EQ(words.find(", "), std::string::npos);
  prog_name = saved_prog_name;
}

TEST_F(OraInfo, HandlesClassesAndBuffers) {
  Open();
  const uint32_t conn = session_.conn();
  EXPECT_EQ(Info(conn ^ 0x1u, 0x22040008u), "<21>");
  EXPECT_EQ(Info(cursor_, 0x22040008u), "<21>");  // a cursor is no connection
  EXPECT_EQ(Info(conn, kInfoStmtMaxRows), "<21>");
  EXPECT_EQ(Info(session_.env(), 0x11010001u), "<1>");  // the driver answers only its name
  EXPECT_EQ(Info(conn, 0x42040008u), "<1>");            // no such class
  // A text is cut to the buffer with its full length reported; a number
  // needs four bytes.
  char text[4] = {};
  uint16_t length = 0;
  ASSERT_EQ(T().GetInfo(conn, 0x2104000Du, text, sizeof text, &length), kDaeOk);
  EXPECT_STREQ(text, "Ora");
  EXPECT_EQ(length, std::strlen("Oracle 10.0"));
  uint16_t small = 0;
  EXPECT_EQ(T().GetInfo(conn, 0x22040008u, &small, sizeof small, nullptr), kDaeInvalidArgument);
  uint32_t number = 0;
  ASSERT_EQ(T().GetInfo(conn, 0x22040008u, &number, sizeof number, &length), kDaeOk);
  EXPECT_EQ(length, 4);
}

TEST_F(OraInfo, AnswersFollowTheSettings) {
  Open({{"SQL_DBMS_NAME", "Oracle on SQLite"}, {"CURSOR_SENSITIVITY", "disabled"}}, true);
  EXPECT_EQ(Info(session_.conn(), 0x21040011u), "Oracle on SQLite");
  EXPECT_EQ(Info(session_.conn(), 0x21040019u), "Y");  // read-only connection
  EXPECT_EQ(Info(session_.conn(), 0x2204002Cu), "17");
  session_.Close();
  Open({{"CURSOR_SENSITIVITY", "High"}});
  EXPECT_EQ(Info(session_.conn(), 0x2201000Bu), "1");
  EXPECT_EQ(Info(session_.conn(), 0x2204002Cu), "31");
}

// The user name comes from the login text, upper-cased in a copy: the login
// text keeps the password in its own case for a reconnect.
TEST_F(OraInfo, UserNameLeavesTheLoginText) {
  ASSERT_EQ(session_.Open(db_, "system/MANAGER", ""), kDaeOk);
  EXPECT_EQ(Info(session_.conn(), 0x2104002Fu), "SYSTEM");
  ORA_Ref<ORA_Conn> conn(ORA_p_Pin(&ora_conn_table, session_.conn()));
  ASSERT_TRUE(conn);
  EXPECT_STREQ(conn->user, "system/MANAGER");
}

TEST_F(OraInfo, StatementItems) {
  Open();
  EXPECT_EQ(Info(cursor_, kInfoStmtRowCount), "4294967295");  // nothing executed: -1
  ASSERT_EQ(T().PrepareExecute(cursor_, "UPDATE T SET S = 'x' WHERE N < 3", nullptr, 0, nullptr),
            kDaeOk);
  EXPECT_EQ(Info(cursor_, kInfoStmtRowCount), "2");
  ASSERT_EQ(T().PrepareExecute(cursor_, "SELECT N FROM T", nullptr, 0, nullptr), kDaeOk);
  EXPECT_EQ(Info(cursor_, kInfoStmtRowCount), "4294967295");
  EXPECT_EQ(Info(cursor_, kInfoStmtQueryTimeout), "<1>");  // not readable
  EXPECT_EQ(Info(cursor_, 0x3203000Du), "0");
  EXPECT_EQ(Info(cursor_, 0x32030010u), "<1>");
  // The start values of the scroll options.
  EXPECT_EQ(Info(cursor_, kInfoStmtRowsetSize), "1");
  EXPECT_EQ(Info(cursor_, kInfoStmtCursorType), "0");
  EXPECT_EQ(Info(cursor_, kInfoStmtConcurrency), "1");
  EXPECT_EQ(Info(cursor_, kInfoStmtReturnRows), "1");
  EXPECT_EQ(Info(cursor_, kInfoStmtSelectList), "1");
}

TEST_F(OraInfo, WideNumbersOnceAsked) {
  Open();
  const auto sql_type = [&] {
    EXPECT_EQ(T().Prepare(cursor_, "SELECT N FROM T"), kDaeOk);
    uint16_t count = 0;
    DAEColDesc* cols = nullptr;
    EXPECT_EQ(T().DescribeCols(cursor_, &count, &cols), kDaeOk);
    const int32_t type = count == 1 ? cols[0].sql_type : 0;
    DAEColDescsFree(cols, count);
    return type;
  };
  EXPECT_EQ(sql_type(), 3);  // NUMBER(10): DECIMAL
  EXPECT_EQ(Info(session_.conn(), kInfoAttrWideNumbers), "1");
  EXPECT_EQ(sql_type(), 8);  // DOUBLE from now on
}

TEST_F(OraInfo, TypeMap) {
  Open();
  DRV_TypeMap map{1, 0, nullptr};
  ASSERT_EQ(T().GetTypeMap(session_.conn(), &map), kDaeOk);
  ASSERT_EQ(map.count, 9u);
  EXPECT_EQ(map.rows[0].sql_type, 1);
  EXPECT_EQ(map.rows[0].flag, 0xFFFDu);
  EXPECT_EQ(map.rows[0].conversion_mask, 0x2A31FEu);
  EXPECT_EQ(map.rows[7].sql_type, -2);
  EXPECT_EQ(map.rows[8].sql_type, 11);
  EXPECT_EQ(map.rows[8].conversion_mask, 0x800u);
  DRV_TypeMap other{2, 0, nullptr};
  EXPECT_EQ(T().GetTypeMap(session_.conn(), &other), kDaeNotCapable);
  EXPECT_EQ(other.count, 0u);
  EXPECT_EQ(T().GetTypeMap(cursor_, &map), kDaeInvalidArgument);
  EXPECT_EQ(T().GetTypeMap(session_.conn(), nullptr), kDaeInvalidArgument);
}

// ---- Set-option ------------------------------------------------------------------------

TEST_F(OraInfo, StatementOptionsReadBack) {
  Open();
  struct Case {
    uint32_t code;
    uint32_t value;
    int rc;
    const char* read_back;
  };
  const Case cases[] = {
      {kInfoStmtMaxLength, 100000, kDaeOk, "100000"},
      {kInfoStmtNoScan, 7, kDaeOk, "1"},
      {kInfoStmtMaxRows, 25, kDaeOk, "25"},
      {kInfoStmtSimulateCursor, 3, kDaeOk, "3"},
      {kInfoStmtReturnRows, 0, kDaeOk, "0"},
      {kInfoStmtUseBookmarks, 9, kDaeOk, "9"},
      {kInfoStmtFwdAnalysis1, 1, kDaeOk, "1"},
      {kInfoStmtFwdAnalysis2, 2, kDaeOk, "2"},
      {kInfoStmtSelectList, 2, kDaeOk, "2"},
      {kInfoStmtSelectList, 3, kDaeInvalidArgument, "2"},
      {kInfoStmtRowsetSize, 50, kDaeOk, "50"},
      {kInfoStmtRowsetSize, 500, kDaeOptionChanged, "100"},
      {kInfoStmtRowsetSize, 0, kDaeInvalidArgument, "100"},
      // Without the dynamic-cursor mark a keyset has no size.
      {kInfoStmtKeysetSize, 10, kDaeOptionChanged, "0"},
      {kInfoStmtKeysetSize, 0, kDaeOk, "0"},
      {kInfoStmtQueryTimeout, 5, kDaeOk, "<1>"},
      {0x32030004u, 1, kDaeNotCapable, "<1>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Set(cursor_, c.code, c.value), c.rc) << std::hex << c.code << " " << c.value;
    EXPECT_EQ(Info(cursor_, c.code), c.read_back) << std::hex << c.code << " " << c.value;
  }
  ORA_Ref<ORA_Cursor> cursor(ORA_p_Pin(&ora_cursor_table, cursor_));
  EXPECT_EQ(cursor->db_shared.query_timeout, 5u);
  EXPECT_EQ(cursor->scroll_options.changed, kScrollRowsetSizeSet | kScrollKeysetSizeSet);
}

TEST_F(OraInfo, OptionLimitsFollowTheConnection) {
  dbsv_options.maxrows = 10;
  dbsv_options.norowsetlimit = 1;
  Open();
  uint32_t value = 0;
  EXPECT_EQ(Set(cursor_, kInfoStmtMaxRows, 0, &value), kDaeOptionChanged);
  EXPECT_EQ(value, 10u);
  EXPECT_EQ(Set(cursor_, kInfoStmtMaxRows, 20), kDaeOptionChanged);
  EXPECT_EQ(Set(cursor_, kInfoStmtMaxRows, 5), kDaeOk);
  EXPECT_EQ(Info(cursor_, kInfoStmtMaxRows), "5");
  EXPECT_EQ(Set(cursor_, kInfoStmtRowsetSize, 500), kDaeOk);
  EXPECT_EQ(Info(cursor_, kInfoStmtRowsetSize), "500");
  EXPECT_EQ(Set(cursor_, kInfoStmtRowsetSize, 70000, &value), kDaeOptionChanged);
  EXPECT_EQ(value, kOraMaxRowsetSizeNoLimit);
  // Asking the dynamic-cursor attribute marks the connection for keysets.
  EXPECT_EQ(Info(session_.conn(), kInfoAttrDynamicCursors), "1");
  EXPECT_EQ(Set(cursor_, kInfoStmtKeysetSize, 6000, &value), kDaeOptionChanged);
  EXPECT_EQ(Info(cursor_, kInfoStmtKeysetSize), "5000");
  EXPECT_EQ(Set(cursor_, kInfoStmtKeysetSize, 10), kDaeOk);
  EXPECT_EQ(Info(cursor_, kInfoStmtKeysetSize), "10");
}

TEST_F(OraInfo, ConnectionOptions) {
  Open();
  const uint32_t conn = session_.conn();
  EXPECT_EQ(Set(conn, kInfoOptAutocommit, 0), kDaeOk);
  EXPECT_EQ(Info(conn, kInfoOptAutocommit), "0");
  EXPECT_EQ(Set(conn, kInfoOptAutocommit, 5), kDaeOk);
  EXPECT_EQ(Info(conn, kInfoOptAutocommit), "1");
  EXPECT_EQ(Set(conn, kInfoOptIsolation, 8), kDaeOk);
  EXPECT_EQ(Info(conn, kInfoOptIsolation), "8");
  EXPECT_EQ(Set(conn, kInfoOptIsolation, 5), kDaeNotCapable);
  EXPECT_EQ(Set(conn, kInfoOptReadOnly, 9), kDaeOk);
  EXPECT_EQ(Info(conn, kInfoOptReadOnly), "1");
  EXPECT_EQ(Set(conn, kInfoOptFailover, 1), kDaeOk);
  EXPECT_EQ(Set(conn, kInfoAttrLobDeferral, 1), kDaeOk);
  EXPECT_EQ(Set(conn, kInfoAttrTypeMapping, 3), kDaeOk);
  // Refusals: an unknown option, a text option, no value, unknown handles,
  // the driver class, no class.
  EXPECT_EQ(Set(conn, 0x22030099u, 1), kDaeNotCapable);
  char text[] = "x";
  EXPECT_EQ(T().SetOption(conn, 0x21030000u, text), kDaeNotCapable);
  EXPECT_EQ(T().SetOption(cursor_, 0x31030001u, text), kDaeNotCapable);
  EXPECT_EQ(T().SetOption(conn, kInfoOptAutocommit, nullptr), kDaeInvalidArgument);
  EXPECT_EQ(T().SetOption(cursor_, kInfoStmtCursorType, nullptr), kDaeInvalidArgument);
  EXPECT_EQ(Set(cursor_, kInfoOptAutocommit, 1), kDaeInvalidArgument);
  EXPECT_EQ(Set(conn, kInfoStmtMaxRows, 1), kDaeInvalidArgument);
  EXPECT_EQ(Set(conn, kInfoStmtCursorType, 1), kDaeInvalidArgument);
  EXPECT_EQ(Set(session_.env(), 0x12030000u, 1), kDaeNotCapable);
  EXPECT_EQ(Set(conn, 0x12030000u, 1), kDaeInvalidArgument);
  EXPECT_EQ(Set(conn, 0x52030000u, 1), kDaeNotSupported);
}

TEST_F(OraInfo, DescribeParametersByParseOption) {
  Open();
  EXPECT_EQ(Set(cursor_, kInfoStmtDescribeByParse, 1), kDaeSequenceError);  // nothing prepared
  ASSERT_EQ(T().Prepare(cursor_, "INSERT INTO T VALUES (?, ?)"), kDaeOk);
  const auto param_types = [&] {
    uint16_t count = 0;
    DAEColDesc* params = nullptr;
    EXPECT_EQ(T().DescribeParams(cursor_, &count, &params), kDaeOk);
    std::string types;
    for (uint16_t i = 0; i < count; ++i) {
      types +=
          std::to_string(params[i].sql_type) + "/" + std::to_string(params[i].column_size) + " ";
    }
    DAEColDescsFree(params, count);
    return types;
  };
  EXPECT_EQ(param_types(), "12/255 12/255 ");
  EXPECT_EQ(Set(cursor_, kInfoStmtDescribeByParse, 0), kDaeOk);  // 0 asks for nothing
  EXPECT_EQ(param_types(), "12/255 12/255 ");
  EXPECT_EQ(Set(cursor_, kInfoStmtDescribeByParse, 1), kDaeOk);
  EXPECT_EQ(param_types(), "3/10 12/20 ");
}

// ---- Negotiation ------------------------------------------------------------------------

// The scrollable layer's routine as the layer has it: the connection's item
// through get-info (so it must be called without the request mutex). A
// non-zero `offered` answers in its place.
std::atomic<uint32_t> offered{0};
std::atomic<int> scroll_info_calls{0};

int TestScrollInfo(uint32_t cursor_id, uint16_t item, uint32_t* out_value) {
  ++scroll_info_calls;
  if (offered.load() != 0) {
    *out_value = offered.load();
    return kDaeOk;
  }
  uint32_t conn = 0;
  {
    ORA_Ref<ORA_Cursor> cursor(ORA_p_Pin(&ora_cursor_table, cursor_id));
    if (!cursor) return kDaeInvalidArgument;
    conn = cursor->conn->id;
  }
  return T().GetInfo(conn, 0x22040000u | item, out_value, sizeof *out_value, nullptr);
}

class InstalledScrollInfo {
 public:
  InstalledScrollInfo() { ORA_p_InstallScrollInfo(TestScrollInfo); }
  ~InstalledScrollInfo() {
    ORA_p_InstallScrollInfo(nullptr);
    offered = 0;
  }
};

TEST_F(OraInfo, NegotiationThroughTheScrollableLayer) {
  InstalledScrollInfo installed;
  Open();
  ASSERT_EQ(Info(session_.conn(), kInfoAttrScrollOptions), "30207");  // marks for dynamic cursors
  struct Case {
    const char* name;
    uint32_t code;
    int32_t requested;
    uint32_t offered;  // 0: the driver's own items 43 (11) and 44 (31)
    int rc;
    int32_t in_effect;
  };
  const Case cases[] = {
      {"static falls back to keyset-driven", kInfoStmtCursorType, 3, 0x3, kDaeOptionChanged, 1},
      {"dynamic offered", kInfoStmtCursorType, 2, 0x1F, kDaeOk, 2},
      {"dynamic falls back past keyset", kInfoStmtCursorType, 2, 0x11, kDaeOptionChanged, 3},
      {"forward-only as the driver offers", kInfoStmtCursorType, 0, 0, kDaeOk, 0},
      {"no value", kInfoStmtCursorType, kOraNoValue, 0x1F, kDaeNotCapable, 0},
      {"read-only has no fall-back", kInfoStmtConcurrency, 1, 0xA, kDaeNotCapable, 1},
      {"lock offered", kInfoStmtConcurrency, 2, 0, kDaeOk, 2},
      {"row versions fall back to values", kInfoStmtConcurrency, 3, 0, kDaeOptionChanged, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offered = c.offered;
    const int calls = scroll_info_calls.load();
    uint32_t value = static_cast<uint32_t>(c.requested);
    EXPECT_EQ(T().SetOption(cursor_, c.code, &value), c.rc);
    if (c.requested != kOraNoValue) {
      EXPECT_GT(scroll_info_calls.load(), calls);
    }
    offered = 0;
    EXPECT_EQ(Info(cursor_, c.code), std::to_string(c.in_effect));
    if (c.rc != kDaeNotCapable) {
      EXPECT_EQ(value, static_cast<uint32_t>(c.in_effect));
    }
  }
}

TEST_F(OraInfo, WithoutTheLayerValuesAreTakenAsAsked) {
  Open();
  uint32_t value = 0;
  EXPECT_EQ(Set(cursor_, kInfoStmtCursorType, 3), kDaeOk);
  EXPECT_EQ(Set(cursor_, kInfoStmtConcurrency, 3), kDaeOk);
  EXPECT_EQ(Info(cursor_, kInfoStmtConcurrency), "3");
  // A dynamic cursor needs the connection's mark.
  EXPECT_EQ(Set(cursor_, kInfoStmtCursorType, 2, &value), kDaeOptionChanged);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(Info(cursor_, kInfoStmtCursorType), "1");
  // Values that name no cursor type or concurrency.
  EXPECT_EQ(Set(cursor_, kInfoStmtCursorType, 9), kDaeNotCapable);
  EXPECT_EQ(Set(cursor_, kInfoStmtConcurrency, 0), kDaeNotCapable);
  EXPECT_EQ(Info(cursor_, kInfoStmtCursorType), "1");
  EXPECT_EQ(Set(cursor_ ^ 0x1u, kInfoStmtCursorType, 1), kDaeInvalidArgument);
  ORA_Ref<ORA_Cursor> cursor(ORA_p_Pin(&ora_cursor_table, cursor_));
  EXPECT_NE(cursor->scroll_options.changed & kScrollCursorTypeSet, 0);
}

TEST(CursorSensitivity, NamesAndParsing) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  const Case cases[] = {{nullptr, 0}, {"", 0},  {"low", 0},      {"Medium", 0},
                        {"high", 1},  {"H", 1}, {"disabled", 2}, {"DISABLED", 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(db_ParseCursorSensitivity(c.text), c.value) << (c.text ? c.text : "(none)");
  }
  EXPECT_STREQ(db_CursorSensitivityName(0), "LOW");
  EXPECT_STREQ(db_CursorSensitivityName(1), "HIGH");
  EXPECT_STREQ(db_CursorSensitivityName(2), "DISABLED");
  EXPECT_STREQ(db_CursorSensitivityName(7), "LOW");
}

}  // namespace
}  // namespace vnh
