// The report of a broken invariant (see invariant.h).
#include "runtime/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace vnh {

void invariant_broken(const char* rule, const char* file, unsigned line) {
  std::fprintf(stderr, "%s:%u: invariant broken: %s\n", file, line, rule);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vnh
