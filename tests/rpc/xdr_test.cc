// XDR codecs and the memory stream: exact wire bytes, bounds, allocation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rpc/xdr.h"

namespace vnh {
namespace {

using Bytes = std::vector<uint8_t>;

// Encodes through fn into a 64-byte memory stream; returns the bytes written.
Bytes encode(const std::function<bool_t(XDR*)>& fn) {
  // The buffer starts zeroed and only the first xdr_getpos bytes are returned, so the result is
  // exactly what the codec wrote; a value needing more than 64 bytes makes fn fail and the EXPECT
  // report it.
  uint8_t buf[64] = {};
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  EXPECT_TRUE(fn(&x));
  return Bytes(buf, buf + xdr_getpos(&x));
}

// Decodes fn over exactly these bytes; also reports what was left.
bool_t decode(Bytes bytes, const std::function<bool_t(XDR*)>& fn, uint32_t* left = nullptr) {
  XDR x;
  // The bytes are taken by value so the stream reads its own copy and the caller can pass a braced
  // list directly.
  xdrmem_create(&x, bytes.data(), static_cast<uint32_t>(bytes.size()), XDR_DECODE);
  bool_t ok = fn(&x);
  // For the memory stream x_handy is the count of bytes still unread, so 0 here means the codec
  // consumed every byte, padding included.
  if (left != nullptr) *left = x.x_handy;
  return ok;
}

// The pointer and element count that xdr_array fills on decode and reads on encode and free.
struct IntList {
  int32_t* items = nullptr;
  uint32_t count = 0;
};
bool_t xdr_int_list(XDR* x, IntList* l) {
  return xdr_array(x, &l->items, &l->count, kXdrNoBound, xdr_proc_of<xdr_int>);
}

// One row per integer-like codec: enc writes a captured variable, wire is the exact expected
// encoding, and dec_check both decodes and compares, so it returns false on either a decode
// failure or a wrong value.
struct IntCase {
  const char* name;
  std::function<bool_t(XDR*)> enc;
  Bytes wire;
  std::function<bool_t(XDR*)> dec_check;  // decodes and checks the value read back
};

TEST(XdrCodecs, IntegersMoveOneUnitEach) {
  int32_t i = -2;
  uint32_t u = 0xDEADBEEF;
  int16_t s = -1;
  uint16_t us = 0xFFFF;
  int8_t c = -128;
  uint8_t uc = 0xAB;
  int32_t b = 7;
  int32_t e = 3;
  float f = 1.0f;
  double d = 1.0;
  // Every row takes one 4-byte unit except double, which takes two; narrow types widen to a full
  // unit, e.g. short -1 becomes FF FF FF FF by sign extension while u_short 0xFFFF becomes 00 00
  // FF FF.
  const IntCase cases[] = {
      {"int",
       [&](XDR* x) { return xdr_int(x, &i); },
       {0xFF, 0xFF, 0xFF, 0xFE},
       [](XDR* x) {
         int32_t v = 0;
         return xdr_int(x, &v) && v == -2;
       }},
      {"long_is_32_bits",
       [&](XDR* x) { return xdr_long(x, &i); },
       {0xFF, 0xFF, 0xFF, 0xFE},
       [](XDR* x) {
         int32_t v = 0;
         return xdr_long(x, &v) && v == -2;
       }},
      {"u_int",
       [&](XDR* x) { return xdr_u_int(x, &u); },
       {0xDE, 0xAD, 0xBE, 0xEF},
       [](XDR* x) {
         uint32_t v = 0;
         return xdr_u_int(x, &v) && v == 0xDEADBEEF;
       }},
      {"u_long",
       [&](XDR* x) { return xdr_u_long(x, &u); },
       {0xDE, 0xAD, 0xBE, 0xEF},
       [](XDR* x) {
         uint32_t v = 0;
         return xdr_u_long(x, &v) && v == 0xDEADBEEF;
       }},
      {"short_sign_extends",
       [&](XDR* x) { return xdr_short(x, &s); },
       {0xFF, 0xFF, 0xFF, 0xFF},
       [](XDR* x) {
         int16_t v = 0;
         return xdr_short(x, &v) && v == -1;
       }},
      {"u_short_zero_extends",
       [&](XDR* x) { return xdr_u_short(x, &us); },
       {0x00, 0x00, 0xFF, 0xFF},
       [](XDR* x) {
         uint16_t v = 0;
         return xdr_u_short(x, &v) && v == 0xFFFF;
       }},
      {"char_sign_extends",
       [&](XDR* x) { return xdr_char(x, &c); },
       {0xFF, 0xFF, 0xFF, 0x80},
       [](XDR* x) {
         int8_t v = 0;
         return xdr_char(x, &v) && v == -128;
       }},
      {"u_char",
       [&](XDR* x) { return xdr_u_char(x, &uc); },
       {0x00, 0x00, 0x00, 0xAB},
       [](XDR* x) {
         uint8_t v = 0;
         return xdr_u_char(x, &v) && v == 0xAB;
       }},
      {"bool_nonzero_is_1",
       [&](XDR* x) { return xdr_bool(x, &b); },
       {0, 0, 0, 1},
       [](XDR* x) {
         int32_t v = 0;
         return xdr_bool(x, &v) && v == 1;
       }},
      {"enum",
       [&](XDR* x) { return xdr_enum(x, &e); },
       {0, 0, 0, 3},
       [](XDR* x) {
         int32_t v = 0;
         return xdr_enum(x, &v) && v == 3;
       }},
      {"float",
       [&](XDR* x) { return xdr_float(x, &f); },
       {0x3F, 0x80, 0, 0},
       [](XDR* x) {
         float v = 0;
         return xdr_float(x, &v) && v == 1.0f;
       }},
      {"double_high_word_first",
       [&](XDR* x) { return xdr_double(x, &d); },
       {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
       [](XDR* x) {
         double v = 0;
         return xdr_double(x, &v) && v == 1.0;
       }},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(encode(t.enc), t.wire);
    // Starting at 99 keeps a decode that never stores a remainder from passing as 0.
    uint32_t left = 99;
    EXPECT_TRUE(decode(t.wire, t.dec_check, &left));
    EXPECT_EQ(left, 0u);
  }
}

TEST(XdrCodecs, NarrowDecodesKeepLowBitsAndBoolNormalises) {
  // A unit whose high half is not a sign or zero extension of the low half: narrow decodes accept
  // it and keep only the low bits, so short gets 0x89AB and char gets 0xAB read as signed.
  Bytes wire = {0x12, 0x34, 0x89, 0xAB};
  int16_t s = 0;
  uint8_t uc = 0;
  int8_t c = 0;
  EXPECT_TRUE(decode(wire, [&](XDR* x) { return xdr_short(x, &s); }));
  EXPECT_EQ(s, static_cast<int16_t>(0x89AB));
  EXPECT_TRUE(decode(wire, [&](XDR* x) { return xdr_u_char(x, &uc); }));
  EXPECT_EQ(uc, 0xAB);
  EXPECT_TRUE(decode(wire, [&](XDR* x) { return xdr_char(x, &c); }));
  EXPECT_EQ(c, static_cast<int8_t>(0xAB));
  int32_t b = 0;
  // Any nonzero unit decodes as bool 1, here 7.
  EXPECT_TRUE(decode({0, 0, 0, 7}, [&](XDR* x) { return xdr_bool(x, &b); }));
  EXPECT_EQ(b, 1);
}

TEST(XdrCodecs, OpaquePadsWithZerosAndIgnoresPaddingOnDecode) {
  char five[5] = {1, 2, 3, 4, 5};
  // Five bytes round up to the next unit, 8, with three zero bytes; a zero length writes nothing
  // at all.
  EXPECT_EQ(encode([&](XDR* x) { return xdr_opaque(x, five, 5); }),
            (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(encode([&](XDR* x) { return xdr_opaque(x, five, 0); }), Bytes{});
  char got[5] = {};
  uint32_t left = 99;
  // The padding bytes are 0xEE, not zero, yet decode succeeds and still consumes them, leaving 0
  // bytes.
  EXPECT_TRUE(decode(
      {1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}, [&](XDR* x) { return xdr_opaque(x, got, 5); }, &left));
  EXPECT_EQ(std::memcmp(got, five, 5), 0);
  EXPECT_EQ(left, 0u);
  // Seven bytes lack one padding byte, so the decode fails even though all five data bytes are
  // present.
  EXPECT_FALSE(decode({1, 2, 3, 4, 5, 0, 0}, [&](XDR* x) { return xdr_opaque(x, got, 5); }));
}

TEST(XdrCodecs, StringsAndBytes) {
  // The cast only satisfies the char** parameter; encoding reads the string and does not change
  // it.
  char* hello = const_cast<char*>("hello");
  // Length 5, then the five characters, then three zero bytes pad to 12; xdr_wrapstring gives the
  // same 12 bytes.
  EXPECT_EQ(encode([&](XDR* x) { return xdr_string(x, &hello, 10); }),
            (Bytes{0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0}));
  EXPECT_EQ(encode([&](XDR* x) { return xdr_wrapstring(x, &hello); }).size(), 12u);

  struct Case {
    const char* name;
    Bytes wire;
    uint32_t max;
    bool ok;
    const char* text;  // expected decoded text when ok
  };
  // Decode rows: a length above max fails, 0xFFFFFFFF fails even with no bound, a short body
  // fails, and a zero byte inside the declared length is refused wherever it sits.
  const Case cases[] = {
      {"fits", {0, 0, 0, 3, 'a', 'b', 'c', 0}, 10, true, "abc"},
      {"empty_allocates_nul", {0, 0, 0, 0}, 10, true, ""},
      {"over_max",
       {0, 0, 0, 11, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 0},
       10,
       false,
       nullptr},
      {"length_wraps_size",
       {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'},
       kXdrNoBound,
       false,
       nullptr},
      {"truncated", {0, 0, 0, 5, 'a', 'b'}, 10, false, nullptr},
      {"nul_inside", {0, 0, 0, 3, 'a', 0, 'c', 0}, 10, false, nullptr},
      {"nul_last", {0, 0, 0, 3, 'a', 'b', 0, 0}, 10, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from null makes the decode allocate the string.
    char* got = nullptr;
    EXPECT_EQ(decode(c.wire, [&](XDR* x) { return xdr_string(x, &got, c.max); }) != 0, c.ok);
    if (c.ok) {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.text);
    }
    // Runs after failed decodes too, and must leave got null whether or not anything was
    // allocated.
    xdr_free(xdr_proc_of<xdr_wrapstring>, &got);
    EXPECT_EQ(got, nullptr);
  }

  char* bytes = nullptr;
  uint32_t n = 0;
  EXPECT_TRUE(
      decode({0, 0, 0, 2, 9, 8, 0, 0}, [&](XDR* x) { return xdr_bytes(x, &bytes, &n, 4); }));
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(bytes[0], 9);
  EXPECT_EQ(bytes[1], 8);
  // The decoded buffer is released with std::free, so the codec's allocation is compatible with
  // malloc.
  std::free(bytes);
  bytes = nullptr;
  // Declared length 5 exceeds the bound 4; the failure leaves bytes null, so there is nothing to
  // free.
  EXPECT_FALSE(decode({0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0},
                      [&](XDR* x) { return xdr_bytes(x, &bytes, &n, 4); }));
  EXPECT_EQ(bytes, nullptr);
}

// A declared length far beyond the bytes sent must not allocate it.
TEST(XdrCodecs, HugeDeclaredLengthsFailWithoutHugeAllocations) {
  // Declares a string of 0x7FFFFFF0 bytes while only 100000 follow.
  Bytes wire = {0x7F, 0xFF, 0xFF, 0xF0};
  wire.resize(wire.size() + 100000, 'x');
  char* text = nullptr;
  EXPECT_FALSE(decode(wire, [&](XDR* x) { return xdr_wrapstring(x, &text); }));
  std::free(text);
  IntList list;
  // Declares 0x3FFFFFFF elements; times 4 bytes that is 0xFFFFFFFC, still within 32 bits, but only
  // 200000 bytes, 50000 elements, follow.
  Bytes arr_wire = {0x3F, 0xFF, 0xFF, 0xFF};
  arr_wire.resize(arr_wire.size() + 200000, 0);
  EXPECT_FALSE(decode(arr_wire, [&](XDR* x) { return xdr_int_list(x, &list); }));
  // The count now covers only what was allocated, so the free pass stays inside it.
  EXPECT_LE(size_t{list.count}, 2 * (200000u / 4) + 64 * 1024);
  xdr_free(xdr_proc_of<xdr_int_list>, &list);
  EXPECT_EQ(list.items, nullptr);
}

TEST(XdrCodecs, ArraysBoundsAndOverflow) {
  struct Case {
    const char* name;
    Bytes wire;
    uint32_t max;
    uint32_t elsize;
    bool ok;
  };
  // Count 0x40000000 times element size 4 is exactly 2^32, which wraps to 0 in 32 bits and must
  // fail rather than allocate an empty array; short_elements declares two elements but sends one.
  const Case cases[] = {
      {"two", {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}, 5, 4, true},
      {"over_max", {0, 0, 0, 6}, 5, 4, false},
      {"count_times_size_overflows", {0x40, 0, 0, 0}, kXdrNoBound, 4, false},
      {"short_elements", {0, 0, 0, 2, 0, 0, 0, 1}, 5, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* arr = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(decode(c.wire,
                     [&](XDR* x) {
                       return xdr_array(x, &arr, &count, c.max, c.elsize, xdr_proc_of<xdr_int>);
                     }) != 0,
              c.ok);
    if (c.ok) {
      // Index 1 checks the second element, proving both were decoded in order.
      EXPECT_EQ(static_cast<int32_t*>(arr)[1], 2);
    }
    std::free(arr);
  }
  int32_t* none = nullptr;
  // Count starts at 7 so the test shows that an empty array resets it to 0 and allocates nothing.
  uint32_t count = 7;
  EXPECT_TRUE(decode({0, 0, 0, 0},
                     [&](XDR* x) { return xdr_array(x, &none, &count, 5, xdr_proc_of<xdr_int>); }));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(count, 0u);

  int32_t fixed[3] = {1, 2, 3};
  // A fixed-length vector puts no count on the wire, only the three units.
  EXPECT_EQ(encode([&](XDR* x) { return xdr_vector(x, fixed, 3, 4, xdr_proc_of<xdr_int>); }),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}));
}

TEST(XdrCodecs, PointersReferencesUnions) {
  // A non-null sentinel, so a decode that leaves p untouched cannot pass.
  int32_t* p = reinterpret_cast<int32_t*>(0x1);  // must be overwritten by an absent decode
  EXPECT_TRUE(
      decode({0, 0, 0, 0}, [&](XDR* x) { return xdr_pointer(x, &p, xdr_proc_of<xdr_int>); }));
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(decode({0, 0, 0, 1, 0, 0, 0, 9},
                     [&](XDR* x) { return xdr_pointer(x, &p, xdr_proc_of<xdr_int>); }));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 9);
  // A pointer encodes a presence unit of 1 before the value; a reference encodes the value alone.
  EXPECT_EQ(encode([&](XDR* x) { return xdr_pointer(x, &p, xdr_proc_of<xdr_int>); }),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 9}));
  EXPECT_EQ(encode([&](XDR* x) { return xdr_reference(x, &p, xdr_proc_of<xdr_int>); }),
            (Bytes{0, 0, 0, 9}));
  // The free pass goes through an inline callable with the (XDR*, void*, uint32_t) shape, which
  // frees the pointee and sets p to null.
  xdr_free([](XDR* x, void* o,
              uint32_t) { return xdr_pointer(x, static_cast<int32_t**>(o), xdr_proc_of<xdr_int>); },
           &p);
  EXPECT_EQ(p, nullptr);

  // The table ends at the entry whose procedure is null; discriminant 1 selects xdr_int, 2 selects
  // xdr_u_short.
  static const xdr_discrim kChoices[] = {
      {1, xdr_proc_of<xdr_int>}, {2, xdr_proc_of<xdr_u_short>}, {0, nullptr}};
  int32_t disc = 0;
  int32_t body = 0;
  EXPECT_TRUE(decode({0, 0, 0, 1, 0, 0, 0, 5},
                     [&](XDR* x) { return xdr_union(x, &disc, &body, kChoices, nullptr); }));
  EXPECT_EQ(body, 5);
  // Discriminant 9 matches no entry and with no default procedure the union fails; the next call
  // gives a default, which decodes the body instead.
  EXPECT_FALSE(decode({0, 0, 0, 9, 0, 0, 0, 5},
                      [&](XDR* x) { return xdr_union(x, &disc, &body, kChoices, nullptr); }));
  EXPECT_TRUE(decode({0, 0, 0, 9, 0, 0, 0, 6}, [&](XDR* x) {
    return xdr_union(x, &disc, &body, kChoices, xdr_proc_of<xdr_int>);
  }));
  EXPECT_EQ(body, 6);
}

TEST(XdrCodecs, UnknownModeFails) {
  uint8_t buf[8] = {};
  XDR x;
  // Mode 3 is none of encode, decode or free, so each codec fails instead of acting.
  xdrmem_create(&x, buf, sizeof buf, static_cast<xdr_op>(3));
  int32_t i = 0;
  char* s = nullptr;
  EXPECT_FALSE(xdr_int(&x, &i));
  EXPECT_FALSE(xdr_string(&x, &s, 10));
}

TEST(XdrMem, Limits) {
  uint8_t buf[6] = {};
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  uint32_t v = 1;
  // Six bytes hold one unit; the second put needs 4 bytes with 2 left and fails without moving the
  // position.
  EXPECT_TRUE(xdrmem_putlong(&x, &v));
  EXPECT_FALSE(xdrmem_putlong(&x, &v));
  EXPECT_EQ(xdr_getpos(&x), 4u);
  // Positions up to the buffer size are accepted; 7 is one past the end.
  EXPECT_FALSE(xdr_setpos(&x, 7));
  EXPECT_TRUE(xdr_setpos(&x, 6));
  EXPECT_EQ(x.x_handy, 0u);
  EXPECT_EQ(xdr_inline(&x, 1), nullptr);
  EXPECT_TRUE(xdr_setpos(&x, 1));
  EXPECT_EQ(x.x_handy, 5u);
  // After seeking to 1, five bytes remain and inline hands back a pointer into buf itself,
  // consuming them.
  EXPECT_EQ(xdr_inline(&x, 5), buf + 1);
  EXPECT_EQ(x.x_handy, 0u);
  char out[2];
  EXPECT_FALSE(xdrmem_getbytes(&x, out, 1));
}

TEST(XdrAuthUnix, RoundTrip) {
  authunix_parms in;
  char name[] = "host";
  uint32_t gids[2] = {10, 20};
  in.aup_time = 7;
  in.aup_machname = name;
  in.aup_uid = 1000;
  in.aup_gid = 100;
  in.aup_len = 2;
  in.aup_gids = gids;
  Bytes wire = encode([&](XDR* x) { return xdr_authunix_parms(x, &in); });
  // Time, name length, uid, gid and gid count are five units, "host" fills one unit with no
  // padding, and two gids add 8 bytes: 32 in all.
  EXPECT_EQ(wire.size(), 4u * 5 + 4 + 8);
  authunix_parms out;
  EXPECT_TRUE(decode(wire, [&](XDR* x) { return xdr_authunix_parms(x, &out); }));
  EXPECT_STREQ(out.aup_machname, "host");
  EXPECT_EQ(out.aup_len, 2u);
  EXPECT_EQ(out.aup_gids[1], 20u);
  // Releases the decoded machine name and gid array and nulls both pointers.
  xdr_free(xdr_proc_of<xdr_authunix_parms>, &out);
  EXPECT_EQ(out.aup_machname, nullptr);
  EXPECT_EQ(out.aup_gids, nullptr);
}

}  // namespace
}  // namespace vnh
