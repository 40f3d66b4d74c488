// The program run on damaged and odd FAT images, as a child process with a
// time limit: it never crashes or hangs, never touches a byte outside the
// volume, and never makes the image worse. An image it cannot trust is
// refused with one line on standard error and exit code 2; a damaged
// directory is a DOS failure for that directory, which is left alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "drives/fat/fat_image_drive.h"
#include "support/fat_images.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;
using vt::FatImage;

const std::string kBanner = "VELTRAMO: KOVA Mail Directory Compact version 20120117";
const std::string kLocating = R"(* Locating mail processing directories in C:\KOVA.CTL)";
const std::string kAge = "  Files older than 30 days will be erased.";

std::string Removing(const std::string& name) {
  return "* Removing old file " + name + " (" + vt::DateDaysAgo(40) + ")";
}

// The lines of a directory compacted as it should be, with `between` after its age line.
std::vector<std::string> Compacted(const std::string& dir, const std::vector<std::string>& between) {
  std::vector<std::string> lines = {"* Compacting C:\\MAIL\\" + dir, kAge};
  lines.insert(lines.end(), between.begin(), between.end());
  lines.push_back("  It took 0 second(s) to compact C:\\MAIL\\" + dir);
  return lines;
}

// The lines of a directory that is not moved aside.
std::vector<std::string> LeftAlone(const std::string& dir) {
  return {"* Compacting C:\\MAIL\\" + dir, kAge, "* Unable to rename source directory to temporary directory.",
          "  (Source: C:\\MAIL\\" + dir + " Temp: C:\\MAIL\\" + dir + ".BAK)"};
}

std::string Output(std::vector<std::vector<std::string>> parts) {
  std::string text;
  for (const auto& part : parts) {
    for (const std::string& line : part) text += line + "\r\n";
  }
  return text;
}

std::string Bytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('A' + (i * 3 + seed) % 26);
  return bytes;
}

// C:\KOVA.CTL naming C:\MAIL\IN and C:\MAIL\OUT, and some mail in both.
void Spool(FatImage& image) {
  image.AddFile("KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\nMAIL_OUT C:\\MAIL\\OUT\r\n");
  for (const std::string dir : {"MAIL", "MAIL/IN", "MAIL/IN/SUB", "MAIL/OUT"}) image.MakeDirectory(dir);
  image.AddFile("MAIL/IN/NEW.CMD", "new mail");
  image.AddFile("MAIL/IN/OLD.CMD", "old mail", 40);
  image.AddFile("MAIL/IN/SUB/S.CMD", "mail below");
  image.AddFile("MAIL/OUT/OUT.CMD", "outgoing mail");
}

const std::string kSpoolOutput =
    Output({{kBanner, kLocating}, Compacted("IN", {Removing("OLD.CMD")}), Compacted("OUT", {})});

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The program with drive C: on the image and the command tail "30", killed
// after a minute. The seconds of the timing lines read 0.
ProgramRun RunOn(const std::string& image) {
  vt::TempDir scratch;
  std::string ignored;
  ProgramRun run;
  run.exitCode = vt::RunShell("{ timeout 60 '" + std::string(VELTRAMO_BINARY) + "' --drive 'C=" + image + "' 30 >'" +
                                  scratch / "out" + "' 2>'" + scratch / "err" + "'; }",
                              &ignored);
  run.out = vt::ReadFile(scratch / "out");
  run.err = vt::ReadFile(scratch / "err");
  for (size_t at = run.out.find("  It took "); at != std::string::npos; at = run.out.find("  It took ", at + 1)) {
    const size_t digits = at + 10;
    const size_t end = run.out.find(' ', digits);
    if (end != std::string::npos) run.out.replace(digits, end - digits, 1, '0');
  }
  return run;
}

// What fsck.fat -n finds wrong, without its banner and figures: each kind
// of message and each file it names. Which of two cross-linked files it
// names first follows the directory order, which a compaction changes.
std::set<std::string> Problems(const FatImage& image) {
  bool clean = false;
  std::stringstream lines(image.Check(&clean));
  std::set<std::string> problems;
  std::string line;
  std::getline(lines, line);
  const std::string pairing = "  and";
  while (std::getline(lines, line)) {
    if (line.empty() || line == "Leaving filesystem unchanged." || line.find(" files, ") != std::string::npos) continue;
    if (line.ends_with(pairing)) line.resize(line.size() - pairing.size());
    // The figures follow what fsck.fat would reclaim, which it counts as free.
    if (line.starts_with("Free cluster summary wrong")) line = "Free cluster summary wrong";
    problems.insert(line);
  }
  return problems;
}

