// A keyset-driven cursor end to end: a client of the agent asks for a
// keyset cursor whose keyset holds six keys with a rowset of three rows,
// runs a query over more rows than the keyset holds, and scrolls both ways
// over RPC (procedures 2, 26 and 42) while the window of keys moves; a row
// deleted beside the cursor comes back with the deleted status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agent_client.h"
#include "support/agent_fixture.h"

namespace vnh::test {
namespace {

using client::AgentClient;
using client::AgentSession;
using client::CellText;

constexpr uint32_t kProcSetOption = 2;
constexpr uint32_t kProcFetchRowset = 26;
constexpr uint32_t kProcScrollFetch = 42;
constexpr uint32_t kOptCursorType = 0x32030006u;
constexpr uint32_t kOptKeysetSize = 0x32030008u;
constexpr uint32_t kOptRowsetSize = 0x32030009u;
// Asked by a client before it uses keyset sizes (the driver offers them from then on).
constexpr uint32_t kInfoDynamicCursors = 0x22010008u;

struct Rowset {
  int status = 0;
  std::vector<std::string> values;  // first column
  std::vector<uint16_t> statuses;
  int32_t limit = 0;
};

class ScsKeysetE2E : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client_.Open("127.0.0.1", agent_.port())) << client_.error();
    ASSERT_EQ(session_.Open("SYSTEM", "MANAGER", "e2e"), 0) << session_.message();
    ASSERT_EQ(client_.GetInfoText(session_.conn(), kInfoDynamicCursors, nullptr), 0);
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor_), 0);
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &writer_), 0);
  }

  int SetOption(uint32_t code, int32_t value) {
    P2Args args{cursor_, code, kValueNumber, nullptr, value};
    StatusRes res{};
    if (!client_.Call<xdr_p2_args, xdr_Status>(kProcSetOption, &args, &res)) return -1;
    return res.status;
  }

  static Rowset Failed() {
    Rowset out;
    out.status = -1;
    return out;
  }

  static Rowset Take(P26Res* res) {
    Rowset out{res->status, {}, {}, res->limit};
    if (res->set != nullptr) {
      for (uint32_t r = 0; res->set->rows != nullptr && r < res->set->rows->row_count; ++r) {
        out.values.push_back(CellText(*res->set->rows, 0, r));
      }
      out.statuses.assign(res->set->statuses, res->set->statuses + res->set->row_count);
    }
    AgentClient::Free<xdr_p26_res>(res);
    return out;
  }

  Rowset Scroll(int32_t orientation, int32_t offset) {
    P42Args args{cursor_, orientation, offset};
    P26Res res{};
    if (!client_.Call<xdr_p42_args, xdr_p26_res>(kProcScrollFetch, &args, &res)) return Failed();
    return Take(&res);
  }

  Rowset AtPosition(int32_t position) {
    P26Args args{cursor_, position};
    P26Res res{};
    if (!client_.Call<xdr_p26_args, xdr_p26_res>(kProcFetchRowset, &args, &res)) return Failed();
    return Take(&res);
  }

  AgentClient client_;
  AgentSession session_{&client_};
  uint32_t cursor_ = 0;
  uint32_t writer_ = 0;  // plain statements beside the scrolled cursor
};

std::vector<std::string> Numbers(int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back(std::to_string(n));
  return out;
}

TEST_F(ScsKeysetE2E, ScrollsAWindowOfKeysBothWays) {
  ASSERT_EQ(client_.ExecDirect(writer_, "CREATE TABLE K14 (N NUMBER(5) PRIMARY KEY)"), 0);
  for (int n = 1; n <= 14; ++n) {
    ASSERT_EQ(client_.ExecDirect(writer_, "INSERT INTO K14 VALUES (" + std::to_string(n) + ")"),
              0);
  }
  ASSERT_EQ(SetOption(kOptCursorType, 1), 0);
  ASSERT_EQ(SetOption(kOptKeysetSize, 6), 0);
  ASSERT_EQ(SetOption(kOptRowsetSize, 3), 0);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N FROM K14 ORDER BY N"), 0);
  struct Case {
    const char* name;
    int32_t orientation;
    int32_t offset;
    int status;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"first", 2, 0, 0, Numbers(1, 3)},         {"next", 1, 0, 0, Numbers(4, 6)},
      {"next_past_the_window", 1, 0, 0, Numbers(7, 9)},
      {"relative", 6, 3, 0, Numbers(10, 12)},    {"prior", 4, 0, 0, Numbers(7, 9)},
      {"last", 3, 0, 0, Numbers(12, 14)},        {"beyond_the_end", 1, 0, 82, {}},
      {"absolute_is_refused", 5, 2, 38, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rowset got = Scroll(c.orientation, c.offset);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.values, c.values);
    if (c.status == 0) {
      EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, 0, 0}));
    }
  }
  // A row deleted beside the cursor, within the window it holds.
  ASSERT_EQ(Scroll(2, 0).values, Numbers(1, 3));
  ASSERT_EQ(client_.ExecDirect(writer_, "DELETE FROM K14 WHERE N = 5"), 0);
  const Rowset got = Scroll(1, 0);
  EXPECT_EQ(got.values, (std::vector<std::string>{"4", "NULL", "6"}));
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, 1, 0}));
  ASSERT_EQ(client_.CloseCursor(cursor_), 0);
  ASSERT_EQ(client_.ExecDirect(writer_, "DROP TABLE K14"), 0);
}

}  // namespace
}  // namespace vnh::test
