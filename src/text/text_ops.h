// The text primitives every decision of the program rests on. Texts are byte
// strings in code page 437; positions count from 1. The operations that can
// be handed an out-of-range position or count report failure code 5.
#pragma once

#include <cstddef>
#include <string>

#include "text/failure.h"

namespace veltramo {

// a-z and the seven code-page-437 letters with an upper-case form.
std::string UpperCase(const std::string& text);
// One byte as UpperCase turns it (ASCII and the accented letters of code
// page 437). Inline: every byte of every path element goes through it.
constexpr char UpperCaseByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 0x20);
  if (byte < 0x80) return c;
  switch (byte) {
    case 0x84: return static_cast<char>(0x8E);
    case 0x94: return static_cast<char>(0x99);
    case 0x81: return static_cast<char>(0x9A);
    case 0x82: return static_cast<char>(0x90);
    case 0xA4: return static_cast<char>(0xA5);
    case 0x86: return static_cast<char>(0x8F);
    case 0x87: return static_cast<char>(0x80);
    default: return c;
  }
}
// The number at the start of the text (&H/&O/&B integers, exponents E and D); 0 when none.
double NumberValue(const std::string& text);
std::string TrimLeftBlanks(const std::string& text);
std::string TrimRightBlanks(const std::string& text);
// Removes every copy of `piece` that stands at the end of the text.
std::string TrimRightText(const std::string& text, const std::string& piece);
// Removes every trailing byte that occurs in `set`.
std::string TrimRightAny(const std::string& text, const std::string& set);
// Position of the first `piece` at or after `start`, 0 when none.
Outcome<int> FindText(int start, const std::string& text, const std::string& piece);
// Position of the first byte of `set` at or after `start`, 0 when none.
Outcome<int> FindAny(int start, const std::string& text, const std::string& set);
Outcome<std::string> LeftPart(const std::string& text, int n);
Outcome<std::string> RightPart(const std::string& text, int n);
Outcome<std::string> MidPart(const std::string& text, int start);
Outcome<std::string> MidPart(const std::string& text, int start, int n);
std::string ReplaceAll(const std::string& text, const std::string& piece,
                       const std::string& replacement);
std::string RepeatByte(size_t n, char byte);

// Rounds to the nearest integer, a half to the even neighbour.
double RoundHalfEven(double value);

}  // namespace veltramo
