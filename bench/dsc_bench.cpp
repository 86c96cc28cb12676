// Dataset cache walk: rows/s of a rowset-by-rowset walk over a result that
// spilled to the cache's files (window reloads included), against the same
// walk over the whole result held in one in-memory dataset, in the same
// run. Each walk copies every rowset out, as the static cursor does.
//
// Usage: dsc_bench [rows, default 50000] [rowset size, default 20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "cursors/dsc.h"
#include "server/dataset.h"
#include "server/wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using vnh::DAEDataset;

void Put(DAEDataset* ds, uint16_t col, uint32_t row, const void* value, size_t n) {
  std::memcpy(vnh::DAEDatasetCell(&ds->cols[col], row), value, n);
  ds->cols[col].indicators[row] = vnh::kIndValue;
}

// int32 id, counted text, double, timestamp, NUL-terminated text, counted
// wide text; every tenth text NULL.
DAEDataset Build(uint32_t rows) {
  const uint32_t types[6][2] = {{vnh::kCtInt32, 0},    {vnh::kCtTextCell, 0},
                                {vnh::kCtDouble, 0},   {vnh::kCtTimestamp, 0},
                                {vnh::kCtCString, 30}, {vnh::kCtWideCell, 0}};
  vnh::DAEColDesc descs[6] = {};
  for (int c = 0; c < 6; ++c) {
    descs[c].c_type = static_cast<int32_t>(types[c][0]);
    descs[c].length = types[c][1];
  }
  DAEDataset ds{};
  if (vnh::DAEDatasetFromColDescs(descs, 6, rows, &ds) != 0) std::abort();
  ds.row_count = rows;
  for (uint32_t r = 0; r < rows; ++r) {
    std::string text = "customer name " + std::to_string(r);
    int32_t id = static_cast<int32_t>(r);
    double amount = r * 1.25;
    vnh::DAETimestamp ts{2024, 1, 31, 12, 30, static_cast<uint16_t>(r % 60), r};
    Put(&ds, 0, r, &id, sizeof id);
    Put(&ds, 2, r, &amount, sizeof amount);
    Put(&ds, 3, r, &ts, sizeof ts);
    if (r % 10 == 9) continue;
    auto* counted = reinterpret_cast<vnh::DAEBytesCell*>(vnh::DAEDatasetCell(&ds.cols[1], r));
    counted->length = static_cast<uint32_t>(text.size());
    counted->data = reinterpret_cast<uint8_t*>(strdup(text.c_str()));
    ds.cols[1].indicators[r] = vnh::kIndValue;
    Put(&ds, 4, r, text.c_str(), text.size() + 1);
    std::wstring wide = L"n\u00E4me " + std::to_wstring(r);
    auto* w = reinterpret_cast<vnh::DAEWideCell*>(vnh::DAEDatasetCell(&ds.cols[5], r));
    w->count = static_cast<uint32_t>(wide.size());
    w->chars = static_cast<wchar_t*>(calloc(wide.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(w->chars, wide.data(), wide.size());
    ds.cols[5].indicators[r] = vnh::kIndValue;
  }
  return ds;
}

// The lower cursor: hands out the source rows 200 at a time.
const DAEDataset* g_source = nullptr;
uint32_t g_next = 0;

int SourceFetch(uint32_t, uint16_t n, DAEDataset* out) {
  uint32_t k = std::min<uint32_t>(n, g_source->row_count - g_next);
  DAEDataset* target = out;
  int rc = vnh::DAEDatasetCloneLayout(&target, g_source, k);
  for (uint32_t j = 0; rc == 0 && j < k; ++j)
    rc = vnh::DAEDatasetRowCopy(out, g_source, j, g_next + j, 0);
  g_next += k;
  return rc;
}

// Copies resident rows [p - start, + k) into a fresh rowset, as a fetch does.
void CopyRowset(const DAEDataset* resident, uint32_t start, uint32_t p, uint32_t k) {
  DAEDataset* rowset = nullptr;
  if (vnh::DAEDatasetCloneLayout(&rowset, resident, k) != 0) std::abort();
  for (uint32_t j = 0; j < k; ++j) {
    if (vnh::DAEDatasetRowCopy(rowset, resident, j, p - start + j, 0) != 0) std::abort();
  }
  vnh::DAEDatasetFree(&rowset);
}

// Walks over `total` rows, forward or backward, rowset by rowset; the best
// rows/s of kRepeats walks (the machine may be busy with other work).
constexpr int kRepeats = 5;

template <typename Ensure>
double Walk(uint32_t total, uint32_t rowset, bool forward, Ensure ensure) {
  double best = 0;
  uint32_t steps = (total + rowset - 1) / rowset;
  for (int run = 0; run < kRepeats; ++run) {
    auto begin = Clock::now();
    for (uint32_t i = 0; i < steps; ++i) {
      uint32_t p = (forward ? i : steps - 1 - i) * rowset;
      ensure(p, std::min(rowset, total - p));
    }
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    best = std::max(best, total / seconds);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t total = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 50000;
  uint32_t rowset = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 20;
  if (total == 0 || rowset == 0) return 2;
  DAEDataset source = Build(total);
  g_source = &source;

  vnh::DRV_MethodTable table{};
  table.Fetch = SourceFetch;
  vnh::DRV_Descriptor lower{vnh::kDrvThreaded, &table};
  vnh::DSC cache;
  DAEDataset resident{};
  uint32_t count = 0;
  auto fill_begin = Clock::now();
  if (vnh::dsc_Open(&cache, &lower, 1, &resident, &count) != 0 || count != total) return 1;
  double fill_rate = total / std::chrono::duration<double>(Clock::now() - fill_begin).count();

  std::printf("dataset cache walk: %u rows, rowset %u, %s\n", total, rowset,
              cache.state == vnh::kDscInFiles ? "spilled to files" : "held in memory");
  std::printf("  fill through dsc_Open         %12.0f rows/s\n", fill_rate);
  for (bool forward : {true, false}) {
    double memory =
        Walk(total, rowset, forward, [&](uint32_t p, uint32_t k) { CopyRowset(&source, 0, p, k); });
    uint32_t start = vnh::kDscNoWindow;
    double spilled = Walk(total, rowset, forward, [&](uint32_t p, uint32_t k) {
      if (vnh::DSC_EnsureWindow(&cache, static_cast<int32_t>(p), k, &start, &resident) != 0) {
        std::abort();
      }
      CopyRowset(&resident, start, p, k);
    });
    std::printf("  %-8s in-memory dataset  %12.0f rows/s\n", forward ? "forward" : "backward",
                memory);
    std::printf("  %-8s spilled cache      %12.0f rows/s   ratio %.2f\n",
                forward ? "forward" : "backward", spilled, spilled / memory);
  }
  vnh::DSC_Close(&cache);
  vnh::DAEDatasetClear(&resident);
  vnh::DAEDatasetClear(&source);
  return 0;
}
