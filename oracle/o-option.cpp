// Set-option and the negotiation of scroll options (see o-option.h).
//
// Groups, in order: the negotiation; statement options; connection
// options; the slot; cursor sensitivity names.
#include "oracle/o-option.h"

#include <atomic>
#include <cctype>

#include "oracle/o-conn.h"
#include "oracle/o-desc.h"
#include "oracle/o-exec.h"
#include "oracle/o-info.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// ---- Negotiation ---------------------------------------------------------------------

std::atomic<ORA_ScrollInfoFn> scroll_info{nullptr};

// One negotiable option: the information item that tells which values the
// scrollable layer offers (a mask), each value's bit in that mask, and the
// fall-back path: the value after the requested one on the path is its first
// fall-back, the value after that the next. Both lists end with kOraNoValue.
struct ValueMask {
  int32_t value;
  uint32_t mask;
};
struct Negotiable {
  uint16_t option;
  uint16_t item;
  int32_t path[5];
  ValueMask masks[5];
};

constexpr Negotiable kNegotiable[] = {
    {7, 43, {2, 3, 4, 3, kOraNoValue}, {{1, 0x1}, {2, 0x2}, {3, 0x4}, {4, 0x8}, {kOraNoValue, 0}}},
    {6, 44, {2, 1, 3, 1, kOraNoValue}, {{0, 0x1}, {1, 0x2}, {2, 0x4}, {3, 0x10}, {kOraNoValue, 0}}},
};

const Negotiable* FindNegotiable(uint16_t option) {
  for (const Negotiable& n : kNegotiable) {
    if (n.option == option) return &n;
  }
  return nullptr;
}

// The mask of value; a value not in the list has the end entry's mask.
const ValueMask* FindMask(const Negotiable& n, int32_t value) {
  const ValueMask* m = n.masks;
  while (m->value != kOraNoValue && m->value != value) ++m;
  return m;
}

// The first offered value on the path behind `requested`; false when the
// path ends first or does not hold the requested value. The walk goes by
// position, so a path that names a value twice cannot loop.
bool FallBack(const Negotiable& n, int32_t requested, uint32_t offered, int32_t* out) {
  const int32_t* at = n.path;
  while (*at != kOraNoValue && *at != requested) ++at;
  if (*at == kOraNoValue) return false;
  for (++at; *at != kOraNoValue; ++at) {
    if ((FindMask(n, *at)->mask & offered) != 0) {
      *out = *at;
      return true;
    }
  }
  return false;
}

// ---- Statement options ---------------------------------------------------------------

bool CursorIsLive(uint32_t handle) {
  ORA_Ref<ORA_Cursor> cursor(ORA_p_Pin(&ora_cursor_table, handle));
  return cursor && !cursor->retired.load();
}

bool InRange(uint32_t code, int32_t value) {
  if (code == kInfoStmtCursorType) {
    return value >= kCursorForwardOnly && value <= kCursorStatic;
  }
  return value >= kConcurReadOnly && value <= kConcurValues;
}

// Cursor type and concurrency: negotiated first, without the request mutex
// (the scrollable layer calls back into get-info on the connection), then
// stored. A dynamic cursor needs the connection's dynamic-cursor mark; it
// becomes keyset-driven otherwise.
int SetNegotiated(uint32_t handle, uint32_t code, uint32_t* value) {
  if (!CursorIsLive(handle)) return kDaeInvalidArgument;
  int rc = db_NegotiateStmtOption(handle, InfoItemOf(code), value);
  if (rc != kDaeOk && rc != kDaeOptionChanged) return rc;
  if (!InRange(code, static_cast<int32_t>(*value))) return kDaeNotCapable;
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, handle)) return kDaeInvalidArgument;
  ORA_ScrollOptions& scroll = cursor->scroll_options;
  if (code == kInfoStmtConcurrency) {
    scroll.concurrency = static_cast<int32_t>(*value);
    return rc;
  }
  if (static_cast<int32_t>(*value) == kCursorDynamic && cursor->conn->dynamic_cursor_mark == 0) {
    *value = kCursorKeysetDriven;
    rc = kDaeOptionChanged;
  }
  scroll.cursor_type = static_cast<int32_t>(*value);
  scroll.changed |= kScrollCursorTypeSet;
  return rc;
}

