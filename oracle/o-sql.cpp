// The SQL translator's scanner, the ROWID rewrite of select lists, the
// classification of statements and the entry points (see o-sql.h).
// The escape clauses themselves are translated in o-sqlesc.cpp, the maps
// live in o-sqlmaps.cpp.
//
// Groups, in order: the HANDLE_ESC_QUOTE switch; the scanner; the structure
// walk; the select list; the ROWID rewrite; classification; entry points.
#include "oracle/o-sql.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oracle/o-sqlint.h"
#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

using namespace sqltext;

constexpr size_t npos = std::string_view::npos;

// ---- the HANDLE_ESC_QUOTE switch ----------------------------------------------------

// -1 until the first translation reads the environment; then 0 or 1 for
// the rest of the process.
std::atomic<int> g_handle_esc_quote{-1};

bool backslash_escapes_quotes() {
  int state = g_handle_esc_quote.load(std::memory_order_acquire);
  if (state >= 0) return state == 1;
  const char* value = std::getenv("HANDLE_ESC_QUOTE");
  const int read = (value != nullptr && ascii_upper(value[0]) == 'Y') ? 1 : 0;
  // Whichever translation reads first decides; the others take its answer.
  if (!g_handle_esc_quote.compare_exchange_strong(state, read)) return state == 1;
  return read == 1;
}

// ---- the scanner ------------------------------------------------------------------

enum EscapeKind : uint8_t { kBraceEscape = 1, kCommentEscape = 2 };

// The scanner's position in the text's structure. Inside an escape a
// quoted string is copied whole (its braces are text); the escape's text is
// scanned again on its own, where its literals are treated as outside.
struct ScanState {
  char quote = '\0';                           // open quote character, '\0' when none
  int depth = 0;                               // escapes open around the current byte
  EscapeKind kinds[kOraMaxEscapeDepth + 1]{};  // kinds[d]: the escape opened at depth d
  ScopedPool escape;                           // text of the outermost open escape
};

bool starts_with(const char* p, std::string_view literal) {
  return std::strncmp(p, literal.data(), literal.size()) == 0;
}

bool innermost_is(const ScanState& st, EscapeKind kind) {
  return st.depth > 0 && st.kinds[st.depth] == kind;
}

// Returns false when the escape would nest deeper than the limit.
bool open_escape(ScanState* st, EscapeKind kind, std::string_view opener) {
  if (st->depth == kOraMaxEscapeDepth) {
    VNH_LOG(kLogWarning, "escape clauses nested deeper than %d levels", kOraMaxEscapeDepth);
    return false;
  }
  if (st->depth > 0) put_text(&st->escape.pool, opener);
  st->kinds[++st->depth] = kind;
  return true;
}

// Closes the innermost escape; the outermost one is translated into out.
int close_escape(ScanState* st, std::string_view closer, MemPool* out, uint32_t scan_flags,
                 ORA_StmtInfo* info) {
  --st->depth;
  if (st->depth > 0) {
    put_text(&st->escape.pool, closer);
    return kDaeOk;
  }
  return ORA_p_TranslateEscape(out, &st->escape.pool, scan_flags, info);
}

// Writes ":N" for the next marker; false when the bind names would run out.
bool number_marker(MemPool* out, ORA_StmtInfo* info) {
  if (info->n_params == UINT16_MAX) {
    VNH_LOG(kLogWarning, "more than %u parameter markers in one statement",
            static_cast<unsigned>(UINT16_MAX));
    return false;
  }
  ++info->n_params;
  info->flags |= kStmtHasParams;
  char name[8];
  const int n = std::snprintf(name, sizeof name, ":%u", static_cast<unsigned>(info->n_params));
  put_text(out, {name, static_cast<size_t>(n)});
  return true;
}

// One step inside a quoted string; returns the bytes consumed.
size_t scan_quoted(MemPool* out, const char* p, char* quote, bool backslash_quotes) {
  if (backslash_quotes && p[0] == '\\' && (p[1] == '\'' || p[1] == '"')) {
    mpl_putc(out, p[1]);
    mpl_putc(out, p[1]);
    return 2;
  }
  mpl_putc(out, p[0]);
  if (p[0] != *quote) return 1;
  if (p[1] == *quote) {  // a doubled quote stays inside
    mpl_putc(out, p[1]);
    return 2;
  }
  *quote = '\0';
  return 1;
}

