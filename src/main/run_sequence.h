// The DOS run itself, from the banner to the exit code.
#pragma once

namespace veltramo {

inline constexpr char kBanner[] = "VELTRAMO: KOVA Mail Directory Compact version 20120117";

// Runs the stages in their fixed order; always ends through ExitProgram.
[[noreturn]] void RunVeltramo();

}  // namespace veltramo
