// What the scrollable-cursor process tests share: a client connected as
// SYSTEM to a scratch database with one cursor, cursor options set over RPC
// (procedure 2), and rowsets fetched by position (26) or scrolled (42) with
// their first column as text and their row statuses.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agent_client.h"
#include "support/agent_fixture.h"

namespace vnh::test {

inline constexpr uint32_t kProcSetOption = 2;
inline constexpr uint32_t kProcFetchRowset = 26;
inline constexpr uint32_t kProcScrollFetch = 42;
inline constexpr uint32_t kOptCursorType = 0x32030006u;
inline constexpr uint32_t kOptConcurrency = 0x32030007u;
inline constexpr uint32_t kOptKeysetSize = 0x32030008u;
inline constexpr uint32_t kOptRowsetSize = 0x32030009u;

struct ScsRowset {
  int status = -1;  // -1: the call itself failed
  std::vector<std::string> values;  // first column
  std::vector<uint16_t> statuses;
  int32_t limit = 0;
};

// "from" .. "to" as decimal texts.
inline std::vector<std::string> Numbers(int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back(std::to_string(n));
  return out;
}

class ScsE2E : public AgentTest {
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

  ScsRowset Scroll(int32_t orientation, int32_t offset) {
    P42Args args{cursor_, orientation, offset};
    P26Res res{};
    if (!client_.Call<xdr_p42_args, xdr_p26_res>(kProcScrollFetch, &args, &res)) return {};
    return Take(&res);
  }

  ScsRowset AtPosition(int32_t position) {
    P26Args args{cursor_, position};
    P26Res res{};
    if (!client_.Call<xdr_p26_args, xdr_p26_res>(kProcFetchRowset, &args, &res)) return {};
    return Take(&res);
  }

  client::AgentClient client_;
  client::AgentSession session_{&client_};
  uint32_t cursor_ = 0;

 private:
  static ScsRowset Take(P26Res* res) {
    ScsRowset out{res->status, {}, {}, res->limit};
    if (res->set != nullptr) {
      for (uint32_t r = 0; res->set->rows != nullptr && r < res->set->rows->row_count; ++r) {
        out.values.push_back(client::CellText(*res->set->rows, 0, r));
      }
      out.statuses.assign(res->set->statuses, res->set->statuses + res->set->row_count);
    }
    client::AgentClient::Free<xdr_p26_res>(res);
    return out;
  }
};

}  // namespace vnh::test
