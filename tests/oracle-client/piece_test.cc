// LONG and LONG RAW values fetched in pieces (OCI_DYNAMIC_FETCH with
// OCIStmtGetPieceInfo and OCIStmtSetPieceInfo), next to ordinary columns,
// several rows per fetch, and the errors of calls out of turn.
#include <map>

#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

// Size of the buffer handed over for each piece, so a value of L bytes arrives in ceil(L / 4096)
// pieces: 18,000 bytes give 4096 × 4 + 1616, five pieces; 9000 give 4096 × 2 + 808, three pieces.
constexpr ub4 kPiece = 4096;

// A value as its pieces arrived: bytes, indicator and piece kinds.
struct Collected {
  // Every piece of the value appended in arrival order; a NULL adds one piece of length zero.
  std::string bytes;
  // The indicator written for the last piece of the value.
  sb2 ind = 0;
  // The piece code that OCIStmtGetPieceInfo reported for each piece, in order.
  std::vector<ub1> kinds;
};

// Each test starts logged on as SYSTEM with the empty tables L (LONG) and R (LONG RAW).
class PieceTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
    s_.ok("CREATE TABLE L (ID NUMBER(4), TXT LONG)");
    s_.ok("CREATE TABLE R (ID NUMBER(4), BIN LONG RAW)");
  }

  // Inserts one row with the ID as an integer and the value as `dty` with its byte length; an
  // empty value is stored so that it reads back as NULL.
  void insert(const std::string& table, int id, const std::string& value, ub2 dty) {
    OCIStmt* st = s_.prepare("INSERT INTO " + table + " VALUES (:1, :2)");
    OCIBind* b[2] = {};
    OCIBindByPos(st, &b[0], s_.err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, 0,
                 nullptr, OCI_DEFAULT);
    OCIBindByPos(st, &b[1], s_.err, 2, const_cast<char*>(value.data()),
                 static_cast<sb4>(value.size()), dty, nullptr, nullptr, nullptr, 0, nullptr,
                 OCI_DEFAULT);
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
        << s_.error();
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }

  // Executes `sql` (ID, then the long column) with the long column defined
  // in pieces; fetches `rows` rows per call until the end.
  std::map<int, Collected> fetch_pieces(const std::string& sql, ub2 dty, ub4 rows,
                                        bool utf16 = false) {
    OCIStmt* st = s_.prepare(sql);
    EXPECT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT))
        << s_.error();
    // One ID slot per row of a fetch call, since the define on column 1 is an array that each
    // fetch of `rows` rows fills from index 0.
    std::vector<int> ids(rows);
    OCIDefine* d[2] = {};
    OCIDefineByPos(st, &d[0], s_.err, 1, ids.data(), sizeof(int), SQLT_INT, nullptr, nullptr,
                   nullptr, OCI_DEFAULT);
    // No buffer and the largest length: with OCI_DYNAMIC_FETCH the data is supplied piece by piece
    // through OCIStmtSetPieceInfo instead of a define buffer.
    EXPECT_EQ(OCI_SUCCESS, OCIDefineByPos(st, &d[1], s_.err, 2, nullptr, 0x7FFFFFFF, dty, nullptr,
                                          nullptr, nullptr, OCI_DYNAMIC_FETCH))
        << s_.error();
    // In UTF-16 each character of the value takes two bytes, so 4096 'y' characters become 8192
    // bytes and need two pieces.
    if (utf16) {
      ub2 csid = OCI_UTF16ID;
      OCIAttrSet(d[1], OCI_HTYPE_DEFINE, &csid, 0, OCI_ATTR_CHARSET_ID, s_.err);
    }
    std::map<int, Collected> out;
    // One buffer is reused for every piece; its contents are copied only after the fetch that
    // fills it.
    std::vector<char> buf(kPiece);
    sword rc;
    do {
      rc = OCIStmtFetch(st, s_.err, rows, OCI_FETCH_NEXT, OCI_DEFAULT);
      // The rows are counted before their first piece.
      ub4 counted = 0;
      OCIAttrGet(st, OCI_HTYPE_STMT, &counted, nullptr, OCI_ATTR_ROWS_FETCHED, s_.err);
      std::map<ub4, Collected> by_row;
      // Each OCI_NEED_DATA stands for exactly one piece still owed; the loop answers it and
      // fetches again until the batch completes.
      while (rc == OCI_NEED_DATA) {
        void* handle = nullptr;
        ub4 type = 0, iter = 0, idx = 0;
        ub1 in_out = 0, piece = 0;
        EXPECT_EQ(OCI_SUCCESS,
                  OCIStmtGetPieceInfo(st, s_.err, &handle, &type, &in_out, &iter, &idx, &piece))
            << s_.error();
        EXPECT_EQ(static_cast<void*>(d[1]), handle);
        EXPECT_EQ(static_cast<ub4>(OCI_HTYPE_DEFINE), type);
        EXPECT_EQ(OCI_PARAM_OUT, in_out);
        // In and out: the capacity on entry, the bytes actually written once the next fetch
        // returns.
        ub4 len = kPiece;
        // Preset to 5 so that an indicator the fetch never writes fails the later checks against 0
        // and -1.
        sb2 ind = 5;
        ub2 rcode = 5;
        EXPECT_EQ(OCI_SUCCESS,
                  OCIStmtSetPieceInfo(handle, type, s_.err, buf.data(), &len, piece, &ind, &rcode));
        // This fetch is what fills `buf` with the piece just asked for, so its bytes are appended
        // only after it returns.
        rc = OCIStmtFetch(st, s_.err, rows, OCI_FETCH_NEXT, OCI_DEFAULT);
        // `iter` is the row's index within this fetch call, which is why pieces are grouped per
        // batch and mapped to IDs afterwards.
        Collected& c = by_row[iter];
        c.bytes.append(buf.data(), len);
        c.ind = ind;
        c.kinds.push_back(piece);
      }
      EXPECT_TRUE(rc == OCI_SUCCESS || rc == OCI_NO_DATA) << s_.error();
      ub4 fetched = 0;
      OCIAttrGet(st, OCI_HTYPE_STMT, &fetched, nullptr, OCI_ATTR_ROWS_FETCHED, s_.err);
      EXPECT_EQ(counted, fetched);
      // Only the rows this call actually fetched are kept; with three rows at two per fetch the
      // second call brings one row and OCI_NO_DATA, and that row is still stored before the loop
      // ends.
      for (ub4 r = 0; r < fetched; ++r) out[ids[r]] = by_row[r];
    } while (rc == OCI_SUCCESS);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return out;
  }

  Session s_;
};

