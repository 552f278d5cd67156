// Registry conveniences built on the backend's calls, and the test hook of the
// calls that change what is open or stored.
#include "zuvoze/platform/registry.h"

#include <mutex>

#include "zuvoze/platform/errors.h"

namespace zuvoze::plat {

uint32_t regOpenKeyNative(RegKey parent, const std::string& subkey, RegAccess access,
                          RegView view, RegKey* out);
uint32_t regCreateKeyNative(RegKey parent, const std::string& subkey, RegView view, RegKey* out);
uint32_t regSetValueNative(RegKey key, const std::string& name, uint32_t type, const void* data,
                           uint32_t size);
void regCloseKeyNative(RegKey key);

namespace {
std::mutex g_hookMutex;
RegistryHook g_hook;

// The hook's answer for a call; 0 without a hook.
uint32_t askHook(const char* operation, RegKey key, const std::string& name) {
  RegistryHook hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_hook;
  }
  return hook ? hook(operation, key, name) : 0;
}
}  // namespace

void setRegistryHookForTest(RegistryHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_hook = std::move(hook);
}

uint32_t regOpenKey(RegKey parent, const std::string& subkey, RegAccess access, RegView view,
                    RegKey* out) {
  if (uint32_t rc = askHook("open", parent, subkey)) {
    *out = 0;
    setLastError(rc);
    return rc;
  }
  return regOpenKeyNative(parent, subkey, access, view, out);
}

uint32_t regCreateKey(RegKey parent, const std::string& subkey, RegView view, RegKey* out) {
  if (uint32_t rc = askHook("create", parent, subkey)) {
    *out = 0;
    setLastError(rc);
    return rc;
  }
  return regCreateKeyNative(parent, subkey, view, out);
}

uint32_t regSetValue(RegKey key, const std::string& name, uint32_t type, const void* data,
                     uint32_t size) {
  if (uint32_t rc = askHook("set", key, name)) {
    setLastError(rc);
    return rc;
  }
  return regSetValueNative(key, name, type, data, size);
}

void regCloseKey(RegKey key) {
  askHook("close", key, std::string());
  regCloseKeyNative(key);
}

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
