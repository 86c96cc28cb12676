// Shared wire records: round trips, golden bytes, limits, attribute lists.
#include "server/wire_xdr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "harness/xdr_fixture.h"
#include "server/dae_errors.h"
#include "server/wire_alloc.h"

namespace vnh {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::Decode;
using testing::Encode;
using testing::Free;
using testing::Units;

// Copies text into a malloc'd string so the records' free routines can release it; a null input
// stays null, which matches the null-text case on the wire.
char* Dup(const char* text) {
  return text == nullptr ? nullptr : strdup(text);
}

TEST(WireStrings, ProgramStringGoldenBytes) {
  struct Case {
    const char* text;
    Bytes wire;
  };
  // The golden bytes show that the length word counts the terminator. Null travels as 0 and the
  // empty string as 1. "abcde" travels as 6, then the five characters, the NUL and two pad bytes
  // to reach 8.
  const Case kCases[] = {
      {nullptr, Units({0})},
      {"", Units({1})},
      {"abcde", Concat({Units({6}), {'a', 'b', 'c', 'd', 'e', 0, 0, 0}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text == nullptr ? "<none>" : c.text);
    char* text = const_cast<char*>(c.text);
    EXPECT_EQ(Encode([&](XDR* x) { return xdr_ProgString(x, &text); }), c.wire);
    // Starts from a non-null pointer that must not be written through, so each case requires the
    // decoder to assign back itself: null for a length of 0, a fresh buffer otherwise.
    char* back = reinterpret_cast<char*>(1);
    ASSERT_TRUE(Decode([&](XDR* x) { return xdr_ProgString(x, &back); }, c.wire));
    if (c.text == nullptr)
      EXPECT_EQ(back, nullptr);
    else
      EXPECT_STREQ(back, c.text);
    // Free mode releases the decoded text and must leave the pointer null.
    Free([&](XDR* x) { return xdr_ProgString(x, &back); });
    EXPECT_EQ(back, nullptr);
  }
  char* huge = nullptr;  // a length beyond the cap is refused before allocating
  // Only the length word follows, so a refusal here also means nothing was reserved for the
  // declared size.
  EXPECT_FALSE(Decode([&](XDR* x) { return xdr_ProgString(x, &huge); }, Units({0xFFFFFFFF})));
  EXPECT_EQ(huge, nullptr);
  // A NUL among the characters would cut the text short: refused.
  for (const Bytes& wire : {Concat({Units({5}), {'d', 'e', 0, 'x', 0, 0, 0, 0}}),
                            Concat({Units({4}), {'a', 'b', 0, 0}})}) {
    // Each wire's last declared byte is a NUL, but each also holds an earlier NUL at index 2; the
    // decoder accepts the terminator only in the last position.
    char* cut = nullptr;
    EXPECT_FALSE(Decode([&](XDR* x) { return xdr_ProgString(x, &cut); }, wire));
    // Whatever the failed decode allocated is released through free mode, so a partial result
    // leaks nothing.
    Free([&](XDR* x) { return xdr_ProgString(x, &cut); });
  }
}

TEST(WireRecords, ColDescRoundTripAndNameLimit) {
  // Value-initialised so the pointers left unset, such as table_name, start null and must come
  // back null.
  DAEColDesc d{};
  // Exactly kColDescNameMax characters, the longest name accepted; the rest of the array stays
  // zero and terminates it.
  std::memset(d.name, 'n', kColDescNameMax);
  d.label = Dup("LABEL");
  d.owner_name = Dup("OWNER");
  d.oracle_type = -9999;
  d.sql_type = -9;
  d.nullability = 49;
  d.column_size = 4000;
  d.scale = 2;
  d.display_size = 4001;
  d.c_type = 26;
  d.length = 4000;
  bool ok = false;
  // The ok flag carries the encoder's result apart from the bytes; the second encode below depends
  // on it to show failure.
  Bytes wire = Encode([&](XDR* x) { return xdr_DAEColDesc(x, &d); }, &ok);
  ASSERT_TRUE(ok);
  DAEColDesc back{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DAEColDesc(x, &back); }, wire));
  // Compared as std::string so the whole length is checked, not only a prefix.
  EXPECT_EQ(std::string(back.name), std::string(kColDescNameMax, 'n'));
  EXPECT_STREQ(back.label, "LABEL");
  EXPECT_STREQ(back.owner_name, "OWNER");
  EXPECT_EQ(back.table_name, nullptr);
  EXPECT_EQ(back.oracle_type, -9999);
  EXPECT_EQ(back.sql_type, -9);
  EXPECT_EQ(back.nullability, 49u);
  EXPECT_EQ(back.column_size, 4000u);
  EXPECT_EQ(back.scale, 2);
  EXPECT_EQ(back.display_size, 4001u);
  EXPECT_EQ(back.c_type, 26);
  EXPECT_EQ(back.length, 4000u);
  Free([&](XDR* x) { return xdr_DAEColDesc(x, &back); });
  EXPECT_EQ(back.label, nullptr);

  // Index kColDescNameMax held the terminator, so overwriting it makes the name one past the cap.
  d.name[kColDescNameMax] = 'n';  // 41 characters
  Encode([&](XDR* x) { return xdr_DAEColDesc(x, &d); }, &ok);
  EXPECT_FALSE(ok);
  // Declares 41 and supplies 44 bytes, which is 41 rounded up to a multiple of four, so the
  // refusal comes from the length alone and not from running out of input.
  Bytes long_name = Concat({Units({41}), Bytes(44, 'n')});
  EXPECT_FALSE(Decode([&](XDR* x) { return xdr_DAEColDesc(x, &back); }, long_name));
  // Releases label and owner_name, the two strings Dup gave d.
  Free([&](XDR* x) { return xdr_DAEColDesc(x, &d); });
}

TEST(WireRecords, ColDescArrays) {
  // A count of zero still yields a usable first element, which is written here and later freed as
  // one entry.
  DAEColDesc* one = DAEColDescsAlloc(0);
  ASSERT_NE(one, nullptr);
  one[0].label = Dup("kept only by the array");
  // Freeing the array must also free the label, which nothing else points to.
  DAEColDescsFree(one, 1);
  // A null array is accepted whatever count comes with it.
  DAEColDescsFree(nullptr, 3);
}

TEST(WireRecords, RowArrayEntries) {
  RowArrayEntry e{-9, 24, 32760, 3, 1};
  Bytes wire = Encode([&](XDR* x) { return xdr_RowArrayEntry(x, &e); });
  // Five fields take one 4-byte unit each, with -9 in two's complement as 0xFFFFFFF7.
  EXPECT_EQ(wire, Units({0xFFFFFFF7, 24, 32760, 3, 1}));
  RowArrayEntry back{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_RowArrayEntry(x, &back); }, wire));
  EXPECT_EQ(std::memcmp(&back, &e, sizeof e), 0);

  RowArrayEntry24 e24{12, 17, 10, 0, -1, Dup("param")};
  wire = Encode([&](XDR* x) { return xdr_RowArrayEntry24(x, &e24); });
  RowArrayEntry24 back24{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_RowArrayEntry24(x, &back24); }, wire));
  EXPECT_EQ(back24.direction, -1);
  EXPECT_STREQ(back24.text, "param");
  Free([&](XDR* x) { return xdr_RowArrayEntry24(x, &back24); });
  // The original and the decoded record each own a separate text, so both are freed.
  Free([&](XDR* x) { return xdr_RowArrayEntry24(x, &e24); });
}

