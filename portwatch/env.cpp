// LogFunc: the run log, the agent-key read and the short path.
#include "portwatch/env.h"

#include "support/failure.h"
#include "support/text.h"
#include "zuvoze/platform/errors.h"
#include "zuvoze/platform/files.h"
#include "zuvoze/platform/registry.h"

namespace zuvoze::portwatch {

// The one log that WriteLog, WriteErrLog and WriteRule share; it is built on first call, and Main
// opens it.
support::RunLog& runLog() {
  static support::RunLog log(support::Stamp::Short);
  return log;
}

void WriteLog(const std::string& text) { runLog().entry("MSG : " + text); }
void WriteErrLog(const std::string& text) { runLog().entry("ERR : " + text); }
void WriteRule() { runLog().line(std::string(80, '-')); }

std::string ErrorText(uint32_t code) {
  return support::systemText(code, "Error " + std::to_string(code) + ".");
}

std::string ReadReg(const std::string& valueName) {
  plat::RegKey key = 0;
  uint32_t rc = plat::regOpenKey(plat::hklm(), "SOFTWARE\\ZUVOZE", plat::RegAccess::Read,
                                 plat::RegView::Default, &key);
  if (rc != plat::kOk) {
    WriteErrLog("ReadReg () - " + ErrorText(rc));
    return "";
  }
  std::string value;
  uint32_t type = 0;
  uint32_t size = 0;
  // The first call passes no buffer and only asks for the size; a value of size zero returns empty
  // text without an error entry.
  rc = plat::regGetValue(key, valueName, &type, nullptr, &size);
  if (rc == plat::kOk && size > 0) {
    std::string data(size, '\0');
    rc = plat::regGetValue(key, valueName, &type, data.data(), &size);
    if (rc == plat::kOk) {
      // The second read may report fewer bytes than the first; the text is cut to that count
      // before trimNull.
      data.resize(size < data.size() ? size : data.size());
      value = support::trimNull(data);
    }
  }
  // This check covers both reads; the key is closed on every path after it opened.
  if (rc != plat::kOk) WriteErrLog("ReadReg () - " + ErrorText(rc));
  plat::regCloseKey(key);
  return value;
}

std::string GetShortPath(const std::string& path) {
  const std::string::size_type kBuffer = 164;
  std::string s = plat::shortPath(path);
  if (s.empty()) {
    WriteErrLog("GetShortPath () - " + ErrorText(plat::lastError()));
    return "";
  }
  // Example: a short form of 163 characters is returned, while one of 164 is refused as an
  // insufficient buffer.
  if (s.size() >= kBuffer) {
    WriteErrLog("GetShortPath () - " + ErrorText(plat::kErrInsufficientBuffer));
    return "";
  }
  return s;
}

}  // namespace zuvoze::portwatch
