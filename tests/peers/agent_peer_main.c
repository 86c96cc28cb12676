/*
 * agent_rpc_peer: an independent client of the agent, built from our own
 * protocol description with rpcgen and the system's ONC RPC library. It never
 * links the agent's RPC runtime.
 *
 *   agent_rpc_peer <tcp|udp> <port>
 *
 * Calls the agent on 127.0.0.1:<port> (no port mapper) and checks the
 * RPC-level answers. Prints one "ok <check>" or "FAIL <check>: <detail>"
 * line per check; exits 0 when every check passed, 1 otherwise, 2 on usage.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent_peer.h"

static const struct timeval kTimeout = {10, 0};

/* No arguments on the wire (the library's xdr_void takes no parameters). */
static bool_t xdr_nothing(XDR* xdrs, void* unused) {
  (void)xdrs;
  (void)unused;
  return TRUE;
}
static int failures = 0;

static void report(const char* check, int ok, const char* detail) {
  if (ok) {
    printf("ok %s\n", check);
  } else {
    printf("FAIL %s: %s\n", check, detail);
    failures++;
  }
}

static CLIENT* make_client(const char* transport, unsigned short port, unsigned long prog,
                           unsigned long vers) {
  struct sockaddr_in addr;
  int sock = RPC_ANYSOCK;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (strcmp(transport, "tcp") == 0) return clnttcp_create(&addr, prog, vers, &sock, 0, 0);
  struct timeval retry = {1, 0};
  return clntudp_create(&addr, prog, vers, retry, &sock);
}

/* One call with the given argument codec; the RPC status it ended with. */
static enum clnt_stat call(CLIENT* c, unsigned long proc, xdrproc_t args_proc, void* args,
                           int* result) {
  *result = -1;
  return clnt_call(c, proc, args_proc, args, (xdrproc_t)xdr_int, (char*)result, kTimeout);
}

static void expect_status(CLIENT* c, const char* check, unsigned long proc, xdrproc_t args_proc,
                          void* args, enum clnt_stat want) {
  int result;
  enum clnt_stat got = call(c, proc, args_proc, args, &result);
  report(check, got == want, clnt_sperrno(got));
}

static void check_program(const char* transport, unsigned short port) {
  CLIENT* c = make_client(transport, port, DBAGENT_PROG, DBAGENT_V2);
  if (c == NULL) {
    report("connect", 0, clnt_spcreateerror("create"));
    return;
  }
  u_int handle = 0;
  /* A real procedure answers with a status, whatever it is. */
  int* status = agent_term_2(&handle, c);
  report("term_answers", status != NULL, clnt_sperror(c, "term"));
  status = agent_execute_2(&handle, c);
  report("execute_answers", status != NULL, clnt_sperror(c, "execute"));
  expect_status(c, "no_null_procedure", AGENT_NO_NULL, (xdrproc_t)xdr_nothing, NULL,
                RPC_PROCUNAVAIL);
  expect_status(c, "procedure_54", AGENT_GAP, (xdrproc_t)xdr_u_int, (char*)&handle,
                RPC_PROCUNAVAIL);
  expect_status(c, "procedure_67", AGENT_BEYOND, (xdrproc_t)xdr_u_int, (char*)&handle,
                RPC_PROCUNAVAIL);
  expect_status(c, "garbage_arguments", AGENT_TERM, (xdrproc_t)xdr_nothing, NULL,
                RPC_CANTDECODEARGS);
  status = agent_term_2(&handle, c); /* the connection still serves */
  report("serves_after_errors", status != NULL, clnt_sperror(c, "term"));
  clnt_destroy(c);
}

static void check_version(const char* transport, unsigned short port) {
  CLIENT* c = make_client(transport, port, DBAGENT_PROG, DBAGENT_V3);
  if (c == NULL) {
    report("connect_v3", 0, clnt_spcreateerror("create"));
    return;
  }
  u_int handle = 0;
  int result;
  enum clnt_stat got = call(c, AGENT_V3_TERM, (xdrproc_t)xdr_u_int, (char*)&handle, &result);
  struct rpc_err err;
  clnt_geterr(c, &err);
  report("version_mismatch",
         got == RPC_PROGVERSMISMATCH && err.re_vers.low == 2 && err.re_vers.high == 2,
         clnt_sperror(c, "v3"));
  clnt_destroy(c);
}

static void check_other_program(const char* transport, unsigned short port) {
  CLIENT* c = make_client(transport, port, OTHER_PROG, OTHER_V2);
  if (c == NULL) {
    report("connect_other", 0, clnt_spcreateerror("create"));
    return;
  }
  u_int handle = 0;
  expect_status(c, "program_unavailable", OTHER_TERM, (xdrproc_t)xdr_u_int, (char*)&handle,
                RPC_PROGUNAVAIL);
  clnt_destroy(c);
}

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "tcp") != 0 && strcmp(argv[1], "udp") != 0)) {
    fprintf(stderr, "usage: %s <tcp|udp> <port>\n", argv[0]);
    return 2;
  }
  unsigned short port = (unsigned short)atoi(argv[2]);
  check_program(argv[1], port);
  check_version(argv[1], port);
  check_other_program(argv[1], port);
  return failures == 0 ? 0 : 1;
}
