// The scroll state's routines: start values, initialisation from the lower
// layer's answers, freeing, resetting the analysis, positions, and the
// identifier and key-value helpers; and the get-info routine the layer and
// the driver's option negotiation share.
//
// Groups, in order: get-info; invariants; life cycle; positions; values and
// identifiers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "runtime/strutil.h"
#include "runtime/ucs.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// Get-info items scs_p_GetInfoValue answers (ODBC numbering).
constexpr uint16_t kIntegerItems[] = {8, 26, 28, 43, 44, 72, 78, 79, 80, 82, 83, 93, 99};
constexpr uint16_t kTextItems[] = {11, 17, 29, 47};

constexpr size_t kInfoTextBytes = 256;

// Items scs_p_InitCursor reads.
constexpr uint16_t kItemDbmsName = 17;
constexpr uint16_t kItemIdentCase = 28;
constexpr uint16_t kItemIdentQuote = 29;
constexpr uint16_t kItemUserName = 47;
constexpr uint16_t kItemNullCollation = 85;
constexpr uint16_t kItemQualifierSwitch = 92;
constexpr uint16_t kItemQuotedCase = 93;
constexpr uint16_t kItemOrderByLimit = 99;

constexpr size_t kNameBytes = kScrNameBytes;  // 509, the NUL included
constexpr uint32_t kMaxKeyChars = 508;

template <size_t N>
bool Listed(const uint16_t (&items)[N], uint16_t item) {
  return std::find(std::begin(items), std::end(items), item) != std::end(items);
}

// One 4-byte answer of the lower layer; false when it fails.
bool LowerInteger(const DRV_Descriptor* lower, uint32_t conn, uint32_t code, int32_t* out) {
  int32_t value = 0;
  uint16_t length = 0;
  if (lower->table->GetInfo(conn, code, &value, sizeof value, &length) != kDaeOk) return false;
  *out = value;
  return true;
}

// One integer item through scs_p_GetInfoValue; false when it fails.
bool ItemInteger(const DRV_Descriptor* lower, uint32_t conn, uint16_t item, int32_t* out) {
  int32_t value = 0;
  uint16_t length = 0;
  if (scs_p_GetInfoValue(lower, conn, item, &value, sizeof value, &length) != kDaeOk) return false;
  *out = value;
  return true;
}

// One text item through scs_p_GetInfoValue as a new string; null when it fails.
char* ItemText(const DRV_Descriptor* lower, uint32_t conn, uint16_t item) {
  char text[kNameBytes] = {};
  uint16_t length = 0;
  if (scs_p_GetInfoValue(lower, conn, item, text, sizeof text, &length) != kDaeOk) return nullptr;
  return strdup(text);
}

// Step 2 of scs_p_InitCursor: what the lower layer says about itself.
void ReadLowerAttributes(scs_p_State* s) {
  int32_t v = 0;
  if (LowerInteger(s->lower, s->conn, kInfoAttrTerminators, &v)) s->lower_terminators = v != 0;
  if (LowerInteger(s->lower, s->conn, kInfoAttrRowArrays, &v)) s->lower_row_arrays = v != 0;
  if (LowerInteger(s->lower, s->conn, kInfoAttrRowLocking, &v)) s->lower_row_locking = v != 0;
  if (LowerInteger(s->lower, s->conn, kInfoAttrRowVersions, &v)) s->row_versions_on = v != 0;
  // The limit divides batches of keys: only a usable count replaces the default.
  if (LowerInteger(s->lower, s->conn, kInfoAttrParamLimit, &v) && v > 0 && v <= 65535) {
    s->param_limit = v;
  }
  if (LowerInteger(s->lower, s->conn, kInfoAttrUtf8, &v)) s->utf8 = v != 0;
}

