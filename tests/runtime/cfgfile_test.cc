// INI files: line syntax, lookup rules, refresh by size/time/digest, and
// files that cannot be read.
#include "runtime/cfgfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vnh {
namespace {

// Each test gets a fresh temporary directory holding agent.ini; TearDown closes cfg_ even when
// null, then removes the file, a possible fifo and the directory, which rmdir only deletes once it
// is empty.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/vnh_cfg_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/agent.ini";
  }
  void TearDown() override {
    cfg_close(cfg_);
    (void)std::remove(path_.c_str());
    (void)std::remove((dir_ + "/fifo").c_str());
    (void)rmdir(dir_.c_str());
  }

  void write(const std::string& text) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
  }

  // Sets the file's modification time to `seconds` past the epoch.
  void set_mtime(time_t seconds) {
    // utimensat takes the access time then the modification time; both get the same chosen value
    // so refresh sees a known time that differs from any earlier one.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  }

  void open_text(const std::string& text) {
    write(text);
    ASSERT_EQ(cfg_open(&cfg_, path_.c_str()), 0);
  }

  // The entries as "[section]", "key=value" or "+value", each with
  // "#comment" when it has one, joined by "|".
  std::string dump() const {
    std::string out;
    for (uint32_t i = 0; i < cfg_->n_entries; ++i) {
      const ConfigEntry& e = cfg_->entries[i];
      if (!out.empty()) out += "|";
      if (e.section != nullptr) out += "[" + std::string(e.section) + "]";
      if (e.id != nullptr) out += std::string(e.id) + "=";
      if (e.id == nullptr && e.value != nullptr) out += "+";
      if (e.value != nullptr) out += e.value;
      if (e.comment != nullptr) out += "#" + std::string(e.comment);
    }
    return out;
  }

  // cfg_find returns 0 on a match and leaves the found value on the handle; a match with a null
  // value is a section-only lookup, shown as "<section>".
  std::string find(const char* section, const char* id) {
    if (cfg_find(cfg_, section, id) != 0) return "<absent>";
    return cfg_->value != nullptr ? cfg_->value : "<section>";
  }

  std::string dir_;
  std::string path_;
  ConfigFile* cfg_ = nullptr;
};

