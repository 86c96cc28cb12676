// Statements end to end: a client of the agent creates tables, inserts rows
// with bound parameter datasets of every client type, and reads them back
// with fetch, over RPC, from the agent running on the SQLite-backed Oracle
// client library. Also the errors a client sees: Oracle errors with their
// SQLSTATE, cursor allocation before the driver name, and bad requests.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "client/agent_client.h"
#include "harness/dataset_fixture.h"
#include "support/agent_fixture.h"

namespace vnh::test {
namespace {

using client::AgentClient;
using client::AgentSession;
using client::CellText;
using client::Rowset;
using vnh::testing::MakeDataset;
using vnh::testing::OwnedDataset;

constexpr const char* kDatabase = "e2e";

// Each test gets a running agent from AgentTest and one transport connection to it; a test calls
// Open before using session_ or cursor_, or drives Init and Connect on client_ itself.
class OraCursorE2E : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // A fatal failure in AgentTest::SetUp returns only from that function, so without this check
    // the test would try to connect to an agent that is not serving.
    if (HasFatalFailure()) return;
    // Only the transport is opened here, with no session, so a test can still run the handle calls
    // in its own order.
    ASSERT_TRUE(client_.Open("127.0.0.1", agent_.port())) << client_.error();
  }

  // Opens the session and a cursor.
  void Open() {
    // Open returns 0 on success; on failure the session's message is printed with the assertion.
    ASSERT_EQ(session_.Open("SYSTEM", "MANAGER", kDatabase), 0) << session_.message();
    // A failed allocation fails the test fatally; cursor_ then stays 0.
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor_), 0);
  }

  // Every row of the cursor's result, each column as text.
  std::vector<std::vector<std::string>> FetchAll(uint16_t rowset = 100) {
    // Fetches rowsets of `rowset` rows until one comes back empty: three rows at the default 100
    // take one fetch of 3 rows and one of 0; a failing fetch is recorded as a test failure and
    // ends the loop with the rows read so far.
    std::vector<std::vector<std::string>> rows;
    for (;;) {
      Rowset rs;
      const int rc = client_.Fetch(cursor_, rowset, &rs);
      EXPECT_EQ(rc, 0);
      if (rc != 0 || rs.ds.row_count == 0) break;
      for (uint32_t r = 0; r < rs.ds.row_count; ++r) {
        std::vector<std::string> row;
        // The tests expect a null cell to read back as "NULL".
        for (uint16_t c = 0; c < rs.ds.col_count; ++c) row.push_back(CellText(rs.ds, c, r));
        rows.push_back(row);
      }
    }
    return rows;
  }

  AgentClient client_;
  AgentSession session_{&client_};
  // Stays 0 until Open allocates a cursor.
  uint32_t cursor_ = 0;
};

// ---- Values of every client type ----------------------------------------------------

struct TypeCase {
  const char* name;
  // The client type code: it picks the setter branch in SetCell and the parameter column's type in
  // MakeDataset.
  uint32_t c_type;
  uint32_t length;       // declared length of the parameter column
  const char* column;    // declaration of the table column
  const char* value;     // the value sent, in SetCell's notation
  const char* expected;  // the fetched value as text; null: the value itself
};