// Bytes of the quoted text that starts at p (its quotes included; a doubled
// quote, or with the backslash switch a backslash before a quote, stays
// inside), up to the text's end when it is not closed. Inside an escape a
// brace or an escape marker in a literal is text, not a delimiter.
size_t quoted_run(const char* p, bool backslash_quotes) {
  const char quote = p[0];
  size_t i = 1;
  while (p[i] != '\0') {
    if (backslash_quotes && p[i] == '\\' && (p[i + 1] == '\'' || p[i + 1] == '"')) {
      i += 2;
    } else if (p[i] == quote && p[i + 1] == quote) {
      i += 2;
    } else if (p[i] == quote) {
      return i + 1;
    } else {
      ++i;
    }
  }
  return i;
}

// One step outside quotes and escapes; returns the bytes consumed, 0 when
// the statement has too many markers.
size_t scan_plain(MemPool* out, const char* p, char* quote, uint32_t scan_flags,
                  ORA_StmtInfo* info) {
  const char c = p[0];
  if (c == '\'' && (scan_flags & kScanEmptyStringIsntNull) != 0 && p[1] == '\'' && p[2] != '\'') {
    put_text(out, "' '");
    return 2;
  }
  if (c == '\'' || c == '"') {
    *quote = c;
    mpl_putc(out, c);
    return 1;
  }
  if (c == '?') return number_marker(out, info) ? 1 : 0;
  if (c == '\r' || c == '\n') {
    mpl_putc(out, '\n');
  } else if (static_cast<unsigned char>(c) < 32) {
    mpl_putc(out, ' ');
  } else {
    mpl_putc(out, c);
  }
  return 1;
}

// ---- the structure walk -----------------------------------------------------------------

// Steps through a translated text from a position: each step is one byte
// outside quoted text and comments, or one whole quoted string ('...' or
// "...", a doubled quote inside) or comment. Parentheses outside them are
// counted. The classification's walks all go this way.
class TextWalk {
 public:
  enum Kind : uint8_t { kByte, kQuoted, kComment };

  TextWalk(std::string_view text, size_t from) : text_(text), end_(from) {}

  // The next step; false at the end of the text.
  bool Step() {
    if (end_ >= text_.size()) return false;
    at_ = end_;
    const char c = text_[at_];
    if (const size_t comment = comment_length(text_, at_); comment > 0) {
      kind_ = kComment;
      end_ = at_ + comment;
    } else if (c == '\'' || c == '"') {
      kind_ = kQuoted;
      end_ = quoted_end(c);
    } else {
      kind_ = kByte;
      end_ = at_ + 1;
      if (c == '(') ++depth_;
      if (c == ')' && depth_ > 0) --depth_;
    }
    return true;
  }

  Kind kind() const { return kind_; }
  size_t at() const { return at_; }    // where the step starts
  size_t end() const { return end_; }  // past it
  char byte() const { return text_[at_]; }
  // Parentheses open around the step (a "(" counts itself, a ")" not).
  int depth() const { return depth_; }

 private:
  // Past the closing quote of the string opening at at_ (the text's end
  // when it is not closed).
  size_t quoted_end(char quote) const {
    size_t i = at_ + 1;
    while ((i = text_.find(quote, i)) != npos) {
      if (i + 1 < text_.size() && text_[i + 1] == quote) {
        i += 2;
      } else {
        return i + 1;
      }
    }
    return text_.size();
  }

  std::string_view text_;
  size_t at_ = 0;
  size_t end_;
  Kind kind_ = kByte;
  int depth_ = 0;
};

// ---- the select list --------------------------------------------------------------------

// A byte that can be part of a name; bytes above 127 never are here.
bool is_name_byte(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}

// FROM as a word at i: no name byte on either side (the text's end counts
// as a separator), so "count(*)FROM t" and "FROM(SELECT ...)" are found while
// "fromage" and "x_from" are not.
bool from_keyword_at(std::string_view text, size_t i) {
  return i > 0 && i + 4 <= text.size() && equals_nocase(text.substr(i, 4), "FROM") &&
         !is_name_byte(text[i - 1]) && (i + 4 == text.size() || !is_name_byte(text[i + 4]));
}

struct SelectList {
  size_t from = npos;              // position of the FROM that ends the list, npos when none
  uint32_t columns = 1;            // entries: commas outside quotes and parentheses, plus one
  bool has_star = false;           // a "*" outside quotes, inside parentheses too (count(*))
  size_t line_comment_end = npos;  // where the list's last "--" comment ends (its line end)
};

