// The vocabulary shared by every DOS service: DOS errors, resolved
// paths, attribute bits and the find data of a directory search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/failure.h"

namespace veltramo {

// DOS error codes, as INT 21h reports them.
enum DosError : int {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosInsufficientMemory = 8,
  kDosInvalidData = 13,
  kDosInvalidDrive = 15,
  kDosCurrentDirectory = 16,
  kDosNotSameDevice = 17,
  kDosNoMoreFiles = 18,
  kDosWriteProtected = 19,
  kDosDriveNotReady = 21,
  kDosWriteFault = 29,
  kDosReadFault = 30,
  kDosGeneralFailure = 31,
  kDosSharingViolation = 32,
};

template <class T>
struct DosResult {
  T value{};
  DosError error = kDosOk;
};

// Attribute bits of a directory entry.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kMaskAllButVolume = 0x37;

// What Find First / Find Next report for one entry (the 43-byte find data
// less its reserved part). `name` is the 8.3 name with its dot, upper case.
// What a caller reads of the find data it asks for: all of it, or the names
// and the directory bit alone (then the hidden and system bits may be left
// out: a host folder need not ask the host for them entry by entry).
enum class FindUse { kAll, kNamesAndDirectories };

struct FindData {
  uint8_t attribute = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  std::string name;
};

// A path inside one drive, already resolved: the DOS names from the root
// down, upper case, without "." and "..". The root is the empty list.
struct DosPath {
  std::vector<std::string> parts;

  bool IsRoot() const { return parts.empty(); }
  const std::string& Last() const { return parts.back(); }
  DosPath Parent() const {
    DosPath parent;
    if (!parts.empty()) parent.parts.assign(parts.begin(), parts.end() - 1);
    return parent;
  }
  DosPath Child(const std::string& name) const {
    DosPath child;
    child.parts.reserve(parts.size() + 1);
    child.parts = parts;
    child.parts.push_back(name);
    return child;
  }
  // "\" for the root, else "\A\B": for messages and keys only.
  std::string Text() const;
  bool operator==(const DosPath&) const = default;
};

}  // namespace veltramo
