/*
 * dbsv_peer: an independent client of the database agent's RPC program,
 * built from dbsv_proto.x with rpcgen and the system's ONC RPC library. It
 * never links the agent's own RPC code, so it checks the wire from outside.
 *
 *   dbsv_peer <port>
 *
 * Calls a representative set of procedures on 127.0.0.1:<port> over TCP
 * (and one over UDP) with handles that no session issued, decodes every
 * reply and checks what holds whatever driver the agent runs: statuses are
 * agent error codes (0 to 184), refusals for the handle-bound operations,
 * or X/Open XA codes for the XA verbs; procedure 15 answers 43; get-info's
 * value has the kind its code names; arrays come back no longer than asked;
 * procedures 0, 54 and 67 are PROC_UNAVAIL. Prints "ok <procedure>
 * <status>" or "FAIL <procedure>: <why>" per call; exits 0 when every check
 * passed.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dbsv_proto.h"

/* Used as the session, handle or cursor in the calls below, so the handle-bound procedures have
   nothing to act on and are expected to refuse. */
#define NO_SESSION 5 /* a handle no session issued */

static int failures = 0;
static const struct timeval kTimeout = {10, 0};

/* Differs from refusal only at 0: a status of 0 passes here, so it is used for calls that may
   succeed without a session (get-info, get-errors, init, get-type-map). */
static int agent_code(int status) {
  return status >= 0 && status <= 184;
}
/* Excludes 0, so a handle-bound call that reports 0 for the unissued handle fails its check. */
static int refusal(int status) {
  return status > 0 && status <= 184;
}
/* A range check only: -9, 0 and 107 all pass, 108 does not. */
static int xa_code(int status) {
  return status >= -9 && status <= 107;
}

/* Reports one call; `good` is evaluated by the caller after the call. */
static void check(int proc, enum clnt_stat st, int status, int good, const char* expected) {
  /* A transport or protocol failure is reported first, because the result fields may not have been
     decoded and still hold their zeroed values. */
  if (st != RPC_SUCCESS) {
    printf("FAIL %d: %s\n", proc, clnt_sperrno(st));
    ++failures;
  } else if (!good) {
    printf("FAIL %d: status %d, expected %s\n", proc, status, expected);
    ++failures;
  } else {
    printf("ok %d %d\n", proc, status);
  }
}

/* One i32 column, one row. */
static dae_dataset* one_cell_dataset(int value) {
  /* Built on the heap because free_dataset releases it with xdr_free and then free; calloc leaves
     the cell's indicator at 0, so the value is sent rather than skipped. */
  dae_dataset* ds = calloc(1, sizeof *ds);
  ds->col_count = 1;
  ds->row_count = 1;
  ds->cols = calloc(1, sizeof(dae_column));
  ds->cols[0].type = 5;
  ds->cols[0].width = 4;
  ds->cols[0].cells = calloc(1, sizeof(dae_cell));
  /* Type 5 has one unit in value_units, so only units[0] goes on the wire; the width is not sent
     per cell for numeric types. */
  ds->cols[0].cells[0].units[0] = (u_int)value;
  return ds;
}

static void free_dataset(dae_dataset* ds) {
  /* The codec's free path releases columns and cells and zeroes the struct but does not free it,
     hence the free that follows. */
  xdr_free((xdrproc_t)xdr_dae_dataset, (char*)ds);
  free(ds);
}

static void call_info_and_options(CLIENT* c) {
  enum clnt_stat st;
  p1_args info = {NO_SESSION, 0x11010000};
  p1_res info_res;
  p2_args option;
  p3_res errors;
  u_int handle = NO_SESSION;
  int status = 0;

  /* Zeroed so that the pointers the decoder fills start as NULL and it allocates them instead of
     writing through stack garbage; each memset of a result below serves the same purpose. */
  memset(&info_res, 0, sizeof info_res);
  st = dbsv_getinfo_2(&info, &info_res, c);
  /* Any agent code is accepted, but the value must be kind 1 with a non-NULL text; a reply of
     another kind fails even with a good status. */
  check(1, st, info_res.status,
        agent_code(info_res.status) && info_res.value.kind == 1 &&
            info_res.value.info_value_u.text != NULL,
        "an agent code and a text");
  /* Releases the decoded text before the structure goes out of scope. */
  xdr_free((xdrproc_t)xdr_p1_res, (char*)&info_res);

  memset(&option, 0, sizeof option);
  option.handle = NO_SESSION;
  option.code = 0x22030000;
  /* Kind 2 selects the number member of the value union, so only number is set. */
  option.value.kind = 2;
  option.value.info_value_u.number = 1;
  st = dbsv_setoption_2(&option, &status, c);
  check(2, st, status, refusal(status), "a refusal");

  memset(&errors, 0, sizeof errors);
  st = dbsv_geterrors_2(&handle, &errors, c);
  /* Up to 10 texts are allowed; a longer error list counts as a failure. */
  check(3, st, errors.status, agent_code(errors.status) && errors.texts.texts_len <= 10,
        "an agent code, at most 10 texts");
  xdr_free((xdrproc_t)xdr_p3_res, (char*)&errors);
}

