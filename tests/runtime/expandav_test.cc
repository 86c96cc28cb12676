/*
 * Tests expandav, which under kExpandResponseFile replaces a final argument of the form @path by
 * the words read from that file and otherwise returns the arguments unchanged. The fixture writes
 * the file in a temporary directory; expand() builds a null-terminated argv over its own strings,
 * calls expandav, then frees every returned string and the vector with free, so all of them must
 * come back as heap allocations. The cases cover word splitting, the flag and position rules,
 * growth beyond the first allocation and the exit taken when the file cannot be opened.
 */
#include "runtime/expandav.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vnh {
namespace {

class ExpandavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/vnh-expandav-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    path_ = dir_ + "/args";
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  void write_file(const std::string& contents) {
    FILE* f = fopen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
  }

  // Runs expandav over args (argument 0 first) and returns the new vector.
  static std::vector<std::string> expand(std::vector<std::string> args, unsigned flags) {
    std::vector<char*> argv;
    // a.data() gives a writable char* into args, which outlives the call; expandav may replace the
    // vector these pointers sit in.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    char** av = argv.data();
    expandav(&argc, &av, flags);
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) {
      out.emplace_back(av[i]);
      free(av[i]);
    }
    // The returned vector must still end with a null entry at av[argc].
    EXPECT_EQ(av[argc], nullptr);
    free(av);
    return out;
  }

  std::string dir_;
  std::string path_;
};

using Words = std::vector<std::string>;

TEST_F(ExpandavTest, ResponseFileWords) {
  struct Case {
    const char* name;
    std::string contents;
    Words words;
  };
  // 499 copies of a, an X as the 500th character, then 100 of b: the expected words show the first
  // word cut after 499 characters, the X dropped and the rest starting a new word.
  const std::string long_word = std::string(499, 'a') + "X" + std::string(100, 'b');
  const Case cases[] = {
      {"two_lines",
       "+internal \"tcp=3,udp=4\"\n+loglevel 7\n",
       {"+internal", "tcp=3,udp=4", "+loglevel", "7"}},
      {"separators", " \t a\t\tb \n\n c", {"a", "b", "c"}},
      {"carriage_return_is_ordinary", "a\r\nb\r", {"a\r", "b\r"}},
      {"empty_quotes", "'' \"\"", {"", ""}},
      {"quoted_blank", "'a b' \"c\td\"", {"a b", "c\td"}},
      {"quote_inside_word_kept", "x\"y it's", {"x\"y", "it's"}},
      {"text_behind_closing_quote", "'q'r", {"q", "r"}},
      {"quote_ends_at_line_end", "\"open line\nnext", {"open line", "next"}},
      {"quote_ends_at_file_end", "'open", {"open"}},
      {"cut_after_499", long_word, {std::string(499, 'a'), std::string(100, 'b')}},
      {"empty_file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(c.contents);
    Words expected = {"prog", "first"};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    // The file's words follow the arguments before it, and the @path argument itself disappears.
    EXPECT_EQ(expand({"prog", "first", "@" + path_}, kExpandResponseFile), expected);
  }
}

TEST_F(ExpandavTest, OnlyTheLastArgumentAndOnlyWithTheFlag) {
  write_file("word");
  const std::string at = "@" + path_;
  // An @ argument that is not last is kept as it is, and kExpandCopy alone never reads the file.
  EXPECT_EQ(expand({"prog", at, "last"}, kExpandResponseFile), (Words{"prog", at, "last"}));
  EXPECT_EQ(expand({"prog", at}, kExpandCopy), (Words{"prog", at}));
  // More words than the initial room of argc + 20 entries.
  std::string many;
  Words expected = {"prog"};
  for (int i = 0; i < 50; ++i) {
    many += "w" + std::to_string(i) + " ";
    expected.push_back("w" + std::to_string(i));
  }
  write_file(many);
  // Fifty words exceed the initial room of argc + 20 = 22 entries, so expandav has to enlarge the
  // vector while reading.
  EXPECT_EQ(expand({"prog", at}, kExpandResponseFile), expected);
}

TEST_F(ExpandavTest, MissingFileEndsTheProcessWithStatus1) {
  const std::string missing = "@" + dir_ + "/none";
  // EXPECT_EXIT runs the call in a child process and requires exit status 1 with stderr matching
  // this pattern.
  EXPECT_EXIT(expand({"prog", missing}, kExpandResponseFile), testing::ExitedWithCode(1),
              "unable to open response file .*/none\nserver shutting down");
}

}  // namespace
}  // namespace vnh
