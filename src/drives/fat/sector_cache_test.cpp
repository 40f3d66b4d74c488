// Writes held for later barriers reach the image only after the writes made
// before them, and never after a write that came later to the same sector.
#include "drives/fat/sector_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace veltramo {
namespace {

constexpr uint32_t kSector = 512;

struct Step {
  char what;  // 'w' write, 'h' held one wave, 'H' held two waves, 'b' barrier, 'r' read back
  uint32_t sector;
  char fill;  // the byte the sector is written with, or read back as
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::string written;  // the sectors the image receives, in order: "sector:fill ..."
};

TEST(SectorCache, HeldWritesWaitForTheirBarriers) {
  const Case cases[] = {
      {"a write goes through at once", {{'w', 1, 'a'}}, "1:a"},
      {"a held write waits for the barrier", {{'h', 1, 'a'}, {'w', 2, 'b'}, {'r', 1, 'a'}, {'b', 0, 0}}, "2:b 1:a"},
      {"two waves wait for two barriers",
       {{'h', 1, 'a'}, {'H', 2, 'b'}, {'b', 0, 0}, {'w', 3, 'c'}, {'b', 0, 0}},
       "1:a 3:c 2:b"},
      {"a later write to a held sector waits for its wave, then replaces it",
       {{'h', 1, 'a'}, {'H', 2, 'b'}, {'w', 2, 'c'}},
       "1:a 2:c"},
      {"writes between two barriers go out once each, by the barrier",
       {{'w', 3, 'a'}, {'w', 1, 'b'}, {'w', 3, 'c'}, {'r', 3, 'c'}, {'b', 0, 0}, {'w', 2, 'd'}},
       "1:b 3:c 2:d"},
      {"held changes of one wave share one write", {{'h', 1, 'a'}, {'h', 1, 'b'}, {'b', 0, 0}}, "1:b"},
      {"a change that must wait longer lets the held one go first",
       {{'h', 1, 'a'}, {'H', 1, 'b'}, {'b', 0, 0}, {'b', 0, 0}},
       "1:a 1:b"},
      {"the drain writes what is held", {{'H', 4, 'd'}, {'h', 3, 'c'}, {'r', 4, 'd'}}, "3:c 4:d"},
  };
  for (const Case& c : cases) {
    testing::TempDir scratch;
    const std::string path = scratch / "image";
    testing::WriteFile(path, std::string(8 * kSector, '\0'));
    // Each write is of one sector; the seam finds the one before it on the file.
    std::string seen = testing::ReadFile(path);
    std::string written;
    const auto catchUp = [&] {
      const std::string now = testing::ReadFile(path);
      for (uint32_t sector = 0; sector < 8; ++sector) {
        if (now.compare(sector * kSector, kSector, seen, sector * kSector, kSector) != 0) {
          written.append(written.empty() ? "" : " ").append(std::to_string(sector) + ":" + now[sector * kSector]);
        }
      }
      seen = now;
    };
    std::string error;
    std::unique_ptr<ImageFile> image = ImageFile::Open(path, [&](uint64_t) { return catchUp(), true; }, &error);
    ASSERT_NE(image, nullptr) << error;
    SectorCache cache(*image, 0, kSector, 8, 4);
    for (const Step& step : c.steps) {
      const std::vector<uint8_t> bytes(kSector, static_cast<uint8_t>(step.fill));
      if (step.what == 'b') {
        EXPECT_TRUE(cache.Barrier()) << c.name;
      } else if (step.what == 'r') {
        EXPECT_EQ(cache.Read(step.sector)[0], static_cast<uint8_t>(step.fill)) << c.name;
      } else {
        const SectorCache::Later later(cache, step.what == 'w' ? 0 : step.what == 'h' ? 1 : 2);
        EXPECT_TRUE(cache.Write(step.sector, bytes.data())) << c.name;
      }
    }
    EXPECT_TRUE(cache.Drain()) << c.name;
    catchUp();
    EXPECT_EQ(written, c.written) << c.name;
  }
}

// However reads, prefetches, writes and barriers mix, and however few
// sectors the cache may keep, every sector reads as last written, and the
// image holds it so once drained.
TEST(SectorCache, ReadsWhatWasLastWrittenWhateverItKeeps) {
  constexpr uint32_t kSectors = 40;
  testing::TempDir scratch;
  const std::string path = scratch / "image";
  std::string model;
  for (uint32_t sector = 0; sector < kSectors; ++sector) model.append(kSector, static_cast<char>('A' + sector % 26));
  testing::WriteFile(path, model);
  std::string error;
  std::unique_ptr<ImageFile> image = ImageFile::Open(path, nullptr, &error);
  ASSERT_NE(image, nullptr) << error;
  std::mt19937 random(11);
  for (const size_t capacity : {1, 3, 64}) {
    SectorCache cache(*image, 0, kSector, kSectors, capacity);
    for (int step = 0; step < 4000; ++step) {
      const auto sector = static_cast<uint32_t>(random() % kSectors);
      const int what = static_cast<int>(random() % 8);
      if (what <= 2) {
        const uint8_t* bytes = cache.Read(sector);
        ASSERT_NE(bytes, nullptr);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes), kSector), model.substr(sector * kSector, kSector))
            << "capacity " << capacity << ", step " << step << ", sector " << sector;
      } else if (what == 3) {
        cache.Prefetch(sector, std::min<uint32_t>(1 + static_cast<uint32_t>(random() % 6), kSectors - sector));
      } else if (what == 4) {
        ASSERT_TRUE(cache.Barrier());
      } else {
        const uint32_t count = std::min<uint32_t>(1 + static_cast<uint32_t>(random() % 3), kSectors - sector);
        std::string bytes;
        for (uint32_t i = 0; i < count; ++i) bytes.append(kSector, static_cast<char>('a' + random() % 26));
        const SectorCache::Later later(cache, what - 5);  // through, or held for one or two barriers
        ASSERT_TRUE(cache.Write(sector, reinterpret_cast<const uint8_t*>(bytes.data()), count));
        model.replace(sector * kSector, bytes.size(), bytes);
      }
    }
    ASSERT_TRUE(cache.Drain());
    EXPECT_EQ(testing::ReadFile(path), model) << "capacity " << capacity;
  }
}

}  // namespace
}  // namespace veltramo
