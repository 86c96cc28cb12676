// Upper and lower case of UTF-8 text, as UPPER, LOWER, NLS_UPPER and
// NLS_LOWER give it: one character for one (no "ß" -> "SS"), over the
// Latin, Greek, Cyrillic and Armenian letters and the fullwidth Latin ones;
// other characters, and bytes that are no UTF-8, stay as they are.
#ifndef OCISQLITE_LETTER_CASE_H
#define OCISQLITE_LETTER_CASE_H

#include <string>
#include <string_view>

namespace vnh::ocisqlite {

std::string change_case(std::string_view utf8, bool to_upper);

}  // namespace vnh::ocisqlite

#endif
