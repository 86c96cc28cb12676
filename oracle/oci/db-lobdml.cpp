// INSERT and UPDATE statements whose parameters assign LOB columns (see
// db-lobdml.h). In this file, in order:
//   1. text helpers (words, quotes, markers);
//   2. which column a marker assigns;
//   3. the rewrite of the text;
//   4. describing the target table;
//   5. RETURNING binds, their callbacks and chunk lists.
#include "oracle/oci/db-lobdml.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "oracle/oci/db-types.h"
#include "runtime/log.h"
#include "runtime/mpl.h"
#include "runtime/strutil.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// ---- 1. Text helpers -----------------------------------------------------------------

// Longest table name taken from a statement (owner, dot and name, quoted).
constexpr size_t kMaxTableName = 300;
// Column names are compared on their first 40 characters.
constexpr size_t kMaxColumnName = 40;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' || c == '#';
}

// Past the comment that starts at p ("--" to the end of the line, "/* */"
// or a hint "/*+ */"), or p itself when none starts there.
const char* SkipComment(const char* p) {
  if (p[0] == '-' && p[1] == '-') {
    while (*p != '\0' && *p != '\n') ++p;
    return p;
  }
  if (p[0] == '/' && p[1] == '*') {
    const char* end = std::strstr(p + 2, "*/");
    return end != nullptr ? end + 2 : p + std::strlen(p);
  }
  return p;
}

// Past blanks and comments: a hint between INSERT and INTO, or a comment
// anywhere, is no part of the statement's structure.
const char* SkipBlanks(const char* p) {
  for (;;) {
    while (IsBlank(*p)) ++p;
    const char* after = SkipComment(p);
    if (after == p) return p;
    p = after;
  }
}

// True when p begins with keyword (any case) followed by a non-name character.
bool IsKeyword(const char* p, const char* keyword) {
  const size_t n = std::strlen(keyword);
  return str_ncasecmp(p, keyword, n) == 0 && !IsNameChar(p[n]);
}

// Past the quoted text that starts at p (' or "; a doubled quote stays inside).
const char* SkipQuoted(const char* p) {
  const char quote = *p++;
  while (*p != '\0') {
    if (*p == quote) {
      if (p[1] != quote) return p + 1;
      ++p;
    }
    ++p;
  }
  return p;
}

// A marker is ':' followed by a digit; *out_end: past its digits.
bool IsMarker(const char* p, const char** out_end) {
  if (p[0] != ':' || std::isdigit(static_cast<unsigned char>(p[1])) == 0) return false;
  ++p;
  while (std::isdigit(static_cast<unsigned char>(*p)) != 0) ++p;
  *out_end = p;
  return true;
}

// The statement's target: after INSERT INTO or UPDATE, up to a blank or "(".
struct Target {
  bool insert = false;
  const char* name = nullptr;  // start of the table name
  const char* end = nullptr;   // past it
};

bool FindTarget(const char* text, Target* out) {
  const char* p = SkipBlanks(text);
  if (IsKeyword(p, "INSERT")) {
    p = SkipBlanks(p + 6);
    if (!IsKeyword(p, "INTO")) return false;
    p += 4;
    out->insert = true;
  } else if (IsKeyword(p, "UPDATE")) {
    p += 6;
  } else {
    return false;
  }
  p = SkipBlanks(p);
  out->name = p;
  while (*p != '\0' && !IsBlank(*p) && *p != '(') p = *p == '"' ? SkipQuoted(p) : p + 1;
  out->end = p;
  return p > out->name;
}

// One column name of the statement: unquoted, at most kMaxColumnName
// characters, and whether it was quoted.
struct ColumnName {
  char text[kMaxColumnName + 1] = {};
  bool quoted = false;
};

ColumnName NameAt(const char* start, const char* end) {
  ColumnName name;
  if (start < end && *start == '"') {
    name.quoted = true;
    ++start;
    if (end > start && end[-1] == '"') --end;
  }
  const size_t n = std::min<size_t>(static_cast<size_t>(end - start), kMaxColumnName);
  std::memcpy(name.text, start, n);
  name.text[n] = '\0';
  return name;
}

// ---- 2. Which column a marker assigns --------------------------------------------------

