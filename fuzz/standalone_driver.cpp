// Deterministic driver for the fuzz targets when they are not built with
// libFuzzer: replays every seed file of a directory, then a fixed number of
// pseudo-random mutations of those seeds (fixed seed, so every run is the
// same). Seeds larger than kMaxMutatedSeed (a crash input of a megabyte,
// say) are replayed but not mutated, so that the fixed number of mutations
// stays quick. Usage: <target> <seed-dir> [mutations]
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr size_t kMaxMutatedSeed = 65536;

std::vector<std::vector<uint8_t>> read_seeds(const char* dir_path) {
  std::vector<std::vector<uint8_t>> seeds;
  DIR* dir = opendir(dir_path);
  if (dir == nullptr) return seeds;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string path = std::string(dir_path) + "/" + n;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) continue;
    std::vector<uint8_t> bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    seeds.push_back(std::move(bytes));
  }
  return seeds;
}

// xorshift64*: small, fast and the same on every machine.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

void mutate(std::vector<uint8_t>& b, Rng& rng) {
  int edits = 1 + static_cast<int>(rng.below(8));
  for (int i = 0; i < edits; ++i) {
    switch (rng.below(6)) {
      case 0:  // flip a bit
        if (!b.empty()) b[rng.below(b.size())] ^= static_cast<uint8_t>(1u << rng.below(8));
        break;
      case 1:  // set a byte to an interesting value
        if (!b.empty()) {
          static const uint8_t kVals[] = {0, 1, 0x7f, 0x80, 0xff, 0xfe};
          b[rng.below(b.size())] = kVals[rng.below(sizeof kVals)];
        }
        break;
      case 2:  // insert a random byte
        b.insert(b.begin() + static_cast<long>(rng.below(b.size() + 1)),
                 static_cast<uint8_t>(rng.next()));
        break;
      case 3:  // erase a run
        if (!b.empty()) {
          size_t at = rng.below(b.size());
          size_t n = 1 + rng.below(std::min<size_t>(16, b.size() - at));
          b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        }
        break;
      case 4:  // truncate
        b.resize(rng.below(b.size() + 1));
        break;
      default:  // duplicate a run
        if (!b.empty() && b.size() < 65536) {
          size_t at = rng.below(b.size());
          size_t n = 1 + rng.below(std::min<size_t>(64, b.size() - at));
          std::vector<uint8_t> run(b.begin() + static_cast<long>(at),
                                   b.begin() + static_cast<long>(at + n));
          b.insert(b.begin() + static_cast<long>(rng.below(b.size() + 1)), run.begin(), run.end());
        }
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <seed-dir> [mutations]\n", argv[0]);
    return 2;
  }
  long runs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10000;
  auto seeds = read_seeds(argv[1]);
  if (seeds.empty()) seeds.push_back({});
  std::vector<const std::vector<uint8_t>*> mutable_seeds;
  for (const auto& s : seeds) {
    LLVMFuzzerTestOneInput(s.data(), s.size());
    if (s.size() <= kMaxMutatedSeed) mutable_seeds.push_back(&s);
  }
  static const std::vector<uint8_t> kEmpty;
  if (mutable_seeds.empty()) mutable_seeds.push_back(&kEmpty);  // only large seeds
  Rng rng;
  for (long i = 0; i < runs; ++i) {
    std::vector<uint8_t> b = *mutable_seeds[rng.below(mutable_seeds.size())];
    mutate(b, rng);
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  std::printf("%zu seeds, %ld mutations: no crash\n", seeds.size(), runs);
  return 0;
}
