// What the run did to each mail directory, counted as its report shows it:
// the host side writes the summary and the notices from it, also when the
// run ends early. Reset with the settings at the start of every run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltramo {

// A directory renamed back whole because it holds more entries than a
// rebuild moves one by one: nothing in it was erased or unlocked.
struct MovedWhole {
  std::string path;  // where it is now
  int32_t entries = 0;  // counted for a summary only, and only below the mail directory
};

struct DirectoryRecord {
  std::string path;  // the DOS path, as "* Compacting " names it
  bool completed = false;  // its "It took" line was printed
  int32_t seconds = 0;     // the seconds that line shows
  int32_t entriesBefore = 0;  // in the mail directory itself, "." and ".." aside (counted for a summary only)
  int32_t entriesAfter = 0;
  int32_t erased = 0;    // old files that went
  int32_t moved = 0;     // files moved one by one (the "Moving" lines)
  int32_t unlocked = 0;  // lock files given the unlocked ending
  std::vector<MovedWhole> movedWhole;  // the directory itself, or directories below it
  std::string leftBehind;  // the temporary directory that still holds mail, or ""
  std::optional<uint64_t> bytesBefore;  // the size of the directory itself, where the drive knows it
  std::optional<uint64_t> bytesAfter;
};

// The records of the run so far, one per compaction, in the order made.
std::vector<DirectoryRecord>& DirectoryRecords();

// The record of the compaction in progress (one that counts nowhere when
// none is: the transfer may run on its own).
DirectoryRecord& CurrentDirectoryRecord();

}  // namespace veltramo