int FindByName(const ColumnName& name, const OciColDesc* lobs, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    if (str_ncasecmp(lobs[i].name, name.text, kMaxColumnName) == 0) return i;
  }
  return -1;
}

// The 0-based position of the marker at marker_at in the parenthesised
// list that starts at open ("("), counting top-level commas; -1 when the
// list ends first.
int PositionInList(const char* open, const char* marker_at) {
  int position = 0;
  int depth = 0;
  for (const char* p = open; *p != '\0'; ++p) {
    if (p == marker_at) return depth >= 1 ? position : -1;
    if (SkipComment(p) != p) {
      p = SkipComment(p) - 1;
    } else if (*p == '\'' || *p == '"') {
      p = SkipQuoted(p) - 1;
    } else if (*p == '(') {
      ++depth;
    } else if (*p == ')') {
      if (--depth == 0) return -1;
    } else if (*p == ',' && depth == 1) {
      ++position;
    }
  }
  return -1;
}

// The entry at `position` of the column list that starts at open ("(").
bool ColumnListEntry(const char* open, int position, ColumnName* out) {
  const char* p = open + 1;
  for (int i = 0;; ++i) {
    p = SkipBlanks(p);
    const char* start = p;
    while (*p != '\0' && *p != ',' && *p != ')' && !IsBlank(*p) && SkipComment(p) == p) {
      p = *p == '"' ? SkipQuoted(p) : p + 1;
    }
    if (i == position) {
      *out = NameAt(start, p);
      return p > start;
    }
    p = SkipBlanks(p);
    if (*p != ',') return false;
    ++p;
  }
}

// Past the closing ")" of the column list that starts at open.
const char* CloseOfColumnList(const char* open) {
  for (const char* p = open + 1; *p != '\0';) {
    if (SkipComment(p) != p) {
      p = SkipComment(p);
    } else if (*p == '"') {
      p = SkipQuoted(p);
    } else if (*p == ')') {
      return p + 1;
    } else {
      ++p;
    }
  }
  return nullptr;
}

int InsertColumn(const Target& t, const char* marker_at, const OciColDesc* lobs, uint16_t count,
                 bool* out_quoted) {
  const char* p = SkipBlanks(t.end);
  if (IsKeyword(p, "VALUES")) {
    // No column list: the marker's position is the table column's.
    p = SkipBlanks(p + 6);
    const int position = *p == '(' ? PositionInList(p, marker_at) : -1;
    for (uint16_t i = 0; position >= 0 && i < count; ++i) {
      if (lobs[i].table_column == position + 1) return i;
    }
    return -1;
  }
  if (*p != '(') return -1;  // INSERT ... SELECT
  const char* columns = p;
  const char* after = CloseOfColumnList(columns);
  if (after == nullptr) return -1;
  p = SkipBlanks(after);
  if (!IsKeyword(p, "VALUES")) return -1;
  p = SkipBlanks(p + 6);
  if (*p != '(') return -1;
  const int position = PositionInList(p, marker_at);
  ColumnName name;
  if (position < 0 || !ColumnListEntry(columns, position, &name)) return -1;
  *out_quoted = name.quoted;
  return FindByName(name, lobs, count);
}

int UpdateColumn(const char* text, const char* marker_at, const OciColDesc* lobs, uint16_t count,
                 bool* out_quoted) {
  const char* p = marker_at;
  while (p > text && p[-1] != '=') --p;
  if (p == text) return -1;
  --p;                                                                        // at '='
  if (p > text && (p[-1] == '<' || p[-1] == '>' || p[-1] == '!')) return -1;  // a comparison
  while (p > text && IsBlank(p[-1])) --p;
  const char* end = p;
  if (p > text && p[-1] == '"') {
    --p;
    while (p > text && p[-1] != '"') --p;
    if (p > text) --p;
  } else {
    while (p > text && IsNameChar(p[-1])) --p;
  }
  if (p == end) return -1;
  const ColumnName name = NameAt(p, end);
  *out_quoted = name.quoted;
  return FindByName(name, lobs, count);
}

// ---- 3. The rewrite --------------------------------------------------------------------

void Append(MemPool* pool, const char* text, size_t n) {
  mpl_grow(pool, text, n);
}

