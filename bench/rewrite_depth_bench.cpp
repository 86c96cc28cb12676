// Cost of the client library's statement rewriting per nesting level:
// OCIStmtPrepare (scanning and rewriting the Oracle text) of expressions
// nested d levels deep ("1/(1/(...))", "'a'||('a'||(...))") and of flat
// operator chains of d operators ("'a'||'a'||..."), against the prepare of
// a flat select list of as many tokens ("x,x,..."), which is scanned and
// has nothing to rewrite, in the same run.
//
// Prints per depth the best of the rounds for each shape and for the
// baseline, their ratio and "ns/level" = shape / depth. Linear rewriting
// keeps ns/level and the ratio flat as the depth grows; a rewrite that
// rescans the text per level makes both grow with the depth. A statement
// past the library's nesting bound is refused right after the scan.
//
// Usage: rewrite_depth_bench [max depth, default 20000] [rounds, default 3]
#include <oci.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Shape {
  const char* name;
  int tokens_per_level;
  std::string (*make)(int depth);
};

const Shape kShapes[] = {
    {"division", 4,
     [](int d) { return "select " + repeat("1/(", d) + "1" + repeat(")", d) + " from t"; }},
    {"concatenation", 4,
     [](int d) { return "select " + repeat("'a'||(", d) + "'a'" + repeat(")", d) + " from t"; }},
    {"flat_chain", 2, [](int d) { return "select 'a'" + repeat("||'a'", d) + " from t"; }},
};

// Seconds for one OCIStmtPrepare of `sql`.
double prepare_seconds(OCIEnv* env, OCIError* err, const std::string& sql) {
  OCIStmt* st = nullptr;
  OCIHandleAlloc(env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
  auto start = Clock::now();
  OCIStmtPrepare(st, err, reinterpret_cast<const OraText*>(sql.data()),
                 static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
  std::chrono::duration<double> took = Clock::now() - start;
  OCIHandleFree(st, OCI_HTYPE_STMT);
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  int max_depth = argc > 1 ? std::atoi(argv[1]) : 20000;
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCIEnvCreate(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr);
  std::printf("%-14s %7s %12s %12s %8s %10s\n", "shape", "depth", "prepare_ms", "baseline_ms",
              "ratio", "ns/level");
  std::vector<int> depths;
  for (int d = 125; d < max_depth; d *= 2) depths.push_back(d);
  depths.push_back(max_depth);
  for (const Shape& shape : kShapes) {
    for (int depth : depths) {
      std::string sql = shape.make(depth);
      std::string flat = "select " + repeat("x,", depth * shape.tokens_per_level / 2) + "x from t";
      double best = 1e9, base = 1e9;
      for (int r = 0; r < rounds; ++r) {
        best = std::min(best, prepare_seconds(env, err, sql));
        base = std::min(base, prepare_seconds(env, err, flat));
      }
      std::printf("%-14s %7d %12.3f %12.3f %8.2f %10.1f\n", shape.name, depth, best * 1e3,
                  base * 1e3, best / base, best * 1e9 / depth);
    }
  }
  OCIHandleFree(env, OCI_HTYPE_ENV);
  return 0;
}
