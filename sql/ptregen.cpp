// Text regeneration: every inner node's text becomes its template expanded
// with the texts of its children, computed after all of them.
//
// The walk is an iterative post-order over an explicit stack of frames on
// the heap, so a tree thousands of levels deep regenerates like any other.
// The string builder is the thread's own: each node's expansion is copied
// out and the builder's growing object dropped, and it is emptied back to
// its first chunk afterwards. Regenerations share nothing.
#include <cstdlib>
#include <cstring>

#include "runtime/mpl.h"
#include "sql/cattmpl.h"
#include "sql/pt.h"

namespace vnh {

namespace {

// The string builder of this thread's regenerations.
thread_local ReusedPool t_builder;

constexpr uint32_t kMaxChildren = 16;

// A node whose children are being regenerated.
struct Frame {
  PT_Node* node;
  PT_Node* next_child;  // next child still to enter
};

class FrameStack {
 public:
  ~FrameStack() {
    if (frames_ != inline_) std::free(frames_);
  }
  [[nodiscard]] bool push(PT_Node* node) {
    if (count_ == capacity_ && !grow()) return false;
    frames_[count_++] = Frame{node, node->first_child};
    return true;
  }
  Frame& top() { return frames_[count_ - 1]; }
  void pop() { --count_; }
  bool empty() const { return count_ == 0; }

 private:
  bool grow() {
    size_t bigger = capacity_ * 2;
    auto* moved = static_cast<Frame*>(std::malloc(bigger * sizeof(Frame)));
    if (moved == nullptr) return false;
    std::memcpy(moved, frames_, count_ * sizeof(Frame));
    if (frames_ != inline_) std::free(frames_);
    frames_ = moved;
    capacity_ = bigger;
    return true;
  }

  Frame inline_[64];
  Frame* frames_ = inline_;
  size_t count_ = 0;
  size_t capacity_ = 64;
};

// Expands node's template with its children's texts into node->text.
// False when the node has too many children, memory is short or the budget
// is spent.
bool regenerate_node(PT_Node* node, MemPool* builder, size_t* budget) {
  const char* args[kMaxChildren];
  uint32_t count = 0;
  size_t bound = std::strlen(node->tmpl) + 1;
  for (PT_Node* child = node->first_child; child != nullptr; child = child->next_sibling) {
    if (count == kMaxChildren) return false;
    args[count++] = PT_Text(child);
    bound += std::strlen(args[count - 1]);
  }
  // An expansion never exceeds the template plus every child once, except
  // for "NULL" in place of a missing child: four bytes per control at most.
  bound += std::strlen(node->tmpl) * 2;
  if (bound > *budget) return false;

  (void)CatTemplateExpand(builder, node->tmpl, args, count);  // always 0
  size_t size = mpl_object_size(builder);
  auto* text = size <= *budget ? static_cast<char*>(std::malloc(size)) : nullptr;
  if (text != nullptr) std::memcpy(text, builder->base, size);
  mpl_free(builder, nullptr);
  if (text == nullptr) return false;
  std::free(node->text);
  node->text = text;
  *budget -= size;
  return true;
}

}  // namespace

int PT_RegenerateText(PT_Node* root) {
  if (root == nullptr) return 0;
  ReusedPool::Use builder_use(&t_builder);
  MemPool* builder = builder_use.pool();
  FrameStack stack;
  size_t budget = kRegenTextBudget;
  bool ok = stack.push(root);
  while (ok && !stack.empty()) {
    Frame& frame = stack.top();
    if (frame.next_child != nullptr) {
      PT_Node* child = frame.next_child;
      frame.next_child = child->next_sibling;
      if (child->first_child != nullptr) ok = stack.push(child);
      continue;
    }
    // Leaves (no children) keep their texts, the root included.
    PT_Node* node = frame.node;
    if (node->first_child != nullptr && node->tmpl != nullptr) {
      ok = regenerate_node(node, builder, &budget);
    }
    stack.pop();
  }
  return ok ? 1 : 0;
}

}  // namespace vnh
