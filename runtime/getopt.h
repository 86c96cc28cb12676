// The command-line option scanner: one option per call, -1 at the end.
//
// Syntax:
//   -abc        a cluster of short letters; a value-taking letter takes the
//               rest of the argument (-m5) or else the next argument (-m 5)
//   +name, --name
//               a long option (getopt_long); the name runs to "=" or the end;
//               an exact name wins, else a unique prefix; the value follows
//               "=" or is the next argument
//   --          ends the options
//   anything else ("-" and "+" alone too) is a non-option. By default the
//               scan goes on past non-options and moves them behind the
//               options, keeping their order. POSIXLY_CORRECT (read at the
//               first call) or a short-option string beginning with "+"
//               stops at the first non-option; one beginning with "-"
//               returns each non-option as option 1 with the text in optarg.
// Errors all come back as '?': unknown letter, unknown or ambiguous long
// name, a value with "=" for a flag, a missing value at the end.
//
// The state (optind, optarg, opterr, optopt) is process-wide, like the
// scanner of the C library that it replaces. Setting optind to 0 starts a new
// scan (and reads POSIXLY_CORRECT again).
#pragma once

namespace vnh {

inline constexpr int kNoArgument = 0;
inline constexpr int kRequiredArgument = 1;

struct LongOption {
  const char* name;  // null ends the table
  int has_arg;       // kNoArgument or kRequiredArgument
  int* flag;         // null: getopt_long returns val; else *flag = val and it returns 0
  int val;
};

extern int optind;    // index of the next argument to scan
extern char* optarg;  // the value of the option just returned
extern int opterr;    // non-zero: print a one-line message on errors
extern int optopt;    // the offending letter (or the long option's val)

int getopt(int argc, char* const* argv, const char* shortopts);
int getopt_long(int argc, char* const* argv, const char* shortopts, const LongOption* longopts,
                int* longindex);
// A single "-" may introduce a long name too; when no long name matches and
// the first letter is a short option, the argument is read as short options.
int getopt_long_only(int argc, char* const* argv, const char* shortopts, const LongOption* longopts,
                     int* longindex);

}  // namespace vnh