DosPath P(const std::string& text) {
  DosPath path;
  std::stringstream parts(text);
  for (std::string part; std::getline(parts, part, '/');) path.parts.push_back(part);
  return path;
}

// The content of a file as the program's own drive reads it.
std::string Read(const FatImage& image, const std::string& path) {
  ImageOpenResult opened = OpenFatImage(image.path(), 0);
  if (!opened.drive) return "(image refused: " + opened.error + ")";
  DosResult<std::unique_ptr<InputFile>> file = opened.drive->OpenForInput(P(path));
  if (file.error != kDosOk) return "(error " + std::to_string(file.error) + ")";
  std::string content(1 << 16, '\0');
  const DosResult<size_t> got = file.value->Read(content.data(), content.size());
  content.resize(got.value);
  return content;
}

struct HostileCase {
  std::string name;
  std::function<void(FatImage&)> damage = {};  // on the spool
  std::string out = {};                        // standard output, exactly
  std::function<void(FatImage&)> check = {};
  vt::ImageLayout layout = {};                // for the images at the limits
  std::function<void(FatImage&)> shape = {};  // on the empty volume
};

std::ostream& operator<<(std::ostream& out, const HostileCase& c) { return out << c.name; }

// An image made as `layout` holding the spool, damaged, run on; the program
// leaves the bytes outside the volume and every problem it met as they were.
// What fsck.fat finds wrong afterwards.
std::set<std::string> RunCase(const HostileCase& c, vt::ImageLayout layout) {
  vt::TempDir scratch;
  FatImage image(scratch / "disk.img", layout);
  if (c.shape) c.shape(image);
  Spool(image);
  if (c.damage) c.damage(image);
  const std::set<std::string> before = Problems(image);
  const std::string whole = vt::ReadFile(image.path());
  const uint64_t volumeEnd = image.volumeOffset() + uint64_t{layout.kilobytes} * 1024;
  const ProgramRun run = RunOn(image.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, c.out);
  const std::string after = vt::ReadFile(image.path());
  EXPECT_EQ(after.size(), whole.size());
  EXPECT_TRUE(after.compare(0, image.volumeOffset(), whole, 0, image.volumeOffset()) == 0) << "before the volume";
  EXPECT_TRUE(after.compare(volumeEnd, std::string::npos, whole, volumeEnd) == 0) << "after the volume";
  const std::set<std::string> problems = Problems(image);
  for (const std::string& problem : problems) EXPECT_EQ(before.count(problem), 1u) << "new: " << problem;
  if (c.check) c.check(image);
  return problems;
}

class HostileImage : public ::testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override {
    VELTRAMO_REQUIRE_FAT_TOOLS();
  }
};

// A FAT16 volume in an MBR partition, with room before and behind it, and
// 1024-byte clusters: small directories are rebuilt entry by entry.
vt::ImageLayout Partitioned() {
  return {.fatBits = 16, .kilobytes = 8192, .sectorsPerCluster = 2, .partitionSector = 63};
}

TEST_P(HostileImage, IsUsedAsFarAsItCanBeTrustedAndMadeNoWorse) { RunCase(GetParam(), Partitioned()); }

// The chain of `fcbName` ends by pointing at `value` instead of its end mark.
std::function<void(FatImage&)> LastLinkTo(const std::string& fcbName, std::function<uint32_t(FatImage&)> value) {
  return [fcbName, value](FatImage& image) {
    uint32_t cluster = image.FirstCluster(fcbName);
    while (image.FatEntry(cluster) < 0xFFF8) cluster = image.FatEntry(cluster);
    image.SetFatEntry(cluster, value(image));
  };
}

uint32_t FirstFree(FatImage& image) {
  uint32_t cluster = 2;
  while (image.FatEntry(cluster) != 0) ++cluster;
  return cluster;
}

