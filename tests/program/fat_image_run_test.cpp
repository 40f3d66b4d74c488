// Whole runs of the program with drive C: on a FAT disk image: the exact
// standard output and exit code, then the image as mtools lists it and as
// fsck.fat -n finds it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "drives/fat/fat_image_drive.h"
#include "support/compaction_runs.h"
#include "support/fat_images.h"
#include "support/test_support.h"
#include "support/vm_disks.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;

const std::string kBanner = "VELTRAMO: KOVA Mail Directory Compact version 20120117";

std::string TrimRight(std::string text) {
  text.erase(text.find_last_not_of(" \r\n") + 1);
  return text;
}

// "YYYY-MM-DD 12:00", the noon `days` days back as mdir shows it.
std::string NoonDaysAgo(int days) {
  const std::string us = vt::DateDaysAgo(days);  // MM/DD/YYYY
  return us.substr(6, 4) + "-" + us.substr(0, 2) + "-" + us.substr(3, 2) + " 12:00";
}

std::string Mtools(const vt::FatImage& image, const std::string& tool, const std::string& arguments) {
  std::string output;
  EXPECT_EQ(image.Mtool(tool, arguments, &output), 0) << tool << " " << arguments << ": " << output;
  return output;
}

// `mdir -a` of a directory and, if `recursive`, the directories below it:
// one line per entry in directory order, "NAME.EXT size date time[ long
// name]" or "NAME <DIR> date time"; each directory opens with "::/PATH:".
std::string Entries(const vt::FatImage& image, const std::string& dir, bool recursive = true) {
  std::istringstream in(Mtools(image, recursive ? "mdir -/ -a" : "mdir -a", "'::/" + dir + "'"));
  std::string text;
  for (std::string line; std::getline(in, line);) {
    line = TrimRight(line);
    if (line.rfind("Directory for ", 0) == 0) {
      text += line.substr(14) + ":\n";
      continue;
    }
    // The volume lines and the totals are no entries.
    if (line.size() < 13 || line[0] == ' ' || line.rfind("Total files", 0) == 0) continue;
    std::string name = TrimRight(line.substr(0, 8));
    const std::string extension = TrimRight(line.substr(9, 3));
    if (!extension.empty()) name += "." + extension;
    std::istringstream rest(line.substr(12));
    std::string size, date, time, longName;
    rest >> size >> date >> time;
    std::getline(rest >> std::ws, longName);
    text += name + " " + size + " " + date + " " + time + (longName.empty() ? "" : " " + longName) + "\n";
  }
  return text;
}