void AppendText(MemPool* pool, const char* text) {
  Append(pool, text, std::strlen(text));
}

void AppendNumber(MemPool* pool, uint32_t n) {
  char digits[16];
  const int len = std::snprintf(digits, sizeof digits, ":%u", n);
  Append(pool, digits, static_cast<size_t>(len));
}

// Keeps the descriptors a marker assigns, sorted by LOB order (the order
// of the RETURNING binds). False when an order has no descriptor.
bool KeepAssigned(OciColDesc* lobs, uint16_t* io_count, uint16_t n_lob_markers) {
  uint16_t kept = 0;
  for (uint16_t i = 0; i < *io_count; ++i) {
    if (lobs[i].lob_order == 0) continue;
    if (kept != i) std::swap(lobs[kept], lobs[i]);
    ++kept;
  }
  std::sort(lobs, lobs + kept,
            [](const OciColDesc& a, const OciColDesc& b) { return a.lob_order < b.lob_order; });
  *io_count = kept;
  for (uint16_t i = 0; i < kept; ++i) {
    if (lobs[i].lob_order != i + 1u) return false;
  }
  return kept == n_lob_markers;
}

// " RETURNING a, b INTO :first, :first+1".
void AppendReturning(MemPool* pool, const OciColDesc* lobs, uint16_t count, uint32_t first) {
  AppendText(pool, " RETURNING ");
  for (uint16_t i = 0; i < count; ++i) {
    if (i > 0) AppendText(pool, ", ");
    if (lobs[i].quoted != 0) AppendText(pool, "\"");
    AppendText(pool, lobs[i].name);
    if (lobs[i].quoted != 0) AppendText(pool, "\"");
  }
  AppendText(pool, " INTO ");
  for (uint16_t i = 0; i < count; ++i) {
    if (i > 0) AppendText(pool, ", ");
    AppendNumber(pool, first + i);
  }
}

// ---- 4. Describing the target table -----------------------------------------------------

// A failed read is reported as OCI_ERROR (its records drained) by the callers.
template <class T>
bool ColAttr(DB_Curs* curs, void* param, T* value, ub4 attr) {
  return OCIAttrGet(param, OCI_DTYPE_PARAM, value, nullptr, attr, curs->err.errhp) == OCI_SUCCESS;
}

// Reads one table column; *out_lob: whether it is a LOB (only then is
// desc filled).
int TblColDescGet(DB_Curs* curs, void* param, OciColDesc* desc, bool* out_lob) {
  ub2 type = 0;
  *out_lob = false;
  if (!ColAttr(curs, param, &type, OCI_ATTR_DATA_TYPE)) {
    return db_CursFailure(curs, OCI_ERROR, "db_Check4LOBParams", "OCIAttrGet",
                          "OCI_ATTR_DATA_TYPE");
  }
  if (type != kOraClob && type != kOraBlob) return kDaeOk;
  *out_lob = true;
  OraText* name = nullptr;
  ub4 name_len = 0;
  ub2 size = 0;
  ub1 precision = 0;
  sb1 scale = 0;
  ub1 null_ok = 0;
  if (OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &name_len, OCI_ATTR_NAME, curs->err.errhp) !=
          OCI_SUCCESS ||
      !ColAttr(curs, param, &size, OCI_ATTR_DATA_SIZE) ||
      !ColAttr(curs, param, &precision, OCI_ATTR_PRECISION) ||
      !ColAttr(curs, param, &scale, OCI_ATTR_SCALE) ||
      !ColAttr(curs, param, &null_ok, OCI_ATTR_IS_NULL) ||
      !ColAttr(curs, param, &desc->charset_form, OCI_ATTR_CHARSET_FORM) ||
      !ColAttr(curs, param, &desc->charset_id, OCI_ATTR_CHARSET_ID)) {
    return db_CursFailure(curs, OCI_ERROR, "db_Check4LOBParams", "OCIAttrGet", "column");
  }
  const size_t n = name == nullptr ? 0 : std::min<size_t>(name_len, kOciColNameSize - 1);
  if (n > 0) std::memcpy(desc->name, name, n);
  desc->name[n] = '\0';
  desc->data_type = type;
  desc->data_size = size == 0 ? 1 : size;
  desc->precision = precision;
  desc->scale = scale;
  desc->null_ok = null_ok;
  return kDaeOk;
}

