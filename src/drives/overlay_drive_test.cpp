// The dry run's overlay answers as the folder drive below it would after the
// same changes: the same results, names, own names and contents, and the
// host tree left as it was.
#include "drives/overlay_drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "drives/host_directory_drive.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

using testing::TempDir;

DosPath P(std::vector<std::string> parts) { return DosPath{std::move(parts)}; }

void BuildTree(const TempDir& root) {
  testing::WriteFile(root / "IN/Long name 1.txt", "in 1");
  testing::WriteFile(root / "IN/Long name 2.txt", "in 2");
  testing::WriteFile(root / "IN/lower.bsy", "lower");
  testing::WriteFile(root / "IN.BAK/Long name 1.txt", "bak 1");
  testing::WriteFile(root / "IN.BAK/Long name 3.txt", "bak 3");
  testing::WriteFile(root / "IN.BAK/LONGNA~1.TXT", "an 8.3 name of its own");
  testing::WriteFile(root / "in2/x.cmd", "x");
  testing::WriteFile(root / "in2/Long Sub/y.cmd", "y");
  std::filesystem::create_hard_link(root / "IN/lower.bsy", root / "IN.BAK/twin.cmd");
}

// Every entry below `dir`, depth first: its DOS name, whether it is its own,
// and a file's first bytes.
std::string Describe(Drive& drive, HostNames& names, const DosPath& dir) {
  std::string text;
  for (uint32_t position = 0;; ++position) {
    const DosResult<DirectorySlot> slot = drive.EntryAtOrAfter(dir, position);
    if (slot.error != kDosOk) break;
    position = slot.value.position;
    const std::string& name = slot.value.entry.name;
    if (name == "." || name == "..") continue;
    const DosPath path = dir.Child(name);
    text += path.Text() + (names.HasOwnName(path) ? " own" : " alias");
    if (slot.value.entry.attribute & kAttrDirectory) {
      text += (names.CanEmpty(path) ? " dir\n" : " sealed dir\n") + Describe(drive, names, path);
      continue;
    }
    DosResult<std::unique_ptr<InputFile>> file = drive.OpenForInput(path);
    char bytes[64] = {};
    const size_t got = file.error == kDosOk ? file.value->Read(bytes, sizeof bytes).value : 0;
    text += " <- " + std::string(bytes, got) + "\n";
  }
  return text;
}
// The overlay's copies of the entries below are whole: a first look by a
// caller that wanted no hidden or system bits leaves a hidden file hidden
// for the callers after it (the dry run's erasures among them).
TEST(OverlayDrive, KeepsHiddenBitsWhateverTheFirstLookWanted) {
  TempDir root;
  testing::WriteFile(root / "IN/H.TXT", "x");
  testing::SetDosAttributes(root / "IN/H.TXT", "0x22");
  std::string error;
  std::unique_ptr<HostDirectoryDrive> below = HostDirectoryDrive::Open(root.path(), &error);
  ASSERT_TRUE(below) << error;
  OverlayDrive dry(std::move(below));
  {
    const HiddenAndSystemScope scope(dry, false);
    ASSERT_EQ(dry.EntryAtOrAfter(P({"IN"}), 2).value.entry.name, "H.TXT");
  }
  EXPECT_EQ(dry.Lookup(P({"IN", "H.TXT"})).value.attribute & kAttrHidden, kAttrHidden);
}