TEST(WireRecords, AttributeEntryOfEachKind) {
  // One entry per value kind; the fields are sub_id, id, kind and the value union.
  ATTR_Entry entries[4] = {};
  entries[0] = {0, 5, kAttrText, {}};
  entries[0].value.text = Dup("text");
  entries[1] = {2, 6, kAttrInt32, {}};
  entries[1].value.i32 = -42;
  entries[2] = {3, 7, kAttrUInt32, {}};
  entries[2].value.u32 = 0xFFFFFFF0u;
  entries[3] = {4, -1, kAttrDouble, {}};
  entries[3].value.f64 = 1.0;
  for (ATTR_Entry& e : entries) {
    SCOPED_TRACE(e.kind);
    Bytes wire = Encode([&](XDR* x) { return xdr_AttrEntry(x, &e); });
    ATTR_Entry back{};
    ASSERT_TRUE(Decode([&](XDR* x) { return xdr_AttrEntry(x, &back); }, wire));
    EXPECT_EQ(back.sub_id, e.sub_id);
    EXPECT_EQ(back.id, e.id);
    EXPECT_EQ(back.kind, e.kind);
    // Text is compared by content because the decoded pointer is a new allocation; other kinds
    // compare the union's bytes.
    if (e.kind == kAttrText)
      EXPECT_STREQ(back.value.text, "text");
    else
      EXPECT_EQ(std::memcmp(&back.value, &e.value, sizeof e.value), 0);
    Free([&](XDR* x) { return xdr_AttrEntry(x, &back); });
  }
  // Golden bytes: sub_id 4, id -1 as 0xFFFFFFFF, kind 3, then 1.0 as an IEEE 754 double with the
  // high word 0x3FF00000 first and a low word of 0.
  EXPECT_EQ(Encode([&](XDR* x) { return xdr_AttrEntry(x, &entries[3]); }),
            Units({4, 0xFFFFFFFF, 3, 0x3FF00000, 0}));
  ATTR_Entry bad{};
  // Kind 4 is one past the 3 that kAttrDouble travels as, and the decoder refuses it.
  EXPECT_FALSE(Decode([&](XDR* x) { return xdr_AttrEntry(x, &bad); }, Units({0, 1, 4, 0})));
  // Clearing frees the text member and leaves it null.
  ATTR_EntryClear(&entries[0]);
  EXPECT_EQ(entries[0].value.text, nullptr);
}

