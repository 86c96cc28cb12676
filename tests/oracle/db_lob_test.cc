// LOB and LONG values through the Oracle driver's method table on the
// fixture database: whole values with the rows (multibyte text in pieces,
// piece boundaries, one row per fetch), deferred values marked 0xFFFD and
// read with get data in pieces, and the rewrite of INSERT and UPDATE whose
// parameters assign LOB columns (the text, and the values written through
// the returned locators).
#include <gtest/gtest.h>
#include <ocisqlite_hooks.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oracle/lob_fixture.h"
#include "oracle/o-info.h"
#include "oracle/o-option.h"
#include "oracle/oci/db-lobdml.h"
#include "oracle/oci/db-types.h"

namespace vnh {
namespace {

using oratest::Hex;
using oratest::LobFixture;
using oratest::Rows;
using oratest::T;
using testing::MakeDataset;
using testing::OwnedDataset;
using testing::SetCounted;
using testing::SetValue;

// Multibyte text of 1-, 2-, 3- and 4-byte characters, 20,000 bytes in
// 10,000 UTF-16 units: longer than several pieces, with characters split
// at every piece boundary.
std::string LongText() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";  // a é € 𝄞
  return text;
}

// n bytes counting up from `seed`.
std::string Bytes(size_t n, int seed = 0) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
  return out;
}

// The characters of UTF-8 text as 4-byte values: what a Unicode client
// receives, a character beyond the first plane as one value.
std::wstring Chars(const std::string& utf8) {
  wchar_t* wide = utf8_to_wide_dup(utf8.c_str());
  std::wstring out = wide != nullptr ? wide : L"";
  std::free(wide);
  return out;
}

// Long values compared without printing them whole: the first difference.
::testing::AssertionResult Same(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  return ::testing::AssertionFailure()
         << "lengths " << got.size() << " and " << expected.size() << ", first difference at " << i
         << ": \"" << Hex(got.substr(i, 8)) << "\" against \"" << Hex(expected.substr(i, 8))
         << "\"";
}

