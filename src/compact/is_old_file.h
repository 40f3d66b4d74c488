// The age test that decides which mail files the transfer erases, and the
// date keys and day numbers it counts whole days with.
#pragma once

#include <cstdint>
#include <string>

namespace veltramo {

// "YYYYMMDD" from a ten-character "MM?DD?YYYY" date text; "" for any other length.
std::string DateKey(const std::string& dateText);

// The Julian day number of an eight-character date key; 0 for any other length.
int32_t JulianDayNumber(const std::string& key);

// The Julian day number of a year, month and day, whatever their range.
int32_t JulianDay(int32_t year, int32_t month, int32_t day);
// True when a file of this last-write date is at least `ageLimit` days old
// today (read anew at each call); never with a limit of 0.
bool IsOldFile(const std::string& dateText, int16_t ageLimit);
// The same for the DOS date word that the date text of an entry shows.
bool IsOldDate(uint16_t dosDate, int16_t ageLimit);
// The same for a Julian day number.
bool IsOlderThan(int32_t fileDay, int16_t ageLimit);

}  // namespace veltramo
