// Error records and Oracle error numbers.
//
// A failing call leaves one record {ORA number, message} on the caller's
// error handle; OCIErrorGet reads it back as "ORA-%05d: message\n". The
// messages live in one table (error.cpp) so a number always reads the same.
// SQLite result codes and messages are turned into Oracle numbers here too.
#ifndef OCISQLITE_ERROR_H
#define OCISQLITE_ERROR_H

#include <string>
#include <string_view>
#include <vector>

#include "handle.h"

struct sqlite3;

namespace vnh::ocisqlite {

// Oracle error numbers the library raises.
enum OraError : int {
  kOraUniqueViolated = 1,
  kOraResourceBusy = 54,
  kOraInternal = 600,
  kOraInvalidSql = 900,
  kOraInvalidCreate = 901,
  kOraInvalidDatatype = 902,
  kOraInvalidTableName = 903,
  kOraMissingKeyword = 905,
  kOraMissingRightParenthesis = 907,
  kOraMissingNullKeyword = 908,
  kOraBadRelationalOperator = 920,
  kOraFromNotFound = 923,
  kOraMissingOn = 969,
  kOraMissingSet = 971,
  kOraRollbackOption = 2181,
  kOraCommitOption = 2185,
  kOraColumnNotAllowed = 984,
  kOraOrderByItem = 1785,
  kOraMandatoryColumn = 1758,
  kOraImpureVirtualColumn = 54002,
  kOraMissingInto = 925,
  kOraMissingValues = 926,
  kOraMissingSelect = 928,
  kOraInvalidIdentifier = 904,
  kOraInvalidCharacter = 911,
  kOraTooManyValues = 913,
  kOraUnexpectedEnd = 921,
  kOraInconsistentTypes = 932,
  kOraMissingOption = 922,
  kOraNotProperlyEnded = 933,
  kOraMissingExpression = 936,
  kOraArgumentCount = 909,
  kOraNoSuchTable = 942,
  kOraNotEnoughValues = 947,
  kOraNameInUse = 955,
  kOraDuplicateColumn = 957,
  kOraFetchOutOfSequence = 1002,
  kOraNotInSelectList = 1007,
  kOraNotAllBound = 1008,
  kOraNotLoggedOn = 1012,
  kOraCancelled = 1013,
  kOraLogonDenied = 1017,
  kOraNoPrivilege = 1031,
  kOraBadVariable = 1036,
  kOraNoSavepoint = 1086,
  kOraCannotInsertNull = 1400,
  kOraCannotUpdateToNull = 1407,
  kOraColumnExists = 1430,
  kOraPublicSynonymMissing = 1432,
  kOraSynonymMissing = 1434,
  kOraPrecisionExceeded = 1438,
  kOraNoDataFound = 1403,
  kOraFetchedNull = 1405,
  kOraTruncated = 1406,
  kOraIntegerOverflow = 1455,
  kOraSetTransactionFirst = 1453,
  kOraTransactionRolledBack = 2091,
  kOraInvalidHex = 1465,
  kOraInvalidRowid = 1410,
  kOraArgumentOutOfRange = 1428,
  kOraNumericOverflow = 1426,
  kOraDivisorIsZero = 1476,
  kOraStringTooLong = 1489,
  kOraNumberFormat = 1481,
  kOraInvalidNumber = 1722,
  kOraIllegalArgument = 1760,
  kOraDateFormatUnknown = 1821,
  kOraFormatEndsEarly = 1830,
  kOraBadYear = 1841,
  kOraBadMonth = 1843,
  kOraBadDayName = 1846,
  kOraBadDay = 1847,
  kOraDayNotInMonth = 1839,
  kOraBadHour = 1850,
  kOraBadMinute = 1851,
  kOraBadSecond = 1852,
  kOraNonNumeric = 1858,
  kOraDateFormat = 1861,
  kOraUserMissing = 1918,
  kOraNoSuchGrantee = 1917,
  kOraUserExists = 1920,
  kOraCascadeNeeded = 1922,
  kOraCheckViolated = 2290,
  kOraCannotValidateCheck = 2293,
  kOraKeysReferenced = 2449,
  kOraNeedsAnyOrAll = 1797,
  kOraOperatorWithLists = 1796,
  kOraNoSuchObject = 4043,
  kOraCommitInGlobal = 2089,
  kOraValueError = 6502,
  kOraFunctionNoValue = 6503,
  kOraProgramMissing = 6508,
  kOraRecursionTooDeep = 36,
  kOraExactFetch = 1422,
  kOraInvalidCursor = 1001,
  kOraApplicationErrorRange = 21000,
  kOraPlsqlError = 6550,
  kOraParentKeyMissing = 2291,
  kOraChildRecordFound = 2292,
  kOraUnimplemented = 3001,
  kOraAmbiguousColumn = 918,
  kOraTooManyArguments = 939,
  kOraGroupFunctionNotAllowed = 934,
  kOraNestedGroupFunction = 978,
  kOraWrongColumnCount = 1789,
  kOraTooManyColumns = 1792,
  kOraNoSuchIndex = 1418,
  kOraNoSuchTrigger = 4080,
  kOraWindowFunctionNotAllowed = 30483,
  kOraNotSingleGroup = 937,
  kOraNotGroupByExpression = 979,
  kOraNotSelectedExpression = 1791,
  kOraSingleRowSubquery = 1427,
  kOraSetTypeMismatch = 1790,
  kOraUnnamedExpression = 998,
  kOraZeroLengthColumn = 1723,
  kOraColumnNameCount = 1730,
  kOraDatatypesNotAllowed = 1773,
  kOraBindsInDdl = 1027,
  kOraDatePlusDate = 975,
  kOraBadExtractField = 30076,
  kOraRecursiveWithColumns = 32039,
  kOraRecursiveWithUnionAll = 32040,
  kOraNotConnected = 3114,
  kOraMaxSessions = 18,
  kOraEndOfChannel = 3113,
  kOraSnapshotTooOld = 1555,
  kOraTempSegmentFull = 1652,
  kOraOutOfProcessMemory = 4030,
  kOraQualifiedUsingColumn = 25154,
  kOraCannotContinueFetch = 25401,
  kOraTransactionMustRollBack = 25402,
  kOraCannotReplay = 25408,
  kOraUnsupportedType = 3115,
  kOraPieceBufferRequired = 3130,
  kOraCannotSerialize = 8177,
  kOraReadOnly = 16000,
  kOraInvalidLocator = 22275,
  kOraRowNotLocked = 22920,
  kOraNonexistentLob = 22922,
  kOraLobTooLarge = 22925,
  kOraLocatorSpansTransactions = 22990,
  kOraCannotResolve = 12154,
  kOraValueTooLarge = 12899,
  kOraBadServiceName = 12162,
  kOraUserAuthenticated = 24313,
  kOraIllegalAttribute = 24315,
  kOraAlreadyAttached = 24309,
  kOraZeroIterations = 24333,
  kOraNotAttached = 24327,
  kOraNoDescriptor = 24334,
  kOraNotPrepared = 24337,
  kOraNotExecuted = 24338,
  kOraBadStatementLength = 24373,
  kOraTruncatedOrNull = 24345,
  kOraCallbackError = 24343,
  kOraCallbacksMissing = 24369,
  kOraInvalidFetch = 24391,
  kOraPoolExhausted = 24401,
  kOraPoolMissing = 24418,
  kOraNoDefine = 24374,
  kOraNotInCache = 24431,
  kOraBadLobParameter = 24801,
  kOraAccountLocked = 28000,
};

struct ErrorRecord {
  int code = 0;         // Oracle error number
  std::string message;  // text after "ORA-nnnnn: ", without the line feed
};

// An error handle (OCI_HTYPE_ERROR) and the environment's own record list.
struct ErrorHandle : Handle {
  std::vector<ErrorRecord> records;  // record 1 is records[0]; set by the failing call
};

// The message of `code` with its %s filled from `arg` (may be empty).
std::string ora_message(int code, std::string_view arg);

// Replaces the records of `err` (may be null) with one record; returns
// OCI_ERROR, the status every failing call passes on.
[[nodiscard]] sword set_error(ErrorHandle* err, int code, std::string_view arg = {});
// Replaces the records of `err` (may be null) with `rec`; returns OCI_ERROR.
[[nodiscard]] sword set_record(ErrorHandle* err, const ErrorRecord& rec);
// As set_error, but for a warning: returns OCI_SUCCESS_WITH_INFO.
[[nodiscard]] sword set_warning(ErrorHandle* err, int code, std::string_view arg = {});

// SQLite's message for a list of values "(a, b)" where one value goes;
// Oracle's error depends on the place (statement.cpp), ORA-00907 without one.
inline constexpr std::string_view kRowValueMisused = "row value misused";

// Oracle error number and argument for a failed SQLite call. A message
// that is itself "ORA-nnnnn: text" (raised by the library's SQL functions)
// keeps its number and text.
ErrorRecord from_sqlite(int sqlite_code, std::string_view sqlite_message);

// The schema an SQLite message names as missing ("no such table: S.T",
// "unknown database S"), without quotes, or "".
std::string missing_schema(std::string_view sqlite_message);

// The argument of ORA-03001 that names what is not implemented: its
// message then reads "unimplemented feature: <what>".
std::string unimplemented_feature(std::string_view what);

// The message an SQL function raises for `code`: "ORA-nnnnn: text".
std::string function_error_message(int code, std::string_view arg = {});

// The record of a failed SQLite call on `db`.
ErrorRecord from_sqlite_db(sqlite3* db, int sqlite_code);

}  // namespace vnh::ocisqlite

#endif
