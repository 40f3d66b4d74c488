// Where a reported failure happened: one stable number per failing step,
// numbered by subsystem and never reused.
#pragma once

namespace veltramo {

enum class Location : int {
  // Run driver: 1xxx
  kCommandTailScan = 1101,
  kVerboseSwitchScan = 1102,
  kVerboseSwitchBefore = 1103,
  kVerboseSwitchAfter = 1104,

  // Control file: 2xxx
  kControlPathDirectory = 2001,
  kControlMissingDirectory = 2002,
  kControlMissingDirectoryTail = 2003,
  kControlLineFirstEndTest = 2101,
  kReadControlLine = 2102,
  kControlLinePop3Head = 2103,
  kControlLineSemicolon = 2104,
  kControlLineHash = 2105,
  kControlLineCommentCut = 2106,
  kControlLineNextEndTest = 2107,
  kOpenControlFile = 2201,
  kControlFileFirstEndTest = 2202,
  kControlFileNextEndTest = 2203,
  kCloseControlFile = 2204,
  kControlKeywordHead = 2210,
  kHostAddressKey = 2220,
  kHostAddressValue = 2221,
  kHostAddressBlank = 2222,
  kHostAddressFirstWord = 2223,
  kSmtpBounceKey = 2230,
  kSmtpBadKey = 2231,
  kSmtpKillKey = 2232,
  kSmtpValue = 2233,
  kMailOutValue = 2240,
  kMailOutBlank = 2241,
  kMailOutFirstWord = 2242,
  kMailInValue = 2250,
  kMailInBlank = 2251,
  kMailInFirstWord = 2252,
  kAddressDot = 2260,
  kAddressField = 2261,
  kAddressRest = 2262,

  // Platform checks: 3xxx
  kClusterDriveColon = 3001,
  kClusterCurrentDirectory = 3002,
  kClusterDriveLetter = 3003,
  kWindowsComspecWindows = 3101,
  kWindowsComspecWinnt = 3102,

  // Compaction: 41xx compact one directory, 42xx transfer, 43xx age test
  kCompactTemporaryTail = 4101,
  kCompactTemporaryDot = 4102,
  kTransferLockEnding = 4201,
  kTransferUnlockedStem = 4202,

  // File-system operations: 5xxx
  kListingStart = 5501,
  kListingContinue = 5502,
  kListingSkipDots = 5503,
  kCurrentDirectoryPrefix = 5504,
};

}  // namespace veltramo
