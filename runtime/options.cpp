// Command-line parsing against an option table, and the usage text.
#include "runtime/options.h"

#include <libintl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/exit.h"
#include "runtime/expandav.h"
#include "runtime/getopt.h"
#include "runtime/utalloc.h"

namespace vnh {

// Every function below reads this table up to its first row with a null name, so it must point at
// a terminated table before parse_options or print_usage runs.
const OptionRow* opt_table = nullptr;
// With this default, parse_options passes the command line through expandav first; clearing both
// expansion flags skips that step.
unsigned opt_flags = kExpandResponseFile;
const char* opt_title = "";
const char* prog_name = nullptr;

namespace {

// The usage synopsis wraps before this column.
constexpr size_t kUsageWidth = 78;

// The count leaves out the end row; it sizes both the long-option array and the short-option
// string.
size_t row_count() {
  size_t n = 0;
  while (opt_table[n].name != nullptr) ++n;
  return n;
}

// gettext of "" is the catalogue's header, so empty texts stay as they are.
const char* translate(const char* text) {
  return text[0] != '\0' ? gettext(text) : text;
}

bool shown_in_usage(const OptionRow& row) {
  return row.help != nullptr && strcmp(row.name, kHiddenOption) != 0;
}

// strtol base 10, clamped to the range of int: "x" gives 0, "12x" 12.
int to_int(const char* text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// A callback row runs its callback even without a target, and every other kind needs a target; a
// flag row ignores value.
void store_value(const OptionRow& row, char* value) {
  if (row.kind == kOptCallback) {
    if (row.callback != nullptr) row.callback(&row, value);
    return;
  }
  if (row.target == nullptr) return;
  switch (row.kind) {
    case kOptFlag:
      *static_cast<int*>(row.target) = 1;
      break;
    case kOptString:
      *static_cast<const char**>(row.target) = value;
      break;
    case kOptNumber:
    case kOptNumber2:
      *static_cast<int*>(row.target) = to_int(value);
      break;
    default:  // kinds above 4 store nothing
      break;
  }
}

// "+" or "-" by the ordering flags, then each letter, with ":" when it takes
// a value. Allocated with s_alloc; the caller frees it.
char* build_shortopts(size_t rows) {
  // At most two bytes a row (the letter and ':'), one for a leading '+' or '-', and one for the
  // end: rows a (flag) and b (string) with kOptStopAtNonOption give "+ab:".
  char* s = static_cast<char*>(s_alloc(2 * rows + 2, 1));
  size_t n = 0;
  if (opt_flags & kOptStopAtNonOption) {
    s[n++] = '+';
  } else if (opt_flags & kOptNonOptionInOrder) {
    s[n++] = '-';
  }
  for (size_t i = 0; i < rows; ++i) {
    if (opt_table[i].letter == 0) continue;
    s[n++] = opt_table[i].letter;
    if (opt_table[i].kind != kOptFlag) s[n++] = ':';
  }
  return s;
}

LongOption* build_longopts(size_t rows, int* reported_row) {
  // Each long option gives its row index as value and reported_row as the place to store it, which
  // parse_options reads when the scan returns 0.
  auto* longopts = static_cast<LongOption*>(s_alloc(rows + 1, sizeof(LongOption)));
  for (size_t i = 0; i < rows; ++i) {
    const OptionRow& row = opt_table[i];
    longopts[i] = LongOption{row.name, row.kind == kOptFlag ? kNoArgument : kRequiredArgument,
                             reported_row, static_cast<int>(i)};
  }
  return longopts;  // the last entry stays zeroed: the end mark
}

// getopt_long returns the letter as a non-negative int, so the row's char is compared as unsigned
// char; a row without a letter never matches.
const OptionRow* row_of_letter(int letter) {
  for (const OptionRow* row = opt_table; row->name != nullptr; ++row) {
    if (row->letter != 0 && static_cast<unsigned char>(row->letter) == letter) return row;
  }
  return nullptr;
}

const char* value_word(uint32_t kind) {
  if (kind == kOptNumber || kind == kOptNumber2) return " num";
  if (kind == kOptString || kind == kOptCallback) return " arg";
  return "";
}

// The synopsis: "  prog [-letters] [+name num] ...", wrapped before column 78
// under the first item.
void print_synopsis(FILE* out) {
  const char* prog = prog_name != nullptr ? prog_name : "";
  // The synopsis follows "  prog" in print_usage, so wrapped lines are indented by the program
  // name plus two spaces: a four-byte name gives 6.
  const size_t indent = strlen(prog) + 2;
  size_t column = indent;
  char item[256];
  size_t n = 0;
  item[n++] = ' ';
  item[n++] = '[';
  item[n++] = '-';
  for (const OptionRow* row = opt_table; row->name != nullptr; ++row) {
    // The cap keeps room for ']' and the NUL; n stays 3 when no row has a letter, and the bracket
    // group is then left out.
    if (row->letter != 0 && n < sizeof item - 2) item[n++] = row->letter;
  }
  if (n > 3) {
    item[n++] = ']';
    item[n] = '\0';
    fputs(item, out);
    column += n;
  }
  for (const OptionRow* row = opt_table; row->name != nullptr; ++row) {
    if (!shown_in_usage(*row)) continue;
    int len = snprintf(item, sizeof item, " [+%s%s]", row->name, value_word(row->kind));
    // snprintf returns the full length even when item was cut, so wrapping counts the whole item;
    // a negative result counts as 0.
    size_t width = len > 0 ? static_cast<size_t>(len) : 0;
    // At column 70, the item " [+timeout num]" (15 bytes) would reach 85, which passes 78, so it
    // starts a new line under the first item.
    if (column + width > kUsageWidth) {
      fprintf(out, "\n%*s", static_cast<int>(indent), "");
      column = indent;
    }
    fputs(item, out);
    column += width;
  }
}

}  // namespace

void print_usage() {
  FILE* out = stderr;
  fprintf(out, gettext("%s\nUsage:\n  %s"), translate(opt_title),
          prog_name != nullptr ? prog_name : "");
  print_synopsis(out);
  fputc('\n', out);
  int width = 0;
  // Names are padded to the longest shown name plus two, so the help texts line up in one column.
  for (const OptionRow* row = opt_table; row->name != nullptr; ++row) {
    if (shown_in_usage(*row)) width = std::max(width, static_cast<int>(strlen(row->name)));
  }
  width += 2;
  for (const OptionRow* row = opt_table; row->name != nullptr; ++row) {
    if (shown_in_usage(*row)) fprintf(out, "  +%-*s %s\n", width, row->name, translate(row->help));
  }
}

void usage_exit() {
  print_usage();
  exit_now(1);
}

void parse_options(int* argc, char*** argv) {
  // expandav may replace *argc and *argv, so the program name and the scan both use the expanded
  // line.
  if (opt_flags & (kExpandCopy | kExpandResponseFile)) expandav(argc, argv, opt_flags);
  if (prog_name == nullptr) {
    const char* slash = strrchr((*argv)[0], '/');
    prog_name = slash != nullptr ? slash + 1 : (*argv)[0];
  }
  const size_t rows = row_count();
  int reported_row = -1;
  LongOption* longopts = build_longopts(rows, &reported_row);
  char* shortopts = build_shortopts(rows);
  // getopt_long prints nothing itself; an unknown option or a missing value comes back as '?' and
  // ends in usage_exit.
  opterr = 0;
  for (;;) {
    int c = getopt_long(*argc, *argv, shortopts, longopts, nullptr);
    if (c == -1) break;
    const OptionRow* row = nullptr;
    // 0 means a long option matched and stored its row index in reported_row.
    if (c == 0) {
      row = &opt_table[reported_row];
    } else if (c != '?') {
      row = row_of_letter(c);
    }
    // A '?' or a letter that belongs to no row prints the usage and ends the process, so the two
    // arrays are freed only after a complete scan.
    if (row == nullptr) usage_exit();
    store_value(*row, optarg);
  }
  free(longopts);
  free(shortopts);
}

}  // namespace vnh
