// Translation of one ODBC escape clause into Oracle SQL.
//
// The clause's text (between "{" and "}", or "--*(" and "--*)") is first
// scanned on its own, so nested clauses are translated and its markers
// numbered in their place; then its first characters choose the form:
//
//   head                 form             written
//   ":"  (from "?=")     call with result ":1 := p(:2)"
//   call                 call             "p(:1)"
//   d                    date literal     TO_DATE('MMDDYYYY','MMDDYYYY')
//   dt, ts               timestamp        TO_DATE('MMDDYYYYHH24MISS',...), fraction dropped
//   t                    time literal     TO_DATE('HH24MISS','HH24MISS')
//   e(scape)             like-escape      "ESCAPE " and the argument
//   fn                   scalar function  ORA_FuncMap template, or convert()
//   oj                   outer join       "a LEFT JOIN b ON ..."
//
// A clause of any other form, or a malformed one, writes nothing and is
// logged; every form checks its text before it writes a byte.
#include <cinttypes>
#include <cstdio>

#include "oracle/o-sql.h"
#include "oracle/o-sqlint.h"
#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

using namespace sqltext;

constexpr size_t npos = std::string_view::npos;

// ---- date and time literals ---------------------------------------------------

struct DateTimeFields {
  uint32_t year = 0, month = 0, day = 0;
  uint32_t hour = 0, minute = 0, second = 0;
};

// The decimal number at the front of *text (0 when there is none), which
// is consumed. Saturates at UINT32_MAX, so an absurd field stays absurd for
// the server to reject instead of wrapping into a valid date.
uint32_t take_number(std::string_view* text) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>((*text)[i] - '0');
    if (value > UINT32_MAX) value = UINT32_MAX;
  }
  text->remove_prefix(i);
  return static_cast<uint32_t>(value);
}

// Consumes sep when it begins *text.
bool take_separator(std::string_view* text, std::string_view seps) {
  if (text->empty() || seps.find(text->front()) == npos) return false;
  text->remove_prefix(1);
  return true;
}

// year[-month[-day]], "/" also separating; missing fields stay 0.
void take_date(std::string_view* text, DateTimeFields* f) {
  f->year = take_number(text);
  if (!take_separator(text, "-/")) return;
  f->month = take_number(text);
  if (!take_separator(text, "-/")) return;
  f->day = take_number(text);
}

// hour[:minute[:second[.fraction]]]; the fraction is read and dropped.
void take_time(std::string_view* text, DateTimeFields* f) {
  f->hour = take_number(text);
  if (!take_separator(text, ":")) return;
  f->minute = take_number(text);
  if (!take_separator(text, ":")) return;
  f->second = take_number(text);
  if (take_separator(text, ".")) (void)take_number(text);
}

// The literal's text behind an optional opening quote.
std::string_view literal_body(std::string_view args) {
  if (!args.empty() && args.front() == '\'') args.remove_prefix(1);
  return args;
}

void write_date(MemPool* out, std::string_view args) {
  std::string_view body = literal_body(args);
  DateTimeFields f;
  take_date(&body, &f);
  char text[96];
  const int n = std::snprintf(text, sizeof text,
                              "TO_DATE('%02" PRIu32 "%02" PRIu32 "%04" PRIu32 "','MMDDYYYY')",
                              f.month, f.day, f.year);
  put_text(out, {text, static_cast<size_t>(n)});
}

void write_time(MemPool* out, std::string_view args) {
  std::string_view body = literal_body(args);
  DateTimeFields f;
  take_time(&body, &f);
  char text[96];
  const int n = std::snprintf(text, sizeof text,
                              "TO_DATE('%02" PRIu32 "%02" PRIu32 "%02" PRIu32 "','HH24MISS')",
                              f.hour, f.minute, f.second);
  put_text(out, {text, static_cast<size_t>(n)});
}

void write_timestamp(MemPool* out, std::string_view args) {
  std::string_view body = literal_body(args);
  DateTimeFields f;
  take_date(&body, &f);
  body = skip_space(body);
  take_time(&body, &f);
  char text[128];
  const int n = std::snprintf(text, sizeof text,
                              "TO_DATE('%02" PRIu32 "%02" PRIu32 "%04" PRIu32 "%02" PRIu32
                              "%02" PRIu32 "%02" PRIu32 "','MMDDYYYYHH24MISS')",
                              f.month, f.day, f.year, f.hour, f.minute, f.second);
  put_text(out, {text, static_cast<size_t>(n)});
}