TEST(WireRecords, AttributeListFilter) {
  // The id-5 entries cover sub_id 0, 2 and 3, and sub_id 0 is the all-columns entry.
  ATTR_Entry entries[] = {
      {0, 5, kAttrInt32, {}},
      {2, 5, kAttrInt32, {}},
      {3, 5, kAttrInt32, {}},
      {1, -3, kAttrInt32, {}},  // ignored
  };
  entries[0].value.i32 = 1;
  entries[1].value.i32 = 1;
  entries[2].value.i32 = 2;
  // Preset to a meaningless count so the result must come from the call.
  uint16_t n = 9;
  ATTR_Entry* kept = nullptr;
  ASSERT_EQ(ATTR_ListFilter(4, entries, &n, &kept, 0), kDaeOk);
  // The negative-id entry is ignored and sub_id 2 repeats the all-columns value 1. That leaves
  // sub_id 0 and sub_id 3, whose value 2 differs.
  ASSERT_EQ(n, 2);
  EXPECT_EQ(kept[0].sub_id, 0);
  EXPECT_EQ(kept[1].sub_id, 3);
  EXPECT_EQ(kept[1].value.i32, 2);
  // In this mode the kept entries are one block released with plain free.
  std::free(kept);

  ATTR_Entry out[2];
  // The two calls differ only in the third argument, and the expected counts of 0 and 1 show that
  // it changes what is collected.
  EXPECT_EQ(ATTR_Collect(4, entries, 0, out, 0), 0);
  EXPECT_EQ(ATTR_Collect(4, entries, 1, out, 0), 1);

  // A column entry of another id forgets the all-columns entry.
  ATTR_Entry forget[] = {{0, 5, kAttrInt32, {}}, {2, 6, kAttrInt32, {}}, {3, 5, kAttrInt32, {}}};
  // Counting works with a null output array. All three count, because sub_id 2's id-6 entry drops
  // the remembered all-columns entry before sub_id 3's entry is compared.
  EXPECT_EQ(ATTR_Collect(3, forget, 0, nullptr, 0), 3);

  // Copy mode owns its texts; a copy that fails gives 16 and nothing.
  char text[] = "shared";
  ATTR_Entry texts[] = {{0, 1, kAttrText, {}}};
  texts[0].value.text = text;
  ASSERT_EQ(ATTR_ListFilter(1, texts, &n, &kept, kAttrCopyTexts), kDaeOk);
  EXPECT_NE(kept[0].value.text, text);
  EXPECT_STREQ(kept[0].value.text, "shared");
  // Frees the copied texts together with the array, unlike the plain free used above.
  ATTR_EntryFree(kept);
  // Lets one allocation succeed and fails the next, so the call fails partway and must release
  // what it built.
  TEST_wire_fail_allocs_after(1);
  EXPECT_EQ(ATTR_ListFilter(1, texts, &n, &kept, kAttrCopyTexts), kDaeNoMemory);
  // Restores normal allocation before anything else allocates.
  TEST_wire_fail_allocs_after(-1);
  // On failure both outputs are reset: no count and no array.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(kept, nullptr);
  // Zero entries with a null array succeed.
  EXPECT_EQ(ATTR_ListFilter(0, nullptr, &n, &kept, 0), kDaeOk);
}

