// How DOS takes a path element, the 11-byte forms a search compares, and
// which host names are DOS names as they stand.
#include "platform/dos_names.h"

#include <gtest/gtest.h>

namespace veltramo {
namespace {

TEST(CanonicalDosName, CutsUpperCasesAndRefusesAsDosDoes) {
  const struct {
    std::string element;
    bool wildcards;
    std::optional<std::string> canonical;
  } cases[] = {
      {"mail", false, "MAIL"},
      {"longername.text", false, "LONGERNA.TEX"},  // each part cut, not refused
      {"a.b.c", false, std::nullopt},              // a second dot
      {"a.b.", false, "A.B"},                      // but a trailing one goes first
      {"readme.", false, "README"},                // a trailing dot goes
      {".", false, std::nullopt},                  // no name part
      {".txt", false, std::nullopt},
      {"\x84rger.\x94l", false, "\x8E" "RGER.\x99L"},  // the accented letters of code page 437
      {"\x9A\xE1.dat", false, "\x9A\xE1.DAT"},         // high bytes DOS has no lower case for stay
      {"a b", false, std::nullopt},
      {"a+b", false, std::nullopt},
      {std::string("a\x7F"), false, std::nullopt},
      {std::string("a\x1F"), false, std::nullopt},
      {"*.*", false, std::nullopt},
      {"*.*", true, "*.*"},
      {"mail?.c*", true, "MAIL?.C*"},
      {"~1!#$%&'().-@^", false, "~1!#$%&'.-@^"},  // the name part cut to 8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanonicalDosName(c.element, c.wildcards), c.canonical) << c.element;
  }
}

TEST(IsCanonicalDosName, TrueExactlyWhereTheCanonicalFormIsTheNameItself) {
  const std::string names[] = {
      "MAIL", "MAIL.MSG", "LONGNAME.TXT", "A.B", "A", "~1!#$%&'.-@^", "\x8E" "RGER.\x99L", "\x9A\xE1.DAT",
      "mail", "Mail.MSG", "\x84RGER", "LONGERNAM", "LONGNAME.TEXT", "A.B.C", "README.", ".", "..", ".TXT",
      "", "A B", "A+B", "A?B.MSG", "*.*", std::string("A\x7F"), std::string("A\x1F"), std::string("A\0B", 3),
  };
  for (const std::string& name : names) {
    const std::optional<std::string> canonical = CanonicalDosName(name, false);
    EXPECT_EQ(IsCanonicalDosName(name), canonical && *canonical == name) << name;
  }
}

TEST(FcbForms, PadNamesAndPatternsToElevenBytes) {
  const std::pair<std::string, std::string> names[] = {
      {"A.B", "A       B  "}, {"KOVALANG.IDX", "KOVALANGIDX"}, {"MAIL", "MAIL       "},
      {".", ".          "}, {"..", "..         "},  {"X.", "X          "},
  };
  for (const auto& [name, form] : names) EXPECT_EQ(FcbForm(name), form) << name;
  const std::pair<std::string, std::string> patterns[] = {
      {"*.*", "???????????"}, {"A*.C", "A???????C  "}, {"*", "????????   "}, {"AB?.*", "AB?     ???"},
  };
  for (const auto& [pattern, form] : patterns) EXPECT_EQ(FcbPattern(pattern), form) << pattern;
  EXPECT_TRUE(FcbMatches(FcbPattern("*.CMD"), FcbForm("20000001.CMD")));
  EXPECT_FALSE(FcbMatches(FcbPattern("*.CMD"), FcbForm("20000001.CMZ")));
  EXPECT_TRUE(FcbMatches(FcbPattern("A*"), FcbForm("ABC")));
  EXPECT_FALSE(FcbMatches(FcbPattern("A*"), FcbForm("ABC.D")));  // the extension must be blank
}

TEST(IsValidShortName, OnlyWhatNeedsNoCutAndHoldsNoHighByte) {
  const std::pair<std::string, bool> cases[] = {
      {"MAIL", true},      {"mail.cmd", true}, {"12345678.123", true}, {"123456789", false},
      {"a.1234", false},   {"a.b.c", false},   {"a.", false},          {"", false},
      {"\x84" "a", false}, {"a b", false},     {"A~1", true},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(IsValidShortName(name), valid) << name;
}

}  // namespace
}  // namespace veltramo