// ---- calls --------------------------------------------------------------------

// "{:1 = call p(:2)}" (the "?" already numbered) becomes ":1 := p(:2)".
bool write_call_with_result(MemPool* out, std::string_view escape, ORA_StmtInfo* info) {
  const size_t equals = escape.find('=');
  if (equals == npos) return false;
  const size_t call = find_nocase(escape, "CALL ", equals);
  if (call == npos) return false;
  put_text(out, escape.substr(0, equals));
  put_text(out, ":");
  put_text(out, escape.substr(equals, call - equals));
  put_text(out, escape.substr(call + 5));
  info->flags |= kStmtProcCall;
  return true;
}

// ---- scalar functions and conversions -----------------------------------------------

// Template pieces around the "%" that stands for the arguments.
struct TemplateParts {
  std::string_view before;
  std::string_view after;
  bool has_slot;  // false: the template replaces the whole call
};

TemplateParts split_template(std::string_view tmpl) {
  const size_t slot = tmpl.find('%');
  if (slot == npos) return {tmpl, {}, false};
  return {tmpl.substr(0, slot), tmpl.substr(slot + 1), true};
}

// The date-arithmetic package functions take the interval as a string:
// "(SQL_TSI_DAY, 1, d)" is written "('SQL_TSI_DAY', 1, d)". False (nothing
// written) when the arguments name no interval followed by a comma.
bool write_interval_arguments(MemPool* out, std::string_view args) {
  const size_t interval = args.find("SQL_TSI_");
  if (interval == npos) return false;
  const size_t comma = args.find(',', interval);
  if (comma == npos) return false;
  put_text(out, "('");
  put_text(out, args.substr(interval, comma - interval));
  put_text(out, "',");
  put_text(out, args.substr(comma + 1));
  return true;
}

void write_mapped_function(MemPool* out, std::string_view tmpl, std::string_view args) {
  const TemplateParts parts = split_template(tmpl);
  put_text(out, " ");
  put_text(out, parts.before);
  if (!parts.has_slot) return;
  const bool date_arithmetic =
      tmpl.find("TIMESTAMPADD") != npos || tmpl.find("TIMESTAMPDIFF") != npos;
  if (!date_arithmetic || !write_interval_arguments(out, args)) put_text(out, args);
  put_text(out, parts.after);
}

// "convert(value, SQL_TYPE)": args is the text behind the name.
bool write_conversion(MemPool* out, std::string_view args) {
  const std::string_view call = trim_space(args);
  if (call.size() < 2 || call.front() != '(' || call.back() != ')') return false;
  const std::string_view inner = call.substr(1, call.size() - 2);
  const size_t comma = inner.rfind(',');
  if (comma == npos) return false;
  const std::string_view value = inner.substr(0, comma);
  const std::string_view type = trim_space(inner.substr(comma + 1));
  if (type.empty()) return false;
  const ORA_MapRow* row = ORA_p_MapLookup(std::span(ORA_ConvertMap.data(), kOraConvertCount), type);
  if (row == nullptr || row->tmpl == nullptr) {
    put_text(out, value);
    return true;
  }
  const TemplateParts parts = split_template(row->tmpl);
  put_text(out, parts.before);
  if (parts.has_slot) {
    put_text(out, value);
    put_text(out, parts.after);
  }
  return true;
}

// args: "name(arguments)". Unknown names pass through unchanged.
bool write_function(MemPool* out, std::string_view args) {
  size_t name_length = 0;
  while (name_length < args.size() &&
         (is_ascii_letter(args[name_length]) ||
          (args[name_length] >= '0' && args[name_length] <= '9') || args[name_length] == '_')) {
    ++name_length;
  }
  const std::string_view name = args.substr(0, name_length);
  const std::string_view rest = args.substr(name_length);
  const ORA_MapRow* row = ORA_p_MapLookup(std::span(ORA_FuncMap.data(), kOraFuncCount), name);
  if (row != nullptr) {
    write_mapped_function(out, row->tmpl, rest);
    return true;
  }
  if (equals_nocase(name, "CONVERT")) return write_conversion(out, rest);
  put_text(out, " ");
  put_text(out, args);
  return true;
}