const HostileCase kDamage[] = {
    {"LoopingChains",
     [](FatImage& image) {
       image.AddFile("MAIL/IN/LOOP.CMD", Bytes(1500, 1));
       image.AddFile("MAIL/IN/OLDLOOP.CMD", Bytes(1500, 2), 40);
       LastLinkTo("LOOP    CMD", [](FatImage& i) { return i.FirstCluster("LOOP    CMD"); })(image);
       LastLinkTo("OLDLOOP CMD", [](FatImage& i) { return i.FirstCluster("OLDLOOP CMD") + 1; })(image);
     },
     Output({{kBanner, kLocating},
             Compacted("IN", {Removing("OLD.CMD"), Removing("OLDLOOP.CMD"),
                              R"(* Unable to erase C:\MAIL\IN.BAK\OLDLOOP.CMD)"}),
             Compacted("OUT", {})}),
     [](FatImage& image) { EXPECT_EQ(Read(image, "MAIL/IN/LOOP.CMD"), Bytes(1500, 1)); }},
    {"ChainLeavingTheDataArea",
     [](FatImage& image) {
       image.AddFile("MAIL/IN/FAR.CMD", Bytes(1500, 3), 40);
       LastLinkTo("FAR     CMD", [](FatImage&) { return 0xFF00; })(image);
     },
     Output({{kBanner, kLocating},
             Compacted("IN", {Removing("OLD.CMD"), Removing("FAR.CMD"), R"(* Unable to erase C:\MAIL\IN.BAK\FAR.CMD)"}),
             Compacted("OUT", {})})},
    {"ChainRunningIntoAFreeCluster",
     [](FatImage& image) {
       image.AddFile("MAIL/IN/TOFREE.CMD", Bytes(1500, 4), 40);
       LastLinkTo("TOFREE  CMD", FirstFree)(image);
     },
     Output({{kBanner, kLocating},
             Compacted("IN",
                       {Removing("OLD.CMD"), Removing("TOFREE.CMD"), R"(* Unable to erase C:\MAIL\IN.BAK\TOFREE.CMD)"}),
             Compacted("OUT", {})}),
     [](FatImage& image) {
       uint32_t cluster = image.FirstCluster("TOFREE  CMD");
       while (image.FatEntry(cluster) < 0xFFF8 && image.FatEntry(cluster) != 0) cluster = image.FatEntry(cluster);
       EXPECT_EQ(image.FatEntry(cluster), 0u) << "the free cluster the damaged chain points at was given away";
     }},
    {"FileStartingOutsideTheDataArea",
     [](FatImage& image) {
       image.AddFile("MAIL/IN/NOWHERE.CMD", "x", 40);
       image.SetFirstCluster("NOWHERE CMD", 1);
     },
     Output({{kBanner, kLocating},
             Compacted("IN", {Removing("OLD.CMD"), Removing("NOWHERE.CMD"),
                              R"(* Unable to erase C:\MAIL\IN.BAK\NOWHERE.CMD)"}),
             Compacted("OUT", {})})},
    {"FileLargerThanItsChain",
     [](FatImage& image) {
       image.AddFile("MAIL/IN/HUGE.CMD", "small");
       image.SetSize("HUGE    CMD", 0xFFFFFFF0);
     },
     kSpoolOutput},
    {"TwoFilesOnOneChain",
     [](FatImage& image) {
       image.AddFile("MAIL/IN/OLDTWIN.CMD", Bytes(1500, 5), 40);
       image.AddFile("MAIL/OUT/TWIN.CMD", "its own chain is lost");
       image.SetFirstCluster("TWIN    CMD", image.FirstCluster("OLDTWIN CMD"));
       image.SetSize("TWIN    CMD", 1500);
       // Entries of two directories on one chain are found only by the walk
       // of the whole volume, which a volume marked clean is spared.
       image.MarkInUse();
     },
     Output(
         {{kBanner, kLocating}, Compacted("IN", {Removing("OLD.CMD"), Removing("OLDTWIN.CMD")}), Compacted("OUT", {})}),
     [](FatImage& image) { EXPECT_EQ(Read(image, "MAIL/OUT/TWIN.CMD"), Bytes(1500, 5)); }},
    {"ChainsRunningIntoOneAnother",
     [](FatImage& image) {
       image.AddFile("MAIL/OUT/KEEP.CMD", Bytes(1500, 6));
       image.AddFile("MAIL/IN/OLDJOIN.CMD", Bytes(1500, 7), 40);
       image.SetFatEntry(image.FirstCluster("OLDJOIN CMD"), image.FatEntry(image.FirstCluster("KEEP    CMD")));
     },
     Output({{kBanner, kLocating},
             Compacted("IN", {Removing("OLD.CMD"), Removing("OLDJOIN.CMD"),
                              R"(* Unable to erase C:\MAIL\IN.BAK\OLDJOIN.CMD)"}),
             Compacted("OUT", {})}),
     [](FatImage& image) { EXPECT_EQ(Read(image, "MAIL/OUT/KEEP.CMD"), Bytes(1500, 6)); }},
    {"EndlessSubdirectory",
     [](FatImage& image) { image.SetFatEntry(image.FirstCluster("SUB        "), image.FirstCluster("SUB        ")); },
     Output({{kBanner, kLocating}, LeftAlone("IN"), Compacted("OUT", {})})},
    {"SubdirectoryStartingOutsideTheDataArea", [](FatImage& image) { image.SetFirstCluster("SUB        ", 0xFFF0); },
     Output({{kBanner, kLocating}, LeftAlone("IN"), Compacted("OUT", {})})},
    {"EndlessMailDirectory",
     [](FatImage& image) { image.SetFatEntry(image.FirstCluster("IN         "), image.FirstCluster("IN         ")); },
     Output({{kBanner, kLocating}, LeftAlone("IN"), Compacted("OUT", {})})},
    {"SubdirectoryOnAFilesChain",
     [](FatImage& image) {
       image.AddFile("MAIL/OUT/OLDDIR.CMD", "its own chain is lost", 40);
       image.SetFirstCluster("OLDDIR  CMD", image.FirstCluster("SUB        "));
       image.MarkInUse();
     },
     Output({{kBanner, kLocating}, LeftAlone("IN"), Compacted("OUT", {Removing("OLDDIR.CMD")})}),
     [](FatImage& image) { EXPECT_EQ(Read(image, "MAIL/IN/SUB/S.CMD"), "mail below"); }},
};