// Writes one cell of any client type from text: numbers parsed, dates as
// "Y M D [h m s f]", binary from hexadecimal, wide text widened from UTF-8.
void SetCell(DAEDataset* ds, uint16_t col, uint32_t row, uint32_t type, const std::string& v) {
  // Only the given row is marked as holding a value; the other rows keep the indicators
  // MakeDataset gave them.
  uint8_t* cell = DAEDatasetCell(&ds->cols[col], row);
  ds->cols[col].indicators[row] = kIndValue;
  // Copies the raw bytes of its argument, so the cast in each case below fixes how many bytes of
  // the cell are written.
  auto put = [cell](auto value) { std::memcpy(cell, &value, sizeof value); };
  auto bytes = [&v] {
    std::string out;
    // Hex digits are read two at a time and a trailing odd digit is dropped: "DEADBEEF" gives four
    // bytes, "A1B" one.
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
      out.push_back(static_cast<char>(std::stoi(v.substr(i, 2), nullptr, 16)));
    }
    return out;
  };
  auto wide = [&v] {
    // The buffer holds one more element than the UTF-8 byte count, which is enough because each
    // wide character takes at least one byte, and is then shrunk to the count utf8_to_wide_buf
    // returns.
    std::wstring out(v.size() + 1, L'\0');
    out.resize(utf8_to_wide_buf(v.c_str(), out.data(), out.size()));
    return out;
  };
  // Writes a length prefix of 1, 2 or 4 bytes and then the data: "eight" with prefix 1 becomes the
  // byte 5 followed by the five letters.
  auto counted = [cell](const std::string& b, size_t prefix) {
    const uint32_t n = static_cast<uint32_t>(b.size());
    std::memcpy(cell, &n, prefix);  // little-endian: the low bytes
    std::memcpy(cell + prefix, b.data(), b.size());
  };
  switch (type) {
    case kCtFixedText:
    case kCtCString:
      // No terminator is written: "hello" fills a 5-byte cell exactly, as the fixed_full case
      // needs, and leaves the last 3 bytes of an 8-byte cell as they were.
      std::memcpy(cell, v.data(), v.size());
      break;
    case kCtUInt8:
    case kCtByte:
      put(static_cast<uint8_t>(std::stoul(v)));
      break;
    case kCtInt8:
      put(static_cast<int8_t>(std::stoi(v)));
      break;
    case kCtInt16:
      put(static_cast<int16_t>(std::stoi(v)));
      break;
    case kCtUInt16:
      put(static_cast<uint16_t>(std::stoul(v)));
      break;
    case kCtInt32:
      put(static_cast<int32_t>(std::stol(v)));
      break;
    case kCtUInt32:
      put(static_cast<uint32_t>(std::stoul(v)));
      break;
    case kCtFloat:
      put(std::stof(v));
      break;
    case kCtDouble:
      put(std::stod(v));
      break;
    case kCtDate: {
      DAEDate d{};
      // Fields missing from the text stay 0 from the value-initialised struct; a date carries no
      // time, so it reads back with 00:00:00.
      std::sscanf(v.c_str(), "%hd %hu %hu", &d.year, &d.month, &d.day);
      put(d);
      break;
    }
    case kCtTimestamp: {
      DAETimestamp t{};
      // Seven space-separated fields, the last being the fraction: "2024 2 29 13 45 30 123456789"
      // reads back as 2024-02-29 13:45:30.123456789.
      std::sscanf(v.c_str(), "%hd %hu %hu %hu %hu %hu %u", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &t.fraction);
      put(t);
      break;
    }
    case kCtFixedBinary:
      std::memcpy(cell, bytes().data(), bytes().size());
      break;
    case kCtTextCell:
      vnh::testing::SetCounted(ds, col, row, v);
      break;
    case kCtBinaryCell:
      vnh::testing::SetCounted(ds, col, row, bytes());
      break;
    case kCtText8:
      counted(v, 1);
      break;
    case kCtText16:
      counted(v, 2);
      break;
    case kCtText32:
      counted(v, 4);
      break;
    case kCtBinary8:
      counted(bytes(), 1);
      break;
    case kCtBinary16:
      counted(bytes(), 2);
      break;
    case kCtBinary32:
      counted(bytes(), 4);
      break;
    case kCtFixedWide:
    case kCtWideCString: {
      const std::wstring w = wide();
      std::memcpy(cell, w.data(), w.size() * sizeof(wchar_t));
      break;
    }
    case kCtWideCell:
      vnh::testing::SetWide(ds, col, row, wide());
      break;
    case kCtWide32: {
      const std::wstring w = wide();
      // The prefix counts wide characters, not bytes.
      const uint32_t n = static_cast<uint32_t>(w.size());
      std::memcpy(cell, &n, 4);
      std::memcpy(cell + 4, w.data(), w.size() * sizeof(wchar_t));
      break;
    }
    default:
      // A non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << "no setter for type " << type;
  }
}

