// How the layer holds client cursors and connections, the registry of live
// scroll states, and what it reads and moves in the driver's records (see
// the locking notes in sc_s_int.h).
//
// Groups, in order: layer locks; the registry; holding a cursor; attaching
// and dropping states; the driver's records.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "cursors/sc_s_int.h"
#include "oracle/o-conn.h"
#include "oracle/o-exec.h"
#include "oracle/o-handle.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// ---- Layer locks -------------------------------------------------------------------

// Process-wide and never destroyed: plain mutexes made recursive once.
pthread_mutex_t stripes[kScsLockStripes];
pthread_once_t stripes_once = PTHREAD_ONCE_INIT;

void InitStripes() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  for (pthread_mutex_t& m : stripes) pthread_mutex_init(&m, &attr);
  pthread_mutexattr_destroy(&attr);
}

// ---- The registry ------------------------------------------------------------------

// Every live state, so that a disconnect finds the states of its cursors.
// Guarded by registry_mutex (a leaf lock).
pthread_mutex_t registry_mutex = PTHREAD_MUTEX_INITIALIZER;
scs_p_State* registry_head = nullptr;

void Register(scs_p_State* state) {
  pthread_mutex_lock(&registry_mutex);
  state->registry_prev = nullptr;
  state->registry_next = registry_head;
  if (registry_head != nullptr) registry_head->registry_prev = state;
  registry_head = state;
  pthread_mutex_unlock(&registry_mutex);
}

// The caller holds registry_mutex.
void UnlinkLocked(scs_p_State* state) {
  if (state->registry_prev != nullptr) state->registry_prev->registry_next = state->registry_next;
  if (state->registry_next != nullptr) state->registry_next->registry_prev = state->registry_prev;
  if (registry_head == state) registry_head = state->registry_next;
  state->registry_next = state->registry_prev = nullptr;
}

// ---- The driver's records ----------------------------------------------------------

// The statement options set-option keeps in the driver's record, copied
// into the state; the changes it flagged are taken over and cleared.
void TakeOptions(ORA_Cursor* record, scs_p_State* s) {
  ORA_ScrollOptions& o = record->scroll_options;
  s->rowset_size = o.rowset_size;
  s->keyset_size = o.keyset_size;
  s->cursor_type = o.cursor_type;
  s->concurrency = o.concurrency;
  s->simulate_cursor = o.simulate_cursor;
  s->return_rows = o.return_rows;
  s->use_bookmarks = o.use_bookmarks;
  s->select_rebuild = o.select_list;
  if ((o.changed & kScrollKeysetSizeSet) != 0) s->flags |= kScsKeysetSizeSet;
  o.changed = 0;
}

// The state the driver's record of cursor points at, when the handle still
// names that record, with the record's current statement options.
scs_p_State* LinkedState(uint32_t cursor, const ORA_Cursor* expected) {
  ORA_CursorGuard record;
  if (!record.Acquire(&ora_cursor_table, cursor) || record.get() != expected) return nullptr;
  scs_p_State* state = record->scroll;
  if (state != nullptr) TakeOptions(record.get(), state);
  return state;
}

// Points the driver's record of cursor at state (or at nothing); false when
// the cursor is gone.
bool LinkState(uint32_t cursor, scs_p_State* from, scs_p_State* to) {
  ORA_CursorGuard record;
  if (!record.Acquire(&ora_cursor_table, cursor)) return false;
  if (record->scroll == from) record->scroll = to;
  return true;
}

// Frees a state that is in neither the registry nor a driver record.
void Destroy(scs_p_State* state) {
  scs_p_FreeCursor(state);
  delete state;
}

}  // namespace

pthread_mutex_t* scs_p_ConnMutex(uint32_t conn) {
  pthread_once(&stripes_once, InitStripes);
  return &stripes[(conn & 0xFFFFu) % kScsLockStripes];
}

// ---- Holding a cursor --------------------------------------------------------------------

ScsHold::~ScsHold() {
  if (mutex_ == nullptr) return;
  if (state_ != nullptr) check_scroll_state(state_);
  pthread_mutex_unlock(mutex_);
}

void ScsHold::DropState() {
  scs_p_DropState(state_);
  state_ = nullptr;
}

bool ScsHold::Acquire(uint32_t cursor) {
  ORA_Ref<ORA_Cursor> record(ORA_p_Pin(&ora_cursor_table, cursor));
  if (!record) return false;
  pthread_mutex_t* mutex = scs_p_ConnMutex(record->conn->id);
  pthread_mutex_lock(mutex);
  scs_p_State* state = LinkedState(cursor, record.get());
  if (state == nullptr) {
    pthread_mutex_unlock(mutex);
    return false;
  }
  mutex_ = mutex;
  state_ = state;
  check_scroll_state(state_);
  return true;
}

// ---- Attaching and dropping states ----------------------------------------------------

int scs_p_AttachState(uint32_t conn, uint32_t cursor, scs_p_State** out_state) {
  *out_state = nullptr;
  auto* state = new (std::nothrow) scs_p_State;
  if (state == nullptr) return kDaeNoMemory;
  int rc = scs_p_InitCursor(state, cursor, conn, scs_p_Lower());
  if (rc == kDaeOk && !LinkState(cursor, nullptr, state)) rc = kDaeInvalidArgument;
  if (rc != kDaeOk) {
    Destroy(state);
    return rc;
  }
  Register(state);
  check_scroll_state(state);
  *out_state = state;
  return kDaeOk;
}

void scs_p_DropState(scs_p_State* state) {
  (void)LinkState(state->cursor, state, nullptr);  // (void): a cursor already gone links nothing
  pthread_mutex_lock(&registry_mutex);
  UnlinkLocked(state);
  pthread_mutex_unlock(&registry_mutex);
  Destroy(state);
}

