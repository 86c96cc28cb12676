// A static cursor end to end: a client of the agent asks for a static
// cursor with a rowset of three rows, runs a query, and scrolls over its
// result by position over RPC (procedures 2, 26 and 42), reading rows and
// row statuses as they travel; out-of-range positions and orientations get
// their codes, and the connection serves on afterwards.
#include <gtest/gtest.h>

#include <csignal>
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
constexpr uint32_t kOptRowsetSize = 0x32030009u;

struct Rowset {
  int status = 0;
  std::vector<std::string> values;  // first column
  std::vector<uint16_t> statuses;
  int32_t limit = 0;
};

class ScsStaticE2E : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client_.Open("127.0.0.1", agent_.port())) << client_.error();
    ASSERT_EQ(session_.Open("SYSTEM", "MANAGER", "e2e"), 0) << session_.message();
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor_), 0);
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
};

std::vector<std::string> Numbers(int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back(std::to_string(n));
  return out;
}

TEST_F(ScsStaticE2E, ScrollsAStaticResultByPosition) {
  ASSERT_EQ(client_.ExecDirect(cursor_, "CREATE TABLE T10 (N NUMBER(5))"), 0);
  for (int n = 1; n <= 10; ++n) {
    ASSERT_EQ(client_.ExecDirect(cursor_, "INSERT INTO T10 VALUES (" + std::to_string(n) + ")"), 0);
  }
  ASSERT_EQ(SetOption(kOptCursorType, 3), 0);
  ASSERT_EQ(SetOption(kOptRowsetSize, 3), 0);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N FROM T10 ORDER BY N"), 0);
  struct Case {
    const char* name;
    int32_t orientation;
    int32_t offset;
    int status;
    std::vector<std::string> values;
    std::vector<uint16_t> statuses;
  };
  const Case cases[] = {
      {"first", 2, 1, 0, Numbers(1, 3), {0, 0, 0}},
      {"last", 3, 0, 0, Numbers(8, 10), {0, 0, 0}},
      {"two_from_the_end", 6, -2, 0, Numbers(9, 10), {0, 0, 3}},
      {"before_the_start", 4, -11, 85, {}, {}},
      {"beyond_the_end", 1, 11, 86, {}, {}},
      {"orientation_out_of_range", 7, 1, 38, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rowset got = Scroll(c.orientation, c.offset);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.values, c.values);
    EXPECT_EQ(got.statuses, c.statuses);
    if (c.status == 0) {
      EXPECT_EQ(got.limit, 10);
    }
  }
  EXPECT_EQ(AtPosition(5).values, Numbers(5, 7));
  // The connection goes on serving plain statements.
  ASSERT_EQ(client_.ExecDirect(cursor_, "DROP TABLE T10"), 0);
}

}  // namespace
}  // namespace vnh::test
