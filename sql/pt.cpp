// Parse-tree nodes: construction, destruction, iterative walks and finders.
//
// Start with PT_Walk: every search of the analyses is a walk with one of the
// visitors at the end of this file. Walks keep their own stack of pending
// sibling chains on the heap, so tree depth never touches the call stack.
#include "sql/pt.h"

#include <cstdlib>
#include <cstring>

#include "runtime/utalloc.h"

namespace vnh {

namespace {

char* copy_or_null(const char* text) {
  return text != nullptr ? s_strdup(text) : nullptr;
}

// The sibling chains a walk still has to visit, innermost last.
class PendingChains {
 public:
  ~PendingChains() {
    if (items_ != inline_) std::free(items_);
  }
  void push(PT_Node* node) {
    if (count_ == capacity_) grow();
    items_[count_++] = node;
  }
  bool pop(PT_Node** out) {
    if (count_ == 0) return false;
    *out = items_[--count_];
    return true;
  }

 private:
  void grow() {
    size_t bigger = capacity_ * 2;
    auto* moved = static_cast<PT_Node**>(s_alloc(bigger, sizeof(PT_Node*)));
    std::memcpy(moved, items_, count_ * sizeof(PT_Node*));
    if (items_ != inline_) std::free(items_);
    items_ = moved;
    capacity_ = bigger;
  }

  PT_Node* inline_[64];
  PT_Node** items_ = inline_;
  size_t count_ = 0;
  size_t capacity_ = 64;
};

// The walk of PT_Walk with any visitor: visit(node) decides as there.
template <typename Visit>
void walk_chain(PT_Node* node, Visit visit) {
  PendingChains pending;
  PT_Node* current = node;
  for (;;) {
    while (current != nullptr) {
      int step = visit(current);
      if (step == 0) break;  // the rest of this chain is skipped
      if (step == kPtSkipChildren || current->first_child == nullptr) {
        current = current->next_sibling;
        continue;
      }
      if (current->next_sibling != nullptr) pending.push(current->next_sibling);
      current = current->first_child;
    }
    if (!pending.pop(&current)) return;
  }
}

}  // namespace

// ---- construction and destruction ------------------------------------------

PT_Node* PT_NodeNewN(uint32_t kind, const char* tmpl, std::initializer_list<PT_Node*> children) {
  auto* node = static_cast<PT_Node*>(s_alloc(1, sizeof(PT_Node)));
  node->kind = kind;
  node->tmpl = tmpl;
  node->child_count = static_cast<uint32_t>(children.size());
  PT_Node** link = &node->first_child;
  for (PT_Node* child : children) {
    *link = child;
    link = &child->next_sibling;
  }
  *link = nullptr;
  return node;
}

PT_Node* PT_LeafNew(uint32_t kind, const char* text) {
  auto* node = static_cast<PT_Node*>(s_alloc(1, sizeof(PT_Node)));
  node->kind = kind;
  node->text = copy_or_null(text);
  return node;
}

void PT_NodeFree(PT_Node* node) {
  std::free(node->text);
  std::free(node->tmpl_storage);
  node->text = nullptr;
  node->tmpl = nullptr;
  node->tmpl_storage = nullptr;
}

void PT_Destroy(PT_Node** link, PT_NodeFn callback) {
  // Seen as a binary tree (first child left, next sibling right): rotate
  // left subtrees up until the top has none, then free the top and go right.
  // Every node is freed once, without a stack.
  PT_Node* top = *link;
  *link = nullptr;
  while (top != nullptr) {
    if (top->first_child != nullptr) {
      PT_Node* child = top->first_child;
      top->first_child = child->next_sibling;
      child->next_sibling = top;
      top = child;
      continue;
    }
    PT_Node* next = top->next_sibling;
    if (callback != nullptr) callback(top);
    std::free(top);
    top = next;
  }
}

void PT_SetText(PT_Node* node, const char* text) {
  char* copy = copy_or_null(text);
  std::free(node->text);
  node->text = copy;
}

void PT_SetTemplate(PT_Node* node, const char* tmpl) {
  char* copy = copy_or_null(tmpl);
  std::free(node->tmpl_storage);
  node->tmpl_storage = copy;
  node->tmpl = copy;
}

void PT_MakeLeaf(PT_Node* node) {
  PT_Destroy(&node->first_child, PT_NodeFree);
  PT_SetTemplate(node, nullptr);
  node->child_count = 0;
}

// ---- walks -------------------------------------------------------------------

void PT_Walk(PT_Node* node, PT_Visitor visitor, uint32_t kind, void* context) {
  walk_chain(node, [&](PT_Node* n) { return visitor(n, kind, context); });
}

void PT_VisitAndWalk(PT_Node* node, PT_Visitor visitor, uint32_t kind, void* context) {
  if (node == nullptr) return;
  int step = visitor(node, kind, context);
  if (step != 0 && step != kPtSkipChildren) PT_Walk(node->first_child, visitor, kind, context);
}

int PT_FindKind(PT_Node* node, uint32_t kind, void* slot) {
  auto** found = static_cast<PT_Node**>(slot);
  if (*found != nullptr) return 0;
  if (node->kind != kind) return 1;
  *found = node;
  return 0;
}

int PT_CollectKind(PT_Node* node, uint32_t kind, void* array) {
  if (node->kind != kind) return 1;
  return GA_Append(static_cast<GA_Array*>(array), &node);
}

// ---- convenience searches -------------------------------------------------

PT_Node* PT_First(PT_Node* node, uint32_t kind) {
  PT_Node* found = nullptr;
  PT_Walk(node, PT_FindKind, kind, &found);
  return found;
}

PT_Node* PT_FirstBelow(PT_Node* node, uint32_t kind) {
  PT_Node* found = nullptr;
  PT_VisitAndWalk(node, PT_FindKind, kind, &found);
  return found;
}

bool PT_Holds(PT_Node* node, uint32_t kind) {
  return PT_FirstBelow(node, kind) != nullptr;
}

PT_Node* PT_Child(const PT_Node* node, uint32_t n) {
  PT_Node* child = node != nullptr ? node->first_child : nullptr;
  while (child != nullptr && n-- > 0) child = child->next_sibling;
  return child;
}

}  // namespace vnh
