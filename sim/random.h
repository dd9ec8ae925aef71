// The simulator's random numbers: SplitMix64, written out here so that a
// seed gives the same numbers with every compiler and library (the standard
// distributions are free to differ between implementations).
//
// Each purpose draws from its own stream, made from the seed and a name, so
// that drawing more for one thing (say, garbage bytes) leaves the others
// (climate, timing) as they were.
#pragma once

#include <cstdint>
#include <string_view>

namespace pellin::sim {

class Random {
 public:
  explicit Random(uint64_t seed = 0) : state_(seed) {}
  // A stream of its own for one purpose.
  Random(uint64_t seed, std::string_view purpose) : state_(seed) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a of the purpose
    for (char c : purpose) {
      h ^= static_cast<uint8_t>(c);
      h *= 1099511628211ull;
    }
    state_ ^= h;
    Next();
  }

  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1; n of 0 gives 0.
  uint64_t Below(uint64_t n) {
    __extension__ using Wide = unsigned __int128;  // GCC and Clang both have it
    return static_cast<uint64_t>((static_cast<Wide>(Next()) * n) >> 64);
  }
  // lo .. hi, both included.
  int64_t Between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(Below(static_cast<uint64_t>(hi - lo) + 1));
  }

 private:
  uint64_t state_;
};

}  // namespace pellin::sim
