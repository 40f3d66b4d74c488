// What a failing operation reports: the failure code the program prints
// ("Internal Error 53 at ..."), alone or beside the value it could not give.
// Text operations and DOS services alike speak it, so it sits at the bottom.
#pragma once

namespace veltramo {

// A failure code as the program reports it ("Internal Error 53 at ...").
struct Failure {
  int code = 0;
  explicit operator bool() const { return code != 0; }
};

template <class T>
struct Outcome {
  T value{};
  Failure failure;
};

// Failure codes that the program names itself.
inline constexpr int kFailureArgument = 5;        // a text position or count out of range
inline constexpr int kFailureFileNotFound = 53;
inline constexpr int kFailurePastEnd = 62;        // reading past the end of a file
inline constexpr int kFailureWildcard = 64;       // a wildcard where none is allowed
inline constexpr int kFailureBadFileNumber = 52;  // a text file number that is not open
inline constexpr int kFailureAccessDenied = 75;
inline constexpr int kFailurePathNotFound = 76;

}  // namespace veltramo
