// Parsing one statement: the state shared by the scanner (scsql.l), the
// grammar (scsql.y) and the parse entry point (scsql.cpp).
//
// The state of a parse lives in one SqlParse record on the caller's stack,
// with a flex scanner of its own and its thread's identifier pool; the
// scanner and the parser are reentrant, so parses run in any number of
// threads at once.
//
// Only the analyses (scr.cpp) call scsql_ParseText; other code parses through
// SCR_AnalyseSQL or SQA_Analyse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/mpl.h"
#include "sql/pt.h"

namespace vnh {

// Bytes of the echo buffer, terminating NUL included. The echo is the text
// of the statement scanned so far, shown with "^" in an error message.
inline constexpr size_t kEchoBytes = 20000;

// Parser results.
inline constexpr int kParseOk = 0;
inline constexpr int kParseSyntaxError = 1;
inline constexpr int kParseExhausted = 2;  // stack limit or no memory

// One entry of the identifier table: the text first met for a token.
struct scsql_Symbol {
  scsql_Symbol* less = nullptr;  // tree links
  scsql_Symbol* greater = nullptr;
  uint32_t hash = 0;           // seeded hash of the (folded) text: tree order
  bool fold_case = false;      // unquoted identifier or keyword: matches any case
  const char* text = nullptr;  // NUL-terminated, in the parse's pool
};

// Identifier table of one parse: a binary search tree ordered by a seeded
// hash of the text, so that statement text cannot choose its shape. Nodes
// live in the parse's pool and go with it.
struct SymTree {
  scsql_Symbol* top = nullptr;
  uint32_t count = 0;
};

// The state of one parse.
struct SqlParse {
  // Input range: the statement text held by the analysis record.
  const char* in_start = nullptr;
  const char* in_end = nullptr;  // the terminating NUL

  void* scanner = nullptr;   // the flex scanner (yyscan_t) of this parse, between open and close
  int32_t escape_depth = 0;  // open escape clauses
  MemPool* pool = nullptr;   // identifier table and token texts, emptied after the parse
  SymTree symbols;

  size_t echo_len = 0;    // bytes in echo, NUL excluded
  char echo[kEchoBytes];  // statement text scanned so far (NUL-terminated)

  PT_Node* root = nullptr;         // the statement node after an accepted parse
  char* error_message = nullptr;   // owned (malloc), null without error
  char* error_position = nullptr;  // owned: echo followed by "^"
};

// Parses text (NUL-terminated) into *out_root. Returns kParseOk, or
// kParseSyntaxError / kParseExhausted with *out_message and *out_position set
// (owned by the caller, freed with free) and no tree.
[[nodiscard]] int scsql_ParseText(const char* text, PT_Node** out_root, char** out_message,
                                  char** out_position);

// ---- used between scanner and grammar --------------------------------------

// Records an error of the current parse: the message and the echo with "^".
// A later error of the same parse replaces both.
void scsql_error(SqlParse* parse, const char* message);
// The interned entry for a token text (the first spelling met wins; with
// fold_case, any spelling that differs only in case finds it).
const scsql_Symbol* scsql_Intern(SqlParse* parse, const char* text, size_t len, bool fold_case);
// Returns the scanner to the state before the first word of a statement.
void scsql_begin_initial(SqlParse* parse);

// Test hook: scans text alone (no grammar) from the start of a statement and
// calls on_token with each token's code and its interned text ("" for tokens
// without one), ending with code 0 at the end of input or the error token
// (256) after a scan error. Returns the number of tokens before the end.
using TEST_TokenFn = void (*)(void* context, int code, const char* text);
size_t TEST_ScanTokens(const char* text, TEST_TokenFn on_token, void* context);

// Scanner life cycle (scsql.l): open makes the parse's scanner over a copy
// of its input, in the state before a statement (-1 when that fails);
// close destroys it.
[[nodiscard]] int scsql_ScannerOpen(SqlParse* parse);
void scsql_ScannerClose(SqlParse* parse);

}  // namespace vnh
