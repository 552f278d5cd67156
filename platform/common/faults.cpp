// The test hooks of the backends: the mutation hook and the bound of the lock
// waits.
#include "zuvoze/platform/faults.h"

#include <atomic>

namespace zuvoze::plat {
namespace {
MutationHook g_hook;  // set only by tests, before the code under test runs
constexpr uint32_t kDefaultLockWaitMs = 10000;
std::atomic<uint32_t> g_lockWaitMs{kDefaultLockWaitMs};
}  // namespace

void setMutationHookForTest(MutationHook hook) { g_hook = std::move(hook); }

void beforeMutation(const char* operation, const std::string& path) {
  if (g_hook) g_hook(operation, path);
}

void setLockWaitForTest(uint32_t ms) { g_lockWaitMs = ms != 0 ? ms : kDefaultLockWaitMs; }

namespace posix {
// Declared with the posix backend's helpers; only that backend has such locks.
uint32_t lockWaitMs() { return g_lockWaitMs; }
}  // namespace posix

}  // namespace zuvoze::plat
