/*
 * Checks the agent's command-line parser, which reads arguments through an option table whose rows
 * point into one global Values. parse() resets every global the parser reads, builds an argv
 * behind a program path, calls parse_options, copies the results out and frees the argument vector
 * that parse_options hands back. Death tests check that bad syntax prints usage and exits with 1,
 * and print_usage is compared byte for byte. The second half drives the lower-level scanner
 * directly through run_scan, recording each returned option and the argv order the scan leaves
 * behind.
 */
#include "runtime/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/getopt.h"

namespace vnh {
namespace {

// The agent's option table, over values of the test's own.
struct Values {
  // Each default is what a run without that option must report; loglevel starts at -1 so the
  // loglevel_default case can tell an absent option from a 0.
  int noautocommit = 0;
  int maxrows = 0;
  const char* initsql = nullptr;
  int jetfix = 0;
  int norowsetlimit = 0;
  int loglevel = -1;
  const char* logfile = nullptr;
  int debug = 0;
  const char* internal = nullptr;
};
// A single global because the table rows hold pointers into it; parse overwrites it first, so no
// case sees another case's values.
Values values;

// The internal row has no letter and empty help, and the expected usage text shows it in neither
// the letter list nor the help lines; the all-null row ends the table.
const OptionRow kTable[] = {
    {"noautocommit", 'C', kOptFlag, &values.noautocommit, "turn autocommit off by default"},
    {"maxrows", 'm', kOptNumber2, &values.maxrows, "maximum allowed rows to fetch"},
    {"initsql", 'i', kOptString, &values.initsql,
     "execute SQL from this file for every connection made"},
    {"jetfix", 'j', kOptFlag, &values.jetfix, "Jet Engine Compatibility Features"},
    {"norowsetlimit", 'r', kOptFlag, &values.norowsetlimit, "turn off rowset size limit"},
    {"loglevel", 'l', kOptNumber, &values.loglevel, "log level"},
    {"logfile", 'L', kOptString, &values.logfile, "log file"},
    {"debug", 'd', kOptFlag, &values.debug, "debug mode"},
    {"internal", 0, kOptString, &values.internal, ""},
    {nullptr, 0, 0, nullptr, nullptr},
};

// What a parse left behind, copied out of the parser's vector.
struct Parsed {
  // The strings are copied into std::string before parse frees the argument vector, since the
  // table's string fields may point into it.
  int noautocommit, maxrows, jetfix, norowsetlimit, loglevel, debug;
  std::string initsql, logfile, internal;
};

std::string text_of(const char* s) {
  return s != nullptr ? s : "(null)";
}

// args is taken by value so that argv can hold non-const pointers into these strings through
// data().
Parsed parse(std::vector<std::string> args) {
  values = Values{};
  opt_table = kTable;
  opt_flags = kExpandResponseFile;
  opt_title = "test title";
  prog_name = nullptr;
  // optind = 0 restarts the scanner, because every case reuses the same process-wide scanner
  // state.
  optind = 0;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("/usr/bin/vnhagent"));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // argc leaves out the trailing null that ends argv.
  int argc = static_cast<int>(argv.size()) - 1;
  char** av = argv.data();
  // Both argc and av are passed by address; on return av is a copy, expanded for response files,
  // which this function must free.
  parse_options(&argc, &av);
  Parsed p{values.noautocommit,     values.maxrows,          values.jetfix,
           values.norowsetlimit,    values.loglevel,         values.debug,
           text_of(values.initsql), text_of(values.logfile), text_of(values.internal)};
  // prog_name comes from argv[0] with its directories stripped.
  EXPECT_STREQ(prog_name, "vnhagent");
  prog_name = nullptr;
  // The expanded copy lives "to the end of the process"; the test releases it.
  for (int i = 0; i < argc; ++i) free(av[i]);
  free(av);
  return p;
}

struct GoodCase {
  const char* name;
  std::vector<std::string> args;
  // A pointer to member lets each case name the one field it checks.
  int Parsed::*field;
  int expected;
};

TEST(ParseOptions, StoresValuesByKind) {
  // clamped shows that a number too large for int stores INT_MAX; not_a_number leaves 0 and
  // leading_digits stores 12 from "12x". In cluster_value_ends, C is a flag and m takes the rest
  // of the word, "5", as its value.
  const GoodCase cases[] = {
      {"long_eq", {"+maxrows=10"}, &Parsed::maxrows, 10},
      {"dashdash_next", {"--maxrows", "10"}, &Parsed::maxrows, 10},
      {"short_attached", {"-m10"}, &Parsed::maxrows, 10},
      {"short_next", {"-m", "10"}, &Parsed::maxrows, 10},
      {"unique_prefix", {"+max", "10"}, &Parsed::maxrows, 10},
      {"repeated_overwrites", {"-m1", "+maxrows", "2"}, &Parsed::maxrows, 2},
      {"not_a_number", {"-mx"}, &Parsed::maxrows, 0},
      {"leading_digits", {"-m", "12x"}, &Parsed::maxrows, 12},
      {"clamped", {"-m", "99999999999999"}, &Parsed::maxrows, 2147483647},
      {"prefix_noa", {"+noa"}, &Parsed::noautocommit, 1},
      {"prefix_nor", {"+nor"}, &Parsed::norowsetlimit, 1},
      {"cluster", {"-Cjr"}, &Parsed::jetfix, 1},
      {"cluster_value_ends", {"-Cm5"}, &Parsed::maxrows, 5},
      {"nonoption_skipped", {"tcp=3", "+debug"}, &Parsed::debug, 1},
      {"after_dashdash_ignored", {"--", "+debug"}, &Parsed::debug, 0},
      {"loglevel", {"+loglevel", "7"}, &Parsed::loglevel, 7},
      {"loglevel_default", {}, &Parsed::loglevel, -1},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.args);
    EXPECT_EQ(p.*c.field, c.expected);
  }
}