TEST_F(ConfigFileTest, LineSyntax) {
  struct Case {
    const char* name;
    std::string text;
    const char* entries;
  };
  // Each case gives the entries dump() should produce; zero_byte_ends is built with explicit
  // lengths because a plain literal would stop at the embedded NUL, and nothing after that byte is
  // parsed. A semicolon starts a comment only after a blank or tab and outside quotes, as
  // semicolon_in_value and quoted_semicolon show.
  const Case cases[] = {
      {"lf", "[S]\nk=v\n", "[S]|k=v"},
      {"crlf_and_last_line_open", "[S]\r\n\r\nk=v\r\nj = w", "[S]|k=v|j=w"},
      {"eof_byte_separates", "[S]\x1Ak=v", "[S]|k=v"},
      {"section_blanks", "[  Comm  ]  \n", "[Comm]"},
      {"section_dropped", "[]\n[ ]\n[Name\n", ""},
      {"section_comment", "[S]  ; note\n", "[S]# note"},
      {"section_trailing_text", "[S] junk\n", "[S]"},
      {"comment_line", "; hello\n  ;indented\n", "# hello|#indented"},
      {"blanks_around_equals", "key  =  value  \n", "key=value"},
      {"empty_value", "key=\n", "key="},
      {"blank_then_comment", "key= ;x\n", "key=#x"},
      {"semicolon_in_value", "key=;x\n", "key=;x"},
      {"semicolon_after_char", "key=a;b ;c\n", "key=a;b#c"},
      {"quoted_semicolon", "key='a ; b' ; remark\n", "key='a ; b'# remark"},
      {"double_quoted", "key=\"x ;y\"\n", "key=\"x ;y\""},
      {"tab_before_comment", "key=v\t;c\n", "key=v#c"},
      {"no_equals_dropped", "just words\n", ""},
      {"continuation", "key=v\n\tmore ;c\n", "key=v|+more#c"},
      {"blank_lines_only", " \n\t\n", ""},
      {"zero_byte_ends", std::string("[S]\nk=v\n", 8) + std::string("\0j=w\n", 5), "[S]|k=v"},
      {"empty_file", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's handle is closed and cleared before reopening, so each open starts from
    // null and TearDown never sees an already closed handle.
    cfg_close(cfg_);
    cfg_ = nullptr;
    open_text(c.text);
    EXPECT_EQ(dump(), c.entries);
  }
}

TEST_F(ConfigFileTest, LookupFirstSectionOnlyIgnoringCase) {
  open_text(
      "[A]\nx=1\n  cont\n[B]\nx=2\n[A]\ny=3\n"
      "[Communications]\nDataEncryption = Yes ; scrambled\n");
  struct Case {
    const char* section;
    const char* id;
    const char* value;
  };
  // Section and key match without regard to case, only the first section of a given name is
  // searched, and continuation lines carry no key to match.
  const Case cases[] = {
      {"a", "X", "1"},
      {"A", "y", "<absent>"},  // only the first [A] is searched
      {"B", "x", "2"},
      {"A", "cont", "<absent>"},  // value-only lines are never found by key
      {"COMMUNICATIONS", "dataencryption", "Yes"},
      {"B", nullptr, "<section>"},
      {"C", nullptr, "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + (c.id != nullptr ? c.id : "-"));
    EXPECT_EQ(find(c.section, c.id), c.value);
  }
  // After a match the handle also holds the stored spellings, "A" and "x", not the caller's "a".
  ASSERT_EQ(cfg_find(cfg_, "a", "x"), 0);
  EXPECT_STREQ(cfg_->section, "A");
  EXPECT_STREQ(cfg_->id, "x");
  EXPECT_EQ(cfg_find(nullptr, "A", "x"), -1);
}

TEST_F(ConfigFileTest, EntryArrayGrows) {
  std::string text = "[S]\n";
  for (int i = 0; i < 400; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  open_text(text);
  EXPECT_EQ(cfg_->n_entries, 401u);
  // Each listed step equals n + n/2 + 1 with integer division, for example 350 + 175 + 1 = 526,
  // the first capacity that holds the 401 entries of one section and 400 keys.
  EXPECT_EQ(cfg_->capacity, 526u);  // 103, 155, 233, 350, 526
  EXPECT_EQ(find("s", "K399"), "399");
}

TEST_F(ConfigFileTest, RefreshOnlyWhenContentsChange) {
  open_text("[S]\nk=1\n");
  // Kept to prove that a refresh finding nothing new keeps the same entry array instead of
  // reparsing.
  const ConfigEntry* entries = cfg_->entries;
  EXPECT_EQ(cfg_refresh(cfg_), 0);  // untouched
  // A new modification time alone makes refresh compare digests; the digest is equal, so it
  // returns 0 and reloads nothing.
  set_mtime(2000000);
  EXPECT_EQ(cfg_refresh(cfg_), 0);  // touched only: same digest, same entries
  EXPECT_EQ(cfg_->entries, entries);

  // Same length as before, so only the new time set below tells refresh to look again; the digest
  // then differs and the entries are reloaded, returning 1.
  write("[S]\nk=2\n");  // same size, new contents
  set_mtime(3000000);
  EXPECT_EQ(cfg_refresh(cfg_), 1);
  EXPECT_EQ(find("S", "k"), "2");

  // Setting dirty forces a reload that discards in-memory edits even though the file is unchanged.
  cfg_->dirty = 1;  // edits are dropped and the file read again
  EXPECT_EQ(cfg_refresh(cfg_), 1);
  EXPECT_EQ(find("S", "k"), "2");

  ASSERT_EQ(std::remove(path_.c_str()), 0);
  // A refresh that cannot read the file returns -1 and keeps the entries it already had.
  EXPECT_EQ(cfg_refresh(cfg_), -1);
  EXPECT_EQ(find("S", "k"), "2");  // handle unchanged
  EXPECT_EQ(cfg_refresh(nullptr), -1);
}

TEST_F(ConfigFileTest, UnreadableFilesLeaveNoHandle) {
  // Non-null placeholder so the test can see cfg_open store null on each failure.
  ConfigFile* cfg = reinterpret_cast<ConfigFile*>(1);
  EXPECT_EQ(cfg_open(&cfg, (dir_ + "/missing.ini").c_str()), -1);
  EXPECT_EQ(cfg, nullptr);
  EXPECT_EQ(cfg_open(&cfg, dir_.c_str()), -1);  // a directory
  EXPECT_EQ(cfg, nullptr);
  const std::string fifo = dir_ + "/fifo";  // would block a plain open
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The fifo has no writer; the expected -1 shows cfg_open refuses it without waiting.
  EXPECT_EQ(cfg_open(&cfg, fifo.c_str()), -1);
  EXPECT_EQ(cfg, nullptr);
  cfg_close(nullptr);
}

// Reads the whole file in 512-byte pieces; "<missing>" stands for a file that cannot be opened.
std::string read_file(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  char buffer[512];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

TEST_F(ConfigFileTest, EditsAndCommitRewriteTheFile) {
  open_text("; header\n[Comm]\nPort=1 ; old\nx=2\n  more\n[Gone]\na=1\n[Keep]\nb=1\n");
  ASSERT_EQ(cfg_write(cfg_, "comm", "port", "7"), 0);        // replace, keeps comment
  ASSERT_EQ(cfg_write(cfg_, "Comm", "LongerKey", "v"), 0);   // add at end of section
  ASSERT_EQ(cfg_write(cfg_, "Comm", "x", nullptr), 0);       // delete a key
  ASSERT_EQ(cfg_write(cfg_, "GONE", nullptr, nullptr), 0);   // delete a section
  ASSERT_EQ(cfg_write(cfg_, "New", "k", "1"), 0);            // add a section
  ASSERT_EQ(cfg_write(cfg_, "Keep", "absent", nullptr), 0);  // nothing to delete
  ASSERT_EQ(cfg_append(cfg_, nullptr, nullptr, nullptr, "tail", true), 0);
  EXPECT_EQ(cfg_->dirty, 1u);
  ASSERT_EQ(cfg_commit(cfg_), 0);
  EXPECT_EQ(cfg_->dirty, 0u);
  // Keys of a section are padded to its longest key, "Port" to the nine characters of "LongerKey";
  // each section follows a blank line, the old comment stays after a tab, new keys go at the end
  // of their section, new sections at the end of the file, and the appended text becomes the
  // comment line ";tail".
  EXPECT_EQ(read_file(path_),
            "; header\n"
            "\n[Comm]\n"
            "Port      = 7\t; old\n"
            "  more\n"
            "LongerKey = v\n"
            "\n[Keep]\n"
            "b = 1\n"
            "\n[New]\n"
            "k = 1\n"
            ";tail\n");

  // The committed file reads back the same, and its digest is the handle's.
  EXPECT_EQ(cfg_refresh(cfg_), 0);
  ConfigFile* again = nullptr;
  ASSERT_EQ(cfg_open(&again, path_.c_str()), 0);
  // The file written by cfg_commit reparses to the MD5 digest stored on the handle, which is why
  // the refresh above returned 0.
  EXPECT_EQ(std::memcmp(again->digest, cfg_->digest, kMd5DigestSize), 0);
  EXPECT_EQ(cfg_find(again, "Comm", "port"), 0);
  EXPECT_STREQ(again->value, "7");
  cfg_close(again);
}

TEST_F(ConfigFileTest, RefreshDropsEditsAndCursorWalksEntries) {
  open_text("[A]\n;note\nk=1\n  cont\n");
  ASSERT_EQ(cfg_write(cfg_, "A", "k", "2"), 0);
  EXPECT_EQ(find("A", "k"), "2");
  EXPECT_EQ(cfg_refresh(cfg_), 1);  // dirty: the file wins
  EXPECT_EQ(find("A", "k"), "1");

  std::string walk;
  // cfg_rewind resets the cursor; each cfg_next_entry that returns 0 leaves the current entry's
  // kind in the low flag bits and its section or value on the handle.
  cfg_rewind(cfg_);
  while (cfg_next_entry(cfg_) == 0) {
    walk += std::to_string(cfg_->flags & kCfgKindMask);
    walk += cfg_->value != nullptr ? cfg_->value : cfg_->section;
    walk += " ";
  }
  // Kind 1 is the section A, 2 the key k with value 1, 3 the continuation; the comment line yields
  // no step.
  EXPECT_EQ(walk, "1A 21 3cont ");  // the comment line is passed over
  // Once the entries run out, cfg_next_entry stops returning 0 and kCfgAtEnd is set.
  EXPECT_NE(cfg_->flags & kCfgAtEnd, 0);

  ConfigFile* other = nullptr;
  const std::string other_path = dir_ + "/other.ini";
  {
    FILE* f = std::fopen(other_path.c_str(), "w");
    std::fputs("[B]\nz=9\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(cfg_open(&other, other_path.c_str()), 0);
  ASSERT_EQ(cfg_merge(cfg_, other), 0);
  // Because cfg_merge copies, the other handle and its file can go before the lookup; merging a
  // handle into itself is refused with -1.
  cfg_close(other);  // the merged entries are copies
  (void)std::remove(other_path.c_str());
  EXPECT_EQ(find("b", "Z"), "9");
  EXPECT_EQ(cfg_merge(cfg_, cfg_), -1);
}

}  // namespace
}  // namespace vnh
