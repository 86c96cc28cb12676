// MD5 message digest, written from the algorithm of RFC 1321.
//
// The state is four 32-bit words; each 64-byte block runs four rounds of 16
// steps. Words are little-endian on the wire whatever the host order.
#include "runtime/md5.h"

#include <cstring>

namespace vnh {
namespace {

// Per-step shift amounts, by round and step within a group of four.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must lie in 1..31, because n of 0 would shift x right by 32, which is undefined; every amount
// in kShift is between 4 and 23.
constexpr uint32_t rotate_left(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Builds the word least significant byte first, so the result is the same on any host byte order.
uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Mixes one 64-byte block into the state: the block is read as sixteen little-endian words, 64
// steps rotate the working words a, b, c, d, and each is then added back into the state modulo
// 2^32.
void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f = 0;
    int word = 0;
    // Each group of 16 steps has its own mixing function and its own order of message words; for
    // example, step 17 is in round 1 and reads word (5*17+1)%16 = 6.
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        word = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        word = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * i) % 16;
        break;
    }
    // The shift is chosen by round and by step within a group of four, so step 17 shifts by
    // kShift[1][1] = 9.
    const uint32_t next = b + rotate_left(a + f + kSine[i] + x[word], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5_CTX* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const void* input, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(input);
  // index is the number of bytes already waiting in the buffer; the bit count wraps into count[1],
  // which also takes the three top bits of length that length << 3 loses.
  uint32_t index = (context->count[0] >> 3) & 0x3F;
  const uint32_t bits_low = length << 3;
  context->count[0] += bits_low;
  if (context->count[0] < bits_low) ++context->count[1];
  context->count[1] += length >> 29;

  const uint32_t part = 64 - index;
  uint32_t i = 0;
  // With index 60 and length 10, part is 4: four bytes complete the buffer, no whole block
  // follows, and the last six bytes go to buffer[0..6).
  if (length >= part) {
    std::memcpy(context->buffer + index, bytes, part);
    MD5Transform(context->state, context->buffer);
    for (i = part; i + 63 < length; i += 64) MD5Transform(context->state, bytes + i);
    index = 0;
  }
  if (length > i) std::memcpy(context->buffer + index, bytes + i, length - i);
}

void MD5Final(uint8_t digest[kMd5DigestSize], MD5_CTX* context) {
  uint8_t bits[8];
  // The bit count is captured before padding, because the padding calls to MD5Update raise it.
  store_le32(bits, context->count[0]);
  store_le32(bits + 4, context->count[1]);
  // Pad to 56 bytes mod 64: one 0x80 byte, then zeros.
  static constexpr uint8_t kPadding[64] = {0x80};
  const uint32_t index = (context->count[0] >> 3) & 0x3F;
  // With index 60 the pad is 60 bytes, and 60+60 = 120, which is 56 mod 64, so the eight length
  // bytes then end a block exactly.
  const uint32_t pad_len = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, kPadding, pad_len);
  MD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, context->state[i]);
  // The wiped context must go through MD5Init again before reuse.
  std::memset(context, 0, sizeof *context);
}

}  // namespace vnh
