// INI configuration files (see cfgfile.h).
//
// Groups, in order: character classes; the entry array; the line parser;
// reading the file (refresh); lookup; handle life cycle. The editing half
// is in cfgfile_edit.cpp.
//
// Invariants:
//   1. n_entries <= capacity; entries is null exactly when capacity is 0;
//   2. every text of an entry without an ownership bit points into image
//      (or, for entries appended uncopied, into text the caller keeps);
//   3. kCfgParsed is set exactly when the entries describe image.
#include "runtime/cfgfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "runtime/cfgfile_int.h"
#include "runtime/strutil.h"

namespace vnh {

// ---- the entry array (shared with cfgfile_edit.cpp) ---------------------------------

void cfg_entry_free_copies(ConfigEntry* e) {
  if ((e->owned & kCfgOwnSection) != 0) std::free(e->section);
  if ((e->owned & kCfgOwnId) != 0) std::free(e->id);
  if ((e->owned & kCfgOwnValue) != 0) std::free(e->value);
  if ((e->owned & kCfgOwnComment) != 0) std::free(e->comment);
}

int cfg_entry_insert(ConfigFile* cfg, uint32_t index, const ConfigEntry& entry) {
  constexpr uint32_t kFirstCapacity = 103;
  if (cfg->n_entries == cfg->capacity) {
    const uint64_t wanted =
        cfg->capacity == 0 ? kFirstCapacity : cfg->capacity + cfg->capacity / 2 + 1ULL;
    if (wanted > UINT32_MAX || wanted > SIZE_MAX / sizeof(ConfigEntry)) return -1;
    void* grown = std::realloc(cfg->entries, wanted * sizeof(ConfigEntry));
    if (grown == nullptr) return -1;
    cfg->entries = static_cast<ConfigEntry*>(grown);
    cfg->capacity = static_cast<uint32_t>(wanted);
  }
  ConfigEntry* at = &cfg->entries[index];
  std::memmove(at + 1, at, (cfg->n_entries - index) * sizeof(ConfigEntry));
  *at = entry;
  ++cfg->n_entries;
  return 0;
}

int cfg_entry_append(ConfigFile* cfg, const ConfigEntry& entry) {
  return cfg_entry_insert(cfg, cfg->n_entries, entry);
}

uint16_t cfg_kind_of(const ConfigEntry& e) {
  if (e.section != nullptr) return kCfgKindSection;
  if (e.id != nullptr) return kCfgKindKey;
  return e.value != nullptr ? kCfgKindValue : 0;  // 0: a comment line
}

void cfg_reset_cursor(ConfigFile* cfg) {
  cfg->cursor = 0;
  cfg->flags = static_cast<uint16_t>(cfg->flags & kCfgParsed);
  cfg->section = cfg->id = cfg->value = nullptr;
}

namespace {

// Makes entry i the handle's current entry.
void set_current(ConfigFile* cfg, uint32_t i, uint16_t kind) {
  const ConfigEntry& e = cfg->entries[i];
  cfg->cursor = i + 1;
  cfg->flags = static_cast<uint16_t>((cfg->flags & ~kCfgKindMask) | kind);
  if (kind == kCfgKindSection) {
    cfg->section = e.section;
    cfg->id = cfg->value = nullptr;
  } else {
    cfg->id = e.id;
    cfg->value = e.value;
  }
}

}  // namespace

bool cfg_step(ConfigFile* cfg, uint16_t* out_kind) {
  for (uint32_t i = cfg->cursor; i < cfg->n_entries; ++i) {
    const uint16_t kind = cfg_kind_of(cfg->entries[i]);
    if (kind == 0) continue;
    set_current(cfg, i, kind);
    *out_kind = kind;
    return true;
  }
  cfg->cursor = cfg->n_entries;
  cfg->flags |= kCfgAtEnd;
  return false;
}

namespace {

// ---- character classes -------------------------------------------------------

// Blanks that indent a line, are cut from its end and may precede a comment.
bool is_line_blank(char c) {
  return c == ' ' || c == '\t' || c == '\f';
}
// White space around names and before a comment (lines hold no CR or LF).
bool is_white(char c) {
  return is_line_blank(c) || c == '\v';
}
bool is_line_end(char c) {
  return c == '\n' || c == '\r' || c == '\x1a';
}

char* skip_line_blanks(char* p) {
  while (is_line_blank(*p)) ++p;
  return p;
}

// Cuts white space from the end of [start, end) in place.
void trim_end(char* start, char* end) {
  while (end > start && is_white(end[-1])) --end;
  *end = '\0';
}

// ---- the line parser -----------------------------------------------------------

// Splits a value at its comment: outside quotes, a ";" behind a blank, tab
// or form feed. The quotes stay part of the value. value[-1] is readable.
void split_comment(char* value, ConfigEntry* out) {
  out->value = value;
  char quote = '\0';
  for (char* p = value; *p != '\0'; ++p) {
    if (quote != '\0') {
      if (*p == quote) quote = '\0';
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == ';' && is_line_blank(p[-1])) {
      out->comment = p + 1;
      trim_end(value, p);
      return;
    }
  }
}

// "[ name ] ;comment". False for a line to drop.
bool parse_section(char* text, ConfigEntry* out) {
  char* name = skip_line_blanks(text + 1);
  char* close = std::strchr(name, ']');
  if (close == nullptr) return false;
  char* after = skip_line_blanks(close + 1);
  trim_end(name, close);
  if (*name == '\0') return false;
  out->section = name;
  if (*after == ';') out->comment = after + 1;
  return true;
}

// "key = value ;comment". False for a line without "=".
bool parse_key(char* text, ConfigEntry* out) {
  char* equals = std::strchr(text, '=');
  if (equals == nullptr) return false;
  char* value = skip_line_blanks(equals + 1);
  trim_end(text, equals);
  out->id = text;
  split_comment(value, out);
  return true;
}

// Parses one line, cut and right-trimmed. False for a line to drop.
bool parse_line(char* line, ConfigEntry* out) {
  const bool indented = is_line_blank(*line);
  char* text = skip_line_blanks(line);
  if (*text == '\0') return false;
  if (*text == '[') return parse_section(text, out);
  if (*text == ';') {
    out->comment = text + 1;
    return true;
  }
  if (indented) {
    split_comment(text, out);
    return true;
  }
  return parse_key(text, out);
}

// Splits the image into entries. The image ends at its first zero byte.
int parse_image(ConfigFile* cfg) {
  char* p = cfg->image;
  while (*p != '\0') {
    if (is_line_end(*p)) {
      ++p;
      continue;
    }
    char* line = p;
    while (*p != '\0' && !is_line_end(*p)) ++p;
    char* next = *p != '\0' ? p + 1 : p;
    char* end = p;
    while (end > line && is_line_blank(end[-1])) --end;
    *end = '\0';
    ConfigEntry entry;
    if (parse_line(line, &entry) && cfg_entry_append(cfg, entry) != 0) return -1;
    p = next;
  }
  return 0;
}

// ---- reading the file ------------------------------------------------------------

// Reads exactly size bytes of path into a new zero-terminated buffer.
char* read_image(const char* path, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  char* image = static_cast<char*>(std::malloc(size + 1));
  size_t done = 0;
  while (image != nullptr && done < size) {
    const ssize_t n = read(fd, image + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  (void)close(fd);  // read-only: nothing to lose on close
  if (image == nullptr || done != size) {
    std::free(image);
    return nullptr;
  }
  image[size] = '\0';
  return image;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// MD5Update takes 32-bit lengths; configuration files are far smaller.
constexpr off_t kMaxFileSize = static_cast<off_t>(UINT32_MAX - 1);

}  // namespace

void cfg_freeimage(ConfigFile* cfg) {
  if (cfg == nullptr) return;
  for (uint32_t i = 0; i < cfg->n_entries; ++i) cfg_entry_free_copies(&cfg->entries[i]);
  std::free(cfg->entries);
  std::free(cfg->image);
  cfg->dirty = 0;
  cfg->image = nullptr;
  cfg->size = 0;
  cfg->mtime = {};
  std::memset(cfg->digest, 0, sizeof cfg->digest);
  cfg->n_entries = cfg->capacity = 0;
  cfg->entries = nullptr;
  cfg->cursor = 0;
  cfg->section = cfg->id = cfg->value = nullptr;
  cfg->flags = 0;
}

int cfg_refresh_unlocked(ConfigFile* cfg) {
  struct stat st;
  if (cfg == nullptr || stat(cfg->path, &st) != 0) return -1;
  if (cfg->dirty != 0) cfg_freeimage(cfg);
  const bool held = cfg->image != nullptr;
  if (held && st.st_size == cfg->size && same_time(st.st_mtim, cfg->mtime)) return 0;
  // Only a regular file: a FIFO or device would block the read or never end.
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > kMaxFileSize) return -1;
  char* image = read_image(cfg->path, static_cast<size_t>(st.st_size));
  if (image == nullptr) return -1;
  uint8_t digest[kMd5DigestSize];
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, image, static_cast<uint32_t>(st.st_size));
  MD5Final(digest, &ctx);
  if (held && std::memcmp(digest, cfg->digest, sizeof digest) == 0) {
    // Touched, not changed: keep the entries, remember the new time.
    std::free(image);
    cfg->mtime = st.st_mtim;
    return 0;
  }
  cfg_freeimage(cfg);
  cfg->image = image;
  cfg->size = st.st_size;
  cfg->mtime = st.st_mtim;
  std::memcpy(cfg->digest, digest, sizeof digest);
  if (parse_image(cfg) != 0) {
    cfg_freeimage(cfg);
    return -1;
  }
  cfg->flags = kCfgParsed;
  return 1;
}

int cfg_refresh(ConfigFile* cfg) {
  if (cfg == nullptr) return -1;
  std::lock_guard<std::mutex> lock(cfg->mutex);
  return cfg_refresh_unlocked(cfg);
}

// ---- lookup ----------------------------------------------------------------------

namespace {

int find_locked(ConfigFile* cfg, const char* section, const char* id) {
  cfg_reset_cursor(cfg);
  uint16_t kind = 0;
  bool in_section = false;
  while (!in_section && cfg_step(cfg, &kind)) {
    in_section = kind == kCfgKindSection && str_casecmp(cfg->section, section) == 0;
  }
  if (!in_section) return -1;
  if (id == nullptr) return 0;
  while (cfg_step(cfg, &kind) && kind != kCfgKindSection) {
    if (kind == kCfgKindKey && str_casecmp(cfg->id, id) == 0) return 0;
  }
  return -1;
}

}  // namespace

int cfg_find(ConfigFile* cfg, const char* section, const char* id) {
  if (cfg == nullptr || section == nullptr) return -1;
  std::lock_guard<std::mutex> lock(cfg->mutex);
  if ((cfg->flags & kCfgParsed) == 0) return -1;
  return find_locked(cfg, section, id);
}

// ---- handle life cycle -------------------------------------------------------------

int cfg_open(ConfigFile** out_cfg, const char* path) {
  *out_cfg = nullptr;
  if (path == nullptr) return -1;
  auto* cfg = new (std::nothrow) ConfigFile;
  if (cfg == nullptr) return -1;
  cfg->path = strdup(path);
  if (cfg->path == nullptr || cfg_refresh_unlocked(cfg) < 0) {
    cfg_close(cfg);
    return -1;
  }
  *out_cfg = cfg;
  return 0;
}

void cfg_close(ConfigFile* cfg) {
  if (cfg == nullptr) return;
  cfg_freeimage(cfg);
  std::free(cfg->path);
  delete cfg;
}

}  // namespace vnh