// Step 3: the information items of the connection.
void ReadInformationItems(scs_p_State* s) {
  char quote[2] = {};
  uint16_t length = 0;
  if (scs_p_GetInfoValue(s->lower, s->conn, kItemIdentQuote, quote, sizeof quote, &length) ==
      kDaeOk) {
    s->ident_quote = quote[0] == ' ' ? 0 : static_cast<uint8_t>(quote[0]);
  }
  int32_t v = 0;
  if (ItemInteger(s->lower, s->conn, kItemIdentCase, &v)) s->ident_case = static_cast<IdentCase>(v);
  if (ItemInteger(s->lower, s->conn, kItemQuotedCase, &v)) {
    s->quoted_case = static_cast<IdentCase>(v);
  }
  if (ItemInteger(s->lower, s->conn, kItemNullCollation, &v))
    s->null_collation = static_cast<uint16_t>(v);
  if (ItemInteger(s->lower, s->conn, kItemQualifierSwitch, &v))
    s->qualifier_switch = v == 0 ? 1 : v;
  s->user_name = ItemText(s->lower, s->conn, kItemUserName);
  s->dbms_name = ItemText(s->lower, s->conn, kItemDbmsName);
  if (ItemInteger(s->lower, s->conn, kItemOrderByLimit, &v) && v >= 0 && v <= 65535) {
    s->order_by_limit = static_cast<uint16_t>(v);
  }
}

void DestroyTableList(GA_Array** list) {
  GA_Destroy(list, SCR_TableNameFree);
}

// The lists of the analysis, and what hangs off them.
void FreeAnalysisLists(scs_p_State* s) {
  DestroyTableList(&s->tables);
  GA_Destroy(&s->table_columns, nullptr);
  GA_Destroy(&s->order_by, nullptr);
  GA_Destroy(&s->select_list, nullptr);
  GA_Destroy(&s->result_columns, nullptr);
}

void FreeEntries(scs_p_State* s) {
  DAEColDescsFree(s->col_descs, s->n_col_descs);
  s->col_descs = nullptr;
  s->n_col_descs = 0;
  std::free(s->col_entries);
  s->col_entries = nullptr;
  s->n_col_entries = 0;
  std::free(s->param_entries);
  s->param_entries = nullptr;
  s->n_param_entries = 0;
}

// The three analyses, the texts made of them, and what their statements
// left prepared: nothing generated is ready any more.
void FreeAnalyses(scs_p_State* s) {
  for (SCR_Analysis& a : s->analysis) SCR_Free(&a);
  for (char*& text : s->edited) {
    std::free(text);
    text = nullptr;
  }
  s->generated_flags = 0;
  DAEDatasetFree(&s->key_bounds);
}

void FreeAuxCursor(scs_p_State* s, int index) {
  if (s->aux_cursor[index] == 0) return;
  // (void): the cursor may already have gone with its connection.
  (void)s->lower->table->FreeCursor(s->aux_cursor[index]);
  s->aux_cursor[index] = 0;
}

// Case mapping of an identifier in its 509-byte buffer.
void MapCase(char* text, IdentCase ruling_case, uint32_t utf8, bool upper_for_mixed) {
  const bool upper = ruling_case == kIdentUpper || (upper_for_mixed && ruling_case == kIdentMixed);
  const bool lower = ruling_case == kIdentLower;
  if (upper) utf8 != 0 ? (void)utf8_upper(text, kNameBytes) : (void)str_upper(text);
  if (lower) utf8 != 0 ? (void)utf8_lower(text, kNameBytes) : (void)str_lower(text);
}

// The text of an identifier without its quotes (when it begins with q), and
// the case that rules it.
void Unquote(const char* name, uint8_t quote_char, IdentCase quoted_case, IdentCase ident_case,
             char* out, IdentCase* out_case, bool* out_quoted) {
  *out_quoted = scs_p_UnquoteName(out, name, quote_char);
  *out_case = *out_quoted ? quoted_case : ident_case;
  if (!*out_quoted) scs_p_CopyName(out, name);
}

}  // namespace

// ---- Get-info -------------------------------------------------------------------------

