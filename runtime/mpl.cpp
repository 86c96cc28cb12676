// Memory pools and the exact-size chunk buffer.
//
// Groups, in order: chunk helpers; the pool's invariants (check_pool, at
// the entry of the pool-mode operations and after they move the object);
// pool mode; exact-size chunk mode.
// Start at mpl_newchunk: every growth path ends there or in chunk_grow_exact,
// and both move the growing object through move_object.
#include "runtime/mpl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/exit.h"
#include "runtime/invariant.h"
#include "runtime/log.h"

namespace vnh {
namespace {

// ---- chunk helpers ---------------------------------------------------------

// The chunk header takes the first 16 bytes; the system allocator returns
// 16-byte aligned memory, so the data of both modes starts right behind it
// and on a 16-byte boundary.
constexpr size_t kChunkHeader = 16;
constexpr size_t kPageSize = 4096;
constexpr size_t kGrowthSlack = 4195;  // a page and a little, added at every move
static_assert(sizeof(MemPoolChunk) <= kChunkHeader);
static_assert(alignof(std::max_align_t) >= kPoolAlign);

char* chunk_data(const MemPoolChunk* chunk) {
  return reinterpret_cast<char*>(const_cast<MemPoolChunk*>(chunk)) + kChunkHeader;
}

// next rounded up to 16, but never past the end of the chunk (an exact-size
// chunk need not end on a boundary).
char* aligned_next(const MemPool* pool) {
  uintptr_t p = reinterpret_cast<uintptr_t>(pool->next);
  uintptr_t up = (p + kPoolAlign - 1) & ~(uintptr_t{kPoolAlign} - 1);
  size_t step = static_cast<size_t>(up - p);
  size_t room = static_cast<size_t>(pool->limit - pool->next);
  return pool->next + (step < room ? step : room);
}

size_t free_room(const MemPool* pool) {
  return static_cast<size_t>(pool->limit - pool->next);
}

[[noreturn]] void pool_exhausted() {
  VNH_LOG(kLogError, "out of memory");
  dbsv_Shutdown(1);
}

// Moves the growing object into the fresh chunk [chunk, chunk + length) and
// makes that chunk the newest. An old chunk that held nothing but the object
// is freed; otherwise it stays behind with its finished objects.
void move_object(MemPool* pool, MemPoolChunk* chunk, size_t length) {
  const size_t size = mpl_object_size(pool);
  char* data = chunk_data(chunk);
  if (size != 0) memcpy(data, pool->base, size);
  MemPoolChunk* old = pool->chunk;
  if (old != nullptr && pool->base == chunk_data(old)) {
    chunk->prev = old->prev;
    free(old);
  } else {
    chunk->prev = old;
  }
  chunk->end = reinterpret_cast<char*>(chunk) + length;
  pool->chunk = chunk;
  pool->limit = chunk->end;
  pool->base = data;
  pool->next = data + size;
}

// ---- invariants (pool mode; runtime/README.md, invariant 2) ----------------

bool NextWithinChunk(const MemPool* pool) {
  return pool->base <= pool->next && pool->next <= pool->limit;
}

bool GrowingObjectInNewestChunk(const MemPool* pool) {
  if (pool->chunk == nullptr) return pool->base == nullptr && pool->limit == nullptr;
  return chunk_data(pool->chunk) <= pool->base && pool->limit == pool->chunk->end;
}

// A pool in the exact-size chunk mode may finish an object at the end of a
// chunk that ends off a boundary: nothing follows it there.
bool ObjectStartsOnBoundary(const MemPool* pool) {
  return reinterpret_cast<uintptr_t>(pool->base) % kPoolAlign == 0 || pool->base == pool->limit;
}

void check_pool(const MemPool* pool) {
  if constexpr (kCheckInvariants) {
    check_invariant(NextWithinChunk(pool), "runtime 2: base <= next <= limit");
    check_invariant(GrowingObjectInNewestChunk(pool),
                    "runtime 2: the growing object lies in the newest chunk");
    check_invariant(ObjectStartsOnBoundary(pool),
                    "runtime 2: every finished object starts on a 16-byte boundary");
  }
}

// size + n + extra, or exhaustion when that cannot be represented.
size_t checked_sum(size_t size, size_t n, size_t extra) {
  if (n > SIZE_MAX / 2 || size > SIZE_MAX / 4 || extra > SIZE_MAX / 8) pool_exhausted();
  return size + n + extra;
}

}  // namespace

// ---- pool mode -------------------------------------------------------------

void mpl_init(MemPool* pool) {
  *pool = MemPool{};
}

void mpl_destroy(MemPool* pool) {
  MemPoolChunk* chunk = pool->chunk;
  while (chunk != nullptr) {
    MemPoolChunk* prev = chunk->prev;
    free(chunk);
    chunk = prev;
  }
  *pool = MemPool{};
}

void mpl_newchunk(MemPool* pool, size_t n) {
  check_pool(pool);
  const size_t size = mpl_object_size(pool);
  // Chunks are whole pages and grow with the object: an eighth of its size
  // plus a page of slack at each move.
  const size_t length = checked_sum(size, n, kGrowthSlack + size / 8) & ~(kPageSize - 1);
  auto* chunk = static_cast<MemPoolChunk*>(mpl_calloc(length));
  move_object(pool, chunk, length);
  check_pool(pool);
}

void mpl_grow(MemPool* pool, const void* bytes, size_t n) {
  check_pool(pool);
  if (n >= free_room(pool)) mpl_newchunk(pool, n);
  if (n != 0) memcpy(pool->next, bytes, n);
  pool->next += n;
}

void* mpl_finish(MemPool* pool) {
  check_pool(pool);
  char* object = pool->base;
  pool->next = aligned_next(pool);
  pool->base = pool->next;
  check_pool(pool);
  return object;
}

void* mpl_finish_size(MemPool* pool, size_t* out_size) {
  *out_size = mpl_object_size(pool);
  return mpl_finish(pool);
}

size_t mpl_object_size(const MemPool* pool) {
  return static_cast<size_t>(pool->next - pool->base);
}

void* mpl_reserve(MemPool* pool, size_t n) {
  check_pool(pool);
  if (n >= free_room(pool)) mpl_newchunk(pool, n);
  char* start = pool->next;
  pool->next += n;
  pool->next = aligned_next(pool);
  return start;
}

void mpl_align(MemPool* pool) {
  check_pool(pool);
  pool->next = aligned_next(pool);
}

void* mpl_alloc(MemPool* pool, size_t n) {
  check_pool(pool);
  if (n >= free_room(pool)) mpl_newchunk(pool, n);
  pool->next += n;
  return mpl_finish(pool);
}

void mpl_free(MemPool* pool, void* mark) {
  if (mark == nullptr) {
    pool->next = pool->base;
    return;
  }
  char* at = static_cast<char*>(mark);
  while (pool->chunk != nullptr) {
    MemPoolChunk* chunk = pool->chunk;
    if (at >= chunk_data(chunk) && at < chunk->end) {
      pool->base = pool->next = at;
      pool->limit = chunk->end;
      check_pool(pool);
      return;
    }
    pool->chunk = chunk->prev;
    free(chunk);
  }
  *pool = MemPool{};
}

void* mpl_calloc(size_t n) {
  void* memory = calloc(1, n == 0 ? 1 : n);
  if (memory == nullptr) pool_exhausted();
  return memory;
}

void mpl_cfree(void* memory) {
  free(memory);
}

// ---- exact-size chunk mode -------------------------------------------------

void db_ChunkBufInit(MemPool* pool) {
  mpl_init(pool);
}

void* db_ChunkBufGrow(MemPool* pool, size_t n) {
  const size_t length = checked_sum(mpl_object_size(pool), n, kChunkHeader);
  auto* chunk = static_cast<MemPoolChunk*>(mpl_calloc(length));
  move_object(pool, chunk, length);
  return pool->base;
}

void* db_ChunkBufReserve(MemPool* pool, size_t n) {
  if (n > free_room(pool)) (void)db_ChunkBufGrow(pool, n);  // (void): next is what we need
  char* start = pool->next;
  pool->next += n;
  return start;
}

namespace {

// Calls copy(data, length_bytes, offset_bytes) for the used data of every
// chunk, newest first, placing the pieces back to back so that the newest
// ends at `size`. The newest chunk's used data ends at next; older chunks are
// used to their end. Stops at a piece that would begin before offset 0.
template <typename CopyFn>
void walk_pieces(const MemPool* pool, size_t size, size_t unit, CopyFn copy) {
  size_t pos = size;
  for (const MemPoolChunk* c = pool->chunk; c != nullptr; c = c->prev) {
    const char* used_end = (c == pool->chunk) ? pool->next : c->end;
    size_t units = static_cast<size_t>(used_end - chunk_data(c)) / unit;
    if (units > pos) return;
    pos -= units;
    copy(chunk_data(c), units, pos);
  }
}

}  // namespace

void db_ChunkBufCopyOut(void* destination, const MemPool* pool, size_t size) {
  auto* out = static_cast<char*>(destination);
  walk_pieces(pool, size, 1, [out](const char* data, size_t len, size_t at) {
    if (len != 0) memcpy(out + at, data, len);
  });
}

void db_ChunkBufCopyOutW(uint32_t* destination, const MemPool* pool, size_t units) {
  walk_pieces(pool, units, 2, [destination](const char* data, size_t count, size_t at) {
    for (size_t i = 0; i < count; ++i) {
      uint16_t unit;
      memcpy(&unit, data + 2 * i, sizeof unit);
      destination[at + i] = unit;
    }
  });
}

}  // namespace vnh
