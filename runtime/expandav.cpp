// Response-file expansion of the argument vector.
//
// The file is read character by character by a small word reader; the
// words replace the last argument "@file". See expandav.h for the syntax.
#include "runtime/expandav.h"

#include <cstdio>
#include <cstring>

#include "runtime/exit.h"
#include "runtime/log.h"
#include "runtime/utalloc.h"

namespace vnh {
namespace {

constexpr int kVectorStep = 20;  // the copy grows by this many entries

struct ArgVector {
  char** items = nullptr;  // NULL-terminated; s_alloc'ed, lives to the end of the process
  int count = 0;
  int capacity = 0;  // entries, the terminating null included
};

void push(ArgVector* v, char* word) {
  if (v->count + 1 >= v->capacity) {
    v->capacity += kVectorStep;
    v->items =
        static_cast<char**>(s_realloc(v->items, static_cast<size_t>(v->capacity) * sizeof(char*)));
  }
  v->items[v->count++] = word;
  v->items[v->count] = nullptr;
}

bool is_separator(int c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Reads one word into word[0..kResponseWordMax]; false at the end of the
// file with no word. A word longer than kResponseWordMax is cut there and
// the character after the cut is dropped.
bool read_word(FILE* file, char* word) {
  int c = getc(file);
  while (is_separator(c)) c = getc(file);
  if (c == EOF) return false;
  int quote = (c == '\'' || c == '"') ? c : 0;
  if (quote != 0) c = getc(file);
  int len = 0;
  for (; c != EOF; c = getc(file)) {
    if (quote != 0 ? (c == quote || c == '\n') : is_separator(c)) break;
    if (len == kResponseWordMax) break;  // this character is dropped
    word[len++] = static_cast<char>(c);
  }
  word[len] = '\0';
  return true;
}

void append_response_file(ArgVector* v, const char* path) {
  FILE* file = fopen(path, "r");
  if (file == nullptr) {
    VNH_LOG(kLogError, "unable to open response file %s", path);
    dbsv_Shutdown(1);
  }
  char word[kResponseWordMax + 1];
  while (read_word(file, word)) push(v, s_strdup(word));
  fclose(file);
}

}  // namespace

void expandav(int* argc, char*** argv, unsigned flags) {
  const int n = *argc;
  char** in = *argv;
  ArgVector v;
  v.capacity = n + kVectorStep;
  v.items = static_cast<char**>(s_alloc(static_cast<size_t>(v.capacity), sizeof(char*)));
  for (int i = 0; i < n; ++i) {
    const bool response_file =
        (flags & kExpandResponseFile) && i == n - 1 && i > 0 && in[i][0] == '@';
    if (response_file) {
      append_response_file(&v, in[i] + 1);
    } else {
      push(&v, s_strdup(in[i]));
    }
  }
  *argc = v.count;
  *argv = v.items;
}

}  // namespace vnh
