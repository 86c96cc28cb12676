// The report of a broken invariant (see invariant.h).
#include "runtime/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace vnh {

void invariant_broken(const char* rule, std::source_location where) {
  std::fprintf(stderr, "%s:%u: invariant broken: %s\n", where.file_name(),
               static_cast<unsigned>(where.line()), rule);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vnh
