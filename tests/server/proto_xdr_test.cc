// Protocol messages: the get-data chunk whose type follows its data, the
// value kinds of get-info and set-option, the type map. (Every message's
// field order is checked by the dispatcher test's golden bytes.)
#include "server/proto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "harness/xdr_fixture.h"

namespace vnh {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::Decode;
using testing::Encode;
using testing::Free;
using testing::Units;

// Turns a negative into its unsigned wire unit, e.g. U(-1) is 0xFFFFFFFF.
uint32_t U(int32_t v) {
  return static_cast<uint32_t>(v);
}

TEST(ProtoGetData, WideDataTravelsAsUtf8WithItsLengthInCharacters) {
  struct Case {
    const char* name;
    int32_t c_type;
    const wchar_t* value;  // null: no data
    int32_t length;
    Bytes wire;
  };
  const Case kCases[] = {
      {"three ASCII characters", 24, L"abc", 12,
       Concat({Units({0, 3}), {'a', 'b', 'c', 0}, Units({24, 3})})},
      {"two-byte sequence", 24, L"\u00e9", 4,
       Concat({Units({0, 2}), {0xC3, 0xA9, 0, 0}, Units({24, 1})})},
      {"NULL keeps -1", 24, nullptr, -1, Units({0, 0, 24, U(-1)})},
      {"total unknown keeps -4", 24, nullptr, -4, Units({0, 0, 24, U(-4)})},
      {"narrow bytes as they are", 1, L"", 2,
       Concat({Units({0, 2}), {'h', 'i', 0, 0}, Units({1, 2})})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GetDataRes out{};
    out.c_type = c.c_type;
    out.length = c.length;
    // Wide cases point at the wchar_t array with a byte length of wcslen × sizeof(wchar_t); the
    // narrow case instead sends the two bytes of "hi".
    if (c.value != nullptr && c.c_type == 24) {
      out.data = reinterpret_cast<uint8_t*>(const_cast<wchar_t*>(c.value));
      out.data_length = static_cast<uint32_t>(std::wcslen(c.value) * sizeof(wchar_t));
    } else if (c.value != nullptr) {
      out.data = reinterpret_cast<uint8_t*>(const_cast<char*>("hi"));
      out.data_length = 2;
    }
    EXPECT_EQ(Encode([&](XDR* x) { return xdr_GetDataRes(x, &out); }), c.wire);

    GetDataRes back{};
    ASSERT_TRUE(Decode([&](XDR* x) { return xdr_GetDataRes(x, &back); }, c.wire));
    EXPECT_EQ(back.c_type, c.c_type);
    EXPECT_EQ(back.length, c.length);
    // Decoding turns UTF-8 back into wide characters, so the byte length matches what was sent (12
    // for "abc"), not the wire length.
    ASSERT_EQ(back.data_length, out.data_length);
    if (out.data_length > 0) {
      EXPECT_EQ(std::memcmp(back.data, out.data, out.data_length), 0);
    }
    // Free mode releases the decoded data and resets the pointer to null.
    Free([&](XDR* x) { return xdr_GetDataRes(x, &back); });
    EXPECT_EQ(back.data, nullptr);
  }
}

TEST(ProtoValues, KindSelectsTheValueAndAnotherKindFails) {
  struct Case {
    const char* name;
    Bytes wire;
    bool decodes;
  };
  const Case kCases[] = {
      {"none", Units({0, 0}), true},
      {"text", Concat({Units({0, 1, 3}), {'a', 'b', 0, 0}}), true},
      {"number", Units({0, 2, 7}), true},
      {"kind 3", Units({0, 3, 7}), false},
      {"kind -1", Units({0, U(-1)}), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GetInfoRes res{};
    EXPECT_EQ(Decode([&](XDR* x) { return xdr_p1_res(x, &res); }, c.wire), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(Encode([&](XDR* x) { return xdr_p1_res(x, &res); }), c.wire);
    }
    // Also runs after a failed decode, which must leave no text allocated.
    Free([&](XDR* x) { return xdr_p1_res(x, &res); });
    EXPECT_EQ(res.text, nullptr);
  }
}

TEST(ProtoTypeMap, OnlyKindOneHasAWireForm) {
  DRV_TypeMapRow rows[1] = {{11, 0, 0x800}};
  DRV_TypeMap map{1, 1, rows};
  // On the wire the kind comes first, then the count, then each row's three fields.
  const Bytes wire = Units({1, 1, 11, 0, 0x800});
  EXPECT_EQ(Encode([&](XDR* x) { return xdr_TypeMap(x, &map); }), wire);
  map.kind = 2;
  bool ok = true;
  // This form reports failure through ok, so a refused encode does not end the test.
  Encode([&](XDR* x) { return xdr_TypeMap(x, &map); }, &ok);
  EXPECT_FALSE(ok);

  DRV_TypeMap back{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_TypeMap(x, &back); }, wire));
  EXPECT_EQ(back.count, 1u);
  EXPECT_EQ(back.rows[0].conversion_mask, 0x800u);
  Free([&](XDR* x) { return xdr_TypeMap(x, &back); });
  // Kind 2 is refused even with a count of 0, when no rows follow.
  EXPECT_FALSE(Decode([&](XDR* x) { return xdr_TypeMap(x, &back); }, Units({2, 0})));
}

}  // namespace
}  // namespace vnh