INSTANTIATE_TEST_SUITE_P(Damage, HostileImage, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<HostileCase>& param) { return param.param.name; });

// Damage that a crashed system leaves on a volume whose clean mark it never
// cleared, beside a spool with an old mail of twelve clusters: the mark
// proves nothing, so the run meets it as it meets the same damage on a
// volume marked in use.
struct CleanMarkCase {
  std::string name;
  std::function<void(FatImage&)> damage;
  std::string out;  // standard output, exactly, whatever the mark
};

std::ostream& operator<<(std::ostream& out, const CleanMarkCase& c) { return out << c.name; }

const std::string kOldMail = "OLDMAIL CMD";
constexpr uint32_t kMailBytes = 12 * 1024;

uint32_t NthCluster(FatImage& image, const std::string& fcbName, int n) {
  uint32_t cluster = image.FirstCluster(fcbName);
  for (int i = 0; i < n; ++i) cluster = image.FatEntry(cluster);
  return cluster;
}

const CleanMarkCase kCleanMarkDamage[] = {
    // Its fourth cluster points at the old mail's second: the rest of its
    // twelve clusters lie in the old mail's chain.
    {"ChainMergingIntoAnOldMail",
     [](FatImage& image) { image.SetFatEntry(NthCluster(image, "U       DAT", 3), NthCluster(image, kOldMail, 1)); },
     Output({{kBanner, kLocating},
             Compacted("IN", {Removing("OLD.CMD"), Removing("OLDMAIL.CMD"), R"(* Unable to erase C:\MAIL\IN.BAK\OLDMAIL.CMD)"}),
             Compacted("OUT", {})})},
    {"FileStartingInsideAnOldMail",
     [](FatImage& image) {
       image.SetFirstCluster("U       DAT", NthCluster(image, kOldMail, 1));
       image.SetSize("U       DAT", 8 * 1024);
     },
     Output({{kBanner, kLocating},
             Compacted("IN", {Removing("OLD.CMD"), Removing("OLDMAIL.CMD"), R"(* Unable to erase C:\MAIL\IN.BAK\OLDMAIL.CMD)"}),
             Compacted("OUT", {})})},
    {"FileSharingAnOldMailsFirstCluster",
     [](FatImage& image) { image.SetFirstCluster("U       DAT", image.FirstCluster(kOldMail)); },
     Output({{kBanner, kLocating}, Compacted("IN", {Removing("OLD.CMD"), Removing("OLDMAIL.CMD")}),
             Compacted("OUT", {})})},
    {"MailDirectoryOnAFreeCluster",
     [](FatImage& image) { image.SetFatEntry(image.FirstCluster("IN         "), 0); },
     Output({{kBanner, kLocating}, LeftAlone("IN"), Compacted("OUT", {})})},
    {"MailDirectoriesOnOneChain",
     [](FatImage& image) { image.SetFirstCluster("OUT        ", image.FirstCluster("IN         ")); },
     Output({{kBanner, kLocating}, LeftAlone("IN"), LeftAlone("OUT")})},
};

