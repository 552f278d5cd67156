// The test for another running instance, with its test override; the backend
// supplies the real one.
#include <mutex>

#include "zuvoze/platform/system.h"

namespace zuvoze::plat {

bool previousInstanceRunningNative();

namespace {
std::mutex g_checkMutex;
std::function<bool()> g_check;
}  // namespace

bool previousInstanceRunning() {
  std::function<bool()> check;
  {
    std::lock_guard<std::mutex> lock(g_checkMutex);
    check = g_check;
  }
  return check ? check() : previousInstanceRunningNative();
}

void setInstanceCheckForTest(std::function<bool()> check) {
  std::lock_guard<std::mutex> lock(g_checkMutex);
  g_check = std::move(check);
}

}  // namespace zuvoze::plat
