// Shared helpers of the merger's tests: the run log's messages, INI text.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "merger/runstate.h"
#include "zuvoze/platform/profile.h"
#include "zuvoze/testsupport.h"

namespace zuvoze::merger::testutil {

// The log's lines (CR LF separated; the final empty piece dropped).
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find("\r\n", start);
    if (pos == std::string::npos) {
      if (start < text.size()) out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + 2;
  }
}

// The messages of the log entries of a run log (the text after the time
// stamp and its TAB); lines without a TAB are skipped.
inline std::vector<std::string> messages(const std::string& logText) {
  std::vector<std::string> out;
  for (const std::string& l : lines(logText)) {
    size_t tab = l.find('\t');
    if (tab != std::string::npos) out.push_back(l.substr(tab + 1));
  }
  return out;
}

// The run log as lines: each entry without its time stamp and TAB, plain
// lines as they stand (a separator shows as two empty lines).
inline std::vector<std::string> logLines(const std::string& logText) {
  std::vector<std::string> out;
  for (const std::string& l : lines(logText)) {
    size_t tab = l.find('\t');
    out.push_back(tab == std::string::npos ? l : l.substr(tab + 1));
  }
  return out;
}

// INI text from lines, CR LF after each.
inline std::string ini(const std::vector<std::string>& ls) {
  std::string out;
  for (const std::string& l : ls) out += l + "\r\n";
  return out;
}

// The pieces of a NUL-separated listing, without empty ones.
inline std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The sections of an INI file in file order with their key lines, read back
// through the profile functions (what both backends can compare).
using Sections = std::vector<std::pair<std::string, std::vector<std::string>>>;

inline Sections readBack(const std::string& file) {
  Sections out;
  std::string names(1 << 16, '\0');
  names.resize(plat::getPrivateProfileSectionNames(&names[0], 1 << 16, file));
  for (const std::string& name : splitNul(names)) {
    std::string lines(1 << 20, '\0');
    lines.resize(plat::getPrivateProfileSection(name.c_str(), &lines[0], 1 << 20, file));
    out.emplace_back(name, splitNul(lines));
  }
  return out;
}

}  // namespace zuvoze::merger::testutil
