// The compaction on FAT disk images, where the rebuilt directory gives its
// surplus clusters back to the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "support/compaction_runs.h"
#include "drives/fat/fat_image_drive.h"
#include "support/fat_images.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;

struct ImageCase {
  std::string name;
  int fatBits;
  uint32_t kilobytes;
};

std::ostream& operator<<(std::ostream& out, const ImageCase& c) { return out << c.name; }

std::string Mtools(const std::string& tool, const vt::FatImage& image) {
  return "MTOOLS_SKIP_CHECK=1 " + tool + " -i '" + image.path() + "' ";
}

// The recursive bare listing of C:\MAIL, sorted.
std::string Tree(const vt::FatImage& image) {
  std::string listing;
  vt::RunShell(Mtools("mdir -/ -b", image) + "::/MAIL", &listing);
  std::vector<std::string> lines;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The clusters in use, as fsck.fat counts them; the image must be clean.
unsigned UsedClusters(const vt::FatImage& image) {
  return vt::CleanClusterCount(image).used;
}

// Compacts C:\MAIL\IN (or `directory`) on the image (1024-byte clusters)
// with an age of 30 days, not verbose; what it printed.
std::string CompactOnImage(const vt::FatImage& image, const std::string& directory = R"(C:\MAIL\IN)") {
  const vt::Compaction run{.directory = directory, .verbose = false, .entriesPerCluster = 32};
  FatImageOptions options;
  options.clock = run.clock;
  ImageOpenResult opened = OpenFatImage(image.path(), 0, options);
  EXPECT_EQ(opened.error, "");
  return vt::CompactOn(std::move(opened.drive), run);
}

class CompactImage : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    VELTRAMO_REQUIRE_FAT_TOOLS();
  }

  // An image of the case's FAT type with 1024-byte clusters and C:\MAIL\IN.
  static vt::FatImage SpoolImage(const std::string& path) {
    vt::ImageLayout layout;
    layout.fatBits = GetParam().fatBits;
    layout.kilobytes = GetParam().kilobytes;
    layout.sectorsPerCluster = 2;
    vt::FatImage image(path, layout);
    image.MakeDirectory("MAIL");
    image.MakeDirectory("MAIL/IN");
    return image;
  }
};

TEST_P(CompactImage, GrownMailDirectoryGivesItsClustersBack) {
  vt::TempDir scratch;
  vt::FatImage image = SpoolImage(scratch / "disk.img");
  // With "." and "..", 222 names fill seven 1024-byte clusters of entries.
  std::string names;
  for (int i = 0; i < 222; ++i) {
    const std::string host = scratch / ('G' + std::to_string(i) + ".TMP");
    vt::WriteFile(host, "");
    names += "'" + host + "' ";
  }
  std::string output;
  ASSERT_EQ(vt::RunShell(Mtools("mcopy", image) + names + "::/MAIL/IN/", &output), 0) << output;
  ASSERT_EQ(vt::RunShell(Mtools("mdel", image) + "'::/MAIL/IN/G*.TMP'", &output), 0) << output;
  image.AddFile("MAIL/IN/00000001.CMD", "new mail");
  image.AddFile("MAIL/IN/00000002.BSY", "locked mail");
  image.AddFile("MAIL/IN/00000003.CMD", "old mail", 31);
  image.MakeDirectory("MAIL/IN/SUB");
  image.AddFile("MAIL/IN/SUB/KOVALANG.IDX", "index", 400);
  image.SetAttributes("MAIL/IN/SUB/KOVALANG.IDX", "+r");

  const unsigned usedBefore = UsedClusters(image);
  EXPECT_EQ(CompactOnImage(image),
            vt::Lines({"  Files older than 30 days will be erased.",
                       "* Removing old file 00000003.CMD (" + vt::DateDaysAgo(31) + ")",
                       "* Removing old file KOVALANG.IDX (" + vt::DateDaysAgo(400) + ")",
                       R"(* Unable to erase C:\MAIL\IN.BAK\SUB\KOVALANG.IDX)",
                       R"(  It took 0 second(s) to compact C:\MAIL\IN)"}));
  EXPECT_EQ(Tree(image), "::/MAIL/IN/\n::/MAIL/IN/00000001.CMD\n::/MAIL/IN/00000002.CMD\n::/MAIL/IN/SUB/\n"
                         "::/MAIL/IN/SUB/KOVALANG.IDX\n");
  // Six of the seven directory clusters and the old file's one come back.
  EXPECT_EQ(UsedClusters(image), usedBefore - 7);
}

