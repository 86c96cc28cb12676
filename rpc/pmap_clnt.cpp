// A small port-mapper client (program 100000 version 2): set, unset,
// get-port and dump, and the local-address lookup they use. The agent never
// registers with the port mapper; tests and tools may.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <new>

#include "rpc/clnt.h"

namespace vnh {
namespace {

// Procedure numbers sent in the call header to the port mapper.
constexpr uint32_t PMAPPROC_SET = 1;
constexpr uint32_t PMAPPROC_UNSET = 2;
constexpr uint32_t PMAPPROC_GETPORT = 3;
constexpr uint32_t PMAPPROC_DUMP = 4;
// These bounds give a UDP call about 12 datagrams at 5 s spacing before it times out at 60 s.
constexpr timeval kRetryWait = {5, 0};
constexpr timeval kTotalTimeout = {60, 0};
constexpr uint32_t kUdpBufferSize = 400;
constexpr uint32_t kTcpSendSize = 50;
constexpr uint32_t kTcpRecvSize = 500;

// One UDP call to the port mapper at address; kTrue when it was answered.
bool_t call_pmap_udp(sockaddr_in* address, uint32_t procedure, pmap* args, xdrproc_t results_proc,
                     void* results) {
  // Overwrites the port in the caller's address; pmap_getport passes a copy for this reason.
  address->sin_port = htons(PMAPPORT);
  // A negative socket makes clntudp_bufcreate create its own socket, which clnt_destroy then
  // closes.
  int sock = -1;
  // The port is now non-zero, so clntudp_bufcreate does not look it up again through pmap_getport.
  CLIENT* c = clntudp_bufcreate(address, PMAPPROG, PMAPVERS, kRetryWait, &sock, kUdpBufferSize,
                                kUdpBufferSize);
  if (c == nullptr) return kFalse;
  clnt_stat st =
      clnt_call(c, procedure, xdr_proc_of<xdr_pmap>, args, results_proc, results, kTotalTimeout);
  // Copies the call's error into rpc_createerr, so callers of pmap_getport and pmap_set can see
  // why it failed.
  if (st != RPC_SUCCESS) clnt_geterr(c, &rpc_createerr);
  clnt_destroy(c);
  return st == RPC_SUCCESS ? kTrue : kFalse;
}

// Talks to the port mapper at the address from get_myaddress. Succeeds only when the call is
// answered and the returned boolean is non-zero.
bool_t set_or_unset(uint32_t procedure, pmap* map) {
  sockaddr_in local{};
  if (get_myaddress(&local) != 0) return kFalse;
  int32_t done = 0;
  return call_pmap_udp(&local, procedure, map, xdr_proc_of<xdr_bool>, &done) && done != 0;
}

}  // namespace

bool_t xdr_pmap(XDR* xdrs, pmap* map) {
  return xdr_u_long(xdrs, &map->pm_prog) && xdr_u_long(xdrs, &map->pm_vers) &&
         xdr_u_long(xdrs, &map->pm_prot) && xdr_u_long(xdrs, &map->pm_port);
}

// The list travels as {more, mapping}... {no more}. Iterative, so a long
// list from a peer cannot exhaust the stack.
bool_t xdr_pmaplist(XDR* xdrs, pmaplist** list) {
  if (xdrs->x_op == XDR_FREE) {
    while (*list != nullptr) {
      pmaplist* next = (*list)->pml_next;
      delete *list;
      *list = next;
    }
    return kTrue;
  }
  // at points at the link being filled: when encoding, whether *at is null decides the more flag;
  // when decoding, new nodes are appended through it.
  for (pmaplist** at = list;; at = &(*at)->pml_next) {
    int32_t more = *at != nullptr ? 1 : 0;
    if (!xdr_bool(xdrs, &more)) return kFalse;
    if (more == 0) {
      // Ends a decoded list with a null link.
      if (xdrs->x_op == XDR_DECODE) *at = nullptr;
      return kTrue;
    }
    if (xdrs->x_op == XDR_DECODE && (*at = new (std::nothrow) pmaplist) == nullptr) return kFalse;
    if (!xdr_pmap(xdrs, &(*at)->pml_map)) return kFalse;
  }
}

// Picks the first interface, in getifaddrs order, that is up and has an IPv4 address, and sets the
// port-mapper port on it. Returns -1 when getifaddrs fails or no interface qualifies.
int get_myaddress(sockaddr_in* out_address) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return -1;
  int result = -1;
  for (ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) {
      continue;
    }
    *out_address = *reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    out_address->sin_port = htons(PMAPPORT);
    result = 0;
    break;
  }
  // Freed on both the found and not-found paths.
  freeifaddrs(all);
  return result;
}

bool_t pmap_set(uint32_t program, uint32_t version, uint32_t protocol, uint16_t port) {
  pmap map{program, version, protocol, port};
  return set_or_unset(PMAPPROC_SET, &map);
}

bool_t pmap_unset(uint32_t program, uint32_t version) {
  // Unset sends only program and version; protocol and port go as 0.
  pmap map{program, version, 0, 0};
  return set_or_unset(PMAPPROC_UNSET, &map);
}

uint16_t pmap_getport(sockaddr_in* address, uint32_t program, uint32_t version, uint32_t protocol) {
  pmap map{program, version, protocol, 0};
  uint32_t port = 0;
  sockaddr_in pmap_address = *address;
  if (!call_pmap_udp(&pmap_address, PMAPPROC_GETPORT, &map, xdr_proc_of<xdr_u_int>, &port)) {
    // The status set here replaces the one copied from the client, while re_errno keeps the copied
    // value.
    rpc_createerr.re_status = RPC_PMAPFAILURE;
    return 0;
  }
  // A zero port means the program is not registered; a value above 0xFFFF cannot be a port.
  if (port == 0 || port > 0xFFFF) {
    rpc_createerr.re_status = RPC_PROGNOTREGISTERED;
    return 0;
  }
  return static_cast<uint16_t>(port);
}

pmaplist* pmap_getmaps(sockaddr_in* address) {
  sockaddr_in pmap_address = *address;
  pmap_address.sin_port = htons(PMAPPORT);
  int sock = -1;
  // The dump goes over the TCP client, not UDP.
  CLIENT* c = clnttcp_create(&pmap_address, PMAPPROG, PMAPVERS, &sock, kTcpSendSize, kTcpRecvSize);
  if (c == nullptr) return nullptr;
  pmaplist* list = nullptr;
  if (clnt_call(c, PMAPPROC_DUMP, xdr_proc_of<xdr_void>, nullptr, xdr_proc_of<xdr_pmaplist>, &list,
                kTotalTimeout) != RPC_SUCCESS) {
    // The XDR_FREE pass nulls list as it frees it, so a failed dump returns nullptr.
    xdr_free(xdr_proc_of<xdr_pmaplist>, &list);
  }
  clnt_destroy(c);
  // The caller owns the list and frees it with xdr_free and xdr_pmaplist.
  return list;
}

}  // namespace vnh
