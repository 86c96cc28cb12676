// LOB locators: reads in pieces (UTF-8 and UTF-16, multibyte text), writes
// through locators selected FOR UPDATE or returned by RETURNING ... INTO,
// the transaction rules of those writes, and the errors of bad calls.
#include <cstring>
#include <functional>

#include "harness/fixture_db.h"
#include "oracle-client/oci_fixture.h"
#include "platform/oracle-client/src/surface.h"

namespace ocitest {
namespace {

// UTF-8 of 2, 3 and 4 bytes per character (the last one counts two UTF-16 units).
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";  // a é € 𝄞

// Concatenates `n` copies of `s`; `n` of 0 gives an empty string. For example, `repeat("abcdefg",
// 3000)` is 21000 bytes, which needs six reads through a 4096-byte buffer.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Turns well-formed UTF-8 into UTF-16 code units, with no validation and no bounds check on
// continuation bytes. The tests use it to predict both the CLOB length and the bytes of a UTF-16
// read. For example, the four characters of kMixed become 5 units, because the 4-byte character
// splits into a surrogate pair.
std::u16string to_utf16(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone decides how many continuation bytes follow. For example, 0xC3 gives 1,
    // 0xE2 gives 2 and 0xF0 gives 3.
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // `0x3F >> extra` keeps only the payload bits of the lead byte: 0x1F for two-byte, 0x0F for
    // three-byte and 0x07 for four-byte sequences.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += extra + 1;
    // Code points past the 16-bit range are reduced by 0x10000. Their top 10 bits go into a
    // 0xD800-based unit and their low 10 bits into a 0xDC00-based unit.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Views the char16_t array as raw bytes in host byte order, two per unit. This is the form in
// which a read with OCI_UTF16ID fills the caller's buffer.
std::string bytes_of(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// Each test starts logged on in `s_`, with a fresh table T holding a CLOB BODY, a BLOB PIC and an
// NCLOB NOTE.
class LobTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
    s_.ok("CREATE TABLE T (ID INTEGER PRIMARY KEY, BODY CLOB, PIC BLOB, NOTE NCLOB)");
  }

  // ASSERT inside a helper returns only from the helper, so a failed commit is reported but the
  // calling test goes on.
  void commit() { ASSERT_EQ(OCI_SUCCESS, OCITransCommit(s_.svc, s_.err, 0)) << s_.error(); }

  // Allocates an empty LOB descriptor from the given session's environment. EXPECT is used because
  // the function returns a value; on failure the caller gets nullptr.
  OCILobLocator* new_locator(Session& s) {
    OCILobLocator* loc = nullptr;
    EXPECT_EQ(OCI_SUCCESS,
              OCIDescriptorAlloc(s.env, reinterpret_cast<void**>(&loc), OCI_DTYPE_LOB, 0, nullptr));
    return loc;
  }

  // Inserts a row; the CLOB as UTF-8 text, the BLOB as bytes (empty: NULL).
  void insert(int id, const std::string& body, const std::string& pic) {
    // The binds point straight into `id` and the caller's strings, which stay alive until the
    // execute below. Only the execute's status is checked, not the binds'.
    OCIStmt* st = s_.prepare("INSERT INTO T (ID, BODY, PIC) VALUES (:1, :2, :3)");
    OCIBind* b[3] = {};
    OCIBindByPos(st, &b[0], s_.err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, 0,
                 nullptr, OCI_DEFAULT);
    OCIBindByPos(st, &b[1], s_.err, 2, const_cast<char*>(body.data()),
                 static_cast<sb4>(body.size()), SQLT_CHR, nullptr, nullptr, nullptr, 0, nullptr,
                 OCI_DEFAULT);
    OCIBindByPos(st, &b[2], s_.err, 3, const_cast<char*>(pic.data()), static_cast<sb4>(pic.size()),
                 SQLT_LBI, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
        << s_.error();
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }

  // Runs a one-row query whose first column is a LOB fetched into `loc`;
  // the fetch status (the indicator in `*ind`).
  sword select_into(Session& s, const std::string& sql, ub2 dty, OCILobLocator* loc,
                    sb2* ind = nullptr) {
    // The define receives the address of the local `loc` and the size of a pointer, so the fetch
    // fills the descriptor the caller passed. Execute runs with zero iterations and one row is
    // fetched only if it succeeded. The statement is freed before returning, and the locator stays
    // in use after that.
    OCIStmt* st = s.prepare(sql);
    OCIDefine* d = nullptr;
    sb2 local = 0;
    OCIDefineByPos(st, &d, s.err, 1, &loc, sizeof loc, dty, ind ? ind : &local, nullptr, nullptr,
                   OCI_DEFAULT);
    sword rc = OCIStmtExecute(s.svc, st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT);
    if (rc == OCI_SUCCESS) rc = OCIStmtFetch(st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return rc;
  }

  // The whole LOB read by polling from offset 1 into buffers of
  // `buf_size` bytes; `*amount` sums the amounts reported.
  std::string poll_all(OCILobLocator* loc, ub2 csid, ub4 buf_size, ub4* amount = nullptr) {
    // Every call asks for amount 0 at offset 1, so OCI_NEED_DATA means more of the same read
    // remains and the loop calls again. For example, 21000 ASCII bytes with a 4096-byte buffer
    // come back as five full pieces and a last piece of 520.
    std::string out;
    std::vector<char> buf(buf_size);
    ub4 total = 0;
    sword rc;
    do {
      ub4 amt = 0;  // to the end
      rc = OCILobRead(s_.svc, s_.err, loc, &amt, 1, buf.data(), buf_size, nullptr, nullptr, csid,
                      SQLCS_IMPLICIT);
      EXPECT_TRUE(rc == OCI_SUCCESS || rc == OCI_NEED_DATA) << s_.error();
      if (rc != OCI_SUCCESS && rc != OCI_NEED_DATA) break;
      total += amt;
      // For UTF-16 the reported amount counts units, so twice that many bytes are taken from the
      // buffer. Otherwise the amount is already in bytes.
      out.append(buf.data(), csid == OCI_UTF16ID ? amt * 2 : amt);
    } while (rc == OCI_NEED_DATA);
    if (amount) *amount = total;
    return out;
  }

  // For CLOBs the tests compare this with a UTF-16 unit count, not with a byte count.
  ub4 length(OCILobLocator* loc) {
    ub4 len = 0;
    EXPECT_EQ(OCI_SUCCESS, OCILobGetLength(s_.svc, s_.err, loc, &len)) << s_.error();
    return len;
  }

  // A one-piece write from `data`. The tests use an amount of 0 to take the whole buffer, and csid
  // 0 for the session's default character set. The amount written back is dropped; only the status
  // is returned.
  sword write(OCILobLocator* loc, ub4 offset, const std::string& data, ub2 csid = 0,
              ub4 amount = 0) {
    ub4 amt = amount;
    return OCILobWrite(s_.svc, s_.err, loc, &amt, offset, const_cast<char*>(data.data()),
                       static_cast<ub4>(data.size()), OCI_ONE_PIECE, nullptr, nullptr, csid,
                       SQLCS_IMPLICIT);
  }

  // The session of each test, logged on and holding table T after SetUp.
  Session s_;
};

// Buffers of 7 and 9 bytes force many pieces. The case passes only if the pieces, concatenated,
// equal the whole value wherever the reader chose to cut.
TEST_F(LobTest, ReadsClobInPiecesInBothCharacterSets) {
  struct Case {
    const char* name;
    std::string text;
    ub2 csid;
    ub4 buf_size;
  };
  const Case cases[] = {
      {"ascii_exactly_one_buffer", std::string(4096, 'x'), 0, 4096},
      {"ascii_many_pieces", repeat("abcdefg", 3000), 0, 4096},
      {"multibyte_utf8_small_buffer", repeat(kMixed, 700), 0, 7},
      {"multibyte_utf8", repeat(kMixed, 700), 0, 4096},
      {"multibyte_utf16", repeat(kMixed, 700), OCI_UTF16ID, 4096},
      {"multibyte_utf16_odd_buffer", repeat(kMixed, 50), OCI_UTF16ID, 9},
  };
  // Each case inserts and reads its own row, so earlier cases can't affect later ones.
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    insert(++id, c.text, "");
    OCILobLocator* loc = new_locator(s_);
    ASSERT_EQ(OCI_SUCCESS, select_into(s_, "SELECT BODY FROM T WHERE ID = " + std::to_string(id),
                                       SQLT_CLOB, loc))
        << s_.error();
    const std::u16string units = to_utf16(c.text);
    // The length counts UTF-16 units. For example, kMixed repeated 700 times is 7000 bytes but has
    // a length of 3500.
    EXPECT_EQ(units.size(), length(loc));
    ub4 amount = 0;
    std::string got = poll_all(loc, c.csid, c.buf_size, &amount);
    // In UTF-16 the summed amount counts units; in UTF-8 it counts bytes.
    if (c.csid == OCI_UTF16ID) {
      EXPECT_EQ(bytes_of(units), got);
      EXPECT_EQ(units.size(), amount);  // characters
    } else {
      EXPECT_EQ(c.text, got);
      EXPECT_EQ(c.text.size(), amount);  // bytes
    }
  }
}

TEST_F(LobTest, ReadsFromOffsetsInCharactersAndBytes) {
  insert(1, std::string(4096, 'x'), std::string(70000, '\x5A'));
  OCILobLocator* clob = new_locator(s_);
  OCILobLocator* blob = new_locator(s_);
  ASSERT_EQ(OCI_SUCCESS, select_into(s_, "SELECT BODY FROM T", SQLT_CLOB, clob)) << s_.error();
  ASSERT_EQ(OCI_SUCCESS, select_into(s_, "SELECT PIC FROM T", SQLT_BLOB, blob)) << s_.error();
  char buf[4096];
  // A CLOB of exactly 4096 characters: a full piece, then an empty one at 4097.
  ub4 amt = 4096;
  ASSERT_EQ(OCI_SUCCESS, OCILobRead(s_.svc, s_.err, clob, &amt, 1, buf, sizeof buf, nullptr,
                                    nullptr, 0, SQLCS_IMPLICIT));
  EXPECT_EQ(4096u, amt);
  amt = 4096;
  // An offset exactly one past the end reads nothing and still succeeds. The BadCalls test shows
  // that an offset further out fails instead.
  ASSERT_EQ(OCI_SUCCESS, OCILobRead(s_.svc, s_.err, clob, &amt, 4097, buf, sizeof buf, nullptr,
                                    nullptr, 0, SQLCS_IMPLICIT));
  EXPECT_EQ(0u, amt);
  // 100 bytes at a time from consecutive offsets of a 70000-byte BLOB.
  EXPECT_EQ(70000u, length(blob));
  // Reads 100 bytes per call, each from the offset after the last. The 700 full reads cover 70000
  // bytes. The 701st, at offset 70001, returns 0 and breaks out before `reads` is incremented, so
  // `reads` ends at 700.
  ub4 offset = 1, reads = 0, total = 0;
  for (;; ++reads) {
    amt = 100;
    ASSERT_EQ(OCI_SUCCESS,
              OCILobRead(s_.svc, s_.err, blob, &amt, offset, buf, 100, nullptr, nullptr, 0, 0))
        << s_.error();
    total += amt;
    offset += amt;
    if (amt < 100) break;
  }
  EXPECT_EQ(70000u, total);
  EXPECT_EQ(700u, reads);
}

TEST_F(LobTest, LocatorKindsAndNulls) {
  // One row holds an empty CLOB, a NULL BLOB and a one-character NCLOB.
  s_.ok("INSERT INTO T VALUES (1, EMPTY_CLOB(), NULL, 'n')");
  struct Case {
    const char* column;
    ub2 dty;
    sb2 indicator;
    ub1 form;
    ub4 length;
  };
  const Case cases[] = {
      {"BODY", SQLT_CLOB, 0, SQLCS_IMPLICIT, 0},
      {"NOTE", SQLT_CLOB, 0, SQLCS_NCHAR, 1},
      {"PIC", SQLT_BLOB, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    OCILobLocator* loc = new_locator(s_);
    // The indicator starts at 7 and the form at 9, values the fetch must overwrite for the checks
    // to pass.
    sb2 ind = 7;
    ASSERT_EQ(OCI_SUCCESS,
              select_into(s_, std::string("SELECT ") + c.column + " FROM T", c.dty, loc, &ind))
        << s_.error();
    EXPECT_EQ(c.indicator, ind);
    ub1 form = 9;
    EXPECT_EQ(OCI_SUCCESS, OCILobCharSetForm(s_.env, s_.err, loc, &form));
    EXPECT_EQ(c.form, form);
    // An empty LOB has length 0; a NULL one has no value to measure.
    ub4 len = 99;
    // For the NULL BLOB the call fails and `len` keeps its sentinel of 99.
    EXPECT_EQ(ind == 0 ? OCI_SUCCESS : OCI_ERROR, OCILobGetLength(s_.svc, s_.err, loc, &len));
    EXPECT_EQ(ind == 0 ? c.length : 99u, len);
  }
  // A CLOB define on a BLOB column is refused.
  EXPECT_EQ(OCI_ERROR, select_into(s_, "SELECT PIC FROM T", SQLT_CLOB, new_locator(s_)));
  EXPECT_EQ(932, s_.error_code());
}

TEST_F(LobTest, WritesThroughLockedLocatorInTheTransaction) {
  struct Case {
    const char* name;
    std::string initial;
    ub4 offset;
    std::string data;
    ub2 csid;
    ub4 amount;  // 0: all of the buffer
    std::string expected;
    ub4 written;
  };
  // kMixed as UTF-16 bytes: 5 units, 10 bytes.
  const std::string mixed16 = bytes_of(to_utf16(kMixed));
  // Offsets count characters. For "gap_padded_with_blanks", writing at 5 into "ab" fills positions
  // 3 and 4 with blanks. For "utf16_input", 5 units written at position 2 of ten dashes cover
  // positions 2 to 6, leaving 4 dashes. The expected text therefore places kMixed between one dash
  // and four.
  const Case cases[] = {
      {"overwrite_middle", "abcdef", 3, "XY", 0, 0, "abXYef", 2},
      {"extend_at_end", "abc", 4, kMixed, 0, 0, "abc" + kMixed, 5},
      {"gap_padded_with_blanks", "ab", 5, "Z", 0, 0, "ab  Z", 1},
      {"amount_in_characters", "", 1, kMixed, 0, 3, "a\xC3\xA9\xE2\x82\xAC", 3},
      {"utf16_input", "----------", 2, mixed16, OCI_UTF16ID, 0, "-" + kMixed + "----", 5},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    insert(++id, c.initial, "");
    // `insert` binds an empty string, so the empty case first sets EMPTY_CLOB(). This gives the
    // row a LOB value to lock and write into.
    if (c.initial.empty())
      s_.ok("UPDATE T SET BODY = EMPTY_CLOB() WHERE ID = " + std::to_string(id));
    OCILobLocator* loc = new_locator(s_);
    // FOR UPDATE locks the row, which makes the locator writable. The write_not_locked case shows
    // a plain select's locator refusing writes.
    ASSERT_EQ(OCI_SUCCESS,
              select_into(s_, "SELECT BODY FROM T WHERE ID = " + std::to_string(id) + " FOR UPDATE",
                          SQLT_CLOB, loc))
        << s_.error();
    ub4 amt = c.amount;
    ASSERT_EQ(OCI_SUCCESS,
              OCILobWrite(s_.svc, s_.err, loc, &amt, c.offset, const_cast<char*>(c.data.data()),
                          static_cast<ub4>(c.data.size()), OCI_ONE_PIECE, nullptr, nullptr, c.csid,
                          SQLCS_IMPLICIT))
        << s_.error();
    EXPECT_EQ(c.written, amt);
    // The written value is read back through the same locator before commit, then by a fresh query
    // after commit.
    EXPECT_EQ(c.expected, poll_all(loc, 0, 64));  // the locator sees its write
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(s_.svc, s_.err, 0));
    EXPECT_EQ(c.expected, s_.query("SELECT BODY FROM T WHERE ID = " + std::to_string(id))[0][0]);
  }
}

TEST_F(LobTest, UncommittedWriteIsPrivateAndRollsBack) {
  insert(1, "old", "\x01\x02");
  commit();
  Session other;
  logon(other);
  OCILobLocator* loc = new_locator(s_);
  ASSERT_EQ(OCI_SUCCESS, select_into(s_, "SELECT PIC FROM T FOR UPDATE", SQLT_BLOB, loc));
  // Three bytes written at offset 2 of the 2-byte BLOB replace the second byte and extend the
  // value, giving 01 FF FE FD. Queries render BLOBs in hex.
  ASSERT_EQ(OCI_SUCCESS, write(loc, 2, std::string("\xFF\xFE\xFD", 3))) << s_.error();
  EXPECT_EQ("01FFFEFD", s_.query("SELECT PIC FROM T")[0][0]);
  // The second session still sees only the committed value.
  EXPECT_EQ("0102", other.query("SELECT PIC FROM T")[0][0]);
  ASSERT_EQ(OCI_SUCCESS, OCITransRollback(s_.svc, s_.err, 0));
  EXPECT_EQ("0102", s_.query("SELECT PIC FROM T")[0][0]);
  // The locator's transaction has ended.
  EXPECT_EQ(OCI_ERROR, write(loc, 1, "x"));
  EXPECT_EQ(22990, s_.error_code());
}

// The out-callback of a RETURNING bind hands back one new locator per row.
struct Returned {
  // Per-bind state for locator_out. Each array slot holds one row's length, indicator and return
  // code, for rows up to 64. Setting `status` to something other than OCI_CONTINUE makes the
  // callback return that value.
  explicit Returned(OCIEnv* e) : env(e) {}
  OCIEnv* env;
  std::vector<OCILobLocator*> locators;
  std::vector<ub4> rows_returned;
  ub4 lengths[64] = {};
  sb2 indicators[64] = {};
  ub2 rcodes[64] = {};
  sb4 status = OCI_CONTINUE;
};

// In-callback for RETURNING targets: it supplies no input and a NULL indicator. The indicator is
// static, so the pointer handed back stays valid after return.
sb4 null_in(void*, OCIBind*, ub4, ub4, void** bufpp, ub4* alenp, ub1* piecep, void** indpp) {
  static sb2 null_ind = -1;
  *bufpp = nullptr;
  *alenp = 0;
  *piecep = OCI_ONE_PIECE;
  *indpp = &null_ind;
  return OCI_CONTINUE;
}

// Called for each returned row. It records OCI_ATTR_ROWS_RETURNED, allocates a new locator and
// points the row's buffer, length, indicator and return code at slot `index`. The locator itself
// is handed over as the buffer, not its address. A non-CONTINUE status, or an index past 63,
// returns at once without filling anything.
sb4 locator_out(void* ctx, OCIBind* bind, ub4, ub4 index, void** bufpp, ub4** alenpp, ub1* piecep,
                void** indpp, ub2** rcodepp) {
  auto* r = static_cast<Returned*>(ctx);
  if (r->status != OCI_CONTINUE || index >= 64) return r->status;
  ub4 rows = 0;
  OCIAttrGet(bind, OCI_HTYPE_BIND, &rows, nullptr, OCI_ATTR_ROWS_RETURNED, nullptr);
  r->rows_returned.push_back(rows);
  OCILobLocator* loc = nullptr;
  OCIDescriptorAlloc(r->env, reinterpret_cast<void**>(&loc), OCI_DTYPE_LOB, 0, nullptr);
  r->locators.push_back(loc);
  *bufpp = loc;
  *alenpp = &r->lengths[index];
  *piecep = OCI_ONE_PIECE;
  *indpp = &r->indicators[index];
  *rcodepp = &r->rcodes[index];
  return OCI_CONTINUE;
}

TEST_F(LobTest, ReturningHandsBackWritableLocators) {
  OCIStmt* st = s_.prepare(
      "INSERT INTO T (ID, BODY, PIC) VALUES (:1, EMPTY_CLOB(), EMPTY_BLOB())"
      " RETURNING BODY, PIC INTO :2, :3");
  int id = 1;
  OCIBind* b[3] = {};
  OCIBindByPos(st, &b[0], s_.err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  Returned body(s_.env), pic(s_.env);
  // Data-at-exec binds carry no buffer. OCIBindDynamic below supplies one through the callbacks,
  // with a separate Returned for each column.
  ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(st, &b[1], s_.err, 2, nullptr, 8, SQLT_CLOB, nullptr, nullptr,
                                      nullptr, 0, nullptr, OCI_DATA_AT_EXEC))
      << s_.error();
  OCIBindByPos(st, &b[2], s_.err, 3, nullptr, 8, SQLT_BLOB, nullptr, nullptr, nullptr, 0, nullptr,
               OCI_DATA_AT_EXEC);
  OCIBindDynamic(b[1], s_.err, nullptr, null_in, &body, locator_out);
  OCIBindDynamic(b[2], s_.err, nullptr, null_in, &pic, locator_out);
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
      << s_.error();
  ASSERT_EQ(1u, body.locators.size());
  ASSERT_EQ(1u, pic.locators.size());
  EXPECT_EQ(0, body.indicators[0]);
  EXPECT_EQ(0u, length(body.locators[0]));  // EMPTY_CLOB()
  // Locators from RETURNING are written in the inserting transaction without a FOR UPDATE select.
  // The commit then makes the data visible to the query.
  ASSERT_EQ(OCI_SUCCESS, write(body.locators[0], 1, kMixed)) << s_.error();
  ASSERT_EQ(OCI_SUCCESS, write(pic.locators[0], 1, std::string("\x00\x7F", 2))) << s_.error();
  ASSERT_EQ(OCI_SUCCESS, OCITransCommit(s_.svc, s_.err, 0));
  EXPECT_EQ((Rows{{kMixed, "007F"}}), s_.query("SELECT BODY, PIC FROM T"));
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_F(LobTest, ReturningCallsBackPerRowAndValue) {
  // Rows 1 to 3 all match `ID > 0`, so the UPDATE touches all three.
  for (int id = 1; id <= 3; ++id) insert(id, "v" + std::to_string(id), "");
  OCIStmt* st = s_.prepare(
      "UPDATE T SET BODY = EMPTY_CLOB() WHERE ID > :lo RETURNING BODY, ID INTO :doc, :id");
  int lo = 0;
  OCIBind* b[3] = {};
  OCIBindByName(st, &b[0], s_.err, reinterpret_cast<const OraText*>(":lo"), 3, &lo, sizeof lo,
                SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  Returned docs(s_.env);
  OCIBindByPos(st, &b[1], s_.err, 2, nullptr, 8, SQLT_CLOB, nullptr, nullptr, nullptr, 0, nullptr,
               OCI_DATA_AT_EXEC);
  OCIBindDynamic(b[1], s_.err, nullptr, null_in, &docs, locator_out);
  struct Ids {
    int values[8] = {};
    ub4 lengths[8] = {};
    sb2 inds[8] = {};
    ub4 calls = 0;
  } ids;
  OCIBindByPos(st, &b[2], s_.err, 3, nullptr, sizeof(int), SQLT_INT, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DATA_AT_EXEC);
  // A lambda without captures converts to the plain function pointer OCIBindDynamic takes. It
  // fills its slot's length before handing out its pointer, and it passes no return-code slot.
  auto id_out = [](void* ctx, OCIBind*, ub4, ub4 index, void** bufpp, ub4** alenpp, ub1* piecep,
                   void** indpp, ub2** rcodepp) -> sb4 {
    auto* x = static_cast<Ids*>(ctx);
    ++x->calls;
    x->lengths[index] = sizeof(int);
    *bufpp = &x->values[index];
    *alenpp = &x->lengths[index];
    *piecep = OCI_ONE_PIECE;
    *indpp = &x->inds[index];
    *rcodepp = nullptr;
    return OCI_CONTINUE;
  };
  OCIBindDynamic(b[2], s_.err, nullptr, null_in, &ids, id_out);
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
      << s_.error();
  ub4 count = 0;
  OCIAttrGet(st, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, s_.err);
  EXPECT_EQ(3u, count);
  ASSERT_EQ(3u, docs.locators.size());
  // Each of the three callbacks already sees a row count of 3.
  EXPECT_EQ((std::vector<ub4>{3, 3, 3}), docs.rows_returned);
  ASSERT_EQ(3u, ids.calls);
  // A sum of 6 accepts ids 1, 2 and 3 in any row order.
  EXPECT_EQ(6, ids.values[0] + ids.values[1] + ids.values[2]);
  EXPECT_EQ(sizeof(int), ids.lengths[0]);
  // Each locator writes its own row.
  for (std::size_t r = 0; r < 3; ++r) {
    // Both callbacks use the same row index, so `docs.locators[r]` and `ids.values[r]` belong to
    // the same row. The ordered query below then pairs each id with its own body.
    ASSERT_EQ(OCI_SUCCESS, write(docs.locators[r], 1, "w" + std::to_string(ids.values[r])))
        << s_.error();
  }
  EXPECT_EQ((Rows{{"1", "w1"}, {"2", "w2"}, {"3", "w3"}}),
            s_.query("SELECT ID, BODY FROM T ORDER BY ID"));
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_F(LobTest, ReturningErrorsUndoTheStatement) {
  struct Case {
    const char* name;
    const char* sql;
    bool dynamic;     // bind the target with an out-callback
    sb4 callback_rc;  // what the callback returns
    int expected;     // Oracle error
  };
  const Case cases[] = {
      {"plain_bind_target",
       "INSERT INTO T (ID, BODY) VALUES (1, EMPTY_CLOB()) RETURNING BODY INTO :1", false,
       OCI_CONTINUE, 24369},
      {"callback_fails", "INSERT INTO T (ID, BODY) VALUES (1, EMPTY_CLOB()) RETURNING BODY INTO :1",
       true, OCI_ERROR, 24343},
      {"missing_into", "INSERT INTO T (ID, BODY) VALUES (1, EMPTY_CLOB()) RETURNING BODY", true,
       OCI_CONTINUE, 925},
      {"more_values_than_targets",
       "INSERT INTO T (ID, BODY) VALUES (1, EMPTY_CLOB()) RETURNING BODY, ID INTO :1", true,
       OCI_CONTINUE, 947},
      {"into_not_a_placeholder",
       "INSERT INTO T (ID, BODY) VALUES (1, EMPTY_CLOB()) RETURNING BODY INTO x", true,
       OCI_CONTINUE, 936},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OCIStmt* st = s_.prepare(c.sql);
    Returned r(s_.env);
    r.status = c.callback_rc;
    OCIBind* b = nullptr;
    // A plain bind passes no buffer and attaches no callback. For the dynamic cases, the callback
    // is attached only if the bind succeeded, and the execute runs either way.
    if (OCIBindByPos(st, &b, s_.err, 1, nullptr, 8, SQLT_CLOB, nullptr, nullptr, nullptr, 0,
                     nullptr, c.dynamic ? OCI_DATA_AT_EXEC : OCI_DEFAULT) == OCI_SUCCESS &&
        c.dynamic) {
      OCIBindDynamic(b, s_.err, nullptr, null_in, &r, locator_out);
    }
    EXPECT_EQ(OCI_ERROR, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT));
    EXPECT_EQ(c.expected, s_.error_code()) << s_.error();
    // Every case reuses id 1, so a count of 0 shows that each failed INSERT left no row behind.
    EXPECT_EQ(Rows{{"0"}}, s_.query("SELECT COUNT(*) FROM T"));
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }
}

TEST_F(LobTest, BadCallsGiveClearErrors) {
  insert(1, "abc", "\x01");
  commit();
  Session other;
  logon(other);
  OCILobLocator* read_only = new_locator(s_);
  OCILobLocator* unfilled = new_locator(s_);
  OCILobLocator* foreign = new_locator(other);
  OCILobLocator* locked = new_locator(s_);
  ASSERT_EQ(OCI_SUCCESS, select_into(s_, "SELECT BODY FROM T", SQLT_CLOB, read_only));
  ASSERT_EQ(OCI_SUCCESS, select_into(other, "SELECT BODY FROM T", SQLT_CLOB, foreign));
  ASSERT_EQ(OCI_SUCCESS, select_into(s_, "SELECT BODY FROM T FOR UPDATE", SQLT_CLOB, locked));
  // The three-byte character replaces the first character, so the value becomes "€bc".
  ASSERT_EQ(OCI_SUCCESS, write(locked, 1, "\xE2\x82\xAC")) << s_.error();  // "€bc"
  char buf[16];
  // Asks for 1 unit at `offset` into the shared 16-byte buffer with default character set and
  // form. `with_amount` false passes a null amount pointer.
  auto read = [&](OCILobLocator* loc, ub4 offset, ub4 bufl, bool with_amount = true) {
    ub4 amt = 1;
    return OCILobRead(s_.svc, s_.err, loc, with_amount ? &amt : nullptr, offset, buf, bufl, nullptr,
                      nullptr, 0, 0);
  };
  struct Case {
    const char* name;
    std::function<sword()> call;
    int error;
  };
  // Every case must fail through `s_.err`. "buffer_too_small_for_a_character" needs 3 bytes for
  // the first character of the locked value but gets 2. "other_session" reads another session's
  // locator through `s_.svc`. "offset_past_the_end" starts two past the 3-character value.
  const Case cases[] = {
      {"offset_zero", [&] { return read(read_only, 0, sizeof buf); }, 24801},
      {"offset_past_the_end", [&] { return read(read_only, 5, sizeof buf); }, 1403},
      {"no_amount", [&] { return read(read_only, 1, sizeof buf, false); }, 24801},
      {"no_buffer_space", [&] { return read(read_only, 1, 0); }, 24801},
      {"buffer_too_small_for_a_character", [&] { return read(locked, 1, 2); }, 24801},
      {"never_filled", [&] { return read(unfilled, 1, sizeof buf); }, 22275},
      {"other_session", [&] { return read(foreign, 1, sizeof buf); }, 22275},
      {"write_not_locked", [&] { return write(read_only, 1, "x"); }, 22920},
      {"write_beyond_the_largest_lob", [&] { return write(locked, 0xFFFFFFF0u, "x"); }, 22925},
      {"write_past_the_value_bound",
       [&] { return write(locked, vnh::ocisqlite::kMaxValueBytes + 1u, "x"); }, 22925},
      {"write_in_pieces",
       [&] {
         // A piece-wise write (OCI_FIRST_PIECE) is expected to fail with 3001.
         ub4 n = 1;
         return OCILobWrite(s_.svc, s_.err, locked, &n, 1, buf, 1, OCI_FIRST_PIECE, nullptr,
                            nullptr, 0, 0);
       },
       3001},
      {"read_with_callback",
       [&] {
         ub4 n = 1;
         // A read given a callback is expected to fail with 3001.
         return OCILobRead(
             s_.svc, s_.err, read_only, &n, 1, buf, sizeof buf, nullptr,
             [](void*, const void*, ub4, ub1) -> sb4 { return OCI_CONTINUE; }, 0, 0);
       },
       3001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OCI_ERROR, c.call());
    EXPECT_EQ(c.error, s_.error_code()) << s_.error();
  }
  // The failed calls left the LOB as it was; a freed locator is no handle.
  EXPECT_EQ(
      "\xE2\x82\xAC"
      "bc",
      poll_all(locked, 0, sizeof buf));
  // After the descriptor is freed, reading through the pointer returns OCI_INVALID_HANDLE rather
  // than an error code.
  OCIDescriptorFree(unfilled, OCI_DTYPE_LOB);
  EXPECT_EQ(OCI_INVALID_HANDLE, read(unfilled, 1, sizeof buf));
}

// The shared fixture database has LOBs for the tests above this library.
TEST_F(LobTest, FixtureDatabaseHasLobsOfEveryKind) {
  // An empty string from build_fixture_db is taken as success.
  const std::string db = dir_ + "/fixture.db";
  ASSERT_EQ("", vnh::fixture::build_fixture_db(db));
  Session hr;
  // A separate session logs on to the fixture file as HR.
  ASSERT_EQ(OCI_SUCCESS, hr.logon(db, "HR", "HR")) << hr.error();
  struct Case {
    const char* sql;
    ub2 dty;
    ub4 length;
    ub1 form;
  };
  // The third picture has length 0 and GetLength succeeds, so it is an empty LOB, not a NULL.
  const Case cases[] = {
      {"SELECT CAPTION FROM MEDIA WHERE MEDIAID = 1", SQLT_CLOB, 12, SQLCS_NCHAR},
      {"SELECT PICTURE FROM MEDIA WHERE MEDIAID = 2", SQLT_BLOB, 4096, 0},
      {"SELECT PICTURE FROM MEDIA WHERE MEDIAID = 3", SQLT_BLOB, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    OCILobLocator* loc = new_locator(hr);
    ASSERT_EQ(OCI_SUCCESS, select_into(hr, c.sql, c.dty, loc)) << hr.error();
    ub4 len = 0;
    ub1 form = 9;
    EXPECT_EQ(OCI_SUCCESS, OCILobGetLength(hr.svc, hr.err, loc, &len));
    EXPECT_EQ(c.length, len);
    EXPECT_EQ(OCI_SUCCESS, OCILobCharSetForm(hr.env, hr.err, loc, &form));
    EXPECT_EQ(c.form, form);
  }
  // SCAN is read as text and rendered in hex.
  EXPECT_EQ((Rows{{"0102030405"}}), hr.query("SELECT SCAN FROM MEDIA WHERE MEDIAID = 1"));
}

}  // namespace
}  // namespace ocitest