TEST_F(OraCursorE2E, EveryClientTypeRoundTrips) {
  // clang-format off
  const TypeCase cases[] = {
      {"fixed_text",    kCtFixedText,   8, "VARCHAR2(10)",     "hello", nullptr},
      {"fixed_full",    kCtFixedText,   5, "VARCHAR2(10)",     "hello", nullptr},
      {"uint8",         kCtUInt8,       1, "NUMBER(3)",        "200", nullptr},
      {"int8",          kCtInt8,        1, "NUMBER(3)",        "-100", nullptr},
      {"int16",         kCtInt16,       2, "NUMBER(5)",        "-30000", nullptr},
      {"int32",         kCtInt32,       4, "NUMBER(10)",       "-2000000000", nullptr},
      {"byte",          kCtByte,        1, "NUMBER(3)",        "255", nullptr},
      {"uint16",        kCtUInt16,      2, "NUMBER(5)",        "65535", nullptr},
      {"uint32",        kCtUInt32,      4, "NUMBER(10)",       "4000000000", nullptr},
      {"float",         kCtFloat,       4, "BINARY_FLOAT",     "1.5", nullptr},
      {"double",        kCtDouble,      8, "BINARY_DOUBLE",    "0.1", nullptr},
      {"date",          kCtDate,        6, "DATE",             "1999 12 31", "1999-12-31 00:00:00"},
      {"timestamp",     kCtTimestamp,  16, "TIMESTAMP(9)",     "2024 2 29 13 45 30 123456789",
                                                               "2024-02-29 13:45:30.123456789"},
      {"fixed_binary",  kCtFixedBinary, 4, "RAW(4)",           "DEADBEEF", nullptr},
      {"text_cell",     kCtTextCell,   16, "VARCHAR2(40)",     "variable length text", nullptr},
      {"binary_cell",   kCtBinaryCell, 16, "RAW(16)",          "00FF10E0", nullptr},
      {"c_string",      kCtCString,    12, "VARCHAR2(12)",     "c string", nullptr},
      {"text8",         kCtText8,      12, "VARCHAR2(12)",     "eight", nullptr},
      {"text16",        kCtText16,     12, "CHAR(12)",         "sixteen     ", nullptr},
      {"text32",        kCtText32,     12, "VARCHAR2(12)",     "thirty-two", nullptr},
      {"binary8",       kCtBinary8,     4, "RAW(4)",           "0102", nullptr},
      {"binary16",      kCtBinary16,    4, "RAW(4)",           "A1B2C3", nullptr},
      {"binary32",      kCtBinary32,    4, "RAW(4)",           "FFFFFFFF", nullptr},
      {"fixed_wide",    kCtFixedWide,   6, "VARCHAR2(20)",     "Grüße", nullptr},
      {"wide_c_string", kCtWideCString, 8, "VARCHAR2(20)",     "naïve €", nullptr},
      {"wide_cell",     kCtWideCell,   16, "VARCHAR2(20)",     "ÅÄÖ wide", nullptr},
      {"wide32",        kCtWide32,      8, "VARCHAR2(20)",     "日本語", nullptr},
      {"decimal_text",  kCtTextCell,   16, "NUMBER(38,9)",     "12345678901234567890.123456789", nullptr},
      {"bigint_text",   kCtTextCell,   16, "NUMBER(19)",       "-9223372036854775808", nullptr},
  };
  // clang-format on
  Open();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TypeCase& c = cases[i];
    SCOPED_TRACE(c.name);
    // Every case gets its own table, so one case's CREATE TABLE never meets a table made by
    // another.
    const std::string table = "RT_" + std::string(c.name);
    ASSERT_EQ(client_.ExecDirect(cursor_,
                                 "CREATE TABLE " + table + " (ID NUMBER(5), V " + c.column + ")"),
              0);
    // Two rows in one execution: the value and a NULL.
    OwnedDataset params(MakeDataset({{kCtInt32, 4}, {c.c_type, c.length}}, 2));
    vnh::testing::SetValue(params.get(), 0, 0, int32_t{1});
    vnh::testing::SetValue(params.get(), 0, 1, int32_t{2});
    // Only row 0 of the value column is set; row 1 keeps its initial indicator, and the fetch
    // below expects it as NULL.
    SetCell(params.get(), 1, 0, c.c_type, c.value);
    const int rc = client_.ExecDirect(cursor_, "INSERT INTO " + table + " (ID, V) VALUES (?, ?)",
                                      params.get());
    ASSERT_EQ(rc, 0) << ::testing::PrintToString(client_.Errors(cursor_));
    ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT V FROM " + table + " ORDER BY ID"), 0);
    // A null expectation means the text sent is also the text fetched; text16 passes its value
    // already padded to the CHAR(12) width for this reason.
    const std::string expected = c.expected != nullptr ? c.expected : c.value;
    EXPECT_EQ(FetchAll(), (std::vector<std::vector<std::string>>{{expected}, {"NULL"}}));
  }
}

// ---- Errors ---------------------------------------------------------------------------

