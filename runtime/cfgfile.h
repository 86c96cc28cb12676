// INI configuration files: sections of "key = value" lines.
//
// cfg_open reads the whole file into one image, splits it into entries in
// place and keeps the file's size, modification time and MD5 digest, so that
// cfg_refresh re-parses only a file whose contents really changed. Section
// and key names compare without regard to case; only the first section of a
// name is searched.
//
//   ConfigFile* cfg = nullptr;
//   if (cfg_open(&cfg, path) == 0) {
//     if (cfg_find(cfg, "Communications", "DataEncryption") == 0) use(cfg->value);
//     cfg_close(cfg);
//   }
//
// Line syntax (lines end at LF, CR or 0x1A; trailing blanks/tabs/form feeds
// are cut):
//   [ name ] ;comment    a section line (no "]" or an empty name: dropped)
//   ;comment             a comment line
//   key = value ;comment a key line (no "=": dropped); a ";" starts the
//                        comment only behind a blank or tab and outside quotes
//   <indent>value        a value-only line (continuation), never found by key
//
// Each handle has its own mutex; cfg_find, cfg_refresh and cfg_close take it.
// The texts cfg_find leaves in the handle point into the image and stay
// valid until the next refresh or the close.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <mutex>

#include "runtime/md5.h"

namespace vnh {

// Ownership bits of ConfigEntry::owned: the text is a heap copy freed with
// the entry (parsed entries point into the image and have none).
inline constexpr uint16_t kCfgOwnSection = 0x8000;
inline constexpr uint16_t kCfgOwnId = 0x4000;
inline constexpr uint16_t kCfgOwnValue = 0x2000;
inline constexpr uint16_t kCfgOwnComment = 0x1000;

// ConfigFile::flags.
inline constexpr uint16_t kCfgParsed = 0x8000;
inline constexpr uint16_t kCfgAtEnd = 0x4000;
inline constexpr uint16_t kCfgKindMask = 0x000F;

// Kind of the current entry (low bits of ConfigFile::flags).
inline constexpr uint16_t kCfgKindSection = 1;
inline constexpr uint16_t kCfgKindKey = 2;
inline constexpr uint16_t kCfgKindValue = 3;

// One parsed line; a null text means the line has no such part.
//   section line: section (+ comment)   key line: id, value (+ comment)
//   value-only line: value (+ comment)  comment line: comment
struct ConfigEntry {
  char* section = nullptr;
  char* id = nullptr;
  char* value = nullptr;
  char* comment = nullptr;
  uint16_t owned = 0;  // kCfgOwn* bits
};

struct ConfigFile {
  // fixed after creation
  char* path = nullptr;  // own copy of the file name
  std::mutex mutex;      // guards everything below
  // the image as read
  uint32_t dirty = 0;                   // set by edits; a refresh drops them
  char* image = nullptr;                // whole file + a zero byte; entries point into it
  off_t size = 0;                       // file size when read
  struct timespec mtime = {};           // modification time when read
  uint8_t digest[kMd5DigestSize] = {};  // MD5 of the image
  uint32_t n_entries = 0;
  uint32_t capacity = 0;           // first 103, then capacity + capacity / 2 + 1
  ConfigEntry* entries = nullptr;  // owned
  // the result of the last lookup
  uint32_t cursor = 0;            // index of the next entry to visit
  const char* section = nullptr;  // current section name
  const char* id = nullptr;       // current key (null for a value-only line)
  const char* value = nullptr;    // current value
  uint16_t flags = 0;             // kCfgParsed | kCfgAtEnd | current kind
};

// Creates a handle and reads and parses the file. 0 and *out_cfg, or -1 with
// *out_cfg null (nothing left allocated) when the file cannot be examined,
// opened, fully read or parsed.
[[nodiscard]] int cfg_open(ConfigFile** out_cfg, const char* path);

// Looks up key id in section (section alone when id is null). 0 when found,
// the handle's section / id / value then holding the texts; -1 otherwise,
// also for a null or unparsed handle.
[[nodiscard]] int cfg_find(ConfigFile* cfg, const char* section, const char* id);

// Re-reads the file when it changed: 1 re-parsed, 0 unchanged, -1 failure
// (handle unchanged when the file cannot be examined). The _unlocked form
// expects the caller to hold the handle's mutex.
[[nodiscard]] int cfg_refresh(ConfigFile* cfg);
[[nodiscard]] int cfg_refresh_unlocked(ConfigFile* cfg);

// Frees the image and entries and zeroes every field but path and mutex.
void cfg_freeimage(ConfigFile* cfg);

// Frees everything; a null handle is accepted.
void cfg_close(ConfigFile* cfg);

// ---- editing (tools; the agent itself only reads) ------------------------------
// Every edit takes the handle's mutex, marks the handle dirty (a refresh
// drops the edits, cfg_commit writes them) and restarts the cursor, so texts
// from an earlier lookup must not be used after an edit.

// Appends an entry of the given texts (null: the line has no such part).
// With copy the texts are duplicated and owned by the entry; otherwise they
// must outlive the handle. 0, or -1 when memory runs out.
[[nodiscard]] int cfg_append(ConfigFile* cfg, const char* section, const char* id,
                             const char* value, const char* comment, bool copy);

// Appends copies of every entry of other (other != cfg). 0, or -1.
[[nodiscard]] int cfg_merge(ConfigFile* cfg, ConfigFile* other);

// In the first section of that name: sets key id to value (replacing its
// value, or adding the key at the end of the section, or adding the section
// at the end of the file); deletes the key when value is null. With a null
// id: deletes the section and its entries when value is null, else makes
// sure the section exists. 0 (also when there is nothing to delete), or -1.
[[nodiscard]] int cfg_write(ConfigFile* cfg, const char* section, const char* id,
                            const char* value);

// Rewrites the file of a dirty handle from its entries:
//   [section]            key lines "key = value", keys padded to the
//   key   = value        longest key of their section; value-only lines
//     value-only         indented by two blanks; comment lines ";text";
//   ;comment             comments behind a line "\t;text"; an empty line
//                        before each section but the first line written.
// The digest of what was written becomes the handle's; the dirty flag is
// cleared. 0 (also when not dirty), or -1 when the file cannot be written.
[[nodiscard]] int cfg_commit(ConfigFile* cfg);

// Restarts the cursor of cfg_next_entry.
void cfg_rewind(ConfigFile* cfg);

// Makes the next section, key or value-only entry current (comment lines are
// passed over). 0, or -1 at the end.
[[nodiscard]] int cfg_next_entry(ConfigFile* cfg);

}  // namespace vnh