// ---- outer joins ----------------------------------------------------------------

// "a LEFT OUTER JOIN b ON c" becomes "a LEFT JOIN b ON c". Keywords in
// literals and quoted names are text.
bool write_outer_join(MemPool* out, std::string_view args) {
  ScopedPool scratch;
  for (size_t from = 0;;) {
    const size_t outer = find_nocase_unquoted(args, "OUTER JOIN ", from);
    put_text(&scratch.pool, args.substr(from, outer == npos ? npos : outer - from));
    if (outer == npos) break;
    from = outer + 6;  // drop "OUTER "
  }
  const std::string_view text = finish_text(&scratch.pool);

  static constexpr std::string_view kJoins[] = {"LEFT JOIN ", "RIGHT JOIN ", "FULL JOIN ",
                                                "INNER JOIN "};
  for (const std::string_view join : kJoins) {
    const size_t at = find_nocase_unquoted(text, join);
    if (at == npos) continue;
    std::string_view left = text.substr(0, at);
    if (!left.empty() && left.back() == ' ') left.remove_suffix(1);
    std::string_view right = text.substr(at + join.size());
    while (!right.empty() && right.front() == ' ') right.remove_prefix(1);
    const size_t on = find_nocase_unquoted(right, " ON ");
    if (on == npos) return false;
    put_text(out, left);
    put_text(out, " ");
    put_text(out, join);
    put_text(out, right.substr(0, on));
    put_text(out, " ON ");
    put_text(out, right.substr(on + 4));
    return true;
  }
  return false;
}

// ---- the choice of form ---------------------------------------------------------

bool space_at(std::string_view s, size_t i) {
  return i < s.size() && is_space(s[i]);
}
char upper_at(std::string_view s, size_t i) {
  return i < s.size() ? ascii_upper(s[i]) : '\0';
}

// Writes the translation of one scanned clause (leading white space
// removed); false for an unknown or malformed clause, which writes nothing.
bool write_escape(MemPool* out, std::string_view escape, ORA_StmtInfo* info) {
  const char head = upper_at(escape, 0);
  if (head == ':') return write_call_with_result(out, escape, info);
  size_t word_length = 0;
  while (word_length < escape.size() && is_ascii_letter(escape[word_length])) ++word_length;
  const std::string_view args = skip_space(escape.substr(word_length));
  switch (head) {
    case 'C':
      if (!equals_nocase(escape.substr(0, word_length), "CALL")) return false;
      if (word_length < escape.size() && !is_space(escape[word_length])) return false;
      info->flags |= kStmtProcCall;
      put_text(out, args);
      return true;
    case 'D':
      if (space_at(escape, 1)) {
        write_date(out, args);
        return true;
      }
      if (upper_at(escape, 1) != 'T') return false;
      write_timestamp(out, args);
      return true;
    case 'E':
      put_text(out, "ESCAPE ");
      put_text(out, args);
      return true;
    case 'F':
      return upper_at(escape, 1) == 'N' && space_at(escape, 2) && write_function(out, args);
    case 'O':
      return upper_at(escape, 1) == 'J' && space_at(escape, 2) && write_outer_join(out, args);
    case 'T':
      if (upper_at(escape, 1) == 'S') {
        write_timestamp(out, args);
        return true;
      }
      if (!space_at(escape, 1)) return false;
      write_time(out, args);
      return true;
    default:
      return false;
  }
}

}  // namespace

int ORA_p_TranslateEscape(MemPool* out, MemPool* escape, uint32_t scan_flags, ORA_StmtInfo* info) {
  ScopedPool scanned;
  mpl_putc(escape, '\0');
  const auto* raw = static_cast<const char*>(mpl_finish(escape));
  const int rc = ORA_p_ScanSQL(&scanned.pool, raw, info, scan_flags);
  mpl_destroy(escape);
  if (rc != kDaeOk) return rc;
  const std::string_view text = finish_text(&scanned.pool);
  if (!write_escape(out, skip_space(text), info)) {
    VNH_LOG(kLogWarning, "unknown escape sequence %s", text.data());
  }
  return kDaeOk;
}

}  // namespace vnh
