// Fuzz target: PL/SQL text as the Oracle client library reads it, as the
// source of a stored unit and as an anonymous block, and the call and bind
// scans on it. Checks that every text is read or refused with an error,
// never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/oracle-client/src/plsql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnh::ocisqlite;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ErrorRecord err;
  PlUnit unit;
  bool replace = false;
  if (!parse_unit_source(text, &unit, &err) && err.code != kOraPlsqlError) std::abort();
  if (!parse_create_unit(text, &unit, &replace, &err) && err.code != kOraPlsqlError) std::abort();
  PlBlock block;
  if (!parse_anonymous_block(text, &block, &err) && err.code != kOraPlsqlError) std::abort();
  std::vector<std::string> parts, args;
  // (void): any answer will do; these two only must not crash.
  (void)split_call(text, &parts, &args);
  (void)check_no_binds(text, &err);
  plsql_placeholders(tokenize(text));
  return 0;
}