::testing::AssertionResult SameRows(const Rows& got, const Rows& expected) {
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure() << got.size() << " rows, expected " << expected.size();
  }
  for (size_t r = 0; r < got.size(); ++r) {
    if (got[r].size() != expected[r].size()) {
      return ::testing::AssertionFailure() << "row " << r << " has " << got[r].size() << " columns";
    }
    for (size_t c = 0; c < got[r].size(); ++c) {
      if (auto same = Same(got[r][c], expected[r][c]); !same) {
        return ::testing::AssertionFailure()
               << "row " << r << ", column " << c + 1 << ": " << same.message();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class OraLob : public LobFixture {
 protected:
  void Defer() {
    uint32_t on = 1;
    ASSERT_EQ(T().SetOption(session_.conn(), kInfoAttrLobDeferral, &on), kDaeOk);
  }

  // One get-data call.
  struct Piece {
    int rc = 0;
    std::string bytes;   // narrow and binary values; wide ones as UTF-8 of their units
    std::wstring chars;  // wide values
    int32_t c_type = 0;
    int32_t length = 0;  // -4 going on, the last piece's length, 0 no data, -1 NULL
  };
  Piece Get(int32_t column, int32_t row, int32_t size) {
    Piece p;
    uint8_t* data = nullptr;
    uint32_t n = 0;
    p.rc = T().GetData(cursor_, column, row, size, &data, &n, &p.c_type, &p.length);
    if (p.c_type == static_cast<int32_t>(kCtFixedWide)) {
      p.chars.assign(reinterpret_cast<const wchar_t*>(data), n / 4);
    } else if (data != nullptr) {
      p.bytes.assign(reinterpret_cast<const char*>(data), n);
    }
    std::free(data);
    return p;
  }

  // Reads a value with get data to its end in pieces of `size`; checks
  // that every piece but the last is full and says the value goes on.
  Piece GetAll(int32_t column, int32_t row, int32_t size, int* out_pieces = nullptr) {
    Piece all;
    int pieces = 0;
    for (;;) {
      Piece p = Get(column, row, size);
      EXPECT_EQ(p.rc, kDaeOk);
      if (p.rc != kDaeOk || (p.bytes.empty() && p.chars.empty())) {
        all.length = p.length;
        break;
      }
      ++pieces;
      all.c_type = p.c_type;
      all.bytes += p.bytes;
      all.chars += p.chars;
      if (p.length != -4) {
        EXPECT_EQ(p.length, static_cast<int32_t>(p.bytes.size() + 4 * p.chars.size()));
        EXPECT_EQ(Get(column, row, size).length, 0) << "a value read out gives no data";
        break;
      }
      if (p.c_type != static_cast<int32_t>(kCtFixedWide)) {
        EXPECT_EQ(p.bytes.size(), static_cast<size_t>(size)) << "piece " << pieces;
      }
    }
    if (out_pieces != nullptr) *out_pieces = pieces;
    return all;
  }

  // A new table T (ID NUMBER(4), DOC CLOB, PIC BLOB, NOTES LONG).
  void CreateTable(const char* name) {
    ASSERT_EQ(Exec(std::string("CREATE TABLE ") + name +
                   " (ID NUMBER(4), DOC CLOB, PIC BLOB, NOTES LONG)"),
              kDaeOk);
  }

  // Inserts one row with text (type 15) for DOC and NOTES and bytes
  // (type 16) for PIC; empty strings stand for NULL.
  int InsertRow(const char* table, int id, const std::string& doc, const std::string& pic,
                const std::string& notes) {
    DAEDataset* ds =
        MakeDataset({{kCtInt32, 4}, {kCtTextCell, 0}, {kCtBinaryCell, 0}, {kCtTextCell, 0}}, 1);
    SetValue(ds, 0, 0, int32_t{id});
    if (!doc.empty()) SetCounted(ds, 1, 0, doc);
    if (!pic.empty()) SetCounted(ds, 2, 0, pic);
    if (!notes.empty()) SetCounted(ds, 3, 0, notes);
    return Exec(std::string("INSERT INTO ") + table + " (ID, DOC, PIC, NOTES) VALUES (?, ?, ?, ?)",
                ds);
  }
};

// ---- Values with the rows ------------------------------------------------------------

TEST_F(OraLob, LongColumnsComeWithTheirRowsOneRowPerFetch) {
  std::string full_piece;
  for (int i = 0; i < 2048; ++i) full_piece += "00FF";
  const Rows expected = {
      {"1", "Caf\xC3\xA9 \xE2\x84\x96 5 \xE2\x80\x93 \xE2\x82\xAC", "x:89504E470D0A1A0A",
       "x:0102030405"},
      {"2", "Full piece", "x:" + full_piece, "x:" + Hex(std::string(5000, '\xAB'))},
      {"3", "", "x:", "NULL"},
      {"4", "NULL", "NULL", "NULL"},
  };
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "unicode client" : "narrow client");
    Open(unicode);
    ASSERT_EQ(Exec("SELECT MEDIAID, CAPTION, PICTURE, SCAN FROM MEDIA ORDER BY MEDIAID"), kDaeOk);
    int fetches = 0;
    EXPECT_EQ(FetchEvery(100, &fetches), expected);
    EXPECT_EQ(fetches, 4) << "one row per fetch";
    session_.Close();
  }
}

TEST_F(OraLob, MultibyteTextInPiecesComesBackWhole) {
  const std::string text = LongText();
  const std::string picture = Bytes(70000);
  Open();
  CreateTable("TEXTS");
  ASSERT_EQ(InsertRow("TEXTS", 1, text, picture, text), kDaeOk);
  session_.Close();
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "unicode client" : "narrow client");
    Open(unicode);
    ASSERT_EQ(Exec("SELECT DOC, PIC, NOTES FROM TEXTS"), kDaeOk);
    // A Unicode client gets the same characters, surrogate pairs joined
    // even where a piece boundary parts them.
    EXPECT_TRUE(SameRows(FetchEvery(), Rows{{text, "x:" + Hex(picture), text}}));
    session_.Close();
  }
}