TEST(WireRecords, ConnectInfo) {
  ConnectInfo c{};
  // Control and DEL bytes inside the tag must come back unchanged.
  c.client_tag = Dup("W\x7f\x01\x01x");
  c.oracle_sid = Dup("ORCL");
  // A nonzero read_only decodes as 1, as the check below shows.
  c.read_only = 7;
  c.user = Dup("scott");
  c.password = Dup("");
  c.spare_u16_10 = 65535;
  c.local_ptr = &c;  // never travels
  Bytes wire = Encode([&](XDR* x) { return xdr_ConnectInfo(x, &c); });
  ConnectInfo back{};
  // Preset non-null so the decoder must clear it, since the field is not carried.
  back.local_ptr = &back;
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_ConnectInfo(x, &back); }, wire));
  EXPECT_STREQ(back.client_tag, "W\x7f\x01\x01x");
  EXPECT_STREQ(back.oracle_sid, "ORCL");
  EXPECT_EQ(back.connect_string, nullptr);
  EXPECT_EQ(back.read_only, 1);
  EXPECT_STREQ(back.user, "scott");
  EXPECT_STREQ(back.password, "");
  EXPECT_EQ(back.spare_u16_10, 65535);
  EXPECT_EQ(back.local_ptr, nullptr);
  back.local_ptr = malloc(8);  // what the driver may hang there is freed too
  Free([&](XDR* x) { return xdr_ConnectInfo(x, &back); });
  EXPECT_EQ(back.user, nullptr);
  // Free mode releases local_ptr too and nulls it.
  EXPECT_EQ(back.local_ptr, nullptr);
  // c.local_ptr points at c on the stack, so it is cleared before free mode could hand it to free.
  c.local_ptr = nullptr;
  Free([&](XDR* x) { return xdr_ConnectInfo(x, &c); });
}

TEST(WireRecords, XidTravelsIn32BitUnits) {
  XID xid{};
  xid.formatID = 1;
  xid.gtrid_length = 3;
  xid.bqual_length = 2;
  std::memcpy(xid.data, "abc\xff\x01", 5);
  Bytes wire = Encode([&](XDR* x) { return xdr_XID(x, &xid); });
  // 524 bytes: three header units of 4 bytes, then 128 data characters each widened to a 4-byte
  // unit (12 + 512).
  ASSERT_EQ(wire.size(), 524u);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 16), Units({1, 3, 2, 'a'}));
  // Bytes 24 to 28 hold the fourth data character; 0xff arrives as 0xFFFFFFFF, so each character
  // is sign-extended into its unit.
  EXPECT_EQ(Bytes(wire.begin() + 24, wire.begin() + 28), Units({0xFFFFFFFF}));  // char 0xff
  XID back{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_XID(x, &back); }, wire));
  // The whole record round trips, including the zeroed tail of data.
  EXPECT_EQ(std::memcmp(&back, &xid, sizeof xid), 0);

  xid.formatID = -1;
  xid.gtrid_length = xid.bqual_length = 0;
  wire = Encode([&](XDR* x) { return xdr_XID(x, &xid); });
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_XID(x, &back); }, wire));
  EXPECT_EQ(back.formatID, -1);

  struct Bad {
    uint32_t gtrid, bqual;
  };
  // 65 is one past the largest length accepted. 0xFFFFFFFF and 0x80000000 read as negative when
  // signed, and these are refused too.
  for (Bad b : {Bad{65, 0}, Bad{0, 65}, Bad{0xFFFFFFFF, 0}, Bad{0, 0x80000000}}) {
    SCOPED_TRACE(b.gtrid);
    // All 512 data bytes are present, so only the lengths cause the refusal.
    Bytes bad = Concat({Units({1, b.gtrid, b.bqual}), Bytes(512, 0)});
    EXPECT_FALSE(Decode([&](XDR* x) { return xdr_XID(x, &back); }, bad));
  }
}

