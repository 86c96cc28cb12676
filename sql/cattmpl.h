// SQL templates: text with embedded control bytes, expanded against a list
// of argument strings.
//
// CatTemplateExpand is the one interpreter of the template byte code: the
// catalog queries of the driver, the statements of the scrollable-cursor
// engine and every parse-tree node (PT_RegenerateText) go through it.
//
// Byte code. Every byte other than 0x00 and 0xFF is copied as it stands
// (the edit marker 0x01 0x01 0x01 included). A NUL byte anywhere, also inside
// a control, ends the template. A control is 0xFF, an operation and operands:
//
//   0xFF 0x01 n           insert argument n (1-based): its text, nothing for
//                         a null argument, "NULL" for n above the count
//   0xFF 0x02 id test n   IF: open section id; go on when the test holds
//   0xFF 0x03 id test n   ELSE-IF inside section id
//   0xFF 0x04 id          ELSE inside section id
//   0xFF 0x05 id          END of section id
//   0xFF op (op > 5)      ignored (both bytes skipped)
//
// Sections match by id alone, not by nesting: nested sections use distinct
// ids. Tests on argument n (v; "" when n is above the count):
//
//   1 absent       v null, exactly "%", empty or only blanks
//   2 present      not absent
//   3 wildcard     v has a "%" or "_" that is first or not after a backslash
//   4 no wildcard  not 3
//   other          never holds
//
// When test 3 or 4 finds no unescaped wildcard but an escaped one ("\%",
// "\_"), every later insert of that argument in this expansion writes it with
// those backslashes removed, so that an equality branch compares with the
// plain text. The tests always look at the argument as given; arguments are
// never changed.
//
// An argument inserted inside a single-quoted literal of the template has
// its single quotes doubled, so an argument cannot end the literal.
//
// Expansion keeps no state between calls and takes no lock.
#pragma once

#include <cstdint>

#include "runtime/mpl.h"

namespace vnh {

inline constexpr unsigned char kTmplControl = 0xFF;
inline constexpr unsigned char kTmplInsert = 0x01;
inline constexpr unsigned char kTmplIf = 0x02;
inline constexpr unsigned char kTmplElseIf = 0x03;
inline constexpr unsigned char kTmplElse = 0x04;
inline constexpr unsigned char kTmplEnd = 0x05;

inline constexpr unsigned char kTestAbsent = 1;
inline constexpr unsigned char kTestPresent = 2;
inline constexpr unsigned char kTestWildcard = 3;
inline constexpr unsigned char kTestNoWildcard = 4;

// Appends the expansion of tmpl with args[0 .. count-1] (entries may be null)
// and a terminating NUL to the growing object of builder; the caller takes
// the text with mpl_finish. Returns 0.
int CatTemplateExpand(MemPool* builder, const char* tmpl, const char* const* args, uint32_t count);

}  // namespace vnh
