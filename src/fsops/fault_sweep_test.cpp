// Every drive call of an operation failing in turn: the operation still
// ends, reports at most the one failure, and loses no mail.
#include <gtest/gtest.h>

#include <functional>

#include "support/fsops_fixture.h"
#include "fsops/make_path.h"
#include "fsops/remove_entry.h"
#include "fsops/rename_entry.h"
#include "support/faulty_drive.h"
#include "support/memory_drive.h"

namespace veltramo {
namespace {

using testing::Dir;
using testing::File;
using testing::FixtureEntry;

size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

TEST(FaultSweep, NoMailIsLostWhateverCallFails) {
  // IN/KEEP is a file with the same name as the directory KEEP, which gives the second sweep its
  // collision. KEEP/MAIL.MSG is the mail that each sweep expects to find afterwards.
  const std::vector<FixtureEntry> tree = {
      Dir("T"),          File("T/A.MSG", "a"),          Dir("T/S"),       File("T/S/B.MSG", "bb"),
      File("T/Z.MSG", "z"), Dir("KEEP"),                File("KEEP/MAIL.MSG", "keep"), Dir("IN"),
      File("IN/KEEP", "in"), File("IN/A.TXT", "aaa"),   File("IN/B.TXT", "b"),
  };
  const struct {
    const char* name;
    std::function<bool()> operation;
    // True when the drive still holds what the operation must not lose.
    std::function<bool(const MemoryDrive&, bool result)> intact;
  } sweeps[] = {
      {"removing a tree", [] { return RemoveTree("C:\\T"); },
       [](const MemoryDrive& drive, bool result) {
         // A removal cut short may already have deleted part of T, so what remains of it is not
         // checked after false; after true the line for T must be gone.
         return drive.Content("KEEP/MAIL.MSG") != nullptr && (!result || drive.Describe().find("D T\n") == std::string::npos);
       }},
      {"a file onto a directory", [] { return RenameEntry("C:\\IN\\KEEP", "C:\\KEEP"); },
       [](const MemoryDrive& drive, bool) {
         // The result is ignored here: both files must survive whatever is returned.
         return drive.Content("KEEP/MAIL.MSG") != nullptr && drive.Content("IN/KEEP") != nullptr;
       }},
      {"a file onto a file", [] { return RenameEntry("C:\\IN\\A.TXT", "C:\\IN\\B.TXT"); },
       [](const MemoryDrive& drive, bool result) {
         // The content "aaa" must be where the result says: under the new name after true, still
         // under the old one after false.
         const std::string* moved = drive.Content(result ? "IN/B.TXT" : "IN/A.TXT");
         return moved != nullptr && *moved == "aaa" && drive.Content("KEEP/MAIL.MSG") != nullptr;
       }},
      {"making a path", [] { return MakePath("C:\\KEEP\\NEW\\DEEP"); },
       [](const MemoryDrive& drive, bool result) {
         // False is accepted even when the directory exists, since the failing call may be
         // MakePath's last look at a level it has just made.
         return drive.Content("KEEP/MAIL.MSG") != nullptr &&
                (!result || drive.Describe().find("D KEEP/NEW/DEEP\n") != std::string::npos);
       }},
  };
  for (const auto& sweep : sweeps) {
    // File and path not found are also the usual answers when nothing is there, so these two
    // faults look like a missing entry rather than a broken drive.
    for (const DosError error : {kDosReadFault, kDosFileNotFound, kDosPathNotFound}) {
      for (int n = 1; n < 1000; ++n) {
        auto memory = std::make_unique<MemoryDrive>();
        for (const FixtureEntry& entry : tree) {
          ASSERT_TRUE(entry.directory ? memory->AddDirectory(entry.path) : memory->AddFile(entry.path, entry.content));
        }
        // The reference is taken before ownership moves into the FaultyDrive. The object itself
        // stays where it is, and reading it directly bypasses the planned fault.
        const MemoryDrive& disk = *memory;
        auto record = std::make_shared<FaultRecord>();
        testing::FsopsDrive dos(std::make_unique<FaultyDrive>(std::move(memory), FaultPlan{n, error, -1}, record));
        const bool result = sweep.operation();
        const std::string where = std::string(sweep.name) + ", call " + std::to_string(n) + " failing with " +
                                  std::to_string(error) + "\n";
        EXPECT_TRUE(sweep.intact(disk, result)) << where << disk.Describe();
        EXPECT_LE(Count(dos.output(), "Internal Error"), 1u) << where << dos.output();
        // The operation finished before reaching call n, so this run had no fault and a larger n
        // would only repeat it.
        if (!record->fired) break;
      }
    }
  }
}

}  // namespace
}  // namespace veltramo
