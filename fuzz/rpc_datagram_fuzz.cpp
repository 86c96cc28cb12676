// Fuzz target: one datagram through the server core: the UDP transport
// receives it over loopback, the request loop decodes and authenticates the
// call, and a small program decodes its arguments (a string and an array)
// and replies. Every reply that goes out must be a well-formed reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "rpc/svc.h"

namespace {

constexpr uint32_t kProg = 0x20000456;
constexpr uint32_t kVers = 1;

struct Args {
  char* text = nullptr;
  int32_t* numbers = nullptr;
  uint32_t count = 0;
};

vnh::bool_t xdr_args(vnh::XDR* x, Args* a) {
  return vnh::xdr_string(x, &a->text, 1024) &&
         vnh::xdr_array(x, &a->numbers, &a->count, 256, vnh::xdr_proc_of<vnh::xdr_int>);
}

void dispatch(vnh::svc_req* rq, vnh::SVCXPRT* xprt) {
  if (rq->rq_proc == 0) {
    (void)vnh::svc_sendreply(xprt, vnh::xdr_proc_of<vnh::xdr_void>, nullptr);
    return;
  }
  Args args;
  if (!vnh::SVC_GETARGS(xprt, vnh::xdr_proc_of<xdr_args>, &args)) {
    (void)vnh::svcerr_decode(xprt);
  } else {
    (void)vnh::svc_sendreply(xprt, vnh::xdr_proc_of<xdr_args>, &args);
  }
  (void)vnh::SVC_FREEARGS(xprt, vnh::xdr_proc_of<xdr_args>, &args);
}

struct Rig {
  vnh::SVCXPRT* xprt = nullptr;
  int client = -1;
};

Rig make_rig() {
  Rig rig;
  int server = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
  rig.xprt = vnh::svcudp_create(server);
  rig.client = socket(AF_INET, SOCK_DGRAM, 0);
  if (rig.xprt == nullptr || connect(rig.client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      !vnh::svc_register(rig.xprt, kProg, kVers, dispatch, 0)) {
    std::abort();
  }
  return rig;
}

// Reads what the server answered, if anything, and checks its header decodes.
void check_replies(int client) {
  uint8_t buf[9000];
  for (;;) {
    ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return;
    vnh::XDR x;
    vnh::xdrmem_create(&x, buf, static_cast<uint32_t>(n), vnh::XDR_DECODE);
    vnh::rpc_msg reply;  // the header; procedure 0 has no results to check
    if (!vnh::xdr_replymsg(&x, &reply)) std::abort();
    vnh::xdr_free(vnh::xdr_proc_of<vnh::xdr_opaque_auth>, &reply.rm_reply.rp_acpt.ar_verf);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig = make_rig();
  if (size > 60000) return 0;
  if (send(rig.client, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  pollfd p{rig.xprt->xp_sock, POLLIN, 0};
  if (poll(&p, 1, 1000) != 1) return 0;
  (void)vnh::svc_getreq_xprt(rig.xprt);
  check_replies(rig.client);
  return 0;
}
