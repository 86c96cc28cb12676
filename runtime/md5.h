// The MD5 message digest (RFC 1321): a 16-byte fingerprint of text or row
// values, used as a fixed-length key (configuration images, connect strings,
// key-column names, row versions). Not for security.
//
//   MD5_CTX ctx;
//   MD5Init(&ctx);
//   MD5Update(&ctx, bytes, length);   // any number of times
//   MD5Final(digest, &ctx);           // digest: 16 bytes
#pragma once

#include <cstdint>

namespace vnh {

inline constexpr int kMd5DigestSize = 16;

struct MD5_CTX {
  uint32_t state[4];   // A, B, C, D
  uint32_t count[2];   // message length in bits, low word first
  uint8_t buffer[64];  // bytes of the block not yet transformed
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const void* input, uint32_t length);
// Pads, appends the bit length, writes the digest and wipes the context.
void MD5Final(uint8_t digest[kMd5DigestSize], MD5_CTX* context);

}  // namespace vnh
