#include "support/text.h"

namespace zuvoze::support {

std::string trim(const std::string& text) {
  const std::string::size_type b = text.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const std::string::size_type e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

std::string trimNull(const std::string& text) {
  const std::string::size_type nul = text.find('\0');
  return nul == std::string::npos ? text : text.substr(0, nul);
}

std::string upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && upper(a) == upper(b);
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type at = text.find(separator, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace zuvoze::support