static void call_connections(CLIENT* c) {
  enum clnt_stat st;
  /* Both strings are NULL; init is not handle-bound, so a status of 0 is accepted. */
  str_pair pair = {NULL, NULL};
  status_handle sh;
  connect_info info;
  /* Points at info, which is filled in after init and before connect encodes it. */
  p6_args connect = {NO_SESSION, &info};
  p6_res connected;
  u_int handle = NO_SESSION;

  memset(&sh, 0, sizeof sh);
  st = dbsv_init_2(&pair, &sh, c);
  check(4, st, sh.status, agent_code(sh.status), "an agent code");

  memset(&info, 0, sizeof info);
  info.oracle_sid = "sid";
  info.user = "scott";
  info.password = "tiger";
  info.read_only = 1;
  memset(&connected, 0, sizeof connected);
  st = dbsv_connect_2(&connect, &connected, c);
  check(6, st, connected.status, refusal(connected.status), "a refusal");
  xdr_free((xdrproc_t)xdr_p6_res, (char*)&connected);

  memset(&sh, 0, sizeof sh);
  st = dbsv_alloccursor_2(&handle, &sh, c);
  check(8, st, sh.status, refusal(sh.status), "a refusal");
}

static void call_statements(CLIENT* c) {
  enum clnt_stat st;
  p12_args prepare = {NO_SESSION, "select 1 from dual"};
  p13_args bind = {NO_SESSION, NULL};
  p15_args capable = {NO_SESSION, 1, 2};
  p15_res capable_res;
  p16_res described;
  /* Asks for 10 rows; the fetch check requires row_count to be no larger than that. */
  p20_args fetch = {NO_SESSION, 10};
  p20_res fetched;
  p24_args map = {NO_SESSION, 1};
  p24_res map_res;
  p26_args rowset = {NO_SESSION, 1};
  p26_res rowset_res;
  p28_args get = {NO_SESSION, 1, 1, 100};
  getdata_res got;
  u_int handle = NO_SESSION;
  int status = 0;

  st = dbsv_prepare_2(&prepare, &status, c);
  check(12, st, status, refusal(status), "a refusal");

  /* The parameters are encoded by the hand-written xdr_dae_dataset as one column and one row
     holding 9; they are freed right after the call because they are only sent. */
  bind.params = one_cell_dataset(9);
  st = dbsv_bindparams_2(&bind, &status, c);
  check(13, st, status, refusal(status), "a refusal");
  free_dataset(bind.params);

  memset(&capable_res, 0, sizeof capable_res);
  st = dbsv_notcapable_2(&capable, &capable_res, c);
  /* Procedure 15 must answer exactly 43 even with the unissued handle; main repeats this call with
     the same arguments over UDP. */
  check(15, st, capable_res.status, capable_res.status == 43, "43");

  memset(&described, 0, sizeof described);
  st = dbsv_describecols_2(&handle, &described, c);
  check(16, st, described.status, refusal(described.status), "a refusal");
  xdr_free((xdrproc_t)xdr_p16_res, (char*)&described);

  memset(&fetched, 0, sizeof fetched);
  st = dbsv_fetch_2(&fetch, &fetched, c);
  check(20, st, fetched.status, refusal(fetched.status) && fetched.rows.row_count <= 10,
        "a refusal, at most 10 rows");
  xdr_free((xdrproc_t)xdr_p20_res, (char*)&fetched);

  memset(&map_res, 0, sizeof map_res);
  st = dbsv_gettypemap_2(&map, &map_res, c);
  check(24, st, map_res.status,
        agent_code(map_res.status) && (map_res.map == NULL || map_res.map->kind == 1),
        "an agent code and a kind-1 map or none");
  xdr_free((xdrproc_t)xdr_p24_res, (char*)&map_res);

  memset(&rowset_res, 0, sizeof rowset_res);
  st = dbsv_fetchrowset_2(&rowset, &rowset_res, c);
  check(26, st, rowset_res.status, refusal(rowset_res.status), "a refusal");
  xdr_free((xdrproc_t)xdr_p26_res, (char*)&rowset_res);

  memset(&got, 0, sizeof got);
  st = dbsv_getdata_2(&get, &got, c);
  check(28, st, got.status, refusal(got.status), "a refusal");
  xdr_free((xdrproc_t)xdr_getdata_res, (char*)&got);
}