// The LOB columns of a target as they are found; the array grows 10 at a
// time and goes with the list unless it is moved out.
struct LobColList {
  std::unique_ptr<OciColDesc[]> cols;
  uint16_t count = 0;
  uint16_t capacity = 0;

  // False when memory runs out or the list is full.
  bool Append(const OciColDesc& desc) {
    if (count == capacity) {
      if (capacity > UINT16_MAX - 10) return false;
      std::unique_ptr<OciColDesc[]> grown(new (std::nothrow) OciColDesc[capacity + 10u]);
      if (!grown) return false;
      std::copy(cols.get(), cols.get() + count, grown.get());
      cols = std::move(grown);
      capacity = static_cast<uint16_t>(capacity + 10u);
    }
    cols[count++] = desc;
    return true;
  }
};

// The LOB columns of the described object (root parameter).
int ReadLobColumns(DB_Curs* curs, void* root, LobColList* out) {
  ub2 n_cols = 0;
  void* list = nullptr;
  if (!ColAttr(curs, root, &n_cols, OCI_ATTR_NUM_COLS)) {
    return db_CursFailure(curs, OCI_ERROR, "db_Check4LOBParams", "OCIAttrGet", "OCI_ATTR_NUM_COLS");
  }
  if (!ColAttr(curs, root, &list, OCI_ATTR_LIST_COLUMNS)) {
    return db_CursFailure(curs, OCI_ERROR, "db_Check4LOBParams", "OCIAttrGet",
                          "OCI_ATTR_LIST_COLUMNS");
  }
  for (ub2 i = 1; i <= n_cols; ++i) {
    void* column = nullptr;
    if (OCIParamGet(list, OCI_DTYPE_PARAM, curs->err.errhp, &column, i) != OCI_SUCCESS) {
      return db_CursFailure(curs, OCI_ERROR, "db_Check4LOBParams", "OCIParamGet", nullptr);
    }
    OciColDesc desc;
    bool lob = false;
    if (int rc = TblColDescGet(curs, column, &desc, &lob); rc != kDaeOk) return rc;
    if (!lob) continue;
    desc.table_column = i;
    if (!out->Append(desc)) return kDaeNoMemory;
  }
  return kDaeOk;
}

// Describes the target as a table, else as a view. False when it is neither.
bool DescribeTarget(DB_Curs* curs, OCIDescribe* dsc, const char* name) {
  for (ub1 type : {ub1{OCI_PTYPE_TABLE}, ub1{OCI_PTYPE_VIEW}}) {
    if (OCIDescribeAny(curs->conn->h.svchp, curs->err.errhp, const_cast<char*>(name),
                       static_cast<ub4>(std::strlen(name)), OCI_OTYPE_NAME, OCI_DEFAULT, type,
                       dsc) == OCI_SUCCESS) {
      return true;
    }
  }
  return false;
}

// ---- 5. Chunk lists ------------------------------------------------------------------------

uint32_t RetElemSize(uint16_t oracle_type) {
  switch (oracle_type) {
    case kOraLong:
    case kOraLongRaw:
      return 4096;
    case kOraDate:
      return 7;
    case kOraClob:
    case kOraBlob:
    case kOraTimestamp:
      return 8;
    default:
      return 0;
  }
}

bool IsLobType(uint16_t oracle_type) {
  return oracle_type == kOraClob || oracle_type == kOraBlob;
}

// The chunk whose next row the callback takes: the last one, or a new one
// when it is full.
DB_RetChunk* ChunkWithRoom(DB_RetContext* ctx) {
  DB_RetChunk** link = &ctx->head;
  while (*link != nullptr && (*link)->next != nullptr) link = &(*link)->next;
  if (*link != nullptr && (*link)->free_rows > 0) return *link;
  uint32_t elem = 0;
  DB_RetChunk* chunk = db_RetChunkNew(ctx->oracle_type, &elem);
  if (chunk == nullptr) return nullptr;
  if (*link == nullptr) {
    *link = chunk;
  } else {
    (*link)->next = chunk;
  }
  return chunk;
}

}  // namespace