TEST_F(OraCursorE2E, OracleErrorsCarryTheirSqlstate) {
  Open();
  // 15 is the return code for a statement the database rejected.
  EXPECT_EQ(client_.ExecDirect(cursor_, "SELECT * FROM NOSUCH_TABLE"), 15);
  const std::vector<std::string> errors = client_.Errors(cursor_);
  ASSERT_EQ(errors.size(), 1u);
  // rfind from position 0 is a prefix test.
  EXPECT_EQ(errors[0].rfind("[Oracle Server]ORA-00942: ", 0), 0u) << errors[0];
  // "[SQLSTATE:42S02]" is exactly 16 characters long.
  EXPECT_EQ(errors[0].substr(errors[0].size() - 16), "[SQLSTATE:42S02]") << errors[0];
  // Reading the errors removes them, so a second read is empty.
  EXPECT_TRUE(client_.Errors(cursor_).empty());  // taken once
}

TEST_F(OraCursorE2E, CursorsNeedTheDriverNameFirst) {
  uint32_t env = 0, conn = 0, cursor = 0;
  ASSERT_EQ(client_.Init(&env), 0);
  ASSERT_EQ(client_.Connect(env, "SYSTEM", "MANAGER", kDatabase, &conn, nullptr), 0);
  // Until GetInfoText has asked the environment for the driver name, allocation is refused with
  // 152 and the cursor is left at 0.
  EXPECT_EQ(client_.AllocCursor(conn, &cursor), 152);
  EXPECT_EQ(cursor, 0u);
  EXPECT_EQ(client_.Errors(conn),
            std::vector<std::string>{"[Oracle Server]Agent needs a newer broker[SQLSTATE:IM927]"});
  std::string name;
  ASSERT_EQ(client_.GetInfoText(env, client::kInfoDriverName, &name), 0);
  EXPECT_EQ(name, "oracle10");
  EXPECT_EQ(client_.AllocCursor(conn, &cursor), 0);
  // Cursor handles carry 0xCCCC in their high 16 bits.
  EXPECT_EQ(cursor >> 16, 0xCCCCu);
  EXPECT_EQ(client_.Disconnect(conn), 0);
  // Freeing after Disconnect gives 21, the code for a handle that names nothing.
  EXPECT_EQ(client_.FreeCursor(cursor), 21);  // went with its connection
}

TEST_F(OraCursorE2E, BadRequestsGetClearCodes) {
  Open();
  ASSERT_EQ(client_.ExecDirect(cursor_, "CREATE TABLE B (N NUMBER(5), S VARCHAR2(5))"), 0);
  ASSERT_EQ(client_.ExecDirect(cursor_, "INSERT INTO B VALUES (1, 'abc')"), 0);
  Rowset rows;
  std::string data;
  // Handles that name nothing, or the wrong kind of record.
  EXPECT_EQ(client_.Fetch(0xCCCC0099u, 10, &rows), 21);
  // A connection handle given where a cursor handle is expected is refused like an unknown handle.
  EXPECT_EQ(client_.Prepare(session_.conn(), "SELECT 1 FROM DUAL"), 21);
  EXPECT_EQ(client_.Execute(0), 21);
  // Fewer parameter columns than markers.
  OwnedDataset one(MakeDataset({{kCtInt32, 4}}, 1));
  vnh::testing::SetValue(one.get(), 0, 0, int32_t{5});
  // One parameter column against two markers gives 48.
  EXPECT_EQ(client_.ExecDirect(cursor_, "INSERT INTO B VALUES (?, ?)", one.get()), 48);
  // A time value has no Oracle type to be bound as.
  OwnedDataset time(MakeDataset({{kCtTime, 6}}, 1));
  // The indicator marks a present value, so the refusal is about the type and not about a null.
  time->cols[0].indicators[0] = kIndValue;
  EXPECT_EQ(client_.ExecDirect(cursor_, "INSERT INTO B (S) VALUES (?)", time.get()), 49);
  // Get data reads only values left in the server.
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N, S FROM B"), 0);
  // Columns are numbered from 1: 0 and 3 are outside the two-column result and give 21, while
  // column 2 is in range but, with no row fetched yet, gives 15.
  EXPECT_EQ(client_.GetData(cursor_, 0, 1, 100, &data), 21);
  EXPECT_EQ(client_.GetData(cursor_, 3, 1, 100, &data), 21);
  EXPECT_EQ(client_.GetData(cursor_, 2, 1, 100, &data), 15);
  // The refused GetData calls consumed nothing, so the one row is still fetched whole.
  EXPECT_EQ(FetchAll(), (std::vector<std::vector<std::string>>{{"1", "abc"}}));
  // The cursor and the session still work.
  EXPECT_EQ(client_.MoreResults(cursor_), 73);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT COUNT(*) FROM B"), 0);
  EXPECT_EQ(FetchAll(), (std::vector<std::vector<std::string>>{{"1"}}));
}

}  // namespace
}  // namespace vnh::test
