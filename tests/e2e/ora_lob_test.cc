// Long values end to end over RPC: a client sends CLOB, BLOB and wide text
// parameters as data at execution (param data and put data in pieces),
// then reads the LOBs back with get data in pieces from cells the fetch
// marked "not fetched", from the agent running on the SQLite-backed Oracle
// client library.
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
using client::Rowset;
using vnh::testing::MakeDataset;
using vnh::testing::OwnedDataset;

// Procedure numbers of the agent's RPC interface for put data and param data, called straight
// through client_.Call so the test can drive each step of the exchange.
constexpr uint32_t kProcPutData = 29;
constexpr uint32_t kProcParamData = 41;
// Connection option code the read-back sets to 1 before its query; after that the fetch leaves the
// LOB cells empty, to be read with get data.
constexpr uint32_t kLobDeferral = 0x2201000Fu;
// Status that Execute and ParamData return while a parameter still waits for its value.
constexpr int kNeedData = 102;

class OraLobE2E : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client_.Open("127.0.0.1", agent_.port())) << client_.error();
    // The database is created before the session opens, since the session names it.
    CreateDatabase("lobs");
    ASSERT_EQ(session_.Open("SYSTEM", "MANAGER", "lobs"), 0) << session_.message();
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor_), 0);
  }

  struct Asked {
    int status;
    int32_t column, row;
    bool operator==(const Asked&) const = default;
  };
  // Asks which parameter the agent wants next; a failed RPC yields {-1, 0, 0}, which matches no
  // expected Asked.
  Asked ParamData() {
    HandleArgs args{cursor_};
    ParamDataRes res{};
    if (!client_.Call<xdr_Handle, xdr_p41_res>(kProcParamData, &args, &res)) return {-1, 0, 0};
    AgentClient::Free<xdr_p41_res>(&res);
    return {res.status, res.a, res.b};
  }
  // Sends one piece for the parameter being filled, from the string's own buffer, with the C type
  // the parameter was bound with; -1 when the call itself fails.
  int PutData(uint32_t c_type, const std::string& bytes) {
    PutDataArgs args{cursor_, static_cast<int32_t>(c_type), 0,
                     reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                     static_cast<uint32_t>(bytes.size())};
    StatusRes res{};
    if (!client_.Call<xdr_PutDataArgs, xdr_Status>(kProcPutData, &args, &res)) return -1;
    return res.status;
  }
  int SetConnOption(uint32_t code, int32_t number) {
    return client_.SetOption(session_.conn(), code, number);
  }
  struct Piece {
    int status = -1;
    std::string data;
    int32_t c_type = 0;
    int32_t length = 0;
  };
  // Reads up to size bytes of one cell; columns and rows count from 1 here (column 2 is DOC, row 1
  // the only row); status -1 when the call fails, empty data when the agent sends none.
  Piece GetData(int32_t column, int32_t row, uint32_t size) {
    GetDataArgs args{cursor_, column, row, size};
    GetDataRes res{};
    Piece p;
    if (!client_.Call<xdr_p28_args, xdr_GetDataRes>(kProcGetData, &args, &res)) return p;
    p = {res.status,
         res.data != nullptr ? std::string(reinterpret_cast<char*>(res.data), res.data_length)
                             : std::string(),
         res.c_type, res.length};
    AgentClient::Free<xdr_GetDataRes>(&res);
    return p;
  }
  // The whole value in pieces of `size`; *out_pieces counts them.
  std::string GetAll(int32_t column, uint32_t size, int* out_pieces) {
    std::string all;
    *out_pieces = 0;
    // The guard caps the loop at 10000 pieces; an error or an empty piece also ends it.
    for (int guard = 0; guard < 10000; ++guard) {
      Piece p = GetData(column, 1, size);
      EXPECT_EQ(p.status, 0);
      if (p.status != 0 || p.data.empty()) break;
      ++*out_pieces;
      all += p.data;
      if (p.length != -4) break;  // the last piece tells its own length
    }
    return all;
  }

  static constexpr uint32_t kProcGetData = 28;
  AgentClient client_;
  AgentSession session_{&client_};
  uint32_t cursor_ = 0;
};

