// Dataset encode and decode throughput through the memory stream, timed in
// the thread's processor time and reported in MB/s of wire bytes, as a
// ratio to a plain memcpy of the same bytes in the same run, and in ns per
// row. Two datasets of 1000 rows: 8 columns of mixed types, and the rowset
// the agent sends for the row-path fetch (the columns its driver fills: two
// numbers and a name as 16-bit-prefixed text, a timestamp, a double; they
// arrive as counted texts).
//
// Usage: dataset_bench [seconds per measurement, default 0.5]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "rpc/xdr.h"
#include "server/dataset.h"
#include "server/dataset_xdr.h"
#include "server/wire.h"

namespace {

using vnh::DAEDataset;

constexpr uint32_t kRows = 1000;

void Put(DAEDataset* ds, uint16_t col, uint32_t row, const void* value, size_t n) {
  std::memcpy(vnh::DAEDatasetCell(&ds->cols[col], row), value, n);
  ds->cols[col].indicators[row] = vnh::kIndValue;
}

// int32, double, timestamp, fixed text, counted text, NUL-terminated text,
// int16 and counted wide text; every tenth row NULL.
void BuildMixed(DAEDataset* ds) {
  const uint32_t types[8][2] = {
      {vnh::kCtInt32, 0},    {vnh::kCtDouble, 0},   {vnh::kCtTimestamp, 0}, {vnh::kCtFixedText, 20},
      {vnh::kCtTextCell, 0}, {vnh::kCtCString, 30}, {vnh::kCtInt16, 0},     {vnh::kCtWideCell, 0}};
  vnh::DAEColDesc descs[8] = {};
  for (int c = 0; c < 8; ++c) {
    descs[c].c_type = static_cast<int32_t>(types[c][0]);
    descs[c].length = types[c][1];
  }
  if (vnh::DAEDatasetFromColDescs(descs, 8, kRows, ds) != 0) std::abort();
  ds->row_count = kRows;
  for (uint32_t r = 0; r < kRows; ++r) {
    if (r % 10 == 9) continue;
    int32_t i = static_cast<int32_t>(r * 7919);
    double d = r * 1.25;
    vnh::DAETimestamp ts{2024, 1, 31, 12, 30, static_cast<uint16_t>(r % 60), r};
    std::string text = "customer name " + std::to_string(r);
    int16_t s = static_cast<int16_t>(r);
    Put(ds, 0, r, &i, sizeof i);
    Put(ds, 1, r, &d, sizeof d);
    Put(ds, 2, r, &ts, sizeof ts);
    Put(ds, 3, r, text.data(), std::min<size_t>(text.size(), 20));
    auto* counted = reinterpret_cast<vnh::DAEBytesCell*>(vnh::DAEDatasetCell(&ds->cols[4], r));
    counted->length = static_cast<uint32_t>(text.size());
    counted->data = reinterpret_cast<uint8_t*>(strdup(text.c_str()));
    ds->cols[4].indicators[r] = vnh::kIndValue;
    Put(ds, 5, r, text.c_str(), text.size() + 1);
    Put(ds, 6, r, &s, sizeof s);
    std::wstring wide = L"n\u00E4me \u20AC" + std::to_wstring(r);
    auto* w = reinterpret_cast<vnh::DAEWideCell*>(vnh::DAEDatasetCell(&ds->cols[7], r));
    w->count = static_cast<uint32_t>(wide.size());
    w->chars = static_cast<wchar_t*>(calloc(wide.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(w->chars, wide.data(), wide.size());
    ds->cols[7].indicators[r] = vnh::kIndValue;
  }
}

// A 16-bit-prefixed text cell.
void PutPrefixed(DAEDataset* ds, uint16_t col, uint32_t row, const std::string& text) {
  const auto length = static_cast<uint16_t>(text.size());
  uint8_t* cell = vnh::DAEDatasetCell(&ds->cols[col], row);
  std::memcpy(cell, &length, sizeof length);
  std::memcpy(cell + sizeof length, text.data(), text.size());
  ds->cols[col].indicators[row] = vnh::kIndValue;
}

// The row-path fetch's rowset as the driver fills it: NUMBER(10),
// NUMBER(12,2) and VARCHAR2(30) as 16-bit-prefixed text, DATE as a
// timestamp, BINARY_DOUBLE as a double; no NULLs.
void BuildFetchRowset(DAEDataset* ds) {
  const uint32_t types[5][2] = {{vnh::kCtText16, 12},
                                {vnh::kCtText16, 16},
                                {vnh::kCtText16, 32},
                                {vnh::kCtTimestamp, 0},
                                {vnh::kCtDouble, 0}};
  vnh::DAEColDesc descs[5] = {};
  for (int c = 0; c < 5; ++c) {
    descs[c].c_type = static_cast<int32_t>(types[c][0]);
    descs[c].length = types[c][1];
  }
  if (vnh::DAEDatasetFromColDescs(descs, 5, kRows, ds) != 0) std::abort();
  ds->row_count = kRows;
  for (uint32_t r = 0; r < kRows; ++r) {
    PutPrefixed(ds, 0, r, std::to_string(r));
    PutPrefixed(ds, 1, r, std::to_string(r % 100000) + "." + std::to_string(r % 97));
    PutPrefixed(ds, 2, r, "customer name " + std::to_string(r));
    vnh::DAETimestamp ts{static_cast<int16_t>(2000 + r % 20),
                         static_cast<uint16_t>(1 + r % 12),
                         static_cast<uint16_t>(1 + r % 28),
                         0,
                         0,
                         0,
                         0};
    Put(ds, 3, r, &ts, sizeof ts);
    double d = r / 7.0;
    Put(ds, 4, r, &d, sizeof d);
  }
}

// Processor time of the calling thread so far, in seconds: time the
// thread spends waiting for a processor on a loaded machine stays out.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs op repeatedly for about `seconds` of processor time; returns MB/s
// for `bytes` per run.
template <typename Op>
double Throughput(Op op, size_t bytes, double seconds) {
  long runs = 0;
  const double start = ThreadSeconds();
  double elapsed = 0;
  do {
    for (int i = 0; i < 16; ++i) op();
    runs += 16;
    elapsed = ThreadSeconds() - start;
  } while (elapsed < seconds);
  return static_cast<double>(bytes) * runs / elapsed / 1e6;
}

// Measures the encode and decode of ds and prints them under `title`.
void Measure(const char* title, DAEDataset* ds, double seconds) {
  std::vector<uint8_t> wire(1 << 22), copy(1 << 22);
  vnh::XDR xdrs;
  vnh::xdrmem_create(&xdrs, wire.data(), static_cast<uint32_t>(wire.size()), vnh::XDR_ENCODE);
  if (!vnh::xdr_DAEDataset(&xdrs, ds)) std::abort();
  const uint32_t size = vnh::xdr_getpos(&xdrs);

  volatile uint8_t sink = 0;
  double memcpy_mbs = Throughput(
      [&] {
        std::memcpy(copy.data(), wire.data(), size);
        sink = sink + copy[size / 2];
      },
      size, seconds);
  double encode_mbs = Throughput(
      [&] {
        vnh::XDR x;
        vnh::xdrmem_create(&x, copy.data(), size, vnh::XDR_ENCODE);
        if (!vnh::xdr_DAEDataset(&x, ds)) std::abort();
      },
      size, seconds);
  double decode_mbs = Throughput(
      [&] {
        vnh::XDR x;
        vnh::xdrmem_create(&x, wire.data(), size, vnh::XDR_DECODE);
        DAEDataset back{};
        if (!vnh::xdr_DAEDataset(&x, &back)) std::abort();
        vnh::DAEDatasetClear(&back);
      },
      size, seconds);

  // ns per row from MB/s of `size` bytes per kRows rows.
  auto ns_per_row = [&](double mbs) { return size / mbs * 1e3 / kRows; };
  std::printf("%s: %u rows x %u columns, %u wire bytes\n", title, kRows, ds->col_count, size);
  std::printf("  memcpy  %9.1f MB/s  (baseline)\n", memcpy_mbs);
  std::printf("  encode  %9.1f MB/s  %.4f of memcpy  %6.1f ns per row\n", encode_mbs,
              encode_mbs / memcpy_mbs, ns_per_row(encode_mbs));
  std::printf("  decode  %9.1f MB/s  %.4f of memcpy  %6.1f ns per row\n", decode_mbs,
              decode_mbs / memcpy_mbs, ns_per_row(decode_mbs));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
  DAEDataset mixed{};
  BuildMixed(&mixed);
  Measure("mixed", &mixed, seconds);
  vnh::DAEDatasetClear(&mixed);
  DAEDataset rowset{};
  BuildFetchRowset(&rowset);
  Measure("fetch rowset", &rowset, seconds);
  vnh::DAEDatasetClear(&rowset);
  return 0;
}
