// The four entries the program takes from the control file: HOST with
// IP_ADDRESS=, SMTP with BOUNCE=/BAD=/KILL=, MAIL_OUT and MAIL_IN.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/run_settings.h"

namespace veltramo {

// Reads every joined line of the file at `controlPath` into the record and
// closes the file again.
void ReadControlEntries(RunSettings& settings);

// Applies one joined line (continuations appended, "/" already "\").
void ApplyControlLine(const std::string& line, RunSettings& settings);

// "192.168.1.10" gives "C0A8010A"; "" unless the text holds exactly three dots.
std::string NormalizeAddress(const std::string& text);

// The age in days for a time in seconds: one more than the whole days in
// seconds + 1, in 32-bit arithmetic that wraps, kept as 16 bits.
int16_t SmtpAgeDays(int32_t seconds);

}  // namespace veltramo
