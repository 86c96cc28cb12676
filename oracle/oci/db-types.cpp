// The type tables (see db-types.h). Constant data searched in order; the
// order of the rows matters where a client type has a LOB row before its
// general row.
#include "oracle/oci/db-types.h"

#include <oci.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "server/dataset.h"

namespace vnh {
namespace {

// ---- Oracle type -> client type ----------------------------------------------

struct OraTypeRow {
  // The Oracle type a column is described with; each one appears in only one row, so the first
  // match in db_SQLTypeToOCIType is the only match.
  uint16_t oracle_type;
  // The OCI external type the column is defined with. It is the same for Unicode and other
  // clients; only the client type and convert differ between them.
  int32_t define_type;
  // Used instead of client_type and convert when the client is Unicode. The VARCHAR2, LONG, CHAR,
  // MLSLABEL and CLOB rows differ between the two variants.
  int32_t unicode_client_type;
  uint32_t unicode_convert;
  int32_t client_type;
  uint32_t convert;
};

constexpr OraTypeRow kOraTypeRows[] = {
    {kOraVarchar2, SQLT_VCS, kCtWide32, 1, kCtText16, 0},
    {kOraNumber, SQLT_NUM, kDbNoType, 0, kDbNoType, 0},
    {kOraLong, SQLT_LNG, kCtWideCell, 1, kCtTextCell, 1},
    {kOraRowidDesc, SQLT_RID, kDbNoType, 0, kDbNoType, 0},
    {kOraDate, SQLT_DAT, kCtTimestamp, 1, kCtTimestamp, 1},
    {kOraRaw, SQLT_VBI, kCtBinary16, 0, kCtBinary16, 0},
    {kOraLongRaw, SQLT_LBI, kCtBinaryCell, 1, kCtBinaryCell, 1},
    {kOraChar, SQLT_AFC, kCtFixedWide, 1, kCtFixedText, 0},
    {kOraMlslabel, SQLT_AFC, kCtFixedWide, 1, kCtFixedText, 0},
    {108, 108, kDbNoType, 0, kDbNoType, 0},  // objects
    {110, 110, kDbNoType, 0, kDbNoType, 0},  // REFs
    {kOraClob, SQLT_CLOB, kCtWideCell, 1, kCtTextCell, 1},
    {kOraBlob, SQLT_BLOB, kCtBinaryCell, 1, kCtBinaryCell, 1},
    {kOraCursor, SQLT_RSET, kCtFixedBinary, 0, kCtFixedBinary, 0},
    {kOraResultSet, SQLT_RSET, kCtFixedBinary, 0, kCtFixedBinary, 0},
    {kOraRowid, SQLT_AVC, kCtCString, 0, kCtCString, 0},
    {kOraTimestamp, SQLT_TIMESTAMP, kCtTimestamp, 1, kCtTimestamp, 1},
    {kOraBinaryFloat, SQLT_BFLOAT, kCtFloat, 0, kCtFloat, 0},
    {kOraBinaryDouble, SQLT_BDOUBLE, kCtDouble, 0, kCtDouble, 0},
};
// Guards the table's size: adding or dropping a row means changing this count too.
static_assert(std::size(kOraTypeRows) == 19);

// ---- Client type -> OCI type -------------------------------------------------

struct ClientTypeRow {
  int32_t client_type;
  // kDbAnyColumn for the general rows, or 112/113 for the LOB rows. With that key, a text or
  // binary cell bound against a CLOB or BLOB column gets SQLT_CLOB or SQLT_BLOB with conversion,
  // while the same client type elsewhere gets SQLT_AFC or SQLT_LBI.
  int16_t key;
  int32_t oci_type;
  uint32_t convert;
};

constexpr ClientTypeRow kClientTypeRows[] = {
    {kCtFixedText, kDbAnyColumn, SQLT_AFC, 0},
    {kCtUInt8, kDbAnyColumn, SQLT_UIN, 0},  // unsigned: as a signed byte 250 would be -6
    {kCtInt8, kDbAnyColumn, SQLT_INT, 0},
    {kCtInt16, kDbAnyColumn, SQLT_INT, 0},
    {kCtInt32, kDbAnyColumn, SQLT_INT, 0},
    {kCtByte, kDbAnyColumn, SQLT_UIN, 0},
    {kCtUInt16, kDbAnyColumn, SQLT_UIN, 0},
    {kCtUInt32, kDbAnyColumn, SQLT_UIN, 0},
    {kCtFloat, kDbAnyColumn, SQLT_BFLOAT, 0},
    {kCtDouble, kDbAnyColumn, SQLT_BDOUBLE, 0},
    {kCtDate, kDbAnyColumn, SQLT_DAT, 1},
    {kCtTime, kDbAnyColumn, kDbNoType, 0},
    {kCtTimestamp, kDbAnyColumn, SQLT_TIMESTAMP, 1},
    {kCtFixedBinary, kDbAnyColumn, SQLT_LBI, 0},
    {kCtTextCell, kOraClob, SQLT_CLOB, 1},
    {kCtTextCell, kDbAnyColumn, SQLT_AFC, 0},
    {kCtBinaryCell, kOraBlob, SQLT_BLOB, 1},
    {kCtBinaryCell, kDbAnyColumn, SQLT_LBI, 1},
    {kCtCString, kDbAnyColumn, SQLT_AVC, 0},
    {kCtText8, kDbAnyColumn, kDbNoType, 0},
    {kCtText16, kDbAnyColumn, SQLT_VCS, 0},
    {kCtText32, kDbAnyColumn, SQLT_LVC, 0},
    {kCtBinary8, kDbAnyColumn, kDbNoType, 0},
    {kCtBinary16, kDbAnyColumn, SQLT_VBI, 0},
    {kCtBinary32, kDbAnyColumn, SQLT_LBI, 0},
    {kCtFixedWide, kDbAnyColumn, SQLT_AFC, 0},
    {kCtWideCString, kDbAnyColumn, SQLT_AVC, 0},
    {kCtWide32, kDbAnyColumn, SQLT_LVC, 0},
    {kCtWideCell, kOraClob, SQLT_CLOB, 1},
    {kCtWideCell, kDbAnyColumn, SQLT_AFC, 0},
};
static_assert(std::size(kClientTypeRows) == 30);

// Sizes of the long types.
constexpr uint32_t kLongSize = 2147483643u;

// SQL type of a character type for a Unicode client or another.
int16_t CharType(bool unicode, int16_t narrow, int16_t wide) {
  return unicode ? wide : narrow;
}

// The size is the column size or precision and the length is the octet length; both overwrite what
// the caller filled in.
void SetSizes(DB_OraTypeName* io, uint32_t size, uint32_t length) {
  io->size = size;
  io->length = length;
}

// DOUBLE always reports 15 digits in 8 bytes, whatever the dictionary gave.
void SetDouble(DB_OraTypeName* io) {
  io->sql_type = kSqlDouble;
  SetSizes(io, 15, 8);
}

// Leaves size and length to the caller: the DATE branch then sets 19 and 16, and ParseTimestamp
// computes its own.
void SetDateTime(DB_OraTypeName* io, uint32_t odbc_version) {
  io->sql_type = odbc_version == 3 ? kSqlTimestamp : kSqlTimestampV2;
  io->concise_type = kSqlDateTime;
  io->datetime_code = 3;
}

void ParseNumber(bool jetfix, DB_OraTypeName* io) {
  // Only a NUMBER with scale 0 and 1 to 10 digits becomes an integer type. NUMBER(12) or
  // NUMBER(8,2) becomes DECIMAL, or DOUBLE under jetfix, and an unconstrained NUMBER (size 0,
  // scale 0) reports 38 digits in 38 bytes.
  if (io->scale != 0 || io->size == 0 || io->size >= 11) {
    if (jetfix) {
      SetDouble(io);
      return;
    }
    io->sql_type = kSqlDecimal;
    if (io->scale == 0 && io->size == 0) SetSizes(io, 38, 38);
    return;
  }
  // Precision 1-2 gives TINYINT in 1 byte, 3-4 SMALLINT in 2, and 5-10 INTEGER in 4; the size
  // stays as the dictionary gave it.
  if (io->size <= 2) {
    io->sql_type = kSqlTinyInt;
    io->length = 1;
  } else if (io->size <= 4) {
    io->sql_type = kSqlSmallInt;
    io->length = 2;
  } else {
    io->sql_type = kSqlInteger;
    io->length = 4;
  }
}

void ParseFloat(bool jetfix, bool unicode, DB_OraTypeName* io) {
  // A precision below 51, or jetfix, gives DOUBLE; larger precisions are reported as a character
  // type. FLOAT(126) gives 126 * 315653 / 1048576 = 37 digits, so a size of 38 and a length of 40.
  if (io->size < 51 || jetfix) {
    SetDouble(io);
    return;
  }
  // The product is taken in 64 bits so that a large size cannot overflow before the division.
  const uint32_t digits = static_cast<uint32_t>((uint64_t{io->size} * 315653u) / 1048576u);
  io->sql_type = CharType(unicode, kSqlVarchar, kSqlWVarchar);
  SetSizes(io, digits + 1, digits + 3);
}

// TIMESTAMP(p): 19, or p + 20 when a number p other than 0 follows the
// first "(".
void ParseTimestamp(std::string_view name, uint32_t odbc_version, DB_OraTypeName* io) {
  SetDateTime(io, odbc_version);
  uint32_t size = 19;
  const size_t open = name.find('(');
  if (open != std::string_view::npos) {
    uint32_t p = 0;
    // Digits are read until a non-digit or the end of the name. The p < 100 test stops the loop
    // once p has three digits, so p stays at most 999. "TIMESTAMP(6)" gives p 6 and size 26, while
    // "TIMESTAMP(0)" and a bare "TIMESTAMP" both give 19.
    for (size_t i = open + 1; i < name.size() && name[i] >= '0' && name[i] <= '9' && p < 100; ++i) {
      p = p * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    if (p != 0) size = p + 20;
  }
  SetSizes(io, size, 16);
  // The scale is 9 whatever precision the name carries.
  io->scale = 9;
}

}  // namespace

DB_FetchType db_SQLTypeToOCIType(bool unicode, uint16_t oracle_type) {
  for (const OraTypeRow& row : kOraTypeRows) {
    if (row.oracle_type != oracle_type) continue;
    return unicode ? DB_FetchType{row.unicode_client_type, row.define_type, row.unicode_convert}
                   : DB_FetchType{row.client_type, row.define_type, row.convert};
  }
  // An Oracle type with no row is defined as itself with no client type, so the caller can see
  // that it is unmapped.
  return DB_FetchType{kDbNoType, oracle_type, 0};
}

DB_BindType db_CTypeToOCIType(int32_t client_type, int16_t key) {
  for (const ClientTypeRow& row : kClientTypeRows) {
    // The first row matching both the client type and the key is taken. A caller that passes
    // kDbAnyColumn never reaches the LOB rows.
    if (row.client_type == client_type && row.key == key) return {row.oci_type, row.convert};
  }
  return {kDbNoType, 0};
}

void db_ParseOraTypeName(const char* name, uint16_t name_len, uint32_t odbc_version, bool jetfix,
                         bool unicode, DB_OraTypeName* io) {
  // A null name reads as empty, which matches no known name and so lands in the character default
  // at the end.
  const std::string_view n(name != nullptr ? name : "", name != nullptr ? name_len : 0);
  // Both outputs are reset on each call. concise_type 0 marks it as unset until the last line,
  // where it takes sql_type unless SetDateTime chose kSqlDateTime.
  io->datetime_code = 0xFFFF;
  io->concise_type = 0;
  if (n == "NUMBER") {
    ParseNumber(jetfix, io);
  } else if (n == "RAW") {
    io->sql_type = kSqlVarBinary;
    io->length = io->size;
  } else if (n == "FLOAT") {
    ParseFloat(jetfix, unicode, io);
  } else if (n == "ROWID" || n == "CHAR" || n == "MLSLABEL") {
    io->sql_type = CharType(unicode, kSqlChar, kSqlWChar);
    io->size = io->length;
  } else if (n == "DATE") {
    SetDateTime(io, odbc_version);
    SetSizes(io, 19, 16);
  } else if (n == "LONG" || n == "CLOB") {
    io->sql_type = CharType(unicode, kSqlLongVarchar, kSqlWLongVarchar);
    // Only LONG gets the long size; a CLOB keeps the size the caller passed.
    if (n == "LONG") io->size = kLongSize;
  } else if (n == "BLOB") {
    io->sql_type = kSqlLongVarBinary;
  } else if (n == "VARCHAR2" || n == "NVARCHAR2") {
    io->sql_type = CharType(unicode, kSqlVarchar, kSqlWVarchar);
    io->length = io->size;
  } else if (n == "LONG RAW") {
    io->sql_type = kSqlLongVarBinary;
    SetSizes(io, kLongSize, kLongSize);
  } else if (n.find("TIMESTAMP") != std::string_view::npos) {
    ParseTimestamp(n, odbc_version, io);
  } else if (n.find("BINARY_FLOAT") != std::string_view::npos) {
    io->sql_type = kSqlReal;
    SetSizes(io, 7, 4);
  } else if (n.find("BINARY_DOUBLE") != std::string_view::npos) {
    SetDouble(io);
  } else {
    // Any other name, including an empty one, is reported as a fixed character type with its size
    // set from the length.
    io->sql_type = CharType(unicode, kSqlChar, kSqlWChar);
    io->size = io->length;
  }
  if (io->concise_type == 0) io->concise_type = io->sql_type;
}

const char* db_OraTypeName(int32_t oracle_type) {
  for (const DB_OraTypeNameRow& row : kDbOraTypeNames) {
    // Rows whose described code is kDbNoType are skipped, so asking for -9999 never returns an
    // argument-only name such as "NVARCHAR2".
    if (row.type_code != kDbNoType && row.type_code == oracle_type) return row.name;
  }
  return "";
}

}  // namespace vnh
