// The RPC server core over real sockets: program and version matching,
// authentication, call decoding failures, pipelining, time-outs, peers that
// vanish, control codes, the registry and the select set.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <thread>

#include "harness/wait_until.h"
#include "rpc/svc_int.h"
#include "rpc_test_support.h"

namespace vnh {
namespace {

using namespace vnh::test;

Bytes int_arg(int32_t v) {
  Bytes b;
  put_be32(b, static_cast<uint32_t>(v));
  return b;
}

// One connected raw client per test, to the threaded or unthreaded listener.
class RawConnection : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const TestServer& s = test_server();
    fd_ = connect_tcp(GetParam() ? s.tcp_port : s.tcp_unthreaded_port);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    TEST_svc_set_record_timeout_ms(0);
  }
  Reply call(const CallParts& c, xdrproc_t results = nullptr, void* where = nullptr) {
    EXPECT_TRUE(send_all(fd_, plain_record(call_message(c))));
    return next_reply(results, where);
  }
  Reply next_reply(xdrproc_t results = nullptr, void* where = nullptr) {
    Bytes payload;
    if (!read_record(fd_, &payload)) return Reply{};
    return decode_reply(payload, results, where);
  }
  // An echo call proves the connection still serves.
  void expect_echo(uint32_t xid) {
    CallParts c;
    c.xid = xid;
    c.args = int_arg(41);
    int32_t got = 0;
    Reply r = call(c, xdr_proc_of<xdr_int>, &got);
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.msg.rm_xid, xid);
    EXPECT_EQ(got, 42);
  }
  int fd_ = -1;
};

TEST_P(RawConnection, ProgramAndVersionMatching) {
  CallParts wrong_vers;
  wrong_vers.vers = 3;
  Reply r = call(wrong_vers);
  ASSERT_TRUE(r.decoded);
  EXPECT_EQ(r.msg.rm_reply.rp_stat, MSG_ACCEPTED);
  EXPECT_EQ(r.msg.rm_reply.rp_acpt.ar_stat, PROG_MISMATCH);
  EXPECT_EQ(r.msg.rm_reply.rp_acpt.ar_vers.low, 2u);
  EXPECT_EQ(r.msg.rm_reply.rp_acpt.ar_vers.high, 2u);

  CallParts wrong_prog;
  wrong_prog.prog = kTestProg + 1;
  r = call(wrong_prog);
  ASSERT_TRUE(r.decoded);
  EXPECT_EQ(r.msg.rm_reply.rp_acpt.ar_stat, PROG_UNAVAIL);

  CallParts no_proc;
  no_proc.proc = 99;
  r = call(no_proc);
  ASSERT_TRUE(r.decoded);
  EXPECT_EQ(r.msg.rm_reply.rp_acpt.ar_stat, PROC_UNAVAIL);

  CallParts garbage_args;  // echo without its argument
  r = call(garbage_args);
  ASSERT_TRUE(r.decoded);
  EXPECT_EQ(r.msg.rm_reply.rp_acpt.ar_stat, GARBAGE_ARGS);
}

