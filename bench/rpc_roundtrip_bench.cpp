// Round trips per second of a trivial RPC procedure (one int in, one int
// out) through the server core, a threaded TCP listener and the TCP client,
// against a raw TCP echo server that moves the same byte counts, measured
// in the same run over 1 and 16 concurrent connections.
//
//   rpc_roundtrip_bench [seconds per configuration, default 6]
//
// Each configuration runs in rounds that alternate raw echo and RPC, so
// both see the same machine load; the table shows the median round of each
// and the median of the per-round ratios raw / RPC round trips, i.e. the
// RPC path's latency relative to raw echo (1.00 = as fast as raw echo).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/svc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kProg = 0x20000999;
constexpr uint32_t kVers = 1;
constexpr uint32_t kProcEcho = 1;
// Bytes on the wire of one call and one reply of the echo procedure: a
// record mark, the headers with AUTH_NULL credentials, one int.
constexpr size_t kCallBytes = 4 + 10 * 4 + 4;
constexpr size_t kReplyBytes = 4 + 6 * 4 + 4;

void echo_dispatch(vnh::svc_req* rq, vnh::SVCXPRT* xprt) {
  int32_t v = 0;
  if (rq->rq_proc != kProcEcho || !vnh::SVC_GETARGS(xprt, vnh::xdr_proc_of<vnh::xdr_int>, &v)) {
    (void)vnh::svcerr_noproc(xprt);
    return;
  }
  ++v;
  (void)vnh::svc_sendreply(xprt, vnh::xdr_proc_of<vnh::xdr_int>, &v);
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int listening_socket(uint16_t* out_port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    std::perror("listening socket");
    std::exit(1);
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *out_port = ntohs(a.sin_port);
  return fd;
}

void no_delay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool move_all(int fd, char* buf, size_t n, bool sending) {
  size_t done = 0;
  while (done < n) {
    ssize_t k =
        sending ? send(fd, buf + done, n - done, MSG_NOSIGNAL) : recv(fd, buf + done, n - done, 0);
    if (k <= 0) return false;
    done += static_cast<size_t>(k);
  }
  return true;
}

// ---- The baseline: a raw echo server, one thread per connection ----------------

uint16_t start_raw_echo_server() {
  uint16_t port = 0;
  int listener = listening_socket(&port);
  std::thread([listener] {
    for (;;) {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      no_delay(fd);
      std::thread([fd] {
        char buf[kCallBytes];
        while (move_all(fd, buf, kCallBytes, false) && move_all(fd, buf, kReplyBytes, true)) {
        }
        close(fd);
      }).detach();
    }
  }).detach();
  return port;
}

// ---- The RPC server: the agent's threaded TCP transport -----------------------

uint16_t start_rpc_server() {
  uint16_t port = 0;
  int listener = listening_socket(&port);
  vnh::SVCXPRT* xprt = vnh::svctcp_create(listener, 0, 0);
  if (xprt == nullptr || !vnh::SVC_CONTROL(xprt, vnh::SVCCTL_SET_THREADED, nullptr) ||
      !vnh::svc_register(xprt, kProg, kVers, echo_dispatch, 0)) {
    std::fprintf(stderr, "cannot start the RPC server\n");
    std::exit(1);
  }
  std::thread(vnh::svc_run).detach();
  return port;
}

// ---- Clients ------------------------------------------------------------------------

// Runs `connections` client threads for `seconds`; total round trips.
template <typename Session>
uint64_t measure(int connections, double seconds, uint16_t port) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<uint64_t> total{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&] {
      Session s(port);
      while (!go) std::this_thread::yield();
      uint64_t n = 0;
      while (!stop && s.round_trip()) ++n;
      total += n;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // connections settle
  go = true;
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<uint64_t>(static_cast<double>(total) / elapsed);
}

struct RawSession {
  int fd;
  explicit RawSession(uint16_t port) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
    no_delay(fd);
  }
  ~RawSession() { close(fd); }
  bool round_trip() {
    char buf[kCallBytes] = {};
    return move_all(fd, buf, kCallBytes, true) && move_all(fd, buf, kReplyBytes, false);
  }
};

struct RpcSession {
  vnh::CLIENT* client = nullptr;
  int32_t value = 0;
  explicit RpcSession(uint16_t port) {
    sockaddr_in a = loopback(port);
    int sock = -1;
    client = vnh::clnttcp_create(&a, kProg, kVers, &sock, 0, 0);
    if (client == nullptr) std::exit(1);
  }
  ~RpcSession() { vnh::clnt_destroy(client); }
  bool round_trip() {
    int32_t out = 0;
    vnh::clnt_stat st = vnh::clnt_call(client, kProcEcho, vnh::xdr_proc_of<vnh::xdr_int>, &value,
                                       vnh::xdr_proc_of<vnh::xdr_int>, &out, timeval{5, 0});
    value = out;
    return st == vnh::RPC_SUCCESS;
  }
};

template <typename T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kRounds = 15;
  double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
  if (seconds <= 0) seconds = 6.0;
  const double round_seconds = seconds / (2 * kRounds);
  uint16_t raw_port = start_raw_echo_server();
  uint16_t rpc_port = start_rpc_server();
  std::printf(
      "round trips per second, median of %d alternating rounds of %.2f s "
      "(call %zu bytes, reply %zu bytes)\n",
      kRounds, round_seconds, kCallBytes, kReplyBytes);
  std::printf("%-12s %14s %14s %18s\n", "connections", "raw echo", "rpc", "rpc/raw latency");
  for (int connections : {1, 16}) {
    std::vector<uint64_t> raw, rpc;
    std::vector<double> ratio;
    for (int round = 0; round < kRounds; ++round) {
      raw.push_back(measure<RawSession>(connections, round_seconds, raw_port));
      rpc.push_back(measure<RpcSession>(connections, round_seconds, rpc_port));
      ratio.push_back(rpc.back() == 0
                          ? 0.0
                          : static_cast<double>(raw.back()) / static_cast<double>(rpc.back()));
    }
    std::printf("%-12d %14llu %14llu %18.2f\n", connections,
                static_cast<unsigned long long>(median(raw)),
                static_cast<unsigned long long>(median(rpc)), median(ratio));
  }
  return 0;
}