TEST(WireRecords, StringListHoldsAtMostTen) {
  for (uint32_t n : {10u, 11u}) {
    SCOPED_TRACE(n);
    // native_error, count, and a zeroed array of count text pointers.
    StrList list{-942, n, static_cast<char**>(calloc(n, sizeof(char*)))};
    for (uint32_t i = 0; i < n; ++i) list.texts[i] = Dup(("message " + std::to_string(i)).c_str());
    bool ok = false;
    Bytes wire = Encode([&](XDR* x) { return xdr_StrList(x, &list); }, &ok);
    // Ten texts encode and eleven do not.
    EXPECT_EQ(ok, n <= kStrListMax);
    if (ok) {
      StrList back{};
      ASSERT_TRUE(Decode([&](XDR* x) { return xdr_StrList(x, &back); }, wire));
      EXPECT_EQ(back.native_error, -942);
      ASSERT_EQ(back.count, n);
      EXPECT_STREQ(back.texts[9], "message 9");
      FreeStrArray(&back);
      // FreeStrArray also resets the count to 0.
      EXPECT_EQ(back.count, 0u);
    }
    // Freed for both counts, including the eleven that failed to encode.
    FreeStrArray(&list);
  }
  StrPair pair{Dup("a"), Dup("b")};
  FreeStrPair(&pair);
  // FreeStrPair nulls the members it frees.
  EXPECT_EQ(pair.first, nullptr);
}

TEST(WireRecords, CatalogArguments) {
  CatArgs3S3U args{{Dup(""), nullptr, Dup("EMP")}, {1, 2, 65535}};
  Bytes wire = Encode([&](XDR* x) { return xdr_CatArgs3S3U(x, &args); });
  // Texts use the program-string form: 1 for the empty string's terminator, 0 for null, and 4 for
  // "EMP" plus its NUL. Each flag then takes one 4-byte unit.
  EXPECT_EQ(wire, Concat({Units({1, 0, 4}), Bytes{'E', 'M', 'P', 0}, Units({1, 2, 65535})}));
  CatArgs3S3U back{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_CatArgs3S3U(x, &back); }, wire));
  EXPECT_STREQ(back.texts[2], "EMP");
  EXPECT_EQ(back.flags[2], 65535);
  Free([&](XDR* x) { return xdr_CatArgs3S3U(x, &back); });
  Free([&](XDR* x) { return xdr_CatArgs3S3U(x, &args); });

  // The other records are runs of texts: the count decides the shape.
  CatArgs6S six{{Dup("1"), Dup("2"), Dup("3"), Dup("4"), Dup("5"), Dup("6")}};
  wire = Encode([&](XDR* x) { return xdr_CatArgs6S(x, &six); });
  // Each one-character text costs 8 bytes: a length word of 2, then the character and its NUL
  // padded to four.
  EXPECT_EQ(wire.size(), 6u * 8);
  CatArgs4S four{};
  EXPECT_FALSE(Decode([&](XDR* x) { return xdr_CatArgs4S_39(x, &four); }, wire));  // 2 left over
  // The four-text decode filled texts before failing, so they are freed.
  Free([&](XDR* x) { return xdr_CatArgs4S_39(x, &four); });
  Free([&](XDR* x) { return xdr_CatArgs6S(x, &six); });
}

