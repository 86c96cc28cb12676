// Parsing one statement: the parse entry point, the scanner's input, the
// identifier table and error recording.
//
// scsql_ParseText is where a parse starts and ends: it sets up an SqlParse
// record with a scanner of its own and its thread's identifier pool, runs
// the grammar and hands the tree or the error texts to the caller. Parses
// share nothing, so any number run at once.
#include "sql/scsql.h"

#include <sys/random.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "runtime/strutil.h"
#include "scsql_gram.hpp"

int scsql_lex(SCSQL_STYPE* value, void* scanner);

namespace vnh {

namespace {

// The identifier pool of this thread's parses, emptied after each: the tree
// copies what it keeps of the token texts.
thread_local ReusedPool t_symbols;

uint32_t hash_seed() {
  static const uint32_t seed = [] {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
      value = static_cast<uint32_t>(std::time(nullptr)) ^ 0x9E3779B9u;
    }
    return value;
  }();
  return seed;
}

// FNV-1a from the process seed; folded entries hash their upper-case form,
// as str_casecmp compares it.
uint32_t symbol_hash(const char* text, size_t len, bool fold_case) {
  uint32_t hash = 2166136261u ^ hash_seed();
  for (size_t i = 0; i < len; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (fold_case) byte = static_cast<unsigned char>(std::toupper(byte));
    hash = (hash ^ byte) * 16777619u;
  }
  return hash;
}

// Tree order: hash, then fold flag, then text. < 0 when the entry sorts
// before the key.
int symbol_compare(const scsql_Symbol* entry, uint32_t hash, bool fold_case, const char* text) {
  if (entry->hash != hash) return entry->hash < hash ? -1 : 1;
  if (entry->fold_case != fold_case) return entry->fold_case ? 1 : -1;
  return fold_case ? str_casecmp(entry->text, text) : std::strcmp(entry->text, text);
}

scsql_Symbol* symbol_new(MemPool* pool, const char* text, size_t len, uint32_t hash,
                         bool fold_case) {
  mpl_grow(pool, text, len);
  mpl_putc(pool, '\0');
  auto* copy = static_cast<const char*>(mpl_finish(pool));
  auto* symbol = new (mpl_alloc(pool, sizeof(scsql_Symbol))) scsql_Symbol;
  symbol->hash = hash;
  symbol->fold_case = fold_case;
  symbol->text = copy;
  return symbol;
}

}  // namespace

// ---- scanner support ---------------------------------------------------------

const scsql_Symbol* scsql_Intern(SqlParse* parse, const char* text, size_t len, bool fold_case) {
  // The key must be NUL-terminated for the comparison; token texts from flex
  // are.
  uint32_t hash = symbol_hash(text, len, fold_case);
  scsql_Symbol** place = &parse->symbols.top;
  while (*place != nullptr) {
    int order = symbol_compare(*place, hash, fold_case, text);
    if (order == 0) return *place;
    place = order > 0 ? &(*place)->greater : &(*place)->less;
  }
  *place = symbol_new(parse->pool, text, len, hash, fold_case);
  ++parse->symbols.count;
  return *place;
}

void scsql_error(SqlParse* parse, const char* message) {
  char* position = static_cast<char*>(std::malloc(parse->echo_len + 2));
  if (position != nullptr) {
    std::memcpy(position, parse->echo, parse->echo_len);
    position[parse->echo_len] = '^';
    position[parse->echo_len + 1] = '\0';
  }
  std::free(parse->error_position);
  std::free(parse->error_message);
  parse->error_position = position;
  parse->error_message = nullptr;
  (void)str_copy_n(&parse->error_message, message, kNulTerminated);  // null without memory
}

// ---- the parse -------------------------------------------------------------

size_t TEST_ScanTokens(const char* text, TEST_TokenFn on_token, void* context) {
  ReusedPool::Use symbols(&t_symbols);
  SqlParse parse;
  parse.in_start = text;
  parse.in_end = text + std::strlen(text);
  parse.echo[0] = '\0';
  parse.pool = symbols.pool();
  size_t count = 0;
  if (scsql_ScannerOpen(&parse) == 0) {
    for (;;) {
      SCSQL_STYPE value{};
      int code = scsql_lex(&value, parse.scanner);
      bool has_text = code >= TK_IDENT && code <= TK_OUTER_JOIN_OP;
      on_token(context, code, has_text && value.sym != nullptr ? value.sym->text : "");
      if (code == 0 || code == TK_SCSQL_error) break;
      ++count;
    }
    scsql_ScannerClose(&parse);
  }
  std::free(parse.error_message);
  std::free(parse.error_position);
  return count;
}

int scsql_ParseText(const char* text, PT_Node** out_root, char** out_message, char** out_position) {
  ReusedPool::Use symbols(&t_symbols);
  SqlParse parse;
  parse.in_start = text;
  parse.in_end = text + std::strlen(text);
  parse.echo[0] = '\0';
  parse.pool = symbols.pool();

  int result = kParseExhausted;
  if (scsql_ScannerOpen(&parse) == 0) {
    result = scsql_parse(parse.scanner, &parse);
    scsql_ScannerClose(&parse);
  }

  if (result != kParseOk) {
    PT_Destroy(&parse.root, PT_NodeFree);
    if (parse.error_message == nullptr) {
      scsql_error(&parse, result == kParseExhausted ? "memory exhausted" : "syntax error");
    }
  }
  *out_root = parse.root;
  *out_message = parse.error_message;
  *out_position = parse.error_position;
  return result;
}

}  // namespace vnh
