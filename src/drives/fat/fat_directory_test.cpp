// The live-slot set of a directory walks its slots as an ordered set would,
// however they are spread: across words and across the words' summary.
#include "drives/fat/fat_directory.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace veltramo {
namespace {

std::vector<uint32_t> Walk(const SlotSet& set) { return {set.begin(), set.end()}; }

TEST(SlotSet, FindsTheNextSlotAsAnOrderedSetWould) {
  // Slots on both sides of word (64) and summary (4,096) boundaries, a
  // directory of DOS's largest size.
  const std::vector<uint32_t> edges{0, 1, 2, 63, 64, 65, 127, 128, 4095, 4096, 4097, 8191, 8192, 65534, 65535};
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    SlotSet set;
    std::set<uint32_t> model;
    const uint32_t spread = round % 2 == 0 ? 65536 : 300;
    for (int step = 0; step < 3000; ++step) {
      const uint32_t slot = step % 5 == 0 ? edges[random() % edges.size()] : static_cast<uint32_t>(random() % spread);
      if (random() % 3 == 0) {
        set.erase(slot);
        model.erase(slot);
      } else {
        set.insert(slot);
        model.insert(slot);
      }
      ASSERT_EQ(set.size(), model.size());
      const uint32_t probe = edges[random() % edges.size()] + static_cast<uint32_t>(random() % 3);
      const auto expected = model.lower_bound(probe);
      EXPECT_EQ(*set.lower_bound(probe), expected == model.end() ? SlotSet::kEnd : *expected) << "from " << probe;
      EXPECT_EQ(set.contains(slot), model.count(slot) == 1);
    }
    EXPECT_EQ(Walk(set), std::vector<uint32_t>(model.begin(), model.end()));
    // Emptied but for "." and ".." and one entry far behind them, as a
    // directory whose entries were moved out from the front.
    for (const uint32_t slot : model) {
      if (slot > 1 && slot != 60000) set.erase(slot);
    }
    set.insert(0);
    set.insert(1);
    set.insert(60000);
    EXPECT_EQ(Walk(set), (std::vector<uint32_t>{0, 1, 60000}));
    EXPECT_EQ(*set.lower_bound(2), 60000u);
    EXPECT_EQ(set.lower_bound(60001), set.end());
  }
}

}  // namespace
}  // namespace veltramo