// Walks a SELECT's select list from list_start to its FROM. A FROM inside
// a literal, a comment or a sub-query does not end the list; quotes, commas
// and stars in comments are no part of it.
SelectList walk_select_list(std::string_view text, size_t list_start) {
  SelectList list;
  TextWalk walk(text, list_start);
  while (walk.Step()) {
    if (walk.kind() == TextWalk::kComment) {
      if (walk.byte() == '-') list.line_comment_end = walk.end();
      continue;
    }
    if (walk.kind() == TextWalk::kQuoted) continue;
    const char c = walk.byte();
    if (c == ',' && walk.depth() == 0) {
      ++list.columns;
    } else if (c == '*') {
      list.has_star = true;
    } else if (walk.depth() == 0 && from_keyword_at(text, walk.at())) {
      list.from = walk.at();
      break;
    }
  }
  return list;
}

// ---- the ROWID rewrite ------------------------------------------------------------------

// End of the select-list item that starts at i: the next white space,
// comma or comment outside quotes and parentheses.
size_t item_end(std::string_view text, size_t i) {
  TextWalk walk(text, i);
  while (walk.Step()) {
    if (walk.depth() > 0 || walk.kind() == TextWalk::kQuoted) continue;
    if (walk.kind() == TextWalk::kComment || is_space(walk.byte()) || walk.byte() == ',') {
      return walk.at();
    }
  }
  return text.size();
}

// Where the column name starts when item is the ROWID pseudo-column, bare
// or qualified (rowid, t.rowid, "rowid", s.t."ROWID"), else npos. Only the
// whole last name counts: myrowid or rowid_x are ordinary columns.
size_t rowid_column_start(std::string_view item) {
  const size_t dot = item.rfind('.');
  const size_t start = dot == npos ? 0 : dot + 1;
  const std::string_view column = item.substr(start);
  return (equals_nocase(column, "rowid") || equals_nocase(column, "\"rowid\"")) ? start : npos;
}

bool alias_follows(std::string_view text, size_t i) {
  i = skip_space_and_comments(text, i);
  return equals_nocase(text.substr(i, item_end(text, i) - i), "AS");
}

// ROWID is fetched as text; without the client's own alias the column is
// labelled with the item as written (in one pair of double quotes).
void write_rowid_item(MemPool* out, std::string_view item, size_t column_start, bool has_alias) {
  put_text(out, "rowidtochar(");
  put_text(out, item.substr(0, column_start));
  put_text(out, "ROWID)");
  if (has_alias) return;
  put_text(out, " as \"");
  for (const char c : item) {
    if (c != '"') mpl_putc(out, c);
  }
  mpl_putc(out, '"');
}

// Appends text with the ROWID items of its select list rewritten; false
// (nothing written) when text is no SELECT naming rowid. Comments in front
// of the SELECT and in the list are copied as they stand.
bool rewrite_rowid(MemPool* out, std::string_view text) {
  const size_t head = skip_space_and_comments(text);
  if (!starts_with_keyword(text.substr(head), "SELECT") ||
      find_nocase(text.substr(head + 6), "rowid") == npos) {
    return false;
  }
  const size_t from = walk_select_list(text, head + 6).from;
  const std::string_view list = text.substr(0, from);  // the whole text when there is no FROM
  put_text(out, list.substr(0, head + 7));
  size_t i = head + 7;
  bool entry_done = false;  // the current select-list entry had its ROWID item
  while (i < list.size()) {
    const char c = list[i];
    if (const size_t comment = comment_length(list, i); comment > 0) {
      put_text(out, list.substr(i, comment));
      i += comment;
      continue;
    }
    if (is_space(c) || c == ',') {
      if (c == ',') entry_done = false;
      mpl_putc(out, c);
      ++i;
      continue;
    }
    const size_t end = item_end(list, i);
    const std::string_view item = list.substr(i, end - i);
    const size_t column = entry_done ? npos : rowid_column_start(item);
    if (column == npos) {
      put_text(out, item);
    } else {
      write_rowid_item(out, item, column, alias_follows(list, end));
      entry_done = true;
    }
    i = end;
  }
  put_text(out, text.substr(i));
  return true;
}

// ---- classification ----------------------------------------------------------------

