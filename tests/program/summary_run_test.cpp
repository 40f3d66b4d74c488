// The summary a keeper's scripts read and the notice of a directory moved
// back whole: counts that agree with the report, on every ending of a run,
// and a report on standard output that stays as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/compaction_runs.h"
#include "support/fat_images.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;
using Json = nlohmann::json;

// Runs the program with a --summary option and holds the JSON it leaves against counts read back
// from the report text of the same run. A spool with one set of contents is built either as a host
// folder or as a FAT image, and the parameterised fixture picks which. Two further tests go
// through the ways a run can end and the handling of the summary's own path. This control file
// names IN before OUT, and the checks below rely on that order for the entries of the JSON array.
const std::string kControlFile = "MAIL_IN C:\\KOVA\\MAIL\\IN\r\nMAIL_OUT C:\\KOVA\\MAIL\\OUT\r\n";

// What the report shows of each directory it compacts.
struct ReportCounts {
  // Net figure: a later "Unable to erase" line takes back one removal already counted.
  int erased = 0;
  // Read from "[V]" lines, so this and the unlocked count need a run with /v.
  int moved = 0;
  int unlocked = 0;
};

// Works as a small state machine: a "Compacting" heading sets the current directory, and the lines
// after it count towards that one until the next heading.
std::map<std::string, ReportCounts> CountsInReport(const std::string& report) {
  std::map<std::string, ReportCounts> counts;
  std::istringstream lines(report);
  std::string current;
  for (std::string line; std::getline(lines, line);) {
    // Splitting at the line feed leaves the carriage return of a DOS line ending. Left in place,
    // it would become part of the path used as key, and no lookup by the JSON path would match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // 13 is the length of "* Compacting ", so what remains is the bare path.
    if (line.starts_with("* Compacting ")) current = line.substr(13);
    if (line.starts_with("* Removing old file ")) ++counts[current].erased;
    if (line.starts_with("* Unable to erase ")) --counts[current].erased;
    if (line.starts_with("[V]   Moving ")) ++counts[current].moved;
    if (line.starts_with("[V]   Unlocking ")) ++counts[current].unlocked;
  }
  return counts;
}

// The report with the seconds of its timing lines taken out.
std::string WithoutTimes(std::string text) {
  // The searched text is 10 characters long, so at + 10 is where the number starts, and the erase
  // runs up to the next space: "  It took 12 s" becomes "  It took  s". With no space after it,
  // the rest of the text goes.
  for (size_t at = text.find("  It took "); at != std::string::npos; at = text.find("  It took ", at + 1)) {
    text.erase(at + 10, text.find(' ', at + 10) - (at + 10));
  }
  return text;
}

// The second argument is a count, not an end: (2, 3) gives 10000002.CMD to 10000004.CMD. The base
// of ten million keeps the names at eight digits, which fits a DOS name.
std::vector<std::string> MailNames(int first, int count) {
  std::vector<std::string> names;
  for (int i = first; i < first + count; ++i) names.push_back(std::to_string(10000000 + i) + ".CMD");
  return names;
}

// A spool whose MAIL\IN is rebuilt (five mail files, two of them old, a
// lock file, and a subdirectory HOLD over the limit) and whose MAIL\OUT
// holds more entries than the limit: the same on a host folder and on an
// image, as drive C:.
class SummarySpool {
 public:
  virtual ~SummarySpool() = default;
  virtual std::string DriveOption() const = 0;
  virtual int EntriesIn(const std::string& dir) const = 0;  // "KOVA/MAIL/IN"
  // Builds a new spool with the same starting contents and does not carry over the present state.
  // A run changes its spool, so a second run to compare with needs one of its own.
  virtual std::unique_ptr<SummarySpool> Copy() const = 0;
  // The constructors must set this above the limit, because the tests expect both OUT and HOLD to
  // be moved whole.
  int outEntries = 0;
  int limit = 0;
  uint32_t clusterSize = 0;
};