using CleanMarkParam = std::tuple<CleanMarkCase, int, bool>;  // the damage, FAT bits, marked clean

class DamagedVolume : public ::testing::TestWithParam<CleanMarkParam> {
 protected:
  void SetUp() override { VELTRAMO_REQUIRE_FAT_TOOLS(); }
};

// The bytes mtools reads from a file on the volume.
std::string MtoolsRead(const FatImage& image, const std::string& path) {
  std::string output;
  const int status = image.Mtool("mtype", "'::/" + path + "'", &output);
  return status == 0 ? output : "(mtype failed: " + output + ")";
}

// Copies one file of exactly the free bytes mtools sees onto the volume:
// every cluster it takes as free then holds other data.
void FillFreeSpace(FatImage& image, const std::string& scratch) {
  std::string listing;
  ASSERT_EQ(image.Mtool("mdir", "::/", &listing), 0) << listing;
  const size_t at = listing.find(" bytes free");
  ASSERT_NE(at, std::string::npos) << listing;
  size_t begin = listing.rfind('\n', at);
  std::string digits;
  for (size_t i = begin == std::string::npos ? 0 : begin; i < at; ++i) {
    if (std::isdigit(static_cast<unsigned char>(listing[i]))) digits += listing[i];
  }
  vt::WriteFile(scratch, std::string(std::stoull(digits), 'Z'));
  std::string output;
  ASSERT_EQ(image.Mtool("mcopy", "'" + scratch + "' ::/FILL.BIN", &output), 0) << output;
}

// Every file beside the old mail keeps its bytes through the run and
// through the writes that come after it; the report is the one the damage
// gives on a volume marked in use, and fsck.fat finds nothing new.
TEST_P(DamagedVolume, KeepsEveryFileButTheOldMailWhateverItsCleanMark) {
  const auto& [c, fatBits, markedClean] = GetParam();
  vt::TempDir scratch;
  const vt::ImageLayout layout = fatBits == 16 ? Partitioned()
                                               : vt::ImageLayout{.fatBits = 32, .kilobytes = 68000, .sectorsPerCluster = 2};
  FatImage image(scratch / "disk.img", layout);
  Spool(image);
  image.MakeDirectory("DATA");
  image.AddFile("DATA/U.DAT", Bytes(kMailBytes, 11));
  image.AddFile("MAIL/IN/OLDMAIL.CMD", Bytes(kMailBytes, 12), 40);
  c.damage(image);
  if (!markedClean) image.MarkInUse();
  std::map<std::string, std::string> kept;
  for (const std::string path : {"KOVA.CTL", "DATA/U.DAT", "MAIL/IN/NEW.CMD", "MAIL/IN/SUB/S.CMD", "MAIL/OUT/OUT.CMD"}) {
    const std::string bytes = Read(image, path);
    if (bytes.rfind("(error", 0) != 0) kept[path] = bytes;
  }
  ASSERT_EQ(kept.at("DATA/U.DAT").size(), c.name == "FileStartingInsideAnOldMail" ? 8 * 1024 : kMailBytes);
  const std::set<std::string> before = Problems(image);
  const ProgramRun run = RunOn(image.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, c.out);
  for (const auto& [path, bytes] : kept) EXPECT_TRUE(Read(image, path) == bytes) << path << " changed";
  for (const std::string& problem : Problems(image)) EXPECT_EQ(before.count(problem), 1u) << "new: " << problem;
  FillFreeSpace(image, scratch / "fill.bin");
  EXPECT_TRUE(MtoolsRead(image, "DATA/U.DAT") == kept.at("DATA/U.DAT")) << "U.DAT lost clusters to later writes";
  EXPECT_EQ(MtoolsRead(image, "KOVA.CTL"), kept.at("KOVA.CTL"));
}