// ---- Deferred values and get data --------------------------------------------------------

TEST_F(OraLob, DeferredLobsAreMarkedAndReadWithGetData) {
  Open();
  Defer();
  ASSERT_EQ(Exec("SELECT MEDIAID, CAPTION, PICTURE, SCAN FROM MEDIA ORDER BY MEDIAID"), kDaeOk);
  // LONG RAW is not deferred; LOBs are, NULLs excepted.
  EXPECT_EQ(FetchOnce(10), (Rows{{"1", "(get data)", "(get data)", "x:0102030405"}}));
  Piece caption = GetAll(2, 1, 100);
  EXPECT_EQ(caption.bytes, "Caf\xC3\xA9 \xE2\x84\x96 5 \xE2\x80\x93 \xE2\x82\xAC");
  EXPECT_EQ(caption.c_type, static_cast<int32_t>(kCtFixedText));
  Piece picture = GetAll(3, 1, 3);
  EXPECT_EQ(Hex(picture.bytes), "89504E470D0A1A0A");
  EXPECT_EQ(picture.c_type, static_cast<int32_t>(kCtFixedBinary));
  FetchOnce(1);
  EXPECT_EQ(FetchOnce(1), (Rows{{"3", "(get data)", "(get data)", "NULL"}}));
  EXPECT_EQ(Get(2, 1, 100).length, 0) << "empty";
  EXPECT_EQ(FetchOnce(1), (Rows{{"4", "NULL", "NULL", "NULL"}}));
  EXPECT_EQ(Get(3, 1, 100).length, -1) << "NULL";

  // A maximum length of at most 65535 brings the values with the rows.
  uint32_t max_length = 4000;
  ASSERT_EQ(T().SetOption(cursor_, kInfoStmtMaxLength, &max_length), kDaeOk);
  ASSERT_EQ(Exec("SELECT CAPTION FROM MEDIA WHERE MEDIAID = 2"), kDaeOk);
  EXPECT_EQ(FetchEvery(), (Rows{{"Full piece"}}));
}

TEST_F(OraLob, GetDataDeliversConsecutivePieces) {
  const std::string text = LongText();
  const std::string picture = Bytes(70000, 3);
  Open();
  CreateTable("PIECES");
  ASSERT_EQ(InsertRow("PIECES", 1, text, picture, "n"), kDaeOk);
  Defer();
  ASSERT_EQ(Exec("SELECT ID, DOC, PIC FROM PIECES"), kDaeOk);
  ASSERT_EQ(FetchOnce(1).size(), 1u);
  int pieces = 0;
  EXPECT_TRUE(Same(GetAll(3, 1, 100, &pieces).bytes, picture));
  EXPECT_EQ(pieces, 700);
  EXPECT_TRUE(Same(GetAll(2, 1, 7).bytes, text)) << "pieces split characters, the whole is intact";
  // Another value in between starts the first one again.
  EXPECT_EQ(Get(3, 1, 10).bytes, picture.substr(0, 10));
  EXPECT_EQ(Get(3, 1, 10).bytes, picture.substr(10, 10));
  EXPECT_EQ(Get(2, 1, 4).bytes, text.substr(0, 4));
  EXPECT_EQ(Get(3, 1, 10).bytes, picture.substr(0, 10));

  struct Refused {
    const char* name;
    int32_t column, row, size;
    int rc;
  };
  for (const Refused& c : {Refused{"not a LOB", 1, 1, 10, kDaeGeneralError},
                           Refused{"row beyond the rowset", 3, 2, 10, kDaeInvalidArgument},
                           Refused{"column 0", 0, 1, 10, kDaeInvalidArgument},
                           Refused{"no room", 3, 1, 0, kDaeInvalidArgument},
                           Refused{"negative size", 3, 1, -5, kDaeInvalidArgument}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Get(c.column, c.row, c.size).rc, c.rc);
  }

  // A Unicode client reads wide text, its size counted in characters.
  session_.Close();
  Open(true);
  Defer();
  ASSERT_EQ(Exec("SELECT DOC FROM PIECES"), kDaeOk);
  ASSERT_EQ(FetchOnce(1).size(), 1u);
  Piece wide = GetAll(1, 1, 3, &pieces);
  EXPECT_EQ(wide.c_type, static_cast<int32_t>(kCtFixedWide));
  EXPECT_TRUE(wide.chars == Chars(text)) << wide.chars.size() << " characters";
  EXPECT_EQ(pieces, 2667);
}

