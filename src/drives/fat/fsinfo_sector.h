// The FAT32 FSInfo sector: a hint of the free cluster count and of where the
// next free cluster lies, marked by three signatures. The fields sit at the
// same offsets whatever the sector size.
#pragma once

#include <cstdint>

namespace veltramo {

// Field offsets.
inline constexpr uint32_t kFsInfoLeadSignature = 0;
inline constexpr uint32_t kFsInfoStructSignature = 484;
inline constexpr uint32_t kFsInfoFreeCount = 488;
inline constexpr uint32_t kFsInfoNextFree = 492;
inline constexpr uint32_t kFsInfoTrailSignature = 508;

// What the signature fields hold.
inline constexpr uint32_t kFsInfoLeadValue = 0x41615252;    // "RRaA"
inline constexpr uint32_t kFsInfoStructValue = 0x61417272;  // "rrAa"
inline constexpr uint32_t kFsInfoTrailValue = 0xAA550000;

// The free count or next-free hint that says "not known".
inline constexpr uint32_t kFsInfoUnknown = 0xFFFFFFFF;

}  // namespace veltramo