INSTANTIATE_TEST_SUITE_P(CleanMark, DamagedVolume,
                         ::testing::Combine(::testing::ValuesIn(kCleanMarkDamage), ::testing::Values(16, 32),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<CleanMarkParam>& param) {
                           return std::get<0>(param.param).name + "Fat" + std::to_string(std::get<1>(param.param)) +
                                  (std::get<2>(param.param) ? "MarkedClean" : "MarkedInUse");
                         });

std::function<void(FatImage&)> Clusters(uint32_t count) {
  return [count](FatImage& image) { image.SetClusterCount(count); };
}

class LimitImage : public HostileImage {};

// Boot sector fields at their limits: the largest clusters and sectors, the
// largest reserved area, and the cluster counts where one FAT type ends and
// the next begins (the count alone decides the type). The spool is
// compacted as on any disk, and fsck.fat finds nothing.
TEST_P(LimitImage, IsCompactedAsAnyOther) {
  EXPECT_EQ(RunCase(GetParam(), GetParam().layout), std::set<std::string>{});
}

// The drive reads the volume as of this FAT type and size (and, when not
// 0, this many reserved sectors).
std::function<void(FatImage&)> Geometry(FatType type, uint32_t clusters, uint32_t reserved = 0) {
  return [type, clusters, reserved](FatImage& image) {
    ImageOpenResult opened = OpenFatImage(image.path(), 0);
    ASSERT_NE(opened.drive, nullptr) << opened.error;
    const FatGeometry& geometry = dynamic_cast<FatImageDrive&>(*opened.drive).geometry();
    EXPECT_EQ(geometry.type, type);
    EXPECT_EQ(geometry.clusterCount, clusters);
    if (reserved != 0) {
      EXPECT_EQ(geometry.reservedSectors, reserved);
    }
  };
}

const HostileCase kLimits[] = {
    {.name = "Clusters64KiBOfSectors4096",
     .out = kSpoolOutput,
     .check = Geometry(FatType::kFat12, 1020),
     .layout = vt::ImageLayout{.fatBits = 12, .kilobytes = 65536, .sectorSize = 4096, .sectorsPerCluster = 16}},
    // Near the largest reserved area: mtools and fsck.fat count the sectors
    // before the data area in 16 bits, so they cannot make or check more.
    {.name = "Reserved65000",
     .out = kSpoolOutput,
     .check = Geometry(FatType::kFat16, 8410, 65000),
     .layout = vt::ImageLayout{.fatBits = 16, .kilobytes = 40960, .sectorsPerCluster = 2, .reservedSectors = 65000}},
    {.name = "Fat12MostClusters",
     .out = kSpoolOutput,
     .check = Geometry(FatType::kFat12, 4084),
     .layout = vt::ImageLayout{.fatBits = 12, .kilobytes = 4116, .sectorsPerCluster = 2},
     .shape = Clusters(4084)},
    {.name = "Fat16FewestClusters",
     .out = kSpoolOutput,
     .check = Geometry(FatType::kFat16, 4085),
     .layout = vt::ImageLayout{.fatBits = 16, .kilobytes = 4300, .sectorsPerCluster = 2},
     .shape = Clusters(4085)},
    {.name = "Fat16MostClusters",
     .out = kSpoolOutput,
     .check = Geometry(FatType::kFat16, 65524),
     .layout = vt::ImageLayout{.fatBits = 16, .kilobytes = 65805, .sectorsPerCluster = 2},
     .shape = Clusters(65524)},
    {.name = "Fat32FewestClusters",
     .out = kSpoolOutput,
     .check = Geometry(FatType::kFat32, 65525),
     .layout = vt::ImageLayout{.fatBits = 32, .kilobytes = 68000, .sectorsPerCluster = 2},
     .shape = Clusters(65525)},
};

INSTANTIATE_TEST_SUITE_P(Limits, LimitImage, ::testing::ValuesIn(kLimits),
                         [](const ::testing::TestParamInfo<HostileCase>& param) { return param.param.name; });