// ---- 2. Which column a marker assigns -----------------------------------------------------

int db_ParamToColumn(const char* text, uint32_t marker, const char* marker_at,
                     const OciColDesc* lobs, uint16_t count, bool* out_quoted) {
  *out_quoted = false;
  Target t;
  if (marker == 0 || !FindTarget(text, &t) || marker_at < t.end) return -1;
  if (t.insert) return InsertColumn(t, marker_at, lobs, count, out_quoted);
  return UpdateColumn(text, marker_at, lobs, count, out_quoted);
}

// ---- 3. The rewrite -------------------------------------------------------------------------

int db_RebuildDMLText(const char* text, uint32_t n_markers, OciColDesc* lobs, uint16_t* io_count,
                      char** out_text) {
  *out_text = nullptr;
  for (uint16_t i = 0; i < *io_count; ++i) lobs[i].param_number = lobs[i].lob_order = 0;
  MemPool pool;
  mpl_init(&pool);
  uint16_t lob_markers = 0;
  const char* copied = text;
  const char* code_end = text;  // past the statement's last byte that is no blank or comment
  for (const char* p = text; *p != '\0';) {
    const char* end = nullptr;
    if (SkipComment(p) != p) {
      p = SkipComment(p);
      continue;
    }
    if (*p == '\'' || *p == '"') {
      p = code_end = SkipQuoted(p);
      continue;
    }
    if (IsBlank(*p)) {
      ++p;
      continue;
    }
    if (!IsMarker(p, &end)) {
      code_end = ++p;
      continue;
    }
    // The marker's own number: the translator numbered every marker, one
    // in a comment too.
    const uint32_t number = static_cast<uint32_t>(std::strtoul(p + 1, nullptr, 10));
    bool quoted = false;
    const int lob = db_ParamToColumn(text, number, p, lobs, *io_count, &quoted);
    if (lob >= 0 && number <= UINT16_MAX && lob_markers < UINT16_MAX) {
      // The marker stays, bound to tell a NULL value from a value: a NULL
      // keeps the column NULL, a value gets an empty LOB to be written.
      OciColDesc* d = &lobs[lob];
      Append(&pool, copied, static_cast<size_t>(p - copied));
      AppendText(&pool, "CASE WHEN ");
      Append(&pool, p, static_cast<size_t>(end - p));
      AppendText(&pool, d->data_type == kOraBlob ? " IS NOT NULL THEN EMPTY_BLOB() END"
                                                 : " IS NOT NULL THEN EMPTY_CLOB() END");
      d->param_number = static_cast<uint16_t>(number);
      d->lob_order = ++lob_markers;
      d->quoted = quoted ? 1 : 0;
      copied = end;
    }
    p = code_end = end;
  }
  int rc = kDaeOk;
  if (lob_markers > 0) {
    Append(&pool, copied, static_cast<size_t>(code_end - copied));
    if (!KeepAssigned(lobs, io_count, lob_markers)) {
      VNH_LOG(kLogError, "db_RebuildDMLStmt: Couldn't find OciColDesc for LOB.");
      rc = kDaeGeneralError;
    } else {
      // Where it takes effect: behind the statement, before a comment that ends it.
      AppendReturning(&pool, lobs, *io_count, n_markers + 1);
      AppendText(&pool, code_end);
      mpl_putc(&pool, '\0');
      *out_text = strdup(static_cast<const char*>(mpl_finish(&pool)));
      if (*out_text == nullptr) rc = kDaeNoMemory;
    }
  } else {
    *io_count = 0;  // nothing assigns a LOB column
  }
  mpl_destroy(&pool);
  return rc;
}

// ---- 4. Describing the target table -----------------------------------------------------------

