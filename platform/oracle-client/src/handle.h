// Handles and descriptors: the common record, the registry of live handles,
// and checked conversion from the opaque pointers the caller holds.
//
// Every handle and descriptor the library gives out is registered here until
// it is freed. An OCI entry point never dereferences a caller's pointer before
// `find_handle` has found it in the registry with the expected type, so a
// freed, released or foreign pointer yields OCI_INVALID_HANDLE, never a crash.
//
// Ownership: a handle owns its children (statement -> binds and defines,
// environment -> everything allocated from it). Freeing a handle frees its
// children first, newest first. Lock: `registry_mutex()` guards changes to
// the registry and every children list; it is held only for the bookkeeping
// itself. `find_handle` reads the registry without it.
#ifndef OCISQLITE_HANDLE_H
#define OCISQLITE_HANDLE_H

#include <cstddef>
#include <mutex>
#include <vector>

#include "oci.h"

namespace vnh::ocisqlite {

struct EnvHandle;

struct Handle {
  // fixed after creation
  ub4 type = 0;              // OCI_HTYPE_* or OCI_DTYPE_*
  Handle* parent = nullptr;  // owner; frees this handle with itself
  EnvHandle* env = nullptr;  // environment the handle was allocated from
  // guarded by registry_mutex()
  std::vector<Handle*> children;  // owned; freed before this handle

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Releases what the handle holds outside the registry (connections,
  // threads). Called before the children are freed.
  virtual void close() {}
  virtual ~Handle() = default;
};

std::mutex& registry_mutex();

// Registers `h` as a child of `parent` (may be null for environments).
void adopt_handle(Handle* parent, Handle* h);

// Frees `h`, its children first. `h` must be registered.
void free_handle(Handle* h);

// Takes `h` out of the registry and its parent's children without freeing
// it (statements parked in a statement cache), and puts it back.
void unregister_handle(Handle* h);
void reregister_handle(Handle* h);

// The registered handle behind `p` when its type is one of `types`, else null.
Handle* find_handle(const void* p, std::initializer_list<ub4> types);

template <class T>
T* find_as(const void* p, ub4 type) {
  return static_cast<T*>(find_handle(p, {type}));
}

std::size_t live_handles();

}  // namespace vnh::ocisqlite

#endif