TEST_F(OraLob, OneBlankIsNullWhenEmptyStringsAreKept) {
  Open(false, {{"EMPTY_STRING_ISNT_NULL", "Y"}});
  CreateTable("BLANKS");
  ASSERT_EQ(Exec("INSERT INTO BLANKS (ID, DOC) VALUES (1, ' ')"), kDaeOk);
  ASSERT_EQ(Exec("INSERT INTO BLANKS (ID, DOC) VALUES (2, 'x')"), kDaeOk);
  Defer();
  ASSERT_EQ(Exec("SELECT DOC FROM BLANKS ORDER BY ID"), kDaeOk);
  ASSERT_EQ(FetchOnce(1).size(), 1u);
  EXPECT_EQ(Get(1, 1, 10).length, -1);
  ASSERT_EQ(FetchOnce(1).size(), 1u);
  Piece x = Get(1, 1, 10);
  EXPECT_EQ(x.bytes, "x");
  EXPECT_EQ(x.length, 1);
}

// ---- INSERT and UPDATE with LOB parameters -------------------------------------------------

struct RewriteCase {
  const char* name;
  const char* text;
  uint32_t n_markers;     // the statement's markers
  const char* expected;   // "" when the text stays
  const char* lob_order;  // names of the descriptors kept, in order
};

// clang-format off
#define CLOB_OF(m) "CASE WHEN " m " IS NOT NULL THEN EMPTY_CLOB() END"
#define BLOB_OF(m) "CASE WHEN " m " IS NOT NULL THEN EMPTY_BLOB() END"

