// MD5 against published digests, block-boundary lengths and split input.
#include "runtime/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vnh {
namespace {

// Renders the digest as lowercase hex, two characters per byte, so it compares directly with the
// published digest strings; the three-byte buffer holds the two digits plus the NUL that snprintf
// writes.
std::string hex(const uint8_t digest[kMd5DigestSize]) {
  std::string out;
  char two[3];
  for (int i = 0; i < kMd5DigestSize; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    out += two;
  }
  return out;
}

// Digest of text fed in pieces of at most `piece` bytes.
std::string md5_of(const std::string& text, size_t piece) {
  // Feeds the text in slices of at most piece bytes, with the last slice taking the remainder: 10
  // bytes with piece 4 go in as 4, 4 and 2. An empty text makes no MD5Update call, so its digest
  // comes from MD5Init and MD5Final alone.
  MD5_CTX ctx;
  MD5Init(&ctx);
  for (size_t at = 0; at < text.size(); at += piece) {
    const size_t n = std::min(piece, text.size() - at);
    MD5Update(&ctx, text.data() + at, static_cast<uint32_t>(n));
  }
  uint8_t digest[kMd5DigestSize];
  MD5Final(digest, &ctx);
  return hex(digest);
}

TEST(Md5, KnownDigests) {
  struct Case {
    std::string text;
    const char* digest;
  };
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  const Case cases[] = {
      // The test suite of RFC 1321.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Padding boundaries: one block, or a second block for the length.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {all_bytes, "e2c865db4162bed963bfaa9ef6ac18f0"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    // A piece one byte longer than the text means a single MD5Update call (none for the empty
    // text), so this table checks the one-shot path.
    EXPECT_EQ(md5_of(c.text, c.text.size() + 1), c.digest);
  }
}

// Every way of splitting a text in two pieces gives the same digest.
TEST(Md5, SplitUpdatesMatchOneShot) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('A' + i % 26);
  const std::string whole = md5_of(text, text.size());
  // cut runs from 0 to the full length inclusive, so an empty first call and an empty second call
  // are both covered.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, text.data(), static_cast<uint32_t>(cut));
    MD5Update(&ctx, text.data() + cut, static_cast<uint32_t>(text.size() - cut));
    uint8_t digest[kMd5DigestSize];
    MD5Final(digest, &ctx);
    ASSERT_EQ(hex(digest), whole) << "cut at " << cut;
  }
  // Pieces of 7 bytes never line up with the 64-byte block, so the buffered tail crosses block
  // boundaries at a different offset each time.
  EXPECT_EQ(md5_of(text, 7), whole);
}

}  // namespace
}  // namespace vnh
