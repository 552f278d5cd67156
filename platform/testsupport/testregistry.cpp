// The value calls of TestRegistry: the same on both backends, through the
// platform's registry interface. Setting a value that cannot be set ends the
// test with an exception, so that a test never runs on a registry it did not
// get.
#include <stdexcept>
#include <string>

#include "zuvoze/platform/registry.h"
#include "zuvoze/testsupport.h"

namespace zuvoze::testing {

namespace {

void setOrDie(const std::string& key, const std::string& name, uint32_t type, const void* data,
              uint32_t size, plat::RegView view) {
  plat::RegKey k = 0;
  if (uint32_t rc = plat::regCreateKey(plat::hklm(), key, view, &k))
    throw std::runtime_error("cannot create key " + key + ": " + std::to_string(rc));
  const uint32_t rc = plat::regSetValue(k, name, type, data, size);
  plat::regCloseKey(k);
  if (rc != 0)
    throw std::runtime_error("cannot set " + key + "\\" + name + ": " + std::to_string(rc));
}

}  // namespace

void TestRegistry::setString(const std::string& key, const std::string& name,
                             const std::string& value, plat::RegView view) {
  setOrDie(key, name, plat::kRegSz, value.c_str(), static_cast<uint32_t>(value.size() + 1), view);
}

void TestRegistry::setDword(const std::string& key, const std::string& name, uint32_t value,
                            plat::RegView view) {
  setOrDie(key, name, plat::kRegDword, &value, 4, view);
}

void TestRegistry::setRaw(const std::string& key, const std::string& name, uint32_t type,
                          const std::string& bytes, plat::RegView view) {
  setOrDie(key, name, type, bytes.data(), static_cast<uint32_t>(bytes.size()), view);
}

std::string TestRegistry::getString(const std::string& key, const std::string& name,
                                    plat::RegView view) {
  plat::RegKey k = 0;
  if (plat::regOpenKey(plat::hklm(), key, plat::RegAccess::Read, view, &k) != 0) return "<missing>";
  uint32_t size = 0;
  uint32_t type = 0;
  std::string out = "<missing>";
  if (plat::regGetValue(k, name, &type, nullptr, &size) == 0) {
    std::string buf(size, '\0');
    if (size == 0 || plat::regGetValue(k, name, &type, &buf[0], &size) == 0) {
      buf.resize(size);
      if (!buf.empty() && buf.back() == '\0') buf.pop_back();
      out = buf;
    }
  }
  plat::regCloseKey(k);
  return out;
}

}  // namespace zuvoze::testing
