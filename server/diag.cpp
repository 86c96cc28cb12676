// Diagnostics lists: node creation from the agent error table, posting,
// moving and freeing.
#include "server/diag.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "server/dae_errors.h"
#include "server/wire_alloc.h"

namespace vnh {
namespace {

// The code whose row a node for `code` shows: a reserved row reads as a
// general error, so that no node is ever made without SQLSTATE; 0 for codes
// that are never posted.
int PostedCode(int code) {
  if (code < 1 || code >= kDrvErrorRows) return 0;
  return DRV_ErrorLookup(code) != nullptr ? code : kDaeGeneralError;
}

ORA_DiagNode** TailLink(ORA_DiagList* list) {
  ORA_DiagNode** link = &list->head;
  while (*link != nullptr) link = &(*link)->next;
  return link;
}

}  // namespace

ORA_DiagNode* DIAG_NodeAlloc() {
  return static_cast<ORA_DiagNode*>(wire_calloc(1, sizeof(ORA_DiagNode)));
}

ORA_DiagNode* DIAG_New(int code) {
  int posted = PostedCode(code);
  if (posted == 0) return nullptr;
  ORA_DiagNode* node = DIAG_NodeAlloc();
  if (node == nullptr) return nullptr;
  std::snprintf(node->message, sizeof node->message, "%s", DRV_ErrorMessage(posted));
  node->sqlstate = DRV_ErrorLookup(posted)->sqlstate;
  return node;
}

void DIAG_Append(ORA_DiagList* list, ORA_DiagNode* node) {
  if (list == nullptr || node == nullptr) return;
  *TailLink(list) = node;
}

void DIAG_Free(ORA_DiagList* list) {
  if (list == nullptr) return;
  DIAG_DropFirst(list, SIZE_MAX);
}

void DIAG_PushCode(ORA_DiagList* list, int code) {
  if (list == nullptr) return;
  if (list->keep == 0) DIAG_Free(list);
  DIAG_Append(list, DIAG_New(code));
}

void DIAG_Move(ORA_DiagList* target, ORA_DiagList* source) {
  if (target == nullptr || source == nullptr || target == source) return;
  *TailLink(target) = source->head;
  source->head = nullptr;
}

size_t DIAG_Count(const ORA_DiagList* list) {
  size_t n = 0;
  for (const ORA_DiagNode* node = list ? list->head : nullptr; node; node = node->next) ++n;
  return n;
}

void DIAG_DropFirst(ORA_DiagList* list, size_t n) {
  if (list == nullptr) return;
  for (; n > 0 && list->head != nullptr; --n) {
    ORA_DiagNode* node = list->head;
    list->head = node->next;
    std::free(node);
  }
}

}  // namespace vnh