// Whether FOR UPDATE stands at the query's own level behind `from` (not in
// a literal, a comment or a subquery).
bool locks_rows(std::string_view text, size_t from) {
  TextWalk walk(text, from);
  while (walk.Step()) {
    if (walk.kind() != TextWalk::kByte || walk.depth() != 0 || is_name_byte(text[walk.at() - 1]) ||
        !starts_with_keyword(text.substr(walk.at()), "FOR")) {
      continue;
    }
    if (starts_with_keyword(text.substr(skip_space_and_comments(text, walk.at() + 3)), "UPDATE")) {
      return true;
    }
  }
  return false;
}

int classify_select(ORA_StmtInfo* info, size_t list_start) {
  const SelectList list = walk_select_list(info->translated, list_start);
  if (list.from == npos) return kDaeSyntaxError;
  // A line feed (or other control byte) before FROM is sent as a blank,
  // unless it ends a "--" comment: the FROM would then be part of it.
  const std::string_view text(info->translated);
  const bool ends_line_comment = list.line_comment_end != npos &&
                                 text.find_first_not_of("\r\n", list.line_comment_end) == list.from;
  char* before_from = &info->translated[list.from - 1];
  if (static_cast<unsigned char>(*before_from) < 33 && !ends_line_comment) *before_from = ' ';
  info->n_select_cols =
      static_cast<uint16_t>(list.columns < UINT16_MAX ? list.columns : UINT16_MAX);
  if (list.has_star) info->flags |= kStmtHasStar;
  if (locks_rows(text, list.from)) info->flags |= kStmtLocksRows;
  info->kind = kStmtSelect;
  return kDaeOk;
}

// Where the main query of "WITH name AS (...)[, ...] SELECT ..." starts:
// the first SELECT outside quotes, comments and parentheses behind the
// WITH, or npos.
size_t main_select_of_with(std::string_view text, size_t with_at) {
  TextWalk walk(text, with_at + 4);
  while (walk.Step()) {
    if (walk.kind() == TextWalk::kByte && walk.depth() == 0 && !is_name_byte(text[walk.at() - 1]) &&
        starts_with_keyword(text.substr(walk.at()), "SELECT")) {
      return walk.at();
    }
  }
  return npos;
}

