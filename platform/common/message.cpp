// What both backends derive from the system's message text: the padded form
// the logs carry, and the text as one line.
#include "zuvoze/platform/message.h"

namespace zuvoze::plat {

std::string paddedSystemMessage(uint32_t code) {
  std::string buf(200, ' ');
  uint32_t n = systemMessage(code, &buf[0], 200);
  if (n == 0 || n >= 200) return std::string(200, ' ');
  // systemMessage wrote the text and its NUL; the blanks after it stay.
  return buf;
}

std::string systemMessageLine(uint32_t code) {
  char buf[512];
  const uint32_t n = systemMessage(code, buf, sizeof buf);
  std::string text(buf, n < sizeof buf ? n : 0);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace zuvoze::plat
