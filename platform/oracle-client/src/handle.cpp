// Registry of live handles; see handle.h.
#include "handle.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace vnh::ocisqlite {
namespace {

// The addresses of live handles, an open-addressing set whose look-ups take
// no lock: a client validates handles on every call, from many threads at
// once. Insertions and erasures run under registry_mutex(). An erased slot
// becomes a tombstone, reused by a later insertion. When live handles would
// fill half the slots, a set twice as large replaces the current one; the
// old sets stay allocated for readers still probing them (their total is
// below the size of the current one), and erasures clear the address there
// too, so no set ever shows a freed handle.
class HandleSet {
 public:
  HandleSet() { current_.store(make(kFirstCapacity), std::memory_order_release); }

  bool contains(const void* p) const {
    if (p == tombstone()) return false;
    const Slots* s = current_.load(std::memory_order_acquire);
    for (size_t i = start(s, p), n = 0; n <= s->mask; i = (i + 1) & s->mask, ++n) {
      const void* key = s->slot[i].load(std::memory_order_acquire);
      if (key == p) return true;
      if (key == nullptr) return false;
    }
    return false;
  }
  // Caller holds registry_mutex().
  void insert(const void* p) {
    if (contains(p)) return;
    Slots* s = current_.load(std::memory_order_relaxed);
    if ((live_ + 1) * 2 > s->mask + 1) s = grow(s);
    place(s, p);
    ++live_;
  }
  // Caller holds registry_mutex().
  void erase(const void* p) {
    bool found = false;
    for (const auto& s : all_) found = clear(s.get(), p) || found;
    if (found) --live_;
  }
  // Caller holds registry_mutex().
  size_t size() const { return live_; }

 private:
  static constexpr size_t kFirstCapacity = 256;  // a power of two
  // Marks an erased slot; never a handle's address.
  static const void* tombstone() { return reinterpret_cast<const void*>(1); }

  struct Slots {
    size_t mask = 0;  // capacity - 1
    std::unique_ptr<std::atomic<const void*>[]> slot;
  };

  static size_t start(const Slots* s, const void* p) {
    const auto bits = reinterpret_cast<std::uintptr_t>(p) >> 4;  // heap blocks are 16-aligned
    return static_cast<size_t>(bits * 0x9E3779B97F4A7C15ull >> 20) & s->mask;
  }
  Slots* make(size_t capacity) {
    all_.push_back(std::make_unique<Slots>());
    Slots* s = all_.back().get();
    s->mask = capacity - 1;
    s->slot = std::make_unique<std::atomic<const void*>[]>(capacity);
    for (size_t i = 0; i < capacity; ++i) s->slot[i].store(nullptr, std::memory_order_relaxed);
    return s;
  }
  // Into the first empty or erased slot of p's probe.
  static void place(Slots* s, const void* p) {
    for (size_t i = start(s, p);; i = (i + 1) & s->mask) {
      const void* key = s->slot[i].load(std::memory_order_relaxed);
      if (key == nullptr || key == tombstone()) {
        s->slot[i].store(p, std::memory_order_release);
        return;
      }
    }
  }
  static bool clear(Slots* s, const void* p) {
    for (size_t i = start(s, p), n = 0; n <= s->mask; i = (i + 1) & s->mask, ++n) {
      const void* key = s->slot[i].load(std::memory_order_relaxed);
      if (key == nullptr) return false;
      if (key == p) {
        s->slot[i].store(tombstone(), std::memory_order_release);
        return true;
      }
    }
    return false;
  }
  Slots* grow(Slots* old) {
    Slots* s = make((old->mask + 1) * 2);
    for (size_t i = 0; i <= old->mask; ++i) {
      const void* key = old->slot[i].load(std::memory_order_relaxed);
      if (key != nullptr && key != tombstone()) place(s, key);
    }
    current_.store(s, std::memory_order_release);
    return s;
  }

  std::atomic<Slots*> current_{nullptr};
  std::vector<std::unique_ptr<Slots>> all_;  // every set made, the current one last
  size_t live_ = 0;
};

// Process-wide and never destroyed, so that handles freed during exit stay safe.
HandleSet& registry() {
  static auto* live = new HandleSet();
  return *live;
}

void detach_from_parent(Handle* h) {
  if (!h->parent) return;
  auto& kids = h->parent->children;
  auto it = std::find(kids.begin(), kids.end(), h);
  if (it != kids.end()) kids.erase(it);
}

// Collects `h` and its descendants, children before parents, newest first,
// and removes them from the registry. Caller holds the registry mutex.
void unlink_tree(Handle* h, std::vector<Handle*>* out) {
  while (!h->children.empty()) {
    Handle* child = h->children.back();
    h->children.pop_back();
    child->parent = nullptr;
    unlink_tree(child, out);
  }
  registry().erase(h);
  out->push_back(h);
}

}  // namespace

std::mutex& registry_mutex() {
  static auto* m = new std::mutex();
  return *m;
}

void adopt_handle(Handle* parent, Handle* h) {
  std::lock_guard lock(registry_mutex());
  h->parent = parent;
  if (parent) parent->children.push_back(h);
  registry().insert(h);
}

void free_handle(Handle* h) {
  // close() may free children itself (a session closing its statements), so
  // it runs before the tree is taken apart and outside the registry lock.
  h->close();
  std::vector<Handle*> doomed;
  {
    std::lock_guard lock(registry_mutex());
    detach_from_parent(h);
    h->parent = nullptr;
    unlink_tree(h, &doomed);
  }
  for (Handle* d : doomed) {
    if (d != h) d->close();
  }
  for (Handle* d : doomed) delete d;
}

void unregister_handle(Handle* h) {
  std::lock_guard lock(registry_mutex());
  detach_from_parent(h);
  registry().erase(h);
}

void reregister_handle(Handle* h) {
  std::lock_guard lock(registry_mutex());
  if (h->parent) h->parent->children.push_back(h);
  registry().insert(h);
}

Handle* find_handle(const void* p, std::initializer_list<ub4> types) {
  if (!p || !registry().contains(p)) return nullptr;
  auto* h = static_cast<Handle*>(const_cast<void*>(p));
  for (ub4 t : types) {
    if (h->type == t) return h;
  }
  return nullptr;
}

std::size_t live_handles() {
  std::lock_guard lock(registry_mutex());
  return registry().size();
}

}  // namespace vnh::ocisqlite
