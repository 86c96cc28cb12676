/*
 * The peer's hand-written codecs: program strings, datasets and row-status
 * sets (see dbsv_peer_codecs.h for the wire forms). Every count and length
 * that arrives is checked before anything is allocated for it.
 */
#include "dbsv_peer_codecs.h"

#include <stdlib.h>
#include <string.h>

/* Decode limits, checked before any allocation: 16 MiB per string or byte cell and 1,048,576 rows. */
#define PEER_MAX_TEXT (16u << 20)
#define PEER_MAX_ROWS (1 << 20)

/* The wire form is a u_int count that includes the terminator, 0 for NULL, then count-1 bytes
   padded to four; "sid" goes as 4, then three bytes and one pad byte. */
bool_t xdr_prog_string(XDR* xdrs, prog_string* text) {
  u_int n = 0;
  switch (xdrs->x_op) {
    case XDR_FREE:
      free(*text);
      *text = NULL;
      return TRUE;
    case XDR_ENCODE:
      n = *text == NULL ? 0 : (u_int)strlen(*text) + 1;
      if (!xdr_u_int(xdrs, &n)) return FALSE;
      return n == 0 || xdr_opaque(xdrs, *text, n - 1);
    case XDR_DECODE:
      *text = NULL;
      if (!xdr_u_int(xdrs, &n)) return FALSE;
      if (n == 0) return TRUE;
      if (n > PEER_MAX_TEXT) return FALSE;
      *text = malloc(n);
      if (*text == NULL) return FALSE;
      (*text)[n - 1] = '\0';
      return xdr_opaque(xdrs, *text, n - 1);
  }
  return FALSE;
}

/* Units of a numeric value by client type; -1 for the other types. */
static int value_units(int type) {
  /* A return of 0 means no value units; -1 sends the type to the byte cases in cell_codec. */
  switch (type) {
    case 0:
      return 0;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      return 1;
    case 10:
      return 2;
    case 11:
    case 12:
      return 3;
    case 13:
      return 7;
    default:
      return -1;
  }
}

static bool_t fixed_bytes(XDR* xdrs, dae_cell* cell, u_int width) {
  if (xdrs->x_op == XDR_DECODE) {
    if (width > PEER_MAX_TEXT) return FALSE;
    cell->length = width;
    /* One extra zeroed byte, so the fixed-width text is NUL-terminated after decoding. */
    cell->bytes = calloc(width + 1, 1);
    if (cell->bytes == NULL) return FALSE;
  }
  return xdr_opaque(xdrs, cell->bytes, width);
}

static bool_t cell_codec(XDR* xdrs, int type, u_int width, dae_cell* cell) {
  int units = value_units(type);
  int i;
  /* Numeric units are stored inside the cell, so bytes is the only thing to free. */
  if (xdrs->x_op == XDR_FREE) {
    free(cell->bytes);
    cell->bytes = NULL;
    return TRUE;
  }
  /* Every cell starts with its indicator; any nonzero indicator ends the cell with no payload. */
  if (!xdr_short(xdrs, &cell->indicator)) return FALSE;
  if (cell->indicator != 0) return TRUE;
  if (units >= 0) {
    for (i = 0; i < units; ++i) {
      if (!xdr_u_int(xdrs, &cell->units[i])) return FALSE;
    }
    return TRUE;
  }
  switch (type) {
    case 1:
    case 14:
      return fixed_bytes(xdrs, cell, width);
    case 15:
    case 16:
    case 24:
      return xdr_bytes(xdrs, &cell->bytes, &cell->length, PEER_MAX_TEXT);
    case 26:
      /* Type 26 carries a character count ahead of its counted bytes. */
      return xdr_u_int(xdrs, &cell->char_count) &&
             xdr_bytes(xdrs, &cell->bytes, &cell->length, PEER_MAX_TEXT);
    default:
      return FALSE; /* senders never put other types on the wire */
  }
}

/* Frees only what was allocated: NULL cols or cells stop the loops, so a half-decoded dataset can
   be freed, and the final memset leaves nothing for a second call to free. */
static void free_dataset(dae_dataset* ds) {
  int col, row;
  XDR none;
  /* Only x_op is set, since cell_codec's free path reads nothing else from the stream. */
  none.x_op = XDR_FREE;
  for (col = 0; ds->cols != NULL && col < ds->col_count; ++col) {
    dae_column* c = &ds->cols[col];
    for (row = 0; c->cells != NULL && row < ds->row_count; ++row) {
      (void)cell_codec(&none, c->type, c->width, &c->cells[row]);
    }
    free(c->cells);
  }
  free(ds->cols);
  memset(ds, 0, sizeof *ds);
}

/* Data is column-major: a column's type and width, then its cell for every row, before the next
   column starts. */
static bool_t column_codec(XDR* xdrs, dae_column* col, int rows) {
  int row;
  if (!xdr_int(xdrs, &col->type) || !xdr_u_int(xdrs, &col->width)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    col->cells = calloc((size_t)rows, sizeof(dae_cell));
    if (col->cells == NULL) return FALSE;
  }
  for (row = 0; row < rows; ++row) {
    if (!cell_codec(xdrs, col->type, col->width, &col->cells[row])) return FALSE;
  }
  return TRUE;
}

bool_t xdr_dae_dataset(XDR* xdrs, dae_dataset* ds) {
  int col;
  if (xdrs->x_op == XDR_FREE) {
    free_dataset(ds);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) ds->cols = NULL;
  if (!xdr_u_short(xdrs, &ds->col_count) || !xdr_int(xdrs, &ds->row_count)) return FALSE;
  /* An empty dataset sends only its two counts, and on decode cols stays NULL. */
  if (ds->col_count == 0 || ds->row_count == 0) return TRUE;
  if (ds->row_count < 0 || ds->row_count > PEER_MAX_ROWS) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    ds->cols = calloc(ds->col_count, sizeof(dae_column));
    if (ds->cols == NULL) return FALSE;
  }
  for (col = 0; col < ds->col_count; ++col) {
    if (!column_codec(xdrs, &ds->cols[col], ds->row_count)) return FALSE;
  }
  return TRUE;
}

/* The wire form is a row count, then a dataset, then one u_short status per row; a count of 0 ends
   it. */
bool_t xdr_row_status_set(XDR* xdrs, row_status_set* set) {
  if (xdrs->x_op == XDR_FREE) {
    free_dataset(&set->rows);
    free(set->statuses);
    set->statuses = NULL;
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) set->statuses = NULL;
  if (!xdr_int(xdrs, &set->row_count)) return FALSE;
  if (set->row_count == 0) return TRUE;
  if (set->row_count < 0 || set->row_count > PEER_MAX_ROWS) return FALSE;
  if (!xdr_dae_dataset(xdrs, &set->rows)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    set->statuses = calloc((size_t)set->row_count, sizeof(u_short));
    if (set->statuses == NULL) return FALSE;
  }
  return xdr_vector(xdrs, (char*)set->statuses, (u_int)set->row_count, sizeof(u_short),
                    (xdrproc_t)xdr_u_short);
}