// Maximum rows: the connection's maxrows option is a ceiling that 0 (no
// limit) cannot lift.
int SetMaxRows(ORA_Cursor* cursor, uint32_t* value) {
  const uint32_t limit = cursor->conn->settings.maxrows;
  int rc = kDaeOk;
  if (limit != 0 && (*value == 0 || *value > limit)) {
    *value = limit;
    rc = kDaeOptionChanged;
  }
  cursor->max_rows = *value;
  return rc;
}

// Keyset size: only a connection marked for dynamic cursors has keysets of
// a given size.
int SetKeysetSize(ORA_Cursor* cursor, uint32_t* value) {
  ORA_ScrollOptions& scroll = cursor->scroll_options;
  int rc = kDaeOk;
  if (cursor->conn->dynamic_cursor_mark == 0) {
    if (*value != 0) {
      *value = 0;
      return kDaeOptionChanged;
    }
  } else if (*value > kOraMaxKeysetSize) {
    *value = kOraMaxKeysetSize;
    rc = kDaeOptionChanged;
  }
  scroll.keyset_size = static_cast<int32_t>(*value);
  scroll.changed |= kScrollKeysetSizeSet;
  return rc;
}

// Rowset size: at most 100 rows unless the norowsetlimit option is on, and
// never more than one fetch can carry. A rowset of no rows is refused.
int SetRowsetSize(ORA_Cursor* cursor, uint32_t* value) {
  if (*value == 0) return kDaeInvalidArgument;
  const uint32_t limit =
      cursor->conn->settings.norowsetlimit != 0 ? kOraMaxRowsetSizeNoLimit : kOraMaxRowsetSize;
  int rc = kDaeOk;
  if (*value > limit) {
    *value = limit;
    rc = kDaeOptionChanged;
  }
  cursor->scroll_options.rowset_size = static_cast<int32_t>(*value);
  cursor->scroll_options.changed |= kScrollRowsetSizeSet;
  return rc;
}

// Every statement option but cursor type and concurrency; false for an
// option that cannot be set.
bool SetStored(ORA_Cursor* cursor, uint32_t code, uint32_t* value, int* rc) {
  const uint32_t v = *value;
  ORA_ScrollOptions& scroll = cursor->scroll_options;
  *rc = kDaeOk;
  switch (code) {
    case kInfoStmtQueryTimeout:
      cursor->db_shared.query_timeout = v;
      return true;
    case kInfoStmtNoScan:
      cursor->no_scan = v != 0 ? 1 : 0;
      return true;
    case kInfoStmtMaxLength:
      cursor->max_length = v;
      return true;
    case kInfoStmtSimulateCursor:
      scroll.simulate_cursor = static_cast<int32_t>(v);
      return true;
    case kInfoStmtReturnRows:
      scroll.return_rows = static_cast<int32_t>(v);
      return true;
    case kInfoStmtUseBookmarks:
      scroll.use_bookmarks = static_cast<int32_t>(v);
      return true;
    case kInfoStmtFwdAnalysis1:
      cursor->scroll_fwd_options[0] = v;
      return true;
    case kInfoStmtFwdAnalysis2:
      cursor->scroll_fwd_options[1] = v;
      return true;
    case kInfoStmtSelectList:
      if (v == 1 || v == 2) {
        scroll.select_list = static_cast<int32_t>(v);
      } else {
        *rc = kDaeInvalidArgument;
      }
      return true;
    case kInfoStmtMaxRows:
      *rc = SetMaxRows(cursor, value);
      return true;
    case kInfoStmtKeysetSize:
      *rc = SetKeysetSize(cursor, value);
      return true;
    case kInfoStmtRowsetSize:
      *rc = SetRowsetSize(cursor, value);
      return true;
    case kInfoStmtDescribeByParse:
      // Runs once per prepare; its failure is the option's result.
      if (v != 0) *rc = ORA_p_DescribeParamsByParse(cursor);
      return true;
    default:
      return false;
  }
}

// Every option the driver sets is a number: a value of another type names
// none (43), and a number option needs its value (21).
int CheckNumber(uint32_t code, const void* value) {
  if (InfoValueTypeOf(code) != kInfoTypeNumber) return kDaeNotCapable;
  return value != nullptr ? kDaeOk : kDaeInvalidArgument;
}

