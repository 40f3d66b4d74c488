// The input is a selector byte followed by the bytes of KOVA.CTL. The whole
// program runs on drive C: held in memory, holding that control file and a
// small mail spool, so that the directories it names may be compacted.
//
// Selector bits: 0-2 pick the command tail, 3 puts the control file in \KOVA
// rather than the root, 4 makes C:\KOVA current, 5-7 pick the cluster size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "support/memory_drive.h"

namespace {

using namespace veltramo;

const char* const kTails[] = {"-1 /v", "30 /v", "0", "/v", "-1", "7 /V", "30", "1 /v"};

constexpr uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t kOld = DosDate(2024, 3, 1);
constexpr uint16_t kRecent = DosDate(2024, 6, 14);

std::unique_ptr<MemoryDrive> SpoolDrive(uint32_t clusterSize, bool inKova, const std::string& control) {
  auto drive = std::make_unique<MemoryDrive>(clusterSize);
  drive->AddDirectory("KOVA");
  drive->AddDirectory("KOVA/MAIL");
  drive->AddDirectory("KOVA/MAIL/IN");
  drive->AddDirectory("KOVA/MAIL/OUT");
  drive->AddDirectory("KOVA/MAIL/IN/SUB");
  drive->AddFile(inKova ? "KOVA/KOVA.CTL" : "KOVA.CTL", control);
  drive->AddFile("KOVA/MAIL/IN/00000001.MSG", "old mail", kAttrArchive, kOld);
  drive->AddFile("KOVA/MAIL/IN/00000002.MSG", "new mail", kAttrArchive, kRecent);
  drive->AddFile("KOVA/MAIL/IN/00000003.BSY", "locked", kAttrArchive, kRecent);
  drive->AddFile("KOVA/MAIL/IN/00000003.CMD", "unlocked twin", kAttrArchive, kRecent);
  drive->AddFile("KOVA/MAIL/IN/KOVALANG.IDX", "index", kAttrArchive, kOld);
  drive->AddFile("KOVA/MAIL/IN/SUB/OLD.CMZ", "old lock", kAttrReadOnly, kOld);
  drive->AddFile("KOVA/MAIL/OUT/00000004.MSG", "outgoing", kAttrHidden, kOld);
  return drive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string control(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool inKova = (selector & 0x08) != 0;
  const bool kovaCurrent = (selector & 0x10) != 0;
  const uint32_t clusterSize = uint32_t{512} << (selector >> 5);
  fuzzing::RunQuietly({kTails[selector & 0x07]}, [&](DosServices& services) {
    services.WrapDrive('C', [&](std::unique_ptr<Drive>) { return SpoolDrive(clusterSize, inKova, control); });
    services.MapDrive('D', std::make_unique<MemoryDrive>());
    if (kovaCurrent) services.SetCurrent('C', "C:\\KOVA");
  });
  return 0;
}