class FolderSpool : public SummarySpool {
 public:
  FolderSpool() {
    outEntries = 6050;  // beyond the 6,048 of a host folder's 63 KB clusters
    limit = 6048;
    clusterSize = 65024;
    vt::WriteFile(root_ / "KOVA/KOVA.CTL", kControlFile);
    for (const std::string& name : MailNames(0, 5)) vt::WriteFile(root_ / ("KOVA/MAIL/IN/" + name), "mail");
    // Both ages are past the 30 days given to the run, the second by a single day; the other three
    // mail files are left with the time they were written.
    vt::SetModifiedDaysAgo(root_ / "KOVA/MAIL/IN/10000000.CMD", 40);
    vt::SetModifiedDaysAgo(root_ / "KOVA/MAIL/IN/10000001.CMD", 31);
    vt::WriteFile(root_ / "KOVA/MAIL/IN/10000009.BSY", "locked");
    // Numbering from 100 keeps these names apart from those directly in IN. OUT and HOLD get the
    // same number of files, so one figure serves for both checks.
    for (const std::string& name : MailNames(100, outEntries)) {
      vt::WriteFile(root_ / ("KOVA/MAIL/OUT/" + name), "");
      vt::WriteFile(root_ / ("KOVA/MAIL/IN/HOLD/" + name), "");
    }
  }
  std::string DriveOption() const override { return "C=" + root_.path(); }
  int EntriesIn(const std::string& dir) const override {
    int count = 0;
    // The iterator does not descend and skips the dot entries, so HOLD counts as one entry of IN.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root_ / dir)) ++count;
    return count;
  }
  std::unique_ptr<SummarySpool> Copy() const override { return std::make_unique<FolderSpool>(); }

 private:
  vt::TempDir root_;
};

class ImageSpool : public SummarySpool {
 public:
  ImageSpool() : image_(scratch_ / "c.img", vt::ImageLayout{.fatBits = 16, .kilobytes = 16384, .sectorsPerCluster = 4}) {
    outEntries = 200;  // beyond the 192 of 2 KB clusters
    // A directory entry takes 32 bytes, so a 2,048-byte cluster holds 64 of them, and 192 is three
    // full clusters.
    limit = 192;
    clusterSize = 2048;
    // Parents come before their children, as each call makes one directory.
    for (const std::string dir : {"KOVA", "KOVA/MAIL", "KOVA/MAIL/IN", "KOVA/MAIL/IN/HOLD", "KOVA/MAIL/OUT"}) {
      image_.MakeDirectory(dir);
    }
    image_.AddFile("KOVA/KOVA.CTL", kControlFile);
    // The few entries of IN would fit in one cluster. Growing the directory first gives the
    // rebuild something to shrink, which the byte counts check later.
    image_.GrowDirectory("KOVA/MAIL/IN", 250);  // 64 entries fill a cluster: grown to 4
    image_.AddFiles("KOVA/MAIL/IN", MailNames(0, 2), 40);
    image_.AddFiles("KOVA/MAIL/IN", MailNames(2, 3), 1);
    image_.AddFile("KOVA/MAIL/IN/10000009.BSY", "locked", 1);
    image_.AddFiles("KOVA/MAIL/OUT", MailNames(100, outEntries), 1);
    image_.AddFiles("KOVA/MAIL/IN/HOLD", MailNames(100, outEntries), 1);
  }
  std::string DriveOption() const override { return "C=" + image_.path(); }
  int EntriesIn(const std::string& dir) const override {
    std::string listing;
    // The bare listing has one line for each entry, hidden ones included, so counting line feeds
    // counts entries.
    image_.Mtool("mdir -a -b", "::/" + dir, &listing);
    int count = 0;
    for (char byte : listing) count += byte == '\n';
    return count;
  }
  std::unique_ptr<SummarySpool> Copy() const override { return std::make_unique<ImageSpool>(); }

 private:
  // Must stay declared before image_: members are built in this order and destroyed in reverse,
  // and the image file lies inside this folder.
  vt::TempDir scratch_;
  vt::FatImage image_;
};

// The parser throws on text that is not one whole JSON value, so a cut-off summary or one with
// leftovers fails the test.
Json ReadSummary(const std::string& path) { return Json::parse(vt::ReadFile(path)); }

// The parameter is true for the disk image and false for the host folder.
class SummaryOfARun : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) VELTRAMO_REQUIRE_FAT_TOOLS();
  }
  std::unique_ptr<SummarySpool> MakeSpool() const {
    if (GetParam()) return std::make_unique<ImageSpool>();
    return std::make_unique<FolderSpool>();
  }
};

