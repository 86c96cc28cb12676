/*
 * Hand-written XDR codecs of the independent peer for the shapes the XDR
 * language cannot state: the program string, the dataset and the
 * row-status set that carries one. Built on libtirpc only.
 *
 *   program string   u32 n = length + 1 (0: no text), n - 1 bytes, padding
 *   dataset          u16 column count, i32 row count (either 0: nothing
 *                    follows), then per column: enum type, u32 width, and
 *                    per row an i16 indicator (0: a value follows) and the
 *                    value by the column's type as sent
 *   row-status set   i32 row count (0: nothing follows), the dataset, one
 *                    u16 status per row
 */
#ifndef DBSV_PEER_CODECS_H
#define DBSV_PEER_CODECS_H

#include <rpc/rpc.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char* prog_string;
bool_t xdr_prog_string(XDR* xdrs, prog_string* text);

/* One cell, kept as it travels: whole units for the numeric types, bytes
 * for the fixed and counted ones. */
typedef struct dae_cell {
  short indicator;  /* 0: value; anything else: none follows */
  u_int units[7];   /* numeric types: the value's units */
  u_int char_count; /* type 26: characters */
  u_int length;     /* bytes of `bytes` */
  char* bytes;      /* fixed (1, 14) and counted (15, 16, 24, 26) values */
} dae_cell;

typedef struct dae_column {
  int type; /* client type as sent */
  u_int width;
  dae_cell* cells; /* row_count cells */
} dae_column;

typedef struct dae_dataset {
  u_short col_count;
  int row_count;
  dae_column* cols;
} dae_dataset;
bool_t xdr_dae_dataset(XDR* xdrs, dae_dataset* ds);

typedef struct row_status_set {
  int row_count;
  dae_dataset rows;
  u_short* statuses;
} row_status_set;
bool_t xdr_row_status_set(XDR* xdrs, row_status_set* set);

#ifdef __cplusplus
}
#endif

#endif