constexpr RewriteCase kRewrites[] = {
    {"insert with a column list", "INSERT INTO T (A, DOC, B) VALUES (:1, :2, :3)", 3,
     "INSERT INTO T (A, DOC, B) VALUES (:1, " CLOB_OF(":2") ", :3) RETURNING DOC INTO :4", "DOC"},
    {"update", "UPDATE T SET PIC = :1 WHERE ID = :2", 2,
     "UPDATE T SET PIC = " BLOB_OF(":1") " WHERE ID = :2 RETURNING PIC INTO :3", "PIC"},
    {"lower case", "update t set doc=:1 where id=:2", 2,
     "update t set doc=" CLOB_OF(":1") " where id=:2 RETURNING DOC INTO :3", "DOC"},
    {"quoted name keeps its quotes", "INSERT INTO T (\"Memo\", A) VALUES (:1, :2)", 2,
     "INSERT INTO T (\"Memo\", A) VALUES (" CLOB_OF(":1") ", :2) RETURNING \"Memo\" INTO :3",
     "Memo"},
    {"no column list: by table position", "INSERT INTO T VALUES (:1, :2, :3, :4)", 4,
     "INSERT INTO T VALUES (:1, " CLOB_OF(":2") ", " BLOB_OF(":3") ", :4) RETURNING DOC, PIC "
     "INTO :5, :6",
     "DOC,PIC"},
    {"LOB order differs from table order", "INSERT INTO T (PIC, ID, DOC) VALUES (:1, :2, :3)", 3,
     "INSERT INTO T (PIC, ID, DOC) VALUES (" BLOB_OF(":1") ", :2, " CLOB_OF(":3") ") RETURNING "
     "PIC, DOC INTO :4, :5",
     "PIC,DOC"},
    {"a literal is no marker", "INSERT INTO T (A, DOC) VALUES ('x:2', :1)", 1,
     "INSERT INTO T (A, DOC) VALUES ('x:2', " CLOB_OF(":1") ") RETURNING DOC INTO :2", "DOC"},
    {"hint between INSERT and INTO", "INSERT /*+ APPEND */ INTO T (ID, DOC) VALUES (:1, :2)", 2,
     "INSERT /*+ APPEND */ INTO T (ID, DOC) VALUES (:1, " CLOB_OF(":2") ") RETURNING DOC INTO :3",
     "DOC"},
    {"comment before INTO and in the lists",
     "INSERT -- c\nINTO T /* t */ (ID, /* x, y */ DOC) VALUES (:1, /* :9, */ :2)", 2,
     "INSERT -- c\nINTO T /* t */ (ID, /* x, y */ DOC) VALUES (:1, /* :9, */ " CLOB_OF(":2")
     ") RETURNING DOC INTO :3",
     "DOC"},
    {"clause before a comment at the end", "UPDATE T SET DOC = :1 WHERE ID = :2 -- the doc :3\n",
     3,
     "UPDATE T SET DOC = " CLOB_OF(":1") " WHERE ID = :2 RETURNING DOC INTO :4 -- the doc :3\n",
     "DOC"},
    {"clause before a block comment at the end", "UPDATE T SET PIC = :1 /* last */", 1,
     "UPDATE T SET PIC = " BLOB_OF(":1") " RETURNING PIC INTO :2 /* last */", "PIC"},
    {"insert select stays", "INSERT INTO T (A, DOC) SELECT :1, :2 FROM DUAL", 2, "", ""},
    {"comparison is no assignment", "UPDATE T SET A = :1 WHERE DOC >= :2", 2, "", ""},
    {"no LOB assigned", "UPDATE T SET A = :1 WHERE ID = :2", 2, "", ""},
};
// clang-format on

TEST(LobDmlRewrite, MarkersOfLobColumnsBecomeEmptyLobsAndReturnTheirLocators) {
  for (const RewriteCase& c : kRewrites) {
    SCOPED_TRACE(c.name);
    OciColDesc lobs[3];
    const struct {
      const char* name;
      uint16_t type;
      uint16_t position;
    } table[] = {{"DOC", kOraClob, 2}, {"PIC", kOraBlob, 3}, {"Memo", kOraClob, 5}};
    for (int i = 0; i < 3; ++i) {
      std::snprintf(lobs[i].name, sizeof lobs[i].name, "%s", table[i].name);
      lobs[i].data_type = table[i].type;
      lobs[i].table_column = table[i].position;
    }
    uint16_t count = 3;
    char* text = nullptr;
    ASSERT_EQ(db_RebuildDMLText(c.text, c.n_markers, lobs, &count, &text), kDaeOk);
    EXPECT_EQ(text != nullptr ? std::string(text) : std::string(), c.expected);
    std::free(text);
    std::string order;
    for (uint16_t i = 0; i < count; ++i) order += (i ? "," : "") + std::string(lobs[i].name);
    EXPECT_EQ(order, c.lob_order);
    for (uint16_t i = 0; i < count; ++i) EXPECT_EQ(lobs[i].lob_order, i + 1);
  }
}