int db_Check4LOBParams(DB_Curs* curs, char** io_text) {
  db_LobColsFree(curs);
  Target t;
  if (*io_text == nullptr || !FindTarget(*io_text, &t)) {
    // No target to read: the statement goes as written, with no LOB
    // rewritten; its own execution reports what is wrong with it.
    VNH_LOG(kLogDebug, "db_Check4LOBParams: no target table found");
    return kDaeOk;
  }
  const size_t name_len = static_cast<size_t>(t.end - t.name);
  if (name_len > kMaxTableName) return kDaeOk;  // no table has such a name: its prepare says so
  char name[kMaxTableName + 1];
  std::memcpy(name, t.name, name_len);
  name[name_len] = '\0';

  OCIDescribe* dsc = nullptr;
  if (OCIHandleAlloc(curs->err.env, reinterpret_cast<void**>(&dsc), OCI_HTYPE_DESCRIBE, 0,
                     nullptr) != OCI_SUCCESS) {
    VNH_LOG(kLogError, "db_Check4LOBParams: OCIDescriptorAlloc() failed.");
    return kDaeGeneralError;
  }
  int rc = kDaeOk;
  LobColList lobs;
  if (DescribeTarget(curs, dsc, name)) {
    void* root = nullptr;
    if (OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &root, nullptr, OCI_ATTR_PARAM, curs->err.errhp) !=
        OCI_SUCCESS) {
      rc = db_CursFailure(curs, OCI_ERROR, "db_Check4LOBParams", "OCIAttrGet", "OCI_ATTR_PARAM");
    } else {
      rc = ReadLobColumns(curs, root, &lobs);
    }
  } else {
    // Not a table or view we can describe (a synonym, a missing table):
    // the statement goes as written, and its errors come from its own run.
    VNH_LOG(kLogDebug, "db_Check4LOBParams: %s not described", name);
  }
  (void)OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
  char* rebuilt = nullptr;
  const uint32_t n_markers = curs->shared->n_markers;
  if (rc == kDaeOk && lobs.count > 0)
    rc = db_RebuildDMLText(*io_text, n_markers, lobs.cols.get(), &lobs.count, &rebuilt);
  if (rc != kDaeOk || lobs.count == 0) return rc;
  curs->lob_cols = std::move(lobs.cols);
  curs->n_lob_cols = lobs.count;
  std::free(*io_text);
  *io_text = rebuilt;
  return kDaeOk;
}

void db_LobColsFree(DB_Curs* curs) {
  curs->lob_cols.reset();
  curs->n_lob_cols = 0;
}

int db_LobColOfParam(const DB_Curs* curs, uint16_t param) {
  for (uint16_t i = 0; i < curs->n_lob_cols; ++i) {
    if (curs->lob_cols[i].param_number == param + 1u) return i;
  }
  return -1;
}

// ---- 5. RETURNING binds ------------------------------------------------------------------------

DB_RetChunk* db_RetChunkNew(uint16_t oracle_type, uint32_t* out_elem_size) {
  *out_elem_size = RetElemSize(oracle_type);
  auto* chunk = new (std::nothrow) DB_RetChunk;
  if (chunk == nullptr) return nullptr;
  chunk->data = std::calloc(kDbRetChunkRows, *out_elem_size != 0 ? *out_elem_size : 1);
  if (chunk->data == nullptr) {
    delete chunk;
    return nullptr;
  }
  return chunk;
}

void db_RetChunksFree(DB_RetContext* ctx) {
  DB_RetChunk* chunk = ctx->head;
  while (chunk != nullptr) {
    DB_RetChunk* next = chunk->next;
    if (IsLobType(ctx->oracle_type)) {
      auto** locators = static_cast<void**>(chunk->data);
      for (uint32_t i = 0; i < kDbRetChunkRows - chunk->free_rows; ++i) {
        if (locators[i] != nullptr) (void)OCIDescriptorFree(locators[i], OCI_DTYPE_LOB);
      }
    }
    std::free(chunk->data);
    delete chunk;
    chunk = next;
  }
  ctx->head = nullptr;
}

void db_RetValuesFree(DB_Curs* curs) {
  for (uint16_t j = 0; curs->ret_ctx != nullptr && j < curs->n_ret_binds; ++j) {
    db_RetChunksFree(&curs->ret_ctx[j]);
  }
}

void db_RetContextsFree(DB_Curs* curs) {
  db_RetValuesFree(curs);
  curs->ret_ctx.reset();
  curs->ret_binds.reset();
  curs->n_ret_binds = 0;
}

void DB_RetContextsDelete::operator()(DB_RetContext* contexts) const {
  delete[] contexts;
}

