// ModManageMorvaneDNS: the view-probing registry reader and the base address
// of a message from Configuration\MorvaneDNS.ini.
#include <vector>

#include "reporters/common/reporters.h"
#include "support/text.h"
#include "zuvoze/platform/profile.h"

namespace zuvoze::reporters {

// Opens the key under the 64-bit view, then the 32-bit view, then the default view. The value is
// then read by kind: string kind through readStringValueOf, and 32-bit number kind as signed
// decimal text. Any other kind, a key that opens in no view, or a throw all give "".
std::string fncReadRegistry(plat::RegKey root, const std::string& keyPath,
                            const std::string& valueName, int16_t kind) {
  plat::RegKey key = 0;
  try {
    // The first view that opens is used, whether or not it holds the value.
    const plat::RegView views[] = {plat::RegView::View64, plat::RegView::View32,
                                   plat::RegView::Default};
    bool opened = false;
    for (plat::RegView view : views) {
      if (plat::regOpenKey(root, keyPath, plat::RegAccess::Read, view, &key) == plat::kOk) {
        opened = true;
        break;
      }
    }
    if (!opened) return "";
    std::string result;
    if (kind == plat::kRegSz) {
      result = readStringValueOf(key, valueName);
    } else if (kind == plat::kRegDword) {
      uint32_t number = 0;
      uint32_t size = sizeof(number);
      uint32_t type = 0;
      if (plat::regGetValue(key, valueName, &type, &number, &size) == plat::kOk) {
        // The value is read as signed, so a stored 4294967295 comes back as "-1".
        result = std::to_string(static_cast<int32_t>(number));
      }
    }
    plat::regCloseKey(key);
    return result;
  } catch (...) {
    // The key is closed here only when an opening succeeded before the throw, since key stays 0
    // until then.
    if (key != 0) plat::regCloseKey(key);
    return "";
  }
}

// Reads the folder from SOFTWARE\ZUVOZE and the URL key from the section named by messageName. The
// INI file is <folder>Configuration\MorvaneDNS.ini.
std::string fncGetURL(const std::string& messageName) {
  std::string folder =
      fncReadRegistry(plat::hklm(), "SOFTWARE\\ZUVOZE", "InstallationPath", plat::kRegSz);
  std::string trimmed = support::trim(folder);
  // The test is on the trimmed text, but the backslash goes onto the untrimmed folder. An empty
  // folder becomes "\", giving "\Configuration\MorvaneDNS.ini".
  if (trimmed.empty() || trimmed.back() != '\\') folder += "\\";
  std::string value =
      support::trim(fncReadINI(messageName, "URL", folder + "Configuration\\MorvaneDNS.ini"));
  if (!value.empty() && value.back() != '/') value += "/";
  return value;
}

std::string fncReadINI(const std::string& section, const std::string& key,
                       const std::string& file) {
  try {
    // The value is read into a fixed 5000-character buffer, with "" as the default.
    std::vector<char> buffer(5000, '\0');
    uint32_t n = plat::getPrivateProfileString(section.c_str(), key.c_str(), "", buffer.data(),
                                               static_cast<uint32_t>(buffer.size()), file);
    std::string withoutNuls;
    for (char c : buffer) {
      if (c != '\0') withoutNuls += c;
    }
    // A value that is only whitespace once NULs are dropped returns "".
    if (support::trim(withoutNuls).empty()) return "";
    // The count is clamped to the buffer so the string built from it cannot run past the buffer.
    if (n > buffer.size()) n = static_cast<uint32_t>(buffer.size());
    return support::trim(std::string(buffer.data(), n));
  } catch (...) {
    return "";
  }
}

}  // namespace zuvoze::reporters