int scs_p_GetInfoValue(const DRV_Descriptor* lower, uint32_t conn, uint16_t item, void* buffer,
                       int32_t length, uint16_t* out_length) {
  if (lower == nullptr || lower->table == nullptr) return kDaeGeneralError;
  if (Listed(kIntegerItems, item)) {
    int32_t value = 0;
    uint16_t got = 0;
    const int rc = lower->table->GetInfo(conn, InfoConnectionItem(kInfoTypeNumber, item), &value,
                                         sizeof value, &got);
    if (rc != kDaeOk) return rc;
    if (length < 4) return kDaeInvalidArgument;
    if (buffer != nullptr) std::memcpy(buffer, &value, sizeof value);
    if (out_length != nullptr) *out_length = 4;
    return kDaeOk;
  }
  if (!Listed(kTextItems, item)) return kScsOptionOutOfRange;
  char text[kInfoTextBytes] = {};
  uint16_t got = 0;
  const int rc =
      lower->table->GetInfo(conn, InfoConnectionItem(kInfoTypeText, item), text, sizeof text, &got);
  if (rc != kDaeOk) return rc;
  text[kInfoTextBytes - 1] = '\0';
  const size_t text_length = std::strlen(text);
  if (out_length != nullptr) *out_length = static_cast<uint16_t>(text_length);
  const size_t room = length > 0 ? static_cast<size_t>(length) : 0;
  if (room <= text_length) {
    if (buffer != nullptr && room > 0) std::memcpy(buffer, text, room);
    return kScsDataTruncated;
  }
  if (buffer != nullptr) std::memcpy(buffer, text, text_length + 1);
  return kDaeOk;
}

// ---- Invariants (sc_s.h) -------------------------------------------------------------

namespace {

bool ArrayMatchesCount(const void* array, uint32_t count) {
  return (array == nullptr) == (count == 0);
}

bool StaticResultCounted(const scs_p_State* s) {
  if ((s->flags & kScsStaticFilled) == 0 || s->result->cache.state != kDscInMemory) return true;
  return static_cast<uint32_t>(s->row_limit) == s->result->rows->row_count;
}

bool AuxCursorsOfTheConnection(const scs_p_State* s) {
  return std::all_of(std::begin(s->aux_cursor), std::end(s->aux_cursor), [&](uint32_t aux) {
    return aux == 0 || (aux != s->cursor && scs_p_LowerCursorOnConn(aux, s->conn));
  });
}

bool HeldKeyedSelectHasItsText(const scs_p_State* s) {
  return (s->flags & kScsKeyedSelectHeld) == 0 || s->edited[0] != nullptr ||
         s->analysis[0].root != nullptr;
}

bool KeyBoundsAreTwoRows(const scs_p_State* s) {
  return s->key_bounds == nullptr || s->key_bounds->row_count == 2;
}

void CheckOwnedDataset(const DAEDataset* ds) {
  if (ds != nullptr) check_dataset(ds);
}

}  // namespace

void check_scroll_state_invariants(const scs_p_State* s) {
  check_invariant(s->keyset != nullptr && s->result != nullptr && s->kept_long != nullptr,
                  "scroll state 1: keyset, result and kept_long are never null");
  check_invariant(ArrayMatchesCount(s->col_descs, s->n_col_descs) &&
                      ArrayMatchesCount(s->col_entries, s->n_col_entries) &&
                      ArrayMatchesCount(s->param_entries, s->n_param_entries),
                  "scroll state 2: an array is null exactly when its count is 0");
  check_invariant(StaticResultCounted(s),
                  "scroll state 3: a filled static result has row_limit rows");
  check_invariant(AuxCursorsOfTheConnection(s),
                  "scroll state 4: aux_cursor[i] is 0 or a lower cursor on the same connection");
  check_invariant(HeldKeyedSelectHasItsText(s),
                  "scroll state 5: a held keyed re-select is the text of analysis 0");
  check_invariant(KeyBoundsAreTwoRows(s), "scroll state 6: key_bounds is null or two rows");
  check_keyset(s->keyset);
  check_result_store(s->result);
  for (const DAEDataset* ds :
       {s->saved_params, s->value_rowset, s->kept_long, s->key_bounds, s->pending_values}) {
    CheckOwnedDataset(ds);
  }
}

