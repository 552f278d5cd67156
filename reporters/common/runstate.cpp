// The process-wide run state of a reporter and small text helpers.
#include "reporters/common/reporters.h"
#include "zuvoze/platform/codepage.h"

namespace zuvoze::reporters {

AgentIdentityRecord AgentIdentity;

namespace {
RunState g_run;
}

RunState& runState() { return g_run; }

void initRun(Tool tool) {
  g_run.log.forget();
  g_run.tool = tool;
  g_run.post = PostOutcome{};
  g_run.ended = false;
  AgentIdentity = AgentIdentityRecord{};
}

double leadingNumber(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  std::string num;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) num += s[i++];
  bool digits = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') { num += s[i++]; digits = true; }
  if (i < s.size() && s[i] == '.') {
    num += s[i++];
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') { num += s[i++]; digits = true; }
  }
  if (!digits) return 0.0;
  try {
    return std::stod(num);
  } catch (...) {
    return 0.0;
  }
}

std::string xmlEscape(const std::string& s) {
  // The value's characters, by the code page its bytes are in.
  std::u16string text;
  if (!plat::fromAnsi(s, &text)) {
    // Bytes that stand for no character: only the plain ASCII ones are kept.
    text.clear();
    for (char c : s) text += static_cast<unsigned char>(c) < 0x80 ? static_cast<char16_t>(c) : u'?';
  }
  std::string out;
  out.reserve(s.size());
  for (char32_t c : plat::codePointsOf(text)) {
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      default: break;
    }
    if (c == 0x9 || c == 0xA || c == 0xD) {
      // As references they reach the reader exactly (a parser would turn a
      // raw CR LF into LF).
      out += "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
    } else if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
      out += '?';  // no character of XML, not even as a reference
    } else if (c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
    }
  }
  return out;
}

std::string xmlDeclaration() {
  return "<?xml version=\"1.0\" encoding=\"" + plat::ansiCodePageName() + "\"?>";
}

std::string firstField(const std::string& commandLine) {
  size_t comma = commandLine.find(',');
  return comma == std::string::npos ? commandLine : commandLine.substr(0, comma);
}

}  // namespace zuvoze::reporters
