// Keyset descriptor life cycle and the choice of key columns (see ks.h).
//
// Start with KS_GetKeyColDescs. The three sources share one frame
// (RunSource): for each table still without a key, one catalog call on
// auxiliary cursor 1, every row read, one descriptor per column named. The
// choice is cached per connection under the MD5 digest of the tables'
// names, so later statements on the same tables make no catalog calls.
//
// A key names exactly one row. A unique index allows any number of rows
// whose key is NULL, so it serves only when the columns catalog says that
// none of its columns may be NULL; and a key is found again by the values
// read, so no key serves (a primary key neither) whose columns the lower
// layer reads as floating-point values. A table whose unique keys all
// fail so is keyed by its rows' own identifier, ROWID, as a table without
// any unique key is.
//
// Every catalog call goes through the state's lower descriptor, which is
// the layer's own in the agent and a test's stand-in in the tests.
//
// Groups, in order: invariants; life cycle; the cache; describing key
// columns; the sources; the choice.
#include "cursors/ks.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "runtime/hash.h"
#include "runtime/log.h"
#include "runtime/md5.h"
#include "server/dae_errors.h"
#include "sql/scr.h"

namespace vnh {

// ---- Invariants (ks.h) --------------------------------------------------------------------

void check_keyset_invariants(const KSD* ksd) {
  check_invariant(ksd->status != nullptr || ksd->n_status == 0,
                  "keyset 1: status holds n_status entries, none while the keyset is not filled");
  check_invariant(ksd->key_columns != nullptr, "keyset 3: key_columns is never null");
  const uint16_t key_columns = static_cast<uint16_t>(ksd->key_columns->count);
  check_invariant(ksd->keys.col_count == 0 || ksd->keys.col_count == key_columns,
                  "keyset 2: keys holds exactly one column per key column");
  const uint32_t first = ksd->cache.state == kDscInFiles ? ksd->first_resident : 0;
  check_invariant(ksd->cache.state == kDscInFiles || ksd->first_resident == 0,
                  "keyset 2: keys row 0 is keyset row 0 until the cache spilled");
  check_dsc(&ksd->cache, &ksd->keys, first);
}

// ---- Life cycle -------------------------------------------------------------------------

int KS_CreateKSD(KSD** out) {
  if (out == nullptr) return kDaeGeneralError;
  *out = nullptr;
  auto* ksd = new (std::nothrow) KSD;
  if (ksd == nullptr) return kDaeNoMemory;
  // Only keyset-driven and dynamic cursors choose key columns: the room
  // for them (2.5 KB a column) comes with the first one.
  ksd->key_columns = GA_CreateEmpty(sizeof(KS_KeyColDesc));
  if (ksd->key_columns == nullptr) {
    delete ksd;
    return kDaeNoMemory;
  }
  DSC_Init(&ksd->cache);
  check_keyset(ksd);
  *out = ksd;
  return kDaeOk;
}

void KS_ResetKSD(KSD* ksd) {
  if (ksd == nullptr) return;
  DAEDatasetClear(&ksd->keys);
  std::free(ksd->status);
  ksd->status = nullptr;
  ksd->n_status = 0;
  ksd->first_resident = 0;
  DSC_Close(&ksd->cache);
  check_keyset(ksd);
}

void KS_ClearKSD(KSD* ksd) {
  if (ksd == nullptr) return;
  KS_ResetKSD(ksd);
  if (ksd->key_columns != nullptr) ksd->key_columns->count = 0;
}

void KS_FreeKSD(KSD** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  KS_ResetKSD(*holder);
  GA_Destroy(&(*holder)->key_columns, nullptr);
  delete *holder;
  *holder = nullptr;
}

int64_t KS_ResidentRow(const KSD* ksd, uint64_t k) {
  const uint64_t start = ksd->cache.state == kDscInFiles ? ksd->first_resident : 0;
  if (start == kDscNoWindow || k < start || k - start >= ksd->keys.row_count) return -1;
  return static_cast<int64_t>(k - start);
}

namespace {

constexpr uint16_t kCatalogFetchRows = 10;

const DRV_MethodTable& Down(const scs_p_State* s) {
  return *s->lower->table;
}

GA_Array* KeyColumns(const scs_p_State* s) {
  return s->keyset->key_columns;
}

// ---- The cache -------------------------------------------------------------------------------

// The cache's key: MD5 over qualifier, owner, table and link of every
// table, each with its length, so that no two lists of other names digest
// alike.
void TablesDigest(const GA_Array* tables, uint8_t digest[kMd5DigestSize]) {
  MD5_CTX context;
  MD5Init(&context);
  for (uint32_t i = 0; i < tables->count; ++i) {
    const auto* entry = GA_Get<SCR_TableName>(tables, i);
    for (const char* text : {entry->qualifier, entry->owner, entry->table, entry->link}) {
      const uint32_t length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
      MD5Update(&context, &length, sizeof length);
      if (length > 0) MD5Update(&context, text, length);
    }
  }
  MD5Final(digest, &context);
}

bool SameTable(const KS_KeyColDesc* key, const SCR_TableName* entry) {
  return std::strcmp(key->table_name, entry->table) == 0 &&
         std::strcmp(key->owner_name, entry->owner) == 0 &&
         std::strcmp(key->qualifier_name, entry->qualifier) == 0;
}

// A cached choice was made for the same tables under other correlation
// names, perhaps: each key takes those of this statement's FROM entry. Keys
// are listed table by table in FROM order, so a table named twice (a
// self-join) gives its keys to its entries in turn.
void TakeCorrelationNames(const GA_Array* tables, GA_Array* keys) {
  uint32_t from = 0;
  for (uint32_t k = 0; k < keys->count; ++k) {
    auto* key = GA_Get<KS_KeyColDesc>(keys, k);
    for (uint32_t t = from; t < tables->count; ++t) {
      const auto* entry = GA_Get<SCR_TableName>(tables, t);
      if (!SameTable(key, entry)) continue;
      scs_p_CopyName(key->correlation_name, entry->correlation);
      from = t;
      break;
    }
  }
}

// 0 with the cached choice copied into the keyset; 82 (no entry); 16.
int FromCache(scs_p_State* s, HashTable* cache, const uint8_t* digest) {
  const auto* cached =
      static_cast<const GA_Array*>(cache != nullptr ? hash_get(cache, digest) : nullptr);
  if (cached == nullptr) return kDaeNoDataFound;
  if (GA_AppendAll(KeyColumns(s), cached) == 0) return kDaeNoMemory;
  TakeCorrelationNames(s->tables, KeyColumns(s));
  return kDaeOk;
}

void ToCache(const scs_p_State* s, HashTable* cache, const uint8_t* digest) {
  if (cache == nullptr || hash_get(cache, digest) != nullptr) return;
  GA_Array* copy = GA_Create(sizeof(KS_KeyColDesc));
  if (copy == nullptr || GA_AppendAll(copy, KeyColumns(s)) == 0 ||
      hash_put(cache, digest, copy) == nullptr) {
    GA_Destroy(&copy, nullptr);  // not cached: the next statement asks the catalog again
  }
}

// ---- Describing key columns ------------------------------------------------------------------

// The columns catalog's NULLABLE (0-based result column) and its value
// for a column that never holds NULL.
constexpr uint16_t kColumnsNullable = 10;
constexpr int64_t kNoNulls = 0;

// A key column's row of the columns catalog: its SQL type, size and digits
// when it has no type yet and, with out_may_be_null, whether it may hold
// NULL (it may unless the catalog says it never does).
int DescribeKey(const scs_p_State* s, KS_KeyColDesc* key, bool* out_may_be_null) {
  const uint32_t aux = s->aux_cursor[0];
  char qualifier[kScrNameBytes], owner[kScrNameBytes], table[kScrNameBytes];
  char column[kScrNameBytes];
  scs_p_Unquoted(s, key->qualifier_name, qualifier);
  scs_p_Unquoted(s, key->owner_name, owner);
  scs_p_Unquoted(s, key->table_name, table);
  scs_p_Unquoted(s, key->column_name, column);
  char owner_pattern[2 * kScrNameBytes], table_pattern[2 * kScrNameBytes];
  char pattern[2 * kScrNameBytes];
  scs_p_CatalogPattern(owner, owner_pattern, sizeof owner_pattern);
  scs_p_CatalogPattern(table, table_pattern, sizeof table_pattern);
  scs_p_CatalogPattern(column, pattern, sizeof pattern);
  char percent[] = "%";
  CatArgs4S args{{qualifier[0] != '\0' ? qualifier : nullptr,
                  owner_pattern[0] != '\0' ? owner_pattern : percent, table_pattern, pattern}};
  int rc = Down(s).DDColumns(aux, &args);
  if (rc != kDaeOk) {
    VNH_LOG(kLogError, "KS_GetKeyColDescs: DRV_DDColumns failed.");
    return rc;
  }
  DAEDataset rows{};
  rc = Down(s).Fetch(aux, kCatalogFetchRows, &rows);
  (void)Down(s).CloseCursor(aux);  // (void): the rows are in hand
  int64_t v = 0;
  if (rc != kDaeOk) {
    VNH_LOG(kLogError, "KS_GetKeyColDescs: Couldn't fetch column descriptors.");
  } else if (rows.row_count != 1) {
    VNH_LOG(kLogError, "KS_GetKeyColDescs: Too many column descriptors!");
    rc = kDaeGeneralError;
  } else {
    if (key->sql_type == 0) {
      if (scs_p_CellInt(&rows, 4, 0, &v)) key->sql_type = static_cast<uint16_t>(v);
      if (scs_p_CellInt(&rows, 6, 0, &v)) key->column_size = static_cast<uint32_t>(v);
      const auto sql_type = static_cast<int16_t>(key->sql_type);
      if (scs_p_HasDecimalDigits(sql_type) && scs_p_CellInt(&rows, 8, 0, &v)) {
        key->decimal_digits = static_cast<uint16_t>(v);
      }
    }
    if (out_may_be_null != nullptr) {
      *out_may_be_null = !(scs_p_CellInt(&rows, kColumnsNullable, 0, &v) && v == kNoNulls);
    }
  }
  DAEDatasetClear(&rows);
  return rc;
}

// After the second or third source: the columns they named without a type.
int DescribeUntyped(scs_p_State* s, int source_rc) {
  GA_Array* keys = KeyColumns(s);
  for (uint32_t k = 0; k < keys->count; ++k) {
    auto* key = GA_Get<KS_KeyColDesc>(keys, k);
    if (key->sql_type != 0) continue;
    const int rc = DescribeKey(s, key, nullptr);
    if (rc != kDaeOk) return rc;
  }
  return source_rc;
}

// ---- The sources ---------------------------------------------------------------------------

// Texts of one table for a catalog call: without quote characters; null
// for an empty qualifier or owner.
struct CatalogNames {
  char qualifier[kScrNameBytes];
  char owner[kScrNameBytes];
  char table[kScrNameBytes];
  char* texts[3];

