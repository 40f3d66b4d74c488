// Where a reported failure happened: one stable number per failing step,
// numbered by subsystem and never reused.
#pragma once

namespace veltramo {

enum class Location : int {
  // Run driver: 1xxx
  kConsoleWrite = 1001,
  kCommandTailScan = 1101,
  kVerboseSwitchScan = 1102,
  kVerboseSwitchBefore = 1103,
  kVerboseSwitchAfter = 1104,

  // Control file: 2xxx

  // Platform checks: 3xxx

  // Compaction: 41xx compact one directory, 42xx transfer, 43xx age test

  // File-system operations: 5xxx
  kListingStart = 5501,
  kListingContinue = 5502,
  kListingSkipDots = 5503,
  kCurrentDirectoryPrefix = 5504,
};

}  // namespace veltramo