TEST_P(SummaryOfARun, CountsWhatTheReportShowsAndNamesTheDirectoryMovedWhole) {
  const std::unique_ptr<SummarySpool> spool = MakeSpool();
  // Taken before the first run, so that both runs start from equal spools and differ in the
  // --summary option alone.
  const std::unique_ptr<SummarySpool> twin = spool->Copy();
  vt::TempDir place;
  const std::string summary = place / "summary.json";
  vt::RunOptions options;
  options.clock = vt::Noon();
  // KOVA.CTL lies in C:\KOVA here and not in the root, hence --cd. The /v brings out the lines
  // that CountsInReport counts.
  const vt::RunResult run =
      vt::RunInProcess({"--drive", spool->DriveOption(), "--cd", "C:\\KOVA", "--summary", summary, "30", "/v"}, options);
  const vt::RunResult plain = vt::RunInProcess({"--drive", twin->DriveOption(), "--cd", "C:\\KOVA", "30", "/v"}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(WithoutTimes(run.out), WithoutTimes(plain.out)) << "the report stays as it is";
  const auto notice = [&spool](const std::string& path) {
    return "veltramo: " + path + " was moved back whole, not rebuilt: it holds more than the " +
           std::to_string(spool->limit) + " entries a rebuild moves one by one with the " +
           std::to_string(spool->clusterSize) +
           "-byte clusters of drive C:, so nothing in it was erased or unlocked. Keep fewer entries in it, or give "
           "drive C: (a disk image) larger clusters.\n";
  };
  // HOLD comes first because it lies below IN, which is compacted before OUT.
  EXPECT_EQ(run.err, notice("C:\\KOVA\\MAIL\\IN\\HOLD") + notice("C:\\KOVA\\MAIL\\OUT"));
  EXPECT_EQ(plain.err, run.err);

  const Json json = ReadSummary(summary);
  EXPECT_EQ(json["exit_code"], 0);
  EXPECT_TRUE(json["message"].is_null());
  EXPECT_EQ(json["dry_run"], false);
  EXPECT_TRUE(json["seconds"].is_number());
  EXPECT_EQ(json["cluster_size"], spool->clusterSize);
  EXPECT_EQ(json["entry_limit"], spool->limit);
  ASSERT_EQ(json["directories"].size(), 2u);
  const Json& in = json["directories"][0];
  const Json& out = json["directories"][1];
  EXPECT_EQ(in["path"], "C:\\KOVA\\MAIL\\IN");
  EXPECT_EQ(out["path"], "C:\\KOVA\\MAIL\\OUT");
  // Not const, because the lookup below uses operator[]. A directory without counted lines, such
  // as OUT, then yields zeros.
  std::map<std::string, ReportCounts> report = CountsInReport(run.out);
  for (const Json* directory : {&in, &out}) {
    const ReportCounts& counts = report[(*directory)["path"]];
    EXPECT_EQ((*directory)["erased"], counts.erased) << (*directory)["path"];
    EXPECT_EQ((*directory)["moved"], counts.moved) << (*directory)["path"];
    EXPECT_EQ((*directory)["unlocked"], counts.unlocked) << (*directory)["path"];
    EXPECT_EQ((*directory)["completed"], true);
    EXPECT_EQ((*directory)["left_behind"], Json::array());
  }
  // The list names directories below the compacted one, never that one itself. HOLD therefore
  // appears under IN, while OUT has an empty list and says so through its own moved_whole flag.
  const Json hold = {{"path", "C:\\KOVA\\MAIL\\IN\\HOLD"}, {"entries", spool->outEntries}};
  EXPECT_EQ(in["moved_whole_below"], Json::array({hold}));
  EXPECT_EQ(out["moved_whole_below"], Json::array());
  // Plain numbers as well as the comparison above: a report and a summary that were wrong in the
  // same way would still agree with each other.
  EXPECT_EQ(in["erased"], 2);
  EXPECT_EQ(in["moved"], 4);
  EXPECT_EQ(in["unlocked"], 1);
  // Five mail files, the lock file and HOLD make seven; the two erased ones leave the five
  // expected afterwards.
  EXPECT_EQ(in["entries_before"], 7);
  EXPECT_EQ(in["entries_after"], spool->EntriesIn("KOVA/MAIL/IN"));
  EXPECT_EQ(in["entries_after"], 5);
  EXPECT_EQ(in["moved_whole"], false);
  EXPECT_EQ(out["moved_whole"], true);
  EXPECT_EQ(out["entries_before"], spool->outEntries);
  EXPECT_EQ(out["entries_after"], spool->EntriesIn("KOVA/MAIL/OUT"));
  EXPECT_EQ(out["entries_after"], spool->outEntries);
  EXPECT_EQ(out["erased"], 0);
  EXPECT_EQ(out["moved"], 0);
  // The directory itself, as the drive knows it: rebuilt it shrinks, moved
  // whole it stays as it was.
  ASSERT_TRUE(in["bytes_before"].is_number() && in["bytes_after"].is_number()) << in;
  EXPECT_EQ(out["bytes_after"], out["bytes_before"]);
  // The exact sizes follow from the cluster layout of the image; for a host folder just the
  // relation above is checked.
  if (GetParam()) {
    EXPECT_EQ(in["bytes_before"], 4 * 2048);
    EXPECT_EQ(in["bytes_after"], 2048);  // five entries and the dot entries: one cluster
    // Adds the two dot entries and rounds up to whole clusters: (200 + 2 + 63) / 64 is 4, so 8,192
    // bytes.
    EXPECT_EQ(out["bytes_before"], (spool->outEntries + 2 + 63) / 64 * 2048);
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, SummaryOfARun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& drive) { return drive.param ? "Image" : "Folder"; });

// Every run that got past its host options leaves a summary, with the exit
// code and the line that ended it.
TEST(Summary, EveryEndingOfARunWritesOne) {
  VELTRAMO_REQUIRE_FAT_TOOLS();
  // Each case receives the summary option as a list and places it in its own command line.
  struct Case {
    std::string name;
    int exitCode;
    std::function<vt::RunResult(const std::vector<std::string>& summaryOption)> run;
    std::vector<std::string> leftBehind;
  };
  // Shared by several cases, so their order matters: the first needs this folder without a control
  // file, and the last one writes it.
  vt::TempDir root;
  const auto folderRun = [&root](const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {"--drive", "C=" + root.path()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back("30");
    return vt::RunInProcess(arguments);
  };
  vt::TempDir scratch;
  vt::FatImage image(scratch / "c.img", vt::ImageLayout{.fatBits = 16, .kilobytes = 8192});
  image.AddFile("KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  image.MakeDirectory("MAIL");
  image.MakeDirectory("MAIL/IN");
  image.AddFile("MAIL/IN/X.CMD", "mail");
  const Case cases[] = {
      {"no control file", 1, folderRun, {}},
      {"a drive that is not there", 2,
       [&root](const std::vector<std::string>& extra) {
         std::vector<std::string> arguments = {"--drive", "C=" + root.path() + "/nowhere"};
         arguments.insert(arguments.end(), extra.begin(), extra.end());
         return vt::RunInProcess(arguments);
       },
       {}},
      {"a failing host disk", 3,
       [&image](const std::vector<std::string>& extra) {
         FatImageOptions options;
         // Reads and syncs succeed, so the run gets as far as starting on MAIL\IN and ends at its
         // first write.
         options.hostFault = [](HostCall call, uint64_t) { return call == HostCall::kWrite ? EIO : 0; };
         std::vector<std::string> arguments = extra;
         arguments.push_back("30");
         return vt::RunOnImage(image.path(), arguments, options);
       },
       {}},
      {"mail left behind", 4,
       [&root](const std::vector<std::string>& extra) {
         vt::WriteFile(root / "KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
         vt::WriteFile(root / "MAIL/IN/00000001.CMD", "newer");
         // The same name already stands in IN, so this older file cannot be moved back. It stays
         // in IN.BAK, which the summary must list as left behind.
         vt::WriteFile(root / "MAIL/IN.BAK/00000001.CMD", "older");
         std::vector<std::string> arguments = {"--drive", "C=" + root.path()};
         arguments.insert(arguments.end(), extra.begin(), extra.end());
         arguments.push_back("30");
         return vt::RunInProcess(arguments);
       },
       {"C:\\MAIL\\IN.BAK"}},
  };
  for (const Case& c : cases) {
    vt::TempDir place;
    const std::string summary = place / "summary.json";
    const vt::RunResult run = c.run({"--summary", summary});
    ASSERT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
    const Json json = ReadSummary(summary);
    EXPECT_EQ(json["exit_code"], c.exitCode) << c.name;
    // The line that ended the run, as standard error shows it.
    const std::string last = run.err.empty() ? "" : run.err.substr(run.err.rfind("veltramo: ") + 10);
    if (c.exitCode == 1) {
      EXPECT_TRUE(json["message"].is_null()) << c.name;
    } else {
      // The last prefix found in standard error marks the final message; its 10 characters are
      // skipped above and the closing line feed is cut here.
      EXPECT_EQ(json["message"], last.substr(0, last.size() - 1)) << c.name;
    }
    if (c.exitCode == 2) {
      // The run ended without a usable drive, so there is no cluster size to give and no directory
      // was begun.
      EXPECT_EQ(json["directories"], Json::array()) << c.name;
      EXPECT_TRUE(json["cluster_size"].is_null()) << c.name;
      continue;
    }
    // The directories come from the control file. Without one the list is empty; the two remaining
    // cases name a single directory.
    EXPECT_EQ(json["directories"].size(), c.exitCode == 1 ? 0u : 1u) << c.name;
    if (c.exitCode == 1) continue;
    const Json& directory = json["directories"][0];
    EXPECT_EQ(directory["path"], "C:\\MAIL\\IN") << c.name;
    // Both remaining endings reach the directory but do not finish it, so it is listed without a
    // duration.
    EXPECT_EQ(directory["completed"], false) << c.name;
    EXPECT_TRUE(directory["seconds"].is_null()) << c.name;
    EXPECT_EQ(directory["left_behind"], Json(c.leftBehind)) << c.name;
  }
}

TEST(Summary, IsReplacedWholeAndAPlaceThatCannotTakeItStopsTheRunBeforeItStarts) {
  vt::TempDir root;
  vt::WriteFile(root / "KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  vt::WriteFile(root / "MAIL/IN/00000001.CMD", "mail");
  vt::SetModifiedDaysAgo(root / "MAIL/IN/00000001.CMD", 40);
  vt::TempDir place;
  const std::string summary = place / "summary.json";
  // Far longer than the summary that replaces it: bytes left over from the old content would make
  // the parse below fail.
  vt::WriteFile(summary, std::string(10000, 'x'));
  ASSERT_EQ(::chmod(place.path().c_str(), 0755), 0);
  const vt::RunResult run = vt::RunInProcess({"--drive", "C=" + root.path(), "--summary", summary, "10"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadSummary(summary)["directories"][0]["erased"], 1);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(place.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"summary.json"}) << "no temporary file stays beside it";
  struct stat st{};
  ASSERT_EQ(::stat(summary.c_str(), &st), 0);
  // The mode must be that of an ordinary new file, for example 0644 under a mask of 022. The mask
  // can be read only by setting it, so the lambda puts the old value back at once.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~[] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }());

  // At 40 days against an age of 10 this file would be erased by a run that started, which gives
  // the unchanged tree below its meaning.
  vt::WriteFile(root / "MAIL/IN/00000002.CMD", "mail");
  vt::SetModifiedDaysAgo(root / "MAIL/IN/00000002.CMD", 40);
  const std::string tree = vt::DescribeTree(root.path());
  // One path lies in a folder that does not exist, the other is itself a folder.
  for (const std::string& unusable : {place / "missing/summary.json", place.path()}) {
    const vt::RunResult refused = vt::RunInProcess({"--drive", "C=" + root.path(), "--summary", unusable, "10"});
    EXPECT_EQ(refused.exitCode, 2) << unusable;
    EXPECT_EQ(refused.out, "") << "refused before the banner";
    EXPECT_TRUE(refused.err.starts_with("veltramo: --summary " + unusable + ": ")) << refused.err;
    EXPECT_EQ(vt::DescribeTree(root.path()), tree) << "nothing was touched";
  }
}

}  // namespace
}  // namespace veltramo