// ---- Life cycle ---------------------------------------------------------------------------

void scs_p_StateInit(scs_p_State* s, uint32_t cursor, uint32_t conn, const DRV_Descriptor* lower) {
  s->rowset_size = 1;
  s->keyset_size = 0;
  s->row_limit = -1;
  s->cursor_type = kCursorForwardOnly;
  s->requested_type = 0;
  s->concurrency = kConcurReadOnly;
  s->requested_concurrency = 0;
  s->simulate_cursor = s->use_bookmarks = 0;
  s->return_rows = 1;
  s->select_rebuild = 1;
  s->conn = conn;
  s->cursor = cursor;
  s->lower = lower;
  s->positioned_row = s->rowset_start = 0;
  s->window_marker = kScsNoWindow;
  s->row_count = -1;
  s->flags = 0;
  s->ident_quote = 0;
  s->quoted_case = kIdentMixed;
  s->ident_case = kIdentUpper;
  s->param_limit = 255;
}

int scs_p_InitCursor(scs_p_State* s, uint32_t cursor, uint32_t conn, const DRV_Descriptor* lower) {
  scs_p_StateInit(s, cursor, conn, lower);
  for (SCR_Analysis& a : s->analysis) SCR_Init(&a);
  DSC_Init(&s->opt_values);
  s->kept_long = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  if (s->kept_long == nullptr) return kDaeNoMemory;
  ReadLowerAttributes(s);
  ReadInformationItems(s);
  int rc = KS_CreateKSD(&s->keyset);
  if (rc == kDaeOk) rc = SS_Create(&s->result);
  return rc;
}

void scs_p_DropResultRows(scs_p_State* s) {
  KS_ResetKSD(s->keyset);
  SS_Clear(s->result);
  // The store is empty now: a filled-flag left over would serve nothing.
  s->flags &= static_cast<uint16_t>(~kScsStaticFilled);
  scs_p_OptInit(s);
  DSC_Close(&s->opt_values);
  DAEDatasetFree(&s->value_rowset);
}

void scs_p_FreeCursor(scs_p_State* s) {
  KS_FreeKSD(&s->keyset);
  SS_Free(&s->result);
  FreeAnalysisLists(s);
  DAEDatasetFree(&s->saved_params);
  DAEDatasetFree(&s->value_rowset);
  DSC_Close(&s->opt_values);
  std::free(s->stmt_text);
  s->stmt_text = nullptr;
  FreeAnalyses(s);
  FreeAuxCursor(s, 0);
  // The side connection goes whenever one was opened: the cursor may have
  // stopped being dynamic since (a new type set, a downgrade).
  if (s->row_versions.side != nullptr) {
    (void)scs_p_RowVerDelete(&s->row_versions);  // (void): its diagnostics already moved
    (void)scs_p_RowVerClose(&s->row_versions);
  }
  FreeAuxCursor(s, 1);
  FreeEntries(s);
  std::free(s->user_name);
  std::free(s->dbms_name);
  s->user_name = s->dbms_name = nullptr;
  DAEDatasetFree(&s->kept_long);
  DAEDatasetFree(&s->pending_values);
  std::free(s->pending_columns);
  s->pending_columns = nullptr;
  s->n_pending_columns = 0;
  RowStatusSetFree(&s->row_statuses);
}

