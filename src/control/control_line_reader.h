// The meaningful lines of the control file: comments cut, leading blanks
// removed, empty results skipped; "; POP3 " lines pass whole.
#pragma once

#include <string>

namespace veltramo {

// The next meaningful line of the open file, "" once its end is reached.
// Never reads past the end.
std::string ReadControlLine(int file);

}  // namespace veltramo
