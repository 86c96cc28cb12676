// Diagnostics lists: posting with and without the keep flag, moving,
// handing out a bounded number of nodes and allocation failures.
#include "server/diag.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/dae_errors.h"
#include "server/wire_alloc.h"

namespace vnh {
namespace {

// One node reduced to plain values; the defaulted equality lets a whole list be checked with a
// single EXPECT_EQ against a vector literal.
struct Seen {
  int32_t native;
  std::string sqlstate;
  std::string message;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> Contents(const ORA_DiagList& list) {
  std::vector<Seen> out;
  // Walks from head along next, so the vector keeps list order; an empty list gives an empty
  // vector.
  for (const ORA_DiagNode* n = list.head; n != nullptr; n = n->next) {
    out.push_back({n->native_error, n->sqlstate, n->message});
  }
  return out;
}

// Releases whatever a test leaves in its lists.
struct Lists {
  ORA_DiagList a, b;
  // Runs even when an assertion ends the test early, so no nodes leak.
  ~Lists() {
    DIAG_Free(&a);
    DIAG_Free(&b);
    // The -1 switches off the allocation-failure counter, so a failure armed by one test cannot
    // make a later test's allocations fail.
    TEST_wire_fail_allocs_after(-1);
  }
};

ORA_DiagNode* OracleNode(int32_t native, const char* text) {
  ORA_DiagNode* node = DIAG_NodeAlloc();
  node->native_error = native;
  // snprintf is bounded by the message array, so a longer text is cut and still terminated.
  std::snprintf(node->message, sizeof node->message, "%s", text);
  node->sqlstate = "42S02";
  return node;
}

TEST(Diag, NewNodeCarriesTheTableRow) {
  // The node comes back alone (next is null) and carries native 0 with the table row's state and
  // text; the caller owns it and releases it with std::free.
  ORA_DiagNode* node = DIAG_New(kDaeFailoverCompleted);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->next, nullptr);
  EXPECT_EQ(node->native_error, 0);
  EXPECT_STREQ(node->sqlstate, "IM500");
  EXPECT_STREQ(node->message, "Failover completed.");
  std::free(node);
  // Codes outside the table, whether zero, negative or too large, give no node rather than a
  // fallback row.
  for (int code : {0, -4, 185}) EXPECT_EQ(DIAG_New(code), nullptr) << code;
}

TEST(Diag, ReservedRowPostsAGeneralError) {
  Lists l;
  // Code 78 does not fail: it posts the general-error row S1000.
  DIAG_PushCode(&l.a, 78);
  EXPECT_EQ(Contents(l.a), (std::vector<Seen>{{0, "S1000", "General error"}}));
}

TEST(Diag, NonKeepingPostReplacesKeepingPostAppends) {
  Lists l;
  DIAG_PushCode(&l.a, kDaeGeneralError);
  // Without keep, each post clears the list first, so only the second post (S1009) remains.
  DIAG_PushCode(&l.a, kDaeInvalidArgument);
  EXPECT_EQ(Contents(l.a), (std::vector<Seen>{{0, "S1009", "Invalid argument value"}}));

  DIAG_Free(&l.a);
  DIAG_Append(&l.a, OracleNode(942, "ORA-00942: table or view does not exist"));
  // With keep set, the post below is appended after the hand-built node instead of replacing it.
  l.a.keep = 1;
  DIAG_PushCode(&l.a, kDaeFailoverCompleted);
  EXPECT_EQ(Contents(l.a),
            (std::vector<Seen>{{942, "42S02", "ORA-00942: table or view does not exist"},
                               {0, "IM500", "Failover completed."}}));
  EXPECT_EQ(l.a.keep, 1u);
  DIAG_Free(&l.a);
  EXPECT_EQ(l.a.head, nullptr);
  EXPECT_EQ(l.a.keep, 1u);  // freeing leaves the flag alone
}

TEST(Diag, FailedAllocationEmptiesTheList) {
  Lists l;
  DIAG_PushCode(&l.a, kDaeGeneralError);
  // An argument of 0 makes the very next allocation fail.
  TEST_wire_fail_allocs_after(0);
  DIAG_PushCode(&l.a, kDaeNoMemory);
  // The failed post also drops the node posted earlier, so the list ends empty rather than
  // half-updated.
  EXPECT_EQ(l.a.head, nullptr);
}

TEST(Diag, MoveAppendsWhateverTheTargetKeepFlag) {
  Lists l;
  DIAG_PushCode(&l.a, kDaeGeneralError);
  DIAG_PushCode(&l.b, kDaeNoMemory);
  l.b.keep = 1;
  DIAG_PushCode(&l.b, kDaeSequenceError);
  // a has keep 0, yet b's two nodes still go after a's node, and b is left with no head.
  DIAG_Move(&l.a, &l.b);
  EXPECT_EQ(l.b.head, nullptr);
  ASSERT_EQ(DIAG_Count(&l.a), 3u);
  auto seen = Contents(l.a);
  EXPECT_EQ(seen[0].sqlstate, "S1000");
  EXPECT_EQ(seen[1].sqlstate, "S1001");
  EXPECT_EQ(seen[2].sqlstate, "S1010");
  DIAG_Move(&l.a, &l.a);  // onto itself: nothing happens
  EXPECT_EQ(DIAG_Count(&l.a), 3u);
}

TEST(Diag, DropFirstKeepsTheRestQueuedInOrder) {
  Lists l;
  l.a.keep = 1;
  // keep stays set, so all 12 posts are queued in code order.
  for (int code = 1; code <= 12; ++code) DIAG_PushCode(&l.a, code);
  // Dropping 10 of 12 leaves the nodes for codes 11 and 12, still in order.
  DIAG_DropFirst(&l.a, 10);
  auto seen = Contents(l.a);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].sqlstate, DRV_ErrorTable[11].sqlstate);
  EXPECT_EQ(seen[1].sqlstate, DRV_ErrorTable[12].sqlstate);
  // Asking for more than remain (10 of 2) empties the list without error.
  DIAG_DropFirst(&l.a, 10);
  EXPECT_EQ(l.a.head, nullptr);
  // The test passes only if each of these calls returns without touching memory when given a null
  // list.
  DIAG_DropFirst(nullptr, 1);
  DIAG_Append(nullptr, nullptr);
  DIAG_PushCode(nullptr, 15);
}

}  // namespace
}  // namespace vnh
