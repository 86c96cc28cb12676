// Get-errors (see o-errors.h).
#include "oracle/o-errors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "oracle/o-handle.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

constexpr const char kEntryFormat[] = "[Oracle Server]%s[SQLSTATE:%s]";

// The client's text of one node (malloc), or null when memory runs out.
char* EntryText(const ORA_DiagNode* node) {
  // A node with an empty message gets a one-byte zeroed allocation, so the client sees "" rather
  // than the wrapped format.
  if (node->message[0] == '\0') return static_cast<char*>(std::calloc(1, 1));
  const char* state = node->sqlstate != nullptr ? node->sqlstate : "";
  // The first snprintf only measures the text; the buffer is then sized len + 1 for the terminator
  // and filled by the second call.
  const int len = std::snprintf(nullptr, 0, kEntryFormat, node->message, state);
  auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
  if (text != nullptr)
    std::snprintf(text, static_cast<size_t>(len) + 1, kEntryFormat, node->message, state);
  return text;
}

// Hands out the oldest entries of list. The caller holds the list's lock.
int TakeEntries(ORA_DiagList* list, StrList* out) {
  // At most kStrListMax nodes are taken; any beyond stay queued for the next call.
  const size_t count = std::min<size_t>(DIAG_Count(list), kStrListMax);
  if (count == 0) return kDaeOk;
  auto** texts = static_cast<char**>(std::calloc(count, sizeof(char*)));
  if (texts == nullptr) return kDaeNoMemory;
  StrList taken{list->head->native_error, static_cast<uint32_t>(count), texts};
  const ORA_DiagNode* node = list->head;
  for (size_t i = 0; i < count; ++i, node = node->next) {
    texts[i] = EntryText(node);
    if (texts[i] == nullptr) {
      // The calloc'd slots not yet filled are still null when this frees the partial array, and
      // the list is untouched.
      FreeStrArray(&taken);
      return kDaeNoMemory;
    }
  }
  // Nodes leave the list only after every text was made, so a memory failure keeps all
  // diagnostics.
  DIAG_DropFirst(list, count);
  *out = taken;
  return kDaeOk;
}

}  // namespace

int ORA_GetErrors(uint32_t handle, StrList* out) {
  *out = StrList{0, 0, nullptr};
  // The first table whose acquire succeeds answers; its lock stays held while TakeEntries runs.
  for (HandleTable* table : {&ora_cursor_table, &ora_conn_table, &ora_env_table}) {
    ORA_RecordGuard<ORA_Handle> record;
    if (record.Acquire(table, handle)) return TakeEntries(&record->diag, out);
  }
  return kDaeInvalidArgument;
}

}  // namespace vnh
