// The UDP transport: one datagram per call, no reply cache, nothing sent
// for replies that do not fit, short and oversized datagrams dropped.
#include <gtest/gtest.h>
#include <poll.h>

#include "rpc_test_support.h"

namespace vnh {
namespace {

using namespace vnh::test;

class UdpTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd_, 0);
    sockaddr_in a = loopback(test_server().udp_port);
    ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  void TearDown() override { close(fd_); }
  void send_datagram(const Bytes& d) {
    ASSERT_EQ(send(fd_, d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
  }
  // The next reply datagram, or an empty one when none comes in timeout_ms.
  Bytes next_datagram(int timeout_ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return {};
    Bytes b(65536);
    ssize_t n = recv(fd_, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }
  static Bytes echo_call(uint32_t xid, size_t extra_bytes = 0) {
    CallParts c;
    c.xid = xid;
    put_be32(c.args, 1);
    c.args.resize(c.args.size() + extra_bytes, 0);
    return call_message(c);
  }
  int fd_ = -1;
};

TEST_F(UdpTransport, ShortAndOversizedDatagramsAreDropped) {
  send_datagram(Bytes(15, 0));
  send_datagram(echo_call(1, 9000));  // would decode if read cut short
  send_datagram(echo_call(2));
  Bytes reply = next_datagram();
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(decode_reply(reply).msg.rm_xid, 2u);
  EXPECT_TRUE(next_datagram(200).empty());
}

TEST_F(UdpTransport, ARetransmittedCallRunsAgain) {
  CallParts c;
  c.xid = 9;
  c.proc = kProcCount;
  Bytes d = call_message(c);
  send_datagram(d);
  send_datagram(d);
  uint32_t first = 0, second = 0;
  EXPECT_TRUE(decode_reply(next_datagram(), xdr_proc_of<xdr_u_int>, &first).decoded);
  EXPECT_TRUE(decode_reply(next_datagram(), xdr_proc_of<xdr_u_int>, &second).decoded);
  EXPECT_EQ(second, first + 1);
}

TEST_F(UdpTransport, AReplyTooBigForADatagramIsNotSent) {
  CallParts c;
  c.xid = 3;
  c.proc = kProcBigReply;
  put_be32(c.args, 9000);
  send_datagram(call_message(c));
  send_datagram(echo_call(4));
  EXPECT_EQ(decode_reply(next_datagram()).msg.rm_xid, 4u);
}

TEST_F(UdpTransport, RefusesEveryControlCode) {
  for (uint32_t code : {SVCCTL_SET_THREADED, SVCCTL_SSL_CAPABLE, SVCCTL_SET_SSL_CTX}) {
    SCOPED_TRACE(code);
    CallParts c;
    c.proc = kProcControl;
    put_be32(c.args, code);
    send_datagram(call_message(c));
    Bytes reply = next_datagram();
    ASSERT_GE(reply.size(), 8u);
    // ok (int) then the untouched slot's low word, at the end of the reply.
    EXPECT_EQ(xdr_get_be32(reply.data() + reply.size() - 8), 0u);
    EXPECT_EQ(xdr_get_be32(reply.data() + reply.size() - 4), 0x5A5Au);
  }
}

}  // namespace
}  // namespace vnh
