// Response files: a last argument "@file" is replaced by the words of file.
#pragma once

namespace vnh {

// Flags of expandav (the parser's opt_flags use the same values).
inline constexpr unsigned kExpandCopy = 1;          // copy the vector
inline constexpr unsigned kExpandResponseFile = 2;  // copy, and expand a last "@file"

// Replaces *argc/*argv by a copy (allocated with s_alloc; strings with
// s_strdup; NULL-terminated) that lives to the end of the process. With
// kExpandResponseFile a last argument beginning with "@" names a response
// file, whose words take its place:
//   - blank, tab and newline separate words; carriage return is ordinary;
//   - a word starting with ' or " runs to the matching quote, the end of the
//     line or of the file; the quotes are dropped ('' gives an empty word);
//     a quote elsewhere in a word is kept;
//   - a word is cut after 499 characters; the character after the 499th is
//     dropped and reading goes on.
// A file that cannot be opened logs "unable to open response file %s" and
// ends the process with status 1.
void expandav(int* argc, char*** argv, unsigned flags);

// Longest word of a response file, in characters.
inline constexpr int kResponseWordMax = 499;

}  // namespace vnh