TEST(ParseOptions, StringValues) {
  // "+int" is a unique prefix of internal; "-L" takes the next word "-x" as its value even though
  // it looks like an option.
  Parsed p = parse({"+int", "tcp=5", "-L", "-x", "-i", "init.sql"});
  EXPECT_EQ(p.internal, "tcp=5");
  EXPECT_EQ(p.logfile, "-x");  // a value is taken whatever it looks like
  EXPECT_EQ(p.initsql, "init.sql");
  EXPECT_EQ(parse({"+internal="}).internal, "");
}

TEST(ParseOptions, PosixlyCorrectStopsAtFirstNonOption) {
  // With POSIXLY_CORRECT set, scanning stops at the first non-option "tcp=3", so "+debug" is never
  // read; it is unset at once so later cases permute again.
  setenv("POSIXLY_CORRECT", "1", 1);
  Parsed p = parse({"-C", "tcp=3", "+debug"});
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(p.noautocommit, 1);
  EXPECT_EQ(p.debug, 0);
}

TEST(ParseOptionsDeathTest, SyntaxErrorsPrintUsageAndExit1) {
  const std::vector<std::string> cases[] = {
      {"+no"},        // ambiguous: noautocommit, norowsetlimit
      {"+in"},        // ambiguous: initsql, internal
      {"+log"},       // ambiguous: loglevel, logfile
      {"+debug=1"},   // a flag takes no value
      {"-m"},         // missing value at the end
      {"-debug"},     // d, then e, which is no option letter
      {"+bogus"},     // unknown long name
      {"--maxrows"},  // missing value of a long option
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    // EXPECT_EXIT runs parse in a child process and matches "Usage:" against what it writes to
    // stderr.
    EXPECT_EXIT(parse(args), testing::ExitedWithCode(1), "Usage:");
  }
}

