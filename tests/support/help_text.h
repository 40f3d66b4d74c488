// The golden copies of the program's two help texts, which every test that
// shows one compares with.
#pragma once

#include <string>

namespace veltramo::testing {

// What "/?" shows after the banner: the DOS help text, CR LF line ends.
std::string DosHelpText();

// What --help writes to standard output on the host.
std::string HostHelpText();

}  // namespace veltramo::testing
