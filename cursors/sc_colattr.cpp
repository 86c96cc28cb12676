// The column-attributes call-back the driver calls for the columns of a
// forward-only query whose select list the analysis widened with its key
// columns: each column's base names (column, table, owner, qualifier) and
// its key and expression attributes, from what the analysis found.
//
// Start with scs_ColAttributesHook.
#include <cstdlib>
#include <cstring>

#include "cursors/sc_s_int.h"
#include "oracle/o-desc.h"
#include "oracle/o-exec.h"

namespace vnh {
namespace {

bool IsKeyColumn(const scs_p_State* s, const KS_KeyColDesc* item) {
  const GA_Array* keys = s->keyset->key_columns;
  for (uint32_t k = 0; k < keys->count; ++k) {
    if (scs_p_SameColumn(GA_Get<KS_KeyColDesc>(keys, k), item)) return true;
  }
  return false;
}

constexpr int16_t kAttrKeyColumn = 1053;
constexpr int16_t kAttrExpression = 1055;

void AnswerAttributes(const scs_p_State* s, uint16_t column, uint16_t n_entries,
                      ATTR_Entry* entries) {
  const auto* item = GA_Get<KS_KeyColDesc>(s->select_list, column - 1u);
  const uint32_t stride = n_entries / kOraColAttrCount;
  for (uint32_t a = 0; a < kOraColAttrCount; ++a) {
    const uint32_t at = column + a * stride;
    if (at >= n_entries) break;
    ATTR_Entry& entry = entries[at];
    if (entry.id == -kAttrKeyColumn) {
      entry.value.i32 = IsKeyColumn(s, item) ? 1 : 0;
      entry.id = kAttrKeyColumn;
    } else if (entry.id == -kAttrExpression) {
      entry.value.i32 = item->item_kind == kItemExpression ? 1 : 0;
      entry.id = kAttrExpression;
    }
  }
}

// A name field of the description: name without its quotes (malloc), the
// old text freed. False when memory runs out (the old text stays).
bool ReplaceText(const scs_p_State* s, char** field, const char* name) {
  char bare[kScrNameBytes];
  scs_p_Unquoted(s, name, bare);
  char* copy = strdup(bare);
  if (copy == nullptr) return false;
  std::free(*field);
  *field = copy;
  return true;
}

// The base names of a plain column item, from the table column the
// analysis found for it: column, table, owner and qualifier.
void FillBaseNames(const scs_p_State* s, const KS_KeyColDesc* item, DAEColDesc* desc) {
  if (desc == nullptr || item->item_kind != kItemColumn ||
      scs_p_FindColDesc(s->table_columns, item) == nullptr) {
    return;
  }
  char bare[kScrNameBytes];
  scs_p_Unquoted(s, item->column_name, bare);
  const size_t length = strnlen(bare, sizeof desc->name - 1);
  std::memcpy(desc->name, bare, length);
  desc->name[length] = '\0';
  (void)(ReplaceText(s, &desc->table_name, item->table_name) &&  // (void): a name left out
         ReplaceText(s, &desc->owner_name, item->owner_name) &&  // when memory runs out
         ReplaceText(s, &desc->qualifier_name, item->qualifier_name));
}

}  // namespace

void scs_ColAttributesHook(ORA_Cursor* cursor, uint16_t column, DAEColDesc* desc,
                           uint16_t n_entries, ATTR_Entry* entries) {
  // The driver holds the request mutex here: only try the layer lock (see
  // sc_s_int.h); a cursor another thread is working on gets no answers.
  pthread_mutex_t* mutex = scs_p_ConnMutex(cursor->conn->id);
  if (pthread_mutex_trylock(mutex) != 0) return;
  const scs_p_State* s = cursor->scroll;
  if (s != nullptr && (s->flags & kScsFwdKeysAnalysed) != 0 && s->select_list != nullptr &&
      column >= 1 && column <= s->select_list->count) {
    FillBaseNames(s, GA_Get<KS_KeyColDesc>(s->select_list, column - 1u), desc);
    if (entries != nullptr) AnswerAttributes(s, column, n_entries, entries);
  }
  pthread_mutex_unlock(mutex);
}

}  // namespace vnh