TEST_P(RawConnection, Authentication) {
  struct Case {
    const char* name;
    uint32_t flavor;
    Bytes body;
    uint32_t declared;  // 0xFFFFFFFF: the body's length
    uint32_t want_why;  // AUTH_OK: accepted
  };
  Bytes name300 = authunix_body(std::string(300, 'x'), 0);
  Bytes good = authunix_body("client.example", 16);
  const Case cases[] = {
      {"null", AUTH_NULL, {}, 0xFFFFFFFF, AUTH_OK},
      {"unix_ok", AUTH_UNIX, good, 0xFFFFFFFF, AUTH_OK},
      {"short_flavor", AUTH_SHORT, {}, 0xFFFFFFFF, AUTH_REJECTEDCRED},
      {"unknown_flavor", 7, {}, 0xFFFFFFFF, AUTH_REJECTEDCRED},
      {"unix_name_300", AUTH_UNIX, Bytes(name300.begin(), name300.begin() + 380), 0xFFFFFFFF,
       AUTH_BADCRED},
      {"unix_17_groups", AUTH_UNIX, authunix_body("h", 17), 0xFFFFFFFF, AUTH_BADCRED},
      {"unix_declared_short", AUTH_UNIX, good, static_cast<uint32_t>(good.size() - 4),
       AUTH_BADCRED},
  };
  uint32_t xid = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallParts call_parts;
    call_parts.xid = ++xid;
    call_parts.proc = kProcWhoAmI;
    call_parts.cred_flavor = c.flavor;
    call_parts.cred_body = c.body;
    if (c.declared != 0xFFFFFFFF) {
      // Keep the stream aligned: the declared length is short, the bytes are not.
      call_parts.cred_length_override = c.declared;
      call_parts.cred_body.resize(c.declared);
    }
    char* name = nullptr;
    Reply r = call(call_parts, xdr_proc_of<xdr_wrapstring>, &name);
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.msg.rm_xid, call_parts.xid);
    if (c.want_why == AUTH_OK) {
      EXPECT_EQ(r.msg.rm_reply.rp_stat, MSG_ACCEPTED);
      EXPECT_STREQ(name, c.flavor == AUTH_UNIX ? "client.example" : "");
    } else {
      EXPECT_EQ(r.msg.rm_reply.rp_stat, MSG_DENIED);
      EXPECT_EQ(r.msg.rm_reply.rp_rjct.rj_stat, AUTH_ERROR);
      EXPECT_EQ(r.msg.rm_reply.rp_rjct.rj_why, c.want_why);
    }
    free(name);
  }
}

// Calls that do not decode get no reply; the connection serves the next one.
TEST_P(RawConnection, UndecodableCallsAreDroppedAndTheConnectionServesOn) {
  CallParts rpc_v3;
  rpc_v3.xid = 7;
  rpc_v3.rpcvers = 3;
  CallParts big_cred;
  big_cred.xid = 8;
  big_cred.cred_flavor = AUTH_UNIX;
  big_cred.cred_body = Bytes(401, 0);
  Bytes garbage = plain_record({1, 2, 3});
  Bytes all = plain_record(call_message(rpc_v3));
  append(all, plain_record(call_message(big_cred)));
  append(all, garbage);
  ASSERT_TRUE(send_all(fd_, all));
  expect_echo(9);  // the first reply on the wire is this one
}

TEST_P(RawConnection, PipelinedCallsAreAnsweredInOrder) {
  Bytes all;
  for (uint32_t xid = 1; xid <= 20; ++xid) {
    CallParts c;
    c.xid = xid;
    c.args = int_arg(static_cast<int32_t>(xid));
    append(all, plain_record(call_message(c)));
  }
  ASSERT_TRUE(send_all(fd_, all));
  for (uint32_t xid = 1; xid <= 20; ++xid) {
    int32_t got = 0;
    Reply r = next_reply(xdr_proc_of<xdr_int>, &got);
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.msg.rm_xid, xid);
    EXPECT_EQ(got, static_cast<int32_t>(xid) + 1);
  }
}

TEST_P(RawConnection, SilenceBetweenRecordsIsFineButNotInsideOne) {
  TEST_svc_set_record_timeout_ms(300);
  expect_echo(1);
  EXPECT_FALSE(peer_closes(fd_, 700));  // silent well beyond the record limit
  expect_echo(2);
  CallParts c;
  c.args = int_arg(1);
  Bytes rec = plain_record(call_message(c));
  rec.resize(rec.size() / 2);
  ASSERT_TRUE(send_all(fd_, rec));
  EXPECT_TRUE(peer_closes(fd_, 5000));
}

TEST_P(RawConnection, ABrokenScrambledMarkEndsTheConnection) {
  Bytes bad;
  put_be32(bad, 0xC0000003u);
  append(bad, {1, 2, 3});
  ASSERT_TRUE(send_all(fd_, bad));
  EXPECT_TRUE(peer_closes(fd_, 5000));
}

// A reply that fails to encode still ends its record: the client sees a
// truncated reply at once and the framing holds for the next call.
TEST_P(RawConnection, AReplyThatFailsToEncodeStillEndsItsRecord) {
  CallParts c;
  c.proc = kProcBadReply;
  int32_t result = 0;
  Reply r = call(c, xdr_proc_of<xdr_int>, &result);
  EXPECT_EQ(r.msg.rm_xid, c.xid);  // the header arrived, the results did not
  EXPECT_FALSE(r.decoded);
  expect_echo(5);
}

