// Memory pools: large chunks in which one object at a time grows at the end
// (usually a string under construction: the string builder of the agent) and
// is then finished in place. Objects are never freed one by one; the whole
// pool goes at once with mpl_destroy.
//
// Typical use:
//   MemPool pool;                 // zeroed = empty, no chunk yet
//   mpl_grow(&pool, "SELECT ", 7);
//   mpl_putc(&pool, '*');
//   mpl_putc(&pool, '\0');
//   char* text = static_cast<char*>(mpl_finish(&pool));   // stays put
//   ...
//   mpl_destroy(&pool);           // every object of the pool is gone
//
// The growing object may move at every append: keep no pointer into it
// before mpl_finish. Finished objects start on 16-byte boundaries and never
// move.
//
// Exhaustion never reaches the caller: it logs "out of memory" and ends the
// process through dbsv_Shutdown(1). Sizes from the wire never come here
// unchecked.
//
// A second mode of the same record (db_ChunkBuf*) keeps pieces in chunks of
// exactly their size, for long values read in pieces, and copies them out
// into one flat buffer.
//
// Chunk layout (both modes):
//   offset 0   MemPoolChunk header {prev, end}   16 bytes
//   offset 16  data ... up to `end`
// Invariants (pool mode; runtime/README.md, invariant 2, checked by the
// pool-mode operations in the builds that check invariants): base <= next
// <= limit; the growing object lies in the newest chunk; every finished
// object starts on a 16-byte boundary and never moves.
//
// A pool belongs to one thread at a time; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnh {

struct MemPoolChunk {
  MemPoolChunk* prev;  // next older chunk, null for the oldest
  char* end;           // one past the last byte of this chunk
};

struct MemPool {
  MemPoolChunk* chunk = nullptr;  // newest chunk (head of the list), null while empty
  char* base = nullptr;           // start of the growing object
  char* next = nullptr;           // next free byte = end of the growing object
  char* limit = nullptr;          // end of the newest chunk
};

inline constexpr size_t kPoolAlign = 16;

void mpl_init(MemPool* pool);
void mpl_destroy(MemPool* pool);

// Moves the growing object into a new chunk with room for n more bytes.
void mpl_newchunk(MemPool* pool, size_t n);

// Appends n bytes (copied from `bytes`) to the growing object.
void mpl_grow(MemPool* pool, const void* bytes, size_t n);

// Appends one byte; the in-line fast path of text building.
inline void mpl_putc(MemPool* pool, char byte) {
  if (pool->next >= pool->limit) mpl_newchunk(pool, 1);
  *pool->next++ = byte;
}

// Ends the growing object and returns its start; the next object begins at
// the following 16-byte boundary. A string is finished by appending its
// terminating NUL first.
[[nodiscard]] void* mpl_finish(MemPool* pool);
[[nodiscard]] void* mpl_finish_size(MemPool* pool, size_t* out_size);

// Size of the growing object in bytes.
[[nodiscard]] size_t mpl_object_size(const MemPool* pool);

// Makes room for n bytes, returns where they start and moves next to the
// 16-byte boundary after them.
[[nodiscard]] void* mpl_reserve(MemPool* pool, size_t n);

// Rounds next up to a 16-byte boundary.
void mpl_align(MemPool* pool);

// Grows the object by n (uninitialised) bytes and finishes it in one step.
[[nodiscard]] void* mpl_alloc(MemPool* pool, size_t n);

// Releases back to a mark: null drops the growing object; otherwise newer
// chunks are freed until the one whose data holds the mark, which becomes
// base and next. A mark found in no chunk empties the pool.
void mpl_free(MemPool* pool, void* mark);

// A pool that one thread reuses call after call (a thread_local one): a
// Use lends it to one call and empties it back to its first chunk when the
// call ends, so that a call allocates no chunk of its own. What it holds
// between calls is that first chunk, released when the thread ends. A call
// must not lend the same pool twice at once.
class ReusedPool {
 public:
  ReusedPool() = default;
  ReusedPool(const ReusedPool&) = delete;
  ReusedPool& operator=(const ReusedPool&) = delete;
  ~ReusedPool() { mpl_destroy(&pool_); }

  class Use {
   public:
    explicit Use(ReusedPool* owner) : owner_(owner) {
      if (owner_->start_ == nullptr) owner_->start_ = mpl_alloc(&owner_->pool_, 1);
    }
    ~Use() { mpl_free(&owner_->pool_, owner_->start_); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    MemPool* pool() const { return &owner_->pool_; }

   private:
    ReusedPool* owner_;
  };

 private:
  MemPool pool_;
  void* start_ = nullptr;  // its first object: the mark it is emptied to
};

// Zeroed memory of n bytes that never fails (logs "out of memory" and ends
// the process); released with mpl_cfree.
[[nodiscard]] void* mpl_calloc(size_t n);
void mpl_cfree(void* memory);

// ---- Exact-size chunk mode -------------------------------------------------

void db_ChunkBufInit(MemPool* pool);

// When next + n passes the limit, moves the growing object into a chunk of
// exactly 16 + object size + n bytes. Then advances next by n and returns
// where the n bytes start.
[[nodiscard]] void* db_ChunkBufReserve(MemPool* pool, size_t n);

// The move into an exact-size chunk alone; returns the new object start.
[[nodiscard]] void* db_ChunkBufGrow(MemPool* pool, size_t n);

// Copies the used data of every chunk, newest last, into one flat buffer of
// size bytes (the newest data ends at the buffer's end). A piece that would
// begin before the buffer's start stops the copy.
void db_ChunkBufCopyOut(void* destination, const MemPool* pool, size_t size);

// The same for 16-bit units, each widened to a 32-bit unit; counted in units.
void db_ChunkBufCopyOutW(uint32_t* destination, const MemPool* pool, size_t units);

}  // namespace vnh
