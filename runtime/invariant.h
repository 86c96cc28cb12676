// Run-time checks of the numbered invariants that the READMEs and file
// headers write down for the main structures (record stream, pool, handle
// table, dataset, keyset, dataset cache, result store, scroll state).
//
// Each structure has a check function beside its code, named after the
// structure (check_pool, CheckRecStream, ...), which tests every invariant
// through a predicate named after it and reports the invariant by the
// number its README or header gives it:
//
//   check_invariant(NextWithinChunk(pool), "runtime 2: base <= next <= limit");
//
// The checks run where the invariants are relied on (at the entry of the
// functions that depend on them) and where the state changes. They are
// compiled in when VNH_CHECK_INVARIANTS is defined (the sanitizer builds
// define it) and out of every other build: there the predicates are still
// compiled, and discarded. A broken invariant is a programmer's error,
// never something a client's bytes can cause: it is reported on standard
// error and the process aborts, so that the sanitizer builds' tests fail.
//
// Checks are cheap: constant time on hot paths, full walks only of small
// structures.
#pragma once

namespace vnh {

#ifdef VNH_CHECK_INVARIANTS
inline constexpr bool kCheckInvariants = true;
#else
inline constexpr bool kCheckInvariants = false;
#endif

// Writes "<file>:<line>: invariant broken: <rule>" to standard error and
// aborts.
[[noreturn]] void invariant_broken(const char* rule, const char* file, unsigned line);

// rule: "<where it is written> <number>: <the rule>". The place is the
// caller's (the builtins, unlike std::source_location, are in every
// compiler the tree builds with, the fuzzing build's clang included).
inline void check_invariant(bool holds, const char* rule, const char* file = __builtin_FILE(),
                            unsigned line = __builtin_LINE()) {
  if (!holds) invariant_broken(rule, file, line);
}

}  // namespace vnh
