// The forms of values that enter a command line, the same on every backend.
#include "zuvoze/platform/process.h"

namespace zuvoze::plat {

namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// Rejects empty text, control characters and the listed shell characters; spaces and bytes from
// 0x80 upward pass.
bool isCommandLinePath(const std::string& text) {
  if (text.empty()) return false;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '&': case '|': case '<': case '>': case '^': case '%':
      case '"': case '`': case '$': case ';': case '!':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Checks only the characters, not their order: letters, digits and . - _ : [ ] pass, so "[::1]"
// and "..." are both accepted.
bool isHostNameOrAddress(const std::string& text) {
  if (text.empty()) return false;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!isAsciiAlnum(c) && c != '.' && c != '-' && c != '_' && c != ':' && c != '[' && c != ']')
      return false;
  }
  return true;
}

// Digits only: no sign, leading zeros allowed, no length bound.
bool isDecimalNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace zuvoze::plat
