// Per-handle diagnostics lists.
//
// Every environment, connection and cursor record embeds an ORA_DiagList.
// Operations post the agent error code they return (DIAG_PushCode);
// the Oracle driver appends the errors it drains from OCI. The client takes
// the entries with get-errors, at most kStrListMax at a time: the rest stay
// queued for the next call (DIAG_DropFirst).
//
// A list is only touched by operations on its own record, which serialise
// themselves; these routines take no lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnh {

inline constexpr size_t kDiagMessageSize = 2052;

// One diagnostic. Nodes are allocated by DIAG_NodeAlloc (zeroed,
// released with free()) and owned by the list they are linked into.
struct ORA_DiagNode {
  ORA_DiagNode* next = nullptr;         // next newer node; owned by the list
  int32_t native_error = 0;             // 0 for agent codes; the Oracle error number otherwise
  char message[kDiagMessageSize] = {};  // NUL-terminated text
  const char* sqlstate = nullptr;       // five characters, not owned (static texts)
};

// The holder embedded in each record. Nodes are kept oldest first.
struct ORA_DiagList {
  uint32_t keep = 0;             // 0: a post empties the list first; else posts append
  ORA_DiagNode* head = nullptr;  // oldest node, or none
};

// A zeroed node, or null when memory runs out.
[[nodiscard]] ORA_DiagNode* DIAG_NodeAlloc();

// A node for agent code 1..184: native error 0, the translated message and
// the row's SQLSTATE. A reserved row gives SQLSTATE "S1000" with the message
// of "General error". Null for codes outside 1..184 or when memory runs out.
[[nodiscard]] ORA_DiagNode* DIAG_New(int code);

// Links the node at the tail. Nothing happens when either is absent.
void DIAG_Append(ORA_DiagList* list, ORA_DiagNode* node);

// Frees every node and empties the head; the keep flag is unchanged.
void DIAG_Free(ORA_DiagList* list);

// Posts a code: without the keep flag the list is emptied first; then a
// node for the code is appended. A node that cannot be made is silently
// left out (the code is still what the operation returns).
void DIAG_PushCode(ORA_DiagList* list, int code);

// Moves every node of source, in order, to the tail of target, whatever
// target's keep flag says; source is left empty.
void DIAG_Move(ORA_DiagList* target, ORA_DiagList* source);

// Number of nodes in the list (0 for an absent list).
[[nodiscard]] size_t DIAG_Count(const ORA_DiagList* list);

// Frees the oldest n nodes (all when fewer); the rest stay in order.
void DIAG_DropFirst(ORA_DiagList* list, size_t n);

}  // namespace vnh
