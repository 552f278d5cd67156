/*
 * Byte-wise text helpers: trimming blanks, cutting at a NUL, upper-casing and comparing ASCII
 * letters only, and splitting while keeping empty parts. upperOf is the letter mapping shared by
 * upper and equalsNoCase.
 */
#include "support/text.h"

namespace zuvoze::support {

std::string trim(const std::string& text) {
  const std::string::size_type b = text.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const std::string::size_type e = text.find_last_not_of(' ');
  // For example, with "  a b  " b is 2 and e is 4, so substr(2, 3) gives "a b".
  return text.substr(b, e - b + 1);
}

std::string trimNull(const std::string& text) {
  const std::string::size_type nul = text.find('\0');
  return nul == std::string::npos ? text : text.substr(0, nul);
}

namespace {
// Any byte outside 'a'..'z' comes back unchanged, including bytes above 127.
char upperOf(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = upperOf(c);
  return out;
}

// Without copies: the merger's lookups compare every value of a table.
bool equalsNoCase(const std::string& a, const std::string& b) {
  // Checking the lengths first also keeps the indexed loop inside both strings.
  if (a.size() != b.size()) return false;
  for (std::string::size_type i = 0; i < a.size(); ++i) {
    if (upperOf(a[i]) != upperOf(b[i])) return false;
  }
  return true;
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
    // For example, "a,b," has separators at 1 and 3 and gives "a" and "b". Start then becomes 4,
    // the size, so find returns npos and substr(4) adds the trailing "".
    start = at + 1;
  }
}

}  // namespace zuvoze::support
