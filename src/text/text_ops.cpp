#include "text/text_ops.h"

namespace veltramo {

std::string UpperCase(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    const auto byte = static_cast<unsigned char>(c);
    unsigned char upper = byte;
    if (byte >= 'a' && byte <= 'z') {
      upper = static_cast<unsigned char>(byte - 0x20);
    } else {
      switch (byte) {
        case 0x84: upper = 0x8E; break;
        case 0x94: upper = 0x99; break;
        case 0x81: upper = 0x9A; break;
        case 0x82: upper = 0x90; break;
        case 0xA4: upper = 0xA5; break;
        case 0x86: upper = 0x8F; break;
        case 0x87: upper = 0x80; break;
        default: break;
      }
    }
    c = static_cast<char>(upper);
  }
  return result;
}

}  // namespace veltramo
