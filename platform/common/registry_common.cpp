// Registry conveniences built on the backend's calls.
#include "zuvoze/platform/registry.h"

#include "zuvoze/platform/errors.h"

namespace zuvoze::plat {

std::string registryFailureReason(uint32_t code) {
  return code == kErrRegistryCorrupt ? registryStoreError() : std::string();
}

uint32_t regSetString(RegKey key, const std::string& name, const std::string& text) {
  return regSetValue(key, name, kRegSz, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

std::string regViewName(RegView view) {
  switch (view) {
    case RegView::View64:
      return "64-bit registry view";
    case RegView::View32:
      return "32-bit registry view";
    case RegView::Both:
      return "registry view of both selectors";
    case RegView::Default:
      break;
  }
  // The process's own view: the 32-bit one for the 32-bit programs, and on
  // posix, where the store stands in for what a 32-bit program sees.
#if defined(_WIN32)
  return sizeof(void*) == 8 ? "64-bit registry view" : "32-bit registry view";
#else
  return "32-bit registry view";
#endif
}

}  // namespace zuvoze::plat
