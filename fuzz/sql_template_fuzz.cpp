// Fuzz target: the SQL template expander. The input's NUL bytes split it
// into a template and up to eight arguments; a piece that is exactly "~"
// stands for a null argument. Property: no crash, no read past the
// template's end, no change to the arguments.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/mpl.h"
#include "sql/cattmpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnh;
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (pieces.size() == 9) break;
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  // The template in memory of exactly its size, so that a read past its NUL
  // is caught.
  char* tmpl = static_cast<char*>(std::malloc(pieces[0].size() + 1));
  std::memcpy(tmpl, pieces[0].c_str(), pieces[0].size() + 1);
  std::vector<const char*> args;
  for (size_t i = 1; i < pieces.size(); ++i) {
    args.push_back(pieces[i] == "~" ? nullptr : pieces[i].c_str());
  }
  std::vector<std::string> before(pieces.begin() + 1, pieces.end());

  MemPool pool;
  mpl_init(&pool);
  (void)CatTemplateExpand(&pool, tmpl, args.data(), static_cast<uint32_t>(args.size()));
  (void)mpl_finish(&pool);
  mpl_destroy(&pool);
  std::free(tmpl);
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i] != before[i - 1]) std::abort();
  }
  return 0;
}
