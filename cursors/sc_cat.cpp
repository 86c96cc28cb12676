// The catalog functions through the scrollable-cursor layer: a catalog
// result is never served by a keyset-driven or dynamic cursor. Such a
// cursor becomes static and read-only first (and stays so for later
// statements until the client sets its type again); then the lower catalog
// operation runs with the caller's arguments.
#include "cursors/sc_s_int.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// The cursor as a catalog result needs it: static and read-only when it was
// keyset-driven or dynamic, and without the last statement's result.
void PrepareForCatalog(scs_p_State* s) {
  if (s->cursor_type == kCursorKeysetDriven || s->cursor_type == kCursorDynamic) {
    scs_p_StoreTypeAndConcurrency(s, kCursorStatic, kConcurReadOnly);
  }
  // The catalog query replaces the result: a static result read before
  // must not be served for it, and it is a plain query of its own.
  SS_Clear(s->result);
  s->flags &= static_cast<uint16_t>(~kScsStaticFilled);
  scs_p_OptInit(s);
  s->row_count = -1;
  s->stmt_flags = 0;
}

template <typename Args>
int Catalog(uint32_t cursor, int (*DRV_MethodTable::*slot)(uint32_t, Args*), Args* args) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  PrepareForCatalog(hold.state());
  return (ScsDown().*slot)(cursor, args);
}

}  // namespace

int scs_DDColumnPrivileges(uint32_t cursor, CatArgs4S* args) {
  return Catalog(cursor, &DRV_MethodTable::DDColumnPrivileges, args);
}

int scs_DDColumns(uint32_t cursor, CatArgs4S* args) {
  return Catalog(cursor, &DRV_MethodTable::DDColumns, args);
}

int scs_DDForeignKeys(uint32_t cursor, CatArgs6S* args) {
  return Catalog(cursor, &DRV_MethodTable::DDForeignKeys, args);
}

int scs_DDPrimaryKeys(uint32_t cursor, CatArgs3S* args) {
  return Catalog(cursor, &DRV_MethodTable::DDPrimaryKeys, args);
}

int scs_DDProcedureColumns(uint32_t cursor, CatArgs4S* args) {
  return Catalog(cursor, &DRV_MethodTable::DDProcedureColumns, args);
}

int scs_DDProcedures(uint32_t cursor, CatArgs3S* args) {
  return Catalog(cursor, &DRV_MethodTable::DDProcedures, args);
}

int scs_DDSpecialColumns(uint32_t cursor, CatArgs3S3U* args) {
  return Catalog(cursor, &DRV_MethodTable::DDSpecialColumns, args);
}

int scs_DDStatistics(uint32_t cursor, CatArgs3S2U* args) {
  return Catalog(cursor, &DRV_MethodTable::DDStatistics, args);
}

int scs_DDTablePrivileges(uint32_t cursor, CatArgs3S* args) {
  return Catalog(cursor, &DRV_MethodTable::DDTablePrivileges, args);
}

int scs_DDTables(uint32_t cursor, CatArgs4S* args) {
  return Catalog(cursor, &DRV_MethodTable::DDTables, args);
}

int scs_DDTypeInfo(uint32_t cursor, int32_t sql_type) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  PrepareForCatalog(hold.state());
  return ScsDown().DDTypeInfo(cursor, sql_type);
}

}  // namespace vnh