  CatalogNames(const scs_p_State* s, const SCR_TableName* entry) {
    scs_p_Unquoted(s, entry->qualifier, qualifier);
    scs_p_Unquoted(s, entry->owner, owner);
    scs_p_Unquoted(s, entry->table, table);
    texts[0] = qualifier[0] != '\0' ? qualifier : nullptr;
    texts[1] = owner[0] != '\0' ? owner : nullptr;
    texts[2] = table;
  }
};

// What a source asks the catalog and where its answer stands (0-based
// result columns).
struct KeySource {
  int (*call)(const scs_p_State* s, uint32_t aux, char* const* texts);
  uint16_t name_col;
  int16_t type_col = -1;  // -1: the type is described afterwards
  int16_t size_col = -1;
  int16_t digits_col = -1;
  int16_t pseudo_col = -1;       // value 2 there: a pseudo column, written unquoted
  bool several_indexes = false;  // indexes one after another, ordinal position 1 starting each
  bool unique_index = false;     // columns of a unique index, which may allow NULL
  const char* call_failed;
  const char* fetch_failed;
};

int CallSpecialColumns(const scs_p_State* s, uint32_t aux, char* const* texts) {
  CatArgs3S3U args{{texts[0], texts[1], texts[2]}, {1, 0, 0}};  // best row id, scope, nullable
  return Down(s).DDSpecialColumns(aux, &args);
}

int CallStatistics(const scs_p_State* s, uint32_t aux, char* const* texts) {
  CatArgs3S2U args{{texts[0], texts[1], texts[2]}, {0, 1}};  // unique indexes only
  return Down(s).DDStatistics(aux, &args);
}

int CallPrimaryKeys(const scs_p_State* s, uint32_t aux, char* const* texts) {
  CatArgs3S args{{texts[0], texts[1], texts[2]}};
  return Down(s).DDPrimaryKeys(aux, &args);
}

// The best row identifier: the columns of one unique index, or ROWID.
constexpr KeySource kSpecialColumns = {
    .call = CallSpecialColumns,
    .name_col = 1,
    .type_col = 2,
    .size_col = 4,
    .digits_col = 6,
    .pseudo_col = 7,
    .unique_index = true,
    .call_failed = "KS_GetKeyColDescs_SpCols: DRV_DDSpecialColumns failed.",
    .fetch_failed = "KS_GetKeyColDescs_SpCols: Couldn't fetch column descriptors."};
constexpr KeySource kStatistics = {
    .call = CallStatistics,
    .name_col = 8,
    .several_indexes = true,
    .unique_index = true,
    .call_failed = "KS_GetKeyColDescs_Stats: DRV_DDStatistics failed.",
    .fetch_failed = "KS_GetKeyColDescs_Stats: Couldn't fetch column descriptors."};
constexpr KeySource kPrimaryKeys = {
    .call = CallPrimaryKeys,
    .name_col = 3,
    .call_failed = "KS_GetKeyColDescs_PKeys: DRV_DDPrimaryKeys failed.",
    .fetch_failed = "KS_GetKeyColDescs_PKeys: Couldn't fetch column descriptors."};

// Every row of an executed catalog call, ten at a time.
int FetchAll(const scs_p_State* s, uint32_t aux, DAEDataset* rows) {
  for (;;) {
    DAEDataset batch{};
    int rc = Down(s).Fetch(aux, kCatalogFetchRows, &batch);
    const uint32_t got = batch.row_count;
    if (rc == kDaeOk && got > 0) {
      if (rows->row_count == 0) {
        DAEDatasetClear(rows);
        *rows = batch;
        batch = DAEDataset{};
      } else {
        rc = DAEDatasetAppend(rows, &batch);
      }
    }
    DAEDatasetClear(&batch);
    if (rc != kDaeOk || got == 0) return rc;  // only an empty fetch ends the rows
  }
}

bool CellInt(const DAEDataset* rows, int16_t col, uint32_t r, int64_t* out) {
  return col >= 0 && scs_p_CellInt(rows, static_cast<uint16_t>(col), r, out);
}

void SetTableNames(const SCR_TableName* entry, KS_KeyColDesc* key) {
  scs_p_CopyName(key->table_name, entry->table);
  scs_p_CopyName(key->correlation_name, entry->correlation);
  scs_p_CopyName(key->owner_name, entry->owner);
  scs_p_CopyName(key->qualifier_name, entry->qualifier);
  key->item_kind = kItemColumn;
}

// The descriptor of row r of a source's answer (*out_pseudo: a pseudo
// column); false for a row that names no column.
bool KeyFromRow(const scs_p_State* s, const KeySource& source, const SCR_TableName* entry,
                const DAEDataset* rows, uint32_t r, KS_KeyColDesc* out, bool* out_pseudo) {
  *out = KS_KeyColDesc{};
  char name[kScrNameBytes];
  if (!scs_p_CellText(rows, source.name_col, r, s->utf8, name, sizeof name) || name[0] == '\0') {
    return false;
  }
  int64_t v = 0;
  *out_pseudo = CellInt(rows, source.pseudo_col, r, &v) && v == 2;
  if (*out_pseudo) {
    scs_p_CopyName(out->column_name, name);
  } else {
    scs_p_Quoted(s, name, out->column_name);
  }
  SetTableNames(entry, out);
  if (CellInt(rows, source.type_col, r, &v)) out->sql_type = static_cast<uint16_t>(v);
  if (CellInt(rows, source.size_col, r, &v)) out->column_size = static_cast<uint32_t>(v);
  const auto sql_type = static_cast<int16_t>(out->sql_type);
  if (scs_p_HasDecimalDigits(sql_type) && CellInt(rows, source.digits_col, r, &v)) {
    out->decimal_digits = static_cast<uint16_t>(v);
  }
  return true;
}

// Appends the columns of the index that starts at row *io_row of one
// table's answer (the rest of the answer, for a source that names one key)
// and moves *io_row past it; *out_taken their number; *out_allows_null when
// one of them is a unique index's column that may hold NULL.
int TakeIndex(const scs_p_State* s, const KeySource& source, const SCR_TableName* entry,
              const DAEDataset* rows, uint32_t* io_row, uint32_t* out_taken,
              bool* out_allows_null) {
  *out_taken = 0;
  *out_allows_null = false;
  uint32_t r = *io_row;
  for (; r < rows->row_count; ++r) {
    if (source.several_indexes && *out_taken > 0) {
      int64_t position = 0;  // ordinal position in the index: 1 starts the next index
      if (scs_p_CellInt(rows, 7, r, &position) && position == 1) break;
    }
    KS_KeyColDesc key;
    bool pseudo = false;
    if (!KeyFromRow(s, source, entry, rows, r, &key, &pseudo)) continue;
    if (source.unique_index && !pseudo && !*out_allows_null) {
      const int rc = DescribeKey(s, &key, out_allows_null);
      if (rc != kDaeOk) return rc;
    }
    if (GA_Append(KeyColumns(s), &key) == 0) return kDaeNoMemory;
    ++*out_taken;
  }
  *io_row = r;
  return kDaeOk;
}

bool IsFloatingPoint(uint32_t c_type) {
  return c_type == kCtFloat || c_type == kCtDouble;
}

// True when the lower layer reads one of the key columns [first, end) of
// one table as a floating-point value (NUMBER without a precision, FLOAT):
// such a value, bound again, need not equal the one stored, so it finds
// its row, or another row that reads back alike, or none. Asked by
// describing "SELECT the columns FROM the table"; false when that cannot
// be told.
bool ReadBackInexactly(const scs_p_State* s, const SCR_TableName* entry, uint32_t first,
                       uint32_t end) {
  ScsText text;
  text.Add("SELECT ");
  for (uint32_t k = first; k < end; ++k) {
    if (k > first) text.Add(", ");
    text.Add(GA_Get<KS_KeyColDesc>(KeyColumns(s), k)->column_name);
  }
  text.Add(" FROM ");
  if (entry->owner != nullptr && entry->owner[0] != '\0') {
    text.Add(entry->owner);
    text.Add(".");
  }
  text.Add(entry->table);
  const DRV_MethodTable& down = Down(s);
  if (!text.ok() || down.Prepare == nullptr || down.DescribeCols == nullptr) return false;
  const uint32_t aux = s->aux_cursor[0];
  uint16_t n = 0;
  DAEColDesc* descs = nullptr;
  const bool described =
      down.Prepare(aux, text.c_str()) == kDaeOk && down.DescribeCols(aux, &n, &descs) == kDaeOk;
  bool inexact = false;
  for (uint16_t c = 0; described && c < n; ++c)
    inexact = inexact || IsFloatingPoint(descs[c].c_type);
  DAEColDescsFree(descs, n);
  (void)down.CloseCursor(aux);  // (void): nothing was executed
  return inexact;
}

// Appends the key columns of one table's answer: those of its first index
// whose columns never hold NULL and read back exactly. *out_found their
// number (0: none); *out_passed_over when an index was passed over for a
// column that may hold NULL or reads back inexactly.
int TakeKeys(const scs_p_State* s, const KeySource& source, const SCR_TableName* entry,
             const DAEDataset* rows, uint32_t* out_found, bool* out_passed_over) {
  *out_found = 0;
  *out_passed_over = false;
  uint32_t r = 0;
  while (r < rows->row_count) {
    const uint32_t before = KeyColumns(s)->count;
    bool allows_null = false;
    const int rc = TakeIndex(s, source, entry, rows, &r, out_found, &allows_null);
    if (rc != kDaeOk) return rc;
    if (!allows_null && !ReadBackInexactly(s, entry, before, KeyColumns(s)->count)) {
      return kDaeOk;
    }
    KeyColumns(s)->count = before;
    *out_found = 0;
    *out_passed_over = true;
    if (!source.several_indexes) break;
  }
  return kDaeOk;
}

// The frame of the three sources.
int RunSource(scs_p_State* s, const KeySource& source, uint8_t* done) {
  if (s->tables == nullptr || done == nullptr) return kDaeGeneralError;
  const uint32_t aux = s->aux_cursor[0];
  int recorded = kDaeOk;
  bool any = false;
  for (uint32_t t = 0; t < s->tables->count; ++t) {
    if (done[t] == kKsTableKeyed) continue;
    const auto* entry = GA_Get<SCR_TableName>(s->tables, t);
    CatalogNames names(s, entry);
    int rc = source.call(s, aux, names.texts);
    if (rc != kDaeOk) {
      VNH_LOG(kLogError, "%s", source.call_failed);
      return rc;
    }
    DAEDataset rows{};
    rc = FetchAll(s, aux, &rows);
    (void)Down(s).CloseCursor(aux);  // (void): the rows are in hand
    uint32_t found = 0;
    bool passed_over = false;
    if (rc != kDaeOk) {
      VNH_LOG(kLogError, "%s", source.fetch_failed);
    } else {
      rc = TakeKeys(s, source, entry, &rows, &found, &passed_over);
    }
    DAEDatasetClear(&rows);
    if (rc != kDaeOk) return rc;
    if (found > 0) {
      done[t] = kKsTableKeyed;
      any = true;
    } else {
      recorded = kScsNoKeyColumns;
      if (passed_over) done[t] = kKsTableKeyPassedOver;
    }
  }
  return any ? recorded : int{kScsNoKeyColumns};
}

// ROWID as the special columns name it for a table without a unique key:
// a pseudo column (never quoted) of SQL type CHAR and size 18.
constexpr const char* kRowIdentifier = "ROWID";
constexpr uint16_t kRowIdentifierType = 1;
constexpr uint32_t kRowIdentifierSize = 18;

// The tables whose unique keys were all passed over are keyed by ROWID. 0 when
// every table has its key then, else 84.
int TakeRowIdentifiers(scs_p_State* s, uint8_t* done) {
  int rc = kDaeOk;
  for (uint32_t t = 0; t < s->tables->count; ++t) {
    if (done[t] == kKsTableKeyPassedOver) {
      KS_KeyColDesc key{};
      scs_p_CopyName(key.column_name, kRowIdentifier);
      SetTableNames(GA_Get<SCR_TableName>(s->tables, t), &key);
      key.sql_type = kRowIdentifierType;
      key.column_size = kRowIdentifierSize;
      if (GA_Append(KeyColumns(s), &key) == 0) return kDaeNoMemory;
      done[t] = kKsTableKeyed;
    }
    if (done[t] != kKsTableKeyed) rc = kScsNoKeyColumns;
  }
  return rc;
}

bool TryNextSource(int rc) {
  return rc == kDaeNotCapable || rc == kScsNoKeyColumns;
}

}  // namespace

// ---- The sources and the choice --------------------------------------------------------------

int KS_GetKeyColDescs_SpCols(scs_p_State* s, uint8_t* done) {
  return RunSource(s, kSpecialColumns, done);
}

int KS_GetKeyColDescs_Stats(scs_p_State* s, uint8_t* done) {
  return RunSource(s, kStatistics, done);
}

int KS_GetKeyColDescs_PKeys(scs_p_State* s, uint8_t* done) {
  return RunSource(s, kPrimaryKeys, done);
}

int KS_GetKeyColDescs(scs_p_State* s) {
  if (s == nullptr || s->tables == nullptr) return kDaeGeneralError;
  KSD* ksd = s->keyset;
  ksd->table_count = static_cast<int32_t>(s->tables->count);
  ksd->key_columns->count = 0;
  uint8_t digest[kMd5DigestSize];
  TablesDigest(s->tables, digest);
  HashTable* cache = scs_p_KeyColCache(s->conn);
  int rc = FromCache(s, cache, digest);
  if (rc != kDaeNoDataFound) return rc;
  auto* done = static_cast<uint8_t*>(std::calloc(s->tables->count + 1, 1));
  if (done == nullptr) return kDaeNoMemory;
  rc = KS_GetKeyColDescs_SpCols(s, done);
  if (TryNextSource(rc)) {
    rc = KS_GetKeyColDescs_Stats(s, done);
    if (TryNextSource(rc)) rc = KS_GetKeyColDescs_PKeys(s, done);
    if (TryNextSource(rc)) rc = TakeRowIdentifiers(s, done);
    if (rc == kDaeOk) rc = DescribeUntyped(s, rc);
  }
  std::free(done);
  if (rc != kDaeOk) return rc;
  for (uint32_t k = 0; k < ksd->key_columns->count; ++k) {
    GA_Get<KS_KeyColDesc>(ksd->key_columns, k)->order_by_marker = 0;
  }
  ToCache(s, cache, digest);
  return kDaeOk;
}

}  // namespace vnh
