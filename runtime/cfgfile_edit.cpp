// The editing half of the INI reader (see cfgfile.h): appending, merging,
// setting and deleting entries, the entry cursor, and writing a dirty file
// back. The agent never edits its configuration; tools and tests do.
#include "runtime/cfgfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/cfgfile_int.h"
#include "runtime/strutil.h"

namespace vnh {
namespace {

// ---- building entries ----------------------------------------------------------

// An entry of the texts, copied and owned when copy is set. False when a
// copy cannot be made (nothing is left allocated).
bool make_entry(const char* section, const char* id, const char* value, const char* comment,
                bool copy, ConfigEntry* out) {
  // The three arrays run in parallel: part i is taken from texts[i], stored through fields[i] and,
  // when copied, marked with kBits[i]. For example, section "Net" with copy set duplicates only
  // the section and leaves owned == kCfgOwnSection.
  const char* texts[4] = {section, id, value, comment};
  char** fields[4] = {&out->section, &out->id, &out->value, &out->comment};
  static constexpr uint16_t kBits[4] = {kCfgOwnSection, kCfgOwnId, kCfgOwnValue, kCfgOwnComment};
  *out = ConfigEntry{};
  for (int i = 0; i < 4; ++i) {
    if (texts[i] == nullptr) continue;
    *fields[i] = copy ? strdup(texts[i]) : const_cast<char*>(texts[i]);
    // Only a failed strdup can yield null here, because uncopied texts are non-null. The bit for
    // this part is not yet set, so cfg_entry_free_copies releases only the parts copied before it.
    if (*fields[i] == nullptr) {
      cfg_entry_free_copies(out);
      return false;
    }
    if (copy) out->owned |= kBits[i];
  }
  return true;
}

int insert_copy(ConfigFile* cfg, uint32_t index, const char* section, const char* id,
                const char* value, const char* comment) {
  ConfigEntry entry;
  if (!make_entry(section, id, value, comment, true, &entry)) return -1;
  // A failed insert leaves the array unchanged, so the new entry's copies are freed here.
  if (cfg_entry_insert(cfg, index, entry) != 0) {
    cfg_entry_free_copies(&entry);
    return -1;
  }
  return 0;
}

// Removes entries [first, end) and frees their copies.
void remove_entries(ConfigFile* cfg, uint32_t first, uint32_t end) {
  // Copies are freed before memmove overwrites their entries. Uncopied texts, which point into the
  // image, are left alone. Removing [2, 5) of 8 entries moves entries 5..7 down to 2..4 and leaves
  // n_entries at 5.
  for (uint32_t i = first; i < end; ++i) cfg_entry_free_copies(&cfg->entries[i]);
  std::memmove(&cfg->entries[first], &cfg->entries[end],
               (cfg->n_entries - end) * sizeof(ConfigEntry));
  cfg->n_entries -= end - first;
}

void mark_edited(ConfigFile* cfg) {
  // Resetting the cursor clears the handle's section, id and value, since an edit may free or move
  // the texts they point to.
  cfg->dirty = 1;
  cfg_reset_cursor(cfg);
}

// ---- finding what to edit --------------------------------------------------------

// The first section line of that name and the index where its entries end
// (the next section line or the end). False when there is none.
bool find_section(const ConfigFile* cfg, const char* section, uint32_t* out_first,
                  uint32_t* out_end) {
  uint32_t i = 0;
  // Names compare without regard to case, and the scan stops at the first match, so a later
  // section of the same name is never edited.
  while (i < cfg->n_entries && (cfg->entries[i].section == nullptr ||
                                str_casecmp(cfg->entries[i].section, section) != 0)) {
    ++i;
  }
  if (i == cfg->n_entries) return false;
  *out_first = i;
  // Entries run up to the next section line. Entries before the first section line belong to no
  // section.
  for (*out_end = i + 1; *out_end < cfg->n_entries; ++*out_end) {
    if (cfg->entries[*out_end].section != nullptr) break;
  }
  return true;
}

// The key line of that name within [first, end), or end.
uint32_t find_key(const ConfigFile* cfg, uint32_t first, uint32_t end, const char* id) {
  // Value-only and comment entries have a null id, so only key lines can match.
  for (uint32_t i = first; i < end; ++i) {
    const ConfigEntry& e = cfg->entries[i];
    if (e.id != nullptr && str_casecmp(e.id, id) == 0) return i;
  }
  return end;
}

int replace_value(ConfigEntry* entry, const char* value) {
  // The copy is made before the old value is freed, so on failure the entry keeps its old value. A
  // value pointing into the image is replaced but not freed.
  char* copy = strdup(value);
  if (copy == nullptr) return -1;
  if ((entry->owned & kCfgOwnValue) != 0) std::free(entry->value);
  entry->value = copy;
  entry->owned |= kCfgOwnValue;
  return 0;
}

int write_section(ConfigFile* cfg, const char* section, const char* value) {
  uint32_t first = 0, end = 0;
  const bool found = find_section(cfg, section, &first, &end);
  // A null value deletes the section line together with every entry up to the next section line.
  if (value == nullptr) {
    if (found) remove_entries(cfg, first, end);
    return 0;
  }
  return found ? 0 : insert_copy(cfg, cfg->n_entries, section, nullptr, nullptr, nullptr);
}

int write_key(ConfigFile* cfg, const char* section, const char* id, const char* value) {
  uint32_t first = 0, end = 0;
  bool found = find_section(cfg, section, &first, &end);
  // When the section is missing, key and end are both 0 and are not used to index the array.
  const uint32_t key = found ? find_key(cfg, first + 1, end, id) : end;
  if (value == nullptr) {
    if (found && key != end) remove_entries(cfg, key, key + 1);
    return 0;
  }
  // Only the value is replaced; the key's name and comment stay.
  if (found && key != end) return replace_value(&cfg->entries[key], value);
  if (!found) {
    if (insert_copy(cfg, cfg->n_entries, section, nullptr, nullptr, nullptr) != 0) return -1;
    // After appending a new section line, end is the new count, so the key is placed directly
    // after it.
    end = cfg->n_entries;
  }
  // Inserting at end puts the key just before the next section line, making it the last entry of
  // its section.
  return insert_copy(cfg, end, nullptr, id, value, nullptr);
}

// ---- writing the file ---------------------------------------------------------------

// Width of the longest key from entry first up to the next section line.
int key_width(const ConfigFile* cfg, uint32_t first) {
  size_t width = 0;
  // Entry first is always counted, even when it is a section line; the loop stops at the following
  // section line. For keys "a" and "host", width is 4, so "a" is printed as "a    = ...".
  for (uint32_t i = first; i < cfg->n_entries && (i == first || cfg->entries[i].section == nullptr);
       ++i) {
    if (cfg->entries[i].id != nullptr) width = std::max(width, std::strlen(cfg->entries[i].id));
  }
  return static_cast<int>(width);
}

void print_entry(FILE* out, const ConfigEntry& e, int width, bool first_line) {
  if (e.section != nullptr) {
    // Every section line except the first line written gets a newline in front of it, which
    // produces the blank line between sections.
    std::fprintf(out, first_line ? "[%s]" : "\n[%s]", e.section);
  } else if (e.id != nullptr) {
    std::fprintf(out, "%-*s = %s", width, e.id, e.value != nullptr ? e.value : "");
  } else if (e.value != nullptr) {
    std::fprintf(out, "  %s", e.value);
  }
  if (e.comment != nullptr) {
    // Comment-only lines print ";text"; on any other line the comment follows a tab.
    std::fprintf(out, cfg_kind_of(e) == 0 ? ";%s" : "\t;%s", e.comment);
  }
  std::fputc('\n', out);
}

// The file text of the entries in a new malloc'd buffer, or null.
char* render(const ConfigFile* cfg, size_t* out_size) {
  char* text = nullptr;
  // text and *out_size are valid only after fclose.
  FILE* out = open_memstream(&text, out_size);
  if (out == nullptr) return nullptr;
  int width = key_width(cfg, 0);
  for (uint32_t i = 0; i < cfg->n_entries; ++i) {
    if (cfg->entries[i].section != nullptr) width = key_width(cfg, i);
    print_entry(out, cfg->entries[i], width, i == 0);
  }
  // The error state is read before fclose, because the stream is gone afterwards.
  const bool failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || failed) {
    std::free(text);
    return nullptr;
  }
  return text;
}

int write_file(const char* path, const char* text, size_t size) {
  // Mode "w" truncates the file; success requires both a complete write and a successful close.
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return -1;
  const bool written = std::fwrite(text, 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  return written && closed ? 0 : -1;
}

}  // namespace

int cfg_append(ConfigFile* cfg, const char* section, const char* id, const char* value,
               const char* comment, bool copy) {
  if (cfg == nullptr) return -1;
  std::lock_guard<std::mutex> lock(cfg->mutex);
  ConfigEntry entry;
  if (!make_entry(section, id, value, comment, copy, &entry)) return -1;
  if (cfg_entry_append(cfg, entry) != 0) {
    cfg_entry_free_copies(&entry);
    return -1;
  }
  mark_edited(cfg);
  return 0;
}

int cfg_merge(ConfigFile* cfg, ConfigFile* other) {
  if (cfg == nullptr || other == nullptr || cfg == other) return -1;
  // Both mutexes are taken together without deadlock. cfg == other is refused earlier because
  // std::mutex cannot be locked twice.
  std::scoped_lock lock(cfg->mutex, other->mutex);
  int rc = 0;
  // Copying stops at the first failure. Entries appended before it stay, and the handle is marked
  // edited in either case.
  for (uint32_t i = 0; i < other->n_entries && rc == 0; ++i) {
    const ConfigEntry& e = other->entries[i];
    rc = insert_copy(cfg, cfg->n_entries, e.section, e.id, e.value, e.comment);
  }
  mark_edited(cfg);
  return rc;
}

int cfg_write(ConfigFile* cfg, const char* section, const char* id, const char* value) {
  if (cfg == nullptr || section == nullptr) return -1;
  std::lock_guard<std::mutex> lock(cfg->mutex);
  const int rc =
      id == nullptr ? write_section(cfg, section, value) : write_key(cfg, section, id, value);
  mark_edited(cfg);
  return rc;
}

int cfg_commit(ConfigFile* cfg) {
  if (cfg == nullptr) return -1;
  std::lock_guard<std::mutex> lock(cfg->mutex);
  if (cfg->dirty == 0) return 0;
  size_t size = 0;
  char* text = render(cfg, &size);
  if (text == nullptr) return -1;
  // The size limit matches MD5Update's 32-bit length.
  int rc = size <= UINT32_MAX ? write_file(cfg->path, text, size) : -1;
  if (rc == 0) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, text, static_cast<uint32_t>(size));
    // While the handle holds an image, a later refresh that re-reads the file finds this same
    // digest and keeps the edited entries, recording only the new time.
    MD5Final(cfg->digest, &ctx);
    cfg->dirty = 0;
  }
  std::free(text);
  return rc;
}

void cfg_rewind(ConfigFile* cfg) {
  if (cfg == nullptr) return;
  std::lock_guard<std::mutex> lock(cfg->mutex);
  cfg_reset_cursor(cfg);
}

int cfg_next_entry(ConfigFile* cfg) {
  if (cfg == nullptr) return -1;
  std::lock_guard<std::mutex> lock(cfg->mutex);
  uint16_t kind = 0;
  // cfg_step passes over comment lines. At the end it leaves the cursor at n_entries, so every
  // later call returns -1 until a rewind.
  return cfg_step(cfg, &kind) ? 0 : -1;
}

}  // namespace vnh