void scs_p_ResetAnalysis(scs_p_State* s) {
  std::free(s->stmt_text);
  s->stmt_text = nullptr;
  FreeAnalyses(s);
  // What the flags said of analysis 0 went with it: a keyed re-select is
  // built and prepared again before it serves (a failed analysis of the
  // next statement left it claimed while the lower cursor held that
  // statement).
  s->flags &= static_cast<uint16_t>(~(kScsKeyOrderAdded | kScsKeyedSelectHeld));
  RowStatusSetFree(&s->row_statuses);
  s->stmt_flags = 0;
  FreeEntries(s);
  FreeAnalysisLists(s);
}

// ---- Positions ---------------------------------------------------------------------------------

int scs_p_SetRowPos(scs_p_State* s, int32_t position) {
  if (position == kScsPosReset || position == kScsPosResetEnd) {
    s->positioned_row = s->rowset_start = position;
    return kDaeOk;
  }
  if (position == kScsPosAfterEnd) {
    s->positioned_row = position;
    return kDaeOk;
  }
  if (position < 0 || (s->row_limit != -1 && position > s->row_limit)) return kScsRowOutOfRange;
  s->positioned_row = position;
  return kDaeOk;
}

void scs_p_OptInit(scs_p_State* s) {
  s->row_limit = -1;
  s->positioned_row = s->rowset_start = 0;
}

// ---- Values and identifiers ----------------------------------------------------------------

int scs_p_ValuePtrLen(const uint8_t* value, uint32_t type, uint32_t width, const char** out_text,
                      const wchar_t** out_wide, uint32_t* out_length) {
  *out_text = nullptr;
  *out_wide = nullptr;
  *out_length = 0;
  if (!DAEIsTextType(type)) return kDaeGeneralError;
  // A damaged count is read cut to the cell it stands in, so it never reads
  // past the cell; and a key value is at most 508 characters.
  CellValue v;
  (void)DAECellValueAt(type, width, value,
                       &v);  // (void): the value cut to its cell is what we take
  *out_length = static_cast<uint32_t>(std::min<uint64_t>(v.units, kMaxKeyChars));
  if (DAEIsWideType(type)) {
    *out_wide = reinterpret_cast<const wchar_t*>(v.data);
  } else {
    *out_text = reinterpret_cast<const char*>(v.data);
  }
  return kDaeOk;
}

void scs_p_NormIdent(char* name, uint8_t quote_char, IdentCase quoted_case, IdentCase ident_case,
                     uint32_t utf8, int quote_out) {
  if (name == nullptr || name[0] == '\0') return;
  char text[kNameBytes];
  IdentCase ruling = ident_case;
  bool quoted = false;
  Unquote(name, quote_char, quoted_case, ident_case, text, &ruling, &quoted);
  MapCase(text, ruling, utf8, false);
  const bool keeps_case_apart = (ident_case == kIdentSensitive && ident_case != quoted_case) ||
                                (quoted_case == kIdentUpper && ident_case == kIdentLower) ||
                                (quoted_case == kIdentLower && ident_case == kIdentUpper);
  if (quote_char != 0 && quote_out != 0 && (quoted || !keeps_case_apart)) {
    scs_p_QuoteName(name, text, quote_char);
    return;
  }
  std::memcpy(name, text, std::strlen(text) + 1);
}

int scs_p_IdentEqual(const char* first, const char* second, uint8_t quote_char,
                     IdentCase quoted_case, IdentCase ident_case, uint32_t utf8) {
  if (first == nullptr || second == nullptr || first[0] == '\0' || second[0] == '\0') return 0;
  char first_text[kNameBytes];
  char second_text[kNameBytes];
  IdentCase first_case = ident_case;
  IdentCase second_case = ident_case;
  bool quoted = false;
  Unquote(first, quote_char, quoted_case, ident_case, first_text, &first_case, &quoted);
  Unquote(second, quote_char, quoted_case, ident_case, second_text, &second_case, &quoted);
  MapCase(first_text, first_case, utf8, true);
  MapCase(second_text, second_case, utf8, true);
  return std::strcmp(first_text, second_text) == 0 ? 1 : 0;
}

}  // namespace vnh