// A run killed between the two entry writes of its moves leaves each of
// these files in the leftover and in the mail directory on one chain. The
// next run takes the leftover entries as moved, unlocks the lock file, and
// leaves one entry per file and no cross-link.
TEST_P(CompactImage, FilesLeftInBothPlacesByAKilledRunEndUpOnce) {
  vt::TempDir scratch;
  vt::FatImage image = SpoolImage(scratch / "disk.img");
  image.MakeDirectory("MAIL/IN.BAK");
  image.AddFile("MAIL/IN.BAK/00000001.CMD", std::string(3000, 'm'));
  image.AddFile("MAIL/IN.BAK/00000002.BSY", "locked mail");
  image.AddFile("MAIL/IN.BAK/READONLY.CMD", "read-only mail");
  image.SetAttributes("MAIL/IN.BAK/READONLY.CMD", "+r");
  image.AddFile("MAIL/IN.BAK/EMPTY.CMD", "");
  image.AddFile("MAIL/IN.BAK/00000003.CMD", "old mail", 31);
  for (const std::string name : {"00000001.CMD", "00000002.BSY", "READONLY.CMD", "EMPTY.CMD", "00000003.CMD"}) {
    ASSERT_TRUE(vt::MoveCutShort(image.path(), "MAIL/IN.BAK/" + name, "MAIL/IN/" + name)) << name;
  }
  bool clean = false;
  const std::string damaged = image.Check(&clean);
  ASSERT_NE(damaged.find("share clusters"), std::string::npos) << damaged;
  EXPECT_EQ(CompactOnImage(image), vt::Lines({"  Files older than 30 days will be erased.",
                                              "* Removing old file 00000003.CMD (" + vt::DateDaysAgo(31) + ")",
                                              "* Removing old file 00000003.CMD (" + vt::DateDaysAgo(31) + ")",
                                              R"(  It took 0 second(s) to compact C:\MAIL\IN)"}));
  EXPECT_EQ(Tree(image), "::/MAIL/IN/\n::/MAIL/IN/00000001.CMD\n::/MAIL/IN/00000002.CMD\n::/MAIL/IN/EMPTY.CMD\n"
                         "::/MAIL/IN/READONLY.CMD\n");
  UsedClusters(image);  // fsck.fat finds nothing
  std::string content;
  vt::RunShell(Mtools("mtype", image) + "::/MAIL/IN/00000001.CMD", &content);
  EXPECT_TRUE(content == std::string(3000, 'm'));
}

// `mattrib -/ -X` below C:\MAIL: the attribute letters and the path as the
// long names (and lower-case flags) spell it, sorted by path.
std::string NamesAndAttributes(const vt::FatImage& image) {
  std::string listing;
  EXPECT_EQ(vt::RunShell(Mtools("mattrib -/ -X", image) + "::/MAIL", &listing), 0) << listing;
  std::vector<std::pair<std::string, std::string>> entries;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    entries.emplace_back(line.substr(blank + 1), line.substr(0, blank));
  }
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const auto& [path, letters] : entries) text += path + " " + letters + "\n";
  return text;
}

// Directories made anew in place of those moved aside: the mail directory
// known by its alias, and subdirectories with long names, lower-case names
// and attributes, each keep the long name and attribute byte they had.
TEST_P(CompactImage, RebuiltDirectoriesKeepTheirLongNamesAndAttributes) {
  vt::TempDir scratch;
  vt::FatImage image = SpoolImage(scratch / "disk.img");
  image.MakeDirectory("MAIL/IN/Held Messages");
  image.SetAttributes("MAIL/IN/Held Messages", "+h +s");
  image.AddFile("MAIL/IN/Held Messages/00000001.CMD", "held");
  image.MakeDirectory("MAIL/IN/hold");
  image.SetAttributes("MAIL/IN/hold", "+r +a");
  image.AddFile("MAIL/IN/hold/00000002.BSY", "locked");
  image.MakeDirectory("MAIL/Incoming Mail");
  image.SetAttributes("MAIL/Incoming Mail", "+h");
  image.MakeDirectory("MAIL/Incoming Mail/Long Directory Name");
  image.AddFile("MAIL/Incoming Mail/Long Directory Name/00000003.CMD", "old", 31);
  EXPECT_EQ(NamesAndAttributes(image),
            vt::Tree({"::/MAIL D", "::/MAIL/IN D", "::/MAIL/IN/Held Messages DSH",
                      "::/MAIL/IN/Held Messages/00000001.CMD A", "::/MAIL/IN/hold ADR", "::/MAIL/IN/hold/00000002.BSY A",
                      "::/MAIL/Incoming Mail DH", "::/MAIL/Incoming Mail/Long Directory Name D",
                      "::/MAIL/Incoming Mail/Long Directory Name/00000003.CMD A"}));

  EXPECT_EQ(CompactOnImage(image), vt::Lines({"  Files older than 30 days will be erased.",
                                              R"(  It took 0 second(s) to compact C:\MAIL\IN)"}));
  EXPECT_EQ(CompactOnImage(image, R"(C:\MAIL\INCOMI~1)"),
            vt::Lines({"  Files older than 30 days will be erased.",
                       "* Removing old file 00000003.CMD (" + vt::DateDaysAgo(31) + ")",
                       R"(  It took 0 second(s) to compact C:\MAIL\INCOMI~1)"}));
  EXPECT_EQ(NamesAndAttributes(image),
            vt::Tree({"::/MAIL D", "::/MAIL/IN D", "::/MAIL/IN/Held Messages DSH",
                      "::/MAIL/IN/Held Messages/00000001.CMD A", "::/MAIL/IN/hold ADR", "::/MAIL/IN/hold/00000002.CMD A",
                      "::/MAIL/Incoming Mail DH", "::/MAIL/Incoming Mail/Long Directory Name D"}));
  std::string listing;
  vt::RunShell(Mtools("mdir -a", image) + "'::/MAIL/IN'", &listing);
  EXPECT_NE(listing.find("HELDME~1     <DIR>"), std::string::npos) << listing;
  UsedClusters(image);  // fsck.fat finds nothing
}

INSTANTIATE_TEST_SUITE_P(Fat, CompactImage,
                         ::testing::Values(ImageCase{"Fat12", 12, 1440}, ImageCase{"Fat16", 16, 8192},
                                           ImageCase{"Fat32", 32, 70000}),
                         [](const ::testing::TestParamInfo<ImageCase>& param) { return param.param.name; });

}  // namespace
}  // namespace veltramo
