// The dialect seam; see dialect.h. Nothing is rewritten or installed yet.
#include "dialect.h"

namespace vnh::ocisqlite {

int dialect_rewrite(std::vector<Token>* tokens) {
  (void)tokens;  // the core translation is all there is for now
  return 0;
}

int dialect_install(sqlite3* db) {
  (void)db;
  return 0;
}

}  // namespace vnh::ocisqlite