// `mattrib -/ -X` below a directory: "PATH LETTERS" for each entry, by its
// (long) path, sorted.
std::string Attributes(const vt::FatImage& image, const std::string& dir) {
  std::istringstream in(Mtools(image, "mattrib -/ -X", "'::/" + dir + "'"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    lines.push_back(line.substr(blank + 1) + " " + line.substr(0, blank));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The clusters of a directory's chain, counted from `mshowfat` ("<5-7> <9>").
unsigned ChainLength(const vt::FatImage& image, const std::string& dir) {
  const std::string chain = Mtools(image, "mshowfat", "'::/" + dir + "'");
  unsigned clusters = 0;
  for (size_t at = chain.find('<'); at != std::string::npos; at = chain.find('<', at + 1)) {
    unsigned first = 0;
    unsigned last = 0;
    const int read = std::sscanf(chain.c_str() + at, "<%u-%u>", &first, &last);
    clusters += read == 2 ? last - first + 1 : read == 1 ? 1 : 0;
  }
  return clusters;
}

// fsck.fat -n must find nothing; the clusters it counts as free.
unsigned ExpectClean(const vt::FatImage& image) {
  const vt::ClusterCount count = vt::CleanClusterCount(image);
  return count.total - count.used;
}

// The program with C: on the image (`drive` is its --drive path) and C:\KOVA
// current, the clock standing at today's noon. A dry run goes first: it
// prints the report of the real run and leaves the image as it was.
vt::RunResult RunOn(const std::string& drive, const std::string& tail) {
  vt::RunOptions options;
  options.clock = vt::Noon();
  const size_t at = drive.rfind('@');
  const std::string path = at != std::string::npos && at + 2 == drive.size() ? drive.substr(0, at) : drive;
  return vt::RunDryThenReal({"--drive", "C=" + drive, "--cd", R"(C:\KOVA)", tail}, options,
                            [&path] { return vt::Sha256(path); });
}

std::string ClusterWarning(uint32_t size) {
  return "[V] WARNING: Cluster size on drive C: is " + std::to_string(size) + " (" + std::to_string(size / 1024) +
         "k) bytes. Sizes less than 32k are slower.";
}

// A file or, with a trailing "/", a directory of the spool, with the age of
// its date and the attributes mattrib gives it.
struct SpoolEntry {
  SpoolEntry(std::string p, int days = 0, std::string f = "") : path(std::move(p)), daysOld(days), flags(std::move(f)) {}
  std::string path;
  int daysOld;
  std::string flags;
};

void AddSpool(vt::FatImage& image, const std::string& dir, const std::vector<SpoolEntry>& entries) {
  for (const SpoolEntry& entry : entries) {
    const std::string path = dir + "/" + entry.path;
    if (path.back() == '/') {
      image.MakeDirectory(path.substr(0, path.size() - 1));
    } else {
      image.AddFiles(path.substr(0, path.rfind('/')), {path.substr(path.rfind('/') + 1)}, entry.daysOld);
    }
    if (!entry.flags.empty()) image.SetAttributes(path, entry.flags);
  }
}

// A trailing backslash that the control entry drops, and a path relative to
// the current directory C:\KOVA.
const std::string kSpoolControl = "MAIL_IN C:\\KOVA\\MAIL\\IN\\\r\nMAIL_OUT MAIL\\OUT\r\n";

// The directories that kSpoolControl names: C:\KOVA\MAIL\IN, once grown to
// 222 more names, and MAIL\OUT, beside which an interrupted run left
// MAIL\OUT.BAK.
void MakeSpool(vt::FatImage& image) {
  image.MakeDirectory("KOVA/MAIL");
  image.MakeDirectory("KOVA/MAIL/IN");
  image.GrowDirectory("KOVA/MAIL/IN", 222);
  AddSpool(image, "KOVA/MAIL/IN",
           {{"00000001.CMD", 0},
            {"00000002.CMD", 29},
            {"00000003.CMD", 30},
            {"00000004.BSY", 1},
            {"00000005.CMZ", 0},
            {"00000006.BSY", 31},
            {"00000007.CMD", 2},
            {"00000007.BSY", 3},
            {"KOVALANG.IDX", 90},
            {"Mail from the Internet.CMD", 3},
            {"Expired long name.CMD", 50},
            {"00000008.CMD", 0, "+h"},
            {"00000009.CMD", 0, "+s"},
            {"0000000A.CMD", 0, "+r"},
            {"0000000B.CMD", 60, "+r +h"},
            {"SUB/"},
            {"SUB/0000000C.CMD", 5},
            {"SUB/0000000D.CMD", 31},
            {"SUB/0000000F.CMD", 40, "+h"},
            {"SUB/DEEP/", 0, "+h +s"},
            {"SUB/DEEP/0000000E.CMZ", 0},
            {"SUB/Long locked mail.BSY", 0},
            {"SUB/Old long lock.CMZ", 45}});
  AddSpool(image, "KOVA/MAIL",
           {{"OUT/"},
            {"OUT/00000010.CMD", 0},
            {"OUT.BAK/"},
            {"OUT.BAK/00000011.CMD", 1},
            {"OUT.BAK/00000012.CMD", 35},
            {"OUT.BAK/00000013.BSY", 0},
            {"OUT.BAK/OLDSUB/"},
            {"OUT.BAK/OLDSUB/00000014.CMD", 0}});
}

struct ImageCase {
  std::string name;
  vt::ImageLayout layout;
  const char* drive;  // what follows the image path in --drive C=...
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTRAMO_REQUIRE_FAT_TOOLS();
  }
  // A fresh image whose C:\KOVA\KOVA.CTL holds `control`.
  vt::FatImage KovaImage(const vt::ImageLayout& layout, const std::string& control) {
    vt::FatImage image(scratch_ / "disk.img", layout);
    image.MakeDirectory("KOVA");
    image.AddFile("KOVA/KOVA.CTL", control);
    return image;
  }
  vt::TempDir scratch_;
};

class ImageRun : public ImageTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageRun, CompactsTheSpoolAndLeavesTheImageClean) {
  vt::FatImage image = KovaImage(GetParam().layout, kSpoolControl);
  MakeSpool(image);
  const uint32_t clusterSize = GetParam().layout.sectorsPerCluster * GetParam().layout.sectorSize;
  EXPECT_EQ(ChainLength(image, "KOVA/MAIL/IN"), (224 * 32 + clusterSize - 1) / clusterSize);

  const vt::RunResult run = RunOn(image.path() + GetParam().drive, "30 /v");

  const std::string in = R"(C:\KOVA\MAIL\IN)";
  const std::string bak = R"(C:\KOVA\MAIL\IN.BAK)";
  auto moving = [](const std::string& from, const std::string& to, const std::string& name) {
    return "[V]   Moving " + from + "\\" + name + " " + to + "\\" + name;
  };
  auto removing = [](const std::string& name, int days) {
    return "* Removing old file " + name + " (" + vt::DateDaysAgo(days) + ")";
  };
  std::string expected = vt::Lines({kBanner, R"(* Locating mail processing directories in C:\KOVA\KOVA.CTL)",
                                    R"([V]   Found MAIL_IN (MAIL_IN C:\KOVA\MAIL\IN\))",
                                    R"([V]   Found MAIL_OUT (MAIL_OUT MAIL\OUT))"});
  if (clusterSize < 32768) expected += vt::Lines({ClusterWarning(clusterSize)});
  expected += vt::Lines({
      R"(* Compacting C:\KOVA\MAIL\IN)",
      R"([V]   Unextending directory C:\KOVA\MAIL\IN)",
      "  Files older than 30 days will be erased.",
      "[V]   Processing directory " + bak,
      "[V]   Make directory " + in,
      moving(bak, in, "00000001.CMD"),
      moving(bak, in, "00000002.CMD"),
      removing("00000003.CMD", 30),
      "[V]   Erasing file " + bak + R"(\00000003.CMD)",
      moving(bak, in, "00000004.BSY"),
      "[V]   Unlocking " + in + R"(\00000004.BSY (CMD))",
      moving(bak, in, "00000005.CMZ"),
      "[V]   Unlocking " + in + R"(\00000005.CMZ (CMD))",
      removing("00000006.BSY", 31),
      "[V]   Erasing file " + bak + R"(\00000006.BSY)",
      moving(bak, in, "00000007.CMD"),
      moving(bak, in, "00000007.BSY"),
      "[V]   Unlocking " + in + R"(\00000007.BSY (CMD))",
      "[V]   Erasing file " + in + R"(\00000007.CMD)",
      removing("KOVALANG.IDX", 90),
      "* Unable to erase " + bak + R"(\KOVALANG.IDX)",
      moving(bak, in, "KOVALANG.IDX"),
      moving(bak, in, "MAILFR~1.CMD"),
      removing("EXPIRE~1.CMD", 50),
      "[V]   Erasing file " + bak + R"(\EXPIRE~1.CMD)",
      moving(bak, in, "00000008.CMD"),
      moving(bak, in, "00000009.CMD"),
      moving(bak, in, "0000000A.CMD"),
      removing("0000000B.CMD", 60),
      "[V]   Erasing file " + bak + R"(\0000000B.CMD)",
      "* Unable to erase " + bak + R"(\0000000B.CMD)",
      moving(bak, in, "0000000B.CMD"),
      "[V]   Found subdirectory (SUB)",
      "[V]   Processing directory " + bak + R"(\SUB)",
      "[V]   Make directory " + in + R"(\SUB)",
      moving(bak + R"(\SUB)", in + R"(\SUB)", "0000000C.CMD"),
      removing("0000000D.CMD", 31),
      "[V]   Erasing file " + bak + R"(\SUB\0000000D.CMD)",
      removing("0000000F.CMD", 40),
      "[V]   Erasing file " + bak + R"(\SUB\0000000F.CMD)",
      "* Unable to erase " + bak + R"(\SUB\0000000F.CMD)",
      moving(bak + R"(\SUB)", in + R"(\SUB)", "0000000F.CMD"),
      "[V]   Found subdirectory (DEEP)",
      "[V]   Processing directory " + bak + R"(\SUB\DEEP)",
      "[V]   Make directory " + in + R"(\SUB\DEEP)",
      moving(bak + R"(\SUB\DEEP)", in + R"(\SUB\DEEP)", "0000000E.CMZ"),
      "[V]   Unlocking " + in + R"(\SUB\DEEP\0000000E.CMZ (CMD))",
      "[V]   Removing directory " + bak + R"(\SUB\DEEP)",
      moving(bak + R"(\SUB)", in + R"(\SUB)", "LONGLO~1.BSY"),
      "[V]   Unlocking " + in + R"(\SUB\LONGLO~1.BSY (CMD))",
      removing("OLDLON~1.CMZ", 45),
      "[V]   Erasing file " + bak + R"(\SUB\OLDLON~1.CMZ)",
      "[V]   Removing directory " + bak + R"(\SUB)",
      "[V]   Removing directory " + bak,
      "  It took 0 second(s) to compact " + in});
  // The leftover is handed back before the directory is moved aside; its
  // subdirectory goes the same way both times.
  const std::string out = R"(MAIL\OUT)";
  const std::string outBak = R"(MAIL\OUT.BAK)";
  const std::string oldSub = vt::Lines({"[V]   Found subdirectory (OLDSUB)",
                                        "[V]   Processing directory " + outBak + R"(\OLDSUB)",
                                        "[V]   Make directory " + out + R"(\OLDSUB)",
                                        moving(outBak + R"(\OLDSUB)", out + R"(\OLDSUB)", "00000014.CMD"),
                                        "[V]   Removing directory " + outBak + R"(\OLDSUB)"});
  expected += vt::Lines({"* Compacting " + out, "[V]   Unextending directory " + out,
                         "  Files older than 30 days will be erased.", "[V]   Processing directory " + outBak,
                         moving(outBak, out, "00000011.CMD"), removing("00000012.CMD", 35),
                         "[V]   Erasing file " + outBak + R"(\00000012.CMD)", moving(outBak, out, "00000013.BSY"),
                         "[V]   Unlocking " + out + R"(\00000013.BSY (CMD))"}) +
              oldSub +
              vt::Lines({"[V]   Removing directory " + outBak, "[V]   Processing directory " + outBak,
                         "[V]   Make directory " + out, moving(outBak, out, "00000010.CMD"),
                         moving(outBak, out, "00000011.CMD"), moving(outBak, out, "00000013.CMD")}) +
              oldSub + vt::Lines({"[V]   Removing directory " + outBak, "  It took 0 second(s) to compact " + out});
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");

  ExpectClean(image);
  // Directory order: a new entry takes the first free slot, as under DOS.
  // The rebuilt directories carry the clock's date, the files their own.
  const std::string today = NoonDaysAgo(0);
  auto dir = [&](const std::string& name) { return name + " <DIR> " + today; };
  auto file = [](const std::string& name, int days, size_t size = 12) {
    return name + " " + std::to_string(size) + " " + NoonDaysAgo(days);
  };
  const std::string inAfter =
            vt::Tree({"::/KOVA/MAIL/IN:", dir("."), dir(".."), file("00000001.CMD", 0), file("00000002.CMD", 29),
                      file("00000004.CMD", 1), file("00000005.CMD", 0), file("KOVALANG.IDX", 90),
                      file("00000007.CMD", 3), file("MAILFR~1.CMD", 3, 26) + " Mail from the Internet.CMD",
                      file("00000008.CMD", 0), file("00000009.CMD", 0), file("0000000A.CMD", 0),
                      file("0000000B.CMD", 60), dir("SUB"), "::/KOVA/MAIL/IN/SUB:", dir("."), dir(".."),
                      file("0000000C.CMD", 5), file("0000000F.CMD", 40), dir("DEEP"), file("LONGLO~1.CMD", 0, 20),
                      "::/KOVA/MAIL/IN/SUB/DEEP:",
                      dir("."), dir(".."), file("0000000E.CMD", 0)});
  const std::string outAfter =
            vt::Tree({"::/KOVA/MAIL/OUT:", dir("."), dir(".."), file("00000010.CMD", 0), file("00000011.CMD", 1),
                      file("00000013.CMD", 0), dir("OLDSUB"), "::/KOVA/MAIL/OUT/OLDSUB:", dir("."), dir(".."),
                      file("00000014.CMD", 0)});
  EXPECT_EQ(Entries(image, "KOVA/MAIL/IN"), inAfter);
  EXPECT_EQ(Entries(image, "KOVA/MAIL/OUT"), outAfter);
  // No temporary directory is left; attributes went with their files, and
  // each directory made anew has those of the one it replaces. A long name goes with its file and
  // is dropped when the file gets a new name: it would still say BSY.
  const std::string attributesAfter = vt::Tree({
      "::/KOVA/MAIL D",
      "::/KOVA/MAIL/IN D",
      "::/KOVA/MAIL/IN/00000001.CMD A",
      "::/KOVA/MAIL/IN/00000002.CMD A",
      "::/KOVA/MAIL/IN/00000004.CMD A",
      "::/KOVA/MAIL/IN/00000005.CMD A",
      "::/KOVA/MAIL/IN/00000007.CMD A",
      "::/KOVA/MAIL/IN/00000008.CMD AH",
      "::/KOVA/MAIL/IN/00000009.CMD AS",
      "::/KOVA/MAIL/IN/0000000A.CMD AR",
      "::/KOVA/MAIL/IN/0000000B.CMD AHR",
      "::/KOVA/MAIL/IN/KOVALANG.IDX A",
      "::/KOVA/MAIL/IN/Mail from the Internet.CMD A",
      "::/KOVA/MAIL/IN/SUB D",
      "::/KOVA/MAIL/IN/SUB/0000000C.CMD A",
      "::/KOVA/MAIL/IN/SUB/0000000F.CMD AH",
      "::/KOVA/MAIL/IN/SUB/DEEP DSH",
      "::/KOVA/MAIL/IN/SUB/DEEP/0000000E.CMD A",
      "::/KOVA/MAIL/IN/SUB/LONGLO~1.CMD A",
      "::/KOVA/MAIL/OUT D",
      "::/KOVA/MAIL/OUT/00000010.CMD A",
      "::/KOVA/MAIL/OUT/00000011.CMD A",
      "::/KOVA/MAIL/OUT/00000013.CMD A",
      "::/KOVA/MAIL/OUT/OLDSUB D",
      "::/KOVA/MAIL/OUT/OLDSUB/00000014.CMD A"});
  EXPECT_EQ(Attributes(image, "KOVA/MAIL"), attributesAfter);
  EXPECT_EQ(ChainLength(image, "KOVA/MAIL/IN"), 1u);
  EXPECT_EQ(Mtools(image, "mtype", "::/KOVA/MAIL/IN/00000007.CMD"), "00000007.BSY");

  // A second, quiet run reads back what the first one wrote: it moves
  // everything again in the same order and still reports the old files it
  // cannot erase.
  const vt::RunResult again = RunOn(image.path() + GetParam().drive, "30");
  EXPECT_EQ(again.out,
            vt::Lines({kBanner, R"(* Locating mail processing directories in C:\KOVA\KOVA.CTL)",
                       "* Compacting " + in, "  Files older than 30 days will be erased.",
                       removing("KOVALANG.IDX", 90), "* Unable to erase " + bak + R"(\KOVALANG.IDX)",
                       removing("0000000B.CMD", 60), "* Unable to erase " + bak + R"(\0000000B.CMD)",
                       removing("0000000F.CMD", 40), "* Unable to erase " + bak + R"(\SUB\0000000F.CMD)",
                       "  It took 0 second(s) to compact " + in, "* Compacting " + out,
                       "  Files older than 30 days will be erased.", "  It took 0 second(s) to compact " + out}));
  EXPECT_EQ(again.exitCode, 0);
  ExpectClean(image);
  EXPECT_EQ(Entries(image, "KOVA/MAIL/IN"), inAfter);
  EXPECT_EQ(Entries(image, "KOVA/MAIL/OUT"), outAfter);
  EXPECT_EQ(Attributes(image, "KOVA/MAIL"), attributesAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageRun,
    ::testing::Values(
        ImageCase{"Fat12", {.fatBits = 12, .kilobytes = 1440, .sectorsPerCluster = 2}, ""},
        ImageCase{"Fat12Partition32k",
                  {.fatBits = 12, .kilobytes = 4096, .sectorsPerCluster = 64, .partitionSector = 63,
                   .partitionType = 0x01},
                  "@1"},
        ImageCase{"Fat16", {.fatBits = 16, .kilobytes = 8192, .sectorsPerCluster = 2}, ""},
        ImageCase{"Fat16Partition", {.fatBits = 16, .kilobytes = 16384, .sectorsPerCluster = 4, .partitionSector = 63},
                  "@1"},
        ImageCase{"Fat16Sectors4096", {.fatBits = 16, .kilobytes = 20480, .sectorSize = 4096}, ""},
        ImageCase{"Fat32", {.fatBits = 32, .kilobytes = 70000, .sectorsPerCluster = 2}, ""},
        // Without @N the drive takes the first FAT partition.
        ImageCase{"Fat32Partition",
                  {.fatBits = 32, .kilobytes = 70000, .sectorsPerCluster = 2, .partitionSector = 2048,
                   .partitionType = 0x0C},
                  ""}),
    [](const ::testing::TestParamInfo<ImageCase>& param) { return param.param.name; });

// `count` names PREFIX0001.CMD and on, eight characters before the dot.
std::vector<std::string> Numbered(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) {
    const std::string digits = std::to_string(i);
    names.push_back(prefix + std::string(8 - prefix.size() - digits.size(), '0') + digits + ".CMD");
  }
  return names;
}

// `listing` with the line of entry `name` replaced by `line`.
std::string WithLine(std::string listing, const std::string& name, const std::string& line) {
  const size_t at = listing.find("\n" + name + " ");
  if (at == std::string::npos) return listing + "(no " + name + ")\n";
  return listing.replace(at + 1, listing.find('\n', at + 1) - at - 1, line);
}

using ImageRunLimits = ImageRun;

// 1024-byte clusters hold 32 entries: a directory of more than 96 is moved
// whole, one of 96 is rebuilt. The outgoing directory sits in the root, whose
// subdirectories point ".." at cluster 0 on FAT32 too.
TEST_P(ImageRunLimits, DirectoriesAboveTheEntryLimitMoveWhole) {
  vt::FatImage image = KovaImage(GetParam().layout, "MAIL_IN C:\\KOVA\\MAIL\\IN\r\nMAIL_OUT \\OUTBOX\r\n");
  image.MakeDirectory("KOVA/MAIL");
  image.MakeDirectory("KOVA/MAIL/IN");
  image.AddFiles("KOVA/MAIL/IN", Numbered("M", 95), 100);
  AddSpool(image, "KOVA/MAIL/IN", {{"00000001.BSY", 0}, {"SUB/"}, {"SUB/OLD.CMD", 100}});
  image.MakeDirectory("OUTBOX");
  image.MakeDirectory("OUTBOX/BIG");
  image.AddFiles("OUTBOX/BIG", Numbered("B", 95), 100);
  AddSpool(image, "OUTBOX/BIG", {{"B.BSY", 0, "+r"}, {"INNER/"}, {"INNER/OLD.CMD", 100}});
  image.SetAttributes("OUTBOX/BIG", "+h");
  image.MakeDirectory("OUTBOX/EDGE");
  image.AddFiles("OUTBOX/EDGE", Numbered("E", 95), 0);
  AddSpool(image, "OUTBOX/EDGE", {{"OLD.CMD", 40}});
  const std::string rootBefore = Entries(image, "", false);
  const std::string mailBefore = Entries(image, "KOVA/MAIL", false);
  const std::string inBefore = Entries(image, "KOVA/MAIL/IN");
  const std::string outBefore = Entries(image, "OUTBOX", false);
  const std::string bigBefore = Entries(image, "OUTBOX/BIG");
  const std::string bigAttributes = Attributes(image, "OUTBOX/BIG");

  const vt::RunResult run = RunOn(image.path() + GetParam().drive, "30 /v");

  const std::string out = R"(\OUTBOX)";
  const std::string outBak = R"(\OUTBOX.BAK)";
  std::string expected = vt::Lines(
      {kBanner, R"(* Locating mail processing directories in C:\KOVA\KOVA.CTL)",
       R"([V]   Found MAIL_IN (MAIL_IN C:\KOVA\MAIL\IN))", R"([V]   Found MAIL_OUT (MAIL_OUT \OUTBOX))",
       ClusterWarning(1024), R"(* Compacting C:\KOVA\MAIL\IN)", R"([V]   Unextending directory C:\KOVA\MAIL\IN)",
       "  Files older than 30 days will be erased.", R"([V]   Processing directory C:\KOVA\MAIL\IN.BAK)",
       R"(  It took 0 second(s) to compact C:\KOVA\MAIL\IN)", "* Compacting " + out,
       "[V]   Unextending directory " + out, "  Files older than 30 days will be erased.",
       "[V]   Processing directory " + outBak, "[V]   Make directory " + out, "[V]   Found subdirectory (BIG)",
       "[V]   Processing directory " + outBak + R"(\BIG)", "[V]   Found subdirectory (EDGE)",
       "[V]   Processing directory " + outBak + R"(\EDGE)", "[V]   Make directory " + out + R"(\EDGE)"});
  const std::string today = NoonDaysAgo(0);
  std::string edgeAfter = "::/OUTBOX/EDGE:\n. <DIR> " + today + "\n.. <DIR> " + today + "\n";
  for (const std::string& name : Numbered("E", 95)) {
    expected += vt::Lines({"[V]   Moving " + outBak + R"(\EDGE\)" + name + " " + out + R"(\EDGE\)" + name});
    edgeAfter += name + " 12 " + today + "\n";
  }
  expected += vt::Lines({"* Removing old file OLD.CMD (" + vt::DateDaysAgo(40) + ")",
                         "[V]   Erasing file " + outBak + R"(\EDGE\OLD.CMD)",
                         "[V]   Removing directory " + outBak + R"(\EDGE)", "[V]   Removing directory " + outBak,
                         "  It took 0 second(s) to compact " + out});
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exitCode, 0);

  ExpectClean(image);
  // What was moved whole keeps its entry, its date and attributes, and all
  // it held: old files, lock names, subdirectories.
  EXPECT_EQ(Entries(image, "", false), WithLine(rootBefore, "OUTBOX", "OUTBOX <DIR> " + today));
  EXPECT_EQ(Entries(image, "KOVA/MAIL", false), mailBefore);
  EXPECT_EQ(Entries(image, "KOVA/MAIL/IN"), inBefore);
  std::string outAfter = outBefore;
  for (const std::string name : {".", "..", "EDGE"}) outAfter = WithLine(outAfter, name, name + " <DIR> " + today);
  EXPECT_EQ(Entries(image, "OUTBOX", false), outAfter);
  EXPECT_EQ(Entries(image, "OUTBOX/BIG"), bigBefore);
  EXPECT_EQ(Attributes(image, "OUTBOX/BIG"), bigAttributes);
  EXPECT_EQ(Entries(image, "OUTBOX/EDGE"), edgeAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageRunLimits,
    ::testing::Values(ImageCase{"Fat16", {.fatBits = 16, .kilobytes = 8192, .sectorsPerCluster = 2}, ""},
                      ImageCase{"Fat32Partition",
                                {.fatBits = 32, .kilobytes = 70000, .sectorsPerCluster = 2, .partitionSector = 2048,
                                 .partitionType = 0x0C},
                                "@1"}),
    [](const ::testing::TestParamInfo<ImageCase>& param) { return param.param.name; });

class ImageRunFullDisk : public ImageTest {
 protected:
  // Fills the 1024-byte clusters of the image with one file, ::/FILLER, but for `left` of them.
  void FillAllBut(const vt::FatImage& image, unsigned left) {
    const unsigned free = ExpectClean(image);
    vt::WriteFile(scratch_ / "FILLER", std::string((free - left) * 1024, 'x'));
    std::string output;
    ASSERT_EQ(image.Mtool("mcopy", "'" + scratch_.path() + "/FILLER' ::/", &output), 0) << output;
    ASSERT_EQ(ExpectClean(image), left);
  }
};

TEST_F(ImageRunFullDisk, MailStaysUnderItsOwnNameUntilThereIsRoom) {
  vt::FatImage image =
      KovaImage({.fatBits = 12, .kilobytes = 1440, .sectorsPerCluster = 2}, "MAIL_IN C:\\KOVA\\MAIL\\IN\r\n");
  AddSpool(image, "KOVA", {{"MAIL/"}, {"MAIL/IN/"}, {"MAIL/IN/00000001.CMD", 0}, {"MAIL/IN/00000002.BSY", 0}});
  // Not one cluster is left for the new directory.
  FillAllBut(image, 0);

  const vt::RunResult full = RunOn(image.path(), "30 /v");
  EXPECT_EQ(full.out, vt::Lines({kBanner, R"(* Locating mail processing directories in C:\KOVA\KOVA.CTL)",
                                 R"([V]   Found MAIL_IN (MAIL_IN C:\KOVA\MAIL\IN))", ClusterWarning(1024),
                                 R"(* Compacting C:\KOVA\MAIL\IN)", R"([V]   Unextending directory C:\KOVA\MAIL\IN)",
                                 "  Files older than 30 days will be erased.",
                                 R"([V]   Processing directory C:\KOVA\MAIL\IN.BAK)",
                                 R"([V]   Make directory C:\KOVA\MAIL\IN)",
                                 R"(* Unable to create destination path C:\KOVA\MAIL\IN)"}));
  EXPECT_EQ(full.exitCode, 0);
  EXPECT_EQ(ExpectClean(image), 0u) << "the failed directory must not keep a cluster";
  EXPECT_EQ(Attributes(image, "KOVA/MAIL"),
            vt::Tree({"::/KOVA/MAIL D", "::/KOVA/MAIL/IN D", "::/KOVA/MAIL/IN/00000001.CMD A",
                      "::/KOVA/MAIL/IN/00000002.BSY A"}));

  // With room again, the next run compacts it.
  std::string output;
  ASSERT_EQ(image.Mtool("mdel", "::/FILLER", &output), 0) << output;
  const vt::RunResult later = RunOn(image.path(), "30");
  EXPECT_EQ(later.out, vt::Lines({kBanner, R"(* Locating mail processing directories in C:\KOVA\KOVA.CTL)",
                                  R"(* Compacting C:\KOVA\MAIL\IN)", "  Files older than 30 days will be erased.",
                                  R"(  It took 0 second(s) to compact C:\KOVA\MAIL\IN)"}));
  EXPECT_EQ(later.exitCode, 0);
  ExpectClean(image);
  EXPECT_EQ(Attributes(image, "KOVA/MAIL"), vt::Tree({"::/KOVA/MAIL D", "::/KOVA/MAIL/IN D",
                                                      "::/KOVA/MAIL/IN/00000001.CMD A",
                                                      "::/KOVA/MAIL/IN/00000002.CMD A"}));
}

TEST_F(ImageRunFullDisk, ASubdirectoryWithoutRoomToBeMadeAnewIsMovedWhole) {
  vt::FatImage image =
      KovaImage({.fatBits = 12, .kilobytes = 1440, .sectorsPerCluster = 2}, "MAIL_IN C:\\KOVA\\MAIL\\IN\r\n");
  AddSpool(image, "KOVA",
           {{"MAIL/"}, {"MAIL/IN/"}, {"MAIL/IN/SUB/"}, {"MAIL/IN/SUB/00000002.BSY", 0}, {"MAIL/IN/00000001.CMD", 0}});
  // One cluster is left: the new IN takes it, its SUB finds none.
  FillAllBut(image, 1);

  const vt::RunResult run = RunOn(image.path(), "30 /v");
  EXPECT_EQ(run.out, vt::Lines({kBanner, R"(* Locating mail processing directories in C:\KOVA\KOVA.CTL)",
                                R"([V]   Found MAIL_IN (MAIL_IN C:\KOVA\MAIL\IN))", ClusterWarning(1024),
                                R"(* Compacting C:\KOVA\MAIL\IN)", R"([V]   Unextending directory C:\KOVA\MAIL\IN)",
                                "  Files older than 30 days will be erased.",
                                R"([V]   Processing directory C:\KOVA\MAIL\IN.BAK)",
                                R"([V]   Make directory C:\KOVA\MAIL\IN)", R"([V]   Found subdirectory (SUB))",
                                R"([V]   Processing directory C:\KOVA\MAIL\IN.BAK\SUB)",
                                R"([V]   Make directory C:\KOVA\MAIL\IN\SUB)",
                                R"(* Unable to create destination path C:\KOVA\MAIL\IN\SUB)",
                                R"([V]   Moving C:\KOVA\MAIL\IN.BAK\00000001.CMD C:\KOVA\MAIL\IN\00000001.CMD)",
                                R"([V]   Removing directory C:\KOVA\MAIL\IN.BAK)",
                                R"(  It took 0 second(s) to compact C:\KOVA\MAIL\IN)"}));
  EXPECT_EQ(run.exitCode, 0);
  ExpectClean(image);
  // Moved whole, the lock file inside keeps its name.
  EXPECT_EQ(Attributes(image, "KOVA/MAIL"),
            vt::Tree({"::/KOVA/MAIL D", "::/KOVA/MAIL/IN D", "::/KOVA/MAIL/IN/00000001.CMD A", "::/KOVA/MAIL/IN/SUB D",
                      "::/KOVA/MAIL/IN/SUB/00000002.BSY A"}));
}

// With 32 entries to a cluster, the long-name slots of both files below
// cross a cluster boundary: the erased one at slots 31-34 of the old
// directory, the moved one at slots 63-66 there and 31-34 in the new one.
using ImageRunLongNames = ImageTest;

TEST_F(ImageRunLongNames, SlotsAcrossAClusterBoundaryGoWithTheirFile) {
  vt::FatImage image =
      KovaImage({.fatBits = 16, .kilobytes = 8192, .sectorsPerCluster = 2}, "MAIL_IN C:\\KOVA\\IN\r\n");
  image.MakeDirectory("KOVA/IN");
  image.AddFiles("KOVA/IN", Numbered("S", 29), 0);
  image.AddFiles("KOVA/IN", {"Expired straddling mail.CMD"}, 100);
  image.AddFiles("KOVA/IN", Numbered("O", 28), 100);
  image.AddFiles("KOVA/IN", {"Straddling long name number one.CMD"}, 0);
  ASSERT_EQ(ChainLength(image, "KOVA/IN"), 3u);

  const vt::RunResult run = RunOn(image.path(), "30");

  std::string expected = vt::Lines({kBanner, R"(* Locating mail processing directories in C:\KOVA\KOVA.CTL)",
                                    R"(* Compacting C:\KOVA\IN)", "  Files older than 30 days will be erased.",
                                    "* Removing old file EXPIRE~1.CMD (" + vt::DateDaysAgo(100) + ")"});
  for (const std::string& name : Numbered("O", 28)) {
    expected += vt::Lines({"* Removing old file " + name + " (" + vt::DateDaysAgo(100) + ")"});
  }
  expected += vt::Lines({R"(  It took 0 second(s) to compact C:\KOVA\IN)"});
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exitCode, 0);
  ExpectClean(image);
  const std::string today = NoonDaysAgo(0);
  std::string entries = "::/KOVA/IN:\n. <DIR> " + today + "\n.. <DIR> " + today + "\n";
  for (const std::string& name : Numbered("S", 29)) entries += name + " 12 " + today + "\n";
  entries += "STRADD~1.CMD 35 " + today + " Straddling long name number one.CMD\n";
  EXPECT_EQ(Entries(image, "KOVA/IN"), entries);
  EXPECT_EQ(ChainLength(image, "KOVA/IN"), 2u);
}

