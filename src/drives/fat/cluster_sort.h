// Cluster numbers in ascending order. The census sorts the first cluster of
// every entry of the volume: for a large spool a comparison sort of those
// was a fifth of opening the image, where a radix sort takes three passes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace veltramo {

inline void SortClusters(std::vector<uint32_t>& values) {
  constexpr size_t kFew = 512;  // below this a comparison sort is as quick
  if (values.size() < kFew) {
    std::sort(values.begin(), values.end());
    return;
  }
  if (std::is_sorted(values.begin(), values.end())) return;
  constexpr unsigned kBits = 11;  // three digits cover 32 bits
  constexpr uint32_t kMask = (uint32_t{1} << kBits) - 1;
  std::vector<uint32_t> other(values.size());
  std::vector<size_t> starts(size_t{kMask} + 1);
  for (unsigned shift = 0; shift < 32; shift += kBits) {
    std::fill(starts.begin(), starts.end(), 0);
    for (const uint32_t value : values) ++starts[(value >> shift) & kMask];
    // A digit the values all share (the high ones, on most volumes) orders nothing.
    if (starts[(values.front() >> shift) & kMask] == values.size()) continue;
    size_t sum = 0;
    for (size_t& start : starts) sum += std::exchange(start, sum);
    for (const uint32_t value : values) other[starts[(value >> shift) & kMask]++] = value;
    values.swap(other);
  }
}

}  // namespace veltramo