TEST(PrintUsage, LayoutWrapsUnderTheFirstItemAndAlignsHelp) {
  opt_table = kTable;
  opt_title = "test title";
  prog_name = "vnhagent";
  testing::internal::CaptureStderr();
  print_usage();
  std::string out = testing::internal::GetCapturedStderr();
  prog_name = nullptr;
  // The letter list follows table order; number options print "num" and string options "arg". The
  // second usage line is indented to the width of "  vnhagent ", and the help text starts in one
  // column, three spaces past the longest name, "+norowsetlimit".
  EXPECT_EQ(out,
            "test title\n"
            "Usage:\n"
            "  vnhagent [-CmijrlLd] [+noautocommit] [+maxrows num] [+initsql arg] [+jetfix]\n"
            "           [+norowsetlimit] [+loglevel num] [+logfile arg] [+debug]\n"
            "  +noautocommit    turn autocommit off by default\n"
            "  +maxrows         maximum allowed rows to fetch\n"
            "  +initsql         execute SQL from this file for every connection made\n"
            "  +jetfix          Jet Engine Compatibility Features\n"
            "  +norowsetlimit   turn off rowset size limit\n"
            "  +loglevel        log level\n"
            "  +logfile         log file\n"
            "  +debug           debug mode\n");
}

// ---- the scanner itself ----------------------------------------------------

const LongOption kLong[] = {{"maxrows", kRequiredArgument, nullptr, 'm'},
                            {"debug", kNoArgument, nullptr, 'd'},
                            {nullptr, 0, nullptr, 0}};

struct Scan {
  // Options are joined by single spaces, each value following an "=", e.g. "C m=5".
  std::string tokens;             // "C m=5 ..." in the order returned
  std::vector<std::string> argv;  // the vector after the scan
  int optind_after;
};

Scan run_scan(std::vector<std::string> args, bool long_only = false) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());
  optind = 0;
  // opterr = 0 keeps the scanner from printing, so an unknown option shows up only as a '?' token.
  opterr = 0;
  Scan s;
  for (;;) {
    // In "Cjm:" only m takes a value; the long table maps maxrows to 'm' and debug to 'd'.
    int c = long_only ? getopt_long_only(argc, argv.data(), "Cjm:", kLong, nullptr)
                      : getopt_long(argc, argv.data(), "Cjm:", kLong, nullptr);
    if (c == -1) break;
    if (!s.tokens.empty()) s.tokens += ' ';
    s.tokens += static_cast<char>(c);
    if (optarg != nullptr) s.tokens += std::string("=") + optarg;
  }
  // argv is read back after the scan because the scanner reorders the vector in place.
  for (int i = 0; i < argc; ++i) s.argv.emplace_back(argv[i]);
  s.optind_after = optind;
  return s;
}

TEST(Getopt, NonOptionsMoveBehindOptionsKeepingOrder) {
  Scan s = run_scan({"prog", "a", "-C", "b", "-m", "5", "--", "-j", "c"});
  EXPECT_EQ(s.tokens, "C m=5");
  // Non-options move behind the options in their original order, and "--" stays where the options
  // end. The words after it ("-j", "c") are never scanned, and optind 5 indexes "a", the first
  // non-option.
  EXPECT_EQ(s.argv, (std::vector<std::string>{"prog", "-C", "-m", "5", "--", "a", "b", "-j", "c"}));
  EXPECT_EQ(s.optind_after, 5);

  // A "+" word is read as a long option, while a lone "-" or "+" is a non-option; optind 3 indexes
  // "x".
  s = run_scan({"prog", "x", "+debug", "y", "+maxrows=3", "-", "+"});
  EXPECT_EQ(s.tokens, "d m=3");
  EXPECT_EQ(s.argv, (std::vector<std::string>{"prog", "+debug", "+maxrows=3", "x", "y", "-", "+"}));
  EXPECT_EQ(s.optind_after, 3);
}

TEST(Getopt, LongOnlyFallsBackToShortLetters) {
  // In long-only mode "-maxrows" matches a long name; "-Cj" matches none and falls back to the
  // letters C and j; "-x" matches neither and gives '?'.
  EXPECT_EQ(run_scan({"prog", "-maxrows", "3", "-Cj", "-debug"}, true).tokens, "m=3 C j d");
  EXPECT_EQ(run_scan({"prog", "-x"}, true).tokens, "?");
}

}  // namespace
}  // namespace vnh
