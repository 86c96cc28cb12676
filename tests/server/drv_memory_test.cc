// The memory held for clients: a client's pieces under its own bound, one
// value under its bound, and the process bound whose last quarter only
// clients holding less than their floor may fill.
#include "server/drv_memory.h"

#include <gtest/gtest.h>

namespace vnh {
namespace {

class DrvMemoryTest : public ::testing::Test {
 protected:
  // 4,000 bytes in all for two connections: the floor is 500, the shared
  // part 3,000; a client's pieces at most 2,000.
  void SetUp() override { DRV_MemorySetLimits(4000, 2, 2000, 0); }
  void TearDown() override {
    for (DRV_Client* c : {&hog_, &modest_}) {
      DRV_MemoryGive(c, DrvMemoryUse::kPieces, c->memory_pieces.load());
      DRV_MemoryReplySent(c);
    }
    DRV_MemorySetLimits(0, 0, 0, 0);
  }
  DRV_Client hog_;
  DRV_Client modest_;
};

TEST_F(DrvMemoryTest, ClientsTakeWithinTheirBoundsAndTheProcessKeepsRoomForSmallNeeds) {
  struct Step {
    const char* name;
    DRV_Client* client;
    DrvMemoryUse use;
    uint64_t bytes;
    bool taken;
  };
  const Step steps[] = {
      {"pieces within the client's bound", &hog_, DrvMemoryUse::kPieces, 2000, true},
      {"pieces past it", &hog_, DrvMemoryUse::kPieces, 1, false},
      {"a rowset up to the shared part", &hog_, DrvMemoryUse::kReply, 1000, true},
      {"beyond the shared part, over its floor", &hog_, DrvMemoryUse::kReply, 1, false},
      {"another client within its floor", &modest_, DrvMemoryUse::kReply, 500, true},
      {"that client past its floor", &modest_, DrvMemoryUse::kReply, 1, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(DRV_MemoryTake(s.client, s.use, s.bytes), s.taken);
  }
  EXPECT_EQ(DRV_MemoryHeld(), 3500u);
  EXPECT_EQ(DRV_MemoryRoom(&hog_), 0u);
  DRV_MemoryReplySent(&hog_);
  EXPECT_EQ(DRV_MemoryHeld(), 2500u);
  EXPECT_EQ(DRV_MemoryRoom(&hog_), 500u);
  EXPECT_TRUE(DRV_MemoryTake(nullptr, DrvMemoryUse::kPieces, 1u << 30)) << "the agent's own";
  EXPECT_EQ(DRV_MemoryHeld(), 2500u);
}

}  // namespace
}  // namespace vnh