TEST_F(OraLob, LobParametersAreWrittenThroughTheReturnedLocators) {
  const std::string text = LongText();
  const std::string picture = Bytes(9000, 5);
  Open();
  CreateTable("DML");
  ASSERT_EQ(InsertRow("DML", 1, text, picture, "first"), kDaeOk);
  // NULL values stay NULL.
  ASSERT_EQ(InsertRow("DML", 2, "", "", ""), kDaeOk);
  // Committed with the statement (the session is in autocommit).
  oratest::DriverSession other;
  ASSERT_EQ(other.Open(DbPath(), "HR", "HR"), kDaeOk);
  uint32_t other_cursor = other.Cursor();
  ASSERT_EQ(Exec("SELECT ID, DOC, PIC, NOTES FROM DML ORDER BY ID", nullptr, other_cursor), kDaeOk);
  EXPECT_TRUE(
      SameRows(FetchEvery(100, nullptr, other_cursor),
               Rows{{"1", text, "x:" + Hex(picture), "first"}, {"2", "NULL", "NULL", "NULL"}}));

  // An UPDATE writes the value into every row it changed (45 rows: three
  // links of returned locators).
  for (int id = 100; id < 145; ++id) {
    ASSERT_EQ(Exec("INSERT INTO DML (ID) VALUES (" + std::to_string(id) + ")"), kDaeOk);
  }
  OwnedDataset update(MakeDataset({{kCtCString, 20}, {kCtInt32, 4}}, 1));
  testing::SetBytes(update.get(), 0, 0,
                    "n\xC3\xBC"
                    "e",
                    5);
  SetValue(update.get(), 1, 0, int32_t{100});
  ASSERT_EQ(Exec("UPDATE DML SET DOC = ? WHERE ID >= ?", update.ds), kDaeOk);
  update.ds = nullptr;
  ASSERT_EQ(Exec("SELECT DOC FROM DML WHERE ID >= 100", nullptr, other_cursor), kDaeOk);
  EXPECT_EQ(FetchEvery(100, nullptr, other_cursor), Rows(45, {"n\xC3\xBC"
                                                              "e"}));

  // LOB parameters in a parameter array are refused, nothing is inserted.
  OwnedDataset two(MakeDataset({{kCtInt32, 4}, {kCtTextCell, 0}}, 2));
  for (uint32_t r = 0; r < 2; ++r) {
    SetValue(two.get(), 0, r, int32_t{200});
    SetCounted(two.get(), 1, r, "x");
  }
  EXPECT_EQ(Exec("INSERT INTO DML (ID, DOC) VALUES (?, ?)", two.ds), kDaeNotCapable);
  two.ds = nullptr;
  ASSERT_EQ(Exec("SELECT COUNT(*) FROM DML WHERE ID = 200", nullptr, other_cursor), kDaeOk);
  EXPECT_EQ(FetchEvery(100, nullptr, other_cursor), (Rows{{"0"}}));
}

// A locator that cannot be made for a LOB value fails the execution; no
// row with an empty LOB in place of the value is committed.
TEST_F(OraLob, NoLocatorFailsTheExecution) {
  Open();
  CreateTable("NOLOC");
  ocisqlite::inject_error("OCIDescriptorAlloc", nullptr, 1, 1);
  EXPECT_EQ(InsertRow("NOLOC", 1, "a value", "", ""), kDaeGeneralError);
  ocisqlite::clear_injected_errors();
  ASSERT_EQ(Exec("SELECT COUNT(*) FROM NOLOC"), kDaeOk);
  EXPECT_EQ(FetchEvery(), (Rows{{"0"}}));
  ASSERT_EQ(InsertRow("NOLOC", 2, "a value", "", ""), kDaeOk);  // and the cursor serves on
}

// A target that cannot be described is left to its own execution, whose
// error the client then sees.
TEST_F(OraLob, MissingTargetKeepsItsOwnError) {
  Open();
  OwnedDataset one(MakeDataset({{kCtInt32, 4}}, 1));
  SetValue(one.get(), 0, 0, int32_t{1});
  EXPECT_EQ(Exec("INSERT INTO NO_SUCH_TABLE (ID) VALUES (?)", one.ds), kDaeGeneralError);
  one.ds = nullptr;
  StrList errors{};
  ASSERT_EQ(T().GetErrors(cursor_, &errors), kDaeOk);
  ASSERT_GE(errors.count, 1u);
  EXPECT_NE(std::string(errors.texts[0]).find("ORA-00942"), std::string::npos) << errors.texts[0];
  FreeStrArray(&errors);
}

}  // namespace
}  // namespace vnh