int db_BindReturningLobs(DB_Curs* curs, uint16_t n_params) {
  const uint16_t n = curs->n_lob_cols;
  if (n == 0) return kDaeOk;
  db_RetContextsFree(curs);
  curs->ret_binds.reset(new (std::nothrow) OCIBind*[n]());
  curs->ret_ctx.reset(new (std::nothrow) DB_RetContext[n]);
  if (curs->ret_binds == nullptr || curs->ret_ctx == nullptr) {
    db_RetContextsFree(curs);
    return kDaeNoMemory;
  }
  curs->n_ret_binds = n;
  for (uint16_t j = 0; j < n; ++j) {
    const OciColDesc* d = &curs->lob_cols[j];
    curs->ret_ctx[j] = DB_RetContext{curs, d->data_type, nullptr};
    const ub4 position = static_cast<ub4>(n_params + 1u + j);
    const ub2 type = d->data_type == kOraBlob ? SQLT_BLOB : SQLT_CLOB;
    if (!db_CallOk(OCIBindByPos(curs->stmthp, &curs->ret_binds[j], curs->err.errhp, position,
                                nullptr, sizeof(void*), type, nullptr, nullptr, nullptr, 0, nullptr,
                                OCI_DATA_AT_EXEC),
                   &curs->err, curs->shared->diag, "db_BindReturningLobs", "OCIBindByPos")) {
      return kDaeGeneralError;
    }
    if (d->charset_form == SQLCS_NCHAR) {
      ub1 form = SQLCS_NCHAR;
      if (!db_CallOk(OCIAttrSet(curs->ret_binds[j], OCI_HTYPE_BIND, &form, 0, OCI_ATTR_CHARSET_FORM,
                                curs->err.errhp),
                     &curs->err, curs->shared->diag, "db_BindReturningLobs", "OCIAttrSet")) {
        return kDaeGeneralError;
      }
    }
    if (!db_CallOk(OCIBindDynamic(curs->ret_binds[j], curs->err.errhp, &curs->ret_ctx[j],
                                  ORA_p_BindNullCB, &curs->ret_ctx[j], cbf_get_data),
                   &curs->err, curs->shared->diag, "db_BindReturningLobs", "OCIBindDynamic")) {
      return kDaeGeneralError;
    }
  }
  return kDaeOk;
}

sb4 ORA_p_BindNullCB(void* /*ictxp*/, OCIBind* /*bindp*/, ub4 /*iter*/, ub4 /*index*/, void** bufpp,
                     ub4* alenp, ub1* piecep, void** indp) {
  static sb2 null_indicator = -1;  // never written by OCI
  *bufpp = nullptr;
  *alenp = 0;
  *piecep = OCI_ONE_PIECE;
  *indp = &null_indicator;
  return OCI_CONTINUE;
}

sb4 cbf_get_data(void* octxp, OCIBind* /*bindp*/, ub4 iter, ub4 /*index*/, void** bufpp,
                 ub4** alenpp, ub1* piecep, void** indpp, ub2** rcodepp) {
  auto* ctx = static_cast<DB_RetContext*>(octxp);
  DB_RetChunk* chunk = ChunkWithRoom(ctx);
  if (chunk == nullptr) return -1;
  const uint32_t row = kDbRetChunkRows - chunk->free_rows;
  --chunk->free_rows;
  auto** slot = static_cast<void**>(chunk->data) + row;
  if (OCIDescriptorAlloc(ctx->curs->err.env, slot, OCI_DTYPE_LOB, 0, nullptr) != OCI_SUCCESS) {
    // Without a locator the value cannot be written: the execution fails
    // (its row undone) rather than keep an empty LOB in its place.
    VNH_LOG(kLogError, "cbf_get_data: OCIDescriptorAlloc() failed.");
    *slot = nullptr;
    return OCI_ERROR;
  }
  chunk->iterations[row] = iter;
  chunk->lengths[row] = sizeof(void*);
  *bufpp = *slot;
  *alenpp = &chunk->lengths[row];
  *piecep = OCI_ONE_PIECE;
  *indpp = &chunk->indicators[row];
  *rcodepp = &chunk->rcodes[row];
  return OCI_CONTINUE;
}

}  // namespace vnh