// A run that changes nothing leaves the image as it found it, byte for
// byte: a volume left dirty by another system, a free count marked unknown,
// FAT copies that differ are not this program's to tidy.
using ImageRunUnchanged = ImageTest;

TEST_F(ImageRunUnchanged, ARunThatFindsNoControlFileWritesNothing) {
  const struct {
    const char* name;
    vt::ImageLayout layout;
  } cases[] = {
      {"FAT16", {.fatBits = 16, .kilobytes = 8192}},
      {"FAT32", {.fatBits = 32, .kilobytes = 70000}},
  };
  for (const auto& c : cases) {
    vt::FatImage image(scratch_ / (std::string(c.name) + ".img"), c.layout);
    image.MakeDirectory("KOVA");
    image.AddFile("KOVA/README.TXT", "no control file here");
    const std::string boot = vt::ReadBytes(image.path(), 0, 512);
    const auto field = [&](size_t at, size_t count) {
      uint32_t value = 0;
      for (size_t i = 0; i < count; ++i) value |= uint32_t{static_cast<uint8_t>(boot[at + i])} << (8 * i);
      return value;
    };
    const uint32_t bps = field(11, 2);
    const uint32_t sectorsPerFat = c.layout.fatBits == 32 ? field(36, 4) : field(22, 2);
    image.SetFatEntry(1, c.layout.fatBits == 32 ? 0x07FFFFFF : 0x7FFF);  // dirty
    // The second FAT claims a cluster near the end that the first leaves free.
    vt::PatchBytes(image.path(), uint64_t{field(14, 2) + sectorsPerFat} * bps - 4, "\xF7\xFF");
    if (c.layout.fatBits == 32) vt::PatchBytes(image.path(), uint64_t{field(48, 2)} * bps + 488, "\xFF\xFF\xFF\xFF");
    const std::string before = vt::ReadFile(image.path());
    const vt::RunResult run = RunOn(image.path(), "30");
    EXPECT_NE(run.exitCode, 0) << c.name;
    EXPECT_TRUE(vt::ReadFile(image.path()) == before) << c.name << "\n" << run.out << run.err;
  }
}

