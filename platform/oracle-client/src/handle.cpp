// Registry of live handles; see handle.h.
#include "handle.h"

#include <algorithm>
#include <unordered_set>

namespace vnh::ocisqlite {
namespace {

// Process-wide and never destroyed, so that handles freed during exit stay safe.
std::unordered_set<const void*>& registry() {
  static auto* live = new std::unordered_set<const void*>();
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
  if (!p) return nullptr;
  std::lock_guard lock(registry_mutex());
  if (!registry().count(p)) return nullptr;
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
