// The record of the latest entry query, overwritten by every ReadEntryInfo.
#pragma once

#include <cstdint>
#include <string>

namespace veltramo {

struct EntryInfo {
  std::string name;
  std::string attributes;  // R H S V D A, or the filler byte F9h at each position
  std::string date;        // MM/DD/YYYY
  std::string time;        // HH:MM:SS
  std::string size;
  uint16_t dateWord = 0;  // the DOS date word that `date` shows
};

// The record of the run in progress (reset at the start of every run).
EntryInfo& EntryRecord();

}  // namespace veltramo