// A malloc'ed NUL-terminated copy, null when memory ran out.
char* copy_text(std::string_view text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace

// ---- entry points ---------------------------------------------------------------------

void TEST_ORA_SetHandleEscQuote(int state) {
  g_handle_esc_quote.store(state < 0 ? -1 : state != 0);
}

int ORA_p_ScanSQL(MemPool* out, const char* text, ORA_StmtInfo* info, uint32_t scan_flags) {
  const bool backslash_quotes = backslash_escapes_quotes();
  const std::string_view whole(text);
  ScanState st;
  const char* p = text;
  while (*p != '\0') {
    if (st.quote != '\0') {
      p += scan_quoted(out, p, &st.quote, backslash_quotes);
      continue;
    }
    if (starts_with(p, "--*(") || *p == '{') {
      const bool brace = *p == '{';
      const std::string_view opener(p, brace ? 1 : 4);
      if (!open_escape(&st, brace ? kBraceEscape : kCommentEscape, opener)) return kDaeSyntaxError;
      p += opener.size();
      continue;
    }
    const bool closes_comment = starts_with(p, "--*)") && innermost_is(st, kCommentEscape);
    if (closes_comment || (*p == '}' && innermost_is(st, kBraceEscape))) {
      const std::string_view closer(p, closes_comment ? 4 : 1);
      const int rc = close_escape(&st, closer, out, scan_flags, info);
      if (rc != kDaeOk) return rc;
      p += closer.size();
      continue;
    }
    MemPool* target = st.depth > 0 ? &st.escape.pool : out;
    if (const size_t run = st.depth == 0 ? comment_length(whole, p - text) : 0; run > 0) {
      // A comment (or hint) is copied as it stands: a "?" or a brace in it
      // is no marker and no escape.
      put_text(out, {p, run});
      p += run;
      continue;
    }
    if (starts_with(p, "--*")) {  // not an escape delimiter: kept, and scanning resumes behind it
      put_text(target, "--*");
      p += 3;
      continue;
    }
    if (st.depth > 0 && (*p == '\'' || *p == '"')) {  // a literal is kept whole
      const size_t run = quoted_run(p, backslash_quotes);
      put_text(target, {p, run});
      p += run;
      continue;
    }
    if (st.depth > 0) {  // copy up to the next byte that may start a delimiter or a literal
      const size_t run = 1 + std::strcspn(p + 1, "{}-'\"");
      put_text(target, {p, run});
      p += run;
      continue;
    }
    const size_t used = scan_plain(out, p, &st.quote, scan_flags, info);
    if (used == 0) return kDaeSyntaxError;
    p += used;
  }
  return kDaeOk;  // an escape still open is dropped with its pool
}

int ORA_p_ClassifySQL(ORA_StmtInfo* info) {
  if (info == nullptr || info->translated == nullptr) return kDaeInvalidArgument;
  info->kind = kStmtOther;
  info->dml = 0;
  info->n_select_cols = 0;
  info->flags &= static_cast<uint16_t>(~(kStmtHasStar | kStmtLocksRows));
  const std::string_view text(info->translated);
  // The first word behind comments (and, for a query, opening parentheses).
  const size_t head = skip_space_and_comments(text);
  size_t start = head;
  while (start < text.size() && text[start] == '(')
    start = skip_space_and_comments(text, start + 1);
  if (starts_with_keyword(text.substr(start), "SELECT")) return classify_select(info, start + 6);
  if (starts_with_keyword(text.substr(start), "WITH")) {  // a query behind its named sub-queries
    const size_t select = main_select_of_with(text, start);
    if (select != npos) return classify_select(info, select + 6);
  }
  constexpr struct {
    std::string_view word;
    uint16_t verb;
  } kVerbs[] = {{"INSERT", kDmlInsert}, {"UPDATE", kDmlUpdate}, {"DELETE", kDmlDelete}};
  for (const auto& v : kVerbs) {
    if (starts_with_keyword(text.substr(head), v.word)) {
      info->kind = kStmtDml;
      info->dml = v.verb;
    }
  }
  return kDaeOk;
}

void ORA_p_FreeStmtTexts(ORA_StmtInfo* info) {
  if (info == nullptr) return;
  std::free(info->source);
  std::free(info->translated);
  *info = ORA_StmtInfo{};
}

int ORA_p_TranslateSQL(ORA_StmtInfo* info, const char* text, bool empty_string_isnt_null) {
  if (info == nullptr || text == nullptr) return kDaeInvalidArgument;
  ORA_p_FreeStmtTexts(info);
  const std::string_view source = skip_space(text);
  info->source = copy_text(source);
  if (info->source == nullptr) return kDaeNoMemory;

  ScopedPool pool;
  const uint32_t scan_flags = empty_string_isnt_null ? kScanEmptyStringIsntNull : 0;
  const int rc = ORA_p_ScanSQL(&pool.pool, info->source, info, scan_flags);
  if (rc != kDaeOk) return rc;
  std::string_view translated = finish_text(&pool.pool);
  if (rewrite_rowid(&pool.pool, translated)) translated = finish_text(&pool.pool);

  info->translated = copy_text(translated);
  if (info->translated == nullptr) return kDaeNoMemory;
  return ORA_p_ClassifySQL(info);
}

int ORA_p_TranslateNoScan(ORA_StmtInfo* info, const char* text) {
  if (info == nullptr || text == nullptr) return kDaeInvalidArgument;
  ORA_p_FreeStmtTexts(info);
  const std::string_view source = skip_space(text);
  info->source = copy_text(source);
  info->translated = copy_text(source);
  if (info->source == nullptr || info->translated == nullptr) return kDaeNoMemory;
  return ORA_p_ClassifySQL(info);
}

int ORA_p_NativeSQL(const char* text, bool empty_string_isnt_null, char* buffer, uint16_t size,
                    uint16_t* out_length) {
  if (out_length == nullptr) return kDaeInvalidArgument;
  *out_length = 0;
  ORA_StmtInfo info;
  int rc = ORA_p_TranslateSQL(&info, text, empty_string_isnt_null);
  if (rc == kDaeOk) {
    const size_t length = std::strlen(info.translated);
    *out_length = static_cast<uint16_t>(length < UINT16_MAX ? length : UINT16_MAX);
    const size_t room = buffer == nullptr ? 0 : size;
    if (room > 0) {
      const size_t copied = length < room ? length : room - 1;
      std::memcpy(buffer, info.translated, copied);
      buffer[copied] = '\0';
    }
    if (length >= room) rc = kNativeSqlTruncated;
  }
  ORA_p_FreeStmtTexts(&info);
  return rc;
}

}  // namespace vnh
