// The engine's own statements: names as generated SQL writes them, the
// texts made of the three analyses (edit marker replaced by the engine's
// piece), and running a generated statement on a lower cursor with key
// values as parameters.
//
// Start with scs_p_SpliceEdited: every statement the engine generates is
// an analysed text whose tree holds the edit marker; the marker is replaced
// with SCR_MarkerSplice (never by expanding the text as a template) and the
// result becomes edited[i]. Analysing edited[i] again gives a tree in which
// the next marker can be planted.
//
// Groups, in order: the text builder; names; analyses and edited texts;
// running generated statements.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cursors/sc_s_int.h"
#include "runtime/log.h"
#include "server/dae_errors.h"
#include "server/dataset_xdr.h"

namespace vnh {

// ---- The text builder -----------------------------------------------------------------

ScsText::~ScsText() {
  // Frees whatever buffer the builder still owns; Release nulls data_ first, so a handed-out text
  // is not freed here.
  std::free(data_);
}

// Once an allocation has failed, every later Add is dropped, so a caller builds the whole text and
// checks ok() once, as scs_p_PrepareOn does. Capacity starts at the larger of twice the old and
// 256, then doubles until the text and its NUL fit: from empty, adding 300 bytes needs 301 and
// grows 256 to 512.
void ScsText::Add(const char* text, size_t n) {
  if (failed_ || n == 0) return;
  if (size_ + n + 1 > capacity_) {
    size_t capacity = std::max<size_t>(capacity_ * 2, 256);
    while (capacity < size_ + n + 1) capacity *= 2;
    auto* grown = static_cast<char*>(std::realloc(data_, capacity));
    // realloc leaves the old buffer valid and still owned on failure; failed_ marks the text as
    // incomplete instead.
    if (grown == nullptr) {
      failed_ = true;
      return;
    }
    data_ = grown;
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, text, n);
  size_ += n;
  // The NUL is rewritten after every Add, so c_str() is usable between adds.
  data_[size_] = '\0';
}

void ScsText::Add(const char* text) {
  if (text != nullptr) Add(text, std::strlen(text));
}

const char* ScsText::c_str() const {
  // Never null: an empty builder reads as "".
  return data_ != nullptr ? data_ : "";
}

// Ownership passes to the caller, who frees the text. After a failed Add the partial text is freed
// and null is returned. An empty but healthy builder yields a fresh "". Either way the builder is
// reset and can be reused.
char* ScsText::Release() {
  char* text = nullptr;
  if (!failed_) text = data_ != nullptr ? data_ : strdup("");
  if (failed_) std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
  failed_ = false;
  return text;
}

// ---- Names ---------------------------------------------------------------------------------

void scs_p_CopyName(char* to, const char* from) {
  // At most kScrNameBytes - 1 bytes are copied, so to needs kScrNameBytes bytes. Longer names are
  // cut, and a null from gives "".
  const size_t length = from != nullptr ? strnlen(from, kScrNameBytes - 1) : 0;
  if (length > 0) std::memcpy(to, from, length);
  to[length] = '\0';
}

// out needs kScrNameBytes bytes. Each quote inside text is doubled, so a"b with quote " becomes
// "a""b". A text too long is cut, but the result still ends with a closing quote.
void scs_p_QuoteName(char* out, const char* text, uint8_t q) {
  const char quote = static_cast<char>(q);
  size_t n = 0;
  out[n++] = quote;
  // Room for the closing quote and the NUL; a doubled quote goes whole or not at all.
  for (const char* c = text; *c != '\0'; ++c) {
    const size_t need = *c == quote ? 2 : 1;
    if (n + need + 2 > kScrNameBytes) break;
    out[n++] = *c;
    if (*c == quote) out[n++] = quote;
  }
  out[n++] = quote;
  out[n] = '\0';
}

// Returns false and leaves out untouched when q is 0 or name is not enclosed by q. A doubled quote
// inside collapses to one: "a""b" gives a"b. The i + 2 < length test keeps the closing quote from
// pairing with a quote just before it.
bool scs_p_UnquoteName(char* out, const char* name, uint8_t q) {
  const char quote = static_cast<char>(q);
  const size_t length = name != nullptr ? strnlen(name, kScrNameBytes - 1) : 0;
  if (q == 0 || length < 2 || name[0] != quote || name[length - 1] != quote) return false;
  size_t n = 0;
  for (size_t i = 1; i + 1 < length; ++i) {
    out[n++] = name[i];
    if (name[i] == quote && name[i + 1] == quote && i + 2 < length) ++i;
  }
  out[n] = '\0';
  return true;
}

// A name not enclosed by the state's quote is copied as it stands, with a null name giving "".
void scs_p_Unquoted(const scs_p_State* s, const char* name, char* out) {
  if (!scs_p_UnquoteName(out, name != nullptr ? name : "", s->ident_quote))
    scs_p_CopyName(out, name);
}

void scs_p_Quoted(const scs_p_State* s, const char* text, char* out) {
  // With no quote character for the connection, names go bare.
  if (s->ident_quote == 0) {
    scs_p_CopyName(out, text);
    return;
  }
  scs_p_QuoteName(out, text, s->ident_quote);
}

// Each % or _ gets a backslash in front, so a pattern argument matches the name literally: a_b
// becomes a\_b. The test n + 3 < size keeps room for an escape, the character and the NUL, so a
// long name is cut rather than overrun.
void scs_p_CatalogPattern(const char* name, char* out, size_t size) {
  size_t n = 0;
  for (const char* c = name; *c != '\0' && n + 3 < size; ++c) {
    if (*c == '%' || *c == '_') out[n++] = '\\';
    out[n++] = *c;
  }
  out[n] = '\0';
}

// Names are qualified only when two or more tables take part. The order of preference is the
// correlation name, then owner.table, then the table alone. snprintf cuts the result at size.
void scs_p_QualifiedName(uint32_t table_count, const KS_KeyColDesc* d, char* out, size_t size) {
  if (table_count >= 2 && d->correlation_name[0] != '\0') {
    std::snprintf(out, size, "%s.%s", d->correlation_name, d->column_name);
  } else if (table_count >= 2 && d->owner_name[0] != '\0') {
    std::snprintf(out, size, "%s.%s.%s", d->owner_name, d->table_name, d->column_name);
  } else if (table_count >= 2 && d->table_name[0] != '\0') {
    std::snprintf(out, size, "%s.%s", d->table_name, d->column_name);
  } else {
    std::snprintf(out, size, "%s", d->column_name);
  }
}

void scs_p_AddQualified(ScsText* text, uint32_t table_count, const KS_KeyColDesc* d) {
  char name[4 * kScrNameBytes];
  scs_p_QualifiedName(table_count, d, name, sizeof name);
  text->Add(name);
}

// ---- Analyses and edited texts -------------------------------------------------------------

void scs_p_LogAnalysisFailure(const SCR_Analysis* a, const char* text) {
  // Null error texts are logged as empty lines, so all three lines always appear.
  VNH_LOG(kLogDebug, "SCR_AnalyseSQL failed: %s", text);
  VNH_LOG(kLogDebug, "%s", a->error_message != nullptr ? a->error_message : "");
  VNH_LOG(kLogDebug, "%s", a->error_position != nullptr ? a->error_position : "");
}

// Prefers the edited text, then the text of the analysed tree, then "", so callers never get null.
const char* scs_p_EditedText(const scs_p_State* s, int i) {
  if (s->edited[i] != nullptr) return s->edited[i];
  const PT_Node* root = s->analysis[i].root;
  return root != nullptr && root->text != nullptr ? root->text : "";
}

// edited[i] is null after the call whether the parse succeeds or not, so scs_p_EditedText(s, i)
// falls back to the new tree's text. A failure is logged with the text that was parsed.
int scs_p_AnalyseInto(scs_p_State* s, int i, const char* text, bool parse_only) {
  if (text == nullptr) return kDaeGeneralError;
  // The text may be one the record owns (its edited text): keep it alive
  // until the parse has copied it.
  char* kept = s->edited[i];
  s->edited[i] = nullptr;
  const int rc = SCR_AnalyseSQL(&s->analysis[i], text, parse_only ? 1 : 0, s->qualifier_switch);
  if (rc != kDaeOk) scs_p_LogAnalysisFailure(&s->analysis[i], text);
  std::free(kept);
  return rc;
}

// When from equals into, the text may be the root text of the very analysis being replaced, so it
// is copied first. A text from another index belongs to a different analysis and stays alive
// through the parse.
int scs_p_AnalyseEdited(scs_p_State* s, int from, int into) {
  if (from != into) return scs_p_AnalyseInto(s, into, scs_p_EditedText(s, from), false);
  char* text = strdup(scs_p_EditedText(s, from));
  if (text == nullptr) return kDaeNoMemory;
  const int rc = scs_p_AnalyseInto(s, into, text, false);
  std::free(text);
  return rc;
}

// analysis[i] must hold a parsed tree whose text carries the edit marker. On any failure edited[i]
// is left as it was; on success the previous edited text is freed.
int scs_p_SpliceEdited(scs_p_State* s, int i, const char* piece) {
  const PT_Node* root = s->analysis[i].root;
  if (root == nullptr || root->text == nullptr || piece == nullptr) return kDaeGeneralError;
  char* spliced = nullptr;
  const int rc = SCR_MarkerSplice(root->text, piece, &spliced);
  if (rc != kDaeOk) return rc;
  std::free(s->edited[i]);
  s->edited[i] = spliced;
  return kDaeOk;
}

// Makes the tree's own text, as regenerated by the analysis, the edited text of i, dropping any
// earlier one.
int scs_p_TakeRegenerated(scs_p_State* s, int i) {
  const PT_Node* root = s->analysis[i].root;
  if (root == nullptr || root->text == nullptr) return kDaeGeneralError;
  char* text = strdup(root->text);
  if (text == nullptr) return kDaeNoMemory;
  std::free(s->edited[i]);
  s->edited[i] = text;
  return kDaeOk;
}

// ---- Running generated statements ------------------------------------------------------------

int scs_p_PrepareOn(scs_p_State* s, uint32_t cursor, const char* text, const char* tail) {
  // A null tail adds nothing. On failure the diagnostics of an auxiliary cursor are moved to the
  // state. A successful prepare on the main cursor sets kScsLowerReplaced, which FreeAnalyses
  // clears.
  ScsText sql;
  sql.Add(text);
  sql.Add(tail);
  if (!sql.ok()) return kDaeNoMemory;
  const int rc = ScsDown().Prepare(cursor, sql.c_str());
  if (rc != kDaeOk) {
    VNH_LOG(kLogDebug, "prepare of a generated statement failed (%d): %s", rc, sql.c_str());
    if (cursor != s->cursor) scs_p_MoveAuxDiagnostics(s);
    return rc;
  }
  if (cursor == s->cursor) s->generated_flags |= kScsLowerReplaced;
  return kDaeOk;
}

namespace {

// The client type a parameter of an SQL type is bound with.
int32_t ClientTypeOf(int16_t sql_type) {
  // Some SQL types bind as themselves, groups of types share one client type, and anything
  // unlisted binds as 1. For example, 6 gives 8, -9 gives -8 and 12 gives 1.
  switch (sql_type) {
    case 4:
      return 4;
    case 5:
      return 5;
    case 6:
    case 8:
      return 8;
    case 7:
      return 7;
    case 9:
    case 10:
    case 11:
    case 91:
    case 92:
    case 93:
      return sql_type;
    case -8:
    case -9:
    case -10:
      return -8;
    case -7:
      return -7;
    case -6:
      return -6;
    case -2:
    case -3:
    case -4:
      return -2;
    default:
      return 1;
  }
}

}  // namespace

// Adds n entries built from descs; with append, it then adds copies of the statement's own
// parameter entries. The total is checked against the 16-bit count before realloc: 3 entries, 2
// descs and 1 parameter make 6. If realloc fails, the old array and count stay. A total of 0 keeps
// the array null, matching its count.
int scs_p_ColDescsGrow(scs_p_State* s, const KS_KeyColDesc* descs, uint32_t n, bool append) {
  const uint64_t extra = append ? s->n_param_entries : 0;
  const uint64_t total = uint64_t{s->n_col_entries} + n + extra;
  if (total > 0xFFFF) return kDaeGeneralError;
  if (total == 0) return kDaeOk;  // no entries: the array stays null
  auto* grown =
      static_cast<RowArrayEntry*>(std::realloc(s->col_entries, total * sizeof(RowArrayEntry)));
  if (grown == nullptr) return kDaeNoMemory;
  s->col_entries = grown;
  RowArrayEntry* at = grown + s->n_col_entries;
  for (uint32_t i = 0; i < n; ++i) {
    const auto sql_type = static_cast<int16_t>(descs[i].sql_type);
    *at++ = RowArrayEntry{sql_type, ClientTypeOf(sql_type), descs[i].column_size,
                          descs[i].decimal_digits, 1};
  }
  for (uint32_t i = 0; i < extra; ++i) *at++ = s->param_entries[i];
  s->n_col_entries = static_cast<uint16_t>(total);
  return kDaeOk;
}

// Adds one entry per call here; the statement's parameters are appended only once, by
// scs_p_SetKeyEntries.
int scs_p_KeyParamsGrow(scs_p_State* s, const KS_KeyColDesc* descs, uint32_t n) {
  return scs_p_ColDescsGrow(s, descs, n, false);
}

// Adds an entry for each key column whose value in this row is not null; a null key value gets no
// parameter entry. A column or row outside keys counts as not null. The loop stops at the first
// failure.
int scs_p_KeyEntries(scs_p_State* s, const DAEDataset* keys, uint32_t row) {
  const KS_KeyColDesc* descs = scs_p_KeyData(s);
  int rc = kDaeOk;
  for (uint32_t k = 0; rc == kDaeOk && k < scs_p_Keys(s)->count; ++k) {
    const bool null = keys != nullptr && k < keys->col_count && row < keys->row_count &&
                      keys->cols[k].indicators[row] == kIndNull;
    if (!null) rc = scs_p_KeyParamsGrow(s, &descs[k], 1);
  }
  return rc;
}

void scs_p_ClearColEntries(scs_p_State* s) {
  std::free(s->col_entries);
  s->col_entries = nullptr;
  s->n_col_entries = 0;
}

// The larger of the saved parameter columns (counted only when kScsParamsSaved is set) and the
// parameter entries.
uint32_t scs_p_SavedParamCount(const scs_p_State* s) {
  const uint32_t bound = (s->flags & kScsParamsSaved) != 0 && s->saved_params != nullptr
                             ? s->saved_params->col_count
                             : 0;
  return std::max<uint32_t>(bound, s->n_param_entries);
}

// Rows per batch are the room left under param_limit after the statement's own parameters, divided
// by the key columns. With limit 255, 5 saved parameters, 2 key columns and 1000 rows: room is
// 250, per is 125, there are 8 batches and the last holds 125. Ten rows give 1 batch of 10. keys
// is at least 1, so the division never fails.
void scs_p_KeyBatchSize(const scs_p_State* s, uint32_t rows, uint32_t* out_batches,
                        uint32_t* out_last, uint32_t* out_per) {
  const uint32_t keys = std::max<uint32_t>(s->keyset->key_columns->count, 1);
  const uint32_t room = static_cast<uint32_t>(
      std::max<int64_t>(int64_t{s->param_limit} - scs_p_SavedParamCount(s), 0));
  // A statement whose own parameters leave no room still finds one row at a time.
  const uint32_t per = std::max<uint32_t>(room / keys, 1);
  *out_batches = rows == 0 ? 0 : (rows + per - 1) / per;
  *out_last = rows % per != 0 ? rows % per : std::min(rows, per);
  *out_per = std::min(rows, per);
}

int scs_p_BindWithSaved(scs_p_State* s, uint32_t cursor, DAEDataset* params) {
  // A dataset with no columns is freed and treated as absent.
  if (params != nullptr && params->col_count == 0) DAEDatasetFree(&params);  // binds nothing
  int rc = kDaeOk;
  if ((s->flags & kScsParamsSaved) != 0 && s->saved_params != nullptr &&
      s->saved_params->col_count != 0) {
    // A clone is bound, so saved_params stays for later statements. The params passed in are freed
    // once appended or on failure.
    DAEDataset* saved = nullptr;
    rc = DAEDatasetClone(&saved, s->saved_params);
    if (rc == kDaeOk && params != nullptr) {
      // The engine's predicates stand before the statement's own condition:
      // its parameters come first.
      rc = DAEDatasetColsAppend(saved, params);
      DAEDatasetFree(&params);
    }
    if (rc != kDaeOk) {
      DAEDatasetFree(&saved);
      DAEDatasetFree(&params);
      return rc;
    }
    params = saved;
  }
  if (params == nullptr) return kDaeOk;
  return ScsDown().BindParams(cursor, params);
}

// Only applies when the lower layer takes row arrays. The entries are rebuilt from empty: the key
// entries of each group in batch order, then the statement's parameter entries. Nothing is sent
// when no entries result.
int scs_p_SetKeyEntries(scs_p_State* s, uint32_t cursor, const KS_KeyBatch& batch) {
  if (s->lower_row_arrays == 0) return kDaeOk;
  scs_p_ClearColEntries(s);
  int rc = kDaeOk;
  for (uint32_t g = 0; rc == kDaeOk && g < batch.groups; ++g) {
    rc = scs_p_KeyEntries(s, batch.keys, KS_BatchRow(batch, g));
  }
  if (rc == kDaeOk) rc = scs_p_ColDescsGrow(s, nullptr, 0, true);
  if (rc != kDaeOk || s->n_col_entries == 0) return rc;
  return ScsDown().SetRowArray(cursor, s->n_col_entries, s->col_entries);
}

// Fetches in requests of at most 0xFFFF rows until n rows arrive or a fetch returns none. The
// first batch moves its buffers into an empty rows instead of being copied. out_got counts only
// rows taken without error.
int scs_p_FetchAppend(uint32_t cursor, uint32_t n, DAEDataset* rows, uint32_t* out_got) {
  *out_got = 0;
  while (*out_got < n) {
    const auto ask = static_cast<uint16_t>(std::min<uint32_t>(n - *out_got, 0xFFFF));
    DAEDataset batch{};
    int rc = ScsDown().Fetch(cursor, ask, &batch);
    const uint32_t got = batch.row_count;
    if (rc == kDaeOk && got > 0) {
      if (rows->cols == nullptr && rows->row_capacity == 0) {
        *rows = batch;  // the first batch: rows takes its buffers
        batch = DAEDataset{};
      } else {
        rc = DAEDatasetAppend(rows, &batch);
      }
    } else if (rc == kDaeOk && rows->cols == nullptr && batch.cols != nullptr) {
      *rows = batch;  // no rows, but the layout of the result
      batch = DAEDataset{};
    }
    DAEDatasetClear(&batch);
    if (rc != kDaeOk) return rc;
    if (got == 0) break;
    *out_got += got;
  }
  return kDaeOk;
}

// Uses rowset_size (at least 1), capped so a dataset of that many rows fits in half of
// kDaeDecodeMaxBytes. Each column costs its C-type width plus a 16-bit slot per cell. For rows of
// 100 bytes and a rowset of 50, the result is the smaller of 50 and that half divided by 100. With
// no columns, rowset_size is used as asked.
uint32_t scs_p_RowsetRows(const scs_p_State* s) {
  const auto asked = static_cast<uint32_t>(std::max<int32_t>(s->rowset_size, 1));
  uint64_t row_bytes = 0;
  for (uint16_t i = 0; i < s->n_col_descs; ++i) {
    const DAEColDesc& d = s->col_descs[i];
    row_bytes += DAECTypeWidth(static_cast<uint32_t>(d.c_type), d.length) + sizeof(uint16_t);
  }
  if (row_bytes == 0) return asked;
  // Half of what a receiver decodes in one dataset, as the driver's fetch.
  const uint64_t fit = std::max<uint64_t>(1, (kDaeDecodeMaxBytes / 2) / row_bytes);
  return static_cast<uint32_t>(std::min<uint64_t>(asked, fit));
}

}  // namespace vnh
