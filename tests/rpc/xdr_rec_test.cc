// Record-marking stream: marks plain and scrambled, fragment splitting,
// byte-at-a-time input, skipping, end of record, framing errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "rpc/xdr_rec.h"

namespace vnh {
namespace {

using Bytes = std::vector<uint8_t>;

// An in-memory peer: reads come from `input` at most `max_read` bytes at a
// time; writes append to `output` (or are cut short when `short_write`) and
// their `more` flags to `writes_more`.
struct FakePeer {
  Bytes input;
  size_t read_at = 0;
  size_t max_read = 1 << 20;
  int reads = 0;
  Bytes output;
  std::vector<bool> writes_more;
  bool short_write = false;

  static int read(void* h, char* buf, int32_t len) {
    auto* p = static_cast<FakePeer*>(h);
    ++p->reads;
    size_t n = std::min({static_cast<size_t>(len), p->max_read, p->input.size() - p->read_at});
    if (n == 0) return -1;
    std::memcpy(buf, p->input.data() + p->read_at, n);
    p->read_at += n;
    return static_cast<int>(n);
  }
  static int write(void* h, const char* buf, int32_t len, bool more) {
    auto* p = static_cast<FakePeer*>(h);
    p->writes_more.push_back(more);
    if (p->short_write) return len - 1;
    p->output.insert(p->output.end(), buf, buf + len);
    return len;
  }
};

// A stream over a FakePeer with the scrambling switch as given; restores it.
struct Stream {
  FakePeer peer;
  XDR x;
  Stream(bool scramble, uint32_t size = 0) {
    uint32_t saved = xdrrec_scramble;
    xdrrec_scramble = scramble ? 1 : 0;
    xdrrec_create(&x, size, size, &peer, FakePeer::read, FakePeer::write);
    xdrrec_scramble = saved;
  }
  ~Stream() { xdr_destroy(&x); }
};

void put_be32(Bytes& b, uint32_t v) {
  uint8_t u[4];
  xdr_put_be32(u, v);
  b.insert(b.end(), u, u + 4);
}

// The key stream written out independently of the stream's own code.
Bytes key_stream(uint32_t seed, size_t n) {
  Bytes out;
  uint64_t k = seed;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(static_cast<uint8_t>(k & 0xFF));
    k = ((k * 31817 + 86243) & 0xFFFFFFFFu) % 173209;
  }
  return out;
}

Bytes plain_fragment(const Bytes& payload, bool last) {
  Bytes f;
  put_be32(f, static_cast<uint32_t>(payload.size()) | (last ? 0x80000000u : 0));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

Bytes scrambled_fragment(const Bytes& payload, bool last, uint32_t seed) {
  Bytes f;
  put_be32(f, static_cast<uint32_t>(payload.size() + 4) | 0x40000000u | (last ? 0x80000000u : 0));
  put_be32(f, seed);
  Bytes key = key_stream(seed, payload.size());
  for (size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ key[i]);
  return f;
}

// Decodes one record of units and returns them.
std::vector<uint32_t> read_units(XDR* x, size_t n) {
  x->x_op = XDR_DECODE;
  EXPECT_TRUE(xdrrec_skiprecord(x));
  std::vector<uint32_t> got;
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = 0;
    if (!xdr_u_int(x, &v)) break;
    got.push_back(v);
  }
  return got;
}

const Bytes kTwelve = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};

TEST(XdrRec, AreaSizes) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 4000}, {99, 4000}, {100, 100}, {4097, 4100}, {0xFFFFFFFFu, 1u << 30}};
  for (auto [req, want] : cases) EXPECT_EQ(xdrrec_area_size(req), want) << req;
}

TEST(XdrRec, KnownKeyStreams) {
  EXPECT_EQ(key_stream(0, 8), (Bytes{0x00, 0xE3, 0x8C, 0x44, 0x57, 0x0A, 0xFD, 0x0A}));
  EXPECT_EQ(key_stream(0x12345678, 8), (Bytes{0x78, 0x9E, 0x0B, 0xEB, 0xE4, 0x12, 0xA3, 0xA3}));
  EXPECT_EQ(xdrrec_next_key(0), 86243u);
  // The stream descrambles what these seeds produced.
  for (uint32_t seed : {0u, 0x12345678u}) {
    Stream s(false);
    s.peer.input = scrambled_fragment(kTwelve, true, seed);
    EXPECT_EQ(read_units(&s.x, 3), (std::vector<uint32_t>{1, 2, 3})) << seed;
  }
}