TEST_F(OraLobE2E, LongValuesGoInPiecesAndComeBackInPieces) {
  std::string text;
  for (int i = 0; i < 1500; ++i) text += "d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC ";  // déjà €
  std::string picture(50000, '\0');
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 13) % 256);
  const std::wstring wide = L"gr\u00FC\u00DFe \u20AC";

  ASSERT_EQ(client_.ExecDirect(cursor_,
                               "CREATE TABLE M (ID NUMBER(4), DOC CLOB, PIC BLOB, "
                               "W VARCHAR2(40))"),
            0);
  OwnedDataset params(
      MakeDataset({{kCtInt32, 4}, {kCtTextCell, 0}, {kCtBinaryCell, 0}, {kCtFixedWide, 2}}, 1));
  vnh::testing::SetValue(params.get(), 0, 0, int32_t{7});
  // Column 0 carries 7 inline; columns 1 to 3 get the indicator 0xFFFE, and the asks that follow
  // name exactly those three.
  for (uint16_t c = 1; c < 4; ++c) params->cols[c].indicators[0] = 0xFFFE;
  ASSERT_EQ(client_.Prepare(cursor_, "INSERT INTO M VALUES (?, ?, ?, ?)"), 0);
  ASSERT_EQ(client_.Bind(cursor_, params.get()), 0);
  // Execute stops at the first waiting parameter instead of running the insert.
  ASSERT_EQ(client_.Execute(cursor_), kNeedData);
  EXPECT_EQ(ParamData(), (Asked{kNeedData, 1, 0}));
  // 1500 repeats of an 11-byte UTF-8 group make 16500 bytes, sent as 5000, 5000, 5000 and 1500.
  for (size_t at = 0; at < text.size(); at += 5000) {
    ASSERT_EQ(PutData(kCtTextCell, text.substr(at, 5000)), 0);
  }
  EXPECT_EQ(ParamData(), (Asked{kNeedData, 2, 0}));
  // The 50000 bytes go in two pieces, 30000 and 20000, appended in order.
  ASSERT_EQ(PutData(kCtBinaryCell, picture.substr(0, 30000)), 0);
  ASSERT_EQ(PutData(kCtBinaryCell, picture.substr(30000)), 0);
  EXPECT_EQ(ParamData(), (Asked{kNeedData, 3, 0}));
  // Wide text travels as UTF-8 and arrives as 4-byte characters.
  std::string wide_bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 4);
  // The 7 characters make 28 bytes; the first 12 bytes are 3 whole characters, the other 16 bytes
  // the remaining 4.
  ASSERT_EQ(PutData(kCtFixedWide, wide_bytes.substr(0, 12)), 0);
  ASSERT_EQ(PutData(kCtFixedWide, wide_bytes.substr(12)), 0);
  // After the last parameter ParamData returns 0 with column and row -2, the row inserted.
  EXPECT_EQ(ParamData(), (Asked{0, -2, -2}));
  EXPECT_EQ(ParamData().status, 22) << "the exchange is over";

  // Read back: the LOBs are left in the server and read with get data.
  ASSERT_EQ(SetConnOption(kLobDeferral, 1), 0);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT ID, DOC, PIC, W FROM M"), 0);
  Rowset rows;
  ASSERT_EQ(client_.Fetch(cursor_, 10, &rows), 0);
  ASSERT_EQ(rows.ds.row_count, 1u);
  // Both LOB cells carry 0xFFFD instead of data, while W comes back whole as UTF-8.
  EXPECT_EQ(rows.ds.cols[1].indicators[0], 0xFFFD);
  EXPECT_EQ(rows.ds.cols[2].indicators[0], 0xFFFD);
  EXPECT_EQ(client::CellText(rows.ds, 3, 0),
            "gr\xC3\xBC\xC3\x9F"
            "e \xE2\x82\xAC");
  int pieces = 0;
  EXPECT_TRUE(GetAll(2, 1000, &pieces) == text);
  // 16500 bytes in 1000-byte pieces: 16 full and one of 500, so 17.
  EXPECT_EQ(pieces, static_cast<int>((text.size() + 999) / 1000));
  EXPECT_TRUE(GetAll(3, 4096, &pieces) == picture);
  // 50000 bytes in 4096-byte pieces: 12 full (49152 bytes) and one of 848.
  EXPECT_EQ(pieces, 13);
  // A read after the value is used up returns status 0 with no data, not an error.
  Piece after = GetData(3, 1, 4096);
  EXPECT_EQ(after.status, 0);
  EXPECT_TRUE(after.data.empty()) << "read out";
  // Column 1 is ID, a NUMBER, so get data refuses it; row 5 does not exist in a one-row result.
  EXPECT_EQ(GetData(1, 1, 10).status, 15) << "not a LOB";
  EXPECT_EQ(GetData(2, 5, 10).status, 21) << "no such row";
}

}  // namespace
}  // namespace vnh::test
