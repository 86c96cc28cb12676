// The type tables, the column mapping (Oracle type -> what the client sees)
// and the conversion of parameter values into bind buffers. No database:
// descriptors and datasets are built by hand.
#include <gtest/gtest.h>
#include <oci.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oracle/oci/db-curs.h"
#include "oracle/oci/db-param.h"
#include "oracle/oci/db-types.h"
#include "server/dae_errors.h"
#include "server/dataset.h"

namespace vnh {
namespace {

// ---- Tables ---------------------------------------------------------------------
//
// The tables are checked against facts that do not come from them: what a
// client cell holds (the cell layouts of server/dataset.h) and what an OCI
// external type carries (the OCI reference). A fetched value must land in a
// cell of its own kind, straight from the define buffer only where both
// have the same layout; a bound value must go as an OCI type of its kind.

enum class Kind { kNone, kText, kWide, kBinary, kSigned, kUnsigned, kReal, kDate, kTime, kStamp };

// How the bytes of a value lie: fixed size, a length prefix of 1, 2 or 4
// bytes, NUL-terminated, a buffer owned by the cell, or something the
// client never sees directly (a locator, a handle, an Oracle date).
enum class Layout { kFixed, kPrefix1, kPrefix2, kPrefix4, kNul, kOwned, kOpaque };

struct Facts {
  Kind kind;
  Layout layout;
  uint32_t value_bytes;  // fixed-size numbers; 0 for the others
};

Facts ClientFacts(int32_t client_type) {
  switch (client_type) {
    case kCtFixedText:
      return {Kind::kText, Layout::kFixed, 0};
    case kCtUInt8:
    case kCtByte:
      return {Kind::kUnsigned, Layout::kFixed, 1};
    case kCtInt8:
      return {Kind::kSigned, Layout::kFixed, 1};
    case kCtInt16:
      return {Kind::kSigned, Layout::kFixed, 2};
    case kCtInt32:
      return {Kind::kSigned, Layout::kFixed, 4};
    case kCtUInt16:
      return {Kind::kUnsigned, Layout::kFixed, 2};
    case kCtUInt32:
      return {Kind::kUnsigned, Layout::kFixed, 4};
    case kCtFloat:
      return {Kind::kReal, Layout::kFixed, 4};
    case kCtDouble:
      return {Kind::kReal, Layout::kFixed, 8};
    case kCtDate:
      return {Kind::kDate, Layout::kOpaque, 0};
    case kCtTime:
      return {Kind::kTime, Layout::kOpaque, 0};
    case kCtTimestamp:
      return {Kind::kStamp, Layout::kOpaque, 0};
    case kCtFixedBinary:
      return {Kind::kBinary, Layout::kFixed, 0};
    case kCtTextCell:
      return {Kind::kText, Layout::kOwned, 0};
    case kCtBinaryCell:
      return {Kind::kBinary, Layout::kOwned, 0};
    case kCtCString:
      return {Kind::kText, Layout::kNul, 0};
    case kCtText8:
      return {Kind::kText, Layout::kPrefix1, 0};
    case kCtText16:
      return {Kind::kText, Layout::kPrefix2, 0};
    case kCtText32:
      return {Kind::kText, Layout::kPrefix4, 0};
    case kCtBinary8:
      return {Kind::kBinary, Layout::kPrefix1, 0};
    case kCtBinary16:
      return {Kind::kBinary, Layout::kPrefix2, 0};
    case kCtBinary32:
      return {Kind::kBinary, Layout::kPrefix4, 0};
    case kCtFixedWide:
      return {Kind::kWide, Layout::kFixed, 0};
    case kCtWideCString:
      return {Kind::kWide, Layout::kNul, 0};
    case kCtWideCell:
      return {Kind::kWide, Layout::kOwned, 0};
    case kCtWide32:
      return {Kind::kWide, Layout::kPrefix4, 0};
    default:
      return {Kind::kNone, Layout::kOpaque, 0};
  }
}

// OCI external types; a result set travels as its statement handle, which
// the client receives as fixed binary.
Facts OciFacts(int32_t oci_type) {
  switch (oci_type) {
    case SQLT_AFC:
      return {Kind::kText, Layout::kFixed, 0};
    case SQLT_VCS:
      return {Kind::kText, Layout::kPrefix2, 0};
    case SQLT_LVC:
      return {Kind::kText, Layout::kPrefix4, 0};
    case SQLT_AVC:
      return {Kind::kText, Layout::kNul, 0};
    case SQLT_LNG:
    case SQLT_CLOB:
      return {Kind::kText, Layout::kOpaque, 0};
    case SQLT_VBI:
      return {Kind::kBinary, Layout::kPrefix2, 0};
    case SQLT_LBI:
    case SQLT_BLOB:
      return {Kind::kBinary, Layout::kOpaque, 0};
    case SQLT_RSET:
      return {Kind::kBinary, Layout::kFixed, 0};
    case SQLT_INT:
      return {Kind::kSigned, Layout::kFixed, 0};
    case SQLT_UIN:
      return {Kind::kUnsigned, Layout::kFixed, 0};
    case SQLT_BFLOAT:
      return {Kind::kReal, Layout::kFixed, 4};
    case SQLT_BDOUBLE:
      return {Kind::kReal, Layout::kFixed, 8};
    case SQLT_DAT:
      return {Kind::kDate, Layout::kOpaque, 0};
    case SQLT_TIMESTAMP:
      return {Kind::kStamp, Layout::kOpaque, 0};
    default:
      return {Kind::kNone, Layout::kOpaque, 0};
  }
}

// A date-time fetched or bound as any date-time type keeps its meaning.
bool SameKind(Kind a, Kind b) {
  const auto dated = [](Kind k) { return k == Kind::kDate || k == Kind::kStamp; };
  return a == b || (dated(a) && dated(b));
}

// The Oracle column types a client fetches, with the kind of their values.
struct OracleColumn {
  const char* name;
  uint16_t oracle_type;
  Kind kind;
};
constexpr OracleColumn kFetchedColumns[] = {
    {"VARCHAR2", kOraVarchar2, Kind::kText},
    {"CHAR", kOraChar, Kind::kText},
    {"MLSLABEL", kOraMlslabel, Kind::kText},
    {"LONG", kOraLong, Kind::kText},
    {"CLOB", kOraClob, Kind::kText},
    {"ROWID", kOraRowid, Kind::kText},
    {"RAW", kOraRaw, Kind::kBinary},
    {"LONG RAW", kOraLongRaw, Kind::kBinary},
    {"BLOB", kOraBlob, Kind::kBinary},
    {"CURSOR", kOraCursor, Kind::kBinary},
    {"RESULT SET", kOraResultSet, Kind::kBinary},
    {"DATE", kOraDate, Kind::kStamp},
    {"TIMESTAMP", kOraTimestamp, Kind::kStamp},
    {"BINARY_FLOAT", kOraBinaryFloat, Kind::kReal},
    {"BINARY_DOUBLE", kOraBinaryDouble, Kind::kReal},
};

// The LOB column a value of a client type is bound into, by its key.
int16_t BindKey(uint16_t oracle_type) {
  return oracle_type == kOraClob || oracle_type == kOraBlob ? static_cast<int16_t>(oracle_type)
                                                            : kDbAnyColumn;
}

TEST(DbTypeTables, FetchedValuesLandInCellsOfTheirKind) {
  for (const OracleColumn& c : kFetchedColumns) {
    for (bool unicode : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (unicode ? " unicode" : ""));
      const DB_FetchType t = db_SQLTypeToOCIType(unicode, c.oracle_type);
      const Facts client = ClientFacts(t.client_type);
      const Facts define = OciFacts(t.define_type);
      // Unicode clients read character data as wide text; a ROWID's
      // characters are ASCII and stay narrow.
      const bool widened = unicode && c.kind == Kind::kText && c.oracle_type != kOraRowid;
      EXPECT_EQ(client.kind, widened ? Kind::kWide : c.kind);
      EXPECT_TRUE(SameKind(define.kind, c.kind));
      if (client.layout != define.layout || client.kind != define.kind) {
        EXPECT_EQ(t.convert, 1u) << "the define buffer cannot be the cell";
      }
      if (client.value_bytes != 0) {
        EXPECT_EQ(client.value_bytes, define.value_bytes);
      }
      // What was fetched can be bound back into its column.
      EXPECT_NE(db_CTypeToOCIType(t.client_type, BindKey(c.oracle_type)).oci_type, kDbNoType);
    }
  }
  // NUMBER is decided by the column mapping; objects and REFs are not
  // served; an unknown type keeps its code as its define type.
  for (uint16_t oracle_type :
       {uint16_t{kOraNumber}, uint16_t{SQLT_NTY}, uint16_t{SQLT_REF}, uint16_t{9999}}) {
    SCOPED_TRACE(oracle_type);
    EXPECT_EQ(db_SQLTypeToOCIType(false, oracle_type).client_type, kDbNoType);
    EXPECT_EQ(db_SQLTypeToOCIType(true, oracle_type).client_type, kDbNoType);
  }
  EXPECT_EQ(db_SQLTypeToOCIType(true, 9999).define_type, 9999);
}

TEST(DbTypeTables, BoundValuesGoAsOciTypesOfTheirKind) {
  for (int32_t client_type = kCtNone; client_type <= static_cast<int32_t>(kCtLast); ++client_type) {
    SCOPED_TRACE(client_type);
    const Facts client = ClientFacts(client_type);
    const DB_BindType t = db_CTypeToOCIType(client_type, kDbAnyColumn);
    if (t.oci_type == kDbNoType) continue;  // which types bind at all: ParamDetail below
    const Facts oci = OciFacts(t.oci_type);
    // Wide text is narrowed into the parameter's own buffer on the way.
    EXPECT_TRUE(SameKind(oci.kind, client.kind == Kind::kWide ? Kind::kText : client.kind));
    if (oci.value_bytes != 0) {
      EXPECT_EQ(oci.value_bytes, client.value_bytes);
    }
  }
  // Into a LOB column only the cells of its kind go as a LOB.
  for (int32_t client_type = kCtNone; client_type <= static_cast<int32_t>(kCtLast); ++client_type) {
    SCOPED_TRACE(client_type);
    const Facts client = ClientFacts(client_type);
    const bool cell = client.layout == Layout::kOwned;
    EXPECT_EQ(db_CTypeToOCIType(client_type, kOraClob).oci_type,
              cell && client.kind != Kind::kBinary ? SQLT_CLOB : kDbNoType);
    EXPECT_EQ(db_CTypeToOCIType(client_type, kOraBlob).oci_type,
              cell && client.kind == Kind::kBinary ? SQLT_BLOB : kDbNoType);
  }
}

TEST(DbTypeTables, TypeNames) {
  const struct {
    const char* name;
    uint32_t odbc_version;
    bool jetfix, unicode;
    uint32_t size_in, length_in;
    int16_t scale_in;
    int16_t sql_type;
    uint32_t size, length;
    int16_t scale, concise;
    uint16_t datetime_code;
  } cases[] = {
      {"NUMBER", 3, false, false, 2, 22, 0, kSqlTinyInt, 2, 1, 0, kSqlTinyInt, 0xFFFF},
      {"NUMBER", 3, false, false, 4, 22, 0, kSqlSmallInt, 4, 2, 0, kSqlSmallInt, 0xFFFF},
      {"NUMBER", 3, false, false, 10, 22, 0, kSqlInteger, 10, 4, 0, kSqlInteger, 0xFFFF},
      {"NUMBER", 3, false, false, 12, 22, 0, kSqlDecimal, 12, 22, 0, kSqlDecimal, 0xFFFF},
      {"NUMBER", 3, true, false, 12, 22, 0, kSqlDouble, 15, 8, 0, kSqlDouble, 0xFFFF},
      {"NUMBER", 3, false, false, 0, 22, 0, kSqlDecimal, 38, 38, 0, kSqlDecimal, 0xFFFF},
      {"NUMBER", 3, false, false, 8, 22, 2, kSqlDecimal, 8, 22, 2, kSqlDecimal, 0xFFFF},
      {"FLOAT", 3, false, false, 126, 22, 0, kSqlVarchar, 38, 40, 0, kSqlVarchar, 0xFFFF},
      {"FLOAT", 3, false, true, 126, 22, 0, kSqlWVarchar, 38, 40, 0, kSqlWVarchar, 0xFFFF},
      {"FLOAT", 3, false, false, 49, 22, 0, kSqlDouble, 15, 8, 0, kSqlDouble, 0xFFFF},
      {"RAW", 3, false, false, 16, 0, 0, kSqlVarBinary, 16, 16, 0, kSqlVarBinary, 0xFFFF},
      {"CHAR", 3, false, true, 0, 5, 0, kSqlWChar, 5, 5, 0, kSqlWChar, 0xFFFF},
      {"VARCHAR2", 3, false, false, 30, 0, 0, kSqlVarchar, 30, 30, 0, kSqlVarchar, 0xFFFF},
      {"DATE", 3, false, false, 7, 7, 0, kSqlTimestamp, 19, 16, 0, kSqlDateTime, 3},
      {"DATE", 2, false, false, 7, 7, 0, kSqlTimestampV2, 19, 16, 0, kSqlDateTime, 3},
      {"TIMESTAMP(6)", 3, false, false, 11, 11, 6, kSqlTimestamp, 26, 16, 9, kSqlDateTime, 3},
      {"TIMESTAMP(0)", 3, false, false, 11, 11, 0, kSqlTimestamp, 19, 16, 9, kSqlDateTime, 3},
      {"LONG", 3, false, false, 0, 0, 0, kSqlLongVarchar, 2147483643u, 0, 0, kSqlLongVarchar,
       0xFFFF},
      {"LONG RAW", 3, false, false, 0, 0, 0, kSqlLongVarBinary, 2147483643u, 2147483643u, 0,
       kSqlLongVarBinary, 0xFFFF},
      {"BINARY_FLOAT", 3, false, false, 4, 4, 0, kSqlReal, 7, 4, 0, kSqlReal, 0xFFFF},
      {"BINARY_DOUBLE", 3, false, false, 8, 8, 0, kSqlDouble, 15, 8, 0, kSqlDouble, 0xFFFF},
      {"XMLTYPE", 3, false, false, 0, 9, 0, kSqlChar, 9, 9, 0, kSqlChar, 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DB_OraTypeName t;
    t.size = c.size_in;
    t.length = c.length_in;
    t.scale = c.scale_in;
    db_ParseOraTypeName(c.name, static_cast<uint16_t>(std::strlen(c.name)), c.odbc_version,
                        c.jetfix, c.unicode, &t);
    EXPECT_EQ(t.sql_type, c.sql_type);
    EXPECT_EQ(t.size, c.size);
    EXPECT_EQ(t.length, c.length);
    EXPECT_EQ(t.scale, c.scale);
    EXPECT_EQ(t.concise_type, c.concise);
    EXPECT_EQ(t.datetime_code, c.datetime_code);
  }
  // Only the given length of the text counts.
  DB_OraTypeName t;
  db_ParseOraTypeName("RAWX", 3, 3, false, false, &t);
  EXPECT_EQ(t.sql_type, kSqlVarBinary);
}

// ---- Column mapping -----------------------------------------------------------------

struct MapCase {
  const char* name;
  uint16_t type;
  uint16_t data_size;
  int16_t precision;
  int8_t scale;
  const char* column_name;
  bool jetfix, wide, unicode;
  // expected
  int32_t sql_type;
  uint32_t size, display, length;
  int32_t c_type;
  uint16_t define_type;
};

TEST(DbMapColType, PerOracleType) {
  const MapCase cases[] = {
      {"number10_jetfix", kOraNumber, 22, 10, 0, "N", true, false, false, kSqlInteger, 10, 12, 4,
       kCtInt32, SQLT_INT},
      {"number10_wide", kOraNumber, 22, 10, 0, "N", false, true, false, kSqlDouble, 15, 22, 8,
       kCtDouble, SQLT_BDOUBLE},
      {"number10_decimal", kOraNumber, 22, 10, 0, "N", false, false, false, kSqlDecimal, 10, 12, 12,
       kCtText16, SQLT_VCS},
      {"count", kOraNumber, 22, 0, 0, "COUNT(*)", false, false, false, kSqlInteger, 10, 2, 4,
       kCtInt32, SQLT_INT},
      {"number_any", kOraNumber, 22, 0, 0, "N", false, false, false, kSqlDecimal, 38, 40, 44,
       kCtText16, SQLT_VCS},
      {"number_any_jetfix", kOraNumber, 22, 0, 0, "N", true, false, false, kSqlDouble, 15, 22, 8,
       kCtDouble, SQLT_BDOUBLE},
      {"number38", kOraNumber, 22, 38, 0, "N", false, false, false, kSqlDecimal, 38, 40, 40,
       kCtText16, SQLT_VCS},
      {"number2", kOraNumber, 22, 2, 0, "N", false, false, false, kSqlTinyInt, 2, 4, 1, kCtInt8,
       SQLT_INT},
      {"number4", kOraNumber, 22, 4, 0, "N", false, false, false, kSqlSmallInt, 4, 6, 2, kCtInt16,
       SQLT_INT},
      {"number_scaled", kOraNumber, 22, 9, 2, "N", false, false, false, kSqlDecimal, 9, 11, 12,
       kCtText16, SQLT_VCS},
      {"number_scaled_jetfix", kOraNumber, 22, 9, 2, "N", true, false, false, kSqlDouble, 15, 22, 8,
       kCtDouble, SQLT_BDOUBLE},
      {"float126", kOraNumber, 22, 126, -127, "F", false, false, false, kSqlVarchar, 38, 40, 44,
       kCtText16, SQLT_VCS},
      {"float126_jetfix", kOraNumber, 22, 126, -127, "F", true, false, false, kSqlDouble, 15, 22, 8,
       kCtDouble, SQLT_BDOUBLE},
      {"varchar2", kOraVarchar2, 10, 0, 0, "V", false, false, false, kSqlVarchar, 10, 10, 12,
       kCtText16, SQLT_VCS},
      {"varchar2_unicode", kOraVarchar2, 10, 0, 0, "V", false, false, true, kSqlWVarchar, 10, 10,
       12, kCtWide32, SQLT_VCS},
      {"char", kOraChar, 5, 0, 0, "C", false, false, false, kSqlChar, 5, 5, 5, kCtFixedText,
       SQLT_AFC},
      {"date", kOraDate, 7, 0, 0, "D", false, false, false, kSqlTimestampV2, 19, 19, 16,
       kCtTimestamp, SQLT_DAT},
      {"timestamp", kOraTimestamp, 11, 0, 6, "TS", false, false, false, kSqlTimestampV2, 29, 29, 16,
       kCtTimestamp, SQLT_TIMESTAMP},
      {"raw", kOraRaw, 8, 0, 0, "R", false, false, false, kSqlVarBinary, 8, 8, 8, kCtBinary16,
       SQLT_VBI},
      {"rowid", kOraRowid, 18, 0, 0, "ROWID", false, false, false, kSqlVarchar, 20, 20, 20,
       kCtCString, SQLT_AVC},
      {"long", kOraLong, 0, 0, 0, "L", false, false, false, kSqlLongVarchar, 2147483643u,
       2147483643u, 0, kCtTextCell, SQLT_LNG},
      {"clob_unicode", kOraClob, 4000, 0, 0, "C", false, false, true, kSqlWLongVarchar, 0xFFFFFFFFu,
       0xFFFFFFFFu, 0, kCtWideCell, SQLT_CLOB},
      {"binary_float", kOraBinaryFloat, 4, 0, 0, "BF", false, false, false, kSqlFloat, 7, 13, 4,
       kCtFloat, SQLT_BFLOAT},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    OciColDesc d;
    d.data_type = c.type;
    d.data_size = c.data_size;
    d.precision = c.precision;
    d.scale = c.scale;
    d.null_ok = 1;
    std::strcpy(d.name, c.column_name);
    DAEColDesc client{};
    ASSERT_EQ(db_MapColType(&client, 1, &d, c.jetfix, c.wide, c.unicode), kDaeOk);
    EXPECT_EQ(client.sql_type, c.sql_type);
    EXPECT_EQ(client.column_size, c.size);
    EXPECT_EQ(client.display_size, c.display);
    EXPECT_EQ(client.length, c.length);
    EXPECT_EQ(client.c_type, c.c_type);
    EXPECT_EQ(d.define_type, c.define_type);
    EXPECT_EQ(client.oracle_type, c.type);
    EXPECT_STREQ(client.name, c.column_name);
    EXPECT_STREQ(client.label, c.column_name);
    std::free(client.label);
  }
}

TEST(DbMapColType, NamesNullabilityAndRefusal) {
  OciColDesc d;
  d.data_type = kOraRowid;
  d.data_size = 18;
  DAEColDesc c{};
  ASSERT_EQ(db_MapColType(&c, 3, &d, false, false, false), kDaeOk);
  EXPECT_STREQ(c.name, "EXPR_3");
  EXPECT_EQ(c.nullability, 16u);  // ROWID: bit 32 cleared, bit 16 set; no nulls
  std::free(c.label);

  // A long name travels cut to 40 characters.
  std::memset(d.name, 'A', 100);
  d.name[100] = '\0';
  DAEColDesc longer{};
  ASSERT_EQ(db_MapColType(&longer, 1, &d, false, false, false), kDaeOk);
  EXPECT_EQ(std::strlen(longer.name), kColDescNameMax);
  std::free(longer.label);

  // Procedure arguments keep their mark, by direction.
  const struct {
    uint32_t position, direction;
    const char* mark;
  } args[] = {
      {1, kDbDirIn, "*I"}, {2, kDbDirOut, "*O"}, {3, kDbDirInOut, "*B"}, {0, kDbDirIn, "*O"}};
  for (const auto& a : args) {
    DAEColDesc arg{};
    std::strcpy(arg.name, "*");
    d.arg_position = a.position;
    d.direction = a.direction;
    ASSERT_EQ(db_MapColType(&arg, 1, &d, false, false, false), kDaeOk);
    EXPECT_STREQ(arg.name, a.mark);
    EXPECT_EQ(arg.label, nullptr);
  }

  for (uint16_t unsupported : {uint16_t{108}, uint16_t{110}, uint16_t{11}, uint16_t{250}}) {
    SCOPED_TRACE(unsupported);
    OciColDesc u;
    u.data_type = unsupported;
    DAEColDesc uc{};
    EXPECT_EQ(db_MapColType(&uc, 1, &u, false, false, false), kDaeGeneralError);
    std::free(uc.label);
  }
}

// ---- Parameter conversion ---------------------------------------------------------------

// A one-column parameter dataset and a DB_Curs to bind it with (no OCI).
class ParamDetail : public testing::Test {
 protected:
  void Make(uint32_t type, uint32_t width, uint32_t rows) {
    ASSERT_EQ(DAEDatasetInit(&ds_, 1), kDaeOk);
    ds_.col_count = 1;
    ds_.cols[0].type = type;
    ds_.cols[0].width = width;
    ASSERT_EQ(DAEDatasetAllocRows(&ds_, rows), kDaeOk);
    ds_.row_count = rows;
    for (uint32_t r = 0; r < rows; ++r) ds_.cols[0].indicators[r] = kIndValue;
    shared_.params = &ds_;
    shared_.diag = &diag_;
    curs_.shared = &shared_;
    NewDesc();
    ind_.assign(rows, 7);
    lens_.assign(rows, 0);
  }
  // A fresh descriptor for the parameter (the old one freed with its buffer).
  void NewDesc() {
    db_ParamDescsFree(&curs_);
    curs_.params = new OciColDesc[1];
    curs_.n_params = 1;
  }
  void TearDown() override {
    db_ParamDescsFree(&curs_);
    DAEDatasetClear(&ds_);
    DIAG_Free(&diag_);
  }
  uint8_t* Cell(uint32_t row) { return DAEDatasetCell(&ds_.cols[0], row); }
  int Detail(uint32_t first, uint32_t rows) {
    return db_ParamDetail(&curs_, 0, first, rows, curs_.params, ind_.data(), lens_.data(), &value_);
  }

  DAEDataset ds_;
  ORA_DiagList diag_;
  DB_CursShared shared_;
  DB_Curs curs_;
  std::vector<sb2> ind_;
  std::vector<ub2> lens_;
  DB_BindValue value_;
};

TEST_F(ParamDetail, DateAsOracleBytes) {
  Make(kCtDate, sizeof(DAEDate), 2);
  const DAEDate d{1999, 12, 31};
  std::memcpy(Cell(0), &d, sizeof d);
  ds_.cols[0].indicators[1] = kIndNull;
  ASSERT_EQ(Detail(0, 2), kDaeOk);
  EXPECT_EQ(value_.oci_type, SQLT_DAT);
  EXPECT_EQ(value_.elem_size, 7u);
  const uint8_t expected[7] = {119, 199, 12, 31, 1, 1, 1};
  EXPECT_EQ(std::memcmp(value_.value, expected, 7), 0);
  EXPECT_EQ(ind_[0], 0);
  EXPECT_EQ(ind_[1], -1);
}

TEST_F(ParamDetail, UnbindableTypesAndMissingRows) {
  for (uint32_t type : {kCtTime, kCtText8, kCtBinary8}) {
    SCOPED_TRACE(type);
    Make(type, 8, 1);
    EXPECT_EQ(Detail(0, 1), kDaeParamTypeUnsupported);
    DAEDatasetClear(&ds_);
  }
  Make(kCtInt32, 4, 2);
  EXPECT_EQ(Detail(1, 2), kDaeParamsNotSet);  // rows beyond the dataset
  EXPECT_EQ(Detail(2, 1), kDaeParamsNotSet);
  shared_.params = nullptr;
  EXPECT_EQ(Detail(0, 1), kDaeParamsNotSet);
}

// Array binds carry 16-bit lengths: a longer value is refused, never cut.
TEST_F(ParamDetail, ArrayOfLongValuesRefused) {
  Make(kCtText32, 70000 + 4, 2);
  EXPECT_EQ(Detail(0, 2), kDaeNotCapable);
  NewDesc();
  EXPECT_EQ(Detail(1, 1), kDaeOk);  // one row carries its size in 32 bits
  EXPECT_EQ(value_.elem_size, 70004u);

  DAEDatasetClear(&ds_);
  Make(kCtBinaryCell, kDaeCellWidth, 2);
  auto* cell = reinterpret_cast<DAEBytesCell*>(Cell(1));
  cell->length = 65536;
  cell->data = static_cast<uint8_t*>(std::calloc(65536, 1));
  EXPECT_EQ(Detail(0, 2), kDaeNotCapable);
  NewDesc();
  cell->length = 65535;
  ASSERT_EQ(Detail(0, 2), kDaeOk);
  EXPECT_EQ(lens_[0], 0);
  EXPECT_EQ(lens_[1], 65535);
}

// Wide text is narrowed into the parameter's own buffer, so the client's
// dataset can be bound again.
TEST_F(ParamDetail, WideTextNarrowedWithoutTouchingTheDataset) {
  Make(kCtWide32, 4 + 4 * 4, 1);
  const uint32_t cell[] = {3, L'a', 0x263A, L'c', 0};
  std::memcpy(Cell(0), cell, sizeof cell);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    NewDesc();
    ASSERT_EQ(Detail(0, 1), kDaeOk);
    EXPECT_EQ(value_.oci_type, SQLT_LVC);
    const auto* b = static_cast<const uint8_t*>(value_.value);
    int32_t bytes = 0;
    std::memcpy(&bytes, b, 4);
    EXPECT_EQ(bytes, 6);
    const uint16_t units[] = {u'a', 0x263A, u'c'};
    EXPECT_EQ(std::memcmp(b + 4, units, 6), 0);
    EXPECT_EQ(std::memcmp(Cell(0), cell, sizeof cell), 0);
  }
}

// A counted cell whose length claims more than the cell holds is read only
// within the cell.
TEST_F(ParamDetail, CountsBeyondTheCellAreCut) {
  Make(kCtBinary32, 4 + 3, 1);
  const uint32_t claimed = 1000;
  std::memcpy(Cell(0), &claimed, 4);
  std::memcpy(Cell(0) + 4, "xyz", 3);
  ASSERT_EQ(Detail(0, 1), kDaeOk);
  EXPECT_EQ(value_.elem_size, 3u);
  EXPECT_EQ(std::memcmp(value_.value, "xyz", 3), 0);
}

// Wide cells hold UTF-16 units after a procedure's outputs were read; they
// are widened in place, the last unit first so none is overwritten early.
TEST(DbWidenUcs2Rows, EachWideCellType) {
  DAEDataset ds;
  ASSERT_EQ(DAEDatasetInit(&ds, 3), kDaeOk);
  ds.col_count = 3;
  ds.cols[0] = {kCtFixedWide, 12, nullptr, nullptr};
  ds.cols[1] = {kCtWide32, 16, nullptr, nullptr};
  ds.cols[2] = {kCtWideCell, kDaeCellWidth, nullptr, nullptr};
  ASSERT_EQ(DAEDatasetAllocRows(&ds, 2), kDaeOk);
  ds.row_count = 2;
  const uint16_t units[] = {u'a', 0x263A, u'c'};
  for (uint16_t c = 0; c < 3; ++c) ds.cols[c].indicators[0] = kIndValue;  // row 1 stays NULL
  std::memcpy(DAEDatasetCell(&ds.cols[0], 0), units, 6);
  const uint32_t count = 3;
  std::memcpy(DAEDatasetCell(&ds.cols[1], 0), &count, 4);
  std::memcpy(DAEDatasetCell(&ds.cols[1], 0) + 4, units, 6);
  auto* cell = reinterpret_cast<DAEWideCell*>(DAEDatasetCell(&ds.cols[2], 0));
  cell->count = 3;
  cell->chars = static_cast<wchar_t*>(std::calloc(4, sizeof(wchar_t)));
  std::memcpy(cell->chars, units, 6);

  db_WidenUcs2Rows(&ds);
  const wchar_t expected[] = {L'a', 0x263A, L'c'};
  EXPECT_EQ(std::memcmp(DAEDatasetCell(&ds.cols[0], 0), expected, 12), 0);
  EXPECT_EQ(std::memcmp(DAEDatasetCell(&ds.cols[1], 0) + 4, expected, 12), 0);
  EXPECT_EQ(std::memcmp(cell->chars, expected, 12), 0);
  DAEDatasetClear(&ds);
}

}  // namespace
}  // namespace vnh