// A virtual machine's disk in another format than raw: the run on it prints
// what the same run on the raw image prints, QEMU finds the disk sound, and
// converted back to raw it is clean and lists exactly as the raw image does.
struct VirtualDiskCase {
  std::string name;
  const char* format;  // qemu-img's name for it
  vt::ImageLayout layout;
  const char* drive;
  const char* options = "";  // qemu-img's options for the format
};

void PrintTo(const VirtualDiskCase& c, std::ostream* out) { *out << c.name; }

class VirtualDiskRun : public ImageTest, public ::testing::WithParamInterface<VirtualDiskCase> {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    if (IsSkipped()) return;
    VELTRAMO_REQUIRE_QEMU_TOOLS();
  }
};

TEST_P(VirtualDiskRun, RunsAsOnTheRawImageAndLeavesTheDiskSound) {
  vt::FatImage image = KovaImage(GetParam().layout, kSpoolControl);
  MakeSpool(image);
  const std::string disk = scratch_ / (std::string("disk.") + GetParam().format);
  vt::ConvertImage(image.path(), disk, GetParam().format, GetParam().options);

  const vt::RunResult raw = RunOn(image.path() + GetParam().drive, "30 /v");
  ASSERT_EQ(raw.exitCode, 0) << raw.out << raw.err;
  const std::string entries = Entries(image, "");
  const std::string attributes = Attributes(image, "");

  const vt::RunResult run = RunOn(disk + GetParam().drive, "30 /v");
  EXPECT_EQ(run.out, raw.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  // Every qemu-nbd the runs started has ended and been reaped.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  std::string report;
  // QEMU has no check for VHD.
  if (std::string(GetParam().format) != "vpc") {
    EXPECT_EQ(vt::CheckImage(disk, &report), 0) << report;
  }

  vt::ConvertImage(disk, image.path(), "raw");
  ExpectClean(image);
  EXPECT_EQ(Entries(image, ""), entries);
  EXPECT_EQ(Attributes(image, ""), attributes);
}

const vt::ImageLayout kVirtualFat16 = {.fatBits = 16, .kilobytes = 8192, .sectorsPerCluster = 2};

INSTANTIATE_TEST_SUITE_P(
    Formats, VirtualDiskRun,
    ::testing::Values(VirtualDiskCase{"Qcow2", "qcow2", kVirtualFat16, ""},
                      VirtualDiskCase{"Vdi", "vdi", kVirtualFat16, ""},
                      VirtualDiskCase{"Vmdk", "vmdk", kVirtualFat16, ""},
                      // A descriptor file that names a raw extent beside it.
                      VirtualDiskCase{"VmdkDescriptor", "vmdk", kVirtualFat16, "", "subformat=monolithicFlat"},
                      VirtualDiskCase{"Vhdx", "vhdx", kVirtualFat16, ""},
                      VirtualDiskCase{"DynamicVhd", "vpc", kVirtualFat16, ""},
                      VirtualDiskCase{"Qed", "qed", kVirtualFat16, ""},
                      VirtualDiskCase{"Qcow2Partition",
                                      "qcow2",
                                      {.fatBits = 32, .kilobytes = 70000, .sectorsPerCluster = 2,
                                       .partitionSector = 2048, .partitionType = 0x0C},
                                      "@1"}),
    [](const ::testing::TestParamInfo<VirtualDiskCase>& param) { return param.param.name; });

using VirtualDisk = VirtualDiskRun;

// Only the top layer of a qcow2 chain is written: the backing file, which
// other disks may share, stays as it was.
TEST_F(VirtualDisk, AQcow2OnABackingFileIsWrittenInItsTopLayer) {
  vt::FatImage image = KovaImage(kVirtualFat16, kSpoolControl);
  MakeSpool(image);
  const std::string base = scratch_ / "base.qcow2";
  const std::string top = scratch_ / "top.qcow2";
  vt::ConvertImage(image.path(), base, "qcow2");
  std::string output;
  ASSERT_EQ(vt::RunShell("qemu-img create -q -f qcow2 -F qcow2 -b '" + base + "' '" + top + "'", &output), 0) << output;
  const std::string baseHash = vt::Sha256(base);

  const vt::RunResult raw = RunOn(image.path(), "30");
  const std::string entries = Entries(image, "");
  const vt::RunResult run = RunOn(top, "30");
  EXPECT_EQ(run.out, raw.out);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(vt::Sha256(base), baseHash);
  EXPECT_EQ(vt::CheckImage(top, &output), 0) << output;
  vt::ConvertImage(top, image.path(), "raw");
  ExpectClean(image);
  EXPECT_EQ(Entries(image, ""), entries);
}

// An image that a running qemu-nbd serves (as a virtual machine would hold
// it) is refused in one line, for a dry run as well, and left unchanged.
TEST_F(VirtualDisk, AnImageInUseByQemuIsRefusedAndLeftAlone) {
  vt::FatImage image = KovaImage(kVirtualFat16, kSpoolControl);
  MakeSpool(image);
  const std::string disk = scratch_ / "disk.qcow2";
  vt::ConvertImage(image.path(), disk, "qcow2");
  for (const auto& [path, format] : {std::pair{disk, "qcow2"}, std::pair{image.path(), "raw"}}) {
    const std::string pidFile = scratch_ / "server.pid";
    std::string output;
    ASSERT_EQ(vt::RunShell("qemu-nbd --fork --persistent -f " + std::string(format) + " -k '" + (scratch_ / "sock") +
                               "' --pid-file='" + pidFile + "' '" + path + "'",
                           &output),
              0)
        << output;
    const std::string hash = vt::Sha256(path);
    for (const bool dryRun : {false, true}) {
      std::vector<std::string> arguments = {"--drive", "C=" + path, "--cd", R"(C:\KOVA)", "30"};
      if (dryRun) arguments.insert(arguments.begin(), "--dry-run");
      const vt::RunResult run = vt::RunInProcess(arguments);
      EXPECT_EQ(run.exitCode, 2) << format;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.rfind("veltramo: " + path + ": the image is in use by another program", 0), 0u) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_EQ(vt::Sha256(path), hash);
    vt::RunShell("kill $(cat '" + pidFile + "'); while kill -0 $(cat '" + pidFile + "') 2>/dev/null; do sleep 0.01; done",
                 &output);
  }
}

// QEMU writes no compressed VMDK: it is refused before anything is written,
// with what to do, and a dry run still reads it.
TEST_F(VirtualDisk, AStreamOptimizedVmdkIsOnlyRead) {
  vt::FatImage image = KovaImage(kVirtualFat16, kSpoolControl);
  MakeSpool(image);
  const std::string disk = scratch_ / "stream.vmdk";
  vt::ConvertImage(image.path(), disk, "vmdk", "subformat=streamOptimized");
  const std::string hash = vt::Sha256(disk);
  const vt::RunResult run = vt::RunInProcess({"--drive", "C=" + disk, "--cd", R"(C:\KOVA)", "30"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "veltramo: " + disk +
                         ": a stream-optimized (compressed) VMDK can only be read; convert it first (qemu-img convert "
                         "-O vmdk)\n");
  const vt::RunResult dry = vt::RunInProcess({"--dry-run", "--drive", "C=" + disk, "--cd", R"(C:\KOVA)", "30"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find(R"(* Compacting C:\KOVA\MAIL\IN)"), std::string::npos) << dry.out;
  EXPECT_EQ(vt::Sha256(disk), hash);
}

// The qemu-nbd a run starts ends with it, also when the run is killed, and
// a run started at once after the kill is not refused.
TEST_F(VirtualDisk, TheServerDoesNotOutliveAKilledRun) {
  vt::FatImage image = KovaImage(kVirtualFat16, kSpoolControl);
  MakeSpool(image);
  const std::string disk = scratch_ / "disk.qcow2";
  vt::ConvertImage(image.path(), disk, "qcow2");
  for (int attempt = 0; attempt < 3; ++attempt) {
    const pid_t run = ::fork();
    if (run == 0) {
      const ImageOpenResult opened = OpenFatImage(disk, 0);
      ::kill(::getpid(), opened.drive ? SIGKILL : SIGABRT);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run could not open the disk";
    const vt::RunResult rerun = vt::RunInProcess({"--drive", "C=" + disk, "--cd", R"(C:\KOVA)", "30"});
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_EQ(rerun.err, "");
  }
  std::string report;
  EXPECT_EQ(vt::CheckImage(disk, &report), 0) << report;
}

// Sends a copy of descriptor `fd` over the Unix socket `socket`: the file
// stays open, and locked, while the message waits unread.
bool SendDescriptor(int socket, int fd) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(socket, &message, 0) == 1;
}

// A run on the image at `path` while `release` lets go of what holds it: it
// waits at least `atLeast`, then does its job.
template <class Release>
void ExpectRunWaitsThenWrites(const std::string& path, std::chrono::milliseconds atLeast, Release release) {
  const std::string before = vt::ReadFile(path);
  std::thread releasing(release);
  const auto start = std::chrono::steady_clock::now();
  const vt::RunResult rerun = vt::RunInProcess({"--drive", "C=" + path, "--cd", R"(C:\KOVA)", "30"});
  const auto waited = std::chrono::steady_clock::now() - start;
  releasing.join();
  EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
  EXPECT_EQ(rerun.err, "");
  EXPECT_GE(waited, atLeast);
  EXPECT_NE(vt::ReadFile(path), before);
}

// A server that a killed run left goes once it has written what it was
// sent, which may take a moment; a run started meanwhile waits for it. One
// whose run is alive is another run's, and refused at once. The stand-in
// holds the image locked, as the server does, with the server's mark of
// the run that started it, until the test lets it go.
class LockedByAServer {
 public:
  // `lingerFd`, when given: the stand-in also sends its locked descriptor
  // there, so that its lock outlives it until the test closes that socket, as
  // the kernel keeps a server's lock a moment after its descriptors are gone.
  LockedByAServer(const std::string& path, bool runAlive, int lingerFd = -1) {
    int hold[2];
    int ready[2];
    if (::pipe(hold) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    run_ = ::fork();
    if (run_ == 0) {
      const std::string mark = "--description=veltramo run " + std::to_string(::getpid());
      // Without its run the stand-in belongs to init: the run is gone.
      if (::fork() == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        const char told = fd >= 0 && ::flock(fd, LOCK_SH) == 0 && (lingerFd < 0 || SendDescriptor(lingerFd, fd)) ? 'y' : 'n';
        if (lingerFd >= 0) ::close(lingerFd);
        ::dup2(hold[0], 0);
        ::close(hold[1]);
        const pid_t self = ::getpid();
        char message[1 + sizeof self];
        message[0] = told;
        std::memcpy(message + 1, &self, sizeof self);
        [[maybe_unused]] const ssize_t written = ::write(ready[1], message, sizeof message);
        ::execl("/bin/sh", "sh", "-c", "read line", mark.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (runAlive) ::pause();
      ::_exit(0);
    }
    ::close(hold[0]);
    ::close(ready[1]);
    release_ = hold[1];
    char message[1 + sizeof(pid_t)] = {};
    const bool started = ::read(ready[0], message, sizeof message) == sizeof message && message[0] == 'y';
    ::close(ready[0]);
    if (!runAlive) ::waitpid(run_, nullptr, 0);
    if (!started) throw std::runtime_error("cannot lock " + path);
    // Until its exec the stand-in is a copy of this test, without the mark
    // that names its run: a busy machine may take a while to get there.
    pid_t standIn = 0;
    std::memcpy(&standIn, message + 1, sizeof standIn);
    const std::string mark = "veltramo run " + std::to_string(run_);
    const std::string cmdline = "/proc/" + std::to_string(standIn) + "/cmdline";
    for (int tries = 0; vt::ReadFile(cmdline).find(mark) == std::string::npos; ++tries) {
      if (tries == 1000) throw std::runtime_error("the stand-in for a server never started");
      ::usleep(5'000);
    }
  }
  // The stand-in ends once its standard input does.
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
  }
  ~LockedByAServer() {
    Release();
    ::kill(run_, SIGKILL);
    ::waitpid(run_, nullptr, 0);
  }
  LockedByAServer(const LockedByAServer&) = delete;
  LockedByAServer& operator=(const LockedByAServer&) = delete;

 private:
  pid_t run_ = -1;
  int release_ = -1;
};

TEST_F(ImageTest, ARunWaitsForTheServerAKilledRunLeft) {
  vt::FatImage image = KovaImage(kVirtualFat16, kSpoolControl);
  MakeSpool(image);
  {
    LockedByAServer left(image.path(), false);
    ExpectRunWaitsThenWrites(image.path(), std::chrono::milliseconds(300), [&left] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      left.Release();
    });
  }
  const LockedByAServer another(image.path(), true);
  const std::string before = vt::ReadFile(image.path());
  const vt::RunResult refused = vt::RunInProcess({"--drive", "C=" + image.path(), "--cd", R"(C:\KOVA)", "30"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "veltramo: " + image.path() + ": the image is in use by another program (it holds a lock on it)\n");
  EXPECT_EQ(vt::ReadFile(image.path()), before);
}

// The server's lock outlives its descriptors for a moment: a run that saw
// the server go waits for the lock to go too.
TEST_F(ImageTest, ARunWaitsForTheLockOfAServerThatIsGone) {
  vt::FatImage image = KovaImage(kVirtualFat16, kSpoolControl);
  MakeSpool(image);
  int linger[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, linger), 0);
  LockedByAServer left(image.path(), false, linger[1]);
  ::close(linger[1]);
  ExpectRunWaitsThenWrites(image.path(), std::chrono::milliseconds(500), [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    left.Release();  // the server ends; its lock stays in the unread message
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(linger[0]);
  });
}

// A qcow2 whose refcount table QEMU cannot find (its offset cleared): written,
// QEMU would put new clusters over old ones. It is refused before anything
// is written, for a dry run too, with the command that repairs it.
TEST_F(VirtualDisk, ADiskQemuFindsDamagedIsRefusedWithTheRepair) {
  vt::FatImage image = KovaImage(kVirtualFat16, kSpoolControl);
  MakeSpool(image);
  const std::string disk = scratch_ / "damaged.qcow2";
  vt::ConvertImage(image.path(), disk, "qcow2");
  vt::PatchBytes(disk, 48, std::string(8, '\0'));  // the refcount table offset
  std::string report;
  ASSERT_EQ(vt::CheckImage(disk, &report), 2);
  const size_t count = report.find(" errors were found on the image");
  ASSERT_NE(count, std::string::npos) << report;
  const std::string errors = report.substr(report.rfind('\n', count) + 1, count - report.rfind('\n', count) - 1);
  const std::string hash = vt::Sha256(disk);
  for (const bool dryRun : {false, true}) {
    std::vector<std::string> arguments = {"--drive", "C=" + disk, "--cd", R"(C:\KOVA)", "30"};
    if (dryRun) arguments.insert(arguments.begin(), "--dry-run");
    const vt::RunResult run = vt::RunInProcess(arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "veltramo: " + disk + ": QEMU finds the qcow2 disk damaged (" + errors +
                           " errors were found on the image); nothing was written. Repair it first (on a copy, to be "
                           "safe): qemu-img check -r all " + disk + "\n");
  }
  EXPECT_EQ(vt::Sha256(disk), hash);
}

TEST_F(VirtualDisk, WithoutQemuNbdTheRunNamesThePackage) {
  vt::FatImage image = KovaImage(kVirtualFat16, kSpoolControl);
  const std::string disk = scratch_ / "disk.vdi";
  vt::ConvertImage(image.path(), disk, "vdi");
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (scratch_ / "nothing").c_str(), 1);
  const vt::RunResult run = vt::RunInProcess({"--drive", "C=" + disk});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "veltramo: " + disk + ": a VDI image needs qemu-nbd, which is not installed (Debian package qemu-utils)\n");
}

}  // namespace
}  // namespace veltramo