void scs_p_DropConnStates(uint32_t conn) {
  // Collected under the registry mutex, freed outside it: freeing calls down.
  scs_p_State* dropped = nullptr;
  pthread_mutex_lock(&registry_mutex);
  for (scs_p_State* s = registry_head; s != nullptr;) {
    scs_p_State* next = s->registry_next;
    if (s->conn == conn) {
      UnlinkLocked(s);
      s->registry_next = dropped;
      dropped = s;
    }
    s = next;
  }
  pthread_mutex_unlock(&registry_mutex);
  while (dropped != nullptr) {
    scs_p_State* next = dropped->registry_next;
    dropped->registry_next = nullptr;
    (void)LinkState(dropped->cursor, dropped, nullptr);  // (void): as in scs_p_DropState
    Destroy(dropped);
    dropped = next;
  }
}

// ---- The driver's records ----------------------------------------------------------------

void scs_p_StoreTypeAndConcurrency(scs_p_State* s, int32_t type, int32_t concurrency) {
  s->cursor_type = type;
  s->concurrency = concurrency;
  ORA_CursorGuard record;
  if (!record.Acquire(&ora_cursor_table, s->cursor)) return;
  record->scroll_options.cursor_type = type;
  record->scroll_options.concurrency = concurrency;
}

bool scs_p_LowerCursorOnConn(uint32_t cursor, uint32_t conn) {
  ORA_CursorGuard record;
  return !record.Acquire(&ora_cursor_table, cursor) || record->conn->id == conn;
}

char* scs_p_DriverSourceText(uint32_t cursor) {
  ORA_CursorGuard record;
  if (!record.Acquire(&ora_cursor_table, cursor) || record->stmt.source == nullptr) return nullptr;
  return strdup(record->stmt.source);
}

int scs_p_ScrollInfo(uint32_t cursor, uint16_t item, uint32_t* out_value) {
  uint32_t conn = 0;
  {
    ORA_Ref<ORA_Cursor> record(ORA_p_Pin(&ora_cursor_table, cursor));
    if (!record) return kDaeInvalidArgument;
    conn = record->conn->id;
  }
  uint16_t length = 0;
  return scs_p_GetInfoValue(scs_p_Lower(), conn, item, out_value, sizeof *out_value, &length);
}

bool scs_p_ReadDriverCursor(uint32_t cursor, ScsDriverView* out) {
  ORA_CursorGuard record;
  if (!record.Acquire(&ora_cursor_table, cursor)) return false;
  out->prepared = (record->state & kCursPrepared) != 0;
  out->has_params = (record->stmt.flags & kStmtHasParams) != 0;
  out->max_length = record->max_length;
  out->fwd_options[0] = record->scroll_fwd_options[0];
  out->fwd_options[1] = record->scroll_fwd_options[1];
  return true;
}

void scs_p_MoveAuxDiagnostics(const scs_p_State* state) {
  ORA_CursorGuard owner;
  if (!owner.Acquire(&ora_cursor_table, state->cursor)) return;
  for (uint32_t aux_id : state->aux_cursor) {
    if (aux_id == 0) continue;
    // The owner's guard holds the connection's request mutex, which also
    // serialises the auxiliary cursor (same connection): pinning suffices.
    ORA_Ref<ORA_Cursor> aux(ORA_p_Pin(&ora_cursor_table, aux_id));
    if (aux && !aux->retired.load() && aux->serializer == owner->serializer) {
      DIAG_Move(&owner->diag, &aux->diag);
    }
  }
}

void scs_p_PostCode(uint32_t cursor, int code) {
  ORA_CursorGuard record;
  if (record.Acquire(&ora_cursor_table, cursor)) DIAG_PushCode(&record->diag, code);
}

int scs_p_SetDiagKeep(uint32_t cursor, uint32_t value) {
  ORA_CursorGuard record;
  if (!record.Acquire(&ora_cursor_table, cursor)) return kDaeInvalidArgument;
  record->diag.keep = value;
  return kDaeOk;
}

void scs_p_MoveForeignDiagnostics(uint32_t cursor, uint32_t side_cursor, uint32_t side_conn) {
  ORA_DiagList taken;
  {
    ORA_CursorGuard side;
    if (side.Acquire(&ora_cursor_table, side_cursor)) DIAG_Move(&taken, &side->diag);
  }
  {
    ORA_ConnGuard connection;
    if (connection.Acquire(&ora_conn_table, side_conn)) DIAG_Move(&taken, &connection->diag);
  }
  ORA_CursorGuard owner;
  if (owner.Acquire(&ora_cursor_table, cursor)) DIAG_Move(&owner->diag, &taken);
  DIAG_Free(&taken);
}

HashTable* scs_p_KeyColCache(uint32_t conn) {
  ORA_ConnGuard record;
  if (!record.Acquire(&ora_conn_table, conn)) return nullptr;
  // Only the layer's operations on this connection, under its layer lock,
  // use the cache; the request mutex guards the pointer alone.
  return static_cast<HashTable*>(record->key_col_cache);
}

void scs_p_MoveDiagnosticsToConn(uint32_t cursor, uint32_t conn) {
  ORA_ConnGuard connection;
  if (!connection.Acquire(&ora_conn_table, conn)) return;
  ORA_Ref<ORA_Cursor> record(ORA_p_Pin(&ora_cursor_table, cursor));
  if (!record || record->serializer != connection.get()) return;
  DIAG_Free(&connection->diag);
  DIAG_Move(&connection->diag, &record->diag);
}

}  // namespace vnh
