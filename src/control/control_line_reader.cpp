#include "control/control_line_reader.h"

#include <utility>

#include "runtime/internal_error.h"
#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

constexpr char kPop3Line[] = "; POP3 ";

// The raw line with its comment cut off: from the first ";", or the whole
// line when its first non-blank byte is "#" and it has no ";" at all.
std::string WithoutComment(std::string raw) {
  int cut = 0;
  Store(cut, FindText(1, raw, ";"), Location::kControlLineSemicolon);
  const size_t firstNonBlank = raw.find_first_not_of(' ');
  if (cut == 0 && firstNonBlank != std::string::npos && raw[firstNonBlank] == '#') {
    Store(cut, FindText(1, raw, "#"), Location::kControlLineHash);
  }
  if (cut > 0) {
    Store(raw, LeftPart(raw, cut - 1), Location::kControlLineCommentCut);
    // Only a line that lost a comment loses its trailing blanks: a final "&"
    // without a comment after it must stay the last byte of the line.
    raw = TrimRightBlanks(raw);
  }
  return TrimLeftBlanks(raw);
}

}  // namespace

std::string ReadControlLine(int file) {
  std::string line;
  // A failed end test reads on: the read then meets the fault again and
  // reports it, and the trap's limit ends a drive that keeps failing.
  bool atEnd = false;
  Store(atEnd, AtEnd(file), Location::kControlLineFirstEndTest);
  while (line.empty() && !atEnd) {
    std::string raw;
    Store(raw, ReadLine(file), Location::kReadControlLine);
    std::string head;
    Store(head, LeftPart(raw, 7), Location::kControlLinePop3Head);
    if (head == kPop3Line) return raw;
    line = WithoutComment(std::move(raw));
    if (line.empty()) Store(atEnd, AtEnd(file), Location::kControlLineNextEndTest);
  }
  return line;
}

}  // namespace veltramo
