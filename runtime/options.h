// Command-line parsing through a table of option rows.
//
// parse_options expands a response file (expandav), takes the program name,
// derives the long options and the short-option string from opt_table, scans
// (getopt_long) and stores each value in the row's target by the row's kind.
// Any syntax error prints the usage text to standard error and ends the
// process with status 1. It runs once at start-up, before the log is open.
#pragma once

#include <cstdint>

#include "runtime/expandav.h"

namespace vnh {

struct OptionRow;
using OptionCallback = void (*)(const OptionRow* row, const char* value);

// What an option takes and how its value is stored.
enum OptionKind : uint32_t {
  kOptFlag = 0,      // no value; stores int 1 into *(int*)target
  kOptString = 1,    // stores the value's address into *(const char**)target (no copy)
  kOptNumber = 2,    // stores strtol base 10, clamped to int, into *(int*)target
  kOptNumber2 = 3,   // the same as kOptNumber
  kOptCallback = 4,  // calls callback(row, value)
};

struct OptionRow {
  const char* name;                   // long name (after "+" or "--"); null ends the table
  char letter;                        // short letter (after "-"); 0 for none
  uint32_t kind;                      // OptionKind; kinds above 4 store nothing
  void* target;                       // where the value goes; null: accepted, not stored
  const char* help;                   // usage help (translated); null hides the row
  OptionCallback callback = nullptr;  // kOptCallback only
};

// The row of this name is never shown in the usage text.
inline constexpr const char* kHiddenOption = "internal";

// Parser settings, process-wide; set before parse_options.
extern const OptionRow* opt_table;  // the table in use
extern unsigned opt_flags;          // kExpandCopy / kExpandResponseFile | kOptStopAtNonOption ...
extern const char* opt_title;       // the title block printed before "Usage:"
extern const char* prog_name;       // last component of argv[0]; set by parse_options unless set

inline constexpr unsigned kOptStopAtNonOption = 0x10;   // short-option string gets "+"
inline constexpr unsigned kOptNonOptionInOrder = 0x20;  // short-option string gets "-"

// Parses the whole command line; on return *argc/*argv are the expanded copy
// when a copy was made. Never returns on a syntax error.
void parse_options(int* argc, char*** argv);

// Writes the usage text to standard error.
void print_usage();
// print_usage, then exit status 1.
[[noreturn]] void usage_exit();

}  // namespace vnh
