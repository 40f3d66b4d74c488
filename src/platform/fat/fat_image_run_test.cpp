// Whole runs of the program with drive C: on a FAT disk image: the exact
// standard output and exit code, then the image as mtools lists it and as
// fsck.fat -n finds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/compaction_runs.h"
#include "support/fat_images.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;

// Builds FAT images that hold a mail spool, runs the program on them in process, and compares its
// output, its exit code and the image it leaves with expectations written out in full. A test
// makes its image through KovaImage, fills it with AddSpool or AddFiles, calls RunOn, and reads
// the result back through Entries, Attributes and ChainLength, while ExpectClean checks the file
// system itself. The order in which entries are created fixes their slots in a directory, and with
// them the order of the expected lines. What one run leaves in the image is what the next run in
// the same test starts from.
const std::string kBanner = "VELTRAMO: KOVA Mail Directory Compact version 20120117";

std::string TrimRight(std::string text) {
  // For a text of nothing but blanks the search gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased and the result is empty.
  text.erase(text.find_last_not_of(" \r\n") + 1);
  return text;
}

// "YYYY-MM-DD 12:00", the noon `days` days back as mdir shows it.
std::string NoonDaysAgo(int days) {
  // The fields are cut by position: "01/20/2012" gives "2012" from offset 6, "01" from 0 and "20"
  // from 3, put together as "2012-01-20 12:00".
  const std::string us = vt::DateDaysAgo(days);  // MM/DD/YYYY
  return us.substr(6, 4) + "-" + us.substr(0, 2) + "-" + us.substr(3, 2) + " 12:00";
}

std::string Mtools(const vt::FatImage& image, const std::string& tool, const std::string& arguments) {
  std::string output;
  // A failed tool is recorded with its output but does not stop the test; the caller then goes on
  // with whatever text there is, so one failure here can bring further mismatches after it.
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
    // The prefix is 14 characters long, so the rest of the line is the path. This test has to come
    // before the filter below, so that a heading is not cut up as if it were an entry.
    if (line.rfind("Directory for ", 0) == 0) {
      text += line.substr(14) + ":\n";
      continue;
    }
    // The volume lines and the totals are no entries.
    if (line.size() < 13 || line[0] == ' ' || line.rfind("Total files", 0) == 0) continue;
    // The short name stands in fixed columns: the base in 0 to 7, the extension in 9 to 11,
    // without a dot between them. "." and ".." have an empty extension and so get no dot added.
    std::string name = TrimRight(line.substr(0, 8));
    const std::string extension = TrimRight(line.substr(9, 3));
    if (!extension.empty()) name += "." + extension;
    std::istringstream rest(line.substr(12));
    std::string size, date, time, longName;
    rest >> size >> date >> time;
    // The long name is the rest of the line, blanks included, so it is read with getline and not
    // with >>. When nothing follows the time, longName stays empty and no blank is added for it.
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
    // Only the first blank separates the letters from the path, since a long name may hold blanks
    // of its own. The letters go behind the path so that sorting orders by path; a directory comes
    // before its contents because a blank sorts before "/".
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
    // The number of values read tells the two forms apart. "<5-7>" reads two and adds 7 - 5 + 1 =
    // 3 clusters; "<9>" stops at the missing "-" after one and adds 1, so "<5-7> <9>" counts 4.
    // Brackets without a number add nothing.
    const int read = std::sscanf(chain.c_str() + at, "<%u-%u>", &first, &last);
    clusters += read == 2 ? last - first + 1 : read == 1 ? 1 : 0;
  }
  return clusters;
}

// fsck.fat -n must find nothing; the clusters it counts as free.
unsigned ExpectClean(const vt::FatImage& image) {
  const vt::ClusterCount count = vt::CleanClusterCount(image);
  // Callers that want just the check drop this number. The full disk test uses it to size its
  // filler, and to show that a refused directory gave its cluster back.
  return count.total - count.used;
}

// The program with C: on the image (`drive` is its --drive path) and C:\KOVA
// current, the clock standing at today's noon.
vt::RunResult RunOn(const std::string& drive, const std::string& tail) {
  vt::RunOptions options;
  // The clock stands still, which is why the expected output can say "0 second(s)" however long
  // the run takes. Standing at noon, it also matches the 12:00 that NoonDaysAgo expects on
  // directories made by the run.
  options.clock = vt::Noon();
  return vt::RunInProcess({"--drive", "C=" + drive, "--cd", R"(C:\KOVA)", tail}, options);
}

