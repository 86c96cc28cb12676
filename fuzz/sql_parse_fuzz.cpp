// Fuzz target: scanner, parser, regeneration and the analyses built on the
// tree. Properties: no crash or leak; an accepted statement regenerates to a
// text that parses to the same text again (statements with "@" excepted:
// the scanner reads "t@lnk" as two identifiers, so "t @ lnk" comes back in a
// different shape).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/array.h"
#include "sql/scr.h"
#include "sql/sqa.h"

namespace {

constexpr size_t kMaxInput = 16384;

void exercise_analysis(vnh::SCR_Analysis* record) {
  using namespace vnh;
  GA_Array* tables = GA_Create(sizeof(SCR_TableName));
  (void)SCR_TablesGet(record, tables, 1);
  GA_Destroy(&tables, SCR_TableNameFree);
  GA_Array* columns = GA_Create(sizeof(KS_KeyColDesc));
  (void)SCR_SelectColsGet(record, columns);
  GA_Destroy(&columns, nullptr);
  GA_Array* orders = GA_Create(sizeof(scs_OrderCol));
  if (SCR_OrderByColsGet(record, orders) == kScrOk) {
    (void)SCR_OrderByNumbersToNames(record, orders);
  }
  GA_Destroy(&orders, nullptr);
  (void)SCR_OrderByReverse(record);
  (void)SCR_WhereToMarker(record);
  (void)SCR_OrderByToMarker(record);
  (void)SCR_SelectListToMarker(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnh;
  if (size > kMaxInput) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the statement ends at its first NUL, as on the wire

  SCR_Analysis record;
  SCR_Init(&record);
  if (SCR_AnalyseSQL(&record, text.c_str(), 0, 1) == kScrOk && record.root != nullptr &&
      record.kind != kPtOther && record.kind != kPtBraceStatement &&
      text.find('@') == std::string::npos) {
    std::string first = PT_Text(record.root);
    SCR_Analysis again;
    SCR_Init(&again);
    if (SCR_Parse(&again, first.c_str()) != kScrOk || first != PT_Text(again.root)) std::abort();
    SCR_Free(&again);
  }
  if (record.root != nullptr) exercise_analysis(&record);
  SCR_Free(&record);

  SQA_Context context;
  SQA_Init(&context, "to_char(NULL)");
  (void)SQA_Analyse(&context, text.c_str());
  SQA_Free(&context);
  return 0;
}