TEST(XdrRec, WritesPlainAndScrambledRecords) {
  for (bool scramble : {false, true}) {
    SCOPED_TRACE(scramble ? "scrambled" : "plain");
    Stream s(scramble);
    s.x.x_op = XDR_ENCODE;
    for (uint32_t v : {1u, 2u, 3u}) ASSERT_TRUE(xdr_u_int(&s.x, &v));
    ASSERT_TRUE(xdrrec_endofrecord(&s.x, kTrue));
    const Bytes& out = s.peer.output;
    if (!scramble) {
      EXPECT_EQ(out, plain_fragment(kTwelve, true));
      continue;
    }
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(xdr_get_be32(out.data()), 0xC0000010u);
    uint32_t seed = xdr_get_be32(out.data() + 4);
    int64_t written_at = seed ^ kXdrrecSeedMask;  // the time in seconds, masked
    EXPECT_LE(std::llabs(written_at - static_cast<int64_t>(std::time(nullptr))), 5);
    EXPECT_EQ(out, scrambled_fragment(kTwelve, true, seed));
  }
}

TEST(XdrRec, LongMessagesSplitIntoFragmentsEachWithItsOwnMarkAndSeed) {
  for (bool scramble : {false, true}) {
    SCOPED_TRACE(scramble ? "scrambled" : "plain");
    Stream w(scramble, 100);
    w.x.x_op = XDR_ENCODE;
    std::vector<uint32_t> units;
    for (uint32_t i = 0; i < 70; ++i) {
      units.push_back(i * 0x01010101u);
      ASSERT_TRUE(xdr_u_int(&w.x, &units.back()));
    }
    ASSERT_TRUE(xdrrec_endofrecord(&w.x, kTrue));
    // Walk the fragments: only the last has bit 31; every one bit 30 when scrambling.
    const Bytes& out = w.peer.output;
    size_t at = 0;
    int fragments = 0;
    bool last = false;
    while (at < out.size()) {
      uint32_t mark = xdr_get_be32(out.data() + at);
      last = (mark & 0x80000000u) != 0;
      EXPECT_EQ((mark & 0x40000000u) != 0, scramble);
      at += 4 + (mark & 0x3FFFFFFFu);
      ++fragments;
      EXPECT_TRUE(!last || at == out.size());
    }
    EXPECT_TRUE(last);
    EXPECT_EQ(fragments, scramble ? 4 : 3);  // 96 or 92 payload bytes per 100-byte area
    // The fragments of a record go out in one write, which ends the record.
    EXPECT_EQ(w.peer.writes_more, std::vector<bool>{false});
    // Read back with the other switch setting, one byte per read.
    Stream r(!scramble);
    r.peer.input = out;
    r.peer.max_read = 1;
    EXPECT_EQ(read_units(&r.x, 70), units);
  }
}

// A record past the 64 KiB a stream holds back goes out in writes of at
// most that size, fragments whole and in order, all but the last marked as
// followed by more; a failed write ends the record's output.
TEST(XdrRec, ALongRecordGoesOutInFewWritesOfWholeFragments) {
  constexpr uint32_t kUnits = 50000;  // 200,000 bytes in 4,000-byte areas
  for (bool scramble : {false, true}) {
    SCOPED_TRACE(scramble ? "scrambled" : "plain");
    Stream w(scramble);
    w.x.x_op = XDR_ENCODE;
    std::vector<uint32_t> units;
    for (uint32_t i = 0; i < kUnits; ++i) {
      units.push_back(i * 2654435761u);
      ASSERT_TRUE(xdr_u_int(&w.x, &units.back()));
    }
    ASSERT_TRUE(xdrrec_endofrecord(&w.x, kTrue));
    const std::vector<bool>& more = w.peer.writes_more;
    ASSERT_GE(more.size(), 4u);
    EXPECT_LE(more.size(), 5u);
    EXPECT_FALSE(more.back());
    EXPECT_EQ(std::count(more.begin(), more.end(), true), static_cast<long>(more.size() - 1));
    Stream r(false);
    r.peer.input = w.peer.output;
    EXPECT_EQ(read_units(&r.x, kUnits), units);
  }
  Stream failing(false);
  failing.peer.short_write = true;
  failing.x.x_op = XDR_ENCODE;
  bool_t ok = kTrue;
  for (uint32_t i = 0; ok && i < kUnits; ++i) ok = xdr_u_int(&failing.x, &i);
  EXPECT_FALSE(ok && xdrrec_endofrecord(&failing.x, kTrue));
}