struct RefusedCase {
  std::string name;
  vt::ImageLayout layout;
  std::function<void(FatImage&)> damage;
  std::string reason;  // in the line on standard error
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

class RefusedImage : public ::testing::TestWithParam<RefusedCase> {
 protected:
  void SetUp() override {
    VELTRAMO_REQUIRE_FAT_TOOLS();
  }
};

// An image that cannot be trusted as a whole: one line on standard error,
// exit code 2, no banner, and not a byte of it changed.
TEST_P(RefusedImage, IsRefusedWithOneLineAndLeftUntouched) {
  const RefusedCase& c = GetParam();
  vt::TempDir scratch;
  FatImage image(scratch / "disk.img", c.layout);
  Spool(image);
  c.damage(image);
  const std::string whole = vt::ReadFile(image.path());
  const ProgramRun run = RunOn(image.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("veltramo: " + image.path() + ": ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_TRUE(vt::ReadFile(image.path()) == whole) << "the image was changed";
}

std::function<void(FatImage&)> Truncated(int64_t bytesLess) {
  return [bytesLess](FatImage& image) {
    const int64_t size = static_cast<int64_t>(vt::ReadFile(image.path()).size());
    ASSERT_EQ(::truncate(image.path().c_str(), size - bytesLess), 0);
  };
}

std::function<void(FatImage&)> Boot(size_t offset, std::string bytes) {
  return [offset, bytes](FatImage& image) { image.PatchBoot(offset, bytes); };
}

// Every free cluster of the volume made a chain of its own that no entry
// reaches: more chain fragments than the run may remember to check them.
void EveryFreeClusterAChain(FatImage& image) {
  const std::string boot = vt::ReadBytes(image.path(), 0, 512);
  auto field = [&](size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<uint8_t>(boot[at + i]);
    return value;
  };
  const uint32_t bytesPerSector = field(11, 2), reserved = field(14, 2), fats = field(16, 1);
  const uint32_t fatSectors = field(36, 4);
  const uint32_t clusters = (field(32, 4) - reserved - fats * fatSectors) / field(13, 1);
  const uint32_t first = FirstFree(image);
  std::string ends;
  for (uint32_t cluster = first; cluster < clusters + 2; ++cluster) ends += std::string("\xff\xff\xff\x0f", 4);
  for (uint32_t copy = 0; copy < fats; ++copy) {
    vt::PatchBytes(image.path(), (uint64_t{reserved} + uint64_t{copy} * fatSectors) * bytesPerSector + uint64_t{first} * 4,
                   ends);
  }
}

const RefusedCase kRefused[] = {
    {"FatTooShortForItsClusters", Partitioned(), Boot(22, std::string("\x01\x00", 2)), "too small for"},
    {"SectorsPerClusterZero", Partitioned(), Boot(13, std::string(1, '\0')), "not a power of two"},
    {"TotalSectorsAtTheirLargest", vt::ImageLayout{.fatBits = 16, .kilobytes = 8192, .sectorsPerCluster = 2},
     [](FatImage& image) {
       image.PatchBoot(19, std::string(2, '\0'));
       image.PatchBoot(32, "\xff\xff\xff\xff");
     },
     "2147483598 clusters are too many for FAT32"},
    {"TruncatedByHalf", vt::ImageLayout{.fatBits = 16, .kilobytes = 8192, .sectorsPerCluster = 2},
     Truncated(4096 * 1024), "shorter than its file system"},
    {"TruncatedByOneSector", vt::ImageLayout{.fatBits = 16, .kilobytes = 8192, .sectorsPerCluster = 2}, Truncated(512),
     "shorter than its file system"},
    {"PartitionPastTheImage", Partitioned(), Truncated(1024 * 1024), "past the end of the image"},
    {"EndlessRootDirectory", vt::ImageLayout{.fatBits = 32, .kilobytes = 68000, .sectorsPerCluster = 2},
     [](FatImage& image) { image.SetFatEntry(2, 2); }, "cannot read the file system"},
    {"RootDirectoryOutsideTheDataArea", vt::ImageLayout{.fatBits = 32, .kilobytes = 68000, .sectorsPerCluster = 2},
     Boot(44, std::string("\x01\x00\x00\x00", 4)), "root directory cluster 1 is out of range"},
    {"MoreChainsThanTheMemoryToCheckThem", vt::ImageLayout{.fatBits = 32, .kilobytes = 420000, .sectorsPerCluster = 1},
     EveryFreeClusterAChain, "too many chain fragments and entries to check"},
};

INSTANTIATE_TEST_SUITE_P(Refused, RefusedImage, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& param) { return param.param.name; });

}  // namespace
}  // namespace veltramo