int SetStatementOption(uint32_t handle, uint32_t code, void* value) {
  auto* number = static_cast<uint32_t*>(value);
  if (code == kInfoStmtCursorType || code == kInfoStmtConcurrency) {
    return number != nullptr ? SetNegotiated(handle, code, number) : kDaeInvalidArgument;
  }
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, handle)) return kDaeInvalidArgument;
  int rc = CheckNumber(code, value);
  if (rc != kDaeOk) return rc;
  return SetStored(cursor.get(), code, number, &rc) ? rc : kDaeNotCapable;
}

// ---- Connection options --------------------------------------------------------------

bool SetConnOption(ORA_Conn* conn, uint32_t code, uint32_t v, int* rc) {
  *rc = kDaeOk;
  switch (code) {
    case kInfoAttrTypeMapping:
      conn->type_mapping = v;
      return true;
    case kInfoAttrLobDeferral:
      conn->lob_deferral = v;
      return true;
    case kInfoOptAutocommit:
      *rc = ORA_p_TransCtl(conn, v == 0 ? kOraAutocommitOff : kOraAutocommitOn);
      return true;
    case kInfoOptReadOnly:
      // Reported by get-info; the connection stays as it was connected.
      conn->read_only_option = v != 0 ? 1 : 0;
      return true;
    case kInfoOptIsolation:
      *rc = ORA_p_SetIsolation(conn, v);
      return true;
    case kInfoOptFailover:
      conn->failover_option = v;
      return true;
    default:
      return false;
  }
}

int SetConnectionOption(uint32_t handle, uint32_t code, const void* value) {
  ORA_ConnGuard conn;
  if (!conn.Acquire(&ora_conn_table, handle)) return kDaeInvalidArgument;
  int rc = CheckNumber(code, value);
  if (rc != kDaeOk) return rc;
  return SetConnOption(conn.get(), code, *static_cast<const uint32_t*>(value), &rc)
             ? rc
             : kDaeNotCapable;
}

// The driver has no option of its own: 43 for an environment.
int SetDriverOption(uint32_t handle) {
  ORA_Ref<ORA_Env> env(ORA_p_Pin(&ora_env_table, handle));
  return env && !env->retired.load() ? kDaeNotCapable : kDaeInvalidArgument;
}

}  // namespace

// ---- Negotiation ---------------------------------------------------------------------

void ORA_p_InstallScrollInfo(ORA_ScrollInfoFn fn) {
  scroll_info.store(fn);
}

int db_NegotiateStmtOption(uint32_t cursor, uint16_t option, uint32_t* value) {
  const auto requested = static_cast<int32_t>(*value);
  if (requested == kOraNoValue) return kDaeNotCapable;
  const Negotiable* n = FindNegotiable(option);
  if (n == nullptr) return kDaeOk;
  const ORA_ScrollInfoFn ask = scroll_info.load();
  uint32_t offered = 0;
  if (ask == nullptr || ask(cursor, n->item, &offered) != kDaeOk) return kDaeOk;
  if ((FindMask(*n, requested)->mask & offered) != 0) return kDaeOk;
  int32_t chosen = 0;
  if (!FallBack(*n, requested, offered, &chosen)) return kDaeNotCapable;
  if (chosen == requested) return kDaeOk;
  *value = static_cast<uint32_t>(chosen);
  return kDaeOptionChanged;
}

// ---- Method-table operation ----------------------------------------------------------

int ORA_SetOption(uint32_t handle, uint32_t code, void* value) {
  switch (InfoClassOf(code)) {
    case kInfoClassDriver:
      return SetDriverOption(handle);
    case kInfoClassConnection:
      return SetConnectionOption(handle, code, value);
    case kInfoClassStatement:
      return SetStatementOption(handle, code, value);
    default:
      return kDaeNotSupported;
  }
}

// ---- Cursor sensitivity --------------------------------------------------------------

uint32_t db_ParseCursorSensitivity(const char* text) {
  if (text == nullptr) return kOraSensitivityLow;
  switch (std::toupper(static_cast<unsigned char>(text[0]))) {
    case 'D':
      return kOraSensitivityDisabled;
    case 'H':
      return kOraSensitivityHigh;
    default:
      return kOraSensitivityLow;
  }
}

const char* db_CursorSensitivityName(uint32_t value) {
  switch (value) {
    case kOraSensitivityHigh:
      return "HIGH";
    case kOraSensitivityDisabled:
      return "DISABLED";
    default:
      return "LOW";
  }
}

}  // namespace vnh
