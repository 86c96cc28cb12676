// The dialect seam; see dialect.h.
#include "dialect.h"

#include <sqlite3.h>

#include "dictionary.h"
#include "error.h"
#include "rewrite.h"
#include "sqlfunc.h"
#include "surface.h"

namespace vnh::ocisqlite {

// Runs the checks in a fixed order and returns the first nonzero result, so a statement with
// several faults reports the error of the earliest check that finds one.
int dialect_check(const std::vector<Token>& tokens, std::string* error_arg, int* compiled_error) {
  if (int rc = sqlite_only_syntax(tokens)) return rc;
  if (int rc = with_clause_error(tokens)) return rc;
  if (int rc = bare_value_condition(tokens)) return rc;
  if (int rc = invalid_datatype(tokens)) return rc;
  if (int rc = qualified_using_column(tokens)) return rc;
  if (int rc = case_comparand_error(tokens, error_arg)) return rc;
  if (int rc = check_engine_names(tokens)) return rc;
  if (int rc = unsupported_construct(tokens, error_arg)) return rc;
  if (int rc = list_comparison_error(tokens)) return rc;
  // Grouping errors are deferred rather than returned: `*compiled_error` takes them and the
  // function returns 0, so the statement goes on to be rewritten. Any other nonzero result of
  // grouping_error is returned as is.
  int rc = grouping_error(tokens, error_arg);
  if (rc == kOraNotGroupByExpression || rc == kOraNotSingleGroup ||
      rc == kOraNotSelectedExpression) {
    *compiled_error = rc;
    return 0;
  }
  return rc;
}

// Each pass edits the tokens left by the passes before it, so moving a pass changes what the later
// ones see and match. This function returns 0 in every case.
int dialect_rewrite(std::vector<Token>* tokens, LockRequest* lock) {
  remove_for_update(tokens, lock);
  empty_literals_to_null(tokens);
  pseudo_columns_to_calls(tokens);
  package_calls(tokens);
  extract_calls(tokens);
  quantified_comparisons(tokens);
  minus_to_except(tokens);
  single_row_subqueries(tokens);
  number_casts(tokens);
  operators(tokens);
  null_ordering(tokens);
  composite_group_keys(tokens);
  constant_group_keys(tokens);
  text_literals_beside_numbers(tokens);
  blank_padded_literals(tokens);
  column_definitions(tokens);
  return 0;
}

int dialect_install(sqlite3* db) {
  // Oracle compares text case-sensitively in LIKE, and "X" is always a name.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  int rc = sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
  // Each step runs only when the one before succeeded, and the first failing SQLite code is
  // returned. install_dictionary registers the dictionary's functions; the views come from
  // install_dictionary_views.
  if (rc == SQLITE_OK) rc = install_functions(db);
  if (rc == SQLITE_OK) rc = install_dictionary(db);
  return rc;
}

}  // namespace vnh::ocisqlite
