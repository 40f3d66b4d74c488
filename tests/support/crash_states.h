// Power cuts replayed from a recording of a whole run. A kill leaves a
// prefix of the writes; a power cut leaves, of the writes since the last
// completed barrier, any subset, and of a write of several 512-byte sectors
// any subset of its sectors. The recording holds every write and barrier of
// a run; the states are built from it onto a copy of the image as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drives/fat/image_file.h"

namespace veltramo::testing {

struct RecordedWrite {
  uint64_t offset = 0;  // in the image file
  std::string bytes;
  size_t epoch = 0;  // the number of barriers before it
};

class WriteRecording {
 public:
  // For FatImageOptions::log; the recording must outlive the drive.
  WriteLog Log();
  const std::vector<RecordedWrite>& writes() const { return writes_; }
  size_t epochs() const { return epoch_ + 1; }

 private:
  std::vector<RecordedWrite> writes_;
  size_t epoch_ = 0;
};

enum class CrashKind { kPrefix, kReordered, kTorn };
const char* KindName(CrashKind kind);

// Which writes reached the disk, in the order they were made, and of each
// the 512-byte pieces that did (all of them when `pieces` is empty).
struct CrashState {
  struct Made {
    size_t write = 0;
    std::vector<uint32_t> pieces;
  };
  CrashKind kind = CrashKind::kPrefix;
  std::vector<Made> made;

  std::string Describe(const WriteRecording& recording) const;
};

struct CrashPlan {
  uint32_t seed = 1;
  int randomSubsetsPerEpoch = 6;
};

// Every prefix; per epoch each write left out alone and each write made
// alone; seeded random subsets; and the writes of several pieces torn (each
// changed piece alone, each left out alone, and at random within the random
// subsets). States that leave the same bytes on the disk are given once, the
// first kind that reached them naming them; pieces that a write leaves as
// they were do not count. `base` is the image as the run found it.
std::vector<CrashState> CrashStates(const WriteRecording& recording, const std::string& base, const CrashPlan& plan);

// Puts the state's writes onto `image`, a copy of the image the run found.
void ApplyCrashState(const std::string& image, const WriteRecording& recording, const CrashState& state);

// What fsck.fat -n may say of a crash state before the next run: clusters
// that no entry reaches, the dirty mark, FAT copies that differ, a free count
// marked unknown, files that share clusters as a move cut short leaves them,
// and a part of a long name written or erased across two 512-byte pieces,
// which no order of the two writes avoids.
bool OnlyCrashLeftovers(const std::string& report);

}  // namespace veltramo::testing