TEST(WireWide, CharactersBeyondTheBmpAndPieceBoundaries) {
  // 600 euro signs (1800 UTF-8 bytes) cross the 512-byte pieces mid-sequence.
  std::wstring text(600, L'\u20AC');
  // U+1F600 lies beyond the BMP and takes four UTF-8 bytes.
  text += L"\U0001F600";
  wchar_t* in = text.data();
  Bytes wire = Encode([&](XDR* x) { return xdr_wstring(x, &in); });
  // The header holds the character count, then the UTF-8 byte count: 600 + 1 characters and 600 *
  // 3 + 4 = 1804 bytes.
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), Units({601, 1804}));
  wchar_t* out = nullptr;
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_wstring(x, &out); }, wire));
  EXPECT_EQ(std::wstring(out), text);
  Free([&](XDR* x) { return xdr_wstring(x, &out); });

  struct Bad {
    const char* name;
    uint32_t chars;
    Bytes utf8;
  };
  // Each case pairs a declared character count with UTF-8 bytes that are malformed or disagree
  // with that count.
  const Bad kBad[] = {
      {"truncated sequence", 1, {0xE2, 0x82}},
      {"bytes left over", 1, {'a', 'b'}},
      {"invalid byte", 2, {0x80, 'a'}},
      {"bytes for no characters", 0, {'a'}},
      {"more bytes than four per character", 1, {'a', 'b', 'c', 'd', 'e'}},
  };
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.name);
    Bytes padded = b.utf8;
    // Pads to a multiple of four: 2 bytes become 4 and 5 become 8.
    padded.resize((padded.size() + 3) / 4 * 4);
    // The header's byte count is the unpadded length.
    Bytes bad = Concat({Units({b.chars, static_cast<uint32_t>(b.utf8.size())}), padded});
    EXPECT_FALSE(Decode([&](XDR* x) { return xdr_wstring(x, &out); }, bad));
    // Frees anything the failed decode left in out.
    Free([&](XDR* x) { return xdr_wstring(x, &out); });
  }
}

TEST(WireDataChunks, WideCharactersTravelAsUtf8) {
  const wchar_t abc[3] = {L'a', L'b', L'c'};
  auto* data = reinterpret_cast<uint8_t*>(const_cast<wchar_t*>(abc));
  // Both lengths are in bytes: 12 here, as the decoded length below requires.
  uint32_t length = sizeof abc;
  int32_t reported = sizeof abc;
  Bytes wire = Encode([&](XDR* x) {
    return xdr_DataChunk(x, kCtFixedWide, &data, &length) &&
           xdr_DataLength(x, kCtFixedWide, &reported);
  });
  // On the wire the three characters become three UTF-8 bytes, and both lengths become 3, the byte
  // count after conversion.
  EXPECT_EQ(wire, Concat({Units({3}), Bytes{'a', 'b', 'c', 0}, Units({3})}));
  uint8_t* back = nullptr;
  uint32_t back_length = 0;
  int32_t back_reported = 0;
  ASSERT_TRUE(Decode(
      [&](XDR* x) {
        return xdr_DataChunk(x, kCtFixedWide, &back, &back_length) &&
               xdr_DataLength(x, kCtFixedWide, &back_reported);
      },
      wire));
  // Decoding converts back: 3 UTF-8 bytes become three wide characters, or 12 bytes, and the
  // reported length scales the same way.
  EXPECT_EQ(back_length, 12u);
  EXPECT_EQ(back_reported, 12);
  EXPECT_EQ(std::memcmp(back, abc, sizeof abc), 0);
  EXPECT_EQ(reinterpret_cast<wchar_t*>(back)[3], 0);  // room for a terminator
  Free([&](XDR* x) { return xdr_DataChunk(x, kCtFixedWide, &back, &back_length); });

  // A value may begin with a zero character.
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DataChunk(x, kCtFixedWide, &back, &back_length); },
                     Concat({Units({2}), Bytes{0, 'a', 0, 0}})));
  // Two characters give 8 bytes, the zero character included, so a zero does not end the value.
  EXPECT_EQ(back_length, 8u);
  Free([&](XDR* x) { return xdr_DataChunk(x, kCtFixedWide, &back, &back_length); });

  // Negative lengths are status values: they pass unchanged for every type.
  for (int32_t status : {-1, -4, -2}) {
    int32_t value = status;
    wire = Encode([&](XDR* x) { return xdr_DataLength(x, kCtFixedWide, &value); });
    // Each status travels as its two's-complement word.
    EXPECT_EQ(wire, Units({static_cast<uint32_t>(status)}));
    ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DataLength(x, kCtFixedWide, &value); }, wire));
    EXPECT_EQ(value, status);
  }
  int32_t too_long = 0;
  // 0x40000000 times the four bytes per character seen above is 2^32, which no 32-bit length
  // holds, so the decode is refused.
  EXPECT_FALSE(Decode([&](XDR* x) { return xdr_DataLength(x, kCtFixedWide, &too_long); },
                      Units({0x40000000})));

  // Other types, and wide values shorter than one character, go as they are.
  uint8_t two[2] = {1, 2};
  // Two bytes are shorter than one wide character, so they travel unconverted even as
  // kCtFixedWide.
  data = two;
  length = 2;
  EXPECT_EQ(Encode([&](XDR* x) { return xdr_DataChunk(x, kCtFixedWide, &data, &length); }),
            Concat({Units({2}), Bytes{1, 2, 0, 0}}));
  // Binary cells decode as they are: 2 bytes in, a length of 2 out.
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DataChunk(x, kCtBinaryCell, &back, &back_length); },
                     Concat({Units({2}), Bytes{1, 2, 0, 0}})));
  EXPECT_EQ(back_length, 2u);
  Free([&](XDR* x) { return xdr_DataChunk(x, kCtBinaryCell, &back, &back_length); });
}

}  // namespace
}  // namespace vnh

