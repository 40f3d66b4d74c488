// The quick test of a listing's names against the rule it stands for.
#include <gtest/gtest.h>

#include <string>

#include "drives/host_name_rules.h"
#include "platform/dos_names.h"
#include "text/text_ops.h"

namespace veltramo {
namespace {

// Every name of up to six bytes over bytes that sit on each edge of the
// rule (a dot, lower and upper case, a byte DOS refuses, a wildcard, a
// blank, a byte above ASCII), and names on the lengths' edges, answer as
// "a valid short name that is its own upper case" does.
TEST(HostNameRules, AnOwnDosFormIsAValidShortNameInUpperCase) {
  const std::string bytes = std::string("A.a~+* 9") + '\x84';
  const auto check = [](const std::string& name) {
    const bool expected = IsValidShortName(name) && UpperCase(name) == name;
    ASSERT_EQ(IsOwnDosForm(name), expected) << '"' << name << '"';
    ASSERT_EQ(IsOwnName(name, name), expected) << '"' << name << '"';
  };
  std::string name;
  const auto every = [&](auto& self, size_t length) -> void {
    check(name);
    if (length == 0) return;
    for (char byte : bytes) {
      name.push_back(byte);
      self(self, length - 1);
      name.pop_back();
    }
  };
  every(every, 6);
  for (const char* edge : {"ABCDEFGH", "ABCDEFGHI", "ABCDEFGH.TXT", "ABCDEFGH.TEXT", "ABCDEFGHI.TXT", "A.B.C",
                           "12345678.123", ".TXT", "TXT.", "NUL", "A\x7F", "A\tB", "A[1]", "$~!#%&'(", "-_@^`{}"}) {
    check(edge);
  }
}

}  // namespace
}  // namespace veltramo