TEST_P(RawConnection, ControlCodesOnAConnection) {
  struct Case {
    uint32_t code;
    int32_t ok;
    uint32_t stored;  // 0x5A5A: untouched
  };
  const Case cases[] = {
      {SVCCTL_SET_THREADED, 0, 0x5A5A},  // listeners only
      {SVCCTL_SSL_CAPABLE, 1, 1},        // int32 1 in the low half of the slot
      {SVCCTL_GET_SSL_CTX, 1, 0},
      {SVCCTL_GET_SSL, 1, 0},  // plain: null
      {6, 0, 0x5A5A},
      {0, 0, 0x5A5A},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    CallParts call_parts;
    call_parts.proc = kProcControl;
    call_parts.args = int_arg(static_cast<int32_t>(c.code));
    struct {
      int32_t ok;
      uint32_t stored;
    } got{};
    Reply r = call(
        call_parts,
        [](XDR* x, void* p, uint32_t) {
          auto* g = static_cast<decltype(got)*>(p);
          return static_cast<bool_t>(xdr_int(x, &g->ok) && xdr_u_int(x, &g->stored));
        },
        &got);
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(got.ok, c.ok);
    if (c.code == SVCCTL_SSL_CAPABLE) {
      EXPECT_EQ(got.stored & 0xFFFFFFFFu, 1u);
    } else {
      EXPECT_EQ(got.stored, c.stored);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Listeners, RawConnection, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "threaded" : "unthreaded"; });

// A client that vanishes while its large reply is being written ends only
// its own connection, never the process (SIGPIPE left at its default).
TEST(TcpTransport, AClientThatVanishesMidReplyEndsOnlyItsConnection) {
  struct sigaction dfl {
  }, saved{};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &saved);
  const TestServer& s = test_server();
  std::vector<uint16_t> vanished;
  for (int round = 0; round < 3; ++round) {
    int fd = connect_tcp(s.tcp_port);
    ASSERT_GE(fd, 0);
    CallParts c;
    c.proc = kProcBigReply;
    c.args = int_arg(16 << 20);
    ASSERT_TRUE(send_all(fd, plain_record(call_message(c))));
    linger hard{1, 0};  // reset on close: the server's writes fail at once
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    vanished.push_back(local_port(fd));
    close(fd);
  }
  // The server met every reset while it wrote, and lives on.
  for (uint16_t port : vanished) EXPECT_TRUE(wait_until([&] { return server_closed(port); }));
  int fd = connect_tcp(s.tcp_port);
  CallParts c;
  c.args = int_arg(1);
  ASSERT_TRUE(send_all(fd, plain_record(call_message(c))));
  Bytes payload;
  EXPECT_TRUE(read_record(fd, &payload));
  close(fd);
  sigaction(SIGPIPE, &saved, nullptr);
}

// A new socket gets a reserved port when the process may bind one; the
// listener's control codes. The exit code names the first check that failed.
int new_listener_child() {
  SVCXPRT* x = svctcp_create(-1, 0, 0);
  if (x == nullptr || x->xp_port == 0) return 20;
  if (geteuid() == 0 && (x->xp_port < 600 || x->xp_port > 1023)) return 21;
  int32_t capable = 0;
  SSL_CTX* ctx = reinterpret_cast<SSL_CTX*>(0x1);
  SSL* ssl = reinterpret_cast<SSL*>(0x1);
  if (!SVC_CONTROL(x, SVCCTL_SSL_CAPABLE, &capable) || capable != 1) return 22;
  if (!SVC_CONTROL(x, SVCCTL_GET_SSL_CTX, &ctx) || ctx != nullptr) return 23;
  if (!SVC_CONTROL(x, SVCCTL_GET_SSL, &ssl) || ssl != nullptr) return 24;
  if (!SVC_CONTROL(x, SVCCTL_SET_THREADED, nullptr) || SVC_CONTROL(x, 6, nullptr)) return 25;
  SVC_DESTROY(x);
  return 0;
}

