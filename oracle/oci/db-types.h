// The tables that tie the driver's three type systems together: Oracle data
// types, client value types 1 to 27 (server/dataset.h) and ODBC SQL types,
// plus the reading of Oracle type names for catalog results.
//
// Start with db_SQLTypeToOCIType (how a fetched column reaches the client)
// and db_CTypeToOCIType (how a client value is bound or defined). Both are
// constant tables searched in order; nothing here has state or locks.
#pragma once

#include <cstdint>

namespace vnh {

// "No mapping": a client type, define type or OCI type the tables lack.
inline constexpr int32_t kDbNoType = -9999;

// Key of the general rows of the client-type table; the LOB rows are keyed
// by the LOB column's Oracle type (112 CLOB, 113 BLOB).
inline constexpr int16_t kDbAnyColumn = -999;

// Oracle data types (OCI_ATTR_DATA_TYPE codes) the driver names.
enum : uint16_t {
  kOraVarchar2 = 1,
  kOraNumber = 2,
  kOraString = 5,
  kOraLong = 8,
  kOraVarchar = 9,
  kOraRowidDesc = 11,
  kOraDate = 12,
  kOraVarraw = 15,
  kOraRaw = 23,
  kOraLongRaw = 24,
  kOraLongVarchar = 94,
  kOraLongVarraw = 95,
  kOraChar = 96,
  kOraCharz = 97,
  kOraBinaryFloat = 100,
  kOraBinaryDouble = 101,
  kOraCursor = 102,
  kOraRowid = 104,
  kOraMlslabel = 105,
  kOraOsLabel = 106,
  kOraRef = 110,
  kOraClob = 112,
  kOraBlob = 113,
  kOraResultSet = 116,
  kOraTimestamp = 187,
};

// ODBC SQL types the driver names.
enum : int16_t {
  kSqlWLongVarchar = -10,
  kSqlWVarchar = -9,
  kSqlWChar = -8,
  kSqlTinyInt = -6,
  kSqlLongVarBinary = -4,
  kSqlVarBinary = -3,
  kSqlBinary = -2,
  kSqlLongVarchar = -1,
  kSqlChar = 1,
  kSqlNumeric = 2,
  kSqlDecimal = 3,
  kSqlInteger = 4,
  kSqlSmallInt = 5,
  kSqlFloat = 6,
  kSqlReal = 7,
  kSqlDouble = 8,
  kSqlDateTime = 9,  // the verbose type of every date-time type
  kSqlTimestampV2 = 11,
  kSqlVarchar = 12,
  kSqlTimestamp = 93,
};

// How one Oracle type is fetched: the client type the client sees, the OCI
// external type the column is defined with, and whether values pass through
// an intermediate buffer and DB_PostProcess (convert != 0).
struct DB_FetchType {
  int32_t client_type = kDbNoType;
  int32_t define_type = kDbNoType;
  uint32_t convert = 0;
};

// The Oracle-type table (one for Unicode clients, one for the others). A
// type without a row gives client type kDbNoType, define type = the Oracle
// type and convert 0. NUMBER has no row: db_MapColType decides it.
[[nodiscard]] DB_FetchType db_SQLTypeToOCIType(bool unicode, uint16_t oracle_type);

// How a client value type is bound (or defined after a change of client
// type): the OCI external type, and whether it goes through a conversion.
struct DB_BindType {
  int32_t oci_type = kDbNoType;
  uint32_t convert = 0;
};

// The client-type table, searched for (client type, key); key is
// kDbAnyColumn, or the LOB column type for the LOB rows. An absent pair
// gives kDbNoType and 0.
[[nodiscard]] DB_BindType db_CTypeToOCIType(int32_t client_type, int16_t key);

// ---- Oracle type names (catalog results) -------------------------------------

// What a catalog result column reports for a type name. size, length and
// scale are in/out: the caller fills what the dictionary said, the parse
// replaces what the name decides.
struct DB_OraTypeName {
  int16_t sql_type = 0;             // out
  uint32_t size = 0;                // in/out: column size (precision)
  uint32_t length = 0;              // in/out: octet length
  int16_t scale = 0;                // in/out
  int16_t concise_type = 0;         // out: the SQL type, or kSqlDateTime for date-times
  uint16_t datetime_code = 0xFFFF;  // out: 3 for date-times, else 65535
};

// Reads an Oracle type name of name_len bytes (not NUL-terminated; "NUMBER",
// "VARCHAR2", "TIMESTAMP(6)", ...). odbc_version 3 reports date-times as 93,
// else as 11; jetfix turns NUMBER with a scale or more than 10 digits and
// FLOAT into DOUBLE; unicode reports character types as their wide types.
void db_ParseOraTypeName(const char* name, uint16_t name_len, uint32_t odbc_version, bool jetfix,
                         bool unicode, DB_OraTypeName* io);

// The Oracle type names, with two codes each: the type code a column is
// described with (OCI_ATTR_DATA_TYPE), whose name db_OraTypeName gives; and
// the code the catalog reports for a procedure argument of that type name
// (ALL_ARGUMENTS holds the name; the catalog's procedure-columns query
// decodes it with the rows that have one, o-cattmpl.cpp). The two differ
// where an argument reports its external type (BINARY_FLOAT: 100
// described, 21 as an argument). A code only one side has is kDbNoType on
// the other; a described code's name is its first row.
struct DB_OraTypeNameRow {
  const char* name;
  int32_t type_code;
  int32_t argument_code;
};

inline constexpr DB_OraTypeNameRow kDbOraTypeNames[] = {
    {"VARCHAR2", 1, 1},
    {"NVARCHAR2", kDbNoType, 1},
    {"NUMBER", 2, 2},
    {"INTEGER", 3, kDbNoType},
    {"FLOAT", 4, 2},
    {"STRING", 5, kDbNoType},
    {"VARNUM", 6, kDbNoType},
    {"LONG", 8, 8},
    {"VARCHAR", 9, kDbNoType},
    {"ROWID", 11, 69},
    {"DATE", 12, 12},
    {"VARRAW", 15, kDbNoType},
    {"RAW", 23, 23},
    {"LONG RAW", 24, 24},
    {"BINARY_INTEGER", kDbNoType, 29},
    {"UNSIGNED INT", 68, kDbNoType},
    {"LONG VARCHAR", 94, kDbNoType},
    {"LONG VARRAW", 95, kDbNoType},
    {"CHAR", 96, 96},
    {"NCHAR", kDbNoType, 96},
    {"CHARZ", 97, kDbNoType},
    {"BINARY_FLOAT", 100, 21},
    {"BINARY_DOUBLE", 101, 22},
    {"CURSOR", 102, kDbNoType},
    {"ROWID", 104, kDbNoType},
    {"LABEL", 105, kDbNoType},
    {"MLSLABEL", kDbNoType, 105},
    {"OSLABEL", 106, kDbNoType},
    {"OBJECT", 108, 121},
    {"REF", 110, 110},
    {"CLOB", 112, 112},
    {"NCLOB", kDbNoType, 112},
    {"BLOB", 113, 113},
    {"NBLOB", kDbNoType, 113},
    {"BFILE", 114, 114},
    {"NBFILE", kDbNoType, 114},
    {"CFILE", 115, kDbNoType},
    {"RSET", 116, kDbNoType},
    {"COLLECTION", 122, kDbNoType},
    {"TABLE", kDbNoType, 122},
    {"ANSI DATE", 184, kDbNoType},
    {"TIME", 185, kDbNoType},
    {"TIME WITH TIME ZONE", 186, kDbNoType},
    {"TIMESTAMP", 187, 187},
    {"TIMESTAMP WITH TIME ZONE", 188, kDbNoType},
    {"INTERVAL YEAR TO MONTH", 189, kDbNoType},
    {"INTERVAL DAY TO SECOND", 190, kDbNoType},
    {"TIMESTAMP WITH LOCAL TZ", 232, kDbNoType},
    {"PL/SQL RECORD", kDbNoType, 250},
    {"PL/SQL TABLE", kDbNoType, 251},
    {"PL/SQL BOOLEAN", kDbNoType, 252},
};

// The Oracle type name of a described type code ("VARCHAR2", "NUMBER",
// ...), "" for a code that has none (only 1 to 232 have names).
[[nodiscard]] const char* db_OraTypeName(int32_t oracle_type);

}  // namespace vnh
