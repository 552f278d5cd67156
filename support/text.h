// Text helpers that every tool uses, on the code page's bytes. None of them
// fails or throws beyond a failed allocation.
#pragma once
#include <string>
#include <vector>

namespace zuvoze::support {

// The text without the blanks (spaces only, not tabs) at both ends, as the
// tools' Trim does: "  a b  " gives "a b", a text of blanks gives "".
std::string trim(const std::string& text);

// The text up to its first NUL (all of it without one): what a fixed buffer
// filled by a system call holds, as the tools' fncTrimNull reads it.
std::string trimNull(const std::string& text);

// The text with the ASCII letters a-z made capitals; every other byte stays
// (the letters of the code page beyond ASCII are not changed).
std::string upper(const std::string& text);

// True when both texts are equal after upper().
bool equalsNoCase(const std::string& a, const std::string& b);

// The parts of a text between separators. Every separator starts a new part:
// "a,b," gives "a", "b", ""; the empty text gives one empty part, so part 0
// always exists.
std::vector<std::string> splitAt(const std::string& text, char separator);

}  // namespace zuvoze::support
