// The client side against the in-process test server: TCP and UDP calls,
// error statuses, scrambled records end to end, TLS.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <thread>

#include "rpc/svc_ssl.h"
#include "rpc_test_support.h"

namespace vnh {
namespace {

using namespace vnh::test;

// Each call in this file waits at most five seconds in all for its reply, unless it passes a
// shorter timeval of its own.
constexpr timeval kTimeout = {5, 0};

struct BigReply {
  char* bytes = nullptr;
  uint32_t length = 0;
};
// The bytes go out counted and with no upper bound; the test releases what a decode fills in with
// clnt_freeres or xdr_free.
bool_t xdr_big_reply(XDR* x, BigReply* r) {
  return xdr_bytes(x, &r->bytes, &r->length, kXdrNoBound);
}

// Passing -1 in sock asks the create call to open and connect a socket of its own; the two zeros
// leave the buffer sizes to the runtime.
CLIENT* tcp_client(uint16_t port) {
  sockaddr_in a = loopback(port);
  int sock = -1;
  return clnttcp_create(&a, kTestProg, kTestVers, &sock, 0, 0);
}

// The server answers v + 1, so -1 doubles as the failure value: echo(c, 1) gives 2 on success and
// -1 on any status but RPC_SUCCESS.
int32_t echo(CLIENT* c, int32_t v) {
  int32_t got = -1;
  clnt_stat st =
      clnt_call(c, kProcEcho, xdr_proc_of<xdr_int>, &v, xdr_proc_of<xdr_int>, &got, kTimeout);
  return st == RPC_SUCCESS ? got : -1;
}

TEST(Client, TcpCallsAndErrorStatuses) {
  CLIENT* c = tcp_client(test_server().tcp_port);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(echo(c, 1), 2);
  // Replies larger than the stream's area come in several fragments.
  uint32_t n = 100000;
  BigReply big;
  ASSERT_EQ(clnt_call(c, kProcBigReply, xdr_proc_of<xdr_u_int>, &n, xdr_proc_of<xdr_big_reply>,
                      &big, kTimeout),
            RPC_SUCCESS);
  EXPECT_EQ(big.length, n);
  EXPECT_TRUE(clnt_freeres(c, xdr_proc_of<xdr_big_reply>, &big));
  // Freeing the results leaves the pointer null, so a second free would have nothing to release.
  EXPECT_EQ(big.bytes, nullptr);

  // Procedure 99 falls to the dispatcher's default case, which sends svcerr_noproc.
  EXPECT_EQ(
      clnt_call(c, 99, xdr_proc_of<xdr_void>, nullptr, xdr_proc_of<xdr_void>, nullptr, kTimeout),
      RPC_PROCUNAVAIL);
  // Echo sent with no argument fails SVC_GETARGS on the server, which answers with svcerr_decode.
  EXPECT_EQ(clnt_call(c, kProcEcho, xdr_proc_of<xdr_void>, nullptr, xdr_proc_of<xdr_void>, nullptr,
                      kTimeout),
            RPC_CANTDECODEARGS);
  // The server's result encoder fails at once, so the reply carries a header and no int for the
  // client to decode.
  EXPECT_EQ(clnt_call(c, kProcBadReply, xdr_proc_of<xdr_void>, nullptr, xdr_proc_of<xdr_int>, &n,
                      kTimeout),
            RPC_CANTDECODERES);
  EXPECT_EQ(echo(c, 5), 6);  // the framing survived the bad reply
  clnt_destroy(c);

  sockaddr_in a = loopback(test_server().tcp_port);
  int sock = -1;
  // Version 7 is not registered; the mismatch reply reports the registered range, which is only
  // kTestVers, 2 to 2.
  c = clnttcp_create(&a, kTestProg, 7, &sock, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(clnt_call(c, kProcEcho, xdr_proc_of<xdr_void>, nullptr, xdr_proc_of<xdr_void>, nullptr,
                      kTimeout),
            RPC_PROGVERSMISMATCH);
  rpc_err err;
  clnt_geterr(c, &err);
  EXPECT_EQ(err.re_vers.low, 2u);
  EXPECT_EQ(err.re_vers.high, 2u);
  clnt_destroy(c);
}

TEST(Client, TimeOutAndRefusedConnection) {
  // A listening socket on a port the kernel picks: connections complete from the backlog, but
  // nothing ever reads or answers them.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // The chosen port is copied back into a for the clients below.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int sock = -1;
  CLIENT* c = clnttcp_create(&a, kTestProg, kTestVers, &sock, 0, 0);  // accepted, never answered
  ASSERT_NE(c, nullptr);
  int32_t v = 1;
  EXPECT_EQ(clnt_call(c, kProcEcho, xdr_proc_of<xdr_int>, &v, xdr_proc_of<xdr_int>, &v,
                      timeval{0, 200000}),
            RPC_TIMEDOUT);
  clnt_destroy(c);
  close(listener);
  sock = -1;
  // With the listener closed, the connect is refused and the create fails with a system error.
  EXPECT_EQ(clnttcp_create(&a, kTestProg, kTestVers, &sock, 0, 0), nullptr);
  EXPECT_EQ(rpc_createerr.re_status, RPC_SYSTEMERROR);
}

TEST(Client, Udp) {
  sockaddr_in a = loopback(test_server().udp_port);
  int sock = -1;
  // The UDP client waits 200 ms before sending the call again.
  CLIENT* c = clntudp_create(&a, kTestProg, kTestVers, timeval{0, 200000}, &sock);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(echo(c, 10), 11);
  uint32_t n = 9000;  // too big for a reply datagram: nothing comes back
  BigReply big;
  // The whole call gets 600 ms, room for a few retries before it gives up.
  EXPECT_EQ(clnt_call(c, kProcBigReply, xdr_proc_of<xdr_u_int>, &n, xdr_proc_of<xdr_big_reply>,
                      &big, timeval{0, 600000}),
            RPC_TIMEDOUT);
  // The transport still serves after the call that timed out.
  EXPECT_EQ(echo(c, 20), 21);
  clnt_destroy(c);
}

// With the switch on, both sides scramble what they write; the server's
// replies decode with the key stream written out in the test.
TEST(Client, ScrambledRecordsEndToEnd) {
  // The switch must be on before both this client and the server's accepted stream are created.
  xdrrec_scramble = 1;
  CLIENT* c = tcp_client(test_server().tcp_port);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(echo(c, 1), 2);
  uint32_t n = 20000;
  BigReply big;
  ASSERT_EQ(clnt_call(c, kProcBigReply, xdr_proc_of<xdr_u_int>, &n, xdr_proc_of<xdr_big_reply>,
                      &big, kTimeout),
            RPC_SUCCESS);
  EXPECT_EQ(big.length, n);
  xdr_free(xdr_proc_of<xdr_big_reply>, &big);
  clnt_destroy(c);

  // A scrambled record built by hand: echo of 99, xid 31.
  int fd = connect_tcp(test_server().tcp_port);
  CallParts call;
  call.xid = 31;
  put_be32(call.args, 99);
  Bytes payload = call_message(call);
  Bytes key = key_stream(0x12345678, payload.size());
  Bytes rec;
  // The top bit marks the last fragment and the next bit a scrambled one; the low bits count the
  // payload plus the 4-byte seed, so a 44-byte payload gives 0xC0000030.
  put_be32(rec, 0xC0000000u | static_cast<uint32_t>(payload.size() + 4));
  // The seed travels in the clear, ahead of the scrambled bytes.
  put_be32(rec, 0x12345678);
  for (size_t i = 0; i < payload.size(); ++i) rec.push_back(payload[i] ^ key[i]);
  ASSERT_TRUE(send_all(fd, rec));
  Bytes reply;
  bool scrambled = false;
  ASSERT_TRUE(read_record(fd, &reply, 5000, &scrambled));
  xdrrec_scramble = 0;  // the server's stream took the switch at accept
  EXPECT_TRUE(scrambled);
  int32_t got = 0;
  Reply r = decode_reply(reply, xdr_proc_of<xdr_int>, &got);
  EXPECT_TRUE(r.decoded);
  EXPECT_EQ(r.msg.rm_xid, 31u);
  // The server decoded the unscrambled argument 99 and answered 100.
  EXPECT_EQ(got, 100);
  close(fd);
}

TEST(Client, TlsStartedAfterTheSwitchReply) {
  // The server's context is made once and kept; kProcStartTls hands it to SVC_CONTROL.
  if (test_tls_ctx().load() == nullptr) {
    test_tls_ctx() =
        svc_ssl_ctx_new(1, (std::string(VNH_SOURCE_DIR) + "/tests/rpc/data/server.pem").c_str());
  }
  // A client context with no certificate file.
  SSL_CTX* client_ctx = svc_ssl_ctx_new(0, nullptr);
  ASSERT_NE(client_ctx, nullptr);
  CLIENT* c = tcp_client(test_server().tcp_port);
  ASSERT_NE(c, nullptr);
  int32_t granted = 0;
  ASSERT_EQ(clnt_call(c, kProcStartTls, xdr_proc_of<xdr_void>, nullptr, xdr_proc_of<xdr_int>,
                      &granted, kTimeout),
            RPC_SUCCESS);
  EXPECT_EQ(granted, 1);
  // TLS starts on the same connection only after the reply that granted the switch.
  EXPECT_TRUE(clnt_control(c, CLSET_SSL_START, client_ctx));
  SSL* ssl = nullptr;
  EXPECT_TRUE(clnt_control(c, CLGET_SSL, &ssl));
  EXPECT_NE(ssl, nullptr);
  EXPECT_FALSE(clnt_control(c, CLSET_SSL_START, client_ctx));  // once only
  EXPECT_EQ(echo(c, 41), 42);
  clnt_destroy(c);

  // A peer that does not speak TLS: the creation fails.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  // A fake peer answers the handshake with plain text and hangs up.
  std::thread peer([listener] {
    int fd = accept(listener, nullptr, nullptr);
    const char junk[] = "this is not TLS at all\n";
    (void)send(fd, junk, sizeof junk, MSG_NOSIGNAL);
    close(fd);
  });
  int sock = -1;
  EXPECT_EQ(clnttcp_create_ssl(client_ctx, &a, kTestProg, kTestVers, &sock, 0, 0), nullptr);
  EXPECT_EQ(rpc_createerr.re_status, RPC_AUTHERROR);
  // Joined after the create returns, so the accept has already happened.
  peer.join();
  close(listener);
  svc_ssl_ctx_free(client_ctx);
}

}  // namespace
}  // namespace vnh
