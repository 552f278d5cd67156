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

}  // namespace zuvoze::plat