std::string ClusterWarning(uint32_t size) {
  // The size is given in bytes and in whole kilobytes: 1024 becomes "1024 (1k) bytes". The line
  // belongs to verbose runs on clusters below 32768 bytes; the expected output of the quiet runs
  // leaves it out.
  return "[V] WARNING: Cluster size on drive C: is " + std::to_string(size) + " (" + std::to_string(size / 1024) +
         "k) bytes. Sizes less than 32k are slower.";
}

// A file or, with a trailing "/", a directory of the spool, with the age of
// its date and the attributes mattrib gives it.
struct SpoolEntry {
  // The defaults let a table name just what matters: {"SUB/"} is a directory, {"00000002.CMD", 29}
  // a file with no special attributes. The constructor is not explicit, so that such braces
  // convert inside an initializer list.
  SpoolEntry(std::string p, int days = 0, std::string f = "") : path(std::move(p)), daysOld(days), flags(std::move(f)) {}
  std::string path;
  int daysOld;
  std::string flags;
};

// Entries are made in list order, so a directory has to stand before what lies in it, and the list
// order becomes the directory order that the tests expect. The age of a directory is not used. A
// file holds its own name as its text, which is why the expected sizes are name lengths: 12 for
// "00000001.CMD", 26 for "Mail from the Internet.CMD".
void AddSpool(vt::FatImage& image, const std::string& dir, const std::vector<SpoolEntry>& entries) {
  for (const SpoolEntry& entry : entries) {
    const std::string path = dir + "/" + entry.path;
    if (path.back() == '/') {
      image.MakeDirectory(path.substr(0, path.size() - 1));
    } else {
      // The path is split at its last "/": "KOVA/MAIL/IN/SUB/0000000C.CMD" gives the directory
      // "KOVA/MAIL/IN/SUB" and the name "0000000C.CMD".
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
  // Parents are made before their children, and IN is grown before its mail is added, so that the
  // mail lies in a directory whose cluster chain is already long. The ages lie on both sides of
  // the 30 days that the runs pass: 29, 30 and 31 are all there.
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

// The name becomes part of the test's name, so it must be unique within its suite and hold just
// letters, digits and underscores.
struct ImageCase {
  std::string name;
  vt::ImageLayout layout;
  const char* drive;  // what follows the image path in --drive C=...
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failing case
// would be shown as the raw bytes of the struct.
void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

// GoogleTest makes a new fixture object for each test, so each gets a scratch directory of its
// own, and "disk.img" in one cannot meet the one in another. The class takes no parameter itself:
// the full disk and long name tests use it as it is, and ImageRun adds the parameter.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTRAMO_REQUIRE_FAT_TOOLS();
  }
  // A fresh image whose C:\KOVA\KOVA.CTL holds `control`.
  vt::FatImage KovaImage(const vt::ImageLayout& layout, const std::string& control) {
    vt::FatImage image(scratch_ / "disk.img", layout);
    image.MakeDirectory("KOVA");
    // The control file goes in before a test adds its spool, so KOVA already exists when the
    // spool's directories are made below it.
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
  // 222 names with "." and ".." make 224 entries of 32 bytes, 7168 bytes in all: 7 clusters of
  // 1024, 4 of 2048, or 1 of 32768, rounded up. Checked before the run, since a chain of one
  // cluster afterwards shows a shrink only if it was longer before.
  EXPECT_EQ(ChainLength(image, "KOVA/MAIL/IN"), (224 * 32 + clusterSize - 1) / clusterSize);

  const vt::RunResult run = RunOn(image.path() + GetParam().drive, "30 /v");

  const std::string in = R"(C:\KOVA\MAIL\IN)";
  const std::string bak = R"(C:\KOVA\MAIL\IN.BAK)";
  // A move keeps the name; a change from BSY or CMZ to CMD is a step of its own with its own
  // "Unlocking" line.
  auto moving = [](const std::string& from, const std::string& to, const std::string& name) {
    return "[V]   Moving " + from + "\\" + name + " " + to + "\\" + name;
  };
  auto removing = [](const std::string& name, int days) {
    return "* Removing old file " + name + " (" + vt::DateDaysAgo(days) + ")";
  };
  // The "Found" lines repeat the control entry as written, so the trailing backslash of MAIL_IN
  // shows here, though the lines that follow name the directory without it.
  std::string expected = vt::Lines({kBanner, R"(* Locating mail processing directories in C:\KOVA\KOVA.CTL)",
                                    R"([V]   Found MAIL_IN (MAIL_IN C:\KOVA\MAIL\IN\))",
                                    R"([V]   Found MAIL_OUT (MAIL_OUT MAIL\OUT))"});
  if (clusterSize < 32768) expected += vt::Lines({ClusterWarning(clusterSize)});
  // Lines follow directory order, and a subdirectory's lines stand where its entry does: DEEP
  // comes between 0000000F.CMD and LONGLO~1.BSY. Age 29 is moved and age 30 erased, so the limit
  // itself counts as old. 00000007.BSY is to be unlocked to a name already taken, so 00000007.CMD
  // in the new directory is erased first. Old files that cannot be erased (KOVALANG.IDX, the
  // read-only and hidden 0000000B.CMD, the hidden 0000000F.CMD) are reported and then moved like
  // young ones; KOVALANG.IDX gets no "Erasing" line first.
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
  // The control entry is relative, and the output keeps it so: these lines name no drive, unlike
  // those for IN.
  const std::string outBak = R"(MAIL\OUT.BAK)";
  const std::string oldSub = vt::Lines({"[V]   Found subdirectory (OLDSUB)",
                                        "[V]   Processing directory " + outBak + R"(\OLDSUB)",
                                        "[V]   Make directory " + out + R"(\OLDSUB)",
                                        moving(outBak + R"(\OLDSUB)", out + R"(\OLDSUB)", "00000014.CMD"),
                                        "[V]   Removing directory " + outBak + R"(\OLDSUB)"});
  // Two passes over OUT.BAK. The first puts the leftover into the existing OUT, so no "Make
  // directory" line comes for OUT itself; it erases 00000012.CMD and unlocks 00000013. The second
  // moves the merged directory into a new OUT: 00000010.CMD comes first as the oldest slot, and
  // 00000013 is already a CMD, so no second unlock is reported.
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
  // The output is compared as one string, so a missing, extra or misplaced line fails the test.
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");

  ExpectClean(image);
  // Directory order: a new entry takes the first free slot, as under DOS.
  // The rebuilt directories carry the clock's date, the files their own.
  const std::string today = NoonDaysAgo(0);
  auto dir = [&](const std::string& name) { return name + " <DIR> " + today; };
  // The default of 12 is the length of an eight-character name with its dot and extension, since a
  // file holds its name as text. It stays 12 after an unlock, which changes the name but not the
  // contents.
  auto file = [](const std::string& name, int days, size_t size = 12) {
    return name + " " + std::to_string(size) + " " + NoonDaysAgo(days);
  };
  // KOVALANG.IDX stands before 00000007.CMD although it was moved later. 00000007.CMD and
  // 00000007.BSY took two neighbouring slots; the unlock erased the first and renamed the second
  // where it stood, and KOVALANG.IDX, next to come, filled the freed slot. The file now called
  // 00000007.CMD therefore has the 3 day age of the BSY file, not the 2 days of the erased one.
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
  // What is left in IN takes 16 slots: 13 for ".", "..", the ten files with short names only and
  // SUB, and 3 for the long-named mail (26 characters at 13 to a slot, plus its short entry). At
  // 32 bytes each that is 512 bytes, which fits one cluster of any layout in the suite.
  EXPECT_EQ(ChainLength(image, "KOVA/MAIL/IN"), 1u);
  // The text still says BSY, which shows that the unlocked file took the place of the CMD file of
  // that name and not the other way round.
  EXPECT_EQ(Mtools(image, "mtype", "::/KOVA/MAIL/IN/00000007.CMD"), "00000007.BSY");

  // A second, quiet run reads back what the first one wrote: it moves
  // everything again in the same order and still reports the old files it
  // cannot erase.
  const vt::RunResult again = RunOn(image.path() + GetParam().drive, "30");
  // Without /v the "[V]" lines go, the cluster size warning among them. Files that could not be
  // erased were moved along with the rest, so they are old again in this run and are reported once
  // more.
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

// Sizes and clusters are chosen together, because the number of clusters decides the FAT type:
// FAT32 needs at least 65525, hence 70000 kilobytes in clusters of 1024 bytes, while 8192 such
// clusters make a FAT16. Fat12Partition32k, with 64 sectors to a cluster, is the case in which no
// cluster size warning is expected.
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
    // The zeros fill what prefix and digits leave of eight characters: "M" and 95 give
    // "M0000095.CMD". Both together must fit in eight, or the count of zeros wraps below zero to a
    // huge number.
    names.push_back(prefix + std::string(8 - prefix.size() - digits.size(), '0') + digits + ".CMD");
  }
  return names;
}

// `listing` with the line of entry `name` replaced by `line`.
std::string WithLine(std::string listing, const std::string& name, const std::string& line) {
  // The newline in front and the blank behind make this match a whole name: "." does not find the
  // line of "..", nor "OUT" that of "OUTBOX". The first line of a listing cannot match, but that
  // is its heading.
  const size_t at = listing.find("\n" + name + " ");
  // A missing entry adds a line that no listing has, so the comparison fails and shows which name
  // was not found.
  if (at == std::string::npos) return listing + "(no " + name + ")\n";
  // The newline at the end of the old line is left in place, so `line` is passed without one.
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
  // 95 files, the BSY file and SUB make 97 entries besides "." and "..", one above the limit of
  // 96. BIG below is built to the same 97, and EDGE to exactly 96 with its OLD.CMD.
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
  // These listings are taken once the setup is complete and before the run, since they serve as
  // the expected state of what is moved whole.
  const std::string rootBefore = Entries(image, "", false);
  const std::string mailBefore = Entries(image, "KOVA/MAIL", false);
  const std::string inBefore = Entries(image, "KOVA/MAIL/IN");
  const std::string outBefore = Entries(image, "OUTBOX", false);
  const std::string bigBefore = Entries(image, "OUTBOX/BIG");
  const std::string bigAttributes = Attributes(image, "OUTBOX/BIG");

  const vt::RunResult run = RunOn(image.path() + GetParam().drive, "30 /v");

  const std::string out = R"(\OUTBOX)";
  const std::string outBak = R"(\OUTBOX.BAK)";
  // A directory moved whole shows just its "Processing" line: no "Make directory", no moves, no
  // removal. OUTBOX has two entries and is rebuilt itself, so BIG is moved as one entry into the
  // new OUTBOX while EDGE is rebuilt file by file.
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
  // One loop builds both expectations, because the moves happen in the order in which the new
  // entries take their slots. OLD.CMD, 40 days old, is reported after the 95 moves and does not
  // appear in the listing.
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
  // The new OUTBOX has new "." and ".." entries and a new EDGE, all dated today. The line of BIG
  // is left as it was, so a new date on it would fail the comparison.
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

using ImageRunFullDisk = ImageTest;

TEST_F(ImageRunFullDisk, MailStaysUnderItsOwnNameUntilThereIsRoom) {
  vt::FatImage image =
      KovaImage({.fatBits = 12, .kilobytes = 1440, .sectorsPerCluster = 2}, "MAIL_IN C:\\KOVA\\MAIL\\IN\r\n");
  AddSpool(image, "KOVA", {{"MAIL/"}, {"MAIL/IN/"}, {"MAIL/IN/00000001.CMD", 0}, {"MAIL/IN/00000002.BSY", 0}});
  // Not one cluster is left for the new directory.
  const unsigned free = ExpectClean(image);
  // A cluster here is two sectors, 1024 bytes, so the filler takes exactly the free ones. It is
  // copied to the root, which on FAT12 lies outside the clusters, so its entry costs none.
  vt::WriteFile(scratch_ / "FILLER", std::string(free * 1024, 'x'));
  std::string output;
  ASSERT_EQ(image.Mtool("mcopy", "'" + scratch_.path() + "/FILLER' ::/", &output), 0) << output;
  ASSERT_EQ(ExpectClean(image), 0u);

  const vt::RunResult full = RunOn(image.path(), "30 /v");
  // The output stops at the refused directory, without the line that gives the time taken, and the
  // exit code is still 0. IN had been moved aside to IN.BAK by then.
  EXPECT_EQ(full.out, vt::Lines({kBanner, R"(* Locating mail processing directories in C:\KOVA\KOVA.CTL)",
                                 R"([V]   Found MAIL_IN (MAIL_IN C:\KOVA\MAIL\IN))", ClusterWarning(1024),
                                 R"(* Compacting C:\KOVA\MAIL\IN)", R"([V]   Unextending directory C:\KOVA\MAIL\IN)",
                                 "  Files older than 30 days will be erased.",
                                 R"([V]   Processing directory C:\KOVA\MAIL\IN.BAK)",
                                 R"([V]   Make directory C:\KOVA\MAIL\IN)",
                                 R"(* Unable to create destination path C:\KOVA\MAIL\IN)"}));
  EXPECT_EQ(full.exitCode, 0);
  EXPECT_EQ(ExpectClean(image), 0u) << "the failed directory must not keep a cluster";
  // IN is back under its own name with no IN.BAK beside it, and 00000002.BSY is still locked: the
  // failed run changed no file.
  EXPECT_EQ(Attributes(image, "KOVA/MAIL"),
            vt::Tree({"::/KOVA/MAIL D", "::/KOVA/MAIL/IN D", "::/KOVA/MAIL/IN/00000001.CMD A",
                      "::/KOVA/MAIL/IN/00000002.BSY A"}));

  // With room again, the next run compacts it.
  ASSERT_EQ(image.Mtool("mdel", "::/FILLER", &output), 0) << output;
  const vt::RunResult later = RunOn(image.path(), "30");
  EXPECT_EQ(later.out, vt::Lines({kBanner, R"(* Locating mail processing directories in C:\KOVA\KOVA.CTL)",
                                  R"(* Compacting C:\KOVA\MAIL\IN)", "  Files older than 30 days will be erased.",
                                  R"(  It took 0 second(s) to compact C:\KOVA\MAIL\IN)"}));
  EXPECT_EQ(later.exitCode, 0);
  ExpectClean(image);
  // The same two files are there, and 00000002 is now unlocked to CMD, which the first run did not
  // get to.
  EXPECT_EQ(Attributes(image, "KOVA/MAIL"), vt::Tree({"::/KOVA/MAIL D", "::/KOVA/MAIL/IN D",
                                                      "::/KOVA/MAIL/IN/00000001.CMD A",
                                                      "::/KOVA/MAIL/IN/00000002.CMD A"}));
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
  // Counted from 0: "." and ".." take slots 0 and 1, the S files 2 to 30, the expired mail 31 to
  // 34, the O files 35 to 62 and the last file 63 to 66. That is 67 slots, more than the 64 that
  // two clusters hold. Both long names need three slots of 13 characters besides the short entry.
  ASSERT_EQ(ChainLength(image, "KOVA/IN"), 3u);

  const vt::RunResult run = RunOn(image.path(), "30");

  std::string expected = vt::Lines({kBanner, R"(* Locating mail processing directories in C:\KOVA\KOVA.CTL)",
                                    R"(* Compacting C:\KOVA\IN)", "  Files older than 30 days will be erased.",
                                    "* Removing old file EXPIRE~1.CMD (" + vt::DateDaysAgo(100) + ")"});
  // The O files are erased one by one after the expired mail, as they stand behind it in the
  // directory. The moves are not reported, since the run is quiet.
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
  // 35 is the length of the long name, which is the file's text. Had a slot beyond the boundary
  // been lost, the long name would not come back whole here.
  entries += "STRADD~1.CMD 35 " + today + " Straddling long name number one.CMD\n";
  EXPECT_EQ(Entries(image, "KOVA/IN"), entries);
  // 31 slots for ".", ".." and the S files and 4 for the long-named file make 35, so the new
  // directory needs a second cluster, and the name crosses into it.
  EXPECT_EQ(ChainLength(image, "KOVA/IN"), 2u);
}

}  // namespace
}  // namespace veltramo
