// Drive letters as DOS paths and the host options spell them, and the
// answers beyond DOS that the table keeps for each drive.
#include "platform/drive_table.h"

#include <gtest/gtest.h>

#include "support/forwarding_drive.h"
#include "support/memory_drive.h"

namespace veltramo {
namespace {

TEST(DriveLetter, TakesALetterAToZInEitherCase) {
  const std::pair<std::string_view, std::optional<char>> cases[] = {
      {"A", 'A'}, {"z:", 'Z'}, {"c:\\KOVA", 'C'}, {"Q=/tmp", 'Q'}, {"", std::nullopt},
      {"@:", std::nullopt}, {"[:", std::nullopt}, {"`:", std::nullopt}, {"{:", std::nullopt},
      {"1:", std::nullopt}, {"\\KOVA", std::nullopt}, {"\x80:", std::nullopt},
  };
  for (const auto& [text, letter] : cases) EXPECT_EQ(DriveLetter(text), letter) << text;
}

// A drive without answers of its own gets the plain ones: every name its
// own, every directory may be emptied, nothing to move under a host name.
// A wrapper is asked again, since it may answer otherwise.
TEST(DriveTable, KeepsEachDrivesHostNamesOrThePlainOnes) {
  DriveTable table;
  table.Map('C', std::make_unique<MemoryDrive>());
  const DosResult<ResolvedPath> plain = table.Resolve("C:\\A.TXT");
  ASSERT_EQ(plain.error, kDosOk);
  ASSERT_NE(plain.value.names, nullptr);
  EXPECT_EQ(plain.value.names, &HostNamesOf(*plain.value.drive));
  EXPECT_TRUE(plain.value.names->HasOwnName(plain.value.path));
  EXPECT_TRUE(plain.value.names->CanEmpty(DosPath{}));
  const DosResult<std::string> moved = plain.value.names->MoveUnderHostName(plain.value.path, DosPath{});
  EXPECT_EQ(moved.error, kDosAccessDenied);
  EXPECT_EQ(moved.value, "");

  table.Wrap('C', [](std::unique_ptr<Drive> inner) { return std::make_unique<ForwardingDrive>(std::move(inner)); });
  const DosResult<ResolvedPath> wrapped = table.Resolve("C:\\A.TXT");
  auto* wrapper = dynamic_cast<ForwardingDrive*>(wrapped.value.drive);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapped.value.names, static_cast<HostNames*>(wrapper));
  EXPECT_EQ(table.Resolve("Q:\\A.TXT").error, kDosInvalidDrive);
}

// Paths below one directory come one after another: each resolves as if it
// came alone, whatever came before it, and a change of the current drive or
// directory counts at once.
TEST(DriveTable, ResolvesEachPathAsIfItCameAlone) {
  DriveTable table;
  auto c = std::make_unique<MemoryDrive>();
  ASSERT_TRUE(c->AddDirectory("MAIL"));
  ASSERT_TRUE(c->AddDirectory("MAIL/IN"));
  table.Map('C', std::move(c));
  auto d = std::make_unique<MemoryDrive>();
  ASSERT_TRUE(d->AddDirectory("MAIL"));
  table.Map('D', std::move(d));
  struct Step {
    std::string setCurrent;  // "D:\\MAIL" makes D: current there first
    std::string path;
    std::string text;  // the drive letter and path, or the error
  };
  const Step steps[] = {
      {"", "C:\\MAIL\\A.TXT", "C\\MAIL\\A.TXT"},
      {"", "C:\\MAIL\\b.txt", "C\\MAIL\\B.TXT"},
      {"", "C:\\MAIL\\*.*", "C\\MAIL\\*.*"},
      {"", "C:\\MAIL\\..", "C\\"},
      {"", "C:\\MAIL\\.", "C\\MAIL"},
      {"", "C:\\MAIL\\A.B.C", "error 2"},
      {"", "C:\\MAIL\\", "C\\MAIL"},
      {"", "C:\\M*L\\A.TXT", "error 3"},
      {"", "C:\\M*L\\A.TXT", "error 3"},
      {"", "C:/MAIL/IN/X", "C\\MAIL\\IN\\X"},
      {"", "IN\\X", "C\\IN\\X"},
      {"C:\\MAIL", "IN\\X", "C\\MAIL\\IN\\X"},
      {"C:\\MAIL\\IN", "IN\\X", "C\\MAIL\\IN\\IN\\X"},
      {"D:\\MAIL", "IN\\X", "D\\MAIL\\IN\\X"},
      {"", "\\MAIL\\X", "D\\MAIL\\X"},
      {"", "C:IN\\X", "C\\MAIL\\IN\\IN\\X"},
      {"", "Q:\\MAIL\\X", "error 15"},
  };
  for (const Step& step : steps) {
    if (!step.setCurrent.empty()) {
      ASSERT_EQ(table.SetCurrent(step.setCurrent[0], step.setCurrent), kDosOk);
    }
    const DosResult<ResolvedPath> resolved = table.Resolve(step.path);
    std::string text = "error " + std::to_string(resolved.error);
    if (resolved.error == kDosOk) {
      text = resolved.value.path.Text();
      text.insert(text.begin(), resolved.value.letter);
      EXPECT_EQ(resolved.value.drive, table.DriveFor(resolved.value.letter)) << step.path;
    }
    EXPECT_EQ(text, step.text) << step.path;
  }
}

// An answer is kept for the calls after it: one that a caller holds (a hit
// among them) stays as it was through the next seven, whatever they resolve.
TEST(DriveTable, AnAnswerHeldStaysThroughTheNextSevenCalls) {
  DriveTable table;
  table.Map('C', std::make_unique<MemoryDrive>());
  const auto text = [](const DosResult<ResolvedPath>& resolved) {
    return resolved.error == kDosOk ? resolved.value.path.Text() : "error " + std::to_string(resolved.error);
  };
  for (int round = 0; round < 3; ++round) {
    const DosResult<ResolvedPath>& held = table.Resolve("C:\\MAIL\\IN\\HELD.MSG");  // a hit after round 0
    const DosResult<ResolvedPath>& bad = table.Resolve("C:\\MAIL\\A.B.C");
    for (int other = 0; other < 5; ++other) {
      table.Resolve("C:\\MAIL\\OUT\\" + std::to_string(round * 10 + other) + ".MSG");
    }
    // The first path of the round again, and one more new one.
    EXPECT_EQ(&table.Resolve("C:\\MAIL\\IN\\HELD.MSG"), &held) << round;
    table.Resolve("C:\\MAIL\\OUT\\NEW" + std::to_string(round) + ".MSG");
    EXPECT_EQ(text(held), "\\MAIL\\IN\\HELD.MSG") << round;
    EXPECT_EQ(text(bad), "error 2") << round;
  }
}

}  // namespace
}  // namespace veltramo