static void call_catalog_and_combined(CLIENT* c) {
  enum clnt_stat st;
  catalog4 texts = {{NULL, "scott", "EMP", NULL}};
  p31_args columns = {NO_SESSION, &texts};
  /* Two bookmarks go with row_count 2, which limits the reply to at most 2 statuses. */
  u_int bookmarks[2] = {3, 7};
  u_short column_numbers[1] = {2};
  p43_args bulk;
  p43_res bulk_res;
  row_array_entry entry = {4, 5, 10, 0, 1};
  p45_args pbe;
  p45_res pbe_res;
  /* One batch entry holding one row-array entry, so the reply may carry at most one result. */
  batch_entry batch = {"delete from t", {1, &entry}, NULL};
  p50_args exec = {NO_SESSION, {1, &batch}};
  p50_res exec_res;
  p52_res attrs;
  u_int handle = NO_SESSION;
  int status = 0;

  st = dbsv_columns_2(&columns, &status, c);
  check(31, st, status, refusal(status), "a refusal");

  memset(&bulk, 0, sizeof bulk);
  bulk.cursor = NO_SESSION;
  bulk.operation = 5;
  bulk.bookmarks.bookmarks_len = 2;
  bulk.bookmarks.bookmarks_val = bookmarks;
  bulk.row_count = 2;
  bulk.values = one_cell_dataset(1);
  bulk.columns.columns_len = 1;
  bulk.columns.columns_val = column_numbers;
  bulk.column_count = 1;
  memset(&bulk_res, 0, sizeof bulk_res);
  st = dbsv_bulkoperations_2(&bulk, &bulk_res, c);
  check(43, st, bulk_res.status, refusal(bulk_res.status) && bulk_res.statuses.statuses_len <= 2,
        "a refusal, at most 2 statuses");
  xdr_free((xdrproc_t)xdr_p43_res, (char*)&bulk_res);
  /* Only values came from the heap; the bookmark and column arrays point at locals. */
  free_dataset(bulk.values);

  memset(&pbe, 0, sizeof pbe);
  pbe.cursor = NO_SESSION;
  pbe.sql = "update t set a = ?";
  pbe.entries.entries_len = 1;
  /* Borrows the same row-array entry as the batch; neither call frees it. */
  pbe.entries.entries_val = &entry;
  pbe.value = 9;
  memset(&pbe_res, 0, sizeof pbe_res);
  st = dbsv_prepbindexec_2(&pbe, &pbe_res, c);
  check(45, st, pbe_res.status, refusal(pbe_res.status), "a refusal");
  xdr_free((xdrproc_t)xdr_p45_res, (char*)&pbe_res);

  memset(&exec_res, 0, sizeof exec_res);
  st = dbsv_execbatch_2(&exec, &exec_res, c);
  check(50, st, exec_res.status, refusal(exec_res.status) && exec_res.results.results_len <= 1,
        "a refusal, at most 1 result");
  xdr_free((xdrproc_t)xdr_p50_res, (char*)&exec_res);

  memset(&attrs, 0, sizeof attrs);
  st = dbsv_colattributes_2(&handle, &attrs, c);
  check(52, st, attrs.status, refusal(attrs.status), "a refusal");
  xdr_free((xdrproc_t)xdr_p52_res, (char*)&attrs);
}