TEST(TcpTransport, ListenerCreation) {
  // A descriptor that is not a socket cannot be a listener.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(svctcp_create(pipe_fds[0], 0, 0), nullptr);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  // Nor can a socket that cannot listen: the install fails, it is not ignored.
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(svctcp_create(udp, 0, 0), nullptr);
  close(udp);
  // A new listener joins the select set: checked in a child process, away
  // from the test server's running loop.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(new_listener_child()), ::testing::ExitedWithCode(0), "");
}

// The upgrade control on a connection: once only, and never with no context.
TEST(TcpTransport, UpgradeControlIsGrantedOnce) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  SVCXPRT* x = svcfd_create(sv[0], 0, 0);
  ASSERT_NE(x, nullptr);
  auto* fake_ctx = reinterpret_cast<SSL_CTX*>(0x1234);
  EXPECT_FALSE(SVC_CONTROL(x, SVCCTL_SET_SSL_CTX, nullptr));
  EXPECT_TRUE(SVC_CONTROL(x, SVCCTL_SET_SSL_CTX, fake_ctx));
  EXPECT_FALSE(SVC_CONTROL(x, SVCCTL_SET_SSL_CTX, fake_ctx));
  SSL_CTX* got = nullptr;
  EXPECT_TRUE(SVC_CONTROL(x, SVCCTL_GET_SSL_CTX, &got));
  EXPECT_EQ(got, fake_ctx);
  SVC_DESTROY(x);  // closes sv[0]; the pending upgrade never started
  close(sv[1]);
}

void dispatch_a(svc_req*, SVCXPRT* x) {
  (void)svcerr_noproc(x);
}
void dispatch_b(svc_req*, SVCXPRT* x) {
  (void)svcerr_noproc(x);
}

TEST(SvcRegistry, SameDispatchTwiceDifferentDispatchRefused) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  SVCXPRT* x = svcfd_create(sv[0], 0, 0);
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(svc_register(x, 0x20000777, 2, dispatch_a, 0));
  EXPECT_TRUE(svc_register(x, 0x20000777, 2, dispatch_a, 0));
  EXPECT_FALSE(svc_register(x, 0x20000777, 2, dispatch_b, 0));
  EXPECT_TRUE(svc_register(x, 0x20000777, 3, dispatch_b, 0));
  svc_unregister(0x20000777, 2);
  EXPECT_TRUE(svc_register(x, 0x20000777, 2, dispatch_b, 0));
  svc_unregister(0x20000777, 2);
  svc_unregister(0x20000777, 3);
  SVC_DESTROY(x);
  close(sv[1]);
}

}  // namespace
}  // namespace vnh

namespace vnh {
namespace {

// Runs in a child process of its own (no test server there): the select set
// is the child's alone.
int select_loop_child() {
  int fds[3][2];
  SVCXPRT* x[3];
  for (int i = 0; i < 3; ++i) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds[i]) != 0) return 10;
    x[i] = svcfd_create(fds[i][0], 0, 0);
    xprt_register(x[i]);
  }
  int top = fds[2][0];
  if (svc_maxfd() != top + 1) return 11;
  xprt_unregister(x[2]);  // the highest: the mark drops to the next one down
  if (svc_maxfd() != fds[1][0] + 1) return 12;
  xprt_register(x[2]);

  // Signals interrupt select(): the first is ignored by the loop, the second
  // closes a registered descriptor, and only that failure ends svc_run.
  static std::atomic<int> signals{0};
  static int victim = -1;
  victim = top;
  struct sigaction on_alarm {};
  on_alarm.sa_handler = [](int) {
    int n = ++signals;
    if (n == 2) close(victim);
    if (n > 100) _exit(14);  // the loop never ended: fail, do not hang
  };
  sigaction(SIGALRM, &on_alarm, nullptr);  // no SA_RESTART: select sees EINTR
  itimerval every{{0, 30000}, {0, 30000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  svc_run();
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  return signals >= 2 ? 0 : 13;
}

TEST(SelectLoop, MarkFollowsRegistrationAndOnlyRealFailuresEndTheLoop) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer runs signal handlers only at its next interception, "
                  "and select() is not one: the handlers never run inside the loop";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(select_loop_child()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vnh
