// Private to the INI reader (cfgfile.cpp) and its editing half
// (cfgfile_edit.cpp): the entry array and the lookup cursor. Callers hold
// the handle's mutex.
#pragma once

#include <cstdint>

#include "runtime/cfgfile.h"

namespace vnh {

// Frees the texts of an entry that its ownership bits mark as heap copies.
void cfg_entry_free_copies(ConfigEntry* entry);

// Inserts / appends an entry, growing the array (103, then capacity * 1.5 +
// 1). 0, or -1 when memory runs out (the array is unchanged then).
[[nodiscard]] int cfg_entry_insert(ConfigFile* cfg, uint32_t index, const ConfigEntry& entry);
[[nodiscard]] int cfg_entry_append(ConfigFile* cfg, const ConfigEntry& entry);

// kCfgKindSection, kCfgKindKey, kCfgKindValue, or 0 for a comment line.
uint16_t cfg_kind_of(const ConfigEntry& entry);

// Restarts the cursor and forgets the current entry.
void cfg_reset_cursor(ConfigFile* cfg);

// Moves the cursor to the next section, key or value-only entry and makes it
// current; false (and kCfgAtEnd) at the end.
bool cfg_step(ConfigFile* cfg, uint16_t* out_kind);

}  // namespace vnh