TEST(XdrRec, MixedFragmentsAndRecordBoundaries) {
  Stream s(false);
  Bytes in = scrambled_fragment({0, 0, 0, 7}, false, 0x12345678);
  Bytes tail = plain_fragment({0, 0, 0, 8}, true);
  in.insert(in.end(), tail.begin(), tail.end());
  Bytes next = plain_fragment({0, 0, 0, 9, 0, 0, 0, 10}, true);
  in.insert(in.end(), next.begin(), next.end());
  s.peer.input = in;
  EXPECT_EQ(read_units(&s.x, 2), (std::vector<uint32_t>{7, 8}));
  // Reading past the end of the record fails; the next record is intact.
  uint32_t v = 0;
  EXPECT_FALSE(xdr_u_int(&s.x, &v));
  EXPECT_EQ(read_units(&s.x, 1), (std::vector<uint32_t>{9}));  // rest skipped below
  EXPECT_TRUE(xdrrec_eof(&s.x));  // discards unit 10, nothing more buffered
  int reads = s.peer.reads;
  EXPECT_TRUE(xdrrec_eof(&s.x));  // already at the end: reads nothing
  EXPECT_EQ(s.peer.reads, reads);
}

TEST(XdrRec, ShortScrambledMarkBreaksTheFramingForGood) {
  Stream s(false);
  Bytes in;
  put_be32(in, 0xC0000003u);
  in.insert(in.end(), {1, 2, 3});
  Bytes good = plain_fragment(kTwelve, true);
  in.insert(in.end(), good.begin(), good.end());
  s.peer.input = in;
  s.x.x_op = XDR_DECODE;
  ASSERT_TRUE(xdrrec_skiprecord(&s.x));
  uint32_t v = 0;
  EXPECT_FALSE(xdr_u_int(&s.x, &v));
  EXPECT_TRUE(xdrrec_framing_failed(&s.x));
  EXPECT_FALSE(xdrrec_skiprecord(&s.x));
  EXPECT_FALSE(xdr_u_int(&s.x, &v));
}

TEST(XdrRec, InBufferRecordsAndInputPending) {
  Stream s(true);
  s.x.x_op = XDR_ENCODE;
  uint32_t a = 5, b = 6;
  ASSERT_TRUE(xdr_u_int(&s.x, &a));
  ASSERT_TRUE(xdrrec_endofrecord(&s.x, kFalse));  // stays in the buffer
  EXPECT_TRUE(s.peer.output.empty());
  ASSERT_TRUE(xdr_u_int(&s.x, &b));
  ASSERT_TRUE(xdrrec_endofrecord(&s.x, kTrue));
  EXPECT_EQ(s.peer.writes_more, std::vector<bool>{false});  // both records in one write
  Stream r(false);
  r.peer.input = s.peer.output;
  EXPECT_EQ(read_units(&r.x, 1), (std::vector<uint32_t>{5}));
  EXPECT_TRUE(xdrrec_input_pending(&r.x));  // the second record is buffered
  EXPECT_EQ(read_units(&r.x, 1), (std::vector<uint32_t>{6}));
  EXPECT_FALSE(xdrrec_input_pending(&r.x));
}

TEST(XdrRec, FailedWritesAndReadsFail) {
  Stream s(false);
  s.peer.short_write = true;
  s.x.x_op = XDR_ENCODE;
  uint32_t v = 1;
  ASSERT_TRUE(xdr_u_int(&s.x, &v));
  EXPECT_FALSE(xdrrec_endofrecord(&s.x, kTrue));
  s.peer.input = {0x80, 0, 0, 8, 0, 0};  // record cut short by the peer
  s.x.x_op = XDR_DECODE;
  EXPECT_TRUE(xdrrec_skiprecord(&s.x));
  EXPECT_FALSE(xdr_u_int(&s.x, &v));
  EXPECT_EQ(xdr_getpos(&s.x), 0xFFFFFFFFu);
  EXPECT_FALSE(xdr_setpos(&s.x, 0));
}

}  // namespace
}  // namespace vnh