static void call_xa(CLIENT* c) {
  enum clnt_stat st;
  xa_xid xid;
  xid_args commit = {NO_SESSION, &xid, 0, 0};
  int handle = 4;
  p58_args complete = {NO_SESSION, &handle, 0, 0};
  p58_res completed;
  p63_args recover = {NO_SESSION, 0, 0, 0};
  p63_res recovered;
  int status = 0;

  /* Zeroed first, so every data byte of the identifier is 0 and only the format and the two
     lengths are set. */
  memset(&xid, 0, sizeof xid);
  xid.format_id = 1;
  xid.gtrid_length = 1;
  xid.bqual_length = 1;
  st = dbsv_xacommit_2(&commit, &status, c);
  check(57, st, status, xa_code(status), "an XA code");

  memset(&completed, 0, sizeof completed);
  st = dbsv_xacomplete_2(&complete, &completed, c);
  /* XA complete reports through code rather than status, and the same XA range applies. */
  check(58, st, completed.code, xa_code(completed.code), "an XA code");

  /* A count of 0 still gives room for one identifier. */
  memset(&recovered, 0, sizeof recovered);
  st = dbsv_xarecover_2(&recover, &recovered, c);
  /* The count is both the XA code and the number of identifiers: count 1 needs one xid, count 0 or
     a negative code needs none, and a count above 1 fails even though the XA range allows it. */
  check(63, st, recovered.count,
        xa_code(recovered.count) && recovered.count <= 1 &&
            recovered.xids.xids_len == (u_int)(recovered.count > 0 ? recovered.count : 0),
        "an XA code, at most one identifier");
  xdr_free((xdrproc_t)xdr_p63_res, (char*)&recovered);
}

/* No arguments, no results. */
static bool_t nothing(XDR* xdrs, void* unused) {
  (void)xdrs;
  (void)unused;
  /* Returns TRUE without touching the stream, so it serves as both the argument codec and the
     result codec for calls that carry no body. */
  return TRUE;
}

static void call_unknown_procedures(CLIENT* c) {
  /* Each must end with RPC_PROCUNAVAIL; a success or any other error counts as a failure. */
  const u_int procs[] = {0, 54, 67};
  size_t i;
  for (i = 0; i < sizeof procs / sizeof procs[0]; ++i) {
    enum clnt_stat st =
        clnt_call(c, procs[i], (xdrproc_t)nothing, NULL, (xdrproc_t)nothing, NULL, kTimeout);
    if (st == RPC_PROCUNAVAIL) {
      printf("ok %u PROC_UNAVAIL\n", procs[i]);
    } else {
      printf("FAIL %u: %s instead of PROC_UNAVAIL\n", procs[i], clnt_sperrno(st));
      ++failures;
    }
  }
}

int main(int argc, char** argv) {
  struct sockaddr_in address;
  int sock = RPC_ANYSOCK;
  CLIENT* tcp;
  CLIENT* udp;
  enum clnt_stat st;
  p15_args capable = {NO_SESSION, 1, 2};
  p15_res capable_res;

  if (argc != 2) {
    fprintf(stderr, "usage: dbsv_peer <port>\n");
    return 2;
  }
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  /* With sock at RPC_ANYSOCK the library opens the socket and writes its descriptor back into
     sock; buffer sizes of 0 keep the library defaults. */
  tcp = clnttcp_create(&address, DBSV_PROG, DBSV_VERS, &sock, 0, 0);
  if (tcp == NULL) {
    clnt_pcreateerror("dbsv_peer: tcp");
    return 2;
  }
  /* Gives the TCP client kTimeout as its call timeout for the generated stubs. */
  clnt_control(tcp, CLSET_TIMEOUT, (char*)&kTimeout);
  /* All groups share one connection and run in this order; a failed check is counted and the
     remaining calls still run. */
  call_info_and_options(tcp);
  call_connections(tcp);
  call_statements(tcp);
  call_catalog_and_combined(tcp);
  call_xa(tcp);
  call_unknown_procedures(tcp);
  clnt_destroy(tcp);

  /* Reset because clnttcp_create stored the TCP descriptor in sock, and clntudp_create would
     otherwise use that socket. */
  sock = RPC_ANYSOCK;
  /* Retransmits every second until the call's total timeout runs out; only procedure 15 is checked
     over UDP. */
  udp = clntudp_create(&address, DBSV_PROG, DBSV_VERS, (struct timeval){1, 0}, &sock);
  if (udp == NULL) {
    clnt_pcreateerror("dbsv_peer: udp");
    return 2;
  }
  memset(&capable_res, 0, sizeof capable_res);
  st = dbsv_notcapable_2(&capable, &capable_res, udp);
  check(15, st, capable_res.status, capable_res.status == 43, "43 over UDP");
  clnt_destroy(udp);

  /* Exit 2 is kept for usage and client-creation errors, so 1 means that at least one check
     failed. */
  return failures == 0 ? 0 : 1;
}
