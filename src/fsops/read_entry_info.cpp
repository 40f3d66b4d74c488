#include "fsops/read_entry_info.h"

#include <cstdint>

#include "platform/dos_services.h"

namespace veltramo {

namespace {

constexpr char kFiller = '\xF9';  // the small centred dot of code page 437

// R H S V D A at positions 1 to 6; an unset bit keeps the filler.
std::string AttributeLetters(uint8_t attribute) {
  static constexpr char kLetters[] = "RHSVDA";
  std::string letters(6, kFiller);
  for (int bit = 0; bit < 6; ++bit) {
    if (attribute & (1u << bit)) letters[static_cast<size_t>(bit)] = kLetters[bit];
  }
  return letters;
}

// Two digits of a field: every DOS date and time field is below 100.
void PutTwo(char* at, unsigned value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// No range test: DOS words hold whatever the directory holds (month 13, 61 minutes).
std::string DateLetters(uint16_t word) {
  char text[] = "MM/DD/YYYY";
  PutTwo(text, (word & 0x01E0u) >> 5);
  PutTwo(text + 3, word & 0x001Fu);
  const unsigned year = 1980u + (word >> 9);
  PutTwo(text + 6, year / 100);
  PutTwo(text + 8, year % 100);
  return text;
}

std::string TimeLetters(uint16_t word) {
  char text[] = "HH:MM:SS";
  PutTwo(text, word >> 11);
  PutTwo(text + 3, (word & 0x07E0u) >> 5);
  PutTwo(text + 6, 2u * (word & 0x001Fu));
  return text;
}

}  // namespace

EntryInfo& EntryRecord() {
  static EntryInfo record;
  return record;
}

bool ReadEntryInfo(const std::string& path, FindUse use) {
  EntryInfo& record = EntryRecord();
  // Every failure of the search means "nothing there": no report. The
  // record's texts are overwritten in place (once per entry of a run).
  const Outcome<FindData> found = FirstMatch(path, kMaskAllButVolume, use);
  if (found.failure) {
    record.name.clear();
    record.attributes.clear();
    record.date.clear();
    record.time.clear();
    record.size.clear();
    record.dateWord = 0;
    return false;
  }
  const FindData& data = found.value;
  record.name.assign(data.name, 0, data.name.find('\0'));
  // The size field is read as a signed number: 2 GiB and more shows a "-".
  record.size = std::to_string(static_cast<int32_t>(data.size));
  record.attributes = AttributeLetters(data.attribute);
  record.time = TimeLetters(data.time);
  record.date = DateLetters(data.date);
  record.dateWord = data.date;
  return true;
}

bool EntryIsDirectory() { return EntryRecord().attributes.find('D') != std::string::npos; }

}  // namespace veltramo
