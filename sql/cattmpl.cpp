// The SQL template expander: one forward pass over the template, no stack of
// sections (see cattmpl.h for the byte code).
#include "sql/cattmpl.h"

#include <cstring>

namespace vnh {

namespace {

// One expansion in progress.
struct Expansion {
  MemPool* out;
  const char* const* args;
  uint32_t count;
  bool in_quote = false;    // inside a single-quoted literal of the template
  bool unescape[256] = {};  // per argument number: insert without wildcard escapes
};

const char* test_value(const Expansion& e, unsigned n) {
  return n >= 1 && n <= e.count ? e.args[n - 1] : "";
}

bool is_absent(const char* v) {
  if (v == nullptr || std::strcmp(v, "%") == 0) return true;
  for (; *v != '\0'; ++v) {
    if (*v != ' ') return false;
  }
  return true;
}

bool is_wildcard(char c) {
  return c == '%' || c == '_';
}

// Evaluates test on argument n; records when inserts of n must unescape.
bool test_holds(Expansion& e, unsigned test, unsigned n) {
  const char* v = test_value(e, n);
  switch (test) {
    case kTestAbsent:
      return is_absent(v);
    case kTestPresent:
      return !is_absent(v);
    case kTestWildcard:
    case kTestNoWildcard: {
      bool unescaped = false;
      bool escaped = false;
      for (size_t i = 0; v != nullptr && v[i] != '\0'; ++i) {
        if (!is_wildcard(v[i])) continue;
        if (i > 0 && v[i - 1] == '\\') {
          escaped = true;
        } else {
          unescaped = true;
        }
      }
      if (!unescaped && escaped) e.unescape[n] = true;
      return (test == kTestWildcard) == unescaped;
    }
    default:
      return false;
  }
}

void insert_argument(Expansion& e, unsigned n) {
  if (n > e.count) {
    mpl_grow(e.out, "NULL", 4);
    return;
  }
  const char* v = e.args[n - 1];
  if (v == nullptr) return;
  for (; *v != '\0'; ++v) {
    if (e.unescape[n] && *v == '\\' && is_wildcard(v[1])) continue;
    if (e.in_quote && *v == '\'') mpl_putc(e.out, '\'');
    mpl_putc(e.out, *v);
  }
}

// Bytes of the control at p (p[0] is 0xFF); 0 when the template ends inside it.
size_t control_length(const unsigned char* p) {
  unsigned char op = p[1];
  size_t len = 2;
  if (op == kTmplInsert || op == kTmplElse || op == kTmplEnd) len = 3;
  if (op == kTmplIf || op == kTmplElseIf) len = 5;
  for (size_t i = 1; i < len; ++i) {
    if (p[i] == 0) return 0;
  }
  return len;
}

// After a failed IF or ELSE-IF of section id: the position after the branch
// taken next (a holding ELSE-IF, an ELSE, or the END), or null at the end.
const unsigned char* skip_to_branch(Expansion& e, const unsigned char* p, unsigned char id) {
  while (*p != 0) {
    if (*p != kTmplControl) {
      ++p;
      continue;
    }
    size_t len = control_length(p);
    if (len == 0) return nullptr;
    unsigned char op = p[1];
    bool ours = (op == kTmplElseIf || op == kTmplElse || op == kTmplEnd) && p[2] == id;
    if (ours && (op != kTmplElseIf || test_holds(e, p[3], p[4]))) return p + len;
    p += len;
  }
  return nullptr;
}

// After a branch that was taken: the position after END of section id.
const unsigned char* skip_to_end(const unsigned char* p, unsigned char id) {
  while (*p != 0) {
    if (*p != kTmplControl) {
      ++p;
      continue;
    }
    size_t len = control_length(p);
    if (len == 0) return nullptr;
    if (p[1] == kTmplEnd && p[2] == id) return p + len;
    p += len;
  }
  return nullptr;
}

// Copies the run of ordinary bytes at p; returns where it stopped.
const unsigned char* copy_run(Expansion& e, const unsigned char* p) {
  const unsigned char* start = p;
  while (*p != 0 && *p != kTmplControl) {
    if (*p == '\'') e.in_quote = !e.in_quote;
    ++p;
  }
  mpl_grow(e.out, start, static_cast<size_t>(p - start));
  return p;
}

// Runs the control at p; returns the position after it, or null at the end.
const unsigned char* run_control(Expansion& e, const unsigned char* p) {
  size_t len = control_length(p);
  if (len == 0) return nullptr;
  switch (p[1]) {
    case kTmplInsert:
      insert_argument(e, p[2]);
      return p + len;
    case kTmplIf:
      return test_holds(e, p[3], p[4]) ? p + len : skip_to_branch(e, p + len, p[2]);
    case kTmplElseIf:
    case kTmplElse:  // the branch before was taken and is finished
      return skip_to_end(p + len, p[2]);
    default:  // END in the normal flow, or an ignored operation
      return p + len;
  }
}

}  // namespace

int CatTemplateExpand(MemPool* builder, const char* tmpl, const char* const* args, uint32_t count) {
  Expansion e{builder, args, count};
  const auto* p = reinterpret_cast<const unsigned char*>(tmpl);
  while (p != nullptr && *p != 0) {
    p = *p == kTmplControl ? run_control(e, p) : copy_run(e, p);
  }
  mpl_putc(builder, '\0');
  return 0;
}

}  // namespace vnh
