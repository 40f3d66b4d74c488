/*
 * Runs SortClusters and std::sort on copies of the same numbers and expects equal results, with
 * sizes and value ranges chosen to reach the comparison sort, the early return for sorted input
 * and the radix passes.
 */
#include "drives/fat/cluster_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace veltramo {
namespace {

// The census judges shared chains by neighbours in this order: it must be
// exactly what a comparison sort gives, duplicates and extreme values too.
TEST(SortClusters, OrdersAsAComparisonSortDoes) {
  // The fixed seed repeats the same numbers in every run.
  std::mt19937 random(20261226);
  const auto draw = [&](size_t count, uint32_t below) {
    std::vector<uint32_t> values(count);
    for (uint32_t& value : values) value = static_cast<uint32_t>(random() % below);
    return values;
  };
  std::vector<uint32_t> ascending(5000);
  for (uint32_t i = 0; i < ascending.size(); ++i) ascending[i] = 2 + i * 3;
  std::vector<uint32_t> descending(ascending.rbegin(), ascending.rend());
  std::vector<uint32_t> nearly = ascending;
  std::swap(nearly[10], nearly[4000]);
  // The remainder stays below the bound, so 0xFFFFFFFF cannot be drawn and is added by hand.
  std::vector<uint32_t> extremes = draw(3000, 0xFFFFFFFFu);
  extremes.insert(extremes.end(), {0u, 0xFFFFFFFFu, 0x0FFFFFFFu, 0xFFFFFFFFu, 0u, 1u << 11, 1u << 22});
  // 511 values still take the comparison sort. Values below 2048 differ only in the lowest 11-bit
  // digit, so two of the three passes are skipped and the result comes from a single swap.
  const std::pair<std::string, std::vector<uint32_t>> cases[] = {
      {"empty", {}},
      {"a few", {9, 3, 3, 7}},
      {"just under the radix size", draw(511, 100000)},
      {"FAT16 clusters", draw(20000, 65525)},
      {"FAT32 clusters with many twins", draw(60000, 30000)},
      {"one digit apart only", draw(4000, 1u << 11)},
      {"ascending", ascending},
      {"descending", descending},
      {"nearly ascending", nearly},
      {"the whole 32 bits", extremes},
  };
  for (const auto& [name, values] : cases) {
    std::vector<uint32_t> sorted = values;
    SortClusters(sorted);
    std::vector<uint32_t> expected = values;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << name;
  }
}

}  // namespace
}  // namespace veltramo
