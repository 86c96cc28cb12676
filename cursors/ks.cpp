// Keyset descriptor life cycle, and the keyset entry points that are not
// built yet (see ks.h).
#include "cursors/ks.h"

#include <cstdlib>
#include <new>

#include "server/dae_errors.h"
#include "sql/scr.h"

namespace vnh {

int KS_CreateKSD(KSD** out) {
  if (out == nullptr) return kDaeGeneralError;
  *out = nullptr;
  auto* ksd = new (std::nothrow) KSD;
  if (ksd == nullptr) return kDaeNoMemory;
  ksd->key_columns = GA_Create(sizeof(KS_KeyColDesc));
  if (ksd->key_columns == nullptr) {
    delete ksd;
    return kDaeNoMemory;
  }
  DSC_Init(&ksd->cache);
  *out = ksd;
  return kDaeOk;
}

void KS_ResetKSD(KSD* ksd) {
  if (ksd == nullptr) return;
  DAEDatasetClear(&ksd->keys);
  std::free(ksd->status);
  ksd->status = nullptr;
  ksd->n_status = 0;
  ksd->first_resident = 0;
  DSC_Close(&ksd->cache);
}

void KS_ClearKSD(KSD* ksd) {
  if (ksd == nullptr) return;
  KS_ResetKSD(ksd);
  if (ksd->key_columns != nullptr) ksd->key_columns->count = 0;
}

void KS_FreeKSD(KSD** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  KS_ResetKSD(*holder);
  GA_Destroy(&(*holder)->key_columns, nullptr);
  delete *holder;
  *holder = nullptr;
}

int KS_GetKeyColDescs(scs_p_State*) {
  return kDaeNotCapable;
}

int KS_GetKeySet_KSD(scs_p_State*) {
  return kDaeNotCapable;
}

int KS_FetchScroll(scs_p_State*, uint16_t, int32_t) {
  return kDaeNotCapable;
}

}  // namespace vnh