namespace vnh {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::Decode;
using testing::Encode;
using testing::Free;
using testing::Units;

// Counted values beyond the eager-allocation size grow as their bytes
// arrive: large values still round trip, and a declared length the stream
// does not hold fails without ever being allocated whole.
TEST(WireCounted, LargeValuesGrowAsTheyArrive) {
  // 300 KiB plus 3 bytes is not a multiple of four, so the last unit also carries one pad byte.
  const std::string text(300 * 1024 + 3, 'x');
  DAEBytesCell cell{};
  cell.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
  cell.length = static_cast<uint32_t>(text.size());
  bool ok = false;
  const Bytes wire = Encode([&](XDR* x) { return xdr_CountedText(x, &cell, nullptr); }, &ok);
  ASSERT_TRUE(ok);
  DAEBytesCell back{};
  EXPECT_TRUE(Decode([&](XDR* x) { return xdr_CountedText(x, &back, nullptr); }, wire));
  ASSERT_EQ(back.length, text.size());
  EXPECT_EQ(std::memcmp(back.data, text.data(), text.size()), 0);
  EXPECT_EQ(back.data[back.length], 0);  // texts come terminated
  Free([&](XDR* x) { return xdr_CountedText(x, &back, nullptr); });

  const Bytes liar = Concat({Units({60u << 20}), Bytes(12, 'y')});  // 60 MiB declared
  DAEBytesCell partial{};
  // Only 12 bytes follow a 60 MiB length, so the decode must fail once input runs out.
  EXPECT_FALSE(Decode([&](XDR* x) { return xdr_CountedBytes(x, &partial, nullptr); }, liar));
  Free([&](XDR* x) { return xdr_CountedBytes(x, &partial, nullptr); });
  // After free mode nothing is left of the partly filled buffer.
  EXPECT_EQ(partial.data, nullptr);
}

// Zeroed allocation hands out zeroed blocks at every size, small blocks
// that a freed, dirtied block of the same size came back as included; a
// product that overflows is refused.
TEST(WireAlloc, ZeroedBlocksAtEverySize) {
  // Sizes on both sides of 1024, plus zero and a large block.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{24}, size_t{1023}, size_t{1024},
                            size_t{1025}, size_t{300 * 1024}}) {
    SCOPED_TRACE(size);
    // Three rounds, so a block filled with 0xAB and freed can come back from the next call and
    // must be zeroed again.
    for (int round = 0; round < 3; ++round) {
      auto* block = static_cast<unsigned char*>(wire_calloc(size, 1));
      ASSERT_NE(block, nullptr);
      for (size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
      std::memset(block, 0xAB, size);
      // Blocks are released with std::free, so wire_calloc memory must be compatible with it.
      std::free(block);
    }
  }
  // SIZE_MAX / 2 times 3 exceeds SIZE_MAX, so the product overflows and the call returns null.
  EXPECT_EQ(wire_calloc(SIZE_MAX / 2, 3), nullptr);
}

}  // namespace
}  // namespace vnh
