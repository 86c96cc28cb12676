// Oracle error texts and the mapping from SQLite failures; see error.h.
#include "error.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "sqltext.h"
#include "temp_files.h"

namespace vnh::ocisqlite {
namespace {

// Pairs an Oracle error number with its message template. Only the two characters %s are special,
// and ora_message replaces each %s with its argument. Every other character, a lone % included, is
// copied unchanged.
struct MessageRow {
  int code;
  const char* text;  // "%s" stands for the argument
};

// The one table of message templates. ora_message scans it from the top and uses the first row
// whose code matches. A code that has no row yields its argument unchanged. The rows can stay in
// any order as long as no code appears twice.
constexpr MessageRow kMessages[] = {
    {kOraUniqueViolated, "unique constraint (%s) violated"},
    {kOraResourceBusy, "resource busy and acquire with NOWAIT specified or timeout expired"},
    {kOraInternal, "internal error code, arguments: [%s]"},
    {kOraInvalidSql, "invalid SQL statement"},
    {kOraInvalidCreate, "invalid CREATE command"},
    {kOraInvalidDatatype, "invalid datatype"},
    {kOraInvalidTableName, "invalid table name"},
    {kOraMissingKeyword, "missing keyword"},
    {kOraMissingRightParenthesis, "missing right parenthesis"},
    {kOraMissingNullKeyword, "missing NULL keyword"},
    {kOraBadRelationalOperator, "invalid relational operator"},
    {kOraFromNotFound, "FROM keyword not found where expected"},
    {kOraMissingOn, "missing ON keyword"},
    {kOraMissingSet, "missing SET keyword"},
    {kOraRollbackOption, "invalid option to ROLLBACK WORK"},
    {kOraCommitOption, "a token other than WORK follows COMMIT"},
    {kOraColumnNotAllowed, "column not allowed here"},
    {kOraOrderByItem, "ORDER BY item must be the number of a SELECT-list expression"},
    {kOraMandatoryColumn, "table must be empty to add mandatory (NOT NULL) column"},
    {kOraImpureVirtualColumn,
     "only pure functions can be specified in a virtual column expression"},
    {kOraMissingInto, "missing INTO keyword"},
    {kOraMissingValues, "missing VALUES keyword"},
    {kOraMissingSelect, "missing SELECT keyword"},
    {kOraInvalidIdentifier, "%s: invalid identifier"},
    {kOraInvalidCharacter, "invalid character"},
    {kOraTooManyValues, "too many values"},
    {kOraUnexpectedEnd, "unexpected end of SQL command"},
    {kOraInconsistentTypes, "inconsistent datatypes: %s"},
    {kOraMissingOption, "missing or invalid option"},
    {kOraNotProperlyEnded, "SQL command not properly ended"},
    {kOraMissingExpression, "missing expression"},
    {kOraArgumentCount, "invalid number of arguments"},
    {kOraNoSuchTable, "table or view does not exist"},
    {kOraNotEnoughValues, "not enough values"},
    {kOraNameInUse, "name is already used by an existing object"},
    {kOraDuplicateColumn, "duplicate column name"},
    {kOraFetchOutOfSequence, "fetch out of sequence"},
    {kOraNotInSelectList, "variable not in select list"},
    {kOraNotAllBound, "not all variables bound"},
    {kOraNotLoggedOn, "not logged on"},
    {kOraCancelled, "user requested cancel of current operation"},
    {kOraLogonDenied, "invalid username/password; logon denied"},
    {kOraNoPrivilege, "insufficient privileges"},
    {kOraBadVariable, "illegal variable name/number"},
    {kOraNoSavepoint, "savepoint '%s' never established in this session or is invalid"},
    {kOraCannotInsertNull, "cannot insert NULL into (%s)"},
    {kOraCannotUpdateToNull, "cannot update (%s) to NULL"},
    {kOraColumnExists, "column being added already exists in table"},
    {kOraPublicSynonymMissing, "public synonym to be dropped does not exist"},
    {kOraSynonymMissing, "private synonym to be dropped does not exist"},
    {kOraPrecisionExceeded, "value larger than specified precision allowed for this column"},
    {kOraNoDataFound, "no data found"},
    {kOraFetchedNull, "fetched column value is NULL"},
    {kOraTruncated, "fetched column value was truncated"},
    {kOraIntegerOverflow, "converting column overflows integer datatype"},
    {kOraSetTransactionFirst, "SET TRANSACTION must be first statement of transaction"},
    {kOraTransactionRolledBack, "transaction rolled back"},
    {kOraInvalidHex, "invalid hex number"},
    {kOraInvalidRowid, "invalid ROWID"},
    {kOraArgumentOutOfRange, "argument '%s' is out of range"},
    {kOraNumericOverflow, "numeric overflow"},
    {kOraDivisorIsZero, "divisor is equal to zero"},
    {kOraStringTooLong, "result of string concatenation is too long"},
    {kOraIllegalArgument, "illegal argument for function"},
    {kOraNumberFormat, "invalid number format model"},
    {kOraInvalidNumber, "invalid number"},
    {kOraDateFormatUnknown, "date format not recognized"},
    {kOraFormatEndsEarly, "date format picture ends before converting entire input string"},
    {kOraBadDayName, "not a valid day of the week"},
    {kOraNonNumeric, "a non-numeric character was found where a numeric was expected"},
    {kOraBadYear, "(full) year must be between -4713 and +9999, and not be 0"},
    {kOraBadMonth, "not a valid month"},
    {kOraBadDay, "day of month must be between 1 and last day of month"},
    {kOraDayNotInMonth, "date not valid for month specified"},
    {kOraBadHour, "hour must be between 0 and 23"},
    {kOraBadMinute, "minutes must be between 0 and 59"},
    {kOraBadSecond, "seconds must be between 0 and 59"},
    {kOraDateFormat, "literal does not match format string"},
    {kOraUserMissing, "user '%s' does not exist"},
    {kOraUserExists, "user name '%s' conflicts with another user or role name"},
    {kOraNoSuchGrantee, "user or role '%s' does not exist"},
    {kOraCascadeNeeded, "CASCADE must be specified to drop '%s'"},
    {kOraNoSuchObject, "object %s does not exist"},
    {kOraCommitInGlobal, "COMMIT is not allowed in a subordinate session"},
    {kOraPlsqlError, "%s"},
    {kOraValueError, "PL/SQL: numeric or value error%s"},
    {kOraFunctionNoValue, "PL/SQL: Function returned without value"},
    {kOraProgramMissing, "PL/SQL: could not find program unit being called"},
    {kOraRecursionTooDeep, "maximum number of recursive SQL levels (%s) exceeded"},
    {kOraExactFetch, "exact fetch returns more than requested number of rows"},
    {kOraInvalidCursor, "invalid cursor"},
    {kOraApplicationErrorRange,
     "error number argument to raise_application_error of %s is out of range"},
    {kOraCheckViolated, "check constraint (%s) violated"},
    {kOraCannotValidateCheck, "cannot validate (%s) - check constraint violated"},
    {kOraKeysReferenced, "unique/primary keys in table referenced by foreign keys"},
    {kOraNeedsAnyOrAll, "this operator must be followed by ANY or ALL"},
    {kOraOperatorWithLists, "this operator cannot be used with lists"},
    {kOraParentKeyMissing, "integrity constraint (%s) violated - parent key not found"},
    {kOraChildRecordFound, "integrity constraint (%s) violated - child record found"},
    {kOraUnimplemented, "unimplemented feature%s"},
    {kOraAmbiguousColumn, "column ambiguously defined"},
    {kOraTooManyArguments, "too many arguments for function"},
    {kOraGroupFunctionNotAllowed, "group function is not allowed here"},
    {kOraNestedGroupFunction, "nested group function without GROUP BY"},
    {kOraWrongColumnCount, "query block has incorrect number of result columns"},
    {kOraTooManyColumns, "maximum number of columns in a table or view is 1000"},
    {kOraNoSuchIndex, "specified index does not exist"},
    {kOraNoSuchTrigger, "trigger '%s' does not exist"},
    {kOraWindowFunctionNotAllowed, "window functions are not allowed here"},
    {kOraNotSingleGroup, "not a single-group group function"},
    {kOraNotGroupByExpression, "not a GROUP BY expression"},
    {kOraNotSelectedExpression, "not a SELECTed expression"},
    {kOraSingleRowSubquery, "single-row subquery returns more than one row"},
    {kOraSetTypeMismatch, "expression must have same datatype as corresponding expression"},
    {kOraUnnamedExpression, "must name this expression with a column alias"},
    {kOraZeroLengthColumn, "zero-length columns are not allowed"},
    {kOraColumnNameCount, "invalid number of column names specified"},
    {kOraDatatypesNotAllowed, "may not specify column datatypes in this CREATE TABLE"},
    {kOraBindsInDdl, "bind variables not allowed for data definition operations"},
    {kOraDatePlusDate, "date + date not allowed"},
    {kOraBadExtractField, "invalid extract field for extract source"},
    {kOraRecursiveWithColumns, "recursive WITH clause must have column alias list"},
    {kOraRecursiveWithUnionAll, "recursive WITH clause must use a UNION ALL operation"},
    {kOraNotConnected, "not connected to ORACLE"},
    {kOraMaxSessions, "maximum number of sessions exceeded"},
    {kOraEndOfChannel, "end-of-file on communication channel"},
    {kOraSnapshotTooOld, "snapshot too old: rollback segment number  with name \"\" too small"},
    {kOraTempSegmentFull, "unable to extend temp segment by %s in tablespace TEMP"},
    {kOraOutOfProcessMemory, "out of process memory when trying to allocate LOB value"},
    {kOraQualifiedUsingColumn, "column part of USING clause cannot have qualifier"},
    {kOraCannotContinueFetch, "can not continue fetches"},
    {kOraTransactionMustRollBack, "transaction must roll back"},
    {kOraCannotReplay, "can not safely replay call"},
    {kOraUnsupportedType, "unsupported network datatype or representation"},
    {kOraPieceBufferRequired, "the buffer for the next piece to be fetched is required"},
    {kOraCannotSerialize, "can't serialize access for this transaction"},
    {kOraReadOnly, "database open for read-only access"},
    {kOraInvalidLocator, "invalid LOB locator specified"},
    {kOraRowNotLocked, "row containing the LOB value is not locked"},
    {kOraNonexistentLob, "nonexistent LOB value"},
    {kOraLobTooLarge, "operation would exceed maximum size allowed for a LOB value"},
    {kOraLocatorSpansTransactions, "LOB locators cannot span transactions"},
    {kOraCannotResolve, "TNS:could not resolve the connect identifier specified"},
    {kOraValueTooLarge, "value too large for column %s"},
    {kOraBadServiceName, "TNS:net service name is incorrectly specified"},
    {kOraUserAuthenticated, "user already authenticated"},
    {kOraZeroIterations, "zero iteration count"},
    {kOraIllegalAttribute, "illegal attribute type"},
    {kOraAlreadyAttached, "already connected to a server"},
    {kOraNotAttached, "need explicit attach before authenticating a user"},
    {kOraNoDescriptor, "no descriptor for this position"},
    {kOraNotPrepared, "statement handle not prepared"},
    {kOraNotExecuted, "statement handle not executed"},
    {kOraBadStatementLength, "invalid length specified for statement"},
    {kOraTruncatedOrNull, "Truncation or null fetch error occurred"},
    {kOraCallbackError, "user defined callback error"},
    {kOraCallbacksMissing, "required callbacks not registered for one or more bind handles"},
    {kOraInvalidFetch, "invalid fetch operation"},
    {kOraPoolExhausted, "cannot open further connections"},
    {kOraPoolMissing, "Invalid Session Pool name: %s"},
    {kOraNotInCache, "Statement does not exist in the cache"},
    {kOraNoDefine, "define not done before fetch or execute and fetch"},
    {kOraBadLobParameter, "illegal parameter value in OCI lob function"},
    {kOraAccountLocked, "the account is locked"},
};

// True when `s` begins with `prefix`. substr clamps to the length of `s`, so a `prefix` longer
// than `s` compares unequal instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Quotes an "OWNER.TABLE.COLUMN" style SQLite name the way Oracle shows it.
std::string quote_parts(std::string_view dotted) {
  // Each dot-separated part gets its own double quotes, joined by dots. For "T.C": first dot=1
  // gives "T" in quotes, start=2; find returns npos so dot=3 and "C" is added. Result is "T"."C"
  // with quotes. An empty input still runs once and yields "".
  std::string out;
  std::size_t start = 0;
  // The `<=` makes an empty part after a trailing dot, or an empty whole, still produce one quoted
  // part. `start` passes the size only after the last part has been added.
  while (start <= dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    if (dot == std::string_view::npos) dot = dotted.size();
    if (!out.empty()) out += '.';
    out += '"';
    out.append(dotted.substr(start, dot - start));
    out += '"';
    start = dot + 1;
  }
  return out;
}

// Constraint failures: "UNIQUE constraint failed: T.C" and the like.
bool from_constraint(std::string_view msg, ErrorRecord* out) {
  // `quoted` selects whether the column name after the prefix is passed through quote_parts or
  // inserted as SQLite wrote it.
  struct Rule {
    const char* prefix;
    int code;
    bool quoted;
  };
  static constexpr Rule kRules[] = {
      {"UNIQUE constraint failed: ", kOraUniqueViolated, false},
      {"PRIMARY KEY constraint failed", kOraUniqueViolated, false},
      {"NOT NULL constraint failed: ", kOraCannotInsertNull, true},
      {"CHECK constraint failed: ", kOraCheckViolated, false},
      {"FOREIGN KEY constraint failed", kOraParentKeyMissing, false},
  };
  // The first prefix that matches wins. The prefixes cannot both match one message, so their order
  // does not change the result. The argument is everything after the prefix. For example, "NOT
  // NULL constraint failed: T.C" becomes "cannot insert NULL into ("T"."C")" with quotes around T
  // and C.
  for (const Rule& r : kRules) {
    if (!starts_with(msg, r.prefix)) continue;
    std::string_view what = msg.substr(std::strlen(r.prefix));
    out->code = r.code;
    out->message = ora_message(r.code, r.quoted ? quote_parts(what) : std::string(what));
    return true;
  }
  return false;
}

// Limits of SQLite's compiler (connection limits, sqltext.h), and columns
// SQLite cannot drop or add where Oracle can: ORA-03001 naming it in
// SQLite's words.
bool from_limit(std::string_view msg, ErrorRecord* out) {
  // Fragments searched for anywhere in the message, not only at its start.
  static constexpr const char* kLimits[] = {
      "Expression tree is too large",
      "parser stack overflow",
      "too many terms in",
      "too many FROM clause terms",
      "tables in a join",
      "too many SQL variables",
      "pattern too complex",
      "too many levels of trigger",
      "not supported for window",
      "cannot drop ",
      "Cannot add a PRIMARY KEY",
      "Cannot add a UNIQUE",
      "non-constant default",
  };
  // The whole SQLite message becomes the feature text. "too many SQL variables" reads
  // "unimplemented feature: too many SQL variables" under ORA-03001.
  for (const char* needle : kLimits) {
    if (msg.find(needle) == std::string_view::npos) continue;
    out->code = kOraUnimplemented;
    out->message = ora_message(kOraUnimplemented, unimplemented_feature(msg));
    return true;
  }
  return false;
}

// Whether `name` is one of the words of `list` (" A B C ": blanks between
// and around them).
bool listed(std::string_view list, std::string_view name) {
  // A name that contains a blank is rejected, so a phrase cannot match across two words of the
  // list. The name is put through upper and padded with blanks. Without the padding "PAD" would
  // match inside " LPAD ".
  if (name.empty() || name.find(' ') != std::string_view::npos) return false;
  std::string word = upper(name);
  word.insert(word.begin(), ' ');
  word.push_back(' ');
  return list.find(word) != std::string_view::npos;
}

// Oracle's SQL functions and pseudo-columns the library does not
// implement: SQLite reports them as unknown, and Oracle's ORA-00904 would
// read as the user's mistake.
constexpr std::string_view kOracleFunctions =
    " ADD_MONTHS ASCIISTR BITAND COLLECT COMPOSE CONVERT CORR COVAR_POP COVAR_SAMP "
    "CUME_DIST DECOMPOSE DUMP FROM_TZ GREATEST GROUPING GROUPING_ID GROUP_ID HEXTORAW "
    "INITCAP INSTRB INSTRC LAST_DAY LEAST LENGTHC LISTAGG LNNVL LPAD MEDIAN MONTHS_BETWEEN "
    "NANVL NCHR NEW_TIME NEXT_DAY NLSSORT NLS_INITCAP NUMTODSINTERVAL NUMTOYMINTERVAL "
    "ORA_HASH PERCENTILE_CONT PERCENTILE_DISC RATIO_TO_REPORT RAWTOHEX REGEXP_COUNT "
    "REGEXP_INSTR REGEXP_LIKE REGEXP_REPLACE REGEXP_SUBSTR REMAINDER REVERSE RPAD "
    "STANDARD_HASH STDDEV STDDEV_POP STDDEV_SAMP SUBSTRB SUBSTRC SYS_CONNECT_BY_PATH "
    "SYS_CONTEXT SYS_EXTRACT_UTC SYS_GUID TO_BINARY_DOUBLE TO_BINARY_FLOAT TO_BLOB TO_CLOB "
    "TO_DSINTERVAL TO_NCHAR TO_NCLOB TO_TIMESTAMP TO_TIMESTAMP_TZ TO_YMINTERVAL TZ_OFFSET "
    "UNISTR USERENV VARIANCE VAR_POP VAR_SAMP VSIZE WIDTH_BUCKET ";
// Uses the same blank-padded form as kOracleFunctions, so listed can search it the same way.
constexpr std::string_view kOraclePseudoColumns = " DBTIMEZONE SESSIONTIMEZONE UID ";

// "no such function: F" for one of Oracle's functions, or "no such column:
// P" for one of its pseudo-columns: ORA-03001 naming it.
bool from_missing_function(std::string_view msg, ErrorRecord* out) {
  // Only names found in the two lists are claimed here. Any other unknown function or column
  // returns false and is left for from_message, which reports ORA-00904. For example, "no such
  // function: lpad" becomes "unimplemented feature: function LPAD".
  constexpr std::string_view kFunction = "no such function: ", kColumn = "no such column: ";
  std::string what;
  if (starts_with(msg, kFunction) && listed(kOracleFunctions, msg.substr(kFunction.size()))) {
    what = "function " + upper(msg.substr(kFunction.size()));
  } else if (starts_with(msg, kColumn) &&
             listed(kOraclePseudoColumns, msg.substr(kColumn.size()))) {
    what = "pseudo-column " + upper(msg.substr(kColumn.size()));
  } else {
    return false;
  }
  out->code = kOraUnimplemented;
  out->message = ora_message(kOraUnimplemented, unimplemented_feature(what));
  return true;
}

// "table T has 2 columns but 1 values were supplied", "table T has 1
// values for 2 columns", "sub-select returns 1 columns - expected 2",
// "IN(...) element has 1 term - expected 2": fewer values than wanted.
bool too_few_values(std::string_view msg) {
  // " has " is used if present, otherwise " returns ". Parsing starts at that word so the leading
  // table or clause text does not matter. The copy into std::string gives sscanf a terminated
  // buffer.
  const std::size_t has = msg.find(" has "), returns = msg.find(" returns ");
  const std::size_t at = has != std::string_view::npos ? has : returns;
  if (at == std::string_view::npos) return false;
  const std::string from(msg.substr(at));
  int cols = 0, vals = 0;
  // The leading blank in each format matches any run of whitespace. %*[s] needs at least one "s",
  // so "1 column - expected 2" fails the plural patterns, and the singular patterns that follow
  // catch it. For "table t has 2 columns but 1 values were supplied", cols=2 and vals=1, so this
  // returns true.
  if (std::sscanf(from.c_str(), " has %d columns but %d values", &cols, &vals) == 2 ||
      std::sscanf(from.c_str(), " returns %d column%*[s] - expected %d", &vals, &cols) == 2 ||
      std::sscanf(from.c_str(), " has %d term%*[s] - expected %d", &vals, &cols) == 2 ||
      std::sscanf(from.c_str(), " returns %d column - expected %d", &vals, &cols) == 2 ||
      std::sscanf(from.c_str(), " has %d term - expected %d", &vals, &cols) == 2) {
    return vals < cols;
  }
  // Covers the "has 1 values for 2 columns" form. Both fields are filled again here, so values
  // left by the earlier partial matches do not count.
  return std::sscanf(from.c_str(), " has %d values for %d columns", &vals, &cols) == 2 &&
         vals < cols;
}

// Messages that name an object: "no such table: X" and the like.
bool from_message(std::string_view msg, ErrorRecord* out) {
  struct Rule {
    const char* needle;
    int code;
  };
  // Needles are searched anywhere in the message and the first one found wins. Specific texts
  // therefore sit above general ones, with "syntax error" near the end. Entries without a trailing
  // ": " still leave the rest of the message as `arg`. ora_message drops that text when the
  // template has no %s.
  static constexpr Rule kRules[] = {
      {"no such index: ", kOraNoSuchIndex},
      {"no such trigger: ", kOraNoSuchTrigger},
      {"ambiguous column name", kOraAmbiguousColumn},
      {"misuse of aggregate", kOraGroupFunctionNotAllowed},
      {"aggregate functions are not allowed", kOraGroupFunctionNotAllowed},
      {"misuse of aliased aggregate", kOraGroupFunctionNotAllowed},
      {"misuse of window function", kOraWindowFunctionNotAllowed},
      {"misuse of aliased window function", kOraWindowFunctionNotAllowed},
      {"may not be used as a window function", kOraWindowFunctionNotAllowed},
      {"do not have the same number of result columns", kOraWrongColumnCount},
      {"too many arguments on", kOraTooManyArguments},
      {"wrong number of arguments to function", kOraArgumentCount},
      {"too many columns", kOraTooManyColumns},
      {"statement too long", kOraBadStatementLength},
      {"no such table", kOraNoSuchTable},
      {"no such view", kOraNoSuchTable},
      {"unknown database ", kOraUserMissing},
      {"no such column: ", kOraInvalidIdentifier},
      {"no such function: ", kOraInvalidIdentifier},
      {"already exists", kOraNameInUse},
      {"no such savepoint: ", kOraNoSavepoint},
      {"duplicate column name", kOraDuplicateColumn},
      {"values were supplied", kOraTooManyValues},
      {" values for ", kOraTooManyValues},
      {"sub-select returns ", kOraTooManyValues},
      {"IN(...) element has ", kOraTooManyValues},
      {kRowValueMisused.data(), kOraMissingRightParenthesis},
      {"has no column named ", kOraInvalidIdentifier},
      {"cannot join using column ", kOraInvalidIdentifier},
      {"there is already another table or index with this name", kOraNameInUse},
      {"NATURAL join may not have an ON or USING clause", kOraNotProperlyEnded},
      {"ORDER BY term out of range", kOraOrderByItem},
      {"is not constant", kOraColumnNotAllowed},
      {"DISTINCT aggregates must have exactly one argument", kOraMissingExpression},
      {"PRIMARY KEY missing on table", kOraMissingOption},
      {"Cannot add a NOT NULL column with default value NULL", kOraMandatoryColumn},
      {"non-deterministic functions prohibited in generated columns", kOraImpureVirtualColumn},
      {"incomplete input", kOraUnexpectedEnd},
      {"syntax error", kOraNotProperlyEnded},
      {"not authorized", kOraNoPrivilege},
      {"unrecognized token", kOraInvalidCharacter},
  };
  for (const Rule& r : kRules) {
    // The argument is whatever follows the needle. kRowValueMisused is built from a string
    // literal, so its data() is terminated and strlen is valid for it.
    std::size_t at = msg.find(r.needle);
    if (at == std::string_view::npos) continue;
    std::string_view arg = msg.substr(at + std::strlen(r.needle));
    out->code = r.code;
    // The text before " - " is the name, quoted by parts. "no such column: t.x" reads as "t"."x":
    // invalid identifier, with each part in quotes and the case kept as SQLite gave it.
    if (r.code == kOraInvalidIdentifier) {
      // "cannot join using column C - column not present in both tables"
      out->message = ora_message(r.code, quote_parts(arg.substr(0, arg.find(" - "))));
    } else if (r.code == kOraUserMissing) {
      // The schema is taken from the whole message, not from `arg`, and missing_schema strips any
      // quotes around it.
      out->message = ora_message(r.code, missing_schema(msg));
    } else if (r.code == kOraTooManyValues) {
      // All four value-count needles map to ORA-00913 first. too_few_values then switches the
      // record to ORA-00947 when fewer values than columns were given. Neither template has a %s,
      // so the argument is empty.
      if (too_few_values(msg)) out->code = kOraNotEnoughValues;
      out->message = ora_message(out->code, {});
    } else {
      // The argument fills %s where the template has one. "no such trigger: trg" becomes "trigger
      // 'trg' does not exist".
      out->message = ora_message(r.code, arg);
    }
    return true;
  }
  return false;
}

// "ORA-nnnnn: text" raised by one of the library's SQL functions.
bool from_function(std::string_view msg, ErrorRecord* out) {
  constexpr std::string_view kPrefix = "ORA-";
  // The accepted shape is "ORA-", exactly five digits, then ": ". The size check keeps the substr
  // calls at 4 and 9 within the message.
  if (!starts_with(msg, kPrefix) || msg.size() < 11 || msg.substr(9, 2) != ": ") return false;
  int code = 0;
  // Builds the number from the five digits. A non-digit rejects the whole message, so it falls
  // through to the other parsers.
  for (char c : msg.substr(4, 5)) {
    if (c < '0' || c > '9') return false;
    code = code * 10 + (c - '0');
  }
  out->code = code;
  // The text is kept as raised, not looked up again. "ORA-01476: divisor is equal to zero" gives
  // code 1476 with that text. This is the inverse of function_error_message.
  out->message = std::string(msg.substr(11));
  return true;
}

// A write to a temporary file refused at its budget (temp_files.h): the
// extension asked for, in Oracle's 8 KiB blocks.
ErrorRecord temp_segment_full(std::uint64_t refused_bytes) {
  constexpr std::uint64_t kBlockBytes = 8192;
  // Rounds up to whole blocks: 10000 refused bytes give (10000+8191)/8192 = 2. The message then
  // reads "unable to extend temp segment by 2 in tablespace TEMP".
  const std::uint64_t blocks = (refused_bytes + kBlockBytes - 1) / kBlockBytes;
  return {kOraTempSegmentFull, ora_message(kOraTempSegmentFull, std::to_string(blocks))};
}

}  // namespace

// When the message has neither prefix, `name` stays empty and "" is returned.
std::string missing_schema(std::string_view msg) {
  constexpr std::string_view kTable = "no such table: ";
  constexpr std::string_view kDatabase = "unknown database ";
  std::string_view name;
  if (starts_with(msg, kDatabase)) {
    name = msg.substr(kDatabase.size());
  } else if (starts_with(msg, kTable)) {
    name = msg.substr(kTable.size());
    // Only a qualified name "S.T" names a schema. "no such table: t" has no dot and yields "",
    // while "no such table: s.t" yields "s".
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return {};
    name = name.substr(0, dot);
  }
  // SQLite names the schema as the statement wrote it: quoted, perhaps.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  return std::string(name);
}

// The leading ": " lets the template "unimplemented feature%s" read "unimplemented feature: x". An
// empty argument leaves only "unimplemented feature".
std::string unimplemented_feature(std::string_view what) {
  return ": " + std::string(what);
}

std::string function_error_message(int code, std::string_view arg) {
  // "ORA-", five digits, ": " and the terminator need 12 bytes, so codes up to 99999 fit. A wider
  // code would be cut by snprintf at 15 characters.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "ORA-%05d: ", code);
  // Code 1476 gives "ORA-01476: divisor is equal to zero". from_function parses this shape back
  // into the same number and text.
  return prefix + ora_message(code, arg);
}

// The result is the template with `arg` in place of each %s. An argument given to a template
// without %s is dropped. A code with no row returns `arg` alone.
std::string ora_message(int code, std::string_view arg) {
  for (const MessageRow& row : kMessages) {
    if (row.code != code) continue;
    std::string out;
    for (const char* p = row.text; *p; ++p) {
      // p[1] is read only after p[0] is '%', and a '%' at the end sees the terminator, so the read
      // never runs past the string.
      if (p[0] == '%' && p[1] == 's') {
        out.append(arg);
        ++p;
      } else {
        out += *p;
      }
    }
    return out;
  }
  return std::string(arg);
}

// A null handle stores nothing, yet the call still returns OCI_ERROR. Callers can therefore pass
// the status on either way.
sword set_error(ErrorHandle* err, int code, std::string_view arg) {
  if (err) {
    // Clearing first leaves exactly one record, so OCIErrorGet never returns records from an
    // earlier call.
    err->records.clear();
    err->records.push_back({code, ora_message(code, arg)});
  }
  return OCI_ERROR;
}

sword set_record(ErrorHandle* err, const ErrorRecord& rec) {
  // assign(1, rec) replaces any earlier records with a copy of `rec`, the same one-record rule as
  // set_error.
  if (err) err->records.assign(1, rec);
  return OCI_ERROR;
}

sword set_warning(ErrorHandle* err, int code, std::string_view arg) {
  (void)set_error(err, code, arg);  // (void): it fills the record; the status is a warning
  return OCI_SUCCESS_WITH_INFO;
}

// The temp-budget check runs first, so a refusal recorded by temp_files turns SQLITE_FULL, or
// TOOBIG, into ORA-01652 ahead of the switch's TOOBIG-to-LOB mapping. The cases compare the full
// code, so an extended code reaches them only when listed.
ErrorRecord from_sqlite(int sqlite_code, std::string_view msg) {
  ErrorRecord out;
  // Masking with 0xff matches SQLITE_FULL and any extended code built on it. TOOBIG is compared
  // whole.
  if ((sqlite_code & 0xff) == SQLITE_FULL || sqlite_code == SQLITE_TOOBIG) {
    if (std::uint64_t refused = take_temp_refusal()) return temp_segment_full(refused);
  }
  switch (sqlite_code) {
    // SQLITE_BUSY_SNAPSHOT must be handled here, before default masks it down to SQLITE_BUSY and
    // maps it to ORA-00054.
    case SQLITE_BUSY_SNAPSHOT:
      out.code = kOraCannotSerialize;
      break;
    case SQLITE_INTERRUPT:
      out.code = kOraCancelled;
      break;
    case SQLITE_READONLY:
      out.code = kOraReadOnly;
      break;
    case SQLITE_AUTH:
      out.code = kOraNoPrivilege;
      break;
    case SQLITE_TOOBIG:  // past the length of a value (surface.h): only a LOB gets there
      out.code = kOraLobTooLarge;
      break;
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
      out.code = kOraCannotResolve;
      break;
    default:
      // All other busy and locked variants, matched by their primary byte, become ORA-00054.
      if ((sqlite_code & 0xff) == SQLITE_BUSY || (sqlite_code & 0xff) == SQLITE_LOCKED) {
        out.code = kOraResourceBusy;
      } else if (from_function(msg, &out) || from_constraint(msg, &out) || from_limit(msg, &out) ||
                 from_missing_function(msg, &out) || from_message(msg, &out)) {
        return out;
      }
      break;
  }
  // Nothing matched, so ORA-00600 carries the code and text. SQLITE_IOERR (10) with "disk I/O
  // error" reads "internal error code, arguments: [sqlite 10], [disk I/O error]".
  if (out.code == 0) {
    out.code = kOraInternal;
    out.message = ora_message(kOraInternal, std::string("sqlite ") + std::to_string(sqlite_code) +
                                                "], [" + std::string(msg));
    return out;
  }
  // The codes fixed by the switch take no argument, so only the template text remains.
  out.message = ora_message(out.code, {});
  return out;
}

ErrorRecord from_sqlite_db(sqlite3* db, int sqlite_code) {
  // The handle gives the extended code. If its primary byte differs from `sqlite_code`, the
  // handle's code belongs to another call and the given code is used. For example, 5 passed with
  // 517 (SQLITE_BUSY_SNAPSHOT) on the handle keeps 517, which maps to ORA-08177.
  int extended = db ? sqlite3_extended_errcode(db) : sqlite_code;
  if ((extended & 0xff) != (sqlite_code & 0xff)) extended = sqlite_code;
  // Without a handle only sqlite3_errstr's generic text for the code is available, so the
  // message-based parsers see less.
  return from_sqlite(extended, db ? sqlite3_errmsg(db) : sqlite3_errstr(sqlite_code));
}

}  // namespace vnh::ocisqlite