TEST(OverlayDrive, ChangesAreAnsweredAsTheFolderDriveAnswersThem) {
  TempDir realRoot;
  TempDir dryRoot;
  BuildTree(realRoot);
  BuildTree(dryRoot);
  const std::string before = testing::DescribeTree(dryRoot.path());
  std::string error;
  std::unique_ptr<HostDirectoryDrive> real = HostDirectoryDrive::Open(realRoot.path(), &error);
  ASSERT_TRUE(real) << error;
  std::unique_ptr<HostDirectoryDrive> below = HostDirectoryDrive::Open(dryRoot.path(), &error);
  ASSERT_TRUE(below) << error;
  OverlayDrive dry(std::move(below));
  // Each step as the compaction takes it: moves under the same DOS name,
  // new DOS names, directories moved aside and made anew in their place,
  // moves under a host name and a second link of a file removed, refused
  // and allowed.
  using Step = std::function<std::string(Drive&, HostNames&)>;
  const auto rename = [](DosPath from, DosPath to) -> Step {
    return [=](Drive& drive, HostNames&) { return std::to_string(drive.Rename(from, to)); };
  };
  const auto moveUnderHostName = [](DosPath from, DosPath toDir) -> Step {
    return [=](Drive&, HostNames& names) {
      const DosResult<std::string> moved = names.MoveUnderHostName(from, toDir);
      return std::to_string(moved.error) + " " + moved.value;
    };
  };
  const auto makeInPlaceOf = [](DosPath path, DosPath replaced) -> Step {
    return [=](Drive& drive, HostNames&) { return std::to_string(drive.MakeDirectoryInPlaceOf(path, replaced)); };
  };
  const Step steps[] = {
      rename(P({"IN", "LOWER.BSY"}), P({"IN", "LOWER.CMD"})),
      moveUnderHostName(P({"IN.BAK", "LONGNA~2.TXT"}), P({"IN"})),
      moveUnderHostName(P({"IN.BAK", "LONGNA~3.TXT"}), P({"IN"})),
      [](Drive& drive, HostNames&) { return std::to_string(drive.MakeDirectory(P({"OUT"}))); },
      rename(P({"IN.BAK", "LONGNA~1.TXT"}), P({"OUT", "LONGNA~1.TXT"})),
      rename(P({"IN", "LONGNA~1.TXT"}), P({"OUT", "LONGNA~2.TXT"})),
      rename(P({"IN2"}), P({"IN2.BAK"})),
      makeInPlaceOf(P({"IN2"}), P({"IN2.BAK"})),
      rename(P({"IN2.BAK", "X.CMD"}), P({"IN2", "X.CMD"})),
      makeInPlaceOf(P({"IN2", "LONGSU~1"}), P({"IN2.BAK", "LONGSU~1"})),
      rename(P({"IN2.BAK", "LONGSU~1", "Y.CMD"}), P({"IN2", "LONGSU~1", "Y.CMD"})),
      [](Drive& drive, HostNames&) { return std::to_string(drive.RemoveDirectory(P({"IN2.BAK", "LONGSU~1"}))); },
      rename(P({"IN2.BAK"}), P({"IN3"})),
      rename(P({"IN3"}), P({"IN2.BAK"})),
      moveUnderHostName(P({"OUT", "LONGNA~2.TXT"}), P({"IN.BAK"})),
      moveUnderHostName(P({"OUT", "LONGNA~2.TXT"}), P({"IN"})),
      [](Drive& drive, HostNames&) {
        return std::to_string(drive.RemoveDuplicate(P({"IN", "LONGNA~2.TXT"}), P({"IN", "LOWER.CMD"})));
      },
      [](Drive& drive, HostNames&) {
        return std::to_string(drive.RemoveDuplicate(P({"IN.BAK", "TWIN.CMD"}), P({"IN", "LOWER.CMD"})));
      },
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(steps[i](dry, dry), steps[i](*real, *real)) << "step " << i + 1;
    EXPECT_EQ(Describe(dry, dry, DosPath{}), Describe(*real, *real, DosPath{})) << "after step " << i + 1;
  }
  EXPECT_EQ(testing::DescribeTree(dryRoot.path()), before);
  // The host names the folder drive gave, which the overlay followed: the
  // lower-case and long directory names made anew, long names moved.
  EXPECT_EQ(testing::DescribeTree(realRoot.path()),
            "D IN\nD IN.BAK\nD IN2.BAK\nD OUT\nD in2\nD in2/Long Sub\nF IN.BAK/LONGNA~2.TXT 4\n"
            "F IN.BAK/Long name 1.txt 5\nF IN/LOWER.CMD 5\nF IN/Long name 2.txt 4\nF IN/Long name 3.txt 5\n"
            "F OUT/LONGNA~1.TXT 22\nF in2/Long Sub/y.cmd 1\nF in2/x.cmd 1\n");
}

}  // namespace
}  // namespace veltramo
