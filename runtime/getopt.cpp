// The option scanner: short clusters, long names after "+" or "--", and the
// permutation that moves non-options behind the options.
//
// Start at scan_next. The scanner keeps the non-options it has stepped over
// as the block [first_nonopt, last_nonopt) of argv; when more options follow,
// the block is rotated behind them (exchange), so options and non-options
// each keep their order. The vector is permuted in place, like the C
// library's scanner does, although the signature promises constant pointers.
#include "runtime/getopt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vnh {

int optind = 1;
char* optarg = nullptr;
int opterr = 1;
int optopt = '?';

namespace {

enum class Ordering {
  kPermute,        // scan past non-options, move them behind the options
  kRequireOrder,   // stop at the first non-option
  kReturnInOrder,  // hand each non-option back as option 1
};

struct ScanState {
  bool initialized = false;
  Ordering ordering = Ordering::kPermute;
  const char* nextchar = nullptr;  // rest of the short-option cluster being read
  int first_nonopt = 1;            // the block of skipped non-options
  int last_nonopt = 1;
};
ScanState scan;

struct Request {
  int argc;
  char** argv;
  const char* shortopts;
  const LongOption* longopts;
  int* longindex;
  bool long_only;
};

void initialize(const char* shortopts) {
  if (optind == 0) optind = 1;
  scan.first_nonopt = scan.last_nonopt = optind;
  scan.nextchar = nullptr;
  if (shortopts[0] == '-') {
    scan.ordering = Ordering::kReturnInOrder;
  } else if (shortopts[0] == '+' || getenv("POSIXLY_CORRECT") != nullptr) {
    scan.ordering = Ordering::kRequireOrder;
  } else {
    scan.ordering = Ordering::kPermute;
  }
  scan.initialized = true;
}

const char* letters_of(const char* shortopts) {
  return (shortopts[0] == '+' || shortopts[0] == '-') ? shortopts + 1 : shortopts;
}

// The letter's place in the short-option string, or null.
const char* find_letter(const char* shortopts, char c) {
  if (c == '\0' || c == ':') return nullptr;
  return strchr(letters_of(shortopts), c);
}

bool is_option(const char* arg, bool have_long) {
  return (arg[0] == '-' && arg[1] != '\0') || (have_long && arg[0] == '+' && arg[1] != '\0');
}

// Where a long name starts in arg ("+name" or "--name"), or null.
const char* long_name_of(const char* arg) {
  if (arg[0] == '+' && arg[1] != '\0') return arg + 1;
  if (arg[0] == '-' && arg[1] == '-' && arg[2] != '\0') return arg + 2;
  return nullptr;
}

// Moves the block of skipped non-options behind the options read since.
void exchange(char** argv) {
  std::rotate(argv + scan.first_nonopt, argv + scan.last_nonopt, argv + optind);
  scan.first_nonopt += optind - scan.last_nonopt;
  scan.last_nonopt = optind;
}

void report(const Request& r, const char* what, const char* option) {
  if (opterr) fprintf(stderr, "%s: %s '%s'\n", r.argv[0], what, option);
}

void report_letter(const Request& r, const char* what, char letter) {
  if (opterr) fprintf(stderr, "%s: %s -- '%c'\n", r.argv[0], what, letter);
}

constexpr int kNotFound = -1;
constexpr int kAmbiguous = -2;

// Exact name, else the only name of which it is a prefix.
int find_long(const LongOption* longopts, const char* name, size_t len) {
  int found = kNotFound;
  for (int i = 0; longopts[i].name != nullptr; ++i) {
    if (strncmp(longopts[i].name, name, len) != 0) continue;
    if (strlen(longopts[i].name) == len) return i;
    found = (found == kNotFound) ? i : kAmbiguous;
  }
  return found;
}

// Reads the long option at argv[optind] whose name starts at `name`.
int take_long(const Request& r, const char* name, int index) {
  const char* arg = r.argv[optind++];
  const LongOption& option = r.longopts[index];
  const char* eq = strchr(name, '=');
  optopt = option.val;
  if (eq != nullptr) {
    if (option.has_arg == kNoArgument) {
      report(r, "option doesn't allow an argument", arg);
      return '?';
    }
    optarg = const_cast<char*>(eq + 1);
  } else if (option.has_arg == kRequiredArgument) {
    if (optind >= r.argc) {
      report(r, "option requires an argument", arg);
      return '?';
    }
    optarg = r.argv[optind++];
  }
  if (r.longindex != nullptr) *r.longindex = index;
  if (option.flag != nullptr) {
    *option.flag = option.val;
    return 0;
  }
  return option.val;
}

// Looks the name up; an unknown or ambiguous name consumes the argument.
int lookup_long(const Request& r, const char* name, int* out_index) {
  size_t len = strcspn(name, "=");
  *out_index = find_long(r.longopts, name, len);
  if (*out_index >= 0) return 0;
  optopt = 0;
  report(r, *out_index == kAmbiguous ? "ambiguous option" : "unrecognized option", r.argv[optind]);
  ++optind;
  return '?';
}

// A single "-" in long-only mode: a long name when one matches; otherwise,
// when the first letter is a short option, the argument is a short cluster.
// Returns -1 for "read as short options".
int try_long_only(const Request& r) {
  const char* arg = r.argv[optind];
  const char* name = arg + 1;
  if (arg[2] == '\0' && find_letter(r.shortopts, arg[1]) != nullptr) return -1;
  int index = find_long(r.longopts, name, strcspn(name, "="));
  if (index >= 0) return take_long(r, name, index);
  if (index == kNotFound && find_letter(r.shortopts, arg[1]) != nullptr) return -1;
  optopt = 0;
  report(r, index == kAmbiguous ? "ambiguous option" : "unrecognized option", arg);
  ++optind;
  return '?';
}

// The next letter of the current cluster.
int take_short(const Request& r) {
  char c = *scan.nextchar++;
  const char* letter_entry = find_letter(r.shortopts, c);
  const bool cluster_done = *scan.nextchar == '\0';
  if (cluster_done) ++optind;
  if (letter_entry == nullptr) {
    optopt = static_cast<unsigned char>(c);
    report_letter(r, "invalid option", c);
    return '?';
  }
  if (letter_entry[1] == ':') {
    if (!cluster_done) {
      optarg = const_cast<char*>(scan.nextchar);
      ++optind;
    } else if (optind >= r.argc) {
      optopt = static_cast<unsigned char>(c);
      report_letter(r, "option requires an argument", c);
      scan.nextchar = nullptr;
      return '?';
    } else {
      optarg = r.argv[optind++];
    }
    scan.nextchar = nullptr;
  }
  return static_cast<unsigned char>(c);
}

// Steps over non-options (permuting), handles "--", and reports the end.
// Returns 0 when argv[optind] is an option to read, else the value to return.
int advance_to_option(const Request& r) {
  const bool have_long = r.longopts != nullptr;
  // The caller may have moved optind back.
  scan.last_nonopt = std::min(scan.last_nonopt, optind);
  scan.first_nonopt = std::min(scan.first_nonopt, optind);
  if (scan.ordering == Ordering::kPermute) {
    if (scan.first_nonopt != scan.last_nonopt && scan.last_nonopt != optind) {
      exchange(r.argv);
    } else if (scan.last_nonopt != optind) {
      scan.first_nonopt = optind;
    }
    while (optind < r.argc && !is_option(r.argv[optind], have_long)) ++optind;
    scan.last_nonopt = optind;
  }
  if (optind != r.argc && strcmp(r.argv[optind], "--") == 0) {
    ++optind;
    if (scan.first_nonopt != scan.last_nonopt && scan.last_nonopt != optind) {
      exchange(r.argv);
    } else if (scan.first_nonopt == scan.last_nonopt) {
      scan.first_nonopt = optind;
    }
    scan.last_nonopt = r.argc;
    optind = r.argc;
  }
  if (optind == r.argc) {
    if (scan.first_nonopt != scan.last_nonopt) optind = scan.first_nonopt;
    return -1;
  }
  if (!is_option(r.argv[optind], have_long)) {
    if (scan.ordering != Ordering::kReturnInOrder) return -1;
    optarg = r.argv[optind++];
    return 1;
  }
  return 0;
}

int scan_next(const Request& r) {
  if (optind == 0 || !scan.initialized) initialize(r.shortopts);
  optarg = nullptr;
  if (scan.nextchar == nullptr || *scan.nextchar == '\0') {
    scan.nextchar = nullptr;
    if (optind >= r.argc) {
      // Everything has been read (or the caller set optind past the end).
      if (scan.first_nonopt != scan.last_nonopt) optind = scan.first_nonopt;
      return -1;
    }
    int rc = advance_to_option(r);
    if (rc != 0) return rc;
    const char* arg = r.argv[optind];
    if (r.longopts != nullptr) {
      if (const char* name = long_name_of(arg)) {
        int index = 0;
        if (lookup_long(r, name, &index) != 0) return '?';
        return take_long(r, name, index);
      }
      if (r.long_only) {
        int result = try_long_only(r);
        if (result != -1) return result;
      }
    }
    scan.nextchar = arg + 1;
  }
  return take_short(r);
}

}  // namespace

int getopt(int argc, char* const* argv, const char* shortopts) {
  return scan_next(Request{argc, const_cast<char**>(argv), shortopts, nullptr, nullptr, false});
}

int getopt_long(int argc, char* const* argv, const char* shortopts, const LongOption* longopts,
                int* longindex) {
  return scan_next(Request{argc, const_cast<char**>(argv), shortopts, longopts, longindex, false});
}

int getopt_long_only(int argc, char* const* argv, const char* shortopts, const LongOption* longopts,
                     int* longindex) {
  return scan_next(Request{argc, const_cast<char**>(argv), shortopts, longopts, longindex, true});
}

}  // namespace vnh
