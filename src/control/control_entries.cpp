#include "control/control_entries.h"

#include <cmath>
#include <cstdio>

#include "control/control_line_reader.h"
#include "runtime/console.h"
#include "runtime/internal_error.h"
#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

// A number read from the file as a 32-bit integer, halves to even. Beyond
// the 32-bit range it saturates: a huge SMTP time then reads as the largest
// one, which disables the age instead of wrapping into a small age that
// would erase deliverable mail.
int32_t RoundedInt32(double value) {
  const double rounded = RoundHalfEven(value);
  if (rounded >= 2147483647.0) return INT32_MAX;
  if (rounded <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(rounded);
}

// The first word of the text: everything before its first blank.
std::string FirstWord(const std::string& text, Location blankAt, Location wordAt) {
  int blank = 0;
  Store(blank, FindText(1, text, " "), blankAt);
  std::string word = text;
  if (blank > 0) Store(word, LeftPart(text, blank - 1), wordAt);
  return word;
}

// The address after IP_ADDRESS= into `serverAddress`; an unusable one
// leaves it empty and is reported with the whole line.
void ApplyHostLine(const std::string& line, RunSettings& settings) {
  int key = 0;
  Store(key, FindText(1, UpperCase(line), "IP_ADDRESS="), Location::kHostAddressKey);
  if (key == 0) return;  // a HOST line without an address changes nothing
  std::string address;
  Store(address, MidPart(line, key + 11), Location::kHostAddressValue);
  address = FirstWord(address, Location::kHostAddressBlank, Location::kHostAddressFirstWord);
  const std::string normalized = NormalizeAddress(address);
  LogVerbose("  Found main system IP address: " + address + " (" + normalized + ")");
  settings.serverAddress = normalized;
  if (settings.serverAddress.empty()) {
    WriteLine("* Error reading main IP address. Possibly a bad format or typo?");
    WriteLine("  " + line);
  }
}

struct SmtpKey {
  const char* key;
  const char* verboseText;
  Location location;
};

constexpr SmtpKey kSmtpKeys[] = {
    {"BOUNCE=", " Found SMTP BOUNCE=", Location::kSmtpBounceKey},
    {"BAD=", " Found SMTP BAD=", Location::kSmtpBadKey},
    {"KILL=", " Found SMTP KILL=", Location::kSmtpKillKey},
};

// The age from the first SMTP key on the line, or 7 days without one; an
// age that comes out negative is turned off.
void ApplySmtpLine(const std::string& line, RunSettings& settings) {
  const std::string upper = UpperCase(line);
  const SmtpKey* found = nullptr;
  int position = 0;
  // The first key of the list that occurs anywhere, whatever the order on the line.
  for (const SmtpKey& candidate : kSmtpKeys) {
    Store(position, FindText(1, upper, candidate.key), candidate.location);
    if (position > 0) {
      found = &candidate;
      break;
    }
  }
  if (found != nullptr) {
    std::string value;
    Store(value, MidPart(line, position + static_cast<int>(std::char_traits<char>::length(found->key))),
          Location::kSmtpValue);
    const int32_t seconds = RoundedInt32(std::fabs(NumberValue(value)));
    settings.ageDays = SmtpAgeDays(seconds);
    LogVerbose(found->verboseText + TrimLeftBlanks(FormatNumber(seconds)) + " as" +
               FormatNumber(settings.ageDays) + " days.");
  } else {
    settings.ageDays = 7;
    WriteLine(" Unable to find SMTP BOUNCE/BAD/KILL on SMTP line in " + settings.controlPath +
              "? Using" + FormatNumber(7) + " days.");
  }
  if (settings.ageDays < 0) {
    LogVerbose(" (Age function disabled to prevent loss of deliverable mail.)");
    settings.ageDays = 0;
  }
}

struct MailDirectoryEntry {
  const char* verboseText;
  int valueStart;  // the blank after the keyword
  Location valueAt;
  Location blankAt;
  Location wordAt;
};

// The first word after the keyword, without trailing backslashes and blanks.
void ApplyMailDirectoryLine(const std::string& line, const MailDirectoryEntry& entry,
                            std::string& directory) {
  LogVerbose(entry.verboseText + line + ")");
  std::string value;
  Store(value, MidPart(line, entry.valueStart), entry.valueAt);
  value = TrimLeftBlanks(TrimRightAny(value, "\\ "));
  directory = FirstWord(value, entry.blankAt, entry.wordAt);
}

constexpr MailDirectoryEntry kMailOut = {"  Found MAIL_OUT (", 9, Location::kMailOutValue,
                                         Location::kMailOutBlank, Location::kMailOutFirstWord};
constexpr MailDirectoryEntry kMailIn = {"  Found MAIL_IN (", 8, Location::kMailInValue,
                                        Location::kMailInBlank, Location::kMailInFirstWord};

}  // namespace

void ReadControlEntries(RunSettings& settings) {
  int file = 0;
  Store(file, OpenForInput(settings.controlPath), Location::kOpenControlFile);
  // A failed end test reads on; the next read reports the fault again.
  bool atEnd = false;
  Store(atEnd, AtEnd(file), Location::kControlFileFirstEndTest);
  while (!atEnd) {
    std::string line = ReadControlLine(file);
    // A final "&" continues the line with a blank; at the end of the file the
    // reader gives "", so the joined line then ends in that blank.
    while (line.ends_with('&')) {
      line.back() = ' ';
      line += ReadControlLine(file);
    }
    line = ReplaceAll(line, "/", "\\");
    ApplyControlLine(line, settings);
    Store(atEnd, AtEnd(file), Location::kControlFileNextEndTest);
  }
  Step(Close(file), Location::kCloseControlFile);
}

void ApplyControlLine(const std::string& line, RunSettings& settings) {
  std::string head;
  Store(head, LeftPart(line, 9), Location::kControlKeywordHead);
  head = UpperCase(head);
  // A keyword counts only with the blank after it: a tab or the line's end
  // after it is no entry.
  if (head.starts_with("HOST ")) ApplyHostLine(line, settings);
  if (settings.ageDays == -1 && head.starts_with("SMTP ")) ApplySmtpLine(line, settings);
  if (head.starts_with("MAIL_OUT ")) ApplyMailDirectoryLine(line, kMailOut, settings.mailOutDir);
  if (head.starts_with("MAIL_IN ")) ApplyMailDirectoryLine(line, kMailIn, settings.mailInDir);
}

std::string NormalizeAddress(const std::string& text) {
  int dots = 0;
  for (const char c : text) dots += c == '.' ? 1 : 0;
  if (dots != 3) return "";
  std::string result;
  std::string rest = text;
  // Each field with its dot; a text that ends with its third dot has only
  // three fields, so it gives six digits.
  while (!rest.empty()) {
    int dot = 0;
    Store(dot, FindText(1, rest, "."), Location::kAddressDot);
    const int length = dot > 0 ? dot : static_cast<int>(rest.size());
    std::string field;
    Store(field, LeftPart(rest, length), Location::kAddressField);
    Store(rest, MidPart(rest, length + 1), Location::kAddressRest);
    const auto low = static_cast<unsigned>(RoundedInt32(NumberValue(field))) & 0xFFu;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", low);
    result += digits;
  }
  return result;
}

int16_t SmtpAgeDays(int32_t seconds) {
  // The 32-bit sum wraps: 2147483647 seconds give a negative age.
  const auto next = static_cast<int32_t>(static_cast<uint32_t>(seconds) + 1u);
  const int32_t days = next / 86400 + 1;
  return static_cast<int16_t>(static_cast<uint16_t>(days));
}

}  // namespace veltramo
