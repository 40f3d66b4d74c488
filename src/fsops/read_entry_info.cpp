#include "fsops/read_entry_info.h"

#include <charconv>
#include <cstdint>
#include <iterator>

#include "platform/dos_services.h"

namespace veltramo {

namespace {

constexpr char kFiller = '\xF9';  // the small centred dot of code page 437

// R H S V D A at positions 1 to 6; an unset bit keeps the filler.
void PutAttributeLetters(std::string& letters, uint8_t attribute) {
  static constexpr char kLetters[] = "RHSVDA";
  char text[6];
  for (int bit = 0; bit < 6; ++bit) text[bit] = (attribute & (1u << bit)) ? kLetters[bit] : kFiller;
  letters.assign(text, sizeof text);
}

// Two digits of a field: every DOS date and time field is below 100.
void PutTwo(char* at, unsigned value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// No range test: DOS words hold whatever the directory holds (month 13, 61 minutes).
// Each text is written over the record's own: one entry after another.
void PutDateLetters(std::string& date, uint16_t word) {
  char text[] = "MM/DD/YYYY";
  PutTwo(text, (word & 0x01E0u) >> 5);
  PutTwo(text + 3, word & 0x001Fu);
  const unsigned year = 1980u + (word >> 9);
  PutTwo(text + 6, year / 100);
  PutTwo(text + 8, year % 100);
  date.assign(text, sizeof text - 1);
}

void PutTimeLetters(std::string& time, uint16_t word) {
  char text[] = "HH:MM:SS";
  PutTwo(text, word >> 11);
  PutTwo(text + 3, (word & 0x07E0u) >> 5);
  PutTwo(text + 6, 2u * (word & 0x001Fu));
  time.assign(text, sizeof text - 1);
}

// The size field read as a signed number: 2 GiB and more shows a "-".
void PutSize(std::string& size, uint32_t value) {
  char text[12];  // "-2147483648" at the longest
  const std::to_chars_result end = std::to_chars(std::begin(text), std::end(text), static_cast<int32_t>(value));
  size.assign(std::begin(text), end.ptr);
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
  RecordEntry(found.value);
  return true;
}

void RecordEntry(const FindData& data) {
  EntryInfo& record = EntryRecord();
  record.name.assign(data.name, 0, data.name.find('\0'));
  PutSize(record.size, data.size);
  PutAttributeLetters(record.attributes, data.attribute);
  PutTimeLetters(record.time, data.time);
  PutDateLetters(record.date, data.date);
  record.dateWord = data.date;
}

bool EntryIsDirectory() { return EntryRecord().attributes.find('D') != std::string::npos; }

}  // namespace veltramo