// The raw bytes of a UTF-16 string in host order, two per code unit, to compare with what a UTF-16
// define delivers.
std::string bytes_of(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

TEST_F(PieceTest, LongValuesArriveInPiecesRowByRow) {
  std::string text;
  // 3000 × 6 = 18,000 bytes, five pieces of at most 4096.
  for (int i = 0; i < 3000; ++i) text += "x\xC3\xA9\xE2\x82\xAC";  // x é €: 6 bytes
  std::u16string text16;
  // 3000 × 3 units × 2 bytes is also 18,000 bytes, so the UTF-16 case likewise expects five
  // pieces.
  for (int i = 0; i < 3000; ++i) text16 += u"x\u00E9\u20AC";
  std::string binary;
  // 9000 bytes cycling through every byte value: 4096, 4096 and 808, three pieces.
  for (int i = 0; i < 9000; ++i) binary += static_cast<char>(i % 256);
  insert("L", 1, text, SQLT_CHR);
  insert("L", 2, "", SQLT_CHR);  // NULL
  // Exactly one full piece in the database character set; in UTF-16 it doubles to two.
  insert("L", 3, std::string(kPiece, 'y'), SQLT_CHR);
  insert("R", 1, binary, SQLT_LBI);
  insert("R", 2, "", SQLT_LBI);
  insert("R", 3, "\x01", SQLT_LBI);
  struct Case {
    const char* name;
    const char* sql;
    ub2 dty;
    ub4 rows;
    bool utf16;
    std::string first;
    std::vector<ub1> first_kinds;
    std::string third;
    std::vector<ub1> third_kinds;
  };
  const std::vector<ub1> five = {OCI_FIRST_PIECE, OCI_NEXT_PIECE, OCI_NEXT_PIECE, OCI_NEXT_PIECE,
                                 OCI_NEXT_PIECE};
  const std::vector<ub1> three = {OCI_FIRST_PIECE, OCI_NEXT_PIECE, OCI_NEXT_PIECE};
  const std::vector<ub1> two = {OCI_FIRST_PIECE, OCI_NEXT_PIECE};
  const std::vector<ub1> one = {OCI_FIRST_PIECE};
  // Two, one and three rows per fetch: a value's pieces must reach the right row whether a batch
  // holds one row, several, or the whole table.
  const Case cases[] = {
      {"long_two_rows_per_fetch", "SELECT ID, TXT FROM L ORDER BY ID", SQLT_LNG, 2, false, text,
       five, std::string(kPiece, 'y'), one},
      {"long_utf16_one_row_per_fetch", "SELECT ID, TXT FROM L ORDER BY ID", SQLT_LNG, 1, true,
       bytes_of(text16), five, bytes_of(std::u16string(kPiece, u'y')), two},
      {"long_raw_three_rows_per_fetch", "SELECT ID, BIN FROM R ORDER BY ID", SQLT_LBI, 3, false,
       binary, three, "\x01", one},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<int, Collected> got = fetch_pieces(c.sql, c.dty, c.rows, c.utf16);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(c.first, got[1].bytes);
    EXPECT_EQ(0, got[1].ind);
    EXPECT_EQ(c.first_kinds, got[1].kinds);
    EXPECT_EQ("", got[2].bytes);  // NULL: one empty piece
    EXPECT_EQ(-1, got[2].ind);
    EXPECT_EQ(c.third, got[3].bytes);
    EXPECT_EQ(c.third_kinds, got[3].kinds);
  }
}

TEST_F(PieceTest, PieceCallsOutOfTurnFail) {
  // 10,000 bytes against a 16-byte piece buffer, so the value stays unfinished for many fetches.
  insert("L", 1, std::string(10000, 'z'), SQLT_CHR);
  OCIStmt* st = s_.prepare("SELECT ID, TXT FROM L");
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  int id = 0;
  OCIDefine* d[2] = {};
  OCIDefineByPos(st, &d[0], s_.err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  OCIDefineByPos(st, &d[1], s_.err, 2, nullptr, 0x7FFFFFFF, SQLT_LNG, nullptr, nullptr, nullptr,
                 OCI_DYNAMIC_FETCH);
  void* handle = nullptr;
  ub4 type = 0, iter = 0, idx = 0, len = 16;
  ub1 in_out = 0, piece = 0;
  char buf[16];
  // Nothing asked for yet.
  EXPECT_EQ(OCI_ERROR,
            OCIStmtGetPieceInfo(st, s_.err, &handle, &type, &in_out, &iter, &idx, &piece));
  // Asking for piece information before any fetch has stopped for a piece fails with 1002.
  EXPECT_EQ(1002, s_.error_code());
  // The first fetch stops at the LONG column and waits for a buffer.
  ASSERT_EQ(OCI_NEED_DATA, OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
  EXPECT_EQ(1, id);  // the other columns of the row are there already
  // A fetch without a buffer for the piece; a buffer for another define.
  EXPECT_EQ(OCI_ERROR, OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
  // Fetching again without having supplied a piece fails with 3130, and the pending piece stays
  // pending.
  EXPECT_EQ(3130, s_.error_code());
  // d[0] is an ordinary integer define, not the one waiting for data, so giving it a piece buffer
  // fails with 1002.
  EXPECT_EQ(OCI_ERROR, OCIStmtSetPieceInfo(d[0], OCI_HTYPE_DEFINE, s_.err, buf, &len,
                                           OCI_FIRST_PIECE, nullptr, nullptr));
  EXPECT_EQ(1002, s_.error_code());
  // Still waiting for the same piece, which then comes.
  ASSERT_EQ(OCI_SUCCESS,
            OCIStmtGetPieceInfo(st, s_.err, &handle, &type, &in_out, &iter, &idx, &piece));
  EXPECT_EQ(OCI_FIRST_PIECE, piece);
  ASSERT_EQ(OCI_SUCCESS,
            OCIStmtSetPieceInfo(handle, type, s_.err, buf, &len, piece, nullptr, nullptr));
  // 16 of the 10,000 bytes are delivered, so the fetch stops again for the next piece.
  EXPECT_EQ(OCI_NEED_DATA, OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
  EXPECT_EQ(16u, len);
  // A new execute abandons the fetch in pieces.
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  // After the new execute no piece is pending, so asking for piece information fails again.
  EXPECT_EQ(OCI_ERROR,
            OCIStmtGetPieceInfo(st, s_.err, &handle, &type, &in_out, &iter, &idx, &piece));
  // Only character and binary types come in pieces.
  EXPECT_EQ(OCI_ERROR, OCIDefineByPos(st, &d[0], s_.err, 1, nullptr, 4, SQLT_INT, nullptr, nullptr,
                                      nullptr, OCI_DYNAMIC_FETCH));
  // The defines belong to the statement, so freeing it releases them too.
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

}  // namespace
}  // namespace ocitest
