#include "runtime/mpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "runtime/utalloc.h"

namespace vnh {
namespace {

size_t chunk_length(const MemPoolChunk* chunk) {
  return static_cast<size_t>(chunk->end - reinterpret_cast<const char*>(chunk));
}

bool aligned16(const void* p) {
  return reinterpret_cast<uintptr_t>(p) % 16 == 0;
}

TEST(Utalloc, ZeroSizesGiveOneZeroedByte) {
  auto* p = static_cast<unsigned char*>(s_alloc(0, 8));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  p = static_cast<unsigned char*>(s_realloc(p, 0));
  ASSERT_NE(p, nullptr);
  free(p);
  char* copy = s_strdup("abc");
  EXPECT_STREQ(copy, "abc");
  free(copy);
}

// Blocks that held other bytes come back zeroed on either side of the size
// up to which they are zeroed by hand; a size that overflows gets none.
TEST(Utalloc, ZeroedBlocksAreZeroedWhateverTheirSize) {
  for (size_t size : {size_t{1}, size_t{24}, size_t{1024}, size_t{1025}, size_t{70000}}) {
    SCOPED_TRACE(size);
    void* dirty = malloc(size);
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0xA5, size);
    free(dirty);
    auto* p = static_cast<unsigned char*>(zeroed_alloc(size, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(std::all_of(p, p + size, [](unsigned char b) { return b == 0; }));
    free(p);
  }
  EXPECT_EQ(zeroed_alloc(SIZE_MAX / 2 + 2, 2), nullptr);
}

// The address and thread sanitizers replace malloc and end the process
// themselves on an impossible size, so the agent's own handling never runs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif
constexpr const char* kSanitizerAllocatorSkip =
    "the sanitizer's allocator ends the process on an impossible size itself";

char* volatile kept_allocation;  // so that the allocation cannot be optimised away

TEST(UtallocDeathTest, ExhaustionEndsTheProcessInOrder) {
  if (kSanitizerAllocator) GTEST_SKIP() << kSanitizerAllocatorSkip;
  volatile size_t huge = SIZE_MAX / 2;
  EXPECT_EXIT((void)s_alloc(huge, 4), testing::ExitedWithCode(1),
              "s_alloc: out of memory\nserver shutting down");
  EXPECT_EXIT((void)s_realloc(nullptr, huge), testing::ExitedWithCode(1),
              "s_realloc: out of memory");
  // In the agent nothing catches a bad_alloc; noexcept keeps the test
  // framework from catching it here.
  auto plain_new = [&]() noexcept { kept_allocation = new char[huge]; };
  s_install_new_handler();
  EXPECT_EXIT(plain_new(), testing::ExitedWithCode(1), "out of memory\nserver shutting down");
}

TEST(Utalloc, NothrowNewStillReturnsNullWithTheHandlerInstalled) {
  if (kSanitizerAllocator) GTEST_SKIP() << kSanitizerAllocatorSkip;
  s_install_new_handler();
  volatile size_t huge = SIZE_MAX / 2;
  EXPECT_EQ(new (std::nothrow) char[huge], nullptr);
}

class PoolTest : public ::testing::Test {
 protected:
  void TearDown() override { mpl_destroy(&pool_); }
  MemPool pool_;
};

TEST_F(PoolTest, UnusedPoolDestroysToEmpty) {
  mpl_init(&pool_);
  mpl_destroy(&pool_);
  EXPECT_EQ(pool_.chunk, nullptr);
  EXPECT_EQ(pool_.next, nullptr);
}

TEST_F(PoolTest, StringsFinishOnSixteenByteBoundaries) {
  mpl_grow(&pool_, "hello", 5);
  mpl_putc(&pool_, '\0');
  auto* first = static_cast<char*>(mpl_finish(&pool_));
  mpl_grow(&pool_, "x", 2);
  auto* second = static_cast<char*>(mpl_finish(&pool_));
  EXPECT_STREQ(first, "hello");
  EXPECT_STREQ(second, "x");
  EXPECT_TRUE(aligned16(first));
  EXPECT_EQ(second - first, 16);
}

TEST_F(PoolTest, GrowthMovesTheObjectAndKeepsFinishedOnes) {
  mpl_grow(&pool_, "keep", 5);
  auto* kept = static_cast<char*>(mpl_finish(&pool_));
  MemPoolChunk* first_chunk = pool_.chunk;
  std::string big(10000, 'q');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  mpl_grow(&pool_, big.data(), big.size());
  // The object did not fit beside "keep": it moved to a chunk of its own and
  // the first chunk stays behind with the finished string.
  EXPECT_EQ(pool_.chunk->prev, first_chunk);
  MemPoolChunk* alone = pool_.chunk;
  mpl_newchunk(&pool_, 1);  // what an append at the chunk's limit does
  // (10000 + 1 + 4195 + 1250) rounded down to pages; the chunk that held only
  // the object was released and unlinked.
  EXPECT_EQ(chunk_length(pool_.chunk), 12288u);
  EXPECT_NE(pool_.chunk, alone);
  EXPECT_EQ(pool_.chunk->prev, first_chunk);
  mpl_putc(&pool_, '!');
  ASSERT_EQ(mpl_object_size(&pool_), 10001u);
  EXPECT_EQ(std::string(pool_.base, 10000), big);
  EXPECT_EQ(pool_.base[10000], '!');
  EXPECT_STREQ(kept, "keep");
  EXPECT_TRUE(aligned16(pool_.base));
}

TEST_F(PoolTest, FreeToMarkAndAlloc) {
  auto* a = static_cast<char*>(mpl_alloc(&pool_, 10));
  std::vector<char> filler(9000, 'f');
  mpl_grow(&pool_, filler.data(), filler.size());  // forces a second chunk
  auto* b = static_cast<char*>(mpl_finish(&pool_));
  ASSERT_NE(pool_.chunk->prev, nullptr);
  mpl_free(&pool_, a);  // back to the first chunk
  EXPECT_EQ(pool_.chunk->prev, nullptr);
  EXPECT_EQ(pool_.next, a);
  EXPECT_NE(a, b);
  int outside = 0;
  mpl_free(&pool_, &outside);  // a mark in no chunk empties the pool
  EXPECT_EQ(pool_.chunk, nullptr);
}

// A pool a thread lends call after call keeps only its first chunk between
// calls, however much one call took.
TEST(ReusedPool, KeepsOnlyItsFirstChunkBetweenUses) {
  ReusedPool reused;
  MemPoolChunk* first = nullptr;
  {
    ReusedPool::Use use(&reused);
    first = use.pool()->chunk;
    ASSERT_NE(first, nullptr);
    const std::vector<char> big(100000, 'b');
    mpl_grow(use.pool(), big.data(), big.size());
    (void)mpl_finish(use.pool());
    EXPECT_NE(use.pool()->chunk, first);
  }
  ReusedPool::Use again(&reused);
  EXPECT_EQ(again.pool()->chunk, first);
  EXPECT_EQ(first->prev, nullptr);
}

// Long values arrive in pieces of at most 4096 bytes, each reserved in a chunk
// of its own, and are copied out into one flat buffer.
std::vector<char> read_in_pieces(MemPool* pool, size_t total) {
  std::vector<char> value(total);
  for (size_t i = 0; i < total; ++i) value[i] = static_cast<char>(i * 7 + i / 4096);
  db_ChunkBufInit(pool);
  size_t done = 0;
  for (;;) {
    size_t piece = std::min<size_t>(4096, total - done);
    (void)mpl_finish(pool);
    void* at = db_ChunkBufReserve(pool, piece);
    if (piece != 0) memcpy(at, value.data() + done, piece);
    done += piece;
    if (piece < 4096) break;
  }
  return value;
}

TEST_F(PoolTest, ChunkCopyOutKeepsEveryPieceInOrder) {
  for (size_t total : {size_t{0}, size_t{100}, size_t{4096}, size_t{8192}, size_t{8292}}) {
    SCOPED_TRACE(total);
    std::vector<char> value = read_in_pieces(&pool_, total);
    if (total == 0) {
      EXPECT_EQ(pool_.chunk, nullptr);  // nothing allocated
    }
    std::vector<char> flat(total + 1, '#');
    db_ChunkBufCopyOut(flat.data(), &pool_, total);
    EXPECT_EQ(std::vector<char>(flat.begin(), flat.end() - 1), value);
    EXPECT_EQ(flat.back(), '#');
    mpl_destroy(&pool_);
  }
}

TEST_F(PoolTest, ChunkCopyOutWidensSixteenBitUnits) {
  const size_t units = 4096;  // two pieces of 4096 bytes, then an empty one
  std::vector<char> bytes = read_in_pieces(&pool_, units * 2);
  std::vector<uint32_t> wide(units);
  db_ChunkBufCopyOutW(wide.data(), &pool_, units);
  for (size_t i = 0; i < units; ++i) {
    uint16_t unit;
    memcpy(&unit, bytes.data() + 2 * i, 2);
    ASSERT_EQ(wide[i], unit) << i;
  }
}

TEST_F(PoolTest, CopyOutStopsAtAPieceThatDoesNotFit) {
  std::vector<char> value = read_in_pieces(&pool_, 4196);
  std::vector<char> flat(150, '#');
  db_ChunkBufCopyOut(flat.data(), &pool_, flat.size());
  // The newest piece (100 bytes) lands at the end; the 4096-byte one does not fit.
  EXPECT_EQ(std::string(flat.begin() + 50, flat.end()),
            std::string(value.begin() + 4096, value.end()));
  EXPECT_EQ(std::string(flat.begin(), flat.begin() + 50), std::string(50, '#'));
}

}  // namespace
}  // namespace vnh
